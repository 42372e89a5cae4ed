// The simulated drive's profile and state as line-based text: the form
// earlier versions kept it in, what `sim export` gives and `sim import`
// takes, and the settings' rows in the drive's database.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "sim/drive.h"

namespace tape::sim {

// The first line of every state file; the number is the format's version.
inline constexpr std::string_view kStateFileMagic = "lto-sim-state";
inline constexpr int kStateFileVersion = 1;

// The largest state file that is read. What the drive can hold within the
// tape's limits saves to well under it.
inline constexpr uint64_t kMaxStateFileBytes = uint64_t{1} << 30;
// The longest line that is read from a file.
inline constexpr size_t kMaxStateLineBytes = size_t{1} << 20;

struct SavedDrive {
  Profile profile;
  DriveState state;
};

// Receives the text of a state file a line at a time.
using StateFileSink = std::function<void(std::string_view)>;
void WriteStateFile(const Profile &profile, const DriveState &state, const StateFileSink &sink);
std::string FormatStateFile(const Profile &profile, const DriveState &state);

// Reads a state file a line at a time, holding nothing of the text: the
// tape is built as its lines come.
class StateFileParser {
 public:
  StateFileParser();
  ~StateFileParser();
  StateFileParser(const StateFileParser &) = delete;
  StateFileParser &operator=(const StateFileParser &) = delete;

  // A line without its newline. Empty, or what is wrong with the line
  // (naming it); after a wrong line the file is refused.
  std::string Line(std::string_view line);
  // The tape, when it is not given by lines: checked as if it had been.
  void UseTape(Tape tape);
  // After the last line: fills Saved, or says why the file is refused.
  std::string Finish(SavedDrive *saved);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// Fills Saved from a whole file's text. On failure Error names the line and
// what is wrong with it, and Saved is left unchanged.
bool ParseStateFile(std::string_view text, SavedDrive *saved, std::string *error);

// Why State could not be read back once saved (the limits loading
// enforces), or empty when it can be saved.
std::string UnsavableReason(const DriveState &state);

// Text fit for a terminal: control characters and bytes that are not UTF-8
// become \xNN, and after Most characters the rest becomes "...".
std::string Printable(std::string_view text, size_t most = std::string_view::npos);

// What a file of that mode is, for a message: "a FIFO", "a directory", ...
const char *KindOfFile(unsigned mode);
// "What Path: the system's last error", Path made printable.
std::string SystemError(const std::string &what, const std::string &path);

enum class LoadOutcome { Loaded, Missing, Failed };

// Reads the text state file at Path (following symbolic links); only a
// regular file is read, and opening it never waits.
LoadOutcome LoadStateFile(const std::string &path, SavedDrive *saved, std::string *error);

}  // namespace tape::sim
