// The simulated drive's mode pages, MODE SELECT checks, block limits and
// capacity log page, spoken to directly.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <vector>

#include "tests/fixture.h"

namespace tape::testing {
namespace {

using sim::Profile;
using sim::SimDrive;
using sim::TapeEntry;

// Sends the CDB with a zero-filled buffer of the given size for the drive to fill; the answer's
// data is what the drive returned into it.
DriveAnswer DataIn(SimDrive &drive, const Bytes &cdb, size_t room) {
  return SendToDrive(drive, cdb, DataDirection::In, Bytes(room));
}

// Byte 4 of the MODE SELECT CDB is the parameter list length: by default the size of the list, but
// a caller may pass any length from 0 up (cast to one byte) to claim more or less than is actually
// sent. The default byte1 of 0x10 sets PF.
ScsiResult Select(SimDrive &drive, Bytes list, uint8_t byte1 = 0x10, int length = -1) {
  const Bytes cdb{0x15,
                  byte1,
                  0,
                  0,
                  static_cast<uint8_t>(length < 0 ? list.size() : static_cast<size_t>(length)),
                  0};
  return drive.Execute({cdb, DataDirection::Out, list, 60});
}

// Sense key and additional sense code, or 0/0 for GOOD.
std::pair<int, int> Outcome(const ScsiResult &result) {
  // The ASCQ is dropped, so each expected outcome below is matched on sense key and ASC alone.
  if (result.status == SCSISTAT_GOOD) return {0, 0};
  ScsiSense data;
  // A failed result that carries no decodable sense fails the test here instead of passing as key
  // 0.
  EXPECT_TRUE(result.DecodeSense(&data));
  return {data.key, data.asc};
}

const std::pair<int, int> kGood{0, 0};
// ILLEGAL REQUEST with ASC 0x26, invalid field in parameter list.
const std::pair<int, int> kBadParameterList{SCSI_SENSE_ILLEGAL_REQUEST, 0x26};
// ILLEGAL REQUEST with ASC 0x1A, parameter list length error.
const std::pair<int, int> kBadLength{SCSI_SENSE_ILLEGAL_REQUEST, 0x1A};
// ILLEGAL REQUEST with ASC 0x24, invalid field in CDB.
const std::pair<int, int> kBadCdb{SCSI_SENSE_ILLEGAL_REQUEST, 0x24};

Bytes ModePage(SimDrive &drive, uint8_t page) {
  // Byte1 0x08 sets DBD, so the reply has no block descriptor and the page starts right after the
  // 4-byte mode parameter header. That is why the first four bytes are cut off below.
  DriveAnswer answer = DataIn(drive, {0x1A, 0x08, page, 0, 0xFF, 0}, 255);
  EXPECT_EQ(answer.result.status, SCSISTAT_GOOD);
  return Bytes(answer.data.begin() + 4, answer.data.end());
}

Bytes Concat(const Bytes &first, const Bytes &second) {
  Bytes joined(first.size() + second.size());
  // The inner copy writes the first range and returns the position after it, where the outer copy
  // then writes the second range.
  std::copy(second.begin(), second.end(), std::copy(first.begin(), first.end(), joined.begin()));
  return joined;
}

// A MODE SELECT parameter list: header without block descriptor and Page.
Bytes WithHeader(const Bytes &page) { return Concat({0x00, 0x00, 0x10, 0x00}, page); }

TEST(SimPages, DeviceConfigurationPage) {
  SimDrive drive;
  Bytes page = ModePage(drive, 0x10);
  // The page code plus the page length byte 0x0E gives 14 + 2 = 16 bytes.
  ASSERT_EQ(page.size(), 16u);
  EXPECT_EQ(page[0], 0x10);
  EXPECT_EQ(page[1], 0x0E);
  // Bit 0x20 of byte 8 follows the drive's reportSetmarks state, as the next two lines show.
  EXPECT_EQ(page[8] & 0x20, 0);
  drive.State().reportSetmarks = true;
  EXPECT_EQ(ModePage(drive, 0x10)[8] & 0x20, 0x20);
}

TEST(SimPages, DataCompressionPage) {
  SimDrive drive;
  // 0xC0 has both DCE and DCC set, 0x80 is DDE, and compression and decompression algorithm 1 are
  // in bytes 4-7 and 8-11.
  EXPECT_EQ(ModePage(drive, 0x0F),
            (Bytes{0x0F, 0x0E, 0xC0, 0x80, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0}));
  drive.State().compressionEnabled = false;
  drive.State().decompressionEnabled = false;
  // With compression and decompression off, only DCC (0x40) is left in byte 2, and DDE is cleared
  // from byte 3.
  EXPECT_EQ(ModePage(drive, 0x0F)[2], 0x40);
  EXPECT_EQ(ModePage(drive, 0x0F)[3], 0x00);

  Profile incapable;
  incapable.compressionCapable = false;
  SimDrive plain(incapable);
  Bytes page = ModePage(plain, 0x0F);
  // A drive that cannot compress reports neither DCE nor DCC, and both algorithm fields are zero.
  EXPECT_EQ(page[2], 0x00);
  EXPECT_EQ(Bytes(page.begin() + 4, page.begin() + 12), Bytes(8, 0));

  Profile noPage;
  noPage.compressionPage = false;
  SimDrive refusing(noPage);
  DriveAnswer answer = DataIn(refusing, {0x1A, 0x08, 0x0F, 0, 0xFF, 0}, 255);
  // Asking for the missing page on its own is refused as an invalid CDB field.
  EXPECT_EQ(Outcome(answer.result), kBadCdb);
  // The other pages are still there.
  DriveAnswer all = DataIn(refusing, {0x1A, 0x08, 0x3F, 0, 0xFF, 0}, 255);
  EXPECT_EQ(all.result.status, SCSISTAT_GOOD);
  // Asking for page 0x3F returns every page. Without 0x0F, the first page after the 4-byte header
  // is 0x10.
  EXPECT_EQ(all.data[4], 0x10);
}

TEST(SimPages, ModeSelectAppliesWhatLaterModeSenseShows) {
  SimDrive drive;
  Bytes config = ModePage(drive, 0x10);
  config[8] |= 0x20;
  EXPECT_EQ(Outcome(Select(drive, WithHeader(config))), kGood);
  // MODE SELECT accepts the RSmk bit without error, yet MODE SENSE still reports it clear.
  EXPECT_EQ(ModePage(drive, 0x10)[8] & 0x20, 0);  // taken, but LTO has no setmarks

  Bytes compression = ModePage(drive, 0x0F);
  compression[2] = 0x40;  // DCE off
  compression[3] = 0x00;  // DDE off
  EXPECT_EQ(Outcome(Select(drive, WithHeader(compression))), kGood);
  EXPECT_EQ(ModePage(drive, 0x0F)[2], 0x40);
  EXPECT_FALSE(drive.State().compressionEnabled);
  EXPECT_FALSE(drive.State().decompressionEnabled);

  // Both pages in one list, with a block descriptor.
  config[8] = 0;
  compression[2] = 0xC0;
  // The header declares an 8-byte block descriptor, density 0x7F and block length 0x000400 = 1024,
  // followed by the two pages back to back.
  const Bytes list = Concat(
      Concat({0x00, 0x00, 0x10, 0x08, 0x7F, 0, 0, 0, 0, 0x00, 0x04, 0x00}, config), compression);
  EXPECT_EQ(Outcome(Select(drive, list)), kGood);
  EXPECT_FALSE(drive.State().reportSetmarks);
  EXPECT_TRUE(drive.State().compressionEnabled);
  EXPECT_EQ(drive.State().blockLength, 1024u);
  // Without DBD and with a 12-byte allocation, the reply holds the 4-byte header and the 8-byte
  // descriptor. Bytes 9-11 are the 3-byte block length.
  DriveAnswer header = DataIn(drive, {0x1A, 0x00, 0x00, 0, 12, 0}, 12);
  EXPECT_EQ(Bytes(header.data.begin() + 9, header.data.end()), (Bytes{0x00, 0x04, 0x00}));
}

TEST(SimPages, ModeSelectRefusesWhatTheDriveWillNotChange) {
  struct Case {
    const char *name;
    std::function<void(Bytes &)> change;  // on header + page 0x0F
    std::pair<int, int> outcome;
  };
  // In a list, header bytes 0-3 come first. The page follows at 4: code at 4, length at 5, DCE/DCC
  // at 6, DDE at 7, compression algorithm at 8-11, decompression algorithm at 12-15, reserved at
  // 16-19. Mode data length must be zero, and the device-specific byte must keep buffered mode
  // 0x10 at speed 0. The resize leaves 18 bytes, so the page's declared 14 bytes are not all
  // there, which is a length error rather than a field error.
  const Case cases[] = {
      {"unchanged", [](Bytes &) {}, kGood},
      {"mode data length", [](Bytes &l) { l[0] = 0x13; }, kBadParameterList},
      {"medium type", [](Bytes &l) { l[1] = 0x01; }, kBadParameterList},
      {"write protect is ignored", [](Bytes &l) { l[2] = 0x90; }, kGood},
      {"unbuffered", [](Bytes &l) { l[2] = 0x00; }, kBadParameterList},
      {"speed", [](Bytes &l) { l[2] = 0x11; }, kBadParameterList},
      {"descriptor length 4", [](Bytes &l) { l[3] = 4; }, kBadParameterList},
      {"DCC", [](Bytes &l) { l[6] = 0x80; }, kBadParameterList},
      {"algorithm 2", [](Bytes &l) { l[11] = 0x02; }, kBadParameterList},
      {"decompression algorithm", [](Bytes &l) { l[15] = 0x02; }, kBadParameterList},
      {"reserved byte", [](Bytes &l) { l[19] = 0x01; }, kBadParameterList},
      {"page length", [](Bytes &l) { l[5] = 0x0A; }, kBadParameterList},
      {"page cut short", [](Bytes &l) { l.resize(18); }, kBadLength},
      {"unknown page", [](Bytes &l) { l[4] = 0x11; }, kBadParameterList},
      {"saved-page bit is ignored", [](Bytes &l) { l[4] = 0x8F; }, kGood},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh drive for each case keeps an accepted change from altering the page the next case
    // starts from.
    SimDrive drive;
    Bytes list = WithHeader(ModePage(drive, 0x0F));
    c.change(list);
    EXPECT_EQ(Outcome(Select(drive, list)), c.outcome);
  }
}

TEST(SimPages, ModeSelectChecksTheCommandAndListLength) {
  SimDrive drive;
  Bytes list = WithHeader(ModePage(drive, 0x10));
  // The full list is 4 + 16 = 20 bytes. A length of 0 sends nothing and is accepted, 21 claims
  // more than the buffer holds, 3 cuts the header, and 10 stops inside the page.
  EXPECT_EQ(Outcome(Select(drive, list, 0x10, 0)), kGood);        // nothing sent
  EXPECT_EQ(Outcome(Select(drive, list, 0x10, 21)), kBadLength);  // more than sent
  EXPECT_EQ(Outcome(Select(drive, list, 0x10, 3)), kBadLength);   // header cut short
  EXPECT_EQ(Outcome(Select(drive, list, 0x10, 10)), kBadLength);  // page cut short
  EXPECT_EQ(Outcome(Select(drive, list, 0x10, 4)), kGood);        // header only
  // A list that carries pages is refused unless PF (0x10) is set, and setting SP (0x01) is refused
  // as well.
  EXPECT_EQ(Outcome(Select(drive, list, 0x00)), kBadCdb);         // pages without PF
  EXPECT_EQ(Outcome(Select(drive, list, 0x11)), kBadCdb);         // saving pages
  EXPECT_EQ(Outcome(Select(drive, list, 0x10)), kGood);
  // Data that never went out does not count as sent.
  const Bytes cdb{0x15, 0x10, 0, 0, 20, 0};
  // With the data direction set to In, the buffer is not counted as sent, so 20 claimed bytes
  // exceed the 0 sent.
  EXPECT_EQ(Outcome(drive.Execute({cdb, DataDirection::In, list, 60})), kBadLength);
  // Header and descriptor alone need no PF.
  EXPECT_EQ(Outcome(Select(drive, {0, 0, 0x10, 8, 0x7F, 0, 0, 0, 0, 0, 2, 0}, 0x00)), kGood);
  EXPECT_EQ(drive.State().blockLength, 512u);
}

TEST(SimPages, ModeSelectBlockDescriptor) {
  struct Case {
    const char *name;
    Bytes descriptor;
    std::pair<int, int> outcome;
  };
  // Descriptor byte 0 is density and bytes 1-3 the number of blocks, which must be zero. Bytes 5-7
  // are the block length: zero means variable, otherwise it must lie within min 4 and max 0x80000
  // inclusive, so 0x080001 and 2 are refused.
  const Case cases[] = {
      {"no change of density", {0x7F, 0, 0, 0, 0, 0x00, 0x80, 0x00}, kGood},
      {"current density", {0x5E, 0, 0, 0, 0, 0x00, 0x80, 0x00}, kGood},
      {"other density", {0x58, 0, 0, 0, 0, 0x00, 0x80, 0x00}, kBadParameterList},
      {"number of blocks", {0x7F, 0, 0, 1, 0, 0x00, 0x80, 0x00}, kBadParameterList},
      {"variable blocks", {0x7F, 0, 0, 0, 0, 0x00, 0x00, 0x00}, kGood},
      {"largest", {0x7F, 0, 0, 0, 0, 0x08, 0x00, 0x00}, kGood},
      {"above the maximum", {0x7F, 0, 0, 0, 0, 0x08, 0x00, 0x01}, kBadParameterList},
      {"below the minimum", {0x7F, 0, 0, 0, 0, 0x00, 0x00, 0x02}, kBadParameterList},
      {"smallest", {0x7F, 0, 0, 0, 0, 0x00, 0x00, 0x04}, kGood},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Profile profile;
    profile.maxBlockLength = 0x80000;
    profile.minBlockLength = 4;
    profile.writeProtected = true;  // does not stop MODE SELECT
    SimDrive drive(profile);
    const Bytes list = Concat({0x00, 0x00, 0x10, 0x08}, c.descriptor);
    EXPECT_EQ(Outcome(Select(drive, list, 0x00)), c.outcome);
    // Reads the 3-byte big-endian block length from the descriptor, for example 0x00 0x80 0x00 =
    // 32768.
    const auto length = static_cast<uint32_t>(ScsiGetBigEndian(&c.descriptor[5], 3));
    // A refused descriptor leaves the block length at the 0 the drive starts with.
    EXPECT_EQ(drive.State().blockLength, c.outcome == kGood ? length : 0u);
  }
}

TEST(SimPages, ModeSelectCompressionFields) {
  Profile incapable;
  incapable.compressionCapable = false;
  Profile noPage;
  noPage.compressionPage = false;
  struct Case {
    const char *name;
    Profile profile;
    uint8_t flags;
    uint8_t algorithm;
    std::pair<int, int> outcome;
  };
  // flags goes into page byte 2 (0x80 DCE, 0x40 DCC), and algorithm into byte 7, the low byte of
  // the compression algorithm field. A capable drive needs DCC and algorithm 1. An incapable one
  // accepts only all zero.
  const Case cases[] = {
      {"enable", {}, 0xC0, 1, kGood},
      {"disable", {}, 0x40, 1, kGood},
      {"algorithm none", {}, 0x40, 0, kBadParameterList},
      {"enable without capability", incapable, 0x80, 0, kBadParameterList},
      {"claim capability", incapable, 0x40, 0, kBadParameterList},
      {"algorithm without capability", incapable, 0x00, 1, kBadParameterList},
      {"unchanged without capability", incapable, 0x00, 0, kGood},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    SimDrive drive(c.profile);
    Bytes page = ModePage(drive, 0x0F);
    const uint8_t before = page[2];
    page[2] = c.flags;
    page[7] = c.algorithm;
    EXPECT_EQ(Outcome(Select(drive, WithHeader(page))), c.outcome);
    // A refused select must leave byte 2 as it was before the attempt.
    EXPECT_EQ(ModePage(drive, 0x0F)[2], c.outcome == kGood ? c.flags : before);
  }
  // A drive without the page refuses it in a parameter list too.
  SimDrive refusing(noPage);
  // The page is spelled out here because this drive refuses to return it through MODE SENSE.
  Bytes page{0x0F, 0x0E, 0xC0, 0x80, 0, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 0};
  EXPECT_EQ(Outcome(Select(refusing, WithHeader(page))), kBadParameterList);
}

// MODE SENSE is answered with no cartridge in the drive, as LTO drives
// answer it: the header and descriptor tell of no medium, the pages are
// there.
TEST(SimPages, ModeSenseIsAnsweredWithoutACartridge) {
  Profile empty;
  empty.cartridgeLoaded = false;
  empty.writeProtected = true;
  SimDrive drive(empty);
  DriveAnswer answer = DataIn(drive, {0x1A, 0x00, 0x3F, 0, 0xFF, 0}, 255);
  ASSERT_EQ(answer.result.status, SCSISTAT_GOOD);
  EXPECT_EQ(answer.data[1], 0x00);  // no medium type
  EXPECT_EQ(answer.data[2], 0x10);  // buffered, not write protected
  EXPECT_EQ(answer.data[3], 8);     // a block descriptor
  EXPECT_EQ(answer.data[4], 0x00);  // of no density
  EXPECT_EQ(ModePage(drive, 0x1C)[0], 0x1C);
  EXPECT_EQ(ModePage(drive, 0x0F)[0], 0x0F);
}

TEST(SimPages, ModeSelectNeedsAMediumButNotAWritableOne) {
  Profile empty;
  empty.cartridgeLoaded = false;
  SimDrive drive(empty);
  const Bytes list{0, 0, 0x10, 8, 0x7F, 0, 0, 0, 0, 0, 2, 0};
  // NOT READY with ASC 0x3A, medium not present.
  EXPECT_EQ(Outcome(Select(drive, list, 0x00)), (std::pair<int, int>{SCSI_SENSE_NOT_READY, 0x3A}));
  sim::Cartridge cartridge;
  cartridge.writeProtected = true;
  drive.InsertCartridge(cartridge);
  // Clears the attention raised by inserting the cartridge, so the next select is judged on its
  // list alone.
  drive.State().pendingAttention = 0;
  EXPECT_EQ(Outcome(Select(drive, list, 0x00)), kGood);
  EXPECT_EQ(drive.State().blockLength, 512u);
}

TEST(SimPages, ReadBlockLimits) {
  Profile profile;
  profile.maxBlockLength = 0x40000;
  profile.minBlockLength = 0x0102;
  profile.cartridgeLoaded = false;  // the drive's limits need no medium
  SimDrive drive(profile);
  // READ BLOCK LIMITS returns the maximum in bytes 1-3 (0x040000) and the minimum in bytes 4-5
  // (0x0102).
  DriveAnswer answer = DataIn(drive, {0x05, 0, 0, 0, 0, 0}, 6);
  EXPECT_EQ(answer.result.status, SCSISTAT_GOOD);
  EXPECT_EQ(answer.data, (Bytes{0x00, 0x04, 0x00, 0x00, 0x01, 0x02}));
  // Any set bit in byte 1 is refused as an invalid CDB field.
  EXPECT_EQ(Outcome(DataIn(drive, {0x05, 0x01, 0, 0, 0, 0}, 20).result), kBadCdb);
}

TEST(SimPages, CapacityLogPage) {
  Profile profile;
  profile.capacityMb = 12000;
  SimDrive drive(profile);
  // Byte 2 0x71 selects PC 01 and page 0x31, with an allocation length of 0x0024 = 36. The reply
  // is a 4-byte header followed by four parameters of 8 bytes each: a 2-byte code, control, length
  // 4 and a 4-byte value.
  const Bytes cdb{0x4D, 0x00, 0x71, 0, 0, 0, 0, 0x00, 0x24, 0};
  DriveAnswer full = DataIn(drive, cdb, 36);
  EXPECT_EQ(full.data, (Bytes{0x31, 0x00, 0x00, 0x20,                          //
                              0x00, 0x01, 0x00, 0x04, 0x00, 0x00, 0x2E, 0xE0,  // remaining 0
                              0x00, 0x02, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00,  // remaining 1
                              0x00, 0x03, 0x00, 0x04, 0x00, 0x00, 0x2E, 0xE0,  // maximum 0
                              0x00, 0x04, 0x00, 0x04, 0x00, 0x00, 0x00, 0x00}));

  // Remaining capacity of partition 0, in MB.
  auto remaining = [&](SimDrive &d) {
    DriveAnswer answer = DataIn(d, cdb, 36);
    return Bytes(answer.data.begin() + 8, answer.data.begin() + 12);
  };
  // A 2.5 MB block plus a setmark lowers the remaining value from 0x2EE0 = 12000 to 0x2EDD =
  // 11997.
  drive.State().tape.Append({TapeEntry::Block, 2500000});
  drive.State().tape.Append({TapeEntry::Setmark, 0});
  EXPECT_EQ(remaining(drive), (Bytes{0x00, 0x00, 0x2E, 0xDD}));  // 3 MB fewer
  // Byte 27 is the low byte of the partition 0 maximum, still 0x2EE0.
  EXPECT_EQ(DataIn(drive, cdb, 36).data[27], 0xE0);              // maximum unchanged

  // Five blocks of 0xFFFFFFFF bytes, about 21 GB, exceed 12000 MB, so the remaining value is
  // clamped to 0.
  drive.State().tape.Append({TapeEntry::Block, 0xFFFFFFFF}, 5);
  EXPECT_EQ(remaining(drive), Bytes(4, 0x00));  // full, never below 0

  Profile cleaning;
  cleaning.cartridgeKind = sim::Medium::Cleaning;
  SimDrive cleaner(cleaning);
  DriveAnswer cleanerPage = DataIn(cleaner, cdb, 36);
  // Bytes 24-27 are the partition 0 maximum, which is zero for a cleaning cartridge.
  EXPECT_EQ(Bytes(cleanerPage.data.begin() + 24, cleanerPage.data.begin() + 28), Bytes(4, 0x00));

  Profile without;
  without.capacityPage = false;
  SimDrive plain(without);
  EXPECT_EQ(Outcome(DataIn(plain, cdb, 36).result), kBadCdb);
}

// The list of pages names every page the drive answers, and only those.
TEST(SimPages, SupportedLogPagesListsWhatTheDriveAnswers) {
  const auto logSense = [](SimDrive &drive, uint8_t page) {
    // 0x40 ORed with the page code sets PC 01. The allocation length is 0x0400 = 1024.
    return DataIn(drive, {0x4D, 0x00, static_cast<uint8_t>(0x40 | page), 0, 0, 0, 0, 0x04, 0x00, 0},
                  1024);
  };
  const struct {
    const char *name;
    bool tapeAlert;
    bool capacity;
    Bytes listed;
  } cases[] = {
      {"every page", true, true, {0x00, 0x02, 0x03, 0x0C, 0x0D, 0x14, 0x2E, 0x31}},
      {"no TapeAlert", false, true, {0x00, 0x02, 0x03, 0x0C, 0x0D, 0x14, 0x31}},
      {"no capacity page", true, false, {0x00, 0x02, 0x03, 0x0C, 0x0D, 0x14, 0x2E}},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    Profile profile;
    profile.tapeAlert = c.tapeAlert;
    profile.capacityPage = c.capacity;
    SimDrive drive(profile);
    const DriveAnswer list = logSense(drive, 0x00);
    ASSERT_EQ(list.result.status, SCSISTAT_GOOD);
    // The supported-pages reply is a 4-byte header whose byte 3 counts the listed page codes,
    // followed by the codes themselves.
    EXPECT_EQ(list.data,
              Concat({0x00, 0x00, 0x00, static_cast<uint8_t>(c.listed.size())}, c.listed));
    // Probes every page code 0x00-0x3F. A page answers GOOD exactly when it is listed, and byte 0
    // of its reply echoes the code.
    for (unsigned page = 0; page <= 0x3F; page++) {
      const bool listed = std::find(c.listed.begin(), c.listed.end(), page) != c.listed.end();
      const DriveAnswer answer = logSense(drive, static_cast<uint8_t>(page));
      EXPECT_EQ(answer.result.status == SCSISTAT_GOOD, listed) << "page " << page;
      if (listed) {
        EXPECT_EQ(answer.data[0], page);
      }
    }
  }
}

// Sequential access, temperature and device statistics: plausible values,
// those the drive keeps elsewhere agreeing with it.
TEST(SimPages, SequentialAccessTemperatureAndDeviceStatistics) {
  Profile profile;
  profile.capacityMb = 12000;
  SimDrive drive(profile);
  drive.State().tape.Append({TapeEntry::Block, 2500000});
  drive.State().cartridge.memory.bytesWritten = 2500000;
  // Seeds the counter that the last device statistics parameter is checked against below.
  drive.State().readErrorCounters[0x0006] = 7;
  // Each parameter of page 0x4C is 12 bytes: a 2-byte code, control 0x03, length 8 and an 8-byte
  // value. Parameter n therefore starts at 4 + 12n.
  const Bytes sequential = DataIn(drive, {0x4D, 0, 0x4C, 0, 0, 0, 0, 0x04, 0x00, 0}, 1024).data;
  // Bytes from the host over the cartridge's life, as its memory keeps
  // them, then capacity to end of data, to the early-warning point and from
  // it to the end in megabytes, the last two the cartridge's capacity
  // together; cleaning not required.
  EXPECT_EQ(Bytes(sequential.begin() + 4, sequential.begin() + 16),
            (Bytes{0x00, 0x00, 0x03, 0x08, 0, 0, 0, 0, 0, 0x26, 0x25, 0xA0}));
  // Parameter 4, capacity to end of data: the 2.5 MB block counts as 3 MB.
  EXPECT_EQ(Bytes(sequential.begin() + 52, sequential.begin() + 64),
            (Bytes{0x00, 0x04, 0x03, 0x08, 0, 0, 0, 0, 0, 0, 0, 3}));
  // 11760 is 98% of 12000, and with parameter 6's 240 the two add up to 12000.
  EXPECT_EQ(Bytes(sequential.begin() + 64, sequential.begin() + 76),
            (Bytes{0x00, 0x05, 0x03, 0x08, 0, 0, 0, 0, 0, 0, 0x2D, 0xF0}));  // 11760
  EXPECT_EQ(Bytes(sequential.begin() + 76, sequential.begin() + 88),
            (Bytes{0x00, 0x06, 0x03, 0x08, 0, 0, 0, 0, 0, 0, 0, 240}));  // 2%
  // No cartridge: no capacity at all, early warning included.
  SimDrive empty(profile);
  // Clearing both present and loaded gives a drive with no cartridge at all.
  empty.State().present = false;
  empty.State().loaded = false;
  const Bytes none = DataIn(empty, {0x4D, 0, 0x4C, 0, 0, 0, 0, 0x04, 0x00, 0}, 1024).data;
  // Walks the 12-byte parameters while the code is 0x0000-0x0007 and checks that each 8-byte value
  // is zero.
  for (size_t at = 4; at + 12 <= none.size() && none[at] == 0 && none[at + 1] <= 7; at += 12) {
    EXPECT_EQ(Bytes(none.begin() + static_cast<std::ptrdiff_t>(at) + 4,
                    none.begin() + static_cast<std::ptrdiff_t>(at) + 12),
              Bytes(8, 0))
        << "parameter " << int{none[at + 1]};
  }
  EXPECT_EQ(Bytes(sequential.end() - 8, sequential.end()),
            (Bytes{0x01, 0x00, 0x03, 0x04, 0, 0, 0, 0}));

  // Page 0x0D holds two 6-byte parameters with 2-byte values: 38 in parameter 0 and 55 in
  // parameter 1.
  const Bytes temperature = DataIn(drive, {0x4D, 0, 0x4D, 0, 0, 0, 0, 0x04, 0x00, 0}, 1024).data;
  EXPECT_EQ(temperature, (Bytes{0x0D, 0x00, 0x00, 0x0C, 0x00, 0x00, 0x03, 0x02, 0x00, 38,  //
                                0x00, 0x01, 0x03, 0x02, 0x00, 55}));

  const Bytes statistics = DataIn(drive, {0x4D, 0, 0x54, 0, 0, 0, 0, 0x04, 0x00, 0}, 1024).data;
  // Seven parameters of 8 bytes, each with a 4-byte value, after the 4-byte header.
  ASSERT_EQ(statistics.size(), 4u + 7u * 8u);
  // Hard read errors: the read error counter page's uncorrected errors.
  EXPECT_EQ(Bytes(statistics.end() - 8, statistics.end()),
            (Bytes{0x00, 0x0F, 0x03, 0x04, 0, 0, 0, 7}));
}

}  // namespace
}  // namespace tape::testing
