// The iSCSI library's calls that the iSCSI transport makes, behind an
// interface of their own so that what the transport does with their answers
// can be tried without a target. Kept apart from the SCSI header, whose
// names the library's own headers also use.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

namespace tape {

// Where the drive is, and who logs in:
// iscsi://[USER[%PASSWORD]@]HOST[:PORT]/TARGET-IQN/LUN.
struct IscsiAddress {
  std::string url;
  std::string host;
  int port = 0;
  std::string portal;  // HOST:PORT
  std::string target;  // the target's IQN
  int lun = 0;
  // CHAP, when a user is given.
  std::string user;
  std::string password;
  // The initiator's name; empty: the tool's own.
  std::string initiator;
  // How long connecting and logging in may take together.
  int loginSeconds = 10;
  // How long logging in again after a lost session may keep trying, so
  // that a target that restarts is found again; 0: one try.
  int reconnectSeconds = 5;
};

// How a command ended below SCSI, as the library reports it.
enum class IscsiOutcome {
  Completed,    // the target answered with a SCSI status
  TimedOut,     // no answer within the command's time-out
  SessionLost,  // the connection broke before the answer came
  Cancelled,    // the library dropped the command
};

// One command: data straight from or into the request's buffer.
struct IscsiRequest {
  std::span<const uint8_t> cdb;
  enum class Direction { None, In, Out } direction = Direction::None;
  std::span<uint8_t> data;
  uint32_t timeoutSeconds = 0;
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
  virtual IscsiReply Send(int lun, const IscsiRequest &request) = 0;
};

std::unique_ptr<IscsiLibrary> MakeLibIscsi();

}  // namespace tape
