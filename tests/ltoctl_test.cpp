// ltoctl as a person runs it: a process with arguments, output and an exit
// code, against the simulated drive.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sqlite3.h>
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
#include "sim/state_store.h"
#include "tests/driver_under_test.h"
#include "tests/support/ltoctl_run.h"

// Runs the ltoctl tool as a separate process and checks its exit codes, standard output, standard
// error and the state files it leaves behind. Most tests go through WithDriver and Ltoctl, which
// put the driver image first whenever one is under test. LtoctlSession and LtoctlTapeAlert give
// each test its own state file, which several runs share; Exported and Import edit that file
// through the tool's own sim export and sim import. Other tests read the tool's help, the
// reference pages, the JSON schema, the bash completion and the manual page, and check each
// against what the tool does, with SchemaChecker validating every JSON document. The device_choice
// namespace runs without a driver option to test how a device is chosen and refused.
extern char **environ;

namespace {

using namespace ltoctl_test;

// The driver under test is given to every run: the image, when the tests
// run on it.
std::vector<std::string> WithDriver(const std::vector<std::string> &args) {
  // Starts empty, so with no image under test the result is just the caller's own arguments,
  // unchanged and in order.
  std::vector<std::string> full;
  // The driver option goes ahead of every test argument, so a test that puts its own options or
  // commands first still gets it: image /x with args {status} gives {--driver, /x, status}.
  if (const std::string image = tape::testing::ImagePathUnderTest(); !image.empty()) {
    full = {"--driver", image};
  }
  full.insert(full.end(), args.begin(), args.end());
  return full;
}

// Runs the tool with the driver under test added, in the given state home (empty by default) and
// with no extra environment. Callers read the exit code, standard output and standard error from
// the returned Result.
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
  // One row per simulated drive shape. The options go before --json info, and the other members
  // are what the info document must then report for that shape.
  const char *name;
  std::vector<std::string> options;
  const char *vendor;
  // The drive flags the binding record starts with. For MORVALE the text report spells out 0x300
  // as READ POSITION forms 06 and 02.
  uint64_t flagsAtBinding;
  uint64_t flagsAfter;  // after info has asked for the logical position
  const char *tapeAlert;
  const char *busType;
  // False only for the profile with no cartridge. Its readiness, media and logical position
  // sections must then fail while the run still exits 0.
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
  // Each profile is a process of its own; SCOPED_TRACE names the profile in any failure below, so
  // one broken profile does not hide the rest.
  for (const Profile &profile : kProfiles) {
    SCOPED_TRACE(profile.name);
    // Profile options come before --json info, so they shape the drive before the one command
    // runs.
    const std::vector<std::string> args = Plus(profile.options, {"--json", "info"});
    const Result run = Ltoctl(args);
    ASSERT_EQ(run.exitCode, 0) << Describe(args, run);
    const Json doc = ParseJsonOrFail(run.out);
    const Json &info = doc["results"][0];
    EXPECT_EQ(info["command"].Str(), "info");
    EXPECT_EQ(info["identity"]["vendor"].Str(), profile.vendor);
    const Json &binding = info["binding"];
    EXPECT_EQ(binding["registration"].Str(), "extended");
    // For the two long-forms profiles the flags drop to 0 once info has asked for a position,
    // because the drive refused or overran the long READ POSITION forms. The trace tests show the
    // same fallback.
    EXPECT_EQ(binding["drive_flags_at_binding"].Num(), profile.flagsAtBinding);
    EXPECT_EQ(binding["drive_flags"].Num(), profile.flagsAfter);
    EXPECT_EQ(binding["tapealert"].Str(), profile.tapeAlert);
    EXPECT_EQ(binding["bus_type"].Str(), profile.busType);
    // Readiness, media and the logical position all need a cartridge, so they follow ready;
    // without one each reports ok false.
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
      // Capacity is compared exactly, looked up by the vendor the profile expects: 12e12 bytes for
      // MORVALE, 2.5e12 for TOLBRINK and OTHERCO, 1.5e12 for ZELDRAN.
      EXPECT_EQ(info["media"]["capacity"].Num(), nativeCapacity.at(profile.vendor));
      EXPECT_EQ(info["media_types"]["types"][0]["mounted"].boolean, true);
      EXPECT_EQ(info["media_types"]["types"][0]["bus_type"].Str(), profile.busType);
    } else {
      // With no cartridge the status names the missing medium, and the one media type is listed
      // but not mounted.
      EXPECT_EQ(info["readiness"]["status"].Str(), "no_media");
      EXPECT_EQ(info["media_types"]["types"][0]["mounted"].boolean, false);
    }
  }
}

// Every run says on standard error which drive it took and why, before
// anything is sent; JSON on standard output stays one document.
TEST(LtoctlDevice, EveryRunSaysWhichDriveItTookAndWhy) {
  // A private state home, so the default drive's path is known in advance:
  // home/ltoctl/drive.state.
  TempDir home;
  const std::string state = home / "ltoctl/drive.state";
  // Each case gives arguments, extra environment, the device report expected after 'ltoctl:
  // device: ' on standard error, and the heading standard output must begin with. An empty heading
  // means JSON output instead.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string said;
    std::string head;  // the report's heading
  } cases[] = {
      {{"status"},
       {},
       "no device given: the simulated drive at " + state,
       "Drive status of sim:" + state},
      {{"-f", "sim:", "status"}, {}, "-f: sim:", "Drive status of sim:"},
      {{"status", "--device", "sim:"},
       {"TAPE=sim:" + home / "other"},
       "-f: sim:",
       "Drive status of sim:"},
      {{"status"}, {"TAPE=sim:"}, "from TAPE: sim:", "Drive status of sim:"},
      {{"--json", "status"}, {"TAPE=sim:"}, "from TAPE: sim:", ""},
  };
  // The cases show the order of choice. -f or --device wins over TAPE, even when given after the
  // command. TAPE wins over the default. Only with neither does the default drive in the state
  // home apply.
  for (const auto &c : cases) {
    const Result run = RunLtoctl(WithDriver(c.args), home.path(), c.env);
    ASSERT_EQ(run.exitCode, 0) << Describe(c.args, run);
    // The whole of standard error must be this one line, so a successful run may write nothing
    // else there.
    EXPECT_EQ(run.err, "ltoctl: device: " + c.said + "\n") << Describe(c.args, run);
    if (c.head.empty()) {
      EXPECT_EQ(ParseJsonOrFail(run.out)["results"][0]["command"].Str(), "status");
    } else {
      // rfind with start 0 tests for a prefix: the heading must be the very first line of the
      // output.
      EXPECT_EQ(run.out.rfind(c.head + "\n", 0), 0) << Describe(c.args, run);
    }
  }
}

