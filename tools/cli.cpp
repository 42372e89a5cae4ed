#include "tools/cli.h"

#include <fmt/format.h>

#include <CLI/CLI.hpp>
#include <charconv>
#include <limits>
#include <memory>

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

// The one value of an option that may be repeated only alike.
std::optional<std::string> SingleValue(const std::string &option,
                                       const std::vector<std::string> &values) {
  if (values.empty()) return std::nullopt;
  for (const std::string &value : values) {
    if (value != values.front()) {
      throw UsageError{fmt::format("{} given twice with different values ('{}', '{}')", option,
                                   values.front(), value)};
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

// ---------------------------------------------------------------------------
// Global options: one row each, for parsing and help.

struct GlobalOption {
  const char *names;  // as CLI11 takes them: "-f,--device"
  const char *value;  // the value's form, or nullptr for a flag
  const char *help;
  bool profile;  // describes the simulated drive
  // Applies the value (or, for a flag, ""); throws UsageError.
  void (*apply)(Options &, const std::string &);
};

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

const std::vector<GlobalOption> &Globals() {
  // clang-format off
  static const std::vector<GlobalOption> options = {
      {"-f,--device", "DEVICE", "the drive: sim: (a simulated drive living one run), sim:PATH (one kept in the file PATH), iscsi://HOST[:PORT]/TARGET-IQN/LUN, /dev/sgN or /dev/nstN; default: $TAPE, else the simulated drive kept in the state directory", false, [](Options &o, const std::string &v) { o.device = v; }},
      {"--json", nullptr, "print every result as one JSON document on standard output", false, [](Options &o, const std::string &) { o.json = true; }},
      {"--trace", nullptr, "print every request's conversation on standard error", false, [](Options &o, const std::string &) { o.trace = true; }},
      {"--system-version", "MAJOR.MINOR", "the system version the driver is loaded on (default 10.0; below 5.0 the driver registers the legacy record)", false, [](Options &o, const std::string &v) { o.systemVersion = ParseVersion(v); }},
      {"--driver", "PATH", "run the driver from the kernel image at PATH (ltotape.sys) instead of the one built into ltoctl", false, [](Options &o, const std::string &v) { o.driver = v; }},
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

const std::string kArgumentMark = "\x1F";

// What CLI11 collects of one command's use; moved into a Command when the
// command ends, so that a command may be given more than once.
struct Slot {
  const CommandSpec *entry;
  CLI::App *app;
  Given given;
};

// The parser: CLI11 apps built from the tables. Command options come before
// global ones of the same name (health --device), and an option given
// after a command that does not know it is global.
class Parser {
 public:
  explicit Parser(Options *options) : options_(options), app_("ltoctl") {
    app_.set_help_flag("-h,--help");
    app_.allow_extras();
    app_.allow_windows_style_options(false);
    for (const GlobalOption &global : Globals()) {
      std::vector<std::string> &values = globals_[global.names];
      CLI::Option *option = global.value != nullptr
                                ? app_.add_option(global.names, values, global.help)
                                : app_.add_flag(global.names, flagCounts_[global.names]);
      if (global.value != nullptr) {
        option->type_name(global.value)->allow_extra_args(false);
      } else {
        option->disable_flag_override();
      }
    }
    for (const CommandSpec &entry : CommandTable()) {
      slots_.push_back(std::make_unique<Slot>(Slot{&entry, nullptr, {}}));
      AddCommand(entry.name, *slots_.back());
      for (const char *alias : entry.aliases) {
        slots_.push_back(std::make_unique<Slot>(Slot{&entry, nullptr, {}}));
        AddCommand(alias, *slots_.back());
      }
    }
  }

  bool Run(const std::vector<std::string> &args, std::string *error) {
    std::vector<std::string> marked = MarkCommandEnds(args);
    std::vector<std::string> reversed(marked.rbegin(), marked.rend());
    try {
      app_.parse(reversed);
      Unexpected(app_.remaining(), "");
      ApplyGlobals();
    } catch (const CLI::CallForHelp &) {
      options_->help = true;
    } catch (const UsageError &usage) {
      *error = usage.message;
      return false;
    } catch (const CLI::ParseError &parse) {
      *error = Reword(parse);
      return false;
    }
    return true;
  }

 private:
  void AddCommand(const char *name, Slot &slot) {
    CLI::App *app = app_.add_subcommand(name, slot.entry->help);
    slot.app = app;
    app->fallthrough()->immediate_callback()->allow_extras();
    app->set_help_flag();
    for (const OptionSpec &entry : slot.entry->options) {
      if (entry.value == nullptr) {
        app->add_flag(entry.name, slot.given.flags[entry.name], entry.help)
            ->disable_flag_override();
      } else {
        app->add_option(entry.name, slot.given.values[entry.name], entry.help)
            ->type_name(entry.value)
            ->allow_extra_args(false);
      }
    }
    if (slot.entry->maxArgs > 0) {
      app->add_option("args", slot.given.args_)->expected(0, static_cast<int>(slot.entry->maxArgs));
    }
    app->callback([this, &slot] { EndCommand(slot); });
  }

  static const CommandSpec *FindSpec(const std::string &name) {
    for (const CommandSpec &entry : CommandTable()) {
      if (name == entry.name) return &entry;
      for (const char *alias : entry.aliases) {
        if (name == alias) return &entry;
      }
    }
    return nullptr;
  }

  static bool TakesValue(const CommandSpec *command, const std::string &option) {
    if (command != nullptr) {
      for (const OptionSpec &entry : command->options) {
        if (option == entry.name) return entry.value != nullptr;
      }
    }
    for (const GlobalOption &global : Globals()) {
      for (const std::string &name : CLI::detail::split(global.names, ',')) {
        if (option == name) return global.value != nullptr;
      }
    }
    return false;
  }

  // CLI11 takes the name of a command already used for an argument of the
  // command being read ('fsf fsf', 'mark 1 mark 2'): a command's end is
  // marked where the next command starts, once it has its arguments.
  static std::vector<std::string> MarkCommandEnds(const std::vector<std::string> &args) {
    std::vector<std::string> marked;
    const CommandSpec *current = nullptr;
    size_t taken = 0;
    bool value = false;
    for (const std::string &arg : args) {
      if (!value && arg.size() > 1 && arg[0] == '-' && !LooksLikeNumber(arg)) {
        value = arg.find('=') == std::string::npos && TakesValue(current, arg);
        marked.push_back(arg);
        continue;
      }
      const CommandSpec *entry = FindSpec(arg);
      if (value) {
        value = false;
      } else if (entry != nullptr && (current == nullptr || taken >= current->minArgs)) {
        if (current != nullptr) marked.emplace_back("++");
        current = entry;
        taken = 0;
      } else {
        taken++;
        // An argument that reads as a command ('space eod') is kept from
        // CLI11 under a mark that EndCommand takes off.
        if (entry != nullptr) {
          marked.push_back(kArgumentMark + arg);
          continue;
        }
      }
      marked.push_back(arg);
    }
    return marked;
  }

  void EndCommand(Slot &slot) {
    // CLI11 holds references into the slot: it is emptied in place.
    Given given = slot.given;
    for (std::string &arg : given.args_) {
      if (arg.rfind(kArgumentMark, 0) == 0) arg.erase(0, kArgumentMark.size());
    }
    for (auto &flag : slot.given.flags) flag.second = 0;
    for (auto &value : slot.given.values) value.second.clear();
    slot.given.args_.clear();
    const std::string name = slot.app->get_name();
    // What the command did not take is the global options' or an error.
    const std::vector<std::string> rest = app_.remaining();
    std::vector<std::string> own(rest.begin() + static_cast<long>(seen_), rest.end());
    seen_ = rest.size();
    Unexpected(own, name);
    if (given.Args().size() < slot.entry->minArgs) {
      throw UsageError{fmt::format("{}: missing argument ({})", name, slot.entry->synopsis)};
    }
    Command command;
    command.entry = slot.entry;
    command.name = name;
    try {
      slot.entry->finish(given, &command);
    } catch (const UsageError &usage) {
      throw UsageError{name + ": " + usage.message};
    }
    options_->commands.push_back(std::move(command));
  }

  static void Unexpected(const std::vector<std::string> &rest, const std::string &command) {
    if (rest.empty()) return;
    const std::string &arg = rest.front();
    if (arg.size() > 1 && arg[0] == '-' && !LooksLikeNumber(arg)) {
      const std::string name = arg.substr(0, arg.find('='));
      throw UsageError{command.empty() ? "unknown option '" + name + "'"
                                       : "unknown option '" + name + "' for " + command};
    }
    throw UsageError{"unknown command '" + arg + "'"};
  }

  void ApplyGlobals() {
    for (const GlobalOption &global : Globals()) {
      std::optional<std::string> value;
      // Messages name the option by its long name: "-f,--device" is --device.
      const std::string names = global.names;
      const std::string longName = names.substr(names.rfind(',') + 1);
      if (global.value == nullptr) {
        if (flagCounts_[global.names] > 0) value = "";
      } else {
        value = SingleValue(longName, globals_[global.names]);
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

  // CLI11's messages in the tool's words where it has its own.
  static std::string Reword(const CLI::ParseError &parse) {
    std::string message = parse.what();
    const std::string option = message.substr(0, message.find(':'));
    if (parse.get_name() == "ArgumentMismatch" && message.find("required") != std::string::npos) {
      return option + " needs a value";
    }
    if (message.find("disallowed flag override") != std::string::npos) {
      return "--" + message.substr(0, message.find(' ')) + " takes no value";
    }
    return message;
  }

  Options *options_;
  CLI::App app_;
  std::map<std::string, std::vector<std::string>> globals_;
  std::map<std::string, size_t> flagCounts_;
  std::vector<std::unique_ptr<Slot>> slots_;
  size_t seen_ = 0;
};

std::string Pad(std::string text, size_t width) {
  if (text.size() < width) text.resize(width, ' ');
  return text;
}

constexpr size_t kHelpColumn = 30;
constexpr size_t kHelpWidth = 79;

// "  synopsis   help", the help wrapped at the right margin and started on a
// line of its own when the synopsis is too wide.
std::string HelpEntry(const std::string &synopsis, const std::string &help) {
  std::string out = "  " + synopsis;
  size_t column = out.size();
  if (column + 1 > kHelpColumn) {
    out += "\n";
    column = 0;
  }
  out.append(kHelpColumn - column, ' ');
  column = kHelpColumn;
  size_t start = 0;
  bool first = true;
  while (start < help.size()) {
    size_t end = help.find(' ', start);
    if (end == std::string::npos) end = help.size();
    const std::string word = help.substr(start, end - start);
    if (!first && column + 1 + word.size() > kHelpWidth) {
      out += "\n" + std::string(kHelpColumn, ' ');
      column = kHelpColumn;
      first = true;
    }
    if (!first) {
      out += ' ';
      column++;
    }
    out += word;
    column += word.size();
    first = false;
    start = end + 1;
  }
  return out + "\n";
}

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
  profile.cleaning = loaded == Cartridge::Cleaning;
  profile.worm = loaded == Cartridge::Worm;
  profile.writeProtected = writeProtected;
  return profile;
}

bool ParseArguments(const std::vector<std::string> &args, Options *options, std::string *error) {
  return Parser(options).Run(args, error);
}

std::string UsageHint() { return "Try 'ltoctl --help'.\n"; }

const char *ToolVersion() { return LTOCTL_VERSION; }

std::string VersionText() {
  return fmt::format(
      "ltoctl {}\n"
      "Drives LTO tape drives through the ltotape driver.\n",
      LTOCTL_VERSION);
}

// Prose: the help reads as one text.
std::string HelpText() {  // NOLINT(readability-function-size)
  std::string text =
      "Usage: ltoctl [OPTIONS] [COMMAND [ARGS]]...\n"
      "\n"
      "Drives an LTO tape drive through the tape driver, one request per command.\n"
      "Commands run in the order given on the same drive; the first that fails\n"
      "stops the run with its exit code. With no command, ltoctl runs 'info'.\n"
      "\n"
      "Commands:\n";
  for (const CommandSpec &entry : CommandTable()) {
    std::string help = entry.help;
    if (!entry.aliases.empty()) {
      help += fmt::format(" (also: {})", fmt::join(entry.aliases, ", "));
    }
    text += HelpEntry(entry.synopsis, help);
  }
  text +=
      "\n"
      "Simulated drive actions (sim ACTION; only with sim: devices; an action the drive\n"
      "does not allow as it stands, such as a second cartridge, exits 2 and changes\n"
      "nothing):\n";
  for (const SimActionSpec &action : SimActions()) {
    text += HelpEntry(std::string("sim ") + action.synopsis, action.help);
  }
  text += "\n  Options of the actions:\n";
  for (const OptionSpec &option : SimOptions()) {
    text += HelpEntry(
        std::string("  ") + option.name + (option.value ? std::string(" ") + option.value : ""),
        option.help);
  }
  text +=
      "\n"
      "  N is a decimal number. Counts of mark and block-size are 0 to 4294967295;\n"
      "  locate and space take -9223372036854775808 to 9223372036854775807 (the\n"
      "  driver refuses what its commands cannot carry). Counts of fsf, bsf, fsr,\n"
      "  bsr, fsfm, bsfm, weof and wset are 1 when left out. Command options follow\n"
      "  their command.\n"
      "\n"
      "Options (anywhere on the line; a command's own option of the same name wins;\n"
      "an option given twice must be given alike):\n";
  std::string profile;
  for (const GlobalOption &option : Globals()) {
    std::string synopsis = option.names;
    if (const size_t comma = synopsis.find(','); comma != std::string::npos) {
      synopsis.replace(comma, 1, ", ");
    }
    if (option.value != nullptr) synopsis += std::string(" ") + option.value;
    (option.profile ? profile : text) += HelpEntry(synopsis, option.help);
  }
  text += HelpEntry("-h, --help", "show this help");
  text +=
      "\n"
      "Simulated drive (sim:):\n" +
      profile +
      "\n"
      "  With --device sim:PATH the simulated drive's profile and state (cartridge,\n"
      "  tape contents, position, settings, counters) are read from PATH before the\n"
      "  commands and written back after them, so that one run continues where the\n"
      "  last one stopped. The options above shape the drive when PATH does not\n"
      "  exist yet; once it exists they are refused (remove PATH to start afresh).\n"
      "  What the driver learns about the drive (READ POSITION forms, TapeAlert\n"
      "  support) lasts as long as one run, as it does for a device until it is\n"
      "  set up again.\n"
      "\n"
      "Output:\n"
      "  Results go to standard output as text, or with --json as one JSON document\n"
      "  {\"device\": ..., \"results\": [...]} with one object per command. Errors go\n"
      "  to standard error as 'ltoctl: COMMAND: error (TAPE_STATUS_...)'.\n"
      "  'info' reports every section it can and shows the error of a section that\n"
      "  fails; it exits 0 once the drive is bound.\n"
      "\n"
      "Exit codes:\n";
  for (const ExitCodeInfo &code : ExitCodes()) {
    text += "  " + Pad(std::to_string(code.code), 4) + code.meaning + "\n";
  }
  return text;
}

}  // namespace ltoctl
