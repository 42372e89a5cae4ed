// The media types list, with the mounted cartridge marked, against the
// simulated drive.
#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "lto.h"
#include "tests/fixture.h"

namespace tape::testing {
namespace {

using sim::Profile;

// Room for the two entries the driver registered.
struct MediaTypes {
  // The structure's own one-entry array holds the first entry. The second field gives the driver
  // room to write the second entry just past it.
  GET_MEDIA_TYPES types;
  DEVICE_MEDIA_INFO second;
};
// Holds only if one DEVICE_MEDIA_INFO occupies 32 bytes, so that second lines up with
// MediaInfo[1].
static_assert(offsetof(MediaTypes, second) == offsetof(GET_MEDIA_TYPES, MediaInfo) + 32);

// The expected values of one entry. The fields left at their defaults are zero for an entry that
// is not the mounted cartridge.
struct Entry {
  ULONG mediaType;
  ULONG characteristics;
  ULONG blockSize = 0;
  ULONG busType = 0;
  UCHAR mediumType = 0;
  UCHAR densityCode = 0;
};

void ExpectEntry(const DEVICE_MEDIA_INFO &info, const Entry &expected) {
  const auto &tapeInfo = info.DeviceSpecific.TapeInfo;
  EXPECT_EQ(ULONG(tapeInfo.MediaType), expected.mediaType);
  EXPECT_EQ(tapeInfo.MediaCharacteristics, expected.characteristics);
  EXPECT_EQ(tapeInfo.CurrentBlockSize, expected.blockSize);
  EXPECT_EQ(ULONG(tapeInfo.BusType), expected.busType);
  EXPECT_EQ(tapeInfo.BusSpecificData.ScsiInformation.MediumType, expected.mediumType);
  EXPECT_EQ(tapeInfo.BusSpecificData.ScsiInformation.DensityCode, expected.densityCode);
  // Every byte past the SCSI information is zero.
  const auto *bytes = reinterpret_cast<const uint8_t *>(&info);
  // Checks that nothing after the first 18 bytes, where the SCSI fields end, is written.
  for (size_t i = 18; i < sizeof(info); i++) EXPECT_EQ(bytes[i], 0) << "byte " << i;
}

// Entries as listed when not mounted. In these tests, the mounted entry's characteristics add
// 0x80000000 (0x80000008), and a write-protected one adds 0x100 more.
const Entry kDataListed{0x56, 0x00000008};
const Entry kCleanerListed{0x32, 0x00000008};

// On success, also checks the device type and that exactly two entries were returned. On failure,
// only the status is checked.
MediaTypes GetMediaTypes(HostedDrive &hosted, TAPE_STATUS expected = TAPE_STATUS_SUCCESS) {
  MediaTypes record = RunOnStaleRecord<MediaTypes>(hosted, Request::GetMediaTypes, expected);
  if (expected == TAPE_STATUS_SUCCESS) {
    EXPECT_EQ(record.types.DeviceType, 0x1Fu);
    EXPECT_EQ(record.types.MediaInfoCount, 2u);
  }
  return record;
}

// Calls 1 to 3 only return TAPE_STATUS_CALLBACK. MODE SENSE goes out on call 4, and its header
// marks entry 0 with medium type 0x00 and density 0x5E.
TEST(GetMediaTypes, DataCartridgeIsMarked) {
  HostedDrive hosted;
  MediaTypes record = GetMediaTypes(hosted);
  ExpectEntry(record.types.MediaInfo[0], {0x56, 0x80000008, 0, BusTypeScsi, 0x00, 0x5E});
  ExpectEntry(record.types.MediaInfo[1], kCleanerListed);
  EXPECT_EQ(hosted.Cdbs(), (std::vector<Bytes>{kTestUnitReady, kModeSenseHeader}));
  EXPECT_EQ(hosted.recorder.commands[1].callNumber, 4u);
  ASSERT_EQ(hosted.recorder.calls.size(), 6u);
  EXPECT_EQ(hosted.recorder.calls[0].retryFlags, ULONG{RETURN_ERRORS});
  EXPECT_EQ(hosted.recorder.calls[4].retryFlags, ULONG{RETURN_ERRORS});
  for (ULONG call = 1; call <= 3; call++) {
    EXPECT_EQ(hosted.recorder.calls[call].result, TAPE_STATUS_CALLBACK);
  }
  EXPECT_EQ(hosted.recorder.commands[1].srbFlags, ULONG{SRB_FLAGS_DATA_IN});
  EXPECT_EQ(hosted.recorder.commands[1].timeoutSeconds, 4200u);
}

// Write protection and block length come from the mode data into the mounted entry. A multi-port
// simulated drive is reported on the Fibre bus.
TEST(GetMediaTypes, MountedEntryCarriesTheModeData) {
  struct Case {
    const char *name;
    bool writeProtected;
    bool multiPort;
    uint32_t blockLength;
    Entry entry;
  };
  const Case cases[] = {
      {"write protected", true, false, 0, {0x56, 0x80000108, 0, BusTypeScsi, 0, 0x5E}},
      {"fixed blocks", false, false, 0x8000, {0x56, 0x80000008, 0x8000, BusTypeScsi, 0, 0x5E}},
      {"fibre", false, true, 0xFFFFFF, {0x56, 0x80000008, 0xFFFFFF, BusTypeFibre, 0, 0x5E}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    Profile profile;
    profile.writeProtected = c.writeProtected;
    profile.multiPort = c.multiPort;
    HostedDrive hosted(profile);
    hosted.drive.State().blockLength = c.blockLength;
    MediaTypes record = GetMediaTypes(hosted);
    ExpectEntry(record.types.MediaInfo[0], c.entry);
    ExpectEntry(record.types.MediaInfo[1], kCleanerListed);
  }
}

// A cleaning cartridge marks entry 1 with medium type 0x01 and density 0, and leaves the data
// entry as listed.
TEST(GetMediaTypes, CleaningCartridgeMarksTheCleanerEntry) {
  Profile profile;
  profile.cartridgeKind = sim::Medium::Cleaning;
  HostedDrive hosted(profile);
  MediaTypes record = GetMediaTypes(hosted);
  ExpectEntry(record.types.MediaInfo[0], kDataListed);
  ExpectEntry(record.types.MediaInfo[1], {0x32, 0x80000008, 0, BusTypeScsi, 0x01, 0x00});
}

// Both drives stop after TEST UNIT READY, two calls in all, and still return both types unmarked
// with success.
TEST(GetMediaTypes, NoMediumOrNotReadyListsBothTypesUnmarked) {
  Profile empty;
  empty.cartridgeLoaded = false;
  HostedDrive noMedium(empty);
  HostedDrive notReady;
  notReady.drive.State().loaded = false;
  for (HostedDrive *hosted : {&noMedium, &notReady}) {
    MediaTypes record = GetMediaTypes(*hosted);
    ExpectEntry(record.types.MediaInfo[0], kDataListed);
    ExpectEntry(record.types.MediaInfo[1], kCleanerListed);
    EXPECT_EQ(hosted->Cdbs(), (std::vector<Bytes>{kTestUnitReady}));
    EXPECT_EQ(hosted->recorder.calls.size(), 2u);
  }
}

// Raises a unit attention now and again after each command until Count
// have been raised.
AnswerHook RaiseAttentions(sim::SimDrive &drive, int count, uint8_t asc) {
  // The shared counter keeps one count across every copy of the returned hook. drive is held by
  // reference, so it must outlive the hook.
  auto left = std::make_shared<int>(count);
  auto raise = [&drive, left, asc] {
    if (*left > 0) {
      drive.RaiseUnitAttention(asc);
      --*left;
    }
  };
  // The first attention is raised at once, so the very first TEST UNIT READY meets it.
  raise();
  return [raise](const ScsiCommand &, ScsiResult *) { raise(); };
}

// Each attention costs one TEST UNIT READY, and the driver makes up to four. With 1 to 3
// attentions the next one succeeds and MODE SENSE follows on call 4. With 4 or more, all four meet
// an attention, the request ends after five calls, and nothing is marked.
TEST(GetMediaTypes, UnitAttentionsBeforeTheDriveIsReady) {
  struct Case {
    int attentions;
    uint8_t asc;
    size_t tests;
    bool marked;
  };
  const Case cases[] = {
      {1, 0x28, 2, true},  {2, 0x29, 3, true},  {3, 0x28, 4, true},
      {4, 0x28, 4, false}, {4, 0x29, 4, false}, {7, 0x28, 4, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message()
                 << c.attentions << " unit attentions " << std::hex << int(c.asc));
    HostedDrive hosted;
    hosted.hook = RaiseAttentions(hosted.drive, c.attentions, c.asc);
    MediaTypes record = GetMediaTypes(hosted);

    std::vector<Bytes> expected(c.tests, kTestUnitReady);
    if (c.marked) expected.push_back(kModeSenseHeader);
    EXPECT_EQ(hosted.Cdbs(), expected);
    // Each TEST UNIT READY is a separate driver call numbered from 0, not a retry of the previous
    // one.
    for (size_t i = 0; i < c.tests; i++) {
      EXPECT_EQ(hosted.recorder.commands[i].callNumber, i);
      EXPECT_EQ(hosted.recorder.commands[i].attempt, 0u);  // no retries in the class driver
    }
    if (c.marked) {
      EXPECT_EQ(hosted.recorder.commands.back().callNumber, 4u);
      ExpectEntry(record.types.MediaInfo[0], {0x56, 0x80000008, 0, BusTypeScsi, 0, 0x5E});
    } else {
      EXPECT_EQ(hosted.recorder.calls.size(), 5u);
      ExpectEntry(record.types.MediaInfo[0], kDataListed);
    }
    ExpectEntry(record.types.MediaInfo[1], kCleanerListed);
  }
}

// The insertion leaves a media-changed attention. The first TEST UNIT READY reports it, and the
// second finds the drive ready.
TEST(GetMediaTypes, CartridgeInsertedIntoAnEmptyDrive) {
  Profile empty;
  empty.cartridgeLoaded = false;
  HostedDrive hosted(empty);
  sim::Cartridge cleaner;
  cleaner.kind = sim::Medium::Cleaning;
  cleaner.densityCode = 0x00;
  hosted.drive.InsertCartridge(cleaner);
  MediaTypes record = GetMediaTypes(hosted);
  EXPECT_EQ(hosted.Cdbs(), (std::vector<Bytes>{kTestUnitReady, kTestUnitReady, kModeSenseHeader}));
  EXPECT_EQ(hosted.recorder.commands[0].status, TAPE_STATUS_MEDIA_CHANGED);
  ExpectEntry(record.types.MediaInfo[0], kDataListed);
  ExpectEntry(record.types.MediaInfo[1], {0x32, 0x80000008, 0, BusTypeScsi, 0x01, 0x00});
}

TEST(GetMediaTypes, ModeSenseThatCannotBeTrustedMarksNothing) {
  struct Case {
    const char *name;
    AnswerHook hook;
  };
  const Case cases[] = {
      {"overrun", AnswerFor(0x1A, -1, Overrun())},
      {"refused", AnswerFor(0x1A, -1, CheckCondition(SCSI_SENSE_ILLEGAL_REQUEST, 0x24))},
      {"unknown medium type",
       [](const ScsiCommand &command, ScsiResult *) {
         // Byte 1 of the six-byte mode parameter header is the medium type. Here a value the
         // driver does not list leaves both entries unmarked.
         if (command.cdb[0] == 0x1A) command.data[1] = 0x02;
       }},
      {"medium type 0x80",
       [](const ScsiCommand &command, ScsiResult *) {
         if (command.cdb[0] == 0x1A) command.data[1] = 0x80;
       }},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HostedDrive hosted;
    hosted.hook = c.hook;
    MediaTypes record = GetMediaTypes(hosted);
    EXPECT_EQ(hosted.Cdbs(), (std::vector<Bytes>{kTestUnitReady, kModeSenseHeader}));
    ExpectEntry(record.types.MediaInfo[0], kDataListed);
    ExpectEntry(record.types.MediaInfo[1], kCleanerListed);
  }
}

// Without a MODE SENSE buffer the request fails after TEST UNIT READY, but both types are still
// listed, unmarked.
TEST(GetMediaTypes, NoBufferForModeSense) {
  HostedDrive hosted;
  hosted.device->SetAllocationPolicy([](ULONG, ULONG) { return false; });
  MediaTypes record = GetMediaTypes(hosted, TAPE_STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(hosted.Cdbs(), (std::vector<Bytes>{kTestUnitReady}));
  ExpectEntry(record.types.MediaInfo[0], kDataListed);
}

// Entry order follows this table: the data type first, then the cleaner.
TEST(GetMediaTypes, TableListsDataThenCleaningCartridges) {
  EXPECT_EQ(LTO_TABLE_UNDER_TEST(LtoMediaTypes)[0], LTO_Ultrium);
  EXPECT_EQ(LTO_TABLE_UNDER_TEST(LtoMediaTypes)[1], CLEANER_CARTRIDGE);
}

}  // namespace
}  // namespace tape::testing