TEST(LtoctlInfo, IsTheDefaultAndReadsAsAReport) {
  TempDir home;
  // No arguments at all: info runs on the default drive in the state home.
  const Result run = Ltoctl({}, home.path());
  ASSERT_EQ(run.exitCode, 0) << Describe({}, run);
  // Which drive was taken unasked is said, and the report names it.
  const std::string state = home / "ltoctl/drive.state";
  EXPECT_EQ(run.err, "ltoctl: device: no device given: the simulated drive at " + state + "\n");
  EXPECT_EQ(run.out.rfind("Device: sim:" + state + "\nIdentity\n", 0), 0) << run.out;
  // Fragments are matched anywhere in the output, in no fixed order. The read errors fragment
  // stops before its remaining counters, so only its start is fixed.
  for (const char *line :
       {"Identity\n", "  Vendor:            MORVALE\n", "  Product:           ULTRIUM-HH8\n",
        "  Serial number:     MV8A",  // then the unit's own number
        "  Firmware revision: M3B1\n", "Binding\n", "  System version:   10.0\n",
        "Drive flags:      0x00000300 (READ POSITION form 06, READ POSITION "
        "form 02)\n",
        "TapeAlert:        supported\n", "Status\n  Ready: yes\n", "Drive parameters\n",
        "  Compression:        on\n",
        // The driver's record, and the drive's own beside it.
        "Maximum block size: 8388608 bytes (the driver's record; the drive's "
        "READ BLOCK LIMITS gives 16777215 bytes)\n",
        "  ECC:                off (the driver's)\n", "Features:           short erase", "Medium\n",
        "  Block size:      variable\n", "  Capacity:        12.00 TB (12000000000000 bytes)\n",
        "Media types\n", "  LTO Ultrium data cartridge (0x56): read/write, mounted\n",
        "  cleaning cartridge (0x32): read/write\n", "Position\n", "  Logical block:  0\n",
        "  Absolute block: 0\n", "Health\n", "  Problem:       none (from TapeAlert)\n",
        "  Device errors: none\n", "  TapeAlert flags: none\n",
        "  Read errors:   0 (0 corrected"}) {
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

  // With no cartridge, readiness and media fail with the no-media status, but the report still
  // goes on to Health.
  const Result empty = Ltoctl({"--cartridge", "none", "info"});
  ASSERT_EQ(empty.exitCode, 0) << Describe({}, empty);
  EXPECT_TRUE(Contains(empty.out, "Ready: error: no medium in the drive (TAPE_STATUS_NO_MEDIA)"))
      << empty.out;
  EXPECT_TRUE(Contains(empty.out, "Medium: error: no medium in the drive")) << empty.out;
  // The drive answers MODE SENSE without a cartridge: TapeAlert is read.
  EXPECT_TRUE(Contains(empty.out, "Problem:       none (from TapeAlert)")) << empty.out;
}

TEST(LtoctlInfo, ShowsHowTheDriverWasRegistered) {
  // System version 4.0 makes the driver register in its legacy form, and the report shows both the
  // version and the registration chosen.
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
  // An unknown drive under the legacy registration fails with exit 15, the code also used for
  // devices that cannot be used, and standard error names the drive's inquiry strings.
  const Result refused = Ltoctl(args);
  EXPECT_EQ(refused.exitCode, 15) << Describe(args, refused);
  EXPECT_TRUE(Contains(refused.err, "does not support the drive 'OTHERCO LTO DRIVE'"))
      << refused.err;
}

// ---------------------------------------------------------------------------
// Sessions on one tape across runs.

class LtoctlSession : public ::testing::Test {
 protected:
  // Prepends --device sim:<dir>/drive.state, so every run of one test uses the same state file.
  // The full arguments go into last_ so that Last can describe the latest run in a failure
  // message.
  Result Use(const std::vector<std::string> &args) {
    last_ = Plus({"--device", "sim:" + state()}, args);
    return Ltoctl(last_);
  }
  std::string state() const { return dir_ / "drive.state"; }
  std::string Last(const Result &run) const { return Describe(last_, run); }
  // The drive in its text form, for a test to read or edit, and put back.
  std::string Exported() {
    // Export writes the drive's text form to drive.txt beside the state file. A failed export is
    // reported, but the caller still reads whatever the file holds.
    const Result run = Use({"sim", "export", dir_ / "drive.txt"});
    EXPECT_EQ(run.exitCode, 0) << Last(run);
    return ReadFile(dir_ / "drive.txt");
  }
  // Truncates drive.txt before writing, so no text from a longer export is left after an edit,
  // then loads it back into the state file with sim import.
  void Import(const std::string &text) {
    std::ofstream(dir_ / "drive.txt", std::ios::trunc) << text;
    const Result run = Use({"sim", "import", dir_ / "drive.txt"});
    EXPECT_EQ(run.exitCode, 0) << Last(run);
  }

  // Each test has its own directory, so no drive state passes from one test to another.
  TempDir dir_;
  // The arguments of the latest Use, including the --device prefix. Exported and Import call Use,
  // so they overwrite it too.
  std::vector<std::string> last_;
};

TEST_F(LtoctlSession, MarksWrittenInOneRunAreSpacedOverInTheNext) {
  // Writes marks at blocks 0, 1 and 2; the rewind brings the tape back to block 0.
  Result run = Use({"load", "mark", "3", "rewind", "position"});
  ASSERT_EQ(run.exitCode, 0) << Last(run);
  EXPECT_EQ(run.out, "Loaded.\nWrote 3 filemarks.\nRewound.\nLogical block: 0\n");
  // The state file begins with the SQLite database header, so the drive is kept as a database, not
  // as the text form export writes.
  EXPECT_EQ(ReadFile(state()).rfind("SQLite format 3", 0), 0u);

  // A new process reads the saved position 0, passes the marks at 0 and 1, and ends at block 2.
  run = Use({"space", "filemarks", "2", "position"});
  ASSERT_EQ(run.exitCode, 0) << Last(run);
  EXPECT_EQ(run.out, "Spaced over 2 filemarks forwards.\nLogical block: 2\n");

  // Going back over the mark at block 1 leaves the tape at 1. --absolute asks for the absolute
  // block, which here equals the logical one.
  run = Use({"space", "filemarks", "-1", "position", "--absolute"});
  ASSERT_EQ(run.exitCode, 0) << Last(run);
  EXPECT_EQ(run.out, "Spaced over 1 filemark backwards.\nAbsolute block: 1\n");

  // End of data is at block 3. A fourth mark written there moves end of data to 4, and locate
  // returns to 2.
  run = Use({"space", "eod", "mark", "1", "locate", "2", "position"});
  ASSERT_EQ(run.exitCode, 0) << Last(run);
  EXPECT_EQ(run.out,
            "Spaced to end of data.\nWrote 1 filemark.\nLocated logical block 2.\n"
            "Logical block: 2\n");

  // Past the last mark the drive meets end of data: the run stops there,
  // and the tape keeps the position it reached.
  run = Use({"space", "filemarks", "5", "position"});
  // From block 2 the marks at 2 and 3 are passed, and end of data at 4 is met after two of five.
  // The run exits 3, prints nothing, and never runs position.
  EXPECT_EQ(run.exitCode, 3) << Last(run);
  EXPECT_TRUE(Contains(run.err, "ltoctl: space: no data detected")) << Last(run);
  EXPECT_EQ(run.out, "");
  run = Use({"position"});
  // A new run reads block 4, so the partial motion was saved even though its command failed.
  EXPECT_EQ(run.out, "Logical block: 4\n") << Last(run);
}

TEST_F(LtoctlSession, SettingsAndTheCartridgeStayWithTheDrive) {
  // --drive tolbrink shapes the drive as this first run creates the state file. Later runs give no
  // --drive and still get TOLBRINK, as info shows at the end.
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

  // After unload, status fails with exit 2 (not ready); the next run's load brings the cartridge
  // back, and info still reports the same profile.
  run = Use({"unload", "status"});
  EXPECT_EQ(run.exitCode, 2) << Last(run);
  EXPECT_TRUE(Contains(run.err, "status: device not ready (TAPE_STATUS_DEVICE_NOT_READY)"));
  run = Use({"load", "info"});
  ASSERT_EQ(run.exitCode, 0) << Last(run);
  EXPECT_TRUE(Contains(run.out, "Vendor:            TOLBRINK")) << run.out;
  // Only the start of the serial number is matched.
  EXPECT_TRUE(Contains(run.out, "Serial number:     TB6C")) << run.out;
}

TEST_F(LtoctlSession, TapeAlertFlagsAreReportedByNameOnceAndThenCleared) {
  // A first run creates the state file, so there is something to export.
  ASSERT_EQ(Use({"status"}).exitCode, 0);
  // Flags 0x01 (read warning) and 0x14 (clean now); a read error count at
  // the warning threshold.
  std::string text = Exported();
  const std::string from = "log.tapealert-flags 0\n";
  // A fresh drive's export holds this line; the test stops rather than edit text it did not find.
  ASSERT_TRUE(Contains(text, from)) << text;
  // Bits 0 and 0x13 are flag numbers 1 and 20 (flag n is bit n - 1), so the value written is 1 +
  // 524288 = 524289. The read error line is added in the same edit.
  text.replace(text.find(from), from.size(),
               "log.tapealert-flags " + std::to_string((1ull << 0) | (1ull << 0x13)) +
                   "\nlog.read-error 3 16384\n");
  Import(text);

  // Use with no command runs info. Info reads the TapeAlert page, and with it clears the drive's
  // flags.
  Result run = Use({});
  ASSERT_EQ(run.exitCode, 0) << Last(run);
  EXPECT_TRUE(Contains(run.out, "Problem:       clean the drive now (from TapeAlert)")) << run.out;
  EXPECT_TRUE(Contains(run.out, "Device errors: read warning, cleaning required now")) << run.out;
  // Flag numbers are right-aligned in six columns, so 1 and 20 line up under each other.
  EXPECT_TRUE(Contains(run.out,
                       "  TapeAlert flags\n     1  Read warning (warning)\n"
                       "    20  Clean now (critical)\n"))
      << run.out;
  EXPECT_TRUE(Contains(run.out, "Read errors:   16384 (16384 corrected, 0 uncorrected)"))
      << run.out;

  // Two health reports in one run. --io answers from the error counters, which the info run did
  // not clear, and --device from TapeAlert, which it did.
  run = Use({"health", "--io", "health", "--device", "--json"});
  ASSERT_EQ(run.exitCode, 0) << Last(run);
  const Json doc = ParseJsonOrFail(run.out);
  EXPECT_EQ(doc["results"][0]["problem"].Str(), "read_write_warning");
  EXPECT_EQ(doc["results"][0]["counters"]["read_total_corrected_errors"].Num(), 16384);
  EXPECT_EQ(doc["results"][1]["problem"].Str(), "problem_none");
  EXPECT_TRUE(doc["results"][1]["device_errors"].items.empty());
  EXPECT_TRUE(doc["results"][1]["alerts"].items.empty());
}

TEST(LtoctlHealth, ACheckIsAnsweredFromTapeAlertOrElseTheCounters) {
  // A null report means the run must fail with exit 9, and its output is not compared.
  const struct {
    std::vector<std::string> args;
    const char *report;
  } cases[] = {
      // clang-format off
      {{"-f", "sim:", "health"}, "Health of sim:\n  Problem:       none\n  Answered from: TapeAlert log page\n  Device errors: none\n  TapeAlert flags: none\n"},
      {{"-f", "sim:", "--tapealert", "off", "health", "--check"}, "Health of sim:\n  Problem:       none\n  Answered from: error counter log pages\n  Read errors:   0 (0 corrected, 0 uncorrected), corrections processed 0\n  Write errors:  0 (0 corrected, 0 uncorrected), corrections processed 0\n"},
      {{"--tapealert", "off", "health", "--device"}, nullptr},
      // clang-format on
  };
  for (const auto &c : cases) {
    const Result run = Ltoctl(c.args);
    if (c.report == nullptr) {
      // Exit 9 is the not-implemented code. A --device report needs TapeAlert, which this drive
      // has switched off.
      EXPECT_EQ(run.exitCode, 9) << Describe(c.args, run);
      continue;
    }
    EXPECT_EQ(run.exitCode, 0) << Describe(c.args, run);
    EXPECT_EQ(run.out, c.report) << Describe(c.args, run);
  }
}

TEST_F(LtoctlSession, ProfileOptionsOnlyShapeANewDrive) {
  // The state file now records a ZELDRAN drive.
  ASSERT_EQ(Use({"--drive", "zeldran", "status"}).exitCode, 0);
  const std::string saved = ReadFile(state());
  // A different --drive and --tapealert on an existing state file are refused as a usage error
  // (exit 1), and the message names both options.
  const Result run = Use({"--drive", "tolbrink", "--tapealert", "off", "status"});
  EXPECT_EQ(run.exitCode, 1) << Last(run);
  EXPECT_TRUE(Contains(run.err, "--drive, --tapealert: the simulated drive in")) << run.err;
  EXPECT_EQ(run.out, "");
  // The file is byte-for-byte the same, so the refused run did not rewrite it.
  EXPECT_EQ(ReadFile(state()), saved);
}

TEST_F(LtoctlSession, DamagedStateFilesAreRefusedAndLeftAlone) {
  const struct {
    const char *text;
    const char *error;
  } cases[] = {
      {"not a state file\n", "file is not a database"},
      {"lto-sim-state 7\nend\n", "line 1: state file version '7' is not supported"},
      {"lto-sim-state 1\nprofile.kind vendor-x\nend\n", "line 2: 'profile.kind' wants one of"},
      {"lto-sim-state 1\nstate.position 18446744073709551616\nend\n", "line 2: 'state.position'"},
      {"lto-sim-state 1\ntape.filemark 3\n", "the file ends before its 'end' line"},
      {"lto-sim-state 1\nstate.position 1\nend\n", "state.position 1 lies beyond the end of data"},
  };
  // Each text replaces the state file. The first is not SQLite at all; the rest use the text form:
  // an unsupported version, an unknown profile kind, a position of 2^64 that fits no 64-bit value,
  // a file cut before its end line, and a position past the end of data.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    std::ofstream(state()) << c.text;
    // mark is a writing command, so the file would change if the drive were accepted.
    const Result run = Use({"mark", "1"});
    EXPECT_EQ(run.exitCode, 15) << Last(run);
    EXPECT_TRUE(Contains(run.err, "ltoctl: cannot use the state file: " + state() + ": " + c.error))
        << run.err;
    EXPECT_EQ(run.out, "");
    // A refused file is kept as it was, not replaced by a fresh drive.
    EXPECT_EQ(ReadFile(state()), c.text);
  }
  // The test directory itself as the state path: a directory is not a regular file and is refused
  // with exit 15.
  const std::vector<std::string> args = {"--device", "sim:" + dir_.path(), "status"};
  const Result directory = Ltoctl(args);
  EXPECT_EQ(directory.exitCode, 15) << Describe(args, directory);
  EXPECT_TRUE(Contains(directory.err, "not a regular file")) << directory.err;
}

// Runs at once on one drive take turns, as users of one tape device do:
// every mark is kept, and a run that only reads undoes nothing.
TEST_F(LtoctlSession, RunsAtOnceTakeTurns) {
  // Creates the state file first, so the parallel runs all open an existing drive.
  ASSERT_EQ(Use({"status"}).exitCode, 0);
  std::vector<std::future<Result>> runs;
  // Six runs at once. The even ones (0, 2, 4) also write one mark each; the odd ones only read
  // status.
  for (int i = 0; i < 6; i++) {
    std::vector<std::string> args = {"--device", "sim:" + state(), "status"};
    if (i % 2 == 0) args.insert(args.end(), {"mark", "1"});
    // The lambda captures args by value, because the vector in the loop body is destroyed before
    // the run may start.
    runs.push_back(std::async(std::launch::async, [args] { return Ltoctl(args); }));
  }
  // get waits for each run, and every one must succeed.
  for (auto &run : runs) EXPECT_EQ(run.get().exitCode, 0);
  // Three marks kept put end of data at block 3. A lost write, or a read-only run saving an older
  // state over a newer one, would leave fewer.
  const Result run = Use({"space", "eod", "position"});
  EXPECT_EQ(run.out, "Spaced to end of data.\nLogical block: 3\n") << Last(run);
}

