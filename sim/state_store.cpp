// The drive's database on disk: what is checked before it is opened, its
// tables, and each command's transaction.
#include "sim/state_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "sim/state_import.h"
#include "sim/state_runs.h"
#include "sim/state_sql.h"
#include "sim/state_vfs.h"

namespace tape::sim {

namespace {

// The file's own marks: a database of another program is not taken for a
// drive.
constexpr int kApplicationId = 0x4C544F53;  // "LTOS"
constexpr int kSchemaVersion = 1;

constexpr const char *kSchema =
    "CREATE TABLE setting(key TEXT NOT NULL, value TEXT NOT NULL);"
    // One row per run of like objects: its first object's number, the bytes
    // and filemarks before it, its kind and block length. The count is the
    // distance to the next run's start.
    "CREATE TABLE run(idx INTEGER PRIMARY KEY, start INTEGER NOT NULL, bytes_before INTEGER NOT "
    "NULL, filemarks_before INTEGER NOT NULL, kind INTEGER NOT NULL, length INTEGER NOT NULL);"
    "CREATE UNIQUE INDEX run_start ON run(start);"
    "CREATE TABLE tape(id INTEGER PRIMARY KEY CHECK (id = 1), objects INTEGER NOT NULL);"
    "INSERT INTO tape VALUES (1, 0);"
    // The blocks' bytes, a row per write, keyed by the offset of its first
    // byte in the kept data.
    "CREATE TABLE data(at INTEGER PRIMARY KEY, bytes BLOB NOT NULL);";

// The first bytes of the file at Path, read without waiting on anything
// that is not a file; empty when there is no file.
bool FileStart(const std::string &path, std::string *start, std::string *error) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return true;
    *error = SystemError("cannot open", path);
    return false;
  }
  if (!S_ISREG(info.st_mode)) {
    *error =
        "cannot use " + Printable(path) + ": not a regular file (" + KindOfFile(info.st_mode) + ")";
    return false;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    *error = SystemError("cannot open", path);
    return false;
  }
  std::array<char, 16> bytes{};
  const ssize_t n = ::read(fd, bytes.data(), bytes.size());
  ::close(fd);
  if (n > 0) start->assign(bytes.data(), static_cast<size_t>(n));
  return true;
}

// Whether the state can be kept at Path, known before the drive is used:
// the file may be written (even root does not write a file marked
// read-only), and SQLite can make its journal beside it.
bool CanKeep(const std::string &path, std::string *error) {
  struct stat info {};
  std::string file = path;
  if (::stat(path.c_str(), &info) == 0) {
    if (::faccessat(AT_FDCWD, path.c_str(), W_OK, AT_EACCESS) != 0 || (info.st_mode & 0222) == 0) {
      *error = Printable(path) +
               " is read-only: the drive's state could not be kept (make it writable, or use a "
               "copy)";
      return false;
    }
    if (char *resolved = ::realpath(path.c_str(), nullptr)) {
      file = resolved;
      ::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath's own allocation
    }
  }
  const std::string directory = DirectoryOf(file);
  if (::faccessat(AT_FDCWD, directory.c_str(), W_OK | X_OK, AT_EACCESS) != 0) {
    *error =
        "the drive's state could not be kept: " + SystemError("cannot create a file in", directory);
    return false;
  }
  return true;
}

}  // namespace

std::string StateStore::Failure(const std::string &what) const {
  std::string text =
      (what.empty() ? "" : what + " ") + Printable(path_) + ": " + Printable(sqlite3_errmsg(db_));
  const int error = sqlite3_system_errno(db_);
  if (error != 0) text += " (" + std::string(std::strerror(error)) + ")";
  if (std::string why = TakeJournalRefusal(); !why.empty()) text = why;
  return text;
}

bool StateStore::Exec(const char *sql, std::string *error) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  *error = Failure("");
  return false;
}

