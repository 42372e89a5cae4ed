// Load, unload, tension, lock, erase, marks, status and partitioning,
// through the host and the simulated drive.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "host/platform.h"
#include "tests/motion_support.h"

namespace tape::testing {
namespace {

using Action = std::function<RequestResult(HostedDrive &)>;

// One request that sends a single command without data: the action that issues it, the six command
// bytes expected, the time-out in seconds and the status the request should end with.
struct CommandCase {
  const char *name;
  Action run;
  Bytes cdb;
  ULONG timeout;
  // Only the setmark cases override this, since the simulated drive refuses setmarks and the
  // mapped refusal becomes the request's status.
  TAPE_STATUS status = TAPE_STATUS_SUCCESS;  // the drive's answer, mapped
};

// One command without data, sent as built at call 0, with failures left to
// end the request in the class driver.
void ExpectSingleCommand(const CommandCase &c) {
  SCOPED_TRACE(c.name);
  HostedDrive hosted;
  // Each case gets a fresh HostedDrive, so no position, lock or tape contents carry over from an
  // earlier case.
  RequestResult result = c.run(hosted);
  EXPECT_EQ(result.status, c.status);
  // A refused command ends the request in the class driver.
  EXPECT_EQ(result.calls, c.status == TAPE_STATUS_SUCCESS ? 2u : 1u);
  // ASSERT rather than EXPECT, so that commands[0] is never read when nothing was recorded.
  ASSERT_EQ(hosted.recorder.commands.size(), 1u);
  const CommandTrace &sent = hosted.recorder.commands[0];
  // Call number 0 means the command was built on the routine's first call, with no probing command
  // before it.
  EXPECT_EQ(sent.callNumber, 0u);
  EXPECT_EQ(sent.cdb, c.cdb);
  EXPECT_EQ(sent.timeoutSeconds, c.timeout);
  // Zero length together with no direction shows the request carries no data buffer.
  EXPECT_EQ(sent.requestedLength, 0u);
  EXPECT_EQ(sent.direction, DataDirection::None);
  EXPECT_EQ(sent.srbFlags, kDefaultSrbFlags);
  // The routine must not ask for errors to be handed back; GetStatus is the contrast, where the
  // retry flags are exactly RETURN_ERRORS.
  EXPECT_EQ(sent.retryFlags & RETURN_ERRORS, 0u);
}

// The lambda copies operation and immediate, so each action can run long after this call returns.
Action PrepareRun(ULONG operation, BOOLEAN immediate) {
  return [=](HostedDrive &hosted) { return Prepare(hosted, operation, immediate); };
}

// The TAPE_ERASE is built inside the lambda, so each run hands the host its own request structure.
Action EraseRun(ULONG type, BOOLEAN immediate) {
  return [=](HostedDrive &hosted) {
    TAPE_ERASE erase{type, immediate};
    return hosted.Run(Request::Erase, &erase);
  };
}

// Forwards to WriteMarksRequest, turning its parameters into an Action that a table can hold.
Action MarksRun(ULONG type, ULONG count, BOOLEAN immediate) {
  return [=](HostedDrive &hosted) { return WriteMarksRequest(hosted, type, count, immediate); };
}

// Load, unload and tension share opcode 0x1B, told apart by byte 4 (1, 0 and 3), with Immediate as
// bit 0 of byte 1; any nonzero BOOLEAN, such as 0x80, gives 0x01. Lock and unlock use 0x1E with
// byte 4 set to 1 or 0, under a 180-second time-out.
TEST(Prepare, EachOperationSendsItsCommandWithItsTimeOut) {
  const CommandCase cases[] = {
      {"load immediate", PrepareRun(TAPE_LOAD, TRUE), {0x1B, 0x01, 0, 0, 0x01, 0}, 2400},
      {"load", PrepareRun(TAPE_LOAD, FALSE), {0x1B, 0x00, 0, 0, 0x01, 0}, 2400},
      {"any nonzero Immediate", PrepareRun(TAPE_LOAD, 0x80), {0x1B, 0x01, 0, 0, 0x01, 0}, 2400},
      {"unload", PrepareRun(TAPE_UNLOAD, FALSE), {0x1B, 0x00, 0, 0, 0x00, 0}, 2400},
      {"unload immediate", PrepareRun(TAPE_UNLOAD, TRUE), {0x1B, 0x01, 0, 0, 0x00, 0}, 2400},
      {"tension", PrepareRun(TAPE_TENSION, FALSE), {0x1B, 0x00, 0, 0, 0x03, 0}, 3000},
      {"tension immediate", PrepareRun(TAPE_TENSION, TRUE), {0x1B, 0x01, 0, 0, 0x03, 0}, 3000},
      {"lock", PrepareRun(TAPE_LOCK, FALSE), {0x1E, 0x00, 0, 0, 0x01, 0}, 180},
      {"unlock", PrepareRun(TAPE_UNLOCK, FALSE), {0x1E, 0x00, 0, 0, 0x00, 0}, 180},
  };
  for (const CommandCase &c : cases) ExpectSingleCommand(c);
}

// Byte 1 carries long as bit 0 and immediate as bit 1, so a long immediate erase gives 0x03 and a
// short plain one 0x00; both types share the 19800-second time-out.
TEST(Erase, ShortAndLongSendEraseWithTheLongTimeOut) {
  const CommandCase cases[] = {
      {"long immediate", EraseRun(TAPE_ERASE_LONG, TRUE), {0x19, 0x03, 0, 0, 0, 0}, 19800},
      {"long", EraseRun(TAPE_ERASE_LONG, FALSE), {0x19, 0x01, 0, 0, 0, 0}, 19800},
      {"short", EraseRun(TAPE_ERASE_SHORT, FALSE), {0x19, 0x00, 0, 0, 0, 0}, 19800},
      {"short immediate", EraseRun(TAPE_ERASE_SHORT, TRUE), {0x19, 0x02, 0, 0, 0, 0}, 19800},
  };
  for (const CommandCase &c : cases) ExpectSingleCommand(c);
}

// The count goes big-endian into bytes 2 to 4, so 0x123456 gives 12 34 56 and 0x0100 gives 00 01
// 00. Setmarks set bit 1 of byte 1 and immediate sets bit 0, so setmarks immediate gives 0x03.
TEST(WriteMarks, MarksAndCountGoIntoWriteFilemarksUnderTheDefaultTimeOut) {
  const CommandCase cases[] = {
      // clang-format off
      // Sent as asked; an LTO drive refuses setmarks.
      {"setmarks", MarksRun(TAPE_SETMARKS, 0x123456, FALSE), {0x10, 0x02, 0x12, 0x34, 0x56, 0}, 4200, TAPE_STATUS_INVALID_DEVICE_REQUEST},
      {"setmarks immediate", MarksRun(TAPE_SETMARKS, 1, TRUE), {0x10, 0x03, 0, 0, 0x01, 0}, 4200, TAPE_STATUS_INVALID_DEVICE_REQUEST},
      {"filemarks", MarksRun(TAPE_FILEMARKS, 2, FALSE), {0x10, 0x00, 0, 0, 0x02, 0}, 4200},
      {"filemarks immediate", MarksRun(TAPE_FILEMARKS, 0x0100, TRUE), {0x10, 0x01, 0, 0x01, 0, 0}, 4200},
      {"no filemarks", MarksRun(TAPE_FILEMARKS, 0, FALSE), {0x10, 0x00, 0, 0, 0, 0}, 4200},
      // clang-format on
  };
  for (const CommandCase &c : cases) ExpectSingleCommand(c);
}

// Three count bytes hold at most 0xFFFFFF. At 0x1000000 and above the routine refuses with
// INVALID_PARAMETER and leaves the command bytes untouched.
TEST(WriteMarks, TheLargestCountIsSentWholeAndALargerOneIsRefused) {
  // Called directly: a drive would have to record sixteen million marks.
  for (auto [count, status, bytes] :
       {std::tuple{0xFFFFFFu, TAPE_STATUS_SEND_SRB_AND_CALLBACK, Bytes{0xFF, 0xFF, 0xFF}},
        {0x1000000u, TAPE_STATUS_INVALID_PARAMETER, Bytes{0xEE, 0xEE, 0xEE}},
        {0xFFFFFFFFu, TAPE_STATUS_INVALID_PARAMETER, Bytes{0xEE, 0xEE, 0xEE}}}) {
    SCOPED_TRACE(count);
    platform::RequestBlock block;
    // The 0xEE fill shows which command bytes the routine wrote and which it left alone.
    std::memset(block.srb.Cdb, 0xEE, sizeof(block.srb.Cdb));
    TAPE_WRITE_MARKS marks{TAPE_FILEMARKS, count, FALSE};
    // The retry flags are checked afterwards to show that WriteMarks never touches them, whether
    // it accepts or refuses the count.
    ULONG retry = kDefaultRetries;
    EXPECT_EQ(LTO_UNDER_TEST(LtoWriteMarks)(nullptr, nullptr, &marks, &block.srb, 0,
                                            TAPE_STATUS_SUCCESS, &retry),
              status);
    EXPECT_EQ(Bytes(block.srb.Cdb + 2, block.srb.Cdb + 5), bytes);
    EXPECT_EQ(retry, kDefaultRetries);
  }
}

// Each of these is refused on its first call before any command is built, so the request makes one
// call and sends nothing.
TEST(Requests, OutOfRangeRequestsAreRefusedAtCallZeroWithNothingSent) {
  struct Refusal {
    const char *name;
    Action run;
    TAPE_STATUS status;
  };
  const Refusal cases[] = {
      // clang-format off
      {"lock immediate", PrepareRun(TAPE_LOCK, TRUE), TAPE_STATUS_NOT_IMPLEMENTED},
      {"unlock immediate", PrepareRun(TAPE_UNLOCK, TRUE), TAPE_STATUS_NOT_IMPLEMENTED},
      {"format", PrepareRun(TAPE_FORMAT, FALSE), TAPE_STATUS_NOT_IMPLEMENTED},
      {"format immediate", PrepareRun(TAPE_FORMAT, TRUE), TAPE_STATUS_NOT_IMPLEMENTED},
      {"operation 6", PrepareRun(6, FALSE), TAPE_STATUS_NOT_IMPLEMENTED},
      {"operation 0xFFFFFFFF", PrepareRun(0xFFFFFFFF, FALSE), TAPE_STATUS_NOT_IMPLEMENTED},
      {"erase type 2", EraseRun(2, FALSE), TAPE_STATUS_NOT_IMPLEMENTED},
      {"erase type 0xFFFFFFFF", EraseRun(0xFFFFFFFF, TRUE), TAPE_STATUS_NOT_IMPLEMENTED},
      {"short filemarks", MarksRun(TAPE_SHORT_FILEMARKS, 1, FALSE), TAPE_STATUS_NOT_IMPLEMENTED},
      {"long filemarks", MarksRun(TAPE_LONG_FILEMARKS, 1, FALSE), TAPE_STATUS_NOT_IMPLEMENTED},
      {"marks type 4", MarksRun(4, 1, FALSE), TAPE_STATUS_NOT_IMPLEMENTED},
      {"marks type 0xFFFFFFFF", MarksRun(0xFFFFFFFF, 0x1000000, FALSE), TAPE_STATUS_NOT_IMPLEMENTED},
      {"filemarks count 2^24", MarksRun(TAPE_FILEMARKS, 0x1000000, FALSE), TAPE_STATUS_INVALID_PARAMETER},
      {"setmarks count 0xFFFFFFFF", MarksRun(TAPE_SETMARKS, 0xFFFFFFFF, TRUE), TAPE_STATUS_INVALID_PARAMETER},
      {"create partition", [](HostedDrive &hosted) { return hosted.Run(Request::CreatePartition, nullptr); }, TAPE_STATUS_NOT_IMPLEMENTED},
      // clang-format on
  };
  for (const Refusal &c : cases) {
    SCOPED_TRACE(c.name);
    HostedDrive hosted;
    RequestResult result = c.run(hosted);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.calls, 1u);
    EXPECT_EQ(result.commands, 0u);
    EXPECT_EQ(hosted.drive.Received().size(), 1u);  // the binding's INQUIRY only
  }
}

// Every call number is tried, and each must leave the request block and the retry flags exactly as
// they were.
TEST(CreatePartition, RefusesAtEveryCallAndTouchesNothing) {
  // Calls past 0 come only from a class driver that ignores the refusal; it is refused again.
  for (ULONG call : std::initializer_list<ULONG>{0u, 1u, 2u, 63u}) {
    platform::RequestBlock block;
    std::memset(block.srb.Cdb, 0xEE, sizeof(block.srb.Cdb));
    // Copied byte for byte: an assignment need not copy the padding the
    // comparison reads.
    SCSI_REQUEST_BLOCK before;
    std::memcpy(&before, &block.srb, sizeof(before));
    ULONG retry = kDefaultRetries;
    EXPECT_EQ(LTO_UNDER_TEST(LtoCreatePartition)(nullptr, nullptr, nullptr, &block.srb, call,
                                                 TAPE_STATUS_SUCCESS, &retry),
              TAPE_STATUS_NOT_IMPLEMENTED);
    // memcmp covers the whole structure, padding included, so any write into the block shows.
    EXPECT_EQ(std::memcmp(&before, &block.srb, sizeof(before)), 0);
    EXPECT_EQ(retry, kDefaultRetries);
  }
}

// TapeError is handed statuses that a drive error could map to, and it must change none of them.
TEST(TapeError, LeavesTheStatusAndTheRequestBlockAlone) {
  for (TAPE_STATUS status : {TAPE_STATUS_NO_MEDIA, TAPE_STATUS_FILEMARK_DETECTED,
                             TAPE_STATUS_INVALID_DEVICE_REQUEST, TAPE_STATUS_DATA_OVERRUN}) {
    platform::RequestBlock block;
    std::memset(block.srb.Cdb, 0x5A, sizeof(block.srb.Cdb));
    // Copied byte for byte: an assignment need not copy the padding the
    // comparison reads.
    SCSI_REQUEST_BLOCK before;
    std::memcpy(&before, &block.srb, sizeof(before));
    // The extension starts with a flag set, so any clearing of DriveFlags would show.
    LTO_MINITAPE_EXTENSION extension{LTO_FLAG_READPOS_TCLP, BusTypeScsi, 0};
    TAPE_STATUS reported = status;
    LTO_UNDER_TEST(LtoTapeError)(&extension, &block.srb, &reported);
    EXPECT_EQ(reported, status);
    EXPECT_EQ(std::memcmp(&before, &block.srb, sizeof(before)), 0);
    EXPECT_EQ(extension.DriveFlags, ULONG{LTO_FLAG_READPOS_TCLP});
  }
}

// A ready drive sees just the class driver's TEST UNIT READY, sent with RETURN_ERRORS so that its
// failure reaches the routine.
TEST(GetStatus, AReadyDriveAnswersSuccessAfterTestUnitReady) {
  HostedDrive hosted;
  RequestResult result = hosted.Run(Request::GetStatus, nullptr);
  EXPECT_EQ(result.status, TAPE_STATUS_SUCCESS);
  ASSERT_EQ(hosted.recorder.commands.size(), 1u);
  EXPECT_TRUE(hosted.recorder.commands[0].ClassDriverTestUnitReady());
  EXPECT_EQ(hosted.recorder.commands[0].retryFlags, ULONG{RETURN_ERRORS});
}

// Unlike the refusals further down, a failed TEST UNIT READY comes back to the routine as a second
// call, and that call passes the failure on.
TEST(GetStatus, TheFailedTestUnitReadyIsTheRequestsResult) {
  struct Case {
    const char *name;
    std::function<void(sim::SimDrive &)> setUp;
    TAPE_STATUS status;
  };
  const Case cases[] = {
      {"no medium", [](sim::SimDrive &drive) { drive.RemoveCartridge(); }, TAPE_STATUS_NO_MEDIA},
      {"unloaded", [](sim::SimDrive &drive) { drive.State().loaded = false; },
       TAPE_STATUS_DEVICE_NOT_READY},
      // RETURN_ERRORS alone asks for no unit attention retries.
      {"cartridge just inserted", [](sim::SimDrive &drive) { drive.InsertCartridge({}); },
       TAPE_STATUS_MEDIA_CHANGED},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HostedDrive hosted;
    c.setUp(hosted.drive);
    RequestResult result = hosted.Run(Request::GetStatus, nullptr);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.calls, 2u);  // the routine was called back with the failure
    EXPECT_EQ(result.commands, 1u);
  }
}

