// The drive's database on disk: one run at a time, each change whole,
// nothing left behind, the file kept as the user made it, nothing written
// through a link into another file, and nothing that waits forever.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

#include "sim/state_file.h"
#include "sim/state_store.h"
#include "tests/support/child_process.h"

namespace {

using namespace std::chrono_literals;
using namespace std::string_literals;
using tape::sim::DriveState;
using tape::sim::Profile;
using tape::sim::SavedDrive;
using tape::sim::StateStore;
using tape::sim::TapeEntry;

std::string ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

struct stat StatOf(const std::string &path) {
  struct stat info {};
  EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
  return info;
}

class StateStoreOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/lto-store-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    dir_ = pattern;
    path_ = dir_ + "/drive";
  }
  void TearDown() override {
    ::chmod(dir_.c_str(), 0755);
    std::filesystem::remove_all(dir_);
  }

  std::unique_ptr<StateStore> Open(StateStore::Problem expected = StateStore::Problem::None,
                                   std::chrono::milliseconds wait = 100ms) {
    StateStore::Problem problem{};
    error_.clear();
    std::unique_ptr<StateStore> store = StateStore::Open(path_, &problem, &error_, wait);
    EXPECT_EQ(problem, expected) << error_;
    EXPECT_EQ(store != nullptr, expected == StateStore::Problem::None) << error_;
    return store;
  }

  std::set<std::string> Names() const {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir_)) {
      names.insert(entry.path().filename());
    }
    return names;
  }

  // A drive with a mark on its tape, saved at the path.
  DriveState SaveOne() {
    DriveState state;
    state.tape.Append(TapeEntry{TapeEntry::Filemark, 0});
    std::unique_ptr<StateStore> store = Open();
    EXPECT_NE(store, nullptr);
    if (store != nullptr) {
      EXPECT_TRUE(store->Save(Profile{}, state, &error_)) << error_;
    }
    return state;
  }

  std::string dir_, path_, error_;
};

// Runs Check as a user who owns nothing here: in a child process that
// gives up root when the tests run as root.
bool AsAnotherUser(const std::function<bool()> &check) {
  if (::geteuid() != 0) return check();
  const pid_t child = ::fork();
  if (child == 0) {
    constexpr uid_t kNobody = 65534;
    const bool dropped = ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
    ::_exit(dropped && check() ? 0 : 1);
  }
  int status = 0;
  return child > 0 && ::waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

TEST_F(StateStoreOnDisk, OneRunAtATimeHoldsTheDrive) {
  std::unique_ptr<StateStore> first = Open();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->Loaded(), nullptr);  // no drive yet
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(Open(StateStore::Problem::Busy, 200ms), nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 200ms);
  EXPECT_NE(error_.find("is busy: another run is using it"), std::string::npos) << error_;
  // Between its commands the run keeps the drive.
  DriveState state;
  ASSERT_TRUE(first->Save(Profile{}, state, &error_, true)) << error_;
  EXPECT_EQ(Open(StateStore::Problem::Busy, 50ms), nullptr);
  first.reset();
  EXPECT_NE(Open(), nullptr);
}

TEST_F(StateStoreOnDisk, OnlyWhatChangedIsWrittenAndNothingIsLeftBeside) {
  DriveState state = SaveOne();
  const std::string saved = ReadFile(path_);
  {
    std::unique_ptr<StateStore> store = Open();
    ASSERT_NE(store, nullptr);
    ASSERT_NE(store->Loaded(), nullptr);
    EXPECT_EQ(store->Loaded()->state, state);
    EXPECT_TRUE(store->Save(Profile{}, state, &error_)) << error_;
  }
  EXPECT_EQ(ReadFile(path_), saved);  // not written
  {
    std::unique_ptr<StateStore> store = Open();
    ASSERT_NE(store, nullptr);
    std::optional<SavedDrive> loaded = store->TakeLoaded();
    ASSERT_TRUE(loaded);
    loaded->state.position = 1;
    loaded->state.tape.Append(TapeEntry{TapeEntry::Block, 512}, 7);
    EXPECT_TRUE(store->Save(Profile{}, loaded->state, &error_)) << error_;
  }
  std::unique_ptr<StateStore> store = Open();
  ASSERT_NE(store, nullptr);
  ASSERT_NE(store->Loaded(), nullptr);
  EXPECT_EQ(store->Loaded()->state.position, 1u);
  EXPECT_EQ(store->Loaded()->state.tape.Objects(), 8u);
  store.reset();
  EXPECT_EQ(Names(), (std::set<std::string>{"drive"}));
}

