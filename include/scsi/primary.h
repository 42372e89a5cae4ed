// The commands every SCSI device answers, and what every answer shares:
// big-endian fields, status and fixed-format sense, additional sense codes,
// TEST UNIT READY, INQUIRY with its vital product data, and PREVENT ALLOW
// MEDIUM REMOVAL. Freestanding: no library, no heap; readers never look
// past the bytes they are given.
#pragma once

#include <stddef.h>
#include <stdint.h>

#define SCSIOP_TEST_UNIT_READY 0x00
#define SCSIOP_REQUEST_SENSE 0x03
#define SCSIOP_INQUIRY 0x12
#define SCSIOP_MEDIUM_REMOVAL 0x1E

#define CDB6GENERIC_LENGTH 6
#define CDB10GENERIC_LENGTH 10
#define CDB16GENERIC_LENGTH 16

// The page code in the low six bits of a page code byte; the top two bits
// carry the page control or the save and subpage flags.
#define SCSI_PAGE_CODE_MASK 0x3F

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

// A list of length-prefixed entries, such as log parameters or attributes:
// each a header of a fixed length, holding the length of the value bytes
// that follow it.

struct ScsiEntry {
  const uint8_t *header = nullptr;  // the whole header
  size_t length = 0;                // of the value, as announced
  // The value's bytes; fewer than announced when the list ends first, and
  // then the entry is cut.
  ScsiBytes value;
  bool cut = false;
};

// Walks the entries of List, never past its bytes: each header is
// HeaderLength bytes, its length field LengthBytes wide at LengthField. An
// entry that runs past the list is given once, cut, and ends the walk.
class ScsiEntryWalk {
 public:
  ScsiEntryWalk(ScsiBytes List, uint32_t HeaderLength, uint32_t LengthField, uint32_t LengthBytes)
      : at_(List.data),
        remaining_(List.length),
        headerLength_(HeaderLength),
        lengthField_(LengthField),
        lengthBytes_(LengthBytes) {}

  bool Next(ScsiEntry *Entry) {
    *Entry = ScsiEntry{};
    if (remaining_ < headerLength_) return false;
    Entry->header = at_;
    Entry->length = (size_t)ScsiGetBigEndian(at_ + lengthField_, lengthBytes_);
    const size_t room = remaining_ - headerLength_;
    Entry->value.data = at_ + headerLength_;
    Entry->value.length = ScsiMin(Entry->length, room);
    Entry->cut = Entry->length > room;
    const size_t size = Entry->cut ? remaining_ : headerLength_ + Entry->length;
    at_ += size;
    remaining_ -= size;
    return true;
  }

 private:
  const uint8_t *at_;
  size_t remaining_;
  uint32_t headerLength_;
  uint32_t lengthField_;
  uint32_t lengthBytes_;
};

// The operation code of the Length bytes received; false when there are
// none.
inline bool ScsiReadOperationCode(const uint8_t *Cdb, size_t Length, uint8_t *OperationCode) {
  *OperationCode = 0;
  if (Length == 0) return false;
  *OperationCode = Cdb[0];
  return true;
}

// Clears the Length bytes of a command block and puts its operation code
// in byte 0.
inline void ScsiStartCdb(uint8_t *Cdb, uint32_t Length, uint8_t OperationCode) {
  for (uint32_t i = 0; i < Length; i++) Cdb[i] = 0;
  Cdb[0] = OperationCode;
}

// ---------------------------------------------------------------------------
// TEST UNIT READY(6): no fields.

// Writes the 6 bytes of TEST UNIT READY.
inline void ScsiBuildTestUnitReady(uint8_t *Cdb) {
  ScsiStartCdb(Cdb, CDB6GENERIC_LENGTH, SCSIOP_TEST_UNIT_READY);
}

// ---------------------------------------------------------------------------
// REQUEST SENSE(6): byte 1 DESC (descriptor format sense), byte 4 the
// allocation length.

