// The command line of ltoctl: global options and the commands to run in
// order, read by the command table's rows (command_table.h) into the
// argument types (arguments.h); the help, the manual page's text and the
// bash completion made from the same rows.
#pragma once

#include <string>
#include <vector>

#include "tools/arguments.h"

namespace ltoctl {

// Reads the whole command line before anything is sent. False with Error
// set when an argument is wrong.
bool ParseArguments(const std::vector<std::string> &args, Options *options, std::string *error);

// The version of the tool, and of the shape of its JSON documents (raised
// when a member changes meaning or goes away).
const char *ToolVersion();
inline constexpr int kJsonSchemaVersion = 1;

// For the manual, help2man's way of marking a section of its own is used.
std::string HelpText(bool manual = false);
// One command's help: its usage, options, what it does; empty when Name
// names no command.
std::string CommandHelp(const std::string &name);
// "unknown command 'stauts'; did you mean 'status'?"
std::string UnknownCommand(const std::string &word);
// The bash completion script, made from the command table.
std::string BashCompletion();
std::string VersionText();
std::string UsageHint();

}  // namespace ltoctl
