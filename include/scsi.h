// The SCSI vocabulary shared by the driver, the host, the simulated drive and
// the tool: operation codes, command and answer layouts by byte position,
// page codes, additional sense codes, the one set of big-endian field
// helpers, and one builder and one bounded reader per command and answer
// that more than one of them sends or reads. Freestanding: no library, no
// heap; readers never look past the bytes they are given.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------
// Operation codes, command block lengths and page codes.

#define SCSIOP_TEST_UNIT_READY 0x00
#define SCSIOP_REWIND 0x01
#define SCSIOP_REQUEST_SENSE 0x03
#define SCSIOP_READ_BLOCK_LIMITS 0x05
#define SCSIOP_READ6 0x08
#define SCSIOP_WRITE6 0x0A
#define SCSIOP_WRITE_FILEMARKS 0x10
#define SCSIOP_SPACE 0x11
#define SCSIOP_INQUIRY 0x12
#define SCSIOP_MODE_SELECT 0x15
#define SCSIOP_ERASE 0x19
#define SCSIOP_MODE_SENSE 0x1A
#define SCSIOP_LOAD_UNLOAD 0x1B
#define SCSIOP_MEDIUM_REMOVAL 0x1E
#define SCSIOP_LOCATE 0x2B
#define SCSIOP_READ_POSITION 0x34
#define SCSIOP_LOG_SENSE 0x4D

#define CDB6GENERIC_LENGTH 6
#define CDB10GENERIC_LENGTH 10

// What the count and address fields of the motion commands carry: SPACE(6)
// 24 bits two's complement, LOCATE(10) 32 bits, WRITE FILEMARKS(6) 24 bits.
#define SCSI_SPACE6_COUNT_MINIMUM (-0x800000LL)
#define SCSI_SPACE6_COUNT_MAXIMUM 0x7FFFFFLL
#define SCSI_LOCATE10_BLOCK_MAXIMUM 0xFFFFFFFFLL
#define SCSI_WRITE_FILEMARKS6_COUNT_MAXIMUM 0xFFFFFFLL

// The page code in the low six bits of a page code byte; the top two bits
// carry the page control or the save and subpage flags.
#define SCSI_PAGE_CODE_MASK 0x3F

#define MODE_SENSE_DBD 0x08
#define MODE_SELECT_PF 0x10
#define MODE_PAGE_DEVICE_CONFIGURATION 0x10
#define MODE_PAGE_DATA_COMPRESSION 0x0F
#define MODE_PAGE_INFO_EXCEPTIONS 0x1C

// Mode parameter header and block descriptor of MODE SENSE(6) and MODE
// SELECT(6) data: buffer byte positions.
#define MODE_HEADER_LENGTH 4
#define MODE_HEADER_MEDIUM_TYPE 1
#define MODE_HEADER_DEVICE_SPECIFIC 2
#define MODE_HEADER_DESCRIPTOR_LENGTH 3
#define MODE_DESCRIPTOR_DENSITY 4
#define MODE_DESCRIPTOR_BLOCK_LENGTH 9  // 3 bytes
#define MODE_BLOCK_LENGTH_BYTES 3
#define MODE_BLOCK_DESCRIPTOR_LENGTH 8
#define MODE_WRITE_PROTECT 0x80
#define MODE_BUFFERED_MODE 0x10
#define MODE_DENSITY_UNCHANGED 0x7F

// Mode page fields: byte positions from the page's first byte.
#define DEVICE_CONFIGURATION_RSMK_BYTE 8
#define DEVICE_CONFIGURATION_RSMK 0x20
#define DATA_COMPRESSION_FLAGS_BYTE 2
#define DATA_COMPRESSION_DCE 0x80
#define DATA_COMPRESSION_DCC 0x40
#define DATA_COMPRESSION_DDE_BYTE 3
#define DATA_COMPRESSION_DDE 0x80
#define DATA_COMPRESSION_ALGORITHM_LOW_BYTE 7
#define DATA_COMPRESSION_DEFAULT_ALGORITHM 0x01

// Buffers of the mode data exchanges: the header and one 16-byte page, or
// the header and one block descriptor.

#define LOG_SENSE_CUMULATIVE 0x40
#define LOG_PAGE_SUPPORTED_PAGES 0x00
#define LOG_PAGE_WRITE_ERRORS 0x02
#define LOG_PAGE_READ_ERRORS 0x03
#define LOG_PAGE_SEQUENTIAL_ACCESS 0x0C
#define LOG_PAGE_TEMPERATURE 0x0D
#define LOG_PAGE_DEVICE_STATISTICS 0x14
#define LOG_PAGE_TAPE_ALERT 0x2E
#define LOG_PAGE_TAPE_CAPACITY 0x31

// Byte 1 bit 0 of LOAD UNLOAD, WRITE FILEMARKS, REWIND and LOCATE: return
// before the motion ends.
#define SCSI_CDB_IMMED 0x01

// Standard INQUIRY data: byte positions.
#define INQUIRY_FLAGS_BYTE 6
#define INQUIRY_MULTI_PORT 0x10
#define INQUIRY_VENDOR_ID 8    // 8 bytes
#define INQUIRY_PRODUCT_ID 16  // 16 bytes
#define INQUIRY_REVISION 32    // 4 bytes

// ---------------------------------------------------------------------------
// Big-endian fields: SCSI puts the most significant byte first.

// Reads Count bytes (at most 8) of a big-endian field.
inline uint64_t ScsiGetBigEndian(const uint8_t *Field, uint32_t Count) {
  uint64_t value = 0;
  for (uint32_t i = 0; i < Count; i++) {
    value = (value << 8) | Field[i];
  }
  return value;
}

// Writes the low Count bytes (at most 8) of Value, most significant first.
inline void ScsiPutBigEndian(uint8_t *Field, uint64_t Value, uint32_t Count) {
  for (uint32_t i = Count; i > 0; i--) {
    Field[i - 1] = (uint8_t)(Value & 0xFF);
    Value >>= 8;
  }
}

