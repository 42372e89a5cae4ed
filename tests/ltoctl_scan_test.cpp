// ltoctl scan and metrics as an operator runs them: drives found in a sysfs
// tree made for the test, the simulated drive named, the exposition checked
// by promtool as Prometheus would read it, and the alert rules of the
// monitoring page checked by promtool too.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/ltoctl_run.h"

namespace {

using namespace ltoctl_test;
namespace fs = std::filesystem;

Result Ltoctl(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
  return RunLtoctl(args, {}, env);
}

bool HavePromtool() { return std::system("command -v promtool >/dev/null 2>&1") == 0; }

// promtool's verdict on a file: its exit status, its words in Out.
int Promtool(const std::string &args, std::string *out) {
  TempDir dir;
  const int status = std::system(("promtool " + args + " > " + dir / "out" + " 2>&1").c_str());
  *out = ReadFile(dir / "out");
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Each sample line of an exposition by its name and labels, with its value.
std::map<std::string, std::string> Samples(const std::string &text) {
  std::map<std::string, std::string> samples;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    if (line.empty() || line[0] == '#') continue;
    const size_t space = line.rfind(' ');
    samples[line.substr(0, space)] = line.substr(space + 1);
  }
  return samples;
}

// A sysfs tree as the Linux SCSI layer lays it out: devices under
// devices/, class nodes linking to them.
class FakeSysfs {
 public:
  struct Device {
    std::string address;  // 2:0:1:0
    std::string type;     // peripheral type
    std::string vendor, model, rev;
    std::string generic;             // sg901, or empty
    std::vector<std::string> tapes;  // nst901, st901, nst901l, ...
  };

  void Add(const Device &device) {
    const fs::path dir = root_ / "devices/pci0000:00/host2" / device.address;
    fs::create_directories(dir);
    // As sysfs pads them.
    std::ofstream(dir / "type") << device.type << "\n";
    std::ofstream(dir / "vendor") << device.vendor << "   \n";
    std::ofstream(dir / "model") << device.model << "  \n";
    std::ofstream(dir / "rev") << device.rev << "\n";
    const auto link = [&](const std::string &cls, const std::string &name) {
      const fs::path node = dir / cls / name;
      fs::create_directories(node);
      fs::create_symlink("../..", node / "device");
      fs::create_directories(root_ / "class" / cls);
      fs::create_directory_symlink(fs::relative(node, root_ / "class" / cls),
                                   root_ / "class" / cls / name);
    };
    if (!device.generic.empty()) link("scsi_generic", device.generic);
    for (const std::string &tape : device.tapes) link("scsi_tape", tape);
  }
  std::string Env() const { return "LTOCTL_SYSFS=" + root_.string(); }

