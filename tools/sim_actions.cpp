// The sim command's actions as the command line gives them: one row per
// action and per option, and how each action's words become its request.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "sim/generation.h"
#include "tools/command_table.h"

namespace ltoctl {

using tape::sim::CommandClass;
using tape::sim::FaultKind;
using tape::sim::Medium;

// Data breaks out of the switch to the fallback "data"; these words are what WithArticle and the
// --written message see.
const char *SimMediumText(Medium medium) {
  switch (medium) {
    case Medium::Worm:
      return "WORM";
    case Medium::Cleaning:
      return "cleaning";
    case Medium::UnknownFormat:
      return "unknown-format";
    case Medium::Data:
      break;
  }
  return "data";
}

std::string WithArticle(const std::string &word) {
  // By how the word is spoken: "an LTO-8" (el-tee-o), "an unknown-format",
  // "a WORM", "a data".
  const bool vowel = !word.empty() && std::string_view("aeiou").find(word[0]) != std::string::npos;
  // A word starting with a lowercase vowel, or with "LTO", gets "an": "an unknown-format", while
  // "WORM" and "data" get "a". An empty word gets "a ".
  return (vowel || word.rfind("LTO", 0) == 0 ? "an " : "a ") + word;
}

namespace {

template <typename T>
T Named(const std::string &text, const std::string &what, std::span<const std::string_view> names) {
  for (size_t i = 0; i < names.size(); i++) {
    if (names[i] == text) return static_cast<T>(i);
  }
  std::vector<std::string> choices(names.begin(), names.end());
  throw UsageError{
      fmt::format("{} wants one of {}, not '{}'", what, fmt::join(choices, ", "), text)};
}

void FinishNothing(const Given &, SimRequest *) {}

void FinishInsert(const Given &given, SimRequest *request) {
  const std::vector<std::string> &args = given.Args();
  if (args.size() > 1) {
    // The kind is optional; without it, medium keeps SimRequest's default.
    request->medium = Named<Medium>(args[1], "the cartridge kind", tape::sim::MediumNames());
  }
  // cleaning is worked out after the kind is set, so each check below sees the chosen kind.
  const bool cleaning = request->medium == Medium::Cleaning;
  if (const std::optional<std::string> generation = given.Value("--generation")) {
    if (cleaning) {
      throw UsageError{"--generation: one cleaning cartridge serves every generation"};
    }
    request->generation = ParseGeneration(*generation, "--generation", tape::sim::kOldestCartridge);
  }
  request->writeProtected = given.Flag("--write-protected");
  if (request->writeProtected && cleaning) {
    throw UsageError{"--write-protected: a cleaning cartridge has no write-protect switch"};
  }
  if (const std::optional<std::string> written = given.Value("--written")) {
    // Cleaning and unknown-format cartridges both refuse --written. The message names the kind
    // with its article: "--written: a cleaning cartridge holds no data a drive reads".
    if (cleaning || request->medium == Medium::UnknownFormat) {
      throw UsageError{fmt::format("--written: {} cartridge holds no data a drive reads",
                                   WithArticle(SimMediumText(request->medium)))};
    }
    request->bytes = ParseSize(*written, "--written");
  }
}

void FinishWriteProtect(const Given &given, SimRequest *request) {
  // With no argument, the switch is set on; an argument is parsed as on or off.
  request->writeProtected = given.Args().size() < 2 || ParseOnOff(given.Args()[1], "write-protect");
}

// Args()[1] exists because FinishSim has already checked that file actions take exactly one
// argument.
void FinishFile(const Given &given, SimRequest *request) { request->file = given.Args()[1]; }

void FinishFault(const Given &given, SimRequest *request) {
  request->fault.kind = Named<FaultKind>(given.Args()[1], "the fault", tape::sim::FaultNames());
  if (const std::optional<std::string> on = given.Value("--on")) {
    // --on is refused with fault "none", since clearing places no fault on a command class.
    if (request->fault.kind == FaultKind::None)
      throw UsageError{"--on: there is no fault to place"};
    request->fault.on = Named<CommandClass>(*on, "--on", tape::sim::CommandClassNames());
  }
}

void FinishWear(const Given &given, SimRequest *request) {
  request->toCleaning = given.Flag("--to-cleaning");
  const bool size = given.Args().size() > 1;
  // Exactly one of the two must be given: SIZE together with --to-cleaning fails, and so does
  // neither.
  if (size == request->toCleaning) throw UsageError{"give SIZE or --to-cleaning, one of them"};
  if (size) request->bytes = ParseSize(given.Args()[1], "SIZE");
}

}  // namespace

// One row per option and per action, kept on one line each.
// clang-format off
const std::vector<OptionSpec> &SimOptions() {
  // The options that act on only some actions are listed here; a null second field marks a flag
  // read with Flag, and the others carry a value read with Value.
  static const std::vector<OptionSpec> options = {
      {"--generation", "N", "insert: the cartridge's generation, 3 to 9 (default: the drive's)"},
      {"--write-protected", nullptr, "insert: the cartridge's switch set to protect it"},
      {"--written", "SIZE", "insert: the cartridge holds SIZE bytes of data, then a filemark"},
      {"--on", "CLASS", "fault: any (default), write, read or load"},
      {"--to-cleaning", nullptr, "wear: as far as the drive asks to be cleaned"},
  };
  return options;
}

const std::vector<SimActionSpec> &SimActions() {
  // Each row gives the name, synopsis, help, the options the action accepts, the least and most
  // arguments after the action word, and the finisher. FinishSim checks the options and the counts
  // before it calls the finisher.
  static const std::vector<SimActionSpec> actions = {
      {"show", "show", "the drive's model, its cartridge, and what it will tell next", {}, 0, 0, FinishNothing},
      {"insert", "insert [KIND] [--generation N] [--write-protected] [--written SIZE]", "put a new cartridge of KIND in the drive: data (default), worm, cleaning or unknown-format (recorded as no LTO drive reads); of the drive's generation by default. The next command is told the medium may have changed", {"--generation", "--write-protected", "--written"}, 0, 1, FinishInsert},
      {"eject", "eject", "take the cartridge out, as the drive's button does (not when locked)", {}, 0, 0, FinishNothing},
      {"write-protect", "write-protect [on|off]", "set the cartridge's write-protect switch", {}, 0, 1, FinishWriteProtect},
      {"power-cycle", "power-cycle", "switch the drive off and on: motion, position and settings are lost", {}, 0, 0, FinishNothing},
      {"reset", "reset", "reset the drive from the bus: the motion and the lock are lost", {}, 0, 0, FinishNothing},
      {"fault", "fault KIND [--on CLASS]", "the next tape command of CLASS meets a fault of KIND: recovered, medium, hardware, media-life, aborted, miscompare, out-of-range, no-answer (a time-out), or none (clears it)", {"--on"}, 1, 1, FinishFault},
      {"export", "export FILE", "write the drive, its tape and settings, as text to FILE (the form earlier versions kept it in)", {}, 1, 1, FinishFile},
      {"import", "import FILE", "make the drive what the text in FILE says (as 'sim export' writes it); the blocks' bytes are not in it", {}, 1, 1, FinishFile},
      {"wear", "wear SIZE|--to-cleaning", "pass SIZE bytes of tape over the heads (K, M, G, T: powers of 1000), or as much as makes the drive ask to be cleaned", {"--to-cleaning"}, 0, 1, FinishWear},
  };
  return actions;
}
// clang-format on

void FinishSim(const Given &given, Command *command) {
  // args[0] is the action word and is read without a size check, so Given must hold at least one
  // argument.
  const std::vector<std::string> &args = given.Args();
  const SimActionSpec *action = nullptr;
  std::vector<std::string> names;
  for (const SimActionSpec &candidate : SimActions()) {
    // The loop goes on past a match only to gather every name for the error message.
    if (args[0] == candidate.name) action = &candidate;
    names.emplace_back(candidate.name);
  }
  if (action == nullptr) {
    throw UsageError{fmt::format("unknown action '{}' ({})", args[0], fmt::join(names, ", "))};
  }
  const auto takes = [&](const std::string &option) {
    return std::find(action->options.begin(), action->options.end(), option) !=
           action->options.end();
  };
  // An option the action's row does not list is rejected, whether it is a flag (count above zero)
  // or a valued option (at least one value).
  for (const auto &[option, count] : given.flags) {
    if (count > 0 && !takes(option)) {
      throw UsageError{fmt::format("{} takes no {}", action->name, option)};
    }
  }
  for (const auto &[option, values] : given.values) {
    if (!values.empty() && !takes(option)) {
      throw UsageError{fmt::format("{} takes no {}", action->name, option)};
    }
  }
  // count leaves out the action word: "fault medium" gives 1, which is within fault's range of 1
  // to 1.
  const size_t count = args.size() - 1;
  if (count < action->minArgs || count > action->maxArgs) {
    throw UsageError{fmt::format(
        "{}: {} ({})", action->name,
        count < action->minArgs ? "missing argument" : "too many arguments", action->synopsis)};
  }
  SimRequest request;
  request.action = action->name;
  // The finisher runs only after the name, the options and the count have passed, so it may index
  // args within the action's limits.
  action->finish(given, &request);
  command->options = std::move(request);
}

}  // namespace ltoctl
