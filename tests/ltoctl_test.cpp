// ltoctl as a person runs it: a process with arguments, output and an exit
// code, against the simulated drive.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <future>
#include <iostream>
#include <map>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "sim/state_file.h"
#include "tests/driver_under_test.h"
#include "tests/support/ltoctl_run.h"

extern char **environ;

namespace {

using namespace ltoctl_test;

// The driver under test is given to every run: the image, when the tests
// run on it.
std::vector<std::string> WithDriver(const std::vector<std::string> &args) {
  std::vector<std::string> full;
  if (const std::string image = tape::testing::ImagePathUnderTest(); !image.empty()) {
    full = {"--driver", image};
  }
  full.insert(full.end(), args.begin(), args.end());
  return full;
}

Result Ltoctl(const std::vector<std::string> &args, const std::string &stateHome = {}) {
  return RunLtoctl(WithDriver(args), stateHome, {});
}

TEST(LtoctlJsonReader, RefusesWhatIsNotJson) {
  for (const char *bad : {"", "{", "{\"a\" 1}", "[1,]", "\"tab\there\"", "01", "1.", "{\"a\":1}x",
                          "tru", "\"\\x\"", "[\"\\u12G4\"]"}) {
    Json value;
    std::string error;
    EXPECT_FALSE(JsonReader(bad).Read(&value, &error)) << bad;
  }
  Json value;
  std::string error;
  ASSERT_TRUE(JsonReader(" {\"a\": [1, -2.5e3, true, null, \"x\\u0041\"]} ").Read(&value, &error));
  EXPECT_EQ(value["a"][4].Str(), "xA");
  EXPECT_EQ(value["a"][1].Num(), -2500);
}

// ---------------------------------------------------------------------------
// info on each drive.

struct Profile {
  const char *name;
  std::vector<std::string> options;
  const char *vendor;
  uint64_t flagsAtBinding;
  uint64_t flagsAfter;  // after info has asked for the logical position
  const char *tapeAlert;
  const char *busType;
  bool ready;
};

// clang-format off
const Profile kProfiles[] = {
    {"morvale", {}, "MORVALE", 0x300, 0x300, "present", "scsi", true},
    {"tolbrink", {"--drive", "tolbrink"}, "TOLBRINK", 0x200, 0x200, "present", "scsi", true},
    {"zeldran", {"--drive", "zeldran"}, "ZELDRAN", 0x200, 0x200, "present", "scsi", true},
    {"unknown", {"--drive", "unknown"}, "OTHERCO", 0, 0, "absent", "scsi", true},
    {"long forms refused", {"--long-forms", "refused"}, "MORVALE", 0x300, 0, "present", "scsi", true},
    {"long forms overrun", {"--drive", "zeldran", "--long-forms", "overrun"}, "ZELDRAN", 0x200, 0, "present", "scsi", true},
    {"no TapeAlert", {"--tapealert", "off"}, "MORVALE", 0x300, 0x300, "absent", "scsi", true},
    {"multi-port", {"--multi-port"}, "MORVALE", 0x300, 0x300, "present", "fibre", true},
    {"no cartridge", {"--cartridge", "none"}, "MORVALE", 0x300, 0x300, "present", "scsi", false},
};
// clang-format on

TEST(LtoctlInfo, ReportsEveryDriveProfile) {
  for (const Profile &profile : kProfiles) {
    SCOPED_TRACE(profile.name);
    const std::vector<std::string> args = Plus(profile.options, {"--json", "info"});
    const Result run = Ltoctl(args);
    ASSERT_EQ(run.exitCode, 0) << Describe(args, run);
    const Json doc = ParseJsonOrFail(run.out);
    const Json &info = doc["results"][0];
    EXPECT_EQ(info["command"].Str(), "info");
    EXPECT_EQ(info["identity"]["vendor"].Str(), profile.vendor);
    const Json &binding = info["binding"];
    EXPECT_EQ(binding["registration"].Str(), "extended");
    EXPECT_EQ(binding["drive_flags_at_binding"].Num(), profile.flagsAtBinding);
    EXPECT_EQ(binding["drive_flags"].Num(), profile.flagsAfter);
    EXPECT_EQ(binding["tapealert"].Str(), profile.tapeAlert);
    EXPECT_EQ(binding["bus_type"].Str(), profile.busType);
    EXPECT_EQ(info["readiness"]["ok"].boolean, profile.ready);
    EXPECT_EQ(info["media"]["ok"].boolean, profile.ready);
    EXPECT_EQ(info["position"]["logical"]["ok"].boolean, profile.ready);
    // Sections that need no medium are there either way.
    EXPECT_TRUE(info["drive"]["ok"].boolean);
    EXPECT_TRUE(info["media_types"]["ok"].boolean);
    EXPECT_TRUE(info["health"]["io"]["ok"].boolean);
    if (profile.ready) {
      EXPECT_EQ(info["position"]["logical"]["block"].Num(), 0);
      // Each kind is a drive of its generation with a cartridge of its own.
      const std::map<std::string, long double> nativeCapacity{
          {"MORVALE", 12e12L}, {"TOLBRINK", 2.5e12L}, {"ZELDRAN", 1.5e12L}, {"OTHERCO", 2.5e12L}};
      EXPECT_EQ(info["media"]["capacity"].Num(), nativeCapacity.at(profile.vendor));
      EXPECT_EQ(info["media_types"]["types"][0]["mounted"].boolean, true);
      EXPECT_EQ(info["media_types"]["types"][0]["bus_type"].Str(), profile.busType);
    } else {
      EXPECT_EQ(info["readiness"]["status"].Str(), "no_media");
      EXPECT_EQ(info["media_types"]["types"][0]["mounted"].boolean, false);
    }
  }
}

TEST(LtoctlInfo, IsTheDefaultAndReadsAsAReport) {
  const Result run = Ltoctl({});
  ASSERT_EQ(run.exitCode, 0) << Describe({}, run);
  EXPECT_EQ(run.err, "");
  for (const char *line : {"Identity\n",
                           "  Vendor:            MORVALE\n",
                           "  Product:           ULTRIUM-HH8\n",
                           "  Serial number:     MV8A",  // then the unit's own number
                           "  Firmware revision: M3B1\n",
                           "Binding\n",
                           "  System version:   10.0\n",
                           "Drive flags:      0x00000300 (READ POSITION form 06, READ POSITION "
                           "form 02)\n",
                           "TapeAlert:        supported\n",
                           "Status\n  Ready: yes\n",
                           "Drive parameters\n",
                           "  Compression:        on\n",
                           "Maximum block size: 8388608 bytes\n",
                           "Features:           short erase",
                           "Medium\n",
                           "  Block size:      variable\n",
                           "  Capacity:        12.00 TB (12000000000000 bytes)\n",
                           "Media types\n",
                           "  LTO Ultrium data cartridge (0x56): read/write, mounted\n",
                           "  cleaning cartridge (0x32): read/write\n",
                           "Position\n",
                           "  Logical block:  0\n",
                           "  Absolute block: 0\n",
                           "Health\n",
                           "  Problem:         none (from TapeAlert)\n",
                           "  TapeAlert flags: none\n",
                           "  Read errors:     0 (0 corrected"}) {
    EXPECT_TRUE(Contains(run.out, line)) << "missing: " << line << "\n" << run.out;
  }
}

TEST(LtoctlInfo, GoesOnPastSectionsThatFail) {
  // A cleaning cartridge cannot be positioned, yet everything else is told.
  const Result run = Ltoctl({"--cartridge", "cleaning"});
  ASSERT_EQ(run.exitCode, 0) << Describe({}, run);
  EXPECT_TRUE(Contains(run.out, "cleaning cartridge (0x32): read/write, mounted")) << run.out;
  EXPECT_TRUE(Contains(run.out, "Logical block:  error: ")) << run.out;
  EXPECT_TRUE(Contains(run.out, "Health\n")) << run.out;

  const Result empty = Ltoctl({"--cartridge", "none", "info"});
  ASSERT_EQ(empty.exitCode, 0) << Describe({}, empty);
  EXPECT_TRUE(Contains(empty.out, "Ready: error: no medium in the drive (TAPE_STATUS_NO_MEDIA)"))
      << empty.out;
  EXPECT_TRUE(Contains(empty.out, "Medium: error: no medium in the drive")) << empty.out;
  // The drive answers MODE SENSE without a cartridge: TapeAlert is read.
  EXPECT_TRUE(Contains(empty.out, "Problem:         none (from TapeAlert)")) << empty.out;
}

TEST(LtoctlInfo, ShowsHowTheDriverWasRegistered) {
  const Result legacy = Ltoctl({"--system-version", "4.0", "--json"});
  ASSERT_EQ(legacy.exitCode, 0) << Describe({}, legacy);
  const Json info = ParseJsonOrFail(legacy.out)["results"][0];
  EXPECT_EQ(info["binding"]["system_version"].Str(), "4.0");
  EXPECT_EQ(info["binding"]["registration"].Str(), "legacy");
  // The legacy record has no media types or health slots.
  EXPECT_EQ(info["media_types"]["status"].Str(), "not_implemented");
  EXPECT_EQ(info["health"]["io"]["status"].Str(), "not_implemented");
  EXPECT_TRUE(info["position"]["logical"]["ok"].boolean);

  // There the inquiry check runs, and it refuses a drive it does not know.
  const std::vector<std::string> args = {"--system-version", "4.0", "--drive", "unknown"};
  const Result refused = Ltoctl(args);
  EXPECT_EQ(refused.exitCode, 3) << Describe(args, refused);
  EXPECT_TRUE(Contains(refused.err, "does not support the drive 'OTHERCO LTO DRIVE'"))
      << refused.err;
}

// ---------------------------------------------------------------------------
// Sessions on one tape across runs.

class LtoctlSession : public ::testing::Test {
 protected:
  Result Use(const std::vector<std::string> &args) {
    last_ = Plus({"--device", "sim:" + state()}, args);
    return Ltoctl(last_);
  }
  std::string state() const { return dir_ / "drive.state"; }
  std::string Last(const Result &run) const { return Describe(last_, run); }

