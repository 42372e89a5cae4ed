// The simulated tape held as runs: the running totals, the limits, and
// spacing that answers exactly as stepping one object at a time does.
#include <gtest/gtest.h>

#include <optional>
#include <random>

#include "sim/state_file.h"
#include "tests/motion_support.h"

namespace tape::testing {
namespace {

using sim::Tape;
using sim::TapeEntry;

constexpr TapeEntry kBlock512{TapeEntry::Block, 512};
constexpr TapeEntry kBlock100{TapeEntry::Block, 100};
constexpr TapeEntry kFilemark{TapeEntry::Filemark, 0};
constexpr TapeEntry kSetmark{TapeEntry::Setmark, 0};

TEST(TapeRuns, LikeObjectsShareARunAndTheTotalsFollow) {
  Tape tape;
  tape.Append(kBlock512, 3);
  tape.Append(kBlock512, 2);
  tape.Append(kFilemark, 2);
  tape.Append(kBlock100);
  tape.Append(kSetmark);
  tape.Append(kFilemark);
  ASSERT_EQ(tape.RunCount(), 5u);
  EXPECT_EQ(tape.Objects(), 10u);
  EXPECT_EQ(tape.At(4), kBlock512);
  EXPECT_EQ(tape.At(6), kFilemark);
  EXPECT_EQ(tape.At(7), kBlock100);
  const struct {
    uint64_t position, bytes, filemarks;
  } totals[] = {{0, 0, 0},    {1, 512, 0},  {5, 2560, 0},  {6, 2560, 1}, {7, 2560, 2},
                {8, 2660, 2}, {9, 2660, 2}, {10, 2660, 3}, {99, 2660, 3}};
  for (const auto &t : totals) {
    EXPECT_EQ(tape.BytesBefore(t.position), t.bytes) << t.position;
    EXPECT_EQ(tape.FilemarksBefore(t.position), t.filemarks) << t.position;
  }

  // Cutting inside a run keeps its head; cutting at a run's start drops it.
  tape.Truncate(6);
  EXPECT_EQ(tape.RunCount(), 2u);
  EXPECT_EQ(tape.Objects(), 6u);
  EXPECT_EQ(tape.FilemarksBefore(6), 1u);
  tape.Truncate(5);
  EXPECT_EQ(tape.RunCount(), 1u);
  tape.Append(kBlock512);  // joins the run again
  EXPECT_EQ(tape.RunCount(), 1u);
  Tape same;
  same.Append(kBlock512, 6);
  EXPECT_EQ(tape, same);
  tape.Clear();
  EXPECT_TRUE(tape.Empty());
  EXPECT_EQ(tape.Bytes(), 0u);
}

TEST(TapeRuns, AppendingStopsAtTheLimits) {
  Tape tape(sim::TapeLimits{10, 2});
  EXPECT_EQ(tape.Append(kBlock512, 4), 4u);
  EXPECT_EQ(tape.Append(kFilemark, 1), 1u);
  EXPECT_EQ(tape.Append(kSetmark, 1), 0u);   // a third run
  EXPECT_EQ(tape.Append(kFilemark, 9), 5u);  // the tenth object
  EXPECT_EQ(tape.Append(kFilemark, 1), 0u);
  EXPECT_EQ(tape.Objects(), 10u);
}

// Spacing as the drive did when it stepped over one object at a time: the
// reference the runs must agree with.
struct Stop {
  uint64_t position;
  std::optional<ScsiSense> sense;
};

Stop SpaceOneByOne(const std::vector<TapeEntry> &tape, uint64_t position, uint8_t code,
                   int32_t count, bool reportSetmarks) {
  const TapeEntry::Kind counted = code == 0   ? TapeEntry::Block
                                  : code <= 2 ? TapeEntry::Filemark
                                              : TapeEntry::Setmark;
  auto stopAt = [&](TapeEntry::Kind met) -> uint8_t {
    if (counted == TapeEntry::Block && met == TapeEntry::Filemark) return 0x01;
    if (counted != TapeEntry::Setmark && met == TapeEntry::Setmark && reportSetmarks) return 0x03;
    return 0;
  };
  const ScsiSense endOfData{SCSI_SENSE_BLANK_CHECK, 0, 0x05, 0, false, 0};
  const ScsiSense beginning{SCSI_SENSE_NO_SENSE, 0, 0x04, SCSI_SENSE_END_OF_MEDIUM, false, 0};
  auto with = [](ScsiSense sense, int32_t residual) {
    sense.infoValid = true;
    sense.information = residual;
    return sense;
  };
  if (code == 2 || code == 5) {  // sequential marks
    const uint64_t wanted =
        count < 0 ? 0u - static_cast<uint32_t>(count) : static_cast<uint32_t>(count);
    uint64_t run = 0;
    if (count > 0) {
      while (position < tape.size()) {
        run = tape[position++].kind == counted ? run + 1 : 0;
        if (run == wanted) return {position, std::nullopt};
      }
      return {position, endOfData};
    }
    if (count < 0) {
      while (position > 0) {
        run = tape[--position].kind == counted ? run + 1 : 0;
        if (run == wanted) return {position, std::nullopt};
      }
      return {0, beginning};
    }
    return {position, std::nullopt};
  }
  int32_t residual = count;
  while (residual > 0) {
    if (position == tape.size()) return {position, with(endOfData, residual)};
    const TapeEntry::Kind met = tape[position++].kind;
    if (met == counted) {
      residual--;
    } else if (uint8_t stop = stopAt(met)) {
      return {position,
              ScsiSense{SCSI_SENSE_NO_SENSE, 0, stop, SCSI_SENSE_FILEMARK, true, residual}};
    }
  }
  while (residual < 0) {
    if (position == 0) return {0, with(beginning, residual)};
    const TapeEntry::Kind met = tape[--position].kind;
    if (met == counted) {
      residual++;
    } else if (uint8_t stop = stopAt(met)) {
      return {position,
              ScsiSense{SCSI_SENSE_NO_SENSE, 0, stop, SCSI_SENSE_FILEMARK, true, residual}};
    }
  }
  return {position, std::nullopt};
}

Bytes SpaceCdb(uint8_t code, int32_t count) {
  const uint32_t bits = static_cast<uint32_t>(count);
  return {0x11,
          code,
          static_cast<uint8_t>(bits >> 16),
          static_cast<uint8_t>(bits >> 8),
          static_cast<uint8_t>(bits),
          0};
}

TEST(TapeRuns, SpacingOverRunsAnswersAsObjectByObject) {
  std::mt19937 random(12);
  const TapeEntry kinds[] = {kBlock512, kBlock100, kFilemark, kSetmark};
  for (int layout = 0; layout < 40; layout++) {
    sim::SimDrive drive;
    std::vector<TapeEntry> objects;
    for (int run = 0; run < 8; run++) {
      const TapeEntry entry = kinds[random() % 4];
      const uint32_t count = 1 + random() % 4;
      drive.State().tape.Append(entry, count);
      objects.insert(objects.end(), count, entry);
    }
    drive.State().reportSetmarks = layout % 2 == 1;
    for (uint64_t from = 0; from <= objects.size(); from++) {
      // Setmark codes are refused (sim_tape_test); setmarks a tape holds
      // from elsewhere are still passed over.
      for (uint8_t code : std::initializer_list<uint8_t>{0, 1, 2}) {
        for (int32_t count : {-9, -3, -2, -1, 0, 1, 2, 3, 9}) {
          SCOPED_TRACE(::testing::Message() << "layout " << layout << " from " << from << " code "
                                            << int{code} << " count " << count);
          const Stop expected =
              SpaceOneByOne(objects, from, code, count, drive.State().reportSetmarks);
          drive.State().position = from;
          ScsiResult result = SendToDrive(drive, SpaceCdb(code, count)).result;
          EXPECT_EQ(drive.State().position, expected.position);
          ASSERT_EQ(result.status != SCSISTAT_GOOD, expected.sense.has_value());
          if (!expected.sense) continue;
          const ScsiSense sense = SenseOf(result);
          EXPECT_EQ(sense.key, expected.sense->key);
          EXPECT_EQ(sense.ascq, expected.sense->ascq);
          EXPECT_EQ(sense.flags, expected.sense->flags);
          EXPECT_EQ(sense.infoValid, expected.sense->infoValid);
          EXPECT_EQ(sense.information, expected.sense->information);
        }
      }
    }
  }
}

// Four thousand million blocks in a few lines: loading, the position and
// the capacity page cost the runs, not the blocks.
TEST(TapeRuns, AHugeTapeInAFewLinesStaysSmall) {
  sim::SavedDrive saved;
  std::string error;
  ASSERT_TRUE(
      sim::ParseStateFile("lto-sim-state 1\ntape.filemark\ntape.block 2760 4294967293\n"
                          "tape.filemark\nstate.position 4294967294\nend\n",
                          &saved, &error))
      << error;
  EXPECT_EQ(saved.state.tape.RunCount(), 3u);
  sim::SimDrive drive(saved.profile);
  drive.State() = std::move(saved.state);

  DriveAnswer position =
      SendToDrive(drive, {0x34, 0x06, 0, 0, 0, 0, 0, 0, 0, 0}, DataDirection::In, Bytes(32));
  ASSERT_EQ(position.result.status, SCSISTAT_GOOD);
  EXPECT_EQ(ScsiGetBigEndian(&position.data[8], 8), 4294967294u);  // logical object number
  EXPECT_EQ(ScsiGetBigEndian(&position.data[16], 8), 1u);          // files before it
  EXPECT_EQ(position.data[0] & 0x40, 0x40);                        // past early warning

  // Back over millions of blocks in one command, then over the rest to the
  // first filemark.
  EXPECT_EQ(SendToDrive(drive, SpaceCdb(0, -0x800000)).result.status, SCSISTAT_GOOD);
  EXPECT_EQ(drive.State().position, 4294967294u - 0x800000);
  EXPECT_EQ(SendToDrive(drive, SpaceCdb(1, -1)).result.status, SCSISTAT_GOOD);
  EXPECT_EQ(drive.State().position, 0u);
}

TEST(TapeRuns, RecordingPastTheLimitsFailsAsAtTheEndOfTheMedium) {
  sim::SimDrive drive;
  drive.State().tape.Append(kFilemark, sim::kMaxTapeObjects - 3);
  drive.State().position = sim::kMaxTapeObjects - 3;
  // Five filemarks: three fit, two are the residual.
  ScsiSense sense = SenseOf(SendToDrive(drive, {0x10, 0, 0, 0, 5, 0}).result);
  EXPECT_EQ(sense.key, SCSI_SENSE_VOLUME_OVERFLOW);
  EXPECT_EQ(sense.asc, 0x00);
  EXPECT_EQ(sense.ascq, 0x02);
  EXPECT_EQ(sense.flags, SCSI_SENSE_END_OF_MEDIUM);
  EXPECT_TRUE(sense.infoValid);
  EXPECT_EQ(sense.information, 2);
  EXPECT_EQ(drive.State().tape.Objects(), sim::kMaxTapeObjects);
  EXPECT_EQ(drive.State().position, sim::kMaxTapeObjects);

  // A variable block does not fit at all.
  sense =
      SenseOf(SendToDrive(drive, {0x0A, 0, 0, 0x02, 0, 0}, DataDirection::Out, Bytes(512)).result);
  EXPECT_EQ(sense.key, SCSI_SENSE_VOLUME_OVERFLOW);
  EXPECT_EQ(sense.information, 512);

  // Whatever the drive recorded, the state file takes back.
  sim::SavedDrive read;
  std::string error;
  EXPECT_TRUE(
      sim::ParseStateFile(sim::FormatStateFile(drive.GetProfile(), drive.State()), &read, &error))
      << error;
  EXPECT_EQ(read.state.tape, drive.State().tape);

  // Once the runs are spent, a new kind of object is refused whole.
  sim::SimDrive full;
  full.State().tape = Tape(sim::TapeLimits{100, 2});
  WriteBlocks(full, 2);
  WriteMarks(full, 1);
  sense =
      SenseOf(SendToDrive(full, {0x0A, 0, 0, 0x01, 0, 0}, DataDirection::Out, Bytes(256)).result);
  EXPECT_EQ(sense.key, SCSI_SENSE_VOLUME_OVERFLOW);
  EXPECT_EQ(sense.information, 256);
  EXPECT_EQ(full.State().tape.Objects(), 3u);
  WriteMarks(full, 1);  // more of the last run still fits
  EXPECT_EQ(full.State().tape.Objects(), 4u);
}

}  // namespace
}  // namespace tape::testing
