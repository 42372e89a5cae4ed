// The command lines of the table of SCSI commands per command (docs/ltoctl.md), and
// the SCSI commands a trace shows: what the target's tests run on the host
// and the guest's tests run through a Linux kernel's SCSI layer.
#pragma once

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ltoctl_run.h"

namespace target_test {

// The SCSI commands a trace shows after the binding, in order.
inline std::vector<std::string> CommandsSent(const std::string &trace) {
  std::vector<std::string> sent;
  std::istringstream lines(trace);
  bool binding = false;
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("trace: ", 0) == 0) binding = ltoctl_test::Contains(line, "binding:");
    if (binding || line.rfind("    ", 0) != 0 || line.size() < 5 || line[4] == ' ') continue;
    const std::string name = line.substr(4, line.find(':') - 4);
    sent.push_back(name.substr(0, name.find(" (")));
  }
  return sent;
}

// A table cell's comma-separated names.
inline std::vector<std::string> Names(const std::string &cell) {
  std::vector<std::string> names;
  std::istringstream list(cell);
  for (std::string name; std::getline(list, name, ',');) {
    const size_t first = name.find_first_not_of(' ');
    if (first != std::string::npos)
      names.push_back(name.substr(first, name.find_last_not_of(' ') - first + 1));
  }
  return names;
}

struct CommandLine {
  std::vector<std::string> args;
  // The SCSI commands it sends to the tests' iSCSI target's drive.
  std::vector<std::string> onTheTarget;
};

// Every row of the table that a drive other than the simulated one takes,
// in the table's order; empty when the table is not found.
inline std::vector<CommandLine> ReadmeCommandLines() {
  std::ifstream in(std::string(LTO_SOURCE_DIR) + "/docs/ltoctl.md");
  std::stringstream text;
  text << in.rdbuf();
  const std::string readme = text.str();
  const size_t start =
      readme.find("| Command line | SCSI commands sent | Direct | On the tests' iSCSI target |");
  std::vector<CommandLine> rows;
  if (start == std::string::npos) return rows;
  std::istringstream lines(readme.substr(start));
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  while (std::getline(lines, line) && line.rfind("| `", 0) == 0) {
    const size_t open = line.find('`') + 1, close = line.find('`', open);
    CommandLine row;
    std::istringstream words(line.substr(open, close - open));
    for (std::string word; words >> word;) row.args.push_back(word);
    if (row.args.front() == "sim") continue;  // the simulated drive's own
    std::vector<std::string> cells;
    std::istringstream cellText(line.substr(close + 1));
    for (std::string cell; std::getline(cellText, cell, '|');) cells.push_back(cell);
    if (cells.size() < 4) return {};
    // The target's own list where it differs, else the drive's.
    row.onTheTarget = Names(cells[3]);
    if (row.onTheTarget.empty()) row.onTheTarget = Names(cells[1]);
    rows.push_back(row);
  }
  return rows;
}

}  // namespace target_test
