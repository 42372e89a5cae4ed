// ltoctl as a user runs it against a drive nobody here wrote: the virtual
// tape of an iSCSI target daemon on the loopback. Where that target answers
// unlike a real LTO drive, the test says so and holds the tool to what the
// target answered; the driver is not changed to suit it.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ltoctl_run.h"
#include "tests/target/command_lines.h"
#include "tests/target/target_fixture.h"

namespace {

using namespace ltoctl_test;

Result Ltoctl(const std::vector<std::string> &args) { return RunLtoctl(args, {}, {}); }

class LtoctlTarget : public target_test::TargetTest {
 protected:
  Result Run(const std::vector<std::string> &args) {
    last_ = Plus({"-f", Url()}, args);
    return Ltoctl(last_);
  }
  std::string Said(const Result &run) const { return Describe(last_, run); }

  // Every request of Args done, in order.
  void Done(const std::vector<std::string> &args) {
    const Result run = Run(args);
    EXPECT_EQ(run.exitCode, 0) << Said(run);
    // Nothing on standard error but which drive was taken.
    EXPECT_EQ(run.err, "ltoctl: device: -f: " + Url() + "\n") << Said(run);
  }

  // The tape holds Marks filemarks and nothing after them: spacing over
  // them all works, and one more meets end of data.
  void ExpectMarks(int marks) {
    const Result run = Run({"rewind", "space", "filemarks", std::to_string(marks)});
    EXPECT_EQ(run.exitCode, 0) << Said(run);
    const Result beyond = Run({"space", "filemarks", "1"});
    // This target answers end of data as NO SENSE, which the SCSI
    // utilities' categories put apart from BLANK CHECK.
    EXPECT_EQ(beyond.exitCode, 20) << Said(beyond);
    EXPECT_TRUE(Contains(beyond.err, "End-of-data detected")) << Said(beyond);
  }

