// Finding the first mode page and turning MODE SENSE(6) data into a MODE
// SELECT(6) of it, on hand-made request blocks.
#include <gtest/gtest.h>

#include <vector>

#include "host/platform.h"
#include "lto.h"
#include "tests/srb_data.h"

namespace {

using tape::platform::RequestBlock;
using tape::testing::CdbBytes;
using tape::testing::LoadSrb;
using tape::testing::SrbBytes;
using Bytes = std::vector<uint8_t>;

// Mode data of Size bytes with block descriptor length L, the rest counting
// up from 0x40 so that moved or rewritten bytes show.
Bytes ModeData(size_t size, uint8_t descriptorLength) {
  Bytes data(size);
  for (size_t i = 0; i < size; i++) data[i] = static_cast<uint8_t>(0x40 + i);
  if (size > 3) data[3] = descriptorLength;
  return data;
}

void SetPreviousCdb(SCSI_REQUEST_BLOCK &srb, const Bytes &cdb) {
  std::memset(srb.Cdb, 0xEE, sizeof(srb.Cdb));
  std::memcpy(srb.Cdb, cdb.data(), cdb.size());
  srb.CdbLength = static_cast<UCHAR>(cdb.size());
}

TEST(ModePageOffset, FollowsTheHeaderAndTheBlockDescriptorsThatFit) {
  struct Case {
    size_t buffer;
    ULONG returned;
    uint8_t descriptorLength;
    ULONG offset;
  };
  const Case cases[] = {
      {0, 0, 0, 0},     {3, 3, 0, 0},         {20, 3, 8, 0},   // header incomplete
      {4, 4, 0, 4},     {4, 4, 8, 4},         {12, 11, 8, 4},  // descriptors cut short
      {12, 12, 8, 12},  {20, 20, 0, 4},       {20, 20, 8, 12},
      {20, 20, 255, 4}, {259, 259, 255, 259}, {259, 258, 255, 4},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.returned << " L=" << int(c.descriptorLength));
    RequestBlock block;
    LoadSrb(block, ModeData(c.buffer, c.descriptorLength), c.returned);
    const Bytes before = SrbBytes(block);
    EXPECT_EQ(LTO_UNDER_TEST(LtoModePageOffset)(&block.srb), c.offset);
    EXPECT_EQ(SrbBytes(block), before);
    EXPECT_EQ(block.srb.DataTransferLength, c.returned);
  }
}

TEST(ModePageOffset, ShortHeaderIsNotRead) {
  RequestBlock block;
  block.srb.DataBuffer = nullptr;
  block.srb.DataTransferLength = 3;
  EXPECT_EQ(LTO_UNDER_TEST(LtoModePageOffset)(&block.srb), 0u);
}

TEST(ModePageHolds, OnlyPageBytesWithinTheDataAndTheBuffer) {
  struct Case {
    size_t buffer;
    ULONG returned;
    uint8_t descriptorLength;
    ULONG length;
    bool holds;
  };
  const Case cases[] = {
      {20, 20, 0, 9, true},   // RSmk at buffer byte 12
      {20, 20, 0, 16, true},  // the whole page
      {20, 20, 0, 17, false},
      {20, 20, 8, 8, true},   // block descriptor despite DBD: page bytes 0-7 only
      {20, 20, 8, 9, false},  // RSmk would be buffer byte 20
      {20, 12, 0, 9, false},  // short answer
      {20, 13, 0, 9, true},
      {20, 12, 8, 0, true},  // the page starts at the end of the data
      {20, 12, 8, 1, false},
      {20, 30, 8, 9, false},  // never past the buffer, whatever the count says
      {3, 3, 0, 9, false},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "n=" << c.returned << " L=" << int(c.descriptorLength)
                                    << " length=" << c.length);
    RequestBlock block;
    LoadSrb(block, ModeData(c.buffer, c.descriptorLength), c.returned);
    EXPECT_EQ(LTO_UNDER_TEST(LtoModePageHolds)(&block.srb, 20, c.length), c.holds ? TRUE : FALSE);
  }
}

struct Conversion {
  Bytes data;        // what the drive returned
  ULONG returned;    // n
  Bytes expected;    // the buffer after the conversion
  ULONG pageOffset;  // where the returned pointer points
};

void ExpectConversion(const Conversion &c, const Bytes &previousCdb, const Bytes &expectedCdb) {
  RequestBlock block;
  LoadSrb(block, c.data, c.returned);
  SetPreviousCdb(block.srb, previousCdb);
  block.srb.SrbFlags = SRB_FLAGS_DATA_IN;
  block.srb.TimeOutValue = 4200;
  void *buffer = block.srb.DataBuffer;
  LTO_MINITAPE_EXTENSION extension{};

  PUCHAR page = LTO_UNDER_TEST(LtoSenseToSelect)(&extension, &block.srb);

  EXPECT_EQ(page, static_cast<PUCHAR>(buffer) + c.pageOffset);
  EXPECT_EQ(SrbBytes(block), c.expected);
  EXPECT_EQ(block.srb.CdbLength, 6);
  EXPECT_EQ(CdbBytes(block.srb), expectedCdb);
  // Bytes past the twelve cleared ones are the class driver's.
  EXPECT_EQ(block.srb.Cdb[12], 0xEE);
  EXPECT_EQ(block.srb.DataBuffer, buffer);
  EXPECT_EQ(block.srb.DataTransferLength, c.returned);
  EXPECT_EQ(block.srb.TimeOutValue, 4200u);
  EXPECT_EQ(block.srb.SrbFlags, ULONG{SRB_FLAGS_DATA_IN | SRB_FLAGS_DATA_OUT});
}

