// The cost of one logical position request through the host class driver
// against the simulated drive: TEST UNIT READY, then READ POSITION.
#include <benchmark/benchmark.h>

#include <memory>

#include "host/class_driver.h"
#include "sim/drive.h"

namespace {

void GetPositionRequest(benchmark::State &state, tape::sim::FormSupport longForms) {
  tape::sim::Profile profile;
  profile.longForms = longForms;
  tape::sim::SimDrive drive(profile);
  drive.State().tape.Append(tape::sim::TapeEntry{tape::sim::TapeEntry::Block, 512}, 1000);
  drive.State().position = 500;
  tape::Registration registration = tape::LoadDriver();
  tape::BindStatus status;
  std::unique_ptr<tape::Device> device = tape::Device::Bind(registration, drive, &status);
  if (!device) {
    state.SkipWithError("the simulated drive did not bind");
    return;
  }
  // The device learns its forms on the first request; measure the steady
  // state after it.
  TAPE_GET_POSITION position{TAPE_LOGICAL_POSITION, 0, {}};
  device->Run(tape::Request::GetPosition, &position);
  for (auto _ : state) {
    position = TAPE_GET_POSITION{TAPE_LOGICAL_POSITION, 0, {}};
    tape::RequestResult result = device->Run(tape::Request::GetPosition, &position);
    benchmark::DoNotOptimize(result);
    benchmark::DoNotOptimize(position);
    if (result.status != TAPE_STATUS_SUCCESS || position.Offset.QuadPart != 500) {
      state.SkipWithError("the position request failed");
      return;
    }
  }
}

void BM_GetPositionLongForm(benchmark::State &state) {
  GetPositionRequest(state, tape::sim::FormSupport::Supported);
}
BENCHMARK(BM_GetPositionLongForm);

void BM_GetPositionShortForm(benchmark::State &state) {
  GetPositionRequest(state, tape::sim::FormSupport::Refused);
}
BENCHMARK(BM_GetPositionShortForm);

}  // namespace
