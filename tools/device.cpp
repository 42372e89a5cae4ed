/*
 * Builds the session that every command runs on: ChooseDevice picks the device, then Open runs
 * OpenLink, LoadTheDriver and BindTheDrive in that order, each stopping the open with an exit code
 * and message. The RunObserver is created first, so that it sees every command of the run, binding
 * included; it forwards them to the trace and notes TapeAlert flags and the first LOG SENSE
 * refusal. Send and Direct send a reading request or command again after a unit attention that
 * nothing retried, recording a warning. Blame and AnswerRefusal turn a request's end or a
 * command's answer into the Refusal told to the user.
 */
#include "tools/device.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string_view>
#include <type_traits>
#include <variant>

#include "host/image_loader.h"
#include "host/sense.h"
#include "host/transports/sense_text.h"
#include "tools/names.h"
#include "tools/report.h"

namespace ltoctl {

namespace {

// Vendor and product joined by one space, without the revision; used for the binding note and the
// refused-drive message.
std::string InquiryName(const INQUIRYDATA &inquiry) {
  const ScsiInquiry read = ReadInquiryData(inquiry);
  return DriveText(read.vendor) + " " + DriveText(read.product);
}

}  // namespace

DriveIdentity IdentityOf(const INQUIRYDATA &inquiry) {
  const ScsiInquiry read = ReadInquiryData(inquiry);
  return {DriveText(read.vendor), DriveText(read.product), DriveText(read.revision)};
}

// rfind from position 0 matches only at the start, so "sim:" and "sim:/x/y" are true while
// "mysim:" is false.
bool NamesSimulatedDrive(const std::string &device) { return device.rfind("sim:", 0) == 0; }

std::string DefaultStatePath(std::string *error) {
  const char *state = std::getenv("XDG_STATE_HOME");
  std::string dir;
  // XDG_STATE_HOME counts only when it is an absolute path; an empty or relative value falls back
  // to HOME. With XDG_STATE_HOME=/s the result is /s/ltoctl/drive.state.
  if (state != nullptr && state[0] == '/') {
    dir = std::string(state) + "/ltoctl";
  } else if (const char *home = std::getenv("HOME"); home != nullptr && home[0] != '\0') {
    dir = std::string(home) + "/.local/state/ltoctl";
  } else {
    *error = "neither XDG_STATE_HOME nor HOME is set: give --device sim: or sim:PATH";
    return {};
  }
  std::error_code ec;
  // The error_code form does not throw, and a directory that already exists is not an error.
  std::filesystem::create_directories(dir, ec);
  if (ec) {
    *error = "cannot make the state directory " + dir + ": " + ec.message();
    return {};
  }
  return dir + "/drive.state";
}

void RunObserver::OnCall(const tape::CallTrace &call) {
  if (trace_ != nullptr) trace_->Call(call);
}

void RunObserver::OnCommand(const tape::CommandTrace &command) {
  // Learning runs before the trace check, so TapeAlert flags and LOG SENSE refusals are noted even
  // when no trace was asked for.
  Learn(command);
  if (trace_ == nullptr) return;
  if (command.origin != tape::CommandOrigin::Transport) {
    trace_->Command(command);
    return;
  }
  // A copy is relabelled so the caller's trace stays as sent: before Bound() the transport's own
  // commands read "binding: ...", after it "transport: ...".
  tape::CommandTrace told = command;
  told.why = (bound_ ? "transport: " : "binding: ") + command.why;
  trace_->Command(told);
}

void RunObserver::Learn(const tape::CommandTrace &command) {
  const bool logSense = !command.cdb.empty() && command.cdb[0] == SCSIOP_LOG_SENSE;
  // Only the first refusal is kept; answers that were not delivered, were GOOD, or were unit
  // attentions never count as one.
  if (logSense && logSenseRefused_.empty() &&
      command.result.delivery == tape::Delivery::Delivered && command.result.status != 0 &&
      !tape::IsUnitAttention(command.result)) {
    logSenseRefused_ = AnswerRefusal(command.result, ScsiCommandName(command.cdb)).text;
  }
  if (command.facts.tapeAlertFlags) {
    read_ = true;
    // Flags are OR-ed over every answer of the page, so a flag that one read cleared on the drive
    // still shows in Seen for the rest of the run.
    seen_ |= *command.facts.tapeAlertFlags;
  }
}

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
  // Only a delivered answer reaches here; sense words need CHECK CONDITION and sense that decodes,
  // else the status is shown as two hex digits.
  ScsiSense sense;
  if (result.status == SCSISTAT_CHECK_CONDITION && result.DecodeSense(&sense)) {
    return std::string(SenseKeyName(sense.key)) + ", " + AdditionalSenseWords(sense);
  }
  return "status " + Hex(result.status, 2);
}

