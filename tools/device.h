// The drive ltoctl works on: the device URI, the simulated drive and its
// state file, the driver loaded and the device bound through the host.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/class_driver.h"
#include "host/driver_view.h"
#include "tools/arguments.h"
#include "tools/open_device.h"
#include "tools/result.h"
#include "tools/trace.h"

namespace ltoctl {

// The device to use and why it was taken: -f or --device, else $TAPE, else
// the default simulated drive kept in the state directory. Device is empty
// with Error set when that directory cannot be had.
struct DeviceChoice {
  std::string device;
  std::string why;  // "-f: sim:", "from TAPE: /dev/nst0", "no device given: ..."
};
DeviceChoice ChooseDevice(const std::string &given, std::string *error);
std::string ChosenDevice(const std::string &given, std::string *error);

// What a session needs of the command line, and nothing more.
struct SessionOptions {
  std::string device;  // as given; empty: $TAPE, else the default simulated drive
  tape::SystemVersion systemVersion;
  std::string driver;      // a kernel image to load instead of the linked-in driver
  ProfileOptions profile;  // how a new simulated drive is built
  std::string initiator;   // the iSCSI initiator's name; empty: the tool's own
  uint64_t simRate = 0;    // the simulated drive's data rate this run; 0: unpaced
  bool asksOnly = false;   // every command only asks the drive (status, info, ...)

  static SessionOptions Of(const Options &options);
};

// Whether Device names the simulated drive (sim:, sim:PATH): the only one
// the sim command handles.
bool NamesSimulatedDrive(const std::string &device);

// Where the default simulated drive keeps its state: $XDG_STATE_HOME/ltoctl/
// or ~/.local/state/ltoctl/. Empty with Error set when neither is known.
std::string DefaultStatePath(std::string *error);

// The drive's names as its INQUIRY data gives them, printable, without the
// spaces that pad them.
struct DriveIdentity {
  std::string vendor;
  std::string product;
  std::string revision;
};
DriveIdentity IdentityOf(const INQUIRYDATA &inquiry);

// The session's one observer, on the host's seam: each command the host
// sends (in a request, for the tool, binding, on the transport's own) is
// shown in the trace when one is asked for, and what the run learns of
// TapeAlert is noted. Reading the TapeAlert page clears it on the drive: so
// that every report of one run tells the same, the flags each answer of the
// page held are noted for the run, whoever asked (the driver or the tool);
// the answers themselves pass as the drive gave them.
class RunObserver : public tape::ConversationObserver {
 public:
  explicit RunObserver(TracePrinter *trace) : trace_(trace) {}
  // From now on the transport's own commands are not the binding's.
  void Bound() { bound_ = true; }
  void OnCall(const tape::CallTrace &call) override;
  void OnCommand(const tape::CommandTrace &command) override;
  // The data path is watched only for a trace.
  bool WatchesDataPath() const override { return trace_ != nullptr; }

  uint64_t Seen() const { return seen_; }  // bit n-1 is flag n
  bool Read() const { return read_; }      // the drive gave the page in this run
  // How the drive first refused a LOG SENSE in this run (not an attention);
  // empty when it did not.
  const std::string &LogSenseRefused() const { return logSenseRefused_; }

 private:
  void Learn(const tape::CommandTrace &command);

  TracePrinter *trace_;
  bool bound_ = false;
  uint64_t seen_ = 0;
  bool read_ = false;
  std::string logSenseRefused_;
};

// A command the tool sends itself, for what no request of the driver asks.
struct DirectAnswer {
  tape::ScsiResult result;
  std::vector<uint8_t> data;  // what came back
  bool ok() const { return result.delivery == tape::Delivery::Delivered && result.status == 0; }
};

struct OpenFailure {
  int exitCode = 0;
  std::string message;
};

// Who ended a request with Status, from its report: the drive,
// with its answer ("the drive refused LOCATE(10): ILLEGAL REQUEST, invalid
// command operation code (ASC/ASCQ 20/00)"), the path to it, or the driver
// when no command of the request failed so.
Refusal Blame(const tape::RequestReport &report, TAPE_STATUS status, bool hung);

// What the drive said of a command in words: its sense, or how it failed
// to answer.
std::string DriveAnswerText(const tape::ScsiResult &result);
// The additional sense in words, with its codes: "Power on, reset, or bus
// device reset occurred (ASC/ASCQ 29/00)".
std::string AdditionalSenseWords(const ScsiSense &sense);

// The one reading of an answer that ended a command, for every command of
// the tool and every request: the party (the path when nothing came back,
// else the drive), its words and its exit code. Command names the command
// ("LOCATE(10)", "LOG SENSE of the TapeAlert page (0x2E)").
Refusal AnswerRefusal(const tape::ScsiResult &result, const std::string &command);

class DriveSession {
 public:
  // Loads the driver and binds the drive; nullptr with Failure set when that
  // cannot be done. Nothing but INQUIRY is sent before a session exists.
  static std::unique_ptr<DriveSession> Open(const SessionOptions &options, TracePrinter *trace,
                                            OpenFailure *failure);

