// The one place outside the driver that reads its per-device record.
#include "host/driver_view.h"

#include <algorithm>
#include <cstring>

#include "lto.h"
#include "scsi.h"

namespace tape {

namespace {

constexpr DriveFlagName kDriveFlagNames[] = {
    {LTO_FLAG_READPOS_TCLP, "LTO_FLAG_READPOS_TCLP", "READ POSITION form 06"},
    {LTO_FLAG_READPOS_LONG, "LTO_FLAG_READPOS_LONG", "READ POSITION form 02"},
};

TapeAlertSupport SupportOf(LONG state) {
  switch (state) {
    case LTO_TAPEALERT_UNPROBED:
      return TapeAlertSupport::Unprobed;
    case LTO_TAPEALERT_ABSENT:
      return TapeAlertSupport::Absent;
    case LTO_TAPEALERT_PRESENT:
      return TapeAlertSupport::Present;
    default:
      return TapeAlertSupport::Invalid;
  }
}

}  // namespace

std::span<const DriveFlagName> DriveFlagNames() { return kDriveFlagNames; }

DriverView ViewDriver(const Device &device) {
  LTO_MINITAPE_EXTENSION extension{};
  const std::vector<uint8_t> &bytes = device.ExtensionBytes();
  std::memcpy(&extension, bytes.data(), std::min(bytes.size(), sizeof(extension)));
  DriverView view;
  view.driveFlags = extension.DriveFlags;
  view.readPositionLong = (extension.DriveFlags & LTO_FLAG_READPOS_LONG) != 0;
  view.readPositionTclp = (extension.DriveFlags & LTO_FLAG_READPOS_TCLP) != 0;
  view.busType = static_cast<STORAGE_BUS_TYPE>(extension.BusType);
  view.tapeAlert = SupportOf(extension.TapeAlertState);
  view.tapeAlertCode = extension.TapeAlertState;
  return view;
}

namespace {

// A health query's source, by its method and whether the drive has
// TapeAlert as the driver settled it: where the driver routes the query.
HealthSource HealthSourceOf(ULONG method, TapeAlertSupport support) {
  switch (method) {
    case TAPE_QUERY_IO_ERROR_DATA:
      return HealthSource::ErrorCounters;
    case TAPE_CHECK_FOR_DRIVE_PROBLEM:
      if (support == TapeAlertSupport::Absent) return HealthSource::ErrorCounters;
      [[fallthrough]];
    case TAPE_QUERY_DEVICE_ERROR_DATA:
      return support == TapeAlertSupport::Present ? HealthSource::TapeAlert : HealthSource::None;
    default:
      return HealthSource::None;
  }
}

}  // namespace

RequestResult RunReported(Device &device, Request request, void *parameters,
                          RequestReport *report) {
  const TapeAlertSupport before = ViewDriver(device).tapeAlert;
  const RequestResult result = device.Run(request, parameters, report);
  report->path.tapeAlertBefore = before;
  report->path.tapeAlertAfter = ViewDriver(device).tapeAlert;
  // A query the driver refused, or that never reached its report, drew
  // its answer from nowhere.
  const bool reported = !result.hung && result.calls > 1 && parameters != nullptr;
  if (request == Request::WmiOperations && reported) {
    const auto *operation = static_cast<const TAPE_WMI_OPERATIONS *>(parameters);
    report->path.health = HealthSourceOf(operation->Method, report->path.tapeAlertAfter);
  }
  return result;
}

}  // namespace tape
