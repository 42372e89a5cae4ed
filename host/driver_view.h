// What the host lets others see of the driver's per-device state, in the
// host's own words, so that nothing outside the driver reads its records.
#pragma once

#include <span>

#include "host/class_driver.h"
#include "tape_platform.h"

namespace tape {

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

// Runs one request on Device and fills Report with what it did, the path
// the routine took included, as the driver's per-device state tells it.
RequestResult RunReported(Device &device, Request request, void *parameters, RequestReport *report);

}  // namespace tape