TEST_F(LtoctlSession, ADriveInUseIsBusy) {
  ASSERT_EQ(Use({"status"}).exitCode, 0);
  const std::string saved = ReadFile(state());
  // A second SQLite connection that the test opens on the state file, outside the tool.
  sqlite3 *other = nullptr;
  ASSERT_EQ(sqlite3_open(state().c_str(), &other), SQLITE_OK);
  // BEGIN IMMEDIATE takes SQLite's reserved lock at once, so no other connection can start writing
  // until this one ends.
  ASSERT_EQ(sqlite3_exec(other, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // The run happens while the lock is held. Only afterwards is the connection closed, which ends
  // its transaction.
  const Result run = Use({"mark", "1"});
  sqlite3_close(other);
  // Exit 2, the not-ready code, is used for a busy drive, and the file is left unchanged.
  EXPECT_EQ(run.exitCode, 2) << Last(run);
  EXPECT_TRUE(Contains(
      run.err, "ltoctl: the simulated drive in " + state() + " is busy: another run is using it"))
      << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadFile(state()), saved);
}

TEST_F(LtoctlSession, CommandsThatChangeNothingLeaveTheFileAlone) {
  // Two marks leave the tape at block 2, which is the end of data.
  ASSERT_EQ(Use({"mark", "2"}).exitCode, 0);
  const std::string before = ReadFile(state());
  // Four commands that only read, in one run; the state file must come out byte-for-byte equal.
  const Result run = Use({"status", "position", "drive", "media"});
  ASSERT_EQ(run.exitCode, 0) << Last(run);
  EXPECT_EQ(ReadFile(state()) == before, true);  // not written again
  // Each command is kept as it ends: the tape moved away and back is
  // where it was.
  ASSERT_EQ(Use({"rewind", "space", "eod"}).exitCode, 0);
  EXPECT_EQ(Use({"position"}).out, "Logical block: 2\n");
}

// Whatever the drive records, the next run loads; past the tape's limits a
// mark fails as at the end of the medium.
TEST_F(LtoctlSession, TheTapesLimitsAreTheDrivesAndTheFilesAlike) {
  // Five marks at the WRITE FILEMARKS(6) maximum of 16777215 each. 5 × 16777215 = 83886075, all
  // written in one run and loaded back by the next.
  Result run = Use({"mark", "16777215", "mark", "16777215", "mark", "16777215", "mark", "16777215",
                    "mark", "16777215"});
  ASSERT_EQ(run.exitCode, 0) << Last(run);
  run = Use({"position"});
  EXPECT_EQ(run.out, "Logical block: 83886075\n") << Last(run);

  // A text state file written directly, with the tape at block 4294967290: five short of
  // 4294967295, which is 2^32 - 1.
  std::ofstream(state()) << "lto-sim-state 1\ntape.filemark 4294967290\n"
                            "state.position 4294967290\nend\n";
  // 16777215 more marks would pass 2^32 - 1, so the command fails with exit 98 and an
  // end-of-medium overflow.
  run = Use({"mark", "16777215"});
  EXPECT_EQ(run.exitCode, 98) << Last(run);
  EXPECT_TRUE(Contains(run.err, "mark: end of medium overflow")) << run.err;
  run = Use({"position"});
  EXPECT_EQ(run.exitCode, 0) << Last(run);
  // The marks that fit were kept: 4294967290 + 5 = 4294967295, the last block a 32-bit address
  // holds.
  EXPECT_EQ(run.out, "Logical block: 4294967295\n");
}

TEST_F(LtoctlSession, WhatIsNotAFileAtThePathIsRefusedAtOnce) {
  // A named pipe at the state path. Opening a FIFO to read blocks until a writer appears, so it
  // has to be refused by its type alone.
  ASSERT_EQ(::mkfifo(state().c_str(), 0600), 0);
  const Result run = Use({"status"});
  EXPECT_EQ(run.exitCode, 15) << Last(run);
  EXPECT_TRUE(Contains(run.err, "not a regular file (a FIFO)")) << run.err;
  // No rollback journal appears beside the pipe.
  EXPECT_FALSE(std::filesystem::exists(state() + "-journal"));
}

TEST_F(LtoctlSession, TheFileKeepsItsLinkPermissionsAndOwnerAndStaysReadOnly) {
  // real.state is the actual file. drive.state, the path Use points at, becomes a relative
  // symbolic link to it.
  const std::string real = dir_ / "real.state";
  // Created through its own path first, so the link has a target when it is made.
  ASSERT_EQ(Ltoctl({"--device", "sim:" + real, "mark", "1"}).exitCode, 0);
  ASSERT_EQ(::chmod(real.c_str(), 0600), 0);
  std::filesystem::create_symlink("real.state", state());
  // Files of the user's named like temporaries stay: only what an
  // interrupted save recorded in the lock file goes.
  std::ofstream(real + ".saving-Xy12Zw") << "lto-sim-state 1\ntape.fil";
  std::ofstream(real + ".tmp2024") << "precious";
  Result run = Use({"mark", "1", "position"});
  ASSERT_EQ(run.exitCode, 0) << Last(run);
  // Saving through the link must not replace the link with a plain file, change the file's mode,
  // or remove either of the decoy files.
  EXPECT_TRUE(std::filesystem::is_symlink(state()));
  struct stat info {};
  ASSERT_EQ(::stat(real.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
  EXPECT_TRUE(std::filesystem::exists(real + ".saving-Xy12Zw"));
  EXPECT_EQ(ReadFile(real + ".tmp2024"), "precious");
  // Read through the real path: the second mark went into the link's target, so the position is 2.
  run = Ltoctl({"--device", "sim:" + real, "position"});
  EXPECT_EQ(run.out, "Logical block: 2\n");

  // A file the user may not write is refused before anything is sent.
  ASSERT_EQ(::chmod(real.c_str(), 0444), 0);
  const std::string saved = ReadFile(real);
  // rewind alone would not write, but mark would. The whole run is refused before either is sent:
  // exit 15, nothing on standard output, and the file unchanged.
  run = Use({"rewind", "mark", "1"});
  EXPECT_EQ(run.exitCode, 15) << Last(run);
  EXPECT_TRUE(Contains(run.err, "is read-only")) << run.err;
  EXPECT_EQ(run.out, "");
  EXPECT_EQ(ReadFile(real), saved);
}

TEST_F(LtoctlSession, NothingFromAFileOrAnArgumentReachesTheTerminalRaw) {
  // The profile kind holds control bytes (ESC and BEL) followed by 500 letters, inside an
  // otherwise well-formed text header.
  std::ofstream(state()) << "lto-sim-state 1\nprofile.kind \x1b]2;owned\x07"
                         << std::string(500, 'z') << "\nend\n";
  Result run = Use({"status"});
  EXPECT_EQ(run.exitCode, 15) << Last(run);
  // The error shows the bytes as \x escapes and cuts the long value short, so the whole message
  // stays under 400 bytes.
  EXPECT_TRUE(Contains(run.err, "not '\\x1b]2;owned\\x07zzz")) << run.err;
  EXPECT_LT(run.err.size(), 400u) << run.err;
  // Control bytes in a command word and in a device argument. The command word is refused as a
  // usage error, with its bytes escaped.
  run = Ltoctl({"status\x1b[2J", "--device", "sim:\x1b[31m"});
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_TRUE(Contains(run.err, "status\\x1b[2J")) << run.err;
  // Two errors are checked: this one, and a second run over the same damaged file. Neither may
  // hold a raw ESC or BEL.
  for (const std::string &err : {run.err, Use({"status"}).err}) {
    EXPECT_FALSE(Contains(err, "\x1b")) << err;
    EXPECT_FALSE(Contains(err, "\x07")) << err;
  }
}

// ---------------------------------------------------------------------------
// JSON output.

TEST(LtoctlJson, EveryResultIsOneDocument) {
  // mark takes 2 as its argument, so eight words make six commands.
  const std::vector<std::string> args = {"--json",   "status", "mark",  "2",
                                         "position", "drive",  "media", "media-types"};
  const Result run = Ltoctl(args);
  ASSERT_EQ(run.exitCode, 0) << Describe(args, run);
  const Json doc = ParseJsonOrFail(run.out);
  // With no device given the default is a sim: path to a file, so the name starts with sim:/.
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
  // Two marks from position 0 leave the tape at logical block 2, which the next result reports.
  EXPECT_EQ(results[1]["count"].Num(), 2);
  EXPECT_EQ(results[2]["block"].Num(), 2);
  EXPECT_EQ(results[2]["type"].Str(), "logical");
  // The feature words are compared as exact numbers; the list of feature names is checked only for
  // set_compression.
  EXPECT_EQ(results[3]["features_low"].Num(), 0x03221FB0);
  EXPECT_EQ(results[3]["features_high"].Num(), 0x1247C27F);
  const std::vector<std::string> features = results[3]["features"].Strings();
  EXPECT_NE(std::find(features.begin(), features.end(), "set_compression"), features.end());
  // Remaining capacity equals MORVALE's full 12e12 bytes even after two marks.
  EXPECT_EQ(results[4]["remaining"].Num(), 12000000000000.0L);
  EXPECT_EQ(results[5]["types"][0]["media_type"].Str(), "lto_ultrium");
  EXPECT_EQ(results[5]["types"][1]["media_type"].Str(), "cleaner_cartridge");
}

TEST(LtoctlJson, AFailureEndsTheDocumentWithItsStatus) {
  const std::vector<std::string> args = {"--json", "--write-protected", "status", "mark",
                                         "1",      "position"};
  const Result run = Ltoctl(args);
  // Exit 7 is write protected. mark fails after status succeeds, so the results hold status and
  // mark, and position never runs.
  EXPECT_EQ(run.exitCode, 7) << Describe(args, run);
  const Json doc = ParseJsonOrFail(run.out);
  ASSERT_EQ(doc["results"].items.size(), 2u);
  const Json &failed = doc["results"][1];
  EXPECT_FALSE(failed["ok"].boolean);
  EXPECT_EQ(failed["status"].Str(), "media_write_protected");
  // The failed result carries the same exit code as the document as a whole.
  EXPECT_EQ(failed["exit_code"].Num(), 7);
  EXPECT_EQ(doc["exit_code"].Num(), 7);
  EXPECT_TRUE(Contains(run.err, "ltoctl: mark: medium write protected")) << run.err;
}

TEST(LtoctlJson, StringsAreEscaped) {
  TempDir dir;
  // The path holds a double quote, a backslash, a tab, the control byte 0x01, é encoded as two
  // UTF-8 bytes, and a lone 0xff byte, which is not valid UTF-8 on its own.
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
  // tape0 is neither a URI nor a device path. Even this failure, before any drive is opened,
  // prints a JSON document with exit_code and error.
  const Result run = Ltoctl({"--json", "--device", "tape0", "status"});
  EXPECT_EQ(run.exitCode, 15);
  const Json doc = ParseJsonOrFail(run.out);
  EXPECT_EQ(doc["exit_code"].Num(), 15);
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
    // A trace command line reads 'READ POSITION: 34 06 ...'. The 18-character prefix ends just
    // before the second CDB byte, the form, so '06' is taken.
    const size_t at = line.find("READ POSITION: 34 ");
    if (at != std::string::npos) forms.push_back(line.substr(at + 18, 2));
    // A reply line holds both '<- ' and '=> '. Its outcome after '=> ' is added only to a form
    // that has none yet, so each form gets exactly one, as in '06 INVALID_DEVICE_REQUEST'.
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
  // Within one run the driver keeps what it learned: the second request goes straight to the form
  // that worked. A new process starts over, so the first request of the two-position run shows the
  // same forms as the single run did.
  for (const auto &c : cases) {
    const std::vector<std::string> args = Plus(c.profile, {"--trace", "position"});
    SCOPED_TRACE(Describe(args, Result{}));
    const Result first = Ltoctl(args);
    ASSERT_EQ(first.exitCode, 0) << Describe(args, first);
    EXPECT_EQ(first.out, "Logical block: 0\n") << "the trace goes to standard error";
    EXPECT_EQ(ReadPositionForms(first.err), c.first) << first.err;

    // Two position requests in one process. The forms expected are the first request's followed by
    // the second's.
    const Result twice = Ltoctl(Plus(args, {"position"}));
    std::vector<std::string> both = c.first;
    both.insert(both.end(), c.second.begin(), c.second.end());
    EXPECT_EQ(ReadPositionForms(twice.err), both) << twice.err;
  }
}

TEST(LtoctlTrace, ShowsEveryStepOfTheConversation) {
  // Long forms are refused on a MORVALE drive, then the block size is changed, so the trace holds
  // both a fallback and data sent to the drive.
  const std::vector<std::string> args = {"--trace",  "--long-forms", "refused",
                                         "position", "block-size",   "65536"};
  const Result run = Ltoctl(args);
  ASSERT_EQ(run.exitCode, 0) << Describe(args, run);
  // The position request took five calls and four commands: TEST UNIT READY, then READ POSITION
  // forms 06 and 02, both refused, and finally form 00.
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
    // Each fragment only needs to appear somewhere on standard error; standard output holds just
    // the two results.
    EXPECT_TRUE(Contains(run.err, part)) << "missing: " << part << "\n" << run.err;
  }
  EXPECT_EQ(run.out, "Logical block: 0\nBlock size set to 65536 bytes.\n");
}

// ---------------------------------------------------------------------------
// Errors.

TEST(LtoctlErrors, BadArgumentsGetAUsageMessageAndNothingIsSent) {
  // The limits in these cases: 4294967296 is 2^32, one past the largest 32-bit count.
  // 9223372036854775808 is 2^63 and -9223372036854775809 is -2^63 - 1, one past each end of a
  // signed 64-bit value.
  const struct {
    std::vector<std::string> args;
    const char *error;
  } cases[] = {
      // clang-format off
      {{"bogus"}, "unknown command 'bogus'"},
      {{"status", "bogus"}, "unknown command 'bogus'"},
      {{"mark"}, "mark: missing argument (mark [--setmarks] [--immediate] N)"},
      {{"mark", "status"}, "mark: count 'status' is not a count"},
      {{"mark", "three"}, "mark: count 'three' is not a count"},
      {{"mark", "-1"}, "mark: count '-1' is not a count"},
      {{"mark", "+1"}, "mark: count '+1' is not a count"},
      {{"mark", "4294967296"}, "mark: count 4294967296 does not fit: it is from 0 to 4294967295"},
      {{"block-size", "99999999999999999999"}, "block-size: size 99999999999999999999 does not fit"},
      {{"locate", "9223372036854775808"}, "locate: block 9223372036854775808 does not fit"},
      {{"locate", "1.5"}, "locate: block '1.5' is not a decimal number"},
      {{"space", "filemarks"}, "space: missing count N after 'filemarks'"},
      {{"space", "filemarks", "-9223372036854775809"}, "space: count -9223372036854775809 does not"},
      {{"space", "sideways", "1"}, "space: unknown kind 'sideways'"},
      {{"status", "--long"}, "unknown option '--long' for status"},
      {{"--long", "status"}, "unknown option '--long' for status"},
      {{"status", "--long"}, "unknown option '--long' for status"},
      {{"mark", "1", "--absolute", "rewind"}, "unknown option '--absolute' for mark or rewind"},
      {{"--immediate"}, "unknown option '--immediate'"},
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
  // Each case gets a fresh directory and an explicit sim: state path inside it, so a run that had
  // opened the drive would leave a file behind.
  for (const auto &c : cases) {
    TempDir dir;
    const std::string state = dir / "drive.state";
    const std::vector<std::string> args = Plus({"--device", "sim:" + state}, c.args);
    const Result run = Ltoctl(args);
    // Every case is a usage error: exit 1, the message, the pointer to --help, and nothing on
    // standard output.
    EXPECT_EQ(run.exitCode, 1) << Describe(args, run);
    EXPECT_TRUE(Contains(run.err, std::string("ltoctl: ") + c.error)) << Describe(args, run);
    EXPECT_TRUE(Contains(run.err, "Try 'ltoctl --help'.")) << Describe(args, run);
    EXPECT_EQ(run.out, "");
    // The drive was never opened, so it has no state to keep.
    EXPECT_FALSE(std::filesystem::exists(state)) << Describe(args, run);
  }
}

// The codes of the help's exit status table, as numbers.
std::set<int> ExitCodesInHelp() {
  // Runs without a driver option, state home or environment; --help needs no drive.
  const std::string help = RunLtoctl({"--help"}, {}, {}).out;
  // Parses from the 'Exit status:' heading. The first getline skips the heading itself, and the
  // table ends at the first empty line.
  std::istringstream lines(help.substr(help.find("Exit status:\n")));
  std::set<int> codes;
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && !line.empty()) {
    // A code line starts with two blanks and then the number, so '  1    usage' gives 1. Lines
    // with a blank in column 2 are wrapped continuations and are skipped.
    if (line.size() > 2 && line[2] != ' ') codes.insert(std::stoi(line.substr(2)));
  }
  return codes;
}

// Every exit code the help lists, each reached through the tool as a
// process: the simulated drive's faults stand in for answers a real drive
// gives rarely.
TEST(LtoctlErrors, EachClassOfFailureHasItsExitCode) {
  // Every write to /dev/full fails with no space left, which the exit 99 case needs.
  if (access("/dev/full", W_OK) != 0) GTEST_SKIP() << "no /dev/full here";
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char *error;
    // Where standard output goes; only the exit 99 case sets it, to /dev/full.
    const char *outPath = "";
  } cases[] = {
      // clang-format off
      {{"-f", "sim:", "status"}, 0, ""},
      {{"-f", "sim:", "--no-such-option"}, 1, "unknown option '--no-such-option'"},
      {{"-f", "sim:", "locate"}, 1, "locate: missing argument"},
      {{"--cartridge", "none", "status"}, 2, "status: no medium in the drive (TAPE_STATUS_NO_MEDIA)"},
      {{"unload", "status"}, 2, "status: device not ready (TAPE_STATUS_DEVICE_NOT_READY)"},
      {{"--cartridge", "cleaning", "load"}, 2, "load: a cleaning cartridge is installed"},
      {{"space", "filemarks", "1"}, 3, "space: no data detected (end of data)"},
      {{"sim", "fault", "medium", "--on", "write", "weof"}, 3, "MEDIUM ERROR, Write error"},
      {{"sim", "fault", "hardware", "rewind"}, 3, "HARDWARE ERROR, Internal target failure"},
      {{"locate", "-1"}, 5, "locate: invalid parameter (TAPE_STATUS_INVALID_PARAMETER)"},
      {{"locate", "4294967296"}, 5, "locate: invalid parameter"},
      {{"--compression-capable", "off", "set-drive", "--compression", "on", "--setmarks", "off"}, 5, "set-drive: invalid device request"},
      {{"sim", "insert"}, 5, "insert: the drive holds a cartridge already"},
      {{"sim", "power-cycle", "status"}, 6, "UNIT ATTENTION, Power on, reset, or bus device reset occurred"},
      {{"--write-protected", "mark", "1"}, 7, "mark: medium write protected"},
      {{"lock", "--immediate"}, 9, "lock: not implemented (TAPE_STATUS_NOT_IMPLEMENTED)"},
      {{"space", "--immediate", "blocks", "1"}, 9, "space: not implemented"},
      {{"sim", "fault", "aborted", "rewind"}, 11, "ABORTED COMMAND, Data phase error"},
      {{"sim", "fault", "miscompare", "rewind"}, 14, "MISCOMPARE, Miscompare during verify operation"},
      {{"--device", "scsi:/dev/sg0", "status"}, 15, "unknown device scheme 'scsi:'"},
      {{"--device", "/dev/no-such-tape", "status"}, 15, "/dev/no-such-tape"},
      {{"weof", "rewind", "fsr", "1"}, 20, "fsr: filemark detected"},
      {{"space", "blocks", "-1"}, 20, "space: beginning of medium"},
      {{"sim", "fault", "out-of-range", "rewind"}, 22, "ILLEGAL REQUEST, Logical block address out of range"},
      {{"sim", "fault", "no-answer", "rewind"}, 33, "REWIND got no answer: no answer within its time-out"},
      {{"sim", "eject", "sim", "insert", "--written", "11T", "eod", "rewind", "--immediate", "wait", "--timeout", "0"}, 33, "wait: still busy after 0 s"},
      {{"sim", "eject", "sim", "insert", "--generation", "7", "--written", "6T", "eod", "weof"}, 98, "VOLUME OVERFLOW"},
      {{"status"}, 99, "cannot write the output", "/dev/full"},
      {{"sim", "wear", "--to-cleaning", "health"}, 121, "health: the drive reports a problem"},
      // clang-format on
  };
  // The codes reached are gathered and compared with the help's table. A code added to the help
  // without a case here, or a case whose code the help lacks, fails the test.
  std::set<int> reached;
  for (const auto &c : cases) {
    const Result run = RunLtoctl(WithDriver(c.args), {}, {}, c.outPath);
    EXPECT_EQ(run.exitCode, c.exitCode) << Describe(c.args, run);
    EXPECT_TRUE(Contains(run.err, c.error)) << c.error << "\n" << Describe(c.args, run);
    reached.insert(c.exitCode);
  }
  EXPECT_EQ(reached, ExitCodesInHelp());
}

// The ltoctl lines of the README's and the reference pages' examples, run
// in the order written on a fresh state directory, each ending as its comment
// says ("# exit 6: ..."), or with 0. Synopses (with placeholders), pipelines
// (a shell's) and a drive of /dev/ (this machine has none) are no examples
// here; /tmp/ in a device is the test's own directory.
TEST(LtoctlReadme, ItsExamplesWorkAsWritten) {
  // The README and three reference pages are joined into one text and read in order.
  std::string readme = ReadFile(LTOCTL_README_PATH);
  for (const char *page : {"ltoctl.md", "state-file.md", "simulated-drive.md"}) {
    readme += ReadFile(std::string(LTO_DOCS_DIR) + "/" + page);
  }
  TempDir dir;
  std::istringstream lines(readme);
  bool fenced = false;
  size_t run = 0;
  for (std::string line; std::getline(lines, line);) {
    // A line starting with three backticks flips fenced, so only lines inside code fences are
    // considered.
    if (line.rfind("```", 0) == 0) fenced = !fenced;
    if (!fenced || line.rfind("ltoctl ", 0) != 0) continue;
    const size_t hash = line.find('#');
    const std::string comment = hash == std::string::npos ? "" : line.substr(hash);
    // words is the text after 'ltoctl ' and before any '#'. For 'ltoctl status # exit 2: ...' it
    // is 'status ', and the expected code is 2.
    const std::string words = line.substr(7, hash == std::string::npos ? hash : hash - 7);
    // Brackets, parentheses or a pipe mark a synopsis or a pipeline, DEVICE marks a placeholder,
    // and /dev/ marks a real drive; such lines are skipped.
    if (words.find_first_of("[(|") != std::string::npos || Contains(words, "DEVICE") ||
        Contains(words, "/dev/")) {
      continue;
    }
    std::vector<std::string> args;
    std::istringstream split(words);
    for (std::string word; split >> word;) {
      // Only the first /tmp/ in a word is replaced, by the test's directory.
      if (const size_t tmp = word.find("/tmp/"); tmp != std::string::npos) {
        word.replace(tmp, 5, dir.path() + "/");
      }
      args.push_back(word);
    }
    int exitCode = 0;
    if (comment.rfind("# exit ", 0) == 0) exitCode = std::stoi(comment.substr(7));
    // All the examples share one state home, so each one starts where the previous one left the
    // default drive.
    const Result result = Ltoctl(args, dir / "state");
    EXPECT_EQ(result.exitCode, exitCode) << line << "\n" << Describe(args, result);
    run++;
  }
  // At least eight runs are required, so a change in the pages that hides the examples from this
  // parser fails the test.
  EXPECT_GE(run, 8u);
}

// The reference's table of exit codes is the help's.
TEST(LtoctlReadme, ListsEveryExitCode) {
  const std::string readme = ReadFile(LTOCTL_REFERENCE_PATH);
  const size_t start = readme.find("| Code | Meaning |");
  ASSERT_NE(start, std::string::npos);
  std::istringstream lines(readme.substr(start));
  std::set<int> listed;
  std::string line;
  // The first two lines are the header row and the separator row.
  std::getline(lines, line);
  std::getline(lines, line);
  // Rows start with '| ' and then the code, so '| 15 | ...' gives 15. The table ends at the first
  // line that does not start that way.
  while (std::getline(lines, line) && line.rfind("| ", 0) == 0)
    listed.insert(std::stoi(line.substr(2)));
  EXPECT_EQ(listed, ExitCodesInHelp());
}

// A spacing stopped early says how far it got (the drive's information
// field, the residue); a count the driver refuses names the limit it broke;
// the sense is in JSON as fields.
TEST(LtoctlErrors, SayHowFarAMotionGotAndTheLimitACountBroke) {
  // After three marks, locate 100 stops at end of data, block 3. fsf 5 over two marks passes 2,
  // leaving residue 5 - 2 = 3. bsf 5 from block 3 passes 3 marks, leaving residue 2, and meets the
  // beginning of the medium (exit 20). fsr 4 at a mark passes no block, leaving residue 4. The
  // limits are 2^32 - 1 for LOCATE(10), -2^23 to 2^23 - 1 for SPACE(6), and 2^24 - 1 for WRITE
  // FILEMARKS(6).
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char *message;
    const char *member;  // stopped_early, stopped_at or limit
    std::vector<std::pair<std::string, long double>> numbers;
  } cases[] = {
      {{"weof", "3", "locate", "100"},
       3,
       "stopped at logical block 3 of the 100 asked for",
       "stopped_at",
       {{"block", 3}}},
      {{"weof", "2", "rewind", "fsf", "5"},
       3,
       "stopped after 2 of 5 filemarks (residue 3)",
       "stopped_early",
       {{"requested", 5}, {"passed", 2}, {"residue", 3}}},
      {{"weof", "3", "bsf", "5"},
       20,
       "stopped after 3 of 5 filemarks (residue 2)",
       "stopped_early",
       {{"requested", 5}, {"passed", 3}, {"residue", 2}}},
      {{"weof", "1", "rewind", "fsr", "4"},
       20,
       "stopped after 0 of 4 blocks (residue 4)",
       "stopped_early",
       {{"requested", 4}, {"passed", 0}, {"residue", 4}}},
      {{"locate", "4294967296"},
       5,
       "4294967296 is beyond what the LOCATE(10) block address carries (0 to 4294967295)",
       "limit",
       {{"given", 4294967296.0L}, {"minimum", 0}, {"maximum", 4294967295.0L}}},
      {{"space", "blocks", "-8388609"},
       5,
       "-8388609 is beyond what the SPACE(6) count carries (-8388608 to 8388607)",
       "limit",
       {{"given", -8388609}, {"minimum", -8388608}, {"maximum", 8388607}}},
      {{"mark", "16777216"},
       5,
       "16777216 is beyond what the WRITE FILEMARKS(6) count carries (0 to 16777215)",
       "limit",
       {{"given", 16777216}, {"minimum", 0}, {"maximum", 16777215}}},
  };
  // Each case runs twice, as text and as JSON. The failing command is the last result, because a
  // run stops at its first failure.
  for (const auto &c : cases) {
    const Result text = Ltoctl(c.args);
    EXPECT_EQ(text.exitCode, c.exitCode) << Describe(c.args, text);
    EXPECT_TRUE(Contains(text.err, c.message)) << Describe(c.args, text);
    const Result run = Ltoctl(Plus({"--json"}, c.args));
    const Json doc = ParseJsonOrFail(run.out);
    const Json &failed = doc["results"][doc["results"].items.size() - 1];
    for (const auto &[key, value] : c.numbers) {
      EXPECT_EQ(failed[c.member][key].Num(), value) << key << "\n" << Describe(c.args, run);
    }
  }
  // The sense of the first case, as fields.
  const Result run = Ltoctl({"--json", "weof", "2", "rewind", "fsf", "5"});
  const Json doc = ParseJsonOrFail(run.out);
  // The results are [0] weof, [1] rewind and [2] the failing fsf.
  const Json &sense = doc["results"][2]["sense"];
  EXPECT_EQ(sense["command"].Str(), "SPACE(6)");
  // Sense key 8 is BLANK CHECK with ASC/ASCQ 00/05, end of data. The information field, 3, equals
  // the residue of the fsf.
  EXPECT_EQ(sense["key"].Num(), 8);
  EXPECT_EQ(sense["key_name"].Str(), "blank_check");
  EXPECT_EQ(sense["asc"].Num(), 0);
  EXPECT_EQ(sense["ascq"].Num(), 5);
  EXPECT_EQ(sense["asc_text"].Str(), "End-of-data detected");
  EXPECT_TRUE(sense["information_valid"].boolean);
  EXPECT_EQ(sense["information"].Num(), 3);
  EXPECT_FALSE(sense["filemark"].boolean);
  EXPECT_FALSE(sense["eom"].boolean);
  EXPECT_FALSE(sense["ili"].boolean);
}

