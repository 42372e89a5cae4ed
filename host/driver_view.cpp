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

HealthSource HealthAnswerSource(std::span<const CommandTrace> commands) {
  for (const CommandTrace &command : commands) {
    if (command.cdb.size() <= LOG_SENSE_PAGE_BYTE || command.cdb[0] != SCSIOP_LOG_SENSE) continue;
    switch (command.cdb[LOG_SENSE_PAGE_BYTE] & SCSI_PAGE_CODE_MASK) {
      case LOG_PAGE_TAPE_ALERT:
        return HealthSource::TapeAlert;
      case LOG_PAGE_WRITE_ERRORS:
      case LOG_PAGE_READ_ERRORS:
        return HealthSource::ErrorCounters;
      default:
        break;
    }
  }
  return HealthSource::None;
}

}  // namespace tape
