// The host's view of the driver's device state: what it shows matches the
// driver's record, and the report of each health query names the path the
// driver took, as the pages it read show.
#include "host/driver_view.h"

#include <gtest/gtest.h>

#include "tests/fixture.h"

namespace tape::testing {
namespace {

TEST(DriverView, ShowsTheBoundDevice) {
  sim::Profile profile;
  profile.multiPort = true;
  HostedDrive hosted(profile);
  const DriverView view = ViewDriver(*hosted.device);
  EXPECT_EQ(view.driveFlags, hosted.Extension().DriveFlags);
  EXPECT_TRUE(view.readPositionLong);
  EXPECT_TRUE(view.readPositionTclp);
  EXPECT_EQ(view.busType, BusTypeFibre);
  EXPECT_EQ(view.tapeAlert, TapeAlertSupport::Unprobed);
}

TEST(DriverView, NamesEachDriveFlagOnce) {
  ULONG seen = 0;
  for (const DriveFlagName &flag : DriveFlagNames()) {
    EXPECT_EQ(seen & flag.mask, 0u) << flag.symbol;
    seen |= flag.mask;
  }
  EXPECT_EQ(seen, ULONG{LTO_FLAG_READPOS_LONG | LTO_FLAG_READPOS_TCLP});
}

TEST(DriverView, ReadsEveryTapeAlertState) {
  const struct {
    LONG state;
    TapeAlertSupport support;
  } kCases[] = {
      {LTO_TAPEALERT_UNPROBED, TapeAlertSupport::Unprobed},
      {LTO_TAPEALERT_ABSENT, TapeAlertSupport::Absent},
      {LTO_TAPEALERT_PRESENT, TapeAlertSupport::Present},
      {1, TapeAlertSupport::Invalid},  // never set by the driver: a corrupted extension
  };
  HostedDrive hosted;
  for (const auto &c : kCases) {
    hosted.Extension().TapeAlertState = c.state;
    const DriverView view = ViewDriver(*hosted.device);
    EXPECT_EQ(view.tapeAlert, c.support) << c.state;
    EXPECT_EQ(view.tapeAlertCode, c.state);
  }
}

TAPE_WMI_OPERATIONS HealthQuery(ULONG method, WMI_TAPE_PROBLEM_WARNING *warning) {
  TAPE_WMI_OPERATIONS operation{};
  operation.Method = method;
  operation.DataBufferSize = sizeof(*warning);
  operation.DataBuffer = warning;
  return operation;
}

// The health path the report names, read from the driver's per-device
// state, is the one whose pages the driver read: on the linked-in driver
// and on the kernel image alike.
TEST(RunReported, NamesTheHealthPathTheDriverTook) {
  const struct {
    bool tapeAlert;
    ULONG method;
    HealthSource source;
  } kCases[] = {
      {true, TAPE_CHECK_FOR_DRIVE_PROBLEM, HealthSource::TapeAlert},
      {false, TAPE_CHECK_FOR_DRIVE_PROBLEM, HealthSource::ErrorCounters},
      {true, TAPE_QUERY_IO_ERROR_DATA, HealthSource::ErrorCounters},
      {false, TAPE_QUERY_IO_ERROR_DATA, HealthSource::ErrorCounters},
      {true, TAPE_QUERY_DEVICE_ERROR_DATA, HealthSource::TapeAlert},
      // Refused without TapeAlert, and an unknown query: no page is read.
      {false, TAPE_QUERY_DEVICE_ERROR_DATA, HealthSource::None},
      {true, 99, HealthSource::None},
  };
  for (const auto &c : kCases) {
    SCOPED_TRACE(::testing::Message() << c.tapeAlert << " " << c.method);
    sim::Profile profile;
    profile.tapeAlert = c.tapeAlert;
    HostedDrive hosted(profile);
    WMI_TAPE_PROBLEM_WARNING warning{};
    TAPE_WMI_OPERATIONS operation = HealthQuery(c.method, &warning);
    RequestReport report;
    const RequestResult result =
        RunReported(*hosted.device, Request::WmiOperations, &operation, &report);
    EXPECT_EQ(report.path.health, c.source);
    EXPECT_EQ(result.status == TAPE_STATUS_SUCCESS, c.source != HealthSource::None);
    EXPECT_EQ(report.path.tapeAlertBefore, TapeAlertSupport::Unprobed);
    EXPECT_EQ(report.path.tapeAlertAfter,
              c.tapeAlert ? TapeAlertSupport::Present : TapeAlertSupport::Absent);
    // What the driver asked the drive for agrees.
    const bool alertPage = report.LastOfPage(SCSIOP_LOG_SENSE, LOG_PAGE_TAPE_ALERT) != nullptr;
    const bool counterPage =
        report.LastOfPage(SCSIOP_LOG_SENSE, LOG_PAGE_WRITE_ERRORS) != nullptr ||
        report.LastOfPage(SCSIOP_LOG_SENSE, LOG_PAGE_READ_ERRORS) != nullptr;
    EXPECT_EQ(alertPage, c.source == HealthSource::TapeAlert);
    EXPECT_EQ(counterPage, c.source == HealthSource::ErrorCounters);
    // The report holds what an observer was told, and the request's counts.
    EXPECT_EQ(report.commands.size(), hosted.recorder.commands.size());
    EXPECT_EQ(report.result.commands, report.commands.size());
    EXPECT_EQ(report.result.status, result.status);
  }
}

// A query run again finds the state the first settled: the report tells
// the state before and after the request.
TEST(RunReported, TellsTheStateTheRequestFound) {
  HostedDrive hosted;
  WMI_TAPE_PROBLEM_WARNING warning{};
  TAPE_WMI_OPERATIONS operation = HealthQuery(TAPE_CHECK_FOR_DRIVE_PROBLEM, &warning);
  RequestReport report;
  RunReported(*hosted.device, Request::WmiOperations, &operation, &report);
  ASSERT_NE(report.LastOfPage(SCSIOP_MODE_SENSE, MODE_PAGE_INFO_EXCEPTIONS), nullptr);
  RunReported(*hosted.device, Request::WmiOperations, &operation, &report);
  EXPECT_EQ(report.path.tapeAlertBefore, TapeAlertSupport::Present);
  EXPECT_EQ(report.LastOfPage(SCSIOP_MODE_SENSE, MODE_PAGE_INFO_EXCEPTIONS), nullptr);
  EXPECT_EQ(report.path.health, HealthSource::TapeAlert);
  // A request that is not a health query names no health path.
  RunReported(*hosted.device, Request::GetStatus, nullptr, &report);
  EXPECT_EQ(report.path.health, HealthSource::None);
}

}  // namespace
}  // namespace tape::testing