// Call 0 asks for a TEST UNIT READY and sets the retry flags to RETURN_ERRORS; call 1 returns the
// status it receives, whatever it is.
TEST(GetStatus, CallOneReturnsTheLastStatusUnchangedAndLaterCallsSucceed) {
  for (TAPE_STATUS last : {TAPE_STATUS_SUCCESS, TAPE_STATUS_NO_MEDIA, TAPE_STATUS_BUS_RESET,
                           TAPE_STATUS_DEVICE_NOT_READY, TAPE_STATUS_IO_TIMEOUT}) {
    platform::RequestBlock block;
    ULONG retry = kDefaultRetries;
    // Call 0 never reads the status it is given.
    EXPECT_EQ(LTO_UNDER_TEST(LtoGetStatus)(nullptr, nullptr, nullptr, &block.srb, 0, last, &retry),
              TAPE_STATUS_CHECK_TEST_UNIT_READY);
    EXPECT_EQ(retry, ULONG{RETURN_ERRORS});
    EXPECT_EQ(LTO_UNDER_TEST(LtoGetStatus)(nullptr, nullptr, nullptr, &block.srb, 1, last, &retry),
              last);
    // Call 1 ends the request, so call 2 comes only from a class driver that calls on.
    EXPECT_EQ(LTO_UNDER_TEST(LtoGetStatus)(nullptr, nullptr, nullptr, &block.srb, 2, last, &retry),
              TAPE_STATUS_SUCCESS);
  }
}