  TempDir dir_;
  std::vector<std::string> last_;
};

TEST_F(LtoctlSession, MarksWrittenInOneRunAreSpacedOverInTheNext) {
  Result run = Use({"load", "mark", "3", "rewind", "position"});
  ASSERT_EQ(run.exitCode, 0) << Last(run);
  EXPECT_EQ(run.out, "Loaded.\nWrote 3 filemarks.\nRewound.\nLogical block: 0\n");
  EXPECT_EQ(ReadFile(state()).rfind("lto-sim-state 1\n", 0), 0u);

  run = Use({"space", "filemarks", "2", "position"});
  ASSERT_EQ(run.exitCode, 0) << Last(run);
  EXPECT_EQ(run.out, "Spaced over 2 filemarks forwards.\nLogical block: 2\n");

  run = Use({"space", "filemarks", "-1", "position", "--absolute"});
  ASSERT_EQ(run.exitCode, 0) << Last(run);
  EXPECT_EQ(run.out, "Spaced over 1 filemark backwards.\nAbsolute block: 1\n");

  run = Use({"space", "eod", "mark", "1", "locate", "2", "position"});
  ASSERT_EQ(run.exitCode, 0) << Last(run);
  EXPECT_EQ(run.out,
            "Spaced to end of data.\nWrote 1 filemark.\nLocated logical block 2.\n"
            "Logical block: 2\n");

  // Past the last mark the drive meets end of data: the run stops there,
  // and the tape keeps the position it reached.
  run = Use({"space", "filemarks", "5", "position"});
  EXPECT_EQ(run.exitCode, 10) << Last(run);
  EXPECT_TRUE(Contains(run.err, "ltoctl: space: no data detected")) << Last(run);
  EXPECT_EQ(run.out, "");
  run = Use({"position"});
  EXPECT_EQ(run.out, "Logical block: 4\n") << Last(run);
}

TEST_F(LtoctlSession, SettingsAndTheCartridgeStayWithTheDrive) {
  Result run = Use({"--drive", "tolbrink", "set-drive", "--compression", "off", "--setmarks", "off",
                    "block-size", "512"});
  ASSERT_EQ(run.exitCode, 0) << Last(run);
  EXPECT_EQ(run.out,
            "Drive parameters set.\n  Compression:       off\n  Setmark reporting: off\n"
            "Block size set to 512 bytes.\n");

  // set-drive sets both settings, as the driver's request does.
  run = Use({"set-drive", "--setmarks", "on", "--compression", "off", "drive", "media", "--json"});
  ASSERT_EQ(run.exitCode, 0) << Last(run);
  const Json doc = ParseJsonOrFail(run.out);
  EXPECT_FALSE(doc["results"][0]["compression"].boolean);
  EXPECT_TRUE(doc["results"][0]["report_setmarks"].boolean);  // as asked
  EXPECT_FALSE(doc["results"][1]["compression"].boolean);
  // An LTO drive takes the request but has no setmarks to report.
  EXPECT_FALSE(doc["results"][1]["report_setmarks"].boolean);
  EXPECT_EQ(doc["results"][2]["block_size"].Num(), 512);

  run = Use({"unload", "status"});
  EXPECT_EQ(run.exitCode, 5) << Last(run);
  EXPECT_TRUE(Contains(run.err, "status: device not ready (TAPE_STATUS_DEVICE_NOT_READY)"));
  run = Use({"load", "info"});
  ASSERT_EQ(run.exitCode, 0) << Last(run);
  EXPECT_TRUE(Contains(run.out, "Vendor:            TOLBRINK")) << run.out;
  EXPECT_TRUE(Contains(run.out, "Serial number:     TB6C")) << run.out;
}

TEST_F(LtoctlSession, TapeAlertFlagsAreReportedByNameOnceAndThenCleared) {
  ASSERT_EQ(Use({"status"}).exitCode, 0);
  // Flags 0x01 (read warning) and 0x14 (clean now); a read error count at
  // the warning threshold.
  std::string text = ReadFile(state());
  const std::string from = "log.tapealert-flags 0\n";
  ASSERT_TRUE(Contains(text, from)) << text;
  text.replace(text.find(from), from.size(),
               "log.tapealert-flags " + std::to_string((1ull << 0) | (1ull << 0x13)) +
                   "\nlog.read-error 3 16384\n");
  std::ofstream(state()) << text;

  Result run = Use({});
  ASSERT_EQ(run.exitCode, 0) << Last(run);
  EXPECT_TRUE(Contains(run.out, "Problem:         clean the drive now (from TapeAlert)"))
      << run.out;
  EXPECT_TRUE(Contains(run.out, "TapeAlert flags: read warning, cleaning required now")) << run.out;
  EXPECT_TRUE(Contains(run.out, "Read errors:     16384 (16384 corrected, 0 uncorrected)"))
      << run.out;

  run = Use({"health", "--io", "health", "--device", "--json"});
  ASSERT_EQ(run.exitCode, 0) << Last(run);
  const Json doc = ParseJsonOrFail(run.out);
  EXPECT_EQ(doc["results"][0]["problem"].Str(), "read_write_warning");
  EXPECT_EQ(doc["results"][0]["counters"]["read_total_corrected_errors"].Num(), 16384);
  EXPECT_EQ(doc["results"][1]["problem"].Str(), "problem_none");
  EXPECT_TRUE(doc["results"][1]["tapealert_flags"].items.empty());
}

TEST(LtoctlHealth, ACheckIsAnsweredFromTapeAlertOrElseTheCounters) {
  const struct {
    std::vector<std::string> args;
    const char *report;
  } cases[] = {
      // clang-format off
      {{"health"}, "Health\n  Problem:         none\n  Answered from:   TapeAlert log page\n  TapeAlert flags: none\n"},
      {{"--tapealert", "off", "health", "--check"}, "Health\n  Problem:       none\n  Answered from: error counter log pages\n  Read errors:   0 (0 corrected, 0 uncorrected), corrections processed 0\n  Write errors:  0 (0 corrected, 0 uncorrected), corrections processed 0\n"},
      {{"--tapealert", "off", "health", "--device"}, nullptr},
      // clang-format on
  };
  for (const auto &c : cases) {
    const Result run = Ltoctl(c.args);
    if (c.report == nullptr) {
      EXPECT_EQ(run.exitCode, 7) << Describe(c.args, run);
      continue;
    }
    EXPECT_EQ(run.exitCode, 0) << Describe(c.args, run);
    EXPECT_EQ(run.out, c.report) << Describe(c.args, run);
  }
}

TEST_F(LtoctlSession, ProfileOptionsOnlyShapeANewDrive) {
  ASSERT_EQ(Use({"--drive", "zeldran", "status"}).exitCode, 0);
  const std::string saved = ReadFile(state());
  const Result run = Use({"--drive", "tolbrink", "--tapealert", "off", "status"});
  EXPECT_EQ(run.exitCode, 2) << Last(run);
  EXPECT_TRUE(Contains(run.err, "--drive, --tapealert: the simulated drive in")) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadFile(state()), saved);
}