#define REQUEST_SENSE_DESC 0x01
#define REQUEST_SENSE_ALLOCATION_LENGTH 4

struct ScsiRequestSense {
  bool descriptorFormat = false;
  uint8_t allocationLength = 0;
};

inline void ScsiBuildRequestSense(uint8_t *Cdb, const ScsiRequestSense &Request) {
  ScsiStartCdb(Cdb, CDB6GENERIC_LENGTH, SCSIOP_REQUEST_SENSE);
  Cdb[1] = Request.descriptorFormat ? REQUEST_SENSE_DESC : 0;
  Cdb[REQUEST_SENSE_ALLOCATION_LENGTH] = Request.allocationLength;
}

// Reads a REQUEST SENSE from the Length bytes received; false when they are
// fewer than six.
inline bool ScsiReadRequestSense(const uint8_t *Cdb, size_t Length, ScsiRequestSense *Request) {
  *Request = ScsiRequestSense{};
  if (Length < CDB6GENERIC_LENGTH) return false;
  Request->descriptorFormat = (Cdb[1] & REQUEST_SENSE_DESC) != 0;
  Request->allocationLength = Cdb[REQUEST_SENSE_ALLOCATION_LENGTH];
  return true;
}

// ---------------------------------------------------------------------------
// PREVENT ALLOW MEDIUM REMOVAL(6): byte 4 holds the PREVENT field; 1 keeps
// the medium in, 0 lets it go, 2 and 3 are for medium changers.

#define MEDIUM_REMOVAL_PREVENT_BYTE 4
#define MEDIUM_REMOVAL_PREVENT_MASK 0x03
#define MEDIUM_REMOVAL_PREVENT 0x01

inline void ScsiBuildPreventAllowMediumRemoval(uint8_t *Cdb, bool Prevent) {
  ScsiStartCdb(Cdb, CDB6GENERIC_LENGTH, SCSIOP_MEDIUM_REMOVAL);
  Cdb[MEDIUM_REMOVAL_PREVENT_BYTE] = Prevent ? MEDIUM_REMOVAL_PREVENT : 0;
}

// The PREVENT field of the Length bytes received; false when they are fewer
// than six.
inline bool ScsiReadPreventAllowMediumRemoval(const uint8_t *Cdb, size_t Length, uint8_t *Prevent) {
  *Prevent = 0;
  if (Length < CDB6GENERIC_LENGTH) return false;
  *Prevent = Cdb[MEDIUM_REMOVAL_PREVENT_BYTE] & MEDIUM_REMOVAL_PREVENT_MASK;
  return true;
}

// ---------------------------------------------------------------------------

// INQUIRY: the standard data and the vital product data pages.

// Standard INQUIRY data: byte positions.
#define INQUIRY_FLAGS_BYTE 6
#define INQUIRY_MULTI_PORT 0x10
#define INQUIRY_VENDOR_ID 8    // 8 bytes
#define INQUIRY_PRODUCT_ID 16  // 16 bytes
#define INQUIRY_REVISION 32    // 4 bytes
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

// What an INQUIRY asks for: the standard data, or a vital product data
// page (EVPD), and how many bytes it takes.
struct ScsiInquiryRequest {
  bool vitalProductData = false;
  uint8_t page = 0;
  uint16_t allocationLength = 0;
};

// Reads an INQUIRY from the Length bytes received; false when they are
// fewer than six.
inline bool ScsiReadInquiryRequest(const uint8_t *Cdb, size_t Length, ScsiInquiryRequest *Request) {
  *Request = ScsiInquiryRequest{};
  if (Length < CDB6GENERIC_LENGTH) return false;
  Request->vitalProductData = (Cdb[1] & INQUIRY_EVPD) != 0;
  Request->page = Cdb[2];
  Request->allocationLength = (uint16_t)ScsiGetBigEndian(&Cdb[INQUIRY_ALLOCATION_LENGTH], 2);
  return true;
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