// ---------------------------------------------------------------------------
// Status and fixed-format sense data.

#define SCSISTAT_GOOD 0x00
#define SCSISTAT_CHECK_CONDITION 0x02
#define SCSISTAT_BUSY 0x08
#define SCSISTAT_RESERVATION_CONFLICT 0x18

#define SCSI_SENSE_NO_SENSE 0x0
#define SCSI_SENSE_RECOVERED_ERROR 0x1
#define SCSI_SENSE_NOT_READY 0x2
#define SCSI_SENSE_MEDIUM_ERROR 0x3
#define SCSI_SENSE_HARDWARE_ERROR 0x4
#define SCSI_SENSE_ILLEGAL_REQUEST 0x5
#define SCSI_SENSE_UNIT_ATTENTION 0x6
#define SCSI_SENSE_DATA_PROTECT 0x7
#define SCSI_SENSE_BLANK_CHECK 0x8
#define SCSI_SENSE_ABORTED_COMMAND 0xB
#define SCSI_SENSE_VOLUME_OVERFLOW 0xD

// Byte positions and bits of fixed-format sense data.
#define SCSI_SENSE_RESPONSE_CODE 0
#define SCSI_SENSE_VALID 0x80
#define SCSI_SENSE_FIXED_CURRENT 0x70
#define SCSI_SENSE_FLAGS_AND_KEY 2
#define SCSI_SENSE_FILEMARK 0x80
#define SCSI_SENSE_END_OF_MEDIUM 0x40
#define SCSI_SENSE_INCORRECT_LENGTH 0x20
#define SCSI_SENSE_INFORMATION 3  // 4 bytes
#define SCSI_SENSE_ADDITIONAL_LENGTH 7
#define SCSI_SENSE_ASC 12
#define SCSI_SENSE_ASCQ 13
#define SCSI_SENSE_FIXED_LENGTH 18
// The most sense data a command can return.
#define SCSI_SENSE_BUFFER_LENGTH 252

struct ScsiSense {
  uint8_t key = 0;
  uint8_t asc = 0;
  uint8_t ascq = 0;
  uint8_t flags = 0;  // filemark, end of medium, incorrect length
  bool infoValid = false;
  int32_t information = 0;
};

// Writes SCSI_SENSE_FIXED_LENGTH bytes of current fixed-format sense.
inline void ScsiEncodeSense(const ScsiSense &Sense, uint8_t *Bytes) {
  for (uint32_t i = 0; i < SCSI_SENSE_FIXED_LENGTH; i++) Bytes[i] = 0;
  Bytes[SCSI_SENSE_RESPONSE_CODE] =
      (uint8_t)(SCSI_SENSE_FIXED_CURRENT | (Sense.infoValid ? SCSI_SENSE_VALID : 0));
  Bytes[SCSI_SENSE_FLAGS_AND_KEY] = (uint8_t)((Sense.flags & 0xE0) | (Sense.key & 0x0F));
  ScsiPutBigEndian(&Bytes[SCSI_SENSE_INFORMATION], (uint32_t)Sense.information, 4);
  Bytes[SCSI_SENSE_ADDITIONAL_LENGTH] = SCSI_SENSE_FIXED_LENGTH - 8;
  Bytes[SCSI_SENSE_ASC] = Sense.asc;
  Bytes[SCSI_SENSE_ASCQ] = Sense.ascq;
}

// Reads fixed-format sense, only from the Length bytes given; false when
// they do not even hold the sense key.
inline bool ScsiDecodeSense(const uint8_t *Bytes, size_t Length, ScsiSense *Sense) {
  if (Length <= SCSI_SENSE_FLAGS_AND_KEY ||
      (Bytes[SCSI_SENSE_RESPONSE_CODE] & 0x7E) != SCSI_SENSE_FIXED_CURRENT) {
    return false;
  }
  *Sense = ScsiSense{};
  Sense->key = Bytes[SCSI_SENSE_FLAGS_AND_KEY] & 0x0F;
  Sense->flags = Bytes[SCSI_SENSE_FLAGS_AND_KEY] & 0xE0;
  Sense->infoValid = (Bytes[SCSI_SENSE_RESPONSE_CODE] & SCSI_SENSE_VALID) != 0;
  if (Length >= SCSI_SENSE_INFORMATION + 4) {
    Sense->information = (int32_t)(uint32_t)ScsiGetBigEndian(&Bytes[SCSI_SENSE_INFORMATION], 4);
  }
  if (Length > SCSI_SENSE_ASC) Sense->asc = Bytes[SCSI_SENSE_ASC];
  if (Length > SCSI_SENSE_ASCQ) Sense->ascq = Bytes[SCSI_SENSE_ASCQ];
  return true;
}

// ---------------------------------------------------------------------------
// Additional sense codes (ASC) and their qualifiers (ASCQ). A qualifier's
// name holds for the code it is listed under.

#define SCSI_ASC_NO_ADDITIONAL_SENSE 0x00
#define SCSI_ASCQ_NO_ADDITIONAL_SENSE 0x00
#define SCSI_ASCQ_FILEMARK_DETECTED 0x01
#define SCSI_ASCQ_END_OF_PARTITION_DETECTED 0x02
#define SCSI_ASCQ_SETMARK_DETECTED 0x03
#define SCSI_ASCQ_BEGINNING_OF_PARTITION_DETECTED 0x04
#define SCSI_ASCQ_END_OF_DATA_DETECTED 0x05
#define SCSI_ASCQ_CLEANING_REQUESTED 0x17

#define SCSI_ASC_NOT_READY 0x04  // logical unit not ready
#define SCSI_ASCQ_CAUSE_NOT_REPORTABLE 0x00
#define SCSI_ASCQ_BECOMING_READY 0x01
#define SCSI_ASCQ_INITIALIZING_COMMAND_REQUIRED 0x02
#define SCSI_ASCQ_OPERATION_IN_PROGRESS 0x07

