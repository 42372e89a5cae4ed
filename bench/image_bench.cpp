// One logical position request through the kernel image against the same
// request through the linked-in driver, timed in turns in one run: the
// cost of the Windows calling convention and the import thunks.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "bench/in_turns.h"
#include "host/class_driver.h"
#include "host/image_loader.h"
#include "sim/drive.h"

namespace {

#ifdef LTO_IMAGE_FILE
constexpr const char *kBuiltImage = LTO_IMAGE_FILE;
#else
constexpr const char *kBuiltImage = "";
#endif

// A simulated drive bound through the host to one of the two drivers.
struct BoundDrive {
  explicit BoundDrive(std::shared_ptr<const tape::DriverImage> image) {
    drive.State().tape.Append(tape::sim::TapeEntry{tape::sim::TapeEntry::Block, 512}, 1000);
    drive.State().position = 500;
    tape::LoadOptions options;
    options.image = std::move(image);
    registration = tape::LoadDriver(options);
    tape::BindStatus status;
    device = tape::Device::Bind(registration, drive, &status);
  }

  // One request; false when it did not give the position.
  bool Request() {
    TAPE_GET_POSITION position{TAPE_LOGICAL_POSITION, 0, {}};
    tape::RequestResult result = device->Run(tape::Request::GetPosition, &position);
    benchmark::DoNotOptimize(position);
    return result.status == TAPE_STATUS_SUCCESS && position.Offset.QuadPart == 500;
  }

  tape::sim::SimDrive drive;
  tape::Registration registration;
  std::unique_ptr<tape::Device> device;
};

void BM_GetPositionImageOverNative(benchmark::State &state) {
  const char *variable = std::getenv("LTO_BENCH_IMAGE");
  const std::string path = variable != nullptr ? variable : kBuiltImage;
  if (path.empty()) {
    state.SkipWithError("no image: build with LTO_IMAGE=ON or set LTO_BENCH_IMAGE");
    return;
  }
  std::string error;
  auto image = tape::DriverImage::Load(path, &error);
  if (!image) {
    state.SkipWithError(error.c_str());
    return;
  }
  BoundDrive native(nullptr);
  BoundDrive loaded(image);
  // The devices learn their forms on the first request; measure after it.
  if (!native.device || !loaded.device || !native.Request() || !loaded.Request()) {
    state.SkipWithError("the simulated drive did not bind or answer");
    return;
  }
  constexpr int kBatch = 8;  // requests per turn, so the clock's own cost is small
  bench::TimeInTurns(
      state, kBatch, [&] { return native.Request(); }, [&] { return loaded.Request(); },
      {"native_ns", "image_ns", "image_per_native"}, "a position request failed");
}
BENCHMARK(BM_GetPositionImageOverNative);

}  // namespace