TEST_F(LtoctlSession, DamagedStateFilesAreRefusedAndLeftAlone) {
  const struct {
    const char *text;
    const char *error;
  } cases[] = {
      {"", "empty file"},
      {"not a state file\n", "line 1: not a simulated drive state file"},
      {"lto-sim-state 7\nend\n", "line 1: state file version '7' is not supported"},
      {"lto-sim-state 1\nprofile.kind vendor-x\nend\n", "line 2: 'profile.kind' wants one of"},
      {"lto-sim-state 1\nstate.position 18446744073709551616\nend\n", "line 2: 'state.position'"},
      {"lto-sim-state 1\ntape.filemark 3\n", "the file ends before its 'end' line"},
      {"lto-sim-state 1\nstate.position 1\nend\n", "state.position 1 lies beyond the end of data"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(state()) << c.text;
    const Result run = Use({"mark", "1"});
    EXPECT_EQ(run.exitCode, 3) << Last(run);
    EXPECT_TRUE(Contains(run.err, "ltoctl: cannot use the state file: " + state() + ": " + c.error))
        << run.err;
    EXPECT_EQ(run.out, "");
    EXPECT_EQ(ReadFile(state()), c.text);
  }
  const std::vector<std::string> args = {"--device", "sim:" + dir_.path(), "status"};
  const Result directory = Ltoctl(args);
  EXPECT_EQ(directory.exitCode, 3) << Describe(args, directory);
  EXPECT_TRUE(Contains(directory.err, "not a regular file")) << directory.err;
}

// Runs at once on one drive take turns, as users of one tape device do:
// every mark is kept, and a run that only reads undoes nothing.
TEST_F(LtoctlSession, RunsAtOnceTakeTurns) {
  ASSERT_EQ(Use({"status"}).exitCode, 0);
  std::vector<std::future<Result>> runs;
  for (int i = 0; i < 6; i++) {
    std::vector<std::string> args = {"--device", "sim:" + state(), "status"};
    if (i % 2 == 0) args.insert(args.end(), {"mark", "1"});
    runs.push_back(std::async(std::launch::async, [args] { return Ltoctl(args); }));
  }
  for (auto &run : runs) EXPECT_EQ(run.get().exitCode, 0);
  const Result run = Use({"space", "eod", "position"});
  EXPECT_EQ(run.out, "Spaced to end of data.\nLogical block: 3\n") << Last(run);
}

TEST_F(LtoctlSession, ADriveInUseIsBusy) {
  ASSERT_EQ(Use({"status"}).exitCode, 0);
  const std::string saved = ReadFile(state());
  const int lock = ::open(tape::sim::StateStore::LockPath(state()).c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(lock, 0);
  ASSERT_EQ(::flock(lock, LOCK_EX), 0);
  const Result run = Use({"mark", "1"});
  ::close(lock);
  EXPECT_EQ(run.exitCode, 5) << Last(run);
  EXPECT_TRUE(Contains(
      run.err, "ltoctl: the simulated drive in " + state() + " is busy: another run is using it"))
      << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadFile(state()), saved);
}

TEST_F(LtoctlSession, CommandsThatChangeNothingLeaveTheFileAlone) {
  ASSERT_EQ(Use({"mark", "2"}).exitCode, 0);
  struct stat before {};
  ASSERT_EQ(::stat(state().c_str(), &before), 0);
  const Result run = Use({"status", "position", "drive", "media", "rewind", "space", "eod"});
  ASSERT_EQ(run.exitCode, 0) << Last(run);
  struct stat after {};
  ASSERT_EQ(::stat(state().c_str(), &after), 0);
  EXPECT_EQ(after.st_ino, before.st_ino);  // not written again
}

// Whatever the drive records, the next run loads; past the tape's limits a
// mark fails as at the end of the medium.
TEST_F(LtoctlSession, TheTapesLimitsAreTheDrivesAndTheFilesAlike) {
  Result run = Use({"mark", "16777215", "mark", "16777215", "mark", "16777215", "mark", "16777215",
                    "mark", "16777215"});
  ASSERT_EQ(run.exitCode, 0) << Last(run);
  run = Use({"position"});
  EXPECT_EQ(run.out, "Logical block: 83886075\n") << Last(run);

  std::ofstream(state()) << "lto-sim-state 1\ntape.filemark 4294967290\n"
                            "state.position 4294967290\nend\n";
  run = Use({"mark", "16777215"});
  EXPECT_EQ(run.exitCode, 10) << Last(run);
  EXPECT_TRUE(Contains(run.err, "mark: end of medium overflow")) << run.err;
  run = Use({"position"});
  EXPECT_EQ(run.exitCode, 0) << Last(run);
  EXPECT_EQ(run.out, "Logical block: 4294967295\n");
}

TEST_F(LtoctlSession, WhatIsNotAFileAtThePathIsRefusedAtOnce) {
  ASSERT_EQ(::mkfifo(state().c_str(), 0600), 0);
  const Result run = Use({"status"});
  EXPECT_EQ(run.exitCode, 3) << Last(run);
  EXPECT_TRUE(Contains(run.err, "not a regular file (a FIFO)")) << run.err;
  EXPECT_FALSE(std::filesystem::exists(state() + ".lock"));
}

TEST_F(LtoctlSession, TheFileKeepsItsLinkPermissionsAndOwnerAndStaysReadOnly) {
  const std::string real = dir_ / "real.state";
  ASSERT_EQ(Ltoctl({"--device", "sim:" + real, "mark", "1"}).exitCode, 0);
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  std::filesystem::create_symlink("real.state", state());
  // Files of the user's named like temporaries stay: only what an
  // interrupted save recorded in the lock file goes.
  std::ofstream(real + ".saving-Xy12Zw") << "lto-sim-state 1\ntape.fil";
  std::ofstream(real + ".tmp2024") << "precious";
  Result run = Use({"mark", "1", "position"});
  ASSERT_EQ(run.exitCode, 0) << Last(run);
  EXPECT_TRUE(std::filesystem::is_symlink(state()));
  struct stat info {};
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_TRUE(std::filesystem::exists(real + ".saving-Xy12Zw"));
  EXPECT_EQ(ReadFile(real + ".tmp2024"), "precious");
  run = Ltoctl({"--device", "sim:" + real, "position"});
  EXPECT_EQ(run.out, "Logical block: 2\n");

  // A file the user may not write is refused before anything is sent.
  ASSERT_EQ(::chmod(real.c_str(), 0444), 0);
  const std::string saved = ReadFile(real);
  run = Use({"rewind", "mark", "1"});
  EXPECT_EQ(run.exitCode, 3) << Last(run);
  EXPECT_TRUE(Contains(run.err, "is read-only")) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadFile(real), saved);
}

TEST_F(LtoctlSession, NothingFromAFileOrAnArgumentReachesTheTerminalRaw) {
  std::ofstream(state()) << "lto-sim-state 1\nprofile.kind \x1b]2;owned\x07"
                         << std::string(500, 'z') << "\nend\n";
  Result run = Use({"status"});
  EXPECT_EQ(run.exitCode, 3) << Last(run);
  EXPECT_TRUE(Contains(run.err, "not '\\x1b]2;owned\\x07zzz")) << run.err;
  EXPECT_LT(run.err.size(), 400u) << run.err;
  run = Ltoctl({"status\x1b[2J", "--device", "sim:\x1b[31m"});
  EXPECT_EQ(run.exitCode, 2) << run.err;
  EXPECT_TRUE(Contains(run.err, "status\\x1b[2J")) << run.err;
  for (const std::string &err : {run.err, Use({"status"}).err}) {
    EXPECT_FALSE(Contains(err, "\x1b")) << err;
    EXPECT_FALSE(Contains(err, "\x07")) << err;
  }
}

// ---------------------------------------------------------------------------
// JSON output.

TEST(LtoctlJson, EveryResultIsOneDocument) {
  const std::vector<std::string> args = {"--json",   "status", "mark",  "2",
                                         "position", "drive",  "media", "media-types"};
  const Result run = Ltoctl(args);
  ASSERT_EQ(run.exitCode, 0) << Describe(args, run);
  const Json doc = ParseJsonOrFail(run.out);
  EXPECT_EQ(doc["device"].Str().rfind("sim:/", 0), 0u) << "the default drive, kept in a file";
  EXPECT_EQ(doc["exit_code"].Num(), 0);
  const Json &results = doc["results"];
  ASSERT_EQ(results.items.size(), 6u);
  const char *commands[] = {"status", "mark", "position", "drive", "media", "media-types"};
  for (size_t i = 0; i < 6; i++) {
    EXPECT_EQ(results[i]["command"].Str(), commands[i]);
    EXPECT_TRUE(results[i]["ok"].boolean);
    EXPECT_EQ(results[i]["status"].Str(), "success");
  }
  EXPECT_EQ(results[1]["count"].Num(), 2);
  EXPECT_EQ(results[2]["block"].Num(), 2);
  EXPECT_EQ(results[2]["type"].Str(), "logical");
  EXPECT_EQ(results[3]["features_low"].Num(), 0x03221FB0);
  EXPECT_EQ(results[3]["features_high"].Num(), 0x1247C27F);
  const std::vector<std::string> features = results[3]["features"].Strings();
  EXPECT_NE(std::find(features.begin(), features.end(), "set_compression"), features.end());
  EXPECT_EQ(results[4]["remaining"].Num(), 12000000000000.0L);
  EXPECT_EQ(results[5]["types"][0]["media_type"].Str(), "lto_ultrium");
  EXPECT_EQ(results[5]["types"][1]["media_type"].Str(), "cleaner_cartridge");
}

TEST(LtoctlJson, AFailureEndsTheDocumentWithItsStatus) {
  const std::vector<std::string> args = {"--json", "--write-protected", "status", "mark",
                                         "1",      "position"};
  const Result run = Ltoctl(args);
  EXPECT_EQ(run.exitCode, 6) << Describe(args, run);
  const Json doc = ParseJsonOrFail(run.out);
  ASSERT_EQ(doc["results"].items.size(), 2u);
  const Json &failed = doc["results"][1];
  EXPECT_FALSE(failed["ok"].boolean);
  EXPECT_EQ(failed["status"].Str(), "media_write_protected");
  EXPECT_EQ(failed["exit_code"].Num(), 6);
  EXPECT_EQ(doc["exit_code"].Num(), 6);
  EXPECT_TRUE(Contains(run.err, "ltoctl: mark: medium write protected")) << run.err;
}

