// Memory and time against the number of runs on the simulated tape: loading
// a state file from disk, then status, position and the capacity log page.
// Loading grows with the runs; the position and the page with their
// logarithm. Resident memory is counted per run and against the file's size.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "sim/state_file.h"

namespace {

using tape::sim::SavedDrive;
using tape::sim::SimDrive;
using tape::sim::Tape;

constexpr int64_t kFewestRuns = 1000;
constexpr int64_t kMostRuns = 10000000;

// A state file whose tape has Runs runs: ten blocks, then a filemark,
// over and over; the drive stands in the middle of it.
std::string StateFileOfRuns(int64_t runs) {
  std::string text = "lto-sim-state 1\n";
  text.reserve(static_cast<size_t>(runs) * 20);
  for (int64_t i = 0; i < runs; i++) {
    text += i % 2 == 0 ? "tape.block 65536 10\n" : "tape.filemark\n";
  }
  const int64_t objects = (runs + 1) / 2 * 10 + runs / 2;
  text += "state.position " + std::to_string(objects / 2) + "\nend\n";
  return text;
}

uint64_t TapeBytes(const Tape &tape) { return tape.MemoryBytes(); }

// The process's resident memory, in bytes.
uint64_t ResidentBytes() {
  std::FILE *statm = std::fopen("/proc/self/statm", "r");
  if (statm == nullptr) return 0;
  unsigned long size = 0, resident = 0;  // NOLINT(google-runtime-int): as fscanf reads them
  const int read = std::fscanf(statm, "%lu %lu", &size, &resident);
  std::fclose(statm);
  return read == 2 ? uint64_t{resident} * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE)) : 0;
}

// The state file Text, written once to a temporary directory.
class FileOnDisk {
 public:
  explicit FileOnDisk(const std::string &text) {
    std::string pattern = (std::filesystem::temp_directory_path() / "lto-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    directory_ = pattern;
    path_ = directory_ + "/drive";
    std::ofstream(path_, std::ios::binary) << text;
  }
  ~FileOnDisk() {
    if (!directory_.empty()) std::filesystem::remove_all(directory_);
  }
  FileOnDisk(const FileOnDisk &) = delete;
  FileOnDisk &operator=(const FileOnDisk &) = delete;
  const std::string &Path() const { return path_; }

 private:
  std::string directory_, path_;
};

bool Good(SimDrive &drive, std::vector<uint8_t> cdb, size_t length) {
  std::vector<uint8_t> data(length);
  tape::ScsiCommand command;
  command.cdb = cdb;
  command.direction = length != 0 ? tape::DataDirection::In : tape::DataDirection::None;
  command.data = data;
  return drive.Execute(command).status == SCSISTAT_GOOD;
}

// TEST UNIT READY, the long READ POSITION and LOG SENSE of the capacity page.
bool StatusPositionCapacity(SimDrive &drive) {
  const bool good = Good(drive, {0x00, 0, 0, 0, 0, 0}, 0) &&
                    Good(drive, {0x34, 0x06, 0, 0, 0, 0, 0, 0, 0, 0}, 32) &&
                    Good(drive, {0x4D, 0, 0x40 | 0x31, 0, 0, 0, 0, 0, 64, 0}, 64);
  drive.ClearReceived();
  return good;
}

// The drive Text describes; none, with the reason given to State, when the
// file does not load.
std::unique_ptr<SimDrive> LoadDrive(benchmark::State &state, const std::string &text) {
  SavedDrive saved;
  std::string error;
  if (!tape::sim::ParseStateFile(text, &saved, &error)) {
    state.SkipWithError(error.c_str());
    return nullptr;
  }
  auto drive = std::make_unique<SimDrive>(saved.profile);
  drive->State() = std::move(saved.state);
  return drive;
}

// The drive in the file at Path, loaded as a run of the tool loads it.
std::unique_ptr<SimDrive> LoadDriveFrom(benchmark::State &state, const std::string &path) {
  SavedDrive saved;
  std::string error;
  if (tape::sim::LoadStateFile(path, &saved, &error) != tape::sim::LoadOutcome::Loaded) {
    state.SkipWithError(error.c_str());
    return nullptr;
  }
  auto drive = std::make_unique<SimDrive>(saved.profile);
  drive->State() = std::move(saved.state);
  return drive;
}

void SetCounters(benchmark::State &state, const std::string &text, const Tape &tape) {
  state.counters["runs"] = static_cast<double>(tape.RunCount());
  state.counters["file_bytes"] = static_cast<double>(text.size());
  state.counters["tape_bytes"] = static_cast<double>(TapeBytes(tape));
  state.counters["tape_bytes_per_run"] =
      static_cast<double>(TapeBytes(tape)) / static_cast<double>(tape.RunCount());
  state.SetComplexityN(static_cast<int64_t>(tape.RunCount()));
}

void BM_LoadThenStatusPositionCapacity(benchmark::State &state) {
  const std::string text = StateFileOfRuns(state.range(0));
  const FileOnDisk file(text);
  Tape kept;
  uint64_t resident = 0;
  for (auto _ : state) {
    const uint64_t before = kept.Empty() ? ResidentBytes() : 0;
    const std::unique_ptr<SimDrive> drive = LoadDriveFrom(state, file.Path());
    if (!drive) return;
    if (!StatusPositionCapacity(*drive)) {
      state.SkipWithError("the drive refused a command");
      return;
    }
    // What loading made resident, measured on the first load, before any
    // memory freed by an earlier one could be used again.
    if (kept.Empty()) resident = ResidentBytes() - std::min(before, ResidentBytes());
    kept = std::move(drive->State().tape);
  }
  SetCounters(state, text, kept);
  state.counters["resident_bytes_per_run"] =
      static_cast<double>(resident) / static_cast<double>(kept.RunCount());
  state.counters["resident_per_file_byte"] =
      static_cast<double>(resident) / static_cast<double>(text.size());
}
BENCHMARK(BM_LoadThenStatusPositionCapacity)
    ->RangeMultiplier(10)
    ->Range(kFewestRuns, kMostRuns)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

// The same commands on a drive already loaded.
void BM_StatusPositionCapacity(benchmark::State &state) {
  const std::string text = StateFileOfRuns(state.range(0));
  const std::unique_ptr<SimDrive> loaded = LoadDrive(state, text);
  if (!loaded) return;
  SimDrive &drive = *loaded;
  for (auto _ : state) {
    if (!StatusPositionCapacity(drive)) {
      state.SkipWithError("the drive refused a command");
      return;
    }
  }
  SetCounters(state, text, drive.State().tape);
}
BENCHMARK(BM_StatusPositionCapacity)
    ->RangeMultiplier(10)
    ->Range(kFewestRuns, kMostRuns)
    ->Complexity(benchmark::oLogN);

}  // namespace
