#include "device.h"

#include "names.h"
#include "report.h"
#include "sim/state_file.h"

namespace ltoctl {

namespace {

constexpr std::string_view kSimScheme = "sim";

std::string Printable(const UCHAR *bytes, size_t length) {
  std::string text(reinterpret_cast<const char *>(bytes), length);
  for (char &c : text) {
    if (c < 0x20 || c > 0x7E) c = '.';
  }
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

std::string InquiryName(const INQUIRYDATA &inquiry) {
  return Printable(inquiry.VendorId, sizeof(inquiry.VendorId)) + " " +
         Printable(inquiry.ProductId, sizeof(inquiry.ProductId));
}

}  // namespace

bool ParseDeviceUri(std::string_view uri, DeviceUri *parsed, std::string *error) {
  const size_t colon = uri.find(':');
  if (colon == std::string_view::npos) {
    *error = "device '" + std::string(uri) + "' is not a URI: give sim: or sim:PATH";
    return false;
  }
  parsed->scheme = std::string(uri.substr(0, colon));
  parsed->path = std::string(uri.substr(colon + 1));
  if (parsed->scheme != kSimScheme) {
    *error = "unknown device scheme '" + parsed->scheme + ":' in '" + std::string(uri) +
             "': only sim: (the simulated drive) is supported";
    return false;
  }
  return true;
}

std::unique_ptr<DriveSession> DriveSession::Open(const Options &options, TracePrinter *trace,
                                                 OpenFailure *failure) {
  DeviceUri uri;
  if (!ParseDeviceUri(options.device, &uri, &failure->message)) {
    failure->exitCode = kExitCannotOpen;
    return nullptr;
  }
  std::unique_ptr<DriveSession> session(new DriveSession());
  session->uri_ = options.device;
  session->trace_ = trace;

  const tape::sim::SavedDrive *saved = nullptr;
  if (!uri.path.empty()) {
    std::string error;
    tape::sim::StateStore::Problem problem{};
    session->store_ = tape::sim::StateStore::Open(uri.path, &problem, &error);
    if (session->store_ == nullptr) {
      const bool busy = problem == tape::sim::StateStore::Problem::Busy;
      failure->exitCode = busy ? kExitNotReady : kExitCannotOpen;
      failure->message = busy ? error : "cannot use the state file: " + error;
      return nullptr;
    }
    saved = session->store_->Loaded();
  }
  if (saved != nullptr) {
    if (!options.profile.given.empty()) {
      failure->exitCode = kExitUsage;
      failure->message = Join(options.profile.given, ", ") + ": the simulated drive in " +
                         uri.path +
                         " keeps the profile it was created with (remove the file to start a "
                         "new drive)";
      return nullptr;
    }
    session->sim_ = std::make_unique<tape::sim::SimDrive>(saved->profile);
    session->sim_->State() = saved->state;
  } else {
    session->sim_ = std::make_unique<tape::sim::SimDrive>(options.profile.Build());
  }

  tape::LoadOptions load;
  load.version = options.systemVersion;
  session->registration_ = tape::LoadDriver(load);
  if (!session->registration_.called || session->registration_.status != STATUS_SUCCESS) {
    failure->exitCode = kExitCannotOpen;
    failure->message = "the driver did not load (DriverEntry returned " +
                       Hex(static_cast<uint32_t>(session->registration_.status), 8) + ")";
    return nullptr;
  }

  session->transport_ = std::make_unique<TracingTransport>(*session->sim_, trace);
  session->transport_->SetDirect("binding: the class driver reads the drive's inquiry data");
  tape::BindStatus status{};
  session->device_ = tape::Device::Bind(session->registration_, *session->transport_, &status);
  session->transport_->SetDirect(nullptr);
  switch (status) {
    case tape::BindStatus::Bound:
      break;
    case tape::BindStatus::InquiryFailed:
      failure->exitCode = kExitCannotOpen;
      failure->message = "the drive did not answer INQUIRY";
      return nullptr;
    case tape::BindStatus::Refused: {
      auto inquiry = tape::ReadInquiry(*session->sim_);
      failure->exitCode = kExitCannotOpen;
      failure->message = "the driver does not support the drive '" +
                         (inquiry ? InquiryName(*inquiry) : std::string("?")) +
                         "': its inquiry check refused it";
      return nullptr;
    }
    case tape::BindStatus::NoExtensionInit:
      failure->exitCode = kExitCannotOpen;
      failure->message = "the driver registered no ExtensionInit routine";
      return nullptr;
  }
  session->flagsAtBinding_ = session->View().driveFlags;
  if (trace != nullptr) {
    trace->Note("bound " + InquiryName(session->device_->Inquiry()) + ", DriveFlags " +
                Hex(session->flagsAtBinding_, 8));
    session->device_->SetObserver(trace);
  }
  return session;
}

tape::RequestResult DriveSession::Run(tape::Request request, void *parameters,
                                      std::string_view command) {
  if (trace_ != nullptr) trace_->BeginRequest(tape::RequestName(request), command);
  tape::RequestResult result = device_->Run(request, parameters);
  if (trace_ != nullptr) trace_->EndRequest(result);
  return result;
}

bool DriveSession::Save(std::string *error) {
  if (store_ == nullptr) return true;
  return store_->Save(sim_->GetProfile(), sim_->State(), error);
}

}  // namespace ltoctl
