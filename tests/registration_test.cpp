// Registration with the class driver on each system version.
#include <gtest/gtest.h>

#include "host/class_driver.h"
#include "lto.h"
#include "tests/driver_under_test.h"

namespace {

using tape::LoadOptions;
using tape::Registration;
using tape::testing::LoadDriverUnderTest;

// Only the system version is set; every other load option keeps its default.
Registration LoadOn(ULONG major, ULONG minor) {
  LoadOptions options;
  options.version = {major, minor};
  return LoadDriverUnderTest(options);
}

// Slots that are filled the same way on every version: fixed sizes, a 4200-second default
// time-out, the same routines, and no PreProcessReadWrite.
void ExpectCommonSlots(const TAPE_INIT_DATA_EX &data) {
  EXPECT_EQ(data.QueryModeCapabilitiesPage, FALSE);
  EXPECT_EQ(data.MinitapeExtensionSize, 128u);
  EXPECT_EQ(data.ExtensionInit, LTO_UNDER_TEST(LtoExtensionInit).address);
  EXPECT_EQ(data.DefaultTimeOutValue, 4200u);
  EXPECT_EQ(data.TapeError, LTO_UNDER_TEST(LtoTapeError).address);
  EXPECT_EQ(data.CommandExtensionSize, 8u);
  EXPECT_EQ(data.CreatePartition, LTO_UNDER_TEST(LtoCreatePartition).address);
  EXPECT_EQ(data.Erase, LTO_UNDER_TEST(LtoErase).address);
  EXPECT_EQ(data.GetDriveParameters, LTO_UNDER_TEST(LtoGetDriveParameters).address);
  EXPECT_EQ(data.GetMediaParameters, LTO_UNDER_TEST(LtoGetMediaParameters).address);
  EXPECT_EQ(data.GetPosition, LTO_UNDER_TEST(LtoGetPosition).address);
  EXPECT_EQ(data.GetStatus, LTO_UNDER_TEST(LtoGetStatus).address);
  EXPECT_EQ(data.Prepare, LTO_UNDER_TEST(LtoPrepare).address);
  EXPECT_EQ(data.SetDriveParameters, LTO_UNDER_TEST(LtoSetDriveParameters).address);
  EXPECT_EQ(data.SetMediaParameters, LTO_UNDER_TEST(LtoSetMediaParameters).address);
  EXPECT_EQ(data.SetPosition, LTO_UNDER_TEST(LtoSetPosition).address);
  EXPECT_EQ(data.WriteMarks, LTO_UNDER_TEST(LtoWriteMarks).address);
  EXPECT_EQ(data.PreProcessReadWrite, nullptr);
}

// Before 5.0, registration uses the legacy record, which carries VerifyInquiry and no media-type
// fields.
TEST(Registration, BeforeVersion5TheLegacyViewStartsAtVerifyInquiry) {
  Registration reg = LoadOn(4, 0);
  ASSERT_TRUE(reg.called);
  EXPECT_EQ(reg.status, STATUS_SUCCESS);
  EXPECT_FALSE(reg.extended);
  EXPECT_EQ(reg.data.VerifyInquiry, LTO_UNDER_TEST(LtoVerifyInquiry).address);
  // The view is the record's VerifyInquiry field: InitDataSize lies just
  // before it.
  EXPECT_EQ(reg.sizeBeforeView, 184u);
  ExpectCommonSlots(reg.data);
  // Nothing past PreProcessReadWrite belongs to the legacy record.
  EXPECT_EQ(reg.data.TapeGetMediaTypes, nullptr);
  EXPECT_EQ(reg.data.MediaTypesSupported, 0u);
}

// From 5.0 upward, including 10.0, the extended record is used: VerifyInquiry is left null, two
// media types are reported, WMI operations are filled and the reserved words are zero.
TEST(Registration, FromVersion5TheWholeExtendedRecordIsHandedOver) {
  for (auto [major, minor] : {std::pair{5u, 0u}, {5u, 1u}, {5u, 2u}, {6u, 1u}, {10u, 0u}}) {
    SCOPED_TRACE(testing::Message() << major << "." << minor);
    Registration reg = LoadOn(major, minor);
    ASSERT_TRUE(reg.called);
    EXPECT_EQ(reg.status, STATUS_SUCCESS);
    EXPECT_TRUE(reg.extended);
    EXPECT_EQ(reg.data.InitDataSize, 184u);
    EXPECT_EQ(reg.data.VerifyInquiry, nullptr);
    ExpectCommonSlots(reg.data);
    EXPECT_EQ(reg.data.TapeGetMediaTypes, LTO_UNDER_TEST(LtoGetMediaTypes).address);
    EXPECT_EQ(reg.data.MediaTypesSupported, 2u);
    EXPECT_EQ(reg.data.TapeWMIOperations, LTO_UNDER_TEST(LtoWmiOperations).address);
    EXPECT_EQ(reg.data.Reserved[0], 0u);
    EXPECT_EQ(reg.data.Reserved[1], 0u);
  }
}

// The versions are compared by major number first, so a large minor on major 4 never counts as
// version 5.
TEST(Registration, MinorVersionDoesNotCrossIntoMajor) {
  // 4.255 is still before 5.0.
  EXPECT_FALSE(LoadOn(4, 255).extended);
  EXPECT_EQ(LoadOn(4, 255).data.VerifyInquiry, LTO_UNDER_TEST(LtoVerifyInquiry).address);
}

TEST(Registration, DriverObjectAndRegistryPathArePassedOn) {
  Registration reg = LoadOn(6, 1);
  EXPECT_NE(reg.driverObject, nullptr);
  EXPECT_NE(reg.registryPath, nullptr);
}

// Each failure, including NTSTATUS 1, must be the load status unchanged on both the legacy and the
// extended path.
TEST(Registration, FailingInitializeIsTheLoadStatusUnchanged) {
  for (NTSTATUS failure : {STATUS_UNSUCCESSFUL, STATUS_INSUFFICIENT_RESOURCES, NTSTATUS{1}}) {
    for (ULONG major : {4u, 6u}) {
      LoadOptions options;
      options.version = {major, 0};
      options.initializeResult = failure;
      EXPECT_EQ(LoadDriverUnderTest(options).status, failure);
    }
  }
}

}  // namespace
