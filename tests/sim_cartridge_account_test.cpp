// The simulated drive tells one story of its cartridge: the capacity and
// sequential access log pages, the cartridge's memory and READ POSITION,
// read in one drive state after another, agree with each other.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>

#include "tests/fixture.h"

namespace tape::testing {
namespace {

using sim::Cartridge;
using sim::Medium;
using sim::Profile;
using sim::SimDrive;

constexpr uint64_t kMb = 1000000;
constexpr uint64_t kMiB = uint64_t{1} << 20;
constexpr uint64_t kCapacityMb = 50;  // early warning 2% before the end: at 49 MB

using Numbers = std::map<uint16_t, uint64_t>;

// A log page's parameters, or nothing when the drive refused the page.
std::optional<Numbers> LogPage(SimDrive &drive, uint8_t page) {
  Bytes cdb(CDB10GENERIC_LENGTH);
  ScsiBuildLogSense(cdb.data(), page, 1024);
  const DriveAnswer answer = SendToDrive(drive, cdb, DataDirection::In, Bytes(1024));
  if (answer.result.status != SCSISTAT_GOOD) return std::nullopt;
  ScsiLogHeader header;
  EXPECT_TRUE(ScsiReadLogHeader(answer.data.data(), answer.data.size(), &header));
  Numbers numbers;
  ScsiLogParameterIterator parameters(header);
  for (ScsiLogParameter parameter; parameters.Next(&parameter);) {
    EXPECT_TRUE(ScsiLogParameterNumber(parameter, &numbers[parameter.code])) << parameter.code;
  }
  return numbers;
}

// The cartridge memory's numbers, or nothing when the drive refused.
std::optional<Numbers> Attributes(SimDrive &drive) {
  Bytes cdb(CDB16GENERIC_LENGTH);
  ScsiBuildReadAttribute(cdb.data(), READ_ATTRIBUTE_VALUES, 0, 0, 4096);
  const DriveAnswer answer = SendToDrive(drive, cdb, DataDirection::In, Bytes(4096));
  if (answer.result.status != SCSISTAT_GOOD) return std::nullopt;
  ScsiAttributeHeader header;
  EXPECT_TRUE(ScsiReadAttributeHeader(answer.data.data(), answer.data.size(), &header));
  Numbers numbers;
  ScsiAttributeIterator attributes(header);
  for (ScsiAttribute attribute; attributes.Next(&attribute);) {
    uint64_t number = 0;
    if (ScsiAttributeNumber(attribute, &number)) numbers[attribute.id] = number;
  }
  return numbers;
}

std::optional<ScsiPosition> Position(SimDrive &drive) {
  Bytes cdb(CDB10GENERIC_LENGTH);
  ScsiBuildReadPosition(cdb.data(), READ_POSITION_SHORT_FORM);
  const DriveAnswer answer =
      SendToDrive(drive, cdb, DataDirection::In, Bytes(READ_POSITION_SHORT_LENGTH));
  if (answer.result.status != SCSISTAT_GOOD) return std::nullopt;
  ScsiPosition position;
  EXPECT_TRUE(ScsiReadShortPosition(answer.data.data(), answer.data.size(), &position));
  return position;
}

// Writes Count blocks of 1 MB, whatever the drive answers (early warning
// and overflow included).
void WriteMegabytes(SimDrive &drive, int count) {
  Bytes cdb(CDB6GENERIC_LENGTH);
  ScsiBuildWrite6(cdb.data(), {false, false, static_cast<uint32_t>(kMb)});
  for (int i = 0; i < count; i++) (void)SendToDrive(drive, cdb, DataDirection::Out, Bytes(kMb));
}

void Rewind(SimDrive &drive) {
  Bytes cdb(CDB6GENERIC_LENGTH);
  ScsiBuildRewind(cdb.data(), false);
  ASSERT_EQ(SendToDrive(drive, cdb).result.status, SCSISTAT_GOOD);
}

// Puts in a cartridge of kCapacityMb holding Written bytes recorded
// elsewhere, and takes the unit attention it raises.
void Insert(SimDrive &drive, uint8_t generation, Medium medium, uint64_t written = 0) {
  Cartridge cartridge = Cartridge::Of(generation, medium);
  if (!cartridge.Cleaning()) cartridge.capacityMb = kCapacityMb;
  drive.InsertCartridge(cartridge, written);
  Bytes cdb(CDB6GENERIC_LENGTH);
  ScsiBuildTestUnitReady(cdb.data());
  (void)SendToDrive(drive, cdb);
}

TEST(SimCartridgeAccount, PagesMemoryAndPositionAgreeInEveryState) {
  const struct {
    const char *name;
    std::function<void(SimDrive &)> make;
    bool holdsData;
    bool memoryRead;    // READ ATTRIBUTE answered
    bool positionRead;  // READ POSITION answered
    uint64_t recordedMb;
    uint64_t positionMb;
    bool pastEarlyWarning;
  } cases[] = {
      {"no cartridge", [](SimDrive &d) { d.RemoveCartridge(); }, false, false, false, 0, 0, false},
      {"a new data cartridge", [](SimDrive &d) { Insert(d, 8, Medium::Data); }, true, true, true, 0,
       0, false},
      {"written, at end of data",
       [](SimDrive &d) {
         Insert(d, 8, Medium::Data);
         WriteMegabytes(d, 30);
       },
       true, true, true, 30, 30, false},
      {"written, rewound",
       [](SimDrive &d) {
         Insert(d, 8, Medium::Data);
         WriteMegabytes(d, 30);
         Rewind(d);
       },
       true, true, true, 30, 0, false},
      {"written over from the beginning",
       [](SimDrive &d) {
         Insert(d, 8, Medium::Data);
         WriteMegabytes(d, 30);
         Rewind(d);
         WriteMegabytes(d, 5);
       },
       true, true, true, 5, 5, false},
      {"recorded elsewhere, then put in", [](SimDrive &d) { Insert(d, 8, Medium::Data, 40 * kMb); },
       true, true, true, 40, 0, false},
      {"full, past early warning",
       [](SimDrive &d) {
         Insert(d, 8, Medium::Data);
         WriteMegabytes(d, static_cast<int>(kCapacityMb) + 1);  // the last overflows
       },
       true, true, true, kCapacityMb, kCapacityMb, true},
      {"a WORM cartridge, written",
       [](SimDrive &d) {
         Insert(d, 8, Medium::Worm);
         WriteMegabytes(d, 12);
       },
       true, true, true, 12, 12, false},
      {"unloaded",
       [](SimDrive &d) {
         Insert(d, 8, Medium::Data);
         WriteMegabytes(d, 7);
         Bytes cdb(CDB6GENERIC_LENGTH);
         ScsiBuildLoadUnload(cdb.data(), {false, false, false, 0});
         ASSERT_EQ(SendToDrive(d, cdb).result.status, SCSISTAT_GOOD);
       },
       true, true, false, 7, 0, false},
      {"a cleaning cartridge", [](SimDrive &d) { Insert(d, 8, Medium::Cleaning); }, false, true,
       false, 0, 0, false},
      {"a newer generation than the drive's",
       [](SimDrive &d) { Insert(d, 9, Medium::Data, 20 * kMb); }, false, true, false, 0, 0, false},
      {"a generation the drive no longer reads",
       [](SimDrive &d) { Insert(d, 6, Medium::Data, 20 * kMb); }, false, true, false, 0, 0, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Profile profile;
    profile.generation = 8;
    SimDrive drive(profile);
    c.make(drive);
    const std::optional<Numbers> capacity = LogPage(drive, LOG_PAGE_TAPE_CAPACITY);
    const std::optional<Numbers> sequential = LogPage(drive, LOG_PAGE_SEQUENTIAL_ACCESS);
    ASSERT_TRUE(capacity && sequential);
    Numbers c31 = *capacity;
    Numbers c0c = *sequential;
    const uint64_t maximumMb = c31[LOG_PARAMETER_MAXIMUM_PARTITION_0];
    const uint64_t remainingMb = c31[LOG_PARAMETER_REMAINING_PARTITION_0];

    EXPECT_EQ(maximumMb, c.holdsData ? kCapacityMb : 0);
    EXPECT_EQ(c0c[4], c.recordedMb) << "to end of data";
    EXPECT_EQ(c0c[7], c.positionMb) << "to the position";
    // The two pages split the same tape: early warning and the zone after
    // it make the capacity, end of data and what remains too.
    EXPECT_EQ(c0c[5] + c0c[6], maximumMb);
    EXPECT_EQ(remainingMb + c0c[4], maximumMb);
    EXPECT_LE(c0c[7], c0c[4]);
    // Nothing to or from a cartridge the drive holds no data of.
    if (!c.holdsData) {
      for (uint16_t code = 0; code <= 7; code++) EXPECT_EQ(c0c[code], 0u) << "parameter " << code;
    }
    // Written over its life at least what it holds now.
    EXPECT_GE(c0c[1], c0c[4] == 0 ? 0 : (c0c[4] - 1) * kMb);

    const std::optional<Numbers> memory = Attributes(drive);
    ASSERT_EQ(memory.has_value(), c.memoryRead);
    if (memory) {
      Numbers chip = *memory;
      // The memory in MiB, the pages in MB and bytes: the same bytes.
      EXPECT_EQ(chip[ATTRIBUTE_MAXIMUM_CAPACITY], maximumMb * kMb / kMiB);
      EXPECT_GE(chip[ATTRIBUTE_REMAINING_CAPACITY], remainingMb * kMb / kMiB);
      EXPECT_LE(chip[ATTRIBUTE_REMAINING_CAPACITY], ((remainingMb + 1) * kMb - 1) / kMiB);
      EXPECT_EQ(chip[ATTRIBUTE_WRITTEN_IN_LIFE], c0c[1] / kMb);
      EXPECT_EQ(chip[ATTRIBUTE_READ_IN_LIFE], c0c[2] / kMb);
    }

    const std::optional<ScsiPosition> position = Position(drive);
    ASSERT_EQ(position.has_value(), c.positionRead);
    if (position) {
      EXPECT_EQ((position->flags & READ_POSITION_BOP) != 0, c.positionMb == 0);
      EXPECT_EQ((position->flags & READ_POSITION_EOP) != 0, c.pastEarlyWarning);
      // Early warning falls on a whole megabyte here, so the page's
      // position says the same.
      EXPECT_EQ(c0c[7] > c0c[5], c.pastEarlyWarning);
    }
  }
}

}  // namespace
}  // namespace tape::testing
