// Input that must be refused before anything is done with it, seen through
// ltoctl as a process: a driver image that is not a regular file (a device
// that never ends, a pipe that never begins, a directory), and iSCSI ports
// out of range.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/ltoctl_run.h"

namespace {

using namespace ltoctl_test;

TEST(LtoctlBadInput, ADriverImageThatIsNotARegularFileIsRefusedBeforeItIsRead) {
  TempDir dir;
  const std::string fifo = dir / "fifo";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  const struct {
    std::string path;
    const char *reason;
  } cases[] = {
      {"/dev/zero", "is not a regular file"},
      {fifo, "is not a regular file"},
      {dir / "", "is a directory"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.path);
    const std::string device = "sim:" + dir / "drive";
    const Result text = RunLtoctl({"--driver", c.path, "-f", device, "status"}, dir / "state", {});
    EXPECT_EQ(text.exitCode, 15);
    EXPECT_TRUE(Contains(text.err, "cannot load the driver image")) << text.err;
    EXPECT_TRUE(Contains(text.err, c.reason)) << text.err;
    // In JSON the refusal is a document too.
    const Result json =
        RunLtoctl({"--json", "--driver", c.path, "-f", device, "status"}, dir / "state", {});
    EXPECT_EQ(json.exitCode, 15);
    const nlohmann::json document = nlohmann::json::parse(json.out, nullptr, false);
    ASSERT_FALSE(document.is_discarded()) << json.out;
    EXPECT_EQ(document["exit_code"], 15);
    EXPECT_TRUE(Contains(document["error"].get<std::string>(), c.reason)) << json.out;
  }
}

TEST(LtoctlBadInput, AnIscsiPortOutOfRangeIsRefusedWhenTheUrlIsRead) {
  for (const std::string port : {"99999", "-1", "abc", "0"}) {
    SCOPED_TRACE(port);
    const Result run =
        RunLtoctl({"-f", "iscsi://127.0.0.1:" + port + "/iqn.x/1", "status"}, {}, {});
    EXPECT_EQ(run.exitCode, 15);
    EXPECT_TRUE(Contains(run.err, "the port '" + port + "' is not a number from 1 to 65535"))
        << run.err;
  }
}

}  // namespace