TEST(LtoctlErrors, TheFirstFailureStopsTheRun) {
  const std::vector<std::string> args = {"--write-protected", "status", "mark", "1", "position"};
  const Result run = Ltoctl(args);
  EXPECT_EQ(run.exitCode, 7) << Describe(args, run);
  // status ran and printed its flags before mark failed, and position never printed anything.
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
      {{"info"}, 99},
      {{"--json", "status"}, 99},
      {{"--help"}, 99},
      {{"--version"}, 99},
      {{"--json", "--no-such-option"}, 1},
      {{"--write-protected", "--json", "mark", "1"}, 7},
  };
  // Standard output goes to /dev/full. A usage error (1) or a write-protected mark (7) keeps its
  // own code; a run that otherwise succeeded ends with 99; and every run reports the lost output.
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
    // Only spaces and newlines count as blanks; tabs are kept as they are.
    const bool blank = c == ' ' || c == '\n';
    // A blank that follows a space is dropped, so 'a \n  b' becomes 'a b'. A leading blank becomes
    // one space.
    if (blank && !out.empty() && out.back() == ' ') continue;
    out += blank ? ' ' : c;
  }
  return out;
}

// Help for one command, however it is asked for.
TEST(LtoctlHelp, OneCommandsHelp) {
  const struct {
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> said;
  } cases[] = {
      // clang-format off
      {{"help", "status"}, 0, {"Usage: ltoctl [OPTIONS] status [-v|--verbose]", "Options of status:", "-v, --verbose", "EXIT STATUS"}},
      {{"status", "--help"}, 0, {"Usage: ltoctl [OPTIONS] status [-v|--verbose]"}},
      {{"locate", "--help"}, 0, {"Usage: ltoctl [OPTIONS] locate [--absolute] [--immediate] N", "--absolute"}},
      {{"eject", "-h"}, 0, {"Usage: ltoctl [OPTIONS] unload [--immediate]", "Also named: offline, eject"}},
      {{"help", "sim"}, 0, {"Actions:", "sim fault KIND [--on CLASS]"}},
      {{"help"}, 0, {"Usage: ltoctl [OPTIONS] [COMMAND [ARGS]]...", "Exit status:"}},
      {{"help", "stauts"}, 1, {"ltoctl: unknown command 'stauts'; did you mean 'status'?"}},
      // clang-format on
  };
  // Help may come on either stream, so both are searched together. The unknown command exits 1
  // with a suggestion.
  for (const auto &c : cases) {
    const Result run = Ltoctl(c.args);
    EXPECT_EQ(run.exitCode, c.exitCode) << Describe(c.args, run);
    for (const std::string &part : c.said) {
      EXPECT_TRUE(Contains(run.out + run.err, part)) << part << "\n" << Describe(c.args, run);
    }
  }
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
                           "Exit status:",
                           "  1    usage",
                           "  2    not ready",
                           "  121  health"}) {
    // Both sides are squeezed, so a phrase wrapped across lines in the help still matches.
    EXPECT_TRUE(Contains(Squeeze(run.out), Squeeze(part))) << "missing: " << part;
  }
}

