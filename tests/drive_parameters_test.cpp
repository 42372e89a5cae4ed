// Reporting and changing drive parameters against the simulated drive.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/platform.h"
#include "lto.h"
#include "tests/fixture.h"
#include "tests/srb_data.h"

namespace tape::testing {
namespace {

using platform::RequestBlock;
using sim::Profile;

// Feature masks expected in every report here; the two compression masks are ORed in only in the
// cases below where the drive can compress and its page 0x0F answer is read.
constexpr ULONG kFeaturesLow = 0x03201FB0;
constexpr ULONG kFeaturesHigh = 0x1247C07F;
constexpr ULONG kCompressionLow = 0x00020000;
constexpr ULONG kCompressionHigh = 0x00000200;

// Expected CDBs: MODE SENSE(6) with DBD set and a 20-byte allocation for pages 0x10 and 0x0F, READ
// BLOCK LIMITS, and MODE SELECT(6) with PF set and a 20-byte parameter list.
const Bytes kSensePage10{0x1A, 0x08, 0x10, 0x00, 0x14, 0x00};
const Bytes kSensePage0F{0x1A, 0x08, 0x0F, 0x00, 0x14, 0x00};
const Bytes kBlockLimits{0x05, 0x00, 0x00, 0x00, 0x00, 0x00};
const Bytes kSelectPage{0x15, 0x10, 0x00, 0x00, 0x14, 0x00};

// Default profile except that the drive cannot compress; several get and set tests share it.
Profile WithoutCompression() {
  Profile profile;
  profile.compressionCapable = false;
  return profile;
}

// Each test names only the drive and the final status it expects; the returned record is whatever
// the request left in it, also after a failure, which OtherModePageFailuresEndTheRequest and
// NoBufferEndsTheRequest read.
TAPE_GET_DRIVE_PARAMETERS GetDriveParameters(HostedDrive &hosted, TAPE_STATUS expected) {
  return RunOnStaleRecord<TAPE_GET_DRIVE_PARAMETERS>(hosted, Request::GetDriveParameters, expected);
}

// Only Compression and ReportSetmarks are set; every other field stays zero.
TAPE_STATUS SetDriveParameters(HostedDrive &hosted, BOOLEAN compression, BOOLEAN setmarks) {
  TAPE_SET_DRIVE_PARAMETERS parameters{};
  parameters.Compression = compression;
  parameters.ReportSetmarks = setmarks;
  return hosted.Run(Request::SetDriveParameters, &parameters).status;
}

// Page bytes of the MODE SELECT(6) commands of the last request.
std::vector<Bytes> SelectedPages(const HostedDrive &hosted) {
  std::vector<Bytes> pages;
  for (const auto &command : hosted.recorder.commands) {
    // Selecting by opcode 0x15 keeps send order, so where both are sent the setmark page (0x10)
    // comes first and the compression page (0x0F) second, as the set tests index them.
    if (command.cdb[0] == 0x15) pages.push_back(command.dataOut);
  }
  return pages;
}

TEST(GetDriveParameters, CompressionCapableDrive) {
  HostedDrive hosted;
  TAPE_GET_DRIVE_PARAMETERS p = GetDriveParameters(hosted, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(p.ECC, FALSE);
  EXPECT_EQ(p.Compression, TRUE);
  EXPECT_EQ(p.DataPadding, FALSE);
  EXPECT_EQ(p.ReportSetmarks, FALSE);
  // The rounded limits of the default drive; BlockLimitsAreRoundedToPowersOfTwo traces the
  // rounding.
  EXPECT_EQ(p.MaximumBlockSize, 0x800000u);
  EXPECT_EQ(p.MinimumBlockSize, 1u);
  EXPECT_EQ(p.DefaultBlockSize, 0x8000u);
  EXPECT_EQ(p.MaximumPartitionCount, 0u);
  EXPECT_EQ(p.FeaturesLow, kFeaturesLow | kCompressionLow);
  EXPECT_EQ(p.FeaturesHigh, kFeaturesHigh | kCompressionHigh);
  EXPECT_EQ(p.EOTWarningZoneSize, 0u);

  // Page 0x10 is read first, then page 0x0F, then the block limits.
  EXPECT_EQ(hosted.Cdbs(), (std::vector<Bytes>{kSensePage10, kSensePage0F, kBlockLimits}));
  // Four calls: each of the first three sends one of the commands above and must ask for errors
  // back rather than retries; the fourth sends nothing and ends the request.
  ASSERT_EQ(hosted.recorder.calls.size(), 4u);
  for (size_t call = 0; call < 3; call++) {
    EXPECT_EQ(hosted.recorder.calls[call].retryFlags, ULONG{RETURN_ERRORS}) << call;
  }
  for (const auto &command : hosted.recorder.commands) {
    // Every command gets a 4200-second timeout and moves data only toward the host.
    EXPECT_EQ(command.timeoutSeconds, 4200u);
    EXPECT_EQ(command.srbFlags, ULONG{SRB_FLAGS_DATA_IN});
  }
  // The mode pages use the 20-byte buffer; READ BLOCK LIMITS asks for its 6-byte answer.
  EXPECT_EQ(hosted.recorder.commands[0].requestedLength, 20u);
  EXPECT_EQ(hosted.recorder.commands[2].requestedLength, 6u);
}

TEST(GetDriveParameters, CompressionAndSetmarkSettings) {
  Profile withoutPage;
  withoutPage.compressionPage = false;
  struct Case {
    const char *name;
    Profile profile;
    bool compressionOff;  // in the drive's state
    bool setmarksOn;
    BOOLEAN compression;  // as reported
    BOOLEAN setmarks;
    bool compressionFeatures;
  };
  // Each case sets the drive's profile and starting state, then the values the report must show.
  const Case cases[] = {
      {"drive that cannot compress", WithoutCompression(), false, false, FALSE, FALSE, false},
      {"capable drive with compression off", {}, true, false, FALSE, FALSE, true},
      // Setmark reporting adds no feature bit.
      {"setmark reporting", {}, false, true, TRUE, TRUE, true},
      // A refused compression page still gives a complete report.
      {"compression page refused", withoutPage, false, true, FALSE, TRUE, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HostedDrive hosted(c.profile);
    // The state is changed after construction so the report reflects it rather than the profile's
    // defaults.
    if (c.compressionOff) hosted.drive.State().compressionEnabled = false;
    if (c.setmarksOn) hosted.drive.State().reportSetmarks = true;
    TAPE_GET_DRIVE_PARAMETERS p = GetDriveParameters(hosted, TAPE_STATUS_SUCCESS);
    EXPECT_EQ(p.Compression, c.compression);
    EXPECT_EQ(p.ReportSetmarks, c.setmarks);
    EXPECT_EQ(p.FeaturesLow, kFeaturesLow | (c.compressionFeatures ? kCompressionLow : 0));
    EXPECT_EQ(p.FeaturesHigh, kFeaturesHigh | (c.compressionFeatures ? kCompressionHigh : 0));
    // The same three commands go out in every case, so a refused page 0x0F does not stop the block
    // limits from being read.
    EXPECT_EQ(hosted.Cdbs(), (std::vector<Bytes>{kSensePage10, kSensePage0F, kBlockLimits}));
    // Only the profile without a compression page refuses it, and that refusal shows up as
    // INVALID_DEVICE_REQUEST on the second command.
    EXPECT_EQ(hosted.recorder.commands[1].status,
              c.profile.compressionPage ? TAPE_STATUS_SUCCESS : TAPE_STATUS_INVALID_DEVICE_REQUEST);
  }
}

// A drive that answers MODE SENSE only with a cartridge in it (the
// simulated drive answers it without one, as LTO drives do).
TEST(GetDriveParameters, NoTapeLoaded) {
  Profile profile;
  profile.cartridgeLoaded = false;
  profile.maxBlockLength = 0x40000;
  HostedDrive hosted(profile);
  // Both MODE SENSE commands fail with NOT READY, ASC 0x3A; both are recorded as NO_MEDIA, yet the
  // request ends in success with compression and setmarks reported off.
  hosted.hook = AnswerFor(0x1A, -1, CheckCondition(SCSI_SENSE_NOT_READY, 0x3A));
  TAPE_GET_DRIVE_PARAMETERS p = GetDriveParameters(hosted, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(hosted.recorder.commands[0].status, TAPE_STATUS_NO_MEDIA);
  EXPECT_EQ(hosted.recorder.commands[1].status, TAPE_STATUS_NO_MEDIA);
  EXPECT_EQ(p.Compression, FALSE);
  EXPECT_EQ(p.ReportSetmarks, FALSE);
  // READ BLOCK LIMITS still runs without a cartridge and reports the profile's maximum.
  EXPECT_EQ(p.MaximumBlockSize, 0x40000u);
  EXPECT_EQ(p.FeaturesLow, kFeaturesLow);
}

TEST(GetDriveParameters, BlockLimitsAreRoundedToPowersOfTwo) {
  struct Case {
    uint32_t maximum;
    uint16_t minimum;
    ULONG roundedMaximum;
    ULONG roundedMinimum;
    ULONG defaultSize;
  };
  // The maximum rounds down to a power of two but not below 512 (0x3FF and 0 both give 512); the
  // minimum rounds up (3 to 4), at least 1, capped at the rounded maximum (1023/600 gives
  // 512/1024, capped to 512); the default is 0x8000 or the rounded maximum if smaller (0x7FFF
  // gives 0x4000).
  const Case cases[] = {
      {0xFFFFFF, 1, 0x800000, 1, 0x8000},
      {0x40000, 1, 0x40000, 1, 0x8000},
      {0x10000, 3, 0x10000, 4, 0x8000},
      {0x7FFF, 0x7FFF, 0x4000, 0x4000, 0x4000},
      {0x8000, 0xFFFF, 0x8000, 0x8000, 0x8000},  // minimum capped at the maximum
      {0x3FF, 1, 512, 1, 512},
      {0, 0, 512, 1, 512},
      {1024, 1024, 1024, 1024, 1024},
      {1023, 600, 512, 512, 512},
      {0x800000, 0x8001, 0x800000, 0x10000, 0x8000},
      {0xFFFFFF, 0xFFFF, 0x800000, 0x10000, 0x8000},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << std::hex << "limits " << c.maximum << " " << c.minimum);
    Profile profile;
    profile.maxBlockLength = c.maximum;
    profile.minBlockLength = c.minimum;
    HostedDrive hosted(profile);
    TAPE_GET_DRIVE_PARAMETERS p = GetDriveParameters(hosted, TAPE_STATUS_SUCCESS);
    EXPECT_EQ(p.MaximumBlockSize, c.roundedMaximum);
    EXPECT_EQ(p.MinimumBlockSize, c.roundedMinimum);
    EXPECT_EQ(p.DefaultBlockSize, c.defaultSize);
  }
}

TEST(GetDriveParameters, FailedBlockLimitsGive512) {
  // Whatever the sense key, a failed READ BLOCK LIMITS gives 512 for all three sizes and the
  // request still succeeds with the mode page values kept.
  for (ScsiResult failure : {CheckCondition(SCSI_SENSE_ILLEGAL_REQUEST, 0x20),
                             CheckCondition(SCSI_SENSE_HARDWARE_ERROR, 0x44),
                             CheckCondition(SCSI_SENSE_NOT_READY, 0x04, 0x01)}) {
    HostedDrive hosted;
    hosted.hook = AnswerFor(0x05, -1, failure);
    TAPE_GET_DRIVE_PARAMETERS p = GetDriveParameters(hosted, TAPE_STATUS_SUCCESS);
    EXPECT_EQ(p.MaximumBlockSize, 512u);
    EXPECT_EQ(p.MinimumBlockSize, 512u);
    EXPECT_EQ(p.DefaultBlockSize, 512u);
    EXPECT_EQ(p.Compression, TRUE);
  }
}

TEST(GetDriveParameters, OverrunIsReadLikeSuccess) {
  HostedDrive hosted;
  hosted.drive.State().reportSetmarks = true;
  // Every good answer is flagged as an overrun, so each command records DATA_OVERRUN; the values
  // must still be read as on plain success.
  hosted.hook = [](const ScsiCommand &, ScsiResult *result) {
    if (result->status == SCSISTAT_GOOD) result->overrun = true;
  };
  TAPE_GET_DRIVE_PARAMETERS p = GetDriveParameters(hosted, TAPE_STATUS_SUCCESS);
  for (const auto &command : hosted.recorder.commands) {
    EXPECT_EQ(command.status, TAPE_STATUS_DATA_OVERRUN);
  }
  EXPECT_EQ(p.ReportSetmarks, TRUE);
  EXPECT_EQ(p.Compression, TRUE);
  EXPECT_EQ(p.MaximumBlockSize, 0x800000u);
  EXPECT_EQ(p.MinimumBlockSize, 1u);
}

TEST(GetDriveParameters, OtherModePageFailuresEndTheRequest) {
  struct Case {
    int page;
    ScsiResult answer;
    TAPE_STATUS status;
    size_t commands;
  };
  // Unlike ILLEGAL REQUEST on page 0x0F or NOT READY with ASC 0x3A, these failures end the request
  // with their own status: one command for page 0x10, two for page 0x0F.
  const Case cases[] = {
      {0x10, CheckCondition(SCSI_SENSE_NOT_READY, 0x04, 0x01), TAPE_STATUS_DEVICE_NOT_READY, 1},
      {0x10, CheckCondition(SCSI_SENSE_HARDWARE_ERROR, 0x44), TAPE_STATUS_IO_DEVICE_ERROR, 1},
      {0x0F, CheckCondition(SCSI_SENSE_NOT_READY, 0x04, 0x01), TAPE_STATUS_DEVICE_NOT_READY, 2},
      {0x0F, CheckCondition(SCSI_SENSE_HARDWARE_ERROR, 0x44), TAPE_STATUS_IO_DEVICE_ERROR, 2},
      {0x0F, CheckCondition(SCSI_SENSE_UNIT_ATTENTION, 0x29), TAPE_STATUS_BUS_RESET, 2},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "page " << c.page << " status " << c.status);
    HostedDrive hosted;
    hosted.drive.State().reportSetmarks = true;
    hosted.hook = AnswerFor(0x1A, c.page, c.answer);
    TAPE_GET_DRIVE_PARAMETERS p = GetDriveParameters(hosted, c.status);
    EXPECT_EQ(hosted.recorder.commands.size(), c.commands);
    EXPECT_EQ(p.MaximumBlockSize, 0u);  // never reached
    // When page 0x0F fails, the setmark value already read from page 0x10 stays in the record.
    EXPECT_EQ(p.ReportSetmarks, c.page == 0x0F ? TRUE : FALSE);
  }
}

TEST(GetDriveParameters, NoBufferEndsTheRequest) {
  for (ULONG refused : {0u, 1u, 2u}) {
    SCOPED_TRACE(refused);
    HostedDrive hosted;
    hosted.drive.State().reportSetmarks = true;
    // Only the allocation with this index is refused, and the request stops before that command:
    // refused = 2 lets both mode pages through and stops before READ BLOCK LIMITS.
    hosted.device->SetAllocationPolicy([=](ULONG index, ULONG) { return index != refused; });
    TAPE_GET_DRIVE_PARAMETERS p = GetDriveParameters(hosted, TAPE_STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(hosted.recorder.commands.size(), refused);
    // What the earlier calls found stays in the record.
    EXPECT_EQ(p.ReportSetmarks, refused >= 1 ? TRUE : FALSE);
    EXPECT_EQ(p.Compression, refused >= 2 ? TRUE : FALSE);
  }
}

// A drive that sends its block descriptor although DBD was set: the 20-byte
// buffer then ends at page 0x10 byte 8, so RSmk cannot be read, while page
// 0x0F bytes 0-7 still fit.
TEST(GetDriveParameters, DriveThatIgnoresDbdReadsRsmkAsClear) {
  Profile profile;
  profile.honoursDbd = false;
  HostedDrive hosted(profile);
  hosted.drive.State().reportSetmarks = true;
  TAPE_GET_DRIVE_PARAMETERS p = GetDriveParameters(hosted, TAPE_STATUS_SUCCESS);
  // The shifted answer does not stop the request; all three commands still go out.
  ASSERT_EQ(hosted.recorder.commands.size(), 3u);
  EXPECT_EQ(hosted.recorder.commands[0].dataIn.size(), 20u);
  EXPECT_EQ(hosted.recorder.commands[0].dataIn[3], 8u);  // block descriptor length
  EXPECT_EQ(p.ReportSetmarks, FALSE);
  EXPECT_EQ(p.Compression, TRUE);
  EXPECT_EQ(p.FeaturesLow, kFeaturesLow | kCompressionLow);
}

// Calls 1 and 2 straight after a MODE SENSE(6) that returned N bytes: page
// bytes beyond N count as clear, even though the 20-byte buffer holds them.
TEST(GetDriveParameters, PageBytesPastAShortAnswerAreNotRead) {
  struct Case {
    ULONG call;
    ULONG returned;
    BOOLEAN setmarks;
    BOOLEAN compression;
  };
  // RSmk sits at byte 12 and needs at least 13 bytes returned (13 reads it, 12 does not); DCE at
  // byte 6 needs at least 7. Call 1 reads only setmarks and call 2 only compression, so the other
  // bit in the same buffer is ignored.
  const Case cases[] = {
      {1, 20, TRUE, FALSE}, {1, 13, TRUE, FALSE}, {1, 12, FALSE, FALSE},
      {1, 3, FALSE, FALSE}, {2, 7, FALSE, TRUE},  {2, 6, FALSE, FALSE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "call " << c.call << " n=" << c.returned);
    Bytes data(20, 0);
    data[12] = 0x20;  // RSmk of a page at byte 4
    data[6] = 0xC0;   // DCC and DCE
    RequestBlock block;
    // The block's buffer holds all 20 bytes, while c.returned is the count the routine may trust.
    LoadSrb(block, data, c.returned);
    TAPE_GET_DRIVE_PARAMETERS p{};
    ULONG retry = 0;
    // Both calls go on to send another command, so the status is the same whatever the answer
    // length.
    EXPECT_EQ(LTO_UNDER_TEST(LtoGetDriveParameters)(nullptr, nullptr, &p, &block.srb, c.call,
                                                    TAPE_STATUS_SUCCESS, &retry),
              TAPE_STATUS_SEND_SRB_AND_CALLBACK);
    EXPECT_EQ(p.ReportSetmarks, c.setmarks);
    EXPECT_EQ(p.Compression, c.compression);
  }
}

TEST(GetDriveParameters, CallsAfterTheLastChangeNothing) {
  // Call 3 ends the request; a class driver that calls on must find nothing changed.
  TAPE_GET_DRIVE_PARAMETERS p;
  // The fill pattern shows any write to the record, and the retry value of 7 at the next step
  // shows any write to the retry flags.
  std::memset(&p, 0xCC, sizeof(p));
  const TAPE_GET_DRIVE_PARAMETERS before = p;
  RequestBlock block;
  ULONG retry = 7;
  EXPECT_EQ(LTO_UNDER_TEST(LtoGetDriveParameters)(nullptr, nullptr, &p, &block.srb, 4,
                                                  TAPE_STATUS_SUCCESS, &retry),
            TAPE_STATUS_SUCCESS);
  EXPECT_EQ(std::memcmp(&p, &before, sizeof(p)), 0);
  EXPECT_EQ(retry, 7u);
}

TEST(SetDriveParameters, SwitchesCompressionAndSeesThePageChange) {
  HostedDrive hosted;
  ASSERT_EQ(SetDriveParameters(hosted, FALSE, FALSE), TAPE_STATUS_SUCCESS);
  // Each page is sensed and then sent back before the next page is read: setmark page first,
  // compression page second.
  EXPECT_EQ(hosted.Cdbs(),
            (std::vector<Bytes>{kSensePage10, kSelectPage, kSensePage0F, kSelectPage}));
  std::vector<Bytes> pages = SelectedPages(hosted);
  ASSERT_EQ(pages.size(), 2u);
  // The compression page goes back behind a 4-byte header with no block descriptor; page byte 2
  // keeps DCC and clears DCE (0x40 here, 0xC0 when switched on below), and byte 11 is written as
  // 1.
  EXPECT_EQ(Bytes(pages[1].begin(), pages[1].begin() + 4), (Bytes{0x00, 0x00, 0x10, 0x00}));
  EXPECT_EQ(Bytes(pages[1].begin() + 6, pages[1].begin() + 12),
            (Bytes{0x40, 0x80, 0x00, 0x00, 0x00, 0x01}));
  for (const auto &command : hosted.recorder.commands) {
    // A MODE SELECT carries both direction flags, a MODE SENSE only DATA_IN.
    const ULONG direction = command.cdb[0] == 0x15 ? SRB_FLAGS_DATA_OUT : 0;
    EXPECT_EQ(command.srbFlags, ULONG{SRB_FLAGS_DATA_IN} | direction);
  }
  EXPECT_FALSE(hosted.drive.State().compressionEnabled);
  // A following report reads the changed page back, so set and get agree.
  EXPECT_EQ(GetDriveParameters(hosted, TAPE_STATUS_SUCCESS).Compression, FALSE);

  ASSERT_EQ(SetDriveParameters(hosted, TRUE, FALSE), TAPE_STATUS_SUCCESS);
  pages = SelectedPages(hosted);
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(Bytes(pages[1].begin() + 6, pages[1].begin() + 12),
            (Bytes{0xC0, 0x80, 0x00, 0x00, 0x00, 0x01}));
  EXPECT_TRUE(hosted.drive.State().compressionEnabled);
  EXPECT_EQ(GetDriveParameters(hosted, TAPE_STATUS_SUCCESS).Compression, TRUE);
}

TEST(SetDriveParameters, SendsSetmarkReportingThatAnLtoDriveLeavesOff) {
  HostedDrive hosted;
  // The value 2 checks that any nonzero BOOLEAN turns the bit on, and the repeated values check
  // that the page is sent even when the bit does not change.
  for (BOOLEAN setmarks : {BOOLEAN{1}, BOOLEAN{0}, BOOLEAN{2}, BOOLEAN{2}, BOOLEAN{0}}) {
    SCOPED_TRACE(int(setmarks));
    ASSERT_EQ(SetDriveParameters(hosted, TRUE, setmarks), TAPE_STATUS_SUCCESS);
    std::vector<Bytes> pages = SelectedPages(hosted);
    ASSERT_EQ(pages.size(), 2u);
    // The page goes back even when the bit is unchanged.
    EXPECT_EQ(pages[0][12], setmarks ? 0x20 : 0x00);
    // The drive takes the page but has no setmarks to report.
    EXPECT_FALSE(hosted.drive.State().reportSetmarks);
    EXPECT_EQ(GetDriveParameters(hosted, TAPE_STATUS_SUCCESS).ReportSetmarks, FALSE);
  }
}

TEST(SetDriveParameters, FieldsThatAreNotAppliedChangeNothing) {
  HostedDrive plain;
  ASSERT_EQ(SetDriveParameters(plain, TRUE, TRUE), TAPE_STATUS_SUCCESS);
  HostedDrive other;
  TAPE_SET_DRIVE_PARAMETERS parameters{};
  parameters.ECC = TRUE;
  parameters.DataPadding = TRUE;
  parameters.EOTWarningZoneSize = 0xFFFFFFFF;
  parameters.Compression = TRUE;
  parameters.ReportSetmarks = TRUE;
  ASSERT_EQ(other.Run(Request::SetDriveParameters, &parameters).status, TAPE_STATUS_SUCCESS);
  // ECC, DataPadding and EOTWarningZoneSize have no effect: the commands and sent pages match byte
  // for byte those of a request that leaves them zero.
  EXPECT_EQ(other.Cdbs(), plain.Cdbs());
  EXPECT_EQ(SelectedPages(other), SelectedPages(plain));
}

TEST(SetDriveParameters, DriveThatCannotCompress) {
  struct Case {
    BOOLEAN compression;
    TAPE_STATUS status;
  };
  // Asking a drive that cannot compress to compress fails, while asking for compression off
  // succeeds; in both cases the compression page is sensed but never sent back.
  for (const Case &c :
       {Case{TRUE, TAPE_STATUS_INVALID_DEVICE_REQUEST}, Case{FALSE, TAPE_STATUS_SUCCESS}}) {
    SCOPED_TRACE(int(c.compression));
    HostedDrive hosted(WithoutCompression());
    TAPE_SET_DRIVE_PARAMETERS parameters{};
    parameters.Compression = c.compression;
    parameters.ReportSetmarks = TRUE;
    RequestResult result = hosted.Run(Request::SetDriveParameters, &parameters);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.calls, 4u);  // call 3 is the last
    // Only the setmark page was sent back.
    EXPECT_EQ(hosted.Cdbs(), (std::vector<Bytes>{kSensePage10, kSelectPage, kSensePage0F}));
  }
}

TEST(SetDriveParameters, DriveRefusesCompressionOnItsPage) {
  // The drive itself refuses DCE when it cannot compress.
  sim::SimDrive drive(WithoutCompression());
  // A 20-byte parameter list shaped like the routine's: header with no block descriptor, then page
  // 0x0F with page length 0x0E and both DCC and DCE set.
  Bytes list{0x00, 0x00, 0x10, 0x00, 0x0F, 0x0E, 0xC0, 0x80, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0};
  Bytes cdb{0x15, 0x10, 0x00, 0x00, 0x14, 0x00};
  ScsiResult result = drive.Execute({cdb, DataDirection::Out, std::span<uint8_t>(list), 60});
  ScsiSense data;
  ASSERT_TRUE(result.DecodeSense(&data));
  EXPECT_EQ(data.key, SCSI_SENSE_ILLEGAL_REQUEST);
  EXPECT_EQ(data.asc, 0x26);
}

// A drive without a compression page refuses page 0x0F, and the request still ends in success.
TEST(SetDriveParameters, RefusedCompressionPageEndsWithSuccess) {
  Profile profile;
  profile.compressionPage = false;
  HostedDrive hosted(profile);
  EXPECT_EQ(SetDriveParameters(hosted, TRUE, TRUE), TAPE_STATUS_SUCCESS);
  // The setmark page went back before the compression page was refused.
  EXPECT_EQ(hosted.Cdbs(), (std::vector<Bytes>{kSensePage10, kSelectPage, kSensePage0F}));
}

TEST(SetDriveParameters, UnreadableSetmarkPageSkipsOnlyThatChange) {
  // An overrun here counts as an unreadable setmark page, whereas a report reads past an overrun;
  // any of these answers skips only the setmark change, and compression is still switched off.
  for (ScsiResult answer : {CheckCondition(SCSI_SENSE_NOT_READY, 0x3A), Overrun(),
                            CheckCondition(SCSI_SENSE_HARDWARE_ERROR, 0x44)}) {
    HostedDrive hosted;
    hosted.hook = AnswerFor(0x1A, 0x10, answer);
    EXPECT_EQ(SetDriveParameters(hosted, FALSE, TRUE), TAPE_STATUS_SUCCESS);
    EXPECT_EQ(hosted.Cdbs(), (std::vector<Bytes>{kSensePage10, kSensePage0F, kSelectPage}));
    ASSERT_EQ(hosted.recorder.calls.size(), 5u);
    // Call 1 sends nothing once the setmark change is skipped.
    EXPECT_EQ(hosted.recorder.calls[1].result, TAPE_STATUS_CALLBACK);
    EXPECT_FALSE(hosted.drive.State().reportSetmarks);
    EXPECT_FALSE(hosted.drive.State().compressionEnabled);
  }
}

TEST(SetDriveParameters, CompressionPageFailuresEndTheRequest) {
  struct Case {
    ScsiResult answer;
    TAPE_STATUS status;
  };
  // ILLEGAL REQUEST on page 0x0F ends in success; the other failures pass their own status
  // through, and no compression page is sent in any case.
  const Case cases[] = {
      {CheckCondition(SCSI_SENSE_ILLEGAL_REQUEST, 0x24), TAPE_STATUS_SUCCESS},
      {CheckCondition(SCSI_SENSE_NOT_READY, 0x3A), TAPE_STATUS_NO_MEDIA},
      {Overrun(), TAPE_STATUS_DATA_OVERRUN},
      {CheckCondition(SCSI_SENSE_HARDWARE_ERROR, 0x44), TAPE_STATUS_IO_DEVICE_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    HostedDrive hosted;
    hosted.hook = AnswerFor(0x1A, 0x0F, c.answer);
    EXPECT_EQ(SetDriveParameters(hosted, FALSE, TRUE), c.status);
    EXPECT_EQ(hosted.Cdbs(), (std::vector<Bytes>{kSensePage10, kSelectPage, kSensePage0F}));
    // Compression stays on because no compression page reached the drive.
    EXPECT_TRUE(hosted.drive.State().compressionEnabled);
  }
}

TEST(SetDriveParameters, NoMediumEndsWithNoMedia) {
  Profile profile;
  profile.cartridgeLoaded = false;
  HostedDrive hosted(profile);
  hosted.hook = AnswerFor(0x1A, -1, CheckCondition(SCSI_SENSE_NOT_READY, 0x3A));
  EXPECT_EQ(SetDriveParameters(hosted, TRUE, TRUE), TAPE_STATUS_NO_MEDIA);
  // Both pages fail to read and nothing is sent; the page 0x0F failure sets the final status
  // NO_MEDIA.
  EXPECT_EQ(hosted.Cdbs(), (std::vector<Bytes>{kSensePage10, kSensePage0F}));
}

TEST(SetDriveParameters, FailedSelectEndsTheRequest) {
  HostedDrive hosted;
  hosted.hook = AnswerFor(0x15, -1, CheckCondition(SCSI_SENSE_ILLEGAL_REQUEST, 0x26));
  EXPECT_EQ(SetDriveParameters(hosted, FALSE, TRUE), TAPE_STATUS_INVALID_DEVICE_REQUEST);
  // The first failed select ends the request before page 0x0F is read.
  EXPECT_EQ(hosted.Cdbs(), (std::vector<Bytes>{kSensePage10, kSelectPage}));
}

TEST(SetDriveParameters, NoBufferEndsTheRequest) {
  for (ULONG refused : {0u, 1u}) {
    HostedDrive hosted;
    hosted.device->SetAllocationPolicy([=](ULONG index, ULONG) { return index != refused; });
    EXPECT_EQ(SetDriveParameters(hosted, FALSE, TRUE), TAPE_STATUS_INSUFFICIENT_RESOURCES);
    // Refusing allocation 0 sends nothing; refusing allocation 1 lets the setmark page be sensed
    // and sent, then stops before page 0x0F.
    EXPECT_EQ(hosted.recorder.commands.size(), refused == 0 ? 0u : 2u);
  }
}

// On a drive that sends its block descriptor despite DBD, RSmk lies past
// the 20-byte buffer, so the setmark change is skipped. The compression
// bytes fit, but the page goes back cut short behind the block descriptor,
// and the drive refuses that parameter list.
TEST(SetDriveParameters, DriveThatIgnoresDbd) {
  Profile profile;
  profile.honoursDbd = false;
  HostedDrive hosted(profile);
  EXPECT_EQ(SetDriveParameters(hosted, FALSE, TRUE), TAPE_STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(hosted.Cdbs(), (std::vector<Bytes>{kSensePage10, kSensePage0F, kSelectPage}));
  EXPECT_EQ(hosted.recorder.calls[1].result, TAPE_STATUS_CALLBACK);
  // The only select is the compression page, sent as the 20-byte buffer with the drive's 8-byte
  // block descriptor still in it, so page 0x0F starts at byte 12 and only its first 8 bytes fit.
  const Bytes sent = SelectedPages(hosted).at(0);
  ASSERT_EQ(sent.size(), 20u);
  EXPECT_EQ(Bytes(sent.begin(), sent.begin() + 5), (Bytes{0x00, 0x00, 0x10, 0x08, 0x7F}));
  EXPECT_EQ(Bytes(sent.begin() + 12, sent.end()),
            (Bytes{0x0F, 0x0E, 0x40, 0x80, 0x00, 0x00, 0x00, 0x01}));
  ScsiSense data;
  ASSERT_TRUE(hosted.recorder.commands[2].result.DecodeSense(&data));
  EXPECT_EQ(data.asc, 0x1A);  // parameter list length error
  EXPECT_FALSE(hosted.drive.State().reportSetmarks);
  EXPECT_TRUE(hosted.drive.State().compressionEnabled);
}

// Calls 1 and 3 straight after a MODE SENSE(6) that returned N bytes: a
// change whose page bytes lie past N is skipped as for an unreadable page.
TEST(SetDriveParameters, PageBytesPastAShortAnswerAreNotWritten) {
  struct Case {
    ULONG call;
    ULONG returned;
    TAPE_STATUS status;
  };
  // Call 1 writes RSmk at byte 12 and needs 13 bytes; call 3 writes up to byte 11 and needs 12. A
  // skipped change returns CALLBACK at call 1, so the request goes on, and SUCCESS at call 3,
  // since that call makes the last change.
  const Case cases[] = {
      {1, 13, TAPE_STATUS_SEND_SRB_AND_CALLBACK},
      {1, 12, TAPE_STATUS_CALLBACK},
      {1, 0, TAPE_STATUS_CALLBACK},
      {3, 12, TAPE_STATUS_SEND_SRB_AND_CALLBACK},
      {3, 11, TAPE_STATUS_SUCCESS},
      {3, 5, TAPE_STATUS_SUCCESS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "call " << c.call << " n=" << c.returned);
    Bytes data(20, 0);
    data[6] = 0x40;  // DCC
    RequestBlock block;
    LoadSrb(block, data, c.returned);
    // The CDB marks the buffer as the answer to MODE SENSE of the page that this call expects.
    block.srb.Cdb[0] = 0x1A;
    block.srb.Cdb[2] = c.call == 1 ? 0x10 : 0x0F;
    TAPE_SET_DRIVE_PARAMETERS p{};
    p.Compression = TRUE;
    p.ReportSetmarks = TRUE;
    ULONG retry = 0;
    // A zeroed extension is enough for these two calls.
    LTO_MINITAPE_EXTENSION extension{};
    EXPECT_EQ(LTO_UNDER_TEST(LtoSetDriveParameters)(&extension, nullptr, &p, &block.srb, c.call,
                                                    TAPE_STATUS_SUCCESS, &retry),
              c.status);
    Bytes after = SrbBytes(block);
    const bool sent = c.status == TAPE_STATUS_SEND_SRB_AND_CALLBACK;
    // Only a page that is sent back is changed: call 1 sets RSmk, and call 3 sets DCE and writes 1
    // at byte 11. A skipped change leaves the loaded bytes as they were.
    EXPECT_EQ(after[12], sent && c.call == 1 ? 0x20 : 0x00);
    EXPECT_EQ(after[6], sent && c.call == 3 ? 0xC0 : 0x40);
    EXPECT_EQ(after[11], sent && c.call == 3 ? 0x01 : 0x00);
  }
}

}  // namespace
}  // namespace tape::testing
