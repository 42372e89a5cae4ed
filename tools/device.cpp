#include "device.h"

#include <cstdlib>
#include <filesystem>

#include "image_loader.h"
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

std::string DefaultStatePath(std::string *error) {
  const char *state = std::getenv("XDG_STATE_HOME");
  std::string dir;
  if (state != nullptr && state[0] == '/') {
    dir = std::string(state) + "/ltoctl";
  } else if (const char *home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    dir = std::string(home) + "/.local/state/ltoctl";
  } else {
    *error = "neither XDG_STATE_HOME nor HOME is set: give --device sim: or sim:PATH";
    return {};
  }
  std::error_code ec;
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    *error = "cannot make the state directory " + dir + ": " + ec.message();
    return {};
  }
  return dir + "/drive.state";
}

tape::ScsiResult TapeAlertMemory::Execute(const tape::ScsiCommand &command) {
  tape::ScsiResult result = drive_.Execute(command);
  const bool tapeAlertPage = command.cdb.size() >= 3 && command.cdb[0] == SCSIOP_LOG_SENSE &&
                             (command.cdb[2] & 0x3F) == LOG_PAGE_TAPE_ALERT;
  if (!tapeAlertPage || result.delivery != tape::Delivery::Delivered || result.status != 0) {
    return result;
  }
  // Parameters of five bytes from byte 4: code, control, length 1, value.
  const size_t received =
      command.data.size() - std::min<size_t>(result.residual, command.data.size());
  for (size_t at = 4; at + 5 <= received; at += 4u + command.data[at + 3]) {
    const uint64_t code = ScsiGetBigEndian(&command.data[at], 2);
    if (code < 1 || code > 64 || command.data[at + 3] < 1) continue;
    uint8_t &value = command.data[at + 4];
    if (value != 0) {
      seen_ |= uint64_t{1} << (code - 1);
      values_[code - 1] = value;
    } else if (seen_ & (uint64_t{1} << (code - 1))) {
      value = values_[code - 1];
    }
  }
  return result;
}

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
  std::string device = options.device;
  if (device.empty()) {
    // The drive a user gets without choosing one keeps its state, as a
    // real drive keeps its tape.
    const std::string path = DefaultStatePath(&failure->message);
    if (path.empty()) {
      failure->exitCode = kExitCannotOpen;
      return nullptr;
    }
    device = "sim:" + path;
  }
  if (!ParseDeviceUri(device, &uri, &failure->message)) {
    failure->exitCode = kExitCannotOpen;
    return nullptr;
  }
  std::unique_ptr<DriveSession> session(new DriveSession());
  session->uri_ = device;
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
  if (!options.driver.empty()) {
    load.image = tape::DriverImage::Load(options.driver, &failure->message);
    if (!load.image) {
      failure->exitCode = kExitCannotOpen;
      failure->message = "cannot load the driver image " + failure->message;
      return nullptr;
    }
  }
  session->registration_ = tape::LoadDriver(load);
  if (!session->registration_.called || session->registration_.status != STATUS_SUCCESS) {
    failure->exitCode = kExitCannotOpen;
    failure->message = "the driver did not load (DriverEntry returned " +
                       Hex(static_cast<uint32_t>(session->registration_.status), 8) + ")";
    return nullptr;
  }

  session->transport_ = std::make_unique<TracingTransport>(*session->sim_, trace);
  session->memory_ = std::make_unique<TapeAlertMemory>(*session->transport_);
  session->transport_->SetDirect("binding: the class driver reads the drive's inquiry data");
  tape::BindStatus status{};
  session->device_ = tape::Device::Bind(session->registration_, *session->memory_, &status);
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

DirectAnswer DriveSession::Direct(const std::string &why, std::vector<uint8_t> cdb, size_t length) {
  DirectAnswer answer;
  answer.data.assign(length, 0);
  tape::ScsiCommand command;
  command.cdb = cdb;
  command.direction = length > 0 ? tape::DataDirection::In : tape::DataDirection::None;
  command.data = answer.data;
  command.timeoutSeconds = registration_.data.DefaultTimeOutValue;
  const std::string note = "ltoctl: " + why + " (sent directly: the driver has no request for it)";
  transport_->SetDirect(note.c_str());
  answer.result = memory_->Execute(command);
  transport_->SetDirect(nullptr);
  answer.data.resize(answer.result.residual <= length ? length - answer.result.residual : 0);
  return answer;
}

bool DriveSession::Save(std::string *error) {
  if (store_ == nullptr) return true;
  return store_->Save(sim_->GetProfile(), sim_->State(), error);
}

}  // namespace ltoctl
