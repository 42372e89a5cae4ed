// --trace: every request's conversation between the class driver, the
// driver's routine and the drive, and every command sent outside requests,
// written as it happens, from what the host's observer is told.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "host/observer.h"
#include "host/request_report.h"

namespace ltoctl {

class TracePrinter {
 public:
  explicit TracePrinter(std::FILE *out) : out_(out) {}

  void BeginRequest(std::string_view request, std::string_view command);
  void EndRequest(const tape::RequestResult &result);
  void Call(const tape::CallTrace &call);
  // A command of a request or of the data path under the request's lines;
  // one sent outside them under a line of its own, saying what for.
  void Command(const tape::CommandTrace &command);
  void Note(std::string_view text);

 private:
  void Write(const std::string &text);
  void Outside(const tape::CommandTrace &command);
  // DataIn: what came back, as DataText gives it; empty for nothing.
  std::string Outcome(const tape::ScsiResult &result, const std::string &dataIn,
                      TAPE_STATUS status) const;

  std::FILE *out_;
};

// Status names without the TAPE_STATUS_ prefix, as the trace shows them.
std::string ShortStatusName(TAPE_STATUS status);

}  // namespace ltoctl
