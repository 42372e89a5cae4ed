// The state file on disk: one run at a time, nothing torn, nothing left
// behind, the file kept as the user made it, and nothing that waits forever.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sstream>
#include <vector>

#include "sim/state_file.h"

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
  void TearDown() override { std::filesystem::remove_all(dir_); }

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
    EXPECT_TRUE(tape::sim::SaveStateFile(path_, Profile{}, state, &error_)) << error_;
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
  EXPECT_EQ(first->Loaded(), nullptr);  // no file yet
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(Open(StateStore::Problem::Busy, 200ms), nullptr);
  EXPECT_GE(std::chrono::steady_clock::now() - before, 200ms);
  EXPECT_NE(error_.find("is busy: another run is using it"), std::string::npos) << error_;
  first.reset();
  EXPECT_NE(Open(), nullptr);
  // Anyone taking the same lock file waits for the run too.
  EXPECT_EQ(StateStore::LockPath(path_), path_ + ".lock");
}

TEST_F(StateStoreOnDisk, OnlyAChangedDriveIsWrittenBack) {
  DriveState state = SaveOne();
  const struct stat saved = StatOf(path_);
  {
    std::unique_ptr<StateStore> store = Open();
    ASSERT_NE(store, nullptr);
    ASSERT_NE(store->Loaded(), nullptr);
    EXPECT_EQ(store->Loaded()->state, state);
    EXPECT_TRUE(store->Save(Profile{}, state, &error_)) << error_;
  }
  EXPECT_EQ(StatOf(path_).st_ino, saved.st_ino);  // not replaced
  std::unique_ptr<StateStore> store = Open();
  ASSERT_NE(store, nullptr);
  state.position = 1;
  EXPECT_TRUE(store->Save(Profile{}, state, &error_)) << error_;
  EXPECT_NE(StatOf(path_).st_ino, saved.st_ino);
  EXPECT_NE(ReadFile(path_).find("\nstate.position 1\n"), std::string::npos);
  EXPECT_EQ(Names(), (std::set<std::string>{"drive", "drive.data", "drive.lock"}));
}

TEST_F(StateStoreOnDisk, WhatLoadingRefusesIsNeverSaved) {
  SaveOne();
  const std::string before = ReadFile(path_);
  DriveState beyond;
  beyond.position = 3;
  EXPECT_FALSE(tape::sim::SaveStateFile(path_, Profile{}, beyond, &error_));
  EXPECT_NE(error_.find("beyond the end of data"), std::string::npos) << error_;
  EXPECT_EQ(ReadFile(path_), before);
  EXPECT_EQ(Names(), (std::set<std::string>{"drive"}));
  // A tape never holds more than loading takes, whatever limits it is
  // given: the most it holds saves, and loads back.
  DriveState huge;
  huge.tape = tape::sim::Tape(tape::sim::TapeLimits{uint64_t{1} << 40, 4});
  EXPECT_EQ(huge.tape.Append(TapeEntry{TapeEntry::Filemark, 0}, uint64_t{1} << 33),
            tape::sim::kMaxTapeObjects);
  ASSERT_TRUE(tape::sim::SaveStateFile(path_, Profile{}, huge, &error_)) << error_;
  SavedDrive read;
  EXPECT_EQ(tape::sim::LoadStateFile(path_, &read, &error_), tape::sim::LoadOutcome::Loaded);
  EXPECT_EQ(read.state.tape, huge.tape);
}

TEST_F(StateStoreOnDisk, WhatIsNotAFileIsRefusedAtOnce) {
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  const auto before = std::chrono::steady_clock::now();
  EXPECT_EQ(Open(StateStore::Problem::Unusable), nullptr);
  EXPECT_NE(error_.find("not a regular file (a FIFO)"), std::string::npos) << error_;
  SavedDrive read;
  EXPECT_EQ(tape::sim::LoadStateFile(path_, &read, &error_), tape::sim::LoadOutcome::Failed);
  EXPECT_FALSE(tape::sim::SaveStateFile(path_, Profile{}, DriveState{}, &error_));
  EXPECT_LT(std::chrono::steady_clock::now() - before, 5s);
  EXPECT_TRUE(S_ISFIFO(StatOf(path_).st_mode));
  EXPECT_EQ(Names(), (std::set<std::string>{"drive"}));  // no lock beside it

  // A link that goes round in circles.
  std::filesystem::remove(path_);
  std::filesystem::create_symlink("drive", path_);
  EXPECT_EQ(Open(StateStore::Problem::Unusable), nullptr);
  EXPECT_NE(error_.find("too many symbolic links"), std::string::npos) << error_;
}

