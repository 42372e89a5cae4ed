#include "host/transports/iscsi_transport.h"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <thread>

namespace tape {

namespace {

constexpr std::string_view kScheme = "iscsi://";
constexpr int kAttentionTries = 4;
constexpr uint32_t kAttentionTimeout = 60;
constexpr std::chrono::milliseconds kReconnectPause{250};
constexpr std::string_view kAttentionWhy =
    "the iSCSI transport takes the unit attention of its new session";

// What became of a command the library did not see answered.
Delivery DeliveryOf(IscsiOutcome outcome) {
  switch (outcome) {
    case IscsiOutcome::Completed:
      return Delivery::Delivered;
    case IscsiOutcome::TimedOut:
      return Delivery::Timeout;
    case IscsiOutcome::SessionLost:
      return Delivery::Reset;
    case IscsiOutcome::Cancelled:
      break;
  }
  return Delivery::Failed;
}

IscsiRequest RequestFor(const ScsiCommand &command) {
  IscsiRequest request;
  request.cdb = command.cdb;
  request.data = command.data;
  request.timeoutSeconds = command.timeoutSeconds;
  if (!command.data.empty() && command.direction == DataDirection::In) {
    request.direction = IscsiRequest::Direction::In;
  } else if (!command.data.empty() && command.direction == DataDirection::Out) {
    request.direction = IscsiRequest::Direction::Out;
  }
  return request;
}

// The drive's answer to a command the library saw completed.
ScsiResult AnswerOf(const IscsiReply &reply, uint64_t length) {
  ScsiResult result;
  result.status = reply.status;
  result.SetSense(reply.sense);
  switch (reply.residualKind) {
    case IscsiReply::Residual::None:
      break;
    case IscsiReply::Residual::Underflow:
      result.residual = static_cast<uint32_t>(std::min(reply.residual, length));
      break;
    case IscsiReply::Residual::Overflow:
      result.overrun = true;
      break;
  }
  return result;
}

// The form messages give: credentials may come before the host.
constexpr std::string_view kForm = "iscsi://HOST[:PORT]/TARGET-IQN/LUN";
constexpr int kDefaultPort = 3260;
constexpr int kLastPort = 65535;
constexpr int kLastLun = 255;

bool Refuse(const std::string &url, const std::string &why, std::string *error) {
  std::string message = "'";
  message.append(ShownIscsiUrl(url)).append("': ").append(why);
  *error = std::move(message);
  return false;
}

// A whole decimal number from First to Last; false for anything else.
bool ReadNumber(std::string_view text, int first, int last, int *value) {
  const char *end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, *value);
  return !text.empty() && text.front() != '-' && text.front() != '+' && ec == std::errc() &&
         stop == end && *value >= first && *value <= last;
}

// USER[%PASSWORD] before the host: CHAP credentials.
bool ReadCredentials(const std::string &url, std::string_view userInfo, IscsiAddress *address,
                     std::string *error) {
  const size_t percent = userInfo.find('%');
  address->user = std::string(userInfo.substr(0, percent));
  if (percent != std::string_view::npos) {
    address->password = std::string(userInfo.substr(percent + 1));
  }
  if (address->user.empty()) return Refuse(url, "the user name before '@' is empty", error);
  if (percent != std::string_view::npos && address->password.empty()) {
    return Refuse(url, "the password after '%' is empty", error);
  }
  return true;
}

// HOST[:PORT]; an IPv6 address is bracketed and keeps its colons.
bool ReadPortal(const std::string &url, std::string_view portal, IscsiAddress *address,
                std::string *error) {
  const size_t bracket = portal.rfind(']');
  if (!portal.empty() && portal.front() == '[' && bracket == std::string_view::npos) {
    return Refuse(url, "the IPv6 address lacks its closing ']'", error);
  }
  const size_t from = bracket == std::string_view::npos ? 0 : bracket;
  const size_t colon = portal.find(':', from);
  const std::string_view host = portal.substr(0, colon);
  if (host.empty() || host == "[]") return Refuse(url, "the host is missing", error);
  int port = kDefaultPort;
  if (colon != std::string_view::npos) {
    const std::string_view typed = portal.substr(colon + 1);
    if (typed.find(':') != std::string_view::npos) {
      return Refuse(url, "an IPv6 address goes in brackets: iscsi://[ADDRESS]:PORT/...", error);
    }
    if (!ReadNumber(typed, 1, kLastPort, &port)) {
      return Refuse(url, "the port '" + std::string(typed) + "' is not a number from 1 to 65535",
                    error);
    }
  }
  address->host = std::string(host);
  address->port = port;
  address->portal = address->host + ":" + std::to_string(port);
  return true;
}

// The CHAP credentials of the environment, as the iSCSI library's own
// tools take them, when the URL gives none.
bool ReadEnvironmentCredentials(const std::string &url, const Environment &environment,
                                IscsiAddress *address, std::string *error) {
  const char *user = environment("LIBISCSI_CHAP_USERNAME");
  const char *password = environment("LIBISCSI_CHAP_PASSWORD");
  if (user == nullptr || *user == '\0') return true;
  address->user = user;
  if (password == nullptr || *password == '\0') {
    return Refuse(url, "LIBISCSI_CHAP_USERNAME is set without LIBISCSI_CHAP_PASSWORD", error);
  }
  address->password = password;
  return true;
}

}  // namespace

