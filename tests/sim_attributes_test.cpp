// The simulated drive's cartridge memory: READ ATTRIBUTE answered from the
// cartridge, whatever the tape does, and kept with the cartridge's state.
#include <gtest/gtest.h>

#include <map>
#include <string>

#include "sim/state_file.h"
#include "tests/motion_support.h"

namespace tape::testing {
namespace {

using sim::Cartridge;
using sim::CartridgeMemory;
using sim::DriveKind;
using sim::Medium;
using sim::Profile;
using sim::SimDrive;

// Builds a 16-byte READ ATTRIBUTE CDB. The defaults ask for the attribute values (service action
// 0) of partition 0, starting at attribute 0, with room for 4096 bytes. Note that the builder
// takes action and partition first, unlike this helper's parameter order.
Bytes ReadAttributeCdb(uint16_t first = 0, uint32_t allocation = 4096, uint8_t action = 0,
                       uint8_t partition = 0) {
  Bytes cdb(CDB16GENERIC_LENGTH);
  ScsiBuildReadAttribute(cdb.data(), action, partition, first, allocation);
  return cdb;
}

// The buffer is prefilled with 0xEE so bytes the drive never wrote stay recognisable. Its size is
// independent of the CDB's allocation length, which lets a test hand over a buffer smaller than it
// asks for.
DriveAnswer ReadAttributes(SimDrive &drive, const Bytes &cdb, size_t buffer = 4096) {
  return SendToDrive(drive, cdb, DataDirection::In, Bytes(buffer, 0xEE));
}

// The attributes of an answer: numbers as decimal text, ASCII trimmed.
std::map<uint16_t, std::string> Attributes(const Bytes &answer) {
  std::map<uint16_t, std::string> found;
  ScsiAttributeHeader header;
  // The header's available length plus the header itself must equal the whole answer, so this
  // parser is only for answers that were not cut short.
  EXPECT_TRUE(ScsiReadAttributeHeader(answer.data(), answer.size(), &header));
  EXPECT_EQ(header.available + ATTRIBUTE_DATA_HEADER_LENGTH, answer.size());
  ScsiAttributeIterator attributes(header);
  uint16_t last = 0;
  for (ScsiAttribute attribute; attributes.Next(&attribute);) {
    // Every attribute must fit in the answer and be read-only. Ids must strictly ascend, which
    // also rules out duplicates.
    EXPECT_FALSE(attribute.cut) << attribute.id;
    EXPECT_TRUE(found.empty() || attribute.id > last) << "out of order: " << attribute.id;
    EXPECT_TRUE(attribute.readOnly) << attribute.id;
    last = attribute.id;
    uint64_t number = 0;
    // Numeric attributes become decimal text. Anything else is taken as text with trailing spaces
    // trimmed. An all-space value gives npos from find_last_not_of, which wraps to 0 when one is
    // added, so it yields an empty string.
    if (ScsiAttributeNumber(attribute, &number)) {
      found[attribute.id] = std::to_string(number);
    } else {
      std::string text(reinterpret_cast<const char *>(attribute.value.data),
                       attribute.value.length);
      found[attribute.id] = text.substr(0, text.find_last_not_of(' ') + 1);
    }
  }
  return found;
}

TEST(SimAttributes, TheMemoryTellsTheCartridgeAndItsLife) {
  Profile profile;
  profile.serialNumber = 4711;
  SimDrive drive(profile);
  // Four blocks of 500000 bytes come to 2,000,000 bytes, which is the 2000000 subtracted from the
  // remaining capacity below.
  WriteBlocks(drive, 4, 500000);  // 2 MB
  const DriveAnswer answer = ReadAttributes(drive, ReadAttributeCdb());
  ASSERT_EQ(answer.result.status, SCSISTAT_GOOD);
  const std::map<uint16_t, std::string> found = Attributes(answer.data);
  // Capacity is counted in decimal megabytes, but the memory reports it in MiB (shifted right by
  // 20). For a 100 MB cartridge, 100,000,000 >> 20 gives 95 maximum and 98,000,000 >> 20 gives 93
  // remaining.
  const uint64_t capacity = drive.State().cartridge.capacityMb * 1000000;
  const std::map<uint16_t, std::string> expected = {
      {ATTRIBUTE_REMAINING_CAPACITY, std::to_string((capacity - 2000000) >> 20)},
      {ATTRIBUTE_MAXIMUM_CAPACITY, std::to_string(capacity >> 20)},
      {ATTRIBUTE_LOAD_COUNT, "1"},  // threaded as the drive powered on
      {ATTRIBUTE_WRITTEN_IN_LIFE,
       std::to_string(drive.State().cartridge.memory.bytesWritten / 1000000)},
      {ATTRIBUTE_READ_IN_LIFE, "0"},
      {ATTRIBUTE_MEDIUM_MANUFACTURER, "MORVALE"},
      {ATTRIBUTE_MEDIUM_SERIAL_NUMBER, "MO08004711"},
      {ATTRIBUTE_MEDIUM_DENSITY_CODE, std::to_string(0x5E)},
      {ATTRIBUTE_MEDIUM_TYPE, "0"},
  };
  // Comparing whole maps also proves the answer holds these nine attributes and no others. The
  // medium serial number ends in the profile's serial number, 4711.
  EXPECT_EQ(found, expected);
  EXPECT_EQ(drive.CartridgeSerialNumber(), "MO08004711");
}

TEST(SimAttributes, FromTheFirstAskedAndCutToTheAllocation) {
  SimDrive drive;
  const Bytes whole = ReadAttributes(drive, ReadAttributeCdb()).data;
  // From the manufacturer on: the medium's attributes alone.
  const std::map<uint16_t, std::string> medium =
      Attributes(ReadAttributes(drive, ReadAttributeCdb(ATTRIBUTE_MEDIUM_MANUFACTURER)).data);
  ASSERT_FALSE(medium.empty());
  EXPECT_EQ(medium.begin()->first, ATTRIBUTE_MEDIUM_MANUFACTURER);
  // Starting past every id still answers GOOD, with a header and no attributes.
  EXPECT_TRUE(Attributes(ReadAttributes(drive, ReadAttributeCdb(0xFFFF)).data).empty());
  // A short allocation gets the first bytes, the header still saying all.
  const DriveAnswer cut = ReadAttributes(drive, ReadAttributeCdb(0, 10));
  ASSERT_EQ(cut.result.status, SCSISTAT_GOOD);
  EXPECT_EQ(cut.data, Bytes(whole.begin(), whole.begin() + 10));
  // And a buffer shorter than the allocation no more than it holds.
  EXPECT_EQ(ReadAttributes(drive, ReadAttributeCdb(0, 4096), 7).data,
            Bytes(whole.begin(), whole.begin() + 7));
}

TEST(SimAttributes, RefusedAsRealDrivesRefuse) {
  struct Case {
    const char *name;
    Profile profile;
    bool present;
    Bytes cdb;
    uint8_t key, asc;
  };
  Profile plain;
  // The unknown kind rejects the opcode itself. An empty drive is not ready. The attribute-list
  // service action and any partition but 0 are invalid fields in the CDB.
  const Case cases[] = {
      {"a drive that does not read the chip", Profile::For(DriveKind::Unknown), true,
       ReadAttributeCdb(), SCSI_SENSE_ILLEGAL_REQUEST, SCSI_ASC_INVALID_OPERATION_CODE},
      {"no cartridge", plain, false, ReadAttributeCdb(), SCSI_SENSE_NOT_READY,
       SCSI_ASC_MEDIUM_NOT_PRESENT},
      {"the attribute list", plain, true, ReadAttributeCdb(0, 4096, 0x01),
       SCSI_SENSE_ILLEGAL_REQUEST, SCSI_ASC_INVALID_FIELD_IN_CDB},
      {"a second partition", plain, true, ReadAttributeCdb(0, 4096, 0, 1),
       SCSI_SENSE_ILLEGAL_REQUEST, SCSI_ASC_INVALID_FIELD_IN_CDB},
  };
  for (const Case &c : cases) {
    SimDrive drive(c.profile);
    if (!c.present) {
      ASSERT_TRUE(drive.RemoveCartridge()) << c.name;
    }
    // Any unit attention of the cartridge's going out is taken first.
    (void)SendToDrive(drive, {SCSIOP_TEST_UNIT_READY, 0, 0, 0, 0, 0});
    const ScsiSense sense = SenseOf(ReadAttributes(drive, c.cdb).result);
    EXPECT_EQ(sense.key, c.key) << c.name;
    EXPECT_EQ(sense.asc, c.asc) << c.name;
  }
}

TEST(SimAttributes, LoadsAreCountedAndTheMemoryGoesWithTheCartridge) {
  SimDrive drive;
  // The lambda reads the live state each time, so it follows the cartridge that is currently
  // inserted.
  const auto loads = [&] { return drive.State().cartridge.memory.loadCount; };
  EXPECT_EQ(loads(), 1u);
  // Byte 4 bit 0 of LOAD UNLOAD chooses between load (1) and unload (0).
  const Bytes unload{SCSIOP_LOAD_UNLOAD, 0, 0, 0, 0x00, 0};
  const Bytes load{SCSIOP_LOAD_UNLOAD, 0, 0, 0, 0x01, 0};
  ASSERT_EQ(SendToDrive(drive, unload).result.status, SCSISTAT_GOOD);
  // Unthreaded, the memory is still read.
  EXPECT_EQ(ReadAttributes(drive, ReadAttributeCdb()).result.status, SCSISTAT_GOOD);
  ASSERT_EQ(SendToDrive(drive, load).result.status, SCSISTAT_GOOD);
  EXPECT_EQ(loads(), 2u);
  // Loading a threaded tape only rewinds it.
  ASSERT_EQ(SendToDrive(drive, load).result.status, SCSISTAT_GOOD);
  EXPECT_EQ(loads(), 2u);
  // Another cartridge brings its own memory, numbered by when it came.
  ASSERT_TRUE(drive.RemoveCartridge());
  // The new cartridge's count starts at 1 once it is in, no matter how many loads the previous
  // cartridge had.
  drive.InsertCartridge(Cartridge::Of(8, Medium::Worm));
  (void)SendToDrive(drive, {SCSIOP_TEST_UNIT_READY, 0, 0, 0, 0, 0});  // its unit attention
  EXPECT_EQ(loads(), 1u);
  EXPECT_NE(drive.State().cartridge.memory.serialNumber, 0u);
  const std::map<uint16_t, std::string> worm =
      Attributes(ReadAttributes(drive, ReadAttributeCdb(ATTRIBUTE_MEDIUM_TYPE)).data);
  EXPECT_EQ(worm.at(ATTRIBUTE_MEDIUM_TYPE), std::to_string(ATTRIBUTE_MEDIUM_TYPE_WORM));
  // A cartridge that has been elsewhere keeps what it had.
  Cartridge used = Cartridge::Of(8, Medium::Data);
  // The load count of 40 becomes 41 when this insertion loads it. The byte totals of 5,000,000,000
  // and 3,000,000,000 are reported divided by 1,000,000, giving 5000 and 3000. The serial field 12
  // ends the medium serial number.
  used.memory = CartridgeMemory{12, 1, 40, 5000000000, 3000000000};
  ASSERT_TRUE(drive.RemoveCartridge());
  drive.InsertCartridge(used);
  (void)SendToDrive(drive, {SCSIOP_TEST_UNIT_READY, 0, 0, 0, 0, 0});
  const std::map<uint16_t, std::string> found =
      Attributes(ReadAttributes(drive, ReadAttributeCdb()).data);
  EXPECT_EQ(found.at(ATTRIBUTE_LOAD_COUNT), "41");
  EXPECT_EQ(found.at(ATTRIBUTE_WRITTEN_IN_LIFE), "5000");
  EXPECT_EQ(found.at(ATTRIBUTE_READ_IN_LIFE), "3000");
  EXPECT_EQ(found.at(ATTRIBUTE_MEDIUM_MANUFACTURER), "TOLBRINK");
  EXPECT_EQ(found.at(ATTRIBUTE_MEDIUM_SERIAL_NUMBER), "TO08000012");
}

}  // namespace
}  // namespace tape::testing
