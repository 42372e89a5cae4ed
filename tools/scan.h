// scan: the tape drives this host reaches, found where they are kept (the
// Linux SCSI layer's sysfs, the targets of an iSCSI portal, a device named
// as -f takes it), each opened to tell who it is and whether a cartridge is
// in it. metrics reads the drives the same search finds.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tools/arguments.h"
#include "tools/device.h"
#include "tools/result.h"
#include "tools/trace.h"

namespace ltoctl {

// A tape drive found, before it is opened.
struct FoundDrive {
  std::string device;      // what opens it, as -f takes it, with who logs in
  std::string shown;       // the same without who logs in, for output and labels
  std::string tapeNode;    // the no-rewind tape node beside a SCSI generic one; empty: none
  std::string address;     // host:channel:target:LUN in the SCSI layer; empty elsewhere
  DriveIdentity identity;  // as sysfs or the portal's INQUIRY gave it, before opening
};

struct Findings {
  std::vector<FoundDrive> drives;
  std::vector<std::string> problems;  // a place that could not be searched, and why
};

// Where sysfs is mounted: $LTOCTL_SYSFS, which only tests set, else /sys.
std::filesystem::path SysfsRoot();

// The tape drives (peripheral type 1) the Linux SCSI layer holds under
// Root: each SCSI generic node paired with the no-rewind tape node of the
// same device, or the tape node alone when the generic one is missing.
std::vector<FoundDrive> SysfsDrives(const std::filesystem::path &root);

// The drives at each place, each once: an iSCSI portal (iscsi://HOST[:PORT])
// gives the tape drives of every target it offers, logged in as Initiator
// (empty: the tool's name); anything else is a device as named. With no
// place, the drives of the Linux SCSI layer.
Findings FindDrives(const std::vector<std::string> &places, const std::string &initiator);

// The places a scan or metrics run searches: its arguments, and -f's device.
// The places named, and -f's device.
std::vector<std::string> PlacesOf(const Options &options, const std::vector<std::string> &named);

// Opens a found drive with the run's options (the driver, the simulated
// drive's profile, the initiator name); nullptr with Failure set.
std::unique_ptr<DriveSession> OpenFound(const Options &options, const FoundDrive &drive,
                                        TracePrinter *trace, OpenFailure *failure);

// What a drive says of itself once it is bound: whether it answers, whether
// a cartridge is in it, its serial number.
struct Presence {
  RequestEnd ready;       // the status request: TEST UNIT READY
  bool answered = false;  // the drive answered it, whatever it said
  Fact<bool> loaded;
  Fact<std::string> serial;
};
Presence LookAt(DriveSession &session, const std::string &command);

// Why nothing was found at Places, for the message.
std::string NothingFound(const std::vector<std::string> &places);

Outcome RunScan(const Options &options, const Command &command, const ScanOptions &scan);

}  // namespace ltoctl
