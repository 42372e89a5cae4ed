// The top layer: a command's outcome as the run shows it, as text, as
// JSON and as an exit code.
#pragma once

#include <string>

#include "tools/report.h"
#include "tools/result.h"

namespace ltoctl {

bool Succeeded(const Outcome &outcome);
int ExitCodeOf(const Outcome &outcome);
// "no medium in the drive (TAPE_STATUS_NO_MEDIA)"
std::string ErrorText(const Outcome &outcome);

// The outcome in JSON: command, ok, status, error, then its fields.
Json OutcomeJson(const Outcome &outcome);

}  // namespace ltoctl
