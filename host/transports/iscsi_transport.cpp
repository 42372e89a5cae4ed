#include "iscsi_transport.h"

extern "C" {
#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>
}

#include <algorithm>
#include <charconv>
#include <climits>

#include "sense.h"

namespace tape {

namespace {

constexpr std::string_view kScheme = "iscsi://";
constexpr const char *kInitiatorName = "iqn.2026-12.ltotape:ltoctl";

// The library's session, logged in by Login and gone after Logout.
class LibIscsi : public IscsiLibrary {
 public:
  ~LibIscsi() override { Logout(); }

  bool Login(const IscsiAddress &address, std::string *error) override {
    Logout();
    context_ = iscsi_create_context(kInitiatorName);
    if (context_ == nullptr) {
      *error = "cannot create an iSCSI context";
      return false;
    }
    // A lost session is the transport's to handle: the library must not
    // resend commands on its own.
    iscsi_set_noautoreconnect(context_, 1);
    iscsi_set_session_type(context_, ISCSI_SESSION_NORMAL);
    iscsi_set_header_digest(context_, ISCSI_HEADER_DIGEST_NONE_CRC32C);
    iscsi_set_targetname(context_, address.target.c_str());
    if (iscsi_connect_sync(context_, address.portal.c_str()) != 0) {
      *error = "cannot connect to " + address.portal + ": " + iscsi_get_error(context_);
      Logout();
      return false;
    }
    if (iscsi_login_sync(context_) != 0) {
      *error = "the target refused the login: " + std::string(iscsi_get_error(context_));
      Logout();
      return false;
    }
    return true;
  }

  void Logout() override {
    if (context_ == nullptr) return;
    if (iscsi_is_logged_in(context_)) iscsi_logout_sync(context_);
    iscsi_destroy_context(context_);
    context_ = nullptr;
  }

  IscsiReply Send(int lun, const ScsiCommand &command) override {
    IscsiReply reply;
    FreeTask();
    if (context_ == nullptr) {
      reply.outcome = IscsiOutcome::SessionLost;
      reply.error = "not logged in";
      return reply;
    }
    int direction = SCSI_XFER_NONE;
    if (!command.data.empty()) {
      direction = command.direction == DataDirection::Out ? SCSI_XFER_WRITE : SCSI_XFER_READ;
    }
    if (direction == SCSI_XFER_NONE || command.data.size() > INT_MAX) {
      direction = SCSI_XFER_NONE;
    }
    const int length = direction == SCSI_XFER_NONE ? 0 : static_cast<int>(command.data.size());
    task_ = scsi_create_task(static_cast<int>(command.cdb.size()),
                             const_cast<unsigned char *>(command.cdb.data()), direction, length);
    if (task_ == nullptr) {
      reply.outcome = IscsiOutcome::Cancelled;
      reply.error = "cannot create a SCSI task";
      return reply;
    }
    iscsi_data out{};
    iscsi_data *outData = nullptr;
    if (direction == SCSI_XFER_READ) {
      scsi_task_add_data_in_buffer(task_, length, command.data.data());
    } else if (direction == SCSI_XFER_WRITE) {
      out.size = length;
      out.data = command.data.data();
      outData = &out;
    }
    iscsi_set_timeout(context_,
                      static_cast<int>(std::min<uint32_t>(command.timeoutSeconds, INT_MAX)));
    scsi_task *answered = iscsi_scsi_command_sync(context_, lun, task_, outData);
    if (answered == nullptr) {
      reply.outcome = IscsiOutcome::SessionLost;
      reply.error = iscsi_get_error(context_);
      return reply;
    }
    switch (task_->status) {
      case SCSI_STATUS_TIMEOUT:
        reply.outcome = IscsiOutcome::TimedOut;
        reply.error = iscsi_get_error(context_);
        return reply;
      case SCSI_STATUS_ERROR:
        reply.outcome = IscsiOutcome::SessionLost;
        reply.error = iscsi_get_error(context_);
        return reply;
      case SCSI_STATUS_CANCELLED:
        reply.outcome = IscsiOutcome::Cancelled;
        reply.error = iscsi_get_error(context_);
        return reply;
      default:
        break;
    }
    reply.status = static_cast<uint8_t>(task_->status);
    // The response's data segment: two bytes of length, then the sense.
    if (task_->status == SCSI_STATUS_CHECK_CONDITION && task_->datain.data != nullptr &&
        task_->datain.size >= 2) {
      const size_t length = (size_t{task_->datain.data[0]} << 8) | task_->datain.data[1];
      const size_t held = static_cast<size_t>(task_->datain.size) - 2;
      reply.sense = std::span<const uint8_t>(task_->datain.data + 2, std::min(length, held));
    }
    switch (task_->residual_status) {
      case SCSI_RESIDUAL_UNDERFLOW:
        reply.residualKind = IscsiReply::Residual::Underflow;
        break;
      case SCSI_RESIDUAL_OVERFLOW:
        reply.residualKind = IscsiReply::Residual::Overflow;
        break;
      default:
        break;
    }
    reply.residual = task_->residual;
    return reply;
  }