// The tape is read from the database as far as it is used; cut and
// appended to, only its changed runs are written, and it reads back as it
// was in memory.
TEST_F(StateStoreOnDisk, ATapeOfManyRunsReadsAndWritesOnlyWhatItUses) {
  DriveState state;
  for (uint32_t run = 0; run < 20000; run++) {
    state.tape.Append(TapeEntry{TapeEntry::Block, 100 + run % 7}, 3);
    state.tape.Append(TapeEntry{TapeEntry::Filemark, 0});
  }
  const tape::sim::Tape whole = state.tape;
  {
    std::unique_ptr<StateStore> store = Open();
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(store->Save(Profile{}, state, &error_)) << error_;
  }
  std::unique_ptr<StateStore> store = Open();
  ASSERT_NE(store, nullptr);
  std::optional<SavedDrive> loaded = store->TakeLoaded();
  ASSERT_TRUE(loaded);
  tape::sim::Tape &tape = loaded->state.tape;
  EXPECT_LT(tape.MemoryBytes(), whole.MemoryBytes() / 4);  // nothing read yet but its end
  for (const uint64_t position : {0ull, 1ull, 3ull, 4ull, 41235ull, 79999ull}) {
    EXPECT_EQ(tape.RunIndex(position), whole.RunIndex(position)) << position;
    EXPECT_EQ(tape.BytesBefore(position), whole.BytesBefore(position)) << position;
    EXPECT_EQ(tape.FilemarksBefore(position), whole.FilemarksBefore(position)) << position;
  }
  EXPECT_EQ(tape, whole);
  // Cut in the middle and written past: the database follows.
  tape.Truncate(50001);
  tape.Append(TapeEntry{TapeEntry::Setmark, 0}, 2);
  tape::sim::Tape changed = tape;
  ASSERT_TRUE(store->Save(Profile{}, loaded->state, &error_)) << error_;
  store.reset();
  store = Open();
  ASSERT_NE(store, nullptr);
  ASSERT_NE(store->Loaded(), nullptr);
  EXPECT_EQ(store->Loaded()->state.tape, changed);
  EXPECT_EQ(store->Loaded()->state.tape.Objects(), 50003u);
}

TEST_F(StateStoreOnDisk, WhatLoadingRefusesIsNeverSaved) {
  SaveOne();
  const std::string before = ReadFile(path_);
  {
    std::unique_ptr<StateStore> store = Open();
    ASSERT_NE(store, nullptr);
    DriveState beyond;
    beyond.position = 3;
    EXPECT_FALSE(store->Save(Profile{}, beyond, &error_));
    EXPECT_NE(error_.find("beyond the end of data"), std::string::npos) << error_;
  }
  EXPECT_EQ(ReadFile(path_), before);
  EXPECT_EQ(Names(), (std::set<std::string>{"drive"}));
  // A tape never holds more than loading takes, whatever limits it is
  // given: the most it holds saves, and loads back.
  DriveState huge;
  huge.tape = tape::sim::Tape(tape::sim::TapeLimits{uint64_t{1} << 40, 4});
  EXPECT_EQ(huge.tape.Append(TapeEntry{TapeEntry::Filemark, 0}, uint64_t{1} << 33),
            tape::sim::kMaxTapeObjects);
  {
    std::unique_ptr<StateStore> store = Open();
    ASSERT_NE(store, nullptr);
    ASSERT_TRUE(store->Save(Profile{}, huge, &error_)) << error_;
  }
  std::unique_ptr<StateStore> store = Open();
  ASSERT_NE(store, nullptr);
  ASSERT_NE(store->Loaded(), nullptr);
  EXPECT_EQ(store->Loaded()->state.tape, huge.tape);
}

