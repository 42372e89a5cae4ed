// The files of write, read and test that are the run's own.
#include "tools/data_stream.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <thread>

#include "tools/arguments.h"
#include "tools/device.h"
#include "tools/exit_codes.h"
#include "tools/families.h"

namespace ltoctl {

namespace {

constexpr std::chrono::milliseconds kFifoLook{50};

// The FIFOs waited on, by the path the command names.
std::vector<std::pair<std::string, AwaitedFifo>> &Awaited() {
  static std::vector<std::pair<std::string, AwaitedFifo>> fifos;
  return fifos;
}

// Whether a writer has opened the FIFO Fd reads (opened without waiting):
// it has written, or gone again (poll says so once one came), or a read
// would wait for it; with none yet a read ends at once. A byte read here
// is kept in Pending.
bool WriterCame(int fd, std::optional<uint8_t> *pending) {
  pollfd ready{fd, POLLIN, 0};
  if (poll(&ready, 1, static_cast<int>(kFifoLook.count())) > 0) return true;
  uint8_t byte = 0;
  const ssize_t n = read(fd, &byte, 1);
  if (n == 1) *pending = byte;
  return n != 0;
}

std::string NobodyCame(bool output) {
  return fmt::format(
      "a FIFO that nothing {}: its {} did not come within {} s (start it first, or within {} s "
      "of ltoctl)",
      output ? "reads" : "writes", output ? "reader" : "writer", kFifoWaitSeconds,
      kFifoWaitSeconds);
}

// Opens the FIFO at Path for Output or input and waits, at most
// kFifoWaitSeconds, for the other end; the descriptor, or -1 with Why set.
// Opening for writing fails while nothing reads; opening for reading
// succeeds, and the descriptor is kept while the writer is waited for, so
// that nothing it writes meanwhile is lost.
int AwaitFifo(const std::string &path, bool output, std::optional<uint8_t> *pending,
              std::string *why) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(kFifoWaitSeconds);
  const int flags = (output ? O_WRONLY : O_RDONLY) | O_CLOEXEC | O_NONBLOCK;
  int fd = open(path.c_str(), flags);
  int error = fd < 0 ? errno : 0;
  while (output && error == ENXIO && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(kFifoLook);
    fd = open(path.c_str(), flags);
    error = fd < 0 ? errno : 0;
  }
  if (fd < 0) {
    *why = error == ENXIO ? NobodyCame(output) : std::strerror(error);
    return -1;
  }
  while (!output && !WriterCame(fd, pending)) {
    if (std::chrono::steady_clock::now() >= deadline) {
      (void)close(fd);
      *why = NobodyCame(output);
      return -1;
    }
  }
  return fd;
}

}  // namespace

bool AwaitDataFifos(const Options &options, OpenFailure *failure) {
  for (const Command &command : options.commands) {
    const auto *read = std::get_if<ReadOptions>(&command.options);
    const auto *write = std::get_if<WriteOptions>(&command.options);
    const bool output = read != nullptr;
    const DataRequest *data = output ? static_cast<const DataRequest *>(read) : write;
    if (data == nullptr || data->path.empty()) continue;
    struct stat st {};
    if (stat(data->path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) continue;
    AwaitedFifo fifo;
    std::string why;
    fifo.fd = AwaitFifo(data->path, output, &fifo.pending, &why);
    if (fifo.fd < 0) {
      failure->exitCode = kExitCannotOpen;
      failure->message = fmt::format("{}: cannot {} {}: {}; the drive was not opened", command.name,
                                     output ? "write" : "read", data->path, why);
      return false;
    }
    Awaited().emplace_back(data->path, fifo);
  }
  return true;
}

std::optional<AwaitedFifo> TakeAwaitedFifo(const std::string &path) {
  auto &fifos = Awaited();
  const auto found = std::find_if(fifos.begin(), fifos.end(),
                                  [&](const auto &fifo) { return fifo.first == path; });
  if (found == fifos.end()) return std::nullopt;
  const AwaitedFifo fifo = found->second;
  fifos.erase(found);
  return fifo;
}

std::vector<std::string> OwnFiles(DriveSession &session) {
  std::vector<std::string> files;
  if (!NamesSimulatedDrive(session.Uri()) || session.Simulated() == nullptr) return files;
  if (session.Uri().size() > 4) files.push_back(session.Uri().substr(4));
  const std::string data = session.Simulated()->Data().Where();
  if (!data.empty() && data.front() == '/') files.push_back(data);
  return files;
}

std::optional<std::string> SameFile(const struct stat &st, const std::vector<std::string> &files) {
  for (const std::string &file : files) {
    struct stat own {};
    if (stat(file.c_str(), &own) == 0 && own.st_dev == st.st_dev && own.st_ino == st.st_ino) {
      return file;
    }
  }
  return std::nullopt;
}

}  // namespace ltoctl
