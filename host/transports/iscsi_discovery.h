// What an iSCSI portal offers: its targets, asked on a discovery session
// (SendTargets), and each target's logical units, asked on a session of its
// own (REPORT LUNS, then a standard INQUIRY of each), on the iSCSI library.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "host/transports/iscsi_library.h"

namespace tape {

// One logical unit of a target, as its INQUIRY answered.
struct IscsiUnit {
  std::string target;  // the target's IQN
  int lun = 0;
  uint8_t qualifier = 0;   // 0: a device is there
  uint8_t deviceType = 0;  // the peripheral device type: 1 for a tape drive
  std::string vendor;
  std::string product;
  std::string revision;
};

struct IscsiPortalUnits {
  std::vector<IscsiUnit> units;
  // A target or unit that could not be asked, and why.
  std::vector<std::string> problems;
};

// Logs in at Portal's host and port (its target is not read; its CHAP user,
// if any, logs in everywhere) and lists every unit of every target. False
// with Error set when the portal itself cannot be asked.
bool ListIscsiUnits(const IscsiAddress &portal, IscsiPortalUnits *found, std::string *error);

}  // namespace tape