TEST_F(StateStoreOnDisk, WhatIsNotAFileIsRefusedAtOnce) {
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(Open(StateStore::Problem::Unusable), nullptr);
  EXPECT_NE(error_.find("not a regular file (a FIFO)"), std::string::npos) << error_;
  SavedDrive read;
  EXPECT_EQ(tape::sim::LoadStateFile(path_, &read, &error_), tape::sim::LoadOutcome::Failed);
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_TRUE(S_ISFIFO(StatOf(path_).st_mode));
  EXPECT_EQ(Names(), (std::set<std::string>{"drive"}));  // nothing beside it

  // A link that goes round in circles.
  std::filesystem::remove(path_);
  std::filesystem::create_symlink("drive", path_);
  EXPECT_EQ(Open(StateStore::Problem::Unusable), nullptr);
  EXPECT_NE(error_.find("symbolic links"), std::string::npos) << error_;
}

// What is not a drive's database is refused in SQLite's words, and left
// as it was: a file of the user's hard-linked at the path included.
TEST_F(StateStoreOnDisk, AFileThatIsNotADrivesDatabaseIsLeftAlone) {
  const std::string precious = dir_ + "/precious";
  std::ofstream(precious) << std::string(5000, 'p');
  ASSERT_EQ(::link(precious.c_str(), path_.c_str()), 0);
  EXPECT_EQ(Open(StateStore::Problem::Unusable), nullptr);
  EXPECT_NE(error_.find("file is not a database"), std::string::npos) << error_;
  EXPECT_EQ(ReadFile(precious), std::string(5000, 'p'));
  std::filesystem::remove(path_);

  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "CREATE TABLE mine(x)", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  const std::string other = ReadFile(path_);
  EXPECT_EQ(Open(StateStore::Problem::Unusable), nullptr);
  EXPECT_NE(error_.find("a database, but not of a simulated drive"), std::string::npos) << error_;
  EXPECT_EQ(ReadFile(path_), other);
}

// The journal is SQLite's own: garbage left under its name is no journal
// and is dropped; what is not a plain file of one name there (a FIFO, a
// link, a hard link to a file of the user's) is refused at once and left.
TEST_F(StateStoreOnDisk, OnlyAJournalOfItsOwnIsUsed) {
  SaveOne();
  const std::string journal = path_ + "-journal";
  std::ofstream(journal) << "garbage that is no journal of a database";
  {
    std::unique_ptr<StateStore> store = Open();
    ASSERT_NE(store, nullptr);
    ASSERT_NE(store->Loaded(), nullptr);
    EXPECT_EQ(store->Loaded()->state.tape.Objects(), 1u);
    DriveState changed = store->Loaded()->state;
    changed.position = 1;
    ASSERT_TRUE(store->Save(Profile{}, changed, &error_)) << error_;
  }
  EXPECT_EQ(Names(), (std::set<std::string>{"drive"}));

  const std::string precious = dir_ + "/precious";
  std::ofstream(precious) << "precious";
  const std::vector<std::pair<std::string, std::function<void()>>> cases = {
      {"a FIFO", [&] { ::mkfifo(journal.c_str(), 0600); }},
      {"a symbolic link", [&] { std::filesystem::create_symlink("precious", journal); }},
      {"a hard link", [&] { ::link(precious.c_str(), journal.c_str()); }},
  };
  for (const auto &[kind, make] : cases) {
    SCOPED_TRACE(kind);
    make();
    const auto before = std::chrono::steady_clock::now();
    EXPECT_EQ(Open(StateStore::Problem::Unusable), nullptr);
    EXPECT_NE(error_.find("cannot use the journal " + journal + ": " + kind), std::string::npos)
        << error_;
    EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
    EXPECT_EQ(ReadFile(precious), "precious");
    std::filesystem::remove(journal);
    std::unique_ptr<StateStore> store = Open();
    ASSERT_NE(store, nullptr);
    EXPECT_EQ(store->Loaded()->state.position, 1u);  // the old state, whole
  }
}

