#include "tools/cli.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <limits>
#include <memory>

#include "host/transports/iscsi_transport.h"
#include "sim/generation.h"
#include "tools/cli_tables.h"
#include "tools/commands.h"
#include "tools/names.h"
#include "tools/sim_commands.h"

#ifndef LTOCTL_VERSION
#define LTOCTL_VERSION "0"
#endif

namespace ltoctl {

namespace {

using tape::sim::DriveKind;
using tape::sim::FormSupport;

bool AllDigits(std::string_view text) {
  if (text.empty()) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

bool LooksLikeNumber(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return AllDigits(text);
}

// A word of '-' and a digit is a negative number, in any form a count
// takes (-0x2, -1k), never an option.
bool StartsAsNumber(std::string_view text) {
  if (!text.empty() && text.front() == '-') text.remove_prefix(1);
  return !text.empty() && text.front() >= '0' && text.front() <= '9';
}

// The one value of an option that may be repeated only alike.
std::optional<std::string> SingleValue(const std::string &option,
                                       const std::vector<std::string> &values) {
  if (values.empty()) return std::nullopt;
  for (const std::string &value : values) {
    if (value != values.front()) {
      // A device's password is not repeated, even in a usage error.
      throw UsageError{fmt::format("{} given twice with different values ('{}', '{}')", option,
                                   tape::ShownIscsiUrl(values.front()),
                                   tape::ShownIscsiUrl(value))};
    }
  }
  return values.front();
}

template <typename T, size_t N>
T Choice(const std::string &option, const std::string &value,
         const std::pair<const char *, T> (&choices)[N]) {
  std::vector<std::string> names;
  for (const auto &[name, choice] : choices) {
    if (value == name) return choice;
    names.emplace_back(name);
  }
  throw UsageError{
      fmt::format("{} wants one of {}, not '{}'", option, fmt::join(names, ", "), value)};
}

tape::SystemVersion ParseVersion(const std::string &value) {
  const size_t dot = value.find('.');
  const std::string texts[2] = {value.substr(0, dot),
                                dot == std::string::npos ? "0" : value.substr(dot + 1)};
  ULONG parts[2] = {};
  for (int i = 0; i < 2; i++) {
    uint64_t part = 256;
    if (AllDigits(texts[i])) {
      std::from_chars(texts[i].data(), texts[i].data() + texts[i].size(), part);
    }
    if (part > 255) {
      throw UsageError{fmt::format(
          "--system-version wants MAJOR.MINOR with numbers from 0 to 255, not '{}'", value)};
    }
    parts[i] = static_cast<ULONG>(part);
  }
  return {parts[0], parts[1]};
}

// Global options: one row each, for parsing and help.

constexpr std::pair<const char *, DriveKind> kKinds[] = {
    {"morvale", DriveKind::Morvale},
    {"tolbrink", DriveKind::Tolbrink},
    {"zeldran", DriveKind::Zeldran},
    {"unknown", DriveKind::Unknown},
};
constexpr std::pair<const char *, FormSupport> kForms[] = {
    {"supported", FormSupport::Supported},
    {"refused", FormSupport::Refused},
    {"overrun", FormSupport::Overrun},
};
constexpr std::pair<const char *, ProfileOptions::Cartridge> kCartridges[] = {
    {"data", ProfileOptions::Cartridge::Data},
    {"worm", ProfileOptions::Cartridge::Worm},
    {"cleaning", ProfileOptions::Cartridge::Cleaning},
    {"none", ProfileOptions::Cartridge::None},
};

std::string CheckedIscsiName(const std::string &name) {
  std::string why;
  if (!tape::IsIscsiName(name, &why)) throw UsageError{"--initiator-name '" + name + "': " + why};
  return name;
}

}  // namespace

std::vector<std::string> DriveKindNames() {
  std::vector<std::string> names;
  for (const auto &[kind, value] : kKinds) names.emplace_back(kind);
  return names;
}

const std::vector<GlobalOption> &Globals() {
  // clang-format off
  static const std::vector<GlobalOption> options = {
      {"-f,--device", "DEVICE", "the drive: sim: (a simulated drive living one run), sim:PATH (one kept in the file PATH), iscsi://HOST[:PORT]/TARGET-IQN/LUN, /dev/sgN or /dev/nstN; default: $TAPE, else the simulated drive kept in the state directory", false, [](Options &o, const std::string &v) { o.device = v; }},
      {"--json", nullptr, "print every result as one JSON document on standard output", false, [](Options &o, const std::string &) { o.json = true; }},
      {"--trace", nullptr, "print every request's conversation on standard error", false, [](Options &o, const std::string &) { o.trace = true; }},
      {"--system-version", "MAJOR.MINOR", "the system version the driver is loaded on (default 10.0; below 5.0 the driver registers the legacy record)", false, [](Options &o, const std::string &v) { o.systemVersion = ParseVersion(v); }},
      {"--driver", "PATH", "run the driver from the kernel image at PATH (ltotape.sys) instead of the one built into ltoctl", false, [](Options &o, const std::string &v) { o.driver = v; }},
      {"--initiator-name", "IQN", "the iSCSI initiator name to log in as (default iqn.2026-12.ltotape:ltoctl); only for iscsi:// devices", false, [](Options &o, const std::string &v) { o.initiator = CheckedIscsiName(v); }},
      {"--sim-rate", "RATE", "the simulated drive moves data at RATE bytes per second this run (K, M, G: powers of 1000), as a slow drive does; default: as fast as the host", false, [](Options &o, const std::string &v) { o.simRate = ParseSize(v, "--sim-rate"); }},
      {"--version", nullptr, "print the version and exit", false, [](Options &o, const std::string &) { o.version = true; }},
      {"--drive", "KIND", "simulated drive: morvale (default), tolbrink, zeldran or unknown", true, [](Options &o, const std::string &v) { o.profile.kind = Choice("--drive", v, kKinds); }},
      {"--generation", "N", "the simulated drive's LTO generation, 5 to 9 (default: the kind's own: morvale 8, tolbrink 6, zeldran 5, unknown 6); its cartridge is of the same generation", true, [](Options &o, const std::string &v) { o.profile.generation = ParseGeneration(v, "--generation", tape::sim::kOldestDrive); }},
      {"--long-forms", "supported|refused|overrun", "how the drive answers the long READ POSITION forms (default: supported; refused for an unknown drive)", true, [](Options &o, const std::string &v) { o.profile.longForms = Choice("--long-forms", v, kForms); }},
      {"--tapealert", "on|off", "TapeAlert support (default: on; off for an unknown drive)", true, [](Options &o, const std::string &v) { o.profile.tapeAlert = ParseOnOff(v, "--tapealert"); }},
      {"--compression-capable", "on|off", "the drive can compress data (default: on)", true, [](Options &o, const std::string &v) { o.profile.compressionCapable = ParseOnOff(v, "--compression-capable"); }},
      {"--multi-port", nullptr, "a dual-port drive on a Fibre Channel fabric", true, [](Options &o, const std::string &) { o.profile.multiPort = true; }},
      {"--cartridge", "data|worm|cleaning|none", "the cartridge in the drive at power-on (default: data)", true, [](Options &o, const std::string &v) { o.profile.cartridge = Choice("--cartridge", v, kCartridges); }},
      {"--write-protected", nullptr, "the cartridge is write protected", true, [](Options &o, const std::string &) { o.profile.writeProtected = true; }},
  };
  // clang-format on
  return options;
}

namespace {

// What the words after a command may be: its options and its arguments.
// The sim command's first argument names an action, whose own options and
// arguments follow it.
struct Level {
  std::string name;  // "mark", "sim insert"
  const char *synopsis = "";
  std::vector<const OptionSpec *> options;
  size_t minArgs = 0;
  size_t maxArgs = 0;
  size_t named = 0;  // words of the name among the arguments: sim's action
};

Level CommandLevel(const std::string &typed, const CommandSpec &entry) {
  Level level{typed, entry.synopsis, {}, entry.minArgs, entry.maxArgs};
  for (const OptionSpec &option : entry.options) level.options.push_back(&option);
  return level;
}

const SimActionSpec *FindAction(const std::string &name) {
  for (const SimActionSpec &action : SimActions()) {
    if (name == action.name) return &action;
  }
  return nullptr;
}

Level ActionLevel(const SimActionSpec &action) {
  Level level;
  level.name = std::string("sim ") + action.name;
  level.synopsis = action.synopsis;
  level.minArgs = action.minArgs + 1;
  level.maxArgs = action.maxArgs + 1;
  level.named = 1;
  for (const OptionSpec &option : SimOptions()) {
    if (std::find(action.options.begin(), action.options.end(), std::string(option.name)) !=
        action.options.end()) {
      level.options.push_back(&option);
    }
  }
  return level;
}

}  // namespace

const CommandSpec *FindCommand(const std::string &name) {
  for (const CommandSpec &entry : CommandTable()) {
    if (name == entry.name) return &entry;
    for (const char *alias : entry.aliases) {
      if (name == alias) return &entry;
    }
  }
  return nullptr;
}

// Every name a command answers to: its own and its aliases.
std::vector<std::pair<std::string, const CommandSpec *>> CommandNames() {
  std::vector<std::pair<std::string, const CommandSpec *>> names;
  for (const CommandSpec &entry : CommandTable()) {
    names.emplace_back(entry.name, &entry);
    for (const char *alias : entry.aliases) names.emplace_back(alias, &entry);
  }
  return names;
}

namespace {

// The command Prefix abbreviates, with Name set to the word in full;
// nullptr when none does. Throws when it abbreviates several.
const CommandSpec *Abbreviated(const std::string &prefix, std::string *name) {
  const CommandSpec *found = nullptr;
  std::vector<std::string> candidates;
  bool several = false;
  for (const auto &[word, entry] : CommandNames()) {
    if (word.rfind(prefix, 0) != 0) continue;
    candidates.push_back(word);
    several = several || (found != nullptr && found != entry);
    if (found == nullptr) *name = word;
    found = entry;
  }
  if (several) {
    std::sort(candidates.begin(), candidates.end());
    throw UsageError{
        fmt::format("ambiguous command '{}': it may be {}", prefix, fmt::join(candidates, ", "))};
  }
  return found;
}

size_t EditDistance(const std::string &a, const std::string &b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) row[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// The commands that only report what the drive is: the only ones a guess
// offers, so that a typo is never answered with one that moves, writes,
// erases or unloads the tape, whatever was meant.
bool OnlyReports(const CommandSpec &entry) {
  static constexpr std::string_view kReports[] = {
      "info",   "status",     "position",  "drive", "media", "media-types",
      "health", "attributes", "tapealert", "logs",  "wait"};
  return std::find(std::begin(kReports), std::end(kReports), entry.name) != std::end(kReports);
}

// "; did you mean 'status'?" for the report nearest Word, when one is near.
std::string DidYouMean(const std::string &word) {
  std::string best;
  size_t distance = std::max<size_t>(1, word.size() / 3) + 1;
  for (const auto &[name, entry] : CommandNames()) {
    if (!OnlyReports(*entry)) continue;
    // A command's beginning is as near as one letter off.
    const size_t d = name.rfind(word, 0) == 0 ? 1 : EditDistance(word, name);
    if (d < distance) {
      distance = d;
      best = name;
    }
  }
  return best.empty() ? std::string() : "; did you mean '" + best + "'?";
}

}  // namespace

// "-v,--verbose" names both -v and --verbose.
bool NamesOption(const std::string &names, const std::string &option) {
  size_t start = 0;
  while (start <= names.size()) {
    size_t end = names.find(',', start);
    if (end == std::string::npos) end = names.size();
    if (names.compare(start, end - start, option) == 0) return true;
    start = end + 1;
  }
  return false;
}

namespace {

// The long name of an option, as messages give it.
std::string LongName(const std::string &names) { return names.substr(names.rfind(',') + 1); }

// One option as typed: its name, and its value when given with '='.
struct Typed {
  std::string name;
  std::optional<std::string> value;
};

Typed SplitOption(const std::string &arg) {
  const size_t equals = arg.find('=');
  if (arg.rfind("--", 0) == 0 && equals != std::string::npos) {
    return {arg.substr(0, equals), arg.substr(equals + 1)};
  }
  // A short option may carry its value: -fsim:
  if (arg.rfind("--", 0) != 0 && arg.size() > 2) return {arg.substr(0, 2), arg.substr(2)};
  return {arg, std::nullopt};
}

// The words of the command line, read from left to right: options where
// they stand (a command's own option before a global one of the same
// name), commands and their arguments in order.
class Parser {
 public:
  explicit Parser(Options *options) : options_(options) {}

