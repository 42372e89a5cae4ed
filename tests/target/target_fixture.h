// The virtual tape drive that scripts/iscsi-target.sh serves over iSCSI on
// the loopback, as the integration tests find it. A test skips, saying
// why, when the target could not be started here.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

namespace target_test {

inline std::string ReadLine(const std::string &path) {
  std::ifstream in(path);
  std::string line;
  std::getline(in, line);
  return line;
}

// Runs the target script with Action on this build's target.
inline int TargetScript(const std::string &action) {
  const std::string command = std::string("bash '") + LTO_SOURCE_DIR +
                              "/scripts/iscsi-target.sh' " + action + " '" + LTO_TARGET_DIR +
                              "' >/dev/null";
  return std::system(command.c_str());
}

// Empty when a target runs; else why none does.
inline std::string WhyNoTarget() {
  const std::string dir = LTO_TARGET_DIR;
  if (!ReadLine(dir + "/url").empty()) return {};
  const std::string reason = ReadLine(dir + "/skip");
  if (!reason.empty()) return "no iSCSI target: " + reason;
  return "no iSCSI target: " + dir +
         "/url is missing (ctest starts the target; by hand: scripts/iscsi-target.sh start " + dir +
         ")";
}

// Each test starts on a fresh, empty tape in the target's drive.
class TargetTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string why = WhyNoTarget();
    if (!why.empty()) GTEST_SKIP() << why;
    url_ = ReadLine(std::string(LTO_TARGET_DIR) + "/url");
    ASSERT_EQ(TargetScript("reset"), 0) << "the target did not take a fresh tape";
  }

  const std::string &Url() const { return url_; }

 private:
  std::string url_;
};

}  // namespace target_test
