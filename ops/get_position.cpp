// The tape position, read with READ POSITION in the first form the drive is
// still believed to take. A long form the drive refuses is dropped for the
// life of the device, and the request falls back to the next form.
#include "lto.h"

#define LTO_READPOS_FLAGS (LTO_FLAG_READPOS_TCLP | LTO_FLAG_READPOS_LONG)

typedef struct _LTO_READPOS_FORM {
  UCHAR Form;  // command byte 1
  UCHAR BufferSize;
  BOOLEAN LongLayout;  // the answer is laid out as the long form's
  ULONG DriveFlag;     // the DriveFlags bit that allows the form; 0: always allowed
} LTO_READPOS_FORM;

// The logical forms in order of preference, then the absolute form. The
// search for a logical form always stops at the short form. The drive flags
// keep the names of the drive table: LTO_FLAG_READPOS_TCLP allows the long
// form, LTO_FLAG_READPOS_LONG the TCLP form.
static const LTO_READPOS_FORM LtoReadPositionForms[] = {
    {READ_POSITION_LONG_FORM, READ_POSITION_LONG_LENGTH, TRUE, LTO_FLAG_READPOS_TCLP},
    {READ_POSITION_TCLP_FORM, READ_POSITION_LONG_LENGTH, TRUE, LTO_FLAG_READPOS_LONG},
    {READ_POSITION_SHORT_FORM, READ_POSITION_SHORT_LENGTH, FALSE, 0},
    {READ_POSITION_VENDOR_FORM, READ_POSITION_SHORT_LENGTH, FALSE, 0},
};

#define LTO_FIRST_LOGICAL_FORM 0
#define LTO_ABSOLUTE_FORM 3

// The first form from row First on that the device still allows.
static ULONG LtoChooseForm(ULONG DriveFlags, ULONG First) {
  ULONG row = First;
  while (LtoReadPositionForms[row].DriveFlag != 0 &&
         (DriveFlags & LtoReadPositionForms[row].DriveFlag) == 0) {
    row++;
  }
  return row;
}

static ULONG LtoFirstForm(PLTO_MINITAPE_EXTENSION Extension, PTAPE_GET_POSITION Position) {
  if (Position->Type == TAPE_ABSOLUTE_POSITION) {
    return LTO_ABSOLUTE_FORM;  // the drive flags hold for logical forms only
  }
  return LtoChooseForm(Extension->DriveFlags, LTO_FIRST_LOGICAL_FORM);
}

// The row of the form last sent, or LTO_ROWS when it is none of ours.
static ULONG LtoFindForm(ULONG Form) {
  ULONG row = 0;
  while (row < LTO_ROWS(LtoReadPositionForms) && LtoReadPositionForms[row].Form != Form) {
    row++;
  }
  return row;
}

static TAPE_STATUS LtoStartGetPosition(PLTO_COMMAND_EXTENSION Command,
                                       PTAPE_GET_POSITION Position) {
  Command->ReadPositionForm = LTO_READPOS_UNCHOSEN;
  ULONG type = Position->Type;
  TapeClassZeroMemory(Position, sizeof(TAPE_GET_POSITION));
  Position->Type = type;
  if (type > TAPE_LOGICAL_POSITION) {
    return TAPE_STATUS_NOT_IMPLEMENTED;
  }
  return TAPE_STATUS_CHECK_TEST_UNIT_READY;
}

static TAPE_STATUS LtoSendForm(PLTO_COMMAND_EXTENSION Command, PSCSI_REQUEST_BLOCK Srb,
                               PULONG RetryFlags, ULONG Row) {
  const LTO_READPOS_FORM *form = &LtoReadPositionForms[Row];
  Command->ReadPositionForm = form->Form;
  if (!TapeClassAllocateSrbBuffer(Srb, form->BufferSize)) {
    return TAPE_STATUS_INSUFFICIENT_RESOURCES;
  }
  LtoStartCdb(Srb, CDB10GENERIC_LENGTH, SCSIOP_READ_POSITION);
  ScsiBuildReadPosition(Srb->Cdb, form->Form);
  // A refused form must come back here to fall back on the next one.
  *RetryFlags = RETURN_ERRORS;
  return TAPE_STATUS_SEND_SRB_AND_CALLBACK;
}

