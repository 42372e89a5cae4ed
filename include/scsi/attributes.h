// READ ATTRIBUTE and the cartridge's memory: attribute identifiers and
// formats, and a bounded walk over an answer's attributes. Freestanding.
#pragma once

#include "scsi/primary.h"

// ---------------------------------------------------------------------------
// READ ATTRIBUTE(16): the cartridge's memory. An answer of the ATTRIBUTE
// VALUES service action is a 4-byte header giving the bytes available after
// it, then attributes in ascending order, each a 5-byte header (identifier,
// read-only bit and format, length) and its value.

#define SCSIOP_READ_ATTRIBUTE 0x8C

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

// What a READ ATTRIBUTE asks for.
struct ScsiReadAttributeRequest {
  uint8_t serviceAction = READ_ATTRIBUTE_VALUES;
  uint8_t partition = 0;
  uint16_t firstId = 0;
  uint32_t allocationLength = 0;
};

// Reads a READ ATTRIBUTE from the Length bytes received; false when they
// are fewer than sixteen.
inline bool ScsiReadReadAttribute(const uint8_t *Cdb, size_t Length,
                                  ScsiReadAttributeRequest *Request) {
  *Request = ScsiReadAttributeRequest{};
  if (Length < CDB16GENERIC_LENGTH) return false;
  Request->serviceAction =
      Cdb[READ_ATTRIBUTE_SERVICE_ACTION_BYTE] & READ_ATTRIBUTE_SERVICE_ACTION_MASK;
  Request->partition = Cdb[READ_ATTRIBUTE_PARTITION];
  Request->firstId = (uint16_t)ScsiGetBigEndian(&Cdb[READ_ATTRIBUTE_FIRST_ID], 2);
  Request->allocationLength = (uint32_t)ScsiGetBigEndian(&Cdb[READ_ATTRIBUTE_ALLOCATION_LENGTH], 4);
  return true;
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
      : walk_(Header.attributes, ATTRIBUTE_HEADER_LENGTH, ATTRIBUTE_LENGTH_FIELD, 2) {}

  bool Next(ScsiAttribute *Attribute) {
    *Attribute = ScsiAttribute{};
    ScsiEntry entry;
    if (!walk_.Next(&entry)) return false;
    Attribute->id = (uint16_t)ScsiGetBigEndian(entry.header, 2);
    Attribute->readOnly = (entry.header[ATTRIBUTE_FLAGS_BYTE] & ATTRIBUTE_READ_ONLY) != 0;
    Attribute->format = entry.header[ATTRIBUTE_FLAGS_BYTE] & ATTRIBUTE_FORMAT_MASK;
    Attribute->length = (uint16_t)entry.length;
    Attribute->value = entry.value;
    Attribute->cut = entry.cut;
    return true;
  }

 private:
  ScsiEntryWalk walk_;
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