Refusal AnswerRefusal(const tape::ScsiResult &result, const std::string &command) {
  const int exitCode = ExitCodeOfAnswer(result);
  if (result.delivery != tape::Delivery::Delivered) {
    return {Refusal::By::Path, command + " got no answer: " + DriveAnswerText(result), exitCode};
  }
  ScsiSense sense;
  const bool decoded = result.DecodeSense(&sense);
  // ILLEGAL REQUEST is phrased as the drive refusing the command; any other sense key, or
  // undecoded sense, as the drive's answer to it. The exit code comes from the answer either way.
  Refusal refusal{Refusal::By::Drive,
                  decoded && sense.key == SCSI_SENSE_ILLEGAL_REQUEST
                      ? "the drive refused " + command + ": " + DriveAnswerText(result)
                      : command + ": the drive answered " + DriveAnswerText(result),
                  exitCode};
  if (decoded) refusal.sense = sense;
  refusal.command = command;
  return refusal;
}

std::string AdditionalSenseWords(const ScsiSense &sense) {
  return tape::AdditionalSenseText(sense.asc, sense.ascq) + " (ASC/ASCQ " +
         HexBytes(&sense.asc, 1, 1) + "/" + HexBytes(&sense.ascq, 1, 1) + ")";
}

Refusal Blame(const tape::RequestReport &report, TAPE_STATUS status, bool hung) {
  const std::vector<tape::CommandTrace> &commands = report.commands;
  if (hung) return {Refusal::By::Driver, "the driver's routine never ended the request"};
  if (status == TAPE_STATUS_SUCCESS) return {};
  // Newest first, so when a command was retried the last attempt that ended with the request's
  // status is blamed.
  for (auto it = commands.rbegin(); it != commands.rend(); ++it) {
    if (it->status != status) continue;
    return AnswerRefusal(it->result, ScsiCommandName(it->cdb));
  }
  // No command ended so: the driver judged the answers it had.
  if (report.SentNothing())
    return {Refusal::By::Driver, "the driver refused it without asking the drive"};
  // Tells apart a driver that refused although every answer was delivered with status 0 from one
  // that judged failing answers.
  const bool allGood = std::all_of(commands.begin(), commands.end(), [](const auto &command) {
    return command.result.delivery == tape::Delivery::Delivered && command.result.status == 0;
  });
  return {Refusal::By::Driver,
          allGood ? "the driver refused it: the drive answered every command it was sent GOOD"
                  : "the driver refused it on the drive's answers ('--trace' shows them)"};
}

namespace {

// Commands that only ask the drive and leave its tape, position and
// settings as they were. A read moves the position, and tapealert clears
// the flags it reads: neither is among them.
template <typename T>
constexpr bool kAsksOnly = std::is_same_v<T, InfoOptions> || std::is_same_v<T, StatusOptions> ||
                           std::is_same_v<T, PositionOptions> || std::is_same_v<T, DriveOptions> ||
                           std::is_same_v<T, MediaOptions> ||
                           std::is_same_v<T, MediaTypesOptions> || std::is_same_v<T, LogsOptions> ||
                           std::is_same_v<T, AttributesOptions> || std::is_same_v<T, HealthOptions>;

bool AsksOnly(const Command &command) {
  return std::visit(
      [](const auto &options) {
        using T = std::decay_t<decltype(options)>;
        // A sim request only asks when it shows or exports; other sim actions count as changing
        // the drive.
        if constexpr (std::is_same_v<T, SimRequest>) {
          return options.action == "show" || options.action == "export";
        } else {
          return kAsksOnly<T>;
        }
      },
      command.options);
}

}  // namespace

