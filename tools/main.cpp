// ltoctl: drives an LTO tape drive through the tape driver from the command
// line, one tape request per command.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "sim/state_file.h"
#include "tools/cli.h"
#include "tools/command_table.h"
#include "tools/commands.h"
#include "tools/data_stream.h"
#include "tools/device.h"
#include "tools/names.h"
#include "tools/render.h"
#include "tools/sim_commands.h"
#include "tools/trace.h"

namespace {

using namespace ltoctl;

// Messages quote arguments and files: nothing in them may act on the terminal,
// and no password of a URL they quote is repeated.
// A message that cannot be written has nowhere else to go.
void PrintError(const std::string &text) {
  (void)std::fprintf(stderr, "ltoctl: %s\n",
                     Readable(tape::sim::Printable(tape::WithoutUrlPasswords(text))).c_str());
}

// A failed write is kept by the stream and judged once, when the run ends.
void Print(const std::string &text) {
  (void)std::fputs(text.c_str(), stdout);
  (void)std::fflush(stdout);
}

// Every document starts alike, so that a reader knows what it holds.
Json Document() {
  Json document = Json::object();
  document["schema_version"] = kJsonSchemaVersion;
  document["ltoctl_version"] = ToolVersion();
  return document;
}

// A run that fails before any command is a document too when JSON was asked
// for; Device is named when one was chosen.
void PrintFailureDocument(const std::string *device, const std::string &error, int exitCode) {
  Json document = Document();
  if (device != nullptr) document["device"] = tape::ShownDeviceName(*device);
  document["error"] = Readable(tape::WithoutUrlPasswords(error));
  document["exit_code"] = exitCode;
  Print(DumpJson(document));
}

// A report names the drive it is of in its heading, or in a line of its
// own when its sections are headed each; a sentence that says what was
// done is no heading.
std::string ReportHead(Record &record, const std::string &device) {
  if (record.fields.empty()) return {};
  const std::string named = tape::sim::Printable(device);
  if (record.title.empty()) {
    const bool sections =
        std::any_of(record.fields.begin(), record.fields.end(), [](const Field &f) {
          return f.shape == Field::Shape::Object || f.shape == Field::Shape::List;
        });
    return sections ? "Device: " + named + "\n" : std::string();
  }
  if (record.title.back() != '.') record.title += " of " + named;
  return {};
}

bool OutputWritten();

// Runs the commands in order until one fails; gives the exit code.
int RunCommands(DriveSession &session, const Options &options, Json *results) {
  // Data on standard output: every report of the run goes to standard error.
  const bool dataOnStdout = std::any_of(options.commands.begin(), options.commands.end(),
                                        [](const Command &c) { return WritesStandardOutput(c); });
  for (const Command &command : options.commands) {
    Outcome outcome = Execute(session, command);
    for (std::string &news : session.TakeWarnings()) outcome.warnings.push_back(std::move(news));
    if (options.json) results->push_back(OutcomeJson(outcome));
    // A report that found a problem is shown before the run stops.
    if (!options.json && outcome.RecordShown()) {
      std::string text = ReportHead(outcome.record, session.Named());
      RenderText(outcome.record, 0, &text);
      if (dataOnStdout) {
        (void)std::fputs(text.c_str(), stderr);
      } else {
        Print(text);
      }
    }
    for (const std::string &warning : outcome.warnings) {
      PrintError(command.name + ": warning: " + warning);
    }
    // Each command reported is kept before the next: a run stopped on the
    // way loses nothing it said was done. A JSON document is whole only at
    // the end, and so is what it reports.
    if (!options.json && outcome.Ok() && &command != &options.commands.back()) {
      if (!OutputWritten()) return kExitOther;
      std::string saveError;
      if (!session.Save(&saveError, true)) {
        PrintError("cannot keep the drive's state: " + saveError);
        return kExitCannotOpen;
      }
    }
    if (!outcome.Ok()) {
      PrintError(command.name + ": " + outcome.Message());
      // Where the simulated drive keeps its tape failed it: said in the
      // words of what failed.
      const tape::sim::SimDrive *simulated = session.Simulated();
      if (simulated != nullptr && !simulated->StoreProblem().empty()) {
        PrintError(command.name + ": the simulated drive: " + simulated->StoreProblem());
      }
      return outcome.ExitCode();
    }
  }
  return kExitOk;
}

// Reads the command line; an exit code when the run ends there (a usage
// error, --help, --version).
std::optional<int> ParseOrAnswer(const std::vector<std::string> &args, Options *options) {
  std::string error;
  if (!ParseArguments(args, options, &error)) {
    PrintError(error);
    (void)std::fputs(UsageHint().c_str(), stderr);
    if (std::find(args.begin(), args.end(), "--json") != args.end()) {
      PrintFailureDocument(nullptr, error, kExitUsage);
    }
    return kExitUsage;
  }
  if (options->bashCompletion) {
    Print(BashCompletion());
    return kExitOk;
  }
  if (options->help && !options->helpTopic.empty()) {
    const std::string help = CommandHelp(options->helpTopic);
    if (help.empty()) {
      PrintError(UnknownCommand(options->helpTopic));
      (void)std::fputs(UsageHint().c_str(), stderr);
      return kExitUsage;
    }
    Print(help);
    return kExitOk;
  }
  if (options->help) {
    Print(HelpText(options->helpForManual));
    return kExitOk;
  }
  if (options->version) {
    Print(VersionText());
    return kExitOk;
  }
  if (options->commands.empty()) {
    Command info;
    info.name = InfoCommand().name;
    info.options = InfoOptions{};
    options->commands.push_back(info);
  }
  return std::nullopt;
}

// The sim command acts on the simulated drive alone: nothing is opened for
// it on another device.
std::optional<int> RefuseSimElsewhere(const Options &options) {
  std::string chosenError;
  const std::string chosen = ChosenDevice(options.device, &chosenError);
  for (const Command &command : options.commands) {
    if (chosen.empty() || NamesSimulatedDrive(chosen) || !NeedsSimulatedDrive(command)) continue;
    const std::string message = NotSimulatedError(tape::ShownIscsiUrl(chosen));
    PrintError(message);
    if (options.json) PrintFailureDocument(&chosen, message, kExitUsage);
    return kExitUsage;
  }
  return std::nullopt;
}

// Whether the output could not be written, once said.
bool outputLost = false;

bool OutputWritten() {
  if (outputLost) return false;
  if (std::fflush(stdout) == 0 && std::ferror(stdout) == 0) return true;
  outputLost = true;
  return false;
}

// Runs the commands on the opened drive, writes what they found, then keeps
// the drive's state: only once the output is written, so that a run whose
// report was lost leaves no change behind that nobody was told of.
int RunOn(DriveSession &session, const Options &options) {
  Json results = Json::array();
  int exitCode = RunCommands(session, options, &results);
  if (options.json) {
    Json document = Document();
    document["device"] = session.Named();
    document["results"] = std::move(results);
    document["exit_code"] = exitCode;
    Print(DumpJson(document));
  }
  if (!OutputWritten()) {
    PrintError("cannot write the output: the drive's state is not kept");
    return exitCode == kExitOk ? kExitOther : exitCode;
  }
  std::string saveError;
  if (!session.Save(&saveError)) {
    PrintError("cannot keep the drive's state: " + saveError);
    if (exitCode == kExitOk) exitCode = kExitCannotOpen;
  }
  return exitCode;
}

// scan and metrics find and open their drives themselves: they run alone,
// with no device chosen for them.
std::optional<int> RunAlone(const Options &options) {
  const auto alone = std::find_if(options.commands.begin(), options.commands.end(), RunsAlone);
  if (alone == options.commands.end()) return std::nullopt;
  if (options.commands.size() > 1) {
    const std::string message = alone->name + " opens the drives itself: give it alone";
    PrintError(message);
    (void)std::fputs(UsageHint().c_str(), stderr);
    if (options.json) PrintFailureDocument(nullptr, message, kExitUsage);
    return kExitUsage;
  }
  const Outcome outcome = ExecuteAlone(options, *alone);
  if (options.json) {
    Json document = Document();
    document["results"] = Json::array({OutcomeJson(outcome)});
    document["exit_code"] = outcome.ExitCode();
    Print(DumpJson(document));
  } else {
    std::string text;
    RenderText(outcome.record, 0, &text);
    Print(text);
  }
  for (const std::string &warning : outcome.warnings) {
    PrintError(alone->name + ": warning: " + warning);
  }
  if (!outcome.Ok()) PrintError(alone->name + ": " + outcome.Message());
  return outcome.ExitCode();
}

// A JSON document and data on standard output would be mixed.
std::optional<int> RefuseJsonWithData(const Options &options) {
  if (!options.json) return std::nullopt;
  for (const Command &command : options.commands) {
    if (!WritesStandardOutput(command)) continue;
    const std::string message = command.name +
                                " to standard output cannot share it with --json: give " +
                                command.name + " a FILE";
    PrintError(message);
    return kExitUsage;
  }
  return std::nullopt;
}

// Which drive is used, and why, is said on every run before anything is
// sent: a default that was not meant is seen before it acts.
void SayDevice(const Options &options) {
  std::string error;
  const DeviceChoice choice = ChooseDevice(options.device, &error);
  if (!choice.device.empty()) PrintError("device: " + choice.why);
}

int Main(const std::vector<std::string> &args) {
  Options options;
  if (const std::optional<int> answered = ParseOrAnswer(args, &options)) return *answered;
  if (const std::optional<int> ran = RunAlone(options)) return *ran;
  SayDevice(options);
  if (const std::optional<int> refused = RefuseSimElsewhere(options)) return *refused;
  if (const std::optional<int> refused = RefuseJsonWithData(options)) return *refused;
  std::unique_ptr<TracePrinter> trace;
  if (options.trace) trace = std::make_unique<TracePrinter>(stderr);
  OpenFailure failure;
  // A FIFO of write or read is waited on before the drive is opened.
  std::unique_ptr<DriveSession> session;
  if (AwaitDataFifos(options, &failure)) {
    session = DriveSession::Open(SessionOptions::Of(options), trace.get(), &failure);
  }
  if (session == nullptr) {
    PrintError(failure.message);
    if (failure.exitCode == kExitUsage) (void)std::fputs(UsageHint().c_str(), stderr);
    if (options.json) {
      std::string chosenError;
      const std::string chosen = ChosenDevice(options.device, &chosenError);
      PrintFailureDocument(&chosen, failure.message, failure.exitCode);
    }
    return failure.exitCode;
  }
  return RunOn(*session, options);
}

// A descriptor of 0 to 2 that was closed would be taken by the next file
// opened, and what is written to the stream would land in it: each is
// opened on /dev/null first.
void OpenStandardDescriptors() {
  for (int fd = 0; fd <= 2; fd++) {
    if (::fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    const int opened = ::open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
    if (opened != fd) std::_Exit(kExitOther);  // nowhere to say anything
  }
}

}  // namespace

int main(int argc, char **argv) {
  OpenStandardDescriptors();
  int exitCode = kExitOther;
  try {
    exitCode = Main(std::vector<std::string>(argv + 1, argv + argc));
  } catch (const std::exception &error) {
    // Nothing is expected to throw; if something does, it is said, not a crash.
    PrintError(std::string("internal error: ") + error.what());
  }
  // Output that did not reach its file (a full disk, say) is a failure, not
  // a success.
  if (!outputLost && !OutputWritten()) {
    PrintError("cannot write the output");
    if (exitCode == kExitOk) exitCode = kExitOther;
  }
  return exitCode;
}
