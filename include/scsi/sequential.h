// The sequential-access commands: moving the tape (REWIND, LOCATE, SPACE,
// LOAD UNLOAD, ERASE), writing marks, READ BLOCK LIMITS, READ POSITION and
// READ(6)/WRITE(6). One builder per command, filling it by named fields, and
// one bounded reader per command block and answer. Freestanding.
#pragma once

#include "scsi/primary.h"

#define SCSIOP_REWIND 0x01
#define SCSIOP_READ_BLOCK_LIMITS 0x05
#define SCSIOP_READ6 0x08
#define SCSIOP_WRITE6 0x0A
#define SCSIOP_WRITE_FILEMARKS 0x10
#define SCSIOP_SPACE 0x11
#define SCSIOP_ERASE 0x19
#define SCSIOP_LOAD_UNLOAD 0x1B
#define SCSIOP_LOCATE 0x2B
#define SCSIOP_READ_POSITION 0x34

// What the count and address fields of the motion commands carry: SPACE(6)
// 24 bits two's complement, LOCATE(10) 32 bits, WRITE FILEMARKS(6) 24 bits.
#define SCSI_SPACE6_COUNT_MINIMUM (-0x800000LL)
#define SCSI_SPACE6_COUNT_MAXIMUM 0x7FFFFFLL
#define SCSI_LOCATE10_BLOCK_MAXIMUM 0xFFFFFFFFLL
#define SCSI_WRITE_FILEMARKS6_COUNT_MAXIMUM 0xFFFFFFLL

// Byte 1 bit 0 of LOAD UNLOAD, WRITE FILEMARKS, REWIND and LOCATE: return
// before the motion ends.
#define SCSI_CDB_IMMED 0x01

// A motion's fields reach a reader only from a whole command block.
inline bool ScsiCdbHolds(size_t Length, uint32_t CdbLength) { return Length >= CdbLength; }

// ---------------------------------------------------------------------------
// REWIND(6): byte 1 IMMED.

inline void ScsiBuildRewind(uint8_t *Cdb, bool Immediate) {
  ScsiStartCdb(Cdb, CDB6GENERIC_LENGTH, SCSIOP_REWIND);
  Cdb[1] = Immediate ? SCSI_CDB_IMMED : 0;
}

// Whether the REWIND of the Length bytes received returns at once; false
// when they are fewer than six.
inline bool ScsiReadRewind(const uint8_t *Cdb, size_t Length, bool *Immediate) {
  *Immediate = false;
  if (!ScsiCdbHolds(Length, CDB6GENERIC_LENGTH)) return false;
  *Immediate = (Cdb[1] & SCSI_CDB_IMMED) != 0;
  return true;
}

// ---------------------------------------------------------------------------
// LOCATE(10): byte 1 BT (the drive's own block address), CP (change
// partition) and IMMED; bytes 3-6 the block address; byte 8 the partition.

#define LOCATE_BT 0x04
#define LOCATE_CP 0x02
#define LOCATE_BLOCK_ADDRESS 3  // 4 bytes
#define LOCATE_PARTITION 8

struct ScsiLocate {
  bool immediate = false;
  bool blockAddressType = false;  // BT
  bool changePartition = false;   // CP
  uint32_t block = 0;
  uint8_t partition = 0;
};

inline void ScsiBuildLocate10(uint8_t *Cdb, const ScsiLocate &Locate) {
  ScsiStartCdb(Cdb, CDB10GENERIC_LENGTH, SCSIOP_LOCATE);
  Cdb[1] =
      (uint8_t)((Locate.blockAddressType ? LOCATE_BT : 0) |
                (Locate.changePartition ? LOCATE_CP : 0) | (Locate.immediate ? SCSI_CDB_IMMED : 0));
  ScsiPutBigEndian(&Cdb[LOCATE_BLOCK_ADDRESS], Locate.block, 4);
  Cdb[LOCATE_PARTITION] = Locate.partition;
}

