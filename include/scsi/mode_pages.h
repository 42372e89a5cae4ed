// MODE SENSE(6) and MODE SELECT(6): the mode parameter header, its block
// descriptor, and the fields of the pages the driver reads and sets.
// Freestanding.
#pragma once

#include "scsi/primary.h"

#define SCSIOP_MODE_SELECT 0x15
#define SCSIOP_MODE_SENSE 0x1A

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

// ---------------------------------------------------------------------------
// MODE SENSE(6) and the mode parameter header with its block descriptor.

#define MODE_SENSE_PAGE_BYTE 2  // page control and page code
#define MODE_SENSE_SUBPAGE_BYTE 3
#define MODE_SENSE_ALLOCATION_LENGTH 4
#define MODE_SENSE_PAGE_CONTROL_MASK 0xC0
#define MODE_SENSE_CHANGEABLE_VALUES 0x40
#define MODE_PAGE_ALL 0x3F

// Flags go to byte 1 (MODE_SENSE_DBD), the page and its control to byte 2.
inline void ScsiBuildModeSense6(uint8_t *Cdb, uint8_t Flags, uint8_t Page,
                                uint8_t AllocationLength) {
  for (uint32_t i = 0; i < CDB6GENERIC_LENGTH; i++) Cdb[i] = 0;
  Cdb[0] = SCSIOP_MODE_SENSE;
  Cdb[1] = Flags;
  Cdb[MODE_SENSE_PAGE_BYTE] = Page;
  Cdb[MODE_SENSE_ALLOCATION_LENGTH] = AllocationLength;
}

// What a MODE SENSE(6) asks for: the page control as it sits in byte 2
// (MODE_SENSE_CHANGEABLE_VALUES), the page (MODE_PAGE_ALL for every one, 0
// for the header and block descriptor alone).
struct ScsiModeSense6 {
  bool disableBlockDescriptors = false;  // DBD
  uint8_t pageControl = 0;
  uint8_t page = 0;
  uint8_t subpage = 0;
  uint8_t allocationLength = 0;
};

// Reads a MODE SENSE(6) from the Length bytes received; false when they are
// fewer than six.
inline bool ScsiReadModeSense6(const uint8_t *Cdb, size_t Length, ScsiModeSense6 *Request) {
  *Request = ScsiModeSense6{};
  if (Length < CDB6GENERIC_LENGTH) return false;
  Request->disableBlockDescriptors = (Cdb[1] & MODE_SENSE_DBD) != 0;
  Request->pageControl = Cdb[MODE_SENSE_PAGE_BYTE] & MODE_SENSE_PAGE_CONTROL_MASK;
  Request->page = Cdb[MODE_SENSE_PAGE_BYTE] & SCSI_PAGE_CODE_MASK;
  Request->subpage = Cdb[MODE_SENSE_SUBPAGE_BYTE];
  Request->allocationLength = Cdb[MODE_SENSE_ALLOCATION_LENGTH];
  return true;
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

// A header and one block descriptor, the parameter list that sets only the
// block length, as MODE SELECT sends it and MODE SENSE answers it.
#define MODE_HEADER_WITH_DESCRIPTOR_LENGTH (MODE_HEADER_LENGTH + MODE_BLOCK_DESCRIPTOR_LENGTH)

// Lays out a header with one block descriptor in
// MODE_HEADER_WITH_DESCRIPTOR_LENGTH bytes: the mode data length is left 0
// (reserved for MODE SELECT), DeviceSpecific is the header's byte 2.
inline void ScsiPutModeHeader(uint8_t *Data, const ScsiModeHeader &Header, uint8_t DeviceSpecific) {
  for (uint32_t i = 0; i < MODE_HEADER_WITH_DESCRIPTOR_LENGTH; i++) Data[i] = 0;
  Data[MODE_HEADER_MEDIUM_TYPE] = Header.mediumType;
  Data[MODE_HEADER_DEVICE_SPECIFIC] =
      (uint8_t)(DeviceSpecific | (Header.writeProtected ? MODE_WRITE_PROTECT : 0));
  Data[MODE_HEADER_DESCRIPTOR_LENGTH] = MODE_BLOCK_DESCRIPTOR_LENGTH;
  Data[MODE_DESCRIPTOR_DENSITY] = Header.densityCode;
  ScsiPutBigEndian(&Data[MODE_DESCRIPTOR_BLOCK_LENGTH], Header.blockLength,
                   MODE_BLOCK_LENGTH_BYTES);
}

// ---------------------------------------------------------------------------
// MODE SELECT(6): byte 1 PF (the data is in page format) and SP (save the
// pages); byte 4 the parameter list length.

#define MODE_SELECT_SP 0x01
#define MODE_SELECT_PARAMETER_LIST_LENGTH 4

struct ScsiModeSelect6 {
  bool pageFormat = false;
  bool savePages = false;
  uint8_t parameterListLength = 0;
  // Bits of byte 1 other than PF and SP, as they came; never sent.
  uint8_t otherBits = 0;
};

inline void ScsiBuildModeSelect6(uint8_t *Cdb, const ScsiModeSelect6 &Select) {
  ScsiStartCdb(Cdb, CDB6GENERIC_LENGTH, SCSIOP_MODE_SELECT);
  Cdb[1] =
      (uint8_t)((Select.pageFormat ? MODE_SELECT_PF : 0) | (Select.savePages ? MODE_SELECT_SP : 0));
  Cdb[MODE_SELECT_PARAMETER_LIST_LENGTH] = Select.parameterListLength;
}

inline bool ScsiReadModeSelect6(const uint8_t *Cdb, size_t Length, ScsiModeSelect6 *Select) {
  *Select = ScsiModeSelect6{};
  if (Length < CDB6GENERIC_LENGTH) return false;
  Select->pageFormat = (Cdb[1] & MODE_SELECT_PF) != 0;
  Select->savePages = (Cdb[1] & MODE_SELECT_SP) != 0;
  Select->parameterListLength = Cdb[MODE_SELECT_PARAMETER_LIST_LENGTH];
  Select->otherBits = (uint8_t)(Cdb[1] & ~(MODE_SELECT_PF | MODE_SELECT_SP));
  return true;
}
