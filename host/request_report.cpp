/*
 * Answers questions about one request's kept commands, searching from the newest backwards so that
 * the latest match wins. Keep caps the kept commands at kReportedCommands and counts the rest, and
 * Clear readies the report for the next request.
 */
#include "host/request_report.h"

#include <algorithm>

namespace tape {

const CommandTrace *RequestReport::Last(uint8_t opcode) const {
  for (auto it = commands.rbegin(); it != commands.rend(); ++it) {
    if (!it->cdb.empty() && it->cdb[0] == opcode) return &*it;
  }
  return nullptr;
}

const CommandTrace *RequestReport::LastOfPage(uint8_t opcode, uint8_t page) const {
  for (auto it = commands.rbegin(); it != commands.rend(); ++it) {
    if (!it->cdb.empty() && it->cdb[0] == opcode && it->facts.page == page) return &*it;
  }
  return nullptr;
}

bool RequestReport::CleaningRequested() const {
  return std::any_of(commands.begin(), commands.end(),
                     [](const CommandTrace &command) { return command.facts.CleaningRequested(); });
}

void RequestReport::Clear() {
  result = {};
  commands.clear();
  commandsNotKept = 0;
  path = {};
}

void RequestReport::Keep(const CommandTrace &command) {
  // The 65th command and every later one are counted, not kept.
  if (commands.size() < kReportedCommands) {
    commands.push_back(command);
  } else {
    commandsNotKept++;
  }
}

}  // namespace tape
