// The I/O error counter report: write and read error counter log pages.
#include "lto.h"

#define LTO_ERROR_COUNTER_BUFFER_SIZE 260

// Counts above these make the drive a problem.
#define LTO_UNCORRECTED_ERROR_LIMIT 0x7FFF
#define LTO_CORRECTED_WARNING_LIMIT 0x3FFF

VOID LtoParseErrorCounterPage(PWMI_TAPE_PROBLEM_IO_ERROR TapeData, PSCSI_REQUEST_BLOCK Srb,
                              BOOLEAN ReadHalf) {
  ULONG corrected = LtoFindLogParameter(Srb, LOG_PARAMETER_TOTAL_CORRECTED);
  ULONG uncorrected = LtoFindLogParameter(Srb, LOG_PARAMETER_TOTAL_UNCORRECTED);
  ULONG processed = LtoFindLogParameter(Srb, LOG_PARAMETER_ALGORITHM_PROCESSED);
  // A total too large for 32 bits stays at the largest count, as the
  // counters themselves do, rather than wrap to a small one.
  ULONG total = corrected + uncorrected;
  if (total < corrected) {
    total = 0xFFFFFFFF;
  }
  if (ReadHalf) {
    TapeData->ReadTotalCorrectedErrors = corrected;
    TapeData->ReadTotalUncorrectedErrors = uncorrected;
    TapeData->ReadCorrectionAlgorithmProcessed = processed;
    TapeData->ReadTotalErrors = total;
  } else {
    TapeData->WriteTotalCorrectedErrors = corrected;
    TapeData->WriteTotalUncorrectedErrors = uncorrected;
    TapeData->WriteCorrectionAlgorithmProcessed = processed;
    TapeData->WriteTotalErrors = total;
  }
}

static ULONG LtoIoProblemType(const WMI_TAPE_PROBLEM_IO_ERROR *TapeData) {
  if (TapeData->ReadTotalUncorrectedErrors > LTO_UNCORRECTED_ERROR_LIMIT ||
      TapeData->WriteTotalUncorrectedErrors > LTO_UNCORRECTED_ERROR_LIMIT) {
    return TapeDriveReadWriteError;
  }
  if (TapeData->ReadTotalCorrectedErrors > LTO_CORRECTED_WARNING_LIMIT ||
      TapeData->WriteTotalCorrectedErrors > LTO_CORRECTED_WARNING_LIMIT) {
    return TapeDriveReadWriteWarning;
  }
  return TapeDriveProblemNone;
}

typedef enum _LTO_IO_ERRORS_STEP : ULONG {
  LTO_IO_ERRORS_SENSE_WRITE,  // clear the record, LOG SENSE of the write errors
  LTO_IO_ERRORS_SENSE_READ,   // take them, LOG SENSE of the read errors
  LTO_IO_ERRORS_REPORT,       // take them and name the problem
} LTO_IO_ERRORS_STEP;

LTO_HEALTH_REPORT(LtoReportIoErrors) {
  PWMI_TAPE_PROBLEM_IO_ERROR counters = (PWMI_TAPE_PROBLEM_IO_ERROR)Warning->TapeData;

  switch ((LTO_IO_ERRORS_STEP)Step) {
    case LTO_IO_ERRORS_SENSE_WRITE:
      Warning->DriveProblemType = TapeDriveProblemNone;
      TapeClassZeroMemory(counters, sizeof(WMI_TAPE_PROBLEM_IO_ERROR));
      return LtoBuildLogSense(Srb, LOG_PAGE_WRITE_ERRORS, LTO_ERROR_COUNTER_BUFFER_SIZE);
    case LTO_IO_ERRORS_SENSE_READ:
      LtoParseErrorCounterPage(counters, Srb, FALSE);
      return LtoBuildLogSense(Srb, LOG_PAGE_READ_ERRORS, LTO_ERROR_COUNTER_BUFFER_SIZE);
    case LTO_IO_ERRORS_REPORT:
    default:
      LtoParseErrorCounterPage(counters, Srb, TRUE);
      Warning->DriveProblemType = LtoIoProblemType(counters);
      return TAPE_STATUS_SUCCESS;
  }
}