TEST(LtoctlJson, StringsAreEscaped) {
  TempDir dir;
  const std::string path = dir.path() + "/a \"quoted\"\\name\twith\x01" + "caf\xc3\xa9\xff";
  const std::vector<std::string> args = {"--json", "--device", "sim:" + path, "status"};
  const Result run = Ltoctl(args);
  ASSERT_EQ(run.exitCode, 0) << Describe(args, run);
  const Json doc = ParseJsonOrFail(run.out);
  // Valid UTF-8 passes unchanged; a byte that is not UTF-8 is escaped as
  // the text escapes it (\xff), not passed off as another character.
  EXPECT_EQ(doc["device"].Str(), "sim:" + path.substr(0, path.size() - 1) + "\\xff");
  EXPECT_TRUE(Contains(run.out, "a \\\"quoted\\\"\\\\name\\twith\\u0001caf\xc3\xa9\\\\xff\""))
      << run.out;
}

TEST(LtoctlJson, OpeningFailuresAreJsonToo) {
  const Result run = Ltoctl({"--json", "--device", "tape0", "status"});
  EXPECT_EQ(run.exitCode, 3);
  const Json doc = ParseJsonOrFail(run.out);
  EXPECT_EQ(doc["exit_code"].Num(), 3);
  EXPECT_TRUE(Contains(doc["error"].Str(), "is not a URI")) << run.out;
}

// ---------------------------------------------------------------------------
// --trace.

// The READ POSITION forms a trace shows, each with its outcome.
std::vector<std::string> ReadPositionForms(const std::string &trace) {
  std::vector<std::string> forms;
  std::istringstream lines(trace);
  std::string line;
  while (std::getline(lines, line)) {
    const size_t at = line.find("READ POSITION: 34 ");
    if (at != std::string::npos) forms.push_back(line.substr(at + 18, 2));
    const size_t result = line.find("=> ");
    if (result != std::string::npos && !forms.empty() && line.find("<- ") != std::string::npos &&
        forms.back().size() == 2) {
      forms.back() += " " + line.substr(result + 3);
    }
  }
  return forms;
}

TEST(LtoctlTrace, ShowsTheDriverLearningWhichReadPositionFormsTheDriveTakes) {
  const struct {
    std::vector<std::string> profile;
    std::vector<std::string> first;   // forms of the first request
    std::vector<std::string> second;  // forms of the next one
  } cases[] = {
      // clang-format off
      {{"--long-forms", "refused"}, {"06 INVALID_DEVICE_REQUEST", "02 INVALID_DEVICE_REQUEST", "00 SUCCESS"}, {"00 SUCCESS"}},
      {{"--drive", "tolbrink", "--long-forms", "refused"}, {"06 INVALID_DEVICE_REQUEST", "00 SUCCESS"}, {"00 SUCCESS"}},
      {{"--long-forms", "overrun"}, {"06 DATA_OVERRUN", "00 SUCCESS"}, {"00 SUCCESS"}},
      {{}, {"06 SUCCESS"}, {"06 SUCCESS"}},
      {{"--drive", "unknown"}, {"00 SUCCESS"}, {"00 SUCCESS"}},
      // clang-format on
  };
  for (const auto &c : cases) {
    const std::vector<std::string> args = Plus(c.profile, {"--trace", "position"});
    SCOPED_TRACE(Describe(args, Result{}));
    const Result first = Ltoctl(args);
    ASSERT_EQ(first.exitCode, 0) << Describe(args, first);
    EXPECT_EQ(first.out, "Logical block: 0\n") << "the trace goes to standard error";
    EXPECT_EQ(ReadPositionForms(first.err), c.first) << first.err;

    const Result twice = Ltoctl(Plus(args, {"position"}));
    std::vector<std::string> both = c.first;
    both.insert(both.end(), c.second.begin(), c.second.end());
    EXPECT_EQ(ReadPositionForms(twice.err), both) << twice.err;
  }
}

TEST(LtoctlTrace, ShowsEveryStepOfTheConversation) {
  const std::vector<std::string> args = {"--trace",  "--long-forms", "refused",
                                         "position", "block-size",   "65536"};
  const Result run = Ltoctl(args);
  ASSERT_EQ(run.exitCode, 0) << Describe(args, run);
  for (const char *part : {
           "trace: binding: the class driver reads the drive's inquiry data\n",
           "    INQUIRY: 12 00 00 00 60 00\n",
           "trace: bound MORVALE ULTRIUM-HH8, DriveFlags 0x00000300\n",
           "trace: request get position (position)\n",
           "  call 0: routine returned CHECK_TEST_UNIT_READY, RetryFlags 0x00000003\n",
           "    TEST UNIT READY (sent by the class driver): 00 00 00 00 00 00\n",
           "      time-out 4200 s, SrbFlags 0x00000040, RetryFlags 0x00000003, no data\n",
           "      <- GOOD => SUCCESS\n",
           "  call 1 (last status SUCCESS): routine returned SEND_SRB_AND_CALLBACK, RetryFlags "
           "0x00020000\n",
           "    READ POSITION: 34 06 00 00 00 00 00 00 00 00\n",
           "      time-out 4200 s, SrbFlags 0x00000040, RetryFlags 0x00020000, data in, 32 bytes "
           "asked\n",
           "      <- CHECK CONDITION, ILLEGAL REQUEST ASC/ASCQ 24/00 (Invalid field in cdb) => "
           "INVALID_DEVICE_REQUEST\n",
           "  call 2 (last status INVALID_DEVICE_REQUEST): routine returned SEND_SRB_AND_CALLBACK",
           "      <- GOOD, 20 bytes in: 80 00 00 00",
           "trace: request ended SUCCESS after 5 calls, 4 commands\n",
           // Data sent to the drive is shown too.
           "    MODE SELECT(6): 15 00 00 00 0C 00\n",
           "SrbFlags 0x000000C0, RetryFlags 0x00000003, data out 12 bytes: 00 00 10 08 7F 00 00 00 "
           "00 01 00 00\n",
       }) {
    EXPECT_TRUE(Contains(run.err, part)) << "missing: " << part << "\n" << run.err;
  }
  EXPECT_EQ(run.out, "Logical block: 0\nBlock size set to 65536 bytes.\n");
}

// ---------------------------------------------------------------------------
// Errors.

TEST(LtoctlErrors, BadArgumentsGetAUsageMessageAndNothingIsSent) {
  const struct {
    std::vector<std::string> args;
    const char *error;
  } cases[] = {
      // clang-format off
      {{"bogus"}, "unknown command 'bogus'"},
      {{"status", "bogus"}, "unknown command 'bogus'"},
      {{"mark"}, "mark: missing argument (mark [--setmarks] [--immediate] N)"},
      {{"mark", "status"}, "mark: count 'status' is not a decimal number"},
      {{"mark", "three"}, "mark: count 'three' is not a decimal number"},
      {{"mark", "-1"}, "mark: count '-1' is not a decimal number"},
      {{"mark", "+1"}, "mark: count '+1' is not a decimal number"},
      {{"mark", "4294967296"}, "mark: count 4294967296 does not fit: it is from 0 to 4294967295"},
      {{"block-size", "99999999999999999999"}, "block-size: size 99999999999999999999 does not fit"},
      {{"locate", "9223372036854775808"}, "locate: block 9223372036854775808 does not fit"},
      {{"locate", "1.5"}, "locate: block '1.5' is not a decimal number"},
      {{"space", "filemarks"}, "space: missing count N after 'filemarks'"},
      {{"space", "filemarks", "-9223372036854775809"}, "space: count -9223372036854775809 does not"},
      {{"space", "sideways", "1"}, "space: unknown kind 'sideways'"},
      {{"status", "--long"}, "unknown option '--long' for status"},
      {{"--long", "erase"}, "unknown option '--long'"},
      {{"-x"}, "unknown option '-x'"},
      {{"set-drive"}, "set-drive: give both --compression on|off and --setmarks on|off"},
      {{"set-drive", "--compression", "on"}, "set-drive: give both --compression on|off and"},
      {{"set-drive", "--compression", "maybe", "--setmarks", "on"}, "set-drive: --compression wants on or off"},
      {{"health", "--io", "--device"}, "health: give only one of --check, --io, --device"},
      {{"--drive", "acme"}, "--drive wants one of morvale, tolbrink, zeldran, unknown"},
      {{"--long-forms", "sometimes"}, "--long-forms wants one of supported, refused, overrun"},
      {{"--system-version", "5.x"}, "--system-version wants MAJOR.MINOR"},
      {{"--device"}, "--device needs a value"},
      {{"--json=yes"}, "--json takes no value"},
      {{"--cartridge", "none", "--write-protected"}, "--write-protected needs a cartridge"},
      {{"mark", "1", "2"}, "mark: unexpected '2': it takes one argument (mark [--setmarks] [--immediate] N)"},
      {{"fsf", "1", "2"}, "fsf: unexpected '2': it takes one argument"},
      {{"locate", "1", "2"}, "locate: unexpected '2': it takes one argument"},
      {{"compression", "on", "off"}, "compression: unexpected 'off': it takes one argument"},
      {{"sim", "insert", "worm", "data"}, "sim insert: unexpected 'data': it takes one argument"},
      {{"sim", "wear", "1", "2"}, "sim wear: unexpected '2': it takes one argument"},
      {{"sim", "show", "now"}, "unknown command 'now'"},
      {{"logs", "--page=", "tapealert"}, "--page needs a value"},
      {{"--device=", "position"}, "--device needs a value"},
      {{"-f", ""}, "--device needs a value"},
      // clang-format on
  };
  for (const auto &c : cases) {
    TempDir dir;
    const std::string state = dir / "drive.state";
    const std::vector<std::string> args = Plus({"--device", "sim:" + state}, c.args);
    const Result run = Ltoctl(args);
    EXPECT_EQ(run.exitCode, 2) << Describe(args, run);
    EXPECT_TRUE(Contains(run.err, std::string("ltoctl: ") + c.error)) << Describe(args, run);
    EXPECT_TRUE(Contains(run.err, "Try 'ltoctl --help'.")) << Describe(args, run);
    EXPECT_EQ(run.out, "");
    // The drive was never opened, so it has no state to keep.
    EXPECT_FALSE(std::filesystem::exists(state)) << Describe(args, run);
  }
}

