// Looking up a log parameter in hand-made LOG SENSE data, including data
// that promises more than it holds.
#include <gtest/gtest.h>

#include <vector>

#include "host/platform.h"
#include "lto.h"
#include "tests/srb_data.h"

namespace {

using tape::platform::RequestBlock;
using tape::testing::LoadSrb;
using tape::testing::LogPage;
using Bytes = std::vector<uint8_t>;

ULONG Find(const Bytes &data, ULONG key, ULONG returned) {
  RequestBlock block;
  LoadSrb(block, data, returned);
  const Bytes before = tape::testing::SrbBytes(block);
  ULONG value = LTO_UNDER_TEST(LtoFindLogParameter)(&block.srb, key);
  EXPECT_EQ(tape::testing::SrbBytes(block), before) << "the lookup writes nothing";
  EXPECT_EQ(block.srb.DataTransferLength, returned);
  return value;
}

ULONG Find(const Bytes &data, ULONG key) {
  return Find(data, key, static_cast<ULONG>(data.size()));
}

TEST(FindLogParameter, EmptyOrShortDataYieldsZero) {
  const Bytes header{0x31, 0x00, 0x00, 0x00};
  for (ULONG key : {0x0000u, 0x0001u, 0xFFFFu}) {
    EXPECT_EQ(Find(header, key), 0u);
  }
  // A page length of 0 hides the parameters behind it.
  EXPECT_EQ(Find(LogPage(0x31, {{1, {0, 0, 0, 5}}}, 0), 1), 0u);
  // Fewer than 4 bytes returned: the data is not looked at.
  for (ULONG returned : {0u, 1u, 3u}) {
    RequestBlock block;
    block.srb.DataBuffer = nullptr;
    block.srb.DataTransferLength = returned;
    EXPECT_EQ(LTO_UNDER_TEST(LtoFindLogParameter)(&block.srb, 1), 0u);
  }
  // Nor past what came back, even when the page claims more.
  EXPECT_EQ(Find(Bytes{0x31, 0x00, 0x00}, 0), 0u);
}

TEST(FindLogParameter, ValuesReadBigEndianAndLimitedTo32Bits) {
  struct Case {
    Bytes value;
    ULONG expected;
  };
  const Case cases[] = {
      {{}, 0},
      {{0x07}, 7},
      {{0x01, 0x2C}, 300},
      {{0x00, 0x01, 0x2C}, 300},
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x2C}, 300},
      {{0xFF, 0xFF, 0xFF, 0xFF}, 0xFFFFFFFF},
      {{0x00, 0xFF, 0xFF, 0xFF, 0xFE}, 0xFFFFFFFE},
      {{0x01, 0x00, 0x00, 0x00, 0x00}, 0xFFFFFFFF},
      {{0x00, 0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00}, 0xFFFFFFFF},
      {{0x80, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0xFFFFFFFF},
      {{0x00, 0x00, 0x00, 0x00}, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "value of " << c.value.size() << " bytes");
    EXPECT_EQ(Find(LogPage(0x31, {{2, {0, 0, 0, 9}}, {1, c.value}}), 1), c.expected);
  }
  // The longest value a parameter can hold.
  Bytes longest(255, 0x00);
  longest[251] = 0x12;
  longest[254] = 0x34;
  EXPECT_EQ(Find(LogPage(0x2E, {{0x40, longest}}), 0x40), 0x12000034u);
  longest[0] = 0x01;
  EXPECT_EQ(Find(LogPage(0x2E, {{0x40, longest}}), 0x40), 0xFFFFFFFFu);
}

TEST(FindLogParameter, WalksParametersInOrder) {
  const Bytes page = LogPage(
      0x31, {{1, {0, 0, 0, 100}}, {2, {}}, {3, {0x01, 0x90}}, {3, {0, 0, 0, 1}}, {0x0102, {0xAB}}});
  EXPECT_EQ(Find(page, 1), 100u);
  EXPECT_EQ(Find(page, 2), 0u);          // empty value
  EXPECT_EQ(Find(page, 3), 400u);        // first occurrence only
  EXPECT_EQ(Find(page, 0x0102), 0xABu);  // both code bytes compared
  EXPECT_EQ(Find(page, 0x0202), 0u);
  EXPECT_EQ(Find(page, 0x0100), 0u);
  EXPECT_EQ(Find(page, 4), 0u);
}

TEST(FindLogParameter, ControlByteNeverChangesTheValue) {
  for (uint8_t control : Bytes{0x00, 0x01, 0x02, 0x03, 0x60, 0xFF}) {
    SCOPED_TRACE(int(control));
    EXPECT_EQ(Find(LogPage(0x02, {{3, {0x01, 0x2C}, control}}), 3), 300u);
  }
}

