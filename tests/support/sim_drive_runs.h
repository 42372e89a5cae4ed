// One simulated drive kept in a state file, run after run of ltoctl, on
// the driver under test.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/driver_under_test.h"
#include "tests/support/ltoctl_run.h"

namespace ltoctl_test {

// Args with the kernel image under test, when the tests run on one.
inline std::vector<std::string> WithDriver(const std::vector<std::string> &args) {
  std::vector<std::string> full;
  if (const std::string image = tape::testing::ImagePathUnderTest(); !image.empty()) {
    full = {"--driver", image};
  }
  full.insert(full.end(), args.begin(), args.end());
  return full;
}

// Runs on one drive kept in a state file, as a sequence of runs does.
class Drive {
 public:
  Result Run(const std::vector<std::string> &args) {
    return RunLtoctl(WithDriver(Plus({"--device", "sim:" + dir_ / "drive"}, args)), dir_ / "state",
                     {});
  }
  // The JSON document of a run, its exit code checked.
  nlohmann::json Json(const std::vector<std::string> &args, int exitCode) {
    const Result run = Run(Plus({"--json"}, args));
    EXPECT_EQ(run.exitCode, exitCode) << Describe(args, run);
    nlohmann::json document = nlohmann::json::parse(run.out, nullptr, false);
    EXPECT_FALSE(document.is_discarded()) << Describe(args, run);
    return document;
  }

 private:
  TempDir dir_;
};

}  // namespace ltoctl_test
