// The host's view of the driver's device state: what it shows matches the
// driver's record, and each health query is said to be answered from the
// pages the driver read for it.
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

// The source named is the one whose pages the driver read, on the
// linked-in driver and on the kernel image alike.
TEST(HealthAnswerSource, NamesThePagesTheDriverRead) {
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
    TAPE_WMI_OPERATIONS operation{};
    operation.Method = c.method;
    operation.DataBufferSize = sizeof(warning);
    operation.DataBuffer = &warning;
    const RequestResult result = hosted.Run(Request::WmiOperations, &operation);
    EXPECT_EQ(HealthAnswerSource(hosted.recorder.commands), c.source);
    EXPECT_EQ(result.status == TAPE_STATUS_SUCCESS, c.source != HealthSource::None);
  }
}

// Only LOG SENSE of the TapeAlert or an error counter page names a source;
// a page the drive refused was still read for the answer.
TEST(HealthAnswerSource, ReadsOnlyLogSenseOfTheHealthPages) {
  const struct {
    Bytes cdb;
    HealthSource source;
  } kCases[] = {
      {{0x4D, 0x00, 0x6E, 0x00, 0x00, 0x00, 0x00, 0x01, 0x44, 0x00}, HealthSource::TapeAlert},
      {{0x4D, 0x00, 0x2E, 0x00, 0x00, 0x00, 0x00, 0x01, 0x44, 0x00}, HealthSource::TapeAlert},
      {{0x4D, 0x00, 0x42, 0x00, 0x00, 0x00, 0x00, 0x01, 0x04, 0x00}, HealthSource::ErrorCounters},
      {{0x4D, 0x00, 0x43, 0x00, 0x00, 0x00, 0x00, 0x01, 0x04, 0x00}, HealthSource::ErrorCounters},
      {{0x4D, 0x00, 0x71, 0x00, 0x00, 0x00, 0x00, 0x00, 0x20, 0x00}, HealthSource::None},
      {{0x1A, 0x08, 0x2E, 0x00, 0x10, 0x00}, HealthSource::None},  // MODE SENSE
      {{0x4D, 0x00}, HealthSource::None},
      {{}, HealthSource::None},
  };
  for (const auto &c : kCases) {
    CommandTrace command;
    command.cdb = c.cdb;
    command.result = CheckCondition(SCSI_SENSE_ILLEGAL_REQUEST, 0x24);
    const CommandTrace commands[] = {CommandTrace{}, command};
    EXPECT_EQ(HealthAnswerSource(commands), c.source) << ::testing::PrintToString(c.cdb);
  }
  EXPECT_EQ(HealthAnswerSource({}), HealthSource::None);
}

}  // namespace
}  // namespace tape::testing
