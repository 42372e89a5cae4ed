// The commands ltoctl sends itself, for what no request of the driver
// answers (the serial number, log pages, the medium's block descriptor),
// and the driver's own READ POSITION answers as its request's report gives
// them, all typed.
// Each is sent only in a form the driver uses with the drive.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/device.h"
#include "tools/result.h"

namespace ltoctl {

// Who refused a command the tool sent itself, and how: What names it.
Refusal RefusalOf(const DirectAnswer &answer, const std::string &what);

// The unit serial number page of the drive's vital product data.
Fact<std::string> ReadSerialNumber(DriveSession &session);

struct LogParameter {
  uint16_t code = 0;
  std::vector<uint8_t> value;
  bool cut = false;  // the page ended inside the value
  // The value as an unsigned number; nullopt when it is cut, empty or
  // wider than 64 bits.
  std::optional<uint64_t> Number() const;
};

// A log page read with LOG SENSE (cumulative values), its parameters
// bounded by what the page says it holds and what the drive sent.
struct LogPage {
  uint8_t code = 0;
  TAPE_STATUS status = TAPE_STATUS_SUCCESS;
  Refusal refusal;  // when the drive did not give the page
  std::vector<LogParameter> parameters;
  // The page as it came, header included, as far as its length says.
  std::vector<uint8_t> bytes;
  bool ok() const { return status == TAPE_STATUS_SUCCESS; }
};
LogPage ReadLogPage(DriveSession &session, uint8_t page, const std::string &what);
// The answer of a LOG SENSE of Page already sent; false when it is not that
// page.
bool ParseLogPage(const std::vector<uint8_t> &answer, uint8_t page, LogPage *log);
// The TapeAlert flags set in the page (bit n-1 for flag n): a flag is set
// when its value has a byte that is not zero.
uint64_t TapeAlertBits(const LogPage &page);

// The medium as the mode parameter header and block descriptor give it,
// with the same MODE SENSE the driver's media requests send (a block
// length of 0: variable).
Fact<ScsiModeHeader> ReadBlockDescriptor(DriveSession &session);

// A TEST UNIT READY, as the tool sends it of its own.
std::vector<uint8_t> TestUnitReadyCdb();

// A READ POSITION answer: the short form gives the block, the long forms
// the file (filemarks passed) too.
struct PositionAnswer {
  uint8_t form = 0;  // the command's byte 1
  bool beginning = false;
  bool end = false;      // past the early-warning point
  bool unknown = false;  // the drive cannot give its block position
  uint64_t block = 0;
  std::optional<uint64_t> file;
};
// Nullopt when the command was not answered or its answer is too short.
std::optional<PositionAnswer> PositionAnswerOf(const tape::CommandTrace &sent);

}  // namespace ltoctl
