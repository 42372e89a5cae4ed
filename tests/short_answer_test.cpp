// Answers cut short, or with a residual that lies, inside whole requests: no
// field may hold a byte the drive did not send.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "lto.h"
#include "tests/fixture.h"

namespace tape::testing {
namespace {

using sim::Profile;

constexpr uint8_t kModeSense = 0x1A;
constexpr uint8_t kLogSense = 0x4D;
constexpr uint8_t kReadBlockLimits = 0x05;
constexpr uint8_t kReadPosition = 0x34;

// Room for the two entries the driver registered.
struct MediaTypes {
  GET_MEDIA_TYPES types;
  DEVICE_MEDIA_INFO second;
};

struct ShortAnswer {
  std::string name;
  AnswerHook hook;
  bool whole;  // the answer holds everything the reader needs
};

// A residual larger than the buffer: nothing is known to have come back.
AnswerHook LyingResidual(uint8_t opcode) {
  return [=](const ScsiCommand &command, ScsiResult *result) {
    if (command.cdb[0] == opcode) result->residual = static_cast<uint32_t>(command.data.size() + 1);
  };
}

// Answers to MODE SENSE of the header and block descriptor.
std::vector<ShortAnswer> ModeHeaderAnswers() {
  std::vector<ShortAnswer> answers;
  for (size_t sent : std::initializer_list<size_t>{0, 1, 2, 3, 4, 8, 11, 12}) {
    answers.push_back(
        {"cut to " + std::to_string(sent), CutShort(kModeSense, 0, sent), sent == 12});
  }
  answers.push_back({"residual beyond the buffer", LyingResidual(kModeSense), false});
  answers.push_back({"overrun cut short",
                     [](const ScsiCommand &command, ScsiResult *result) {
                       if (command.cdb[0] != kModeSense) return;
                       CutShort(kModeSense, 0, 9)(command, result);
                       result->overrun = true;
                     },
                     false});
  answers.push_back({"no block descriptor",
                     [](const ScsiCommand &command, ScsiResult *) {
                       if (command.cdb[0] == kModeSense) command.data[3] = 0;
                     },
                     false});
  return answers;
}

// A write-protected cartridge with a block length whose every byte counts.
Profile ProtectedCartridge() {
  Profile profile;
  profile.writeProtected = true;
  return profile;
}
constexpr ULONG kBlockLength = 0x018001;

TEST(ShortAnswers, MediaParametersNeedTheWholeBlockDescriptor) {
  for (const ShortAnswer &answer : ModeHeaderAnswers()) {
    SCOPED_TRACE(answer.name);
    HostedDrive hosted(ProtectedCartridge());
    hosted.drive.State().blockLength = kBlockLength;
    hosted.hook = answer.hook;
    auto p = RunOnStaleRecord<TAPE_GET_MEDIA_PARAMETERS>(
        hosted, Request::GetMediaParameters,
        answer.whole ? TAPE_STATUS_SUCCESS : TAPE_STATUS_IO_DEVICE_ERROR);
    if (answer.whole) {
      EXPECT_EQ(p.BlockSize, kBlockLength);
      EXPECT_EQ(p.WriteProtected, TRUE);
      EXPECT_EQ(hosted.recorder.commands.size(), 3u);
      continue;
    }
    // Nothing but the cleared record, and nothing more is asked.
    const TAPE_GET_MEDIA_PARAMETERS zero{};
    EXPECT_EQ(std::memcmp(&p, &zero, sizeof(p)), 0);
    EXPECT_EQ(hosted.Cdbs(), (std::vector<Bytes>{kTestUnitReady, kModeSenseHeader}));
  }
}

TEST(ShortAnswers, MediaTypesMarkNothingWithoutTheWholeBlockDescriptor) {
  for (const ShortAnswer &answer : ModeHeaderAnswers()) {
    SCOPED_TRACE(answer.name);
    HostedDrive hosted(ProtectedCartridge());
    hosted.drive.State().blockLength = kBlockLength;
    hosted.hook = answer.hook;
    auto record = RunOnStaleRecord<MediaTypes>(hosted, Request::GetMediaTypes, TAPE_STATUS_SUCCESS);
    const auto &data = record.types.MediaInfo[0].DeviceSpecific.TapeInfo;
    const auto &cleaner = record.second.DeviceSpecific.TapeInfo;
    EXPECT_EQ(cleaner.MediaCharacteristics, ULONG{MEDIA_READ_WRITE});
    if (answer.whole) {
      EXPECT_EQ(data.MediaCharacteristics, 0x80000108u);
      EXPECT_EQ(data.CurrentBlockSize, kBlockLength);
      EXPECT_EQ(data.BusSpecificData.ScsiInformation.DensityCode, 0x5E);
      continue;
    }
    EXPECT_EQ(data.MediaCharacteristics, ULONG{MEDIA_READ_WRITE});
    EXPECT_EQ(data.CurrentBlockSize, 0u);
    EXPECT_EQ(ULONG(data.BusType), 0u);
    EXPECT_EQ(data.BusSpecificData.ScsiInformation.DensityCode, 0);
  }
}

// Block limits the answer does not hold whole count as a failed READ BLOCK
// LIMITS: the 512-byte sizes, and the request succeeds.
TEST(ShortAnswers, BlockLimitsNeedBothLimits) {
  std::vector<ShortAnswer> answers;
  for (size_t sent : std::initializer_list<size_t>{0, 1, 3, 4, 5, 6}) {
    answers.push_back(
        {"cut to " + std::to_string(sent), CutShort(kReadBlockLimits, -1, sent), sent == 6});
  }
  answers.push_back({"residual beyond the buffer", LyingResidual(kReadBlockLimits), false});
  for (const ShortAnswer &answer : answers) {
    SCOPED_TRACE(answer.name);
    Profile profile;
    profile.maxBlockLength = 0x40000;
    profile.minBlockLength = 2;
    HostedDrive hosted(profile);
    hosted.hook = answer.hook;
    auto p = RunOnStaleRecord<TAPE_GET_DRIVE_PARAMETERS>(hosted, Request::GetDriveParameters,
                                                         TAPE_STATUS_SUCCESS);
    EXPECT_EQ(p.MaximumBlockSize, answer.whole ? 0x40000u : 512u);
    EXPECT_EQ(p.MinimumBlockSize, answer.whole ? 2u : 512u);
    EXPECT_EQ(p.DefaultBlockSize, answer.whole ? 0x8000u : 512u);
  }
}

// RSmk lies in buffer byte 12, DCC and DCE in byte 6.
TEST(ShortAnswers, ModePagesCutShortInsideTheDriveParametersReport) {
  struct Case {
    uint8_t page;
    size_t sent;
    BOOLEAN setmarks;
    BOOLEAN compression;
  };
  const Case cases[] = {
      {0x10, 13, TRUE, TRUE}, {0x10, 12, FALSE, TRUE}, {0x10, 0, FALSE, TRUE},
      {0x0F, 7, TRUE, TRUE},  {0x0F, 6, TRUE, FALSE},  {0x0F, 2, TRUE, FALSE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "page " << int(c.page) << " cut to " << c.sent);
    HostedDrive hosted;
    hosted.drive.State().reportSetmarks = true;
    hosted.hook = CutShort(kModeSense, c.page, c.sent);
    auto p = RunOnStaleRecord<TAPE_GET_DRIVE_PARAMETERS>(hosted, Request::GetDriveParameters,
                                                         TAPE_STATUS_SUCCESS);
    EXPECT_EQ(p.ReportSetmarks, c.setmarks);
    EXPECT_EQ(p.Compression, c.compression);
    EXPECT_EQ(p.FeaturesLow & TAPE_DRIVE_COMPRESSION, c.compression ? TAPE_DRIVE_COMPRESSION : 0u);
  }
}

// A page cut short of the bytes a change rewrites is not sent back. One that
// holds them goes back as it came, and this drive refuses a page shorter
// than its page length says: a failure, reported as one.
TEST(ShortAnswers, ModePagesCutShortInsideTheDriveParametersChange) {
  struct Case {
    uint8_t page;
    size_t sent;
    bool selected;
    TAPE_STATUS status;
  };
  // The compression change writes up to page byte 7, buffer byte 11.
  const Case cases[] = {
      {0x10, 20, true, TAPE_STATUS_SUCCESS},  {0x10, 13, true, TAPE_STATUS_INVALID_DEVICE_REQUEST},
      {0x10, 12, false, TAPE_STATUS_SUCCESS}, {0x10, 3, false, TAPE_STATUS_SUCCESS},
      {0x0F, 20, true, TAPE_STATUS_SUCCESS},  {0x0F, 12, true, TAPE_STATUS_INVALID_DEVICE_REQUEST},
      {0x0F, 11, false, TAPE_STATUS_SUCCESS}, {0x0F, 0, false, TAPE_STATUS_SUCCESS},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "page " << int(c.page) << " cut to " << c.sent);
    HostedDrive hosted;
    hosted.hook = CutShort(kModeSense, c.page, c.sent);
    TAPE_SET_DRIVE_PARAMETERS parameters{};
    parameters.ReportSetmarks = TRUE;
    parameters.Compression = FALSE;
    EXPECT_EQ(hosted.Run(Request::SetDriveParameters, &parameters).status, c.status);
    bool sent = false;
    for (const auto &command : hosted.recorder.commands) {
      sent |= command.cdb[0] == 0x15 && command.dataOut.size() > 4 &&
              (command.dataOut[4] & 0x3F) == c.page;
    }
    EXPECT_EQ(sent, c.selected);
    // An LTO drive takes the setmark page without applying it.
    EXPECT_FALSE(hosted.drive.State().reportSetmarks);
    if (c.page == 0x0F) {
      EXPECT_EQ(!hosted.drive.State().compressionEnabled,
                c.selected && c.status == TAPE_STATUS_SUCCESS);
    }
  }
}

// The capacity page holds four 8-byte parameters after its 4-byte header:
// only those wholly sent count.
TEST(ShortAnswers, CapacityLogCutShortCountsOnlyWholeParameters) {
  constexpr LONGLONG kMb = 1000000;
  struct Case {
    size_t sent;
    LONGLONG remaining;
    LONGLONG capacity;
  };
  const Case cases[] = {
      {36, 700 * kMb, 700 * kMb},
      {28, 700 * kMb, 700 * kMb},
      {27, 700 * kMb, 0},
      {12, 700 * kMb, 0},
      {11, 0, 0},
      {0, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sent);
    Profile profile;
    profile.capacityMb = 700;
    HostedDrive hosted(profile);
    hosted.hook = CutShort(kLogSense, 0x31, c.sent);
    auto p = RunOnStaleRecord<TAPE_GET_MEDIA_PARAMETERS>(hosted, Request::GetMediaParameters,
                                                         TAPE_STATUS_SUCCESS);
    EXPECT_EQ(p.Remaining.QuadPart, c.remaining);
    EXPECT_EQ(p.Capacity.QuadPart, c.capacity);
  }
}

// Log pages of the health reports cut short: a counter or flag whose
// parameter was not wholly sent reads as zero.
TEST(ShortAnswers, HealthLogPagesCutShort) {
  struct Case {
    const char *name;
    ULONG method;
    uint8_t page;
    size_t sent;
    ULONG problem;
  };
  const Case cases[] = {
      {"tape alert whole", TAPE_QUERY_DEVICE_ERROR_DATA, 0x2E, 324, TapeDriveCleanDriveNow},
      {"tape alert cut before flag 20", TAPE_QUERY_DEVICE_ERROR_DATA, 0x2E, 4 + 19 * 5 + 4,
       TapeDriveProblemNone},
      {"write errors whole", TAPE_QUERY_IO_ERROR_DATA, 0x02, 260, TapeDriveReadWriteError},
      {"write errors cut to the header", TAPE_QUERY_IO_ERROR_DATA, 0x02, 4, TapeDriveProblemNone},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HostedDrive hosted;
    hosted.drive.State().tapeAlertFlags = 1ull << (0x14 - 1);
    hosted.drive.State().writeErrorCounters[6] = 0x10000;
    hosted.hook = CutShort(kLogSense, c.page, c.sent);
    WMI_TAPE_PROBLEM_WARNING warning{};
    TAPE_WMI_OPERATIONS operation{c.method, sizeof(warning), &warning};
    EXPECT_EQ(hosted.Run(Request::WmiOperations, &operation).status, TAPE_STATUS_SUCCESS);
    EXPECT_EQ(ULONG(warning.DriveProblemType), c.problem);
  }
}

TEST(ShortAnswers, PositionNeedsTheWholePositionField) {
  std::vector<ShortAnswer> answers;
  for (size_t sent : std::initializer_list<size_t>{0, 4, 15, 16}) {
    answers.push_back(
        {"cut to " + std::to_string(sent), CutShort(kReadPosition, -1, sent), sent == 16});
  }
  answers.push_back({"residual beyond the buffer", LyingResidual(kReadPosition), false});
  for (const ShortAnswer &answer : answers) {
    SCOPED_TRACE(answer.name);
    HostedDrive hosted;
    hosted.drive.State().tape.Append({sim::TapeEntry::Block, 512}, 9);
    hosted.drive.State().position = 7;
    hosted.hook = answer.hook;
    TAPE_GET_POSITION position{TAPE_LOGICAL_POSITION, 0, {}};
    RequestResult result = hosted.Run(Request::GetPosition, &position);
    EXPECT_EQ(result.status, answer.whole ? TAPE_STATUS_SUCCESS : TAPE_STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(position.Offset.QuadPart, answer.whole ? 7 : 0);
  }
}

// The class driver hands the inquiry data over zero-filled past what the
// drive sent; an identifier cut short matches no row.
TEST(ShortAnswers, InquiryCutShortAtBinding) {
  struct Case {
    size_t sent;
    SystemVersion version;
    BindStatus status;
    ULONG driveFlags;
    UCHAR busType;
  };
  constexpr ULONG kMorvaleFlags = LTO_FLAG_READPOS_TCLP | LTO_FLAG_READPOS_LONG;
  const Case cases[] = {
      {36, {10, 0}, BindStatus::Bound, kMorvaleFlags, BusTypeFibre},
      {23, {10, 0}, BindStatus::Bound, kMorvaleFlags, BusTypeFibre},
      {22, {10, 0}, BindStatus::Bound, 0, BusTypeFibre},
      {6, {10, 0}, BindStatus::Bound, 0, BusTypeScsi},
      {0, {10, 0}, BindStatus::Bound, 0, BusTypeScsi},
      {23, {4, 0}, BindStatus::Bound, kMorvaleFlags, BusTypeFibre},
      {22, {4, 0}, BindStatus::Refused, 0, 0},
      {0, {4, 0}, BindStatus::Refused, 0, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(::testing::Message() << "cut to " << c.sent << " on " << c.version.major);
    Profile profile;
    profile.multiPort = true;
    sim::SimDrive drive(profile);
    AnswerHook hook = CutShort(0x12, -1, c.sent);
    Relay relay(drive, hook);
    LoadOptions options;
    options.version = c.version;
    Registration registration = LoadDriverUnderTest(options);
    BindStatus status;
    auto device = Device::Bind(registration, relay, &status);
    EXPECT_EQ(status, c.status);
    if (!device) continue;
    const auto *extension = static_cast<const LTO_MINITAPE_EXTENSION *>(device->Extension());
    EXPECT_EQ(extension->DriveFlags, c.driveFlags);
    EXPECT_EQ(extension->BusType, c.busType);
    // Nothing past what the drive sent reaches the inquiry data.
    const auto *inquiry = reinterpret_cast<const uint8_t *>(&device->Inquiry());
    for (size_t i = c.sent; i < sizeof(INQUIRYDATA); i++) EXPECT_EQ(inquiry[i], 0) << i;
  }
}

}  // namespace
}  // namespace tape::testing