static TAPE_STATUS LtoParsePosition(const LTO_READPOS_FORM *Form, PTAPE_GET_POSITION Position,
                                    PSCSI_REQUEST_BLOCK Srb) {
  ScsiPosition answer;
  // An answer too short to hold the position gives no position.
  BOOLEAN read = Form->LongLayout
                     ? ScsiReadLongPosition(LtoData(Srb), Srb->DataTransferLength, &answer)
                     : ScsiReadShortPosition(LtoData(Srb), Srb->DataTransferLength, &answer);
  if (!read || !answer.blockKnown) {
    return TAPE_STATUS_IO_DEVICE_ERROR;
  }
  Position->Offset.QuadPart = (LONGLONG)answer.block;
  return TAPE_STATUS_SUCCESS;
}

static TAPE_STATUS LtoTakeAnswer(PLTO_MINITAPE_EXTENSION Extension, PLTO_COMMAND_EXTENSION Command,
                                 PTAPE_GET_POSITION Position, PSCSI_REQUEST_BLOCK Srb,
                                 TAPE_STATUS Status, PULONG RetryFlags) {
  ULONG row = LtoFindForm(Command->ReadPositionForm);
  if (row == LTO_ROWS(LtoReadPositionForms)) {
    return TAPE_STATUS_IO_DEVICE_ERROR;  // the command extension was overwritten
  }
  const LTO_READPOS_FORM *form = &LtoReadPositionForms[row];
  ULONG dropped = 0;
  switch (Status) {
    case TAPE_STATUS_SUCCESS:
      return LtoParsePosition(form, Position, Srb);
    case TAPE_STATUS_INVALID_DEVICE_REQUEST:
      dropped = form->DriveFlag;
      break;
    case TAPE_STATUS_DATA_OVERRUN:
      // A drive whose long answer does not fit has no usable long form.
      dropped = form->DriveFlag != 0 ? LTO_READPOS_FLAGS : 0;
      break;
    default:
      return Status;
  }
  // The short forms have nothing to fall back on.
  if (dropped == 0) {
    return Status;
  }
  Extension->DriveFlags &= ~dropped;
  return LtoSendForm(Command, Srb, RetryFlags, LtoChooseForm(Extension->DriveFlags, row + 1));
}

typedef enum _LTO_GET_POSITION_STEP : ULONG {
  LTO_GET_POSITION_TEST_READY,  // clear the record, TEST UNIT READY
  LTO_GET_POSITION_READ,        // and every call after it: a form, or its answer
} LTO_GET_POSITION_STEP;

LTO_PROCESS_COMMAND(LtoGetPosition) {
  PLTO_MINITAPE_EXTENSION extension = (PLTO_MINITAPE_EXTENSION)MinitapeExtension;
  PLTO_COMMAND_EXTENSION command = (PLTO_COMMAND_EXTENSION)CommandExtension;
  PTAPE_GET_POSITION position = (PTAPE_GET_POSITION)CommandParameters;
  switch ((LTO_GET_POSITION_STEP)CallNumber) {
    case LTO_GET_POSITION_TEST_READY:
      return LtoStartGetPosition(command, position);
    case LTO_GET_POSITION_READ:
    default:
      // The form is chosen once TEST UNIT READY has passed, whatever the
      // status handed over with it.
      if (command->ReadPositionForm == LTO_READPOS_UNCHOSEN) {
        return LtoSendForm(command, Srb, RetryFlags, LtoFirstForm(extension, position));
      }
      return LtoTakeAnswer(extension, command, position, Srb, StatusOfLastCommand, RetryFlags);
  }
}
