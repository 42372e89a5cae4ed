/*
 * Sends SCSI commands through the Linux pass-through of libsgutils2, reached only through a
 * PassThroughLibrary so the marshalling can run against a substitute. Open inspects the node and
 * refuses anything but a character device that is not a rewinding tape node. It then opens the
 * node non-blocking and gives the descriptor to the object, which reads the kernel's transfer
 * limits once and closes the descriptor on destruction. Execute builds a fresh pass-through object
 * per command, runs it, lets Answer turn the outcome into a ScsiResult, then frees the object.
 * lastError_ and pathError_ describe the latest command, and attentions_ collects unit attentions
 * across TakePendingAttentions calls.
 */
#include "host/transports/sg_transport.h"

#include <fcntl.h>
#include <linux/fs.h>
#include <scsi/sg.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstring>

extern "C" {
#include <scsi/sg_pt.h>
}

namespace tape {

namespace {

// Open treats a character node of this major whose minor lacks kNoRewindMinorBit as a rewinding
// tape node, and refuses it.
constexpr unsigned kTapeMajor = 9;
constexpr unsigned kNoRewindMinorBit = 0x80;
// Time-outs go down in milliseconds in an int.
constexpr uint32_t kLongestTimeout = INT_MAX / 1000;
// A drive may hold several (a reset, then a changed cartridge).
constexpr int kAttentionTries = 4;
constexpr uint32_t kAttentionTimeout = 60;
constexpr std::string_view kAttentionWhy =
    "the pass-through takes a unit attention pending from before the run";

// Forwards each call unchanged to its sg_pt function in libsgutils2; only Inspect and Limits add
// logic of their own.
class SgPassThrough : public PassThroughLibrary {
 public:
  // Uses stat only, without opening: a missing node reports its errno here and leaves the other
  // fields at their defaults.
  NodeInfo Inspect(const std::string &path) override {
    NodeInfo info;
    struct stat st {};
    if (stat(path.c_str(), &st) != 0) {
      info.error = errno;
      return info;
    }
    info.characterDevice = S_ISCHR(st.st_mode);
    info.major = major(st.st_rdev);
    info.minor = minor(st.st_rdev);
    return info;
  }
  int OpenDevice(const std::string &path, int flags) override {
    return scsi_pt_open_flags(path.c_str(), flags, 0);
  }
  void CloseDevice(int fd) override { scsi_pt_close_device(fd); }
  sg_pt_base *Construct(int fd) override { return construct_scsi_pt_obj_with_fd(fd, 0); }
  void Destruct(sg_pt_base *object) override { destruct_scsi_pt_obj(object); }
  void SetCdb(sg_pt_base *object, const uint8_t *cdb, int length) override {
    set_scsi_pt_cdb(object, cdb, length);
  }
  void SetSense(sg_pt_base *object, uint8_t *sense, int length) override {
    set_scsi_pt_sense(object, sense, length);
  }
  void SetDataIn(sg_pt_base *object, uint8_t *data, int length) override {
    set_scsi_pt_data_in(object, data, length);
  }
  void SetDataOut(sg_pt_base *object, const uint8_t *data, int length) override {
    set_scsi_pt_data_out(object, data, length);
  }
  int Do(sg_pt_base *object, int fd, int timeoutSeconds) override {
    return do_scsi_pt(object, fd, timeoutSeconds, 0);
  }
  int ResultCategory(const sg_pt_base *object) override {
    return get_scsi_pt_result_category(object);
  }
  int Status(const sg_pt_base *object) override { return get_scsi_pt_status_response(object); }
  int SenseLength(const sg_pt_base *object) override { return get_scsi_pt_sense_len(object); }
  int Residual(const sg_pt_base *object) override { return get_scsi_pt_resid(object); }
  int OsError(const sg_pt_base *object) override { return get_scsi_pt_os_err(object); }
  int TransportError(const sg_pt_base *object) override {
    return get_scsi_pt_transport_err(object);
  }
  // The result of the set request is ignored; the following get reports whatever size the kernel
  // granted, and only a positive answer is kept, so 0 stays "not reported".
  PathLimits Limits(int fd) override {
    PathLimits limits;
    // A generic node grows its reserved buffer when asked; a tape node
    // answers with its queue's limit.
    int wanted = static_cast<int>(kWantedReserve);
    (void)ioctl(fd, SG_SET_RESERVED_SIZE, &wanted);
    int reserved = 0;
    if (ioctl(fd, SG_GET_RESERVED_SIZE, &reserved) == 0 && reserved > 0) {
      limits.reservedBytes = static_cast<uint32_t>(reserved);
    }
    // The generic node answers in bytes.
    int queue = 0;
    // Asked on the same descriptor; a failing or non-positive answer leaves queueBytes at 0.
    if (ioctl(fd, BLKSECTGET, &queue) == 0 && queue > 0) {
      limits.queueBytes = static_cast<uint32_t>(queue);
    }
    return limits;
  }
};

// The smaller of the limits the kernel reported; 0 when it reported none.
uint32_t SmallerLimit(const PathLimits &limits) {
  // Example: reserved 16 MiB and queue 1 MiB give 1 MiB; reserved 0 and queue 512 KiB give 512
  // KiB; both 0 give 0.
  if (limits.reservedBytes == 0) return limits.queueBytes;
  if (limits.queueBytes == 0) return limits.reservedBytes;
  return std::min(limits.reservedBytes, limits.queueBytes);
}

// "Cannot allocate memory (ENOMEM)".
std::string ErrnoText(int error) {
  // strerrorname_np may give null for an unknown number, and then the text falls back to "errno
  // N".
  const char *name = strerrorname_np(error);
  return std::string(std::strerror(error)) + " (" +
         (name != nullptr ? name : "errno " + std::to_string(error)) + ")";
}

// The SCSI layer's host status: how far the command got.
struct HostStatus {
  int code;
  const char *name;
  Delivery delivery;
};

// Answer scans these rows for the transport error's host code; a code not listed keeps the generic
// message and Delivery::Failed.
constexpr std::array kHostStatuses{
    HostStatus{0x01, "no connection", Delivery::NoDevice},
    HostStatus{0x02, "bus busy", Delivery::Busy},
    HostStatus{0x03, "timed out", Delivery::Timeout},
    HostStatus{0x04, "bad target", Delivery::NoDevice},
    HostStatus{0x05, "aborted", Delivery::Failed},
    HostStatus{0x06, "parity error", Delivery::Failed},
    HostStatus{0x07, "host adapter error", Delivery::Failed},
    HostStatus{0x08, "bus reset", Delivery::Reset},
    HostStatus{0x09, "unexpected interrupt", Delivery::Failed},
    HostStatus{0x0B, "soft error, retry", Delivery::Busy},
    HostStatus{0x0C, "retry at once", Delivery::Busy},
    HostStatus{0x0D, "requeue", Delivery::Busy},
    HostStatus{0x0E, "transport disrupted", Delivery::Reset},
    HostStatus{0x0F, "transport failed fast", Delivery::NoDevice},
    HostStatus{0x10, "target failure", Delivery::Failed},
    HostStatus{0x11, "nexus failure", Delivery::Reset},
    HostStatus{0x12, "allocation failure", Delivery::Failed},
    HostStatus{0x13, "medium error", Delivery::Failed},
};

// Classifies the errno of a command that never reached the drive; anything unlisted counts as a
// plain failure.
Delivery FromOsError(int error) {
  switch (error) {
    case ENODEV:
    case ENXIO:
    case ENOENT:
      return Delivery::NoDevice;
    case EBUSY:
    case EAGAIN:
      return Delivery::Busy;
    case ETIMEDOUT:
      return Delivery::Timeout;
    default:
      return Delivery::Failed;
  }
}

// Serves both the errno of stat and the negated return of the open, so a path that is missing
// reads the same from either.
NodeFault FaultOfOpen(int error) {
  switch (error) {
    case ENOENT:
    case ENODEV:
    case ENXIO:
      return NodeFault::Missing;
    case EBUSY:
      return NodeFault::Busy;
    case EACCES:
    case EPERM:
    case EROFS:
      return NodeFault::NotPermitted;
    default:
      return NodeFault::Failed;
  }
}

std::string FaultText(const std::string &path, NodeFault fault, int error) {
  switch (fault) {
    case NodeFault::Missing:
      return path + ": no such device";
    case NodeFault::Busy:
      return path + ": the device is busy (another program has it open)";
    case NodeFault::NotPermitted:
      return path + ": not permitted to open the device for reading and writing (" +
             std::strerror(error) + ")";
    default:
      return path + ": cannot open: " + std::strerror(error);
  }
}

}  // namespace

std::unique_ptr<PassThroughLibrary> MakeSgPassThrough() {
  return std::make_unique<SgPassThrough>();
}

// maxTransfer_ is initialised from library_ and fd_, which works because both are declared, and so
// initialised, before it.
SgTransport::SgTransport(std::unique_ptr<PassThroughLibrary> library, int fd, std::string path)
    : library_(std::move(library)),
      fd_(fd),
      path_(std::move(path)),
      maxTransfer_(SmallerLimit(library_->Limits(fd_))) {}

// The transport owns the descriptor from Open; this is the only place it is closed.
SgTransport::~SgTransport() { library_->CloseDevice(fd_); }

std::unique_ptr<SgTransport> SgTransport::Open(const std::string &path,
                                               std::unique_ptr<PassThroughLibrary> library,
                                               NodeFault *fault, std::string *error) {
  const NodeInfo node = library->Inspect(path);
  if (node.error != 0) {
    *fault = FaultOfOpen(node.error);
    *error = FaultText(path, *fault, node.error);
    return nullptr;
  }
  if (!node.characterDevice) {
    *fault = NodeFault::NotADevice;
    *error = path + ": not a device node (give /dev/sgN or /dev/nstN)";
    return nullptr;
  }
  // Closing a rewinding tape node rewinds the tape: every run would lose
  // its place.
  if (node.major == kTapeMajor && (node.minor & kNoRewindMinorBit) == 0) {
    *fault = NodeFault::Rewinding;
    *error = path +
             ": a rewinding tape device, which rewinds the tape each time it is closed; use the "
             "no-rewind /dev/nstN of the drive, or its /dev/sgN";
    return nullptr;
  }
  // Non-blocking: a tape node opens with no cartridge in the drive too.
  const int fd = library->OpenDevice(path, O_RDWR | O_NONBLOCK);
  if (fd < 0) {
    // OpenDevice reports failure as a negated errno: -EBUSY becomes EBUSY and so NodeFault::Busy.
    const int errorNumber = -fd;
    *fault = FaultOfOpen(errorNumber);
    *error = FaultText(path, *fault, errorNumber);
    return nullptr;
  }
  *fault = NodeFault::None;
  return std::unique_ptr<SgTransport>(new SgTransport(std::move(library), fd, path));
}

// A unit attention tells of something that happened before this run, which
// no request of it can act on: passed on, it would fail the first command
// after every power on or reset.
void SgTransport::TakePendingAttentions() {
  // Sends up to kAttentionTries TEST UNIT READY commands without data and reports each one to the
  // observer. It stops at the first result that carries no unit attention.
  uint8_t cdb[CDB6GENERIC_LENGTH];
  ScsiBuildTestUnitReady(cdb);
  const ScsiCommand command{cdb, DataDirection::None, {}, kAttentionTimeout};
  for (int i = 0; i < kAttentionTries; i++) {
    const ScsiResult result = Execute(command);
    TellOwnCommand(kAttentionWhy, command, result);
    ScsiSense sense;
    if (!result.UnitAttention(&sense)) return;
    attentions_.push_back(sense);
  }
}

// What the layers made of the command Do started: how far it got, or the
// drive's status, sense and residual.
ScsiResult SgTransport::Answer(sg_pt_base *object, int started, int length,
                               std::span<const uint8_t> sense) {
  // Checks run in a fixed order: a negative start or an OS error first, then a time-out, any other
  // refusal, a transport error, and only then the drive's own status.
  ScsiResult result;
  const int category = library_->ResultCategory(object);
  if (started < 0 || category == SCSI_PT_RESULT_OS_ERR) {
    // A negative start already carries the negated errno; otherwise the pass-through object holds
    // the OS error.
    const int error = started < 0 ? -started : library_->OsError(object);
    lastError_ = std::strerror(error);
    // Only this branch writes a specific pathError_, with the errno's name; Execute adds a generic
    // one for every other undelivered result.
    pathError_ = path_ + ": " + ErrnoText(error);
    result.delivery = FromOsError(error);
  } else if (started == SCSI_PT_DO_TIMEOUT) {
    lastError_ = "timed out";
    result.delivery = Delivery::Timeout;
  } else if (started != 0) {
    lastError_ = "the pass-through refused the command";
    result.delivery = Delivery::Failed;
  } else if (category == SCSI_PT_RESULT_TRANSPORT_ERR) {
    const int host = library_->TransportError(object);
    lastError_ = "the SCSI driver reported an error";
    result.delivery = Delivery::Failed;
    // No break: host codes are unique in the table, so at most one row overwrites the defaults set
    // above.
    for (const HostStatus &row : kHostStatuses) {
      if (row.code != host) continue;
      lastError_ = std::string("host adapter: ") + row.name;
      result.delivery = row.delivery;
    }
  } else {
    result.status = static_cast<uint8_t>(library_->Status(object));
    const int senseLength = library_->SenseLength(object);
    // Sense is copied only when the category says sense data came back, and never more than the
    // buffer Execute supplied, even if the reported length is larger.
    if (category == SCSI_PT_RESULT_SENSE && senseLength > 0) {
      result.SetSense(std::span<const uint8_t>(sense).first(
          std::min(static_cast<size_t>(senseLength), sense.size())));
    }
    // The SCSI layer counts what did not move; it has no word for a drive
    // that had more than the buffer held.
    const int residual = library_->Residual(object);
    // A residual larger than the buffer is clamped to it: a residual of 70000 on a 65536-byte read
    // gives 65536; zero or a negative value leaves the default.
    if (residual > 0) result.residual = static_cast<uint32_t>(std::min(residual, length));
  }
  return result;
}

ScsiResult SgTransport::Execute(const ScsiCommand &command) {
  // Cleared first so a path error left from an earlier command is never reported for this one.
  pathError_.clear();
  sg_pt_base *object = library_->Construct(fd_);
  if (object == nullptr) {
    lastError_ = "cannot set up a pass-through command";
    pathError_ = path_ + ": " + lastError_;
    ScsiResult result;
    result.delivery = Delivery::Failed;
    return result;
  }
  // The sense buffer lives on this frame until Answer has copied from it, and the object is
  // destroyed only after that.
  std::array<uint8_t, SCSI_SENSE_BUFFER_LENGTH> sense{};  // SetSense keeps what fits
  // Data larger than INT_MAX bytes is submitted as INT_MAX, the most the int-based calls accept.
  const int length = static_cast<int>(std::min<size_t>(command.data.size(), INT_MAX));
  library_->SetCdb(object, command.cdb.data(), static_cast<int>(command.cdb.size()));
  library_->SetSense(object, sense.data(), static_cast<int>(sense.size()));
  // No data phase is set when there is no data or the direction is None, even for a non-empty
  // buffer.
  if (length > 0 && command.direction == DataDirection::In) {
    library_->SetDataIn(object, command.data.data(), length);
  } else if (length > 0 && command.direction == DataDirection::Out) {
    library_->SetDataOut(object, command.data.data(), length);
  }
  // Example: a request of 3000000 seconds goes down as 2147483, INT_MAX / 1000.
  const int timeout = static_cast<int>(std::min(command.timeoutSeconds, kLongestTimeout));
  const int started = library_->Do(object, fd_, timeout);
  ScsiResult result = Answer(object, started, length, sense);
  // Destroyed only after Answer, which still reads status, sense length and residual from the
  // object.
  library_->Destruct(object);
  // Every undelivered result leaves a path error; the OS-error branch of Answer has already set a
  // more specific one.
  if (result.delivery != Delivery::Delivered && pathError_.empty()) {
    pathError_ = path_ + ": " + lastError_;
  }
  return result;
}

}  // namespace tape