  bool Run(const std::vector<std::string> &args, std::string *error) {
    try {
      Read(args);
      End();
      ApplyGlobals();
    } catch (const UsageError &usage) {
      // Help is given however the rest of the line reads ("locate --help").
      if (options_->help && (options_->helpTopic.empty() || FindCommand(options_->helpTopic))) {
        return true;
      }
      *error = usage.message;
      return false;
    }
    return true;
  }

 private:
  void Read(const std::vector<std::string> &args) {
    bool optionsEnded = false;
    for (size_t i = 0; i < args.size(); i++) {
      const std::string &arg = args[i];
      if (!optionsEnded && arg == "--") {
        optionsEnded = true;  // what follows is commands and arguments only
      } else if (!optionsEnded && arg.size() > 1 && arg[0] == '-' && !StartsAsNumber(arg)) {
        i += Option(arg, i + 1 < args.size() ? &args[i + 1] : nullptr);
      } else {
        Word(arg);
      }
    }
  }

  // Takes an option; gives how many of the following words it took.
  size_t Option(const std::string &arg, const std::string *next) {
    const Typed typed = SplitOption(arg);
    if (typed.name == "-h" || typed.name == "--help") {
      options_->help = true;
      if (command_) options_->helpTopic = command_->name;
      return 0;
    }
    if (typed.name == "--bash-completion") {
      options_->bashCompletion = true;
      return 0;
    }
    if (typed.name == "--help-man") {
      options_->help = options_->helpForManual = true;
      return 0;
    }
    const OptionSpec *own = OwnOption(typed.name);
    const GlobalOption *global = own == nullptr ? FindGlobal(typed.name) : nullptr;
    if (own == nullptr && level_.named > 0 && IsSimOption(typed.name)) {
      throw UsageError{level_.name + " takes no " + typed.name};
    }
    if (own == nullptr && global == nullptr) return Hold(arg, typed, next);
    const std::string names = own != nullptr ? own->name : global->names;
    const bool takesValue = own != nullptr ? own->value != nullptr : global->value != nullptr;
    if (!takesValue) {
      if (typed.value) throw UsageError{LongName(names) + " takes no value"};
      own != nullptr ? given_.flags[names]++ : globalFlags_[names]++;
      return 0;
    }
    size_t taken = 0;
    std::string value;
    if (typed.value) {
      value = *typed.value;
    } else if (next != nullptr) {
      value = *next;
      taken = 1;
    }
    if (value.empty()) throw UsageError{LongName(names) + " needs a value"};
    (own != nullptr ? given_.values[names] : globalValues_[names]).push_back(value);
    return taken;
  }

