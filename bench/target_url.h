// Where the benchmarks over iSCSI find the tests' target
// (scripts/iscsi-target.sh): its URL in LTO_ISCSI_URL, or the one the
// build's tests start (LTO_TARGET_DIR/url); empty when none runs.
#pragma once

#include <cstdlib>
#include <fstream>
#include <string>

namespace bench {

inline std::string TargetUrl() {
  const char *url = std::getenv("LTO_ISCSI_URL");
  if (url != nullptr && *url != '\0') return url;
  std::ifstream in(std::string(LTO_TARGET_DIR) + "/url");
  std::string line;
  std::getline(in, line);
  return line;
}

}  // namespace bench