#define SCSI_ASC_WRITE_ERROR 0x0C
#define SCSI_ASC_UNRECOVERED_READ_ERROR 0x11
#define SCSI_ASC_RECOVERED_DATA 0x17  // without error correction
#define SCSI_ASCQ_WITH_RETRIES 0x01
#define SCSI_ASC_PARAMETER_LIST_LENGTH_ERROR 0x1A
#define SCSI_ASC_INVALID_OPERATION_CODE 0x20
#define SCSI_ASC_INVALID_FIELD_IN_CDB 0x24
#define SCSI_ASC_INVALID_FIELD_IN_PARAMETER_LIST 0x26
#define SCSI_ASC_WRITE_PROTECTED 0x27
#define SCSI_ASC_MEDIUM_MAY_HAVE_CHANGED 0x28  // not ready to ready change
#define SCSI_ASC_POWER_ON_OR_RESET 0x29

#define SCSI_ASC_INCOMPATIBLE_MEDIUM 0x30
#define SCSI_ASCQ_INCOMPATIBLE_MEDIUM_INSTALLED 0x00
#define SCSI_ASCQ_CANNOT_READ_UNKNOWN_FORMAT 0x01
#define SCSI_ASCQ_CANNOT_READ_INCOMPATIBLE_FORMAT 0x02
#define SCSI_ASCQ_CLEANING_CARTRIDGE_INSTALLED 0x03
#define SCSI_ASCQ_CANNOT_WRITE_INCOMPATIBLE_FORMAT 0x05
#define SCSI_ASCQ_WORM_OVERWRITE_ATTEMPTED 0x0C

#define SCSI_ASC_MEDIUM_NOT_PRESENT 0x3A
#define SCSI_ASC_INTERNAL_TARGET_FAILURE 0x44
#define SCSI_ASC_MEDIUM_LOAD_OR_EJECT_FAILED 0x53
#define SCSI_ASCQ_MEDIUM_REMOVAL_PREVENTED 0x02

// ---------------------------------------------------------------------------
// A run of bytes inside an answer: where it starts and how many of its bytes
// were both announced and received.

struct ScsiBytes {
  const uint8_t *data = nullptr;
  size_t length = 0;
};

inline size_t ScsiMin(size_t A, size_t B) { return A < B ? A : B; }

// ---------------------------------------------------------------------------
// INQUIRY: the standard data and the vital product data pages.

#define INQUIRY_EVPD 0x01
#define INQUIRY_ALLOCATION_LENGTH 3  // 2 bytes
#define INQUIRY_STANDARD_LENGTH 36   // up to the end of the revision level
#define INQUIRY_PERIPHERAL_BYTE 0
#define INQUIRY_DEVICE_TYPE_MASK 0x1F
#define INQUIRY_QUALIFIER_SHIFT 5
#define INQUIRY_DEVICE_TYPE_SEQUENTIAL 0x01
#define INQUIRY_REMOVABLE_BYTE 1
#define INQUIRY_REMOVABLE 0x80
#define INQUIRY_VERSION_BYTE 2
#define INQUIRY_ADDITIONAL_LENGTH 4
#define INQUIRY_VENDOR_ID_LENGTH 8
#define INQUIRY_PRODUCT_ID_LENGTH 16
#define INQUIRY_REVISION_LENGTH 4

#define VPD_PAGE_SUPPORTED_PAGES 0x00
#define VPD_PAGE_UNIT_SERIAL_NUMBER 0x80
#define VPD_PAGE_CODE 1
#define VPD_PAGE_LENGTH 2  // 2 bytes
#define VPD_HEADER_LENGTH 4

// Writes the 6 bytes of INQUIRY for the standard data.
inline void ScsiBuildInquiry(uint8_t *Cdb, uint16_t AllocationLength) {
  for (uint32_t i = 0; i < CDB6GENERIC_LENGTH; i++) Cdb[i] = 0;
  Cdb[0] = SCSIOP_INQUIRY;
  ScsiPutBigEndian(&Cdb[INQUIRY_ALLOCATION_LENGTH], AllocationLength, 2);
}

// Writes the 6 bytes of INQUIRY for one vital product data page.
inline void ScsiBuildInquiryVpd(uint8_t *Cdb, uint8_t Page, uint16_t AllocationLength) {
  ScsiBuildInquiry(Cdb, AllocationLength);
  Cdb[1] = INQUIRY_EVPD;
  Cdb[2] = Page;
}

struct ScsiInquiry {
  uint8_t qualifier = 0;
  uint8_t deviceType = 0;
  bool removable = false;
  uint8_t version = 0;
  bool multiPort = false;
  // Space-padded text as the drive sent it; each field is empty unless the
  // answer holds it whole.
  ScsiBytes vendor;
  ScsiBytes product;
  ScsiBytes revision;
};

