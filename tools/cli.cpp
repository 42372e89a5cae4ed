#include "cli.h"

#include <charconv>
#include <limits>

#include "names.h"

namespace ltoctl {

namespace {

using tape::sim::DriveKind;
using tape::sim::FormSupport;

// ---------------------------------------------------------------------------
// Values.

bool ParseOnOff(std::string_view text, bool *value) {
  if (text == "on" || text == "yes") {
    *value = true;
    return true;
  }
  if (text == "off" || text == "no") {
    *value = false;
    return true;
  }
  return false;
}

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

// An unsigned count for a ULONG field of a request.
bool ParseUlong(std::string_view text, const std::string &what, ULONG *value, std::string *error) {
  if (!AllDigits(text)) {
    *error = what + " '" + std::string(text) + "' is not a decimal number";
    return false;
  }
  uint64_t wide = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), wide);
  if (ec != std::errc() || wide > std::numeric_limits<ULONG>::max()) {
    *error = what + " " + std::string(text) + " does not fit: it is from 0 to " +
             std::to_string(std::numeric_limits<ULONG>::max());
    return false;
  }
  *value = static_cast<ULONG>(wide);
  return true;
}

// A signed offset for the LARGE_INTEGER of a position request.
bool ParseOffset(std::string_view text, const std::string &what, int64_t *value,
                 std::string *error) {
  if (!LooksLikeNumber(text)) {
    *error = what + " '" + std::string(text) + "' is not a decimal number";
    return false;
  }
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), *value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    *error = what + " " + std::string(text) + " does not fit: it is from " +
             std::to_string(std::numeric_limits<int64_t>::min()) + " to " +
             std::to_string(std::numeric_limits<int64_t>::max());
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// Commands.

using Args = std::vector<std::string>;

struct CommandOption {
  const char *name;
  const char *value;  // the value's form, or nullptr for a flag
  bool (*apply)(Command &, std::string_view, std::string *);
};

struct CommandDef {
  const char *name;
  CommandId id;
  const char *synopsis;
  const char *help;
  std::vector<CommandOption> options;
  // How many more arguments the command takes, given those it has.
  size_t (*wants)(const Args &);
  bool (*finish)(Command &, const Args &, std::string *);
};

size_t NoArgs(const Args &) { return 0; }
size_t OneArg(const Args &args) { return args.empty() ? 1 : 0; }
bool Done(Command &, const Args &, std::string *) { return true; }

bool Immediate(Command &c, std::string_view, std::string *) { return c.immediate = true; }

bool ChooseHealth(Command &c, ULONG method, std::string *error) {
  if (c.healthChosen && c.healthMethod != method) {
    *error = "health: give only one of --check, --io, --device";
    return false;
  }
  c.healthChosen = true;
  c.healthMethod = method;
  return true;
}

bool OnOffOption(const char *option, std::string_view value, std::optional<bool> *out,
                 std::string *error) {
  bool on = false;
  if (!ParseOnOff(value, &on)) {
    *error =
        std::string("set-drive: ") + option + " wants on or off, not '" + std::string(value) + "'";
    return false;
  }
  *out = on;
  return true;
}

struct SpaceKind {
  const char *name;
  ULONG method;
};
constexpr SpaceKind kSpaceKinds[] = {
    {"blocks", TAPE_SPACE_RELATIVE_BLOCKS},       {"filemarks", TAPE_SPACE_FILEMARKS},
    {"seqfilemarks", TAPE_SPACE_SEQUENTIAL_FMKS}, {"setmarks", TAPE_SPACE_SETMARKS},
    {"seqsetmarks", TAPE_SPACE_SEQUENTIAL_SMKS},  {"eod", TAPE_SPACE_END_OF_DATA},
};