  // An option of no command before it is held for the command after it:
  // "ltoctl -v status" is "ltoctl status -v". Its value is the next word,
  // unless that is a command (--setmarks is a flag of mark, and takes a
  // value for set-drive).
  size_t Hold(const std::string &arg, const Typed &typed, const std::string *next) {
    bool flag = false;
    bool valued = false;
    for (const CommandSpec &entry : CommandTable()) {
      for (const OptionSpec &option : entry.options) {
        if (!NamesOption(option.name, typed.name)) continue;
        (option.value != nullptr ? valued : flag) = true;
      }
    }
    if (!flag && !valued) {
      throw UsageError{command_ ? "unknown option '" + typed.name + "' for " + level_.name
                                : "unknown option '" + typed.name + "'"};
    }
    if (held_.empty()) heldAfter_ = command_ ? level_.name : std::string();
    held_.push_back(arg);
    const bool takesNext =
        valued && !typed.value && next != nullptr && (!flag || FindCommand(*next) == nullptr);
    if (takesNext) held_.push_back(*next);
    return takesNext ? 1 : 0;
  }

  // The held options, given to the command just begun.
  void ApplyHeld() {
    std::vector<std::string> held;
    held.swap(held_);
    for (size_t i = 0; i < held.size(); i++) {
      const Typed typed = SplitOption(held[i]);
      if (OwnOption(typed.name) == nullptr) throw HeldUnknown(typed.name, level_.name);
      i += Option(held[i], i + 1 < held.size() ? &held[i + 1] : nullptr);
    }
  }