// Reads standard INQUIRY data from the Length bytes received, only as far
// as the additional length allows; false when not even the device type
// came.
inline bool ScsiReadInquiry(const uint8_t *Data, size_t Length, ScsiInquiry *Inquiry) {
  *Inquiry = ScsiInquiry{};
  if (Length <= INQUIRY_PERIPHERAL_BYTE) return false;
  size_t valid = Length;
  if (Length > INQUIRY_ADDITIONAL_LENGTH) {
    valid =
        ScsiMin(Length, (size_t)INQUIRY_ADDITIONAL_LENGTH + 1 + Data[INQUIRY_ADDITIONAL_LENGTH]);
  }
  Inquiry->qualifier = (uint8_t)(Data[INQUIRY_PERIPHERAL_BYTE] >> INQUIRY_QUALIFIER_SHIFT);
  Inquiry->deviceType = Data[INQUIRY_PERIPHERAL_BYTE] & INQUIRY_DEVICE_TYPE_MASK;
  if (valid > INQUIRY_REMOVABLE_BYTE) {
    Inquiry->removable = (Data[INQUIRY_REMOVABLE_BYTE] & INQUIRY_REMOVABLE) != 0;
  }
  if (valid > INQUIRY_VERSION_BYTE) Inquiry->version = Data[INQUIRY_VERSION_BYTE];
  if (valid > INQUIRY_FLAGS_BYTE) {
    Inquiry->multiPort = (Data[INQUIRY_FLAGS_BYTE] & INQUIRY_MULTI_PORT) != 0;
  }
  if (valid >= INQUIRY_VENDOR_ID + INQUIRY_VENDOR_ID_LENGTH) {
    Inquiry->vendor = {&Data[INQUIRY_VENDOR_ID], INQUIRY_VENDOR_ID_LENGTH};
  }
  if (valid >= INQUIRY_PRODUCT_ID + INQUIRY_PRODUCT_ID_LENGTH) {
    Inquiry->product = {&Data[INQUIRY_PRODUCT_ID], INQUIRY_PRODUCT_ID_LENGTH};
  }
  if (valid >= INQUIRY_REVISION + INQUIRY_REVISION_LENGTH) {
    Inquiry->revision = {&Data[INQUIRY_REVISION], INQUIRY_REVISION_LENGTH};
  }
  return true;
}

// Reads the header of vital product data page Page; the page's bytes are
// those both announced and received. False when the answer is too short for
// the header or is another page.
inline bool ScsiReadVpdPage(const uint8_t *Data, size_t Length, uint8_t Page, ScsiBytes *Body) {
  *Body = ScsiBytes{};
  if (Length < VPD_HEADER_LENGTH || Data[VPD_PAGE_CODE] != Page) return false;
  const size_t announced = (size_t)ScsiGetBigEndian(&Data[VPD_PAGE_LENGTH], 2);
  Body->data = Data + VPD_HEADER_LENGTH;
  Body->length = ScsiMin(announced, Length - VPD_HEADER_LENGTH);
  return true;
}

// The unit serial number page: the number without the spaces and NULs
// that pad it on either side. False as for ScsiReadVpdPage.
inline bool ScsiReadSerialNumber(const uint8_t *Data, size_t Length, ScsiBytes *Serial) {
  if (!ScsiReadVpdPage(Data, Length, VPD_PAGE_UNIT_SERIAL_NUMBER, Serial)) return false;
  while (Serial->length > 0 && (Serial->data[0] == ' ' || Serial->data[0] == 0)) {
    Serial->data++;
    Serial->length--;
  }
  while (Serial->length > 0 &&
         (Serial->data[Serial->length - 1] == ' ' || Serial->data[Serial->length - 1] == 0)) {
    Serial->length--;
  }
  return true;
}

// ---------------------------------------------------------------------------
// READ POSITION(10). Byte 1 holds the form: bit 0 BT (vendor-specific block
// addresses), bit 1 TCLP (total current logical position), bit 2 LONG.

#define READ_POSITION_BT 0x01
#define READ_POSITION_TCLP 0x02
#define READ_POSITION_LONG 0x04

#define READ_POSITION_SHORT_FORM 0x00   // short form, block identifiers
#define READ_POSITION_VENDOR_FORM 0x01  // short form, vendor-specific addresses
#define READ_POSITION_TCLP_FORM READ_POSITION_TCLP
#define READ_POSITION_LONG_FORM (READ_POSITION_LONG | READ_POSITION_TCLP)
#define READ_POSITION_EXTENDED_FORM 0x08
#define READ_POSITION_ALLOCATION_LENGTH 7  // 2 bytes, extended form only

#define READ_POSITION_SHORT_LENGTH 20
#define READ_POSITION_LONG_LENGTH 32

// Data byte 0 of both layouts.
#define READ_POSITION_BOP 0x80  // beginning of partition
#define READ_POSITION_EOP 0x40  // between early warning and end of partition
#define READ_POSITION_MPU 0x08  // long form: mark position unknown
#define READ_POSITION_BPU 0x04  // block position unknown

// Short form: partition, first and last block location, objects buffered.
#define READ_POSITION_SHORT_PARTITION 1
#define READ_POSITION_SHORT_FIRST_BLOCK 4       // 4 bytes
#define READ_POSITION_SHORT_LAST_BLOCK 8        // 4 bytes
#define READ_POSITION_SHORT_BLOCKS_BUFFERED 13  // 3 bytes
#define READ_POSITION_SHORT_BYTES_BUFFERED 16   // 4 bytes
// Long form: partition, logical object number, logical file identifier.
#define READ_POSITION_LONG_PARTITION 4  // 4 bytes
#define READ_POSITION_LONG_OBJECT 8     // 8 bytes
#define READ_POSITION_LONG_FILE 16      // 8 bytes

// Writes the 10 bytes of READ POSITION in form Form.
inline void ScsiBuildReadPosition(uint8_t *Cdb, uint8_t Form) {
  for (uint32_t i = 0; i < CDB10GENERIC_LENGTH; i++) Cdb[i] = 0;
  Cdb[0] = SCSIOP_READ_POSITION;
  Cdb[1] = Form;
}

struct ScsiPosition {
  uint8_t flags = 0;  // data byte 0
  bool blockKnown = false;
  uint64_t block = 0;  // first block location, or logical object number
  bool fileKnown = false;
  uint64_t file = 0;  // long form only
  uint32_t partition = 0;
};

// Reads the short form from the Length bytes received; false when they do
// not hold the first block location. The block is known unless BPU is set.
inline bool ScsiReadShortPosition(const uint8_t *Data, size_t Length, ScsiPosition *Position) {
  *Position = ScsiPosition{};
  if (Length < READ_POSITION_SHORT_FIRST_BLOCK + 4) return false;
  Position->flags = Data[0];
  Position->partition = Data[READ_POSITION_SHORT_PARTITION];
  Position->block = ScsiGetBigEndian(&Data[READ_POSITION_SHORT_FIRST_BLOCK], 4);
  Position->blockKnown = (Data[0] & READ_POSITION_BPU) == 0;
  return true;
}

