// The sim command: what an operator does to the simulated drive by hand
// (cartridges in and out, the write-protect switch, power, resets, faults,
// wear), one table row per action. Only the simulated drive takes it.
#pragma once

#include <string>
#include <vector>

#include "tools/commands.h"

namespace ltoctl {

struct SimActionSpec {
  const char *name;
  const char *synopsis;  // "insert [KIND] [--generation N] ..."
  const char *help;
  std::vector<const char *> options;  // of SimOptions(), the ones this action takes
  size_t minArgs;                     // after the action's name
  size_t maxArgs;
  // Checks what was given and fills the request; throws UsageError.
  void (*finish)(const Given &given, SimRequest *request);
  Outcome (*run)(DriveSession &session, tape::sim::SimDrive &drive, const Command &command);
};

const std::vector<SimActionSpec> &SimActions();
// Every option of every action, for the command's row.
const std::vector<OptionSpec> &SimOptions();

void FinishSim(const Given &given, Command *command);
Outcome RunSim(DriveSession &session, const Command &command);

bool NeedsSimulatedDrive(const Command &command);
// Why the sim command is refused on Device.
std::string NotSimulatedError(const std::string &device);

}  // namespace ltoctl