// A new unit takes its serial number from where it is kept: two files, two
// numbers; the same path, the same number.
TEST_F(StateStoreOnDisk, ANewUnitHasTheSerialNumberOfItsPath) {
  std::unique_ptr<StateStore> store = Open();
  ASSERT_NE(store, nullptr);
  const uint32_t first = store->NewUnit(Profile{}).serialNumber;
  EXPECT_NE(first, 0u);
  EXPECT_LT(first, tape::sim::kSerialNumbers);
  EXPECT_EQ(store->NewUnit(Profile{}).serialNumber, first);
  store.reset();
  path_ = dir_ + "/other";
  store = Open();
  ASSERT_NE(store, nullptr);
  EXPECT_NE(store->NewUnit(Profile{}).serialNumber, first);
}

TEST_F(StateStoreOnDisk, ALinkPermissionsAndOwnerStayAsTheyWere) {
  std::filesystem::create_directory(dir_ + "/real");
  const std::string real = dir_ + "/real/drive.state";
  SaveOne();
  std::filesystem::rename(path_, real);
  std::filesystem::create_symlink("real/drive.state", path_);
  ASSERT_EQ(::chmod(real.c_str(), 0640), 0);
  const bool root = ::geteuid() == 0;
  if (root) {
    ASSERT_EQ(::chown(real.c_str(), 4321, 4322), 0);
  }
  {
    std::unique_ptr<StateStore> store = Open();
    ASSERT_NE(store, nullptr);
    DriveState changed = store->Loaded()->state;
    changed.position = 1;
    ASSERT_TRUE(store->Save(Profile{}, changed, &error_)) << error_;
  }
  EXPECT_TRUE(S_ISLNK(StatOf(path_).st_mode));
  const struct stat after = StatOf(real);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(after.st_uid, 4321u);
    EXPECT_EQ(after.st_gid, 4322u);
  }
  EXPECT_EQ(Names(), (std::set<std::string>{"drive", "real"}));
  std::unique_ptr<StateStore> store = Open();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->Loaded()->state.position, 1u);
}

TEST_F(StateStoreOnDisk, AFileThatCannotBeWrittenIsRefusedBeforeAnyUse) {
  SaveOne();
  const std::string before = ReadFile(path_);
  ASSERT_EQ(::chmod(path_.c_str(), 0444), 0);
  EXPECT_EQ(Open(StateStore::Problem::Unusable), nullptr);
  EXPECT_NE(error_.find("is read-only"), std::string::npos) << error_;
  EXPECT_EQ(ReadFile(path_), before);
  EXPECT_EQ(StatOf(path_).st_mode & 07777, 0444u);

  // Someone else's file, writable only by them.
  if (::geteuid() == 0) {
    ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
    ASSERT_EQ(::chmod(path_.c_str(), 0644), 0);
    EXPECT_TRUE(AsAnotherUser([&] {
      StateStore::Problem problem{};
      std::string error;
      return StateStore::Open(path_, &problem, &error, 100ms) == nullptr &&
             error.find("is read-only") != std::string::npos;
    }));
    EXPECT_EQ(ReadFile(path_), before);
  }

  // Nowhere to write a new file.
  path_ = dir_ + "/missing/drive";
  EXPECT_EQ(Open(StateStore::Problem::Unusable), nullptr);
  EXPECT_NE(error_.find("missing"), std::string::npos) << error_;
}

// Where SQLite cannot make its journal, the drive is refused before it is
// used, not after its commands.
TEST_F(StateStoreOnDisk, ADirectoryThatCannotBeWrittenIsFoundBeforeAnyUse) {
  SaveOne();
  ASSERT_EQ(::chmod(path_.c_str(), 0666), 0);
  ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
  EXPECT_TRUE(AsAnotherUser([&] {
    StateStore::Problem problem{};
    std::string error;
    return StateStore::Open(path_, &problem, &error, 100ms) == nullptr &&
           problem == StateStore::Problem::Unusable &&
           error.find("could not be kept: cannot create a file in") != std::string::npos;
  }));
}