 private:
  TempDir dir_;
  fs::path root_ = dir_.path();
};

// Node names far above any a test machine has, so that none is opened.
TEST(LtoctlScan, FindsTheTapeDrivesOfTheScsiLayerWithTheirTapeNodes) {
  FakeSysfs sysfs;
  sysfs.Add({"2:0:10:0",
             "1",
             "MORVALE",
             "ULTRIUM-HH8",
             "M3B1",
             "sg912",
             {"st902", "nst902", "nst902l", "st902a"}});
  sysfs.Add({"2:0:2:0", "1", "TOLBRINK", "LTO6 DRIVE", "T610", "sg911", {"nst901", "st901"}});
  sysfs.Add({"2:0:3:0", "0", "DISKCO", "A DISK", "0001", "sg913", {}});
  sysfs.Add({"2:0:4:0", "8", "LIBCO", "A CHANGER", "0001", "sg914", {}});
  // The sg module not loaded for this one: its tape node alone.
  sysfs.Add({"3:0:0:0", "1", "ZELDRAN", "LTO-5", "Z501", "", {"nst903", "st903"}});

  const Result run = Ltoctl({"scan"}, {sysfs.Env()});
  EXPECT_EQ(run.exitCode, 0) << Describe({"scan"}, run);
  std::vector<std::string> lines;
  std::istringstream text(run.out);
  for (std::string line; std::getline(text, line);) lines.push_back(line);
  ASSERT_EQ(lines.size(), 4U) << run.out;
  EXPECT_EQ(lines[0].rfind("DEVICE", 0), 0U) << run.out;
  // In the order of their addresses: 2:0:2:0 before 2:0:10:0.
  EXPECT_EQ(lines[1].rfind("/dev/sg911   /dev/nst901  TOLBRINK  LTO6 DRIVE", 0), 0U) << run.out;
  EXPECT_EQ(lines[2].rfind("/dev/sg912   /dev/nst902  MORVALE   ULTRIUM-HH8", 0), 0U) << run.out;
  EXPECT_EQ(lines[3].rfind("/dev/nst903  /dev/nst903  ZELDRAN   LTO-5", 0), 0U) << run.out;
  EXPECT_TRUE(Contains(lines[1], "T610")) << run.out;
  EXPECT_TRUE(Contains(lines[1], "(cannot open: /dev/sg911: ")) << run.out;

  const Result json = Ltoctl({"--json", "scan"}, {sysfs.Env()});
  const Json drives = ParseJsonOrFail(json.out)["results"][0]["drives"];
  ASSERT_EQ(drives.items.size(), 3U) << json.out;
  EXPECT_EQ(drives[0]["device"].Str(), "/dev/sg911");
  EXPECT_EQ(drives[0]["tape_node"].Str(), "/dev/nst901");
  EXPECT_EQ(drives[0]["scsi_address"].Str(), "2:0:2:0");
  EXPECT_EQ(drives[0]["vendor"].Str(), "TOLBRINK");
  EXPECT_EQ(drives[0]["product"].Str(), "LTO6 DRIVE");
  EXPECT_EQ(drives[0]["firmware_revision"].Str(), "T610");
  EXPECT_FALSE(drives[0]["opened"].boolean);
  EXPECT_EQ(drives[0]["cartridge_loaded"].type, Json::Null);
  EXPECT_TRUE(Contains(drives[0]["error"].Str(), "/dev/sg911")) << json.out;
}

TEST(LtoctlScan, NothingFoundIsSaidAndExitsNotFound) {
  FakeSysfs empty;
  const Result run = Ltoctl({"scan"}, {empty.Env()});
  EXPECT_EQ(run.exitCode, 15) << Describe({"scan"}, run);
  EXPECT_EQ(run.out, "") << run.out;
  EXPECT_TRUE(
      Contains(run.err, "ltoctl: scan: no tape drive found: the Linux SCSI layer holds none"))
      << run.err;
  // metrics of no drive: nothing to write, and the same code.
  const Result metrics = Ltoctl({"metrics"}, {empty.Env()});
  EXPECT_EQ(metrics.exitCode, 15) << Describe({"metrics"}, metrics);
  EXPECT_EQ(metrics.out, "");
}

TEST(LtoctlScan, TheSimulatedDriveIsListedWhenNamedWithWhatItSaysOfItself) {
  const struct {
    std::vector<std::string> args;
    const char *cartridge;
  } cases[] = {
      {{"scan", "sim:"}, "loaded"},
      {{"--cartridge", "none", "scan", "sim:"}, "none"},
      {{"-f", "sim:", "--cartridge", "cleaning", "scan"}, "loaded"},
  };
  for (const auto &c : cases) {
    const Result run = Ltoctl(c.args);
    EXPECT_EQ(run.exitCode, 0) << Describe(c.args, run);
    EXPECT_TRUE(Contains(run.out, "\nsim:    -          MORVALE  ULTRIUM-HH8  MV8A"))
        << Describe(c.args, run);
    EXPECT_EQ(run.out.substr(run.out.rfind("  ") + 2), std::string(c.cartridge) + "\n")
        << Describe(c.args, run);
    // scan says nothing but its list: no device line, no warning.
    EXPECT_EQ(run.err, "") << Describe(c.args, run);
  }
  const Result alone = Ltoctl({"scan", "sim:", "status"});
  EXPECT_EQ(alone.exitCode, 1) << Describe({}, alone);
  EXPECT_TRUE(Contains(alone.err, "scan opens the drives itself: give it alone")) << alone.err;
}

class LtoctlMetrics : public ::testing::Test {
 protected:
  std::string Drive(const std::string &name) { return "sim:" + dir_ / name; }
  Result Run(const std::vector<std::string> &args) {
    last_ = args;
    return Ltoctl(args);
  }
  std::string Said(const Result &run) const { return Describe(last_, run); }

  // Promtool accepts Text as an exposition, without a lint.
  void ExpectValid(const std::string &text) {
    if (!HavePromtool()) return;
    std::ofstream(dir_ / "check.prom") << text;
    std::string said;
    EXPECT_EQ(Promtool("check metrics < " + dir_ / "check.prom", &said), 0) << said << text;
    EXPECT_EQ(said, "") << text;
  }

