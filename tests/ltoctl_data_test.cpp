// ltoctl's cartridge memory and data commands as an operator uses them, as a
// process on a simulated drive kept in a state file between runs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/driver_under_test.h"
#include "tests/support/ltoctl_run.h"

namespace {

using namespace ltoctl_test;

class LtoctlData : public ::testing::Test {
 protected:
  Result Use(const std::vector<std::string> &args, const std::vector<std::string> &env = {}) {
    std::vector<std::string> full;
    if (const std::string image = tape::testing::ImagePathUnderTest(); !image.empty()) {
      full = {"--driver", image};
    }
    full.insert(full.end(), {"--device", "sim:" + dir_ / "drive"});
    full.insert(full.end(), args.begin(), args.end());
    return RunLtoctl(full, dir_ / "state", env);
  }

  TempDir dir_;
};

// ---------------------------------------------------------------------------
// attributes

TEST_F(LtoctlData, AttributesShowTheCartridgesMemoryAndUnknownWithWhy) {
  Result run = Use({"attributes"});
  ASSERT_EQ(run.exitCode, 0) << Describe({"attributes"}, run);
  for (const char *line :
       {"Cartridge memory\n", "  Manufacturer:        MORVALE\n", "  Medium type:         data\n",
        "  Density code:        0x5E\n", "  Loads:               1\n",
        "  Capacity:            12.00 TB\n", "  Written in its life: 0 bytes\n",
        "  Barcode:             unknown (the cartridge's memory does not hold "
        "it)\n"}) {
    EXPECT_TRUE(Contains(run.out, line)) << line << Describe({"attributes"}, run);
  }
  // The cartridge counts its loads, and keeps them in the state between runs.
  ASSERT_EQ(Use({"unload", "load"}).exitCode, 0);
  run = Use({"--json", "attributes"});
  ASSERT_EQ(run.exitCode, 0) << Describe({"--json", "attributes"}, run);
  const Json attributes = ParseJsonOrFail(run.out)["results"][0]["attributes"];
  EXPECT_EQ(attributes["load_count"].Num(), 2);
  EXPECT_EQ(attributes["medium_type"].Str(), "data");
  EXPECT_EQ(attributes["serial_number"].Str().size(), 10u);
  EXPECT_EQ(attributes["volume_identifier"].type, Json::Null);
  EXPECT_EQ(attributes["volume_identifier_unknown"].Str(),
            "the cartridge's memory does not hold it");
}

TEST_F(LtoctlData, AttributesRefusedByTheDriveSayWhy) {
  struct Case {
    const char *name;
    std::vector<std::string> args;
    const char *said;
  };
  const Case cases[] = {
      {"a drive without READ ATTRIBUTE",
       {"--drive", "unknown", "attributes"},
       "the drive refused READ ATTRIBUTE of the cartridge's memory: ILLEGAL REQUEST, Invalid "
       "command operation code (ASC/ASCQ 20/00)"},
      {"no cartridge", {"sim", "eject", "attributes"}, "Medium not present (ASC/ASCQ 3A/00)"},
  };
  for (const Case &c : cases) {
    TempDir dir;
    const Result run = RunLtoctl(Plus({"--device", "sim:"}, c.args), dir / "state", {});
    EXPECT_NE(run.exitCode, 0) << c.name << Describe(c.args, run);
    EXPECT_TRUE(Contains(run.err, c.said)) << c.name << Describe(c.args, run);
    EXPECT_FALSE(Contains(run.out, "Serial number")) << c.name << Describe(c.args, run);
  }
}

}  // namespace
