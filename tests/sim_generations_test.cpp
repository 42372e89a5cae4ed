// The simulated drive as a drive of each LTO generation, with cartridges of
// each generation and kind, as the driver and the drive itself see it.
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "lto.h"
#include "sim/generation.h"
#include "tests/motion_support.h"

namespace tape::testing {
namespace {

using sim::Cartridge;
using sim::Medium;
using sim::Profile;
using sim::SimDrive;

constexpr LONGLONG kMb = 1000000;

// Room for the two entries the driver registered.
struct MediaTypes {
  GET_MEDIA_TYPES types;
  DEVICE_MEDIA_INFO second;
};

Profile OfGeneration(uint8_t generation, uint8_t cartridge = 0) {
  Profile profile;
  profile.generation = generation;
  profile.cartridgeGeneration = cartridge;
  return profile;
}

ScsiResult WriteBlock(Transport &drive, uint32_t length) {
  const Bytes cdb{0x0A,
                  0x00,
                  static_cast<uint8_t>(length >> 16),
                  static_cast<uint8_t>(length >> 8),
                  static_cast<uint8_t>(length),
                  0x00};
  return SendToDrive(drive, cdb, DataDirection::Out, Bytes(length, 0x5A)).result;
}

// Sense key, additional sense code and qualifier, or all zero for GOOD.
struct Outcome {
  uint8_t key = 0, asc = 0, ascq = 0;
  bool operator==(const Outcome &) const = default;
};

std::ostream &operator<<(std::ostream &out, const Outcome &o) {
  return out << int{o.key} << "/" << std::hex << int{o.asc} << "/" << int{o.ascq};
}

Outcome OutcomeOf(const ScsiResult &result) {
  if (result.status == SCSISTAT_GOOD) return {};
  const ScsiSense sense = SenseOf(result);
  return {sense.key, sense.asc, sense.ascq};
}

const Outcome kGood{};

TEST(SimGenerations, EachGenerationMountsItsDensityAndCapacity) {
  const struct {
    uint8_t generation;
    uint8_t density;
    LONGLONG capacityMb;
  } cases[] = {{5, 0x58, 1500000},
               {6, 0x5A, 2500000},
               {7, 0x5C, 6000000},
               {8, 0x5E, 12000000},
               {9, 0x60, 18000000}};
  for (const auto &c : cases) {
    SCOPED_TRACE(int{c.generation});
    HostedDrive hosted(OfGeneration(c.generation));

    TAPE_GET_MEDIA_PARAMETERS media{};
    ASSERT_EQ(hosted.Run(Request::GetMediaParameters, &media).status, TAPE_STATUS_SUCCESS);
    EXPECT_EQ(media.Capacity.QuadPart, c.capacityMb * kMb);
    EXPECT_EQ(media.Remaining.QuadPart, c.capacityMb * kMb);
    EXPECT_EQ(media.WriteProtected, FALSE);

    MediaTypes types{};
    ASSERT_EQ(hosted.Run(Request::GetMediaTypes, &types).status, TAPE_STATUS_SUCCESS);
    const auto &mounted = types.types.MediaInfo[0].DeviceSpecific.TapeInfo;
    EXPECT_EQ(mounted.MediaCharacteristics, 0x80000008u);
    EXPECT_EQ(mounted.BusSpecificData.ScsiInformation.DensityCode, c.density);

    TAPE_GET_DRIVE_PARAMETERS drive{};
    ASSERT_EQ(hosted.Run(Request::GetDriveParameters, &drive).status, TAPE_STATUS_SUCCESS);
    EXPECT_EQ(drive.Compression, TRUE);
    EXPECT_EQ(drive.MaximumBlockSize, 8388608u);
    EXPECT_EQ(drive.MinimumBlockSize, 1u);

    // The product names the generation; the driver still knows the drive.
    auto inquiry = ReadInquiry(hosted.drive);
    ASSERT_TRUE(inquiry.has_value());
    EXPECT_EQ(inquiry->ProductId[10], '0' + c.generation);
  }
}

// What each drive generation does with each cartridge generation.
TEST(SimGenerations, DrivesReadAndWriteTheGenerationsRealDrivesDo) {
  const Outcome tooNew{SCSI_SENSE_MEDIUM_ERROR, 0x30, 0x00};  // incompatible medium
  const Outcome tooOld{SCSI_SENSE_MEDIUM_ERROR, 0x30, 0x02};  // incompatible format
  const Outcome readOnly{SCSI_SENSE_DATA_PROTECT, 0x30, 0x05};
  enum Can { No, Read, Write };
  const struct {
    uint8_t drive;
    Can cartridges[7];  // generations 3 to 9
  } cases[] = {
      {5, {Read, Write, Write, No, No, No, No}}, {6, {No, Read, Write, Write, No, No, No}},
      {7, {No, No, Read, Write, Write, No, No}}, {8, {No, No, No, No, Write, Write, No}},
      {9, {No, No, No, No, No, Write, Write}},
  };
  for (const auto &c : cases) {
    for (uint8_t cartridge = 3; cartridge <= 9; cartridge++) {
      SCOPED_TRACE(::testing::Message()
                   << "LTO-" << int{c.drive} << " drive, LTO-" << int{cartridge} << " cartridge");
      const Can can = c.cartridges[cartridge - 3];
      const Outcome refused = cartridge > c.drive ? tooNew : tooOld;
      SimDrive drive(OfGeneration(c.drive, cartridge));
      EXPECT_EQ(OutcomeOf(SendToDrive(drive, kTestUnitReady).result), can == No ? refused : kGood);
      EXPECT_EQ(OutcomeOf(WriteBlock(drive, 512)), can == Write  ? kGood
                                                   : can == Read ? readOnly
                                                                 : refused);

      // The driver sees a read-only generation as write protected, and an
      // unreadable one as unrecognised.
      HostedDrive hosted(OfGeneration(c.drive, cartridge));
      TAPE_GET_MEDIA_PARAMETERS media{};
      const TAPE_STATUS status = hosted.Run(Request::GetMediaParameters, &media).status;
      EXPECT_EQ(status, can == No ? TAPE_STATUS_UNRECOGNIZED_MEDIA : TAPE_STATUS_SUCCESS);
      if (can == No) {
        EXPECT_NE(hosted.drive.State().tapeAlertFlags & (uint64_t{1} << (0x0C - 1)), 0u);
      } else {
        EXPECT_EQ(media.WriteProtected, can == Read ? TRUE : FALSE);
      }
    }
  }
}

TEST(SimGenerations, AnUnreadableCartridgeIsNotThreadedButComesOut) {
  SimDrive drive(OfGeneration(6, 8));
  const Outcome tooNew{SCSI_SENSE_MEDIUM_ERROR, 0x30, 0x00};
  EXPECT_EQ(OutcomeOf(SendToDrive(drive, {0x1B, 0, 0, 0, 0x01, 0}).result), tooNew);
  // Not threaded: the drive waits for a load it cannot do.
  EXPECT_EQ(OutcomeOf(SendToDrive(drive, {0x2B, 0, 0, 0, 0, 0, 0, 0, 0, 0}).result),
            (Outcome{SCSI_SENSE_NOT_READY, 0x04, 0x02}));
  EXPECT_EQ(OutcomeOf(SendToDrive(drive, {0x1B, 0, 0, 0, 0x00, 0}).result), kGood);
  drive.RemoveCartridge();
  drive.InsertCartridge(Cartridge::Of(6, Medium::Data));
  EXPECT_EQ(OutcomeOf(SendToDrive(drive, kTestUnitReady).result).key, SCSI_SENSE_UNIT_ATTENTION);
  EXPECT_EQ(OutcomeOf(SendToDrive(drive, kTestUnitReady).result), kGood);
}

TEST(SimGenerations, WormTakesDataOnlyAtTheEndOfData) {
  SimDrive drive;
  drive.InsertCartridge(Cartridge::Of(8, Medium::Worm));
  SendToDrive(drive, kTestUnitReady);  // the medium change
  const Outcome overwrite{SCSI_SENSE_DATA_PROTECT, 0x30, 0x0C};
  const Bytes rewind{0x01, 0, 0, 0, 0, 0};
  const Bytes filemark{0x10, 0, 0, 0, 1, 0};
  const Bytes eraseShort{0x19, 0, 0, 0, 0, 0};

  EXPECT_EQ(OutcomeOf(WriteBlock(drive, 512)), kGood);
  EXPECT_EQ(OutcomeOf(SendToDrive(drive, filemark).result), kGood);
  // The filemark closing the data may be written over: appending goes on.
  drive.State().position = 1;
  EXPECT_EQ(OutcomeOf(WriteBlock(drive, 100)), kGood);
  EXPECT_EQ(drive.State().tape.Objects(), 2u);

  EXPECT_EQ(OutcomeOf(SendToDrive(drive, rewind).result), kGood);
  EXPECT_EQ(OutcomeOf(WriteBlock(drive, 512)), overwrite);
  EXPECT_EQ(OutcomeOf(SendToDrive(drive, filemark).result), overwrite);
  EXPECT_EQ(OutcomeOf(SendToDrive(drive, eraseShort).result), overwrite);
  EXPECT_EQ(drive.State().tape.Objects(), 2u);  // nothing lost

  // The medium configuration page says WORM.
  const DriveAnswer page =
      SendToDrive(drive, {0x1A, 0x08, 0x1D, 0, 0xFF, 0}, DataDirection::In, Bytes(255));
  ASSERT_EQ(page.result.status, SCSISTAT_GOOD);
  EXPECT_EQ(page.data[4], 0x1D);
  EXPECT_EQ(page.data[6] & 0x01, 0x01);

  // Through the driver: erasing a written WORM tape is refused as protected.
  HostedDrive hosted;
  hosted.drive.InsertCartridge(Cartridge::Of(8, Medium::Worm));
  SendToDrive(hosted.drive, kTestUnitReady);
  WriteBlocks(hosted.drive, 2);
  EXPECT_EQ(SetPosition(hosted, TAPE_REWIND).status, TAPE_STATUS_SUCCESS);
  TAPE_ERASE erase{TAPE_ERASE_LONG, FALSE};
  EXPECT_EQ(hosted.Run(Request::Erase, &erase).status, TAPE_STATUS_MEDIA_WRITE_PROTECTED);
  EXPECT_EQ(hosted.drive.State().tape.Objects(), 2u);
}

TEST(SimGenerations, AnUnknownFormatIsUnreadableUntilWrittenFromTheStart) {
  SimDrive drive;
  drive.InsertCartridge(Cartridge::Of(8, Medium::UnknownFormat));
  SendToDrive(drive, kTestUnitReady);
  const Outcome unknown{SCSI_SENSE_MEDIUM_ERROR, 0x30, 0x01};
  EXPECT_EQ(OutcomeOf(SendToDrive(drive, {0x11, 0x00, 0, 0, 1, 0}).result), unknown);
  EXPECT_EQ(OutcomeOf(SendToDrive(drive, {0x2B, 0, 0, 0, 0, 5, 0, 0, 0, 0}).result), unknown);
  EXPECT_EQ(OutcomeOf(WriteBlock(drive, 512)), kGood);  // at the beginning
  EXPECT_EQ(OutcomeOf(SendToDrive(drive, {0x11, 0x00, 0xFF, 0xFF, 0xFF, 0}).result), kGood);
  EXPECT_FALSE(drive.State().cartridge.UnknownFormat());
}

// A cartridge of 10 MB: early warning at 9.8 MB.
class EndOfTape : public ::testing::Test {
 protected:
  EndOfTape() { hosted.drive.State().cartridge.capacityMb = 10; }

