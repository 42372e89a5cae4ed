// The simulated drive's identity, readiness and refusals.
#include <gtest/gtest.h>

#include <string>

#include "host/class_driver.h"
#include "host/sense.h"
#include "sim/drive.h"

namespace {

using tape::ScsiResult;
using tape::sim::DriveKind;
using tape::sim::Profile;
using tape::sim::SimDrive;

// Sends a CDB that carries no data and maps the result to the driver's TAPE_STATUS, so these tests
// check what the driver would report.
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
    // The comparison reads 15 bytes from VendorId, which runs past the 8-byte vendor field into
    // the product field. That is why the expected strings join the vendor and the start of the
    // product.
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
  // With an allocation of 36 in a 96-byte buffer, the residual is 96 - 36 = 60.
  EXPECT_EQ(result.residual, 60u);
  EXPECT_EQ(buffer[36], 0xEE);  // nothing past the allocation length
}

TEST(SimCore, VitalProductDataListsItsPagesAndGivesTheSerialNumber) {
  SimDrive drive;
  // Each page's buffer is trimmed by the residual so that only the bytes actually sent are
  // compared.
  const auto page = [&](uint8_t code, uint8_t allocation) {
    std::vector<uint8_t> buffer(allocation, 0xEE);
    const std::vector<uint8_t> cdb = {SCSIOP_INQUIRY, 0x01, code, 0, allocation, 0};
    const ScsiResult result = drive.Execute({cdb, tape::DataDirection::In, buffer, 60});
    buffer.resize(buffer.size() - result.residual);
    return std::make_pair(tape::MapScsiResult(result), buffer);
  };
  auto [status, pages] = page(0x00, 64);
  EXPECT_EQ(status, TAPE_STATUS_SUCCESS);
  // After the 4-byte header (device type 1, page 0, length 2), the list names exactly pages 0x00
  // and 0x80.
  EXPECT_EQ(pages, (std::vector<uint8_t>{0x01, 0x00, 0x00, 0x02, 0x00, 0x80}));
  auto [serialStatus, serial] = page(0x80, 64);
  EXPECT_EQ(serialStatus, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(std::string(serial.begin() + 4, serial.end()), "MV8A100234");
  // Byte 3 holds the length of the serial number: its 10 characters follow the 4-byte header.
  EXPECT_EQ(serial[3], 10);
  // A short allocation is a short transfer; other pages are refused, and a
  // page code without EVPD too.
  EXPECT_EQ(page(0x80, 6).second.size(), 6u);
  EXPECT_EQ(page(0x83, 64).first, TAPE_STATUS_INVALID_DEVICE_REQUEST);
  // An INQUIRY with EVPD clear but a nonzero page code is refused.
  EXPECT_EQ(Send(drive, {SCSIOP_INQUIRY, 0x00, 0x80, 0, 96, 0}),
            TAPE_STATUS_INVALID_DEVICE_REQUEST);
}

// Each unit its own serial number: the model's, then the unit's number.
TEST(SimCore, EachUnitHasItsOwnSerialNumber) {
  const struct {
    DriveKind kind;
    uint32_t number;
    const char *serial;
  } cases[] = {{DriveKind::Morvale, 0, "MV8A100234"},
               {DriveKind::Morvale, 42, "MV8A000042"},
               {DriveKind::Tolbrink, 999999, "TB6C999999"},
               {DriveKind::Unknown, 123456, "0000123456"}};
  for (const auto &c : cases) {
    Profile profile = Profile::For(c.kind);
    profile.serialNumber = c.number;
    SimDrive drive(profile);
    std::vector<uint8_t> buffer(64, 0);
    const std::vector<uint8_t> cdb = {SCSIOP_INQUIRY, 0x01, 0x80, 0, 64, 0};
    const ScsiResult result = drive.Execute({cdb, tape::DataDirection::In, buffer, 60});
    buffer.resize(buffer.size() - result.residual);
    EXPECT_EQ(std::string(buffer.begin() + 4, buffer.end()), c.serial);
    EXPECT_EQ(drive.SerialNumber(), c.serial);
  }
}

TEST(SimCore, ReadinessFollowsTheCartridge) {
  Profile empty;
  empty.cartridgeLoaded = false;
  SimDrive drive(empty);
  EXPECT_EQ(Send(drive, {0, 0, 0, 0, 0, 0}), TAPE_STATUS_NO_MEDIA);

  // A default cartridge goes in while the drive is empty. This raises the medium-change attention
  // that the next command reports.
  drive.InsertCartridge({});
  // The first command after a cartridge goes in reports the change, once.
  EXPECT_EQ(Send(drive, {0, 0, 0, 0, 0, 0}), TAPE_STATUS_MEDIA_CHANGED);
  EXPECT_EQ(Send(drive, {0, 0, 0, 0, 0, 0}), TAPE_STATUS_SUCCESS);

  // An attention with ASC 0x29 reaches the driver as a bus reset.
  drive.RaiseUnitAttention(0x29);
  EXPECT_EQ(Send(drive, {0, 0, 0, 0, 0, 0}), TAPE_STATUS_BUS_RESET);
  drive.RemoveCartridge();
  EXPECT_EQ(Send(drive, {0, 0, 0, 0, 0, 0}), TAPE_STATUS_NO_MEDIA);
}

TEST(SimCore, UnknownCommandsAndWrongLengthsAreIllegalRequests) {
  SimDrive drive;
  // The list holds an unsupported opcode, an opcode sent as 12 bytes, TEST UNIT READY padded to 10
  // bytes, and an empty CDB. Each is refused, yet all four are recorded as received.
  EXPECT_EQ(Send(drive, {0x0B, 0, 0, 0, 0, 0}), TAPE_STATUS_INVALID_DEVICE_REQUEST);  // SEEK(6)
  EXPECT_EQ(Send(drive, {0xA3, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}),
            TAPE_STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(Send(drive, {0x00, 0, 0, 0, 0, 0, 0, 0, 0, 0}), TAPE_STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(Send(drive, {}), TAPE_STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(drive.Received().size(), 4u);
}

}  // namespace
