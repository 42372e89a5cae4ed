// ltoctl telling the truth: no password in any output, one exit code and
// one party for each answer, unit attentions never hidden, TapeAlert read
// once a run and the driver seeing only what the drive said, cleaning as
// the drive keeps it, every byte of a non-data command in the trace, and
// mt's counts.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/sim_drive_runs.h"

namespace {

using namespace ltoctl_test;
using nlohmann::json;

// ---------------------------------------------------------------------------
// Passwords

// A password given in the URL, in the environment or mistyped is in no byte
// of what a run writes, whether the run fails at the URL, at the
// connection, as a usage error or in a message that quotes the device.
TEST(LtoctlSecrets, APasswordIsInNoByteOfAnyOutput) {
  const std::string secret = "Wh1spered-Pw";
  // Nothing listens on port 1 of the loopback: the connection is refused.
  const std::string target = "127.0.0.1:1/iqn.2026-12.ltotape.test:a-rather-long-tape-name/3";
  const struct {
    const char *name;
    std::vector<std::string> args;
    std::vector<std::string> env;
  } cases[] = {
      {"in the URL", {"-f", "iscsi://operator%" + secret + "@" + target, "status"}, {}},
      {"in the URL, trace and JSON",
       {"--trace", "--json", "-f", "iscsi://operator%" + secret + "@" + target, "info"},
       {}},
      {"in TAPE", {"status"}, {"TAPE=iscsi://operator%" + secret + "@" + target}},
      {"in the environment",
       {"--json", "-f", "iscsi://" + target, "status"},
       {"LIBISCSI_CHAP_USERNAME=operator", "LIBISCSI_CHAP_PASSWORD=" + secret}},
      {"a URL that does not parse",
       {"--json", "-f", "iscsi://operator%" + secret + "@127.0.0.1:99999/iqn.x/1", "status"},
       {}},
      {"a password holding '/' and '@'",
       {"-f", "iscsi://operator%a/" + secret + "@x@" + target, "status"},
       {}},
      {"the usual USER:PASSWORD form",
       {"-f", "iscsi://operator:" + secret + "@" + target, "status"},
       {}},
      {"another scheme", {"--json", "-f", "ISCSI://operator%" + secret + "@" + target}, {}},
      {"given twice",
       {"-f", "iscsi://operator%" + secret + "@" + target, "-f", "sim:", "status"},
       {}},
      {"with the sim command",
       {"--json", "-f", "iscsi://operator%" + secret + "@" + target, "sim", "show"},
       {}},
      {"with an initiator name elsewhere",
       {"--initiator-name", "iqn.2026-12.ltotape:x", "-f",
        "sim://operator%" + secret + "@" + target, "status"},
       {}},
  };
  for (const auto &c : cases) {
    TempDir dir;
    const Result run = RunLtoctl(c.args, dir / "state", c.env);
    EXPECT_NE(run.exitCode, 0) << c.name << Describe(c.args, run);
    EXPECT_FALSE(Contains(run.out + run.err, secret)) << c.name << Describe(c.args, run);
  }
  // The device is still named with the mask for the password, and a line
  // cut for its length still ends with the LUN.
  TempDir dir;
  const Result run =
      RunLtoctl({"-f", "iscsi://operator%" + secret + "@" + target, "status"}, dir / "state", {});
  const std::string line = run.err.substr(0, run.err.find('\n') + 1);
  EXPECT_EQ(line.rfind("ltoctl: device: -f: iscsi://operator%***@127.0.0.1:1/iqn.", 0), 0u) << line;
  EXPECT_TRUE(Contains(line, "...")) << line;
  EXPECT_TRUE(Contains(line, "tape-name/3\n")) << line;
}

// ---------------------------------------------------------------------------
// Exit codes and who answered

// The same answer gives the same words, party and exit code from every
// command: a command the drive does not know is 9 (as the SCSI utilities
// give it), a value it refuses 5, a unit attention of power on or reset 6
// and said so.
TEST(LtoctlAnswers, OneExitCodeAndOnePartyPerAnswer) {
  const struct {
    std::vector<std::string> args;
    int exitCode;
    const char *refusedBy;
    const char *said;
  } cases[] = {
      {{"--drive", "unknown", "attributes"}, 9, "drive", "(ASC/ASCQ 20/00)"},
      {{"--tapealert", "off", "tapealert"}, 5, "drive", "ILLEGAL REQUEST"},
      {{"sim", "power-cycle", "status"}, 6, "drive", "power on or reset (TAPE_STATUS_BUS_RESET)"},
      {{"sim", "reset", "status"}, 6, "drive", "(ASC/ASCQ 29/00)"},
  };
  for (const auto &c : cases) {
    Drive drive;
    const json document = drive.Json(c.args, c.exitCode);
    const json &result = document["results"].back();
    EXPECT_EQ(result["exit_code"], c.exitCode) << result.dump(2);
    EXPECT_EQ(result["refused_by"], c.refusedBy) << result.dump(2);
    EXPECT_TRUE(Contains(result["error"].get<std::string>(), c.said)) << result.dump(2);
  }
}

// ---------------------------------------------------------------------------
// Unit attentions

// A reset or a cartridge change on a drive that needs cleaning: the first
// command after it does not take the attention for an answer. The request
// the driver answered without its page is asked again, and the attention
// is told; health finds the problem, logs reads the list of pages.
TEST(LtoctlAttentions, AReportIsAskedAgainAndTheAttentionTold) {
  const struct {
    const char *event;
    std::vector<std::string> args;
    int exitCode;
    const char *asked;  // the command the attention met (health's: the TapeAlert probe)
  } cases[] = {
      {"reset", {"health"}, 121, "MODE SENSE(6)"},
      {"power-cycle", {"health"}, 121, "MODE SENSE(6)"},
      {"reset", {"health", "--device"}, 0, "MODE SENSE(6)"},
      {"reset", {"logs", "--list"}, 0, "LOG SENSE"},
      {"reset", {"tapealert"}, 0, "LOG SENSE"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.event) + " then " + Join(c.args));
    Drive drive;
    ASSERT_EQ(drive.Run({"sim", "wear", "--to-cleaning"}).exitCode, 0);
    ASSERT_EQ(drive.Run({"sim", c.event}).exitCode, 0);
    const json document = drive.Json(c.args, c.exitCode);
    const json &result = document["results"][0];
    ASSERT_TRUE(result.contains("warnings")) << result.dump(2);
    const std::string warning = result["warnings"][0];
    EXPECT_TRUE(Contains(warning, c.asked)) << warning;
    EXPECT_TRUE(Contains(warning, "(ASC/ASCQ 29/00)")) << warning;
    EXPECT_TRUE(Contains(warning, "asked again")) << warning;
    EXPECT_FALSE(Contains(result.dump(), "\"none\"")) << result.dump(2);
  }
}

