// Commands to a drive behind an iSCSI target, on the iSCSI library: one
// session, logged in once, each command's data moved straight from and into
// the request's buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "transport.h"

namespace tape {

// Where the drive is: iscsi://HOST[:PORT]/TARGET-IQN/LUN.
struct IscsiAddress {
  std::string url;
  std::string portal;  // HOST:PORT
  std::string target;  // the target's IQN
  int lun = 0;
};

// How a command ended below SCSI, as the library reports it.
enum class IscsiOutcome {
  Completed,    // the target answered with a SCSI status
  TimedOut,     // no answer within the command's time-out
  SessionLost,  // the connection broke before the answer came
  Cancelled,    // the library dropped the command
};

// What the library gave back for one command.
struct IscsiReply {
  IscsiOutcome outcome = IscsiOutcome::Completed;
  uint8_t status = 0;
  std::span<const uint8_t> sense;  // valid until the next call
  enum class Residual { None, Underflow, Overflow } residualKind = Residual::None;
  uint64_t residual = 0;
  std::string error;  // the library's text when not Completed
};

// The few calls of the iSCSI library the transport makes, so that what it
// does with their answers can be tried without a target.
class IscsiLibrary {
 public:
  virtual ~IscsiLibrary() = default;
  // Connects and logs in; false with Error set when the target cannot be
  // reached or refuses the login.
  virtual bool Login(const IscsiAddress &address, std::string *error) = 0;
  virtual void Logout() = 0;
  virtual IscsiReply Send(int lun, const ScsiCommand &command) = 0;
};

// Reads iscsi://HOST[:PORT]/TARGET-IQN/LUN; false with Error set.
bool ParseIscsiUrl(const std::string &url, IscsiAddress *address, std::string *error);

std::unique_ptr<IscsiLibrary> MakeLibIscsi();

class IscsiTransport : public Transport {
 public:
  // Logs in; nullptr with Error set when that fails.
  static std::unique_ptr<IscsiTransport> Open(const IscsiAddress &address,
                                              std::unique_ptr<IscsiLibrary> library,
                                              std::string *error);
  ~IscsiTransport() override;

  ScsiResult Execute(const ScsiCommand &command) override;

  // Why the last reconnection failed, if one did.
  const std::string &LastError() const { return lastError_; }

 private:
  IscsiTransport(const IscsiAddress &address, std::unique_ptr<IscsiLibrary> library);
  bool Reconnect();

  IscsiAddress address_;
  std::unique_ptr<IscsiLibrary> library_;
  bool connected_ = false;
  bool gone_ = false;  // reconnection failed: the device is not connected
  std::string lastError_;
};

}  // namespace tape