const std::vector<CommandDef> &Commands() {
  static const CommandOption kImmediate{"--immediate", nullptr, Immediate};
  static const std::vector<CommandDef> defs = {
      {"info",
       CommandId::Info,
       "info",
       "report everything about the drive (the default)",
       {},
       NoArgs,
       Done},
      {"status", CommandId::Status, "status", "is the drive ready?", {}, NoArgs, Done},
      {"load",
       CommandId::Load,
       "load [--immediate]",
       "load the cartridge",
       {kImmediate},
       NoArgs,
       Done},
      {"unload",
       CommandId::Unload,
       "unload [--immediate]",
       "unload the cartridge",
       {kImmediate},
       NoArgs,
       Done},
      {"tension",
       CommandId::Tension,
       "tension [--immediate]",
       "retension the tape",
       {kImmediate},
       NoArgs,
       Done},
      {"lock",
       CommandId::Lock,
       "lock [--immediate]",
       "prevent removal of the cartridge",
       {kImmediate},
       NoArgs,
       Done},
      {"unlock",
       CommandId::Unlock,
       "unlock [--immediate]",
       "allow removal of the cartridge",
       {kImmediate},
       NoArgs,
       Done},
      {"erase",
       CommandId::Erase,
       "erase [--long] [--immediate]",
       "erase the tape from the position on: short writes end of data there, long erases to the "
       "end of the tape",
       {{"--long", nullptr,
         [](Command &c, std::string_view, std::string *) { return c.longErase = true; }},
        kImmediate},
       NoArgs,
       Done},
      {"mark",
       CommandId::Mark,
       "mark [--setmarks] [--immediate] N",
       "write N filemarks (or setmarks)",
       {{"--setmarks", nullptr,
         [](Command &c, std::string_view, std::string *) { return c.setmarks = true; }},
        kImmediate},
       OneArg,
       [](Command &c, const Args &args, std::string *error) {
         return ParseUlong(args[0], "mark: count", &c.count, error);
       }},
      {"position",
       CommandId::Position,
       "position [--absolute]",
       "show the logical (or absolute) block position",
       {{"--absolute", nullptr,
         [](Command &c, std::string_view, std::string *) { return c.absolute = true; }}},
       NoArgs,
       Done},
      {"rewind",
       CommandId::Rewind,
       "rewind [--immediate]",
       "rewind to the beginning of the tape",
       {kImmediate},
       NoArgs,
       Done},
      {"locate",
       CommandId::Locate,
       "locate [--absolute] [--immediate] N",
       "move to logical (or absolute) block N",
       {{"--absolute", nullptr,
         [](Command &c, std::string_view, std::string *) { return c.absolute = true; }},
        kImmediate},
       OneArg,
       [](Command &c, const Args &args, std::string *error) {
         return ParseOffset(args[0], "locate: block", &c.offset, error);
       }},
      {"space",
       CommandId::Space,
       "space [--immediate] KIND N | space eod",
       "space over N blocks, filemarks, seqfilemarks, setmarks or seqsetmarks (N < 0: backwards),"
       " or to end of data",
       {kImmediate},
       [](const Args &args) -> size_t {
         if (args.empty()) return 1;
         return args[0] == "eod" || args.size() >= 2 ? 0 : 1;
       },
       [](Command &c, const Args &args, std::string *error) {
         for (const SpaceKind &kind : kSpaceKinds) {
           if (args[0] != kind.name) continue;
           c.method = kind.method;
           if (kind.method == TAPE_SPACE_END_OF_DATA) return true;
           if (args.size() < 2) {
             *error = "space: missing count N after '" + args[0] + "'";
             return false;
           }
           return ParseOffset(args[1], "space: count", &c.offset, error);
         }
         *error = "space: unknown kind '" + args[0] +
                  "' (blocks, filemarks, seqfilemarks, setmarks, seqsetmarks or eod)";
         return false;
       }},
      {"drive", CommandId::Drive, "drive", "show the drive parameters", {}, NoArgs, Done},
      {"set-drive",
       CommandId::SetDrive,
       "set-drive [--compression on|off] [--setmarks on|off]",
       "change compression and setmark reporting; what is not given keeps its value",
       {{"--compression", "on|off",
         [](Command &c, std::string_view v, std::string *e) {
           return OnOffOption("--compression", v, &c.compression, e);
         }},
        {"--setmarks", "on|off",
         [](Command &c, std::string_view v, std::string *e) {
           return OnOffOption("--setmarks", v, &c.reportSetmarks, e);
         }}},
       NoArgs,
       [](Command &c, const Args &, std::string *error) {
         if (c.compression || c.reportSetmarks) return true;
         *error = "set-drive: give --compression on|off, --setmarks on|off or both";
         return false;
       }},
      {"media", CommandId::Media, "media", "show the medium's parameters", {}, NoArgs, Done},
      {"block-size",
       CommandId::BlockSize,
       "block-size N",
       "set the medium's block size to N bytes (0: variable)",
       {},
       OneArg,
       [](Command &c, const Args &args, std::string *error) {
         return ParseUlong(args[0], "block-size: size", &c.blockSize, error);
       }},
      {"media-types",
       CommandId::MediaTypes,
       "media-types",
       "list the media types, the mounted one marked",
       {},
       NoArgs,
       Done},
      {"health",
       CommandId::Health,
       "health [--check|--io|--device]",
       "check for a drive problem (default), or show the I/O error counters or the device errors",
       {{"--check", nullptr,
         [](Command &c, std::string_view, std::string *e) {
           return ChooseHealth(c, TAPE_CHECK_FOR_DRIVE_PROBLEM, e);
         }},
        {"--io", nullptr,
         [](Command &c, std::string_view, std::string *e) {
           return ChooseHealth(c, TAPE_QUERY_IO_ERROR_DATA, e);
         }},
        {"--device", nullptr,
         [](Command &c, std::string_view, std::string *e) {
           return ChooseHealth(c, TAPE_QUERY_DEVICE_ERROR_DATA, e);
         }}},
       NoArgs,
       Done},
  };
  return defs;
}

