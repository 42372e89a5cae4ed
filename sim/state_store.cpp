// The drive's database on disk: its tables, a journal SQLite makes only of
// a file of its own, the runs of the tape read as they are used, and the
// import of a text state file of an earlier version.
#include "sim/state_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

namespace tape::sim {

namespace {

constexpr const char *kVfsName = "lto-sim";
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

const char *KindOf(mode_t mode) { return KindOfFile(mode); }

std::string DirectoryOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

// The journal is SQLite's own file beside the database: one that is a link,
// or not a plain file, was not made by it, and is never opened, so that
// nothing is written through it into another file or waits on a FIFO.
std::mutex refusalLock;
std::string refusal;  // why the last journal was refused

void RefuseJournal(const char *name, const struct stat &info) {
  const std::lock_guard<std::mutex> hold(refusalLock);
  refusal = "cannot use the journal " + Printable(name) + ": " +
            (S_ISREG(info.st_mode) ? std::string("a hard link to another file")
                                   : std::string(KindOf(info.st_mode))) +
            ", not a journal of the drive's database (move it away)";
}

std::string TakeRefusal() {
  const std::lock_guard<std::mutex> hold(refusalLock);
  return std::exchange(refusal, std::string());
}

// A test seam: with LTO_SIM_KILL_AT=N in the environment, the process is
// killed at its Nth write, truncation, flush or removal of a file of the
// database, before it is made, as a power loss or kill -9 would stop it.
std::atomic<long> writesLeft{0};

void MaybeKilled() {
  if (writesLeft.load() > 0 && writesLeft.fetch_sub(1) == 1) {
    (void)std::raise(SIGKILL);
  }
}

struct SeamFile {
  sqlite3_file base;
  sqlite3_file *real;
};

sqlite3_file *Real(sqlite3_file *file) { return reinterpret_cast<SeamFile *>(file)->real; }

int SeamClose(sqlite3_file *f) { return Real(f)->pMethods->xClose(Real(f)); }
int SeamRead(sqlite3_file *f, void *out, int n, sqlite3_int64 at) {
  return Real(f)->pMethods->xRead(Real(f), out, n, at);
}
int SeamWrite(sqlite3_file *f, const void *in, int n, sqlite3_int64 at) {
  MaybeKilled();
  return Real(f)->pMethods->xWrite(Real(f), in, n, at);
}
int SeamTruncate(sqlite3_file *f, sqlite3_int64 size) {
  MaybeKilled();
  return Real(f)->pMethods->xTruncate(Real(f), size);
}
int SeamSync(sqlite3_file *f, int flags) {
  MaybeKilled();
  return Real(f)->pMethods->xSync(Real(f), flags);
}
int SeamFileSize(sqlite3_file *f, sqlite3_int64 *size) {
  return Real(f)->pMethods->xFileSize(Real(f), size);
}
int SeamLock(sqlite3_file *f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int SeamUnlock(sqlite3_file *f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int SeamCheckReserved(sqlite3_file *f, int *out) {
  return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int SeamFileControl(sqlite3_file *f, int op, void *arg) {
  return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int SeamSectorSize(sqlite3_file *f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int SeamCharacteristics(sqlite3_file *f) {
  return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}

// No shared memory and no mapping: the database keeps a rollback journal.
const sqlite3_io_methods kSeamMethods = {1,
                                         SeamClose,
                                         SeamRead,
                                         SeamWrite,
                                         SeamTruncate,
                                         SeamSync,
                                         SeamFileSize,
                                         SeamLock,
                                         SeamUnlock,
                                         SeamCheckReserved,
                                         SeamFileControl,
                                         SeamSectorSize,
                                         SeamCharacteristics,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};

sqlite3_vfs *Base(sqlite3_vfs *vfs) { return static_cast<sqlite3_vfs *>(vfs->pAppData); }

int SeamOpen(sqlite3_vfs *vfs, sqlite3_filename name, sqlite3_file *file, int flags,
             int *outFlags) {
  constexpr int kJournals = SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL;
  struct stat info {};
  if (name != nullptr && (flags & kJournals) != 0 && ::lstat(name, &info) == 0 &&
      (!S_ISREG(info.st_mode) || info.st_nlink != 1)) {
    RefuseJournal(name, info);
    file->pMethods = nullptr;
    return SQLITE_CANTOPEN;
  }
  auto *seam = reinterpret_cast<SeamFile *>(file);
  seam->real = reinterpret_cast<sqlite3_file *>(seam + 1);
  const int opened = Base(vfs)->xOpen(Base(vfs), name, seam->real, flags, outFlags);
  seam->base.pMethods = seam->real->pMethods != nullptr ? &kSeamMethods : nullptr;
  return opened;
}

int SeamDelete(sqlite3_vfs *vfs, const char *name, int syncDirectory) {
  MaybeKilled();
  return Base(vfs)->xDelete(Base(vfs), name, syncDirectory);
}

// The VFS every drive's database is opened with: the system's own, with
// the journal checked and the test seam.
void RegisterVfs() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (const char *kill = std::getenv("LTO_SIM_KILL_AT")) {
      writesLeft = std::strtol(kill, nullptr, 10);
    }
    sqlite3_vfs *base = sqlite3_vfs_find(nullptr);
    static sqlite3_vfs vfs = *base;
    vfs.iVersion = std::min(base->iVersion, 3);
    vfs.szOsFile = static_cast<int>(sizeof(SeamFile)) + base->szOsFile;
    vfs.zName = kVfsName;
    vfs.pAppData = base;
    vfs.xOpen = SeamOpen;
    vfs.xDelete = SeamDelete;
    sqlite3_vfs_register(&vfs, 0);
  });
}

}  // namespace

// The tape's runs in the table `run`, read a chunk at a time.
class DatabaseRuns : public RunSource {
 public:
  DatabaseRuns(sqlite3 *db, uint64_t objects) : db_(db), objects_(objects) {
    load_ = Prepare(
        "SELECT idx, start, bytes_before, filemarks_before, kind, length FROM run WHERE idx >= ?1 "
        "ORDER BY idx LIMIT ?2");
    index_ = Prepare("SELECT idx FROM run WHERE start <= ?1 ORDER BY start DESC LIMIT 1");
  }
  ~DatabaseRuns() override {
    sqlite3_finalize(load_);
    sqlite3_finalize(index_);
  }
  DatabaseRuns(const DatabaseRuns &) = delete;
  DatabaseRuns &operator=(const DatabaseRuns &) = delete;

  void Load(size_t first, size_t count, std::vector<StoredRun> *runs) override {
    sqlite3_reset(load_);
    sqlite3_bind_int64(load_, 1, static_cast<sqlite3_int64>(first));
    sqlite3_bind_int64(load_, 2, static_cast<sqlite3_int64>(count));
    size_t expected = first;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(load_)) == SQLITE_ROW) {
      const StoredRun run{static_cast<uint64_t>(sqlite3_column_int64(load_, 2)),
                          static_cast<uint32_t>(sqlite3_column_int64(load_, 1)),
                          static_cast<uint32_t>(sqlite3_column_int64(load_, 3)),
                          static_cast<uint32_t>(sqlite3_column_int64(load_, 5)),
                          static_cast<TapeEntry::Kind>(sqlite3_column_int64(load_, 4))};
      // What the runs claim must hold together before anything relies on
      // it: a damaged row is refused, never followed.
      const bool valid =
          static_cast<size_t>(sqlite3_column_int64(load_, 0)) == expected &&
          sqlite3_column_int64(load_, 1) >= 0 && sqlite3_column_int64(load_, 1) <= UINT32_MAX &&
          sqlite3_column_int64(load_, 2) >= 0 && run.kind <= TapeEntry::Setmark &&
          sqlite3_column_int64(load_, 4) >= 0 && sqlite3_column_int64(load_, 5) >= 0 &&
          sqlite3_column_int64(load_, 5) <= 0xFFFFFF &&
          (run.kind == TapeEntry::Block || run.length == 0) && run.start < objects_ &&
          (expected != 0 || (run.start == 0 && run.bytesBefore == 0 && run.filemarksBefore == 0)) &&
          (runs->empty() || Follows(runs->back(), run));
      if (!valid) Damaged("a run of the tape does not follow the one before it");
      runs->push_back(run);
      expected++;
    }
    if (step != SQLITE_DONE) Damaged(Printable(sqlite3_errmsg(db_)));
    if (expected != first + count) Damaged("runs of the tape are missing");
    sqlite3_reset(load_);
  }

