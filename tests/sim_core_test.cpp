// The simulated drive's identity, readiness and refusals.
#include <gtest/gtest.h>

#include <string>

#include "class_driver.h"
#include "sense.h"
#include "sim/drive.h"

namespace {

using tape::ScsiResult;
using tape::sim::DriveKind;
using tape::sim::Profile;
using tape::sim::SimDrive;

TAPE_STATUS Send(SimDrive &drive, std::vector<uint8_t> cdb) {
  return tape::MapScsiResult(drive.Execute({cdb, tape::DataDirection::None, {}, 60}));
}

TEST(SimCore, InquiryNamesEachDriveKind) {
  const struct {
    DriveKind kind;
    const char *id;
  } cases[] = {{DriveKind::Morvale, "MORVALE ULTRIUM"},
               {DriveKind::Tolbrink, "TOLBRINKULTRIUM"},
               {DriveKind::Zeldran, "ZELDRAN ULTRIUM"},
               {DriveKind::Unknown, "OTHERCO LTO DRI"}};
  for (auto c : cases) {
    SimDrive drive(Profile::For(c.kind));
    auto inquiry = tape::ReadInquiry(drive);
    ASSERT_TRUE(inquiry.has_value());
    EXPECT_EQ(inquiry->DeviceType & 0x1F, 0x01);  // sequential access
    EXPECT_EQ(std::string(reinterpret_cast<const char *>(inquiry->VendorId), 15), c.id);
  }
}

TEST(SimCore, ShortInquiryAllocationIsAShortTransfer) {
  SimDrive drive;
  std::vector<uint8_t> buffer(96, 0xEE);
  uint8_t cdb[] = {0x12, 0, 0, 0, 36, 0};
  ScsiResult result = drive.Execute({cdb, tape::DataDirection::In, buffer, 60});
  EXPECT_EQ(tape::MapScsiResult(result), TAPE_STATUS_SUCCESS);
  EXPECT_EQ(result.residual, 60u);
  EXPECT_EQ(buffer[36], 0xEE);  // nothing past the allocation length
}

TEST(SimCore, ReadinessFollowsTheCartridge) {
  Profile empty;
  empty.cartridgeLoaded = false;
  SimDrive drive(empty);
  EXPECT_EQ(Send(drive, {0, 0, 0, 0, 0, 0}), TAPE_STATUS_NO_MEDIA);

  drive.InsertCartridge({});
  // The first command after a cartridge goes in reports the change, once.
  EXPECT_EQ(Send(drive, {0, 0, 0, 0, 0, 0}), TAPE_STATUS_MEDIA_CHANGED);
  EXPECT_EQ(Send(drive, {0, 0, 0, 0, 0, 0}), TAPE_STATUS_SUCCESS);

  drive.RaiseUnitAttention(0x29);
  EXPECT_EQ(Send(drive, {0, 0, 0, 0, 0, 0}), TAPE_STATUS_BUS_RESET);
  drive.RemoveCartridge();
  EXPECT_EQ(Send(drive, {0, 0, 0, 0, 0, 0}), TAPE_STATUS_NO_MEDIA);
}

TEST(SimCore, UnknownCommandsAndWrongLengthsAreIllegalRequests) {
  SimDrive drive;
  EXPECT_EQ(Send(drive, {0x08, 0, 0, 0, 0, 0}), TAPE_STATUS_INVALID_DEVICE_REQUEST);  // READ(6)
  EXPECT_EQ(Send(drive, {0xA3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
            TAPE_STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(Send(drive, {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0}), TAPE_STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(Send(drive, {}), TAPE_STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(drive.Received().size(), 4u);
}

}  // namespace
