// What the host lets others see of the driver's per-device state, in the
// host's own words, so that nothing outside the driver reads its records.
#pragma once

#include <span>

#include "host/class_driver.h"
#include "tape_platform.h"

namespace tape {

// Whether the drive answers TapeAlert, as the driver settled it on the
// first health query.
enum class TapeAlertSupport { Unprobed, Absent, Present, Invalid };

// Where the driver drew a health query's answer from.
enum class HealthSource { TapeAlert, ErrorCounters, None };

// The source of the answer of the health query whose commands these are,
// by the log pages the driver asked the drive for: what the driver did,
// whichever driver, linked in or a kernel image, ran it. None when it asked
// for neither, as when it refused the query.
HealthSource HealthAnswerSource(std::span<const CommandTrace> commands);

// A bit of the driver's drive flags, named.
struct DriveFlagName {
  ULONG mask;
  const char *symbol;
  const char *text;
};

// The driver's drive flag bits, in the order they are listed.
std::span<const DriveFlagName> DriveFlagNames();

struct DriverView {
  ULONG driveFlags = 0;           // as the driver holds them
  bool readPositionLong = false;  // READ POSITION form 02 is still tried
  bool readPositionTclp = false;  // READ POSITION form 06 is still tried
  STORAGE_BUS_TYPE busType = BusTypeUnknown;
  TapeAlertSupport tapeAlert = TapeAlertSupport::Unprobed;
  LONG tapeAlertCode = 0;  // the driver's number for the state above
};

DriverView ViewDriver(const Device &device);

}  // namespace tape
