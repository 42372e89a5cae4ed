// The host and the driver allocate nothing per request once a device has
// run its requests once: every global operator new of this program is
// counted (this test is a program of its own so that the count touches no
// other test), and requests run on a canned drive, which allocates nothing
// while it answers.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>

#include "host/class_driver.h"
#include "host/data_path.h"
#include "host/platform.h"
#include "sim/drive.h"
#include "tests/allocation/counting_new.h"
#include "tests/driver_under_test.h"
#include "tests/support/canned_drive.h"
#include "tests/support/request_table.h"

namespace tape::testing {
namespace {

// The driver under test bound to a drive.
struct Bound {
  explicit Bound(Transport &drive) {
    registration = LoadDriverUnderTest();
    BindStatus status;
    device = Device::Bind(registration, drive, &status);
    EXPECT_EQ(status, BindStatus::Bound);
  }
  // Every request once, with the status each ended with.
  std::array<TAPE_STATUS, kRequestRowCount> RunAll() {
    std::array<TAPE_STATUS, kRequestRowCount> statuses{};
    for (size_t i = 0; i < kRequestRowCount; i++) {
      statuses[i] = RunRow(*device, kRequestRows[i], records).status;
    }
    return statuses;
  }

  Registration registration;
  std::unique_ptr<Device> device;
  RequestRecords records{};
};

// A drive with a recorded tape, its answers to every request recorded: the
// canned drive answers each command as the simulated drive last did.
class RequestAllocation : public ::testing::Test {
 protected:
  void SetUp() override {
    sim.State().tape.Append(sim::TapeEntry{sim::TapeEntry::Block, 512}, 1000);
    sim.State().position = 500;
    CannedRecorder recorder(sim, canned);
    Bound recorded(recorder);
    ASSERT_TRUE(recorded.device);
    // The second round is the steady state the canned drive then answers.
    recorded.RunAll();
    simStatuses = recorded.RunAll();
  }

