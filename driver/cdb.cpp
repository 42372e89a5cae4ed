// Command block construction and the one-command conversation, shared by
// every routine.
#include "lto.h"

// Clears the first LTO_CDB_CLEARED bytes before writing the operation code, so no byte left by the
// previous command on this request block reaches the new one.
VOID LtoStartCdb(PSCSI_REQUEST_BLOCK Srb, UCHAR CdbLength, UCHAR OperationCode) {
  Srb->CdbLength = CdbLength;
  TapeClassZeroMemory(Srb->Cdb, LTO_CDB_CLEARED);
  Srb->Cdb[0] = OperationCode;
}

VOID LtoStartCdbNoData(PSCSI_REQUEST_BLOCK Srb, UCHAR CdbLength, UCHAR OperationCode) {
  // A zero transfer length marks a command with no data phase, so a length left by an earlier
  // command is not sent with it.
  Srb->DataTransferLength = 0;
  LtoStartCdb(Srb, CdbLength, OperationCode);
}

TAPE_STATUS LtoOneCommand(LTO_BUILD_COMMAND Build, PVOID CommandParameters, PSCSI_REQUEST_BLOCK Srb,
                          ULONG CallNumber) {
  // Call 0 builds the single command; any later call is the callback after it completed, and
  // returning success ends the conversation.
  if (CallNumber == 0) {
    return Build(CommandParameters, Srb);
  }
  return TAPE_STATUS_SUCCESS;
}

TAPE_STATUS LtoBuildModeSense(PSCSI_REQUEST_BLOCK Srb, UCHAR Byte1, UCHAR Page, ULONG BufferSize) {
  if (!TapeClassAllocateSrbBuffer(Srb, BufferSize)) {
    return TAPE_STATUS_INSUFFICIENT_RESOURCES;
  }
  LtoStartCdb(Srb, CDB6GENERIC_LENGTH, SCSIOP_MODE_SENSE);
  // The allocation length is the buffer the class driver just gave us.
  ScsiBuildModeSense6(Srb->Cdb, Byte1, Page, (UCHAR)(Srb->DataTransferLength & 0xFF));
  return TAPE_STATUS_SEND_SRB_AND_CALLBACK;
}

TAPE_STATUS LtoBuildLogSense(PSCSI_REQUEST_BLOCK Srb, UCHAR Page, ULONG BufferSize) {
  if (!TapeClassAllocateSrbBuffer(Srb, BufferSize)) {
    return TAPE_STATUS_INSUFFICIENT_RESOURCES;
  }
  LtoStartCdb(Srb, CDB10GENERIC_LENGTH, SCSIOP_LOG_SENSE);
  // The ten-byte command carries a 16-bit allocation length, where the six-byte MODE SENSE keeps
  // only the low byte.
  ScsiBuildLogSense(Srb->Cdb, Page, (uint16_t)(Srb->DataTransferLength & 0xFFFF));
  return TAPE_STATUS_SEND_SRB_AND_CALLBACK;
}
