// Data through host and driver on the simulated drive, its blocks kept in a
// file, against a plain copy of the same data into and out of a file on the
// same disk: write and read throughput, and their ratios, in one run.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "bench/in_turns.h"
#include "host/class_driver.h"
#include "host/data_path.h"
#include "lto.h"
#include "sim/block_data.h"
#include "sim/drive.h"
#include "sim/state_store.h"

namespace {

constexpr uint32_t kBlock = 262144;
constexpr int kBlocks = 64;  // 16 MiB a pass

// A directory of the run's own on the disk the temporary files are on.
class Scratch {
 public:
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "lto-data-XXXXXX").string();
    if (::mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~Scratch() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  Scratch(const Scratch &) = delete;
  Scratch &operator=(const Scratch &) = delete;
  std::string operator/(const std::string &name) const { return path_ + "/" + name; }
  bool ok() const { return !path_.empty(); }

 private:
  std::string path_;
};

int OpenFile(const std::string &path) {
  return ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
}

// The simulated drive keeping its blocks in its database, bound through the
// host to the linked-in driver; each pass of writes is committed, as a
// command of ltoctl is.
struct TapeOnDisk {
  explicit TapeOnDisk(const std::string &path) : registration(tape::LoadDriver()) {
    tape::sim::StateStore::Problem problem{};
    std::string error;
    store = tape::sim::StateStore::Open(path, &problem, &error);
    if (store != nullptr) drive.KeepDataIn(store->Data());
    tape::BindStatus status;
    device = tape::Device::Bind(registration, drive, &status);
  }
  bool Rewind() {
    drive.State().position = 0;
    return true;
  }
  bool Write(const std::vector<uint8_t> &block) {
    if (!Rewind()) return false;
    for (int i = 0; i < kBlocks; i++) {
      if (tape::WriteData(*device, block, {}).status != TAPE_STATUS_SUCCESS) return false;
    }
    std::string error;
    return store != nullptr && store->Save(drive.GetProfile(), drive.State(), &error, true);
  }
  bool Read(std::vector<uint8_t> &block) {
    if (!Rewind()) return false;
    for (int i = 0; i < kBlocks; i++) {
      if (tape::ReadData(*device, block, {}).bytes != kBlock) return false;
    }
    return true;
  }

  std::unique_ptr<tape::sim::StateStore> store;
  tape::sim::SimDrive drive;
  tape::Registration registration;
  std::unique_ptr<tape::Device> device;
};

// The same blocks written to and read from a plain file.
struct PlainFile {
  explicit PlainFile(const std::string &path) : fd(OpenFile(path)) {}
  ~PlainFile() {
    if (fd >= 0) ::close(fd);
  }
  PlainFile(const PlainFile &) = delete;
  PlainFile &operator=(const PlainFile &) = delete;
  bool Write(const std::vector<uint8_t> &block) const {
    if (::ftruncate(fd, 0) != 0) return false;
    for (int i = 0; i < kBlocks; i++) {
      if (::pwrite(fd, block.data(), block.size(), off_t{i} * kBlock) != kBlock) return false;
    }
    return ::fdatasync(fd) == 0;
  }
  bool Read(std::vector<uint8_t> &block) const {
    for (int i = 0; i < kBlocks; i++) {
      if (::pread(fd, block.data(), block.size(), off_t{i} * kBlock) != kBlock) return false;
    }
    return true;
  }
  int fd;
};

void BM_DataPathAgainstFileCopy(benchmark::State &state) {
  const bool writing = state.range(0) == 0;
  Scratch scratch;
  TapeOnDisk tape(scratch / "tape.db");
  PlainFile file(scratch / "copy");
  std::vector<uint8_t> block(kBlock), in(kBlock);
  for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<uint8_t>(i * 131 + 7);
  if (!scratch.ok() || tape.device == nullptr || file.fd < 0 || !tape.Write(block) ||
      !file.Write(block)) {
    state.SkipWithError("cannot set up the tape or the file");
    return;
  }
  if (writing) {
    bench::TimeInTurns<std::milli>(
        state, 1, [&] { return file.Write(block); }, [&] { return tape.Write(block); },
        {"file_ms", "tape_ms", "tape_over_file"}, "a write failed");
  } else {
    bench::TimeInTurns<std::milli>(
        state, 1, [&] { return file.Read(in); }, [&] { return tape.Read(in); },
        {"file_ms", "tape_ms", "tape_over_file"}, "a read failed");
  }
  state.SetBytesProcessed(state.iterations() * int64_t{kBlocks} * kBlock * 2);
  state.SetLabel(writing ? "write 16 MiB in 256 KiB blocks" : "read 16 MiB in 256 KiB blocks");
}
BENCHMARK(BM_DataPathAgainstFileCopy)
    ->Arg(0)
    ->Arg(1)
    ->ArgName("read")
    ->Unit(benchmark::kMillisecond);

}  // namespace
