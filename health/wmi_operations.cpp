// Health queries: the one-time TapeAlert probe and the routing of each query
// to its report sequence.
#include "lto.h"

// Mode header and the Informational Exceptions Control page.
#define LTO_PROBE_BUFFER_SIZE 16

typedef TAPE_STATUS (*LTO_HEALTH_REPORT_ROUTINE)(PVOID MinitapeExtension, PVOID CommandExtension,
                                                 PWMI_TAPE_PROBLEM_WARNING Warning,
                                                 PSCSI_REQUEST_BLOCK Srb, ULONG Step,
                                                 TAPE_STATUS StatusOfLastCommand,
                                                 PULONG RetryFlags);

typedef struct _LTO_HEALTH_METHOD {
  ULONG Method;
  LTO_HEALTH_REPORT_ROUTINE WithTapeAlert;     // any state but absent
  LTO_HEALTH_REPORT_ROUTINE WithoutTapeAlert;  // LTO_TAPEALERT_ABSENT
} LTO_HEALTH_METHOD;

static const LTO_HEALTH_METHOD LtoHealthMethods[] = {
    {TAPE_CHECK_FOR_DRIVE_PROBLEM, LtoReportDeviceErrors, LtoReportIoErrors},
    {TAPE_QUERY_IO_ERROR_DATA, LtoReportIoErrors, LtoReportIoErrors},
    {TAPE_QUERY_DEVICE_ERROR_DATA, LtoReportDeviceErrors, LtoReportDeviceErrors},
};

static const LTO_HEALTH_METHOD *LtoFindHealthMethod(ULONG Method) {
  for (ULONG row = 0; row < LTO_ROWS(LtoHealthMethods); row++) {
    if (LtoHealthMethods[row].Method == Method) {
      return &LtoHealthMethods[row];
    }
  }
  return nullptr;
}

// The report that answers Method for a drive in TapeAlert State, or null.
static LTO_HEALTH_REPORT_ROUTINE LtoChooseReport(LONG State, ULONG Method) {
  const LTO_HEALTH_METHOD *method = LtoFindHealthMethod(Method);
  if (method == nullptr) {
    return nullptr;
  }
  return (State == LTO_TAPEALERT_ABSENT) ? method->WithoutTapeAlert : method->WithTapeAlert;
}

// Asks once per device for the Informational Exceptions Control page; only
// whether the drive answers matters.
static TAPE_STATUS LtoProbeTapeAlert(PLTO_MINITAPE_EXTENSION Extension, PSCSI_REQUEST_BLOCK Srb,
                                     PULONG RetryFlags) {
  if (Extension->TapeAlertState != LTO_TAPEALERT_UNPROBED) {
    return TAPE_STATUS_CALLBACK;
  }
  TAPE_STATUS status =
      LtoBuildModeSense(Srb, MODE_SENSE_DBD, MODE_PAGE_INFO_EXCEPTIONS, LTO_PROBE_BUFFER_SIZE);
  if (status == TAPE_STATUS_SEND_SRB_AND_CALLBACK) {
    // A drive that refuses the page must not end the query.
    *RetryFlags = RETURN_ERRORS;
  }
  return status;
}

// Settles the state from the probe's answer, the first time only. Any
// failure, passing ones included, settles the drive as without.
static VOID LtoSettleTapeAlert(PLTO_MINITAPE_EXTENSION Extension, TAPE_STATUS Status) {
  if (Extension->TapeAlertState == LTO_TAPEALERT_UNPROBED) {
    Extension->TapeAlertState =
        (Status == TAPE_STATUS_SUCCESS) ? LTO_TAPEALERT_PRESENT : LTO_TAPEALERT_ABSENT;
  }
}

typedef enum _LTO_HEALTH_STEP : ULONG {
  LTO_HEALTH_PROBE,   // MODE SENSE of page 0x1C, the first time only
  LTO_HEALTH_SETTLE,  // settle the state; the report's first step
  LTO_HEALTH_REPORT,  // and every call after it: the report's later steps
} LTO_HEALTH_STEP;

LTO_PROCESS_COMMAND(LtoWmiOperations) {
  PLTO_MINITAPE_EXTENSION extension = (PLTO_MINITAPE_EXTENSION)MinitapeExtension;
  PTAPE_WMI_OPERATIONS operation = (PTAPE_WMI_OPERATIONS)CommandParameters;

  switch ((LTO_HEALTH_STEP)CallNumber) {
    case LTO_HEALTH_PROBE:
      return LtoProbeTapeAlert(extension, Srb, RetryFlags);
    case LTO_HEALTH_SETTLE:
      LtoSettleTapeAlert(extension, StatusOfLastCommand);
      break;
    case LTO_HEALTH_REPORT:
    default:
      break;
  }
  // The report's steps start at call 1.

  LTO_HEALTH_REPORT_ROUTINE report = LtoChooseReport(extension->TapeAlertState, operation->Method);
  if (report == nullptr) {
    return TAPE_STATUS_INVALID_DEVICE_REQUEST;
  }
  return report(MinitapeExtension, CommandExtension,
                (PWMI_TAPE_PROBLEM_WARNING)operation->DataBuffer, Srb, CallNumber - 1,
                StatusOfLastCommand, RetryFlags);
}

LTO_HEALTH_REPORT(LtoReportDeviceErrors) {
  if (Step == LTO_TAPE_ALERT_SENSE) {
    // Cleared before the gate, so that a refused query leaves a clean record.
    Warning->DriveProblemType = TapeDriveProblemNone;
    TapeClassZeroMemory(Warning->TapeData, sizeof(WMI_TAPE_PROBLEM_DEVICE_ERROR));
  }
  LONG state = ((PLTO_MINITAPE_EXTENSION)MinitapeExtension)->TapeAlertState;
  if (state == LTO_TAPEALERT_PRESENT) {
    return LtoReportTapeAlerts(MinitapeExtension, CommandExtension, Warning, Srb, Step,
                               StatusOfLastCommand, RetryFlags);
  }
  if (state >= LTO_TAPEALERT_ABSENT && state < LTO_TAPEALERT_PRESENT) {
    return TAPE_STATUS_NOT_IMPLEMENTED;
  }
  return TAPE_STATUS_INVALID_PARAMETER;
}
