// A user-space tape class driver: loads the miniclass driver, binds devices
// and runs each request's conversation with the registered routine.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/routine_call.h"
#include "tape_platform.h"
#include "transport.h"

namespace tape {

class DriverImage;

namespace platform {
struct RequestBlock;
}

struct SystemVersion {
  ULONG major = 10;
  ULONG minor = 0;
};

// What the class driver took from the registration, as the class driver of
// the reported system version reads it.
struct Registration {
  NTSTATUS status = STATUS_UNSUCCESSFUL;  // what DriverEntry returned
  bool called = false;                    // TapeClassInitialize ran
  bool extended = false;                  // read as the extended record
  SystemVersion version;
  TAPE_INIT_DATA_EX data{};  // legacy reads leave the extended-only fields 0
  const void *driverObject = nullptr;
  const void *registryPath = nullptr;
  // Legacy reads only: the four bytes just before the view, where an
  // extended record keeps InitDataSize.
  ULONG sizeBeforeView = 0;
  // The kernel image the routines live in; null when the driver is linked
  // into this program. Kept mapped while the registration is.
  std::shared_ptr<const DriverImage> image;

  CallingConvention Convention() const {
    return image ? CallingConvention::Windows : CallingConvention::Native;
  }
};

struct LoadOptions {
  SystemVersion version;
  NTSTATUS initializeResult = STATUS_SUCCESS;  // what TapeClassInitialize answers
  std::shared_ptr<const DriverImage> image;    // null: the driver linked in
};

// Calls DriverEntry once and returns what it registered.
Registration LoadDriver(const LoadOptions &options = {});

enum class Request {
  Prepare,
  Erase,
  WriteMarks,
  GetStatus,
  CreatePartition,
  GetPosition,
  SetPosition,
  GetDriveParameters,
  SetDriveParameters,
  GetMediaParameters,
  SetMediaParameters,
  GetMediaTypes,
  WmiOperations,
};

const char *RequestName(Request request);
PTAPE_PROCESS_COMMAND_ROUTINE RoutineFor(const TAPE_INIT_DATA_EX &data, Request request);

inline constexpr ULONG kMaxCalls = 64;
inline constexpr ULONG kDefaultRetries = 3;
inline constexpr ULONG kDefaultSrbFlags = SRB_FLAGS_DATA_IN;

// The data of a data command (the data path's READ and WRITE) in a trace:
// not copied whole, so that tracing keeps memory flat however much moves.
// The trace keeps the first kTracedDataBytes, and of the whole the length
// and a hash, so that it still shows what moved.
inline constexpr size_t kTracedDataBytes = 64;
struct DataDigest {
  uint64_t length = 0;  // bytes moved: out, or known to have come back
  uint64_t hash = 0;    // DataHash of those bytes
};
// 64-bit FNV-1a of Data.
uint64_t DataHash(std::span<const uint8_t> data);

// One command as it went to the drive and came back.
struct CommandTrace {
  ULONG callNumber = 0;
  bool classDriverTestUnitReady = false;  // sent for TAPE_STATUS_CHECK_TEST_UNIT_READY
  ULONG attempt = 0;                      // 0 first, then unit attention retries
  std::vector<uint8_t> cdb;
  DataDirection direction = DataDirection::None;
  // What went out and what came back: whole for a routine's command, the
  // first kTracedDataBytes for a data command, whose digest is set.
  std::vector<uint8_t> dataOut;
  std::vector<uint8_t> dataIn;
  std::optional<DataDigest> digest;
  ULONG requestedLength = 0;
  ULONG timeoutSeconds = 0;
  ULONG srbFlags = 0;
  ULONG retryFlags = 0;
  ScsiResult result;
  TAPE_STATUS status = TAPE_STATUS_SUCCESS;
};

struct CallTrace {
  ULONG callNumber = 0;
  TAPE_STATUS lastStatus = TAPE_STATUS_SUCCESS;
  TAPE_STATUS result = TAPE_STATUS_SUCCESS;
  ULONG retryFlags = 0;
};

// Told of each call of a routine and each command it has sent; as a
// transport's observer, also of the commands the transport sends on its own.
class ConversationObserver : public TransportObserver {
 public:
  virtual void OnCall(const CallTrace &) {}
  virtual void OnCommand(const CommandTrace &) {}
};

struct RequestResult {
  TAPE_STATUS status = TAPE_STATUS_SUCCESS;
  ULONG calls = 0;
  ULONG commands = 0;
  bool hung = false;  // the routine never ended the request
};

// Lets tests refuse a data buffer: called with the allocation's index in the
// request (from 0) and its size; false refuses it.
using AllocationPolicy = std::function<bool(ULONG index, ULONG size)>;

enum class BindStatus { Bound, InquiryFailed, Refused, NoExtensionInit };

class Device {
 public:
  // Reads the drive's inquiry data, asks VerifyInquiry where registered,
  // and sets up the device extension with ExtensionInit.
  static std::unique_ptr<Device> Bind(const Registration &registration, Transport &transport,
                                      BindStatus *status);

  ~Device();
  Device(const Device &) = delete;
  Device &operator=(const Device &) = delete;

  // Runs one request. Once the data buffer has grown to what the requests
  // ask for, a request allocates nothing, unless an observer is set.
  RequestResult Run(Request request, void *parameters);

  // Sends a command the class driver builds itself (the data path's READ
  // and WRITE), with the caller's buffer, once: the observer sees it like a
  // routine's, its data as a bounded prefix and a digest. Allocates nothing
  // unless an observer is set, and never in proportion to the data.
  ScsiResult Send(const ScsiCommand &command);
  // The time-out the driver registered for every command.
  ULONG DefaultTimeout() const { return registration_.data.DefaultTimeOutValue; }

  const INQUIRYDATA &Inquiry() const { return inquiry_; }
  void *Extension() { return extension_.data(); }
  const std::vector<uint8_t> &ExtensionBytes() const { return extension_; }
  const Registration &Registered() const { return registration_; }
  Transport &Drive() { return transport_; }

  void SetObserver(ConversationObserver *observer) { observer_ = observer; }
  void SetAllocationPolicy(AllocationPolicy policy) { allocationPolicy_ = std::move(policy); }

 private:
  Device(const Registration &registration, Transport &transport);

  Registration registration_;
  Transport &transport_;
  INQUIRYDATA inquiry_{};
  std::vector<uint8_t> extension_;
  // Every request's command extension and request block: kept, so that a
  // request does not allocate them.
  std::vector<uint8_t> commandExtension_;
  std::unique_ptr<platform::RequestBlock> block_;
  ConversationObserver *observer_ = nullptr;
  AllocationPolicy allocationPolicy_;
};

// Sends standard INQUIRY through a transport; nullopt when it fails.
std::optional<INQUIRYDATA> ReadInquiry(Transport &transport);

}  // namespace tape