// Reads a LOCATE(10) from the Length bytes received; false when they are
// fewer than ten.
inline bool ScsiReadLocate10(const uint8_t *Cdb, size_t Length, ScsiLocate *Locate) {
  *Locate = ScsiLocate{};
  if (!ScsiCdbHolds(Length, CDB10GENERIC_LENGTH)) return false;
  Locate->immediate = (Cdb[1] & SCSI_CDB_IMMED) != 0;
  Locate->blockAddressType = (Cdb[1] & LOCATE_BT) != 0;
  Locate->changePartition = (Cdb[1] & LOCATE_CP) != 0;
  Locate->block = (uint32_t)ScsiGetBigEndian(&Cdb[LOCATE_BLOCK_ADDRESS], 4);
  Locate->partition = Cdb[LOCATE_PARTITION];
  return true;
}

// ---------------------------------------------------------------------------
// SPACE(6): byte 1 the code of what is counted, bytes 2-4 the count, 24 bits
// two's complement (negative: backwards). SPACE has no IMMED bit.

#define SPACE_CODE_MASK 0x07
#define SPACE_COUNT 2  // 3 bytes

#define SPACE_BLOCKS 0
#define SPACE_FILEMARKS 1
#define SPACE_SEQUENTIAL_FILEMARKS 2
#define SPACE_END_OF_DATA 3
#define SPACE_SETMARKS 4
#define SPACE_SEQUENTIAL_SETMARKS 5

struct ScsiSpace {
  uint8_t code = SPACE_BLOCKS;
  int32_t count = 0;  // within SCSI_SPACE6_COUNT_MINIMUM..MAXIMUM
};

// Writes the 6 bytes of SPACE; a count outside the field's 24 bits is cut
// to them, so callers check it first.
inline void ScsiBuildSpace6(uint8_t *Cdb, const ScsiSpace &Space) {
  ScsiStartCdb(Cdb, CDB6GENERIC_LENGTH, SCSIOP_SPACE);
  Cdb[1] = Space.code & SPACE_CODE_MASK;
  ScsiPutBigEndian(&Cdb[SPACE_COUNT], (uint32_t)Space.count, 3);
}

// Reads a SPACE(6) from the Length bytes received, the count sign-extended;
// false when they are fewer than six.
inline bool ScsiReadSpace6(const uint8_t *Cdb, size_t Length, ScsiSpace *Space) {
  *Space = ScsiSpace{};
  if (!ScsiCdbHolds(Length, CDB6GENERIC_LENGTH)) return false;
  Space->code = Cdb[1] & SPACE_CODE_MASK;
  const uint32_t count = (uint32_t)ScsiGetBigEndian(&Cdb[SPACE_COUNT], 3);
  Space->count = (int32_t)((count & 0x800000) != 0 ? (count | 0xFF000000U) : count);
  return true;
}

// ---------------------------------------------------------------------------
// ERASE(6): byte 1 LONG (erase to the end of the partition) and IMMED, which
// here is bit 1.

#define ERASE_LONG 0x01
#define ERASE_IMMED 0x02

struct ScsiErase {
  bool immediate = false;
  bool longErase = false;
};

inline void ScsiBuildErase6(uint8_t *Cdb, const ScsiErase &Erase) {
  ScsiStartCdb(Cdb, CDB6GENERIC_LENGTH, SCSIOP_ERASE);
  Cdb[1] = (uint8_t)((Erase.longErase ? ERASE_LONG : 0) | (Erase.immediate ? ERASE_IMMED : 0));
}

inline bool ScsiReadErase6(const uint8_t *Cdb, size_t Length, ScsiErase *Erase) {
  *Erase = ScsiErase{};
  if (!ScsiCdbHolds(Length, CDB6GENERIC_LENGTH)) return false;
  Erase->longErase = (Cdb[1] & ERASE_LONG) != 0;
  Erase->immediate = (Cdb[1] & ERASE_IMMED) != 0;
  return true;
}

// ---------------------------------------------------------------------------
// LOAD UNLOAD(6): byte 1 IMMED; byte 4 LOAD, RETEN, EOT and HOLD.

