// The drive parameters change: setmark reporting and compression, each by
// reading its mode page and sending it back changed.
#include "lto.h"

// The bytes of the compression page that a change reads or writes: the
// flags through the low byte of the compression algorithm.
#define DATA_COMPRESSION_BYTES_USED (DATA_COMPRESSION_ALGORITHM_LOW_BYTE + 1)

// Sends the Device Configuration page back with RSmk as asked, or
// leaves setmark reporting alone when the page could not be read. A page
// whose RSmk byte lies beyond what the drive returned counts as unread.
static TAPE_STATUS LtoSelectSetmarkReporting(PVOID MinitapeExtension,
                                             PTAPE_SET_DRIVE_PARAMETERS Parameters,
                                             PSCSI_REQUEST_BLOCK Srb, TAPE_STATUS Status) {
  PUCHAR page = LtoSenseToSelect(MinitapeExtension, Srb);
  if (Status != TAPE_STATUS_SUCCESS ||
      !LtoModePageHolds(Srb, LTO_MODE_PAGE_BUFFER, DEVICE_CONFIGURATION_RSMK_BYTE + 1)) {
    return TAPE_STATUS_CALLBACK;
  }
  page[DEVICE_CONFIGURATION_RSMK_BYTE] &= (UCHAR)~DEVICE_CONFIGURATION_RSMK;
  if (Parameters->ReportSetmarks) {
    page[DEVICE_CONFIGURATION_RSMK_BYTE] |= DEVICE_CONFIGURATION_RSMK;
  }
  return TAPE_STATUS_SEND_SRB_AND_CALLBACK;
}

// Sends the Data Compression page back with compression as asked.
// A refused page, or one cut short before the algorithm's low byte, leaves
// compression alone and the request succeeds.
static TAPE_STATUS LtoSelectCompression(PVOID MinitapeExtension,
                                        PTAPE_SET_DRIVE_PARAMETERS Parameters,
                                        PSCSI_REQUEST_BLOCK Srb, TAPE_STATUS Status) {
  PUCHAR page = LtoSenseToSelect(MinitapeExtension, Srb);
  if (Status == TAPE_STATUS_INVALID_DEVICE_REQUEST) {
    return TAPE_STATUS_SUCCESS;
  }
  if (Status != TAPE_STATUS_SUCCESS) {
    return Status;
  }
  if (!LtoModePageHolds(Srb, LTO_MODE_PAGE_BUFFER, DATA_COMPRESSION_BYTES_USED)) {
    return TAPE_STATUS_SUCCESS;
  }
  UCHAR flags = page[DATA_COMPRESSION_FLAGS_BYTE];
  if (!(flags & DATA_COMPRESSION_DCC)) {
    return Parameters->Compression ? TAPE_STATUS_INVALID_DEVICE_REQUEST : TAPE_STATUS_SUCCESS;
  }
  page[DATA_COMPRESSION_DDE_BYTE] |= DATA_COMPRESSION_DDE;
  if (Parameters->Compression) {
    page[DATA_COMPRESSION_ALGORITHM_LOW_BYTE] = DATA_COMPRESSION_DEFAULT_ALGORITHM;
    page[DATA_COMPRESSION_FLAGS_BYTE] = (UCHAR)(flags | DATA_COMPRESSION_DCE);
  } else {
    page[DATA_COMPRESSION_FLAGS_BYTE] = (UCHAR)(flags & ~DATA_COMPRESSION_DCE);
  }
  return TAPE_STATUS_SEND_SRB_AND_CALLBACK;
}

typedef enum _LTO_SET_DRIVE_STEP : ULONG {
  LTO_SET_DRIVE_SENSE_CONFIGURATION,  // MODE SENSE of page 0x10
  LTO_SET_DRIVE_SELECT_SETMARKS,      // send it back with RSmk as asked
  LTO_SET_DRIVE_SENSE_COMPRESSION,    // MODE SENSE of page 0x0F
  LTO_SET_DRIVE_SELECT_COMPRESSION,   // send it back with compression as asked
} LTO_SET_DRIVE_STEP;

LTO_PROCESS_COMMAND(LtoSetDriveParameters) {
  PTAPE_SET_DRIVE_PARAMETERS parameters = (PTAPE_SET_DRIVE_PARAMETERS)CommandParameters;

  switch ((LTO_SET_DRIVE_STEP)CallNumber) {
    case LTO_SET_DRIVE_SENSE_CONFIGURATION:
      return LtoSenseModePage(Srb, MODE_PAGE_DEVICE_CONFIGURATION, RetryFlags);
    case LTO_SET_DRIVE_SELECT_SETMARKS:
      return LtoSelectSetmarkReporting(MinitapeExtension, parameters, Srb, StatusOfLastCommand);
    case LTO_SET_DRIVE_SENSE_COMPRESSION:
      return LtoSenseModePage(Srb, MODE_PAGE_DATA_COMPRESSION, RetryFlags);
    case LTO_SET_DRIVE_SELECT_COMPRESSION:
      return LtoSelectCompression(MinitapeExtension, parameters, Srb, StatusOfLastCommand);
    default:
      return TAPE_STATUS_SUCCESS;
  }
}