const char *ProcessEnvironment(const char *name) { return std::getenv(name); }

namespace {

bool AllOf(std::string_view text, bool (*allowed)(char)) {
  return !text.empty() && std::all_of(text.begin(), text.end(), allowed);
}

bool HexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool Digit(char c) { return c >= '0' && c <= '9'; }
// What an iqn name may hold after its date: lower case, digits, - . :
bool NameCharacter(char c) {
  return (c >= 'a' && c <= 'z') || Digit(c) || c == '-' || c == '.' || c == ':';
}

}  // namespace

bool IsIscsiName(const std::string &name, std::string *why) {
  constexpr size_t kLongest = 223;
  const std::string_view text = name;
  bool ok = false;
  if (text.size() > kLongest) {
    *why = "longer than 223 bytes";
    return false;
  }
  if (text.rfind("iqn.", 0) == 0) {
    // iqn.YYYY-MM.authority
    const std::string_view date = text.substr(4, 7);
    ok = date.size() == 7 && AllOf(date.substr(0, 4), Digit) && date[4] == '-' &&
         AllOf(date.substr(5, 2), Digit) && text.size() > 12 && text[11] == '.' &&
         AllOf(text.substr(12), NameCharacter) && text[12] != ':';
  } else if (text.rfind("eui.", 0) == 0) {
    ok = text.size() == 20 && AllOf(text.substr(4), HexDigit);
  } else if (text.rfind("naa.", 0) == 0) {
    ok = (text.size() == 20 || text.size() == 36) && AllOf(text.substr(4), HexDigit);
  }
  if (!ok) {
    *why =
        "not an iSCSI name: give iqn.YYYY-MM.REVERSED-DOMAIN[:NAME] in lower case, "
        "eui. and 16 hexadecimal digits, or naa. and 16 or 32";
  }
  return ok;
}

// The last '@' counts, not the first '/': a mistyped password holding a
// '/' or an '@' is masked whole, even where the URL does not parse. Any
// scheme, and the usual USER:PASSWORD form too, so that a mistyped URL
// shows no password either (a user name with a ':' is masked from there).
std::string ShownIscsiUrl(const std::string &url) {
  const size_t scheme = url.find("://");
  if (scheme == std::string::npos) return url;
  const size_t start = scheme + 3;
  const size_t at = url.rfind('@');
  if (at == std::string::npos || at < start) return url;
  const size_t mark = url.find_first_of("%:", start);
  // No password, or an empty one: nothing to mask.
  if (mark == std::string::npos || mark + 1 >= at) return url;
  return url.substr(0, mark + 1) + kPasswordMask + url.substr(at);
}

