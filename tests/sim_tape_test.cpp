// The simulated drive's tape, spoken to in command blocks: what a real drive
// answers when it loads, writes, spaces, locates and reports its position.
#include <gtest/gtest.h>

#include "tests/motion_support.h"

namespace tape::testing {
namespace {

using sim::TapeEntry;

// Count is cast to uint32_t so that a negative count keeps its two's complement bits, and bytes 2
// to 4 carry its low 24 of them: -3 is sent as FF FF FD. Code goes unchanged into byte 1; the case
// table uses 0 for blocks, 1 for filemarks, 2 for sequential filemarks, 3 for end of data, and 4
// and 5 for setmarks.
Bytes Space(uint8_t code, int32_t count) {
  const uint32_t bits = static_cast<uint32_t>(count);
  return {0x11,
          code,
          static_cast<uint8_t>(bits >> 16),
          static_cast<uint8_t>(bits >> 8),
          static_cast<uint8_t>(bits),
          0};
}

// Block goes big-endian into bytes 3 to 6. Bytes 1 and 8 stay zero, so the command stays in the
// current partition; the partition check in LocateGoesToAnyObjectUpToEndOfData sets them to ask
// for another.
Bytes Locate(uint32_t block) {
  return {0x2B,
          0,
          0,
          static_cast<uint8_t>(block >> 24),
          static_cast<uint8_t>(block >> 16),
          static_cast<uint8_t>(block >> 8),
          static_cast<uint8_t>(block),
          0,
          0,
          0};
}

// The buffer starts filled with 0xEE, so any byte the drive leaves unwritten shows up instead of
// passing as one of the zeros the tests expect.
DriveAnswer ReadPosition(sim::SimDrive &drive, uint8_t form, size_t length) {
  return SendToDrive(drive, {0x34, form, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::In,
                     Bytes(length, 0xEE));
}

// B B F B B F B F F B, end of data at 10.
class Tape : public ::testing::Test {
 protected:
  // Builds the layout the cases trace against: blocks at 0, 1, 3, 4, 6 and 9, filemarks at 2, 5, 7
  // and 8.
  void SetUp() override {
    WriteBlocks(drive, 2);
    WriteMarks(drive, 1);
    WriteBlocks(drive, 2);
    WriteMarks(drive, 1);
    WriteBlocks(drive, 1);
    WriteMarks(drive, 2);
    WriteBlocks(drive, 1);
    // Filemarks count as objects, so six blocks and four marks make 10. ASSERT stops the test
    // before any case runs against a different layout.
    ASSERT_EQ(drive.State().tape.Objects(), 10u);
  }

  // Moves the head by setting the simulator's state directly, with no command, so each case starts
  // from its own position.
  void At(uint64_t position) { drive.State().position = position; }

  sim::SimDrive drive;
};

// One Space command and what it must leave behind. From and To are object positions before and
// after. When Good is false, the sense fields must match. Information is the signed part of Count
// left undone. Key through information default to zero, so passing cases list only six fields.
struct SpaceCase {
  const char *name;
  uint64_t from;
  uint8_t code;
  int32_t count;
  uint64_t to;
  bool good;
  uint8_t key = 0, asc = 0, ascq = 0, flags = 0;
  bool infoValid = false;
  int32_t information = 0;
};

TEST_F(Tape, SpaceStopsWhereARealDriveStops) {
  // Traced on the fixture: for blocks across a filemark, 4 from 0 passes blocks 0 and 1, meets the
  // mark at 2 and stops just past it at 3, leaving 2. Blocks back from 4 with -3 passes block 3
  // and stops before the mark at 2, leaving -2. Two sequential filemarks from 0 skip the single
  // marks at 2 and 5 and stop past the pair at 7 and 8, at 9.
  const SpaceCase cases[] = {
      {"blocks up to a filemark", 0, 0, 2, 2, true},
      {"blocks across a filemark", 0, 0, 4, 3, false, SCSI_SENSE_NO_SENSE, 0, 1,
       SCSI_SENSE_FILEMARK, true, 2},
      {"blocks back across a filemark", 4, 0, -3, 2, false, SCSI_SENSE_NO_SENSE, 0, 1,
       SCSI_SENSE_FILEMARK, true, -2},
      {"blocks stop at the next filemark", 3, 0, 3, 6, false, SCSI_SENSE_NO_SENSE, 0, 1,
       SCSI_SENSE_FILEMARK, true, 1},
      {"blocks to end of data", 9, 0, 4, 10, false, SCSI_SENSE_BLANK_CHECK, 0, 5, 0, true, 3},
      {"blocks back to the beginning", 1, 0, -3, 0, false, SCSI_SENSE_NO_SENSE, 0, 4,
       SCSI_SENSE_END_OF_MEDIUM, true, -2},
      {"no blocks", 4, 0, 0, 4, true},
      {"filemarks pass blocks", 0, 1, 2, 6, true},
      {"filemarks back", 9, 1, -3, 5, true},
      {"filemarks to end of data", 3, 1, 4, 10, false, SCSI_SENSE_BLANK_CHECK, 0, 5, 0, true, 1},
      {"filemarks back to the beginning", 2, 1, -1, 0, false, SCSI_SENSE_NO_SENSE, 0, 4,
       SCSI_SENSE_END_OF_MEDIUM, true, -1},
      {"sequential filemarks", 0, 2, 2, 9, true},
      {"sequential filemarks back", 10, 2, -1, 8, true},
      {"sequential filemarks back to the beginning", 7, 2, -2, 0, false, SCSI_SENSE_NO_SENSE, 0, 4,
       SCSI_SENSE_END_OF_MEDIUM},
      {"sequential filemarks to end of data", 0, 2, 3, 10, false, SCSI_SENSE_BLANK_CHECK, 0, 5},
      {"end of data ignores the count", 0, 3, -7, 10, true},
      // LTO has no setmarks: the tape does not move.
      {"setmarks", 0, 4, 1, 0, false, SCSI_SENSE_ILLEGAL_REQUEST, 0x24, 0},
      {"sequential setmarks", 6, 5, 1, 6, false, SCSI_SENSE_ILLEGAL_REQUEST, 0x24, 0},
  };
  for (const SpaceCase &c : cases) {
    SCOPED_TRACE(c.name);
    At(c.from);
    ScsiResult result = SendToDrive(drive, Space(c.code, c.count)).result;
    // The position is checked in every case, failed ones too: a refused or cut-short command must
    // still leave the head where To says.
    EXPECT_EQ(drive.State().position, c.to);
    if (c.good) {
      EXPECT_EQ(result.status, SCSISTAT_GOOD);
      continue;
    }
    ScsiSense sense = SenseOf(result);
    EXPECT_EQ(sense.key, c.key);
    EXPECT_EQ(sense.asc, c.asc);
    EXPECT_EQ(sense.ascq, c.ascq);
    EXPECT_EQ(sense.flags, c.flags);
    EXPECT_EQ(sense.infoValid, c.infoValid);
    // Information is compared only when it is marked valid. The failing sequential-filemark cases
    // leave it unset.
    if (c.infoValid) {
      EXPECT_EQ(sense.information, c.information);
    }
  }
}

TEST_F(Tape, SetmarksAreNeitherWrittenNorReported) {
  At(4);
  // One mark with 0x02 in byte 1 is refused at 4, in the middle of the data. The count staying at
  // 10 shows that nothing past 4 was cut off either.
  ScsiSense sense = SenseOf(SendToDrive(drive, {0x10, 0x02, 0, 0, 1, 0}).result);
  EXPECT_EQ(sense.key, SCSI_SENSE_ILLEGAL_REQUEST);
  EXPECT_EQ(sense.asc, 0x24);
  EXPECT_EQ(drive.State().tape.Objects(), 10u);  // nothing written, nothing cut off
  EXPECT_EQ(drive.State().position, 4u);

  // Asking for setmarks to be reported is taken, and changes nothing.
  Bytes config =
      SendToDrive(drive, {0x1A, 0x08, 0x10, 0, 20, 0}, DataDirection::In, Bytes(20)).data;
  // The mode data length in byte 0 is reserved when the data is sent back, so it is cleared.
  config[0] = 0;
  // Skips the four-byte header to reach byte 8 of the page, where 0x20 asks for setmarks to be
  // reported. The drive accepts the page, yet reportSetmarks stays false.
  config[4 + 8] |= 0x20;
  EXPECT_EQ(SendToDrive(drive, {0x15, 0x10, 0, 0, 20, 0}, DataDirection::Out, config).result.status,
            SCSISTAT_GOOD);
  EXPECT_FALSE(drive.State().reportSetmarks);
}

TEST_F(Tape, UnknownSpaceCodesAreRefused) {
  for (uint8_t code : std::initializer_list<uint8_t>{6, 7}) {
    At(4);
    ScsiSense sense = SenseOf(SendToDrive(drive, Space(code, 1)).result);
    EXPECT_EQ(sense.key, SCSI_SENSE_ILLEGAL_REQUEST);
    EXPECT_EQ(sense.asc, 0x24);
    EXPECT_EQ(drive.State().position, 4u);
  }
}

// End of data itself, at 10, is a place Locate can reach.
TEST_F(Tape, LocateGoesToAnyObjectUpToEndOfData) {
  for (uint32_t block : {0u, 5u, 10u}) {
    EXPECT_EQ(SendToDrive(drive, Locate(block)).result.status, SCSISTAT_GOOD);
    EXPECT_EQ(drive.State().position, block);
  }
  At(3);
  // Locating one past end of data fails with blank check. The head still moves from 3 to end of
  // data at 10, as the next check shows.
  ScsiSense sense = SenseOf(SendToDrive(drive, Locate(11)).result);
  EXPECT_EQ(sense.key, SCSI_SENSE_BLANK_CHECK);
  EXPECT_EQ(sense.ascq, 0x05);
  EXPECT_EQ(drive.State().position, 10u);
  // One partition only.
  Bytes otherPartition = Locate(0);
  // 0x02 in byte 1 with partition 1 in byte 8 asks for another partition. The tape has only one,
  // so the command is refused.
  otherPartition[1] = 0x02;
  otherPartition[8] = 1;
  EXPECT_EQ(SenseOf(SendToDrive(drive, otherPartition).result).key, SCSI_SENSE_ILLEGAL_REQUEST);
}

TEST_F(Tape, WritingEndsTheDataAtThePosition) {
  At(4);
  WriteBlocks(drive, 1, 100);
  // Writing at 4 drops everything from 4 on: objects 0 to 3 stay, and the 100-byte block becomes
  // the fifth, with the head past it at 5.
  ASSERT_EQ(drive.State().tape.Objects(), 5u);
  EXPECT_EQ(drive.State().tape.At(4).length, 100u);
  EXPECT_EQ(drive.State().position, 5u);

  // Fixed-length blocks need a block length.
  const Bytes fixedTwo{0x0A, 0x01, 0, 0, 2, 0};
  // 0x01 in byte 1 asks for a count of 2 fixed-length blocks. With no block length set this is
  // refused; with 512 set, the 1024 bytes become two blocks, making 7 objects.
  EXPECT_EQ(SenseOf(SendToDrive(drive, fixedTwo, DataDirection::Out, Bytes(1024)).result).key,
            SCSI_SENSE_ILLEGAL_REQUEST);
  drive.State().blockLength = 512;
  EXPECT_EQ(SendToDrive(drive, fixedTwo, DataDirection::Out, Bytes(1024)).result.status,
            SCSISTAT_GOOD);
  EXPECT_EQ(drive.State().tape.Objects(), 7u);
  // Only blocks still on the tape are counted: fixture blocks 0, 1 and 3 at 512 bytes each, the
  // 100-byte block and the two fixed ones.
  EXPECT_EQ(drive.BytesWritten(), 3 * 512u + 100 + 2 * 512u);

  At(2);
  // Erasing at 2 with 0x01 in byte 1 cuts the tape off there: only objects 0 and 1 remain, and the
  // head does not move.
  EXPECT_EQ(SendToDrive(drive, {0x19, 0x01, 0, 0, 0, 0}).result.status, SCSISTAT_GOOD);
  EXPECT_EQ(drive.State().tape.Objects(), 2u);
  EXPECT_EQ(drive.State().position, 2u);
}

TEST_F(Tape, ZeroMarksOnlyFlush) {
  At(4);
  // Zero marks write nothing and, unlike writing a block, keep the data past 4.
  EXPECT_EQ(SendToDrive(drive, {0x10, 0, 0, 0, 0, 0}).result.status, SCSISTAT_GOOD);
  EXPECT_EQ(drive.State().tape.Objects(), 10u);
  EXPECT_EQ(drive.State().position, 4u);
}

TEST_F(Tape, ShortFormGivesTheBlockAndTheEndsOfThePartition) {
  for (uint8_t form : std::initializer_list<uint8_t>{0x00, 0x01}) {
    At(0);
    DriveAnswer answer = ReadPosition(drive, form, 20);
    ASSERT_EQ(answer.result.status, SCSISTAT_GOOD);
    ASSERT_EQ(answer.data.size(), 20u);
    // Forms 0x00 and 0x01 must answer alike. At 7, the block number appears in both bytes 4 to 7
    // and bytes 8 to 11, and every other byte, 0xEE before the call, is written as zero.
    EXPECT_EQ(answer.data[0], 0x80);  // beginning of partition

    At(7);
    answer = ReadPosition(drive, form, 20);
    EXPECT_EQ(answer.data, (Bytes{0, 0, 0, 0, 0, 0, 0, 7, 0, 0, 0, 7, 0, 0, 0, 0, 0, 0, 0, 0}));
  }
  // A full cartridge is past the end of its partition.
  drive.State().cartridge.capacityMb = 0;
  At(3);
  EXPECT_EQ(ReadPosition(drive, 0x00, 20).data[0], 0x40);
}

TEST_F(Tape, LongFormsFollowTheProfile) {
  At(9);
  Bytes expected(32, 0);
  expected[15] = 9;  // logical object number
  // At 9 there are four marks before the head: those at 2, 5, 7 and 8.
  expected[23] = 4;  // filemarks before the position
  for (uint8_t form : std::initializer_list<uint8_t>{0x02, 0x06}) {
    DriveAnswer answer = ReadPosition(drive, form, 32);
    EXPECT_EQ(answer.result.status, SCSISTAT_GOOD);
    EXPECT_FALSE(answer.result.overrun);
    EXPECT_EQ(answer.data, expected);
  }

  // Refused makes the drive reject both long forms while the short form still works.
  drive.MutableProfile().longForms = sim::FormSupport::Refused;
  for (uint8_t form : std::initializer_list<uint8_t>{0x02, 0x06}) {
    ScsiSense sense = SenseOf(ReadPosition(drive, form, 32).result);
    EXPECT_EQ(sense.key, SCSI_SENSE_ILLEGAL_REQUEST);
    EXPECT_EQ(sense.asc, 0x24);
  }
  EXPECT_EQ(ReadPosition(drive, 0x00, 20).result.status, SCSISTAT_GOOD);

  // Overrun makes the drive answer with good status and the same 32 bytes, but flag an overrun.
  drive.MutableProfile().longForms = sim::FormSupport::Overrun;
  for (uint8_t form : std::initializer_list<uint8_t>{0x02, 0x06}) {
    DriveAnswer answer = ReadPosition(drive, form, 32);
    EXPECT_EQ(answer.result.status, SCSISTAT_GOOD);
    EXPECT_TRUE(answer.result.overrun);
    EXPECT_EQ(answer.data, expected);
  }
}

TEST_F(Tape, ReadPositionRefusesWhatItDoesNotKnow) {
  for (const Bytes &cdb :
       {Bytes{0x34, 0x08, 0, 0, 0, 0, 0, 0, 0, 0}, Bytes{0x34, 0x03, 0, 0, 0, 0, 0, 0, 0, 0},
        Bytes{0x34, 0x00, 0, 0, 0, 0, 0, 0, 20, 0}}) {
    ScsiSense sense = SenseOf(SendToDrive(drive, cdb, DataDirection::In, Bytes(32)).result);
    EXPECT_EQ(sense.key, SCSI_SENSE_ILLEGAL_REQUEST);
  }
}

// Setting positionUnknown raises 0x04 in byte 0 of both short and long forms. A successful locate
// clears it, and at 2, neither the beginning nor past the end, byte 0 is then all zero.
TEST_F(Tape, ALostPositionSetsBpuUntilTheDriveKnowsItsPlaceAgain) {
  At(6);
  drive.State().positionUnknown = true;
  EXPECT_EQ(ReadPosition(drive, 0x00, 20).data[0] & 0x04, 0x04);
  EXPECT_EQ(ReadPosition(drive, 0x06, 32).data[0] & 0x04, 0x04);
  EXPECT_EQ(SendToDrive(drive, Locate(2)).result.status, SCSISTAT_GOOD);
  EXPECT_EQ(ReadPosition(drive, 0x06, 32).data[0], 0);
}

TEST(SimDrive, LoadingUnloadingAndRemoval) {
  TestClock clock;
  // On a test clock, an immediate load or unload finishes only when clock.now is moved forward.
  sim::SimDrive drive({}, clock.Source());
  WriteBlocks(drive, 3);
  const Bytes unload{0x1B, 0x01, 0, 0, 0x00, 0};
  const Bytes load{0x1B, 0x01, 0, 0, 0x01, 0};
  const Bytes testUnitReady{0, 0, 0, 0, 0, 0};

  // 0x01 in byte 4 of 0x1E locks the cartridge in. Unload is then refused, while the tape stays
  // loaded and ready.
  ASSERT_EQ(SendToDrive(drive, {0x1E, 0, 0, 0, 0x01, 0}).result.status, SCSISTAT_GOOD);
  ScsiSense sense = SenseOf(SendToDrive(drive, unload).result);
  EXPECT_EQ(sense.key, SCSI_SENSE_ILLEGAL_REQUEST);
  EXPECT_EQ(sense.asc, 0x53);
  EXPECT_EQ(sense.ascq, 0x02);
  EXPECT_EQ(SendToDrive(drive, testUnitReady).result.status, SCSISTAT_GOOD);

  ASSERT_EQ(SendToDrive(drive, {0x1E, 0, 0, 0, 0x00, 0}).result.status, SCSISTAT_GOOD);
  // Unlocked, the same immediate unload is taken. The drive answers not ready at once and refuses
  // motion, and after 60000 of test time its answer changes to ascq 0x02.
  EXPECT_EQ(SendToDrive(drive, unload).result.status, SCSISTAT_GOOD);
  sense = SenseOf(SendToDrive(drive, testUnitReady).result);
  EXPECT_EQ(sense.key, SCSI_SENSE_NOT_READY);
  EXPECT_EQ(SenseOf(SendToDrive(drive, Space(0, 1)).result).key, SCSI_SENSE_NOT_READY);
  clock.now += 60000;  // the immediate unload is over
  EXPECT_EQ(SenseOf(SendToDrive(drive, testUnitReady).result).ascq, 0x02);

  EXPECT_EQ(SendToDrive(drive, load).result.status, SCSISTAT_GOOD);
  clock.now += 60000;  // and the immediate load
  EXPECT_EQ(SendToDrive(drive, testUnitReady).result.status, SCSISTAT_GOOD);
  // Loading brings the head back to 0 and keeps the three blocks written before the unload.
  EXPECT_EQ(drive.State().position, 0u);
  EXPECT_EQ(drive.State().tape.Objects(), 3u);  // the data stays on the tape

  // Retension leaves the tape loaded at its beginning.
  drive.State().position = 2;
  // 0x03 in byte 4 takes the head from 2 back to 0 and leaves the tape loaded.
  EXPECT_EQ(SendToDrive(drive, {0x1B, 0, 0, 0, 0x03, 0}).result.status, SCSISTAT_GOOD);
  EXPECT_EQ(drive.State().position, 0u);
  // No end-of-tape positioning.
  EXPECT_EQ(SenseOf(SendToDrive(drive, {0x1B, 0, 0, 0, 0x04, 0}).result).key,
            SCSI_SENSE_ILLEGAL_REQUEST);
}

TEST(SimDrive, WithoutACartridgeNothingMoves) {
  sim::SimDrive drive;
  drive.RemoveCartridge();
  for (const Bytes &cdb : {Bytes{0x1B, 0, 0, 0, 0x01, 0}, Bytes{0x01, 0, 0, 0, 0, 0}, Space(3, 0),
                           Locate(0), Bytes{0x19, 0, 0, 0, 0, 0}, Bytes{0x10, 0, 0, 0, 1, 0},
                           Bytes{0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0}}) {
    // Each of the seven blocks, from load to read position, must answer not ready with asc 0x3A
    // when no cartridge is in.
    ScsiSense sense = SenseOf(SendToDrive(drive, cdb, DataDirection::In, Bytes(20)).result);
    EXPECT_EQ(sense.key, SCSI_SENSE_NOT_READY);
    EXPECT_EQ(sense.asc, 0x3A);
  }
  // Locking needs no medium.
  EXPECT_EQ(SendToDrive(drive, {0x1E, 0, 0, 0, 0x01, 0}).result.status, SCSISTAT_GOOD);
}

TEST(SimDrive, ANewCartridgeIsReportedOnce) {
  sim::SimDrive drive;
  drive.InsertCartridge({});
  ScsiSense sense = SenseOf(SendToDrive(drive, {0, 0, 0, 0, 0, 0}).result);
  EXPECT_EQ(sense.key, SCSI_SENSE_UNIT_ATTENTION);
  EXPECT_EQ(sense.asc, 0x28);
  // The second test unit ready is good, so the unit attention is cleared once it has been
  // reported.
  EXPECT_EQ(SendToDrive(drive, {0, 0, 0, 0, 0, 0}).result.status, SCSISTAT_GOOD);
}

TEST(SimDrive, AProtectedCartridgeRefusesWritingButMoves) {
  sim::Profile profile;
  profile.writeProtected = true;
  sim::SimDrive drive(profile);
  // Erase, one mark, and a 512-byte variable write (0x02 in byte 3) are each refused with data
  // protect. Commands that only move the head still work.
  for (const Bytes &cdb : {Bytes{0x19, 0x01, 0, 0, 0, 0}, Bytes{0x10, 0x00, 0, 0, 1, 0},
                           Bytes{0x0A, 0, 0, 0x02, 0, 0}}) {
    ScsiSense sense = SenseOf(SendToDrive(drive, cdb, DataDirection::Out, Bytes(512)).result);
    EXPECT_EQ(sense.key, SCSI_SENSE_DATA_PROTECT);
    EXPECT_EQ(sense.asc, 0x27);
  }
  EXPECT_TRUE(drive.State().tape.Empty());
  EXPECT_EQ(SendToDrive(drive, {0x01, 0, 0, 0, 0, 0}).result.status, SCSISTAT_GOOD);
  EXPECT_EQ(SendToDrive(drive, Space(3, 0)).result.status, SCSISTAT_GOOD);
}

TEST(SimDrive, ACleaningCartridgeCannotBeUsedAsTape) {
  sim::Profile profile;
  profile.cartridgeKind = sim::Medium::Cleaning;
  sim::SimDrive drive(profile);
  for (const Bytes &cdb :
       {Bytes{0x1B, 0, 0, 0, 0x01, 0}, Bytes{0x01, 0, 0, 0, 0, 0}, Space(0, 1), Locate(0),
        Bytes{0x10, 0, 0, 0, 1, 0}, Bytes{0x34, 0, 0, 0, 0, 0, 0, 0, 0, 0}}) {
    // A cleaning cartridge refuses the six motion and write blocks with not ready, asc 0x30, ascq
    // 0x03. Unload with 0x00 in byte 4 still goes through.
    ScsiSense sense = SenseOf(SendToDrive(drive, cdb, DataDirection::In, Bytes(20)).result);
    EXPECT_EQ(sense.key, SCSI_SENSE_NOT_READY);
    EXPECT_EQ(sense.asc, 0x30);
    EXPECT_EQ(sense.ascq, 0x03);
  }
  // It can still be ejected.
  EXPECT_EQ(SendToDrive(drive, {0x1B, 0, 0, 0, 0x00, 0}).result.status, SCSISTAT_GOOD);
}

}  // namespace
}  // namespace tape::testing