  size_t IndexAt(uint64_t position, size_t below) override {
    sqlite3_reset(index_);
    sqlite3_bind_int64(index_, 1, static_cast<sqlite3_int64>(position));
    const int step = sqlite3_step(index_);
    if (step != SQLITE_ROW && step != SQLITE_DONE) Damaged(Printable(sqlite3_errmsg(db_)));
    const auto found =
        step == SQLITE_ROW ? static_cast<size_t>(sqlite3_column_int64(index_, 0)) : 0;
    sqlite3_reset(index_);
    // The runs are in the order of their starts: past the ones kept as
    // they are, the last of those is as far as this says.
    return std::min(found, below - 1);
  }

 private:
  static bool Follows(const StoredRun &before, const StoredRun &run) {
    const uint64_t count = run.start > before.start ? run.start - before.start : 0;
    return count > 0 && run.bytesBefore == before.bytesBefore + count * before.length &&
           run.filemarksBefore ==
               before.filemarksBefore + (before.kind == TapeEntry::Filemark ? count : 0);
  }
  [[noreturn]] static void Damaged(const std::string &why) {
    throw std::runtime_error("the drive's database is damaged: " + why);
  }
  sqlite3_stmt *Prepare(const char *sql) {
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
        SQLITE_OK) {
      Damaged(Printable(sqlite3_errmsg(db_)));
    }
    return statement;
  }