std::string WithoutSecret(std::string text, const std::string &secret) {
  if (secret.empty()) return text;
  for (size_t at = text.find(secret); at != std::string::npos; at = text.find(secret, at)) {
    text.replace(at, secret.size(), kPasswordMask);
    at += std::char_traits<char>::length(kPasswordMask);
  }
  return text;
}

namespace {

// [USER[%PASSWORD]@]HOST[:PORT]: who logs in, and where.
bool ReadLogin(const std::string &url, std::string_view portal, const Environment &environment,
               IscsiAddress *read, std::string *error) {
  const size_t at = portal.rfind('@');
  if (at != std::string_view::npos) {
    if (!ReadCredentials(url, portal.substr(0, at), read, error)) return false;
    portal = portal.substr(at + 1);
  } else if (!ReadEnvironmentCredentials(url, environment, read, error)) {
    return false;
  }
  return ReadPortal(url, portal, read, error);
}

// The part of an iSCSI URL after its scheme and before the target: the
// portal and who logs in there.
std::string_view LoginPart(const std::string &url) {
  const std::string_view rest = std::string_view(url).substr(kScheme.size());
  return rest.substr(0, rest.find('/'));
}

}  // namespace

bool IsIscsiPortalUrl(const std::string &url) {
  if (url.rfind(kScheme, 0) != 0) return false;
  const size_t slash = url.find('/', kScheme.size());
  return slash == std::string::npos || slash + 1 == url.size();
}

bool ParseIscsiPortalUrl(const std::string &url, IscsiAddress *address, std::string *error,
                         const Environment &environment) {
  if (!IsIscsiPortalUrl(url)) {
    return Refuse(url, "not an iSCSI portal (iscsi://HOST[:PORT])", error);
  }
  IscsiAddress read;
  read.url = url;
  if (!ReadLogin(url, LoginPart(url), environment, &read, error)) return false;
  *address = std::move(read);
  return true;
}

std::string IscsiUrlWithoutUser(const std::string &url) {
  if (url.rfind(kScheme, 0) != 0) return url;
  const std::string_view login = LoginPart(url);
  const size_t at = login.rfind('@');
  if (at == std::string_view::npos) return url;
  return std::string(kScheme) + url.substr(kScheme.size() + at + 1);
}

bool ParseIscsiUrl(const std::string &url, IscsiAddress *address, std::string *error,
                   const Environment &environment) {
  if (url.rfind(kScheme, 0) != 0) {
    return Refuse(url, "not an iSCSI URL (" + std::string(kForm) + ")", error);
  }
  const std::string_view rest = std::string_view(url).substr(kScheme.size());
  const size_t hostEnd = rest.find('/');
  const size_t lunStart = rest.rfind('/');
  if (hostEnd == std::string_view::npos || hostEnd == 0 || lunStart == hostEnd) {
    return Refuse(url, "lacks a part: give " + std::string(kForm), error);
  }
  IscsiAddress read;
  read.url = url;
  if (!ReadLogin(url, rest.substr(0, hostEnd), environment, &read, error)) return false;
  read.target = std::string(rest.substr(hostEnd + 1, lunStart - hostEnd - 1));
  const std::string_view lunText = rest.substr(lunStart + 1);
  if (read.target.empty() || !ReadNumber(lunText, 0, kLastLun, &read.lun)) {
    return Refuse(url,
                  "the target IQN and a LUN from 0 to 255 are needed: give " + std::string(kForm),
                  error);
  }
  *address = std::move(read);
  return true;
}

IscsiTransport::IscsiTransport(const IscsiAddress &address, std::unique_ptr<IscsiLibrary> library)
    : address_(address), library_(std::move(library)) {}

IscsiTransport::~IscsiTransport() { library_->Logout(); }

