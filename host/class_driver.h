// A user-space tape class driver: loads the miniclass driver, binds devices
// and runs each request's conversation with the registered routine.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "host/registration.h"
#include "host/request_report.h"
#include "tape_platform.h"
#include "transport.h"

namespace tape {

namespace platform {
struct RequestBlock;
}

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

enum class BindStatus { Bound, InquiryFailed, Refused, NoExtensionInit };

class Device {
 public:
  // Reads the drive's inquiry data, asks VerifyInquiry where registered,
  // and sets up the device extension with ExtensionInit. Observer, when
  // given, is told of the INQUIRY (Why says what for) and watches the
  // device from then on.
  static std::unique_ptr<Device> Bind(const Registration &registration, Transport &transport,
                                      BindStatus *status, ConversationObserver *observer = nullptr,
                                      std::string_view why = "binding");

  ~Device();
  Device(const Device &) = delete;
  Device &operator=(const Device &) = delete;

  // Runs one request; fills Report, when given, with what it did (all but
  // the path, which driver_view.h's RunReported adds). Once the data
  // buffer has grown to what the requests ask for, a request allocates
  // nothing, unless an observer or a report is set.
  RequestResult Run(Request request, void *parameters, RequestReport *report = nullptr);

  // Sends a command the class driver builds itself (the data path's READ
  // and WRITE), with the caller's buffer, once: an observer that watches
  // the data path sees it like a routine's, its data as a bounded prefix
  // and a digest. Allocates nothing unless such an observer is set, and
  // never in proportion to the data.
  ScsiResult Send(const ScsiCommand &command);
  // Sends a command for the host's user, outside any request (Why says
  // what for): the observer sees it with its answer decoded.
  ScsiResult Direct(const ScsiCommand &command, std::string_view why);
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
  RequestResult Converse(Request request, void *parameters, RequestReport *report);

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
// Observer, when given, is told of it (Why says what for).
std::optional<INQUIRYDATA> ReadInquiry(Transport &transport,
                                       ConversationObserver *observer = nullptr,
                                       std::string_view why = {});

}  // namespace tape