const CommandDef *FindCommand(std::string_view name) {
  for (const CommandDef &def : Commands()) {
    if (name == def.name) return &def;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// Global options.

struct GlobalOption {
  const char *name;
  const char *value;  // the value's form, or nullptr for a flag
  const char *help;
  bool profile;  // describes the simulated drive
  bool (*apply)(Options &, std::string_view, std::string *);
};

template <typename T, size_t N>
bool ParseChoice(const char *option, std::string_view value,
                 const std::pair<const char *, T> (&choices)[N], T *out, std::string *error) {
  std::string names;
  for (const auto &[name, choice] : choices) {
    if (value == name) {
      *out = choice;
      return true;
    }
    names += names.empty() ? name : std::string(", ") + name;
  }
  *error = std::string(option) + " wants one of " + names + ", not '" + std::string(value) + "'";
  return false;
}

bool ProfileOnOff(const char *option, std::string_view value, std::optional<bool> *out,
                  std::string *error) {
  bool on = false;
  if (!ParseOnOff(value, &on)) {
    *error = std::string(option) + " wants on or off, not '" + std::string(value) + "'";
    return false;
  }
  *out = on;
  return true;
}

bool ParseVersion(std::string_view value, tape::SystemVersion *version, std::string *error) {
  const size_t dot = value.find('.');
  const std::string_view major = value.substr(0, dot);
  const std::string_view minor = dot == std::string_view::npos ? "0" : value.substr(dot + 1);
  ULONG parts[2] = {};
  const std::string_view texts[2] = {major, minor};
  for (int i = 0; i < 2; i++) {
    std::string ignored;
    if (!ParseUlong(texts[i], "", &parts[i], &ignored) || parts[i] > 255) {
      *error = "--system-version wants MAJOR.MINOR with numbers from 0 to 255, not '" +
               std::string(value) + "'";
      return false;
    }
  }
  *version = {parts[0], parts[1]};
  return true;
}

const std::vector<GlobalOption> &Globals() {
  static const std::pair<const char *, DriveKind> kKinds[] = {
      {"morvale", DriveKind::Morvale},
      {"tolbrink", DriveKind::Tolbrink},
      {"zeldran", DriveKind::Zeldran},
      {"unknown", DriveKind::Unknown},
  };
  static const std::pair<const char *, FormSupport> kForms[] = {
      {"supported", FormSupport::Supported},
      {"refused", FormSupport::Refused},
      {"overrun", FormSupport::Overrun},
  };
  static const std::pair<const char *, ProfileOptions::Cartridge> kCartridges[] = {
      {"data", ProfileOptions::Cartridge::Data},
      {"cleaning", ProfileOptions::Cartridge::Cleaning},
      {"none", ProfileOptions::Cartridge::None},
  };
  static const std::vector<GlobalOption> options = {
      {"--device", "URI", "the drive: sim: (built-in simulated drive, the default) or sim:PATH",
       false,
       [](Options &o, std::string_view v, std::string *) {
         o.device = std::string(v);
         return true;
       }},
      {"--json", nullptr, "print every result as one JSON document on standard output", false,
       [](Options &o, std::string_view, std::string *) { return o.json = true; }},
      {"--trace", nullptr, "print every request's conversation on standard error", false,
       [](Options &o, std::string_view, std::string *) { return o.trace = true; }},
      {"--system-version", "MAJOR.MINOR",
       "the system version the driver is loaded on (default 10.0; below 5.0 the driver registers "
       "the legacy record)",
       false,
       [](Options &o, std::string_view v, std::string *e) {
         return ParseVersion(v, &o.version, e);
       }},
      {"--driver", "PATH",
       "run the driver from the kernel image at PATH (ltotape.sys) instead of the one built "
       "into ltoctl",
       false,
       [](Options &o, std::string_view v, std::string *) {
         o.driver = std::string(v);
         return true;
       }},
      {"--drive", "KIND", "simulated drive: morvale (default), tolbrink, zeldran or unknown", true,
       [](Options &o, std::string_view v, std::string *e) {
         DriveKind kind{};
         if (!ParseChoice("--drive", v, kKinds, &kind, e)) return false;
         o.profile.kind = kind;
         return true;
       }},
      {"--long-forms", "supported|refused|overrun",
       "how the drive answers the long READ POSITION forms (default: supported; refused for an "
       "unknown drive)",
       true,
       [](Options &o, std::string_view v, std::string *e) {
         FormSupport forms{};
         if (!ParseChoice("--long-forms", v, kForms, &forms, e)) return false;
         o.profile.longForms = forms;
         return true;
       }},
      {"--tapealert", "on|off", "TapeAlert support (default: on; off for an unknown drive)", true,
       [](Options &o, std::string_view v, std::string *e) {
         return ProfileOnOff("--tapealert", v, &o.profile.tapeAlert, e);
       }},
      {"--compression-capable", "on|off", "the drive can compress data (default: on)", true,
       [](Options &o, std::string_view v, std::string *e) {
         return ProfileOnOff("--compression-capable", v, &o.profile.compressionCapable, e);
       }},
      {"--multi-port", nullptr, "a dual-port drive on a Fibre Channel fabric", true,
       [](Options &o, std::string_view, std::string *) {
         o.profile.multiPort = true;
         return true;
       }},
      {"--cartridge", "data|cleaning|none",
       "the cartridge in the drive at power-on (default: data)", true,
       [](Options &o, std::string_view v, std::string *e) {
         ProfileOptions::Cartridge cartridge{};
         if (!ParseChoice("--cartridge", v, kCartridges, &cartridge, e)) return false;
         o.profile.cartridge = cartridge;
         return true;
       }},
      {"--write-protected", nullptr, "the cartridge is write protected", true,
       [](Options &o, std::string_view, std::string *) { return o.profile.writeProtected = true; }},
  };
  return options;
}

const GlobalOption *FindGlobal(std::string_view name) {
  for (const GlobalOption &option : Globals()) {
    if (name == option.name) return &option;
  }
  return nullptr;
}

// ---------------------------------------------------------------------------
// The command line, one argument after another.

class Parser {
 public:
  Parser(const std::vector<std::string> &args, Options *options) : args_(args), options_(options) {}

  bool Run(std::string *error) {
    while (next_ < args_.size()) {
      const std::string &arg = args_[next_++];
      bool ok = true;
      if (arg == "-h" || arg == "--help") {
        options_->help = true;
      } else if (arg.rfind("--", 0) == 0) {
        ok = Option(arg, error);
      } else if (def_ != nullptr && def_->wants(args_of_command_) > 0 &&
                 (FindCommand(arg) == nullptr || LooksLikeNumber(arg))) {
        args_of_command_.push_back(arg);
      } else if (arg.size() > 1 && arg[0] == '-' && !LooksLikeNumber(arg)) {
        *error = "unknown option '" + arg + "'";
        ok = false;
      } else {
        ok = FinishCommand(error) && StartCommand(arg, error);
      }
      if (!ok) return false;
    }
    if (!FinishCommand(error)) return false;
    if (options_->profile.writeProtected &&
        options_->profile.cartridge == ProfileOptions::Cartridge::None) {
      *error = "--write-protected needs a cartridge, but --cartridge none was given";
      return false;
    }
    return true;
  }

 private:
  bool Option(const std::string &arg, std::string *error) {
    const size_t equals = arg.find('=');
    const std::string name = arg.substr(0, equals);
    std::optional<std::string> inlineValue;
    if (equals != std::string::npos) inlineValue = arg.substr(equals + 1);
    // A command's own options come first: health --device is not the URI.
    if (def_ != nullptr) {
      for (const CommandOption &option : def_->options) {
        if (name != option.name) continue;
        std::string value;
        if (!TakeValue(name, option.value != nullptr, inlineValue, &value, error)) return false;
        return option.apply(commands().back(), value, error);
      }
    }
    const GlobalOption *global = FindGlobal(name);
    if (global == nullptr) {
      *error = def_ != nullptr ? "unknown option '" + name + "' for " + def_->name
                               : "unknown option '" + name + "'";
      return false;
    }
    std::string value;
    if (!TakeValue(name, global->value != nullptr, inlineValue, &value, error)) return false;
    if (global->profile) options_->profile.given.push_back(name);
    return global->apply(*options_, value, error);
  }

  bool TakeValue(const std::string &name, bool wanted, const std::optional<std::string> &inlined,
                 std::string *value, std::string *error) {
    if (!wanted) {
      if (inlined) {
        *error = name + " takes no value";
        return false;
      }
      return true;
    }
    if (inlined) {
      *value = *inlined;
      return true;
    }
    if (next_ >= args_.size()) {
      *error = name + " needs a value";
      return false;
    }
    *value = args_[next_++];
    return true;
  }

  bool StartCommand(const std::string &name, std::string *error) {
    def_ = FindCommand(name);
    if (def_ == nullptr) {
      *error = "unknown command '" + name + "'";
      return false;
    }
    Command command;
    command.id = def_->id;
    command.name = def_->name;
    commands().push_back(command);
    args_of_command_.clear();
    return true;
  }

  bool FinishCommand(std::string *error) {
    if (def_ == nullptr) return true;
    if (def_->wants(args_of_command_) > 0) {
      *error = std::string(def_->name) + ": missing argument (" + def_->synopsis + ")";
      return false;
    }
    const bool ok = def_->finish(commands().back(), args_of_command_, error);
    def_ = nullptr;
    return ok;
  }

  std::vector<Command> &commands() { return options_->commands; }

  const std::vector<std::string> &args_;
  Options *options_;
  size_t next_ = 0;
  const CommandDef *def_ = nullptr;
  Args args_of_command_;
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

tape::sim::Profile ProfileOptions::Build() const {
  tape::sim::Profile profile = tape::sim::Profile::For(kind.value_or(DriveKind::Morvale));
  if (longForms) profile.longForms = *longForms;
  if (tapeAlert) profile.tapeAlert = *tapeAlert;
  if (compressionCapable) profile.compressionCapable = *compressionCapable;
  if (multiPort) profile.multiPort = *multiPort;
  const Cartridge loaded = cartridge.value_or(Cartridge::Data);
  profile.cartridgeLoaded = loaded != Cartridge::None;
  profile.cleaning = loaded == Cartridge::Cleaning;
  profile.writeProtected = writeProtected;
  return profile;
}

bool ParseArguments(const std::vector<std::string> &args, Options *options, std::string *error) {
  return Parser(args, options).Run(error);
}

std::string UsageHint() { return "Try 'ltoctl --help'.\n"; }

std::string HelpText() {
  std::string text =
      "Usage: ltoctl [OPTIONS] [COMMAND [ARGS]]...\n"
      "\n"
      "Drives an LTO tape drive through the tape driver, one request per command.\n"
      "Commands run in the order given on the same drive; the first that fails\n"
      "stops the run with its exit code. With no command, ltoctl runs 'info'.\n"
      "\n"
      "Commands:\n";
  for (const CommandDef &def : Commands()) {
    text += HelpEntry(def.synopsis, def.help);
  }
  text +=
      "\n"
      "  N is a decimal number. Counts of mark and block-size are 0 to 4294967295;\n"
      "  locate and space take -9223372036854775808 to 9223372036854775807 (the\n"
      "  driver refuses what its commands cannot carry). Command options follow\n"
      "  their command.\n"
      "\n"
      "Options (anywhere on the line; a command's own option of the same name wins):\n";
  std::string profile;
  for (const GlobalOption &option : Globals()) {
    std::string synopsis = option.name;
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