// While the medium is locked, unload is refused and the drive stays ready. After unlock, an
// immediate unload leaves the drive not ready, both at once and after the clock moves on; only a
// load makes it ready again, at position 0.
TEST(Prepare, LockedMediumStaysInTheDriveUntilUnlocked) {
  HostedDrive hosted;
  EXPECT_EQ(Prepare(hosted, TAPE_LOCK).status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(Prepare(hosted, TAPE_UNLOAD).status, TAPE_STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(hosted.Run(Request::GetStatus, nullptr).status, TAPE_STATUS_SUCCESS);

  EXPECT_EQ(Prepare(hosted, TAPE_UNLOCK).status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(Prepare(hosted, TAPE_UNLOAD, TRUE).status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(hosted.Run(Request::GetStatus, nullptr).status, TAPE_STATUS_DEVICE_NOT_READY);
  // Moving the clock shows the not-ready state comes from the unloaded medium and not from an
  // unload still running.
  hosted.clock.now += 60000;  // the immediate unload is over
  EXPECT_EQ(hosted.Run(Request::GetStatus, nullptr).status, TAPE_STATUS_DEVICE_NOT_READY);

  EXPECT_EQ(Prepare(hosted, TAPE_LOAD).status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(hosted.Run(Request::GetStatus, nullptr).status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(LogicalPosition(hosted), 0);
}

// Three blocks put the position at 3; both operations must bring it back to 0.
TEST(Prepare, LoadAndTensionRewind) {
  for (ULONG operation : std::initializer_list<ULONG>{TAPE_LOAD, TAPE_TENSION}) {
    HostedDrive hosted;
    WriteBlocks(hosted.drive, 3);
    EXPECT_EQ(LogicalPosition(hosted), 3);
    EXPECT_EQ(Prepare(hosted, operation).status, TAPE_STATUS_SUCCESS);
    EXPECT_EQ(LogicalPosition(hosted), 0);
  }
}

// The single recorded command is the load itself, refused by the empty drive.
TEST(Prepare, LoadWithoutACartridgeReportsNoMedia) {
  sim::Profile profile;
  profile.cartridgeLoaded = false;
  HostedDrive hosted(profile);
  EXPECT_EQ(Prepare(hosted, TAPE_LOAD).status, TAPE_STATUS_NO_MEDIA);
  EXPECT_EQ(hosted.recorder.commands.size(), 1u);
}

// Two blocks and three filemarks give five objects, with marks at indices 2 to 4, and position 5.
// The refused setmark adds nothing.
TEST(WriteMarks, MarksAreRecordedAtThePositionAndEndTheData) {
  HostedDrive hosted;
  WriteBlocks(hosted.drive, 2);
  EXPECT_EQ(WriteMarksRequest(hosted, TAPE_FILEMARKS, 3).status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(LogicalPosition(hosted), 5);
  // LTO drives write no setmarks.
  EXPECT_EQ(WriteMarksRequest(hosted, TAPE_SETMARKS, 1, TRUE).status,
            TAPE_STATUS_INVALID_DEVICE_REQUEST);
  const auto &tape = hosted.drive.State().tape;
  ASSERT_EQ(tape.Objects(), 5u);
  EXPECT_EQ(tape.At(2).kind, sim::TapeEntry::Filemark);
  EXPECT_EQ(tape.At(4).kind, sim::TapeEntry::Filemark);

  // A mark written in the middle of the data is its new end.
  EXPECT_EQ(SetPosition(hosted, TAPE_LOGICAL_BLOCK, 1).status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(WriteMarksRequest(hosted, TAPE_FILEMARKS, 1).status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(hosted.drive.State().tape.Objects(), 2u);
  EXPECT_EQ(LogicalPosition(hosted), 2);
}

// From five blocks at position 2, either erase leaves two objects, and end of data is then found
// at 2.
TEST(Erase, EraseEndsTheDataAtThePosition) {
  for (ULONG type : std::initializer_list<ULONG>{TAPE_ERASE_SHORT, TAPE_ERASE_LONG}) {
    HostedDrive hosted;
    WriteBlocks(hosted.drive, 5);
    EXPECT_EQ(SetPosition(hosted, TAPE_LOGICAL_BLOCK, 2).status, TAPE_STATUS_SUCCESS);
    TAPE_ERASE erase{type, FALSE};
    EXPECT_EQ(hosted.Run(Request::Erase, &erase).status, TAPE_STATUS_SUCCESS);
    EXPECT_EQ(hosted.drive.State().tape.Objects(), 2u);
    EXPECT_EQ(SetPosition(hosted, TAPE_SPACE_END_OF_DATA).status, TAPE_STATUS_SUCCESS);
    EXPECT_EQ(LogicalPosition(hosted), 2);
  }
}

// These refusals come from the drive itself, not from the routine: one command goes out and the
// request ends without a second call.
TEST(Requests, DriveRefusalsEndTheRequestWithTheClassDriversStatus) {
  struct Case {
    const char *name;
    std::function<void(sim::Profile &)> profile;
    Action run;
    TAPE_STATUS status;
  };
  // Each lambda changes one profile setting before the drive is built.
  auto writeProtected = [](sim::Profile &p) { p.writeProtected = true; };
  auto cleaning = [](sim::Profile &p) { p.cartridgeKind = sim::Medium::Cleaning; };
  auto empty = [](sim::Profile &p) { p.cartridgeLoaded = false; };
  const Case cases[] = {
      {"marks on a protected cartridge", writeProtected, MarksRun(TAPE_FILEMARKS, 1, FALSE),
       TAPE_STATUS_MEDIA_WRITE_PROTECTED},
      {"erase of a protected cartridge", writeProtected, EraseRun(TAPE_ERASE_LONG, FALSE),
       TAPE_STATUS_MEDIA_WRITE_PROTECTED},
      {"load of a cleaning cartridge", cleaning, PrepareRun(TAPE_LOAD, FALSE),
       TAPE_STATUS_CLEANER_CARTRIDGE_INSTALLED},
      {"erase of a cleaning cartridge", cleaning, EraseRun(TAPE_ERASE_SHORT, FALSE),
       TAPE_STATUS_CLEANER_CARTRIDGE_INSTALLED},
      {"marks without a cartridge", empty, MarksRun(TAPE_SETMARKS, 1, FALSE), TAPE_STATUS_NO_MEDIA},
      {"tension without a cartridge", empty, PrepareRun(TAPE_TENSION, TRUE), TAPE_STATUS_NO_MEDIA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    sim::Profile profile;
    c.profile(profile);
    HostedDrive hosted(profile);
    RequestResult result = c.run(hosted);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.calls, 1u);  // no call back after a failure
    EXPECT_EQ(result.commands, 1u);
    // An empty tape confirms that the refused command wrote nothing.
    EXPECT_TRUE(hosted.drive.State().tape.Empty());
  }
}

}  // namespace
}  // namespace tape::testing
