// ltoctl through a Linux kernel's own SCSI layer: Debian's kernel in a QEMU
// guest (scripts/linux-guest.sh) holds the tests' iSCSI target's drive as a
// SCSI device, and its sg and st drivers carry the pass-through's commands.
// The guest runs the command lines of the README's table through /dev/sg0
// and /dev/nst0, the host runs them over iSCSI, and what the drive answered
// must be the same each way; beside them the kernel's tape driver and the
// SCSI utilities look at the same drive.
//
// What QEMU cannot model, and so is not tested here: its scsi-generic
// device reports a residual of 0 for a block shorter than a read asked
// (the sense, with the incorrect length and the information field, is
// still the drive's), so a short block's length comes from the sense
// alone; and every command goes through QEMU's iSCSI driver to the same
// target, not over a SCSI bus or Fibre Channel to a drive.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "tests/support/ltoctl_run.h"
#include "tests/target/command_lines.h"
#include "tests/target/target_fixture.h"

namespace {

using namespace ltoctl_test;
using target_test::CommandLine;

const std::string kGuestDir = LTO_GUEST_DIR;
const std::vector<std::string> kNodes = {"sg", "nst"};

// A run as the guest left it: DIR/NODE/NAME.out, .err and .rc.
Result GuestRun(const std::string &node, const std::string &name) {
  const std::string base = kGuestDir + "/" + node + "/" + name;
  Result run;
  run.out = ReadFile(base + ".out");
  run.err = ReadFile(base + ".err");
  const std::string rc = target_test::ReadLine(base + ".rc");
  run.exitCode = rc.empty() ? -1 : std::stoi(rc);
  return run;
}

std::string GuestDevice(const std::string &node) { return node == "sg" ? "/dev/sg0" : "/dev/nst0"; }

// What a run shows of the drive, the device's name and the timings aside:
// exit code, standard output, what it said on standard error besides the
// trace, and the SCSI commands it sent after the binding.
struct Seen {
  int exitCode = -1;
  std::string out;
  std::string said;
  std::vector<std::string> sent;
  bool operator==(const Seen &) const = default;
};

std::string Plain(std::string text, const std::string &device) {
  for (size_t at = text.find(device); at != std::string::npos; at = text.find(device, at)) {
    text.replace(at, device.size(), "DEVICE");
  }
  static const std::regex kRate(R"([0-9.]+ [kMGT]?B/s \([0-9.]+ s\))");
  // Columns are as wide as the device's name, which differs by node.
  static const std::regex kPadding(" {2,}");
  return std::regex_replace(std::regex_replace(text, kRate, "RATE"), kPadding, " ");
}

Seen SeenOf(const Result &run, const std::string &device) {
  Seen seen{run.exitCode, Plain(run.out, device), {}, target_test::CommandsSent(run.err)};
  std::istringstream lines(run.err);
  for (std::string line; std::getline(lines, line);) {
    if (line.rfind("trace: ", 0) == 0 || line.rfind(' ', 0) == 0) continue;
    seen.said += Plain(line, device) + "\n";
  }
  return seen;
}

std::string Show(const Seen &seen) {
  std::string text = "exit " + std::to_string(seen.exitCode) + "\n--- stdout\n" + seen.out +
                     "--- said\n" + seen.said + "--- sent\n";
  for (const std::string &name : seen.sent) text += name + ", ";
  return text + "\n";
}

class LinuxGuest : public ::testing::Test {
 protected:
  // One boot per node, each on a fresh tape, and the host's runs of the
  // same lines over iSCSI on a fresh tape: once for every test here.
  static void SetUpTestSuite() {
    skip_ = target_test::WhyNoTarget();
    if (!skip_.empty()) return;
    url_ = target_test::ReadLine(std::string(LTO_TARGET_DIR) + "/url");
    rows_ = target_test::ReadmeCommandLines();
    std::filesystem::create_directories(kGuestDir);
    const std::string list = kGuestDir + "/list";
    {
      std::ofstream out(list);
      for (const CommandLine &row : rows_) out << Join(row.args) << "\n";
    }
    if (target_test::TargetScript("reset") != 0) {
      failure_ = "the target did not take a fresh tape";
      return;
    }
    for (const CommandLine &row : rows_) {
      host_.push_back(RunLtoctl(Plus({"-f", url_, "--trace"}, row.args), {}, {}));
    }
    for (const std::string &node : kNodes) {
      if (target_test::TargetScript("reset") != 0) {
        failure_ = "the target did not take a fresh tape";
        return;
      }
      const std::string command = "bash '" + std::string(LTO_SOURCE_DIR) +
                                  "/scripts/linux-guest.sh' run '" + kGuestDir + "' '" + url_ +
                                  "' " + node + " '" + list + "'";
      if (std::system(command.c_str()) != 0) {
        failure_ = "the guest failed on " + node + " (" + command + ")";
        return;
      }
      skip_ = target_test::ReadLine(kGuestDir + "/skip");
      if (!skip_.empty()) {
        skip_ = "no Linux guest: " + skip_;
        return;
      }
    }
  }

  void SetUp() override {
    if (!skip_.empty()) GTEST_SKIP() << skip_;
    ASSERT_TRUE(failure_.empty()) << failure_;
    ASSERT_GT(rows_.size(), 20U) << "the README's table was not found whole";
  }

