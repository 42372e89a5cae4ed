#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

#include "host/transports/iscsi_discovery.h"
#include "host/transports/iscsi_library.h"

extern "C" {
#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>
}

namespace tape {

namespace {

constexpr const char *kInitiatorName = "iqn.2026-12.ltotape:ltoctl";
constexpr int kLogoutSeconds = 5;
// How often the library is given a chance to notice its own time-outs.
constexpr int kServiceMs = 250;

using Clock = std::chrono::steady_clock;

// What a connection or login step the library runs on its own came to.
struct Step {
  bool done = false;
  int status = SCSI_STATUS_GOOD;
};

void StepDone(iscsi_context * /*context*/, int status, void * /*data*/, void *step) {
  static_cast<Step *>(step)->done = true;
  static_cast<Step *>(step)->status = status;
}

// How a wait for the library ended.
enum class Waited { Done, TimedOut, Dropped };

// The library's text on one line, without the newline it may end with.
std::string OneLine(const char *text) {
  std::string line = text == nullptr ? "" : text;
  std::replace(line.begin(), line.end(), '\n', ' ');
  while (!line.empty() && line.back() == ' ') line.pop_back();
  return line.empty() ? "no reason given" : line;
}

// Why a TCP connection to Portal failed, in words: from the socket's
// error, or else the library's text.
std::string ConnectFailure(const std::string &portal, int error, const std::string &library) {
  const std::string head = "cannot connect to " + portal + ": ";
  switch (error) {
    case 0:
      return head + library;
    case ECONNREFUSED:
      return head + "the connection was refused (nothing listens there)";
    case EHOSTUNREACH:
    case ENETUNREACH:
    case EHOSTDOWN:
    case ENETDOWN:
      return head + "unreachable (" + std::strerror(error) + ")";
    case ETIMEDOUT:
      return head + "no answer";
    default:
      return head + std::strerror(error);
  }
}

// The library's session, logged in by Login and gone after Logout.
class LibIscsi : public IscsiLibrary {
 public:
  ~LibIscsi() override {
    FreeTask();
    Logout();
  }

