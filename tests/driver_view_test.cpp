// The host's view of the driver's device state: what it shows matches the
// driver's record, and each health query is said to be answered from the
// report the driver then runs.
#include "driver_view.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "fixture.h"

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

// The source the view names is the one whose commands the driver sends.
TEST(DriverView, AnswerSourceFollowsTheDriversRouting) {
  const Bytes kTapeAlertPage = {0x4D, 0x00, 0x6E, 0x00, 0x00, 0x00, 0x00, 0x01, 0x44, 0x00};
  const Bytes kWritePage = {0x4D, 0x00, 0x42, 0x00, 0x00, 0x00, 0x00, 0x01, 0x04, 0x00};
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
      {false, TAPE_QUERY_DEVICE_ERROR_DATA, HealthSource::TapeAlert},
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
    hosted.Run(Request::WmiOperations, &operation);
    EXPECT_EQ(ViewDriver(*hosted.device).AnswerSource(c.method), c.source);
    const std::vector<Bytes> cdbs = hosted.Cdbs();
    const bool sentTapeAlert = std::find(cdbs.begin(), cdbs.end(), kTapeAlertPage) != cdbs.end();
    const bool sentCounters = std::find(cdbs.begin(), cdbs.end(), kWritePage) != cdbs.end();
    // Without TapeAlert a device error query is refused and sends nothing.
    EXPECT_EQ(sentTapeAlert, c.source == HealthSource::TapeAlert && c.tapeAlert);
    EXPECT_EQ(sentCounters, c.source == HealthSource::ErrorCounters);
  }
}

}  // namespace
}  // namespace tape::testing