  sqlite3 *db_;
  uint64_t objects_;
  sqlite3_stmt *load_ = nullptr;
  sqlite3_stmt *index_ = nullptr;
};

namespace {

// The statement's text made once; a failure is said in SQLite's words.
class Statement {
 public:
  Statement(sqlite3 *db, const char *sql) {
    ok_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) == SQLITE_OK;
  }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  bool Ok() const { return ok_; }
  sqlite3_stmt *operator*() const { return s_; }
  Statement &Bind(int index, uint64_t value) {
    sqlite3_bind_int64(s_, index, static_cast<sqlite3_int64>(value));
    return *this;
  }
  Statement &Bind(int index, std::string_view text) {
    sqlite3_bind_text(s_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // One step: SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return ok_ ? sqlite3_step(s_) : SQLITE_ERROR; }
  // Runs it to its end and makes it ready again.
  bool Run() {
    const bool done = Step() == SQLITE_DONE;
    sqlite3_reset(s_);
    return done;
  }
  uint64_t Number(int column) const {
    return static_cast<uint64_t>(sqlite3_column_int64(s_, column));
  }
  std::string_view Text(int column) const {
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s_, column));
    return text == nullptr
               ? std::string_view{}
               : std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(s_, column)));
  }

 private:
  sqlite3_stmt *s_ = nullptr;
  bool ok_ = false;
};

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
        "cannot use " + Printable(path) + ": not a regular file (" + KindOf(info.st_mode) + ")";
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
  if (std::string why = TakeRefusal(); !why.empty()) text = why;
  return text;
}

bool StateStore::Exec(const char *sql, std::string *error) {
  if (sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK) return true;
  *error = Failure("");
  return false;
}