  TempDir dir_;
  std::vector<std::string> last_;
};

TEST_F(LtoctlMetrics, TellsWhatEachDriveGaveAndNothingItDidNot) {
  // A drive that wants cleaning, has TapeAlert flags set by a failed write
  // and has moved its tape; a drive with no cartridge and no TapeAlert; one
  // that is not there; a name with a quote in it.
  const std::string busy = Drive("busy\"drive");
  const std::string empty = Drive("empty");
  ASSERT_EQ(Run({"-f", busy, "mark", "2", "sim", "wear", "--to-cleaning", "sim", "fault", "medium",
                 "--on", "write"})
                .exitCode,
            0);
  EXPECT_NE(Run({"-f", busy, "weof"}).exitCode, 0);
  ASSERT_EQ(Run({"-f", empty, "--tapealert", "off", "--cartridge", "none", "status"}).exitCode, 2);

  const Result run = Run({"metrics", busy, empty, "/dev/no-such-tape"});
  ASSERT_EQ(run.exitCode, 0) << Said(run);
  ExpectValid(run.out);
  const std::map<std::string, std::string> samples = Samples(run.out);
  const std::string b = "{device=\"" + busy.substr(0, busy.find('"')) + "\\\"drive\"";
  const std::string e = "{device=\"" + empty + "\"";
  const std::map<std::string, std::string> expected = {
      {"ltoctl_up" + b + "}", "1"},
      {"ltoctl_up" + e + "}", "1"},
      {"ltoctl_up{device=\"/dev/no-such-tape\"}", "0"},
      {"ltoctl_cartridge_loaded" + b + "}", "1"},
      {"ltoctl_cartridge_loaded" + e + "}", "0"},
      {"ltoctl_tape_position_blocks" + b + "}", "2"},
      {"ltoctl_cleaning_needed" + b + "}", "1"},
      {"ltoctl_tapealert_flag" + b + ",flag=\"4\",name=\"media\",class=\"critical\"}", "1"},
      {"ltoctl_tapealert_flag" + b + ",flag=\"6\",name=\"write_failure\",class=\"critical\"}", "1"},
      {"ltoctl_tapealert_flag" + b + ",flag=\"20\",name=\"clean_now\",class=\"critical\"}", "1"},
      {"ltoctl_uncorrected_errors_total" + b + ",operation=\"write\"}", "1"},
      {"ltoctl_uncorrected_errors_total" + b + ",operation=\"read\"}", "0"},
      {"ltoctl_temperature_celsius" + b + "}", "38"},
      {"ltoctl_cleaning_needed" + e + "}", "0"},
  };
  for (const auto &[series, value] : expected) {
    const auto found = samples.find(series);
    ASSERT_NE(found, samples.end()) << series << "\n" << run.out;
    EXPECT_EQ(found->second, value) << series;
  }
  EXPECT_TRUE(Contains(run.out, "ltoctl_drive_info" + b +
                                    ",vendor=\"MORVALE\",product=\"ULTRIUM-HH8\",serial=\"MV8A"))
      << run.out;
  EXPECT_TRUE(Contains(run.out, "ltoctl_cartridge_loads_total" + b + ",cartridge=\"")) << run.out;
  // Absent, not 0: what the drive did not give, or the drive not read.
  for (const std::string &absent : std::vector<std::string>{
           "ltoctl_tapealert_flags_set" + e, "ltoctl_tape_position_blocks" + e,
           "ltoctl_cartridge_loads_total" + e, "ltoctl_drive_info{device=\"/dev/no-such-tape\"",
           "ltoctl_cartridge_loaded{device=\"/dev/no-such-tape\""}) {
    EXPECT_FALSE(Contains(run.out, absent)) << absent << "\n" << run.out;
  }
  EXPECT_TRUE(Contains(run.err, "ltoctl: metrics: warning: /dev/no-such-tape: no such device"))
      << run.err;
}

TEST_F(LtoctlMetrics, ReadingClearsTheFlagsOnTheDrive) {
  const std::string drive = Drive("drive");
  ASSERT_EQ(Run({"-f", drive, "sim", "fault", "hardware", "--on", "any"}).exitCode, 0);
  EXPECT_NE(Run({"-f", drive, "rewind"}).exitCode, 0);
  const std::string flag = "ltoctl_tapealert_flag{device=\"" + drive + "\",flag=\"30\"";
  const Result first = Run({"metrics", drive});
  EXPECT_TRUE(Contains(first.out, flag)) << first.out;
  // Read once, gone for the next reader: metrics as much as another.
  const Result second = Run({"metrics", drive});
  EXPECT_FALSE(Contains(second.out, flag)) << second.out;
  EXPECT_TRUE(Contains(second.out, "ltoctl_tapealert_flags_set{device=\"" + drive + "\"} 0"))
      << second.out;
  EXPECT_EQ(Run({"-f", drive, "--json", "tapealert"}).out.find("hardware_a"), std::string::npos);
}

TEST_F(LtoctlMetrics, TheTextfileIsReplacedWholeAndReadableByTheCollector) {
  const std::string collector = dir_ / "collector";
  fs::create_directories(collector);
  std::ofstream(collector + "/ltoctl.prom") << "stale\n";
  const Result run = Run({"metrics", "--textfile", collector, Drive("drive")});
  ASSERT_EQ(run.exitCode, 0) << Said(run);
  EXPECT_EQ(run.out, "");
  const std::string written = ReadFile(collector + "/ltoctl.prom");
  EXPECT_TRUE(Contains(written, "ltoctl_up{device=\"" + Drive("drive") + "\"} 1")) << written;
  ExpectValid(written);
  struct stat status {};
  ASSERT_EQ(stat((collector + "/ltoctl.prom").c_str(), &status), 0);
  EXPECT_EQ(status.st_mode & 0777, 0644U);
  // Nothing else is left in the directory.
  size_t files = 0;
  for (const auto &entry : fs::directory_iterator(collector)) files += entry.exists() ? 1U : 0U;
  EXPECT_EQ(files, 1U);

  // A directory that cannot be written: the file as it was, and a code.
  const Result missing = Run({"metrics", "--textfile", dir_ / "none", Drive("drive")});
  EXPECT_EQ(missing.exitCode, 15) << Said(missing);
  EXPECT_TRUE(Contains(missing.err, "cannot write in " + dir_ / "none")) << missing.err;
  const Result json = Run({"--json", "metrics", Drive("drive")});
  EXPECT_EQ(json.exitCode, 1) << Said(json);
}

// A password given in an iSCSI URL is not repeated: not in a label, a
// warning or a list.
TEST(LtoctlScan, APasswordInAnIscsiUrlIsNeverShown) {
  const std::string url = "iscsi://operator%hunter2@127.0.0.1:1/iqn.2026-12.test.ltotape:tape/1";
  const std::string portal = "iscsi://operator%hunter2@127.0.0.1:1";
  for (const std::vector<std::string> &args : {std::vector<std::string>{"metrics", url, portal},
                                               {"scan", url, portal},
                                               {"--json", "scan", url},
                                               {"-f", url, "status"},
                                               {"--json", "-f", url, "status"}}) {
    const Result run = Ltoctl(args);
    EXPECT_FALSE(Contains(run.out + run.err, "hunter2")) << Describe(args, run);
  }
  const Result run = Ltoctl({"metrics", url});
  EXPECT_TRUE(Contains(
      run.out, "ltoctl_up{device=\"iscsi://127.0.0.1:1/iqn.2026-12.test.ltotape:tape/1\"} 0"))
      << run.out;
}

// The monitoring page's alert rules, as written, are rules Prometheus
// takes.
TEST(LtoctlMonitoringPage, ItsAlertRulesPassPromtool) {
  if (!HavePromtool()) GTEST_SKIP() << "promtool is not installed (scripts/install-deps.sh)";
  std::string path = LTOCTL_README_PATH;
  path.replace(path.rfind("README.md"), std::string("README.md").size(), "docs/monitoring.md");
  const std::string page = ReadFile(path);
  const size_t section = page.find("## Alert rules");
  ASSERT_NE(section, std::string::npos);
  const size_t start = page.find("```yaml\n", section);
  ASSERT_NE(start, std::string::npos);
  const size_t body = start + 8;
  const std::string rules = page.substr(body, page.find("```", body) - body);
  TempDir dir;
  std::ofstream(dir / "rules.yml") << rules;
  std::string said;
  EXPECT_EQ(Promtool("check rules " + dir / "rules.yml", &said), 0) << said << rules;
  EXPECT_TRUE(Contains(said, "SUCCESS: 2 rules found")) << said;
  for (const char *metric :
       {"ltoctl_cleaning_needed", "ltoctl_tapealert_flag{class=\"critical\"}"}) {
    EXPECT_TRUE(Contains(rules, metric)) << metric;
  }
}

}  // namespace
