// The sim command: what an operator does to the simulated drive by hand
// (cartridges in and out, the write-protect switch, power, resets, faults,
// wear), one run per action of the command table's. Only the simulated
// drive takes it.
#pragma once

#include <string>

#include "tools/arguments.h"
#include "tools/device.h"
#include "tools/result.h"

namespace ltoctl {

Outcome RunSim(DriveSession &session, const Command &command, const SimRequest &request);

// Why the sim command is refused on Device.
std::string NotSimulatedError(const std::string &device);

}  // namespace ltoctl