// Reads the long form from the Length bytes received; false when they do
// not hold the logical object number. The file is known when it came and
// neither BPU nor MPU is set.
inline bool ScsiReadLongPosition(const uint8_t *Data, size_t Length, ScsiPosition *Position) {
  *Position = ScsiPosition{};
  if (Length < READ_POSITION_LONG_OBJECT + 8) return false;
  Position->flags = Data[0];
  Position->partition = (uint32_t)ScsiGetBigEndian(&Data[READ_POSITION_LONG_PARTITION], 4);
  Position->block = ScsiGetBigEndian(&Data[READ_POSITION_LONG_OBJECT], 8);
  Position->blockKnown = (Data[0] & READ_POSITION_BPU) == 0;
  if (Length >= READ_POSITION_LONG_FILE + 8) {
    Position->file = ScsiGetBigEndian(&Data[READ_POSITION_LONG_FILE], 8);
    Position->fileKnown = (Data[0] & (READ_POSITION_BPU | READ_POSITION_MPU)) == 0;
  }
  return true;
}

// Lays out a short form answer in READ_POSITION_SHORT_LENGTH bytes: nothing
// buffered, so the first and last block are the same.
inline void ScsiPutShortPosition(uint8_t *Data, const ScsiPosition &Position) {
  for (uint32_t i = 0; i < READ_POSITION_SHORT_LENGTH; i++) Data[i] = 0;
  Data[0] = Position.flags;
  Data[READ_POSITION_SHORT_PARTITION] = (uint8_t)(Position.partition & 0xFF);
  ScsiPutBigEndian(&Data[READ_POSITION_SHORT_FIRST_BLOCK], Position.block, 4);
  ScsiPutBigEndian(&Data[READ_POSITION_SHORT_LAST_BLOCK], Position.block, 4);
}

// Lays out a long form answer in READ_POSITION_LONG_LENGTH bytes.
inline void ScsiPutLongPosition(uint8_t *Data, const ScsiPosition &Position) {
  for (uint32_t i = 0; i < READ_POSITION_LONG_LENGTH; i++) Data[i] = 0;
  Data[0] = Position.flags;
  ScsiPutBigEndian(&Data[READ_POSITION_LONG_PARTITION], Position.partition, 4);
  ScsiPutBigEndian(&Data[READ_POSITION_LONG_OBJECT], Position.block, 8);
  ScsiPutBigEndian(&Data[READ_POSITION_LONG_FILE], Position.file, 8);
}

// ---------------------------------------------------------------------------
// LOG SENSE(10) and its pages: a 4-byte page header, then parameters, each
// a 4-byte header (code, control byte, length) and its value.

#define LOG_SENSE_SP 0x01      // byte 1: save parameters
#define LOG_SENSE_PAGE_BYTE 2  // page control and page code
#define LOG_SENSE_SUBPAGE_BYTE 3
#define LOG_SENSE_PARAMETER_POINTER 5  // 2 bytes
#define LOG_SENSE_ALLOCATION_LENGTH 7  // 2 bytes

#define LOG_HEADER_LENGTH 4
#define LOG_HEADER_PAGE_BYTE 0  // DS, SPF and the page code
#define LOG_HEADER_DS 0x80      // parameters are not saved
#define LOG_HEADER_SPF 0x40     // a subpage format
#define LOG_HEADER_SUBPAGE 1
#define LOG_HEADER_PAGE_LENGTH 2  // 2 bytes
#define LOG_PARAMETER_HEADER_LENGTH 4
#define LOG_PARAMETER_CONTROL 2
#define LOG_PARAMETER_LENGTH 3

// Writes the 10 bytes of LOG SENSE of Page with the page control
// PageControl (cumulative values unless said).
inline void ScsiBuildLogSense(uint8_t *Cdb, uint8_t Page, uint16_t AllocationLength,
                              uint8_t PageControl = LOG_SENSE_CUMULATIVE) {
  for (uint32_t i = 0; i < CDB10GENERIC_LENGTH; i++) Cdb[i] = 0;
  Cdb[0] = SCSIOP_LOG_SENSE;
  Cdb[LOG_SENSE_PAGE_BYTE] = (uint8_t)(PageControl | (Page & SCSI_PAGE_CODE_MASK));
  ScsiPutBigEndian(&Cdb[LOG_SENSE_ALLOCATION_LENGTH], AllocationLength, 2);
}

struct ScsiLogHeader {
  uint8_t page = 0;
  uint8_t subpage = 0;  // 0 unless SPF is set
  bool subpageFormat = false;
  bool disableSave = false;
  uint16_t pageLength = 0;  // as announced
  // The parameter bytes both announced and received.
  ScsiBytes parameters;
};

// Reads the page header from the Length bytes received; false when they do
// not hold it.
inline bool ScsiReadLogHeader(const uint8_t *Data, size_t Length, ScsiLogHeader *Header) {
  *Header = ScsiLogHeader{};
  if (Length < LOG_HEADER_LENGTH) return false;
  const uint8_t byte0 = Data[LOG_HEADER_PAGE_BYTE];
  Header->page = byte0 & SCSI_PAGE_CODE_MASK;
  Header->subpageFormat = (byte0 & LOG_HEADER_SPF) != 0;
  Header->disableSave = (byte0 & LOG_HEADER_DS) != 0;
  if (Header->subpageFormat) Header->subpage = Data[LOG_HEADER_SUBPAGE];
  Header->pageLength = (uint16_t)ScsiGetBigEndian(&Data[LOG_HEADER_PAGE_LENGTH], 2);
  Header->parameters.data = Data + LOG_HEADER_LENGTH;
  Header->parameters.length = ScsiMin(Header->pageLength, Length - LOG_HEADER_LENGTH);
  return true;
}

