// --trace: every request's conversation between the class driver, the
// driver's routine and the drive, written as it happens.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "host/class_driver.h"
#include "transport.h"

namespace ltoctl {

class TracePrinter : public tape::ConversationObserver {
 public:
  explicit TracePrinter(std::FILE *out) : out_(out) {}

  void BeginRequest(std::string_view request, std::string_view command);
  void EndRequest(const tape::RequestResult &result);
  void OnCall(const tape::CallTrace &call) override;
  void OnCommand(const tape::CommandTrace &command) override;
  // A command the class driver sends on its own, outside any request.
  void OnDirectCommand(std::string_view why, const tape::ScsiCommand &command,
                       const tape::ScsiResult &result);
  void Note(std::string_view text);

 private:
  void Write(const std::string &text);
  // DataIn: what came back, as DataText gives it; empty for nothing.
  std::string Outcome(const tape::ScsiResult &result, const std::string &dataIn,
                      TAPE_STATUS status) const;

  std::FILE *out_;
};

// Passes commands to the drive, and shows those sent outside requests (the
// INQUIRY of binding) while Direct is set.
class TracingTransport : public tape::Transport {
 public:
  TracingTransport(tape::Transport &drive, TracePrinter *trace) : drive_(drive), trace_(trace) {}

  tape::ScsiResult Execute(const tape::ScsiCommand &command) override;
  void SetDirect(const char *why) { direct_ = why; }

 private:
  tape::Transport &drive_;
  TracePrinter *trace_;
  const char *direct_ = nullptr;
};

// Status names without the TAPE_STATUS_ prefix, as the trace shows them.
std::string ShortStatusName(TAPE_STATUS status);

}  // namespace ltoctl
