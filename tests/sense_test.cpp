// How drive answers become the class driver's statuses.
#include "host/sense.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <vector>

#include "tests/fixture.h"

namespace {

using tape::Delivery;
using tape::ScsiResult;

using tape::testing::CheckCondition;

using Bytes = std::vector<uint8_t>;

// Descriptor-format response codes: 0x72 reports a current error and 0x73 a deferred one. The
// decoder must treat both alike, so each descriptor case below runs once with each code.
constexpr uint8_t kDescriptorCurrent = 0x72;
constexpr uint8_t kDescriptorDeferred = 0x73;

// Descriptor-format sense: the 8-byte header, then Descriptors. The
// additional length counts the descriptors unless Announced is given.
Bytes DescriptorSense(uint8_t key, uint8_t asc, uint8_t ascq, const Bytes &descriptors = {},
                      int announced = -1, uint8_t code = kDescriptorCurrent) {
  // A negative Announced means the additional length is taken from the descriptors given. For
  // example, Join(Information(11), Stream(0x40)) is 12 + 4 bytes, so the length byte reads 16.
  const auto length =
      static_cast<uint8_t>(announced < 0 ? static_cast<int>(descriptors.size()) : announced);
  // The buffer is sized by the descriptors actually given, never by Announced. An announced length
  // larger than that therefore yields sense that promises more bytes than it holds.
  Bytes bytes(8 + descriptors.size());
  const uint8_t header[] = {code, key, asc, ascq, 0, 0, 0, length};
  std::copy(std::begin(header), std::end(header), bytes.begin());
  std::copy(descriptors.begin(), descriptors.end(), bytes.begin() + 8);
  return bytes;
}

// The information descriptor (type 0), valid unless told otherwise.
Bytes Information(uint64_t value, bool valid = true) {
  // Type 0, additional length 0x0A (ten bytes follow the first two), bit 7 of byte 2 as the VALID
  // flag, and the information field in bytes 4 to 11.
  Bytes bytes{0x00, 0x0A, static_cast<uint8_t>(valid ? 0x80 : 0x00), 0, 0, 0, 0, 0, 0, 0, 0, 0};
  // The value is written big-endian over the last eight bytes. A negative residue cast to uint64_t
  // arrives sign-extended, so -3 fills every byte with 0xFF except a final 0xFD.
  ScsiPutBigEndian(&bytes[4], value, 8);
  return bytes;
}

// The stream commands descriptor (type 4): filemark, end of medium, ILI.
Bytes Stream(uint8_t flags) { return {0x04, 0x02, 0x00, flags}; }

Bytes Join(const Bytes &first, const Bytes &second) {
  Bytes both(first.size() + second.size());
  // The inner copy returns the end of the first part, so the second part is written directly after
  // it.
  std::copy(second.begin(), second.end(), std::copy(first.begin(), first.end(), both.begin()));
  return both;
}

// Raw bytes with CHECK CONDITION, so that MapScsiResult and DecodeSense go through the sense
// buffer exactly as the drive filled it.
ScsiResult WithSense(const Bytes &bytes) {
  ScsiResult result;
  result.status = SCSISTAT_CHECK_CONDITION;
  result.SetSense(bytes);
  return result;
}

// Fixed-format sense built by CheckCondition is mapped through the whole table. A recovered error
// maps to success, and the NO SENSE rows are told apart only by their ascq and stream flags.
TEST(SenseMapping, Table) {
  const struct {
    ScsiSense sense;
    TAPE_STATUS status;
  } cases[] = {
      {{SCSI_SENSE_NOT_READY, 0x3A, 0x00}, TAPE_STATUS_NO_MEDIA},
      {{SCSI_SENSE_NOT_READY, 0x04, 0x02}, TAPE_STATUS_DEVICE_NOT_READY},
      {{SCSI_SENSE_NOT_READY, 0x30, 0x03}, TAPE_STATUS_CLEANER_CARTRIDGE_INSTALLED},
      {{SCSI_SENSE_ILLEGAL_REQUEST, 0x24, 0x00}, TAPE_STATUS_INVALID_DEVICE_REQUEST},
      {{SCSI_SENSE_UNIT_ATTENTION, 0x28, 0x00}, TAPE_STATUS_MEDIA_CHANGED},
      {{SCSI_SENSE_UNIT_ATTENTION, 0x29, 0x00}, TAPE_STATUS_BUS_RESET},
      {{SCSI_SENSE_MEDIUM_ERROR, 0x11, 0x00}, TAPE_STATUS_DEVICE_DATA_ERROR},
      {{SCSI_SENSE_HARDWARE_ERROR, 0x44, 0x00}, TAPE_STATUS_IO_DEVICE_ERROR},
      {{SCSI_SENSE_DATA_PROTECT, 0x27, 0x00}, TAPE_STATUS_MEDIA_WRITE_PROTECTED},
      {{SCSI_SENSE_BLANK_CHECK, 0x00, 0x05}, TAPE_STATUS_NO_DATA_DETECTED},
      {{SCSI_SENSE_VOLUME_OVERFLOW, 0x00, 0x02}, TAPE_STATUS_EOM_OVERFLOW},
      {{SCSI_SENSE_NO_SENSE, 0x00, 0x01, SCSI_SENSE_FILEMARK}, TAPE_STATUS_FILEMARK_DETECTED},
      {{SCSI_SENSE_NO_SENSE, 0x00, 0x03, SCSI_SENSE_FILEMARK}, TAPE_STATUS_SETMARK_DETECTED},
      {{SCSI_SENSE_NO_SENSE, 0x00, 0x04, SCSI_SENSE_END_OF_MEDIUM}, TAPE_STATUS_BEGINNING_OF_MEDIA},
      {{SCSI_SENSE_NO_SENSE, 0x00, 0x02, SCSI_SENSE_END_OF_MEDIUM}, TAPE_STATUS_END_OF_MEDIA},
      {{SCSI_SENSE_NO_SENSE, 0x00, 0x00, SCSI_SENSE_INCORRECT_LENGTH},
       TAPE_STATUS_INVALID_BLOCK_LENGTH},
      {{SCSI_SENSE_RECOVERED_ERROR, 0x17, 0x01}, TAPE_STATUS_SUCCESS},
  };
  for (const auto &c : cases) {
    // Casting to int prints the codes as numbers, where a uint8_t would print as a character.
    SCOPED_TRACE(testing::Message()
                 << int(c.sense.key) << "/" << int(c.sense.asc) << "/" << int(c.sense.ascq));
    EXPECT_EQ(tape::MapScsiResult(CheckCondition(c.sense)), c.status);
  }
}

TEST(SenseMapping, StatusesWithoutSense) {
  ScsiResult good;
  EXPECT_EQ(tape::MapScsiResult(good), TAPE_STATUS_SUCCESS);
  good.residual = 10;  // short transfers are not failures
  EXPECT_EQ(tape::MapScsiResult(good), TAPE_STATUS_SUCCESS);
  // An overrun with GOOD status still fails without any sense data.
  ScsiResult overrun;
  overrun.overrun = true;
  EXPECT_EQ(tape::MapScsiResult(overrun), TAPE_STATUS_DATA_OVERRUN);
  ScsiResult busy;
  busy.status = SCSISTAT_BUSY;
  EXPECT_EQ(tape::MapScsiResult(busy), TAPE_STATUS_DEVICE_BUSY);
  // Check condition without readable sense data.
  ScsiResult bare;
  bare.status = SCSISTAT_CHECK_CONDITION;
  EXPECT_EQ(tape::MapScsiResult(bare), TAPE_STATUS_IO_DEVICE_ERROR);
  // Fixed-format sense that ends before the byte holding the key maps the same as no sense at all.
  const uint8_t keyless[] = {0x70, 0x00};
  bare.SetSense(keyless);
  EXPECT_EQ(tape::MapScsiResult(bare), TAPE_STATUS_IO_DEVICE_ERROR);
}

// A command that never reached the drive maps by its delivery outcome alone. A unit-attention
// sense is planted with CHECK CONDITION to show that neither the mapping nor IsUnitAttention reads
// it.
TEST(SenseMapping, DeliveryFailuresAreNotTheDrivesWord) {
  struct Case {
    Delivery delivery;
    TAPE_STATUS status;
  };
  const Case cases[] = {
      {Delivery::Timeout, TAPE_STATUS_IO_TIMEOUT},
      {Delivery::NoDevice, TAPE_STATUS_DEVICE_NOT_CONNECTED},
      {Delivery::Reset, TAPE_STATUS_BUS_RESET},
      {Delivery::Busy, TAPE_STATUS_DEVICE_BUSY},
      {Delivery::Failed, TAPE_STATUS_IO_DEVICE_ERROR},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(static_cast<int>(c.delivery));
    // Whatever the status and sense fields hold, they were not answered.
    ScsiResult result;
    result.delivery = c.delivery;
    result.status = SCSISTAT_CHECK_CONDITION;
    // The fields are key, asc, ascq, flags, infoValid and information. Key and asc match the
    // medium-changed row of the table above.
    result.SetSense(ScsiSense{SCSI_SENSE_UNIT_ATTENTION, 0x28, 0, 0, false, 0});
    EXPECT_EQ(tape::MapScsiResult(result), c.status);
    EXPECT_FALSE(tape::IsUnitAttention(result));
  }
}

TEST(SenseMapping, EncodeDecodeRoundTrip) {
  // A negative information value and a stream flag together check that the sign and the flags both
  // survive the encoding.
  ScsiSense in{SCSI_SENSE_BLANK_CHECK, 0x00, 0x05, SCSI_SENSE_END_OF_MEDIUM, true, -3};
  ScsiResult result;
  result.SetSense(in);
  ScsiSense out;
  ASSERT_TRUE(result.DecodeSense(&out));
  EXPECT_EQ(out.key, in.key);
  EXPECT_EQ(out.asc, in.asc);
  EXPECT_EQ(out.ascq, in.ascq);
  EXPECT_EQ(out.flags, in.flags);
  EXPECT_TRUE(out.infoValid);
  EXPECT_EQ(out.information, -3);
}

// A drive that answers in descriptor format means what it would in fixed
// format: same status, same sense read back (so a caller waiting for a
// drive that is becoming ready keeps waiting).
TEST(DescriptorSense, MapsAndReadsAsFixedFormatDoes) {
  const struct {
    const char *what;
    ScsiSense sense;
    TAPE_STATUS status;
  } cases[] = {
      {"no cartridge",
       {SCSI_SENSE_NOT_READY, SCSI_ASC_MEDIUM_NOT_PRESENT, 0},
       TAPE_STATUS_NO_MEDIA},
      {"becoming ready",
       {SCSI_SENSE_NOT_READY, SCSI_ASC_NOT_READY, SCSI_ASCQ_BECOMING_READY},
       TAPE_STATUS_DEVICE_NOT_READY},
      {"operation in progress",
       {SCSI_SENSE_NOT_READY, SCSI_ASC_NOT_READY, SCSI_ASCQ_OPERATION_IN_PROGRESS},
       TAPE_STATUS_DEVICE_NOT_READY},
      {"cleaning cartridge",
       {SCSI_SENSE_NOT_READY, SCSI_ASC_INCOMPATIBLE_MEDIUM, SCSI_ASCQ_CLEANING_CARTRIDGE_INSTALLED},
       TAPE_STATUS_CLEANER_CARTRIDGE_INSTALLED},
      {"medium changed",
       {SCSI_SENSE_UNIT_ATTENTION, SCSI_ASC_MEDIUM_MAY_HAVE_CHANGED, 0},
       TAPE_STATUS_MEDIA_CHANGED},
      {"reset", {SCSI_SENSE_UNIT_ATTENTION, SCSI_ASC_POWER_ON_OR_RESET, 0}, TAPE_STATUS_BUS_RESET},
      {"medium error",
       {SCSI_SENSE_MEDIUM_ERROR, SCSI_ASC_UNRECOVERED_READ_ERROR, 0},
       TAPE_STATUS_DEVICE_DATA_ERROR},
      {"illegal request",
       {SCSI_SENSE_ILLEGAL_REQUEST, SCSI_ASC_INVALID_FIELD_IN_CDB, 0},
       TAPE_STATUS_INVALID_DEVICE_REQUEST},
      {"write protected",
       {SCSI_SENSE_DATA_PROTECT, SCSI_ASC_WRITE_PROTECTED, 0},
       TAPE_STATUS_MEDIA_WRITE_PROTECTED},
      {"blank check at end of data",
       {SCSI_SENSE_BLANK_CHECK, 0, SCSI_ASCQ_END_OF_DATA_DETECTED, SCSI_SENSE_END_OF_MEDIUM, true,
        5},
       TAPE_STATUS_NO_DATA_DETECTED},
      {"filemark with a residue",
       {SCSI_SENSE_NO_SENSE, 0, SCSI_ASCQ_FILEMARK_DETECTED, SCSI_SENSE_FILEMARK, true, 3},
       TAPE_STATUS_FILEMARK_DETECTED},
      {"filemark bit alone",
       {SCSI_SENSE_NO_SENSE, 0, 0, SCSI_SENSE_FILEMARK},
       TAPE_STATUS_FILEMARK_DETECTED},
      {"end of medium bit alone",
       {SCSI_SENSE_NO_SENSE, 0, 0, SCSI_SENSE_END_OF_MEDIUM},
       TAPE_STATUS_END_OF_MEDIA},
      {"incorrect length, block longer",
       {SCSI_SENSE_NO_SENSE, 0, 0, SCSI_SENSE_INCORRECT_LENGTH, true, -512},
       TAPE_STATUS_INVALID_BLOCK_LENGTH},
      {"setmark",
       {SCSI_SENSE_NO_SENSE, 0, SCSI_ASCQ_SETMARK_DETECTED, SCSI_SENSE_FILEMARK},
       TAPE_STATUS_SETMARK_DETECTED},
      {"volume overflow",
       {SCSI_SENSE_VOLUME_OVERFLOW, 0, SCSI_ASCQ_END_OF_PARTITION_DETECTED,
        SCSI_SENSE_END_OF_MEDIUM},
       TAPE_STATUS_EOM_OVERFLOW},
      {"recovered error",
       {SCSI_SENSE_RECOVERED_ERROR, SCSI_ASC_RECOVERED_DATA, 1},
       TAPE_STATUS_SUCCESS},
  };
  for (const auto &c : cases) {
    // The response code is the only difference between the two passes, so any divergence between
    // current and deferred handling shows up here.
    for (const uint8_t code : {kDescriptorCurrent, kDescriptorDeferred}) {
      SCOPED_TRACE(testing::Message() << c.what << ", response code " << int(code));
      Bytes descriptors;
      // Sign-extended, as a drive gives a negative residue in eight bytes.
      if (c.sense.infoValid) descriptors = Information(static_cast<uint64_t>(c.sense.information));
      // The stream descriptor is added only when a flag is set, and always after the information
      // descriptor when there is one.
      if (c.sense.flags != 0) descriptors = Join(descriptors, Stream(c.sense.flags));
      const ScsiResult result =
          WithSense(DescriptorSense(c.sense.key, c.sense.asc, c.sense.ascq, descriptors, -1, code));
      EXPECT_EQ(tape::MapScsiResult(result), c.status);
      // The same case sent in fixed format must map to the same status, which ties the two formats
      // together.
      EXPECT_EQ(tape::MapScsiResult(CheckCondition(c.sense)), c.status);
      EXPECT_EQ(tape::IsUnitAttention(result), c.sense.key == SCSI_SENSE_UNIT_ATTENTION);
      ScsiSense read;
      ASSERT_TRUE(result.DecodeSense(&read));
      EXPECT_EQ(read.key, c.sense.key);
      EXPECT_EQ(read.asc, c.sense.asc);
      EXPECT_EQ(read.ascq, c.sense.ascq);
      EXPECT_EQ(read.flags, c.sense.flags);
      EXPECT_EQ(read.infoValid, c.sense.infoValid);
      EXPECT_EQ(read.information, c.sense.information);
    }
  }
}

// The information and stream commands descriptors are found wherever they
// stand among others, and only a valid information field counts as valid.
TEST(DescriptorSense, FindsDescriptorsAmongOthers) {
  // Type 2 with additional length 6, eight bytes in all. The decoder must step over it by its own
  // length to reach the descriptor that follows.
  const Bytes other = {0x02, 0x06, 0, 0, 0, 0, 0, 0};  // a descriptor of another type
  const struct {
    const char *what;
    Bytes descriptors;
    uint8_t flags;
    bool infoValid;
    int32_t information;
  } cases[] = {
      {"stream after another", Join(other, Stream(0x80)), SCSI_SENSE_FILEMARK, false, 0},
      {"information after stream", Join(Stream(0x60), Information(7)),
       SCSI_SENSE_END_OF_MEDIUM | SCSI_SENSE_INCORRECT_LENGTH, true, 7},
      {"information not valid", Information(9, false), 0, false, 9},
      {"stream with reserved bits only", Stream(0x1F), 0, false, 0},
      {"none", {}, 0, false, 0},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    ScsiSense read;
    ASSERT_TRUE(
        WithSense(DescriptorSense(SCSI_SENSE_NO_SENSE, 0, 0, c.descriptors)).DecodeSense(&read));
    EXPECT_EQ(read.flags, c.flags);
    EXPECT_EQ(read.infoValid, c.infoValid);
    EXPECT_EQ(read.information, c.information);
  }
}

// Sense cut short, or whose lengths promise more than came, is read only as
// far as it came: a field that did not arrive whole reads as absent.
TEST(DescriptorSense, ShortOrLyingSenseIsReadOnlyAsFarAsItCame) {
  // Eight header bytes, twelve of information (bytes 8 to 19) and four of stream flags (bytes 20
  // to 23), 24 in all, with an additional length of 16.
  const Bytes full = DescriptorSense(SCSI_SENSE_BLANK_CHECK, 0, SCSI_ASCQ_END_OF_DATA_DETECTED,
                                     Join(Information(11), Stream(0x40)));
  const struct {
    const char *what;
    Bytes bytes;
    bool decoded;
    uint8_t key;
    uint8_t ascq;
    uint8_t flags;
    bool infoValid;
  } cases[] = {
      {"whole", full, true, SCSI_SENSE_BLANK_CHECK, 5, SCSI_SENSE_END_OF_MEDIUM, true},
      {"stream descriptor cut", Bytes(full.begin(), full.end() - 1), true, SCSI_SENSE_BLANK_CHECK,
       5, 0, true},
      {"information descriptor cut", Bytes(full.begin(), full.begin() + 15), true,
       SCSI_SENSE_BLANK_CHECK, 5, 0, false},
      {"one byte of a descriptor", Bytes(full.begin(), full.begin() + 9), true,
       SCSI_SENSE_BLANK_CHECK, 5, 0, false},
      {"header only, more announced", Bytes(full.begin(), full.begin() + 8), true,
       SCSI_SENSE_BLANK_CHECK, 5, 0, false},
      {"key and codes only", Bytes(full.begin(), full.begin() + 4), true, SCSI_SENSE_BLANK_CHECK, 5,
       0, false},
      {"key only", Bytes(full.begin(), full.begin() + 2), true, SCSI_SENSE_BLANK_CHECK, 0, 0,
       false},
      {"response code only", {kDescriptorCurrent}, false, 0, 0, 0, false},
      {"additional length past the end",
       DescriptorSense(SCSI_SENSE_NO_SENSE, 0, 0, Stream(0x80), 0xF4), true, SCSI_SENSE_NO_SENSE, 0,
       SCSI_SENSE_FILEMARK, false},
      {"descriptor length past the end",
       DescriptorSense(SCSI_SENSE_NO_SENSE, 0, 0, {0x00, 0xFF, 0x80, 0, 0, 0, 0, 1}), true,
       SCSI_SENSE_NO_SENSE, 0, 0, false},
      {"vendor response code", {0x7F, SCSI_SENSE_NOT_READY, 0x04, 0x01}, false, 0, 0, 0, false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.what);
    // Bytes past the sense length hold what a whole answer would: never read.
    ScsiResult result = WithSense(full);
    // Only the length is cut; the buffer keeps the bytes of the whole answer. Each case here is at
    // most 24 bytes, well inside uint8_t.
    result.senseLength = static_cast<uint8_t>(c.bytes.size());
    std::copy(c.bytes.begin(), c.bytes.end(), result.senseData.begin());
    ScsiSense read;
    ASSERT_EQ(result.DecodeSense(&read), c.decoded);
    if (!c.decoded) {
      EXPECT_EQ(tape::MapScsiResult(result), TAPE_STATUS_IO_DEVICE_ERROR);
      continue;
    }
    EXPECT_EQ(read.key, c.key);
    EXPECT_EQ(read.ascq, c.ascq);
    EXPECT_EQ(read.flags, c.flags);
    EXPECT_EQ(read.infoValid, c.infoValid);
    // When valid, the information must be the 11 that full carries; otherwise it must be left at
    // 0.
    EXPECT_EQ(read.information, c.infoValid ? 11 : 0);
  }
}

}  // namespace
