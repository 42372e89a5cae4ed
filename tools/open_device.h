// Opens the device a user names: the simulated drive (sim:, sim:PATH), a
// drive behind an iSCSI target (iscsi://HOST[:PORT]/TARGET-IQN/LUN) or one
// the Linux SCSI layer holds (/dev/sgN, /dev/nstN).
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "host/transports/iscsi_transport.h"
#include "host/transports/sg_transport.h"
#include "sim/drive.h"
#include "transport.h"

namespace tape {

inline constexpr const char *kDeviceForms =
    "sim:, sim:PATH, iscsi://HOST[:PORT]/TARGET-IQN/LUN, /dev/sgN or /dev/nstN";

// Why a device could not be opened.
enum class OpenFault {
  None,
  Usage,         // options that do not fit the device
  Unknown,       // not a form of device name this knows
  Missing,       // no such device, or nothing answers there
  Busy,          // another user has it
  NotPermitted,  // no right to use it
  NotATape,      // it answers, but is no tape drive
  Failed,        // anything else: the message says what
};

// How the simulated drive starts when it has no state file yet.
struct SimSetup {
  sim::Profile profile;
  // The profile options given, as typed: refused for a drive that already
  // has its state file, which keeps the profile it was made with.
  std::vector<std::string> profileOptions;
  // The tape's speed for data this run, in bytes per second; 0: unpaced.
  uint64_t rate = 0;
  // The run's commands only ask the drive: a drive kept in a file is shared
  // with other runs that ask, not held for changes.
  bool asksOnly = false;
};

// The libraries below the transports; tests put their own in.
struct TransportLibraries {
  std::function<std::unique_ptr<IscsiLibrary>()> iscsi = MakeLibIscsi;
  std::function<std::unique_ptr<PassThroughLibrary>()> passThrough = MakeSgPassThrough;
};

class OpenedDevice {
 public:
  virtual ~OpenedDevice() = default;
  virtual Transport &Link() = 0;
  // The simulated drive, or nullptr for a real one.
  virtual sim::SimDrive *Simulated() { return nullptr; }
  // The unit attentions pending from before the run that opening took (a
  // drive reached through the pass-through), for the report.
  virtual std::vector<ScsiSense> AttentionsAtOpening() const { return {}; }
  // Keeps what must outlive the run: the simulated drive's state. With
  // More, the run goes on holding the drive.
  virtual bool Keep(std::string *error, bool more) {
    (void)error;
    (void)more;
    return true;
  }
};

struct OpenFailure {
  OpenFault fault = OpenFault::None;
  std::string message;
};

// The device's name as every output shows it: an iSCSI password masked.
std::string ShownDeviceName(const std::string &name);

// Text with every URL in it shown as ShownDeviceName shows it: for messages
// that quote what was typed.
std::string WithoutUrlPasswords(const std::string &text);

// Observer, when given, is told of every command sent while opening and
// after it outside a request: the check that a real device is a tape drive,
// and the iSCSI transport's own commands.
// Initiator, when given, is the name an iSCSI device is logged into as.
std::unique_ptr<OpenedDevice> OpenDevice(const std::string &name, const SimSetup &sim,
                                         OpenFailure *failure,
                                         TransportObserver *observer = nullptr,
                                         const TransportLibraries &libraries = {},
                                         const std::string &initiator = {});

}  // namespace tape
