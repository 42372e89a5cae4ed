// Media parameters: block size, write protection and capacity, and setting
// the block size, against the simulated drive.
#include <gtest/gtest.h>

#include <algorithm>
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
using sim::TapeEntry;

// Capacities in these tests are whole megabytes of 10^6 bytes, so the simulated cartridge's
// 12000000 * kMb is 12 TB.
constexpr LONGLONG kMb = 1000000;
// The exact CDB expected for the capacity read. Tests compare whole CDBs, so a change in the page
// or allocation length the driver asks for fails every test that lists it.
const Bytes kCapacityLog{0x4D, 0x00, 0x71, 0x00, 0x00, 0x00, 0x00, 0x00, 0x24, 0x00};
// The MODE SELECT CDB expected before each block-size list. The twelve-byte parameter lists in
// SetsTheBlockSize are the data that follows it.
const Bytes kSelectHeader{0x15, 0x00, 0x00, 0x00, 0x0C, 0x00};

// Runs the get request through RunOnStaleRecord, which is also given the status the request must
// end with, and returns the record it filled.
TAPE_GET_MEDIA_PARAMETERS GetMediaParameters(HostedDrive &hosted, TAPE_STATUS expected) {
  return RunOnStaleRecord<TAPE_GET_MEDIA_PARAMETERS>(hosted, Request::GetMediaParameters, expected);
}

// Brace initialisation sets only the block size. Callers see just the request's final status, not
// its call count.
TAPE_STATUS SetBlockSize(HostedDrive &hosted, ULONG blockSize) {
  TAPE_SET_MEDIA_PARAMETERS parameters{blockSize};
  return hosted.Run(Request::SetMediaParameters, &parameters).status;
}