struct ScsiLogParameter {
  uint16_t code = 0;
  uint8_t control = 0;
  uint8_t length = 0;  // as announced
  // The value's bytes inside the page; fewer than announced when the page
  // ends first, and then the parameter is cut.
  ScsiBytes value;
  bool cut = false;
};

// Walks the parameters of a page, never past the bytes the header's page
// length and the answer both allow. A parameter that runs past them is
// given once, cut, and ends the walk.
class ScsiLogParameterIterator {
 public:
  explicit ScsiLogParameterIterator(const ScsiLogHeader &Header)
      : at_(Header.parameters.data), remaining_(Header.parameters.length) {}

  bool Next(ScsiLogParameter *Parameter) {
    *Parameter = ScsiLogParameter{};
    if (remaining_ < LOG_PARAMETER_HEADER_LENGTH) return false;
    Parameter->code = (uint16_t)ScsiGetBigEndian(at_, 2);
    Parameter->control = at_[LOG_PARAMETER_CONTROL];
    Parameter->length = at_[LOG_PARAMETER_LENGTH];
    const size_t room = remaining_ - LOG_PARAMETER_HEADER_LENGTH;
    Parameter->value.data = at_ + LOG_PARAMETER_HEADER_LENGTH;
    Parameter->value.length = ScsiMin(Parameter->length, room);
    Parameter->cut = Parameter->length > room;
    const size_t size =
        Parameter->cut ? remaining_ : LOG_PARAMETER_HEADER_LENGTH + Parameter->length;
    at_ += size;
    remaining_ -= size;
    return true;
  }

 private:
  const uint8_t *at_;
  size_t remaining_;
};

// The value of a whole parameter as a number; false when it is cut, empty
// or wider than 64 bits (a non-zero byte ahead of the last eight).
inline bool ScsiLogParameterNumber(const ScsiLogParameter &Parameter, uint64_t *Value) {
  *Value = 0;
  if (Parameter.cut || Parameter.value.length == 0) return false;
  const size_t length = Parameter.value.length;
  for (size_t i = 0; i + 8 < length; i++) {
    if (Parameter.value.data[i] != 0) return false;
  }
  const size_t width = ScsiMin(length, 8);
  *Value = ScsiGetBigEndian(Parameter.value.data + (length - width), (uint32_t)width);
  return true;
}

// Writes a page header for PageLength bytes of parameters.
inline void ScsiPutLogHeader(uint8_t *Data, uint8_t Page, uint16_t PageLength) {
  Data[LOG_HEADER_PAGE_BYTE] = Page & SCSI_PAGE_CODE_MASK;
  Data[LOG_HEADER_SUBPAGE] = 0;
  ScsiPutBigEndian(&Data[LOG_HEADER_PAGE_LENGTH], PageLength, 2);
}

// Writes a parameter header; its Length value bytes follow it.
inline void ScsiPutLogParameterHeader(uint8_t *Data, uint16_t Code, uint8_t Control,
                                      uint8_t Length) {
  ScsiPutBigEndian(Data, Code, 2);
  Data[LOG_PARAMETER_CONTROL] = Control;
  Data[LOG_PARAMETER_LENGTH] = Length;
}

// ---------------------------------------------------------------------------
// MODE SENSE(6) and the mode parameter header with its block descriptor.

// Flags go to byte 1 (MODE_SENSE_DBD), the page and its control to byte 2.
inline void ScsiBuildModeSense6(uint8_t *Cdb, uint8_t Flags, uint8_t Page,
                                uint8_t AllocationLength) {
  for (uint32_t i = 0; i < CDB6GENERIC_LENGTH; i++) Cdb[i] = 0;
  Cdb[0] = SCSIOP_MODE_SENSE;
  Cdb[1] = Flags;
  Cdb[2] = Page;
  Cdb[4] = AllocationLength;
}

struct ScsiModeHeader {
  uint8_t mediumType = 0;
  bool writeProtected = false;
  uint8_t densityCode = 0;
  uint32_t blockLength = 0;
};

// The header and the first block descriptor. False, with nothing read,
// when fewer bytes came than both take or the header says it holds no
// whole descriptor.
inline bool ScsiReadModeHeader(const uint8_t *Data, size_t Length, ScsiModeHeader *Header) {
  if (Length < MODE_HEADER_LENGTH + MODE_BLOCK_DESCRIPTOR_LENGTH ||
      Data[MODE_HEADER_DESCRIPTOR_LENGTH] < MODE_BLOCK_DESCRIPTOR_LENGTH) {
    return false;
  }
  Header->mediumType = Data[MODE_HEADER_MEDIUM_TYPE];
  Header->writeProtected = (Data[MODE_HEADER_DEVICE_SPECIFIC] & MODE_WRITE_PROTECT) != 0;
  Header->densityCode = Data[MODE_DESCRIPTOR_DENSITY];
  Header->blockLength =
      (uint32_t)ScsiGetBigEndian(&Data[MODE_DESCRIPTOR_BLOCK_LENGTH], MODE_BLOCK_LENGTH_BYTES);
  return true;
}

// ---------------------------------------------------------------------------
// READ ATTRIBUTE(16): the cartridge's memory. An answer of the ATTRIBUTE
// VALUES service action is a 4-byte header giving the bytes available after
// it, then attributes in ascending order, each a 5-byte header (identifier,
// read-only bit and format, length) and its value.

#define SCSIOP_READ_ATTRIBUTE 0x8C
#define CDB16GENERIC_LENGTH 16

