// The device error report from the TapeAlert log page.
#include "lto.h"

// Log page header and 64 flags of 5 bytes each.
#define LTO_TAPE_ALERT_BUFFER_SIZE 324

// In ascending order of number, so that the highest set flag the report
// holds names the problem. Flags without a field in the report are not
// read.
static VOID LtoReadTapeAlerts(PWMI_TAPE_PROBLEM_WARNING Warning, PSCSI_REQUEST_BLOCK Srb) {
  for (ULONG row = 0; row < LTO_ROWS(kTapeAlertFacts); row++) {
    const TapeAlertFact *flag = &kTapeAlertFacts[row];
    // A flag is set when any byte of its value is, not only bit 0.
    if (flag->reportField != TAPE_ALERT_NOT_REPORTED &&
        LtoFindLogParameter(Srb, flag->number) != 0) {
      Warning->TapeData[flag->reportField] = TRUE;
      Warning->DriveProblemType = flag->problemType;
    }
  }
}

LTO_HEALTH_REPORT(LtoReportTapeAlerts) {
  switch ((LTO_TAPE_ALERT_STEP)Step) {
    case LTO_TAPE_ALERT_SENSE:
      return LtoBuildLogSense(Srb, LOG_PAGE_TAPE_ALERT, LTO_TAPE_ALERT_BUFFER_SIZE);
    case LTO_TAPE_ALERT_REPORT:
    default:
      LtoReadTapeAlerts(Warning, Srb);
      return TAPE_STATUS_SUCCESS;
  }
}
