// The command line's own tables, for the parser and for what is made from
// them: the help, the manual page and the bash completion.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "tools/cli.h"

namespace ltoctl {

struct CommandSpec;

struct GlobalOption {
  const char *names;  // short and long, with a comma: "-f,--device"
  const char *value;  // the value's form, or nullptr for a flag
  const char *help;
  bool profile;  // describes the simulated drive
  // Applies the value (or, for a flag, ""); throws UsageError.
  void (*apply)(Options &, const std::string &);
};

const std::vector<GlobalOption> &Globals();
// Every name a command may be typed by (its aliases too), with its row.
std::vector<std::pair<std::string, const CommandSpec *>> CommandNames();
// The row of a command by its name or alias; nullptr when there is none.
const CommandSpec *FindCommand(const std::string &name);
// "-v,--verbose" names both -v and --verbose.
bool NamesOption(const std::string &names, const std::string &option);
// The simulated drive models --drive takes.
std::vector<std::string> DriveKindNames();

}  // namespace ltoctl
