// The help, one command's help, the manual page's text and the bash
// completion, all made from the command line's tables.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>
#include <vector>

#include "tools/cli.h"
#include "tools/command_table.h"
#include "tools/exit_codes.h"

namespace ltoctl {

namespace {

// Column where help text starts in the command and option lists. With the two-space indent, a
// synopsis of 28 characters or more reaches this column, so its help moves to the next line.
constexpr size_t kHelpColumn = 30;
// Right margin: a word that would end past column 79 starts a new line, whatever help column the
// entry uses.
constexpr size_t kHelpWidth = 79;
// Exit codes are only a digit or two wide, so their meanings start at column 7 rather than 30.
constexpr size_t kExitCodeColumn = 7;

// "  synopsis   help", the help wrapped at the right margin and started on a
// line of its own when the synopsis is too wide.
std::string HelpEntry(const std::string &synopsis, const std::string &help,
                      size_t helpColumn = kHelpColumn) {
  // column counts the characters on the current output line, so the wrap test never has to rescan
  // out.
  std::string out = "  " + synopsis;
  size_t column = out.size();
  // The help needs at least one space after the synopsis. "  " plus a 27-character synopsis gives
  // column 29 and one space of padding; 28 characters give column 30 and move the help to a fresh
  // line indented to helpColumn.
  if (column + 1 > helpColumn) {
    out += "\n";
    column = 0;
  }
  // Here column is below helpColumn, or zero after the break, so the pad count never wraps around.
  out.append(helpColumn - column, ' ');
  column = helpColumn;
  size_t start = 0;
  bool first = true;
  // Words are split at single spaces; two spaces in a row give an empty word, which still costs
  // its separating space.
  while (start < help.size()) {
    size_t end = help.find(' ', start);
    if (end == std::string::npos) end = help.size();
    const std::string word = help.substr(start, end - start);
    // The first word of each line is placed even when it alone runs past kHelpWidth, so an
    // over-long word cannot stall the loop. For example, at column 75 a 5-letter word needs 75 + 1
    // + 5 = 81 > 79, so it goes to the next line at helpColumn.
    if (!first && column + 1 + word.size() > kHelpWidth) {
      out += '\n';
      out.append(helpColumn, ' ');
      column = helpColumn;
      // Marking the new line as fresh keeps a separating space from being put right after the
      // indent.
      first = true;
    }
    if (!first) {
      out += ' ';
      column++;
    }
    out += word;
    column += word.size();
    first = false;
    // This skips the space. At the last word, end is help.size(), so start passes the end and the
    // loop stops. An empty help gives only the padded synopsis and a newline.
    start = end + 1;
  }
  return out + "\n";
}

}  // namespace

// The version text comes from the LTOCTL_VERSION macro, which the build has to define.
std::string VersionText() {
  return fmt::format(
      "ltoctl {}\n"
      "Drives LTO tape drives through the ltotape driver.\n",
      LTOCTL_VERSION);
}

// Prose: the help reads as one text.
std::string HelpText(bool manual) {  // NOLINT(readability-function-size)
  // manual changes only the exit-status heading; everything else is the same text for --help and
  // for the manual page.
  std::string text =
      "Usage: ltoctl [OPTIONS] [COMMAND [ARGS]]...\n"
      "\n"
      "Drives an LTO tape drive through the tape driver, one request per command.\n"
      "Commands run in the order given on the same drive; the first that fails\n"
      "stops the run with its exit code. With no command, ltoctl runs 'info'.\n"
      "\n"
      "Commands:\n";
  // One entry per row of the command table, in table order, with any aliases appended to its help.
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
      "does not allow as it stands, such as a second cartridge, exits 5 and changes\n"
      "nothing):\n";
  // Each simulated action is shown with the "sim " prefix, so its synopsis reads as it is typed.
  for (const SimActionSpec &action : SimActions()) {
    text += HelpEntry(std::string("sim ") + action.synopsis, action.help);
  }
  text += "\n  Options of the actions:\n";
  // The extra "  " before the name indents the action options two columns deeper than the actions,
  // while their help still starts at column 30.
  for (const OptionSpec &option : SimOptions()) {
    text += HelpEntry(
        std::string("  ") + option.name + (option.value ? std::string(" ") + option.value : ""),
        option.help);
  }
  text +=
      "\n"
      "  N is a decimal number. Counts of mark and block-size are 0 to 4294967295;\n"
      "  locate and space take -9223372036854775808 to 9223372036854775807 (the\n"
      "  driver refuses what its commands cannot carry). The mt words (fsf, bsf,\n"
      "  fsr, bsr, fsfm, bsfm, asf, weof, eof, wset, setblk) take counts as mt\n"
      "  does: 0x hexadecimal, 0 octal, k, M or G for units of 1024, 1024^2,\n"
      "  1024^3; 1 when left out. The first command may be abbreviated where that\n"
      "  is unique (stat: status).\n"
      "\n"
      "Options (anywhere on the line; a command's own option of the same name wins;\n"
      "an option given twice must be given alike). A command's own option belongs\n"
      "to the command before it when that takes it, else to the command after it\n"
      "('ltoctl -v status' is 'ltoctl status -v'):\n";
  // Global options marked as profile options are gathered here and printed under the simulated
  // drive heading instead of in the general options list.
  std::string profile;
  for (const GlobalOption &option : Globals()) {
    std::string synopsis = option.names;
    // Only the first comma gets a space: "-d,--device" becomes "-d, --device".
    if (const size_t comma = synopsis.find(','); comma != std::string::npos) {
      synopsis.replace(comma, 1, ", ");
    }
    if (option.value != nullptr) synopsis += std::string(" ") + option.value;
    (option.profile ? profile : text) += HelpEntry(synopsis, option.help);
  }
  // The help option is given its own entry here; BashCompletion likewise adds -h and --help to its
  // list by hand.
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
      "\n";
  // help2man makes a section of a heading in stars.
  text += manual ? "*Exit status*\n" : "Exit status:\n";
  // One line per exit code, in the order ExitCodes gives them, with the code in decimal.
  for (const ExitCodeInfo &code : ExitCodes()) {
    text += HelpEntry(std::to_string(code.code), code.meaning, kExitCodeColumn);
  }
  return text;
}

namespace {

// Formats a command's own option the way the global list shows options: the first comma spaced,
// then the value form after a space when there is one. For example, "-o,--out" with value "DIR"
// gives "-o, --out DIR".
std::string OptionSynopsis(const OptionSpec &option) {
  std::string synopsis = option.name;
  if (const size_t comma = synopsis.find(','); comma != std::string::npos) {
    synopsis.replace(comma, 1, ", ");
  }
  return option.value != nullptr ? synopsis + " " + option.value : synopsis;
}

}  // namespace

std::string CommandHelp(const std::string &name) {
  // An unknown name gives an empty string, which the caller can take to mean there is no such
  // command.
  const CommandSpec *entry = FindCommand(name);
  if (entry == nullptr) return {};
  std::string text = fmt::format("Usage: ltoctl [OPTIONS] {}\n\n", entry->synopsis);
  // With an empty synopsis and help column 2, "  " already reaches the column, so HelpEntry breaks
  // the line at once. Dropping the text up to the first newline leaves the help wrapped with a
  // two-space indent.
  const std::string wrapped = HelpEntry("", entry->help, 2);  // after a line of its own
  text += wrapped.substr(wrapped.find('\n') + 1) + "\n";
  if (!entry->aliases.empty()) {
    text += fmt::format("Also named: {}\n\n", fmt::join(entry->aliases, ", "));
  }
  // Only sim lists its actions here, as the full help does.
  if (entry->name == std::string("sim")) {
    text += "Actions:\n";
    for (const SimActionSpec &action : SimActions()) {
      text += HelpEntry(std::string("sim ") + action.synopsis, action.help);
    }
    text += "\n";
  }
  // A command with no options of its own gets no options heading.
  if (!entry->options.empty()) {
    text += fmt::format("Options of {}:\n", entry->name);
    for (const OptionSpec &option : entry->options) {
      text += HelpEntry(OptionSynopsis(option), option.help);
    }
    text += "\n";
  }
  return text +
         "The options of every command (the device, --json, --trace, ...) and the exit\n"
         "codes are in 'ltoctl --help' and ltoctl(1) under EXIT STATUS.\n";
}

namespace {

// Words joined for a shell list or a case pattern.
std::string Joined(const std::vector<std::string> &words, const char *separator) {
  return fmt::format("{}", fmt::join(words, separator));
}

template <class Names>
std::vector<std::string> Words(const Names &names) {
  // Copies any range of names, such as a table of C strings, into strings for Joined and
  // ValueCase.
  return {std::begin(names), std::end(names)};
}

// "on|off" gives on and off; a form in capitals (N, PATH) gives nothing.
std::vector<std::string> Choices(const char *form) {
  std::vector<std::string> choices;
  const std::string text = form != nullptr ? form : "";
  // A form without '|' offers nothing to complete, so the callers emit an arm that returns with no
  // suggestions.
  if (text.find('|') == std::string::npos) return choices;
  size_t start = 0;
  // "on|off": '|' at 2 gives "on" and start 3; no further '|' makes end 6 and gives "off"; start 7
  // ends the loop. A trailing '|' yields an empty last choice.
  while (start <= text.size()) {
    const size_t end = std::min(text.find('|', start), text.size());
    choices.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return choices;
}

// The option names of a row: "-v,--verbose" gives -v and --verbose.
std::vector<std::string> OptionNames(const std::string &names) {
  std::vector<std::string> out;
  size_t start = 0;
  // Splits at commas in the same way: a row with one name gives that name, and an empty row gives
  // one empty name.
  while (start <= names.size()) {
    const size_t end = std::min(names.find(',', start), names.size());
    out.push_back(names.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

// One "pattern) words="..." ;;" line of the value case, when there are words.
std::string ValueCase(const std::string &pattern, const std::vector<std::string> &words) {
  // After the case ends, the completion script offers whatever words holds.
  return fmt::format("    {}) words=\"{}\" ;;\n", pattern, Joined(words, " "));
}

// Builds the case arms matched against "$command:$prev" for the value after a global option.
// Options without a value are skipped, since no value word follows them.
std::string GlobalValueCases() {
  std::string out;
  for (const GlobalOption &option : Globals()) {
    if (option.value == nullptr) continue;
    std::vector<std::string> patterns;
    // "*:" lets an arm match whatever command comes before, and the patterns for each name of the
    // option are joined with " | ".
    for (const std::string &name : OptionNames(option.names)) patterns.push_back("*:" + name);
    const std::string pattern = Joined(patterns, " | ");
    if (NamesOption(option.names, "--device")) {
      // The device and driver arms fill COMPREPLY themselves and return, bypassing the word list.
      out += "    " + pattern + ") _ltoctl_devices; return ;;\n";
    } else if (NamesOption(option.names, "--driver")) {
      out += "    " + pattern + ") COMPREPLY=($(compgen -f -- \"$cur\")); return ;;\n";
    } else if (NamesOption(option.names, "--drive")) {
      const std::vector<std::string> kinds = DriveKindNames();
      out += ValueCase(pattern, kinds);
    } else {
      // A value form with no choices returns with no suggestions rather than falling back to
      // option or command names.
      out += Choices(option.value).empty() ? "    " + pattern + ") return ;;\n"
                                           : ValueCase(pattern, Choices(option.value));
    }
  }
  return out;
}

// Before the global options' cases: a command's own option of the same
// name wins (health --device is a flag).
std::string CommandValueCases() {
  // The words that follow a command or a simulated drive's action.
  std::string out = ValueCase("sim:--on", Words(tape::sim::CommandClassNames()));
  for (const CommandSpec &entry : CommandTable()) {
    for (const OptionSpec &option : entry.options) {
      const std::string pattern = std::string(entry.name) + ":" + option.name;
      if (option.value == nullptr) {
        // A flag of the command clears words here. These arms come before the global ones in the
        // script, so a flag sharing a global option's name (health --device) is not completed as
        // that global option's value.
        out += "    " + pattern + ") words= ;;\n";
      } else if (option.value == std::string("DIR")) {
        out += "    " + pattern + ") COMPREPLY=($(compgen -d -- \"$cur\")); return ;;\n";
      } else {
        out += Choices(option.value).empty() ? "    " + pattern + ") return ;;\n"
                                             : ValueCase(pattern, Choices(option.value));
      }
    }
  }
  // These arms match the command or action word itself as prev, so they offer the first argument:
  // "space:space" is the word just after "space".
  out += ValueCase("space:space", SpaceKindNames());
  out += ValueCase("compression:compression", {"on", "off"});
  std::vector<std::string> actions;
  for (const SimActionSpec &action : SimActions()) actions.emplace_back(action.name);
  out += ValueCase("sim:sim", actions);
  out += ValueCase("sim:insert", Words(tape::sim::MediumNames()));
  out += ValueCase("sim:fault", Words(tape::sim::FaultNames()));
  out += ValueCase("sim:write-protect", {"on", "off"});
  return out;
}

// One arm per command that has options of its own, matched on $command alone; the script uses
// these only when the word being typed starts with '-'.
std::string OwnOptionCases() {
  std::string out;
  for (const CommandSpec &entry : CommandTable()) {
    std::vector<std::string> names;
    for (const OptionSpec &option : entry.options) {
      for (const std::string &name : OptionNames(option.name)) names.push_back(name);
    }
    if (!names.empty()) out += ValueCase(entry.name, names);
  }
  return out;
}

}  // namespace

// The script reads as one text.
std::string BashCompletion() {  // NOLINT(readability-function-size)
  // Each name CommandNames holds goes into the pattern that finds the command and into the list
  // offered where a command word is expected.
  std::vector<std::string> commands;
  for (const auto &[name, entry] : CommandNames()) commands.push_back(name);
  std::vector<std::string> globals = {"-h", "--help"};
  for (const GlobalOption &option : Globals()) {
    for (const std::string &name : OptionNames(option.names)) globals.push_back(name);
  }
  // Doubled braces are literal braces for fmt. The script scans back to the nearest command name
  // and picks value words from "$command:$prev", offering them if there are any. Otherwise a word
  // starting with '-' gets the global and command options, and any other word gets help and the
  // command names. _get_comp_words_by_ref -n : and __ltrim_colon_completions keep words such as
  // sim:PATH whole.
  return fmt::format(
      "# bash completion for ltoctl, made by 'ltoctl --bash-completion' from its\n"
      "# command table: commands, the options of the command being typed and the\n"
      "# global ones, the values options take, and devices.\n"
      "_ltoctl_devices() {{\n"
      "  if [[ $cur == sim:* ]]; then\n"
      "    COMPREPLY=($(compgen -f -P sim: -- \"${{cur#sim:}}\"))\n"
      "  else\n"
      "    COMPREPLY=($(compgen -W \"sim: iscsi:// $(compgen -G '/dev/sg*') $(compgen -G "
      "'/dev/nst*')\" -- \"$cur\"))\n"
      "  fi\n"
      "  if declare -F __ltrim_colon_completions >/dev/null; then __ltrim_colon_completions "
      "\"$cur\"; fi\n"
      "}}\n"
      "_ltoctl() {{\n"
      "  local cur=${{COMP_WORDS[COMP_CWORD]}} prev=${{COMP_WORDS[COMP_CWORD-1]}}\n"
      "  if declare -F _get_comp_words_by_ref >/dev/null; then _get_comp_words_by_ref -n : cur "
      "prev; fi\n"
      "  local command= words= i\n"
      "  for ((i = COMP_CWORD - 1; i > 0; i--)); do\n"
      "    case ${{COMP_WORDS[i]}} in\n"
      "      {}) command=${{COMP_WORDS[i]}}; break ;;\n"
      "    esac\n"
      "  done\n"
      "  case $command:$prev in\n"
      "{}{}"
      "    *) words= ;;\n"
      "  esac\n"
      "  if [[ -n $words ]]; then COMPREPLY=($(compgen -W \"$words\" -- \"$cur\")); return; fi\n"
      "  if [[ $cur == -* ]]; then\n"
      "    case $command in\n"
      "{}"
      "    esac\n"
      "    COMPREPLY=($(compgen -W \"{} $words\" -- \"$cur\"))\n"
      "  else\n"
      "    COMPREPLY=($(compgen -W \"help {}\" -- \"$cur\"))\n"
      "  fi\n"
      "}}\n"
      "complete -F _ltoctl ltoctl\n",
      Joined(commands, " | "), CommandValueCases(), GlobalValueCases(), OwnOptionCases(),
      Joined(globals, " "), Joined(commands, " "));
}

}  // namespace ltoctl
