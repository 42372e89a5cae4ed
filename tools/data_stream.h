// The files and streams of write, read and test: a file of the run opened
// and checked before the tape moves, read and written whole.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "tools/ring.h"

namespace ltoctl {

class DriveSession;
struct OpenFailure;
struct Options;

// How often a reader waiting on a pipe looks whether the tape side gave up.
constexpr int kStreamPollMs = 200;
// How long a FIFO named as write's input or read's output is waited on for
// its writer or reader, before the drive is opened.
constexpr int kFifoWaitSeconds = 5;

// Waits for the writer of each FIFO that a write of Options reads, and the
// reader of each FIFO that a read writes, before the drive is opened: the
// shell starts them a moment later, and while they come the drive is
// neither held nor moved. False with Failure set (exit code 15) when one did
// not come within kFifoWaitSeconds. The FIFOs stay open for the commands.
bool AwaitDataFifos(const Options &options, OpenFailure *failure);

// A FIFO that AwaitDataFifos opened for Path, handed over once.
struct AwaitedFifo {
  int fd = -1;
  std::optional<uint8_t> pending;  // read while looking for its writer
};
std::optional<AwaitedFifo> TakeAwaitedFifo(const std::string &path);

// The simulated drive's own files: never data of a run.
std::vector<std::string> OwnFiles(DriveSession &session);

// Which of Files is the file of St, if one is.
std::optional<std::string> SameFile(const struct stat &st, const std::vector<std::string> &files);

// A file of the run: opened by name, or standard input or output; closed
// when it was opened here. Opening checks it before the tape moves: no
// directory, no FIFO without a writer (or reader), none of the simulated
// drive's own files.
class Stream {
 public:
  Stream(const std::string &path, bool output, const std::vector<std::string> &own) : name_(path) {
    if (path.empty()) {
      fd_ = output ? STDOUT_FILENO : STDIN_FILENO;
      name_ = output ? "standard output" : "standard input";
    } else if (!Open(path, output, own)) {
      return;
    }
    struct stat st {};
    if (fstat(fd_, &st) != 0) return;
    if (S_ISDIR(st.st_mode)) Refuse("it is a directory");
    if (auto file = SameFile(st, own)) {
      Refuse("it is the simulated drive's own file " + *file);
    }
    interruptible_ = !S_ISREG(st.st_mode) && !S_ISBLK(st.st_mode);
  }
  ~Stream() {
    if (owned_) (void)close(fd_);
  }
  Stream(const Stream &) = delete;
  Stream &operator=(const Stream &) = delete;

  bool ok() const { return fd_ >= 0 && refusal_.empty(); }
  bool Failed() const { return error_ != 0; }
  const std::string &name() const { return name_; }
  std::string Error() const { return refusal_.empty() ? std::strerror(error_) : refusal_; }

  // Fills Buffer as far as the input goes: fewer bytes only at its end.
  // Nullopt on a read error, or when Ring stops while a pipe is waited on.
  std::optional<size_t> Fill(std::span<uint8_t> buffer, Ring *ring = nullptr) {
    size_t got = 0;
    if (pending_ && !buffer.empty()) {
      buffer[got++] = *pending_;
      pending_.reset();
    }
    while (got < buffer.size()) {
      if (interruptible_ && ring != nullptr && !Ready(*ring)) return std::nullopt;
      const ssize_t n = read(fd_, buffer.data() + got, buffer.size() - got);
      if (n == 0) break;
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error_ = errno;
        return std::nullopt;
      }
      got += static_cast<size_t>(n);
    }
    return got;
  }

  // Writes all of Data; false on an error.
  bool WriteAll(std::span<const uint8_t> data) {
    while (!data.empty()) {
      const ssize_t n = write(fd_, data.data(), data.size());
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) {
        error_ = n < 0 ? errno : EIO;
        return false;
      }
      data = data.subspan(static_cast<size_t>(n));
    }
    return true;
  }

  // A file written is on its disk before the run says it is done.
  bool Flush() {
    if (!owned_ || fsync(fd_) == 0 || errno == EINVAL) return true;
    error_ = errno;
    return false;
  }

 private:
  // Opens a named file. A FIFO was waited on before the drive was opened
  // (AwaitDataFifos); one that was not is opened without waiting: with
  // nobody at the other end it is refused rather than waited on with the
  // drive held.
  bool Open(const std::string &path, bool output, const std::vector<std::string> &own) {
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    // Checked before opening: opening for output empties the file.
    if (exists && output && SameFile(st, own)) {
      Refuse("it is the simulated drive's own file " + *SameFile(st, own));
      return false;
    }
    if (exists && output && S_ISDIR(st.st_mode)) {
      Refuse("it is a directory");
      return false;
    }
    const bool fifo = exists && S_ISFIFO(st.st_mode);
    if (fifo) {
      if (std::optional<AwaitedFifo> awaited = TakeAwaitedFifo(path)) {
        fd_ = awaited->fd;
        pending_ = awaited->pending;
        owned_ = true;
        (void)fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
        return true;
      }
    }
    int flags = output ? O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC : O_RDONLY | O_CLOEXEC;
    if (fifo) flags = (output ? O_WRONLY : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
    fd_ = open(path.c_str(), flags, 0666);
    if (fd_ < 0) {
      error_ = errno;
      if (fifo && errno == ENXIO) Refuse("a FIFO that nothing reads: start its reader first");
      return false;
    }
    owned_ = true;
    if (fifo && !output && !HasWriter()) {
      Refuse("a FIFO that nothing writes: start its writer first");
      return false;
    }
    if (fifo) (void)fcntl(fd_, F_SETFL, fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
    return true;
  }

  // Whether a FIFO opened without waiting has a writer: a read finds data,
  // or would wait for it; with no writer it ends at once.
  bool HasWriter() {
    pollfd ready{fd_, POLLIN, 0};
    if (poll(&ready, 1, 0) > 0) return true;
    uint8_t byte = 0;
    const ssize_t n = read(fd_, &byte, 1);
    if (n == 1) pending_ = byte;
    return n != 0;
  }

  // Waits until the input has something to read, or the ring stops.
  bool Ready(Ring &ring) {
    pollfd ready{fd_, POLLIN, 0};
    while (!ring.Stopped()) {
      if (poll(&ready, 1, kStreamPollMs) != 0) return true;
    }
    return false;
  }

  void Refuse(std::string why) { refusal_ = std::move(why); }

  std::string name_;
  int fd_ = -1;
  bool owned_ = false;
  int error_ = 0;
  std::string refusal_;
  bool interruptible_ = false;      // a pipe, FIFO, socket or terminal
  std::optional<uint8_t> pending_;  // read while looking for a writer
};

}  // namespace ltoctl
