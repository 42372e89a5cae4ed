// The SCSI vocabulary shared by the driver, the host and the simulated drive:
// operation codes, command and answer layouts by byte position, page codes,
// and the one set of big-endian field helpers. Freestanding.
#pragma once

#include <stddef.h>
#include <stdint.h>

// ---------------------------------------------------------------------------
// Operation codes, command block lengths and page codes.

#define SCSIOP_TEST_UNIT_READY 0x00
#define SCSIOP_REWIND 0x01
#define SCSIOP_REQUEST_SENSE 0x03
#define SCSIOP_READ_BLOCK_LIMITS 0x05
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
#define LOG_PAGE_WRITE_ERRORS 0x02
#define LOG_PAGE_READ_ERRORS 0x03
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