// ---------------------------------------------------------------------------
// TapeAlert: read once a run, and the driver sees what the drive said

TEST(LtoctlTapeAlertOnce, TheDriverSeesOnlyWhatTheDriveSaid) {
  Drive drive;
  ASSERT_EQ(drive.Run({"sim", "fault", "medium", "--on", "write", "weof"}).exitCode, 3);
  const Result run = drive.Run({"--json", "--trace", "tapealert", "tapealert", "health"});
  ASSERT_EQ(run.exitCode, 121) << Describe({"tapealert", "tapealert", "health"}, run);
  const json results = json::parse(run.out)["results"];
  const auto numbers = [](const json &alerts) {
    std::vector<int> out;
    for (const json &flag : alerts) out.push_back(flag["number"]);
    return out;
  };
  const std::vector<int> raised = {3, 4, 6};
  EXPECT_EQ(numbers(results[0]["alerts"]), raised);
  // The second report tells what the first read found, without reading.
  EXPECT_EQ(numbers(results[1]["alerts"]), raised);
  EXPECT_EQ(results[1]["read_earlier_in_run"], true);
  // The driver's own read found the flags cleared, and says so; the run
  // still knows of them.
  EXPECT_EQ(results[2]["problem"], "problem_none") << results[2].dump(2);
  EXPECT_TRUE(results[2]["alerts"].empty()) << results[2].dump(2);
  EXPECT_EQ(numbers(results[2]["alerts_read_earlier"]), raised);
  // Two reads of the page: the first tapealert's, then the driver's,
  // answered as the drive gave it (no flag set).
  size_t reads = 0;
  for (size_t at = run.err.find("LOG SENSE"); at != std::string::npos;
       at = run.err.find("LOG SENSE", at + 1)) {
    const size_t line = run.err.find('\n', at);
    if (Contains(run.err.substr(at, line - at), "4D 00 6E")) reads++;
  }
  EXPECT_EQ(reads, 2u) << run.err;
}

