// ltoctl: drives an LTO tape drive through the tape driver from the command
// line, one tape request per command.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "cli.h"
#include "commands.h"
#include "device.h"
#include "json.h"
#include "names.h"
#include "sim/state_file.h"
#include "trace.h"

namespace {

using namespace ltoctl;

// Messages quote arguments and files: nothing in them may act on the terminal.
void PrintError(const std::string &text) {
  std::fprintf(stderr, "ltoctl: %s\n", tape::sim::Printable(text).c_str());
}

void Print(const std::string &text) {
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

int Main(const std::vector<std::string> &args) {
  Options options;
  std::string error;
  if (!ParseArguments(args, &options, &error)) {
    PrintError(error);
    std::fputs(UsageHint().c_str(), stderr);
    return kExitUsage;
  }
  if (options.help) {
    Print(HelpText());
    return kExitOk;
  }
  if (options.commands.empty()) {
    Command info;
    info.id = CommandId::Info;
    info.name = "info";
    options.commands.push_back(info);
  }

  std::unique_ptr<TracePrinter> trace;
  if (options.trace) trace = std::make_unique<TracePrinter>(stderr);
  std::string document;
  JsonWriter json(&document);

  OpenFailure failure;
  std::unique_ptr<DriveSession> session = DriveSession::Open(options, trace.get(), &failure);
  if (session == nullptr) {
    PrintError(failure.message);
    if (failure.exitCode == kExitUsage) std::fputs(UsageHint().c_str(), stderr);
    if (options.json) {
      json.BeginObject();
      json.Key("device");
      json.String(options.device);
      json.Key("error");
      json.String(failure.message);
      json.Key("exit_code");
      json.Int(failure.exitCode);
      json.EndObject();
      Print(document);
    }
    return failure.exitCode;
  }

  if (options.json) {
    json.BeginObject();
    json.Key("device");
    json.String(session->Uri());
    json.Key("results");
    json.BeginArray();
  }
  int exitCode = kExitOk;
  for (const Command &command : options.commands) {
    Outcome outcome = Execute(*session, command);
    if (options.json) {
      json.BeginObject();
      RenderOutcomeJson(outcome, json);
      json.EndObject();
    }
    if (!Succeeded(outcome)) {
      PrintError(command.name + ": " + ErrorText(outcome));
      exitCode = ExitCodeOf(outcome);
      break;
    }
    if (!options.json) {
      std::string text;
      RenderText(outcome.record, 0, &text);
      Print(text);
    }
  }

  // The drive keeps what the commands did to it, failed or not.
  std::string saveError;
  const bool saved = session->Save(&saveError);
  if (!saved) {
    PrintError("cannot keep the drive's state: " + saveError);
    if (exitCode == kExitOk) exitCode = kExitCannotOpen;
  }
  if (options.json) {
    json.EndArray();
    if (!saved) {
      json.Key("save_error");
      json.String(saveError);
    }
    json.Key("exit_code");
    json.Int(exitCode);
    json.EndObject();
    Print(document);
  }
  return exitCode;
}

}  // namespace

int main(int argc, char **argv) { return Main(std::vector<std::string>(argv + 1, argv + argc)); }