// A fresh simulated drive is in variable-block mode (block size 0), is not write protected, and
// holds an empty 12 TB cartridge, so remaining equals capacity.
TEST(GetMediaParameters, ReportsBlockSizeAndCapacity) {
  HostedDrive hosted;
  TAPE_GET_MEDIA_PARAMETERS p = GetMediaParameters(hosted, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(p.BlockSize, 0u);
  EXPECT_EQ(p.WriteProtected, FALSE);
  EXPECT_EQ(p.PartitionCount, 0u);
  EXPECT_EQ(p.Capacity.QuadPart, 12000000 * kMb);
  EXPECT_EQ(p.Remaining.QuadPart, 12000000 * kMb);
  EXPECT_EQ(hosted.Cdbs(), (std::vector<Bytes>{kTestUnitReady, kModeSenseHeader, kCapacityLog}));
  // Four driver calls carry three CDBs, so the last call sends no command. Only the first call
  // uses the default retries; the following two return errors without retrying.
  ASSERT_EQ(hosted.recorder.calls.size(), 4u);
  EXPECT_EQ(hosted.recorder.calls[0].retryFlags, kDefaultRetries);
  EXPECT_EQ(hosted.recorder.calls[1].retryFlags, ULONG{RETURN_ERRORS});
  EXPECT_EQ(hosted.recorder.calls[2].retryFlags, ULONG{RETURN_ERRORS});
  // Each of the three commands reads data from the drive and gets the same 4200-second timeout.
  for (const auto &command : hosted.recorder.commands) {
    EXPECT_EQ(command.srbFlags, ULONG{SRB_FLAGS_DATA_IN});
    EXPECT_EQ(command.timeoutSeconds, 4200u);
  }
}

// Capacity stays fixed while remaining shrinks. The simulator charges a 3000000-byte block, a
// filemark and a one-byte block 4 MB in all, which gives 12000000 - 4.
TEST(GetMediaParameters, RemainingCapacityFallsAsTheTapeFills) {
  HostedDrive hosted;
  hosted.drive.State().tape.Append({TapeEntry::Block, 3000000});
  hosted.drive.State().tape.Append({TapeEntry::Filemark, 0});
  hosted.drive.State().tape.Append({TapeEntry::Block, 1});
  TAPE_GET_MEDIA_PARAMETERS p = GetMediaParameters(hosted, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(p.Capacity.QuadPart, 12000000 * kMb);
  EXPECT_EQ(p.Remaining.QuadPart, (12000000 - 4) * kMb);
}

// Write protection and a fixed block length both come from the mode data. The capacity is still
// read from the log page.
TEST(GetMediaParameters, WriteProtectedCartridge) {
  Profile profile;
  profile.writeProtected = true;
  HostedDrive hosted(profile);
  hosted.drive.State().blockLength = 0x8000;
  TAPE_GET_MEDIA_PARAMETERS p = GetMediaParameters(hosted, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(p.WriteProtected, TRUE);
  EXPECT_EQ(p.BlockSize, 32768u);
  EXPECT_EQ(p.Capacity.QuadPart, 12000000 * kMb);
}

// Without the capacity page, the final LOG SENSE is refused with an invalid device request. The
// request still succeeds: it keeps the mode data's block size and reports both capacities as 0.
TEST(GetMediaParameters, DriveWithoutCapacityPage) {
  Profile profile;
  profile.capacityPage = false;
  HostedDrive hosted(profile);
  hosted.drive.State().blockLength = 512;
  TAPE_GET_MEDIA_PARAMETERS p = GetMediaParameters(hosted, TAPE_STATUS_SUCCESS);
  EXPECT_EQ(hosted.recorder.commands.back().status, TAPE_STATUS_INVALID_DEVICE_REQUEST);
  EXPECT_EQ(p.BlockSize, 512u);
  EXPECT_EQ(p.Capacity.QuadPart, 0);
  EXPECT_EQ(p.Remaining.QuadPart, 0);
}

// With no cartridge the request stops after TEST UNIT READY. Every byte of the returned record
// must match a value-initialised one.
TEST(GetMediaParameters, NoMediumEndsAtTestUnitReady) {
  Profile profile;
  profile.cartridgeLoaded = false;
  HostedDrive hosted(profile);
  TAPE_GET_MEDIA_PARAMETERS p = GetMediaParameters(hosted, TAPE_STATUS_NO_MEDIA);
  EXPECT_EQ(hosted.Cdbs(), (std::vector<Bytes>{kTestUnitReady}));
  const TAPE_GET_MEDIA_PARAMETERS zero{};
  EXPECT_EQ(std::memcmp(&p, &zero, sizeof(p)), 0);
}

// Only the overrun case keeps going to the capacity read, three commands in all, and it takes the
// block size from the data that arrived. A hardware error or an illegal request ends the request
// at MODE SENSE (opcode 0x1A), after two commands, with the matching status and block size 0.
TEST(GetMediaParameters, ModeSenseOutcomes) {
  struct Case {
    ScsiResult answer;
    TAPE_STATUS status;
    ULONG blockSize;
  };
  const Case cases[] = {
      {Overrun(), TAPE_STATUS_SUCCESS, 0x10000},
      {CheckCondition(SCSI_SENSE_HARDWARE_ERROR, 0x44), TAPE_STATUS_IO_DEVICE_ERROR, 0},
      {CheckCondition(SCSI_SENSE_ILLEGAL_REQUEST, 0x24), TAPE_STATUS_INVALID_DEVICE_REQUEST, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.status);
    HostedDrive hosted;
    hosted.drive.State().blockLength = 0x10000;
    hosted.hook = AnswerFor(0x1A, -1, c.answer);
    TAPE_GET_MEDIA_PARAMETERS p = GetMediaParameters(hosted, c.status);
    EXPECT_EQ(p.BlockSize, c.blockSize);
    EXPECT_EQ(hosted.recorder.commands.size(), c.status == TAPE_STATUS_SUCCESS ? 3u : 2u);
  }
}

// Allocation index 0 refused ends the request before any block size is known, which leaves it at
// 0. Index 1 refused ends it later, so the 1024 already read from the mode data stays in the
// record.
TEST(GetMediaParameters, NoBufferEndsTheRequest) {
  for (ULONG refused : {0u, 1u}) {
    HostedDrive hosted;
    hosted.drive.State().blockLength = 1024;
    hosted.device->SetAllocationPolicy([=](ULONG index, ULONG) { return index != refused; });
    TAPE_GET_MEDIA_PARAMETERS p = GetMediaParameters(hosted, TAPE_STATUS_INSUFFICIENT_RESOURCES);
    EXPECT_EQ(p.BlockSize, refused == 1 ? 1024u : 0u);
  }
}

// Call 3 on hand-made capacity pages.
TEST(GetMediaParameters, CapacityFromLogParameters) {
  // data is a whole capacity log page; status is what the previous command ended with; remaining
  // and capacity are the sums expected in megabytes.
  struct Case {
    const char *name;
    Bytes data;
    TAPE_STATUS status;
    LONGLONG remaining;
    LONGLONG capacity;
  };
  // Parameters 1 and 2 are summed into remaining, and 3 and 4 into capacity. In "both partitions",
  // 1+2 gives 3 MB and 3+4 gives 7 MB, and 0x190 in "all four" gives 400. The five-byte parameter
  // 3 in "saturated" holds 2^32, yet capacity tops out at 4294967295 MB. Two such maximums summed
  // for remaining do not overflow. Under an overrun, only the parameters present count. A refusal
  // leaves both sums 0.
  const Case cases[] = {
      // clang-format off
      {"all four", LogPage(0x31, {{1, {0, 0, 0, 100}}, {2, {0, 0, 0, 0}}, {3, {0, 0, 1, 0x90}}, {4, {0, 0, 0, 0}}}), TAPE_STATUS_SUCCESS, 100 * kMb, 400 * kMb},
      {"both partitions", LogPage(0x31, {{1, {0, 0, 0, 1}}, {2, {0, 0, 0, 2}}, {3, {0, 0, 0, 3}}, {4, {0, 0, 0, 4}}}), TAPE_STATUS_SUCCESS, 3 * kMb, 7 * kMb},
      {"partition 1 missing", LogPage(0x31, {{1, {0, 0, 0, 5}}, {3, {0, 0, 0, 9}}}), TAPE_STATUS_SUCCESS, 5 * kMb, 9 * kMb},
      {"saturated", LogPage(0x31, {{3, {0x01, 0, 0, 0, 0}}, {4, {0, 0, 0, 0}}, {1, {0xFF, 0xFF, 0xFF, 0xFF}}, {2, {0xFF, 0xFF, 0xFF, 0xFF}}}), TAPE_STATUS_SUCCESS, 2 * 4294967295LL * kMb, 4294967295LL * kMb},
      {"overrun", LogPage(0x31, {{3, {0, 0, 0, 9}}}), TAPE_STATUS_DATA_OVERRUN, 0, 9 * kMb},
      {"refused", LogPage(0x31, {{3, {0, 0, 0, 9}}}), TAPE_STATUS_INVALID_DEVICE_REQUEST, 0, 0},
      // clang-format on
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    RequestBlock block;
    LoadSrb(block, c.data);
    TAPE_GET_MEDIA_PARAMETERS p{};
    p.BlockSize = 0x8000;
    p.WriteProtected = TRUE;
    ULONG retry = 0;
    // Calls the completion step directly as call 3, with no device, passing in the earlier
    // command's status. It returns success every time, and the block size and write protection set
    // above must come through untouched.
    EXPECT_EQ(LTO_UNDER_TEST(LtoGetMediaParameters)(nullptr, nullptr, &p, &block.srb, 3, c.status,
                                                    &retry),
              TAPE_STATUS_SUCCESS);
    EXPECT_EQ(p.Remaining.QuadPart, c.remaining);
    EXPECT_EQ(p.Capacity.QuadPart, c.capacity);
    EXPECT_EQ(p.BlockSize, 0x8000u);
    EXPECT_EQ(p.WriteProtected, TRUE);
  }
}

// One hosted drive serves all cases, so each case begins with the block size the one before it
// set. Cdbs() holds only the latest request's commands, which is why a readback between cases does
// not show up. In each list, the block length is the last three bytes, big-endian: 65536 is 01 00
// 00 and 512 is 00 02 00.
TEST(SetMediaParameters, SetsTheBlockSizeAndSeesIt) {
  HostedDrive hosted;
  struct Case {
    ULONG blockSize;
    Bytes list;
  };
  const Case cases[] = {
      {65536, {0x00, 0x00, 0x10, 0x08, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x01, 0x00, 0x00}},
      {0, {0x00, 0x00, 0x10, 0x08, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}},
      {0xFFFFFF, {0x00, 0x00, 0x10, 0x08, 0x7F, 0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF}},
      {512, {0x00, 0x00, 0x10, 0x08, 0x7F, 0x00, 0x00, 0x00, 0x00, 0x00, 0x02, 0x00}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.blockSize);
    ASSERT_EQ(SetBlockSize(hosted, c.blockSize), TAPE_STATUS_SUCCESS);
    EXPECT_EQ(hosted.Cdbs(), (std::vector<Bytes>{kTestUnitReady, kSelectHeader}));
    const auto &select = hosted.recorder.commands[1];
    EXPECT_EQ(select.dataOut, c.list);
    // MODE SELECT is flagged as both data-in and data-out.
    EXPECT_EQ(select.srbFlags, ULONG{SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT});
    EXPECT_EQ(select.retryFlags, kDefaultRetries);
    EXPECT_EQ(select.timeoutSeconds, 4200u);
    EXPECT_EQ(hosted.drive.State().blockLength, c.blockSize);
    // Reading the size back confirms that the drive, and not just the driver's record, holds the
    // new value.
    EXPECT_EQ(GetMediaParameters(hosted, TAPE_STATUS_SUCCESS).BlockSize, c.blockSize);
  }
}

// Any size that does not fit in 24 bits fails with an invalid parameter after a single call. No
// CDB reaches the drive, and the drive keeps the 1024 it had.
TEST(SetMediaParameters, BlockSizeBeyond24BitsIsRefusedBeforeAnythingIsSent) {
  for (ULONG blockSize : {0x1000000u, 0x1000200u, 0xFFFFFFFFu}) {
    HostedDrive hosted;
    hosted.drive.State().blockLength = 1024;
    TAPE_SET_MEDIA_PARAMETERS parameters{blockSize};
    RequestResult result = hosted.Run(Request::SetMediaParameters, &parameters);
    EXPECT_EQ(result.status, TAPE_STATUS_INVALID_PARAMETER);
    EXPECT_EQ(result.calls, 1u);
    EXPECT_TRUE(hosted.Cdbs().empty());
    EXPECT_EQ(hosted.drive.State().blockLength, 1024u);
  }
}

TEST(SetMediaParameters, OutcomesOnEachDrive) {
  Profile writeProtected;
  writeProtected.writeProtected = true;
  Profile limited;
  limited.maxBlockLength = 0x80000;
  limited.minBlockLength = 4;
  Profile empty;
  empty.cartridgeLoaded = false;
  struct Case {
    const char *name;
    Profile profile;
    bool noBuffer;
    ULONG blockSize;
    TAPE_STATUS status;
  };
  const Case cases[] = {
      {"write-protected cartridge takes the block size", writeProtected, false, 4096,
       TAPE_STATUS_SUCCESS},
      // The drive refuses a block size outside its limits.
      {"above the drive's maximum", limited, false, 0x100000, TAPE_STATUS_INVALID_DEVICE_REQUEST},
      {"below the drive's minimum", limited, false, 2, TAPE_STATUS_INVALID_DEVICE_REQUEST},
      {"the drive's maximum", limited, false, 0x80000, TAPE_STATUS_SUCCESS},
      // Failures before MODE SELECT end the request.
      {"no cartridge", empty, false, 512, TAPE_STATUS_NO_MEDIA},
      {"no buffer", {}, true, 512, TAPE_STATUS_INSUFFICIENT_RESOURCES},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    HostedDrive hosted(c.profile);
    if (c.noBuffer) hosted.device->SetAllocationPolicy([](ULONG, ULONG) { return false; });
    EXPECT_EQ(SetBlockSize(hosted, c.blockSize), c.status);
    // MODE SELECT is sent only when TEST UNIT READY finds a cartridge and the parameter buffer is
    // obtained. Otherwise the request ends after TEST UNIT READY.
    const bool selected = c.profile.cartridgeLoaded && !c.noBuffer;
    EXPECT_EQ(hosted.Cdbs(), selected ? (std::vector<Bytes>{kTestUnitReady, kSelectHeader})
                                      : (std::vector<Bytes>{kTestUnitReady}));
    if (!selected) continue;
    const bool taken = c.status == TAPE_STATUS_SUCCESS;
    // A size the drive refuses leaves the simulator's default of 0. A write-protected cartridge
    // still takes a new block size.
    EXPECT_EQ(hosted.drive.State().blockLength, taken ? c.blockSize : 0u);
    TAPE_GET_MEDIA_PARAMETERS p = GetMediaParameters(hosted, TAPE_STATUS_SUCCESS);
    EXPECT_EQ(p.BlockSize, taken ? c.blockSize : 0u);
    EXPECT_EQ(p.WriteProtected, c.profile.writeProtected ? TRUE : FALSE);
  }
}

}  // namespace
}  // namespace tape::testing