// ---------------------------------------------------------------------------
// Cleaning

// The sequential access page's cleaning parameter is not cleared by reading
// it: a drive that needs cleaning is told so by every run, not only the
// one that saw the sense.
TEST(LtoctlStatus, CleaningIsToldByEveryRun) {
  Drive drive;
  ASSERT_EQ(drive.Run({"sim", "wear", "--to-cleaning"}).exitCode, 0);
  for (int run = 0; run < 3; run++) {
    const json document = drive.Json({"status"}, 0);
    EXPECT_EQ(document["results"][0]["cleaning_requested"], true) << document.dump(2);
  }
  Drive clean;
  EXPECT_EQ(clean.Json({"status"}, 0)["results"][0]["cleaning_requested"], false);
}

// The EOT warning zone is the driver's; status -v, which reads the
// sequential access page, gives the drive's own beside it.
TEST(LtoctlStatus, TheDrivesWarningZoneIsShownBesideTheDrivers) {
  Drive drive;
  const Result text = drive.Run({"status", "-v"});
  ASSERT_EQ(text.exitCode, 0) << text.out << text.err;
  EXPECT_NE(text.out.find("EOT warning zone:   0 bytes (the driver's; the drive's sequential "
                          "access page gives 240.00 GB)"),
            std::string::npos)
      << text.out;
  const json parameters = drive.Json({"status", "-v"}, 0)["results"][0]["drive"];
  EXPECT_EQ(parameters["eot_warning_zone_size"], 0) << parameters.dump(2);
  // 2% of the cartridge's 12 TB, where the drive warns as it writes.
  EXPECT_EQ(parameters["drive_eot_warning_zone_size"], 240000000000) << parameters.dump(2);
  // drive does not read the page: the driver's value alone.
  const json alone = drive.Json({"drive"}, 0)["results"][0];
  EXPECT_FALSE(alone.contains("drive_eot_warning_zone_size")) << alone.dump(2);
}

// ---------------------------------------------------------------------------
// The cartridge

// The driver marks every data cartridge read/write; media-types and info
// tell a write-once one as its memory says.
TEST(LtoctlCartridge, AWriteOnceCartridgeIsToldAsItsMemorySays) {
  struct Case {
    const char *cartridge;
    const char *type;   // as the memory holds it
    const char *title;  // the mounted entry in text
  };
  const Case cases[] = {
      {"data", "data", "LTO Ultrium data cartridge (0x56): read/write, mounted"},
      {"worm", "worm",
       "LTO Ultrium WORM cartridge (0x56): write once (WORM, as the cartridge's memory says; "
       "the driver's record: read/write), mounted"},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.cartridge);
    Drive drive;
    const Result text = drive.Run({"--cartridge", c.cartridge, "media-types"});
    ASSERT_EQ(text.exitCode, 0) << text.out << text.err;
    EXPECT_NE(text.out.find(c.title), std::string::npos) << text.out;
    const json types = drive.Json({"media-types"}, 0)["results"][0]["types"];
    EXPECT_EQ(types[0]["cartridge_medium_type"], c.type) << types.dump(2);
    EXPECT_EQ(types[0]["characteristic_names"][0], "read_write");  // the driver's record
    EXPECT_FALSE(types[1].contains("cartridge_medium_type"));      // not mounted
    const json info = drive.Json({"info"}, 0)["results"][0]["media_types"]["types"];
    EXPECT_EQ(info[0]["cartridge_medium_type"], c.type) << info.dump(2);
  }
}