TEST(LtoctlErrors, EachClassOfFailureHasItsExitCode) {
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char *error;
  } cases[] = {
      // clang-format off
      {{"--device", "scsi:/dev/sg0", "status"}, 3, "unknown device scheme 'scsi:'"},
      {{"--cartridge", "none", "status"}, 4, "status: no medium in the drive (TAPE_STATUS_NO_MEDIA)"},
      {{"unload", "status"}, 5, "status: device not ready (TAPE_STATUS_DEVICE_NOT_READY)"},
      {{"--write-protected", "mark", "1"}, 6, "mark: medium write protected"},
      {{"lock", "--immediate"}, 7, "lock: not implemented (TAPE_STATUS_NOT_IMPLEMENTED)"},
      {{"space", "--immediate", "blocks", "1"}, 7, "space: not implemented"},
      {{"locate", "-1"}, 8, "locate: invalid parameter (TAPE_STATUS_INVALID_PARAMETER)"},
      {{"locate", "4294967296"}, 8, "locate: invalid parameter"},
      {{"--compression-capable", "off", "set-drive", "--compression", "on", "--setmarks", "off"}, 9, "set-drive: invalid device request"},
      {{"space", "filemarks", "1"}, 10, "space: no data detected (end of data)"},
      {{"--cartridge", "cleaning", "load"}, 12, "load: a cleaning cartridge is installed"},
      // clang-format on
  };
  for (const auto &c : cases) {
    const Result run = Ltoctl(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << Describe(c.args, run);
    EXPECT_TRUE(Contains(run.err, std::string("ltoctl: ") + c.error)) << Describe(c.args, run);
  }
}

TEST(LtoctlErrors, TheFirstFailureStopsTheRun) {
  const std::vector<std::string> args = {"--write-protected", "status", "mark", "1", "position"};
  const Result run = Ltoctl(args);
  EXPECT_EQ(run.exitCode, 6) << Describe(args, run);
  EXPECT_TRUE(Contains(run.out, "Flags:              BOT WR_PROT ONLINE\n")) << run.out;
  EXPECT_FALSE(Contains(run.out, "Logical block"));
}

// Output lost on a full disk is a failure; a failure already found keeps
// its own code.
TEST(LtoctlErrors, OutputThatCannotBeWrittenFailsTheRun) {
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  const struct {
    std::vector<std::string> args;
    int exitCode;
  } cases[] = {
      {{"info"}, 1},
      {{"--json", "status"}, 1},
      {{"--help"}, 1},
      {{"--version"}, 1},
      {{"--json", "--no-such-option"}, 2},
      {{"--write-protected", "--json", "mark", "1"}, 6},
  };
  for (const auto &[args, exitCode] : cases) {
    const Result run = RunLtoctl(WithDriver(args), {}, {}, "/dev/full");
    EXPECT_EQ(run.exitCode, exitCode) << Describe(args, run);
    EXPECT_TRUE(Contains(run.err, "ltoctl: cannot write the output")) << Describe(args, run);
  }
}

// Text with every run of blanks and line breaks as one space, as wrapped
// help reads.
std::string Squeeze(const std::string &text) {
  std::string out;
  for (char c : text) {
    const bool blank = c == ' ' || c == '\n';
    if (blank && !out.empty() && out.back() == ' ') continue;
    out += blank ? ' ' : c;
  }
  return out;
}

TEST(LtoctlHelp, DocumentsCommandsOptionsAndExitCodes) {
  const Result run = Ltoctl({"--help"});
  EXPECT_EQ(run.exitCode, 0);
  for (const char *part : {"Usage: ltoctl",
                           "info ",
                           "status ",
                           "load [--immediate]",
                           "erase --short|--long [--immediate]",
                           "--long erases to the end of the tape (mt's erase is long)",
                           "mark [--setmarks] [--immediate] N",
                           "space [--immediate] KIND N | space eod",
                           "set-drive --compression on|off --setmarks on|off",
                           "fsf [N]",
                           "unload [--immediate]",
                           "(also: offline, eject)",
                           "health [--check|--io|--device]",
                           "-f, --device DEVICE",
                           "--trace",
                           "standard error",
                           "--json",
                           "--drive KIND",
                           "--long-forms supported|refused|overrun",
                           "--tapealert on|off",
                           "--compression-capable on|off",
                           "--cartridge data|worm|cleaning|none",
                           "--generation N",
                           "sim ACTION [ARGS]",
                           "--write-protected",
                           "Exit codes:",
                           "  2   usage",
                           "  4   no medium",
                           "  12  "}) {
    EXPECT_TRUE(Contains(Squeeze(run.out), Squeeze(part))) << "missing: " << part;
  }
}

// ---------------------------------------------------------------------------
// The words of mt.

TEST(LtoctlMt, WordsMoveAsMtMovesAndCountsDefaultToOne) {
  // Five filemarks at blocks 0 to 4, then end of data at 5.
  const std::vector<std::string> tape = {"weof", "5", "rewind"};
  const struct {
    std::vector<std::string> args;
    const char *out;  // the last lines: what the word said, then the position
  } cases[] = {
      // clang-format off
      {{"fsf"}, "Spaced over 1 filemark forwards.\nLogical block: 1\n"},
      {{"fsf", "3"}, "Spaced over 3 filemarks forwards.\nLogical block: 3\n"},
      {{"fsf", "fsf"}, "Spaced over 1 filemark forwards.\nLogical block: 2\n"},
      {{"eod", "bsf"}, "Spaced over 1 filemark backwards.\nLogical block: 4\n"},
      {{"eod", "bsf", "2"}, "Spaced over 2 filemarks backwards.\nLogical block: 3\n"},
      {{"fsfm", "2"}, "Spaced over 2 filemarks forwards, then back over the last one.\nLogical block: 1\n"},
      {{"eod", "bsfm"}, "Spaced over 1 filemark backwards, then forwards over the last one.\nLogical block: 5\n"},
      {{"eod"}, "Spaced to end of data.\nLogical block: 5\n"},
      {{"seek", "4"}, "Located logical block 4.\nLogical block: 4\n"},
      {{"eod", "weof"}, "Wrote 1 filemark.\nLogical block: 6\n"},
      {{"retension"}, "Tensioned.\nLogical block: 0\n"},
      // clang-format on
  };
  for (const auto &c : cases) {
    const std::vector<std::string> args = Plus(Plus(tape, c.args), {"tell"});
    const Result run = Ltoctl(args);
    ASSERT_EQ(run.exitCode, 0) << Describe(args, run);
    EXPECT_TRUE(run.out.size() >= std::strlen(c.out) &&
                run.out.compare(run.out.size() - std::strlen(c.out), std::string::npos, c.out) == 0)
        << Describe(args, run);
  }
  // wset is sent, and an LTO drive refuses setmarks.
  const std::vector<std::string> args = Plus(tape, {"eod", "wset", "2"});
  const Result run = Ltoctl(args);
  EXPECT_EQ(run.exitCode, 9) << Describe(args, run);
  EXPECT_TRUE(Contains(run.err, "invalid device request")) << Describe(args, run);
}

