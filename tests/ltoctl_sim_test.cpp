// ltoctl's sim command as an operator uses it: each action seen through the
// ordinary commands of later runs on the same state file, the drive across
// its generations, and what the command refuses.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

#include "tests/driver_under_test.h"
#include "tests/support/ltoctl_run.h"

namespace {

using namespace ltoctl_test;

// One run of a scenario: its arguments, exit code, and what its standard
// output and standard error hold.
struct Step {
  // Arguments go after the driver and device options, so one step may chain several commands and
  // sim actions in a single run, as {"eod", "weof", "rewind", "fsf", "2"} does.
  std::vector<std::string> args;
  // Compared exactly with the run's exit code. On a mismatch, Describe prints the arguments and
  // what the run wrote.
  int exitCode;
  // Substrings that must each appear somewhere in standard output. An empty list checks nothing,
  // so a step can assert only its exit code.
  std::vector<std::string> out;
  // The same check for standard error, where refusals and sense text such as "ASC/ASCQ 28/00" are
  // expected.
  std::vector<std::string> err;
};

// A named list of steps played in order on one fresh drive. The name labels any failure through
// SCOPED_TRACE.
struct Scenario {
  const char *name;
  std::vector<Step> steps;
};

// The runs of a scenario share one drive, kept in a state file between
// them as a drive keeps its cartridge.
class LtoctlSim : public ::testing::Test {
 protected:
  // Builds the full command line and runs the tool with the fixture's state path and no extra
  // environment (the empty list). The order is the optional --driver image, then --device
  // sim:<dir>/<drive>, then the step's own arguments, so global options inside a step, such as
  // --generation, come after --device.
  Result Use(const std::vector<std::string> &args) {
    std::vector<std::string> full;
    // An empty image path adds no --driver option at all. Only a non-empty one is passed.
    if (const std::string image = tape::testing::ImagePathUnderTest(); !image.empty()) {
      full = {"--driver", image};
    }
    // operator/ binds tighter than +, so dir_ / drive_ is joined first and then prefixed with
    // "sim:". Each drive name becomes its own file inside the test directory.
    full.insert(full.end(), {"--device", "sim:" + dir_ / drive_});
    full.insert(full.end(), args.begin(), args.end());
    // Every run of the fixture passes the same dir_ / "state" path. Together with the shared drive
    // file, this is how an attention raised by one run is seen by the next, as kMediumChanged
    // expects.
    return RunLtoctl(full, dir_ / "state", {});
  }

  // Each scenario on a drive of its own.
  void Play(const Scenario &scenario) {
    // All scenarios run inside one test, so the trace is what tells which scenario a failure
    // belongs to.
    SCOPED_TRACE(scenario.name);
    // Pre-increment yields drive1, drive2 and so on, so each scenario starts on a drive no earlier
    // scenario touched. Play overwrites the initial "drive" value before its first run.
    drive_ = "drive" + std::to_string(++played_);
    for (const Step &step : scenario.steps) {
      // EXPECT rather than ASSERT lets a failed step fall through, so later steps still run on
      // whatever state it left.
      const Result run = Use(step.args);
      EXPECT_EQ(run.exitCode, step.exitCode) << Describe(step.args, run);
      for (const std::string &text : step.out) {
        // Contains is a substring test, so an expected text may be a fragment such as "too new" or
        // "switched off and on".
        EXPECT_TRUE(Contains(run.out, text)) << text << "\n" << Describe(step.args, run);
      }
      for (const std::string &text : step.err) {
        EXPECT_TRUE(Contains(run.err, text)) << text << "\n" << Describe(step.args, run);
      }
    }
  }

