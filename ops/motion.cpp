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

static TAPE_STATUS LtoBuildPrepare(PTAPE_PREPARE Prepare, PSCSI_REQUEST_BLOCK Srb) {
  // Locking is not a motion: there is nothing to return early from.
  if (Prepare->Immediate && Prepare->Operation > TAPE_TENSION) {
    return TAPE_STATUS_NOT_IMPLEMENTED;
  }
  if (Prepare->Operation >= LTO_ROWS(LtoPrepareCommands)) {
    return TAPE_STATUS_NOT_IMPLEMENTED;
  }
  const LTO_PREPARE_COMMAND *command = &LtoPrepareCommands[Prepare->Operation];
  LtoStartCdbNoData(Srb, CDB6GENERIC_LENGTH, command->OperationCode);
  // Only LOAD UNLOAD can get here with Immediate set.
  Srb->Cdb[1] = Prepare->Immediate ? SCSI_CDB_IMMED : 0;
  Srb->Cdb[4] = command->Byte4;
  Srb->TimeOutValue = command->TimeOut;
  return TAPE_STATUS_SEND_SRB_AND_CALLBACK;
}

static TAPE_STATUS LtoBuildErase(PTAPE_ERASE Erase, PSCSI_REQUEST_BLOCK Srb) {
  if (Erase->Type >= LTO_ROWS(LtoEraseKinds)) {
    return TAPE_STATUS_NOT_IMPLEMENTED;
  }
  LtoStartCdbNoData(Srb, CDB6GENERIC_LENGTH, SCSIOP_ERASE);
  Srb->TimeOutValue = LTO_ERASE_TIMEOUT;
  Srb->Cdb[1] = (UCHAR)(LtoEraseKinds[Erase->Type] | (Erase->Immediate ? LTO_ERASE_IMMED : 0));
  return TAPE_STATUS_SEND_SRB_AND_CALLBACK;
}

static TAPE_STATUS LtoBuildWriteMarks(PTAPE_WRITE_MARKS Marks, PSCSI_REQUEST_BLOCK Srb) {
  if (Marks->Type >= LTO_ROWS(LtoMarkKinds)) {
    return TAPE_STATUS_NOT_IMPLEMENTED;
  }
  if (Marks->Count > LTO_MAX_MARK_COUNT) {
    return TAPE_STATUS_INVALID_PARAMETER;
  }
  // No time-out: the registered default covers writing marks.
  LtoStartCdbNoData(Srb, CDB6GENERIC_LENGTH, SCSIOP_WRITE_FILEMARKS);
  Srb->Cdb[1] = (UCHAR)(LtoMarkKinds[Marks->Type] | (Marks->Immediate ? SCSI_CDB_IMMED : 0));
  ScsiPutBigEndian(&Srb->Cdb[2], Marks->Count, 3);
  return TAPE_STATUS_SEND_SRB_AND_CALLBACK;
}

LTO_PROCESS_COMMAND(LtoPrepare) {
  (void)MinitapeExtension;
  (void)CommandExtension;
  (void)StatusOfLastCommand;
  (void)RetryFlags;
  switch (CallNumber) {
    case 0:
      return LtoBuildPrepare((PTAPE_PREPARE)CommandParameters, Srb);
    default:
      return TAPE_STATUS_SUCCESS;
  }
}

LTO_PROCESS_COMMAND(LtoErase) {
  (void)MinitapeExtension;
  (void)CommandExtension;
  (void)StatusOfLastCommand;
  (void)RetryFlags;
  switch (CallNumber) {
    case 0:
      return LtoBuildErase((PTAPE_ERASE)CommandParameters, Srb);
    default:
      return TAPE_STATUS_SUCCESS;
  }
}

LTO_PROCESS_COMMAND(LtoWriteMarks) {
  (void)MinitapeExtension;
  (void)CommandExtension;
  (void)StatusOfLastCommand;
  (void)RetryFlags;
  switch (CallNumber) {
    case 0:
      return LtoBuildWriteMarks((PTAPE_WRITE_MARKS)CommandParameters, Srb);
    default:
      return TAPE_STATUS_SUCCESS;
  }
}

LTO_PROCESS_COMMAND(LtoGetStatus) {
  (void)MinitapeExtension;
  (void)CommandExtension;
  (void)CommandParameters;
  (void)Srb;
  switch (CallNumber) {
    case 0:
      // The unit's readiness, failure included, is the answer.
      *RetryFlags = RETURN_ERRORS;
      return TAPE_STATUS_CHECK_TEST_UNIT_READY;
    case 1:
      return StatusOfLastCommand;
    default:
      return TAPE_STATUS_SUCCESS;
  }
}

LTO_PROCESS_COMMAND(LtoCreatePartition) {
  (void)MinitapeExtension;
  (void)CommandExtension;
  (void)CommandParameters;
  (void)Srb;
  (void)CallNumber;
  (void)StatusOfLastCommand;
  (void)RetryFlags;
  return TAPE_STATUS_NOT_IMPLEMENTED;
}

VOID LtoTapeError(PVOID MinitapeExtension, PSCSI_REQUEST_BLOCK Srb, PTAPE_STATUS TapeStatus) {
  // The class driver's reading of a failure stands as it is.
  (void)MinitapeExtension;
  (void)Srb;
  (void)TapeStatus;
}