  bool Login(const IscsiAddress &address, std::string *error) override {
    Logout();
    const std::string initiator = address.initiator.empty() ? kInitiatorName : address.initiator;
    context_ = iscsi_create_context(initiator.c_str());
    if (context_ == nullptr) {
      *error = "cannot create an iSCSI context";
      return false;
    }
    // A lost session is the transport's to handle: the library must not
    // resend commands on its own.
    iscsi_set_noautoreconnect(context_, 1);
    // Without a target, a discovery session: it only asks what the portal offers.
    const bool discovery = address.target.empty();
    iscsi_set_session_type(context_, discovery ? ISCSI_SESSION_DISCOVERY : ISCSI_SESSION_NORMAL);
    iscsi_set_header_digest(context_, ISCSI_HEADER_DIGEST_NONE_CRC32C);
    if (!discovery) iscsi_set_targetname(context_, address.target.c_str());
    if (!address.user.empty() && iscsi_set_initiator_username_pwd(context_, address.user.c_str(),
                                                                  address.password.c_str()) != 0) {
      *error = "cannot log in as " + address.user;
      Logout();
      return false;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(address.loginSeconds);
    if (!Connect(address.portal, deadline, error) || !LogIn(address, deadline, error)) {
      Logout();
      return false;
    }
    return true;
  }

  void Logout() override {
    FreeTask();
    if (context_ == nullptr) return;
    if (iscsi_is_logged_in(context_)) {
      // A target that no longer answers must not hold the logout.
      iscsi_set_timeout(context_, kLogoutSeconds);
      iscsi_logout_sync(context_);
    }
    iscsi_destroy_context(context_);
    context_ = nullptr;
  }

  IscsiReply Send(int lun, const IscsiRequest &request) override {
    FreeTask();
    if (context_ == nullptr) return Failed(IscsiOutcome::SessionLost, "not logged in");
    int direction = SCSI_XFER_NONE;
    if (request.direction == IscsiRequest::Direction::In) direction = SCSI_XFER_READ;
    if (request.direction == IscsiRequest::Direction::Out) direction = SCSI_XFER_WRITE;
    const int length = static_cast<int>(std::min<size_t>(request.data.size(), INT_MAX));
    if (length == 0) direction = SCSI_XFER_NONE;
    task_ = scsi_create_task(static_cast<int>(request.cdb.size()),
                             const_cast<unsigned char *>(request.cdb.data()), direction, length);
    if (task_ == nullptr) return Failed(IscsiOutcome::Cancelled, "cannot create a SCSI task");
    iscsi_data out{};
    iscsi_data *outData = nullptr;
    if (direction == SCSI_XFER_READ) {
      scsi_task_add_data_in_buffer(task_, length, request.data.data());
    } else if (direction == SCSI_XFER_WRITE) {
      out.size = static_cast<size_t>(length);
      out.data = request.data.data();
      outData = &out;
    }
    iscsi_set_timeout(context_,
                      static_cast<int>(std::min<uint32_t>(request.timeoutSeconds, INT_MAX)));
    if (iscsi_scsi_command_sync(context_, lun, task_, outData) == nullptr) {
      return Failed(IscsiOutcome::SessionLost, iscsi_get_error(context_));
    }
    return Answer();
  }

  // On a discovery session: the names of the targets the portal offers.
  bool Discover(int seconds, std::vector<std::string> *targets, std::string *error) {
    Discovery found;
    if (iscsi_discovery_async(context_, DiscoveryDone, &found) != 0) {
      *error = "cannot ask for the portal's targets: " + OneLine(iscsi_get_error(context_));
      return false;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::seconds(seconds);
    if (Await(found.step, deadline, false) != Waited::Done) {
      *error = "the portal did not answer the question for its targets (SendTargets)";
      return false;
    }
    if (found.step.status != SCSI_STATUS_GOOD) {
      *error = "the portal refused to name its targets: " + OneLine(iscsi_get_error(context_));
      return false;
    }
    *targets = std::move(found.targets);
    return true;
  }

  // On a normal session: the logical units of the target (REPORT LUNS).
  bool ReportLuns(std::vector<int> *luns, std::string *error) {
    constexpr int kLength = 16384;
    scsi_task *task =
        SendOwn([](iscsi_context *context) { return iscsi_reportluns_sync(context, 0, kLength); });
    const auto *list = Unmarshalled<scsi_reportluns_list>(task, "REPORT LUNS", error);
    if (list != nullptr) {
      for (uint32_t i = 0; i < list->num; i++) luns->push_back(list->luns[i]);
    }
    if (task != nullptr) scsi_free_scsi_task(task);
    return list != nullptr;
  }

  // On a normal session: what a logical unit says it is (standard INQUIRY).
  bool Inquire(int lun, IscsiUnit *unit, std::string *error) {
    constexpr int kLength = 96;
    scsi_task *task = SendOwn(
        [lun](iscsi_context *context) { return iscsi_inquiry_sync(context, lun, 0, 0, kLength); });
    const auto *inquiry = Unmarshalled<scsi_inquiry_standard>(task, "INQUIRY", error);
    if (inquiry != nullptr) {
      unit->lun = lun;
      unit->qualifier = static_cast<uint8_t>(inquiry->qualifier);
      unit->deviceType = static_cast<uint8_t>(inquiry->device_type);
      unit->vendor = Trimmed(inquiry->vendor_identification);
      unit->product = Trimmed(inquiry->product_identification);
      unit->revision = Trimmed(inquiry->product_revision_level);
    }
    if (task != nullptr) scsi_free_scsi_task(task);
    return inquiry != nullptr;
  }

 private:
  struct Discovery {
    Step step;
    std::vector<std::string> targets;
  };

  // The list is the library's only while this runs.
  static void DiscoveryDone(iscsi_context * /*context*/, int status, void *data, void *found) {
    auto *discovery = static_cast<Discovery *>(found);
    discovery->step.done = true;
    discovery->step.status = status;
    if (status != SCSI_STATUS_GOOD) return;
    for (const auto *address = static_cast<const iscsi_discovery_address *>(data);
         address != nullptr; address = address->next) {
      if (address->target_name != nullptr) discovery->targets.emplace_back(address->target_name);
    }
  }

  static std::string Trimmed(const char *text) {
    std::string trimmed = text;
    while (!trimmed.empty() && trimmed.back() == ' ') trimmed.pop_back();
    return trimmed;
  }

  // A command of the library's own, sent again while the answer is the
  // unit attention a new session brings.
  template <class Command>
  scsi_task *SendOwn(Command send) {
    constexpr int kTries = 4;
    constexpr int kSeconds = 30;
    iscsi_set_timeout(context_, kSeconds);
    scsi_task *task = nullptr;
    for (int i = 0; i < kTries; i++) {
      if (task != nullptr) scsi_free_scsi_task(task);
      task = send(context_);
      if (task == nullptr || task->status != SCSI_STATUS_CHECK_CONDITION ||
          task->sense.key != SCSI_SENSE_UNIT_ATTENTION) {
        break;
      }
    }
    return task;
  }

  // The answer as the library reads it; nullptr with Error set when there
  // is none.
  template <class Layout>
  const Layout *Unmarshalled(scsi_task *task, const char *command, std::string *error) {
    if (task == nullptr || task->status != SCSI_STATUS_GOOD) {
      *error = std::string(command) + " failed: " + OneLine(iscsi_get_error(context_));
      return nullptr;
    }
    const auto *answer = static_cast<const Layout *>(scsi_datain_unmarshall(task));
    if (answer == nullptr) *error = std::string("the answer to ") + command + " is not readable";
    return answer;
  }

  // Runs the library until Step is done, Deadline passes or the library
  // gives up on the connection. While connecting, the socket's error is
  // kept: the library's text does not tell a refusal from other faults.
  Waited Await(const Step &step, Clock::time_point deadline, bool connecting) {
    while (!step.done) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
      if (left <= 0) return Waited::TimedOut;
      pollfd descriptor{iscsi_get_fd(context_), static_cast<short>(iscsi_which_events(context_)),
                        0};
      const int ready = poll(&descriptor, 1, static_cast<int>(std::min<long>(left, kServiceMs)));
      if (ready < 0 && errno != EINTR) return Waited::Dropped;
      if (connecting && ready > 0) KeepSocketError(descriptor);
      if (iscsi_service(context_, ready > 0 ? descriptor.revents : 0) < 0 && !step.done) {
        return Waited::Dropped;
      }
      if (socketError_ != 0) return Waited::Dropped;
    }
    return Waited::Done;
  }

  void KeepSocketError(const pollfd &descriptor) {
    if ((descriptor.revents & (POLLOUT | POLLERR | POLLHUP)) == 0) return;
    int value = 0;
    socklen_t size = sizeof(value);
    if (getsockopt(descriptor.fd, SOL_SOCKET, SO_ERROR, &value, &size) == 0) socketError_ = value;
  }

  bool Connect(const std::string &portal, Clock::time_point deadline, std::string *error) {
    connect_ = {};
    socketError_ = 0;
    if (iscsi_connect_async(context_, portal.c_str(), StepDone, &connect_) != 0) {
      *error = "cannot connect to " + portal + ": " + OneLine(iscsi_get_error(context_));
      return false;
    }
    switch (Await(connect_, deadline, true)) {
      case Waited::TimedOut:
        *error = "cannot connect to " + portal + ": no answer within the time allowed";
        return false;
      case Waited::Dropped:
        *error = ConnectFailure(portal, socketError_, OneLine(iscsi_get_error(context_)));
        return false;
      case Waited::Done:
        break;
    }
    if (connect_.status != SCSI_STATUS_GOOD) {
      *error = ConnectFailure(portal, socketError_, OneLine(iscsi_get_error(context_)));
      return false;
    }
    return true;
  }

  bool LogIn(const IscsiAddress &address, Clock::time_point deadline, std::string *error) {
    Step login;
    if (iscsi_login_async(context_, StepDone, &login) != 0) {
      *error = "cannot log in to " + address.portal + ": " + OneLine(iscsi_get_error(context_));
      return false;
    }
    switch (Await(login, deadline, false)) {
      case Waited::TimedOut:
        *error = address.portal + " accepted the connection but did not answer the login in " +
                 "time: not an iSCSI target, or one that is stuck";
        return false;
      case Waited::Dropped:
        *error = address.portal + " closed the connection during the login: not an iSCSI " +
                 "target, or one that turns this initiator away";
        return false;
      case Waited::Done:
        break;
    }
    if (login.status == SCSI_STATUS_GOOD) return true;
    *error = "the target refused the login: " + OneLine(iscsi_get_error(context_));
    return false;
  }

  static IscsiReply Failed(IscsiOutcome outcome, std::string error) {
    IscsiReply reply;
    reply.outcome = outcome;
    reply.error = std::move(error);
    return reply;
  }

  // What the task that came back holds: how it ended below SCSI, or the
  // drive's status, sense and residual.
  IscsiReply Answer() {
    switch (task_->status) {
      case SCSI_STATUS_TIMEOUT:
        return Failed(IscsiOutcome::TimedOut, iscsi_get_error(context_));
      case SCSI_STATUS_ERROR:
        return Failed(IscsiOutcome::SessionLost, iscsi_get_error(context_));
      case SCSI_STATUS_CANCELLED:
        return Failed(IscsiOutcome::Cancelled, iscsi_get_error(context_));
      default:
        break;
    }
    IscsiReply reply;
    reply.status = static_cast<uint8_t>(task_->status);
    // The response's data segment: two bytes of length, then the sense.
    if (task_->status == SCSI_STATUS_CHECK_CONDITION && task_->datain.data != nullptr &&
        task_->datain.size >= 2) {
      const size_t senseLength = (size_t{task_->datain.data[0]} << 8) | task_->datain.data[1];
      const size_t held = static_cast<size_t>(task_->datain.size) - 2;
      reply.sense = std::span<const uint8_t>(task_->datain.data + 2, std::min(senseLength, held));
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

  void FreeTask() {
    if (task_ != nullptr) scsi_free_scsi_task(task_);
    task_ = nullptr;
  }

  iscsi_context *context_ = nullptr;
  scsi_task *task_ = nullptr;  // the last command, holding its sense
  // Told when the connection is made, and again when it drops: lives as
  // long as the context.
  Step connect_;
  int socketError_ = 0;  // of the connection being made
};

}  // namespace

std::unique_ptr<IscsiLibrary> MakeLibIscsi() { return std::make_unique<LibIscsi>(); }

bool ListIscsiUnits(const IscsiAddress &portal, IscsiPortalUnits *found, std::string *error) {
  IscsiAddress address = portal;
  address.target.clear();
  std::vector<std::string> targets;
  {
    LibIscsi discovery;
    if (!discovery.Login(address, error) ||
        !discovery.Discover(address.loginSeconds, &targets, error)) {
      return false;
    }
  }
  for (const std::string &target : targets) {
    address.target = target;
    LibIscsi session;
    std::string why;
    std::vector<int> luns;
    if (!session.Login(address, &why) || !session.ReportLuns(&luns, &why)) {
      found->problems.push_back(target + ": " + why);
      continue;
    }
    for (const int lun : luns) {
      IscsiUnit unit;
      unit.target = target;
      if (session.Inquire(lun, &unit, &why)) {
        found->units.push_back(std::move(unit));
      } else {
        found->problems.push_back(target + " LUN " + std::to_string(lun) + ": " + why);
      }
    }
  }
  return true;
}

}  // namespace tape