  // The commands on either side of an option neither takes.
  UsageError HeldUnknown(const std::string &option, const std::string &after) const {
    const std::string before = heldAfter_;
    if (before.empty() && after.empty()) return {"unknown option '" + option + "'"};
    const std::string names = before.empty()  ? after
                              : after.empty() ? before
                                              : before + " or " + after;
    return {"unknown option '" + option + "' for " + names};
  }

  const OptionSpec *OwnOption(const std::string &name) const {
    if (!command_) return nullptr;
    for (const OptionSpec *option : level_.options) {
      if (NamesOption(option->name, name)) return option;
    }
    return nullptr;
  }

  static bool IsSimOption(const std::string &name) {
    return std::any_of(SimOptions().begin(), SimOptions().end(), [&name](const OptionSpec &option) {
      return NamesOption(option.name, name);
    });
  }

  static const GlobalOption *FindGlobal(const std::string &name) {
    for (const GlobalOption &global : Globals()) {
      if (NamesOption(global.names, name)) return &global;
    }
    return nullptr;
  }

  // A word that is no option: the next command, or an argument of the
  // current one.
  void Word(const std::string &word) {
    // "ltoctl help [COMMAND]"
    if (!command_ && options_->commands.empty() && (word == "help" || helpWord_)) {
      if (helpWord_ && options_->helpTopic.empty()) options_->helpTopic = word;
      options_->help = helpWord_ = true;
      return;
    }
    const CommandSpec *entry = FindCommand(word);
    std::string name = word;
    const size_t taken = given_.args_.size();
    // The first command may be abbreviated, as mt's one command may; a
    // later one is given whole, so that a stray value ("compression on
    // off") is not taken for a command.
    if (entry == nullptr && !command_ && options_->commands.empty()) {
      entry = Abbreviated(word, &name);
    }
    if (entry != nullptr && (!command_ || taken >= level_.minArgs)) {
      End();
      Begin(name, *entry);
      return;
    }
    const size_t most = level_.maxArgs - level_.named;
    if (!command_ || (entry == nullptr && most == 0)) {
      throw UsageError{"unknown command '" + word + "'" + DidYouMean(word)};
    }
    if (taken >= level_.maxArgs) {
      throw UsageError{fmt::format("{}: unexpected '{}': it takes {} ({})", level_.name, word,
                                   most == 0   ? std::string("no argument")
                                   : most == 1 ? std::string("one argument")
                                               : "at most " + std::to_string(most) + " arguments",
                                   level_.synopsis)};
    }
    given_.args_.push_back(word);
    if (command_->name == std::string("sim") && taken == 0) EnterAction(word);
  }