bool StateStore::OpenDatabase(const std::string &file, std::chrono::milliseconds wait,
                              Problem *problem, std::string *error) {
  const char *vfs = DatabaseVfs();
  TakeJournalRefusal();
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  if (sqlite3_open_v2(file.c_str(), &db_, flags, vfs) != SQLITE_OK) {
    *error = Failure("");
    return false;
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_busy_timeout(db_, static_cast<int>(wait.count()));
  // Damage in a page is found when it is read, not acted on.
  // Pages of 64 KiB, so that a block's bytes take few of them; a cache of
  // 4 MiB, past which a long command's pages go to the file before it
  // commits (a larger one costs more to touch than it saves in a write).
  if (!Exec("PRAGMA page_size = 65536; PRAGMA cache_size = -4096; PRAGMA cell_size_check = ON; "
            "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL",
            error)) {
    return false;
  }
  if (!Begin(problem, error)) return false;
  if (sqlite3_db_readonly(db_, "main") == 1) {
    *error = Printable(path_) +
             " is read-only: the drive's state could not be kept (make it writable, or use a copy)";
    return false;
  }
  return Prepare(error);
}

bool StateStore::Begin(Problem *problem, std::string *error) {
  // A run that changes the drive holds it from here on: another waits, then
  // is told the drive is busy. One that only reads shares it with others
  // that read, and waits only for a run committing its changes.
  const bool changes = access_ == Access::Change;
  if (!changes) DropStaleJournalIfFree();
  int begun = sqlite3_exec(db_, changes ? "BEGIN IMMEDIATE" : "BEGIN", nullptr, nullptr, nullptr);
  if (begun == SQLITE_OK) {
    inTransaction_ = true;
    if (!changes) {
      begun = sqlite3_exec(db_, "SELECT count(*) FROM sqlite_schema", nullptr, nullptr, nullptr);
    }
  }
  if ((begun & 0xFF) == SQLITE_BUSY) {
    *problem = Problem::Busy;
    *error = Busy();
    return false;
  }
  if (begun != SQLITE_OK) {
    *error = Failure("");
    return false;
  }
  writing_ = changes;
  if (changes) DropStaleJournal();
  return true;
}

std::string StateStore::Busy() const {
  return "the simulated drive in " + Printable(path_) +
         " is busy: another run is using it (waited " + std::to_string(wait_.count()) + " ms)";
}

// Holding the drive, this run alone writes a journal: one there now is left
// over from a run stopped before it wrote a whole one (a hot one was rolled
// back and removed as the transaction began), and goes.
void StateStore::DropStaleJournal() {
  const char *journal = sqlite3_filename_journal(sqlite3_db_filename(db_, "main"));
  sqlite3_file *open = nullptr;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, static_cast<void *>(&open));
  struct stat info {};
  if (journal != nullptr && (open == nullptr || open->pMethods == nullptr) &&
      ::lstat(journal, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1) {
    ::unlink(journal);
  }
}

// A run that reads takes the write lock for a moment, when no other run
// holds it, to put back what a killed run left or drop its stale journal.
void StateStore::DropStaleJournalIfFree() {
  const char *journal = sqlite3_filename_journal(sqlite3_db_filename(db_, "main"));
  struct stat info {};
  if (journal == nullptr || ::lstat(journal, &info) != 0) return;
  sqlite3_busy_timeout(db_, 0);
  if (sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK) {
    DropStaleJournal();
    sqlite3_exec(db_, "COMMIT", nullptr, nullptr, nullptr);
  }
  sqlite3_busy_timeout(db_, static_cast<int>(wait_.count()));
}

bool StateStore::Writable(std::string *error) {
  if (writing_) return true;
  // A run that reads cannot wait for the write lock while it reads: the
  // run holding that lock would wait for it to commit. It ends its reading
  // and waits as a run that changes the drive; what it read stays true
  // only when no other run changed the drive in between.
  const uint64_t version = DataVersion();
  Exec("COMMIT", error);
  const int begun = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  inTransaction_ = begun == SQLITE_OK;
  if (begun != SQLITE_OK) {
    *error = (begun & 0xFF) == SQLITE_BUSY ? Busy() : Failure("");
    return false;
  }
  if (DataVersion() != version) {
    *error = "another run changed the simulated drive in " + Printable(path_) +
             " while this run read it: the run stops";
    return false;
  }
  writing_ = true;
  DropStaleJournal();
  return true;
}

// Makes the tables of a new database, or checks that an old one is a
// drive's.
bool StateStore::Prepare(std::string *error) {
  Statement version(db_, "PRAGMA user_version");
  Statement application(db_, "PRAGMA application_id");
  Statement tables(db_, "SELECT count(*) FROM sqlite_schema");
  if (version.Step() != SQLITE_ROW || application.Step() != SQLITE_ROW ||
      tables.Step() != SQLITE_ROW) {
    *error = Failure("cannot read");
    return false;
  }
  if (tables.Number(0) == 0 && version.Number(0) == 0 && application.Number(0) == 0) {
    if (!Writable(error)) return false;
    const std::string schema = std::string(kSchema) +
                               "PRAGMA application_id = " + std::to_string(kApplicationId) +
                               "; PRAGMA user_version = " + std::to_string(kSchemaVersion) + ";";
    return Exec(schema.c_str(), error);
  }
  if (application.Number(0) != static_cast<uint64_t>(kApplicationId)) {
    *error = "cannot use " + Printable(path_) + ": a database, but not of a simulated drive";
    return false;
  }
  if (version.Number(0) != kSchemaVersion) {
    *error = "cannot use " + Printable(path_) + ": a simulated drive's database of version " +
             std::to_string(version.Number(0)) + ", not " + std::to_string(kSchemaVersion);
    return false;
  }
  return true;
}

bool StateStore::Load(std::string *error) {
  Statement settings(db_, "SELECT key, value FROM setting ORDER BY rowid");
  Statement tape(db_, "SELECT objects, (SELECT coalesce(max(idx) + 1, 0) FROM run) FROM tape");
  if (!settings.Ok() || tape.Step() != SQLITE_ROW) {
    *error = Failure("cannot read");
    return false;
  }
  const uint64_t objects = tape.Number(0);
  storedRuns_ = static_cast<size_t>(tape.Number(1));
  keptObjects_ = objects;
  StateFileParser parser;
  std::string problem =
      parser.Line(std::string(kStateFileMagic) + " " + std::to_string(kStateFileVersion));
  bool any = false;
  int step = SQLITE_ROW;
  while (problem.empty() && (step = settings.Step()) == SQLITE_ROW) {
    any = true;
    problem = parser.Line(std::string(settings.Text(0)) + " " + std::string(settings.Text(1)));
  }
  if (problem.empty() && step != SQLITE_DONE) {
    *error = Failure("cannot read");
    return false;
  }
  if (problem.empty() && !any) {
    if (objects != 0 || storedRuns_ != 0) problem = "a tape without a drive";
    if (problem.empty()) return true;  // a new database: no drive yet
  }
  if (objects > kMaxTapeObjects || storedRuns_ > kMaxTapeRuns ||
      (storedRuns_ == 0) != (objects == 0)) {
    problem = "the tape's size is damaged";
  }
  if (problem.empty()) problem = parser.Line("end");
  SavedDrive saved;
  if (problem.empty()) {
    runs_ = std::make_shared<DatabaseRuns>(db_, objects);
    try {
      parser.UseTape(Tape(runs_, storedRuns_, objects));
      problem = parser.Finish(&saved);
    } catch (const std::exception &damage) {
      problem = damage.what();
    }
  }
  if (!problem.empty()) {
    *error = Printable(path_) + ": " + problem;
    return false;
  }
  Keep(saved.profile, saved.state);
  loaded_ = std::move(saved);
  return true;
}

std::unique_ptr<StateStore> StateStore::Open(const std::string &path, Problem *problem,
                                             std::string *error, std::chrono::milliseconds wait,
                                             Access access) {
  *problem = Problem::Unusable;
  std::unique_ptr<StateStore> store(new StateStore());
  store->path_ = path;
  store->wait_ = wait;
  store->access_ = access;
  std::string start;
  if (!FileStart(path, &start, error)) return nullptr;
  if (start.starts_with(kStateFileMagic) && !ImportTextStateFile(path, &store->notice_, error)) {
    return nullptr;
  }
  if (!CanKeep(path, error)) return nullptr;
  if (!store->OpenDatabase(path, wait, problem, error)) return nullptr;
  if (!store->Load(error)) return nullptr;
  StateStore *changing = store.get();
  store->data_ = std::make_shared<DatabaseBlockData>(
      store->db_, path, [changing](std::string *why) { return changing->Writable(why); });
  *problem = Problem::None;
  return store;
}

StateStore::~StateStore() {
  runs_.reset();
  data_.reset();
  if (inTransaction_) sqlite3_exec(db_, "ROLLBACK", nullptr, nullptr, nullptr);
  sqlite3_close_v2(db_);
}

std::optional<SavedDrive> StateStore::TakeLoaded() { return std::exchange(loaded_, std::nullopt); }

void StateStore::Keep(const Profile &profile, DriveState &state) {
  Tape tape = std::exchange(state.tape, Tape{});
  kept_ = SavedDrive{profile, state};
  state.tape = std::move(tape);
}

bool StateStore::WriteSettings(const Profile &profile, const DriveState &state,
                               std::string *error) {
  Statement clear(db_, "DELETE FROM setting");
  Statement insert(db_, "INSERT INTO setting(key, value) VALUES (?1, ?2)");
  if (!clear.Run() || !insert.Ok()) {
    *error = Failure("cannot write");
    return false;
  }
  bool written = true;
  WriteStateFile(profile, state, [&](std::string_view line) {
    if (line.ends_with('\n')) line.remove_suffix(1);
    const size_t space = line.find(' ');
    const std::string_view key = line.substr(0, space);
    if (key == kStateFileMagic || key == "end" || key.starts_with("tape.block") ||
        key.starts_with("tape.filemark") || key.starts_with("tape.setmark")) {
      return;
    }
    const std::string_view value = space == std::string_view::npos ? "" : line.substr(space + 1);
    written = written && insert.Bind(1, key).Bind(2, value).Run();
  });
  if (!written) *error = Failure("cannot write");
  return written;
}

bool StateStore::TapeChanged(const Tape &tape) const {
  const size_t kept = std::min(tape.KeptRuns(), storedRuns_);
  return kept != tape.RunCount() || kept != storedRuns_ || tape.Objects() != keptObjects_;
}

bool StateStore::WriteTape(Tape &tape, std::string *error) {
  if (!TapeChanged(tape)) return true;
  const size_t kept = std::min(tape.KeptRuns(), storedRuns_);
  Statement cut(db_, "DELETE FROM run WHERE idx >= ?1");
  Statement insert(db_,
                   "INSERT INTO run(idx, start, bytes_before, filemarks_before, kind, length) "
                   "VALUES (?1, ?2, ?3, ?4, ?5, ?6)");
  Statement objects(db_, "UPDATE tape SET objects = ?1");
  bool written = cut.Bind(1, kept).Run();
  for (size_t i = kept; written && i < tape.RunCount(); i++) {
    const StoredRun &run = tape.StoredAt(i);
    written = insert.Bind(1, i)
                  .Bind(2, run.start)
                  .Bind(3, run.bytesBefore)
                  .Bind(4, run.filemarksBefore)
                  .Bind(5, uint64_t{run.kind})
                  .Bind(6, run.length)
                  .Run();
  }
  written = written && objects.Bind(1, tape.Objects()).Run();
  if (!written) {
    *error = Failure("cannot write");
    return false;
  }
  storedRuns_ = tape.RunCount();
  keptObjects_ = tape.Objects();
  tape.MarkKept();
  return true;
}

bool StateStore::Save(const Profile &profile, DriveState &state, std::string *error, bool more) {
  const std::string reason = UnsavableReason(state);
  if (!reason.empty()) {
    *error = "cannot save " + Printable(path_) + ": " + reason;
    return false;
  }
  // The tape is set aside while the rest is compared: it is kept by its
  // runs, from the first one changed.
  Tape tape = std::exchange(state.tape, Tape{});
  const bool same = kept_ && kept_->profile == profile && kept_->state == state;
  state.tape = std::move(tape);
  bool saved = (same && !TapeChanged(state.tape)) || Writable(error);
  std::optional<SavedDrive> next;
  if (saved && !same) {
    tape = std::exchange(state.tape, Tape{});
    saved = WriteSettings(profile, state, error);
    if (saved) next = SavedDrive{profile, state};
    state.tape = std::move(tape);
  }
  saved = saved && WriteTape(state.tape, error);
  if (saved) {
    saved = Exec("COMMIT", error);
    inTransaction_ = !saved;
  }
  if (!saved) return false;
  writing_ = false;
  if (next) kept_ = std::move(next);
  if (!more) return true;
  // Another run may take the drive between two commands: what this run
  // holds of it is then out of date, and the run stops rather than write
  // it over the other's or tell what the drive no longer holds.
  const uint64_t version = DataVersion();
  Problem problem{};
  if (!Begin(&problem, error)) return false;
  if (DataVersion() != version) {
    *error = "another run used the simulated drive in " + Printable(path_) +
             " between this run's commands: the run stops";
    return false;
  }
  return true;
}

uint64_t StateStore::DataVersion() const {
  Statement version(db_, "PRAGMA data_version");
  return version.Step() == SQLITE_ROW ? version.Number(0) : 0;
}

Profile StateStore::NewUnit(Profile profile) const {
  std::string where = path_;
  const char *file = sqlite3_db_filename(db_, "main");
  if (file != nullptr && *file != '\0') where = file;
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (const char c : where) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  profile.serialNumber = static_cast<uint32_t>(hash % (kSerialNumbers - 1)) + 1;
  return profile;
}

}  // namespace tape::sim
