#include "tools/cli.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>
#include <map>
#include <optional>

#include "tools/command_table.h"

#ifndef LTOCTL_VERSION
#define LTOCTL_VERSION "0"
#endif

namespace ltoctl {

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

bool ParseArguments(const std::vector<std::string> &args, Options *options, std::string *error) {
  return Parser(options).Run(args, error);
}

std::string UsageHint() { return "Try 'ltoctl --help'.\n"; }

const char *ToolVersion() { return LTOCTL_VERSION; }

std::string UnknownCommand(const std::string &word) {
  return "unknown command '" + word + "'" + DidYouMean(word);
}

}  // namespace ltoctl
