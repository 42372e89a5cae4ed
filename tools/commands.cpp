/*
 * Dispatches a parsed Command to its family's runner according to which options alternative it
 * holds. Execute handles commands that need an open DriveSession. scan and metrics open drives
 * themselves, so callers test RunsAlone and send them to ExecuteAlone with the global Options
 * instead. Smaller helpers report whether a command writes data to standard output, whether it
 * needs the simulated drive, and why a drive request got no usable answer.
 */
#include "tools/commands.h"

#include <string>
#include <variant>

#include "tools/families.h"
#include "tools/metrics.h"
#include "tools/names.h"
#include "tools/scan.h"
#include "tools/sim_commands.h"

namespace ltoctl {

namespace {

// One callable of several lambdas, one per options type.
template <class... Runs>
struct Overloaded : Runs... {
  using Runs::operator()...;
};
// The deduction guide lets Overloaded{...} take its base types from the lambdas given.
template <class... Runs>
Overloaded(Runs...) -> Overloaded<Runs...>;

// Commands that open no drive run alone; here they are not runnable.
Outcome NeedsNoSession(const Command &command) {
  // kExitOther with a message, for a scan or metrics command that reached Execute instead of
  // ExecuteAlone.
  Outcome outcome;
  outcome.command = command.name;
  outcome.exitCode = kExitOther;
  outcome.error = command.name + " opens the drives itself: give it alone";
  return outcome;
}

}  // namespace

// Which family runs each command: by the type of its options.
Outcome Execute(DriveSession &session, const Command &command) {
  DriveSession &s = session;
  const Command &c = command;
  // std::visit needs a lambda for every alternative of command.options, so a new options type
  // fails to compile until it gets one here. The data commands are wrapped in a DataCommand that
  // carries the name typed.
  return std::visit(Overloaded{
                        [&](const InfoOptions &) { return RunInfo(s, c); },
                        [&](const StatusOptions &o) { return RunStatus(s, c, o); },
                        [&](const PrepareOptions &o) { return RunPrepare(s, c, o); },
                        [&](const RewindUnloadOptions &) { return RunRewindUnload(s, c); },
                        [&](const EraseOptions &o) { return RunErase(s, c, o); },
                        [&](const MarksOptions &o) { return RunMarks(s, c, o); },
                        [&](const PositionOptions &o) { return RunPosition(s, c, o); },
                        [&](const SetPositionOptions &o) { return RunSetPosition(s, c, o); },
                        [&](const StepBackOptions &o) { return RunSpaceAndStepBack(s, c, o); },
                        [&](const AbsoluteFileOptions &o) { return RunAbsoluteFile(s, c, o); },
                        [&](const DriveOptions &) { return RunDrive(s, c); },
                        [&](const SetDriveOptions &o) { return RunSetDrive(s, c, o); },
                        [&](const MediaOptions &) { return RunMedia(s, c); },
                        [&](const BlockSizeOptions &o) { return RunBlockSize(s, c, o); },
                        [&](const MediaTypesOptions &) { return RunMediaTypes(s, c); },
                        [&](const TapeAlertOptions &) { return RunTapeAlert(s, c); },
                        [&](const LogsOptions &o) { return RunLogs(s, c, o); },
                        [&](const WriteOptions &o) {
                          return RunWrite(s, DataCommand{c.name, o});
                        },
                        [&](const ReadOptions &o) {
                          return RunRead(s, DataCommand{c.name, o});
                        },
                        [&](const TestOptions &o) {
                          return RunTest(s, DataCommand{c.name, o});
                        },
                        [&](const AttributesOptions &) { return RunAttributes(s, c); },
                        [&](const WaitOptions &o) { return RunWait(s, c, o); },
                        [&](const HealthOptions &o) { return RunHealth(s, c, o); },
                        [&](const SimRequest &o) { return RunSim(s, c, o); },
                        [&](const ScanOptions &) { return NeedsNoSession(c); },
                        [&](const MetricsOptions &) { return NeedsNoSession(c); },
                    },
                    command.options);
}

// Must agree with ExecuteAlone, which accepts exactly these two alternatives.
bool RunsAlone(const Command &command) {
  return std::holds_alternative<ScanOptions>(command.options) ||
         std::holds_alternative<MetricsOptions>(command.options);
}

Outcome ExecuteAlone(const Options &options, const Command &command) {
  if (const auto *scan = std::get_if<ScanOptions>(&command.options)) {
    return RunScan(options, command, *scan);
  }
  // std::get throws std::bad_variant_access unless the options hold MetricsOptions. This is why
  // ExecuteAlone is only for commands where RunsAlone is true.
  return RunMetrics(options, command, std::get<MetricsOptions>(command.options));
}

bool WritesStandardOutput(const Command &command) {
  const auto *read = std::get_if<ReadOptions>(&command.options);
  // Only read with no FILE writes data to standard output; write and test never do.
  return read != nullptr && read->path.empty();
}

bool NeedsSimulatedDrive(const Command &command) {
  return std::holds_alternative<SimRequest>(command.options);
}

// Returns empty when the request was answered. Otherwise it tells three cases apart: never sent
// (null), not delivered, or delivered and refused. For example, with what "the position" and no
// trace, it says "the driver did not ask the drive for the position".
std::string WhyNotAnswered(const tape::CommandTrace *sent, const std::string &what) {
  if (sent == nullptr) return "the driver did not ask the drive for " + what;
  if (sent->Answered()) return {};
  if (sent->result.delivery != tape::Delivery::Delivered) {
    return what + " got no answer: " + DriveAnswerText(sent->result);
  }
  return "the drive refused " + what + ": " + DriveAnswerText(sent->result);
}

}  // namespace ltoctl
