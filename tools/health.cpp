// Health: the driver's health queries, and the TapeAlert page read
// directly (the driver has no request for it).
#include <fmt/format.h>

#include <cstring>

#include "tools/families.h"
#include "tools/names.h"

namespace ltoctl {

namespace {

using tape::Request;

Record IoErrorRecord(const WMI_TAPE_PROBLEM_IO_ERROR &io) {
  Record counters;
  for (const IoCounterName &name : IoCounterNames()) {
    counters.JsonOnly(JsonName(name.symbol), uint64_t{io.*name.field});
  }
  const auto summary = [](ULONG total, ULONG corrected, ULONG uncorrected, ULONG processed) {
    return std::to_string(total) + " (" + std::to_string(corrected) + " corrected, " +
           std::to_string(uncorrected) + " uncorrected), corrections processed " +
           std::to_string(processed);
  };
  Record r;
  r.Object("counters", "", std::move(counters))
      .TextOnly("Read errors",
                summary(io.ReadTotalErrors, io.ReadTotalCorrectedErrors,
                        io.ReadTotalUncorrectedErrors, io.ReadCorrectionAlgorithmProcessed))
      .TextOnly("Write errors",
                summary(io.WriteTotalErrors, io.WriteTotalCorrectedErrors,
                        io.WriteTotalUncorrectedErrors, io.WriteCorrectionAlgorithmProcessed));
  if (io.NonMediumErrors != 0) {
    r.TextOnly("Non-medium errors", std::to_string(io.NonMediumErrors));
  }
  return r;
}

// The platform's device error record, and the TapeAlert flags of the page
// the driver drew it from: every flag set, those the record has no field
// for too.
Record DeviceErrorRecord(const HealthFacts &facts) {
  std::vector<std::string> symbols, texts;
  for (const DeviceErrorName &name : DeviceErrorNames()) {
    if (facts.device.*name.field) {
      symbols.emplace_back(JsonName(name.symbol));
      texts.emplace_back(name.text);
    }
  }
  Record r;
  r.Names("device_errors", "Device errors", symbols, texts);
  if (facts.tapeAlert.known()) {
    Append(&r, TapeAlertFlagsRecord(facts.tapeAlert.value()));
  } else {
    AddUnknown(&r, "alerts", "TapeAlert flags", facts.tapeAlert.why());
  }
  return r;
}

// The flags of the TapeAlert page among the commands a request sent.
Fact<uint64_t> TapeAlertOfRequest(const RequestEnd &end) {
  constexpr int kPageByte = 2;
  const tape::CommandTrace *sent =
      end.Sent(SCSIOP_LOG_SENSE, kPageByte, LOG_PAGE_TAPE_ALERT, SCSI_PAGE_CODE_MASK);
  const std::string why = WhyNotAnswered(sent, "LOG SENSE of the TapeAlert page (0x2E)");
  if (!why.empty()) return Fact<uint64_t>::Unknown(why);
  LogPage page;
  if (!ParseLogPage(sent->dataIn, LOG_PAGE_TAPE_ALERT, &page)) {
    return Fact<uint64_t>::Unknown(
        "the drive's answer to LOG SENSE of the TapeAlert page is "
        "not that page");
  }
  return Fact<uint64_t>::Known(TapeAlertBits(page));
}

const char *MethodSymbol(ULONG method) {
  switch (method) {
    case TAPE_CHECK_FOR_DRIVE_PROBLEM:
      return "TAPE_CHECK_FOR_DRIVE_PROBLEM";
    case TAPE_QUERY_IO_ERROR_DATA:
      return "TAPE_QUERY_IO_ERROR_DATA";
    default:
      return "TAPE_QUERY_DEVICE_ERROR_DATA";
  }
}

// Why a query that would read TapeAlert went to the error counters.
std::string WhyNoTapeAlert(DriveSession &session, const RequestEnd &end) {
  constexpr int kPageByte = 2;
  const tape::CommandTrace *probe =
      end.Sent(SCSIOP_MODE_SENSE, kPageByte, MODE_PAGE_INFO_EXCEPTIONS, SCSI_PAGE_CODE_MASK);
  const std::string refused = WhyNotAnswered(probe, "MODE SENSE of page 0x1C");
  if (probe != nullptr && !refused.empty()) return refused;
  if (session.View().tapeAlert == tape::TapeAlertSupport::Absent) {
    return "the drive has no TapeAlert";
  }
  return "the driver did not read it";
}

const char *Verdict(ULONG problem) {
  return problem == TapeDriveProblemNone ? "healthy" : "problem";
}

}  // namespace

std::string TapeAlertClearsNote() {
  return "reading clears the drive's flags; those read earlier in this run are kept";
}

Record TapeAlertFlagsRecord(uint64_t bits) {
  std::vector<Record> flags;
  for (const TapeAlertFlag &flag : TapeAlertFlags()) {
    if ((bits & (uint64_t{1} << (flag.number - 1))) == 0) continue;
    Record item;
    item.title = fmt::format("{:2}  {} ({})", flag.number, flag.text, SeverityName(flag.severity));
    item.JsonOnly("number", uint64_t{flag.number})
        .JsonOnly("name", std::string(flag.name))
        .JsonOnly("text", std::string(flag.text))
        .JsonOnly("severity", std::string(SeverityName(flag.severity)));
    flags.push_back(std::move(item));
  }
  Record r;
  r.List("alerts", "TapeAlert flags", std::move(flags));
  return r;
}

HealthFacts GatherHealth(DriveSession &session, ULONG method, const std::string &command) {
  WMI_TAPE_PROBLEM_WARNING warning{};
  TAPE_WMI_OPERATIONS operation{};
  operation.Method = method;
  operation.DataBufferSize = sizeof(warning);
  operation.DataBuffer = &warning;
  HealthFacts facts;
  facts.method = method;
  facts.end = session.Send(Request::WmiOperations, &operation, command);
  std::memcpy(&facts.io, warning.TapeData, sizeof(facts.io));
  std::memcpy(&facts.device, warning.TapeData, sizeof(facts.device));
  // The answer holds what the pages the driver read fill in: a drive
  // problem check reads TapeAlert where the drive has it, else the error
  // counters.
  facts.source = tape::HealthAnswerSource(facts.end.commands);
  facts.problem = warning.DriveProblemType;
  if (facts.source == tape::HealthSource::TapeAlert)
    facts.tapeAlert = TapeAlertOfRequest(facts.end);
  if (facts.source != tape::HealthSource::TapeAlert && method != TAPE_QUERY_IO_ERROR_DATA) {
    facts.tapeAlertWhy = WhyNoTapeAlert(session, facts.end);
    facts.tapeAlertAbsent = session.View().tapeAlert == tape::TapeAlertSupport::Absent;
  }
  return facts;
}

std::string ProblemText(const HealthFacts &facts) {
  const EnumName problem = ProblemTypeName(facts.problem);
  if (facts.source == tape::HealthSource::TapeAlert) {
    return std::string(problem.text) + " (from TapeAlert)";
  }
  std::string text = std::string(problem.text) + " (from the error counters";
  if (!facts.tapeAlertWhy.empty() && !facts.tapeAlertAbsent) {
    text += "; TapeAlert not read: " + facts.tapeAlertWhy;
  }
  return text + ")";
}

Record DescribeHealth(const HealthFacts &facts, bool quiet) {
  const bool fromTapeAlert = facts.source == tape::HealthSource::TapeAlert;
  const EnumName problem = ProblemTypeName(facts.problem);
  Record r;
  r.title = "Health";
  r.JsonOnly("method", JsonName(MethodSymbol(facts.method)));
  if (quiet) {
    r.JsonOnly("problem", JsonName(problem.symbol));
  } else {
    // Where it was drawn from is a field of its own here.
    const bool why = !facts.tapeAlertWhy.empty() && !facts.tapeAlertAbsent;
    r.Add("problem", "Problem", JsonName(problem.symbol),
          std::string(problem.text) +
              (why ? " (TapeAlert not read: " + facts.tapeAlertWhy + ")" : ""));
  }
  r.JsonOnly("problem_code", uint64_t{facts.problem}).JsonOnly("verdict", Verdict(facts.problem));
  if (!quiet) {
    r.Add("answered_from", "Answered from",
          std::string(fromTapeAlert ? "tapealert" : "error_counters"),
          fromTapeAlert ? "TapeAlert log page" : "error counter log pages");
  }
  if (!facts.tapeAlertWhy.empty()) r.JsonOnly("tapealert_unknown", facts.tapeAlertWhy);
  Append(&r, fromTapeAlert ? DeviceErrorRecord(facts) : IoErrorRecord(facts.io));
  return r;
}

Outcome RunHealth(DriveSession &session, const Command &command) {
  const HealthFacts facts = GatherHealth(session, command.healthMethod, command.name);
  Outcome outcome = Outcome::Of(command.name, facts.end, DescribeHealth(facts, false));
  // A check that finds a problem fails, so that scripts can act on it.
  if (facts.end.ok() && command.healthMethod == TAPE_CHECK_FOR_DRIVE_PROBLEM &&
      facts.problem != TapeDriveProblemNone) {
    outcome.exitCode = kExitDriveProblem;
    outcome.finding = true;
    outcome.error =
        std::string("the drive reports a problem: ") + ProblemTypeName(facts.problem).text;
  }
  return outcome;
}

Outcome RunTapeAlert(DriveSession &session, const Command &command) {
  const LogPage page = ReadLogPage(session, LOG_PAGE_TAPE_ALERT, "TapeAlert");
  Outcome outcome;
  outcome.command = command.name;
  outcome.status = page.status;
  outcome.refusal = page.refusal;
  outcome.record.title = "TapeAlert";
  if (page.ok()) {
    outcome.record.fields = TapeAlertFlagsRecord(TapeAlertBits(page)).fields;
    outcome.record.TextOnly("Note", TapeAlertClearsNote());
  }
  return outcome;
}

}  // namespace ltoctl
