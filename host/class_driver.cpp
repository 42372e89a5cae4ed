/*
 * Loads the driver and runs its requests the way the class driver would, over a Transport that
 * stands for the drive. LoadDriver calls the driver's entry point and fills a Registration.
 * Device::Bind reads INQUIRY data, offers it to VerifyInquiry, then runs ExtensionInit on a zeroed
 * extension. Run and Converse call a request's routine with call numbers 0, 1, 2 and so on.
 * Whatever command the routine builds is sent through a CommandSender, and the mapped status
 * becomes the next call's last status. One request block and one command extension per device are
 * reset and reused by every request.
 */
#include "host/class_driver.h"

#include <algorithm>
#include <cstring>

#include "host/image_loader.h"
#include "host/platform.h"
#include "host/sense.h"
#include "lto.h"

namespace tape {

namespace {

// Stand-ins for the kernel's objects; the driver only passes them on.
struct FakeDriverObject {
  int unused;
} g_driverObject;
wchar_t g_registryPathText[] = L"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\ltotape";
// Length counts the text's bytes without the terminating null and MaximumLength counts them with
// it, hence the one wchar_t of difference.
UNICODE_STRING g_registryPath{sizeof(g_registryPathText) - sizeof(wchar_t),
                              sizeof(g_registryPathText), g_registryPathText};
// The same path for a kernel image, whose WCHAR is 16 bits wide.
char16_t g_imageRegistryPathText[] =
    u"\\Registry\\Machine\\System\\CurrentControlSet\\Services\\ltotape";
// Same layout as the host path, but in 2-byte units, so the byte counts differ from the wchar_t
// path wherever wchar_t is wider.
UNICODE_STRING g_imageRegistryPath{sizeof(g_imageRegistryPathText) - sizeof(char16_t),
                                   sizeof(g_imageRegistryPathText),
                                   reinterpret_cast<WCHAR *>(g_imageRegistryPathText)};

// INQUIRY asks for exactly the record's size, so the copy into the record never runs past it.
constexpr ULONG kInquiryLength = sizeof(INQUIRYDATA);
// Each request starts from these bytes, so a routine reading a field it never wrote sees the
// poison rather than the last request's leftovers.
constexpr uint8_t kCommandExtensionPoison = 0xA5;

struct RequestSlot {
  const char *name;
  // A pointer to member that picks which routine field of the init data serves the request.
  PTAPE_PROCESS_COMMAND_ROUTINE TAPE_INIT_DATA_EX::*slot;
};

// The rows follow the Request order, since both lookups index this table by the request's value; a
// request must be one of these 13.
constexpr RequestSlot kRequestSlots[] = {
    {"prepare", &TAPE_INIT_DATA_EX::Prepare},
    {"erase", &TAPE_INIT_DATA_EX::Erase},
    {"write marks", &TAPE_INIT_DATA_EX::WriteMarks},
    {"get status", &TAPE_INIT_DATA_EX::GetStatus},
    {"create partition", &TAPE_INIT_DATA_EX::CreatePartition},
    {"get position", &TAPE_INIT_DATA_EX::GetPosition},
    {"set position", &TAPE_INIT_DATA_EX::SetPosition},
    {"get drive parameters", &TAPE_INIT_DATA_EX::GetDriveParameters},
    {"set drive parameters", &TAPE_INIT_DATA_EX::SetDriveParameters},
    {"get media parameters", &TAPE_INIT_DATA_EX::GetMediaParameters},
    {"set media parameters", &TAPE_INIT_DATA_EX::SetMediaParameters},
    {"get media types", &TAPE_INIT_DATA_EX::TapeGetMediaTypes},
    {"health query", &TAPE_INIT_DATA_EX::TapeWMIOperations},
};

// With no usable length there is no data phase, whatever the flags say; otherwise the DATA_OUT
// flag alone selects out.
DataDirection DirectionOf(const SCSI_REQUEST_BLOCK &srb, ULONG length) {
  if (length == 0) return DataDirection::None;
  return (srb.SrbFlags & SRB_FLAGS_DATA_OUT) ? DataDirection::Out : DataDirection::In;
}

}  // namespace

// The load scope lives until return, so the entry call runs inside it. An image is called with the
// Windows convention and the 16-bit path; otherwise DriverEntry is called directly.
Registration LoadDriver(const LoadOptions &options) {
  Registration registration;
  registration.image = options.image;
  platform::LoadScope scope(&registration, options);
  auto *driverObject = reinterpret_cast<PDRIVER_OBJECT>(&g_driverObject);
  if (options.image) {
    registration.status = CallRoutine(CallingConvention::Windows, options.image->EntryPoint(),
                                      driverObject, &g_imageRegistryPath);
  } else {
    registration.status = DriverEntry(driverObject, &g_registryPath);
  }
  return registration;
}

const char *RequestName(Request request) {
  return kRequestSlots[static_cast<size_t>(request)].name;
}

PTAPE_PROCESS_COMMAND_ROUTINE RoutineFor(const TAPE_INIT_DATA_EX &data, Request request) {
  return data.*(kRequestSlots[static_cast<size_t>(request)].slot);
}

// The observer sees the command even when it fails. A failed status, or a residual beyond the
// request, yields nothing. For example, a residual of 20 copies all but the last 20 bytes and
// leaves those zero.
std::optional<INQUIRYDATA> ReadInquiry(Transport &transport, ConversationObserver *observer,
                                       std::string_view why) {
  uint8_t cdb[CDB6GENERIC_LENGTH];
  ScsiBuildInquiry(cdb, static_cast<uint16_t>(kInquiryLength));
  std::vector<uint8_t> buffer(kInquiryLength, 0);
  ScsiCommand command{cdb, DataDirection::In, buffer, LTO_DEFAULT_TIMEOUT};
  ScsiResult result = transport.Execute(command);
  if (observer != nullptr) {
    observer->OnCommand(TraceOutside(CommandOrigin::Binding, why, command, result));
  }
  if (MapScsiResult(result) != TAPE_STATUS_SUCCESS || result.residual > kInquiryLength) {
    return std::nullopt;
  }
  // Bytes the drive did not send read as zero.
  INQUIRYDATA inquiry{};
  std::memcpy(&inquiry, buffer.data(), kInquiryLength - result.residual);
  return inquiry;
}

Device::Device(const Registration &registration, Transport &transport)
    : registration_(registration),
      transport_(transport),
      commandExtension_(registration.data.CommandExtensionSize),
      block_(std::make_unique<platform::RequestBlock>()) {}

Device::~Device() = default;

// Steps run in this order: inquiry, then VerifyInquiry when present, then ExtensionInit, which is
// required. Each exit sets status. ExtensionInit receives the device's own copy of the inquiry
// data.
std::unique_ptr<Device> Device::Bind(const Registration &registration, Transport &transport,
                                     BindStatus *status, ConversationObserver *observer,
                                     std::string_view why) {
  auto inquiry = ReadInquiry(transport, observer, why);
  if (!inquiry) {
    *status = BindStatus::InquiryFailed;
    return nullptr;
  }
  const TAPE_INIT_DATA_EX &data = registration.data;
  const CallingConvention convention = registration.Convention();
  if (data.VerifyInquiry != nullptr &&
      !CallRoutine(convention, data.VerifyInquiry, &*inquiry, nullptr)) {
    *status = BindStatus::Refused;
    return nullptr;
  }
  if (data.ExtensionInit == nullptr) {
    *status = BindStatus::NoExtensionInit;
    return nullptr;
  }
  std::unique_ptr<Device> device(new Device(registration, transport));
  device->observer_ = observer;
  device->inquiry_ = *inquiry;
  device->extension_.assign(data.MinitapeExtensionSize, 0);
  CallRoutine(convention, data.ExtensionInit, device->extension_.data(), &device->inquiry_,
              nullptr);
  *status = BindStatus::Bound;
  return device;
}

namespace {

// Sends the command in the request block, retrying unit attentions as
// RetryFlags allows, and returns the class driver's status for it.
class CommandSender {
 public:
  // commands points at the request's counter, which grows once per attempt, retries included.
  CommandSender(Transport &transport, ConversationObserver *observer, RequestReport *report,
                ULONG *commands)
      : transport_(transport), observer_(observer), report_(report), commands_(commands) {}