  void EnterAction(const std::string &word) {
    const SimActionSpec *action = FindAction(word);
    if (action == nullptr) {
      std::vector<std::string> names;
      for (const SimActionSpec &candidate : SimActions()) names.emplace_back(candidate.name);
      throw UsageError{fmt::format("sim: unknown action '{}' ({})", word, fmt::join(names, ", "))};
    }
    level_ = ActionLevel(*action);
  }

  void Begin(const std::string &typed, const CommandSpec &entry) {
    command_ = &entry;
    level_ = CommandLevel(typed, entry);
    given_ = Given{};
    // Every option of the command has its place, given or not.
    for (const OptionSpec &option : entry.options) {
      if (option.value != nullptr) given_.values[option.name];
    }
    ApplyHeld();
  }

  void End() {
    if (!command_) return;
    if (given_.args_.size() < level_.minArgs) {
      throw UsageError{fmt::format("{}: missing argument ({})", level_.name, level_.synopsis)};
    }
    Command command;
    command.entry = command_;
    command.name = level_.name.substr(0, level_.name.find(' '));
    try {
      command_->finish(given_, &command);
    } catch (const UsageError &usage) {
      throw UsageError{command.name + ": " + usage.message};
    }
    options_->commands.push_back(std::move(command));
    command_ = nullptr;
  }