  LONGLONG Remaining() {
    TAPE_GET_MEDIA_PARAMETERS media{};
    EXPECT_EQ(hosted.Run(Request::GetMediaParameters, &media).status, TAPE_STATUS_SUCCESS);
    EXPECT_EQ(media.Capacity.QuadPart, 10 * kMb);
    return media.Remaining.QuadPart;
  }

  HostedDrive hosted;
};

TEST_F(EndOfTape, EarlyWarningThenVolumeOverflow) {
  const uint32_t kBlock = 1000000;
  for (int i = 0; i < 9; i++) ASSERT_EQ(WriteBlock(hosted.drive, kBlock).status, SCSISTAT_GOOD);
  EXPECT_EQ(Remaining(), 1 * kMb);

  // Past early warning: written, with end of medium.
  ScsiSense sense = SenseOf(WriteBlock(hosted.drive, 900000));
  EXPECT_EQ(sense.key, SCSI_SENSE_NO_SENSE);
  EXPECT_EQ(sense.flags, SCSI_SENSE_END_OF_MEDIUM);
  EXPECT_EQ(sense.asc, 0x00);
  EXPECT_EQ(sense.ascq, 0x02);
  EXPECT_EQ(hosted.drive.State().tape.Objects(), 10u);
  EXPECT_EQ(Remaining(), 0);  // 100000 bytes left: less than 1 MB
  // The driver hears end of media for the marks it writes there.
  EXPECT_EQ(WriteMarksRequest(hosted, TAPE_FILEMARKS, 1).status, TAPE_STATUS_END_OF_MEDIA);
  EXPECT_EQ(hosted.drive.State().tape.Objects(), 11u);
  // READ POSITION says the tape is past early warning.
  DriveAnswer position =
      SendToDrive(hosted.drive, {0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::In, Bytes(20));
  EXPECT_EQ(position.data[0] & 0x40, 0x40);

  // Past the end: nothing of a variable block is written.
  sense = SenseOf(WriteBlock(hosted.drive, 200000));
  EXPECT_EQ(sense.key, SCSI_SENSE_VOLUME_OVERFLOW);
  EXPECT_EQ(sense.flags, SCSI_SENSE_END_OF_MEDIUM);
  EXPECT_EQ(sense.ascq, 0x02);
  EXPECT_TRUE(sense.infoValid);
  EXPECT_EQ(sense.information, 200000);
  EXPECT_EQ(hosted.drive.State().tape.Objects(), 11u);

  // Fixed blocks: as many as fit, the rest is the residual.
  hosted.drive.State().blockLength = 40000;
  sense =
      SenseOf(SendToDrive(hosted.drive, {0x0A, 0x01, 0, 0, 5, 0}, DataDirection::Out, Bytes(200000))
                  .result);
  EXPECT_EQ(sense.key, SCSI_SENSE_VOLUME_OVERFLOW);
  EXPECT_EQ(sense.information, 3);  // 100000 bytes were left: two blocks fit
  EXPECT_EQ(hosted.drive.State().tape.Bytes(), 9980000u);
  EXPECT_EQ(Remaining(), 0);
}

TEST_F(EndOfTape, RemainingCapacityFollowsWhatWasWrittenAndErased) {
  for (int i = 0; i < 4; i++) ASSERT_EQ(WriteBlock(hosted.drive, 1000000).status, SCSISTAT_GOOD);
  EXPECT_EQ(Remaining(), 6 * kMb);
  hosted.drive.State().position = 1;
  TAPE_ERASE erase{TAPE_ERASE_SHORT, FALSE};
  ASSERT_EQ(hosted.Run(Request::Erase, &erase).status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(Remaining(), 9 * kMb);
}

}  // namespace
}  // namespace tape::testing