// ---------------------------------------------------------------------------
// The words of mt.

TEST(LtoctlMt, WordsMoveAsMtMovesAndCountsDefaultToOne) {
  // Five filemarks at blocks 0 to 4, then end of data at 5.
  const std::vector<std::string> tape = {"weof", "5", "rewind"};
  // Worked motions on five marks at blocks 0 to 4. fsfm 2 passes the marks at 0 and 1 to reach
  // block 2, then steps back over the last, ending at 1. bsfm from end of data at 5 goes back to 4
  // and then forward again to 5.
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
    // Each case runs on a fresh tape: the tape's words, then the case, then tell, which prints the
    // position.
    const std::vector<std::string> args = Plus(Plus(tape, c.args), {"tell"});
    const Result run = Ltoctl(args);
    ASSERT_EQ(run.exitCode, 0) << Describe(args, run);
    // Only the end of the output is compared, because weof and rewind print their own lines first.
    EXPECT_TRUE(run.out.size() >= std::strlen(c.out) &&
                run.out.compare(run.out.size() - std::strlen(c.out), std::string::npos, c.out) == 0)
        << Describe(args, run);
  }
  // wset is sent, and an LTO drive refuses setmarks.
  const std::vector<std::string> args = Plus(tape, {"eod", "wset", "2"});
  const Result run = Ltoctl(args);
  // Exit 5 is the invalid-request code; the drive refuses the setmarks that wset asks for.
  EXPECT_EQ(run.exitCode, 5) << Describe(args, run);
  EXPECT_TRUE(Contains(run.err, "invalid device request")) << Describe(args, run);
}

// The words as mt takes them: the first abbreviated where unique, counts
// with its number forms and units, and its other names and motions.
TEST(LtoctlMt, AbbreviationsCountsAndWordsAsMtTakesThem) {
  // Counts follow mt: 0x3 is 3 and 0X1f is 31. A leading 0 means octal, so 010 is 8 and 08 is
  // refused. k multiplies by 1024, and 4G reads as 4294967296, one past the limit; an uppercase K
  // is refused. block-size takes plain decimals only. asf rewinds and then spaces over N marks:
  // with three marks, asf 2 ends at 2, no count means 1, and asf 0 only rewinds.
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char *said;  // in the output, or in the error when it fails
  } cases[] = {
      // clang-format off
      {{"stat"}, 0, "Drive status of sim:\n"},
      {{"posi", "--absolute"}, 0, "Absolute block: 0\n"},
      {{"rewo", "status"}, 2, "status: device not ready"},
      {{"e"}, 1, "ambiguous command 'e': it may be eject, eod, eof, erase"},
      {{"s"}, 1, "ambiguous command 's': it may be "},
      {{"stauts"}, 1, "unknown command 'stauts'; did you mean 'status'?"},
      {{"rewind", "stat"}, 1, "unknown command 'stat'; did you mean 'status'?"},
      {{"compression", "on", "off"}, 1, "compression: unexpected 'off'"},
      {{"weof", "0x3", "position"}, 0, "Logical block: 3\n"},
      {{"weof", "0X1f", "position"}, 0, "Logical block: 31\n"},
      {{"weof", "010", "position"}, 0, "Logical block: 8\n"},
      {{"weof", "1k", "position"}, 0, "Logical block: 1024\n"},
      {{"weof", "0", "fsr", "1M"}, 3, "fsr: no data detected"},
      {{"weof", "4G"}, 1, "count 4G does not fit: it is from 0 to 4294967295"},
      {{"weof", "1K"}, 1, "count '1K' is not a count"},
      {{"weof", "08"}, 1, "count '08' is not a count"},
      {{"weof", "0x"}, 1, "count '0x' is not a count"},
      {{"weof", "-1"}, 1, "count '-1' is not a count"},
      {{"setblk", "64k", "media"}, 0, "Block size:      65536 bytes\n"},
      {{"block-size", "64k"}, 1, "size '64k' is not a decimal number"},
      {{"eof", "2", "seod", "position"}, 0, "Logical block: 2\n"},
      {{"weof", "3", "asf", "2", "position"}, 0, "Rewound, then spaced over 2 filemarks: at file 2.\nLogical block: 2\n"},
      {{"weof", "3", "asf", "position"}, 0, "Logical block: 1\n"},
      {{"weof", "3", "asf", "0", "position"}, 0, "Rewound.\nLogical block: 0\n"},
      {{"weof", "1", "asf", "2"}, 3, "asf: no data detected"},
      {{"rewoffl", "status"}, 2, "Rewound and unloaded.\n"},
      // Options before their command.
      {{"-v", "status"}, 0, "  Driver\n"},
      {{"--immediate", "rewind"}, 0, "Rewind started"},
      {{"--absolute", "locate", "0"}, 0, "Located absolute block 0."},
      {{"--setmarks", "on", "--compression", "off", "set-drive"}, 0, "Setmark reporting: on"},
      // clang-format on
  };
  // Every case runs on sim:, a drive kept only for the one run, so the cases share no tape.
  for (const auto &c : cases) {
    const std::vector<std::string> args = Plus({"-f", "sim:"}, c.args);
    const Result run = Ltoctl(args);
    EXPECT_EQ(run.exitCode, c.exitCode) << Describe(args, run);
    // A usage error (exit 1) must be reported on standard error; the other cases may say it on
    // either stream.
    EXPECT_TRUE(Contains(c.exitCode == 1 ? run.err : run.out + run.err, c.said))
        << c.said << "\n"
        << Describe(args, run);
  }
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
  // The whole output is compared. compression with no argument turns it on, and lock then unlock
  // each report their effect within one run.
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
  // With --immediate, each motion reports that it has started and points to wait, rather than
  // reporting that it is done.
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
  // A null error means the run must succeed: repeating an option with the same value is allowed.
  for (const auto &c : cases) {
    const Result run = Ltoctl(c.args);
    if (c.error == nullptr) {
      EXPECT_EQ(run.exitCode, 0) << Describe(c.args, run);
      continue;
    }
    // A conflict is a usage error (exit 1), and nothing reaches standard output.
    EXPECT_EQ(run.exitCode, 1) << Describe(c.args, run);
    EXPECT_TRUE(Contains(run.err, std::string("ltoctl: ") + c.error)) << Describe(c.args, run);
    EXPECT_EQ(run.out, "");
  }
}