  void ApplyGlobals() {
    if (!held_.empty()) throw HeldUnknown(SplitOption(held_.front()).name, {});
    for (const GlobalOption &global : Globals()) {
      std::optional<std::string> value;
      if (global.value == nullptr) {
        if (globalFlags_[global.names] > 0) value = "";
      } else {
        value = SingleValue(LongName(global.names), globalValues_[global.names]);
      }
      if (!value) continue;
      if (global.profile) options_->profile.given.emplace_back(global.names);
      global.apply(*options_, *value);
    }
    if (options_->profile.writeProtected &&
        options_->profile.cartridge == ProfileOptions::Cartridge::None) {
      throw UsageError{"--write-protected needs a cartridge, but --cartridge none was given"};
    }
  }

  Options *options_;
  const CommandSpec *command_ = nullptr;
  Level level_;
  Given given_;
  std::map<std::string, std::vector<std::string>> globalValues_;
  std::map<std::string, size_t> globalFlags_;
  std::vector<std::string> held_;  // options for the next command, as typed
  std::string heldAfter_;          // the command before them, if any
  bool helpWord_ = false;          // "help" was the first word
};

}  // namespace

bool Given::Flag(const std::string &option) const {
  auto found = flags.find(option);
  return found != flags.end() && found->second > 0;
}

std::optional<std::string> Given::Value(const std::string &option) const {
  auto found = values.find(option);
  if (found == values.end()) return std::nullopt;
  return SingleValue(option, found->second);
}

ULONG ParseUlong(const std::string &text, const std::string &what) {
  if (!AllDigits(text))
    throw UsageError{fmt::format("{} '{}' is not a decimal number", what, text)};
  uint64_t wide = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), wide);
  if (ec != std::errc() || wide > std::numeric_limits<ULONG>::max()) {
    throw UsageError{fmt::format("{} {} does not fit: it is from 0 to {}", what, text,
                                 std::numeric_limits<ULONG>::max())};
  }
  return static_cast<ULONG>(wide);
}

namespace {

// Text is the count as typed, for the messages; Digits what is read of it.
uint64_t ParseMtNumber(const std::string &text, std::string_view digits, const std::string &what,
                       uint64_t most) {
  int base = 10;
  if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
    base = 16;
    digits.remove_prefix(2);
  } else if (digits.size() > 1 && digits[0] == '0') {
    base = 8;
  }
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
  const std::string_view rest(end, static_cast<size_t>(digits.data() + digits.size() - end));
  constexpr std::pair<char, uint64_t> kSuffixes[] = {
      {'k', 1ULL << 10}, {'M', 1ULL << 20}, {'G', 1ULL << 30}};
  uint64_t unit = 1;
  for (const auto &[letter, size] : kSuffixes) {
    if (rest.size() == 1 && rest[0] == letter) unit = size;
  }
  if (end == digits.data() || ec == std::errc::invalid_argument || (!rest.empty() && unit == 1)) {
    throw UsageError{fmt::format(
        "{} '{}' is not a count (decimal, 0x hexadecimal or 0 octal, with k, M or G for units of "
        "1024, 1024^2, 1024^3)",
        what, text)};
  }
  if (ec == std::errc::result_out_of_range || value > most / unit) {
    throw UsageError{fmt::format("{} {} does not fit: it is from 0 to {}", what, text, most)};
  }
  return value * unit;
}

}  // namespace