// A save cut short leaves its temporary and the lock file's record of it:
// that file goes. Files of the user's, whatever their names, stay; so does a
// file put where the recorded one was.
TEST_F(StateStoreOnDisk, OnlyTheTemporaryAnInterruptedSaveRecordedIsRemoved) {
  const std::string made = "drive.lto-sim-temporary-a1B2c3";
  const std::vector<std::string> users = {"drive.saving-a1B2c3",
                                          "drive.tmp4242",
                                          "drive.tmp2024",
                                          "drive.lto-sim-temporary-zzzzzz",
                                          "drive.lto-sim-temporary-a1B2c",
                                          "other.lto-sim-temporary-a1B2c3"};
  for (const std::string &name : users) std::ofstream(dir_ + "/" + name) << "precious";
  const auto leave = [&](const std::string &name, const std::string &record) {
    std::ofstream(dir_ + "/" + name) << "lto-sim-state 1\ntape.fil";
    const std::string line =
        record.empty()
            ? "saving " + std::to_string(StatOf(dir_ + "/" + name).st_ino) + " " + name + "\n"
            : record;
    std::ofstream(path_ + ".lock", std::ios::trunc) << line;
  };
  std::set<std::string> expected(users.begin(), users.end());
  expected.insert("drive.lock");
  expected.insert("drive.data");

  leave(made, "");
  ASSERT_NE(Open(), nullptr);
  EXPECT_EQ(Names(), expected);
  EXPECT_EQ(ReadFile(path_ + ".lock"), "");

  // Records that do not prove the file was made here: another inode, a
  // name not of a temporary, a path elsewhere, a torn record.
  const std::string inode = std::to_string(StatOf(dir_ + "/drive.tmp4242").st_ino);
  for (const std::string &record :
       {"saving 1 " + made + "\n", "saving " + inode + " drive.tmp4242\n",
        "saving " + inode + " ../drive.tmp4242\n", "saving " + inode + " " + made,
        "saving x " + made + "\n"}) {
    leave(made, record);
    ASSERT_NE(Open(), nullptr) << record;
    expected.insert(made);
    EXPECT_EQ(Names(), expected) << record;
    std::filesystem::remove(dir_ + "/" + made);
    expected.erase(made);
  }

  // A save that ends records nothing.
  std::unique_ptr<StateStore> store = Open();
  ASSERT_NE(store, nullptr);
  DriveState changed;
  changed.position = 0;
  changed.tape.Append(TapeEntry{TapeEntry::Filemark, 0}, 3);
  ASSERT_TRUE(store->Save(Profile{}, changed, &error_)) << error_;
  EXPECT_EQ(ReadFile(path_ + ".lock"), "");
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

  std::unique_ptr<StateStore> store = Open();
  ASSERT_NE(store, nullptr);
  DriveState changed = store->Loaded()->state;
  changed.position = 1;
  ASSERT_TRUE(store->Save(Profile{}, changed, &error_)) << error_;
  EXPECT_TRUE(S_ISLNK(StatOf(path_).st_mode));
  const struct stat after = StatOf(real);
  EXPECT_EQ(after.st_mode & 07777, 0640u);
  if (root) {
    EXPECT_EQ(after.st_uid, 4321u);
    EXPECT_EQ(after.st_gid, 4322u);
  }
  EXPECT_NE(ReadFile(real).find("\nstate.position 1\n"), std::string::npos);
  // The lock and the temporaries live beside the file itself.
  EXPECT_TRUE(std::filesystem::exists(real + ".lock"));
  EXPECT_EQ(Names(), (std::set<std::string>{"drive", "real"}));

  // A link to where no file is yet makes the file there.
  const std::string later = dir_ + "/real/later.state";
  std::filesystem::create_symlink("real/later.state", dir_ + "/later");
  EXPECT_TRUE(tape::sim::SaveStateFile(dir_ + "/later", Profile{}, DriveState{}, &error_));
  EXPECT_TRUE(S_ISLNK(StatOf(dir_ + "/later").st_mode));
  EXPECT_TRUE(S_ISREG(StatOf(later).st_mode));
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

TEST_F(StateStoreOnDisk, ADirectoryThatCannotBeWrittenIsFoundBeforeAnyUse) {
  ASSERT_EQ(::chmod(dir_.c_str(), 0755), 0);
  std::ofstream(path_ + ".lock").flush();
  if (::geteuid() != 0) {
    ASSERT_EQ(::chmod(dir_.c_str(), 0555), 0);
  }
  EXPECT_TRUE(AsAnotherUser([&] {
    StateStore::Problem problem{};
    std::string error;
    return StateStore::Open(path_, &problem, &error, 100ms) == nullptr &&
           problem == StateStore::Problem::Unusable &&
           error.find("could not be kept") != std::string::npos;
  }));
  EXPECT_TRUE(AsAnotherUser([&] {
    SavedDrive read;
    std::string error;
    return !tape::sim::SaveStateFile(path_, Profile{}, DriveState{}, &error) &&
           error.find("cannot create a file in") != std::string::npos;
  }));
  ::chmod(dir_.c_str(), 0755);
  EXPECT_FALSE(std::filesystem::exists(path_));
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