TEST_F(LtoctlSession, AHealthCheckThatFindsAProblemFails) {
  ASSERT_EQ(Use({"status"}).exitCode, 0);
  std::string text = Exported();
  const std::string from = "log.tapealert-flags 0\n";
  ASSERT_TRUE(Contains(text, from)) << text;
  // Only bit 0x13, which is flag 20: 1 << 19 = 524288.
  text.replace(text.find(from), from.size(),
               "log.tapealert-flags " + std::to_string(1ull << 0x13) + "\n");
  Import(text);

  // health --check exits 121 when the drive reports a problem, and the run ends there.
  Result run = Use({"health", "--check", "position"});
  EXPECT_EQ(run.exitCode, 121) << Last(run);
  EXPECT_TRUE(Contains(run.out, "Problem:       clean the drive now")) << Last(run);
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

// Every generation of cartridge the simulated drive can hold has its
// density named, in a drive that reads it.
TEST(LtoctlStatus, NamesTheDensityOfEveryGenerationADriveHolds) {
  // Generations 3 to 9. The drive is at least generation 5, so a generation 3 cartridge goes into
  // a generation 5 drive, and a generation 8 one into an 8.
  for (int generation = 3; generation <= 9; generation++) {
    const std::string drive = std::to_string(std::max(generation, 5));
    const std::vector<std::string> args = {
        "--generation", drive,          "sim",
        "eject",        "sim",          "insert",
        "data",         "--generation", std::to_string(generation),
        "load",         "--json",       "status"};
    const Result run = Ltoctl(args);
    ASSERT_EQ(run.exitCode, 0) << Describe(args, run);
    const Json doc = ParseJsonOrFail(run.out);
    // The results are [0] sim eject, [1] sim insert, [2] load and [3] status.
    EXPECT_EQ(doc["results"][3]["density"].Str(), "lto_" + std::to_string(generation))
        << Describe(args, run);
  }
}

TEST(LtoctlStatus, ShowsFileBlockFlagsDensityAndBlockSize) {
  // The positions in the cases: two marks leave file 2 at end of data. Rewind then fsf gives file
  // 1, just past a mark. bsf from end of data stops before the second mark, so the block within
  // the file is unknown. On an empty tape, end of data is also the beginning.
  const struct {
    std::vector<std::string> args;
    std::vector<std::string> lines;
    int exitCode;
  } cases[] = {
      // clang-format off
      {{"status"}, {"File number:        0\n", "Block in file:      0\n", "Block:              0\n", "Flags:              BOT ONLINE\n", "Density code:       0x5E (LTO-8)\n", "Block size:         variable\n", "Cleaning requested: no\n"}, 0},
      {{"weof", "2", "status"}, {"File number:        2\n", "Block in file:      0\n", "Block:              2\n", "Flags:              EOF EOD ONLINE\n"}, 0},
      {{"weof", "2", "rewind", "fsf", "status"}, {"File number:        1\n", "Block in file:      0\n", "Flags:              EOF ONLINE\n"}, 0},
      {{"weof", "2", "bsf", "status"}, {"File number:        1\n", "Block in file:      unknown (", "Flags:              ONLINE\n"}, 0},
      {{"eod", "setblk", "512", "status"}, {"Flags:              BOT EOD ONLINE\n", "Block size:         512 bytes\n"}, 0},
      {{"--write-protected", "status"}, {"Flags:              BOT WR_PROT ONLINE\n"}, 0},
      {{"--cartridge", "none", "status"}, {"Flags:              DR_OPEN\n"}, 2},
      {{"unload", "status"}, {"Flags:              unknown (the drive is not ready: "}, 2},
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
  // Runs before each test of the fixture. It creates the state file, edits the exported flags and
  // imports them, so every test starts with three flags pending.
  void SetUp() override {
    ASSERT_EQ(Use({"status"}).exitCode, 0);
    std::string text = Exported();
    const std::string from = "log.tapealert-flags 0\n";
    ASSERT_TRUE(Contains(text, from)) << text;
    // Flags 1 (read warning), 20 (clean now) and 64.
    const uint64_t flags = (1ull << 0) | (1ull << 19) | (1ull << 63);
    text.replace(text.find(from), from.size(),
                 "log.tapealert-flags " + std::to_string(flags) + "\n");
    Import(text);
  }
};

TEST_F(LtoctlTapeAlert, NamesEveryFlagSetByNumberAndName) {
  Result run = Use({"tapealert"});
  ASSERT_EQ(run.exitCode, 0) << Last(run);
  EXPECT_TRUE(Contains(run.out,
                       "  TapeAlert flags\n     1  Read warning (warning)\n    20  Clean now "
                       "(critical)\n    64  Reserved (64) (information)\n"))
      << Last(run);
  EXPECT_TRUE(Contains(run.out, "reading clears the drive's flags")) << Last(run);
  // A second run finds the page empty, because the first run's read cleared it.
  run = Use({"--json", "tapealert"});
  const Json doc = ParseJsonOrFail(run.out);
  EXPECT_TRUE(doc["results"][0]["alerts"].items.empty()) << "read once, the flags are gone";
}

TEST_F(LtoctlTapeAlert, OneRunTellsTheSameFlagsEverywhere) {
  // The first read clears the drive's flags; later reports in the run tell
  // what it found beside what they read, and the driver reads what the
  // drive says.
  const Result run = Use({"--json", "tapealert", "health", "logs", "tapealert", "status"});
  EXPECT_EQ(run.exitCode, 121) << Last(run);
  const Json doc = ParseJsonOrFail(run.out);
  const Json &results = doc["results"];
  ASSERT_EQ(results.items.size(), 2u) << Last(run);
  EXPECT_EQ(results[0]["alerts"].items.size(), 3u);
  EXPECT_EQ(results[0]["alerts"][1]["name"].Str(), "clean_now");
  EXPECT_EQ(results[1]["problem"].Str(), "problem_none") << Last(run);
  EXPECT_EQ(results[1]["verdict"].Str(), "problem") << Last(run);
  EXPECT_EQ(results[1]["alerts_read_earlier"].items.size(), 3u) << Last(run);

  // A later run's TapeAlert page is empty: the flags were cleared for good.
  const Result later = Use({"--json", "logs", "--page", "tapealert", "status"});
  ASSERT_EQ(later.exitCode, 0) << Describe(last_, later);
  const Json again = ParseJsonOrFail(later.out);
  EXPECT_TRUE(again["results"][0]["pages"][0]["alerts"].items.empty());
}

TEST_F(LtoctlTapeAlert, FlagsReadInARunAreKeptForItsLaterReports) {
  // logs reads the page first, and every later command in the run uses the three flags it read.
  const Result run =
      Use({"--json", "logs", "--page", "tapealert", "tapealert", "status", "health", "--device"});
  ASSERT_EQ(run.exitCode, 0) << Last(run);
  const Json doc = ParseJsonOrFail(run.out);
  EXPECT_EQ(doc["results"][0]["pages"][0]["alerts"].items.size(), 3u) << Last(run);
  EXPECT_EQ(doc["results"][1]["alerts"].items.size(), 3u) << Last(run);
  // status shows CLN from the flags read earlier in the run.
  const std::vector<std::string> flags = doc["results"][2]["flags"].Strings();
  EXPECT_NE(std::find(flags.begin(), flags.end(), "CLN"), flags.end()) << Last(run);
  EXPECT_TRUE(doc["results"][2]["cleaning_requested"].boolean);
  // The driver's own read found them cleared; the run still tells them.
  EXPECT_TRUE(doc["results"][3]["alerts"].items.empty()) << Last(run);
  EXPECT_EQ(doc["results"][3]["alerts_read_earlier"].items.size(), 3u) << Last(run);
}

// One vocabulary: every command names a flag alike, with the class the
// standard gives it; health names the flags the driver's record has no
// field for too (4, Media).
TEST(LtoctlTapeAlertNames, EveryCommandNamesAFlagAlike) {
  // Turns each alert into 'number name severity', for example '4 media critical'.
  const auto names = [](const Json &alerts) {
    std::vector<std::string> out;
    for (const Json &alert : alerts.items) {
      out.push_back(std::to_string(static_cast<int>(alert["number"].Num())) + " " +
                    alert["name"].Str() + " " + alert["severity"].Str());
    }
    return out;
  };
  // A write that meets a medium error raises flags 3, 4 and 6.
  const std::vector<std::string> media = {"3 hard_error warning", "4 media critical",
                                          "6 write_failure critical"};
  // Four commands that report TapeAlert, each on a fresh drive of its own.
  for (const std::vector<std::string> &args : std::vector<std::vector<std::string>>{
           {"sim", "show"}, {"health", "--device"}, {"tapealert"}, {"logs", "--page", "0x2e"}}) {
    TempDir dir;
    const std::string device = "sim:" + dir / "drive";
    // Injects a medium error on the next write and triggers it with weof; the exit code of this
    // run is not checked.
    Ltoctl({"--device", device, "sim", "fault", "medium", "--on", "write", "weof"});
    const Result report = Ltoctl(Plus({"--json", "--device", device}, args));
    const Json doc = ParseJsonOrFail(report.out);
    const Json &result = doc["results"][0];
    // Each command puts the alerts in a different place: sim show under
    // simulated.tapealert_pending, logs under its first page, and the others in alerts.
    const Json &alerts = args[0] == "sim"    ? result["simulated"]["tapealert_pending"]
                         : args[0] == "logs" ? result["pages"][0]["alerts"]
                                             : result["alerts"];
    EXPECT_EQ(names(alerts), media) << Describe(args, report);
  }
}

TEST(LtoctlLogs, ListsTheDrivesPagesAndDecodesEach) {
  // With no options, logs lists the supported pages and then decodes each of them.
  Result run = Ltoctl({"logs"});
  ASSERT_EQ(run.exitCode, 0) << Describe({"logs"}, run);
  for (const char *part :
       {"Supported log pages (0x00)\n  0x00  Supported log pages\n  0x02  Write error counter "
        "page\n",
        "  0x0C  Sequential access page\n  0x0D  Temperature page\n  0x14  Device statistics "
        "page\n",
        "Write error counter page (0x02)\n", "Read error counter page (0x03)\n",
        "  Total uncorrected errors:                   0\n", "Temperature page (0x0D)\n",
        "  Temperature:           38 \u00B0C\n", "Device statistics page (0x14)\n",
        "  Lifetime power-on hours:           21640 hours\n",
        "TapeAlert page (0x2E)\n  TapeAlert flags: none\n", "Tape capacity page (0x31)\n",
        "  Maximum capacity, partition 0:   12.00 TB\n"}) {
    EXPECT_TRUE(Contains(run.out, part)) << "missing: " << part << run.out;
  }
  // The list alone.
  run = Ltoctl({"logs", "--list"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "  0x31  Tape capacity page\n")) << run.out;
  // --list prints the list alone, with no decoded pages after it.
  EXPECT_FALSE(Contains(run.out, "Write error counter page (0x02)")) << run.out;
}

TEST(LtoctlLogs, TakesPagesByNameOrNumber) {
  const struct {
    const char *page;
    int code;  // -1: refused as a usage error
  } cases[] = {
      {"capacity", 0x31}, {"0x31", 0x31}, {"0X0d", 0x0D},   {"49", 0x31},  {"0", 0x00},
      {"0x3f", 0x3F},     {"63", 0x3F},   {"64", -1},       {"0x40", -1},  {"0x", -1},
      {"-1", -1},         {"3a", -1},     {"sideways", -1}, {"0x2e0", -1},
  };
  // Page codes run from 0 to 63, given by name, in hex with either case of x, or in decimal. 64
  // and 0x40 are one past the end; an empty hex number, a sign, trailing letters and an unknown
  // name are refused the same way.
  for (const auto &c : cases) {
    SCOPED_TRACE(c.page);
    const Result run = Ltoctl({"--json", "logs", "--page", c.page});
    if (c.code < 0) {
      EXPECT_EQ(run.exitCode, 1) << run.err;
      // Every refusal names the allowed range.
      EXPECT_TRUE(Contains(run.err, "0 to 63")) << run.err;
      continue;
    }
    const Json doc = ParseJsonOrFail(run.out);
    EXPECT_EQ(doc["results"][0]["pages"][0]["page_code"].Num(), c.code) << run.out;
  }
  // --list together with --page is a usage error.
  EXPECT_EQ(Ltoctl({"logs", "--list", "--page", "0"}).exitCode, 1);
}

TEST(LtoctlLogs, ShowsParametersWithUnitsAndPagesItDoesNotKnowInHexadecimal) {
  // Two pages in one logs command come back as two entries of pages, in the order they were asked
  // for.
  Result run = Ltoctl({"--json", "logs", "--page", "capacity", "--page", "temperature"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  Json doc = ParseJsonOrFail(run.out);
  const Json &capacity = doc["results"][0]["pages"][0]["parameters"][2];
  EXPECT_EQ(capacity["name"].Str(), "maximum_capacity_partition_0");
  EXPECT_EQ(capacity["value"].Num(), 12000000000000.0L);
  EXPECT_EQ(capacity["unit"].Str(), "bytes");
  // The parameter's raw bytes in hex, given beside its decoded value.
  EXPECT_EQ(capacity["hex"].Str(), "00 B7 1B 00");
  const Json &temperature = doc["results"][0]["pages"][1]["parameters"][0];
  EXPECT_EQ(temperature["value"].Num(), 38);
  EXPECT_EQ(temperature["unit"].Str(), "celsius");

  // A page the drive keeps that the tool has no names for reads as
  // hexadecimal parameters; --raw gives the page's bytes too.
  run = Ltoctl({"logs", "--raw", "--page", "supported-pages"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "  Raw\n    0000  00 00 00 08 00 02 03 0C 0D 14 2E 31\n"))
      << run.out;
  run = Ltoctl({"--json", "logs", "--raw", "--page", "0x2e"});
  doc = ParseJsonOrFail(run.out);
  // Only the first four raw bytes, the page header, are compared.
  EXPECT_EQ(doc["results"][0]["pages"][0]["raw"].Str().substr(0, 11), "2E 00 01 40") << run.out;
}

TEST(LtoctlWait, EndsAtOnceWhenTheDriveIsIdleAndTellsWhyNot) {
  // With nothing in motion, wait ends at once. With no cartridge, it fails as not ready (exit 2).
  Result run = Ltoctl({"rewind", "--immediate", "wait", "position"});
  EXPECT_EQ(run.exitCode, 0) << Describe({}, run);
  EXPECT_EQ(run.out,
            "Rewind started; 'ltoctl wait' waits for its end.\nThe drive has ended its motion.\n"
            "Logical block: 0\n");
  run = Ltoctl({"--cartridge", "none", "wait"});
  EXPECT_EQ(run.exitCode, 2) << Describe({}, run);
}

TEST(LtoctlDefaultDrive, KeepsItsStateInTheUsersStateDirectory) {
  TempDir home;
  // The same state home for two runs: the mark written in the first is seen at block 1 in the
  // second.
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
// into $defs, type (one or a list), enum, const, minimum, properties,
// required, additionalProperties false, items, oneOf (exactly one branch
// fits) and if/then. Problems name the path.
class SchemaChecker {
 public:
  // Keeps the whole schema, so every $ref is looked up in its top-level $defs.
  explicit SchemaChecker(nlohmann::json schema) : schema_(std::move(schema)) {}

  // Clears any earlier problems, checks from the root with the path $, and returns the problems in
  // the order they were found.
  std::vector<std::string> Check(const nlohmann::json &value) {
    problems_.clear();
    Visit(schema_, value, "$");
    return problems_;
  }

 private:
  // Gives a value's JSON Schema type name. Integers, signed or unsigned, are 'integer'; only
  // floating values are 'number'.
  static const char *TypeOf(const nlohmann::json &value) {
    if (value.is_null()) return "null";
    if (value.is_boolean()) return "boolean";
    if (value.is_number_integer()) return "integer";
    if (value.is_number()) return "number";
    if (value.is_string()) return "string";
    if (value.is_array()) return "array";
    return "object";
  }

  // The problems Value has against Schema, without adding them.
  std::vector<std::string> Trial(const nlohmann::json &schema, const nlohmann::json &value,
                                 const std::string &path) {
    // Saves the problems found so far, checks into an empty list, then puts them back, so the
    // caller receives only the new problems.
    std::vector<std::string> kept = std::move(problems_);
    problems_.clear();
    Visit(schema, value, path);
    std::vector<std::string> found = std::move(problems_);
    problems_ = std::move(kept);
    return found;
  }

  // Only local references of the form #/$defs/NAME are followed. Any other reference, or a name
  // missing from $defs, is one problem at this path.
  void VisitRef(const nlohmann::json &schema, const nlohmann::json &value,
                const std::string &path) {
    const std::string ref = schema["$ref"];
    const std::string prefix = "#/$defs/";
    if (ref.rfind(prefix, 0) != 0 || !schema_["$defs"].contains(ref.substr(prefix.size()))) {
      problems_.push_back(path + ": unknown $ref " + ref);
      return;
    }
    Visit(schema_["$defs"][ref.substr(prefix.size())], value, path);
  }

  // False when the value's type is not among the schema's.
  bool VisitType(const nlohmann::json &schema, const nlohmann::json &value,
                 const std::string &path) {
    if (!schema.contains("type")) return true;
    std::vector<std::string> types;
    if (schema["type"].is_array()) {
      types = schema["type"].get<std::vector<std::string>>();
    } else {
      types.push_back(schema["type"]);
    }
    // An integer is a number too.
    if (std::find(types.begin(), types.end(), TypeOf(value)) != types.end() ||
        (value.is_number_integer() &&
         std::find(types.begin(), types.end(), "number") != types.end())) {
      return true;
    }
    // The message shows the schema's type as written, a string or a list, as in 'integer where the
    // schema has "string"'.
    problems_.push_back(path + ": " + TypeOf(value) + " where the schema has " +
                        schema["type"].dump());
    return false;
  }

  void VisitValue(const nlohmann::json &schema, const nlohmann::json &value,
                  const std::string &path) {
    // enum and const compare whole JSON values. minimum applies only to numbers, compared as
    // doubles. All three can fail for one value.
    if (schema.contains("enum") &&
        std::find(schema["enum"].begin(), schema["enum"].end(), value) == schema["enum"].end()) {
      problems_.push_back(path + ": " + value.dump() + " is not one of " + schema["enum"].dump());
    }
    if (schema.contains("const") && schema["const"] != value) {
      problems_.push_back(path + ": " + value.dump() + " is not " + schema["const"].dump());
    }
    if (schema.contains("minimum") && value.is_number() &&
        value.get<double>() < schema["minimum"].get<double>()) {
      problems_.push_back(path + ": " + value.dump() + " is below " + schema["minimum"].dump());
    }
  }

  void VisitObject(const nlohmann::json &schema, const nlohmann::json &value,
                   const std::string &path) {
    // Required members are checked first, then each member the value has. nlohmann::json objects
    // iterate their keys in sorted order, so problems come in key order.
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

  // Tries every branch in isolation, and exactly one must fit. If none fits, the nearest is the
  // branch with the fewest problems; the earlier branch wins a tie, because the comparison is
  // strict. Its problems follow a heading line.
  void VisitOneOf(const nlohmann::json &schema, const nlohmann::json &value,
                  const std::string &path) {
    size_t fitting = 0;
    std::vector<std::string> nearest;
    for (const auto &branch : schema["oneOf"]) {
      const std::vector<std::string> found = Trial(branch, value, path);
      if (found.empty()) {
        fitting++;
      } else if (nearest.empty() || found.size() < nearest.size()) {
        nearest = found;
      }
    }
    if (fitting == 1) return;
    if (fitting > 1) {
      problems_.push_back(path + ": fits " + std::to_string(fitting) + " branches of oneOf");
      return;
    }
    problems_.push_back(path + ": fits no branch of oneOf; the nearest:");
    problems_.insert(problems_.end(), nearest.begin(), nearest.end());
  }

  // $ref is resolved first, then the node's own keywords apply. A type mismatch stops the rest at
  // this node, so a wrong type gives one problem rather than a cascade.
  void Visit(const nlohmann::json &schema, const nlohmann::json &value, const std::string &path) {
    if (schema.contains("$ref")) VisitRef(schema, value, path);
    if (!VisitType(schema, value, path)) return;
    VisitValue(schema, value, path);
    if (value.is_object()) VisitObject(schema, value, path);
    if (value.is_array() && schema.contains("items")) {
      for (size_t i = 0; i < value.size(); i++) {
        Visit(schema["items"], value[i], path + "[" + std::to_string(i) + "]");
      }
    }
    if (schema.contains("oneOf")) VisitOneOf(schema, value, path);
    // then is applied only when if gives no problems, and there is no else. An if that only lists
    // properties still fits when those members are missing.
    if (schema.contains("if") && schema.contains("then") &&
        Trial(schema["if"], value, path).empty()) {
      Visit(schema["then"], value, path);
    }
  }

  nlohmann::json schema_;
  // The problems of the check in progress; Trial swaps this list out and back.
  std::vector<std::string> problems_;
};

TEST(LtoctlJsonSchema, TheCheckerFindsWhatDoesNotFit) {
  // The root holds $ref and $defs but adds no checks of its own, so every problem comes from
  // definition a.
  SchemaChecker checker(nlohmann::json::parse(R"({
    "$ref": "#/$defs/a",
    "$defs": {"a": {"type": "object", "required": ["n"], "additionalProperties": false,
                    "properties": {"n": {"type": ["integer", "null"], "minimum": 0},
                                   "l": {"type": "array", "items": {"type": "string"}},
                                   "e": {"enum": ["x", "y"]}, "c": {"const": 1}}}}})"));
  EXPECT_TRUE(checker.Check(nlohmann::json::parse(R"({"n": null, "l": ["x"], "e": "y"})")).empty());
  // The problems come in order: the missing required n first, then the members in key order c, e,
  // l, m.
  EXPECT_EQ(checker.Check(nlohmann::json::parse(R"({"l": [1], "m": 2, "e": "z", "c": 2})")),
            (std::vector<std::string>{"$: no member \"n\"", "$.c: 2 is not 1",
                                      "$.e: \"z\" is not one of [\"x\",\"y\"]",
                                      "$.l[0]: integer where the schema has \"string\"",
                                      "$: member 'm' is not in the schema"}));
  EXPECT_EQ(checker.Check(nlohmann::json::parse(R"({"n": -1})")),
            (std::vector<std::string>{"$.n: -1 is below 0"}));
}

// A result fits the definition its command names, and only that one; a
// success has what the definition requires of one.
TEST(LtoctlJsonSchema, TheCheckerPicksTheBranchOfTheCommand) {
  SchemaChecker checker(nlohmann::json::parse(R"({
    "oneOf": [
      {"type": "object", "required": ["command"], "properties": {"command": {"const": "a"},
       "n": {"type": "integer"}, "ok": {"type": "boolean"}},
       "if": {"properties": {"ok": {"const": true}}}, "then": {"required": ["n"]}},
      {"type": "object", "required": ["command"], "properties": {"command": {"const": "b"}}}]})"));
  EXPECT_TRUE(
      checker.Check(nlohmann::json::parse(R"({"command": "a", "ok": true, "n": 1})")).empty());
  EXPECT_TRUE(checker.Check(nlohmann::json::parse(R"({"command": "a", "ok": false})")).empty());
  // Each branch fails with one problem: a lacks n because ok is true, and b has the wrong command
  // constant. The tie goes to the first branch, a.
  EXPECT_EQ(
      checker.Check(nlohmann::json::parse(R"({"command": "a", "ok": true})")),
      (std::vector<std::string>{"$: fits no branch of oneOf; the nearest:", "$: no member \"n\""}));
  // With no ok member the if still fits, so then requires n, which is present. The only problem is
  // n's type, again one problem per branch.
  EXPECT_EQ(checker.Check(nlohmann::json::parse(R"({"command": "a", "n": "x"})")),
            (std::vector<std::string>{"$: fits no branch of oneOf; the nearest:",
                                      "$.n: string where the schema has \"integer\""}));
}

// The commands the help lists.
std::vector<std::string> CommandsInHelp() {
  // Uses the driver under test, unlike ExitCodesInHelp, which calls RunLtoctl directly.
  const std::string help = Ltoctl({"--help"}).out;
  std::vector<std::string> names;
  std::istringstream lines(help.substr(help.find("Commands:\n")));
  std::string line;
  std::getline(lines, line);
  while (std::getline(lines, line) && !line.empty()) {
    // A command line is indented by two blanks, and the name runs from column 2 to the next space,
    // so '  fsf [N]' would give fsf. Lines indented further are skipped.
    if (line.size() > 2 && line[2] != ' ') names.push_back(line.substr(2, line.find(' ', 2) - 2));
  }
  return names;
}

TEST(LtoctlJsonSchema, EveryCommandsDocumentFitsTheSchema) {
  std::ifstream file(LTOCTL_SCHEMA_PATH);
  ASSERT_TRUE(file.good()) << LTOCTL_SCHEMA_PATH;
  SchemaChecker checker(nlohmann::json::parse(file));
  // The runs cover successes, refusals and failures, including ones that fail before any drive
  // opens, because every document must fit the schema, not only successful ones.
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
      {"weof", "asf", "1", "rewoffl"},
      {"--tapealert", "off", "logs", "health", "--check"},
      {"attributes"},
      {"--drive", "unknown", "attributes"},  // refused: no cartridge memory
      {"write", "/dev/null", "rewind", "read", "/dev/null", "eod", "test", "1M"},
      {"--cartridge", "none", "status"},
      {"--write-protected", "mark", "1"},
      {"wset"},  // refused: LTO has no setmarks
      {"fss"},   // refused as wset is
      {"bss", "2"},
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
      {"logs", "--raw", "--page", "0x3f"},
      {"logs", "--list"},
      {"weof", "2", "rewind", "fsf", "5"},
      {"weof", "2", "locate", "9"},
      {"locate", "4294967296"},
      {"sim", "wear", "--to-cleaning", "health", "--device", "health"},
      {"sim", "fault", "medium", "--on", "write", "weof"},
      {"--cartridge", "none", "health", "--io"},
      {"scan", "sim:", "/dev/no-such-tape"},
      {"metrics"},  // refused: it writes the Prometheus text format
  };
  std::set<std::string> seen;
  for (const std::vector<std::string> &args : runs) {
    const Result run = Ltoctl(Plus({"--json"}, args));
    // Parsed without exceptions; a discarded value means the output was not JSON at all.
    const nlohmann::json document = nlohmann::json::parse(run.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << Describe(args, run);
    EXPECT_EQ(document.value("schema_version", 0), 1);
    for (const std::string &problem : checker.Check(document)) {
      ADD_FAILURE() << problem << "\n" << Describe(args, run);
    }
    for (const auto &result : document.value("results", nlohmann::json::array())) {
      // Commands seen across all documents. Each command in the help must appear here, so a new
      // command needs a run in the list above.
      seen.insert(result.value("command", ""));
    }
  }
  for (const std::string &command : CommandsInHelp()) {
    EXPECT_TRUE(seen.count(command)) << command << " has no document checked";
  }
}

// The committed completion is the one the command table gives.
TEST(LtoctlPackaging, TheCompletionIsWhatTheCommandTableGives) {
  const Result run = Ltoctl({"--bash-completion"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_EQ(ReadFile(LTOCTL_COMPLETION_PATH), run.out)
      << "run: build/release/ltoctl --bash-completion > tools/ltoctl.bash-completion";
}

// What bash offers, by running the script in bash as completion does.
TEST(LtoctlPackaging, TheCompletionOffersDevicesAndEachCommandsOwnOptions) {
  if (access("/bin/bash", X_OK) != 0) GTEST_SKIP() << "no bash here";
  const struct {
    std::vector<std::string> words;  // after ltoctl, the last one being completed
    std::vector<std::string> offered;
    std::vector<std::string> notOffered;
  } cases[] = {
      // clang-format off
      {{"stat"}, {"status"}, {"--verbose"}},
      {{"-f", ""}, {"sim:", "iscsi://"}, {"status"}},
      {{"--device", "/dev/nul"}, {}, {"/dev/null"}},
      {{"status", "--"}, {"--verbose", "--device", "--driver", "--json"}, {"--immediate", "--absolute"}},
      {{"rewind", "--"}, {"--immediate"}, {"--verbose"}},
      {{"health", "--device", ""}, {"status"}, {"sim:"}},
      {{"--drive", ""}, {"morvale", "tolbrink", "zeldran", "unknown"}, {}},
      {{"space", ""}, {"blocks", "filemarks", "eod"}, {}},
      {{"sim", "fault", ""}, {"medium", "hardware"}, {}},
      {{"set-drive", "--compression", ""}, {"on", "off"}, {}},
      // clang-format on
  };
  for (const auto &c : cases) {
    // Builds the COMP_WORDS array from ltoctl and the case's words, each in single quotes, so an
    // empty last word stays a word.
    std::string words = "ltoctl";
    for (const std::string &word : c.words) words += " '" + word + "'";
    // Sources the committed script, sets COMP_CWORD to the last word, calls _ltoctl, and prints
    // COMPREPLY one entry per line.
    const std::string script = "source '" + std::string(LTOCTL_COMPLETION_PATH) +
                               "'; COMP_WORDS=(" + words +
                               "); COMP_CWORD=$((${#COMP_WORDS[@]} - 1)); _ltoctl; "
                               "printf '%s\\n' \"${COMPREPLY[@]}\"";
    TempDir dir;
    std::ofstream(dir / "complete.sh") << script;
    const std::string out = dir / "out";
    // std::system returns bash's status; 0 means the script ran through.
    const int status = std::system(("/bin/bash " + dir / "complete.sh" + " > " + out).c_str());
    ASSERT_EQ(status, 0) << script;
    std::set<std::string> offered;
    std::istringstream lines(ReadFile(out));
    for (std::string line; std::getline(lines, line);) offered.insert(line);
    for (const std::string &word : c.offered)
      EXPECT_TRUE(offered.count(word)) << words << ": " << word;
    for (const std::string &word : c.notOffered)
      EXPECT_FALSE(offered.count(word)) << words << ": " << word;
  }
}

// The manual page has the sections a reader looks for.
TEST(LtoctlPackaging, TheManualPageHasItsSections) {
  const std::string page = ReadFile(LTOCTL_MAN_PATH);
  if (std::string(LTOCTL_MAN_PATH).empty()) GTEST_SKIP() << "help2man was not found";
  for (const char *section : {".SH NAME", ".SH SYNOPSIS", ".SH DESCRIPTION", ".SH \"EXIT STATUS\"",
                              ".SH ENVIRONMENT", ".SH FILES", ".SH EXAMPLES", ".SH \"SEE ALSO\""}) {
    // Each heading must be on a line of its own.
    EXPECT_TRUE(Contains(page, std::string("\n") + section + "\n")) << section;
  }
  // Every exit code is in it, from the one table.
  const size_t exitStatus = page.find(".SH \"EXIT STATUS\"");
  // Codes are searched after the EXIT STATUS heading as whole lines, such as '\n15\n'.
  for (const char *code : {"\n0\n", "\n1\n", "\n2\n", "\n15\n", "\n99\n", "\n121\n"}) {
    EXPECT_NE(page.find(code, exitStatus), std::string::npos) << code;
  }
}

TEST(LtoctlPackaging, TheCompletionKnowsEveryCommand) {
  const std::string completion = ReadFile(LTOCTL_COMPLETION_PATH);
  ASSERT_FALSE(completion.empty()) << LTOCTL_COMPLETION_PATH;
  // The command list is the word list after 'help ' in the first compgen -W call, and it ends at
  // the next double quote.
  const std::string start = "compgen -W \"help ";
  const size_t from = completion.find(start);
  ASSERT_NE(from, std::string::npos) << completion;
  std::string words = completion.substr(from + start.size());
  // Padded with spaces, so ' status ' matches only the whole word.
  words = " " + words.substr(0, words.find('"')) + " ";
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
  // True from a 'trace: ... binding:' line until the next 'trace: ' line, so the binding's INQUIRY
  // is skipped.
  bool binding = false;
  while (std::getline(lines, line)) {
    if (line.rfind("trace: ", 0) == 0) binding = Contains(line, "binding:");
    // Command lines have exactly four leading blanks. Time-out and reply lines have six, so column
    // 4 is a blank and they are skipped.
    if (binding || line.rfind("    ", 0) != 0 || line.size() < 5 || line[4] == ' ') continue;
    // The name ends at the first colon, and a note in parentheses is cut off, so 'TEST UNIT READY
    // (sent by the class driver)' gives 'TEST UNIT READY'.
    std::string name = line.substr(4, line.find(':') - 4);
    const size_t note = name.find(" (");
    sent.push_back(name.substr(0, note));
  }
  return sent;
}

TEST(LtoctlReadme, EachCommandSendsTheScsiCommandsItsTableGives) {
  const std::string readme = ReadFile(LTOCTL_REFERENCE_PATH);
  const size_t start =
      readme.find("| Command line | SCSI commands sent | Direct | On the tests' iSCSI target |");
  ASSERT_NE(start, std::string::npos);
  std::istringstream lines(readme.substr(start));
  std::string line;
  // Skips the header row and the separator row.
  std::getline(lines, line);
  std::getline(lines, line);
  std::set<std::string> covered;
  while (std::getline(lines, line) && line.rfind("| `", 0) == 0) {
    // The command line sits between the first two backticks. Its words become the arguments, and
    // each word also counts as covered by the table.
    const size_t open = line.find('`') + 1, close = line.find('`', open);
    std::vector<std::string> args;
    std::istringstream words(line.substr(open, close - open));
    for (std::string word; words >> word;) args.push_back(word);
    covered.insert(args.begin(), args.end());
    // The next cell lists SCSI command names separated by commas; the leading blanks of each name
    // are trimmed.
    const size_t from = line.find("| ", close) + 2;
    std::vector<std::string> expected;
    std::istringstream names(line.substr(from, line.find(" |", from) - from));
    for (std::string name; std::getline(names, name, ',');) {
      expected.push_back(name.substr(name.find_first_not_of(' ')));
    }
    // Each row runs on sim: with --trace, so the commands sent can be read from standard error.
    const std::vector<std::string> run = Plus({"--device", "sim:", "--trace"}, args);
    const Result result = Ltoctl(run);
    // Sent as the table says; an LTO drive refuses setmarks.
    const bool setmarks = args.front() == "wset" || args.front() == "fss" || args.front() == "bss";
    // wset, fss and bss end with exit 5 because the drive refuses setmarks, yet they still send
    // what their row lists.
    EXPECT_EQ(result.exitCode, setmarks ? 5 : 0) << Describe(run, result);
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

// Unlike the helper of the same name above, adds no driver option and no state home; only the
// extra environment varies.
Result Ltoctl(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
  return RunLtoctl(args, {}, env);
}

// The device a run used, as its JSON names it.
std::string DeviceUsed(const std::vector<std::string> &args, const std::vector<std::string> &env) {
  // --json goes first and status last, so the device can be read from the resulting document.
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
  // An empty TAPE counts as unset. -f and --device beat TAPE, and --device=VALUE works the same as
  // --device VALUE.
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
  // Making a character node with mknod needs privilege. When it fails, the empty path means the
  // case is left out.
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
  // The no-rewind node reaches a driver with nothing behind it; only the path and its colon are
  // checked, not the error text that follows.
  if (!noRewind.empty()) cases.push_back({noRewind, noRewind + ": "});
  // Every device is tried three ways: -f, --device and the TAPE variable. Each must exit 15 with
  // its reason and print nothing on standard output.
  for (const Case &c : cases) {
    for (const auto &[args, env] :
         {std::pair<std::vector<std::string>, std::vector<std::string>>{{"-f", c.device}, {}},
          {{"--device", c.device}, {}},
          {{}, {"TAPE=" + c.device}}}) {
      const std::vector<std::string> full = Plus(args, {"status"});
      const Result run = Ltoctl(full, env);
      EXPECT_EQ(run.exitCode, 15) << Describe(full, run) << Join(env);
      EXPECT_TRUE(Contains(run.err, "ltoctl: ")) << run.err;
      EXPECT_TRUE(Contains(run.err, c.message)) << Describe(full, run) << Join(env);
      EXPECT_TRUE(run.out.empty()) << run.out;
    }
  }
  // Reported on standard output, so the log shows that the tape node cases were not tried.
  if (rewinding.empty()) {
    std::cout << "not tried: device nodes cannot be made here (" << std::strerror(errno) << ")\n";
  }
}

TEST(LtoctlDevice, SimulatedDriveOptionsDoNotFitARealDevice) {
  const std::vector<std::string> args = {"-f", "/dev/nonexistent-tape9", "--drive", "tolbrink",
                                         "status"};
  const Result run = Ltoctl(args);
  // Simulated drive options with a real device path are a usage error, exit 1, and the message
  // names the option that does not fit.
  EXPECT_EQ(run.exitCode, 1) << Describe(args, run);
  EXPECT_TRUE(Contains(run.err, "--drive: these shape the simulated drive, not /dev/")) << run.err;
}

}  // namespace device_choice