// Mode data as the conversion leaves it: the header's first three bytes
// rewritten for MODE SELECT and, with Density, the block descriptor's
// density code set to 0x7F.
Bytes Converted(Bytes data, bool density = false) {
  data[0] = 0x00;
  data[1] = 0x00;
  data[2] = 0x10;
  if (density) data[4] = 0x7F;
  return data;
}

Bytes SelectCdb(uint8_t byte1, uint8_t length) {
  return Bytes{0x15, byte1, 0, 0, length, 0, 0, 0, 0, 0, 0, 0};
}

TEST(SenseToSelect, DeviceConfigurationPageWithoutBlockDescriptor) {
  Bytes page(16, 0);
  page[0] = 0x10;
  page[1] = 0x0E;
  page[8] = 0x20;
  Bytes data{0x13, 0x00, 0x90, 0x00};
  data.insert(data.end(), page.begin(), page.end());
  Bytes expected{0x00, 0x00, 0x10, 0x00};
  expected.insert(expected.end(), page.begin(), page.end());
  ExpectConversion({data, 20, expected, 4}, {0x1A, 0x08, 0x10, 0x00, 0x14, 0x00},
                   SelectCdb(0x10, 0x14));
}

TEST(SenseToSelect, RewritesTheHeaderAndDensityWithinTheData) {
  const Bytes sense{0x1A, 0x08, 0x10, 0x00, 0x14, 0x00};
  struct Case {
    const char *name;
    Conversion conversion;
    uint8_t length;
  };
  const Case cases[] = {
      {"block descriptor", {ModeData(20, 8), 20, Converted(ModeData(20, 8), true), 12}, 0x14},
      {"n=4 L=8", {ModeData(4, 8), 4, Bytes{0x00, 0x00, 0x10, 0x08}, 4}, 0x04},
      {"n=12 L=8", {ModeData(12, 8), 12, Converted(ModeData(12, 8), true), 12}, 0x0C},
      {"L=255", {ModeData(20, 255), 20, Converted(ModeData(20, 255), true), 4}, 0x14},
      // Byte 4 is the page code: left alone.
      {"L=0", {ModeData(20, 0), 20, Converted(ModeData(20, 0)), 4}, 0x14},
      // A short answer in a 20-byte buffer: only the returned bytes change.
      {"n=4 in 20 bytes", {ModeData(20, 8), 4, Converted(ModeData(20, 8)), 4}, 0x04},
      {"n=3", {ModeData(3, 0), 3, Bytes{0x00, 0x00, 0x10}, 0}, 0x03},
      {"n=1", {ModeData(1, 0), 1, Bytes{0x00}, 0}, 0x01},
      {"n=0", {Bytes{}, 0, Bytes{}, 0}, 0x00},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    ExpectConversion(c.conversion, sense, SelectCdb(0x10, c.length));
  }
}

TEST(SenseToSelect, ParameterListLengthIsTheLowByteOfTheCount) {
  ExpectConversion({ModeData(300, 0), 300, Converted(ModeData(300, 0)), 4},
                   {0x1A, 0x08, 0x3F, 0x00, 0xFF, 0x00}, SelectCdb(0x10, 300 & 0xFF));
}

TEST(SenseToSelect, PageFormatComesFromThePreviousCommand) {
  struct Case {
    Bytes previous;
    uint8_t byte1;
  };
  const Case cases[] = {
      {{0x1A, 0x08, 0x00, 0x00, 0x14, 0x00}, 0x00},  // page 0: header and descriptors
      {{0x1A, 0x00, 0x40, 0x00, 0x14, 0x00}, 0x00},  // page 0, changeable values
      {{0x1A, 0x08, 0xC0, 0x00, 0x14, 0x00}, 0x00},  // page 0, saved values
      {{0x1A, 0x08, 0x3F, 0x00, 0x14, 0x00}, 0x10},  // all pages
      {{0x1A, 0x08, 0x0F, 0x00, 0x14, 0x00}, 0x10},
      {{0x1A, 0x08, 0x90, 0x00, 0x14, 0x00}, 0x10},  // page 0x10, default values
      {{0x15, 0x11, 0x00, 0x00, 0x14, 0x00}, 0x10},  // SP is dropped
      {{0x15, 0x10, 0x00, 0x00, 0x14, 0x00}, 0x10},
      {{0x15, 0x01, 0x00, 0x00, 0x14, 0x00}, 0x00},
      {{0x15, 0xEF, 0x00, 0x00, 0x14, 0x00}, 0x00},  // only PF is taken
      {{0x05, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x10},  // READ BLOCK LIMITS
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x10},  // cleared command block
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "previous " << std::hex << int(c.previous[0]) << " "
                                    << int(c.previous[1]) << " " << int(c.previous[2]));
    ExpectConversion({ModeData(20, 0), 20, Converted(ModeData(20, 0)), 4}, c.previous,
                     SelectCdb(c.byte1, 0x14));
  }
}

TEST(SenseToSelect, KeepsEveryOtherRequestBlockFlag) {
  for (ULONG flags : {0x00000000u, 0x00000040u, 0x00000080u, 0xFFFFFF7Fu, 0x12345640u}) {
    SCOPED_TRACE(testing::Message() << std::hex << flags);
    RequestBlock block;
    LoadSrb(block, ModeData(20, 0));
    SetPreviousCdb(block.srb, {0x1A, 0x08, 0x10, 0x00, 0x14, 0x00});
    block.srb.SrbFlags = flags;
    LTO_MINITAPE_EXTENSION extension{};
    LTO_UNDER_TEST(LtoSenseToSelect)(&extension, &block.srb);
    EXPECT_EQ(block.srb.SrbFlags, flags | SRB_FLAGS_DATA_OUT);
  }
}

}  // namespace
