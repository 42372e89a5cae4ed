// A request through the host and the linked-in driver on a canned drive,
// which answers from a table prepared beforehand, against the same request
// on the simulated drive, timed in turns in one run: the host's and the
// driver's own cost per request, and their share of a request on the
// simulated drive.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "bench/in_turns.h"
#include "host/class_driver.h"
#include "sim/drive.h"
#include "tests/support/canned_drive.h"
#include "tests/support/request_table.h"

namespace {

using tape::testing::CannedDrive;
using tape::testing::CannedRecorder;
using tape::testing::RequestRecords;
using tape::testing::RequestRow;

// The linked-in driver bound to a drive.
struct Bound {
  explicit Bound(tape::Transport &drive) : registration(tape::LoadDriver()) {
    tape::BindStatus status;
    device = tape::Device::Bind(registration, drive, &status);
  }
  TAPE_STATUS Run(const RequestRow &row) {
    const TAPE_STATUS status = tape::testing::RunRow(*device, row, records).status;
    benchmark::DoNotOptimize(records);
    return status;
  }

  tape::Registration registration;
  std::unique_ptr<tape::Device> device;
  RequestRecords records{};
};

void BM_HostAndDriverOverSimulatedDrive(benchmark::State &state, const RequestRow *row) {
  tape::sim::SimDrive sim;
  sim.State().tape.Append(tape::sim::TapeEntry{tape::sim::TapeEntry::Block, 512}, 1000);
  sim.State().position = 500;
  // The canned drive answers as the simulated drive did once its device
  // had learnt its forms.
  CannedDrive canned;
  CannedRecorder recorder(sim, canned);
  Bound recording(recorder);
  Bound onSim(sim);
  Bound onCanned(canned);
  if (!recording.device || !onSim.device || !onCanned.device) {
    state.SkipWithError("the simulated drive did not bind");
    return;
  }
  recording.Run(*row);
  const TAPE_STATUS expected = recording.Run(*row);
  if (onSim.Run(*row) != expected || onCanned.Run(*row) != expected) {
    state.SkipWithError("the drives answered the request differently");
    return;
  }
  constexpr int kBatch = 8;  // requests per turn, so the clock's own cost is small
  bench::TimeInTurns(
      state, kBatch, [&] { return onSim.Run(*row) == expected; },
      [&] { return onCanned.Run(*row) == expected; },
      {"sim_ns", "host_driver_ns", "host_driver_share"},
      "a request ended otherwise than it did first");
}

// One benchmark for each request that leaves the drive as it found it, so
// that every turn on the simulated drive does the same work.
[[maybe_unused]] const bool kRegistered = [] {
  for (const RequestRow &row : tape::testing::kRequestRows) {
    if (row.changesTheDrive) continue;
    std::string name = std::string("BM_HostAndDriverOverSimulatedDrive/") + row.name;
    for (char &c : name) c = c == ' ' ? '_' : c;
    benchmark::RegisterBenchmark(name.c_str(), BM_HostAndDriverOverSimulatedDrive, &row);
  }
  return true;
}();

}  // namespace
