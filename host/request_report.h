// What one request did, as the host reports it when asked: the calls of the
// routine, the commands it sent with their answers (bounded, decoded once),
// and the path the routine took where the driver's per-device state tells
// it. Whoever explains a result reads this, not the commands' bytes.
#pragma once

#include <cstdint>
#include <vector>

#include "host/observer.h"

namespace tape {

struct RequestResult {
  TAPE_STATUS status = TAPE_STATUS_SUCCESS;
  ULONG calls = 0;
  ULONG commands = 0;
  bool hung = false;  // the routine never ended the request
};

// Whether the drive answers TapeAlert, as the driver settled it on the
// first health query.
enum class TapeAlertSupport { Unprobed, Absent, Present, Invalid };

// Where the driver drew a health query's answer from.
enum class HealthSource { TapeAlert, ErrorCounters, None };

// The path the routine took, as the driver's per-device state tells it.
struct DriverPath {
  TapeAlertSupport tapeAlertBefore = TapeAlertSupport::Unprobed;
  TapeAlertSupport tapeAlertAfter = TapeAlertSupport::Unprobed;
  // A health query: the source of its answer, by its method and whether
  // the drive has TapeAlert. None for any other request, and for a query
  // the driver refused.
  HealthSource health = HealthSource::None;
};

// A request's commands are kept up to this many; the driver's routines
// send a handful.
inline constexpr size_t kReportedCommands = 64;

struct RequestReport {
  RequestResult result;
  std::vector<CommandTrace> commands;  // the first kReportedCommands sent
  ULONG commandsNotKept = 0;
  DriverPath path;

  // The last command with the operation code, or nullptr.
  const CommandTrace *Last(uint8_t opcode) const;
  // The last MODE SENSE or LOG SENSE of Page, or nullptr.
  const CommandTrace *LastOfPage(uint8_t opcode, uint8_t page) const;
  // The driver ended the request without sending a command.
  bool SentNothing() const { return commands.empty() && commandsNotKept == 0; }
  // Some answer said, as mere information, that the drive wants cleaning.
  bool CleaningRequested() const;

  void Clear();
  void Keep(const CommandTrace &command);
};

}  // namespace tape
