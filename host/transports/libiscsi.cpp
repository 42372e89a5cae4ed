#include <algorithm>
#include <climits>
#include <cstddef>

#include "host/transports/iscsi_library.h"

extern "C" {
#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>
}

namespace tape {

namespace {

constexpr const char *kInitiatorName = "iqn.2026-12.ltotape:ltoctl";

// The library's session, logged in by Login and gone after Logout.
class LibIscsi : public IscsiLibrary {
 public:
  ~LibIscsi() override {
    FreeTask();
    Logout();
  }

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
    FreeTask();
    if (context_ == nullptr) return;
    if (iscsi_is_logged_in(context_)) iscsi_logout_sync(context_);
    iscsi_destroy_context(context_);
    context_ = nullptr;
  }

  IscsiReply Send(int lun, const IscsiRequest &request) override {
    IscsiReply reply;
    FreeTask();
    if (context_ == nullptr) {
      reply.outcome = IscsiOutcome::SessionLost;
      reply.error = "not logged in";
      return reply;
    }
    int direction = SCSI_XFER_NONE;
    if (request.direction == IscsiRequest::Direction::In) direction = SCSI_XFER_READ;
    if (request.direction == IscsiRequest::Direction::Out) direction = SCSI_XFER_WRITE;
    const int length = static_cast<int>(std::min<size_t>(request.data.size(), INT_MAX));
    if (length == 0) direction = SCSI_XFER_NONE;
    task_ = scsi_create_task(static_cast<int>(request.cdb.size()),
                             const_cast<unsigned char *>(request.cdb.data()), direction, length);
    if (task_ == nullptr) {
      reply.outcome = IscsiOutcome::Cancelled;
      reply.error = "cannot create a SCSI task";
      return reply;
    }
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

 private:
  void FreeTask() {
    if (task_ != nullptr) scsi_free_scsi_task(task_);
    task_ = nullptr;
  }

  iscsi_context *context_ = nullptr;
  scsi_task *task_ = nullptr;  // the last command, holding its sense
};

}  // namespace

std::unique_ptr<IscsiLibrary> MakeLibIscsi() { return std::make_unique<LibIscsi>(); }

}  // namespace tape