// A text state file of an earlier version, with the blocks' bytes beside
// it, is imported once: the text is kept as a backup, the data goes in.
TEST_F(StateStoreOnDisk, ATextStateFileIsImportedOnceAndKept) {
  const std::string text =
      "lto-sim-state 1\nstate.position 1\ntape.data-from 0\ntape.block 4 2\ntape.filemark\nend\n";
  std::ofstream(path_) << text;
  std::ofstream(path_ + ".data") << "abcdefgh";
  {
    std::unique_ptr<StateStore> store = Open();
    ASSERT_NE(store, nullptr);
    EXPECT_NE(
        store->Notice().find("imported into a database; the text is kept as " + path_ + ".text"),
        std::string::npos)
        << store->Notice();
    ASSERT_NE(store->Loaded(), nullptr);
    EXPECT_EQ(store->Loaded()->state.position, 1u);
    EXPECT_EQ(store->Loaded()->state.tape.Objects(), 3u);
    std::array<uint8_t, 8> bytes{};
    EXPECT_EQ(store->Data()->Read(0, bytes), 8u);
    EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "abcdefgh");
  }
  EXPECT_EQ(ReadFile(path_ + ".text"), text);
  EXPECT_EQ(ReadFile(path_).substr(0, 15), "SQLite format 3");
  std::unique_ptr<StateStore> store = Open();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store->Notice(), "");
  EXPECT_EQ(Names(), (std::set<std::string>{"drive", "drive.data", "drive.text"}));
}

// ---------------------------------------------------------------------------
// Through ltoctl as a process, as a user meets the faults.

struct Outcome {
  bool killed = false;
  int exitCode = -1;
  std::string out, err;
};

// Runs ltoctl with Args in Dir, its output in files; Env adds variables,
// and the descriptors in Closed start closed.
Outcome Ltoctl(const std::string &dir, const std::vector<std::string> &args,
               const std::vector<std::string> &env = {}, const std::vector<int> &closed = {}) {
  const std::string out = dir + "/.out", err = dir + "/.err";
  const tape::testing::ChildEnd end =
      tape::testing::RunChild(LTOCTL_PATH, args, {out, err, env, closed});
  Outcome run;
  if (!end.ran) return run;
  run.killed = end.killed;
  run.exitCode = end.exitCode;
  run.out = ReadFile(out);
  run.err = ReadFile(err);
  std::filesystem::remove(out);
  std::filesystem::remove(err);
  return run;
}

class LtoctlOnItsDatabase : public StateStoreOnDisk {
 protected:
  void SetUp() override {
    StateStoreOnDisk::SetUp();
    files_ = dir_ + "/files";
    std::filesystem::create_directory(files_);
    path_ = dir_ + "/drives/drive";
    std::filesystem::create_directory(dir_ + "/drives");
  }
  Outcome Use(const std::vector<std::string> &args, const std::vector<std::string> &env = {},
              const std::vector<int> &closed = {}) {
    std::vector<std::string> all = {"-f", "sim:" + path_};
    all.insert(all.end(), args.begin(), args.end());
    return Ltoctl(files_, all, env, closed);
  }
  std::set<std::string> Beside() const {
    std::set<std::string> names;
    for (const auto &entry : std::filesystem::directory_iterator(dir_ + "/drives")) {
      names.insert(entry.path().filename());
    }
    return names;
  }
  // The tape's lines of the drive's text form.
  std::string TapeLines() {
    const Outcome run = Use({"sim", "export", files_ + "/export"});
    EXPECT_EQ(run.exitCode, 0) << run.err;
    std::istringstream text(ReadFile(files_ + "/export"));
    std::string lines;
    for (std::string line; std::getline(text, line);) {
      if (line.starts_with("tape.block") || line.starts_with("tape.filemark")) {
        lines += line + "\n";
      }
    }
    return lines;
  }
  std::string files_;
};

