// The command table: one row per command says what it takes, how its help
// reads, and how its words become its options; the global options and the
// sim command's actions alike. The parser, the help, the manual page and
// the bash completion are made from these rows. Which family runs a
// command is the families' business (commands.h), not the table's.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/arguments.h"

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
};

const std::vector<CommandSpec> &CommandTable();
// The row of a command by its name or alias; nullptr when there is none.
const CommandSpec *FindCommand(const std::string &name);
// Every name a command may be typed by (its aliases too), with its row.
std::vector<std::pair<std::string, const CommandSpec *>> CommandNames();
// The command run when none is given.
const CommandSpec &InfoCommand();
// The kinds space takes: blocks, filemarks, ...
std::vector<std::string> SpaceKindNames();

// The page code of a logs page name or number (0x2e, 46), nullopt when
// there is none; the names in words for a message.
std::optional<uint8_t> LogPageCode(const std::string &key);
std::string LogPageKeys();

struct GlobalOption {
  const char *names;  // short and long, with a comma: "-f,--device"
  const char *value;  // the value's form, or nullptr for a flag
  const char *help;
  bool profile;  // describes the simulated drive
  // Applies the value (or, for a flag, ""); throws UsageError.
  void (*apply)(Options &, const std::string &);
};

const std::vector<GlobalOption> &Globals();
// "-v,--verbose" names both -v and --verbose.
bool NamesOption(const std::string &names, const std::string &option);
// The simulated drive models --drive takes.
std::vector<std::string> DriveKindNames();

// One action of the sim command: what an operator does to the simulated
// drive by hand.
struct SimActionSpec {
  const char *name;
  const char *synopsis;  // "insert [KIND] [--generation N] ..."
  const char *help;
  std::vector<const char *> options;  // of SimOptions(), the ones this action takes
  size_t minArgs;                     // after the action's name
  size_t maxArgs;
  // Checks what was given and fills the request; throws UsageError.
  void (*finish)(const Given &given, SimRequest *request);
};

const std::vector<SimActionSpec> &SimActions();
// Every option of every action, for the command's row.
const std::vector<OptionSpec> &SimOptions();
void FinishSim(const Given &given, Command *command);

// How the sim command names a cartridge: "data", "WORM", ...; and a word
// with its article, as spoken ("an LTO-8", "a WORM").
const char *SimMediumText(tape::sim::Medium medium);
std::string WithArticle(const std::string &word);

}  // namespace ltoctl