std::unique_ptr<IscsiTransport> IscsiTransport::Open(const IscsiAddress &address,
                                                     std::unique_ptr<IscsiLibrary> library,
                                                     std::string *error,
                                                     TransportObserver *observer) {
  std::unique_ptr<IscsiTransport> transport(new IscsiTransport(address, std::move(library)));
  transport->SetObserver(observer);
  if (!transport->library_->Login(address, error)) {
    *error = WithoutSecret(*error, address.password);
    return nullptr;
  }
  transport->ClearNexusAttention();
  transport->connected_ = true;
  return transport;
}

// A new session is a new nexus, which the drive announces with a unit
// attention for power on, reset or nexus loss on the first command. It
// tells of nothing that happened under a request, so it is taken here, as
// an initiator does when it finds a device.
void IscsiTransport::ClearNexusAttention() {
  uint8_t cdb[CDB6GENERIC_LENGTH];
  ScsiBuildTestUnitReady(cdb);
  const ScsiCommand command{cdb, DataDirection::None, {}, kAttentionTimeout};
  for (int i = 0; i < kAttentionTries; i++) {
    const ScsiResult result = SendOwn(command);
    TellOwnCommand(kAttentionWhy, command, result);
    ScsiSense sense;
    if (!result.UnitAttention(&sense) || sense.asc != SCSI_ASC_POWER_ON_OR_RESET) return;
    attentionsCleared_++;
  }
}

// A command of the transport's own: whatever becomes of it, the session is
// left as it is, for the next request's command to find out.
ScsiResult IscsiTransport::SendOwn(const ScsiCommand &command) {
  const IscsiReply reply = library_->Send(address_.lun, RequestFor(command));
  if (reply.outcome != IscsiOutcome::Completed) {
    ScsiResult result;
    result.delivery = DeliveryOf(reply.outcome);
    return result;
  }
  return AnswerOf(reply, command.data.size());
}

// Logs in again, trying for the address's reconnection time at most: a
// target that restarts refuses connections until it is up.
bool IscsiTransport::Reconnect() {
  library_->Logout();
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::seconds(address_.reconnectSeconds);
  connected_ = library_->Login(address_, &lastError_);
  while (!connected_ && std::chrono::steady_clock::now() + kReconnectPause < deadline) {
    std::this_thread::sleep_for(kReconnectPause);
    connected_ = library_->Login(address_, &lastError_);
  }
  lastError_ = WithoutSecret(lastError_, address_.password);
  gone_ = !connected_;
  if (connected_) ClearNexusAttention();
  return connected_;
}

std::string IscsiTransport::Where() const {
  return address_.portal + "/" + address_.target + "/" + std::to_string(address_.lun);
}

ScsiResult IscsiTransport::Execute(const ScsiCommand &command) {
  ScsiResult result;
  pathError_.clear();
  // After a time-out the session was dropped: one try to get it back.
  if (gone_ || (!connected_ && !Reconnect())) {
    result.delivery = Delivery::NoDevice;
    pathError_ = Where() + ": not connected: " + lastError_;
    return result;
  }
  const IscsiReply reply = library_->Send(address_.lun, RequestFor(command));
  switch (reply.outcome) {
    case IscsiOutcome::Completed:
      break;
    case IscsiOutcome::TimedOut:
      // The target may still answer; a new session starts clean.
      library_->Logout();
      connected_ = false;
      pathError_ = Where() + ": no answer within " + std::to_string(command.timeoutSeconds) + " s";
      result.delivery = Delivery::Timeout;
      return result;
    case IscsiOutcome::SessionLost:
    case IscsiOutcome::Cancelled:
      // Whether the drive carried the command out is unknown, so it is not
      // sent again: the request learns of a reset, as on a bus.
      lastError_ = WithoutSecret(reply.error, address_.password);
      pathError_ = Where() + ": " + lastError_;
      result.delivery = Reconnect() ? Delivery::Reset : Delivery::NoDevice;
      return result;
  }
  return AnswerOf(reply, command.data.size());
}

}  // namespace tape
