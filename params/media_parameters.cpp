// The mounted medium's parameters: block size, write protection and
// capacity, and the setting of the block size.
#include "lto.h"

#define LTO_CAPACITY_LOG_LENGTH 36  // page header and four 8-byte parameters
#define LTO_REMAINING_PARTITION_0 1
#define LTO_REMAINING_PARTITION_1 2
#define LTO_MAXIMUM_PARTITION_0 3
#define LTO_MAXIMUM_PARTITION_1 4
#define LTO_BYTES_PER_CAPACITY_UNIT 1000000ULL
#define LTO_LARGEST_BLOCK_LENGTH 0xFFFFFF  // the block descriptor's 24 bits

// Mode parameter list that sets only the block length: no page, buffered
// mode, one block descriptor asking for no change of density.
static const UCHAR LtoBlockSizeHeader[] = {
    0x00, 0x00, MODE_BUFFERED_MODE, MODE_BLOCK_DESCRIPTOR_LENGTH, MODE_DENSITY_UNCHANGED,
};

static BOOLEAN LtoCommandWorked(TAPE_STATUS Status) {
  return (Status == TAPE_STATUS_SUCCESS || Status == TAPE_STATUS_DATA_OVERRUN) ? TRUE : FALSE;
}

static VOID LtoReadModeHeader(PTAPE_GET_MEDIA_PARAMETERS Parameters, PSCSI_REQUEST_BLOCK Srb) {
  PUCHAR data = LtoData(Srb);
  Parameters->BlockSize =
      (ULONG)ScsiGetBigEndian(data + MODE_DESCRIPTOR_BLOCK_LENGTH, MODE_BLOCK_LENGTH_BYTES);
  if (data[MODE_HEADER_DEVICE_SPECIFIC] & MODE_WRITE_PROTECT) {
    Parameters->WriteProtected = TRUE;
  }
}

// Sum of two capacity parameters in bytes; 64 bits hold even two saturated
// values times the unit.
static LONGLONG LtoCapacityBytes(PSCSI_REQUEST_BLOCK Srb, ULONG First, ULONG Second) {
  ULONGLONG units =
      (ULONGLONG)LtoFindLogParameter(Srb, First) + (ULONGLONG)LtoFindLogParameter(Srb, Second);
  return (LONGLONG)(units * LTO_BYTES_PER_CAPACITY_UNIT);
}

static VOID LtoReadCapacity(PTAPE_GET_MEDIA_PARAMETERS Parameters, PSCSI_REQUEST_BLOCK Srb) {
  Parameters->Remaining.QuadPart =
      LtoCapacityBytes(Srb, LTO_REMAINING_PARTITION_0, LTO_REMAINING_PARTITION_1);
  Parameters->Capacity.QuadPart =
      LtoCapacityBytes(Srb, LTO_MAXIMUM_PARTITION_0, LTO_MAXIMUM_PARTITION_1);
}

static TAPE_STATUS LtoSendCapacityLog(PSCSI_REQUEST_BLOCK Srb, PULONG RetryFlags) {
  *RetryFlags = RETURN_ERRORS;
  return LtoBuildLogSense(Srb, LOG_PAGE_TAPE_CAPACITY, LTO_CAPACITY_LOG_LENGTH);
}

LTO_PROCESS_COMMAND(LtoGetMediaParameters) {
  (void)MinitapeExtension;
  (void)CommandExtension;
  PTAPE_GET_MEDIA_PARAMETERS parameters = (PTAPE_GET_MEDIA_PARAMETERS)CommandParameters;

  switch (CallNumber) {
    case 0:
      TapeClassZeroMemory(parameters, sizeof(TAPE_GET_MEDIA_PARAMETERS));
      return TAPE_STATUS_CHECK_TEST_UNIT_READY;
    case 1:
      return LtoSenseModeHeader(Srb, RetryFlags);
    case 2:
      if (!LtoCommandWorked(StatusOfLastCommand)) return StatusOfLastCommand;
      // An answer without a whole block descriptor has no block size to
      // report, only the zeroes the buffer held.
      if (!LtoModeHeaderHoldsDescriptor(Srb)) return TAPE_STATUS_IO_DEVICE_ERROR;
      LtoReadModeHeader(parameters, Srb);
      return LtoSendCapacityLog(Srb, RetryFlags);
    case 3:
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
  PUCHAR data = LtoData(Srb);
  for (ULONG i = 0; i < sizeof(LtoBlockSizeHeader); i++) {
    data[i] = LtoBlockSizeHeader[i];
  }
  ScsiPutBigEndian(data + MODE_DESCRIPTOR_BLOCK_LENGTH, BlockSize, MODE_BLOCK_LENGTH_BYTES);
  Srb->SrbFlags |= SRB_FLAGS_DATA_OUT;
  LtoStartCdb(Srb, CDB6GENERIC_LENGTH, SCSIOP_MODE_SELECT);
  Srb->Cdb[4] = (UCHAR)(Srb->DataTransferLength & 0xFF);
  return TAPE_STATUS_SEND_SRB_AND_CALLBACK;
}

LTO_PROCESS_COMMAND(LtoSetMediaParameters) {
  (void)MinitapeExtension;
  (void)CommandExtension;
  (void)StatusOfLastCommand;
  (void)RetryFlags;
  PTAPE_SET_MEDIA_PARAMETERS parameters = (PTAPE_SET_MEDIA_PARAMETERS)CommandParameters;

  switch (CallNumber) {
    case 0:
      // The block length field has 24 bits: a larger size would select
      // another one.
      if (parameters->BlockSize > LTO_LARGEST_BLOCK_LENGTH) return TAPE_STATUS_INVALID_PARAMETER;
      return TAPE_STATUS_CHECK_TEST_UNIT_READY;
    case 1:
      return LtoSelectBlockSize(parameters->BlockSize, Srb);
    default:
      return TAPE_STATUS_SUCCESS;
  }
}