bool StateStore::OpenDatabase(const std::string &file, std::chrono::milliseconds wait,
                              Problem *problem, std::string *error) {
  RegisterVfs();
  TakeRefusal();
  const int flags =
      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_EXRESCODE;
  if (sqlite3_open_v2(file.c_str(), &db_, flags, kVfsName) != SQLITE_OK) {
    *error = Failure("");
    return false;
  }
  sqlite3_extended_result_codes(db_, 1);
  sqlite3_db_config(db_, SQLITE_DBCONFIG_DEFENSIVE, 1, nullptr);
  sqlite3_busy_timeout(db_, static_cast<int>(wait.count()));
  // Damage in a page is found when it is read, not acted on.
  // Pages of 64 KiB, so that a block's bytes take few of them; a cache of
  // 16 MiB, past which a long command's pages go to the file before it
  // commits.
  if (!Exec("PRAGMA page_size = 65536; PRAGMA cache_size = -16384; PRAGMA cell_size_check = ON; "
            "PRAGMA journal_mode = DELETE; PRAGMA synchronous = FULL",
            error)) {
    return false;
  }
  // The run holds the drive from here on: another waits, then is told the
  // drive is busy.
  const int begun = sqlite3_exec(db_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr);
  if ((begun & 0xFF) == SQLITE_BUSY) {
    *problem = Problem::Busy;
    *error = "the simulated drive in " + Printable(path_) +
             " is busy: another run is using it (waited " + std::to_string(wait.count()) + " ms)";
    return false;
  }
  if (begun != SQLITE_OK) {
    *error = Failure("");
    return false;
  }
  inTransaction_ = true;
  // Holding the drive, this run alone writes a journal: one there now is
  // left over from a run stopped before it wrote a whole one (a hot one was
  // rolled back and removed as the transaction began), and goes.
  const char *journal = sqlite3_filename_journal(sqlite3_db_filename(db_, "main"));
  sqlite3_file *open = nullptr;
  sqlite3_file_control(db_, "main", SQLITE_FCNTL_JOURNAL_POINTER, static_cast<void *>(&open));
  struct stat info {};
  if (journal != nullptr && (open == nullptr || open->pMethods == nullptr) &&
      ::lstat(journal, &info) == 0 && S_ISREG(info.st_mode) && info.st_nlink == 1) {
    ::unlink(journal);
  }
  if (sqlite3_db_readonly(db_, "main") == 1) {
    *error = Printable(path_) +
             " is read-only: the drive's state could not be kept (make it writable, or use a copy)";
    return false;
  }
  return Prepare(error);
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

namespace {

// The rename into Path outlives a power loss.
void SyncDirectoryOf(const std::string &path) {
  const std::string directory = DirectoryOf(path);
  const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
}

// The bytes of the blocks an earlier version kept in the file at DataPath,
// as far as State's tape has data, into Data.
bool CopyOldData(const std::string &dataPath, const DriveState &state, BlockData &data,
                 std::string *error) {
  const int fd = ::open(dataPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;  // none kept
  struct stat info {};
  bool copied = true;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    const uint64_t want = state.tape.Bytes() - state.dataFrom;
    std::vector<uint8_t> buffer(size_t{1} << 20);
    for (uint64_t at = 0; copied && at < want;) {
      const ssize_t n = ::read(fd, buffer.data(),
                               static_cast<size_t>(std::min<uint64_t>(buffer.size(), want - at)));
      if (n <= 0) break;  // what is missing reads as missing
      copied = data.Append(at, std::span(buffer).first(static_cast<size_t>(n)));
      at += static_cast<uint64_t>(n);
    }
  }
  ::close(fd);
  if (!copied) *error = data.Problem();
  return copied;
}

// A text state file at Path is made a database beside it, then put in its
// place, the text kept under another name: a run that stops on the way
// leaves the text as it was, and the next run imports it again.
bool ImportText(const std::string &path, std::string *notice, std::string *error) {
  const std::string backup = path + StateStore::kTextBackup;
  const std::string building = path + ".importing";
  struct stat text {};
  struct stat kept {};
  if (::stat(path.c_str(), &text) != 0) {
    *error = SystemError("cannot examine", path);
    return false;
  }
  if (::lstat(backup.c_str(), &kept) == 0 && kept.st_ino != text.st_ino) {
    *error = "cannot import the text state file " + Printable(path) + ": " + Printable(backup) +
             " exists (move it away)";
    return false;
  }
  SavedDrive saved;
  if (LoadStateFile(path, &saved, error) != LoadOutcome::Loaded) return false;
  // What an import that stopped made, by this very name, goes first.
  struct stat left {};
  if (::lstat(building.c_str(), &left) == 0 && S_ISREG(left.st_mode)) ::unlink(building.c_str());
  ::unlink((building + "-journal").c_str());
  {
    StateStore::Problem problem{};
    std::unique_ptr<StateStore> store = StateStore::Open(building, &problem, error);
    if (store == nullptr) return false;
    if (!CopyOldData(path + ".data", saved.state, *store->Data(), error)) return false;
    if (!store->Save(saved.profile, saved.state, error)) return false;
  }
  if (::link(path.c_str(), backup.c_str()) != 0 && errno != EEXIST) {
    *error = SystemError("cannot keep the text state file as", backup);
    return false;
  }
  if (::rename(building.c_str(), path.c_str()) != 0) {
    *error = SystemError("cannot put the imported database in place of", path);
    return false;
  }
  SyncDirectoryOf(path);
  *notice = Printable(path) +
            " was a text state file of an earlier version: imported into a database; the text "
            "is kept as " +
            Printable(backup);
  return true;
}

}  // namespace

std::unique_ptr<StateStore> StateStore::Open(const std::string &path, Problem *problem,
                                             std::string *error, std::chrono::milliseconds wait) {
  *problem = Problem::Unusable;
  std::unique_ptr<StateStore> store(new StateStore());
  store->path_ = path;
  std::string start;
  if (!FileStart(path, &start, error)) return nullptr;
  if (start.starts_with(kStateFileMagic) && !ImportText(path, &store->notice_, error)) {
    return nullptr;
  }
  if (!CanKeep(path, error)) return nullptr;
  if (!store->OpenDatabase(path, wait, problem, error)) return nullptr;
  if (!store->Load(error)) return nullptr;
  store->data_ = std::make_shared<DatabaseBlockData>(store->db_, path);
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

bool StateStore::WriteTape(Tape &tape, std::string *error) {
  const size_t kept = std::min(tape.KeptRuns(), storedRuns_);
  if (kept == tape.RunCount() && kept == storedRuns_ && tape.Objects() == keptObjects_) return true;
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
  bool saved = same || WriteSettings(profile, state, error);
  std::optional<SavedDrive> next;
  if (saved && !same) next = SavedDrive{profile, state};
  state.tape = std::move(tape);
  saved = saved && WriteTape(state.tape, error);
  if (saved) {
    saved = Exec("COMMIT", error);
    inTransaction_ = !saved;
  }
  if (!saved) return false;
  if (next) kept_ = std::move(next);
  if (!more) return true;
  // Another run may take the drive between two commands: what this run
  // holds of it is then out of date, and the run stops rather than write
  // it over the other's.
  const uint64_t version = DataVersion();
  saved = Exec("BEGIN IMMEDIATE", error);
  inTransaction_ = saved;
  if (saved && DataVersion() != version) {
    *error = "another run used the simulated drive in " + Printable(path_) +
             " between this run's commands: the run stops";
    return false;
  }
  return saved;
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
