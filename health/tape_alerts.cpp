// The device error report from the TapeAlert log page.
#include "lto.h"

// Log page header and 64 flags of 5 bytes each.
#define LTO_TAPE_ALERT_BUFFER_SIZE 324

typedef struct _LTO_TAPE_ALERT_FLAG {
  UCHAR Code;         // TapeAlert parameter code
  UCHAR FieldOffset;  // of the BOOLEAN in WMI_TAPE_PROBLEM_DEVICE_ERROR
  UCHAR ProblemType;  // TAPE_DRIVE_PROBLEM_TYPE
} LTO_TAPE_ALERT_FLAG;

#define LTO_TAPE_ALERT(Code, Field, ProblemType) \
  { Code, offsetof(WMI_TAPE_PROBLEM_DEVICE_ERROR, Field), ProblemType }

// In ascending order of code, so that the highest set flag names the
// problem. Codes not listed are ignored.
static const LTO_TAPE_ALERT_FLAG LtoTapeAlertFlags[] = {
    LTO_TAPE_ALERT(0x01, ReadWarning, TapeDriveReadWarning),
    LTO_TAPE_ALERT(0x02, WriteWarning, TapeDriveWriteWarning),
    LTO_TAPE_ALERT(0x03, HardError, TapeDriveHardwareError),
    LTO_TAPE_ALERT(0x05, ReadFailure, TapeDriveReadError),
    LTO_TAPE_ALERT(0x06, WriteFailure, TapeDriveWriteError),
    LTO_TAPE_ALERT(0x07, MediaLife, TapeDriveMediaLifeExpired),
    LTO_TAPE_ALERT(0x0C, UnsupportedFormat, TapeDriveUnsupportedMedia),
    LTO_TAPE_ALERT(0x0D, TapeSnapped, TapeDriveSnappedTape),
    LTO_TAPE_ALERT(0x0E, TapeSnapped, TapeDriveSnappedTape),
    LTO_TAPE_ALERT(0x14, DriveRequiresCleaning, TapeDriveCleanDriveNow),
    LTO_TAPE_ALERT(0x15, TimetoCleanDrive, TapeDriveTimetoClean),
    LTO_TAPE_ALERT(0x16, MediaLife, TapeDriveMediaLifeExpired),
    LTO_TAPE_ALERT(0x1E, DriveHardwareError, TapeDriveHardwareError),
    LTO_TAPE_ALERT(0x1F, DriveHardwareError, TapeDriveHardwareError),
    LTO_TAPE_ALERT(0x20, ScsiInterfaceError, TapeDriveScsiConnectionError),
    LTO_TAPE_ALERT(0x28, DriveHardwareError, TapeDriveHardwareError),
    LTO_TAPE_ALERT(0x2A, DriveHardwareError, TapeDriveHardwareError),
    LTO_TAPE_ALERT(0x2C, DriveHardwareError, TapeDriveHardwareError),
};

// A flag is set when any byte of its value is, not only bit 0.
static VOID LtoReadTapeAlerts(PWMI_TAPE_PROBLEM_WARNING Warning, PSCSI_REQUEST_BLOCK Srb) {
  for (ULONG row = 0; row < LTO_ROWS(LtoTapeAlertFlags); row++) {
    const LTO_TAPE_ALERT_FLAG *flag = &LtoTapeAlertFlags[row];
    if (LtoFindLogParameter(Srb, flag->Code) != 0) {
      Warning->TapeData[flag->FieldOffset] = TRUE;
      Warning->DriveProblemType = flag->ProblemType;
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
