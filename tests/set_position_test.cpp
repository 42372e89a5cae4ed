// Position setting: REWIND, LOCATE and SPACE as built from each method, the
// refusals before anything is sent, and the tape moving as asked.
#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "host/platform.h"
#include "tests/motion_support.h"

namespace tape::testing {
namespace {

using sim::TapeEntry;

// A filemark, 400 blocks, two filemarks, a setmark and ten blocks, with the
// drive at block 300.
void LayOutTape(sim::SimDrive &drive) {
  // Entries are indexed from 0: the filemark at 0, blocks at 1 to 400, filemarks at 401 and 402,
  // the setmark at 403 and blocks at 404 to 413. End of data is therefore at 414.
  auto &tape = drive.State().tape;
  tape.Clear();
  tape.Append(TapeEntry{TapeEntry::Filemark, 0});
  tape.Append(TapeEntry{TapeEntry::Block, 512}, 400);
  tape.Append(TapeEntry{TapeEntry::Filemark, 0}, 2);
  tape.Append(TapeEntry{TapeEntry::Setmark, 0});
  tape.Append(TapeEntry{TapeEntry::Block, 512}, 10);
  drive.State().position = 300;
}

TEST(SetPosition, EachMethodSendsItsCommandWithItsTimeOut) {
  struct Case {
    const char *name;
    ULONG method;
    LONGLONG offset;
    BOOLEAN immediate;
    Bytes cdb;
    ULONG timeout;
    TAPE_STATUS status;  // from the tape laid out above
    uint64_t position;
  };
  const Case cases[] = {
      // clang-format off
      {"rewind immediate", TAPE_REWIND, 0, TRUE, {0x01, 0x01, 0, 0, 0, 0}, 2400, TAPE_STATUS_SUCCESS, 0},
      {"rewind ignores Offset", TAPE_REWIND, -9, FALSE, {0x01, 0x00, 0, 0, 0, 0}, 2400, TAPE_STATUS_SUCCESS, 0},
      {"absolute block 300 immediate", TAPE_ABSOLUTE_BLOCK, 300, TRUE, {0x2B, 0x05, 0, 0, 0, 0x01, 0x2C, 0, 0, 0}, 4200, TAPE_STATUS_SUCCESS, 300},
      {"absolute block 7", TAPE_ABSOLUTE_BLOCK, 7, FALSE, {0x2B, 0x04, 0, 0, 0, 0, 0x07, 0, 0, 0}, 4200, TAPE_STATUS_SUCCESS, 7},
      {"logical block 0x01020304", TAPE_LOGICAL_BLOCK, 0x01020304, FALSE, {0x2B, 0x00, 0, 0x01, 0x02, 0x03, 0x04, 0, 0, 0}, 4200, TAPE_STATUS_NO_DATA_DETECTED, 414},
      {"logical block 4294967295", TAPE_LOGICAL_BLOCK, 0xFFFFFFFFLL, FALSE, {0x2B, 0x00, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0}, 4200, TAPE_STATUS_NO_DATA_DETECTED, 414},
      {"logical block 0 immediate", TAPE_LOGICAL_BLOCK, 0, 0x40, {0x2B, 0x01, 0, 0, 0, 0, 0, 0, 0, 0}, 4200, TAPE_STATUS_SUCCESS, 0},
      {"end of data", TAPE_SPACE_END_OF_DATA, 0, FALSE, {0x11, 0x03, 0, 0, 0, 0}, 4200, TAPE_STATUS_SUCCESS, 414},
      {"end of data ignores Offset", TAPE_SPACE_END_OF_DATA, 0x123456, FALSE, {0x11, 0x03, 0, 0, 0, 0}, 4200, TAPE_STATUS_SUCCESS, 414},
      {"end of data ignores any Offset", TAPE_SPACE_END_OF_DATA, LLONG_MIN, FALSE, {0x11, 0x03, 0, 0, 0, 0}, 4200, TAPE_STATUS_SUCCESS, 414},
      {"5 blocks", TAPE_SPACE_RELATIVE_BLOCKS, 5, FALSE, {0x11, 0x00, 0, 0, 0x05, 0}, 4200, TAPE_STATUS_SUCCESS, 305},
      {"largest count", TAPE_SPACE_RELATIVE_BLOCKS, 0x7FFFFF, FALSE, {0x11, 0x00, 0x7F, 0xFF, 0xFF, 0}, 4200, TAPE_STATUS_FILEMARK_DETECTED, 402},
      {"smallest count", TAPE_SPACE_RELATIVE_BLOCKS, -0x800000, FALSE, {0x11, 0x00, 0x80, 0x00, 0x00, 0}, 4200, TAPE_STATUS_FILEMARK_DETECTED, 0},
      {"-1 filemarks", TAPE_SPACE_FILEMARKS, -1, FALSE, {0x11, 0x01, 0xFF, 0xFF, 0xFF, 0}, 4200, TAPE_STATUS_SUCCESS, 0},
      {"2 filemarks", TAPE_SPACE_FILEMARKS, 2, FALSE, {0x11, 0x01, 0, 0, 0x02, 0}, 4200, TAPE_STATUS_SUCCESS, 403},
      {"2 sequential filemarks", TAPE_SPACE_SEQUENTIAL_FMKS, 2, FALSE, {0x11, 0x02, 0, 0, 0x02, 0}, 4200, TAPE_STATUS_SUCCESS, 403},
      // Sent as asked; an LTO drive refuses to space over setmarks.
      {"1 setmark", TAPE_SPACE_SETMARKS, 1, FALSE, {0x11, 0x04, 0, 0, 0x01, 0}, 4200, TAPE_STATUS_INVALID_DEVICE_REQUEST, 300},
      {"-2 sequential setmarks", TAPE_SPACE_SEQUENTIAL_SMKS, -2, FALSE, {0x11, 0x05, 0xFF, 0xFF, 0xFE, 0}, 4200, TAPE_STATUS_INVALID_DEVICE_REQUEST, 300},
      // clang-format on
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    for (ULONG partition : std::initializer_list<ULONG>{0u, 7u}) {  // the partition is never sent
      HostedDrive hosted;
      LayOutTape(hosted.drive);
      // Partition 0 and partition 7 must produce the same CDB.
      TAPE_SET_POSITION request{c.method, partition, {}, c.immediate};
      request.Offset.QuadPart = c.offset;
      RequestResult result = hosted.Run(Request::SetPosition, &request);
      EXPECT_EQ(result.status, c.status);
      EXPECT_EQ(hosted.drive.State().position, c.position);
      ASSERT_EQ(hosted.recorder.commands.size(), 1u);
      const CommandTrace &sent = hosted.recorder.commands[0];
      EXPECT_EQ(sent.cdb, c.cdb);
      EXPECT_EQ(sent.timeoutSeconds, c.timeout);
      EXPECT_EQ(sent.requestedLength, 0u);
      EXPECT_EQ(sent.direction, DataDirection::None);
      // Retries stay enabled, with no request to have errors returned at once.
      EXPECT_EQ(sent.retryFlags & RETURN_ERRORS, 0u);
    }
  }
}

TEST(SetPosition, RequestsNoCommandCanCarryAreRefusedWithNothingSent) {
  struct Case {
    const char *name;
    ULONG method;
    LONGLONG offset;
    BOOLEAN immediate;
    TAPE_STATUS status;
  };
  // Each refusal must come on the first call and before any command reaches the drive, as the
  // checks on calls and commands below require.
  const Case cases[] = {
      {"pseudo-logical block", TAPE_PSEUDO_LOGICAL_BLOCK, 0, FALSE, TAPE_STATUS_NOT_IMPLEMENTED},
      {"pseudo-logical block immediate", TAPE_PSEUDO_LOGICAL_BLOCK, 0, TRUE,
       TAPE_STATUS_NOT_IMPLEMENTED},
      {"method 10", 10, 0, FALSE, TAPE_STATUS_NOT_IMPLEMENTED},
      {"method 0xFFFFFFFF", 0xFFFFFFFF, 0, TRUE, TAPE_STATUS_NOT_IMPLEMENTED},
      {"end of data immediate", TAPE_SPACE_END_OF_DATA, 0, TRUE, TAPE_STATUS_NOT_IMPLEMENTED},
      {"blocks immediate", TAPE_SPACE_RELATIVE_BLOCKS, 1, TRUE, TAPE_STATUS_NOT_IMPLEMENTED},
      {"filemarks immediate", TAPE_SPACE_FILEMARKS, 1, TRUE, TAPE_STATUS_NOT_IMPLEMENTED},
      {"sequential filemarks immediate", TAPE_SPACE_SEQUENTIAL_FMKS, 1, TRUE,
       TAPE_STATUS_NOT_IMPLEMENTED},
      {"setmarks immediate", TAPE_SPACE_SETMARKS, 1, TRUE, TAPE_STATUS_NOT_IMPLEMENTED},
      {"sequential setmarks immediate", TAPE_SPACE_SEQUENTIAL_SMKS, 1, 0x80,
       TAPE_STATUS_NOT_IMPLEMENTED},
      {"block 2^32", TAPE_LOGICAL_BLOCK, 0x100000000LL, FALSE, TAPE_STATUS_INVALID_PARAMETER},
      {"block -1", TAPE_ABSOLUTE_BLOCK, -1, TRUE, TAPE_STATUS_INVALID_PARAMETER},
      {"block of the lowest Offset", TAPE_LOGICAL_BLOCK, LLONG_MIN, FALSE,
       TAPE_STATUS_INVALID_PARAMETER},
      {"block of the highest Offset", TAPE_ABSOLUTE_BLOCK, LLONG_MAX, FALSE,
       TAPE_STATUS_INVALID_PARAMETER},
      {"space 2^23 blocks", TAPE_SPACE_RELATIVE_BLOCKS, 0x800000, FALSE,
       TAPE_STATUS_INVALID_PARAMETER},
      {"space -2^23-1 filemarks", TAPE_SPACE_FILEMARKS, -0x800001, FALSE,
       TAPE_STATUS_INVALID_PARAMETER},
      {"space 2^32+1 setmarks", TAPE_SPACE_SETMARKS, 0x100000001LL, FALSE,
       TAPE_STATUS_INVALID_PARAMETER},
      {"space the lowest Offset", TAPE_SPACE_SEQUENTIAL_FMKS, LLONG_MIN, FALSE,
       TAPE_STATUS_INVALID_PARAMETER},
      {"space the highest Offset", TAPE_SPACE_SEQUENTIAL_SMKS, LLONG_MAX, FALSE,
       TAPE_STATUS_INVALID_PARAMETER},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HostedDrive hosted;
    RequestResult result = SetPosition(hosted, c.method, c.offset, c.immediate);
    EXPECT_EQ(result.status, c.status);
    EXPECT_EQ(result.calls, 1u);
    EXPECT_EQ(result.commands, 0u);
  }
}

TEST(SetPosition, LaterCallsSucceedWithoutLookingAtTheLastStatus) {
  TAPE_SET_POSITION request{TAPE_SPACE_FILEMARKS, 0, {}, FALSE};
  // A failed command ends the request in the class driver, so only call 1 after a success
  // occurs; the rest stand for a class driver that calls on regardless.
  for (TAPE_STATUS last :
       {TAPE_STATUS_SUCCESS, TAPE_STATUS_FILEMARK_DETECTED, TAPE_STATUS_NO_DATA_DETECTED}) {
    for (ULONG call : std::initializer_list<ULONG>{1u, 2u}) {
      platform::RequestBlock block;
      ULONG retry = kDefaultRetries;
      // LtoSetPosition is called directly, without a drive or extension, using call numbers beyond
      // the first.
      EXPECT_EQ(LTO_UNDER_TEST(LtoSetPosition)(nullptr, nullptr, &request, &block.srb, call, last,
                                               &retry),
                TAPE_STATUS_SUCCESS);
      // A later call leaves the retry count as it found it.
      EXPECT_EQ(retry, kDefaultRetries);
    }
  }
}

TEST(SetPosition, AnImmediateSpaceLeavesTheRequestBlockUntouched) {
  TAPE_SET_POSITION request{TAPE_SPACE_RELATIVE_BLOCKS, 0, {}, TRUE};
  platform::RequestBlock block;
  // The 0xEE fill and the length of 99 make any write to the block visible to the byte comparison
  // below.
  std::memset(block.srb.Cdb, 0xEE, sizeof(block.srb.Cdb));
  block.srb.DataTransferLength = 99;
  // Copied byte for byte: an assignment need not copy the padding the
  // comparison reads.
  SCSI_REQUEST_BLOCK before;
  std::memcpy(&before, &block.srb, sizeof(before));
  ULONG retry = kDefaultRetries;
  EXPECT_EQ(LTO_UNDER_TEST(LtoSetPosition)(nullptr, nullptr, &request, &block.srb, 0,
                                           TAPE_STATUS_SUCCESS, &retry),
            TAPE_STATUS_NOT_IMPLEMENTED);
  EXPECT_EQ(std::memcmp(&before, &block.srb, sizeof(before)), 0);
}

// A user's session: data and marks written, then moved over and read back.
class Session : public ::testing::Test {
 protected:
  // Two files of three blocks, each closed by a filemark, then two blocks:
  // B B B F B B B F B B, end of data at 10.
  void SetUp() override {
    // Each pass writes three blocks and then one filemark through the request path, so filemarks
    // land at positions 3 and 7.
    for (int file = 0; file < 2; file++) {
      WriteBlocks(hosted.drive, 3);
      ASSERT_EQ(WriteMarksRequest(hosted, TAPE_FILEMARKS, 1).status, TAPE_STATUS_SUCCESS);
    }
    WriteBlocks(hosted.drive, 2);
    ASSERT_EQ(SetPosition(hosted, TAPE_REWIND).status, TAPE_STATUS_SUCCESS);
  }