  // One temporary directory per test instance. All scenarios of the TEST_F share it and are kept
  // apart only by their drive names.
  TempDir dir_;
  std::string drive_ = "drive";
  // Count of scenarios played so far; it is the source of the drive names.
  int played_ = 0;
};

// The first command after a cartridge goes in is told the medium changed.
const Step kMediumChanged = {{"status"}, 6, {}, {"medium may have changed (ASC/ASCQ 28/00)"}};

// One scenario a row, then one step a line.
// clang-format off
const Scenario kScenarios[] = {
    {"a WORM cartridge keeps its data and takes more at its end", {
      {{"sim", "eject", "sim", "insert", "worm", "--written", "1G"}, 0, {"Inserted an LTO-8 WORM cartridge holding 1.00 GB."}, {}},
      kMediumChanged,
      {{"weof"}, 7, {}, {"DATA PROTECT, WORM medium - overwrite attempted (ASC/ASCQ 30/0C)"}},
      {{"erase", "--short"}, 7, {}, {"WORM medium - overwrite attempted"}},
      {{"eod", "weof", "rewind", "fsf", "2"}, 0, {"Wrote 1 filemark."}, {}}}},
    {"an LTO-5 cartridge in an LTO-8 drive is too old to read", {
      {{"sim", "eject", "sim", "insert", "--generation", "5"}, 0, {"Inserted an LTO-5 data cartridge.", "LTO-5 in an LTO-8 drive: too old a generation: the drive cannot read it"}, {}},
      kMediumChanged,
      {{"status"}, 3, {}, {"unrecognized medium", "MEDIUM ERROR, Cannot read medium - incompatible format (ASC/ASCQ 30/02)"}},
      {{"tapealert"}, 0, {"Unsupported format"}, {}}}},
    {"an LTO-9 cartridge in an LTO-8 drive is too new to read", {
      {{"sim", "eject", "sim", "insert", "--generation", "LTO-9"}, 0, {"too new"}, {}},
      kMediumChanged,
      {{"media"}, 3, {}, {"Incompatible medium installed (ASC/ASCQ 30/00)"}}}},
    {"an LTO-5 cartridge in an LTO-7 drive is read but not written", {
      {{"--generation", "7", "sim", "eject", "sim", "insert", "--generation", "5", "--written", "3M"}, 0, {"the drive reads it but no longer writes its format"}, {}},
      kMediumChanged,
      {{"eod", "status"}, 0, {"File number:        1", "Density code:       0x58 (LTO-5)"}, {}},
      {{"weof"}, 7, {}, {"Cannot write medium - incompatible format (ASC/ASCQ 30/05)"}}}},
    {"a cleaning cartridge cleans a drive that asked for it", {
      {{"sim", "wear", "--to-cleaning", "status"}, 0, {"the drive wants cleaning", "BOT ONLINE CLN", "Cleaning requested: yes"}, {}},
      {{"health", "--check"}, 121, {"clean the drive now"}, {}},
      {{"sim", "eject", "sim", "insert", "cleaning"}, 0, {"Inserted a cleaning cartridge."}, {}},
      kMediumChanged,
      {{"health", "--check"}, 0, {"Problem:       none"}, {}},
      {{"rewind"}, 2, {}, {"Cleaning cartridge installed (ASC/ASCQ 30/03)"}}}},
    {"a power cycle is told to the next command, then forgotten", {
      {{"mark", "2", "sim", "power-cycle"}, 0, {"switched off and on"}, {}},
      {{"status"}, 6, {}, {"UNIT ATTENTION, Power on, reset, or bus device reset occurred"}},
      {{"status"}, 0, {"Block:              0", "BOT ONLINE"}, {}}}},
    {"a reset is told to the next command and keeps the position", {
      {{"mark", "2", "sim", "reset"}, 0, {"The drive was reset"}, {}},
      {{"status"}, 6, {}, {"Power on, reset, or bus device reset occurred (ASC/ASCQ 29/00)"}},
      {{"position"}, 0, {"Logical block: 2"}, {}}}},
    {"a medium fault fails the next write and raises its TapeAlert flags", {
      {{"sim", "fault", "medium", "--on", "write"}, 0, {"The next write command meets"}, {}},
      {{"rewind", "position"}, 0, {}, {}},
      {{"weof"}, 3, {}, {"MEDIUM ERROR, Write error (ASC/ASCQ 0C/00)"}},
      {{"tapealert"}, 0, {"3  Hard error", "4  Media", "6  Write failure"}, {}},
      {{"weof"}, 0, {"Wrote 1 filemark."}, {}}}},
    {"a hardware fault fails the next tape command", {
      {{"sim", "fault", "hardware"}, 0, {}, {}},
      {{"status", "rewind"}, 3, {}, {"HARDWARE ERROR, Internal target failure"}},
      {{"health", "--check"}, 121, {}, {}}}},
    {"a recovered error is counted and the command done", {
      {{"sim", "fault", "recovered", "--on", "read"}, 0, {}, {}},
      {{"rewind"}, 0, {"Rewound."}, {}},
      {{"logs", "--page", "read-errors"}, 0, {"Total errors corrected:                     1"}, {}}}},
    {"a recovered write is done, warned of and counted", {
      {{"sim", "fault", "recovered", "--on", "write"}, 0, {}, {}},
      {{"weof", "tapealert"}, 0, {"Wrote 1 filemark.", " 2  Write warning"}, {}},
      {{"logs", "--page", "write-errors"}, 0, {"Total errors corrected:                     1"}, {}}}},
    {"a media-life fault lets the command be done and flags the cartridge", {
      {{"sim", "fault", "media-life"}, 0, {"meets a media-life fault"}, {}},
      {{"rewind", "tapealert"}, 0, {"Rewound.", " 7  Media life"}, {}}}},
    {"a load fault waits for a load command and fails it", {
      {{"sim", "fault", "medium", "--on", "load"}, 0, {"The next load command meets"}, {}},
      {{"rewind", "weof"}, 0, {}, {}},
      {{"unload"}, 3, {}, {"MEDIUM ERROR, Media load or eject failed (ASC/ASCQ 53/00)"}},
      {{"tapealert", "load"}, 0, {" 4  Media", "44  Loader hardware C", "Loaded."}, {}}}},
    {"a fault injected and cleared meets nothing", {
      {{"sim", "fault", "medium", "sim", "fault", "none"}, 0, {"No fault is injected."}, {}},
      {{"rewind", "weof"}, 0, {}, {}}}},
    {"the write-protect switch shows in status and stops writing", {
      {{"sim", "write-protect"}, 0, {"The cartridge is write protected."}, {}},
      {{"status", "media"}, 0, {"WR_PROT ONLINE", "Write protected: yes"}, {}},
      {{"weof"}, 7, {}, {"Write protected (ASC/ASCQ 27/00)"}},
      {{"sim", "write-protect", "off", "weof"}, 0, {"no longer write protected"}, {}}}},
    {"an ejected cartridge leaves the drive empty until one goes in", {
      {{"sim", "eject"}, 0, {"Ejected the LTO-8 data cartridge."}, {}},
      {{"status"}, 2, {"DR_OPEN"}, {"Medium not present (ASC/ASCQ 3A/00)"}},
      {{"sim", "insert", "--write-protected"}, 0, {"write protected"}, {}},
      kMediumChanged,
      {{"status"}, 0, {"WR_PROT"}, {}}}},
    {"an unknown format is refused until written from its beginning", {
      {{"sim", "eject", "sim", "insert", "unknown-format"}, 0, {"Inserted an LTO-8 unknown-format cartridge."}, {}},
      kMediumChanged,
      {{"eod"}, 3, {}, {"Cannot read medium - unknown format (ASC/ASCQ 30/01)"}},
      {{"rewind", "weof", "eod", "position"}, 0, {"Logical block: 1"}, {}}}},
    {"writing past the early-warning point writes the mark and warns of the end", {
      {{"sim", "eject", "sim", "insert", "--generation", "7", "--written", "5900G"}, 0, {}, {}},
      kMediumChanged,
      {{"eod", "weof"}, 0, {"Wrote 1 filemark."}, {"weof: warning: past the early-warning point"}},
      {{"status"}, 0, {"EOT"}, {}}}},
    {"writing at the end of the tape overflows the volume", {
      {{"sim", "eject", "sim", "insert", "--generation", "7", "--written", "6T"}, 0, {}, {}},
      kMediumChanged,
      {{"eod", "weof"}, 98, {}, {"VOLUME OVERFLOW"}},
      {{"media"}, 0, {"Remaining:       0 bytes"}, {}}}},
    {"a command during an immediate rewind finds the drive busy", {
      {{"sim", "eject", "sim", "insert", "--written", "11T"}, 0, {}, {}},
      kMediumChanged,
      {{"eod", "rewind", "--immediate", "sim", "show", "position"}, 2, {"Rewind started", "Motion:              rewind,"}, {"Logical unit not ready, operation in progress (ASC/ASCQ 04/07)"}},
      {{"wait", "position"}, 0, {"Logical block: 0"}, {}}}},
    {"data recorded elsewhere reads as the fill pattern, and show says so", {
      {{"sim", "show"}, 0, {"0 bytes kept in "}, {}},
      {{"sim", "eject", "sim", "insert", "--written", "3M"}, 0, {}, {}},
      kMediumChanged,
      {{"sim", "show"}, 0, {"recorded without it reads as the fill pattern"}, {}}}},
};
// clang-format on

TEST_F(LtoctlSim, EachActionIsSeenThroughTheOrdinaryCommands) {
  // Scenarios play in array order on drive1 to drive21. After each insert comes kMediumChanged,
  // because the first command after a cartridge goes in exits 6.
  for (const Scenario &scenario : kScenarios) Play(scenario);
}

// ---------------------------------------------------------------------------
// The drive of each generation, as the tool reports it.

struct GenerationCase {
  // Spelled differently across rows ("5", "LTO-6", "lto7") so that each accepted form is
  // exercised.
  const char *generation;  // as --generation takes it
  const char *product;
  // The one density code expected in info's mounted medium type, in status and in sim show.
  uint8_t density;
  const char *densityName;
  // Bytes, compared exactly with the JSON numbers, e.g. 1.5e12 for LTO-5 and 18e12 for LTO-9.
  long double capacity;
};

// clang-format off
const GenerationCase kGenerations[] = {
    {"5", "ULTRIUM-HH5", 0x58, "lto_5", 1.5e12L},
    {"LTO-6", "ULTRIUM-HH6", 0x5A, "lto_6", 2.5e12L},
    {"lto7", "ULTRIUM-HH7", 0x5C, "lto_7", 6e12L},
    {"8", "ULTRIUM-HH8", 0x5E, "lto_8", 12e12L},
    {"9", "ULTRIUM-HH9", 0x60, "lto_9", 18e12L},
};
// clang-format on

TEST(LtoctlSimGenerations, InfoStatusAndShowTellEachGenerationsDriveAndCartridge) {
  // Each generation gets one run of three commands. Their JSON results come back in command order:
  // info at index 0, status at 1, sim show at 2.
  for (const GenerationCase &g : kGenerations) {
    SCOPED_TRACE(g.generation);
    // --generation sets the drive's generation for the whole run. The device is sim: with no path,
    // and the run is given no state path.
    const std::vector<std::string> args = {"--device",   "sim:",   "--generation",
                                           g.generation, "--json", "info",
                                           "status",     "sim",    "show"};
    const Result run = RunLtoctl(args, {}, {});
    ASSERT_EQ(run.exitCode, 0) << Describe(args, run);
    const Json doc = ParseJsonOrFail(run.out);
    const Json &info = doc["results"][0];
    EXPECT_EQ(info["identity"]["product"].Str(), g.product);
    // Capacity and remaining both equal the native capacity, so the drive's own-generation
    // cartridge is expected to start empty.
    EXPECT_EQ(info["media"]["capacity"].Num(), g.capacity);
    EXPECT_EQ(info["media"]["remaining"].Num(), g.capacity);
    // Every generation's drive takes the same blocks and compresses.
    EXPECT_EQ(info["drive"]["maximum_block_size"].Num(), 8388608);
    EXPECT_EQ(info["drive"]["minimum_block_size"].Num(), 1);
    EXPECT_TRUE(info["drive"]["compression"].boolean);
    // The first listed media type is expected to be the one mounted.
    const Json &mounted = info["media_types"]["types"][0];
    EXPECT_TRUE(mounted["mounted"].boolean);
    EXPECT_EQ(mounted["density_code"].Num(), g.density);
    // A vector comparison, so both the names and their order must match.
    EXPECT_EQ(mounted["characteristic_names"].Strings(),
              (std::vector<std::string>{"read_write", "currently_mounted"}));
    const Json &status = doc["results"][1];
    EXPECT_EQ(status["density_code"].Num(), g.density);
    EXPECT_EQ(status["density"].Str(), g.densityName);
    // sim show nests its report under "simulated", with the cartridge's access and capacity below
    // that.
    const Json &sim = doc["results"][2]["simulated"];
    EXPECT_EQ(sim["density_code"].Num(), g.density);
    EXPECT_EQ(sim["native_capacity"].Num(), g.capacity);
    EXPECT_EQ(sim["cartridge"]["access"].Str(), "read_write");
    EXPECT_EQ(sim["cartridge"]["capacity"].Num(), g.capacity);
  }
}

// Which cartridge generations each drive generation reads and writes, as
// status and a write find them.
struct AccessCase {
  // Drive generation, given to the run through --generation.
  unsigned drive;
  // Cartridge generation, given to sim insert through --generation.
  unsigned cartridge;
  // Exit code of the second status; 3 in the too_old and too_new rows, where the medium cannot be
  // read.
  int statusExit;  // after the medium-change attention
  // Exit code of weof: 0 for read_write, 7 for read_only (write refused), 3 where the cartridge is
  // not read at all.
  int writeExit;
  // The access word sim insert reports for the cartridge, e.g. "read_only" for LTO-3 in an LTO-5
  // drive.
  const char *access;
};

// clang-format off
const AccessCase kAccess[] = {
    {5, 3, 0, 7, "read_only"},
    {5, 4, 0, 0, "read_write"},
    {5, 6, 3, 3, "too_new"},
    {6, 4, 0, 7, "read_only"},
    {6, 3, 3, 3, "too_old"},
    {7, 5, 0, 7, "read_only"},
    {7, 6, 0, 0, "read_write"},
    {8, 7, 0, 0, "read_write"},
    {8, 6, 3, 3, "too_old"},
    {9, 8, 0, 0, "read_write"},
    {9, 7, 3, 3, "too_old"},
    {8, 9, 3, 3, "too_new"},
};
// clang-format on

TEST(LtoctlSimGenerations, EachDriveTakesTheCartridgesARealOneDoes) {
  // Each case gets its own TempDir, so its insert never meets a cartridge left behind by another
  // case.
  for (const AccessCase &c : kAccess) {
    SCOPED_TRACE("LTO-" + std::to_string(c.cartridge) + " in LTO-" + std::to_string(c.drive));
    TempDir dir;
    const std::vector<std::string> device = {"--device", "sim:" + dir / "drive"};
    // One run sets the drive generation, ejects the default cartridge and inserts the requested
    // one. With --json, results[1] is the insert's result, because eject is results[0].
    const std::vector<std::string> insert =
        Plus(device, {"--generation", std::to_string(c.drive), "--json", "sim", "eject", "sim",
                      "insert", "--generation", std::to_string(c.cartridge)});
    Result run = RunLtoctl(insert, {}, {});
    ASSERT_EQ(run.exitCode, 0) << Describe(insert, run);
    EXPECT_EQ(ParseJsonOrFail(run.out)["results"][1]["simulated"]["cartridge"]["access"].Str(),
              c.access);
    // The first status after the insert exits 6, the medium-change attention, before the case's
    // own expectations apply.
    EXPECT_EQ(RunLtoctl(Plus(device, {"status"}), {}, {}).exitCode, 6);
    // --generation is not repeated here, so the expected codes depend on the drive file keeping
    // the generation set by the insert run.
    run = RunLtoctl(Plus(device, {"status"}), {}, {});
    EXPECT_EQ(run.exitCode, c.statusExit) << Describe({"status"}, run);
    run = RunLtoctl(Plus(device, {"weof"}), {}, {});
    EXPECT_EQ(run.exitCode, c.writeExit) << Describe({"weof"}, run);
  }
}

// ---------------------------------------------------------------------------
// What the sim command refuses.

struct Refusal {
  // Arguments placed after --device.
  std::vector<std::string> args;
  // A fragment the refusal's standard error must contain.
  const char *error;
};

// clang-format off
const Refusal kRefusals[] = {
    {{"--generation", "4", "status"}, "--generation wants an LTO generation from 5 to 9"},
    {{"--generation", "LTO-10", "status"}, "not 'LTO-10'"},
    {{"sim", "insert", "--generation", "2"}, "--generation wants an LTO generation from 3 to 9"},
    {{"sim", "insert", "--generation", "eight"}, "not 'eight'"},
    {{"sim", "insert", "tape"}, "the cartridge kind wants one of data, worm, cleaning"},
    {{"sim", "insert", "cleaning", "--generation", "7"}, "one cleaning cartridge serves every"},
    {{"sim", "insert", "cleaning", "--write-protected"}, "has no write-protect switch"},
    {{"sim", "insert", "cleaning", "--written", "1G"}, "holds no data a drive reads"},
    {{"sim", "insert", "unknown-format", "--written", "1G"}, "--written: an unknown-format cartridge holds no data"},
    {{"sim", "insert", "--written", "lots"}, "--written 'lots' is not a size"},
    {{"sim", "wear", "1T", "--to-cleaning"}, "give SIZE or --to-cleaning, one of them"},
    {{"sim", "wear"}, "give SIZE or --to-cleaning, one of them"},
    {{"sim", "eject", "--on", "write"}, "eject takes no --on"},
    {{"sim", "show", "--written", "1G"}, "show takes no --written"},
    {{"sim", "fault", "sideways"}, "the fault wants one of none, recovered, medium"},
    {{"sim", "fault", "none", "--on", "write"}, "there is no fault to place"},
    {{"sim", "fault", "medium", "--on", "sometimes"}, "--on wants one of any, write, read, load"},
    {{"sim", "fault"}, "fault: missing argument"},
    {{"sim", "launch"}, "unknown action 'launch'"},
    {{"sim"}, "sim: missing argument"},
    {{"sim", "write-protect", "maybe"}, "write-protect wants on or off"},
};
// clang-format on

TEST(LtoctlSimUsage, BadActionsAndOptionsAreUsageErrorsBeforeAnythingIsDone) {
  // A fresh directory per refusal, so the existence check below sees only this run.
  for (const Refusal &refusal : kRefusals) {
    TempDir dir;
    const std::vector<std::string> args = Plus({"--device", "sim:" + dir / "drive"}, refusal.args);
    const Result run = RunLtoctl(args, {}, {});
    // Exit 1 marks a usage error. Refusals from the drive as it stands exit 5 instead, in the test
    // further down.
    EXPECT_EQ(run.exitCode, 1) << Describe(args, run);
    EXPECT_TRUE(Contains(run.err, refusal.error)) << refusal.error << "\n" << Describe(args, run);
    // The drive file is never created: the whole line is refused before the device is used, even
    // when a valid command precedes the bad one, as in "sim insert --generation 2".
    EXPECT_FALSE(std::filesystem::exists(dir / "drive")) << "the drive was used";
  }
}

// Three device sources: a tape device path, an iSCSI URL, and none, where $TAPE supplies /dev/sg9.
TEST(LtoctlSimUsage, OnlyTheSimulatedDriveTakesIt) {
  const std::vector<std::vector<std::string>> devices = {
      {"--device", "/dev/nst0"}, {"--device", "iscsi://127.0.0.1/iqn.2026-12.test:tape/0"}, {}};
  for (const std::vector<std::string> &device : devices) {
    // --json makes even a refused run print a document, which is checked below.
    const std::vector<std::string> args = Plus(device, {"--json", "status", "sim", "show"});
    // $TAPE names the device when no option does.
    const Result run = RunLtoctl(args, {}, {"TAPE=/dev/sg9"});
    EXPECT_EQ(run.exitCode, 1) << Describe(args, run);
    EXPECT_TRUE(
        Contains(run.err, "sim: only the simulated drive (sim: or sim:PATH) takes it, not "))
        << Describe(args, run);
    // Nothing was opened: no command ran, and the document says why.
    const Json doc = ParseJsonOrFail(run.out);
    // No "results" key means no command ran, yet the document still reports exit_code 1.
    EXPECT_FALSE(doc.Has("results")) << run.out;
    EXPECT_EQ(doc["exit_code"].Num(), 1);
  }
}

// An action the drive as it stands does not allow changes nothing.
TEST(LtoctlSimUsage, ActionsTheDriveDoesNotAllowChangeNothing) {
  // One drive is shared by every case, so each case meets the state the earlier ones left and the
  // order matters.
  TempDir dir;
  const std::vector<std::string> device = {"--device", "sim:" + dir / "drive"};
  // Traced in order: the new drive holds a cartridge, so insert is refused. lock blocks eject;
  // unlock lets the first eject through and the second finds none. write-protect then meets an
  // empty drive. 13T is more than an LTO-8 cartridge, so the drive stays empty. Last, a cleaning
  // cartridge goes in and write-protect on it is refused.
  const struct {
    std::vector<std::string> args;
    const char *error;
  } cases[] = {
      {{"sim", "insert"}, "insert: the drive holds a cartridge already"},
      {{"lock", "sim", "eject"}, "eject: the drive keeps its cartridge: removal is prevented"},
      {{"unlock", "sim", "eject", "sim", "eject"}, "eject: there is no cartridge in the drive"},
      {{"sim", "write-protect"}, "write-protect: there is no cartridge in the drive"},
      {{"sim", "insert", "--written", "13T"}, "--written 13000000000000 is more than an LTO-8"},
      {{"sim", "insert", "cleaning", "sim", "write-protect"}, "a cleaning cartridge has no"},
  };
  for (const auto &c : cases) {
    const std::vector<std::string> args = Plus(device, c.args);
    const Result run = RunLtoctl(args, {}, {});
    // Exit 5 even when earlier commands of the same run succeeded, such as unlock and the first
    // eject.
    EXPECT_EQ(run.exitCode, 5) << Describe(args, run);
    EXPECT_TRUE(Contains(run.err, c.error)) << c.error << "\n" << Describe(args, run);
  }
  // The leftover state is checked: the cleaning cartridge inserted by the last case is still there
  // after its refused write-protect.
  const Result show = RunLtoctl(Plus(device, {"--json", "sim", "show"}), {}, {});
  const Json doc = ParseJsonOrFail(show.out);
  EXPECT_EQ(doc["results"][0]["simulated"]["cartridge"]["kind"].Str(), "cleaning");
}

// The help lists every action, and the completion offers it.
TEST(LtoctlSimUsage, HelpAndCompletionKnowEveryAction) {
  // Only standard output of --help is used; the exit code is not checked.
  const std::string help = RunLtoctl({"--help"}, {}, {}).out;
  // The words offered after 'sim'.
  const std::string completion = ReadFile(LTOCTL_COMPLETION_PATH);
  // Locates the sim branch of the bash completion script. The words it offers lie between the
  // quote that ends this pattern and the next quote.
  const size_t sim = completion.find("sim) COMPREPLY=($(compgen -W \"");
  ASSERT_NE(sim, std::string::npos);
  // The quote found first is the one at the end of the pattern itself; +1 steps past it to the
  // first offered word.
  const size_t from = completion.find('"', sim) + 1;
  const std::string offered =
      " " + completion.substr(from, completion.find('"', from) - from) + " ";
  const size_t start = help.find("Simulated drive actions");
  ASSERT_NE(start, std::string::npos);
  // Only the help between the two headings is scanned. If the second heading is missing, find
  // gives npos and substr takes the rest of the help.
  std::istringstream lines(help.substr(start, help.find("Options of the actions") - start));
  size_t actions = 0;
  for (std::string line; std::getline(lines, line);) {
    // rfind with position 0 is a starts-with test, so only lines beginning "  sim " name an
    // action.
    if (line.rfind("  sim ", 0) != 0) continue;
    // The action runs from column 6 to the next space. With no following space, find gives npos
    // and the rest of the line is taken.
    const std::string action = line.substr(6, line.find(' ', 6) - 6);
    actions++;
    EXPECT_TRUE(Contains(offered, " " + action + " ")) << action << " is not completed";
  }
  // At least eight actions are required, so a scan that matches nothing cannot pass. The scenarios
  // use eight: insert, eject, wear, fault, show, write-protect, power-cycle, reset.
  EXPECT_GE(actions, 8u);
}

}  // namespace