  TAPE_STATUS Send(platform::RequestBlock &block, ULONG callNumber, ULONG retryFlags,
                   CommandOrigin origin) {
    SCSI_REQUEST_BLOCK &srb = block.srb;
    const ULONG length = block.UsableLength();
    const DataDirection direction = DirectionOf(srb, length);
    const ULONG retries = retryFlags & RETRY_COUNT_MASK;
    // A CdbLength above the array's size is clamped, so neither the command nor its trace reads
    // past the CDB.
    const uint8_t cdbLength = std::min<uint8_t>(srb.CdbLength, sizeof(srb.Cdb));
    // Each attempt restores the full length, because the previous attempt overwrote
    // DataTransferLength with the bytes it moved.
    for (ULONG attempt = 0;; attempt++) {
      srb.DataTransferLength = length;
      CommandTrace trace;
      if (Watched()) {
        trace = Before(block, direction, length, cdbLength);
        trace.origin = origin;
        trace.callNumber = callNumber;
        trace.attempt = attempt;
        trace.retryFlags = retryFlags;
      }
      ScsiCommand command{std::span<const uint8_t>(srb.Cdb, cdbLength), direction,
                          std::span<uint8_t>(block.buffer.get(), length), srb.TimeOutValue};
      ScsiResult result = transport_.Execute(command);
      ++*commands_;
      const TAPE_STATUS status = MapScsiResult(result);
      // A command that never reached the drive, or a residual larger than
      // the buffer, leaves nothing known to have come back.
      const bool counted = result.delivery == Delivery::Delivered && result.residual <= length;
      // For example, with length 64 a residual of 10 leaves 54; a residual of 80, or a time-out,
      // leaves 0.
      srb.DataTransferLength = counted ? length - result.residual : 0;
      srb.ScsiStatus = result.status;
      // Sense data longer than the block's sense buffer is cut to fit.
      const size_t senseLength = std::min<size_t>(result.senseLength, sizeof(block.sense));
      std::copy_n(result.senseData.begin(), senseLength, block.sense);
      srb.SenseInfoBufferLength = static_cast<UCHAR>(senseLength);
      if (Watched()) After(block, result, status, &trace);
      // Only unit attentions are retried, up to the count in the low bits of retryFlags; a count
      // of 2 allows three sends. Any other answer returns the status of this attempt.
      if (!(IsUnitAttention(result) && attempt < retries)) {
        return status;
      }
    }
  }

