// The cost of one command through the host class driver and the driver
// over iSCSI on the loopback, against the same command sent with the iSCSI
// library alone: a drive status request is one TEST UNIT READY. Needs the
// target of scripts/iscsi-target.sh: its URL in LTO_ISCSI_URL, or the one
// the build's tests start (build/release/iscsi-target/url).
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "bench/in_turns.h"
#include "bench/raw_iscsi.h"
#include "bench/target_url.h"
#include "host/class_driver.h"
#include "host/data_path.h"
#include "host/transports/iscsi_transport.h"

namespace {

// A drive bound through the host over its own iSCSI session.
struct HostedTarget {
  std::unique_ptr<tape::IscsiTransport> transport;
  tape::Registration registration;
  std::unique_ptr<tape::Device> device;

  bool Open(const std::string &url, std::string *error) {
    tape::IscsiAddress address;
    if (!tape::ParseIscsiUrl(url, &address, error)) return false;
    transport = tape::IscsiTransport::Open(address, tape::MakeLibIscsi(), error);
    if (!transport) return false;
    registration = tape::LoadDriver();
    tape::BindStatus status{};
    device = tape::Device::Bind(registration, *transport, &status);
    if (!device) *error = "the drive did not bind";
    return device != nullptr;
  }
  bool Status() {
    return device->Run(tape::Request::GetStatus, nullptr).status == TAPE_STATUS_SUCCESS;
  }
};

// The target through the host and through the library alone, each on its
// own session; false (and the benchmark skipped) when either cannot be had.
bool OpenBoth(benchmark::State &state, HostedTarget *hosted,
              std::unique_ptr<bench::RawIscsi> *raw) {
  const std::string url = bench::TargetUrl();
  if (url.empty()) {
    state.SkipWithError(
        "no iSCSI target: start one with scripts/iscsi-target.sh start DIR and set "
        "LTO_ISCSI_URL to DIR/url");
    return false;
  }
  std::string error;
  *raw = bench::OpenRawIscsi(url, &error);
  if (!*raw || !hosted->Open(url, &error)) {
    state.SkipWithError(("cannot use the iSCSI target " + url + ": " + error).c_str());
    return false;
  }
  return true;
}

// Both paths in turns, each timed on its own, so that the ratio of their
// costs comes from one run under the same load.
void BM_TestUnitReadyHostOverLibraryAlone(benchmark::State &state) {
  HostedTarget hosted;
  std::unique_ptr<bench::RawIscsi> raw;
  if (!OpenBoth(state, &hosted, &raw)) return;
  bench::TimeInTurns<std::micro>(
      state, 1, [&] { return raw->TestUnitReady(); }, [&] { return hosted.Status(); },
      {"library_us", "host_us", "ratio"}, "the drive did not answer TEST UNIT READY with GOOD");
}
BENCHMARK(BM_TestUnitReadyHostOverLibraryAlone)->MinTime(2.0);

constexpr unsigned kDataBlock = 262144;
constexpr int kDataBlocks = 16;

// From the beginning of the tape, kDataBlocks blocks each way in turns: one
// block at a time through the library alone, then through the host.
template <typename Library, typename Host>
void TimeBlocks(benchmark::State &state, Library library, Host host, bench::RawIscsi &raw,
                const char *failure) {
  const auto all = [&raw](auto step) {
    bool good = raw.Rewind();
    for (int i = 0; i < kDataBlocks && good; i++) good = step();
    return good;
  };
  bench::TimeInTurns<std::milli>(
      state, 1, [&] { return all(library); }, [&] { return all(host); },
      {"library_ms", "host_ms", "ratio"}, failure);
  state.SetBytesProcessed(state.iterations() * int64_t{kDataBlocks} * kDataBlock * 2);
}

// Writing: variable blocks of 256 KiB through the class driver's data path,
// against WRITE(6) of the same blocks with the library alone.
void BM_WriteHostOverLibraryAlone(benchmark::State &state) {
  HostedTarget hosted;
  std::unique_ptr<bench::RawIscsi> raw;
  if (!OpenBoth(state, &hosted, &raw)) return;
  std::vector<uint8_t> block(kDataBlock);
  for (size_t i = 0; i < block.size(); i++) block[i] = static_cast<uint8_t>(i * 131 + 7);
  TimeBlocks(
      state, [&] { return raw->WriteVariable(block.data(), kDataBlock); },
      [&] { return tape::WriteData(*hosted.device, block, {}).status == TAPE_STATUS_SUCCESS; },
      *raw, "a write was not answered GOOD");
}
BENCHMARK(BM_WriteHostOverLibraryAlone)->MinTime(2.0)->Unit(benchmark::kMillisecond);

// Reading the same blocks back: READ(6) through the class driver's data
// path into the caller's buffer, against the library alone into its own.
void BM_ReadHostOverLibraryAlone(benchmark::State &state) {
  HostedTarget hosted;
  std::unique_ptr<bench::RawIscsi> raw;
  if (!OpenBoth(state, &hosted, &raw)) return;
  std::vector<uint8_t> block(kDataBlock);
  bool written = raw->Rewind();
  for (int i = 0; i < kDataBlocks && written; i++) {
    written = raw->WriteVariable(block.data(), kDataBlock);
  }
  if (!written) {
    state.SkipWithError("the blocks to read could not be written");
    return;
  }
  TimeBlocks(
      state, [&] { return raw->ReadVariable(kDataBlock); },
      [&] { return tape::ReadData(*hosted.device, block, {}).status == TAPE_STATUS_SUCCESS; }, *raw,
      "a read was not answered GOOD");
}
BENCHMARK(BM_ReadHostOverLibraryAlone)->MinTime(2.0)->Unit(benchmark::kMillisecond);

}  // namespace
