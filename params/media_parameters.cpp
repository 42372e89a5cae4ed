// The mounted medium's parameters: block size, write protection and
// capacity, and the setting of the block size.
#include "lto.h"

#define LTO_CAPACITY_LOG_LENGTH 36         // page header and four 8-byte parameters
#define LTO_LARGEST_BLOCK_LENGTH 0xFFFFFF  // the block descriptor's 24 bits

static BOOLEAN LtoCommandWorked(TAPE_STATUS Status) {
  return (Status == TAPE_STATUS_SUCCESS || Status == TAPE_STATUS_DATA_OVERRUN) ? TRUE : FALSE;
}

static BOOLEAN LtoReadMedium(PTAPE_GET_MEDIA_PARAMETERS Parameters, PSCSI_REQUEST_BLOCK Srb) {
  ScsiModeHeader header;
  if (!LtoReadModeHeader(Srb, &header)) {
    return FALSE;
  }
  Parameters->BlockSize = header.blockLength;
  if (header.writeProtected) {
    Parameters->WriteProtected = TRUE;
  }
  return TRUE;
}

// Sum of two capacity parameters in bytes; 64 bits hold even two saturated
// values times the unit.
static LONGLONG LtoCapacityBytes(PSCSI_REQUEST_BLOCK Srb, ULONG First, ULONG Second) {
  ULONGLONG units =
      (ULONGLONG)LtoFindLogParameter(Srb, First) + (ULONGLONG)LtoFindLogParameter(Srb, Second);
  return (LONGLONG)(units * LOG_CAPACITY_BYTES_PER_UNIT);
}

static VOID LtoReadCapacity(PTAPE_GET_MEDIA_PARAMETERS Parameters, PSCSI_REQUEST_BLOCK Srb) {
  Parameters->Remaining.QuadPart = LtoCapacityBytes(Srb, LOG_PARAMETER_REMAINING_PARTITION_0,
                                                    LOG_PARAMETER_REMAINING_PARTITION_1);
  Parameters->Capacity.QuadPart =
      LtoCapacityBytes(Srb, LOG_PARAMETER_MAXIMUM_PARTITION_0, LOG_PARAMETER_MAXIMUM_PARTITION_1);
}

static TAPE_STATUS LtoSendCapacityLog(PSCSI_REQUEST_BLOCK Srb, PULONG RetryFlags) {
  *RetryFlags = RETURN_ERRORS;
  return LtoBuildLogSense(Srb, LOG_PAGE_TAPE_CAPACITY, LTO_CAPACITY_LOG_LENGTH);
}

typedef enum _LTO_GET_MEDIA_STEP : ULONG {
  LTO_GET_MEDIA_TEST_READY,      // clear the record, TEST UNIT READY
  LTO_GET_MEDIA_SENSE_HEADER,    // MODE SENSE of the header and block descriptor
  LTO_GET_MEDIA_SENSE_CAPACITY,  // read them, LOG SENSE of the capacity page
  LTO_GET_MEDIA_REPORT,          // read the capacity
} LTO_GET_MEDIA_STEP;

LTO_PROCESS_COMMAND(LtoGetMediaParameters) {
  PTAPE_GET_MEDIA_PARAMETERS parameters = (PTAPE_GET_MEDIA_PARAMETERS)CommandParameters;

  switch ((LTO_GET_MEDIA_STEP)CallNumber) {
    case LTO_GET_MEDIA_TEST_READY:
      TapeClassZeroMemory(parameters, sizeof(TAPE_GET_MEDIA_PARAMETERS));
      return TAPE_STATUS_CHECK_TEST_UNIT_READY;
    case LTO_GET_MEDIA_SENSE_HEADER:
      return LtoSenseModeHeader(Srb, RetryFlags);
    case LTO_GET_MEDIA_SENSE_CAPACITY:
      if (!LtoCommandWorked(StatusOfLastCommand)) return StatusOfLastCommand;
      // An answer without a whole block descriptor has no block size to
      // report, only the bytes the buffer held.
      if (!LtoReadMedium(parameters, Srb)) return TAPE_STATUS_IO_DEVICE_ERROR;
      return LtoSendCapacityLog(Srb, RetryFlags);
    case LTO_GET_MEDIA_REPORT:
      // A drive without the capacity page still reports the medium.
      if (LtoCommandWorked(StatusOfLastCommand)) LtoReadCapacity(parameters, Srb);
      return TAPE_STATUS_SUCCESS;
    default:
      return TAPE_STATUS_SUCCESS;
  }
}

static TAPE_STATUS LtoSelectBlockSize(ULONG BlockSize, PSCSI_REQUEST_BLOCK Srb) {
  if (!TapeClassAllocateSrbBuffer(Srb, LTO_MODE_HEADER_BUFFER)) {
    return TAPE_STATUS_INSUFFICIENT_RESOURCES;
  }
  // No page, buffered mode, one block descriptor asking for no change of
  // density.
  ScsiModeHeader header;
  header.densityCode = MODE_DENSITY_UNCHANGED;
  header.blockLength = BlockSize;
  ScsiPutModeHeader(LtoData(Srb), header, MODE_BUFFERED_MODE);
  // A header and block descriptor alone are in no page format.
  LtoBuildModeSelect(Srb, 0);
  return TAPE_STATUS_SEND_SRB_AND_CALLBACK;
}

typedef enum _LTO_SET_MEDIA_STEP : ULONG {
  LTO_SET_MEDIA_TEST_READY,  // check the size, TEST UNIT READY
  LTO_SET_MEDIA_SELECT,      // MODE SELECT of the block size
} LTO_SET_MEDIA_STEP;

LTO_PROCESS_COMMAND(LtoSetMediaParameters) {
  PTAPE_SET_MEDIA_PARAMETERS parameters = (PTAPE_SET_MEDIA_PARAMETERS)CommandParameters;

  switch ((LTO_SET_MEDIA_STEP)CallNumber) {
    case LTO_SET_MEDIA_TEST_READY:
      // The block length field has 24 bits: a larger size would select
      // another one.
      if (parameters->BlockSize > LTO_LARGEST_BLOCK_LENGTH) return TAPE_STATUS_INVALID_PARAMETER;
      return TAPE_STATUS_CHECK_TEST_UNIT_READY;
    case LTO_SET_MEDIA_SELECT:
      return LtoSelectBlockSize(parameters->BlockSize, Srb);
    default:
      return TAPE_STATUS_SUCCESS;
  }
}
