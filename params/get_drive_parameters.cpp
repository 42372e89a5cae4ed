// The drive parameters report: setmark reporting, compression and block
// size limits.
#include "lto.h"

#define LTO_SMALLEST_MAXIMUM_BLOCK 512
#define LTO_DEFAULT_BLOCK_SIZE 0x8000

static const ULONG LtoFeaturesLow[] = {
    TAPE_DRIVE_ERASE_SHORT,    TAPE_DRIVE_ERASE_LONG,     TAPE_DRIVE_ERASE_IMMEDIATE,
    TAPE_DRIVE_TAPE_CAPACITY,  TAPE_DRIVE_TAPE_REMAINING, TAPE_DRIVE_FIXED_BLOCK,
    TAPE_DRIVE_VARIABLE_BLOCK, TAPE_DRIVE_WRITE_PROTECT,  TAPE_DRIVE_GET_LOGICAL_BLK,
    TAPE_DRIVE_EJECT_MEDIA,    TAPE_DRIVE_CLEAN_REQUESTS,
};

static const ULONG LtoFeaturesHigh[] = {
    TAPE_DRIVE_LOAD_UNLOAD,      TAPE_DRIVE_TENSION,         TAPE_DRIVE_LOCK_UNLOCK,
    TAPE_DRIVE_REWIND_IMMEDIATE, TAPE_DRIVE_SET_BLOCK_SIZE,  TAPE_DRIVE_LOAD_UNLD_IMMED,
    TAPE_DRIVE_TENSION_IMMED,    TAPE_DRIVE_LOGICAL_BLK,     TAPE_DRIVE_LOG_BLK_IMMED,
    TAPE_DRIVE_END_OF_DATA,      TAPE_DRIVE_RELATIVE_BLKS,   TAPE_DRIVE_FILEMARKS,
    TAPE_DRIVE_REVERSE_POSITION, TAPE_DRIVE_WRITE_FILEMARKS, TAPE_DRIVE_WRITE_MARK_IMMED,
};

// The largest power of two not above Limit; 512 for anything below 1024.
static ULONG LtoRoundMaximumBlock(ULONG Limit) {
  ULONG result = LTO_SMALLEST_MAXIMUM_BLOCK;
  ULONG candidate = 2 * LTO_SMALLEST_MAXIMUM_BLOCK;
  while (candidate != 0 && candidate <= Limit) {
    result = candidate;
    candidate <<= 1;
  }
  return result;
}

// The smallest power of two not below Limit, but no larger than Maximum (a
// power of two itself, so the doubling cannot wrap).
static ULONG LtoRoundMinimumBlock(ULONG Limit, ULONG Maximum) {
  ULONG result = 1;
  while (result < Maximum && result < Limit) {
    result <<= 1;
  }
  return result;
}

// A page that was refused, or that needs a tape the drive does not have,
// leaves its fields clear; any other failure ends the request.
static BOOLEAN LtoPageWasRead(TAPE_STATUS Status) {
  return (Status == TAPE_STATUS_SUCCESS || Status == TAPE_STATUS_DATA_OVERRUN) ? TRUE : FALSE;
}

static BOOLEAN LtoPageEndsRequest(TAPE_STATUS Status) {
  switch (Status) {
    case TAPE_STATUS_SUCCESS:
    case TAPE_STATUS_DATA_OVERRUN:
    case TAPE_STATUS_INVALID_DEVICE_REQUEST:
    case TAPE_STATUS_NO_MEDIA:
      return FALSE;
    default:
      return TRUE;
  }
}

// A page byte beyond what the drive returned (a drive that sends a block
// descriptor despite DBD) reads as clear.
static UCHAR LtoPageByte(PSCSI_REQUEST_BLOCK Srb, ULONG Byte) {
  if (!LtoModePageHolds(Srb, LTO_MODE_PAGE_BUFFER, Byte + 1)) {
    return 0;
  }
  return LtoData(Srb)[LtoModePageOffset(Srb) + Byte];
}

static VOID LtoReadDeviceConfiguration(PTAPE_GET_DRIVE_PARAMETERS Parameters,
                                       PSCSI_REQUEST_BLOCK Srb) {
  if (LtoPageByte(Srb, DEVICE_CONFIGURATION_RSMK_BYTE) & DEVICE_CONFIGURATION_RSMK) {
    Parameters->ReportSetmarks = TRUE;
  }
}

static VOID LtoReadDataCompression(PTAPE_GET_DRIVE_PARAMETERS Parameters, PSCSI_REQUEST_BLOCK Srb) {
  UCHAR flags = LtoPageByte(Srb, DATA_COMPRESSION_FLAGS_BYTE);
  if (!(flags & DATA_COMPRESSION_DCC)) {
    return;
  }
  Parameters->FeaturesLow |= TAPE_DRIVE_COMPRESSION;
  Parameters->FeaturesHigh |= TAPE_DRIVE_SET_COMPRESSION;
  if (flags & DATA_COMPRESSION_DCE) {
    Parameters->Compression = TRUE;
  }
}

