// The commands: one table row each says what the command takes, how its
// help reads, and which requests it sends; info gathers them all into one
// report.
#pragma once

#include <string>
#include <vector>

#include "tools/cli.h"
#include "tools/device.h"
#include "tools/report.h"
#include "tools/result.h"

namespace ltoctl {

struct OptionSpec {
  const char *name;   // "--immediate"
  const char *value;  // the value's form ("on|off"), or nullptr for a flag
  const char *help;
};

struct CommandSpec {
  const char *name;
  std::vector<const char *> aliases;
  const char *synopsis;  // "mark [--setmarks] [--immediate] N"
  const char *help;
  std::vector<OptionSpec> options;
  size_t minArgs;
  size_t maxArgs;
  // Checks what was given and fills the command; throws UsageError.
  void (*finish)(const Given &given, Command *command);
  Outcome (*run)(DriveSession &session, const Command &command);
  // A command that finds and opens drives of its own (scan, metrics) runs
  // alone, in place of Run, with no drive opened for it.
  Outcome (*alone)(const Options &options, const Command &command) = nullptr;
};

const std::vector<CommandSpec> &CommandTable();
// The kinds space takes: blocks, filemarks, ...
std::vector<std::string> SpaceKindNames();
const CommandSpec &InfoCommand();

Outcome Execute(DriveSession &session, const Command &command);

bool Succeeded(const Outcome &outcome);
int ExitCodeOf(const Outcome &outcome);
// "no medium in the drive (TAPE_STATUS_NO_MEDIA)"
std::string ErrorText(const Outcome &outcome);

// The outcome in JSON: command, ok, status, error, then its fields.
Json OutcomeJson(const Outcome &outcome);

}  // namespace ltoctl