// Killed at each write, truncation, flush or removal of a file that a run
// of three commands makes: the next run finds the state after a whole
// number of its commands, every one reported before the command under way
// among them, the data of every block whole, and nothing left beside the
// database.
TEST_F(LtoctlOnItsDatabase, AKillAtAnyWriteLeavesTheOldStateOrTheNew) {
  ASSERT_EQ(Use({"mark", "1"}).exitCode, 0);
  std::string data(300000, '\0');
  for (size_t i = 0; i < data.size(); i++) data[i] = static_cast<char>(i * 7 + i / 251);
  std::ofstream(files_ + "/in") << data;
  const std::string before = TapeLines();
  const std::vector<std::string> states = {
      before, before + "tape.block 262144\ntape.block 37856\ntape.filemark\n",
      before + "tape.block 262144\ntape.block 37856\ntape.filemark 3\n"};
  const std::string saved = ReadFile(path_);
  bool finished = false;
  for (int at = 1; at < 400 && !finished; at++) {
    SCOPED_TRACE("killed at write " + std::to_string(at));
    std::filesystem::remove(path_);
    std::ofstream(path_, std::ios::binary) << saved;
    const Outcome run = Use({"eod", "write", files_ + "/in", "mark", "2"},
                            {"LTO_SIM_KILL_AT=" + std::to_string(at)});
    finished = !run.killed;
    if (finished) {
      EXPECT_EQ(run.exitCode, 0) << run.err;
    }
    const std::string tape = TapeLines();
    const auto found = std::find(states.begin(), states.end(), tape);
    ASSERT_NE(found, states.end()) << tape;
    // What the run said it did before the command under way is there: a
    // command is committed once its report is out.
    if (run.out.find("Wrote 2 filemarks") != std::string::npos) {
      EXPECT_NE(found, states.begin()) << run.out;
    }
    if (found != states.begin()) {
      const Outcome read = Use({"rewind", "fsf", "1", "read", files_ + "/back"});
      EXPECT_EQ(read.exitCode, 0) << read.err;
      EXPECT_TRUE(ReadFile(files_ + "/back") == data);
    }
    EXPECT_EQ(Beside(), (std::set<std::string>{"drive"}));
  }
  EXPECT_TRUE(finished);
}

// Closed standard streams are not taken by the database: the report goes
// nowhere, the tape stays whole and its files read back as written.
TEST_F(LtoctlOnItsDatabase, ClosedStandardStreamsCorruptNothing) {
  std::ofstream(files_ + "/one") << std::string(1000, '1');
  std::ofstream(files_ + "/two") << std::string(2000, '2');
  ASSERT_EQ(Use({"write", files_ + "/one", "write", files_ + "/two"}).exitCode, 0);
  const std::string before = ReadFile(path_);
  EXPECT_EQ(Use({"status"}, {}, {0, 1}).exitCode, 0);
  EXPECT_EQ(Use({"status"}, {}, {0, 1, 2}).exitCode, 0);
  EXPECT_EQ(ReadFile(path_), before);
  EXPECT_EQ(Use({"rewind", "fsf", "1", "read", files_ + "/back"}, {}, {0, 1}).exitCode, 0);
  EXPECT_EQ(ReadFile(files_ + "/back"), std::string(2000, '2'));
  EXPECT_EQ(Beside(), (std::set<std::string>{"drive"}));
}

