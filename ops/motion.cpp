// Load, erase, marks and status: each request is one command built at call 0,
// and a failed command ends the request inside the class driver.
#include "lto.h"

#define LTO_ERASE_TIMEOUT 19800

// ERASE(6) byte 1.
#define LTO_ERASE_IMMED 0x02

// The count field of WRITE FILEMARKS(6) has 24 bits; a larger count is
// refused rather than sent cut short.
#define LTO_MAX_MARK_COUNT 0xFFFFFF

typedef struct _LTO_PREPARE_COMMAND {
  UCHAR OperationCode;
  UCHAR Byte4;
  ULONG TimeOut;  // seconds
} LTO_PREPARE_COMMAND;

// By TAPE_PREPARE Operation.
static const LTO_PREPARE_COMMAND LtoPrepareCommands[] = {
    {SCSIOP_LOAD_UNLOAD, 0x01, 2400},    // TAPE_LOAD: LOAD
    {SCSIOP_LOAD_UNLOAD, 0x00, 2400},    // TAPE_UNLOAD
    {SCSIOP_LOAD_UNLOAD, 0x03, 3000},    // TAPE_TENSION: RETEN and LOAD
    {SCSIOP_MEDIUM_REMOVAL, 0x01, 180},  // TAPE_LOCK: prevent removal
    {SCSIOP_MEDIUM_REMOVAL, 0x00, 180},  // TAPE_UNLOCK: allow removal
};

// ERASE(6) byte 1 LONG bit, by TAPE_ERASE Type.
static const UCHAR LtoEraseKinds[] = {
    0x00,  // TAPE_ERASE_SHORT
    0x01,  // TAPE_ERASE_LONG
};

// WRITE FILEMARKS(6) byte 1 WSMK bit, by TAPE_WRITE_MARKS Type.
static const UCHAR LtoMarkKinds[] = {
    0x02,  // TAPE_SETMARKS
    0x00,  // TAPE_FILEMARKS
};

static TAPE_STATUS LtoBuildPrepare(PVOID Parameters, PSCSI_REQUEST_BLOCK Srb) {
  PTAPE_PREPARE prepare = (PTAPE_PREPARE)Parameters;
  // Locking is not a motion: there is nothing to return early from.
  if (prepare->Immediate && prepare->Operation > TAPE_TENSION) {
    return TAPE_STATUS_NOT_IMPLEMENTED;
  }
  if (prepare->Operation >= LTO_ROWS(LtoPrepareCommands)) {
    return TAPE_STATUS_NOT_IMPLEMENTED;
  }
  const LTO_PREPARE_COMMAND *command = &LtoPrepareCommands[prepare->Operation];
  LtoStartCdbNoData(Srb, CDB6GENERIC_LENGTH, command->OperationCode);
  // Only LOAD UNLOAD can get here with Immediate set.
  Srb->Cdb[1] = prepare->Immediate ? SCSI_CDB_IMMED : 0;
  Srb->Cdb[4] = command->Byte4;
  Srb->TimeOutValue = command->TimeOut;
  return TAPE_STATUS_SEND_SRB_AND_CALLBACK;
}

static TAPE_STATUS LtoBuildErase(PVOID Parameters, PSCSI_REQUEST_BLOCK Srb) {
  PTAPE_ERASE erase = (PTAPE_ERASE)Parameters;
  if (erase->Type >= LTO_ROWS(LtoEraseKinds)) {
    return TAPE_STATUS_NOT_IMPLEMENTED;
  }
  LtoStartCdbNoData(Srb, CDB6GENERIC_LENGTH, SCSIOP_ERASE);
  Srb->TimeOutValue = LTO_ERASE_TIMEOUT;
  Srb->Cdb[1] = (UCHAR)(LtoEraseKinds[erase->Type] | (erase->Immediate ? LTO_ERASE_IMMED : 0));
  return TAPE_STATUS_SEND_SRB_AND_CALLBACK;
}

static TAPE_STATUS LtoBuildWriteMarks(PVOID Parameters, PSCSI_REQUEST_BLOCK Srb) {
  PTAPE_WRITE_MARKS marks = (PTAPE_WRITE_MARKS)Parameters;
  if (marks->Type >= LTO_ROWS(LtoMarkKinds)) {
    return TAPE_STATUS_NOT_IMPLEMENTED;
  }
  if (marks->Count > LTO_MAX_MARK_COUNT) {
    return TAPE_STATUS_INVALID_PARAMETER;
  }
  // No time-out: the registered default covers writing marks.
  LtoStartCdbNoData(Srb, CDB6GENERIC_LENGTH, SCSIOP_WRITE_FILEMARKS);
  Srb->Cdb[1] = (UCHAR)(LtoMarkKinds[marks->Type] | (marks->Immediate ? SCSI_CDB_IMMED : 0));
  ScsiPutBigEndian(&Srb->Cdb[2], marks->Count, 3);
  return TAPE_STATUS_SEND_SRB_AND_CALLBACK;
}

LTO_PROCESS_COMMAND(LtoPrepare) {
  return LtoOneCommand(LtoBuildPrepare, CommandParameters, Srb, CallNumber);
}

LTO_PROCESS_COMMAND(LtoErase) {
  return LtoOneCommand(LtoBuildErase, CommandParameters, Srb, CallNumber);
}

LTO_PROCESS_COMMAND(LtoWriteMarks) {
  return LtoOneCommand(LtoBuildWriteMarks, CommandParameters, Srb, CallNumber);
}

typedef enum _LTO_GET_STATUS_STEP : ULONG {
  LTO_GET_STATUS_TEST_READY,  // TEST UNIT READY
  LTO_GET_STATUS_ANSWER,      // its status, failure included, is the answer
} LTO_GET_STATUS_STEP;

LTO_PROCESS_COMMAND(LtoGetStatus) {
  switch ((LTO_GET_STATUS_STEP)CallNumber) {
    case LTO_GET_STATUS_TEST_READY:
      *RetryFlags = RETURN_ERRORS;
      return TAPE_STATUS_CHECK_TEST_UNIT_READY;
    case LTO_GET_STATUS_ANSWER:
      return StatusOfLastCommand;
    default:
      return TAPE_STATUS_SUCCESS;
  }
}

LTO_PROCESS_COMMAND(LtoCreatePartition) { return TAPE_STATUS_NOT_IMPLEMENTED; }

VOID LtoTapeError([[maybe_unused]] PVOID MinitapeExtension,
                  [[maybe_unused]] PSCSI_REQUEST_BLOCK Srb,
                  [[maybe_unused]] PTAPE_STATUS TapeStatus) {
  // The class driver's reading of a failure stands as it is.
}
