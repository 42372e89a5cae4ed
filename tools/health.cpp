// Health: the driver's health queries, and the TapeAlert and other log
// pages read directly (the driver has no request for them).
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <span>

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

Record DeviceErrorRecord(const WMI_TAPE_PROBLEM_DEVICE_ERROR &device) {
  std::vector<std::string> symbols, texts;
  for (const DeviceErrorName &name : DeviceErrorNames()) {
    if (device.*name.field) {
      symbols.emplace_back(JsonName(name.symbol));
      texts.emplace_back(name.text);
    }
  }
  Record r;
  r.Names("tapealert_flags", "TapeAlert flags", symbols, texts);
  return r;
}

void Append(Record *to, const Record &from) {
  to->fields.insert(to->fields.end(), from.fields.begin(), from.fields.end());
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

constexpr const char *kTapeAlertClears =
    "reading clears the drive's flags; those read earlier in this run are kept";

Record TapeAlertRecord(const LogPage &page) {
  std::vector<Record> flags;
  for (const LogParameter &parameter : page.parameters) {
    if (parameter.code < 1 || parameter.code > 64 || parameter.Number() == 0) continue;
    Record flag;
    flag.title = fmt::format("{:2}  {}", parameter.code, TapeAlertFlagName(parameter.code));
    flag.JsonOnly("number", uint64_t{parameter.code})
        .JsonOnly("name", SnakeCase(TapeAlertFlagName(parameter.code)));
    flags.push_back(std::move(flag));
  }
  Record r;
  const bool none = flags.empty();
  r.List("alerts", none ? "Flags set" : "", std::move(flags));
  return r;
}

struct CounterName {
  uint16_t code;
  const char *text;
};

constexpr CounterName kErrorCounters[] = {
    {0x0000, "Errors corrected without substantial delay"},
    {0x0001, "Errors corrected with possible delays"},
    {0x0002, "Total rewrites or rereads"},
    {0x0003, "Total errors corrected"},
    {0x0004, "Total times correction algorithm processed"},
    {0x0005, "Total bytes processed"},
    {0x0006, "Total uncorrected errors"},
};

constexpr CounterName kCapacities[] = {
    {0x0001, "Remaining capacity, partition 0"},
    {0x0002, "Remaining capacity, partition 1"},
    {0x0003, "Maximum capacity, partition 0"},
    {0x0004, "Maximum capacity, partition 1"},
};

Record CountersRecord(const LogPage &page, std::span<const CounterName> names, bool megabytes) {
  Record r;
  for (const LogParameter &parameter : page.parameters) {
    std::string text = fmt::format("Parameter 0x{:04X}", parameter.code);
    for (const CounterName &name : names) {
      if (name.code == parameter.code) text = name.text;
    }
    // Capacities come in megabytes and are told in bytes, as everywhere.
    const uint64_t value = parameter.Number() * (megabytes ? 1000000 : 1);
    r.Number(SnakeCase(text), text, value, megabytes ? HumanBytes(value) : std::to_string(value));
  }
  return r;
}

struct LogPageName {
  const char *key;  // as the logs command takes it
  uint8_t page;
  const char *what;
};

constexpr LogPageName kLogPages[] = {
    {"write-errors", LOG_PAGE_WRITE_ERRORS, "write error counter"},
    {"read-errors", LOG_PAGE_READ_ERRORS, "read error counter"},
    {"tapealert", LOG_PAGE_TAPE_ALERT, "TapeAlert"},
    {"capacity", LOG_PAGE_TAPE_CAPACITY, "tape capacity"},
};

std::string PageError(const LogPage &page) {
  const std::string message = DescribeStatus(page.status).message;
  return fmt::format("{} ({}): {}", message, DescribeStatus(page.status).symbol, page.refusal.text);
}

Record LogPageRecord(const LogPageName &name, const LogPage &page) {
  Record r;
  r.title = fmt::format("{} page (0x{:02X})", name.what, name.page);
  r.title[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(r.title[0])));
  r.JsonOnly("page", SnakeCase(name.key)).JsonOnly("page_code", uint64_t{name.page});
  r.JsonOnly("ok", page.ok());
  if (!page.ok()) {
    r.Add("error", "Error", DescribeStatus(page.status).message, PageError(page));
    r.JsonOnly("refused_by", RefusedByName(page.refusal.by))
        .JsonOnly("drive_answer", page.refusal.text);
  } else if (name.page == LOG_PAGE_TAPE_ALERT) {
    Append(&r, TapeAlertRecord(page));
    r.TextOnly("Note", kTapeAlertClears);
  } else {
    const bool capacity = name.page == LOG_PAGE_TAPE_CAPACITY;
    r.Object("counters", "",
             CountersRecord(page,
                            capacity ? std::span<const CounterName>(kCapacities)
                                     : std::span<const CounterName>(kErrorCounters),
                            capacity));
    r.fields.back().shape = Field::Shape::Inline;
  }
  return r;
}

}  // namespace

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
  r.JsonOnly("problem_code", uint64_t{facts.problem});
  if (!quiet) {
    r.Add("answered_from", "Answered from",
          std::string(fromTapeAlert ? "tapealert" : "error_counters"),
          fromTapeAlert ? "TapeAlert log page" : "error counter log pages");
  }
  if (!facts.tapeAlertWhy.empty()) r.JsonOnly("tapealert_unknown", facts.tapeAlertWhy);
  Append(&r, fromTapeAlert ? DeviceErrorRecord(facts.device) : IoErrorRecord(facts.io));
  return r;
}

Outcome RunHealth(DriveSession &session, const Command &command) {
  const HealthFacts facts = GatherHealth(session, command.healthMethod, command.name);
  Outcome outcome = Outcome::Of(command.name, facts.end, DescribeHealth(facts, false));
  // A check that finds a problem fails, so that scripts can act on it.
  if (facts.end.ok() && command.healthMethod == TAPE_CHECK_FOR_DRIVE_PROBLEM &&
      facts.problem != TapeDriveProblemNone) {
    outcome.exitCode = kExitDriveProblem;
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
    outcome.record.fields = TapeAlertRecord(page).fields;
    outcome.record.TextOnly("Note", kTapeAlertClears);
  }
  return outcome;
}

Outcome RunLogs(DriveSession &session, const Command &command) {
  Outcome outcome;
  outcome.command = command.name;
  std::vector<Record> pages;
  for (const LogPageName &name : kLogPages) {
    if (!command.logPages.empty() && std::find(command.logPages.begin(), command.logPages.end(),
                                               name.page) == command.logPages.end()) {
      continue;
    }
    pages.push_back(LogPageRecord(name, ReadLogPage(session, name.page, name.what)));
  }
  outcome.record.List("pages", "", std::move(pages));
  return outcome;
}

std::optional<uint8_t> LogPageCode(const std::string &key) {
  for (const LogPageName &name : kLogPages) {
    if (key == name.key) return name.page;
  }
  return std::nullopt;
}

std::string LogPageKeys() { return "write-errors, read-errors, tapealert or capacity"; }

}  // namespace ltoctl
