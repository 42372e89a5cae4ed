// Commands to a drive behind an iSCSI target, on the iSCSI library: one
// session, logged in once, each command's data moved straight from and into
// the request's buffer.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>

#include "host/transports/iscsi_library.h"
#include "transport.h"

namespace tape {

// Reads iscsi://HOST[:PORT]/TARGET-IQN/LUN; false with Error set.
bool ParseIscsiUrl(const std::string &url, IscsiAddress *address, std::string *error);

class IscsiTransport : public Transport {
 public:
  // Logs in; nullptr with Error set when that fails.
  static std::unique_ptr<IscsiTransport> Open(const IscsiAddress &address,
                                              std::unique_ptr<IscsiLibrary> library,
                                              std::string *error);
  ~IscsiTransport() override;

  ScsiResult Execute(const ScsiCommand &command) override;

  // Why the last reconnection failed, if one did.
  const std::string &LastError() const { return lastError_; }
  // Unit attentions for a new nexus taken after logging in.
  int AttentionsCleared() const { return attentionsCleared_; }

 private:
  IscsiTransport(const IscsiAddress &address, std::unique_ptr<IscsiLibrary> library);
  bool Reconnect();
  void ClearNexusAttention();

  IscsiAddress address_;
  std::unique_ptr<IscsiLibrary> library_;
  bool connected_ = false;
  bool gone_ = false;  // reconnection failed: the device is not connected
  std::string lastError_;
  int attentionsCleared_ = 0;
};

}  // namespace tape