#define LOAD_UNLOAD_ACTION 4
#define LOAD_UNLOAD_LOAD 0x01
#define LOAD_UNLOAD_RETEN 0x02
#define LOAD_UNLOAD_EOT 0x04
#define LOAD_UNLOAD_HOLD 0x08

struct ScsiLoadUnload {
  bool immediate = false;
  bool load = false;       // else unload
  bool retension = false;  // wind to the end and back first
  // Bits of byte 4 other than LOAD and RETEN (end-of-tape positioning,
  // hold), as they came.
  uint8_t otherActions = 0;
};

inline void ScsiBuildLoadUnload(uint8_t *Cdb, const ScsiLoadUnload &LoadUnload) {
  ScsiStartCdb(Cdb, CDB6GENERIC_LENGTH, SCSIOP_LOAD_UNLOAD);
  Cdb[1] = LoadUnload.immediate ? SCSI_CDB_IMMED : 0;
  Cdb[LOAD_UNLOAD_ACTION] =
      (uint8_t)((LoadUnload.load ? LOAD_UNLOAD_LOAD : 0) |
                (LoadUnload.retension ? LOAD_UNLOAD_RETEN : 0) |
                (LoadUnload.otherActions & ~(LOAD_UNLOAD_LOAD | LOAD_UNLOAD_RETEN)));
}

inline bool ScsiReadLoadUnload(const uint8_t *Cdb, size_t Length, ScsiLoadUnload *LoadUnload) {
  *LoadUnload = ScsiLoadUnload{};
  if (!ScsiCdbHolds(Length, CDB6GENERIC_LENGTH)) return false;
  const uint8_t action = Cdb[LOAD_UNLOAD_ACTION];
  LoadUnload->immediate = (Cdb[1] & SCSI_CDB_IMMED) != 0;
  LoadUnload->load = (action & LOAD_UNLOAD_LOAD) != 0;
  LoadUnload->retension = (action & LOAD_UNLOAD_RETEN) != 0;
  LoadUnload->otherActions = (uint8_t)(action & ~(LOAD_UNLOAD_LOAD | LOAD_UNLOAD_RETEN));
  return true;
}

// ---------------------------------------------------------------------------
// WRITE FILEMARKS(6): byte 1 WSMK (setmarks instead) and IMMED; bytes 2-4
// the count. A count of 0 only empties the drive's buffer to the tape.

#define WRITE_FILEMARKS_WSMK 0x02
#define WRITE_FILEMARKS_COUNT 2  // 3 bytes

struct ScsiWriteFilemarks {
  bool immediate = false;
  bool setmarks = false;
  uint32_t count = 0;  // at most SCSI_WRITE_FILEMARKS6_COUNT_MAXIMUM
};

// Writes the 6 bytes of WRITE FILEMARKS; a count above the field's 24 bits
// is cut to them, so callers check it first.
inline void ScsiBuildWriteFilemarks6(uint8_t *Cdb, const ScsiWriteFilemarks &Marks) {
  ScsiStartCdb(Cdb, CDB6GENERIC_LENGTH, SCSIOP_WRITE_FILEMARKS);
  Cdb[1] = (uint8_t)((Marks.setmarks ? WRITE_FILEMARKS_WSMK : 0) |
                     (Marks.immediate ? SCSI_CDB_IMMED : 0));
  ScsiPutBigEndian(&Cdb[WRITE_FILEMARKS_COUNT], Marks.count, 3);
}

inline bool ScsiReadWriteFilemarks6(const uint8_t *Cdb, size_t Length, ScsiWriteFilemarks *Marks) {
  *Marks = ScsiWriteFilemarks{};
  if (!ScsiCdbHolds(Length, CDB6GENERIC_LENGTH)) return false;
  Marks->immediate = (Cdb[1] & SCSI_CDB_IMMED) != 0;
  Marks->setmarks = (Cdb[1] & WRITE_FILEMARKS_WSMK) != 0;
  Marks->count = (uint32_t)ScsiGetBigEndian(&Cdb[WRITE_FILEMARKS_COUNT], 3);
  return true;
}