 private:
  void FreeTask() {
    if (task_ != nullptr) scsi_free_scsi_task(task_);
    task_ = nullptr;
  }

  iscsi_context *context_ = nullptr;
  scsi_task *task_ = nullptr;  // the last command, holding its sense
};

}  // namespace

bool ParseIscsiUrl(const std::string &url, IscsiAddress *address, std::string *error) {
  const std::string form = "iscsi://HOST[:PORT]/TARGET-IQN/LUN";
  if (url.rfind(kScheme, 0) != 0) {
    *error = "'" + url + "' is not an iSCSI URL (" + form + ")";
    return false;
  }
  const std::string rest = url.substr(kScheme.size());
  const size_t hostEnd = rest.find('/');
  const size_t lunStart = rest.rfind('/');
  if (hostEnd == std::string::npos || hostEnd == 0 || lunStart == hostEnd) {
    *error = "'" + url + "' lacks a part: give " + form;
    return false;
  }
  std::string portal = rest.substr(0, hostEnd);
  if (portal.find('@') != std::string::npos) {
    *error = "'" + url + "': logging in with a user name is not supported";
    return false;
  }
  const std::string target = rest.substr(hostEnd + 1, lunStart - hostEnd - 1);
  const std::string lunText = rest.substr(lunStart + 1);
  int lun = -1;
  auto [end, ec] = std::from_chars(lunText.data(), lunText.data() + lunText.size(), lun);
  if (target.empty() || lunText.empty() || ec != std::errc() ||
      end != lunText.data() + lunText.size() || lun < 0 || lun > 255) {
    *error = "'" + url + "': the target IQN and a LUN from 0 to 255 are needed: give " + form;
    return false;
  }
  // The port is the iSCSI one unless given; a bracketed IPv6 host keeps its
  // colons.
  const size_t bracket = portal.rfind(']');
  const size_t colon = portal.rfind(':');
  if (colon == std::string::npos || (bracket != std::string::npos && colon < bracket)) {
    portal += ":3260";
  }
  address->url = url;
  address->portal = portal;
  address->target = target;
  address->lun = lun;
  return true;
}

std::unique_ptr<IscsiLibrary> MakeLibIscsi() { return std::make_unique<LibIscsi>(); }

IscsiTransport::IscsiTransport(const IscsiAddress &address, std::unique_ptr<IscsiLibrary> library)
    : address_(address), library_(std::move(library)) {}

IscsiTransport::~IscsiTransport() { library_->Logout(); }

std::unique_ptr<IscsiTransport> IscsiTransport::Open(const IscsiAddress &address,
                                                     std::unique_ptr<IscsiLibrary> library,
                                                     std::string *error) {
  std::unique_ptr<IscsiTransport> transport(new IscsiTransport(address, std::move(library)));
  if (!transport->library_->Login(address, error)) return nullptr;
  transport->connected_ = true;
  return transport;
}

bool IscsiTransport::Reconnect() {
  library_->Logout();
  connected_ = library_->Login(address_, &lastError_);
  gone_ = !connected_;
  return connected_;
}

ScsiResult IscsiTransport::Execute(const ScsiCommand &command) {
  ScsiResult result;
  // After a time-out the session was dropped: one try to get it back.
  if (gone_ || (!connected_ && !Reconnect())) {
    result.delivery = Delivery::NoDevice;
    return result;
  }
  const IscsiReply reply = library_->Send(address_.lun, command);
  switch (reply.outcome) {
    case IscsiOutcome::Completed:
      break;
    case IscsiOutcome::TimedOut:
      // The target may still answer; a new session starts clean.
      library_->Logout();
      connected_ = false;
      result.delivery = Delivery::Timeout;
      return result;
    case IscsiOutcome::SessionLost:
    case IscsiOutcome::Cancelled:
      // Whether the drive carried the command out is unknown, so it is not
      // sent again: the request learns of a reset, as on a bus.
      lastError_ = reply.error;
      result.delivery = Reconnect() ? Delivery::Reset : Delivery::NoDevice;
      return result;
  }
  result.status = reply.status;
  SetSense(&result, reply.sense);
  const uint64_t length = command.data.size();
  switch (reply.residualKind) {
    case IscsiReply::Residual::None:
      break;
    case IscsiReply::Residual::Underflow:
      result.residual = static_cast<uint32_t>(std::min(reply.residual, length));
      break;
    case IscsiReply::Residual::Overflow:
      result.overrun = true;
      break;
  }
  return result;
}

}  // namespace tape
