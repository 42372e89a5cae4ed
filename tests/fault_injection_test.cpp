// Every request type with its data buffer refused at each allocation in turn,
// and with the drive timing out or lost at each command in turn: the request
// ends with the right status, nothing more is sent, and the record holds
// only what had been written by then.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <map>
#include <vector>

#include "lto.h"
#include "tests/fixture.h"
#include "tests/motion_support.h"

namespace tape::testing {
namespace {

// A request's record, exactly sized, starting stale; a health query's
// warning lives behind it.
struct Record {
  Bytes bytes;
  WMI_TAPE_PROBLEM_WARNING warning;
};

struct Row {
  const char *name;
  Request request;
  std::function<void(Record &)> fill;  // the request's own fields
  size_t size;
  // Commands whose failure the request gets past, and how it then ends.
  std::map<size_t, TAPE_STATUS> tolerated;
};

template <typename T>
std::function<void(Record &)> Fields(T value) {
  return [=](Record &record) { std::memcpy(record.bytes.data(), &value, sizeof(T)); };
}

std::function<void(Record &)> Health(ULONG method) {
  return [=](Record &record) {
    TAPE_WMI_OPERATIONS operation{method, sizeof(record.warning), &record.warning};
    std::memcpy(record.bytes.data(), &operation, sizeof(operation));
  };
}

const std::function<void(Record &)> kStale = [](Record &) {};
constexpr size_t kMediaTypesSize =
    sizeof(GET_MEDIA_TYPES) + (LTO_MEDIA_TYPES_SUPPORTED - 1) * sizeof(DEVICE_MEDIA_INFO);

std::vector<Row> Rows() {
  TAPE_SET_DRIVE_PARAMETERS drive{};
  drive.Compression = TRUE;
  drive.ReportSetmarks = TRUE;
  // clang-format off
  return {
      {"load", Request::Prepare, Fields(TAPE_PREPARE{TAPE_LOAD, FALSE}), sizeof(TAPE_PREPARE), {}},
      {"erase", Request::Erase, Fields(TAPE_ERASE{TAPE_ERASE_SHORT, FALSE}), sizeof(TAPE_ERASE), {}},
      {"marks", Request::WriteMarks, Fields(TAPE_WRITE_MARKS{TAPE_FILEMARKS, 2, FALSE}), sizeof(TAPE_WRITE_MARKS), {}},
      {"status", Request::GetStatus, kStale, 0, {}},
      {"partition", Request::CreatePartition, kStale, 0, {}},
      {"logical position", Request::GetPosition, Fields(TAPE_GET_POSITION{TAPE_LOGICAL_POSITION, 0, {}}), sizeof(TAPE_GET_POSITION), {}},
      {"locate", Request::SetPosition, Fields(TAPE_SET_POSITION{TAPE_LOGICAL_BLOCK, 0, {{3, 0}}, 0}), sizeof(TAPE_SET_POSITION), {}},
      {"drive parameters", Request::GetDriveParameters, kStale, sizeof(TAPE_GET_DRIVE_PARAMETERS), {{2, TAPE_STATUS_SUCCESS}}},
      // A Device Configuration page that cannot be read only misses the
      // setmark change.
      {"drive parameters change", Request::SetDriveParameters, Fields(drive), sizeof(TAPE_SET_DRIVE_PARAMETERS), {{0, TAPE_STATUS_SUCCESS}}},
      {"media parameters", Request::GetMediaParameters, kStale, sizeof(TAPE_GET_MEDIA_PARAMETERS), {{2, TAPE_STATUS_SUCCESS}}},
      {"block size", Request::SetMediaParameters, Fields(TAPE_SET_MEDIA_PARAMETERS{4096}), sizeof(TAPE_SET_MEDIA_PARAMETERS), {}},
      {"media types", Request::GetMediaTypes, kStale, kMediaTypesSize, {{0, TAPE_STATUS_SUCCESS}, {1, TAPE_STATUS_SUCCESS}}},
      // A failed probe settles the drive as without TapeAlert.
      {"drive problem", Request::WmiOperations, Health(TAPE_CHECK_FOR_DRIVE_PROBLEM), sizeof(TAPE_WMI_OPERATIONS), {{0, TAPE_STATUS_SUCCESS}}},
      {"io errors", Request::WmiOperations, Health(TAPE_QUERY_IO_ERROR_DATA), sizeof(TAPE_WMI_OPERATIONS), {{0, TAPE_STATUS_SUCCESS}}},
      {"device errors", Request::WmiOperations, Health(TAPE_QUERY_DEVICE_ERROR_DATA), sizeof(TAPE_WMI_OPERATIONS), {{0, TAPE_STATUS_NOT_IMPLEMENTED}}},
  };
  // clang-format on
}

// What the request's records held at one moment, and how many commands had
// been sent by then.
struct Snapshot {
  Bytes bytes;
  Bytes warning;
  size_t sent;
  bool operator==(const Snapshot &) const = default;
};

struct Attempt {
  explicit Attempt(const Row &row) : health(row.request == Request::WmiOperations) {
    // Some tape to position on, and a drive that reports errors.
    WriteBlocks(hosted.drive, 5);
    hosted.drive.State().writeErrorCounters[6] = 0x9000;
    record.bytes.assign(row.size, 0xCC);
    std::memset(&record.warning, 0xCC, sizeof(record.warning));
    row.fill(record);
  }
  Snapshot Now() const {
    const auto *warning = reinterpret_cast<const uint8_t *>(&record.warning);
    // A health query's record is compared without the pointer to its warning.
    Bytes bytes = record.bytes;
    if (health) bytes.resize(offsetof(TAPE_WMI_OPERATIONS, DataBuffer));
    return {bytes, Bytes(warning, warning + sizeof(record.warning)),
            hosted.recorder.commands.size()};
  }
  RequestResult Go(const Row &row) {
    return hosted.Run(row.request, record.bytes.empty() ? nullptr : record.bytes.data());
  }
  bool health;
  HostedDrive hosted;
  Record record;
};

TEST(FaultInjection, EachAllocationRefusedInTurn) {
  for (const Row &row : Rows()) {
    SCOPED_TRACE(row.name);
    // The whole request, with the records as each allocation found them.
    Attempt whole(row);
    std::vector<Snapshot> atAllocation;
    whole.hosted.device->SetAllocationPolicy([&](ULONG, ULONG) {
      atAllocation.push_back(whole.Now());
      return true;
    });
    const TAPE_STATUS expected =
        row.request == Request::CreatePartition ? TAPE_STATUS_NOT_IMPLEMENTED : TAPE_STATUS_SUCCESS;
    ASSERT_EQ(whole.Go(row).status, expected);

    for (size_t refused = 0; refused < atAllocation.size(); refused++) {
      SCOPED_TRACE(::testing::Message() << "allocation " << refused);
      Attempt run(row);
      run.hosted.device->SetAllocationPolicy([&](ULONG index, ULONG) { return index != refused; });
      EXPECT_EQ(run.Go(row).status, TAPE_STATUS_INSUFFICIENT_RESOURCES);
      EXPECT_EQ(run.Now(), atAllocation[refused]);
    }
  }
}

TEST(FaultInjection, EachCommandTimedOutOrLostInTurn) {
  const struct {
    const char *name;
    Delivery delivery;
    TAPE_STATUS status;
  } kFailures[] = {
      {"times out", Delivery::Timeout, TAPE_STATUS_IO_TIMEOUT},
      {"is lost", Delivery::NoDevice, TAPE_STATUS_DEVICE_NOT_CONNECTED},
  };
  for (const Row &row : Rows()) {
    SCOPED_TRACE(row.name);
    Attempt whole(row);
    whole.Go(row);
    const size_t commands = whole.hosted.recorder.commands.size();
    for (const auto &failure : kFailures) {
      for (size_t failing = 0; failing < commands; failing++) {
        SCOPED_TRACE(::testing::Message() << "command " << failing << " " << failure.name);
        Attempt run(row);
        size_t sent = 0;
        Snapshot atFailure;
        run.hosted.hook = [&](const ScsiCommand &, ScsiResult *result) {
          if (sent++ != failing) return;
          atFailure = run.Now();
          *result = ScsiResult{};
          result->delivery = failure.delivery;
        };
        const TAPE_STATUS status = run.Go(row).status;
        if (auto tolerated = row.tolerated.find(failing); tolerated != row.tolerated.end()) {
          EXPECT_EQ(status, tolerated->second);
          continue;
        }
        EXPECT_EQ(status, failure.status);
        // Nothing is sent after the failure, and nothing is read from it.
        EXPECT_EQ(sent, failing + 1);
        atFailure.sent = failing + 1;
        EXPECT_EQ(run.Now(), atFailure);
      }
    }
  }
}

}  // namespace
}  // namespace tape::testing
