// Every value ltoctl shows came from the drive in this run, or is shown as
// unknown with why: each command family driven into the drive's refusals
// (no cartridge, a page refused, a form refused, a unit attention), the
// blame for a refusal, a success with a warning, and commands that agree.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/sim_drive_runs.h"

namespace {

using namespace ltoctl_test;
using nlohmann::json;

// A value that is absent is null with a reason beside it, never a default.
void ExpectUnknown(const json &object, const std::string &key, const std::string &because) {
  SCOPED_TRACE(key);
  ASSERT_TRUE(object.contains(key)) << object.dump(2);
  EXPECT_TRUE(object[key].is_null()) << object.dump(2);
  ASSERT_TRUE(object.contains(key + "_unknown")) << object.dump(2);
  EXPECT_NE(object[key + "_unknown"].get<std::string>().find(because), std::string::npos)
      << object[key + "_unknown"];
}

// A result that failed shows no value at all.
void ExpectNoValues(const json &result, const std::vector<std::string> &keys) {
  EXPECT_FALSE(result["ok"].get<bool>()) << result.dump(2);
  for (const std::string &key : keys) EXPECT_FALSE(result.contains(key)) << key;
}

struct RefusalCase {
  const char *name;
  std::vector<std::string> setup;  // runs before, their exit codes not checked
  std::vector<std::string> args;   // the run checked, with --json
  int exitCode;
  void (*check)(const json &results);
};

// clang-format off
const RefusalCase kRefusals[] = {
    // Parameters.
    // The simulated drive answers MODE SENSE without a cartridge, as LTO
    // drives do.
    {"drive with no cartridge: the mode pages are answered all the same",
     {"sim", "eject"}, {"drive"}, 0, [](const json &r) {
       EXPECT_TRUE(r[0]["compression"].is_boolean());
       EXPECT_TRUE(r[0]["report_setmarks"].is_boolean());
       EXPECT_TRUE(r[0]["maximum_block_size"].is_number());
     }},
    {"drive after a power cycle: the unit attention ends the request",
     {"sim", "power-cycle"}, {"drive"}, 6, [](const json &r) {
       ExpectNoValues(r[0], {"compression", "report_setmarks", "maximum_block_size"});
       EXPECT_EQ(r[0]["refused_by"], "drive");
     }},
    {"media with no cartridge",
     {"sim", "eject"}, {"media"}, 2, [](const json &r) {
       ExpectNoValues(r[0], {"capacity", "remaining", "write_protected", "block_size"});
     }},
    // Motion.
    {"position with the long forms refused falls back to the short form",
     {}, {"--long-forms", "refused", "weof", "position"}, 0, [](const json &r) {
       EXPECT_EQ(r[1]["block"], 1);
     }},
    {"position with no cartridge",
     {"sim", "eject"}, {"position"}, 2, [](const json &r) {
       ExpectNoValues(r[0], {"block"});
       EXPECT_EQ(r[0]["refused_by"], "drive");
       EXPECT_NE(r[0]["drive_answer"].dump().find("Medium not present"), std::string::npos);
     }},
    // Status.
    {"status with no cartridge: the door open, nothing of a tape",
     {"sim", "eject"}, {"status"}, 2, [](const json &r) {
       EXPECT_EQ(r[0]["flags"], json::array({"DR_OPEN"}));
       for (const char *key : {"file_number", "block", "density_code", "block_size"}) {
         EXPECT_FALSE(r[0].contains(key)) << key;
       }
     }},
    {"status after a cartridge change invents no flags",
     {"sim", "eject", "sim", "insert"}, {"status"}, 6, [](const json &r) {
       ExpectUnknown(r[0], "flags", "not read because of a unit attention");
       ExpectUnknown(r[0], "flags", "medium may have changed");
       // Read from the sequential access page after the attention.
       EXPECT_EQ(r[0]["cleaning_requested"], false);
     }},
    {"status after a power cycle invents no flags",
     {"sim", "power-cycle"}, {"status"}, 6, [](const json &r) {
       ExpectUnknown(r[0], "flags", "Power on, reset");
     }},
    {"status with the long forms refused at the beginning: file 0",
     {}, {"--long-forms", "refused", "status"}, 0, [](const json &r) {
       EXPECT_EQ(r[0]["file_number"], 0);
       EXPECT_EQ(r[0]["block_in_file"], 0);
     }},
    {"status with the long forms refused knows the block, not the file",
     {}, {"--long-forms", "refused", "weof", "status"}, 0, [](const json &r) {
       EXPECT_EQ(r[1]["block"], 1);
       ExpectUnknown(r[1], "file_number", "short READ POSITION form");
       // Just past the filemark written: the first block of a file.
       EXPECT_EQ(r[1]["block_in_file"], 0);
     }},
    // Health.
    {"health with no cartridge reads TapeAlert: the drive wants cleaning",
     {"sim", "wear", "--to-cleaning", "sim", "eject"}, {"health"}, 121, [](const json &r) {
       EXPECT_EQ(r[0]["answered_from"], "tapealert");
       EXPECT_EQ(r[0]["problem"], "clean_drive_now");
     }},
    {"tapealert on a drive without it: the page refused by the drive",
     {}, {"--tapealert", "off", "tapealert"}, 5, [](const json &r) {
       ExpectNoValues(r[0], {"alerts"});
       EXPECT_EQ(r[0]["refused_by"], "drive");
       EXPECT_NE(r[0]["error"].get<std::string>().find("ILLEGAL REQUEST"), std::string::npos);
     }},
    {"logs on a drive without TapeAlert reads the pages it lists, not that one",
     {}, {"--tapealert", "off", "logs"}, 0, [](const json &r) {
       ASSERT_FALSE(r[0]["pages"].empty());
       for (const json &page : r[0]["pages"]) {
         EXPECT_NE(page["page_code"], 0x2E) << page.dump(2);
         EXPECT_TRUE(page["ok"].get<bool>()) << page.dump(2);
       }
     }},
    {"logs of a page asked for and refused: the others shown, the run fails",
     {}, {"--tapealert", "off", "logs", "--page", "0x2e", "--page", "capacity"}, 5,
     [](const json &r) {
       ASSERT_EQ(r[0]["pages"].size(), 2u) << r.dump(2);
       EXPECT_FALSE(r[0]["pages"][0]["ok"].get<bool>());
       EXPECT_EQ(r[0]["pages"][0]["sense"]["key_name"], "illegal_request");
       EXPECT_TRUE(r[0]["pages"][1]["ok"].get<bool>());
       EXPECT_EQ(r[0]["sense"]["asc"], 0x24);
     }},
    {"a health problem: the request succeeded, the verdict says the problem",
     {"sim", "wear", "--to-cleaning"}, {"health"}, 121, [](const json &r) {
       EXPECT_TRUE(r[0]["ok"].get<bool>());
       EXPECT_EQ(r[0]["status"], "success");
       EXPECT_EQ(r[0]["verdict"], "problem");
       EXPECT_EQ(r[0]["exit_code"], 121);
       EXPECT_FALSE(r[0].contains("error")) << r.dump(2);
     }},
    // Info.
    {"info with no cartridge: each section that needs the tape fails, none shows a default",
     {"sim", "eject"}, {"info"}, 0, [](const json &r) {
       const json &info = r[0];
       EXPECT_FALSE(info["media"]["ok"].get<bool>());
       EXPECT_FALSE(info["media"].contains("capacity"));
       EXPECT_FALSE(info["position"]["logical"]["ok"].get<bool>());
       EXPECT_FALSE(info["position"]["logical"].contains("block"));
       EXPECT_TRUE(info["drive"]["compression"].is_boolean());  // MODE SENSE answered
       EXPECT_TRUE(info["identity"]["serial_number"].is_string());
     }},
    {"info after a power cycle",
     {"sim", "power-cycle"}, {"info"}, 0, [](const json &r) {
       EXPECT_FALSE(r[0]["readiness"]["ok"].get<bool>());
       EXPECT_NE(r[0]["readiness"]["drive_answer"].dump().find("UNIT ATTENTION"), std::string::npos);
     }},
};
// clang-format on

TEST(LtoctlFacts, EachFamilyShowsNoDefaultWhereTheDriveRefused) {
  for (const RefusalCase &c : kRefusals) {
    SCOPED_TRACE(c.name);
    Drive drive;
    if (!c.setup.empty()) drive.Run(c.setup);
    const json document = drive.Json(c.args, c.exitCode);
    if (!document.is_discarded()) c.check(document["results"]);
  }
}

TEST(LtoctlFacts, BlameNamesTheDriverOrTheDriveWithItsSense) {
  Drive drive;
  // The drive answers every command GOOD; the driver refuses compression
  // on a drive that cannot compress.
  const json driver =
      drive.Json({"--compression-capable", "off", "compression", "on"}, 5)["results"][0];
  EXPECT_EQ(driver["refused_by"], "driver");
  EXPECT_NE(driver["error"].get<std::string>().find("the driver refused"), std::string::npos);
  EXPECT_EQ(driver["error"].get<std::string>().find("the drive refused"), std::string::npos);
  // An LTO drive refuses setmarks itself.
  const json drives = drive.Json({"wset"}, 5)["results"][0];
  EXPECT_EQ(drives["refused_by"], "drive");
  EXPECT_NE(drives["error"].get<std::string>().find("the drive refused WRITE FILEMARKS(6): "
                                                    "ILLEGAL REQUEST"),
            std::string::npos)
      << drives["error"];
  const Result text = drive.Run({"compression", "on"});
  EXPECT_TRUE(Contains(text.err, "the driver refused it")) << text.err;
}

TEST(LtoctlFacts, MarksInTheEarlyWarningZoneAreWrittenWithAWarning) {
  Drive drive;
  drive.Run({"sim", "eject", "sim", "insert", "--generation", "7", "--written", "5900G"});
  drive.Run({"status"});  // the medium change is told
  const Result run = drive.Run({"eod", "weof", "status"});
  EXPECT_EQ(run.exitCode, 0) << Describe({"eod", "weof", "status"}, run);
  EXPECT_TRUE(Contains(run.out, "Wrote 1 filemark.")) << run.out;
  EXPECT_TRUE(Contains(run.err, "weof: warning: past the early-warning point")) << run.err;
  // The run went on: the mark is counted, and the tape is past the warning.
  EXPECT_TRUE(Contains(run.out, "File number:        2")) << run.out;
  EXPECT_TRUE(Contains(run.out, "EOT")) << run.out;
  const json marks = drive.Json({"weof"}, 0)["results"][0];
  EXPECT_TRUE(marks["ok"].get<bool>());
  EXPECT_TRUE(marks["early_warning"].get<bool>());
  EXPECT_EQ(marks["warnings"].size(), 1U);
}

// The requests and commands a trace shows, one line each.
std::vector<std::string> TraceLines(const std::string &trace, const std::string &prefix) {
  std::vector<std::string> found;
  std::istringstream lines(trace);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind(prefix, 0) == 0) found.push_back(line);
  }
  return found;
}