  std::vector<std::string> last_;
};

TEST_F(LtoctlTarget, BindsTheDriveAndReportsOnlyWhatItSays) {
  const Result run = Run({"--json", "info"});
  ASSERT_EQ(run.exitCode, 0) << Said(run);
  const Json info = ParseJsonOrFail(run.out)["results"][0];
  EXPECT_EQ(info["identity"]["vendor"].Str(), "IET");
  EXPECT_EQ(info["identity"]["product"].Str(), "VIRTUAL-TAPE");
  EXPECT_EQ(info["identity"]["peripheral_device_type"].Num(), 1);
  EXPECT_TRUE(info["readiness"]["ok"].boolean) << run.out;
  EXPECT_TRUE(info["drive"]["ok"].boolean) << run.out;
  // The target has no LOG SENSE at all (a real LTO drive has the capacity
  // page): the capacity is unknown, with the drive's refusal as reason, not
  // the 0 the driver is left with.
  const Json &media = info["media"];
  EXPECT_TRUE(media["ok"].boolean) << run.out;
  EXPECT_EQ(media["capacity"].type, Json::Null) << run.out;
  EXPECT_TRUE(Contains(media["capacity_unknown"].Str(), "refused LOG SENSE")) << run.out;
  EXPECT_EQ(media["remaining"].type, Json::Null) << run.out;
  // The target's READ POSITION says the block position is unknown (see
  // PositionTheDriveCannotGiveIsNotInvented).
  EXPECT_TRUE(
      Contains(info["position"]["logical"]["block_unknown"].Str(), "block position as unknown"))
      << run.out;
  EXPECT_EQ(info["position"]["logical"]["block"].type, Json::Null) << run.out;
  // The driver's probe found TapeAlert; the page itself was refused.
  EXPECT_TRUE(Contains(info["binding"]["log_sense_refused"].Str(), "refused LOG SENSE")) << run.out;

  const std::string text = Run({"info"}).out;
  for (const char *label : {"  Capacity:", "  Remaining:"}) {
    const size_t at = text.find(label);
    ASSERT_NE(at, std::string::npos) << text;
    EXPECT_TRUE(Contains(text.substr(at, text.find('\n', at) - at),
                         "unknown (the drive refused LOG SENSE of its capacity page"))
        << text;
  }
  for (const char *part : {"TapeAlert:        supported by the driver's probe (mode page 0x1C),\n",
                           "but its page was not read in this run: the drive refused LOG SENSE"}) {
    EXPECT_TRUE(Contains(text, part)) << text;
  }
}

TEST_F(LtoctlTarget, WritesMarksAndSpacesOverThem) {
  Done({"load", "mark", "3", "rewind", "space", "filemarks", "2", "space", "filemarks", "1"});
  // Past the last mark the drive meets end of data, and says so.
  const Result run = Run({"space", "filemarks", "1"});
  EXPECT_EQ(run.exitCode, 20) << Said(run);
  EXPECT_TRUE(Contains(run.err, "ltoctl: space: no data detected (end of data)")) << Said(run);
  EXPECT_TRUE(Contains(run.err, "SPACE(6)")) << Said(run);
  Done({"space", "eod", "space", "filemarks", "-1", "rewind"});
  // A mark written at the beginning is all the tape then holds.
  Done({"mark", "1", "tension"});
  ExpectMarks(1);
}

TEST_F(LtoctlTarget, RefusedCommandsAreNamedAndLeaveTheTapeAlone) {
  Done({"load", "mark", "2", "rewind"});
  // This target has no LOCATE, ERASE or LOG SENSE, and takes no MODE SELECT
  // of the block size or of the compression page; a real LTO drive does all
  // of these. The user learns which command was refused and why.
  const struct {
    std::vector<std::string> args;
    const char *command;
    const char *sense;
  } cases[] = {
      {{"locate", "0"}, "LOCATE(10)", "Invalid command operation code (ASC/ASCQ 20/00)"},
      {{"erase", "--short"}, "ERASE(6)", "Invalid command operation code (ASC/ASCQ 20/00)"},
      {{"erase", "--long"}, "ERASE(6)", "Invalid command operation code (ASC/ASCQ 20/00)"},
      {{"block-size", "512"}, "MODE SELECT(6)", "Invalid field in cdb (ASC/ASCQ 24/00)"},
      {{"set-drive", "--compression", "on", "--setmarks", "off"},
       "MODE SELECT(6)",
       "Invalid field in parameter list (ASC/ASCQ 26/00)"},
      {{"health"}, "LOG SENSE", "Invalid command operation code (ASC/ASCQ 20/00)"},
      {{"health", "--io"}, "LOG SENSE", "Invalid command operation code (ASC/ASCQ 20/00)"},
      {{"health", "--device"}, "LOG SENSE", "Invalid command operation code (ASC/ASCQ 20/00)"},
  };
  for (const auto &c : cases) {
    const Result run = Run(c.args);
    // An unknown operation code is a category of its own.
    EXPECT_EQ(run.exitCode, Contains(c.sense, "(ASC/ASCQ 20/00)") ? 9 : 5) << Said(run);
    EXPECT_TRUE(Contains(run.err, "ltoctl: " + c.args[0] + ": invalid device request"))
        << Said(run);
    EXPECT_TRUE(Contains(
        run.err, std::string("the drive refused ") + c.command + ": ILLEGAL REQUEST, " + c.sense))
        << Said(run);
  }
  // With no LOG SENSE at all, logs stops at the list of pages, with the
  // code of a command the drive does not know, as every command gives it.
  const Result logs = Run({"logs"});
  EXPECT_EQ(logs.exitCode, 9) << Said(logs);
  EXPECT_TRUE(Contains(logs.err, "ltoctl: logs: log page 0x00: invalid device request"))
      << Said(logs);
  EXPECT_TRUE(Contains(logs.err, "Invalid command operation code (ASC/ASCQ 20/00)")) << Said(logs);
  EXPECT_FALSE(Contains(logs.out, "(0x02)")) << Said(logs);
  const Result json = Run({"--json", "locate", "0"});
  EXPECT_EQ(ParseJsonOrFail(json.out)["results"][0]["drive_answer"].Str(),
            "the drive refused LOCATE(10): ILLEGAL REQUEST, Invalid command operation code "
            "(ASC/ASCQ 20/00)")
      << json.out;

  // Nothing changed: both marks are there, the settings are as they were.
  ExpectMarks(2);
  const Json drive = ParseJsonOrFail(Run({"--json", "drive"}).out)["results"][0];
  EXPECT_FALSE(drive["compression"].boolean);
  const Json media = ParseJsonOrFail(Run({"--json", "media"}).out)["results"][0];
  EXPECT_EQ(media["block_size"].Num(), 0);
}

TEST_F(LtoctlTarget, PositionTheDriveCannotGiveIsNotInvented) {
  Done({"load", "mark", "1"});
  // This target's READ POSITION (short form) sets bits of byte 0 that say
  // the block position is unknown, wherever the tape is; a real LTO drive
  // reports its block. The tool passes the drive's word on, and no number.
  for (const std::vector<std::string> &args :
       {std::vector<std::string>{"position"}, std::vector<std::string>{"position", "--absolute"}}) {
    const Result run = Run(args);
    EXPECT_EQ(run.exitCode, 3) << Said(run);
    EXPECT_TRUE(Contains(run.err, "ltoctl: position: the drive does not know its position"))
        << Said(run);
    EXPECT_TRUE(run.out.empty()) << Said(run);
  }
  const Json result = ParseJsonOrFail(Run({"--json", "position"}).out)["results"][0];
  EXPECT_FALSE(result["ok"].boolean);
  EXPECT_FALSE(result.Has("block"));
  EXPECT_TRUE(Contains(result["drive_answer"].Str(), "does not know its position"));
}

TEST_F(LtoctlTarget, DriveAndMediaParametersAndMediaTypes) {
  const Result run = Run({"--json", "load", "drive", "media", "media-types"});
  ASSERT_EQ(run.exitCode, 0) << Said(run);
  const Json results = ParseJsonOrFail(run.out)["results"];
  // The block limits the target gives in READ BLOCK LIMITS.
  EXPECT_EQ(results[1]["minimum_block_size"].Num(), 4);
  EXPECT_EQ(results[1]["maximum_block_size"].Num(), 1048576);
  EXPECT_FALSE(results[1]["compression"].boolean);
  EXPECT_EQ(results[2]["block_size"].Num(), 0);
  EXPECT_FALSE(results[2]["write_protected"].boolean);
  EXPECT_EQ(results[2]["capacity"].type, Json::Null);
  const Json &types = results[3]["types"];
  ASSERT_EQ(types.items.size(), 2u) << run.out;
  EXPECT_EQ(types[0]["media_type"].Str(), "lto_ultrium");
  EXPECT_TRUE(types[0]["mounted"].boolean);
  EXPECT_FALSE(types[1]["mounted"].boolean);
  // The virtual tape's density 0x00 is no LTO format: the driver's type is
  // not shown as an LTO cartridge, and the memory it has not is unknown.
  EXPECT_EQ(types[0]["density_code"].Num(), 0);
  EXPECT_EQ(types[0]["cartridge_medium_type"].type, Json::Null) << run.out;
  const std::string text = Run({"media-types"}).out;
  EXPECT_TRUE(Contains(text,
                       "  medium of density 0x00, no LTO format (the driver's type: LTO "
                       "Ultrium) (0x56): read/write, mounted\n"))
      << text;
  EXPECT_FALSE(Contains(text, "LTO Ultrium data cartridge")) << text;
}

TEST_F(LtoctlTarget, LockUnlockUnloadAndLoad) {
  Done({"load", "lock", "unlock", "unload"});
  // After UNLOAD this target still answers TEST UNIT READY with GOOD, where
  // a real LTO drive reports no medium; so readiness is not asked here.
  // Its READ POSITION knows no block, which status says as position does.
  EXPECT_EQ(Run({"load", "status"}).exitCode, 3);
  // The driver refuses an immediate lock before anything is sent.
  const Result run = Run({"lock", "--immediate"});
  EXPECT_EQ(run.exitCode, 9) << Said(run);
}

TEST_F(LtoctlTarget, WhatIsNotATapeDriveIsNotOpened) {
  const std::string base = Url().substr(0, Url().rfind('/'));
  const std::string portal = Url().substr(0, Url().find('/', 8));
  const struct {
    std::string device;
    const char *message;
  } cases[] = {
      {base + "/0", "not a tape drive: it reports itself as a storage array controller"},
      {base + "/5", "no device at this logical unit"},
      {portal + "/iqn.2026-12.test.ltotape:none/1", "the target refused the login"},
  };
  for (const auto &c : cases) {
    const Result run = Ltoctl({"-f", c.device, "status"});
    EXPECT_EQ(run.exitCode, 15) << Describe({c.device}, run);
    EXPECT_TRUE(Contains(run.err, "ltoctl: " + c.device + ": " + c.message))
        << Describe({c.device}, run);
  }
}

// The portal's targets and units, of which only the tape drive is listed
// (LUN 0 is the target's controller), and metrics of it: what the target
// does not give (it has no LOG SENSE) is absent, not 0.
TEST_F(LtoctlTarget, ScanFindsThePortalsTapeDriveAndMetricsReadIt) {
  const std::string portal = Url().substr(0, Url().find('/', 8));
  const Result scan = Ltoctl({"--json", "scan", portal});
  ASSERT_EQ(scan.exitCode, 0) << Describe({"scan", portal}, scan);
  const Json drives = ParseJsonOrFail(scan.out)["results"][0]["drives"];
  ASSERT_EQ(drives.items.size(), 1U) << scan.out;
  EXPECT_EQ(drives[0]["device"].Str(), Url());
  EXPECT_EQ(drives[0]["vendor"].Str(), "IET");
  EXPECT_EQ(drives[0]["product"].Str(), "VIRTUAL-TAPE");
  EXPECT_TRUE(drives[0]["opened"].boolean) << scan.out;
  EXPECT_TRUE(drives[0]["cartridge_loaded"].boolean) << scan.out;

  const Result metrics = Ltoctl({"metrics", portal + "/"});
  ASSERT_EQ(metrics.exitCode, 0) << Describe({"metrics", portal}, metrics);
  const std::string device = "{device=\"" + Url() + "\"}";
  EXPECT_TRUE(Contains(metrics.out, "ltoctl_up" + device + " 1\n")) << metrics.out;
  EXPECT_TRUE(Contains(metrics.out, "ltoctl_cartridge_loaded" + device + " 1\n")) << metrics.out;
  for (const char *absent :
       {"ltoctl_temperature_celsius", "ltoctl_corrected_errors_total", "ltoctl_tapealert",
        "ltoctl_cleaning_needed", "ltoctl_tape_position_blocks"}) {
    EXPECT_FALSE(Contains(metrics.out, absent)) << absent << "\n" << metrics.out;
  }
  // A portal nobody answers at: said, and nothing found.
  const Result none = Ltoctl({"scan", "iscsi://127.0.0.1:1"});
  EXPECT_EQ(none.exitCode, 15) << Describe({"scan"}, none);
  EXPECT_TRUE(Contains(none.err, "ltoctl: scan: warning: iscsi://127.0.0.1:1: cannot connect"))
      << none.err;
}

TEST_F(LtoctlTarget, StatusShowsNoFileOrBlockTheTargetDoesNotGive) {
  // The target says its block position is unknown; the driver bound it
  // without long READ POSITION forms, and status sends none of them. It
  // shows what it has, and exits as position does.
  const Result run = Run({"--trace", "--json", "load", "mark", "3", "status"});
  ASSERT_EQ(run.exitCode, 3) << Said(run);
  const Json status = ParseJsonOrFail(run.out)["results"][2];
  EXPECT_EQ(status["file_number"].type, Json::Null) << run.out;
  EXPECT_EQ(status["block"].type, Json::Null) << run.out;
  EXPECT_TRUE(Contains(status["block_unknown"].Str(), "block position as unknown")) << run.out;
  EXPECT_FALSE(Contains(run.err, "READ POSITION: 34 06")) << run.err;
  EXPECT_FALSE(Contains(run.err, "READ POSITION: 34 02")) << run.err;
  // What opening sends before the driver binds is traced too: the login's
  // TEST UNIT READYs, which take the new session's unit attention, and the
  // device check's INQUIRY.
  EXPECT_TRUE(Contains(run.err,
                       "trace: binding: the iSCSI transport takes the unit attention of its new "
                       "session\n    TEST UNIT READY: 00 00 00 00 00 00\n"))
      << run.err;
  EXPECT_TRUE(Contains(run.err,
                       "trace: binding: the device check: is it a tape drive (INQUIRY)\n"
                       "    INQUIRY: 12 00 00 00 24 00\n"))
      << run.err;
  // Every command on the wire is in the trace, each with its answer.
  size_t commands = 0, answers = 0;
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("    ", 0) == 0 && line.size() > 4 && line[4] != ' ') commands++;
    if (line.find("      <- ") == 0) answers++;
  }
  EXPECT_EQ(commands, answers) << run.err;
}

TEST_F(LtoctlTarget, EachCommandSendsTheScsiCommandsTheReadmeGivesForThisTarget) {
  const std::vector<target_test::CommandLine> rows = target_test::ReadmeCommandLines();
  EXPECT_GT(rows.size(), 20U) << "the table was not found whole";
  for (const target_test::CommandLine &row : rows) {
    ASSERT_EQ(target_test::TargetScript("reset"), 0);
    const Result run = Run(Plus({"--trace"}, row.args));
    EXPECT_EQ(target_test::CommandsSent(run.err), row.onTheTarget) << Said(run);
  }
}

}  // namespace
