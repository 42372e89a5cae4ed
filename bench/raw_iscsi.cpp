/*
 * Session carries out RawIscsi with the iSCSI library's synchronous calls. Open creates a context,
 * parses the URL, logs in and then tries TEST UNIT READY. Each tape command builds a six-byte CDB
 * and goes through the private Command, which fills a task, attaches the caller's read buffer when
 * given and waits for the answer. Sessions are made only by OpenRawIscsi, which returns one only
 * after Open succeeded, so every command can rely on context_ and url_ being set.
 */
#include "bench/raw_iscsi.h"

#include <cstdlib>
#include <cstring>

extern "C" {
#include <iscsi/iscsi.h>
#include <iscsi/scsi-lowlevel.h>
}

// After the library's headers: some of its enumerators share our macros' names.
#include "scsi.h"

namespace bench {

namespace {

class Session : public RawIscsi {
 public:
  // Each pointer is freed only when set, so a session whose Open stopped early is still torn down.
  ~Session() override {
    if (url_ != nullptr) iscsi_destroy_url(url_);
    if (context_ != nullptr) {
      iscsi_logout_sync(context_);
      iscsi_destroy_context(context_);
    }
  }

  bool Open(const std::string &url, std::string *error) {
    context_ = iscsi_create_context("iqn.2026-12.ltotape:bench");
    if (context_ == nullptr) {
      *error = "cannot create an iSCSI context";
      return false;
    }
    url_ = iscsi_parse_full_url(context_, url.c_str());
    if (url_ == nullptr) {
      *error = iscsi_get_error(context_);
      return false;
    }
    iscsi_set_session_type(context_, ISCSI_SESSION_NORMAL);
    iscsi_set_header_digest(context_, ISCSI_HEADER_DIGEST_NONE_CRC32C);
    iscsi_set_targetname(context_, url_->target);
    if (iscsi_full_connect_sync(context_, url_->portal, url_->lun) != 0) {
      *error = iscsi_get_error(context_);
      return false;
    }
    // The new nexus's reset attention, as the transport takes it at login.
    for (int i = 0; i < 4 && !TestUnitReady(); i++) {
    }
    // Returns true even when all four TEST UNIT READY tries failed; the loop only takes up the
    // reset attention.
    return true;
  }

  bool TestUnitReady() override {
    scsi_task *task = iscsi_testunitready_sync(context_, url_->lun);
    const bool good = task != nullptr && task->status == SCSI_STATUS_GOOD;
    if (task != nullptr) scsi_free_scsi_task(task);
    return good;
  }

  bool Rewind() override {
    // Only the opcode is given; aggregate initialization zeroes the other five bytes.
    unsigned char cdb[CDB6GENERIC_LENGTH] = {SCSIOP_REWIND};
    return Command(cdb, SCSI_XFER_NONE, nullptr, 0);
  }

  bool WriteVariable(const unsigned char *data, unsigned length) override {
    unsigned char cdb[CDB6GENERIC_LENGTH];
    ScsiBuildWrite6(cdb, {.length = length});
    return Command(cdb, SCSI_XFER_WRITE, data, length);
  }

  bool ReadVariable(unsigned length) override {
    unsigned char cdb[CDB6GENERIC_LENGTH];
    ScsiBuildRead6(cdb, {.length = length});
    // No Into buffer and no shortBlock, so a block shorter than Length counts as a failure.
    return Command(cdb, SCSI_XFER_READ, nullptr, length);
  }

  bool ReadVariableInto(unsigned char *buffer, unsigned length) override {
    unsigned char cdb[CDB6GENERIC_LENGTH];
    ScsiBuildRead6(cdb, {.length = length});
    // shortBlock is set, so a block shorter than the Length asked still counts as read.
    return Command(cdb, SCSI_XFER_READ, nullptr, length, buffer, true);
  }

  unsigned LongestBlock() override {
    unsigned char cdb[CDB6GENERIC_LENGTH];
    ScsiBuildReadBlockLimits(cdb);
    unsigned char answer[READ_BLOCK_LIMITS_LENGTH] = {};
    ScsiBlockLimits limits;
    if (!Command(cdb, SCSI_XFER_READ, nullptr, sizeof(answer), answer) ||
        !ScsiReadBlockLimits(answer, sizeof(answer), &limits)) {
      // A refused command and an answer ScsiReadBlockLimits cannot parse both give 0.
      return 0;
    }
    return limits.maximum;
  }

  bool WriteFilemark() override {
    unsigned char cdb[CDB6GENERIC_LENGTH];
    ScsiBuildWriteFilemarks6(cdb, {.count = 1});
    return Command(cdb, SCSI_XFER_NONE, nullptr, 0);
  }

 private:
  // One command of six bytes, waited for; the library frees the task. Read
  // data goes into Into when given, else into the library's own buffer.
  // ShortBlock: CHECK CONDITION with NO SENSE (a block shorter than asked)
  // counts as answered.
  bool Command(const unsigned char (&cdb)[CDB6GENERIC_LENGTH], int direction,
               const unsigned char *data, unsigned length, unsigned char *into = nullptr,
               bool shortBlock = false) {
    // calloc zeroes the whole task, so every field not set below starts at zero.
    auto *task = static_cast<scsi_task *>(std::calloc(1, sizeof(scsi_task)));
    if (task == nullptr) return false;
    std::memcpy(task->cdb, cdb, sizeof(cdb));
    task->cdb_size = sizeof(cdb);
    task->xfer_dir = direction;
    task->expxferlen = static_cast<int>(length);
    if (into != nullptr &&
        scsi_task_add_data_in_buffer(task, static_cast<int>(length), into) != 0) {
      scsi_free_scsi_task(task);
      return false;
    }
    // For a WRITE of 262144 bytes, out carries the caller's data. Reads and commands with no data
    // pass null instead.
    iscsi_data out{};
    out.size = length;
    out.data = const_cast<unsigned char *>(data);  // NOLINT: the library only reads it
    scsi_task *done = iscsi_scsi_command_sync(
        context_, url_->lun, task, direction == SCSI_XFER_WRITE && length > 0 ? &out : nullptr);
    // Suppose READ(6) asks 262144 bytes and the block is shorter. The answer is CHECK CONDITION
    // with NO SENSE, and that counts as good only for ReadVariableInto.
    const bool good =
        done != nullptr && (done->status == SCSI_STATUS_GOOD ||
                            (shortBlock && done->status == SCSI_STATUS_CHECK_CONDITION &&
                             done->sense.key == SCSI_SENSE_NO_SENSE));
    // The task is freed even when the sync call returned null.
    scsi_free_scsi_task(task);
    return good;
  }

  iscsi_context *context_ = nullptr;
  iscsi_url *url_ = nullptr;
};

}  // namespace

std::unique_ptr<RawIscsi> OpenRawIscsi(const std::string &url, std::string *error) {
  auto session = std::make_unique<Session>();
  // On failure the unique_ptr destroys the session, and the destructor frees what Open created.
  if (!session->Open(url, error)) return nullptr;
  return session;
}

}  // namespace bench
