// The families' front: which family runs a command the table read, and
// what the run needs to know of it before it runs.
#pragma once

#include <string>

#include "tools/arguments.h"
#include "tools/device.h"
#include "tools/result.h"

namespace ltoctl {

Outcome Execute(DriveSession &session, const Command &command);
// scan and metrics find and open drives of their own: they run alone, in
// place of Execute, with no drive opened for them.
bool RunsAlone(const Command &command);
Outcome ExecuteAlone(const Options &options, const Command &command);

// read with no FILE: its data goes to standard output.
bool WritesStandardOutput(const Command &command);
// The sim command: only the simulated drive takes it.
bool NeedsSimulatedDrive(const Command &command);

}  // namespace ltoctl