 private:
  // Traces are built and decoded only when an observer or a report will read them.
  bool Watched() const { return observer_ != nullptr || report_ != nullptr; }

  // The command as it goes out.
  static CommandTrace Before(const platform::RequestBlock &block, DataDirection direction,
                             ULONG length, uint8_t cdbLength) {
    const SCSI_REQUEST_BLOCK &srb = block.srb;
    CommandTrace trace;
    trace.cdb.assign(srb.Cdb, srb.Cdb + cdbLength);
    trace.direction = direction;
    // Only outgoing data is captured before the send, up to kKeptDataBytes; incoming data is
    // captured afterwards.
    if (direction == DataDirection::Out) {
      trace.dataOut.assign(block.buffer.get(),
                           block.buffer.get() + std::min<size_t>(length, kKeptDataBytes));
    }
    trace.requestedLength = length;
    trace.timeoutSeconds = srb.TimeOutValue;
    trace.srbFlags = srb.SrbFlags;
    return trace;
  }

  // Its answer, decoded from all that came back, kept bounded; then told.
  void After(const platform::RequestBlock &block, const ScsiResult &result, TAPE_STATUS status,
             CommandTrace *trace) {
    const bool in = trace->direction == DataDirection::In;
    // The answer spans only the bytes counted as having come back, so decoding never sees stale
    // buffer contents; an outgoing command decodes with no data.
    const std::span<const uint8_t> came(block.buffer.get(), in ? block.srb.DataTransferLength : 0);
    const std::span<const uint8_t> kept = came.first(std::min(came.size(), kKeptDataBytes));
    trace->dataIn.assign(kept.begin(), kept.end());
    trace->result = result;
    trace->status = status;
    trace->facts = DecodeAnswer(trace->cdb, came, result);
    if (report_ != nullptr) report_->Keep(*trace);
    if (observer_ != nullptr) observer_->OnCommand(*trace);
  }