TEST(LtoctlMt, OtherWordsAreTheRequestsTheyName) {
  const struct {
    std::vector<std::string> args;
    const char *out;
  } cases[] = {
      // clang-format off
      {{"offline", "load"}, "Unloaded.\nLoaded.\n"},
      {{"eject"}, "Unloaded.\n"},
      {{"setblk", "1024"}, "Block size set to 1024 bytes.\n"},
      {{"compression", "off"}, "Drive parameters set.\n  Compression:       off\n  Setmark reporting: off\n"},
      {{"compression"}, "Drive parameters set.\n  Compression:       on\n  Setmark reporting: off\n"},
      {{"lock", "unlock"}, "Locked: removal of the cartridge is prevented.\nUnlocked: removal of the cartridge is allowed.\n"},
      {{"erase", "--short"}, "Erased (short).\n"},
      {{"erase", "--long"}, "Erased (long).\n"},
      // clang-format on
  };
  for (const auto &c : cases) {
    const Result run = Ltoctl(c.args);
    EXPECT_EQ(run.exitCode, 0) << Describe(c.args, run);
    EXPECT_EQ(run.out, c.out) << Describe(c.args, run);
  }
}

TEST(LtoctlMt, ImmediateMotionsReadAsStarted) {
  const struct {
    std::vector<std::string> args;
    const char *out;
  } cases[] = {
      // clang-format off
      {{"rewind", "--immediate"}, "Rewind started; 'ltoctl wait' waits for its end.\n"},
      {{"load", "--immediate"}, "Load started; 'ltoctl wait' waits for its end.\n"},
      {{"erase", "--long", "--immediate"}, "Erase (long) started; 'ltoctl wait' waits for its end.\n"},
      {{"weof", "--immediate", "2"}, "Writing 2 filemarks started; 'ltoctl wait' waits for its end.\n"},
      // clang-format on
  };
  for (const auto &c : cases) {
    const Result run = Ltoctl(c.args);
    EXPECT_EQ(run.exitCode, 0) << Describe(c.args, run);
    EXPECT_EQ(run.out, c.out) << Describe(c.args, run);
  }
}

