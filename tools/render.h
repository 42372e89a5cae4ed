// The top layer: a command's outcome as the run shows it, as text, as
// JSON and as an exit code.
#pragma once

#include "tools/report.h"
#include "tools/result.h"

namespace ltoctl {

// The outcome in JSON: command, ok, status, error, then its fields.
Json OutcomeJson(const Outcome &outcome);

}  // namespace ltoctl
