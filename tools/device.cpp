#include "device.h"

#include <cstdlib>

#include "names.h"
#include "report.h"

namespace ltoctl {

namespace {

constexpr const char *kDefaultDevice = "sim:";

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

std::string ChosenDevice(const Options &options) {
  if (!options.device.empty()) return options.device;
  const char *tape = std::getenv("TAPE");
  if (tape != nullptr && *tape != '\0') return tape;
  return kDefaultDevice;
}

std::unique_ptr<DriveSession> DriveSession::Open(const Options &options, TracePrinter *trace,
                                                 OpenFailure *failure) {
  std::unique_ptr<DriveSession> session(new DriveSession());
  session->uri_ = ChosenDevice(options);
  session->trace_ = trace;

  tape::SimSetup sim;
  sim.profile = options.profile.Build();
  sim.profileOptions = options.profile.given;
  tape::OpenFailure opening;
  session->opened_ = tape::OpenDevice(session->uri_, sim, &opening);
  if (!session->opened_) {
    failure->exitCode = opening.fault == tape::OpenFault::Usage ? kExitUsage : kExitCannotOpen;
    failure->message = opening.message;
    return nullptr;
  }

  tape::LoadOptions load;
  load.version = options.version;
  session->registration_ = tape::LoadDriver(load);
  if (!session->registration_.called || session->registration_.status != STATUS_SUCCESS) {
    failure->exitCode = kExitCannotOpen;
    failure->message = "the driver did not load (DriverEntry returned " +
                       Hex(static_cast<uint32_t>(session->registration_.status), 8) + ")";
    return nullptr;
  }

  tape::Transport &link = session->opened_->Link();
  session->transport_ = std::make_unique<TracingTransport>(link, trace);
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
      auto inquiry = tape::ReadInquiry(link);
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
  session->flagsAtBinding_ = session->Extension().DriveFlags;
  if (trace != nullptr) {
    trace->Note("bound " + InquiryName(session->device_->Inquiry()) + ", DriveFlags " +
                Hex(session->flagsAtBinding_, 8));
    session->device_->SetObserver(trace);
  }
  return session;
}

const LTO_MINITAPE_EXTENSION &DriveSession::Extension() const {
  return *static_cast<const LTO_MINITAPE_EXTENSION *>(
      static_cast<const void *>(device_->ExtensionBytes().data()));
}

tape::RequestResult DriveSession::Run(tape::Request request, void *parameters,
                                      std::string_view command) {
  if (trace_ != nullptr) trace_->BeginRequest(tape::RequestName(request), command);
  tape::RequestResult result = device_->Run(request, parameters);
  if (trace_ != nullptr) trace_->EndRequest(result);
  return result;
}

bool DriveSession::Save(std::string *error) { return opened_->Keep(error); }

}  // namespace ltoctl
