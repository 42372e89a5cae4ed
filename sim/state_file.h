// The simulated drive's profile and state as a line-based text file, so that
// one run of a program after another works on the same drive and tape.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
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

enum class LoadOutcome { Loaded, Missing, Failed };

// Reads the file at Path (following symbolic links); only a regular file is
// read, and opening it never waits.
LoadOutcome LoadStateFile(const std::string &path, SavedDrive *saved, std::string *error);

// Writes a new file beside the one at Path, flushes it and its directory, and
// renames it over the old one, so that a reader or a power loss sees the old
// state or the new one. A symbolic link at Path keeps pointing at the file,
// which keeps its permissions and owner.
bool SaveStateFile(const std::string &path, const Profile &profile, const DriveState &state,
                   std::string *error);

// One run's use of a state file. The drive is locked for the run, as a real
// device serves one user at a time; before the first command it is known
// that the state can be kept; and the file is written back only when the
// drive changed.
class StateStore {
 public:
  enum class Problem { None, Busy, Unusable };
  static constexpr std::chrono::milliseconds kLockWait{3000};

  // Locks the drive at Path (waiting at most Wait for another run to end),
  // removes what an interrupted save under the lock left, loads the file if there is one
  // and makes sure a new one can be written in its place.
  static std::unique_ptr<StateStore> Open(const std::string &path, Problem *problem,
                                          std::string *error,
                                          std::chrono::milliseconds wait = kLockWait);
  ~StateStore();
  StateStore(const StateStore &) = delete;
  StateStore &operator=(const StateStore &) = delete;

  // What the file held, or nullptr when there was no file yet or it has
  // been taken.
  const SavedDrive *Loaded() const { return loaded_ ? &*loaded_ : nullptr; }
  // Hands what the file held over to the drive, so that one copy of the
  // tape is kept; the store remembers only how to tell it changed.
  std::optional<SavedDrive> TakeLoaded();

  // Writes the drive back unless it is as it was loaded. The tape is set
  // aside while the rest is compared, and put back.
  bool Save(const Profile &profile, DriveState &state, std::string *error);

  // The data file beside the state file, where the drive keeps the bytes
  // of its blocks: opened under the lock, holding no more than the loaded
  // state's tape has data for.
  std::shared_ptr<BlockData> Data() const { return data_; }
  // The data file beside the state file at Path.
  static std::string DataPath(const std::string &path);

  // Profile as the profile of a new unit kept at this path: its own serial
  // number, derived from the path when the file is made and kept in it.
  Profile NewUnit(Profile profile) const;

  // The lock file beside the state file at Path.
  static std::string LockPath(const std::string &path);

 private:
  StateStore() = default;
  // Takes the lock beside the file, waiting at most Wait.
  bool Lock(std::chrono::milliseconds wait, Problem *problem, std::string *error);
  // Whether a new state can be written in place of the file.
  bool CanKeep(std::string *error) const;
  // Opens the data file (made as the state file would be) and cuts what a
  // run that did not save appended to it.
  bool OpenData(std::string *error);
  // Remembers the drive as saved: all but its tape, and its tape's revision.
  void Keep(const Profile &profile, DriveState &state);

  std::string path_;    // as given
  std::string target_;  // the file itself, past any symbolic links
  int lock_ = -1;
  int journal_ = -1;  // the lock file, when it can be written
  std::optional<SavedDrive> loaded_;
  std::shared_ptr<FileBlockData> data_;
  // What was loaded or saved last, but its tape; and its tape's revision
  // and fingerprint.
  std::optional<SavedDrive> kept_;
  uint64_t keptRevision_ = 0;
  uint64_t keptFingerprint_ = 0;
};

}  // namespace tape::sim
