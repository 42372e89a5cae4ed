// LOG SENSE and the log pages: the page codes, the page and parameter
// headers, and a bounded walk over a page's parameters. Freestanding.
#pragma once

#include "scsi/primary.h"

#define SCSIOP_LOG_SENSE 0x4D

#define LOG_SENSE_CUMULATIVE 0x40
#define LOG_PAGE_SUPPORTED_PAGES 0x00
#define LOG_PAGE_WRITE_ERRORS 0x02
#define LOG_PAGE_READ_ERRORS 0x03
#define LOG_PAGE_SEQUENTIAL_ACCESS 0x0C
#define LOG_PAGE_TEMPERATURE 0x0D
#define LOG_PAGE_DEVICE_STATISTICS 0x14
#define LOG_PAGE_TAPE_ALERT 0x2E
#define LOG_PAGE_TAPE_CAPACITY 0x31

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

#define LOG_SENSE_PPC 0x02                // byte 1: parameter pointer control
#define LOG_SENSE_PAGE_CONTROL_MASK 0xC0  // byte 2, as ScsiBuildLogSense takes it

// What a LOG SENSE asks for: the page control as ScsiBuildLogSense takes it
// (LOG_SENSE_CUMULATIVE), the page, and from which parameter on.
struct ScsiLogSenseRequest {
  bool parameterPointerControl = false;  // PPC
  bool saveParameters = false;           // SP
  uint8_t pageControl = 0;
  uint8_t page = 0;
  uint8_t subpage = 0;
  uint16_t parameterPointer = 0;
  uint16_t allocationLength = 0;
};

// Reads a LOG SENSE from the Length bytes received; false when they are
// fewer than ten.
inline bool ScsiReadLogSense(const uint8_t *Cdb, size_t Length, ScsiLogSenseRequest *Request) {
  *Request = ScsiLogSenseRequest{};
  if (Length < CDB10GENERIC_LENGTH) return false;
  Request->parameterPointerControl = (Cdb[1] & LOG_SENSE_PPC) != 0;
  Request->saveParameters = (Cdb[1] & LOG_SENSE_SP) != 0;
  Request->pageControl = Cdb[LOG_SENSE_PAGE_BYTE] & LOG_SENSE_PAGE_CONTROL_MASK;
  Request->page = Cdb[LOG_SENSE_PAGE_BYTE] & SCSI_PAGE_CODE_MASK;
  Request->subpage = Cdb[LOG_SENSE_SUBPAGE_BYTE];
  Request->parameterPointer = (uint16_t)ScsiGetBigEndian(&Cdb[LOG_SENSE_PARAMETER_POINTER], 2);
  Request->allocationLength = (uint16_t)ScsiGetBigEndian(&Cdb[LOG_SENSE_ALLOCATION_LENGTH], 2);
  return true;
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
      : walk_(Header.parameters, LOG_PARAMETER_HEADER_LENGTH, LOG_PARAMETER_LENGTH, 1) {}

  bool Next(ScsiLogParameter *Parameter) {
    *Parameter = ScsiLogParameter{};
    ScsiEntry entry;
    if (!walk_.Next(&entry)) return false;
    Parameter->code = (uint16_t)ScsiGetBigEndian(entry.header, 2);
    Parameter->control = entry.header[LOG_PARAMETER_CONTROL];
    Parameter->length = (uint8_t)entry.length;
    Parameter->value = entry.value;
    Parameter->cut = entry.cut;
    return true;
  }

 private:
  ScsiEntryWalk walk_;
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
