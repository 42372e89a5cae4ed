// Health: the driver's health queries, and the TapeAlert page read
// directly (the driver has no request for it).
#include <fmt/format.h>

#include <cstring>

#include "tools/families.h"
#include "tools/names.h"

namespace ltoctl {

namespace {

using tape::Request;

// The counters the driver reads from the error counter pages: the totals,
// the corrected and uncorrected errors and the corrections processed. The
// others it leaves at zero without asking the drive: they are no count.
bool DriverReads(ULONG WMI_TAPE_PROBLEM_IO_ERROR::*field) {
  using R = WMI_TAPE_PROBLEM_IO_ERROR;
  return field != &R::ReadCorrectedWithoutDelay && field != &R::ReadCorrectedWithDelay &&
         field != &R::WriteCorrectedWithoutDelay && field != &R::WriteCorrectedWithDelay &&
         field != &R::NonMediumErrors;
}

Record IoErrorRecord(const WMI_TAPE_PROBLEM_IO_ERROR &io) {
  Record counters;
  std::vector<std::string> notRead;
  for (const IoCounterName &name : IoCounterNames()) {
    if (DriverReads(name.field)) {
      counters.JsonOnly(JsonName(name.symbol), uint64_t{io.*name.field});
    } else {
      counters.JsonOnly(JsonName(name.symbol), nullptr);
      notRead.push_back(JsonName(name.symbol));
    }
  }
  counters.JsonOnly("not_read", notRead);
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

// The flags read earlier in the run that the driver's answer no longer
// held: the drive cleared them when they were read.
Record EarlierFlagsRecord(uint64_t earlier) {
  Record r;
  if (earlier == 0) return r;
  Record flags = TapeAlertFlagsRecord(earlier);
  flags.fields.front().key = "alerts_read_earlier";
  flags.fields.front().label = "TapeAlert flags read earlier in this run";
  Append(&r, flags);
  return r;
}

// The flags of the TapeAlert page as the request's report gives them.
Fact<uint64_t> TapeAlertOfRequest(const RequestEnd &end) {
  const tape::CommandTrace *sent = end.report.LastOfPage(SCSIOP_LOG_SENSE, LOG_PAGE_TAPE_ALERT);
  const std::string why = WhyNotAnswered(sent, "LOG SENSE of the TapeAlert page (0x2E)");
  if (!why.empty()) return Fact<uint64_t>::Unknown(why);
  if (!sent->facts.tapeAlertFlags) {
    return Fact<uint64_t>::Unknown(
        "the drive's answer to LOG SENSE of the TapeAlert page is "
        "not that page");
  }
  return Fact<uint64_t>::Known(*sent->facts.tapeAlertFlags);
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

// Why a query that would read TapeAlert went to the error counters: the
// driver's probe of this request refused, or the drive settled without it.
std::string WhyNoTapeAlert(const RequestEnd &end) {
  const tape::CommandTrace *probe =
      end.report.LastOfPage(SCSIOP_MODE_SENSE, MODE_PAGE_INFO_EXCEPTIONS);
  const std::string refused = WhyNotAnswered(probe, "MODE SENSE of page 0x1C");
  if (probe != nullptr && !refused.empty()) return refused;
  if (end.report.path.tapeAlertAfter == tape::TapeAlertSupport::Absent) {
    return "the drive has no TapeAlert";
  }
  return "the driver did not read it";
}

const char *Verdict(ULONG problem) {
  return problem == TapeDriveProblemNone ? "healthy" : "problem";
}

}  // namespace

std::string TapeAlertClearsNote() {
  return "reading clears the drive's flags, so the page is read once a run";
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
  const uint64_t before = session.TapeAlertSeen();
  facts.end = session.Send(Request::WmiOperations, &operation, command);
  std::memcpy(&facts.io, warning.TapeData, sizeof(facts.io));
  std::memcpy(&facts.device, warning.TapeData, sizeof(facts.device));
  // The answer holds what the path the driver took fills in: a drive
  // problem check reads TapeAlert where the drive has it, else the error
  // counters.
  facts.source = facts.end.report.path.health;
  facts.problem = warning.DriveProblemType;
  if (facts.source == tape::HealthSource::TapeAlert)
    facts.tapeAlert = TapeAlertOfRequest(facts.end);
  facts.earlier = before & ~(facts.tapeAlert.known() ? facts.tapeAlert.value() : 0);
  if (facts.source != tape::HealthSource::TapeAlert && method != TAPE_QUERY_IO_ERROR_DATA) {
    facts.tapeAlertWhy = WhyNoTapeAlert(facts.end);
    facts.tapeAlertAbsent = facts.end.report.path.tapeAlertAfter == tape::TapeAlertSupport::Absent;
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
    const bool earlier = facts.problem == TapeDriveProblemNone && facts.earlier != 0;
    r.Add("problem", "Problem", JsonName(problem.symbol),
          std::string(problem.text) +
              (why ? " (TapeAlert not read: " + facts.tapeAlertWhy + ")" : "") +
              (earlier ? " in what the driver read; flags read earlier in this run below" : ""));
  }
  // Flags read earlier in the run are a problem the run knows of.
  r.JsonOnly("problem_code", uint64_t{facts.problem})
      .JsonOnly("verdict", facts.earlier != 0 ? "problem" : Verdict(facts.problem));
  if (!quiet) {
    r.Add("answered_from", "Answered from",
          std::string(fromTapeAlert ? "tapealert" : "error_counters"),
          fromTapeAlert ? "TapeAlert log page" : "error counter log pages");
  }
  if (!facts.tapeAlertWhy.empty()) r.JsonOnly("tapealert_unknown", facts.tapeAlertWhy);
  Append(&r, fromTapeAlert ? DeviceErrorRecord(facts) : IoErrorRecord(facts.io));
  Append(&r, EarlierFlagsRecord(facts.earlier));
  return r;
}

Outcome RunHealth(DriveSession &session, const Command &command, const HealthOptions &options) {
  const HealthFacts facts = GatherHealth(session, options.method, command.name);
  Outcome outcome = Outcome::Of(command.name, facts.end, DescribeHealth(facts, false));
  // A check that finds a problem fails, so that scripts can act on it.
  if (facts.end.ok() && options.method == TAPE_CHECK_FOR_DRIVE_PROBLEM &&
      facts.problem != TapeDriveProblemNone) {
    outcome.exitCode = kExitDriveProblem;
    outcome.finding = true;
    outcome.error =
        std::string("the drive reports a problem: ") + ProblemTypeName(facts.problem).text;
  } else if (facts.end.ok() && options.method == TAPE_CHECK_FOR_DRIVE_PROBLEM &&
             facts.earlier != 0) {
    // What the drive said earlier in this run still holds for the run.
    outcome.exitCode = kExitDriveProblem;
    outcome.finding = true;
    outcome.error = "the drive's TapeAlert page held flags when read earlier in this run";
  }
  return outcome;
}

// The page is read once a run: a second read would find the flags the
// first cleared, so a later report shows what the first read found.
Outcome RunTapeAlert(DriveSession &session, const Command &command) {
  Outcome outcome;
  outcome.command = command.name;
  if (session.TapeAlertRead()) {
    outcome.record.title = "TapeAlert";
    outcome.record.fields = TapeAlertFlagsRecord(session.TapeAlertSeen()).fields;
    outcome.record.JsonOnly("read_earlier_in_run", true);
    outcome.record.TextOnly("Note", "as read earlier in this run; " + TapeAlertClearsNote());
    return outcome;
  }
  const LogPage page = ReadLogPage(session, LOG_PAGE_TAPE_ALERT, "TapeAlert");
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