// ---------------------------------------------------------------------------
// READ BLOCK LIMITS(6): the answer is 6 bytes, the granularity, the largest
// block length (3 bytes) and the smallest (2 bytes). Byte 1 of the command
// asks for another answer (MLOI), which nothing here sends.

#define READ_BLOCK_LIMITS_LENGTH 6
#define READ_BLOCK_LIMITS_MAXIMUM 1  // 3 bytes
#define READ_BLOCK_LIMITS_MINIMUM 4  // 2 bytes

struct ScsiBlockLimits {
  uint32_t maximum = 0;
  uint16_t minimum = 0;
};

inline void ScsiBuildReadBlockLimits(uint8_t *Cdb) {
  ScsiStartCdb(Cdb, CDB6GENERIC_LENGTH, SCSIOP_READ_BLOCK_LIMITS);
}

#define READ_BLOCK_LIMITS_MLOI 0x01

// What a READ BLOCK LIMITS asks for: the maximum logical object identifier
// (MLOI) instead of the limits, and byte 1's other bits as they came.
struct ScsiBlockLimitsRequest {
  bool maximumObjectIdentifier = false;
  uint8_t otherBits = 0;
};

// Reads a READ BLOCK LIMITS from the Length bytes received; false when they
// are fewer than six.
inline bool ScsiReadBlockLimitsRequest(const uint8_t *Cdb, size_t Length,
                                       ScsiBlockLimitsRequest *Request) {
  *Request = ScsiBlockLimitsRequest{};
  if (!ScsiCdbHolds(Length, CDB6GENERIC_LENGTH)) return false;
  Request->maximumObjectIdentifier = (Cdb[1] & READ_BLOCK_LIMITS_MLOI) != 0;
  Request->otherBits = (uint8_t)(Cdb[1] & ~READ_BLOCK_LIMITS_MLOI);
  return true;
}

// Reads the answer from the Length bytes received; false when they are
// fewer than six.
inline bool ScsiReadBlockLimits(const uint8_t *Data, size_t Length, ScsiBlockLimits *Limits) {
  *Limits = ScsiBlockLimits{};
  if (Length < READ_BLOCK_LIMITS_LENGTH) return false;
  Limits->maximum = (uint32_t)ScsiGetBigEndian(&Data[READ_BLOCK_LIMITS_MAXIMUM], 3);
  Limits->minimum = (uint16_t)ScsiGetBigEndian(&Data[READ_BLOCK_LIMITS_MINIMUM], 2);
  return true;
}

// Lays out the answer in READ_BLOCK_LIMITS_LENGTH bytes.
inline void ScsiPutBlockLimits(uint8_t *Data, const ScsiBlockLimits &Limits) {
  for (uint32_t i = 0; i < READ_BLOCK_LIMITS_LENGTH; i++) Data[i] = 0;
  ScsiPutBigEndian(&Data[READ_BLOCK_LIMITS_MAXIMUM], Limits.maximum, 3);
  ScsiPutBigEndian(&Data[READ_BLOCK_LIMITS_MINIMUM], Limits.minimum, 2);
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
  ScsiStartCdb(Cdb, CDB10GENERIC_LENGTH, SCSIOP_READ_POSITION);
  Cdb[1] = Form;
}

// What a READ POSITION asks for: its form (byte 1 as it came) and the
// allocation length, which only the extended form takes.
struct ScsiReadPositionRequest {
  uint8_t form = READ_POSITION_SHORT_FORM;
  uint16_t allocationLength = 0;
};

// Reads a READ POSITION from the Length bytes received; false when they
// are fewer than ten.
inline bool ScsiReadReadPosition(const uint8_t *Cdb, size_t Length,
                                 ScsiReadPositionRequest *Request) {
  *Request = ScsiReadPositionRequest{};
  if (!ScsiCdbHolds(Length, CDB10GENERIC_LENGTH)) return false;
  Request->form = Cdb[1];
  Request->allocationLength = (uint16_t)ScsiGetBigEndian(&Cdb[READ_POSITION_ALLOCATION_LENGTH], 2);
  return true;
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