SessionOptions SessionOptions::Of(const Options &options) {
  SessionOptions session{options.device,  options.systemVersion, options.driver,
                         options.profile, options.initiator,     options.simRate};
  // No command given runs info.
  session.asksOnly = std::all_of(options.commands.begin(), options.commands.end(), AsksOnly);
  return session;
}

DeviceChoice ChooseDevice(const std::string &given, std::string *error) {
  // Order: -f or --device, then a non-empty TAPE, then the default simulated drive; an empty TAPE
  // is ignored.
  if (!given.empty()) return {given, "-f: " + tape::ShownDeviceName(given)};
  const char *tape = std::getenv("TAPE");
  if (tape != nullptr && *tape != '\0') {
    return {tape, "from TAPE: " + tape::ShownDeviceName(tape)};
  }
  // The drive a user gets without choosing one keeps its state, as a real
  // drive keeps its tape.
  const std::string path = DefaultStatePath(error);
  if (path.empty()) return {};
  return {"sim:" + path, "no device given: the simulated drive at " + path};
}

std::string ChosenDevice(const std::string &given, std::string *error) {
  return ChooseDevice(given, error).device;
}

std::unique_ptr<DriveSession> DriveSession::Open(const SessionOptions &options, TracePrinter *trace,
                                                 OpenFailure *failure) {
  const std::string device = ChosenDevice(options.device, &failure->message);
  if (device.empty()) {
    failure->exitCode = kExitCannotOpen;
    return nullptr;
  }
  std::unique_ptr<DriveSession> session(new DriveSession());
  session->uri_ = tape::ShownIscsiUrl(device);
  session->trace_ = trace;
  // Short-circuits: the driver is not loaded without a link, nor the drive bound without a driver;
  // the first failing step leaves Failure filled.
  if (!session->OpenLink(options, device, failure) || !session->LoadTheDriver(options, failure) ||
      !session->BindTheDrive(failure)) {
    return nullptr;
  }
  // Recorded right after binding, before any request of the run can change them.
  session->flagsAtBinding_ = session->View().driveFlags;
  if (trace != nullptr) {
    trace->Note("bound " + InquiryName(session->device_->Inquiry()) + ", DriveFlags " +
                Hex(session->flagsAtBinding_, 8));
  }
  // Called after the binding note, so only later transport commands are labelled "transport:".
  session->observer_->Bound();
  return session;
}

bool DriveSession::OpenLink(const SessionOptions &options, const std::string &device,
                            OpenFailure *failure) {
  tape::SimSetup sim;
  sim.profile = options.profile.Build();
  sim.profileOptions = options.profile.given;
  sim.rate = options.simRate;
  sim.asksOnly = options.asksOnly;
  tape::OpenFailure opening;
  // Made before OpenDevice because the device is handed its pointer; declared before opened_ and
  // device_, it is destroyed after both.
  observer_ = std::make_unique<RunObserver>(trace_);
  opened_ = tape::OpenDevice(device, sim, &opening, observer_.get(), {}, options.initiator);
  if (opened_) return true;
  // A usage fault exits as usage, any other as cannot-open, except a busy state file of a
  // simulated drive, which exits as not ready.
  failure->exitCode = opening.fault == tape::OpenFault::Usage ? kExitUsage : kExitCannotOpen;
  // A simulated drive's state file in use by another run is a busy drive.
  if (opening.fault == tape::OpenFault::Busy && NamesSimulatedDrive(device)) {
    failure->exitCode = kExitNotReady;
  }
  failure->message = opening.message;
  return false;
}