  Transport &transport_;
  ConversationObserver *observer_;
  RequestReport *report_;
  ULONG *commands_;
};

void BuildTestUnitReady(SCSI_REQUEST_BLOCK &srb) {
  srb.CdbLength = CDB6GENERIC_LENGTH;
  // Clearing the whole CDB removes any bytes left from the routine's longer previous command.
  std::memset(srb.Cdb, 0, sizeof(srb.Cdb));
  ScsiBuildTestUnitReady(srb.Cdb);
  srb.DataTransferLength = 0;
}

}  // namespace

ScsiResult Device::Send(const ScsiCommand &command) {
  ScsiResult result = transport_.Execute(command);
  // Data-path commands are traced only for observers that ask for them, unlike Direct, which
  // always traces, with its reason.
  if (observer_ != nullptr && observer_->WatchesDataPath()) {
    observer_->OnCommand(TraceOutside(CommandOrigin::DataPath, {}, command, result));
  }
  return result;
}

ScsiResult Device::Direct(const ScsiCommand &command, std::string_view why) {
  ScsiResult result = transport_.Execute(command);
  if (observer_ != nullptr) {
    observer_->OnCommand(TraceOutside(CommandOrigin::Direct, why, command, result));
  }
  return result;
}

RequestResult Device::Run(Request request, void *parameters, RequestReport *report) {
  // Clearing first means the report holds only this request's commands and result.
  if (report != nullptr) report->Clear();
  RequestResult outcome = Converse(request, parameters, report);
  if (report != nullptr) report->result = outcome;
  return outcome;
}

RequestResult Device::Converse(Request request, void *parameters, RequestReport *report) {
  RequestResult outcome;
  const TAPE_INIT_DATA_EX &data = registration_.data;
  PTAPE_PROCESS_COMMAND_ROUTINE routine = RoutineFor(data, request);
  if (routine == nullptr) {
    outcome.status = TAPE_STATUS_NOT_IMPLEMENTED;
    return outcome;
  }
  platform::RequestBlock &block = *block_;
  // The shared block is reset for every request, and the allocation policy is attached afresh.
  block.Reset();
  block.policy = &allocationPolicy_;
  // A routine must set what it reads of its command extension.
  std::fill(commandExtension_.begin(), commandExtension_.end(), kCommandExtensionPoison);
  void *commandExtensionPointer = commandExtension_.empty() ? nullptr : commandExtension_.data();
  CommandSender sender(transport_, observer_, report, &outcome.commands);

  TAPE_STATUS last = TAPE_STATUS_SUCCESS;
  for (ULONG call = 0; call < kMaxCalls; call++) {
    // Flags, time-out and retries are reset before each call, so a routine's change lasts only for
    // the command it builds on that call.
    block.srb.SrbFlags = kDefaultSrbFlags;
    block.srb.TimeOutValue = data.DefaultTimeOutValue;
    ULONG retryFlags = kDefaultRetries;
    TAPE_STATUS status =
        CallRoutine(registration_.Convention(), routine, extension_.data(), commandExtensionPointer,
                    parameters, &block.srb, call, last, &retryFlags);
    outcome.calls = call + 1;
    if (observer_ != nullptr) {
      observer_->OnCall(CallTrace{call, last, status, retryFlags});
    }
    switch (status) {
      // No command is sent, and the next call sees CALLBACK as its last status.
      case TAPE_STATUS_CALLBACK:
        last = TAPE_STATUS_CALLBACK;
        continue;
      case TAPE_STATUS_SEND_SRB_AND_CALLBACK:
        last = sender.Send(block, call, retryFlags, CommandOrigin::Routine);
        break;
      // The class driver builds the TEST UNIT READY itself, replacing the routine's CDB, and
      // traces it as its own.
      case TAPE_STATUS_CHECK_TEST_UNIT_READY:
        BuildTestUnitReady(block.srb);
        last = sender.Send(block, call, retryFlags, CommandOrigin::ClassDriver);
        break;
      // Any other status is final and becomes the request's result.
      default:
        outcome.status = status;
        return outcome;
    }
    // TapeError may rewrite last through its pointer. Without RETURN_ERRORS the failure ends the
    // request; with it, the next call receives the failed status to act on.
    if (last != TAPE_STATUS_SUCCESS) {
      if (data.TapeError != nullptr) {
        CallRoutine(registration_.Convention(), data.TapeError, extension_.data(), &block.srb,
                    &last);
      }
      if (!(retryFlags & RETURN_ERRORS)) {
        outcome.status = last;
        return outcome;
      }
    }
  }
  // A routine that still wants calls after kMaxCalls is reported as hung, with a device error.
  outcome.hung = true;
  outcome.status = TAPE_STATUS_IO_DEVICE_ERROR;
  return outcome;
}

}  // namespace tape
