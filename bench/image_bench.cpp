// One logical position request through a kernel image against the same
// request through the linked-in driver, timed in turns in one run: the
// cost of the Windows calling convention and the import thunks. Both images
// are measured so, and against each other: the one mingw-w64 builds and the
// one clang-cl builds in the driver kit's dialect and ABI.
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
constexpr const char *kBuiltMsvcImage = LTO_IMAGE_MSVC_FILE;
#else
constexpr const char *kBuiltImage = "";
constexpr const char *kBuiltMsvcImage = "";
#endif

// An image of the build, or the one Variable names.
struct ImageSource {
  const char *variable;
  const char *built;
};
constexpr ImageSource kMingwImage{"LTO_BENCH_IMAGE", kBuiltImage};
constexpr ImageSource kMsvcImage{"LTO_BENCH_IMAGE_MSVC", kBuiltMsvcImage};

// The loaded image, or null with the benchmark skipped and why.
std::shared_ptr<const tape::DriverImage> LoadImage(benchmark::State &state,
                                                   const ImageSource &source) {
  const char *variable = std::getenv(source.variable);
  const std::string path = variable != nullptr ? variable : source.built;
  if (path.empty()) {
    state.SkipWithError("no image: build with LTO_IMAGE=ON or set LTO_BENCH_IMAGE(_MSVC)");
    return nullptr;
  }
  std::string error;
  auto image = tape::DriverImage::Load(path, &error);
  if (!image) state.SkipWithError(error.c_str());
  return image;
}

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

// Whether both devices bound and answered their first request, after
// which they know their forms; skips the benchmark when not.
bool Ready(benchmark::State &state, BoundDrive &first, BoundDrive &second) {
  if (!first.device || !second.device || !first.Request() || !second.Request()) {
    state.SkipWithError("the simulated drive did not bind or answer");
    return false;
  }
  return true;
}

constexpr int kBatch = 8;  // requests per turn, so the clock's own cost is small

void BM_GetPositionImageOverNative(benchmark::State &state, const ImageSource &source) {
  auto image = LoadImage(state, source);
  if (!image) return;
  BoundDrive native(nullptr);
  BoundDrive loaded(image);
  if (!Ready(state, native, loaded)) return;
  bench::TimeInTurns(
      state, kBatch, [&] { return native.Request(); }, [&] { return loaded.Request(); },
      {"native_ns", "image_ns", "image_per_native"}, "a position request failed");
}
BENCHMARK_CAPTURE(BM_GetPositionImageOverNative, mingw, kMingwImage);
BENCHMARK_CAPTURE(BM_GetPositionImageOverNative, msvc, kMsvcImage);

void BM_GetPositionMsvcImageOverMingwImage(benchmark::State &state) {
  auto mingwImage = LoadImage(state, kMingwImage);
  auto msvcImage = mingwImage ? LoadImage(state, kMsvcImage) : nullptr;
  if (!msvcImage) return;
  BoundDrive mingw(mingwImage);
  BoundDrive msvc(msvcImage);
  if (!Ready(state, mingw, msvc)) return;
  bench::TimeInTurns(
      state, kBatch, [&] { return mingw.Request(); }, [&] { return msvc.Request(); },
      {"mingw_ns", "msvc_ns", "msvc_per_mingw"}, "a position request failed");
}
BENCHMARK(BM_GetPositionMsvcImageOverMingwImage);

}  // namespace