static VOID LtoReadBlockSizes(PTAPE_GET_DRIVE_PARAMETERS Parameters, PSCSI_REQUEST_BLOCK Srb,
                              TAPE_STATUS Status) {
  ULONG maximum = LTO_SMALLEST_MAXIMUM_BLOCK;
  ULONG minimum = LTO_SMALLEST_MAXIMUM_BLOCK;
  ScsiBlockLimits limits;
  // An answer cut short of the minimum counts as a failed READ BLOCK LIMITS.
  if ((Status == TAPE_STATUS_SUCCESS || Status == TAPE_STATUS_DATA_OVERRUN) &&
      ScsiReadBlockLimits(LtoData(Srb), Srb->DataTransferLength, &limits)) {
    maximum = limits.maximum;
    minimum = limits.minimum;
  }
  Parameters->MaximumBlockSize = LtoRoundMaximumBlock(maximum);
  Parameters->MinimumBlockSize = LtoRoundMinimumBlock(minimum, Parameters->MaximumBlockSize);
  Parameters->DefaultBlockSize = LTO_DEFAULT_BLOCK_SIZE;
  if (Parameters->MaximumBlockSize < LTO_DEFAULT_BLOCK_SIZE) {
    Parameters->DefaultBlockSize = Parameters->MaximumBlockSize;
  }
}

static VOID LtoAddFixedFeatures(PTAPE_GET_DRIVE_PARAMETERS Parameters) {
  for (ULONG i = 0; i < LTO_ROWS(LtoFeaturesLow); i++) {
    Parameters->FeaturesLow |= LtoFeaturesLow[i];
  }
  for (ULONG i = 0; i < LTO_ROWS(LtoFeaturesHigh); i++) {
    Parameters->FeaturesHigh |= LtoFeaturesHigh[i];
  }
  // The marker bit only tells the two feature words apart where they are
  // defined; it is not reported.
  Parameters->FeaturesHigh &= ~TAPE_DRIVE_HIGH_FEATURES;
}

static TAPE_STATUS LtoSendReadBlockLimits(PSCSI_REQUEST_BLOCK Srb, PULONG RetryFlags) {
  *RetryFlags = RETURN_ERRORS;
  if (!TapeClassAllocateSrbBuffer(Srb, READ_BLOCK_LIMITS_LENGTH)) {
    return TAPE_STATUS_INSUFFICIENT_RESOURCES;
  }
  LtoStartCdb(Srb, CDB6GENERIC_LENGTH, SCSIOP_READ_BLOCK_LIMITS);
  ScsiBuildReadBlockLimits(Srb->Cdb);
  return TAPE_STATUS_SEND_SRB_AND_CALLBACK;
}

typedef enum _LTO_GET_DRIVE_STEP : ULONG {
  LTO_GET_DRIVE_SENSE_CONFIGURATION,  // clear the record, MODE SENSE of page 0x10
  LTO_GET_DRIVE_SENSE_COMPRESSION,    // read it, MODE SENSE of page 0x0F
  LTO_GET_DRIVE_READ_LIMITS,          // read it, READ BLOCK LIMITS
  LTO_GET_DRIVE_REPORT,               // read them, add the fixed features
} LTO_GET_DRIVE_STEP;

LTO_PROCESS_COMMAND(LtoGetDriveParameters) {
  PTAPE_GET_DRIVE_PARAMETERS parameters = (PTAPE_GET_DRIVE_PARAMETERS)CommandParameters;

  switch ((LTO_GET_DRIVE_STEP)CallNumber) {
    case LTO_GET_DRIVE_SENSE_CONFIGURATION:
      TapeClassZeroMemory(parameters, sizeof(TAPE_GET_DRIVE_PARAMETERS));
      return LtoSenseModePage(Srb, MODE_PAGE_DEVICE_CONFIGURATION, RetryFlags);
    case LTO_GET_DRIVE_SENSE_COMPRESSION:
      if (LtoPageEndsRequest(StatusOfLastCommand)) return StatusOfLastCommand;
      if (LtoPageWasRead(StatusOfLastCommand)) LtoReadDeviceConfiguration(parameters, Srb);
      return LtoSenseModePage(Srb, MODE_PAGE_DATA_COMPRESSION, RetryFlags);
    case LTO_GET_DRIVE_READ_LIMITS:
      if (LtoPageEndsRequest(StatusOfLastCommand)) return StatusOfLastCommand;
      if (LtoPageWasRead(StatusOfLastCommand)) LtoReadDataCompression(parameters, Srb);
      return LtoSendReadBlockLimits(Srb, RetryFlags);
    case LTO_GET_DRIVE_REPORT:
      LtoReadBlockSizes(parameters, Srb, StatusOfLastCommand);
      LtoAddFixedFeatures(parameters);
      return TAPE_STATUS_SUCCESS;
    default:
      return TAPE_STATUS_SUCCESS;
  }
}