bool DriveSession::LoadTheDriver(const SessionOptions &options, OpenFailure *failure) {
  tape::LoadOptions load;
  load.version = options.systemVersion;
  // An empty driver name loads no image; LoadDriver then gets only the version.
  if (!options.driver.empty()) {
    load.image = tape::DriverImage::Load(options.driver, &failure->message);
    if (!load.image) {
      failure->exitCode = kExitCannotOpen;
      failure->message = "cannot load the driver image " + failure->message;
      return false;
    }
  }
  registration_ = tape::LoadDriver(load);
  // Both are needed: a DriverEntry that was never called fails too, and the message then shows
  // whatever status the registration holds.
  if (registration_.called && registration_.status == STATUS_SUCCESS) return true;
  failure->exitCode = kExitCannotOpen;
  failure->message = "the driver did not load (DriverEntry returned " +
                     Hex(static_cast<uint32_t>(registration_.status), 8) + ")";
  return false;
}

bool DriveSession::BindTheDrive(OpenFailure *failure) {
  tape::Transport &link = opened_->Link();
  tape::BindStatus status{};
  device_ = tape::Device::Bind(registration_, link, &status, observer_.get(),
                               "binding: the class driver reads the drive's inquiry data");
  // Set before the switch so every false return carries it; on Bound the caller does not read
  // Failure.
  failure->exitCode = kExitCannotOpen;
  switch (status) {
    case tape::BindStatus::Bound:
      return true;
    case tape::BindStatus::InquiryFailed:
      failure->message = "the drive did not answer INQUIRY";
      return false;
    case tape::BindStatus::Refused: {
      // INQUIRY is read again straight from the link only to name the drive; "?" when that read
      // fails.
      auto inquiry = tape::ReadInquiry(link);
      failure->message = "the driver does not support the drive '" +
                         (inquiry ? InquiryName(*inquiry) : std::string("?")) +
                         "': its inquiry check refused it";
      return false;
    }
    case tape::BindStatus::NoExtensionInit:
      failure->message = "the driver registered no ExtensionInit routine";
      return false;
  }
  return false;
}

namespace {

// A unit attention the class driver did not send its command again for:
// what the driver made of the request then was not the drive's answer to it.
const tape::CommandTrace *UnretriedAttention(const std::vector<tape::CommandTrace> &commands) {
  for (size_t i = 0; i < commands.size(); i++) {
    if (!tape::IsUnitAttention(commands[i].result)) continue;
    // Retried means the next command belongs to the same call with a higher attempt: an attention
    // in call 3 attempt 1 followed by call 3 attempt 2 is retried; followed by call 4 it is
    // returned.
    const bool retried = i + 1 < commands.size() &&
                         commands[i + 1].callNumber == commands[i].callNumber &&
                         commands[i + 1].attempt > commands[i].attempt;
    if (!retried) return &commands[i];
  }
  return nullptr;
}

// Requests that only read what the drive is: sent again after an attention
// as the class driver sends its retried commands again. One that moves or
// changes the tape is not: its attention is its answer.
bool OnlyReads(tape::Request request) {
  switch (request) {
    case tape::Request::GetStatus:
    case tape::Request::GetPosition:
    case tape::Request::GetDriveParameters:
    case tape::Request::GetMediaParameters:
    case tape::Request::GetMediaTypes:
    case tape::Request::WmiOperations:
      return true;
    default:
      return false;
  }
}

bool EndedByAttention(TAPE_STATUS status) {
  return status == TAPE_STATUS_MEDIA_CHANGED || status == TAPE_STATUS_BUS_RESET;
}

std::string AttentionNews(const std::string &command, const tape::ScsiResult &result,
                          bool rebound) {
  return "the drive answered " + command + " with " + DriveAnswerText(result) +
         (rebound ? "; asked again on a fresh binding, as the driver had taken that for the answer"
                  : "; asked again");
}

}  // namespace