  // Runs one request through the class driver, traced when asked: how it
  // ended, who refused it, and the commands it sent with their answers.
  RequestEnd Send(tape::Request request, void *parameters, std::string_view command);
  // Sends a command outside the driver (Why says what for), traced when
  // asked, asking for up to Length bytes.
  DirectAnswer Direct(const std::string &why, std::vector<uint8_t> cdb, size_t length);
  // Where the last motion of this run left the tape, as far as the tool
  // knows it (as a tape class driver follows it): past a filemark, at end
  // of data.
  struct Landing {
    bool afterFilemark = false;
    bool atEndOfData = false;
  };
  Landing &Landed() { return landing_; }
  // What the run should be told of the command now running: each unit
  // attention that a request or a direct command met and that was then
  // asked again (the attention's news, not hidden). Taking them clears them.
  std::vector<std::string> TakeWarnings() { return std::exchange(warnings_, {}); }
  // The TapeAlert flags read in this run (bit n-1 for flag n).
  uint64_t TapeAlertSeen() const { return observer_->Seen(); }
  bool TapeAlertRead() const { return observer_->Read(); }
  const std::string &LogSenseRefused() const { return observer_->LogSenseRefused(); }

  tape::Device &Device() { return *device_; }
  // The path to the drive itself, under the tool's own layers: its limits
  // and its word on a command it could not deliver.
  tape::Transport &Path() { return opened_->Link(); }
  const tape::Registration &Registration() const { return registration_; }
  tape::DriverView View() const { return tape::ViewDriver(*device_); }
  ULONG FlagsAtBinding() const { return flagsAtBinding_; }
  // Unit attentions pending from before the run, taken when the device was
  // opened.
  std::vector<ScsiSense> AttentionsAtOpening() const { return opened_->AttentionsAtOpening(); }
  const std::string &Uri() const { return uri_; }
  // The device as outputs name it: its password masked.
  std::string Named() const { return tape::ShownDeviceName(uri_); }
  // The simulated drive behind the session, or nullptr when the device is
  // a real one. The session owns it; operator actions go to it directly.
  tape::sim::SimDrive *Simulated() { return opened_->Simulated(); }

  // Writes the simulated drive's state back to its file, if it has one and
  // the drive changed.
  bool Save(std::string *error, bool more = false);

 private:
  DriveSession() = default;
  // The steps of Open, each false with Failure set when it cannot be done.
  bool OpenLink(const SessionOptions &options, const std::string &device, OpenFailure *failure);
  bool LoadTheDriver(const SessionOptions &options, OpenFailure *failure);
  bool BindTheDrive(OpenFailure *failure);
  RequestEnd SendOnce(tape::Request request, void *parameters, std::string_view command);
  // Binds the drive afresh, so that the driver forgets what it learnt from
  // an answer that was an attention; false when that cannot be done.
  bool BindAgain();
  DirectAnswer DirectOnce(const std::string &why, const std::vector<uint8_t> &cdb, size_t length);

  std::string uri_;
  std::unique_ptr<RunObserver> observer_;  // before the device, which tells it
  std::unique_ptr<tape::OpenedDevice> opened_;
  Landing landing_;
  std::vector<std::string> warnings_;
  tape::Registration registration_;
  std::unique_ptr<tape::Device> device_;
  TracePrinter *trace_ = nullptr;
  ULONG flagsAtBinding_ = 0;
};

}  // namespace ltoctl
