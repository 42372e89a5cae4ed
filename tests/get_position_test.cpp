// Position reporting: the READ POSITION form each device still allows, the
// fall back inside one request, and the parsing of both answer layouts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>

#include "host/platform.h"
#include "tests/motion_support.h"

namespace tape::testing {
namespace {

// The DriveFlags a device binds with when both long READ POSITION forms may be tried. The form
// tests below show that this value leads to form 0x06, LTO_FLAG_READPOS_LONG alone leads to 0x02,
// and zero leads to 0x00.
constexpr ULONG kBothForms = LTO_FLAG_READPOS_TCLP | LTO_FLAG_READPOS_LONG;

// Takes the stock profile of a drive kind and replaces only how it answers the long forms.
sim::Profile ProfileOf(sim::DriveKind kind, sim::FormSupport longForms) {
  sim::Profile profile = sim::Profile::For(kind);
  profile.longForms = longForms;
  return profile;
}

// A tape of seven blocks with the drive at the sixth.
void PlaceAtBlockFive(Transport &drive) {
  WriteBlocks(drive, 7);
  // Sent straight to the simulated drive, not through the relay, so the recorder never sees these
  // commands. Byte 6 of this LOCATE(10) is the low byte of block 5, which is the sixth block
  // counting from zero. Every successful position below is therefore 5.
  ASSERT_EQ(SendToDrive(drive, {0x2B, 0, 0, 0, 0, 0, 5, 0, 0, 0}).result.status, SCSISTAT_GOOD);
}

RequestResult GetPosition(HostedDrive &hosted, TAPE_GET_POSITION *position) {
  // HostedDrive::Run clears the recorder first, so FormsSent afterwards sees only this request's
  // commands.
  return hosted.Run(Request::GetPosition, position);
}

// Forms of the READ POSITION commands a request sent, in order.
std::vector<uint8_t> FormsSent(const Recorder &recorder) {
  std::vector<uint8_t> forms;
  for (const CommandTrace &command : recorder.commands) {
    // The size check keeps cdb[1] in range. Byte 1 of READ POSITION carries the form.
    if (command.cdb.size() > 1 && command.cdb[0] == SCSIOP_READ_POSITION) {
      forms.push_back(command.cdb[1]);
    }
  }
  return forms;
}

// A hook that answers READ POSITION of the given forms with Answer.
AnswerHook AnswerReadPosition(std::vector<uint8_t> forms,
                              std::function<ScsiResult(const ScsiCommand &)> answer) {
  // Forms are captured by value. A matching command's whole result is replaced by Answer, and
  // other commands keep the simulated drive's own answer.
  return [=](const ScsiCommand &command, ScsiResult *result) {
    if (command.cdb.size() > 1 && command.cdb[0] == SCSIOP_READ_POSITION &&
        std::find(forms.begin(), forms.end(), command.cdb[1]) != forms.end()) {
      *result = answer(command);
    }
  };
}

TEST(GetPosition, EachDeviceLearnsWhichFormsItsDriveTakes) {
  using sim::DriveKind;
  using sim::FormSupport;
  struct Case {
    const char *name;
    DriveKind kind;
    FormSupport longForms;
    ULONG flagsBound;
    std::vector<uint8_t> firstForms;  // sent by the first request
    ULONG flagsLearnt;
  };
  // Each row traces one fall back. With both long forms refused, 0x06 fails and its bit goes, then
  // 0x02 fails and the other bit goes, and 0x00 answers, leaving flags 0. An overrun on 0x06
  // clears both bits at once, so 0x00 follows without trying 0x02.
  const Case cases[] = {
      // clang-format off
      {"both long forms taken", DriveKind::Morvale, FormSupport::Supported, kBothForms, {0x06}, kBothForms},
      {"both long forms refused", DriveKind::Morvale, FormSupport::Refused, kBothForms, {0x06, 0x02, 0x00}, 0},
      {"overrun skips form 0x02", DriveKind::Morvale, FormSupport::Overrun, kBothForms, {0x06, 0x00}, 0},
      {"form 0x06 taken", DriveKind::Tolbrink, FormSupport::Supported, LTO_FLAG_READPOS_TCLP, {0x06}, LTO_FLAG_READPOS_TCLP},
      {"form 0x06 refused", DriveKind::Zeldran, FormSupport::Refused, LTO_FLAG_READPOS_TCLP, {0x06, 0x00}, 0},
      {"form 0x06 overruns", DriveKind::Tolbrink, FormSupport::Overrun, LTO_FLAG_READPOS_TCLP, {0x06, 0x00}, 0},
      // A drive outside the table is never asked for a long form.
      {"drive not in the table", DriveKind::Unknown, FormSupport::Supported, 0, {0x00}, 0},
      // clang-format on
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HostedDrive hosted(ProfileOf(c.kind, c.longForms));
    // The flags a device binds with depend on the drive kind alone; the long-form support is only
    // found out by a request.
    EXPECT_EQ(hosted.Extension().DriveFlags, c.flagsBound);
    PlaceAtBlockFive(hosted.drive);

    TAPE_GET_POSITION position{TAPE_LOGICAL_POSITION, 0, {}};
    RequestResult result = GetPosition(hosted, &position);
    EXPECT_EQ(result.status, TAPE_STATUS_SUCCESS);
    EXPECT_EQ(position.Offset.QuadPart, 5);
    EXPECT_EQ(position.Type, ULONG{TAPE_LOGICAL_POSITION});
    EXPECT_EQ(FormsSent(hosted.recorder), c.firstForms);
    EXPECT_EQ(hosted.Extension().DriveFlags, c.flagsLearnt);

    // TEST UNIT READY first, as the class driver sends it; then the forms,
    // each with failures handed back and a buffer of the form's size.
    const auto &commands = hosted.recorder.commands;
    // One more than the forms, for the TEST UNIT READY that leads every request.
    ASSERT_EQ(commands.size(), c.firstForms.size() + 1);
    EXPECT_TRUE(commands[0].ClassDriverTestUnitReady());
    EXPECT_EQ(commands[0].retryFlags, kDefaultRetries);
    for (size_t i = 1; i < commands.size(); i++) {
      const CommandTrace &sent = commands[i];
      const uint8_t form = sent.cdb[1];
      EXPECT_EQ(sent.cdb, (Bytes{0x34, form, 0, 0, 0, 0, 0, 0, 0, 0}));
      // Forms with bit 0x02 set (0x02 and 0x06) get a 32-byte buffer. Forms 0x00 and 0x01 get 20.
      EXPECT_EQ(sent.requestedLength, (form & 0x02) ? 32u : 20u);
      EXPECT_EQ(sent.direction, DataDirection::In);
      EXPECT_EQ(sent.retryFlags, ULONG{RETURN_ERRORS});
      EXPECT_EQ(sent.timeoutSeconds, ULONG{LTO_DEFAULT_TIMEOUT});
      EXPECT_EQ(sent.srbFlags, kDefaultSrbFlags);
    }

    // The next request starts with the form that worked, at once.
    position = TAPE_GET_POSITION{TAPE_LOGICAL_POSITION, 0, {}};
    EXPECT_EQ(GetPosition(hosted, &position).status, TAPE_STATUS_SUCCESS);
    EXPECT_EQ(position.Offset.QuadPart, 5);
    // The learnt flags now rule out every refused form, so the second request sends only the last
    // form of the first.
    EXPECT_EQ(FormsSent(hosted.recorder), Bytes{c.firstForms.back()});
    EXPECT_EQ(hosted.Extension().DriveFlags, c.flagsLearnt);
  }
}

// An absolute position is always asked with form 0x01 and a 20-byte buffer. It works even on a
// drive that refuses the long forms, and it clears no flag bit.
TEST(GetPosition, AbsolutePositionUsesForm01AndLeavesTheFlagsAlone) {
  HostedDrive hosted(ProfileOf(sim::DriveKind::Morvale, sim::FormSupport::Refused));
  PlaceAtBlockFive(hosted.drive);
  TAPE_GET_POSITION position{TAPE_ABSOLUTE_POSITION, 0, {}};
  EXPECT_EQ(GetPosition(hosted, &position).status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(position.Offset.QuadPart, 5);
  EXPECT_EQ(FormsSent(hosted.recorder), Bytes{0x01});
  EXPECT_EQ(hosted.recorder.commands.back().requestedLength, 20u);
  EXPECT_EQ(hosted.Extension().DriveFlags, kBothForms);
}

TEST(GetPosition, ARefusedShortFormEndsTheRequestWithTheDrivesStatus) {
  HostedDrive hosted(ProfileOf(sim::DriveKind::Morvale, sim::FormSupport::Refused));
  // The profile refuses the long forms and this hook refuses both short ones with ILLEGAL REQUEST,
  // so every form this request can try is refused.
  hosted.hook = AnswerReadPosition({0x00, 0x01}, [](const ScsiCommand &) {
    return CheckCondition(SCSI_SENSE_ILLEGAL_REQUEST, 0x24);
  });
  TAPE_GET_POSITION position{TAPE_LOGICAL_POSITION, 0, {}};
  EXPECT_EQ(GetPosition(hosted, &position).status, TAPE_STATUS_INVALID_DEVICE_REQUEST);
  // The request walks 0x06, 0x02 and 0x00, clearing both bits on the way. The last refusal's
  // status becomes the request's.
  EXPECT_EQ(FormsSent(hosted.recorder), (Bytes{0x06, 0x02, 0x00}));
  EXPECT_EQ(hosted.Extension().DriveFlags, 0u);

  // Form 0x00 is not given up: the next request tries it again, once.
  EXPECT_EQ(GetPosition(hosted, &position).status, TAPE_STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(FormsSent(hosted.recorder), Bytes{0x00});

  // A fresh device still holds kBothForms. Its absolute request sends only 0x01, and that form's
  // refusal leaves the flags as they were bound.
  HostedDrive fresh;
  fresh.hook = hosted.hook;
  position.Type = TAPE_ABSOLUTE_POSITION;
  EXPECT_EQ(GetPosition(fresh, &position).status, TAPE_STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(FormsSent(fresh.recorder), Bytes{0x01});
  EXPECT_EQ(fresh.Extension().DriveFlags, kBothForms);
}

TEST(GetPosition, OnlyRefusalAndOverrunFallBack) {
  struct Case {
    const char *name;
    uint8_t form;
    ScsiResult answer;
    TAPE_STATUS status;
  };
  // A BUSY status carries no sense data, unlike the check conditions below.
  ScsiResult busy;
  busy.status = SCSISTAT_BUSY;
  const Case cases[] = {
      // clang-format off
      {"medium error on 0x06", 0x06, CheckCondition(SCSI_SENSE_MEDIUM_ERROR, 0x11), TAPE_STATUS_DEVICE_DATA_ERROR},
      {"not ready on 0x06", 0x06, CheckCondition(SCSI_SENSE_NOT_READY, 0x04, 0x01), TAPE_STATUS_DEVICE_NOT_READY},
      {"busy on 0x06", 0x06, busy, TAPE_STATUS_DEVICE_BUSY},
      {"reset on 0x06", 0x06, CheckCondition(SCSI_SENSE_UNIT_ATTENTION, 0x29), TAPE_STATUS_BUS_RESET},
      {"hardware error on 0x02", 0x02, CheckCondition(SCSI_SENSE_HARDWARE_ERROR, 0x44), TAPE_STATUS_IO_DEVICE_ERROR},
      {"overrun on 0x00", 0x00, Overrun(), TAPE_STATUS_DATA_OVERRUN},
      // clang-format on
  };
  // Any failure that is not a refusal or an overrun ends the request on the form the flags chose.
  // No other form is sent, the flags stay, and the offset stays 0. An overrun on 0x00 also ends
  // it, because 0x00 has nothing to fall back to.
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    // Lead the request to the form under test.
    HostedDrive hosted;
    // Sets the flags so that the request's first form is the one under test.
    const ULONG flags = c.form == 0x06 ? kBothForms : c.form == 0x02 ? LTO_FLAG_READPOS_LONG : 0;
    hosted.Extension().DriveFlags = flags;
    hosted.hook = AnswerReadPosition({c.form}, [&](const ScsiCommand &) { return c.answer; });
    TAPE_GET_POSITION position{TAPE_LOGICAL_POSITION, 0, {}};
    EXPECT_EQ(GetPosition(hosted, &position).status, c.status);
    EXPECT_EQ(FormsSent(hosted.recorder), Bytes{c.form});
    EXPECT_EQ(hosted.Extension().DriveFlags, flags);
    EXPECT_EQ(position.Offset.QuadPart, 0);
  }
}

TEST(GetPosition, RefusalOfForm02FallsBackToForm00) {
  HostedDrive hosted(ProfileOf(sim::DriveKind::Morvale, sim::FormSupport::Refused));
  // With only the LONG bit set, the request begins at 0x02. Its refusal clears that bit and 0x00
  // answers.
  hosted.Extension().DriveFlags = LTO_FLAG_READPOS_LONG;
  PlaceAtBlockFive(hosted.drive);
  TAPE_GET_POSITION position{TAPE_LOGICAL_POSITION, 0, {}};
  EXPECT_EQ(GetPosition(hosted, &position).status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(position.Offset.QuadPart, 5);
  EXPECT_EQ(FormsSent(hosted.recorder), (Bytes{0x02, 0x00}));
  EXPECT_EQ(hosted.Extension().DriveFlags, 0u);
}

// A 20-byte short-form answer: byte 0 holds the flags, bytes 4 to 7 the first block and bytes 8 to
// 11 the last block, most significant byte first. For example {0x12, 0x34, 0x56, 0x78} reads as
// 0x12345678.
Bytes ShortForm(uint8_t flags, Bytes first, Bytes last = {0, 0, 0, 0}) {
  Bytes data(20, 0);
  data[0] = flags;
  std::copy(first.begin(), first.end(), data.begin() + 4);
  std::copy(last.begin(), last.end(), data.begin() + 8);
  return data;
}

// A 32-byte long-form answer with the 64-bit object number in bytes 8 to 15, most significant byte
// first. The 0xCC filling after it shows up if the parser reads past the number.
Bytes LongForm(uint8_t flags, Bytes objectNumber) {
  Bytes data(32, 0);
  data[0] = flags;
  data[4] = 0x01;  // partition: not a part of the position
  std::copy(objectNumber.begin(), objectNumber.end(), data.begin() + 8);
  std::fill(data.begin() + 16, data.end(), 0xCC);
  return data;
}

TEST(GetPosition, AnswersAreReadByTheLayoutOfTheirForm) {
  struct Case {
    const char *name;
    ULONG type;
    ULONG flags;  // of the device: picks the form
    Bytes answer;
    TAPE_STATUS status;
    LONGLONG offset;
  };
  // Read unsigned, four 0xFF bytes give 4294967295, not -1.
  const Bytes max32{0xFF, 0xFF, 0xFF, 0xFF};
  // Flags bit 0x04 marks the position unknown in both layouts, with or without 0x80, and gives
  // IO_DEVICE_ERROR. A short answer needs all of bytes 4 to 7: 7 bytes fail, while 8 bytes give
  // block 7. A 12-byte long answer ends before byte 15 and fails.
  const Case cases[] = {
      // clang-format off
      {"short form is unsigned", TAPE_LOGICAL_POSITION, 0, ShortForm(0x00, max32), TAPE_STATUS_SUCCESS, 4294967295LL},
      {"short form takes the first block", TAPE_ABSOLUTE_POSITION, kBothForms, ShortForm(0x80, {0x12, 0x34, 0x56, 0x78}, {0x01, 0x02, 0x03, 0x04}), TAPE_STATUS_SUCCESS, 0x12345678},
      {"long form keeps all 64 bits", TAPE_LOGICAL_POSITION, kBothForms, LongForm(0x00, {0x80, 0, 0, 0, 0, 0, 0, 0x01}), TAPE_STATUS_SUCCESS, static_cast<LONGLONG>(0x8000000000000001ULL)},
      {"long form 0x02", TAPE_LOGICAL_POSITION, LTO_FLAG_READPOS_LONG, LongForm(0x40, {0, 0, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06}), TAPE_STATUS_SUCCESS, 0x010203040506LL},
      {"short form, block position unknown", TAPE_LOGICAL_POSITION, 0, ShortForm(0x04, {0, 0, 0, 9}), TAPE_STATUS_IO_DEVICE_ERROR, 0},
      {"absolute, block position unknown", TAPE_ABSOLUTE_POSITION, 0, ShortForm(0x84, {0, 0, 0, 9}), TAPE_STATUS_IO_DEVICE_ERROR, 0},
      {"long form, block position unknown", TAPE_LOGICAL_POSITION, kBothForms, LongForm(0x04, {0, 0, 0, 0, 0, 0, 0, 9}), TAPE_STATUS_IO_DEVICE_ERROR, 0},
      {"long answer that stops before the position", TAPE_LOGICAL_POSITION, kBothForms, Bytes(12, 0), TAPE_STATUS_IO_DEVICE_ERROR, 0},
      {"short answer that stops before the position", TAPE_LOGICAL_POSITION, 0, Bytes{0, 0, 0, 0, 0, 0, 7}, TAPE_STATUS_IO_DEVICE_ERROR, 0},
      {"short answer that holds the position", TAPE_LOGICAL_POSITION, 0, Bytes{0, 0, 0, 0, 0, 0, 0, 7}, TAPE_STATUS_SUCCESS, 7},
      // clang-format on
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HostedDrive hosted;
    hosted.Extension().DriveFlags = c.flags;
    const Bytes answer = c.answer;
    hosted.hook = AnswerReadPosition(
        {0x00, 0x01, 0x02, 0x06},
        [answer](const ScsiCommand &command) { return AnswerData(command, answer); });
    // The 0x77 partition and the -5 offset are stale values. The driver must clear the partition
    // and set the offset, to 0 on failure.
    TAPE_GET_POSITION position{c.type, 0x77, {}};
    position.Offset.QuadPart = -5;
    EXPECT_EQ(GetPosition(hosted, &position).status, c.status);
    EXPECT_EQ(position.Offset.QuadPart, c.offset);
    EXPECT_EQ(position.Partition, 0u);
    EXPECT_EQ(position.Type, c.type);
    EXPECT_EQ(FormsSent(hosted.recorder).size(), 1u);
  }
}

TEST(GetPosition, ADriveThatLostItsPlaceGivesNoPosition) {
  // A drive with long forms and one outside the table must both report the lost place.
  for (auto kind : {sim::DriveKind::Morvale, sim::DriveKind::Unknown}) {
    HostedDrive hosted(sim::Profile::For(kind));
    PlaceAtBlockFive(hosted.drive);
    hosted.drive.State().positionUnknown = true;
    TAPE_GET_POSITION position{TAPE_LOGICAL_POSITION, 0, {}};
    EXPECT_EQ(GetPosition(hosted, &position).status, TAPE_STATUS_IO_DEVICE_ERROR);
    EXPECT_EQ(position.Offset.QuadPart, 0);
    // Rewinding tells the drive where it is again.
    EXPECT_EQ(SetPosition(hosted, TAPE_REWIND).status, TAPE_STATUS_SUCCESS);
    EXPECT_EQ(LogicalPosition(hosted), 0);
  }
}

TEST(GetPosition, OtherTypesAreRefusedAtCallZeroWithTheRecordCleared) {
  for (ULONG type : {ULONG{TAPE_PSEUDO_LOGICAL_POSITION}, 3u, 0x80000000u, 0xFFFFFFFFu}) {
    SCOPED_TRACE(type);
    HostedDrive hosted;
    TAPE_GET_POSITION position{type, 0x1234, {}};
    position.Offset.QuadPart = 0x0102030405060708LL;
    RequestResult result = GetPosition(hosted, &position);
    EXPECT_EQ(result.status, TAPE_STATUS_NOT_IMPLEMENTED);
    // Refused at call zero: one call and no command, not even TEST UNIT READY. The partition and
    // offset are cleared, and the type is left as given.
    EXPECT_EQ(result.calls, 1u);
    EXPECT_EQ(result.commands, 0u);
    EXPECT_EQ(position.Type, type);
    EXPECT_EQ(position.Partition, 0u);
    EXPECT_EQ(position.Offset.QuadPart, 0);
  }
}

TEST(GetPosition, AFailedTestUnitReadyEndsTheRequest) {
  sim::Profile profile;
  profile.cartridgeLoaded = false;
  HostedDrive hosted(profile);
  TAPE_GET_POSITION position{TAPE_LOGICAL_POSITION, 9, {}};
  RequestResult result = GetPosition(hosted, &position);
  // With no cartridge, TEST UNIT READY fails and no form is tried, so the bound flags stay.
  EXPECT_EQ(result.status, TAPE_STATUS_NO_MEDIA);
  EXPECT_EQ(result.calls, 1u);
  EXPECT_EQ(result.commands, 1u);
  EXPECT_EQ(position.Partition, 0u);
  EXPECT_EQ(hosted.Extension().DriveFlags, kBothForms);
}

TEST(GetPosition, ANewCartridgeIsReportedOnceAndThenReadAtItsBeginning) {
  HostedDrive hosted;
  hosted.drive.InsertCartridge({});
  EXPECT_EQ(LogicalPosition(hosted), 0);
  const auto &commands = hosted.recorder.commands;
  // The first TEST UNIT READY reports MEDIA_CHANGED. The class driver's retry succeeds, and then
  // one READ POSITION is sent, making three commands.
  ASSERT_EQ(commands.size(), 3u);
  EXPECT_EQ(commands[0].status, TAPE_STATUS_MEDIA_CHANGED);
  EXPECT_EQ(commands[1].attempt, 1u);  // the class driver's retry
  EXPECT_EQ(commands[1].status, TAPE_STATUS_SUCCESS);
}

TEST(GetPosition, NoBufferEndsTheRequestAndWhatWasLearntStays) {
  HostedDrive hosted(ProfileOf(sim::DriveKind::Morvale, sim::FormSupport::Refused));
  // Only allocation 0 is granted. Form 0x06 gets its buffer and is refused, clearing its bit. The
  // fall back to 0x02 needs a second buffer, is refused one, and ends the request, so the LONG bit
  // stays.
  hosted.device->SetAllocationPolicy([](ULONG index, ULONG) { return index == 0; });
  TAPE_GET_POSITION position{TAPE_LOGICAL_POSITION, 0, {}};
  EXPECT_EQ(GetPosition(hosted, &position).status, TAPE_STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(FormsSent(hosted.recorder), Bytes{0x06});
  EXPECT_EQ(hosted.Extension().DriveFlags, ULONG{LTO_FLAG_READPOS_LONG});

  // The second request would begin at 0x02, but with every allocation refused only the TEST UNIT
  // READY goes out.
  hosted.device->SetAllocationPolicy([](ULONG, ULONG) { return false; });
  EXPECT_EQ(GetPosition(hosted, &position).status, TAPE_STATUS_INSUFFICIENT_RESOURCES);
  EXPECT_EQ(hosted.recorder.commands.size(), 1u);  // TEST UNIT READY only
}

// The routine called directly, at the step under test.
struct DirectCall {
  // The device starts with both long forms allowed. 0xA5A5A5A5 in Unused marks a field the routine
  // must never write.
  LTO_MINITAPE_EXTENSION extension{kBothForms, BusTypeScsi, LTO_TAPEALERT_UNPROBED};
  LTO_COMMAND_EXTENSION command{LTO_READPOS_UNCHOSEN, 0xA5A5A5A5};
  TAPE_GET_POSITION position{TAPE_LOGICAL_POSITION, 0, {}};
  platform::RequestBlock block;
  ULONG retry = kDefaultRetries;

  TAPE_STATUS Call(ULONG number, TAPE_STATUS last) {
    // Reset before each call, so each check sees only what this call set.
    retry = kDefaultRetries;
    // The routine runs as linked or from the image, in the calling convention that build expects.
    return LTO_UNDER_TEST(LtoGetPosition)(&extension, &command, &position, &block.srb, number, last,
                                          &retry);
  }
};

TEST(GetPosition, CallOneSendsAFormWhateverTheLastStatus) {
  for (TAPE_STATUS last : {TAPE_STATUS_SUCCESS, TAPE_STATUS_CALLBACK, TAPE_STATUS_NO_MEDIA,
                           TAPE_STATUS_INVALID_DEVICE_REQUEST, TAPE_STATUS_DATA_OVERRUN}) {
    DirectCall direct;
    // At call one the form comes from the flags alone. kBothForms picks 0x06 with a 32-byte
    // buffer, errors are returned, and the flags are not touched.
    EXPECT_EQ(direct.Call(1, last), TAPE_STATUS_SEND_SRB_AND_CALLBACK);
    EXPECT_EQ(direct.command.ReadPositionForm, 0x06u);
    EXPECT_EQ(direct.block.srb.Cdb[1], 0x06);
    EXPECT_EQ(direct.block.srb.DataTransferLength, 32u);
    EXPECT_EQ(direct.retry, ULONG{RETURN_ERRORS});
    EXPECT_EQ(direct.extension.DriveFlags, kBothForms);
    EXPECT_EQ(direct.command.Unused, 0xA5A5A5A5u);
  }
}

TEST(GetPosition, CallZeroMarksTheFormUnchosenAndTouchesNoFlags) {
  DirectCall direct;
  direct.command.ReadPositionForm = 0x02;
  direct.position.Partition = 3;
  // Call zero asks for TEST UNIT READY, resets the form to unchosen and clears the partition. It
  // leaves the retry flags at their default.
  EXPECT_EQ(direct.Call(0, TAPE_STATUS_INVALID_DEVICE_REQUEST), TAPE_STATUS_CHECK_TEST_UNIT_READY);
  EXPECT_EQ(direct.command.ReadPositionForm, ULONG{LTO_READPOS_UNCHOSEN});
  EXPECT_EQ(direct.command.Unused, 0xA5A5A5A5u);
  EXPECT_EQ(direct.position.Partition, 0u);
  EXPECT_EQ(direct.extension.DriveFlags, kBothForms);
  EXPECT_EQ(direct.retry, kDefaultRetries);
}

TEST(GetPosition, FallBackKeepsOtherDriveFlagBits) {
  // Only the two form bits are the routine's. No drive has other bits today; one added
  // later must survive a fallback.
  DirectCall direct;
  // Worked trace: at call 2, a refusal of 0x06 clears only the TCLP bit and sends 0x02. At call 3,
  // an overrun of 0x02 clears the LONG bit and sends 0x00 with a 20-byte buffer. Bits 0x8001
  // survive both steps.
  direct.extension.DriveFlags = kBothForms | 0x8001;
  direct.command.ReadPositionForm = 0x06;
  EXPECT_EQ(direct.Call(2, TAPE_STATUS_INVALID_DEVICE_REQUEST), TAPE_STATUS_SEND_SRB_AND_CALLBACK);
  EXPECT_EQ(direct.extension.DriveFlags, ULONG{LTO_FLAG_READPOS_LONG | 0x8001});
  EXPECT_EQ(direct.block.srb.Cdb[1], 0x02);
  EXPECT_EQ(direct.Call(3, TAPE_STATUS_DATA_OVERRUN), TAPE_STATUS_SEND_SRB_AND_CALLBACK);
  EXPECT_EQ(direct.extension.DriveFlags, 0x8001u);
  EXPECT_EQ(direct.block.srb.Cdb[1], 0x00);
  EXPECT_EQ(direct.block.srb.DataTransferLength, 20u);
}

}  // namespace
}  // namespace tape::testing
