#include "device.h"

#include <cstdlib>

#include "names.h"
#include "report.h"
#include "transports/sense_text.h"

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

std::string DriveAnswerText(const tape::ScsiResult &result) {
  switch (result.delivery) {
    case tape::Delivery::Timeout:
      return "no answer within its time-out";
    case tape::Delivery::NoDevice:
      return "the device is not connected";
    case tape::Delivery::Reset:
      return "the connection was reset under it";
    case tape::Delivery::Busy:
      return "the path to the drive was busy";
    case tape::Delivery::Failed:
      return "the path to the drive failed it";
    case tape::Delivery::Delivered:
      break;
  }
  ScsiSense sense;
  if (result.status == SCSISTAT_CHECK_CONDITION && result.DecodeSense(&sense)) {
    return std::string(SenseKeyName(sense.key)) + ", " +
           tape::AdditionalSenseText(sense.asc, sense.ascq) + " (ASC/ASCQ " +
           HexBytes(&sense.asc, 1, 1) + "/" + HexBytes(&sense.ascq, 1, 1) + ")";
  }
  return "status " + Hex(result.status, 2);
}

std::string DriveRefusal(const std::vector<tape::CommandTrace> &commands, TAPE_STATUS status) {
  if (status == TAPE_STATUS_SUCCESS) return {};
  for (auto it = commands.rbegin(); it != commands.rend(); ++it) {
    if (it->status != status) continue;
    const std::string name = ScsiCommandName(it->cdb);
    if (it->result.delivery != tape::Delivery::Delivered) {
      return name + " got no answer: " + DriveAnswerText(it->result);
    }
    ScsiSense sense;
    if (it->result.DecodeSense(&sense) && sense.key == SCSI_SENSE_ILLEGAL_REQUEST) {
      return "the drive refused " + name + ": " + DriveAnswerText(it->result);
    }
    return name + ": the drive answered " + DriveAnswerText(it->result);
  }
  return {};
}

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
  load.version = options.systemVersion;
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
  session->flagsAtBinding_ = session->View().driveFlags;
  if (trace != nullptr) {
    trace->Note("bound " + InquiryName(session->device_->Inquiry()) + ", DriveFlags " +
                Hex(session->flagsAtBinding_, 8));
  }
  session->log_ = std::make_unique<RequestLog>(trace);
  session->device_->SetObserver(session->log_.get());
  return session;
}

tape::RequestResult DriveSession::Run(tape::Request request, void *parameters,
                                      std::string_view command) {
  if (trace_ != nullptr) trace_->BeginRequest(tape::RequestName(request), command);
  log_->Clear();
  tape::RequestResult result = device_->Run(request, parameters);
  if (trace_ != nullptr) trace_->EndRequest(result);
  return result;
}

bool DriveSession::Save(std::string *error) { return opened_->Keep(error); }

}  // namespace ltoctl