// The faults of a store of files beside the state: a lock file deleted
// while a run holds the drive, links at the journal, a journal of garbage
// or a FIFO, blocks whose data is gone.
TEST_F(LtoctlOnItsDatabase, WhatUsersDoBesideTheDatabaseIsRefusedOrHarmless) {
  ASSERT_EQ(Use({"mark", "1"}).exitCode, 0);
  const std::string journal = path_ + "-journal";
  // There is no lock file of ours: two runs at once take turns.
  Outcome first, second;
  std::thread a([&] { first = Use({"mark", "1"}); });
  std::thread b([&] { second = Use({"mark", "1"}); });
  a.join();
  b.join();
  EXPECT_EQ(first.exitCode, 0) << first.err;
  EXPECT_EQ(second.exitCode, 0) << second.err;
  EXPECT_EQ(TapeLines(), "tape.filemark 3\n");

  std::ofstream(journal) << "garbage";
  EXPECT_EQ(Use({"status"}).exitCode, 0);
  EXPECT_EQ(Beside(), (std::set<std::string>{"drive"}));

  const std::string precious = files_ + "/precious";
  std::ofstream(precious) << "precious";
  ASSERT_EQ(::link(precious.c_str(), journal.c_str()), 0);
  Outcome run = Use({"mark", "1"});
  EXPECT_EQ(run.exitCode, 15) << run.err;
  EXPECT_NE(run.err.find("a hard link to another file"), std::string::npos) << run.err;
  EXPECT_EQ(ReadFile(precious), "precious");
  std::filesystem::remove(journal);
  ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
  run = Use({"mark", "1"});
  EXPECT_EQ(run.exitCode, 15) << run.err;
  EXPECT_NE(run.err.find("a FIFO"), std::string::npos) << run.err;
  std::filesystem::remove(journal);
  EXPECT_EQ(TapeLines(), "tape.filemark 3\n");

  // The data of a block gone: reading it is an error that says so.
  std::ofstream(files_ + "/in") << std::string(5000, 'x');
  ASSERT_EQ(Use({"eod", "write", files_ + "/in"}).exitCode, 0);
  sqlite3 *db = nullptr;
  ASSERT_EQ(sqlite3_open(path_.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, "DELETE FROM data", nullptr, nullptr, nullptr), SQLITE_OK);
  sqlite3_close(db);
  run = Use({"rewind", "fsf", "3", "read", files_ + "/back"});
  EXPECT_NE(run.exitCode, 0) << run.err;
  EXPECT_NE(run.err.find("the simulated drive: the data of block 3 (tape bytes from 0) is missing"),
            std::string::npos)
      << run.err;
  EXPECT_EQ(ReadFile(files_ + "/back").find('x'), std::string::npos);
}

// A run that only asks the drive takes no write lock: while another holds
// the drive with changes not yet committed, status and position answer
// with the drive as committed, and a run that changes it waits, then is
// told the drive is busy. A run changing the drive in turn waits for one
// that reads to end, and loses nothing.
TEST_F(LtoctlOnItsDatabase, RunsThatOnlyAskShareTheDrive) {
  ASSERT_EQ(Use({"mark", "2"}).exitCode, 0);
  {
    StateStore::Problem problem{};
    std::unique_ptr<StateStore> changing = StateStore::Open(path_, &problem, &error_);
    ASSERT_NE(changing, nullptr) << error_;
    std::optional<SavedDrive> drive = changing->TakeLoaded();
    ASSERT_TRUE(drive);
    const std::vector<uint8_t> bytes(100000, 7);
    ASSERT_TRUE(changing->Data()->Append(changing->Data()->Size(), bytes));
    drive->state.position = 0;
    drive->state.tape.Append(TapeEntry{TapeEntry::Block, 100000}, 1);

    const Outcome status = Use({"status"});
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_NE(status.out.find("File number:        2"), std::string::npos) << status.out;
    const Outcome position = Use({"position", "sim", "show"});
    EXPECT_EQ(position.exitCode, 0) << position.err;
    EXPECT_NE(position.out.find("Logical block: 2"), std::string::npos) << position.out;
    const Outcome mark = Use({"mark", "1"});
    EXPECT_EQ(mark.exitCode, 2) << mark.err;
    EXPECT_NE(mark.err.find("is busy: another run is using it"), std::string::npos) << mark.err;
  }
  EXPECT_EQ(TapeLines(), "tape.filemark 2\n");

  StateStore::Problem problem{};
  std::unique_ptr<StateStore> reading =
      StateStore::Open(path_, &problem, &error_, StateStore::kBusyWait, StateStore::Access::Read);
  ASSERT_NE(reading, nullptr) << error_;
  EXPECT_EQ(Use({"status"}).exitCode, 0);
  Outcome mark;
  std::thread writer([&] { mark = Use({"eod", "mark", "1"}); });
  std::this_thread::sleep_for(300ms);
  reading.reset();
  writer.join();
  EXPECT_EQ(mark.exitCode, 0) << mark.err;
  EXPECT_EQ(TapeLines(), "tape.filemark 3\n");
  EXPECT_EQ(Beside(), (std::set<std::string>{"drive"}));
}

