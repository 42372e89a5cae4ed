// What write, read and test share: how the data is cut into transfers as
// large as the drive and the path take, how a failed transfer or file is
// told, and progress on a terminal.
#pragma once

#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

#include "host/data_path.h"
#include "tools/families.h"
#include "tools/names.h"

namespace ltoctl::data {

// A file or stream of the run's own could not be read or written.
constexpr int kExitFileError = kExitCannotOpen;

// Variable blocks written from a stream, and fixed transfers, of this size.
constexpr uint32_t kTransferBytes = 262144;

// Progress on a terminal, and throughput.
class Progress {
 public:
  explicit Progress(const char *verb)
      : verb_(verb), terminal_(isatty(STDERR_FILENO) != 0), start_(Clock::now()) {}
  void Moved(uint64_t bytes) {
    if (!terminal_) return;
    const Clock::time_point now = Clock::now();
    if (now - shown_ < std::chrono::milliseconds(250)) return;
    shown_ = now;
    (void)std::fprintf(stderr, "\r%s %s (%s/s)   ", verb_, HumanBytes(bytes).c_str(),
                       HumanBytes(Rate(bytes)).c_str());
    printed_ = true;
  }
  // Ends the line, and gives the seconds taken.
  double Done() const {
    if (printed_) (void)std::fputs("\n", stderr);
    return Seconds();
  }
  double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
  uint64_t Rate(uint64_t bytes) const {
    const double seconds = Seconds();
    return seconds > 0 ? static_cast<uint64_t>(static_cast<double>(bytes) / seconds) : 0;
  }

 private:
  using Clock = std::chrono::steady_clock;
  const char *verb_;
  bool terminal_;
  Clock::time_point start_;
  Clock::time_point shown_{};
  bool printed_ = false;
};

// How the transfers cut the data.
struct Blocking {
  tape::BlockMode mode;
  uint32_t transfer = 0;        // bytes a transfer asks for at most
  std::string bound;            // what set Transfer, for messages
  uint64_t remaining = 0;       // the medium's remaining capacity, as reported
  bool remainingKnown = false;  // reported by the driver (not after setting the size)
};

std::string BlockingText(const Blocking &blocking);

// The block size and how large each transfer is: a variable read asks for
// the drive's longest block; fixed transfers and variable writes take
// 256 KiB; none asks more than the path takes or --max-transfer allows. A
// fixed transfer is whole blocks, at least one. False with Outcome filled
// when the driver or the drive refused.
bool SetUpBlocking(DriveSession &session, const DataCommand &command, bool reading,
                   Blocking *blocking, Outcome *outcome);

// Bytes the next transfer asks for: one transfer, no more blocks than the
// count leaves.
size_t NextTransfer(const Blocking &blocking, const std::optional<uint64_t> &count,
                    uint64_t blocks);

uint64_t BlocksOf(const Blocking &blocking, uint64_t bytes);

// A transfer the drive did not end well: its status, who refused it, and
// how far the data got.
void FailTransfer(DriveSession &session, const Blocking &blocking, const tape::DataResult &result,
                  const std::string &done, Outcome *outcome);

void FailFile(const std::string &text, Outcome *outcome);

}  // namespace ltoctl::data
