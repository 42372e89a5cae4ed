// Load, erase, marks and status: each request is one command built at call 0,
// and a failed command ends the request inside the class driver.
#include "lto.h"

#define LTO_ERASE_TIMEOUT 19800

typedef struct _LTO_PREPARE_COMMAND {
  BOOLEAN MediumRemoval;  // PREVENT ALLOW MEDIUM REMOVAL, else LOAD UNLOAD
  BOOLEAN Set;            // LOAD, or PREVENT
  BOOLEAN Retension;
  ULONG TimeOut;  // seconds
} LTO_PREPARE_COMMAND;

// By TAPE_PREPARE Operation.
static const LTO_PREPARE_COMMAND LtoPrepareCommands[] = {
    {FALSE, TRUE, FALSE, 2400},   // TAPE_LOAD: LOAD
    {FALSE, FALSE, FALSE, 2400},  // TAPE_UNLOAD
    {FALSE, TRUE, TRUE, 3000},    // TAPE_TENSION: RETEN and LOAD
    {TRUE, TRUE, FALSE, 180},     // TAPE_LOCK: prevent removal
    {TRUE, FALSE, FALSE, 180},    // TAPE_UNLOCK: allow removal
};

// ERASE(6) LONG, by TAPE_ERASE Type.
static const BOOLEAN LtoEraseLong[] = {
    FALSE,  // TAPE_ERASE_SHORT
    TRUE,   // TAPE_ERASE_LONG
};

// WRITE FILEMARKS(6) WSMK, by TAPE_WRITE_MARKS Type.
static const BOOLEAN LtoMarksAreSetmarks[] = {
    TRUE,   // TAPE_SETMARKS
    FALSE,  // TAPE_FILEMARKS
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
  if (command->MediumRemoval) {
    LtoStartCdbNoData(Srb, CDB6GENERIC_LENGTH, SCSIOP_MEDIUM_REMOVAL);
    ScsiBuildPreventAllowMediumRemoval(Srb->Cdb, command->Set != FALSE);
  } else {
    LtoStartCdbNoData(Srb, CDB6GENERIC_LENGTH, SCSIOP_LOAD_UNLOAD);
    ScsiLoadUnload load;
    load.immediate = prepare->Immediate != FALSE;
    load.load = command->Set != FALSE;
    load.retension = command->Retension != FALSE;
    ScsiBuildLoadUnload(Srb->Cdb, load);
  }
  Srb->TimeOutValue = command->TimeOut;
  return TAPE_STATUS_SEND_SRB_AND_CALLBACK;
}

static TAPE_STATUS LtoBuildErase(PVOID Parameters, PSCSI_REQUEST_BLOCK Srb) {
  PTAPE_ERASE erase = (PTAPE_ERASE)Parameters;
  if (erase->Type >= LTO_ROWS(LtoEraseLong)) {
    return TAPE_STATUS_NOT_IMPLEMENTED;
  }
  LtoStartCdbNoData(Srb, CDB6GENERIC_LENGTH, SCSIOP_ERASE);
  Srb->TimeOutValue = LTO_ERASE_TIMEOUT;
  ScsiErase command;
  command.longErase = LtoEraseLong[erase->Type] != FALSE;
  command.immediate = erase->Immediate != FALSE;
  ScsiBuildErase6(Srb->Cdb, command);
  return TAPE_STATUS_SEND_SRB_AND_CALLBACK;
}

static TAPE_STATUS LtoBuildWriteMarks(PVOID Parameters, PSCSI_REQUEST_BLOCK Srb) {
  PTAPE_WRITE_MARKS marks = (PTAPE_WRITE_MARKS)Parameters;
  if (marks->Type >= LTO_ROWS(LtoMarksAreSetmarks)) {
    return TAPE_STATUS_NOT_IMPLEMENTED;
  }
  // The count field has 24 bits: a larger count is refused rather than
  // sent cut short.
  if (marks->Count > SCSI_WRITE_FILEMARKS6_COUNT_MAXIMUM) {
    return TAPE_STATUS_INVALID_PARAMETER;
  }
  // No time-out: the registered default covers writing marks.
  LtoStartCdbNoData(Srb, CDB6GENERIC_LENGTH, SCSIOP_WRITE_FILEMARKS);
  ScsiWriteFilemarks command;
  command.setmarks = LtoMarksAreSetmarks[marks->Type] != FALSE;
  command.immediate = marks->Immediate != FALSE;
  command.count = marks->Count;
  ScsiBuildWriteFilemarks6(Srb->Cdb, command);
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
