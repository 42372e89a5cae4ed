// The commands: each sends its request through the driver and describes
// the result; info gathers them all into one report.
#pragma once

#include <string>

#include "cli.h"
#include "device.h"
#include "report.h"

namespace ltoctl {

struct Outcome {
  std::string command;
  TAPE_STATUS status = TAPE_STATUS_SUCCESS;
  bool hung = false;    // the routine never ended the request
  std::string context;  // what was being done when it failed, if not the request itself
  std::string refusal;  // what the drive answered that ended the request, in words
  Record record;        // the result; on failure what was learnt before it
};

Outcome Execute(DriveSession &session, const Command &command);

bool Succeeded(const Outcome &outcome);
int ExitCodeOf(const Outcome &outcome);
// "no medium in the drive (TAPE_STATUS_NO_MEDIA)"
std::string ErrorText(const Outcome &outcome);

// The outcome's members in JSON: command, ok, status, error, then its fields.
void RenderOutcomeJson(const Outcome &outcome, JsonWriter &json);

}  // namespace ltoctl