TEST(LtoctlFacts, StatusTakesThePositionFromTheDriverAndAsksNoMediaRequest) {
  for (const char *forms : {"supported", "refused", "overrun"}) {
    SCOPED_TRACE(forms);
    Drive drive;
    const Result status = drive.Run({"--long-forms", forms, "--trace", "status"});
    EXPECT_EQ(status.exitCode, 0) << status.err;
    EXPECT_TRUE(TraceLines(status.err, "trace: request get media").empty()) << status.err;
    // READ POSITION only as the driver's own position request sends it.
    const Result position = drive.Run({"--trace", "position"});
    EXPECT_EQ(TraceLines(status.err, "    READ POSITION"),
              TraceLines(position.err, "    READ POSITION"));
    EXPECT_TRUE(TraceLines(status.err, "trace: ltoctl: the file number").empty());
  }
}

TEST(LtoctlFacts, CleaningAgreesWithTapeAlertReadInTheSameRun) {
  Drive drive;
  drive.Run({"sim", "wear", "--to-cleaning", "status"});  // the sense is told once
  // Not said in this run: the sequential access page still says so.
  const json alone = drive.Json({"status"}, 0)["results"][0];
  EXPECT_TRUE(alone["cleaning_requested"].get<bool>()) << alone.dump(2);
  // Read in the run: every report of it agrees.
  const json both = drive.Json({"tapealert", "status", "health"}, 121)["results"];
  EXPECT_EQ(both[0]["alerts"][0]["name"], "clean_now");
  EXPECT_TRUE(both[1]["cleaning_requested"].get<bool>());
  EXPECT_EQ(both[1]["flags"].back(), "CLN");
  // Flag 20 is raised again at once while the drive needs cleaning.
  EXPECT_EQ(both[2]["problem"], "clean_drive_now");
  // A drive without a request: TapeAlert read, nothing set.
  Drive clean;
  const json none = clean.Json({"tapealert", "status"}, 0)["results"];
  EXPECT_FALSE(none[1]["cleaning_requested"].get<bool>());
}

