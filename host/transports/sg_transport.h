// Commands to a drive the Linux SCSI layer holds, through the SCSI
// pass-through of libsgutils2: /dev/sgN, or a no-rewind tape node /dev/nstN.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "transport.h"

struct sg_pt_base;

namespace tape {

// What a device node is.
struct NodeInfo {
  int error = 0;  // errno of stat, 0 when it exists
  bool characterDevice = false;
  unsigned major = 0;
  unsigned minor = 0;
};

// What the kernel reports of a node's largest transfer: 0 where it
// reports nothing.
struct PathLimits {
  // The reserved buffer of this open node: a transfer within it is always
  // taken. A SCSI generic node is first asked for kWantedReserve.
  uint32_t reservedBytes = 0;
  // The request queue's largest transfer.
  uint32_t queueBytes = 0;
};

// The pass-through calls the transport makes, one each, so that its
// marshalling can be tried without a SCSI device.
class PassThroughLibrary {
 public:
  virtual ~PassThroughLibrary() = default;
  virtual NodeInfo Inspect(const std::string &path) = 0;
  virtual int OpenDevice(const std::string &path, int flags) = 0;  // fd, or -errno
  virtual void CloseDevice(int fd) = 0;
  virtual sg_pt_base *Construct(int fd) = 0;
  virtual void Destruct(sg_pt_base *object) = 0;
  virtual void SetCdb(sg_pt_base *object, const uint8_t *cdb, int length) = 0;
  virtual void SetSense(sg_pt_base *object, uint8_t *sense, int length) = 0;
  virtual void SetDataIn(sg_pt_base *object, uint8_t *data, int length) = 0;
  virtual void SetDataOut(sg_pt_base *object, const uint8_t *data, int length) = 0;
  virtual int Do(sg_pt_base *object, int fd, int timeoutSeconds) = 0;
  virtual int ResultCategory(const sg_pt_base *object) = 0;
  virtual int Status(const sg_pt_base *object) = 0;
  virtual int SenseLength(const sg_pt_base *object) = 0;
  virtual int Residual(const sg_pt_base *object) = 0;
  virtual int OsError(const sg_pt_base *object) = 0;
  virtual int TransportError(const sg_pt_base *object) = 0;  // the host status
  // The kernel's limits for the open node Fd.
  virtual PathLimits Limits(int fd) {
    (void)fd;
    return {};
  }
};

// The reserved buffer asked of a SCSI generic node: enough for a variable
// block of the largest size drives take, where the kernel can give it.
inline constexpr uint32_t kWantedReserve = 16u << 20;

std::unique_ptr<PassThroughLibrary> MakeSgPassThrough();

// Why a device node cannot be used.
enum class NodeFault { None, Missing, Busy, NotPermitted, NotADevice, Rewinding, Failed };

class SgTransport : public Transport {
 public:
  // Opens Path; nullptr with Fault and Error set when it cannot be used.
  static std::unique_ptr<SgTransport> Open(const std::string &path,
                                           std::unique_ptr<PassThroughLibrary> library,
                                           NodeFault *fault, std::string *error);
  ~SgTransport() override;

  ScsiResult Execute(const ScsiCommand &command) override;

  // Takes what the drive holds for this initiator from before the run (power
  // on, a reset, a changed cartridge) with TEST UNIT READY, as the kernel's
  // tape driver does on open and the iSCSI transport after its login, so that
  // no request fails for it. Each command is told to the observer; the unit
  // attentions taken are kept, to be reported once.
  void TakePendingAttentions();
  const std::vector<ScsiSense> &AttentionsTaken() const { return attentions_; }

  // The operating system's or the host adapter's word on the last command
  // that did not reach the drive, for messages.
  const std::string &LastError() const { return lastError_; }
  // The smaller of the node's reserved buffer and its queue's largest
  // transfer, as the kernel reported them when the node was opened.
  uint32_t MaxTransferBytes() const override { return maxTransfer_; }
  // "/dev/sg3: Cannot allocate memory (ENOMEM)" for a command the kernel
  // refused.
  std::string PathError() const override { return pathError_; }

 private:
  SgTransport(std::unique_ptr<PassThroughLibrary> library, int fd, std::string path);
  ScsiResult Answer(sg_pt_base *object, int started, int length, std::span<const uint8_t> sense);

  std::unique_ptr<PassThroughLibrary> library_;
  int fd_;
  std::string path_;
  uint32_t maxTransfer_ = 0;
  std::string lastError_;
  std::string pathError_;
  std::vector<ScsiSense> attentions_;
};

}  // namespace tape