// A run that reads and then changes the drive all the same takes the write
// lock then, and its change is kept; one that changes nothing writes
// nothing.
TEST_F(StateStoreOnDisk, AReadingRunTakesTheWriteLockOnlyToChange) {
  {
    std::unique_ptr<StateStore> store = Open();
    DriveState state;
    ASSERT_TRUE(store->Save(Profile{}, state, &error_)) << error_;
  }
  const std::string before = ReadFile(path_);
  StateStore::Problem problem{};
  std::unique_ptr<StateStore> reading =
      StateStore::Open(path_, &problem, &error_, StateStore::kBusyWait, StateStore::Access::Read);
  ASSERT_NE(reading, nullptr) << error_;
  std::unique_ptr<StateStore> other =
      StateStore::Open(path_, &problem, &error_, 50ms, StateStore::Access::Read);
  ASSERT_NE(other, nullptr) << error_;  // readers share the drive
  std::optional<SavedDrive> drive = reading->TakeLoaded();
  ASSERT_TRUE(drive);
  ASSERT_TRUE(reading->Save(drive->profile, drive->state, &error_, true)) << error_;
  EXPECT_EQ(ReadFile(path_), before);
  other.reset();
  drive->state.tape.Append(TapeEntry{TapeEntry::Filemark, 0}, 4);
  ASSERT_TRUE(reading->Save(drive->profile, drive->state, &error_)) << error_;
  reading.reset();
  std::unique_ptr<StateStore> store = Open();
  EXPECT_EQ(store->Loaded()->state.tape.Objects(), 4u);
}

TEST(StateFileText, MessagesQuoteShortEscapedExcerpts) {
  const struct {
    std::string text;
    size_t most;
    std::string shown;
  } cases[] = {
      {"plain words", 40, "plain words"},
      {"bell\a escape\x1b[31m nul\0 del\x7f"s, 80, "bell\\x07 escape\\x1b[31m nul\\x00 del\\x7f"},
      {"B\xc3\xa4nder \xe2\x9c\x93", 40, "B\xc3\xa4nder \xe2\x9c\x93"},  // UTF-8 passes
      {"c1 \xc2\x9b cut \xc3 bad \xff", 40, "c1 \\xc2\\x9b cut \\xc3 bad \\xff"},
      {"abcdefghij", 4, "abcd..."},
      {"\n\n\n\n\n", 2, "\\x0a\\x0a..."},
  };
  for (const auto &c : cases) {
    EXPECT_EQ(tape::sim::Printable(c.text, c.most), c.shown);
  }

  SavedDrive read;
  std::string error;
  const std::string line = "profile.kind \x1b]0;owned\x07" + std::string(5000, 'x') + "\n";
  EXPECT_FALSE(tape::sim::ParseStateFile("lto-sim-state 1\n" + line + "end\n", &read, &error));
  EXPECT_EQ(error.find('\x1b'), std::string::npos) << error;
  EXPECT_NE(error.find("not '\\x1b]0;owned\\x07xxxx"), std::string::npos) << error;
  EXPECT_LT(error.size(), 200u) << error;
  EXPECT_FALSE(tape::sim::ParseStateFile("lto-sim-state 1\n\x1b[2J 1\nend\n", &read, &error));
  EXPECT_NE(error.find("unknown key '\\x1b[2J'"), std::string::npos) << error;
}

}  // namespace
