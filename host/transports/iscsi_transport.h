// Commands to a drive behind an iSCSI target, on the iSCSI library: one
// session, logged in once, each command's data moved straight from and into
// the request's buffer.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>

#include "host/transports/iscsi_library.h"
#include "transport.h"

namespace tape {

// Looks up an environment variable; nullptr when it is not set.
using Environment = std::function<const char *(const char *)>;
const char *ProcessEnvironment(const char *name);

// Reads iscsi://[USER[%PASSWORD]@]HOST[:PORT]/TARGET-IQN/LUN, the port from
// 1 to 65535 (3260 unless given); false with Error set, naming the part as
// typed. Without a user in the URL, CHAP credentials come from
// LIBISCSI_CHAP_USERNAME and LIBISCSI_CHAP_PASSWORD.
bool ParseIscsiUrl(const std::string &url, IscsiAddress *address, std::string *error,
                   const Environment &environment = ProcessEnvironment);

// What stands for a password wherever one would be shown.
inline constexpr const char *kPasswordMask = "***";

// The URL as it may be shown: a password given in it (from the first '%' or
// ':' of the credentials to the last '@' before the host) is masked.
std::string ShownIscsiUrl(const std::string &url);

// Text with every occurrence of Secret masked: what the library says is
// shown only so, whatever it quotes.
std::string WithoutSecret(std::string text, const std::string &secret);
// An iSCSI portal, iscsi://[USER[%PASSWORD]@]HOST[:PORT] with no target:
// where a scan asks for targets. The address has no target; credentials
// come as for a drive's URL.
bool IsIscsiPortalUrl(const std::string &url);
bool ParseIscsiPortalUrl(const std::string &url, IscsiAddress *address, std::string *error,
                         const Environment &environment = ProcessEnvironment);

// The URL without USER[%PASSWORD]@: where the drive is, for a label or a
// list, with nothing of who logs in.
std::string IscsiUrlWithoutUser(const std::string &url);

// Whether Name is an iSCSI name as initiators and targets are named:
// iqn.YYYY-MM.AUTHORITY[:ANYTHING], eui. with 16 hexadecimal digits, or naa.
// with 16 or 32, in lower case, at most 223 bytes; false with Why set.
bool IsIscsiName(const std::string &name, std::string *why);

class IscsiTransport : public Transport {
 public:
  // Logs in; nullptr with Error set when that fails. Observer, when given,
  // is told of the commands the transport sends on its own from the login on.
  static std::unique_ptr<IscsiTransport> Open(const IscsiAddress &address,
                                              std::unique_ptr<IscsiLibrary> library,
                                              std::string *error,
                                              TransportObserver *observer = nullptr);
  ~IscsiTransport() override;

  ScsiResult Execute(const ScsiCommand &command) override;

  // Why the last reconnection failed, if one did.
  const std::string &LastError() const { return lastError_; }
  // The portal, target and LUN (never the credentials) and what became of
  // the last command that was not answered.
  std::string PathError() const override { return pathError_; }
  // Unit attentions for a new nexus taken after logging in.
  int AttentionsCleared() const { return attentionsCleared_; }

 private:
  IscsiTransport(const IscsiAddress &address, std::unique_ptr<IscsiLibrary> library);
  bool Reconnect();
  void ClearNexusAttention();
  ScsiResult SendOwn(const ScsiCommand &command);
  std::string Where() const;

  IscsiAddress address_;
  std::unique_ptr<IscsiLibrary> library_;
  bool connected_ = false;
  bool gone_ = false;  // reconnection failed: the device is not connected
  std::string lastError_;
  std::string pathError_;
  int attentionsCleared_ = 0;
};

}  // namespace tape