// A unit attention that ended a request is its answer (exit code 6, told
// with its sense). One that the driver took in silence, the request going
// on without the value, would hide the value: a request that only reads is
// sent again once, and the attention told as a warning.
RequestEnd DriveSession::Send(tape::Request request, void *parameters, std::string_view command) {
  RequestEnd end = SendOnce(request, parameters, command);
  const tape::CommandTrace *attention = UnretriedAttention(end.report.commands);
  // The first end stands when no attention went unretried, when the request ended with an
  // attention's own status (media changed or bus reset), or when the request moves or changes the
  // tape.
  if (attention == nullptr || EndedByAttention(end.status) || !OnlyReads(request)) return end;
  // Pushed before rebinding, so the attention is told even when BindAgain fails and the first end
  // is returned.
  warnings_.push_back(AttentionNews(ScsiCommandName(attention->cdb), attention->result, true));
  // What the driver learnt from the attention (no TapeAlert, say) lasts as
  // long as its binding.
  if (!BindAgain()) return end;
  // Sent again once only; this result replaces the first even if it meets another attention.
  return SendOnce(request, parameters, command);
}

bool DriveSession::BindAgain() {
  tape::BindStatus status{};
  std::unique_ptr<tape::Device> device =
      tape::Device::Bind(registration_, opened_->Link(), &status, observer_.get(),
                         "binding again: the driver had taken a unit attention for an answer");
  // On failure device_ stays the old binding, so later requests still have a device.
  if (status != tape::BindStatus::Bound || device == nullptr) return false;
  device_ = std::move(device);
  return true;
}

RequestEnd DriveSession::SendOnce(tape::Request request, void *parameters,
                                  std::string_view command) {
  // BeginRequest and EndRequest bracket the commands the observer traces during the request.
  if (trace_ != nullptr) trace_->BeginRequest(tape::RequestName(request), command);
  RequestEnd end;
  const tape::RequestResult result = tape::RunReported(*device_, request, parameters, &end.report);
  if (trace_ != nullptr) trace_->EndRequest(result);
  end.status = result.status;
  end.hung = result.hung;
  // The refusal is worked out from the full report, so Send's caller needs no second pass over the
  // commands.
  end.refusal = Blame(end.report, result.status, result.hung);
  return end;
}

// A command the tool sends itself only reads: after an attention it is
// sent again once, and the attention told.
DirectAnswer DriveSession::Direct(const std::string &why, std::vector<uint8_t> cdb, size_t length) {
  DirectAnswer answer = DirectOnce(why, cdb, length);
  // No rebinding here: the driver took no part in this command, so there is nothing for it to
  // forget.
  if (!tape::IsUnitAttention(answer.result)) return answer;
  warnings_.push_back(AttentionNews(ScsiCommandName(cdb), answer.result, false));
  return DirectOnce(why, cdb, length);
}

DirectAnswer DriveSession::DirectOnce(const std::string &why, const std::vector<uint8_t> &cdb,
                                      size_t length) {
  DirectAnswer answer;
  // Zero-filled so a short answer leaves zeros; the buffer is trimmed by the residual, 64 asked
  // with residual 10 keeping 54 bytes, and a residual above Length leaves it empty.
  answer.data.assign(length, 0);
  tape::ScsiCommand command;
  command.cdb = cdb;
  // No data phase is asked for when Length is 0.
  command.direction = length > 0 ? tape::DataDirection::In : tape::DataDirection::None;
  command.data = answer.data;
  // The time-out is the driver's registered default, as for the driver's own commands.
  command.timeoutSeconds = registration_.data.DefaultTimeOutValue;
  const std::string note = "ltoctl: " + why + " (sent directly: the driver has no request for it)";
  answer.result = device_->Direct(command, note);
  answer.data.resize(answer.result.residual <= length ? length - answer.result.residual : 0);
  return answer;
}

// Returns what Keep returns; More is passed through unchanged.
bool DriveSession::Save(std::string *error, bool more) { return opened_->Keep(error, more); }

}  // namespace ltoctl