#define READ_ATTRIBUTE_SERVICE_ACTION_BYTE 1  // low five bits
#define READ_ATTRIBUTE_SERVICE_ACTION_MASK 0x1F
#define READ_ATTRIBUTE_VALUES 0x00
#define READ_ATTRIBUTE_PARTITION 7
#define READ_ATTRIBUTE_FIRST_ID 8            // 2 bytes
#define READ_ATTRIBUTE_ALLOCATION_LENGTH 10  // 4 bytes

#define ATTRIBUTE_DATA_HEADER_LENGTH 4  // available data, 4 bytes
#define ATTRIBUTE_HEADER_LENGTH 5
#define ATTRIBUTE_FLAGS_BYTE 2
#define ATTRIBUTE_READ_ONLY 0x80
#define ATTRIBUTE_FORMAT_MASK 0x03
#define ATTRIBUTE_LENGTH_FIELD 3  // 2 bytes

#define ATTRIBUTE_FORMAT_BINARY 0x00
#define ATTRIBUTE_FORMAT_ASCII 0x01
#define ATTRIBUTE_FORMAT_TEXT 0x02

// Attribute identifiers: of the drive (below 0x0400), of the medium (below
// 0x0800) and of the host.
#define ATTRIBUTE_REMAINING_CAPACITY 0x0000       // 8 bytes, MiB
#define ATTRIBUTE_MAXIMUM_CAPACITY 0x0001         // 8 bytes, MiB
#define ATTRIBUTE_LOAD_COUNT 0x0003               // 8 bytes
#define ATTRIBUTE_VOLUME_IDENTIFIER 0x0008        // 32 bytes, ASCII
#define ATTRIBUTE_WRITTEN_IN_LIFE 0x0220          // 8 bytes, MB
#define ATTRIBUTE_READ_IN_LIFE 0x0221             // 8 bytes, MB
#define ATTRIBUTE_MEDIUM_MANUFACTURER 0x0400      // 8 bytes, ASCII
#define ATTRIBUTE_MEDIUM_SERIAL_NUMBER 0x0401     // 32 bytes, ASCII
#define ATTRIBUTE_MEDIUM_DENSITY_CODE 0x0405      // 1 byte
#define ATTRIBUTE_MEDIUM_MANUFACTURE_DATE 0x0406  // 8 bytes, ASCII YYYYMMDD
#define ATTRIBUTE_MEDIUM_TYPE 0x0408              // 1 byte
#define ATTRIBUTE_USER_MEDIUM_TEXT_LABEL 0x0803   // 160 bytes, text
#define ATTRIBUTE_BARCODE 0x0806                  // 32 bytes, ASCII

#define ATTRIBUTE_MEDIUM_TYPE_DATA 0x00
#define ATTRIBUTE_MEDIUM_TYPE_CLEANING 0x01
#define ATTRIBUTE_MEDIUM_TYPE_WORM 0x80

// Writes the 16 bytes of READ ATTRIBUTE with the service action
// ServiceAction, from attribute FirstId of partition Partition.
inline void ScsiBuildReadAttribute(uint8_t *Cdb, uint8_t ServiceAction, uint8_t Partition,
                                   uint16_t FirstId, uint32_t AllocationLength) {
  for (uint32_t i = 0; i < CDB16GENERIC_LENGTH; i++) Cdb[i] = 0;
  Cdb[0] = SCSIOP_READ_ATTRIBUTE;
  Cdb[READ_ATTRIBUTE_SERVICE_ACTION_BYTE] = ServiceAction & READ_ATTRIBUTE_SERVICE_ACTION_MASK;
  Cdb[READ_ATTRIBUTE_PARTITION] = Partition;
  ScsiPutBigEndian(&Cdb[READ_ATTRIBUTE_FIRST_ID], FirstId, 2);
  ScsiPutBigEndian(&Cdb[READ_ATTRIBUTE_ALLOCATION_LENGTH], AllocationLength, 4);
}

struct ScsiAttributeHeader {
  uint32_t available = 0;  // as announced
  // The attribute bytes both announced and received.
  ScsiBytes attributes;
};

// Reads the header of an ATTRIBUTE VALUES answer from the Length bytes
// received; false when they do not hold it.
inline bool ScsiReadAttributeHeader(const uint8_t *Data, size_t Length,
                                    ScsiAttributeHeader *Header) {
  *Header = ScsiAttributeHeader{};
  if (Length < ATTRIBUTE_DATA_HEADER_LENGTH) return false;
  Header->available = (uint32_t)ScsiGetBigEndian(Data, 4);
  Header->attributes.data = Data + ATTRIBUTE_DATA_HEADER_LENGTH;
  Header->attributes.length = ScsiMin(Header->available, Length - ATTRIBUTE_DATA_HEADER_LENGTH);
  return true;
}

struct ScsiAttribute {
  uint16_t id = 0;
  bool readOnly = false;
  uint8_t format = ATTRIBUTE_FORMAT_BINARY;
  uint16_t length = 0;  // as announced
  // The value's bytes; fewer than announced when the answer ends first,
  // and then the attribute is cut.
  ScsiBytes value;
  bool cut = false;
};

// Walks the attributes of an answer, never past the bytes the header and
// the answer both allow. An attribute that runs past them is given once,
// cut, and ends the walk.
class ScsiAttributeIterator {
 public:
  explicit ScsiAttributeIterator(const ScsiAttributeHeader &Header)
      : at_(Header.attributes.data), remaining_(Header.attributes.length) {}