TEST(LtoctlErrors, ConflictingRepeatsAreRefusedAndLikeOnesAllowed) {
  const struct {
    std::vector<std::string> args;
    const char *error;  // nullptr: accepted
  } cases[] = {
      // clang-format off
      {{"--device", "sim:", "--device", "sim:/nonexistent/x", "status"}, "--device given twice with different values ('sim:', 'sim:/nonexistent/x')"},
      {{"--drive", "tolbrink", "--drive", "zeldran"}, "--drive given twice with different values"},
      {{"set-drive", "--compression", "on", "--compression", "off", "--setmarks", "off"}, "set-drive: --compression given twice with different values ('on', 'off')"},
      {{"erase", "--short", "--long"}, "erase: give --short"},
      {{"erase"}, "erase: give --short (end of data written here) or --long"},
      {{"--device", "sim:", "--device", "sim:", "--json", "--json", "status"}, nullptr},
      {{"set-drive", "--compression", "on", "--compression", "on", "--setmarks", "off"}, nullptr},
      // clang-format on
  };
  for (const auto &c : cases) {
    const Result run = Ltoctl(c.args);
    if (c.error == nullptr) {
      EXPECT_EQ(run.exitCode, 0) << Describe(c.args, run);
      continue;
    }
    EXPECT_EQ(run.exitCode, 2) << Describe(c.args, run);
    EXPECT_TRUE(Contains(run.err, std::string("ltoctl: ") + c.error)) << Describe(c.args, run);
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(LtoctlSession, AHealthCheckThatFindsAProblemFails) {
  ASSERT_EQ(Use({"status"}).exitCode, 0);
  std::string text = ReadFile(state());
  const std::string from = "log.tapealert-flags 0\n";
  ASSERT_TRUE(Contains(text, from)) << text;
  text.replace(text.find(from), from.size(),
               "log.tapealert-flags " + std::to_string(1ull << 0x13) + "\n");
  std::ofstream(state()) << text;

  Result run = Use({"health", "--check", "position"});
  EXPECT_EQ(run.exitCode, 13) << Last(run);
  EXPECT_TRUE(Contains(run.out, "Problem:         clean the drive now")) << Last(run);
  EXPECT_TRUE(Contains(run.err, "ltoctl: health: the drive reports a problem: clean the drive now"))
      << Last(run);
  EXPECT_FALSE(Contains(run.out, "Logical block")) << "the run stops at the problem";
  // The flags cleared as they were read: the drive has nothing more to say.
  run = Use({"health"});
  EXPECT_EQ(run.exitCode, 0) << Last(run);
}

TEST(LtoctlHelp, TellsTheVersion) {
  const Result run = Ltoctl({"--version"});
  EXPECT_EQ(run.exitCode, 0);
  EXPECT_EQ(run.out.rfind("ltoctl ", 0), 0u) << run.out;
  EXPECT_EQ(run.err, "");
}

// ---------------------------------------------------------------------------
// What operators look for first.

TEST(LtoctlStatus, ShowsFileBlockFlagsDensityAndBlockSize) {
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;
    int exitCode;
  } cases[] = {
      // clang-format off
      {{"status"}, {"File number:        0\n", "Block in file:      0\n", "Block:              0\n", "Flags:              BOT ONLINE\n", "Density code:       0x5E (LTO-8)\n", "Block size:         variable\n", "Cleaning requested: unknown ("}, 0},
      {{"weof", "2", "status"}, {"File number:        2\n", "Block in file:      0\n", "Block:              2\n", "Flags:              EOF EOD ONLINE\n"}, 0},
      {{"weof", "2", "rewind", "fsf", "status"}, {"File number:        1\n", "Block in file:      0\n", "Flags:              EOF ONLINE\n"}, 0},
      {{"weof", "2", "bsf", "status"}, {"File number:        1\n", "Block in file:      unknown (", "Flags:              ONLINE\n"}, 0},
      {{"eod", "setblk", "512", "status"}, {"Flags:              BOT EOD ONLINE\n", "Block size:         512 bytes\n"}, 0},
      {{"--write-protected", "status"}, {"Flags:              BOT WR_PROT ONLINE\n"}, 0},
      {{"--cartridge", "none", "status"}, {"Flags:              DR_OPEN\n"}, 4},
      {{"unload", "status"}, {"Flags:              unknown (the drive is not ready: "}, 5},
      // clang-format on
  };
  for (const auto &c : cases) {
    const Result run = Ltoctl(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << Describe(c.args, run);
    for (const std::string &line : c.lines) {
      EXPECT_TRUE(Contains(run.out, line)) << "missing: " << line << Describe(c.args, run);
    }
    EXPECT_FALSE(Contains(run.out, "Registration")) << "the driver's view is verbose only";
  }
  const Result verbose = Ltoctl({"status", "-v"});
  EXPECT_TRUE(Contains(verbose.out, "Registration:")) << verbose.out;
  EXPECT_TRUE(Contains(verbose.out, "Feature bits:")) << verbose.out;
}

// The TapeAlert flags of a drive kept in a state file.
class LtoctlTapeAlert : public LtoctlSession {
 protected:
  void SetUp() override {
    ASSERT_EQ(Use({"status"}).exitCode, 0);
    std::string text = ReadFile(state());
    const std::string from = "log.tapealert-flags 0\n";
    ASSERT_TRUE(Contains(text, from)) << text;
    // Flags 1 (read warning), 20 (clean now) and 64.
    const uint64_t flags = (1ull << 0) | (1ull << 19) | (1ull << 63);
    text.replace(text.find(from), from.size(),
                 "log.tapealert-flags " + std::to_string(flags) + "\n");
    std::ofstream(state()) << text;
  }
};

TEST_F(LtoctlTapeAlert, NamesEveryFlagSetByNumberAndName) {
  Result run = Use({"tapealert"});
  ASSERT_EQ(run.exitCode, 0) << Last(run);
  EXPECT_TRUE(Contains(run.out, "   1  Read warning\n  20  Clean now\n  64  Reserved (64)\n"))
      << Last(run);
  EXPECT_TRUE(Contains(run.out, "reading clears the drive's flags")) << Last(run);
  run = Use({"--json", "tapealert"});
  const Json doc = ParseJsonOrFail(run.out);
  EXPECT_TRUE(doc["results"][0]["alerts"].items.empty()) << "read once, the flags are gone";
}

TEST_F(LtoctlTapeAlert, OneRunTellsTheSameFlagsEverywhere) {
  // The first read clears the drive's flags; what later reports in the run
  // find is what the first one found.
  const Result run = Use({"--json", "tapealert", "health", "logs", "tapealert", "status"});
  EXPECT_EQ(run.exitCode, 13) << Last(run);
  const Json doc = ParseJsonOrFail(run.out);
  const Json &results = doc["results"];
  ASSERT_EQ(results.items.size(), 2u) << Last(run);
  EXPECT_EQ(results[0]["alerts"].items.size(), 3u);
  EXPECT_EQ(results[0]["alerts"][1]["name"].Str(), "clean_now");
  EXPECT_EQ(results[1]["problem"].Str(), "clean_drive_now") << Last(run);

  const Result later = Use({"--json", "logs", "--page", "tapealert", "status"});
  ASSERT_EQ(later.exitCode, 0) << Describe(last_, later);
  const Json again = ParseJsonOrFail(later.out);
  EXPECT_TRUE(again["results"][0]["pages"][0]["alerts"].items.empty());
}

TEST_F(LtoctlTapeAlert, FlagsReadInARunAreKeptForItsLaterReports) {
  const Result run =
      Use({"--json", "logs", "--page", "tapealert", "tapealert", "status", "health", "--device"});
  ASSERT_EQ(run.exitCode, 0) << Last(run);
  const Json doc = ParseJsonOrFail(run.out);
  EXPECT_EQ(doc["results"][0]["pages"][0]["alerts"].items.size(), 3u) << Last(run);
  EXPECT_EQ(doc["results"][1]["alerts"].items.size(), 3u) << Last(run);
  const std::vector<std::string> flags = doc["results"][2]["flags"].Strings();
  EXPECT_NE(std::find(flags.begin(), flags.end(), "CLN"), flags.end()) << Last(run);
  EXPECT_TRUE(doc["results"][2]["cleaning_requested"].boolean);
  EXPECT_FALSE(doc["results"][3]["tapealert_flags"].items.empty()) << Last(run);
}

TEST(LtoctlLogs, DecodesTheErrorCounterTapeAlertAndCapacityPages) {
  Result run = Ltoctl({"logs"});
  ASSERT_EQ(run.exitCode, 0) << Describe({"logs"}, run);
  for (const char *part :
       {"Write error counter page (0x02)\n", "Read error counter page (0x03)\n",
        "  Total uncorrected errors:                   0\n",
        "TapeAlert page (0x2E)\n  Flags set: none\n", "Tape capacity page (0x31)\n",
        "  Maximum capacity, partition 0:   12.00 TB\n"}) {
    EXPECT_TRUE(Contains(run.out, part)) << "missing: " << part << run.out;
  }
  run = Ltoctl({"--json", "--tapealert", "off", "logs", "--page", "tapealert", "--page=capacity"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const Json doc = ParseJsonOrFail(run.out);
  const Json &pages = doc["results"][0]["pages"];
  ASSERT_EQ(pages.items.size(), 2u);
  EXPECT_FALSE(pages[0]["ok"].boolean);
  EXPECT_EQ(pages[1]["counters"]["maximum_capacity_partition_0"].Num(), 12000000000000.0L);
  EXPECT_EQ(Ltoctl({"logs", "--page", "sideways"}).exitCode, 2);
}

TEST(LtoctlWait, EndsAtOnceWhenTheDriveIsIdleAndTellsWhyNot) {
  Result run = Ltoctl({"rewind", "--immediate", "wait", "position"});
  EXPECT_EQ(run.exitCode, 0) << Describe({}, run);
  EXPECT_EQ(run.out,
            "Rewind started; 'ltoctl wait' waits for its end.\nThe drive has ended its motion.\n"
            "Logical block: 0\n");
  run = Ltoctl({"--cartridge", "none", "wait"});
  EXPECT_EQ(run.exitCode, 4) << Describe({}, run);
}

TEST(LtoctlDefaultDrive, KeepsItsStateInTheUsersStateDirectory) {
  TempDir home;
  Result run = Ltoctl({"mark", "1"}, home.path());
  ASSERT_EQ(run.exitCode, 0) << run.err;
  run = Ltoctl({"position"}, home.path());
  EXPECT_EQ(run.out, "Logical block: 1\n") << run.err;
  EXPECT_TRUE(std::filesystem::exists(home / "ltoctl/drive.state"));
  // sim: alone is a drive of one run.
  run = Ltoctl({"--device", "sim:", "position"}, home.path());
  EXPECT_EQ(run.out, "Logical block: 0\n") << run.err;
}

// ---------------------------------------------------------------------------
// The JSON documents against their written schema.

// Checks Value against the part of JSON Schema the schema file uses: $ref
// into $defs, type (one or a list), properties, required,
// additionalProperties false, items. Problems name the path.
class SchemaChecker {
 public:
  explicit SchemaChecker(nlohmann::json schema) : schema_(std::move(schema)) {}

  std::vector<std::string> Check(const nlohmann::json &value) {
    problems_.clear();
    Visit(schema_, value, "$");
    return problems_;
  }

 private:
  static const char *TypeOf(const nlohmann::json &value) {
    if (value.is_null()) return "null";
    if (value.is_boolean()) return "boolean";
    if (value.is_number_integer()) return "integer";
    if (value.is_number()) return "number";
    if (value.is_string()) return "string";
    if (value.is_array()) return "array";
    return "object";
  }

  void Visit(const nlohmann::json &schema, const nlohmann::json &value, const std::string &path) {
    if (schema.contains("$ref")) {
      const std::string ref = schema["$ref"];
      const std::string prefix = "#/$defs/";
      if (ref.rfind(prefix, 0) != 0 || !schema_["$defs"].contains(ref.substr(prefix.size()))) {
        problems_.push_back(path + ": unknown $ref " + ref);
        return;
      }
      Visit(schema_["$defs"][ref.substr(prefix.size())], value, path);
    }
    if (schema.contains("type")) {
      std::vector<std::string> types;
      if (schema["type"].is_array()) {
        types = schema["type"].get<std::vector<std::string>>();
      } else {
        types.push_back(schema["type"]);
      }
      if (std::find(types.begin(), types.end(), TypeOf(value)) == types.end()) {
        problems_.push_back(path + ": " + TypeOf(value) + " where the schema has " +
                            schema["type"].dump());
        return;
      }
    }
    if (value.is_object()) {
      for (const auto &name : schema.value("required", nlohmann::json::array())) {
        if (!value.contains(name)) problems_.push_back(path + ": no member " + name.dump());
      }
      const nlohmann::json properties = schema.value("properties", nlohmann::json::object());
      for (const auto &[key, member] : value.items()) {
        if (properties.contains(key)) {
          Visit(properties[key], member, path + "." + key);
        } else if (schema.value("additionalProperties", true) == false) {
          problems_.push_back(path + ": member '" + key + "' is not in the schema");
        }
      }
    }
    if (value.is_array() && schema.contains("items")) {
      for (size_t i = 0; i < value.size(); i++) {
        Visit(schema["items"], value[i], path + "[" + std::to_string(i) + "]");
      }
    }
  }

  nlohmann::json schema_;
  std::vector<std::string> problems_;
};

TEST(LtoctlJsonSchema, TheCheckerFindsWhatDoesNotFit) {
  SchemaChecker checker(nlohmann::json::parse(R"({
    "$ref": "#/$defs/a",
    "$defs": {"a": {"type": "object", "required": ["n"], "additionalProperties": false,
                    "properties": {"n": {"type": ["integer", "null"]},
                                   "l": {"type": "array", "items": {"type": "string"}}}}}})"));
  EXPECT_TRUE(checker.Check(nlohmann::json::parse(R"({"n": null, "l": ["x"]})")).empty());
  EXPECT_EQ(checker.Check(nlohmann::json::parse(R"({"l": [1], "m": 2})")),
            (std::vector<std::string>{"$: no member \"n\"",
                                      "$.l[0]: integer where the schema has \"string\"",
                                      "$: member 'm' is not in the schema"}));
}

// The commands the help lists.
std::vector<std::string> CommandsInHelp() {
  const std::string help = Ltoctl({"--help"}).out;
  std::vector<std::string> names;
  std::istringstream lines(help.substr(help.find("Commands:\n")));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && !line.empty()) {
    if (line.size() > 2 && line[2] != ' ') names.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  return names;
}

TEST(LtoctlJsonSchema, EveryCommandsDocumentFitsTheSchema) {
  std::ifstream file(LTOCTL_SCHEMA_PATH);
  ASSERT_TRUE(file.good()) << LTOCTL_SCHEMA_PATH;
  SchemaChecker checker(nlohmann::json::parse(file));
  const std::vector<std::vector<std::string>> runs = {
      {"info"},
      {"--tapealert", "off", "--system-version", "4.0", "info"},
      {"--cartridge", "none", "info"},
      {"--cartridge", "cleaning", "info"},
      // clang-format off
      {"status", "-v",
       "tapealert", "logs", "wait",
       "load", "unload", "load", "tension", "lock", "unlock",
       "erase", "--short", "mark", "1", "weof",
       "position", "rewind", "locate", "0",
       "space", "blocks", "0", "fsf", "0", "eod", "bsf", "0", "fsfm", "0", "bsfm", "0", "fsr", "0", "bsr", "0",
       "drive", "set-drive", "--compression", "on", "--setmarks", "off", "compression",
       "media", "block-size", "0", "media-types",
       "health", "health", "--io", "health", "--device"},
      // clang-format on
      {"--tapealert", "off", "logs", "health", "--check"},
      {"attributes"},
      {"--drive", "unknown", "attributes"},  // refused: no cartridge memory
      {"write", "/dev/null", "rewind", "read", "/dev/null", "eod", "test", "1M"},
      {"--cartridge", "none", "status"},
      {"--write-protected", "mark", "1"},
      {"wset"},  // refused: LTO has no setmarks
      {"sim",  "show",          "sim", "fault",     "medium", "--on", "write",
       "sim",  "wear",          "1T",  "sim",       "reset",  "sim",  "power-cycle",
       "sim",  "write-protect", "off", "sim",       "eject",  "sim",  "insert",
       "worm", "--generation",  "7",   "--written", "1G",     "sim",  "show"},
      {"sim", "eject", "sim", "insert", "cleaning", "sim", "show"},
      {"rewind", "--immediate", "sim", "show"},
      {"sim", "eject", "sim", "eject"},
      {"--device", "/dev/nst0", "sim", "show"},
      {"--device", "tape0", "status"},
      {"no-such-command"},
  };
  std::set<std::string> seen;
  for (const std::vector<std::string> &args : runs) {
    const Result run = Ltoctl(Plus({"--json"}, args));
    const nlohmann::json document = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << Describe(args, run);
    EXPECT_EQ(document.value("schema_version", 0), 1);
    for (const std::string &problem : checker.Check(document)) {
      ADD_FAILURE() << problem << "\n" << Describe(args, run);
    }
    for (const auto &result : document.value("results", nlohmann::json::array())) {
      seen.insert(result.value("command", ""));
    }
  }
  for (const std::string &command : CommandsInHelp()) {
    EXPECT_TRUE(seen.count(command)) << command << " has no document checked";
  }
}

TEST(LtoctlPackaging, TheCompletionKnowsEveryCommand) {
  const std::string completion = ReadFile(LTOCTL_COMPLETION_PATH);
  ASSERT_FALSE(completion.empty()) << LTOCTL_COMPLETION_PATH;
  std::string words = completion.substr(completion.find("local commands="));
  words = " " + Squeeze(words.substr(0, words.find("local options="))) + " ";
  std::replace(words.begin(), words.end(), '"', ' ');
  for (const std::string &command : CommandsInHelp()) {
    EXPECT_TRUE(Contains(words, " " + command + " ")) << command << " is not completed";
  }
}

// The SCSI commands of one request or direct command, in the order a trace
// shows them, without the binding's INQUIRY.
std::vector<std::string> CommandsSent(const std::string &trace) {
  std::vector<std::string> sent;
  std::istringstream lines(trace);
  std::string line;
  bool binding = false;
  while (std::getline(lines, line)) {
    if (line.rfind("trace: ", 0) == 0) binding = Contains(line, "binding:");
    if (binding || line.rfind("    ", 0) != 0 || line.size() < 5 || line[4] == ' ') continue;
    std::string name = line.substr(4, line.find(':') - 4);
    const size_t note = name.find(" (");
    sent.push_back(name.substr(0, note));
  }
  return sent;
}

TEST(LtoctlReadme, EachCommandSendsTheScsiCommandsItsTableGives) {
  const std::string readme = ReadFile(LTOCTL_README_PATH);
  const size_t start =
      readme.find("| Command line | SCSI commands sent | Direct | On the tests' iSCSI target |");
  ASSERT_NE(start, std::string::npos);
  std::istringstream lines(readme.substr(start));
  std::string line;
  std::getline(lines, line);
  std::getline(lines, line);
  std::set<std::string> covered;
  while (std::getline(lines, line) && line.rfind("| `", 0) == 0) {
    const size_t open = line.find('`') + 1, close = line.find('`', open);
    std::vector<std::string> args;
    std::istringstream words(line.substr(open, close - open));
    for (std::string word; words >> word;) args.push_back(word);
    covered.insert(args.begin(), args.end());
    const size_t from = line.find("| ", close) + 2;
    std::vector<std::string> expected;
    std::istringstream names(line.substr(from, line.find(" |", from) - from));
    for (std::string name; std::getline(names, name, ',');) {
      expected.push_back(name.substr(name.find_first_not_of(' ')));
    }
    const std::vector<std::string> run = Plus({"--device", "sim:", "--trace"}, args);
    const Result result = Ltoctl(run);
    // Sent as the table says; an LTO drive refuses setmarks.
    EXPECT_EQ(result.exitCode, args.front() == "wset" ? 9 : 0) << Describe(run, result);
    EXPECT_EQ(CommandsSent(result.err), expected) << Describe(run, result);
  }
  // Every command of the help is in a row.
  for (const std::string &command : CommandsInHelp()) {
    EXPECT_TRUE(covered.count(command)) << command << " has no row";
  }
}

}  // namespace

// ---------------------------------------------------------------------------
// Choosing the device.

namespace device_choice {

using namespace ltoctl_test;

Result Ltoctl(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
  return RunLtoctl(args, {}, env);
}

// The device a run used, as its JSON names it.
std::string DeviceUsed(const std::vector<std::string> &args, const std::vector<std::string> &env) {
  const Result run = Ltoctl(Plus({"--json"}, Plus(args, {"status"})), env);
  EXPECT_EQ(run.exitCode, 0) << Describe(args, run);
  return ParseJsonOrFail(run.out)["device"].Str();
}

TEST(LtoctlDevice, OptionThenTapeVariableThenTheSimulatedDrive) {
  TempDir dir;
  const std::string a = "sim:" + dir / "a", b = "sim:" + dir / "b";
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string device;
  } cases[] = {
      {{}, {}, ""},
      {{}, {"TAPE="}, ""},
      {{}, {"TAPE=" + b}, b},
      {{"-f", a}, {"TAPE=" + b}, a},
      {{"--device", a}, {"TAPE=" + b}, a},
      {{"--device=" + a}, {}, a},
  };
  for (const auto &c : cases) {
    const std::string used = DeviceUsed(c.args, c.env);
    if (c.device.empty()) {
      // The default: the simulated drive kept in the state directory.
      EXPECT_TRUE(used.rfind("sim:/", 0) == 0 && Contains(used, "/ltoctl/drive.state")) << used;
    } else {
      EXPECT_EQ(used, c.device) << Join(c.args) << " " << Join(c.env);
    }
  }
  // The drive named by TAPE is the one used: its state file was written.
  EXPECT_TRUE(std::filesystem::exists(dir / "b"));
}

// A character device node of the given numbers, where this user may make
// one; empty otherwise.
std::string DeviceNode(const TempDir &dir, const std::string &name, unsigned major,
                       unsigned minor) {
  const std::string path = dir / name;
  return mknod(path.c_str(), S_IFCHR | 0600, makedev(major, minor)) == 0 ? path : "";
}

TEST(LtoctlDevice, EveryFormSaysWhyADeviceCannotBeOpened) {
  TempDir dir;
  std::ofstream(dir / "file") << "not a device\n";
  struct Case {
    std::string device;
    std::string message;
  };
  std::vector<Case> cases = {
      {"/dev/nonexistent-tape9", "/dev/nonexistent-tape9: no such device"},
      {dir / "file", "not a device node"},
      {"/dev/null", "/dev/null: the device did not answer INQUIRY"},
      {"scsi:/dev/sg0", "unknown device scheme 'scsi:'"},
      {"tape0", "device 'tape0' is not a URI or a device path"},
      {"iscsi://127.0.0.1/iqn.x", "lacks a part: give iscsi://HOST[:PORT]/TARGET-IQN/LUN"},
      // Port 1 on the loopback: nothing listens there.
      {"iscsi://127.0.0.1:1/iqn.2026-12.test:none/0", "cannot connect to 127.0.0.1:1"},
  };
  // Tape nodes of the SCSI tape driver's numbers: the rewinding one is
  // refused by its numbers; the no-rewind one reaches a driver with no
  // drive behind it.
  const std::string rewinding = DeviceNode(dir, "st0", 9, 0);
  const std::string noRewind = DeviceNode(dir, "nst0", 9, 0x80);
  if (!rewinding.empty()) {
    cases.push_back({rewinding, "rewinds the tape each time it is closed; use the no-rewind"});
  }
  if (!noRewind.empty()) cases.push_back({noRewind, noRewind + ": "});
  for (const Case &c : cases) {
    for (const auto &[args, env] :
         {std::pair<std::vector<std::string>, std::vector<std::string>>{{"-f", c.device}, {}},
          {{"--device", c.device}, {}},
          {{}, {"TAPE=" + c.device}}}) {
      const std::vector<std::string> full = Plus(args, {"status"});
      const Result run = Ltoctl(full, env);
      EXPECT_EQ(run.exitCode, 3) << Describe(full, run) << Join(env);
      EXPECT_TRUE(Contains(run.err, "ltoctl: ")) << run.err;
      EXPECT_TRUE(Contains(run.err, c.message)) << Describe(full, run) << Join(env);
      EXPECT_TRUE(run.out.empty()) << run.out;
    }
  }
  if (rewinding.empty()) {
    std::cout << "not tried: device nodes cannot be made here (" << std::strerror(errno) << ")\n";
  }
}

TEST(LtoctlDevice, SimulatedDriveOptionsDoNotFitARealDevice) {
  const std::vector<std::string> args = {"-f", "/dev/nonexistent-tape9", "--drive", "tolbrink",
                                         "status"};
  const Result run = Ltoctl(args);
  EXPECT_EQ(run.exitCode, 2) << Describe(args, run);
  EXPECT_TRUE(Contains(run.err, "--drive: these shape the simulated drive, not /dev/")) << run.err;
}

}  // namespace device_choice
