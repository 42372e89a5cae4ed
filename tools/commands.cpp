#include "tools/commands.h"

#include <string>

#include "tools/families.h"
#include "tools/metrics.h"
#include "tools/names.h"
#include "tools/scan.h"
#include "tools/sim_commands.h"

namespace ltoctl {

namespace {

template <ULONG Operation>
Outcome RunPrepareOf(DriveSession &session, const Command &command) {
  return RunPrepare(session, command, Operation);
}

// Which family runs each command of the command table, by its name there.
struct CommandRun {
  const char *name;
  Outcome (*run)(DriveSession &session, const Command &command);
  // A command that finds and opens drives of its own (scan, metrics) runs
  // alone, in place of Run, with no drive opened for it.
  Outcome (*alone)(const Options &options, const Command &command) = nullptr;
};

// clang-format off
const CommandRun kCommandRuns[] = {
    {"info", RunInfo},
    {"status", RunStatus},
    {"load", RunPrepareOf<TAPE_LOAD>},
    {"unload", RunPrepareOf<TAPE_UNLOAD>},
    {"rewoffl", RunRewindUnload},
    {"tension", RunPrepareOf<TAPE_TENSION>},
    {"lock", RunPrepareOf<TAPE_LOCK>},
    {"unlock", RunPrepareOf<TAPE_UNLOCK>},
    {"erase", RunErase},
    {"mark", RunMarks},
    {"weof", RunMarks},
    {"wset", RunMarks},
    {"position", RunPosition},
    {"rewind", RunSetPosition},
    {"locate", RunSetPosition},
    {"space", RunSetPosition},
    {"fsf", RunSetPosition},
    {"bsf", RunSetPosition},
    {"fsfm", RunSpaceAndStepBack},
    {"bsfm", RunSpaceAndStepBack},
    {"fss", RunSetPosition},
    {"bss", RunSetPosition},
    {"fsr", RunSetPosition},
    {"bsr", RunSetPosition},
    {"eod", RunSetPosition},
    {"asf", RunAbsoluteFile},
    {"drive", RunDrive},
    {"set-drive", RunSetDrive},
    {"compression", RunSetDrive},
    {"media", RunMedia},
    {"block-size", RunBlockSize},
    {"media-types", RunMediaTypes},
    {"tapealert", RunTapeAlert},
    {"logs", RunLogs},
    {"write", RunWrite},
    {"read", RunRead},
    {"test", RunTest},
    {"attributes", RunAttributes},
    {"wait", RunWait},
    {"health", RunHealth},
    {"scan", nullptr, RunScan},
    {"metrics", nullptr, RunMetrics},
    {"sim", RunSim},
};
// clang-format on

const CommandRun *RunOf(const Command &command) {
  for (const CommandRun &row : kCommandRuns) {
    if (command.entry == row.name) return &row;
  }
  return nullptr;
}

}  // namespace

Outcome Execute(DriveSession &session, const Command &command) {
  const CommandRun *row = RunOf(command);
  if (row == nullptr || row->run == nullptr) {
    Outcome outcome;
    outcome.command = command.name;
    outcome.exitCode = kExitOther;
    outcome.error = "no family runs this command";
    return outcome;
  }
  return row->run(session, command);
}

bool RunsAlone(const Command &command) {
  const CommandRun *row = RunOf(command);
  return row != nullptr && row->alone != nullptr;
}

Outcome ExecuteAlone(const Options &options, const Command &command) {
  return RunOf(command)->alone(options, command);
}

bool WritesStandardOutput(const Command &command) {
  return command.entry == "read" && command.data.path.empty();
}

bool NeedsSimulatedDrive(const Command &command) { return command.entry == "sim"; }

std::string WhyNotAnswered(const tape::CommandTrace *sent, const std::string &what) {
  if (sent == nullptr) return "the driver did not ask the drive for " + what;
  if (sent->status == TAPE_STATUS_SUCCESS || sent->status == TAPE_STATUS_DATA_OVERRUN) return {};
  if (sent->result.delivery != tape::Delivery::Delivered) {
    return what + " got no answer: " + DriveAnswerText(sent->result);
  }
  return "the drive refused " + what + ": " + DriveAnswerText(sent->result);
}

}  // namespace ltoctl
