#include "host/transports/iscsi_transport.h"

#include <algorithm>
#include <charconv>
#include <climits>

namespace tape {

namespace {

constexpr std::string_view kScheme = "iscsi://";
constexpr int kAttentionTries = 4;
constexpr uint32_t kAttentionTimeout = 60;
constexpr uint8_t kResetAsc = 0x29;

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

IscsiTransport::IscsiTransport(const IscsiAddress &address, std::unique_ptr<IscsiLibrary> library)
    : address_(address), library_(std::move(library)) {}

IscsiTransport::~IscsiTransport() { library_->Logout(); }

std::unique_ptr<IscsiTransport> IscsiTransport::Open(const IscsiAddress &address,
                                                     std::unique_ptr<IscsiLibrary> library,
                                                     std::string *error) {
  std::unique_ptr<IscsiTransport> transport(new IscsiTransport(address, std::move(library)));
  if (!transport->library_->Login(address, error)) return nullptr;
  transport->ClearNexusAttention();
  transport->connected_ = true;
  return transport;
}

// A new session is a new nexus, which the drive announces with a unit
// attention for power on, reset or nexus loss on the first command. It
// tells of nothing that happened under a request, so it is taken here, as
// an initiator does when it finds a device.
void IscsiTransport::ClearNexusAttention() {
  const uint8_t cdb[6] = {SCSIOP_TEST_UNIT_READY, 0, 0, 0, 0, 0};
  for (int i = 0; i < kAttentionTries; i++) {
    IscsiRequest request;
    request.cdb = cdb;
    request.timeoutSeconds = kAttentionTimeout;
    const IscsiReply reply = library_->Send(address_.lun, request);
    ScsiSense sense;
    if (reply.outcome != IscsiOutcome::Completed || reply.status != SCSISTAT_CHECK_CONDITION ||
        !ScsiDecodeSense(reply.sense.data(), reply.sense.size(), &sense) ||
        sense.key != SCSI_SENSE_UNIT_ATTENTION || sense.asc != kResetAsc) {
      return;
    }
    attentionsCleared_++;
  }
}

bool IscsiTransport::Reconnect() {
  library_->Logout();
  connected_ = library_->Login(address_, &lastError_);
  gone_ = !connected_;
  if (connected_) ClearNexusAttention();
  return connected_;
}

ScsiResult IscsiTransport::Execute(const ScsiCommand &command) {
  ScsiResult result;
  // After a time-out the session was dropped: one try to get it back.
  if (gone_ || (!connected_ && !Reconnect())) {
    result.delivery = Delivery::NoDevice;
    return result;
  }
  IscsiRequest request;
  request.cdb = command.cdb;
  request.data = command.data;
  request.timeoutSeconds = command.timeoutSeconds;
  if (!command.data.empty() && command.direction == DataDirection::In) {
    request.direction = IscsiRequest::Direction::In;
  } else if (!command.data.empty() && command.direction == DataDirection::Out) {
    request.direction = IscsiRequest::Direction::Out;
  }
  const IscsiReply reply = library_->Send(address_.lun, request);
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
  result.SetSense(reply.sense);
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