  static std::string Guest(const std::string &file) { return ReadFile(kGuestDir + "/sg/" + file); }

  static inline std::string skip_, failure_, url_;
  static inline std::vector<CommandLine> rows_;
  static inline std::vector<Result> host_;
};

TEST_F(LinuxGuest, EachCommandLineAnswersThroughSgAndStAsOverIscsi) {
  for (const std::string &node : kNodes) {
    for (size_t i = 0; i < rows_.size(); i++) {
      const std::string line = Join(rows_[i].args);
      SCOPED_TRACE(GuestDevice(node) + ": ltoctl " + line);
      const Result guestRun = GuestRun(node, std::to_string(i + 1));
      const Seen guest = SeenOf(guestRun, GuestDevice(node));
      const Seen host = SeenOf(host_[i], url_);
      EXPECT_EQ(guest, host) << "through the kernel:\n"
                             << Show(guest) << "over iSCSI:\n"
                             << Show(host);
    }
  }
}

TEST_F(LinuxGuest, FirstUseAfterBootTakesThePendingUnitAttentionOnce) {
  // QEMU's SCSI device holds a unit attention for power on from the guest's
  // boot. The kernel's sg passes it on, and the pass-through takes it when
  // it opens the drive: it is in the trace and in info, and no request
  // fails for it.
  const Result sg = GuestRun("sg", "first");
  EXPECT_EQ(sg.exitCode, 0) << Describe({"info"}, sg);
  const std::string taken =
      "trace: binding: the pass-through takes a unit attention pending from before the run\n"
      "    TEST UNIT READY: 00 00 00 00 00 00\n"
      "      time-out 60 s, no data\n"
      "      <- CHECK CONDITION, UNIT ATTENTION ASC/ASCQ 29/00";
  EXPECT_TRUE(Contains(sg.err, taken)) << sg.err;
  EXPECT_EQ(sg.err.find(taken), sg.err.rfind(taken)) << "taken once";
  EXPECT_FALSE(Contains(sg.err.substr(sg.err.find("trace: bound")), "UNIT ATTENTION")) << sg.err;
  EXPECT_TRUE(Contains(sg.out, "Unit attention:   Power on, reset,")) << sg.out;
  EXPECT_TRUE(Contains(sg.out, "(ASC/ASCQ 29/00),")) << sg.out;
  // The kernel's st takes it itself when /dev/nst0 is opened: nothing is
  // left for the pass-through.
  const Result nst = GuestRun("nst", "first");
  EXPECT_EQ(nst.exitCode, 0) << Describe({"info"}, nst);
  EXPECT_FALSE(Contains(nst.err, "UNIT ATTENTION")) << nst.err;
  EXPECT_FALSE(Contains(nst.out, "Unit attention:")) << nst.out;
}

TEST_F(LinuxGuest, TheKernelsTapeDriverReadsBackWhatLtoctlWrote) {
  // ltoctl writes a file through /dev/sg0; mt rewinds /dev/nst0 and dd
  // reads it through the kernel's st, up to the filemark ltoctl wrote.
  const std::string log = Guest("st.log");
  EXPECT_TRUE(Contains(log, "Wrote 300000 bytes in 2 blocks (variable length), then a filemark."))
      << log;
  for (const char *step : {"ltoctl write: 0", "mt rewind: 0", "dd: 0", "mt status: 0"}) {
    EXPECT_TRUE(Contains(log, step)) << log;
  }
  const std::string payload = ReadFile(kGuestDir + "/payload-sg");
  ASSERT_EQ(payload.size(), 300000U);
  EXPECT_TRUE(Guest("readback") == payload) << "st read other bytes than ltoctl wrote";
  // st counted the filemark it read: past it, file 1, block 0.
  EXPECT_TRUE(Contains(log, "File number=1, block number=0")) << log;
}

TEST_F(LinuxGuest, TheScsiUtilitiesSeeTheDriveLtoctlSees) {
  const std::string inquiry = Guest("sg_inq.out");
  EXPECT_EQ(target_test::ReadLine(kGuestDir + "/sg/sg_inq.rc"), "0") << inquiry;
  for (const char *part : {"Peripheral device type: tape", "Vendor identification: IET",
                           "Product identification: VIRTUAL-TAPE"}) {
    EXPECT_TRUE(Contains(inquiry, part)) << inquiry;
  }
  const Result info = GuestRun("sg", "first");
  EXPECT_TRUE(Contains(info.out, "Vendor:            IET")) << info.out;
  EXPECT_TRUE(Contains(info.out, "Product:           VIRTUAL-TAPE")) << info.out;
  // The drive has no LOG SENSE: both tools are refused it alike.
  const std::string logs = Guest("sg_logs.out");
  EXPECT_TRUE(Contains(logs, "Invalid opcode")) << logs;
  for (size_t i = 0; i < rows_.size(); i++) {
    if (Join(rows_[i].args) != "logs") continue;
    const Result ours = GuestRun("sg", std::to_string(i + 1));
    EXPECT_TRUE(Contains(ours.err, "Invalid command operation code (ASC/ASCQ 20/00)")) << ours.err;
  }
}

}  // namespace