TEST(FindLogParameter, PageCodeIsComparedOnlyWhenTheKeyNamesOne) {
  const std::vector<tape::testing::LogParameter> parameters{{1, {0, 0, 0, 42}}};
  EXPECT_EQ(Find(LogPage(0x31, parameters), 0x310001), 42u);
  EXPECT_EQ(Find(LogPage(0x71, parameters), 0x310001), 42u);  // flag bits ignored
  EXPECT_EQ(Find(LogPage(0xF1, parameters), 0x310001), 42u);
  EXPECT_EQ(Find(LogPage(0x02, parameters), 0x310001), 0u);
  EXPECT_EQ(Find(LogPage(0x02, parameters), 0x000001), 42u);
  EXPECT_EQ(Find(LogPage(0x2E, parameters), 0x000001), 42u);
  // Bits 22-31 of the key are not part of the page code.
  EXPECT_EQ(Find(LogPage(0x02, parameters), 0xFFC00001), 42u);
  EXPECT_EQ(Find(LogPage(0x31, parameters), 0xFFF10001), 42u);
  EXPECT_EQ(Find(LogPage(0x02, parameters), 0xFFF10001), 0u);
}

TEST(FindLogParameter, BoundIsTheSmallerOfPageLengthAndWhatCameBack) {
  // Two 8-byte parameters; the page length promises 0x20 bytes.
  const Bytes page = LogPage(0x31, {{1, {0, 0, 0, 10}}, {2, {0, 0, 0, 20}}}, 0x20);
  ASSERT_EQ(page.size(), 20u);
  // All 20 bytes came back: both found, the promised rest is never needed.
  EXPECT_EQ(Find(page, 2), 20u);
  EXPECT_EQ(Find(page, 3), 0u);

  // Only the first parameter came back; the second's code is still in the
  // buffer but lies past the returned count.
  struct Case {
    ULONG returned;
    ULONG first;
    ULONG second;
  };
  for (const Case &c : {Case{20, 10, 20}, Case{19, 10, 0}, Case{16, 10, 0}, Case{12, 10, 0},
                        Case{11, 0, 0}, Case{8, 0, 0}, Case{4, 0, 0}}) {
    SCOPED_TRACE(testing::Message() << "returned " << c.returned);
    const Bytes cut(page.begin(), page.begin() + c.returned);
    EXPECT_EQ(Find(cut, 1), c.first);
    EXPECT_EQ(Find(cut, 2), c.second);
    // The same count in the full buffer: bytes past the count are not read.
    EXPECT_EQ(Find(page, 1, c.returned), c.first);
    EXPECT_EQ(Find(page, 2, c.returned), c.second);
  }

  // A page length shorter than the data stops the walk there.
  EXPECT_EQ(Find(LogPage(0x31, {{1, {0, 0, 0, 10}}, {2, {0, 0, 0, 20}}}, 8), 2), 0u);
  EXPECT_EQ(Find(LogPage(0x31, {{1, {0, 0, 0, 10}}, {2, {0, 0, 0, 20}}}, 15), 2), 0u);
  EXPECT_EQ(Find(LogPage(0x31, {{1, {0, 0, 0, 10}}, {2, {0, 0, 0, 20}}}, 16), 2), 20u);
  // The largest page length the header can hold.
  EXPECT_EQ(Find(LogPage(0x31, {{1, {0, 0, 0, 10}}}, 0xFFFF), 1), 10u);
}

TEST(FindLogParameter, ParameterThatOverrunsTheBoundEndsTheWalk) {
  // The first parameter claims 200 value bytes in a 16-byte page.
  const Bytes page = LogPage(0x31, {{1, {0, 0, 0, 10}, 0, 200}, {2, {0, 0, 0, 20}}});
  EXPECT_EQ(Find(page, 1), 0u);
  EXPECT_EQ(Find(page, 2), 0u);
  // One byte too long for what came back.
  const Bytes tight = LogPage(0x31, {{1, {0, 0, 0, 10}}, {2, {0, 0, 0, 20}, 0, 5}});
  EXPECT_EQ(Find(tight, 1), 10u);
  EXPECT_EQ(Find(tight, 2), 0u);
  // A parameter header cut off after 1 to 3 bytes.
  for (size_t extra : {1u, 2u, 3u}) {
    Bytes partial = LogPage(0x31, {{1, {0, 0, 0, 10}}});
    for (size_t i = 0; i < extra; i++) partial.push_back(0x00);
    partial[3] = static_cast<uint8_t>(partial.size() - 4);
    EXPECT_EQ(Find(partial, 1), 10u);
    EXPECT_EQ(Find(partial, 0), 0u);
  }
}

}  // namespace
