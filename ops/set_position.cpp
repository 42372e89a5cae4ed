// Moving the tape: REWIND, LOCATE(10) to a block, or SPACE(6). One command is
// built at call 0; a failure ends the request inside the class driver.
#include "lto.h"

// The command that carries a method.
typedef enum _LTO_POSITION_COMMAND : UCHAR {
  LTO_POSITION_UNSUPPORTED,  // no command carries the method
  LTO_POSITION_REWIND,
  LTO_POSITION_LOCATE,  // Offset is the block address
  LTO_POSITION_SPACE,   // Offset is the count, unless the code is end of data
} LTO_POSITION_COMMAND;

typedef struct _LTO_POSITION_METHOD {
  LTO_POSITION_COMMAND Command;
  UCHAR Field;    // LOCATE: the BT bit as 0 or 1; SPACE: the code
  ULONG TimeOut;  // seconds
} LTO_POSITION_METHOD;

// By TAPE_SET_POSITION Method.
static const LTO_POSITION_METHOD LtoPositionMethods[] = {
    {LTO_POSITION_REWIND, 0, 2400},                          // TAPE_REWIND
    {LTO_POSITION_LOCATE, 1, 4200},                          // absolute: BT
    {LTO_POSITION_LOCATE, 0, 4200},                          // logical
    {LTO_POSITION_UNSUPPORTED, 0, 0},                        // pseudo-logical
    {LTO_POSITION_SPACE, SPACE_END_OF_DATA, 4200},           // end of data
    {LTO_POSITION_SPACE, SPACE_BLOCKS, 4200},                // blocks
    {LTO_POSITION_SPACE, SPACE_FILEMARKS, 4200},             // filemarks
    {LTO_POSITION_SPACE, SPACE_SEQUENTIAL_FILEMARKS, 4200},  // sequential filemarks
    {LTO_POSITION_SPACE, SPACE_SETMARKS, 4200},              // setmarks
    {LTO_POSITION_SPACE, SPACE_SEQUENTIAL_SETMARKS, 4200},   // sequential setmarks
};

// Whether the command's field can carry Offset; one it cannot is refused,
// never cut short.
static BOOLEAN LtoOffsetFits(const LTO_POSITION_METHOD *Method, LONGLONG Offset) {
  switch (Method->Command) {
    case LTO_POSITION_LOCATE:
      return (Offset >= 0 && Offset <= SCSI_LOCATE10_BLOCK_MAXIMUM) ? TRUE : FALSE;
    case LTO_POSITION_SPACE:
      if (Method->Field == SPACE_END_OF_DATA) return TRUE;
      return (Offset >= SCSI_SPACE6_COUNT_MINIMUM && Offset <= SCSI_SPACE6_COUNT_MAXIMUM) ? TRUE
                                                                                          : FALSE;
    default:
      return TRUE;
  }
}

static VOID LtoBuildMethod(const LTO_POSITION_METHOD *Method, BOOLEAN Immediate, LONGLONG Offset,
                           PSCSI_REQUEST_BLOCK Srb) {
  switch (Method->Command) {
    case LTO_POSITION_REWIND:
      LtoStartCdbNoData(Srb, CDB6GENERIC_LENGTH, SCSIOP_REWIND);
      ScsiBuildRewind(Srb->Cdb, Immediate != FALSE);
      break;
    case LTO_POSITION_LOCATE: {
      LtoStartCdbNoData(Srb, CDB10GENERIC_LENGTH, SCSIOP_LOCATE);
      ScsiLocate locate;
      locate.immediate = Immediate != FALSE;
      locate.blockAddressType = Method->Field != 0;
      locate.block = (uint32_t)Offset;
      ScsiBuildLocate10(Srb->Cdb, locate);
      break;
    }
    case LTO_POSITION_SPACE:
    default: {
      LtoStartCdbNoData(Srb, CDB6GENERIC_LENGTH, SCSIOP_SPACE);
      ScsiSpace space;
      space.code = Method->Field;
      space.count = Method->Field == SPACE_END_OF_DATA ? 0 : (int32_t)Offset;
      ScsiBuildSpace6(Srb->Cdb, space);
      break;
    }
  }
}

static TAPE_STATUS LtoBuildSetPosition(PVOID Parameters, PSCSI_REQUEST_BLOCK Srb) {
  PTAPE_SET_POSITION request = (PTAPE_SET_POSITION)Parameters;
  // SPACE has no IMMED bit.
  if (request->Immediate && request->Method > TAPE_LOGICAL_BLOCK) {
    return TAPE_STATUS_NOT_IMPLEMENTED;
  }
  if (request->Method >= LTO_ROWS(LtoPositionMethods) ||
      LtoPositionMethods[request->Method].Command == LTO_POSITION_UNSUPPORTED) {
    return TAPE_STATUS_NOT_IMPLEMENTED;
  }
  const LTO_POSITION_METHOD *method = &LtoPositionMethods[request->Method];
  if (!LtoOffsetFits(method, request->Offset.QuadPart)) {
    return TAPE_STATUS_INVALID_PARAMETER;
  }
  LtoBuildMethod(method, request->Immediate, request->Offset.QuadPart, Srb);
  Srb->TimeOutValue = method->TimeOut;
  return TAPE_STATUS_SEND_SRB_AND_CALLBACK;
}

LTO_PROCESS_COMMAND(LtoSetPosition) {
  return LtoOneCommand(LtoBuildSetPosition, CommandParameters, Srb, CallNumber);
}