TEST(LtoctlFacts, InfoRunsEachRequestOnce) {
  Drive drive;
  const Result run = drive.Run({"--trace", "info"});
  ASSERT_EQ(run.exitCode, 0) << run.err;
  const std::vector<std::string> requests = TraceLines(run.err, "trace: request ");
  std::vector<std::string> started;
  for (const std::string &line : requests) {
    if (line.find(" ended ") == std::string::npos) started.push_back(line);
  }
  // Position and health are asked twice, each time for another thing:
  // the logical and the absolute block; TapeAlert and the error counters.
  const std::vector<std::string> expected = {
      "trace: request get status (info)",           "trace: request get drive parameters (info)",
      "trace: request get media parameters (info)", "trace: request get media types (info)",
      "trace: request get position (info)",         "trace: request get position (info)",
      "trace: request health query (info)",         "trace: request health query (info)"};
  EXPECT_EQ(started, expected);
}

TEST(LtoctlParser, TwoDashesEndTheOptionsAndOptionsStandAnywhere) {
  Drive drive;
  const Result dashes = drive.Run({"--", "position"});
  EXPECT_EQ(dashes.exitCode, 0) << dashes.err;
  EXPECT_EQ(dashes.out, "Logical block: 0\n");
  // After them a word that looks like an option is no option.
  const Result after = drive.Run({"--", "--json"});
  EXPECT_EQ(after.exitCode, 1);
  EXPECT_TRUE(Contains(after.err, "unknown command '--json'")) << after.err;
  // A command's own option before a global one of the same name.
  const Result health = drive.Run({"health", "--device", "position", "--json"});
  EXPECT_EQ(health.exitCode, 0) << health.err;
  EXPECT_TRUE(Contains(health.out, "\"method\": \"query_device_error_data\"")) << health.out;
}