  sim::SimDrive sim;
  CannedDrive canned;
  std::array<TAPE_STATUS, kRequestRowCount> simStatuses{};
};

TEST_F(RequestAllocation, EveryAllocationOfTheProgramIsCounted) {
  const size_t before = g_allocations.load();
  void *volatile memory = ::operator new(16);
  ::operator delete(memory);
  std::vector<uint8_t> bytes(100);
  EXPECT_EQ(g_allocations.load() - before, 2u);
}

TEST_F(RequestAllocation, CannedDriveAnswersAsTheSimulatedDrive) {
  Bound bound(canned);
  ASSERT_TRUE(bound.device);
  bound.RunAll();
  const std::array<TAPE_STATUS, kRequestRowCount> statuses = bound.RunAll();
  for (size_t i = 0; i < kRequestRowCount; i++) {
    EXPECT_EQ(statuses[i], simStatuses[i]) << kRequestRows[i].name;
  }
  EXPECT_EQ(canned.Misses(), 0u);
}

TEST_F(RequestAllocation, NoneOnceEveryRequestRanOnce) {
  Bound bound(canned);
  ASSERT_TRUE(bound.device);
  bound.RunAll();  // the data buffer grows to the largest request's
  constexpr int kRounds = 200;
  std::array<size_t, kRequestRowCount> allocations{};
  for (int round = 0; round < kRounds; round++) {
    for (size_t i = 0; i < kRequestRowCount; i++) {
      const size_t before = g_allocations.load(std::memory_order_relaxed);
      RunRow(*bound.device, kRequestRows[i], bound.records);
      allocations[i] += g_allocations.load(std::memory_order_relaxed) - before;
    }
  }
  for (size_t i = 0; i < kRequestRowCount; i++) {
    EXPECT_EQ(allocations[i], 0u) << kRequestRows[i].name;
  }
}

// Passes every command to the simulated drive but READ and WRITE, which it
// answers GOOD at once with nothing moved: the host's part of a transfer
// alone.
class DataSink : public Transport {
 public:
  ScsiResult Execute(const ScsiCommand &command) override {
    if (command.cdb[0] == SCSIOP_READ6 || command.cdb[0] == SCSIOP_WRITE6) return {};
    return drive.Execute(command);
  }
  sim::SimDrive drive;
};

TEST(DataPathAllocation, NoneInTheHostForAReadOrAWrite) {
  DataSink sink;
  Bound bound(sink);
  ASSERT_TRUE(bound.device);
  std::vector<uint8_t> buffer(65536, 0x5A);
  const size_t before = g_allocations.load();
  for (int round = 0; round < 100; round++) {
    EXPECT_EQ(WriteData(*bound.device, buffer, {}).status, TAPE_STATUS_SUCCESS);
    EXPECT_EQ(ReadData(*bound.device, buffer, BlockMode{512}).status, TAPE_STATUS_SUCCESS);
  }
  EXPECT_EQ(g_allocations.load() - before, 0u);
}

// Reading kept blocks back, the simulated drive allocates nothing either.
TEST(DataPathAllocation, NoneInTheSimulatedDriveReadingBlocksBack) {
  sim::SimDrive drive;
  Bound bound(drive);
  ASSERT_TRUE(bound.device);
  std::vector<uint8_t> buffer(65536, 0x5A);
  for (int i = 0; i < 4; i++) ASSERT_EQ(WriteData(*bound.device, buffer, {}).bytes, 65536u);
  const size_t before = g_allocations.load();
  for (int round = 0; round < 50; round++) {
    drive.State().position = 0;
    for (int i = 0; i < 4; i++) ASSERT_EQ(ReadData(*bound.device, buffer, {}).bytes, 65536u);
  }
  EXPECT_EQ(g_allocations.load() - before, 0u);
}

// The data buffer's storage is kept from one buffer to the next and grows
// only when a buffer needs more; each buffer is given cleared.
TEST(RequestBlock, KeepsItsStorageAndClearsEachBuffer) {
  platform::RequestBlock block;
  ASSERT_TRUE(TapeClassAllocateSrbBuffer(&block.srb, 0));
  EXPECT_NE(block.srb.DataBuffer, nullptr);
  EXPECT_EQ(block.UsableLength(), 0u);
  ASSERT_TRUE(TapeClassAllocateSrbBuffer(&block.srb, 64));
  uint8_t *storage = block.buffer.get();
  std::memset(storage, 0xEE, 64);
  ASSERT_TRUE(TapeClassAllocateSrbBuffer(&block.srb, 16));
  EXPECT_EQ(block.srb.DataBuffer, storage);
  EXPECT_EQ(block.srb.DataTransferLength, 16u);
  EXPECT_EQ(block.UsableLength(), 16u);
  EXPECT_TRUE(std::all_of(storage, storage + 16, [](uint8_t b) { return b == 0; }));

  block.Reset();
  EXPECT_EQ(block.srb.DataBuffer, nullptr);
  EXPECT_EQ(block.UsableLength(), 0u);
  EXPECT_EQ(block.allocations, 0u);
  EXPECT_EQ(block.buffer.get(), storage);

  ASSERT_TRUE(TapeClassAllocateSrbBuffer(&block.srb, 128));
  EXPECT_EQ(block.bufferCapacity, 128u);
  EXPECT_EQ(block.UsableLength(), 128u);
}

#ifdef __SANITIZE_ADDRESS__
// What lies past the buffer given is poisoned, as past a buffer of exactly
// that size.
TEST(RequestBlockDeathTest, AReadPastTheBufferIsCaught) {
  platform::RequestBlock block;
  ASSERT_TRUE(TapeClassAllocateSrbBuffer(&block.srb, 64));
  ASSERT_TRUE(TapeClassAllocateSrbBuffer(&block.srb, 16));
  const volatile uint8_t *data = static_cast<const uint8_t *>(block.srb.DataBuffer);
  EXPECT_EQ(data[15], 0);
  EXPECT_DEATH((void)data[16], "use-after-poison");
}
#endif

}  // namespace
}  // namespace tape::testing