ULONG ParseMtCount(const std::string &text, const std::string &what) {
  return static_cast<ULONG>(ParseMtNumber(text, text, what, std::numeric_limits<ULONG>::max()));
}

int64_t ParseMtMotion(const std::string &text, const std::string &what) {
  constexpr auto kMost = static_cast<uint64_t>(std::numeric_limits<int64_t>::max());
  const bool backwards = text.rfind('-', 0) == 0;
  const auto count = static_cast<int64_t>(
      ParseMtNumber(text, std::string_view(text).substr(backwards ? 1 : 0), what, kMost));
  return backwards ? -count : count;
}

int64_t ParseOffset(const std::string &text, const std::string &what) {
  if (!LooksLikeNumber(text)) {
    throw UsageError{fmt::format("{} '{}' is not a decimal number", what, text)};
  }
  int64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    throw UsageError{fmt::format("{} {} does not fit: it is from {} to {}", what, text,
                                 std::numeric_limits<int64_t>::min(),
                                 std::numeric_limits<int64_t>::max())};
  }
  return value;
}

uint8_t ParseGeneration(const std::string &text, const std::string &what, unsigned oldest) {
  std::string digits = text;
  for (const char *prefix : {"LTO-", "lto-", "LTO", "lto"}) {
    if (digits.rfind(prefix, 0) == 0) {
      digits.erase(0, std::string_view(prefix).size());
      break;
    }
  }
  unsigned number = 0;
  if (digits.size() == 1 && AllDigits(digits)) number = static_cast<unsigned>(digits[0] - '0');
  if (number < oldest || number > tape::sim::kNewestGeneration) {
    throw UsageError{
        fmt::format("{} wants an LTO generation from {} to {} (as 8 or LTO-8), not '{}'", what,
                    oldest, tape::sim::kNewestGeneration, text)};
  }
  return static_cast<uint8_t>(number);
}

bool ParseOnOff(const std::string &text, const std::string &what) {
  if (text == "on" || text == "yes" || text == "1") return true;
  if (text == "off" || text == "no" || text == "0") return false;
  throw UsageError{fmt::format("{} wants on or off, not '{}'", what, text)};
}

tape::sim::Profile ProfileOptions::Build() const {
  tape::sim::Profile profile = tape::sim::Profile::For(kind.value_or(DriveKind::Morvale));
  if (longForms) profile.longForms = *longForms;
  if (tapeAlert) profile.tapeAlert = *tapeAlert;
  if (compressionCapable) profile.compressionCapable = *compressionCapable;
  if (multiPort) profile.multiPort = *multiPort;
  if (generation) profile.generation = *generation;
  const Cartridge loaded = cartridge.value_or(Cartridge::Data);
  profile.cartridgeLoaded = loaded != Cartridge::None;
  profile.cartridgeKind = loaded == Cartridge::Cleaning ? tape::sim::Medium::Cleaning
                          : loaded == Cartridge::Worm   ? tape::sim::Medium::Worm
                                                        : tape::sim::Medium::Data;
  profile.writeProtected = writeProtected;
  return profile;
}

bool ParseArguments(const std::vector<std::string> &args, Options *options, std::string *error) {
  return Parser(options).Run(args, error);
}

std::string UsageHint() { return "Try 'ltoctl --help'.\n"; }

const char *ToolVersion() { return LTOCTL_VERSION; }

std::string UnknownCommand(const std::string &word) {
  return "unknown command '" + word + "'" + DidYouMean(word);
}

}  // namespace ltoctl