TEST(LtoctlMessages, WordsAsTypedAreCutAndMadeHarmless) {
  Drive drive;
  // A word of 100,000 characters makes a message of a line.
  const Result longWord = drive.Run({std::string(100000, 'x')});
  EXPECT_EQ(longWord.exitCode, 1);
  EXPECT_LT(longWord.err.size(), 200U) << longWord.err.substr(0, 300);
  // Its middle is cut: its end (a device's LUN, say) is kept with its start.
  EXPECT_TRUE(Contains(longWord.err, "unknown command '" + std::string(47, 'x') + "..." +
                                         std::string(15, 'x') + "'\n"))
      << longWord.err;
  // Characters that reorder or hide text reach the terminal escaped.
  const Result hidden = drive.Run({"ab\u202Ecd\u200B"});
  EXPECT_TRUE(Contains(hidden.err, "unknown command 'ab\\u{202E}cd\\u{200B}'")) << hidden.err;
  EXPECT_FALSE(Contains(hidden.err, "\u202E")) << hidden.err;
  const Result inJson = drive.Run({"--json", "ab\u202Ecd"});
  EXPECT_TRUE(Contains(inJson.out, "ab\\\\u{202E}cd")) << inJson.out;
  // A path with bytes that are not UTF-8 is shown escaped in JSON, as in text.
  TempDir dir;
  const std::string path = dir / "drive\xff";
  const Result bytes =
      RunLtoctl(WithDriver({"--json", "-f", "sim:" + path, "position"}), dir / "state", {});
  EXPECT_EQ(bytes.exitCode, 0) << bytes.err;
  EXPECT_TRUE(Contains(bytes.out, "drive\\\\xff\"")) << bytes.out;
  const json document = json::parse(bytes.out, nullptr, false);
  EXPECT_FALSE(document.is_discarded()) << bytes.out;
}

TEST(LtoctlStateFile, KeptOnlyOnceTheOutputIsWritten) {
  TempDir dir;
  const std::string device = "sim:" + dir / "drive";
  for (const bool asJson : {false, true}) {
    SCOPED_TRACE(asJson ? "json" : "text");
    std::vector<std::string> args = {"-f", device, "weof"};
    if (asJson) args.insert(args.begin(), "--json");
    const Result lost = RunLtoctl(WithDriver(args), dir / "state", {}, "/dev/full");
    EXPECT_EQ(lost.exitCode, 99) << lost.err;
    EXPECT_TRUE(Contains(lost.err, "cannot write the output: the drive's state is not kept"))
        << lost.err;
    // The mark written is not kept: the next run starts where the last
    // kept state left the tape.
    const Result after =
        RunLtoctl(WithDriver({"-f", device, "eod", "position"}), dir / "state", {});
    EXPECT_EQ(after.exitCode, 0) << after.err;
    EXPECT_EQ(after.out, "Spaced to end of data.\nLogical block: 0\n");
  }
}

}  // namespace
