// Moving the tape: REWIND, LOCATE(10) to a block, or SPACE(6). One command is
// built at call 0; a failure ends the request inside the class driver.
#include "lto.h"

// LOCATE(10) byte 1: the address is the drive's own block address.
#define LTO_LOCATE_BT 0x04

// Where the request's Offset goes in the command, and the values it can take.
#define LTO_NO_OPERAND 0, 0, 0, 0
#define LTO_BLOCK_ADDRESS 3, 4, 0, 0xFFFFFFFFLL        // LOCATE: 32 bits unsigned
#define LTO_SPACE_COUNT 2, 3, -0x800000LL, 0x7FFFFFLL  // SPACE: 24 bits two's complement

typedef struct _LTO_POSITION_METHOD {
  UCHAR OperationCode;  // 0: no command carries the method
  UCHAR CdbLength;
  UCHAR Byte1;  // the SPACE code, or BT
  UCHAR OperandByte;
  UCHAR OperandWidth;  // 0: Offset is not used
  LONGLONG OperandMinimum;
  LONGLONG OperandMaximum;
  ULONG TimeOut;  // seconds
} LTO_POSITION_METHOD;

// By TAPE_SET_POSITION Method.
static const LTO_POSITION_METHOD LtoPositionMethods[] = {
    {SCSIOP_REWIND, CDB6GENERIC_LENGTH, 0, LTO_NO_OPERAND, 2400},                  // TAPE_REWIND
    {SCSIOP_LOCATE, CDB10GENERIC_LENGTH, LTO_LOCATE_BT, LTO_BLOCK_ADDRESS, 4200},  // absolute
    {SCSIOP_LOCATE, CDB10GENERIC_LENGTH, 0, LTO_BLOCK_ADDRESS, 4200},              // logical
    {0, 0, 0, LTO_NO_OPERAND, 0},                                                  // pseudo-logical
    {SCSIOP_SPACE, CDB6GENERIC_LENGTH, 3, LTO_NO_OPERAND, 4200},                   // end of data
    {SCSIOP_SPACE, CDB6GENERIC_LENGTH, 0, LTO_SPACE_COUNT, 4200},                  // blocks
    {SCSIOP_SPACE, CDB6GENERIC_LENGTH, 1, LTO_SPACE_COUNT, 4200},                  // filemarks
    {SCSIOP_SPACE, CDB6GENERIC_LENGTH, 2, LTO_SPACE_COUNT, 4200},  // sequential filemarks
    {SCSIOP_SPACE, CDB6GENERIC_LENGTH, 4, LTO_SPACE_COUNT, 4200},  // setmarks
    {SCSIOP_SPACE, CDB6GENERIC_LENGTH, 5, LTO_SPACE_COUNT, 4200},  // sequential setmarks
};

static TAPE_STATUS LtoBuildSetPosition(PVOID Parameters, PSCSI_REQUEST_BLOCK Srb) {
  PTAPE_SET_POSITION request = (PTAPE_SET_POSITION)Parameters;
  // SPACE has no IMMED bit.
  if (request->Immediate && request->Method > TAPE_LOGICAL_BLOCK) {
    return TAPE_STATUS_NOT_IMPLEMENTED;
  }
  if (request->Method >= LTO_ROWS(LtoPositionMethods) ||
      LtoPositionMethods[request->Method].OperationCode == 0) {
    return TAPE_STATUS_NOT_IMPLEMENTED;
  }
  const LTO_POSITION_METHOD *method = &LtoPositionMethods[request->Method];
  LONGLONG offset = request->Offset.QuadPart;
  // An address or count the field cannot carry is refused, never cut short.
  if (method->OperandWidth != 0 &&
      (offset < method->OperandMinimum || offset > method->OperandMaximum)) {
    return TAPE_STATUS_INVALID_PARAMETER;
  }
  LtoStartCdbNoData(Srb, method->CdbLength, method->OperationCode);
  Srb->Cdb[1] = (UCHAR)(method->Byte1 | (request->Immediate ? SCSI_CDB_IMMED : 0));
  ScsiPutBigEndian(&Srb->Cdb[method->OperandByte], (ULONGLONG)offset, method->OperandWidth);
  Srb->TimeOutValue = method->TimeOut;
  return TAPE_STATUS_SEND_SRB_AND_CALLBACK;
}

LTO_PROCESS_COMMAND(LtoSetPosition) {
  return LtoOneCommand(LtoBuildSetPosition, CommandParameters, Srb, CallNumber);
}
