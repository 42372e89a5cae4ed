// The simulated drive kept in a database file, so that one run of a program
// after another works on the same drive and tape: its profile and settings,
// the tape as runs, and the blocks' bytes. SQLite locks the file, commits
// each change whole through its journal and writes only the pages a change
// touches; the drive is read from it only as far as it is used.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "sim/drive.h"
#include "sim/state_blocks.h"
#include "sim/state_file.h"

struct sqlite3;

namespace tape::sim {

class DatabaseRuns;

// One run's use of a drive's database. The run holds the drive, as a real
// device serves one user at a time, from opening to the end; each command's
// changes are committed whole when it has been reported.
class StateStore {
 public:
  enum class Problem { None, Busy, Unusable };
  // What a run means to do with the drive. One that changes it holds it
  // from the start, so that runs that change it take turns. One that only
  // reads shares it with others that read; should it change the drive all
  // the same (a unit attention reported is taken), it then waits for the
  // drive as one that changes it, and stops when another run changed the
  // drive in between.
  enum class Access { Change, Read };
  static constexpr std::chrono::milliseconds kBusyWait{3000};

  // Opens the database at Path (made when there is none), waiting at most
  // Wait for a run that holds the drive, and reads the drive from it; what
  // is read is of the drive as committed, whatever a run changing it holds
  // uncommitted. A
  // text state file of an earlier version at Path is imported first, once:
  // the text is kept beside it as Path.text (Notice() says so).
  static std::unique_ptr<StateStore> Open(const std::string &path, Problem *problem,
                                          std::string *error,
                                          std::chrono::milliseconds wait = kBusyWait,
                                          Access access = Access::Change);
  // What was not committed is rolled back.
  ~StateStore();
  StateStore(const StateStore &) = delete;
  StateStore &operator=(const StateStore &) = delete;

  // What the database held, or nullptr when it held no drive yet or it has
  // been taken. Its tape reads its runs from the database as it is used.
  const SavedDrive *Loaded() const { return loaded_ ? &*loaded_ : nullptr; }
  std::optional<SavedDrive> TakeLoaded();

  // Writes what changed since the last commit (the settings when they
  // differ, the runs from the first one changed, the data as it was
  // written) and commits it; with More, the drive stays held for the
  // run's next command.
  bool Save(const Profile &profile, DriveState &state, std::string *error, bool more = false);

  // Where the drive keeps the bytes of its blocks: in the database, within
  // the transaction each command commits.
  std::shared_ptr<BlockData> Data() const { return data_; }

  // Profile as the profile of a new unit kept at this path: its own serial
  // number, derived from the path when the database is made and kept in it.
  Profile NewUnit(Profile profile) const;

  // What a person should be told once, such as an import; empty when
  // nothing.
  const std::string &Notice() const { return notice_; }

  // The suffix of the backup an import keeps of a text state file.
  static constexpr const char *kTextBackup = ".text";

 private:
  StateStore() = default;
  bool OpenDatabase(const std::string &file, std::chrono::milliseconds wait, Problem *problem,
                    std::string *error);
  // Begins a command's transaction: as Access_ says, with the write lock or
  // reading.
  bool Begin(Problem *problem, std::string *error);
  // Takes the write lock, if this transaction does not hold it yet.
  bool Writable(std::string *error);
  void DropStaleJournal();
  void DropStaleJournalIfFree();
  std::string Busy() const;
  bool Prepare(std::string *error);
  bool Load(std::string *error);
  bool WriteSettings(const Profile &profile, const DriveState &state, std::string *error);
  bool TapeChanged(const Tape &tape) const;
  bool WriteTape(Tape &tape, std::string *error);
  bool Exec(const char *sql, std::string *error);
  // Changes when another connection commits.
  uint64_t DataVersion() const;
  std::string Failure(const std::string &what) const;
  // Remembers the drive as committed: all but its tape.
  void Keep(const Profile &profile, DriveState &state);

  std::string path_;
  sqlite3 *db_ = nullptr;
  std::chrono::milliseconds wait_ = kBusyWait;
  Access access_ = Access::Change;
  bool inTransaction_ = false;
  bool writing_ = false;  // this transaction holds the write lock
  std::optional<SavedDrive> loaded_;
  std::shared_ptr<DatabaseBlockData> data_;
  std::shared_ptr<DatabaseRuns> runs_;
  std::optional<SavedDrive> kept_;  // without its tape
  uint64_t keptObjects_ = 0;
  size_t storedRuns_ = 0;  // rows of the table of runs
  std::string notice_;
};

}  // namespace tape::sim