  bool Next(ScsiAttribute *Attribute) {
    *Attribute = ScsiAttribute{};
    if (remaining_ < ATTRIBUTE_HEADER_LENGTH) return false;
    Attribute->id = (uint16_t)ScsiGetBigEndian(at_, 2);
    Attribute->readOnly = (at_[ATTRIBUTE_FLAGS_BYTE] & ATTRIBUTE_READ_ONLY) != 0;
    Attribute->format = at_[ATTRIBUTE_FLAGS_BYTE] & ATTRIBUTE_FORMAT_MASK;
    Attribute->length = (uint16_t)ScsiGetBigEndian(&at_[ATTRIBUTE_LENGTH_FIELD], 2);
    const size_t room = remaining_ - ATTRIBUTE_HEADER_LENGTH;
    Attribute->value.data = at_ + ATTRIBUTE_HEADER_LENGTH;
    Attribute->value.length = ScsiMin(Attribute->length, room);
    Attribute->cut = Attribute->length > room;
    const size_t size = Attribute->cut ? remaining_ : ATTRIBUTE_HEADER_LENGTH + Attribute->length;
    at_ += size;
    remaining_ -= size;
    return true;
  }

 private:
  const uint8_t *at_;
  size_t remaining_;
};

// The value of a whole binary attribute as a number; false when it is cut,
// empty, not binary or wider than 64 bits.
inline bool ScsiAttributeNumber(const ScsiAttribute &Attribute, uint64_t *Value) {
  *Value = 0;
  if (Attribute.cut || Attribute.value.length == 0 || Attribute.value.length > 8 ||
      Attribute.format != ATTRIBUTE_FORMAT_BINARY) {
    return false;
  }
  *Value = ScsiGetBigEndian(Attribute.value.data, (uint32_t)Attribute.value.length);
  return true;
}

// Writes an attribute header; its Length value bytes follow it.
inline void ScsiPutAttributeHeader(uint8_t *Data, uint16_t Id, bool ReadOnly, uint8_t Format,
                                   uint16_t Length) {
  ScsiPutBigEndian(Data, Id, 2);
  Data[ATTRIBUTE_FLAGS_BYTE] =
      (uint8_t)((ReadOnly ? ATTRIBUTE_READ_ONLY : 0) | (Format & ATTRIBUTE_FORMAT_MASK));
  ScsiPutBigEndian(&Data[ATTRIBUTE_LENGTH_FIELD], Length, 2);
}

// ---------------------------------------------------------------------------
// READ(6) and WRITE(6): byte 1 holds FIXED (a count of blocks of the mode's
// block length, else the length of one variable block) and, for READ, SILI
// (no check condition for a block of another length than asked).

#define READ_WRITE6_FIXED 0x01
#define READ6_SILI 0x02
#define READ_WRITE6_LENGTH 2  // 3 bytes
#define READ_WRITE6_MAX_LENGTH 0xFFFFFF

struct ScsiTransfer6 {
  bool fixed = false;
  bool sili = false;    // READ only
  uint32_t length = 0;  // blocks when fixed, else bytes
};

// Writes the 6 bytes of READ(6); a Length above READ_WRITE6_MAX_LENGTH is
// cut to its low 24 bits, so callers check it first.
inline void ScsiBuildRead6(uint8_t *Cdb, const ScsiTransfer6 &Transfer) {
  for (uint32_t i = 0; i < CDB6GENERIC_LENGTH; i++) Cdb[i] = 0;
  Cdb[0] = SCSIOP_READ6;
  Cdb[1] = (uint8_t)((Transfer.fixed ? READ_WRITE6_FIXED : 0) | (Transfer.sili ? READ6_SILI : 0));
  ScsiPutBigEndian(&Cdb[READ_WRITE6_LENGTH], Transfer.length & READ_WRITE6_MAX_LENGTH, 3);
}

// Writes the 6 bytes of WRITE(6); SILI has no meaning there and is not sent.
inline void ScsiBuildWrite6(uint8_t *Cdb, const ScsiTransfer6 &Transfer) {
  for (uint32_t i = 0; i < CDB6GENERIC_LENGTH; i++) Cdb[i] = 0;
  Cdb[0] = SCSIOP_WRITE6;
  Cdb[1] = (uint8_t)(Transfer.fixed ? READ_WRITE6_FIXED : 0);
  ScsiPutBigEndian(&Cdb[READ_WRITE6_LENGTH], Transfer.length & READ_WRITE6_MAX_LENGTH, 3);
}

// Reads a READ(6) or WRITE(6) block from the Length bytes received; false
// when they are fewer than six. Bits of byte 1 other than FIXED and SILI are
// left to the caller (Reserved, below).
inline bool ScsiReadTransfer6(const uint8_t *Cdb, size_t Length, ScsiTransfer6 *Transfer,
                              uint8_t *Reserved) {
  *Transfer = ScsiTransfer6{};
  *Reserved = 0;
  if (Length < CDB6GENERIC_LENGTH) return false;
  Transfer->fixed = (Cdb[1] & READ_WRITE6_FIXED) != 0;
  Transfer->sili = (Cdb[1] & READ6_SILI) != 0;
  Transfer->length = (uint32_t)ScsiGetBigEndian(&Cdb[READ_WRITE6_LENGTH], 3);
  *Reserved = (uint8_t)(Cdb[1] & ~(READ_WRITE6_FIXED | READ6_SILI));
  return true;
}

// What the sense of a READ(6) or WRITE(6) says of the transfer: the units
// (blocks when fixed, else bytes) not done, from the information field when
// it is valid. For a variable read with ILI a negative residue is a block
// longer than asked by that many bytes.
struct ScsiTransferSense {
  bool filemark = false;
  bool endOfMedium = false;
  bool incorrectLength = false;
  bool residueValid = false;
  int32_t residue = 0;
};

inline ScsiTransferSense ScsiReadTransferSense(const ScsiSense &Sense) {
  ScsiTransferSense outcome;
  outcome.filemark = (Sense.flags & SCSI_SENSE_FILEMARK) != 0;
  outcome.endOfMedium = (Sense.flags & SCSI_SENSE_END_OF_MEDIUM) != 0;
  outcome.incorrectLength = (Sense.flags & SCSI_SENSE_INCORRECT_LENGTH) != 0;
  outcome.residueValid = Sense.infoValid;
  outcome.residue = Sense.infoValid ? Sense.information : 0;
  return outcome;
}