  HostedDrive hosted;
};

TEST_F(Session, SpacingOverFilemarksLandsAtTheStartOfTheNextFile) {
  // Spacing from 0 crosses the filemark at 3 and stops at 4, and a second spacing crosses the one
  // at 7 and stops at 8.
  EXPECT_EQ(SetPosition(hosted, TAPE_SPACE_FILEMARKS, 1).status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(LogicalPosition(hosted), 4);
  EXPECT_EQ(SetPosition(hosted, TAPE_SPACE_FILEMARKS, 1).status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(LogicalPosition(hosted), 8);
  // Backwards, the tape stops before the mark.
  EXPECT_EQ(SetPosition(hosted, TAPE_SPACE_FILEMARKS, -1).status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(LogicalPosition(hosted), 7);
}

TEST_F(Session, SpacingBlocksStopsJustPastAFilemark) {
  EXPECT_EQ(SetPosition(hosted, TAPE_SPACE_RELATIVE_BLOCKS, 2).status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(LogicalPosition(hosted), 2);
  // From 2, the spacing reads block 2, meets the filemark at 3 and stops at 4 with only one block
  // of the five counted.
  EXPECT_EQ(SetPosition(hosted, TAPE_SPACE_RELATIVE_BLOCKS, 5).status,
            TAPE_STATUS_FILEMARK_DETECTED);
  EXPECT_EQ(LogicalPosition(hosted), 4);
  // Backward from 4, the filemark at 3 is met first, and the tape stops before it, at 3.
  EXPECT_EQ(SetPosition(hosted, TAPE_SPACE_RELATIVE_BLOCKS, -1).status,
            TAPE_STATUS_FILEMARK_DETECTED);
  EXPECT_EQ(LogicalPosition(hosted), 3);
}

TEST_F(Session, TheEndsOfTheDataStopTheTape) {
  EXPECT_EQ(SetPosition(hosted, TAPE_LOGICAL_BLOCK, 9).status, TAPE_STATUS_SUCCESS);
  // From 9, only block 9 remains before end of data at 10.
  EXPECT_EQ(SetPosition(hosted, TAPE_SPACE_RELATIVE_BLOCKS, 3).status,
            TAPE_STATUS_NO_DATA_DETECTED);
  EXPECT_EQ(LogicalPosition(hosted), 10);
  EXPECT_EQ(SetPosition(hosted, TAPE_LOGICAL_BLOCK, 2).status, TAPE_STATUS_SUCCESS);
  // From 2, blocks 1 and 0 are passed and beginning of medium ends the spacing.
  EXPECT_EQ(SetPosition(hosted, TAPE_SPACE_RELATIVE_BLOCKS, -5).status,
            TAPE_STATUS_BEGINNING_OF_MEDIA);
  EXPECT_EQ(LogicalPosition(hosted), 0);
  // Locating past end of data leaves the tape at 10.
  EXPECT_EQ(SetPosition(hosted, TAPE_LOGICAL_BLOCK, 11).status, TAPE_STATUS_NO_DATA_DETECTED);
  EXPECT_EQ(LogicalPosition(hosted), 10);
}

TEST_F(Session, EndOfDataThenRewind) {
  EXPECT_EQ(SetPosition(hosted, TAPE_SPACE_END_OF_DATA).status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(LogicalPosition(hosted), 10);
  EXPECT_EQ(SetPosition(hosted, TAPE_REWIND, 0, TRUE).status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(LogicalPosition(hosted), 0);
}

TEST_F(Session, LocateAgreesWithBothPositionKinds) {
  for (ULONG method : std::initializer_list<ULONG>{TAPE_ABSOLUTE_BLOCK, TAPE_LOGICAL_BLOCK}) {
    EXPECT_EQ(SetPosition(hosted, method, 6, TRUE).status, TAPE_STATUS_SUCCESS);
    EXPECT_EQ(LogicalPosition(hosted), 6);
    // The absolute position must match the logical one on this tape.
    TAPE_GET_POSITION absolute{TAPE_ABSOLUTE_POSITION, 0, {}};
    EXPECT_EQ(hosted.Run(Request::GetPosition, &absolute).status, TAPE_STATUS_SUCCESS);
    EXPECT_EQ(absolute.Offset.QuadPart, 6);
    EXPECT_EQ(SetPosition(hosted, TAPE_REWIND).status, TAPE_STATUS_SUCCESS);
  }
}

TEST(SetPosition, SetmarksAreRefusedAndSequentialFilemarksFound) {
  // B F F B F B F F F B
  HostedDrive hosted;
  // Indices: block 0, filemarks 1 and 2, block 3, filemark 4, block 5, filemarks 6 to 8, block 9,
  // with end of data at 10.
  WriteBlocks(hosted.drive, 1);
  WriteMarks(hosted.drive, 2);
  WriteBlocks(hosted.drive, 1);
  WriteMarks(hosted.drive, 1);
  WriteBlocks(hosted.drive, 1);
  WriteMarks(hosted.drive, 3);
  WriteBlocks(hosted.drive, 1);
  ASSERT_EQ(SetPosition(hosted, TAPE_REWIND).status, TAPE_STATUS_SUCCESS);

  EXPECT_EQ(SetPosition(hosted, TAPE_SPACE_SEQUENTIAL_SMKS, 2).status,
            TAPE_STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(LogicalPosition(hosted), 0);
  // The only run of three filemarks is at 6 to 8, so the tape stops past it, at 9.
  EXPECT_EQ(SetPosition(hosted, TAPE_SPACE_SEQUENTIAL_FMKS, 3).status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(LogicalPosition(hosted), 9);
  EXPECT_EQ(SetPosition(hosted, TAPE_SPACE_SETMARKS, -2).status,
            TAPE_STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(LogicalPosition(hosted), 9);
  // Backward from 9, the first adjacent pair is 8 and 7, and the tape stops before 7.
  EXPECT_EQ(SetPosition(hosted, TAPE_SPACE_SEQUENTIAL_FMKS, -2).status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(LogicalPosition(hosted), 7);
  // From 7, the single mark at 4 is skipped and the pair at 2 and 1 is met, so the tape stops at
  // 1.
  EXPECT_EQ(SetPosition(hosted, TAPE_SPACE_SEQUENTIAL_FMKS, -2).status, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(LogicalPosition(hosted), 1);
  // No run of four filemarks exists, so the spacing runs to end of data.
  EXPECT_EQ(SetPosition(hosted, TAPE_SPACE_SEQUENTIAL_FMKS, 4).status,
            TAPE_STATUS_NO_DATA_DETECTED);
  EXPECT_EQ(LogicalPosition(hosted), 10);
}

TEST(SetPosition, NoCartridgeNoMotion) {
  sim::Profile profile;
  profile.cartridgeLoaded = false;
  HostedDrive hosted(profile);
  for (ULONG method :
       std::initializer_list<ULONG>{TAPE_REWIND, TAPE_LOGICAL_BLOCK, TAPE_SPACE_END_OF_DATA}) {
    // With no cartridge, each method ends after a single call with no media reported.
    RequestResult result = SetPosition(hosted, method);
    EXPECT_EQ(result.status, TAPE_STATUS_NO_MEDIA);
    EXPECT_EQ(result.calls, 1u);
  }
}

}  // namespace
}  // namespace tape::testing
