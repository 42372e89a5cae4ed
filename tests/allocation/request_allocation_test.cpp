// The host and the driver allocate nothing per request once a device has
// run its requests once: every global operator new of this program is
// counted (this test is a program of its own so that the count touches no
// other test), and requests run on a canned drive, which allocates nothing
// while it answers.
#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstdlib>
#include <memory>
#include <new>

#include "class_driver.h"
#include "driver_under_test.h"
#include "sim/drive.h"
#include "tests/support/canned_drive.h"

namespace {

std::atomic<size_t> g_allocations{0};

void *Allocate(size_t size) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(size == 0 ? 1 : size);
}

void *AllocateAligned(size_t size, std::align_val_t alignment) {
  g_allocations.fetch_add(1, std::memory_order_relaxed);
  const size_t align = std::max(static_cast<size_t>(alignment), sizeof(void *));
  void *memory = nullptr;
  return posix_memalign(&memory, align, size == 0 ? 1 : size) == 0 ? memory : nullptr;
}

void *OrThrow(void *memory) {
  if (memory == nullptr) throw std::bad_alloc();
  return memory;
}

}  // namespace

// Every form is replaced, so that no block goes from one allocator to
// another (the sanitizer's runtime brings its own forms).
void *operator new(size_t size) { return OrThrow(Allocate(size)); }
void *operator new[](size_t size) { return OrThrow(Allocate(size)); }
void *operator new(size_t size, const std::nothrow_t &) noexcept { return Allocate(size); }
void *operator new[](size_t size, const std::nothrow_t &) noexcept { return Allocate(size); }
void *operator new(size_t size, std::align_val_t a) { return OrThrow(AllocateAligned(size, a)); }
void *operator new[](size_t size, std::align_val_t a) { return OrThrow(AllocateAligned(size, a)); }
void *operator new(size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
  return AllocateAligned(size, a);
}
void *operator new[](size_t size, std::align_val_t a, const std::nothrow_t &) noexcept {
  return AllocateAligned(size, a);
}
void operator delete(void *p) noexcept { std::free(p); }
void operator delete[](void *p) noexcept { std::free(p); }
void operator delete(void *p, size_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t) noexcept { std::free(p); }
void operator delete(void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete[](void *p, size_t, std::align_val_t) noexcept { std::free(p); }
void operator delete(void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }
void operator delete[](void *p, std::align_val_t, const std::nothrow_t &) noexcept { std::free(p); }

namespace tape::testing {
namespace {

// Every request's record, set up anew before each run.
struct Parameters {
  TAPE_GET_POSITION position;
  TAPE_SET_POSITION setPosition;
  TAPE_PREPARE prepare;
  TAPE_ERASE erase;
  TAPE_WRITE_MARKS marks;
  TAPE_GET_DRIVE_PARAMETERS drive;
  TAPE_SET_DRIVE_PARAMETERS setDrive;
  TAPE_GET_MEDIA_PARAMETERS media;
  TAPE_SET_MEDIA_PARAMETERS setMedia;
  struct {
    GET_MEDIA_TYPES types;
    DEVICE_MEDIA_INFO second;
  } mediaTypes;
  WMI_TAPE_PROBLEM_WARNING warning;
  TAPE_WMI_OPERATIONS health;
};

void *Health(Parameters &p, ULONG method) {
  p.warning = {};
  p.health = {method, sizeof(p.warning), &p.warning};
  return &p.health;
}

struct RequestCase {
  const char *name;
  Request request;
  void *(*setUp)(Parameters &);
};

const RequestCase kRequests[] = {
    {"status", Request::GetStatus, [](Parameters &) -> void * { return nullptr; }},
    {"logical position", Request::GetPosition,
     [](Parameters &p) -> void * {
       p.position = {TAPE_LOGICAL_POSITION, 0, {}};
       return &p.position;
     }},
    {"absolute position", Request::GetPosition,
     [](Parameters &p) -> void * {
       p.position = {TAPE_ABSOLUTE_POSITION, 0, {}};
       return &p.position;
     }},
    {"locate", Request::SetPosition,
     [](Parameters &p) -> void * {
       p.setPosition = {TAPE_LOGICAL_BLOCK, 0, {}, FALSE};
       p.setPosition.Offset.QuadPart = 10;
       return &p.setPosition;
     }},
    {"rewind", Request::SetPosition,
     [](Parameters &p) -> void * {
       p.setPosition = {TAPE_REWIND, 0, {}, FALSE};
       return &p.setPosition;
     }},
    {"lock", Request::Prepare,
     [](Parameters &p) -> void * {
       p.prepare = {TAPE_LOCK, FALSE};
       return &p.prepare;
     }},
    {"write filemark", Request::WriteMarks,
     [](Parameters &p) -> void * {
       p.marks = {TAPE_FILEMARKS, 1, FALSE};
       return &p.marks;
     }},
    {"short erase", Request::Erase,
     [](Parameters &p) -> void * {
       p.erase = {TAPE_ERASE_SHORT, FALSE};
       return &p.erase;
     }},
    {"create partition", Request::CreatePartition, [](Parameters &) -> void * { return nullptr; }},
    {"drive parameters", Request::GetDriveParameters,
     [](Parameters &p) -> void * {
       p.drive = {};
       return &p.drive;
     }},
    {"set compression", Request::SetDriveParameters,
     [](Parameters &p) -> void * {
       p.setDrive = {};
       p.setDrive.Compression = TRUE;
       return &p.setDrive;
     }},
    {"media parameters", Request::GetMediaParameters,
     [](Parameters &p) -> void * {
       p.media = {};
       return &p.media;
     }},
    {"set block size", Request::SetMediaParameters,
     [](Parameters &p) -> void * {
       p.setMedia = {0};
       return &p.setMedia;
     }},
    {"media types", Request::GetMediaTypes,
     [](Parameters &p) -> void * {
       p.mediaTypes = {};
       return &p.mediaTypes;
     }},
    {"drive problem check", Request::WmiOperations,
     [](Parameters &p) { return Health(p, TAPE_CHECK_FOR_DRIVE_PROBLEM); }},
    {"error counters", Request::WmiOperations,
     [](Parameters &p) { return Health(p, TAPE_QUERY_IO_ERROR_DATA); }},
    {"TapeAlert flags", Request::WmiOperations,
     [](Parameters &p) { return Health(p, TAPE_QUERY_DEVICE_ERROR_DATA); }},
};
constexpr size_t kRequestCount = std::size(kRequests);

// The driver under test bound to a drive.
struct Bound {
  explicit Bound(Transport &drive) {
    registration = LoadDriverUnderTest();
    BindStatus status;
    device = Device::Bind(registration, drive, &status);
    EXPECT_EQ(status, BindStatus::Bound);
  }
  // Every request once, with the status each ended with.
  std::array<TAPE_STATUS, kRequestCount> RunAll() {
    std::array<TAPE_STATUS, kRequestCount> statuses{};
    for (size_t i = 0; i < kRequestCount; i++) {
      statuses[i] = device->Run(kRequests[i].request, kRequests[i].setUp(parameters)).status;
    }
    return statuses;
  }

  Registration registration;
  std::unique_ptr<Device> device;
  Parameters parameters{};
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
  std::array<TAPE_STATUS, kRequestCount> simStatuses{};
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
  const std::array<TAPE_STATUS, kRequestCount> statuses = bound.RunAll();
  for (size_t i = 0; i < kRequestCount; i++) {
    EXPECT_EQ(statuses[i], simStatuses[i]) << kRequests[i].name;
  }
  EXPECT_EQ(canned.Misses(), 0u);
}

TEST_F(RequestAllocation, NoneOnceEveryRequestRanOnce) {
  Bound bound(canned);
  ASSERT_TRUE(bound.device);
  bound.RunAll();  // the data buffer grows to the largest request's
  constexpr int kRounds = 200;
  std::array<size_t, kRequestCount> allocations{};
  for (int round = 0; round < kRounds; round++) {
    for (size_t i = 0; i < kRequestCount; i++) {
      const size_t before = g_allocations.load(std::memory_order_relaxed);
      bound.device->Run(kRequests[i].request, kRequests[i].setUp(bound.parameters));
      allocations[i] += g_allocations.load(std::memory_order_relaxed) - before;
    }
  }
  for (size_t i = 0; i < kRequestCount; i++) {
    EXPECT_EQ(allocations[i], 0u) << kRequests[i].name;
  }
}

}  // namespace
}  // namespace tape::testing