// ---------------------------------------------------------------------------
// The trace

// Every byte of a command that carries no user data is in the trace, so
// that every value of a report can be found in it; a transfer's data is
// the user's, shown in part.
TEST(LtoctlTrace, ShowsEveryByteOfANonDataCommand) {
  Drive drive;
  const Result run = drive.Run({"--trace", "logs", "--page", "sequential-access", "attributes"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  EXPECT_FALSE(Contains(run.err, "more)")) << run.err;
  EXPECT_TRUE(Contains(run.err, "READ ATTRIBUTE")) << run.err;
}

// ---------------------------------------------------------------------------
// mt's counts and words

TEST(LtoctlCounts, TakeMtsFormsInEveryCount) {
  const struct {
    std::vector<std::string> args;
    const char *position;
  } cases[] = {
      {{"mark", "0x3", "position"}, "Logical block: 3"},
      {{"mark", "010", "position"}, "Logical block: 8"},
      {{"mark", "1k", "position"}, "Logical block: 1024"},
      {{"weof", "3", "rewind", "space", "filemarks", "0x2", "position"}, "Logical block: 2"},
      {{"weof", "3", "space", "filemarks", "-0x2", "position"}, "Logical block: 1"},
      {{"weof", "3", "fsf", "-2", "position"}, "Logical block: 1"},
      {{"weof", "3", "rewind", "bsf", "-2", "position"}, "Logical block: 2"},
  };
  for (const auto &c : cases) {
    Drive drive;
    const Result run = drive.Run(c.args);
    EXPECT_EQ(run.exitCode, 0) << Describe(c.args, run);
    EXPECT_TRUE(Contains(run.out, c.position)) << Describe(c.args, run);
  }
  // fss and bss are mt's words for setmarks, which an LTO drive refuses.
  Drive drive;
  for (const char *word : {"fss", "bss"}) {
    const Result run = drive.Run({"--trace", word, "2"});
    EXPECT_NE(run.exitCode, 1) << Describe({word}, run);
    EXPECT_TRUE(Contains(run.err, "request set position")) << Describe({word}, run);
  }
}

// A typo is answered with a report's name at most: never with a command
// that moves, writes or unloads the tape.
TEST(LtoctlDidYouMean, NeverOffersACommandThatActsOnTheTape) {
  const struct {
    std::vector<std::string> args;
    const char *offered;  // nullptr: nothing
  } cases[] = {
      {{"stauts"}, "status"},         {{"status", "rew"}, nullptr},
      {{"status", "rewnd"}, nullptr}, {{"status", "unlod"}, nullptr},
      {{"status", "eras"}, nullptr},  {{"status", "helth"}, "health"},
  };
  for (const auto &c : cases) {
    Drive drive;
    const Result run = drive.Run(c.args);
    EXPECT_EQ(run.exitCode, 1) << Describe(c.args, run);
    if (c.offered == nullptr) {
      EXPECT_FALSE(Contains(run.err, "did you mean")) << Describe(c.args, run);
    } else {
      EXPECT_TRUE(Contains(run.err, std::string("did you mean '") + c.offered + "'?"))
          << Describe(c.args, run);
    }
  }
}

}  // namespace
