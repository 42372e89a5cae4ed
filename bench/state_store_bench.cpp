// The simulated drive's database against the number of runs on its tape:
// `ltoctl status` and a one-block `ltoctl write` as processes, as users run
// them, with the process's peak resident memory. Neither should grow with
// the runs: the tape is read only as far as a command uses it, and a write
// adds a row.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "sim/state_store.h"
#include "tests/support/child_process.h"

namespace {

using tape::sim::DriveState;
using tape::sim::TapeEntry;

constexpr int64_t kFewestRuns = 1000;
constexpr int64_t kMostRuns = 10000000;
constexpr size_t kBlock = 65536;

// A drive whose tape has Runs runs (ten blocks, then a filemark, over and
// over), standing at end of data, in a database of a directory of its own.
class DriveOnDisk {
 public:
  explicit DriveOnDisk(int64_t runs) {
    std::string pattern = (std::filesystem::temp_directory_path() / "lto-bench-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) return;
    directory_ = pattern;
    path_ = directory_ + "/drive";
    std::ofstream(directory_ + "/block", std::ios::binary) << std::string(kBlock, 'b');
    tape::sim::StateStore::Problem problem{};
    std::string error;
    std::unique_ptr<tape::sim::StateStore> store =
        tape::sim::StateStore::Open(path_, &problem, &error);
    if (store == nullptr) return;
    DriveState state;
    for (int64_t i = 0; i < runs; i++) {
      state.tape.Append(
          i % 2 == 0 ? TapeEntry{TapeEntry::Block, kBlock} : TapeEntry{TapeEntry::Filemark, 0},
          i % 2 == 0 ? 10 : 1);
    }
    state.position = state.tape.Objects();
    state.dataFrom = state.tape.Bytes();  // recorded elsewhere: read as the fill pattern
    ok_ = store->Save(tape::sim::Profile{}, state, &error);
  }
  ~DriveOnDisk() {
    if (!directory_.empty()) std::filesystem::remove_all(directory_);
  }
  DriveOnDisk(const DriveOnDisk &) = delete;
  DriveOnDisk &operator=(const DriveOnDisk &) = delete;
  bool Ok() const { return ok_; }
  const std::string &Path() const { return path_; }
  std::string Block() const { return directory_ + "/block"; }

 private:
  std::string directory_, path_;
  bool ok_ = false;
};

// Runs ltoctl with Args, its output thrown away; its peak resident memory
// in bytes, or 0 when it failed.
uint64_t Ltoctl(const std::vector<std::string> &args) {
  const tape::testing::ChildEnd end = tape::testing::RunChild(LTOCTL_PATH, args);
  return end.exitCode == 0 ? end.residentBytes : 0;
}

// One drive per size, made once for all the benchmarks.
DriveOnDisk &DriveOf(int64_t runs) {
  static std::map<int64_t, std::unique_ptr<DriveOnDisk>> drives;
  std::unique_ptr<DriveOnDisk> &drive = drives[runs];
  if (!drive) drive = std::make_unique<DriveOnDisk>(runs);
  return *drive;
}

void Measure(benchmark::State &state, const std::vector<std::string> &command) {
  DriveOnDisk &drive = DriveOf(state.range(0));
  if (!drive.Ok()) {
    state.SkipWithError("cannot make the drive's database");
    return;
  }
  std::vector<std::string> args = {"-f", "sim:" + drive.Path()};
  for (const std::string &arg : command) args.push_back(arg == "BLOCK" ? drive.Block() : arg);
  uint64_t resident = 0;
  for (auto _ : state) {
    const uint64_t peak = Ltoctl(args);
    if (peak == 0) {
      state.SkipWithError("ltoctl failed");
      return;
    }
    resident = std::max(resident, peak);
  }
  state.counters["runs"] = static_cast<double>(state.range(0));
  state.counters["resident_mb"] = static_cast<double>(resident) / 1e6;
  state.counters["file_mb"] = static_cast<double>(std::filesystem::file_size(drive.Path())) / 1e6;
}

void BM_StoreStatus(benchmark::State &state) { Measure(state, {"status"}); }
void BM_StoreWriteOneBlock(benchmark::State &state) {
  Measure(state, {"write", "--count", "1", "BLOCK"});
}

BENCHMARK(BM_StoreStatus)
    ->Name("StoreAgainstRuns/status")
    ->RangeMultiplier(10)
    ->Range(kFewestRuns, kMostRuns)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_StoreWriteOneBlock)
    ->Name("StoreAgainstRuns/write")
    ->RangeMultiplier(10)
    ->Range(kFewestRuns, kMostRuns)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

}  // namespace
