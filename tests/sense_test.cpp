// How drive answers become the class driver's statuses.
#include "sense.h"

#include <gtest/gtest.h>

#include "fixture.h"

namespace {

using tape::Delivery;
using tape::ScsiResult;
using tape::SenseData;
using tape::testing::CheckCondition;
namespace sense = tape::sense;

TEST(SenseMapping, Table) {
  const struct {
    SenseData sense;
    TAPE_STATUS status;
  } cases[] = {
      {{sense::kNotReady, 0x3A, 0x00}, TAPE_STATUS_NO_MEDIA},
      {{sense::kNotReady, 0x04, 0x02}, TAPE_STATUS_DEVICE_NOT_READY},
      {{sense::kNotReady, 0x30, 0x03}, TAPE_STATUS_CLEANER_CARTRIDGE_INSTALLED},
      {{sense::kIllegalRequest, 0x24, 0x00}, TAPE_STATUS_INVALID_DEVICE_REQUEST},
      {{sense::kUnitAttention, 0x28, 0x00}, TAPE_STATUS_MEDIA_CHANGED},
      {{sense::kUnitAttention, 0x29, 0x00}, TAPE_STATUS_BUS_RESET},
      {{sense::kMediumError, 0x11, 0x00}, TAPE_STATUS_DEVICE_DATA_ERROR},
      {{sense::kHardwareError, 0x44, 0x00}, TAPE_STATUS_IO_DEVICE_ERROR},
      {{sense::kDataProtect, 0x27, 0x00}, TAPE_STATUS_MEDIA_WRITE_PROTECTED},
      {{sense::kBlankCheck, 0x00, 0x05}, TAPE_STATUS_NO_DATA_DETECTED},
      {{sense::kVolumeOverflow, 0x00, 0x02}, TAPE_STATUS_EOM_OVERFLOW},
      {{sense::kNoSense, 0x00, 0x01, sense::kFilemark}, TAPE_STATUS_FILEMARK_DETECTED},
      {{sense::kNoSense, 0x00, 0x03, sense::kFilemark}, TAPE_STATUS_SETMARK_DETECTED},
      {{sense::kNoSense, 0x00, 0x04, sense::kEndOfMedium}, TAPE_STATUS_BEGINNING_OF_MEDIA},
      {{sense::kNoSense, 0x00, 0x02, sense::kEndOfMedium}, TAPE_STATUS_END_OF_MEDIA},
      {{sense::kNoSense, 0x00, 0x00, sense::kIncorrectLength}, TAPE_STATUS_INVALID_BLOCK_LENGTH},
      {{sense::kRecoveredError, 0x17, 0x01}, TAPE_STATUS_SUCCESS},
  };
  for (const auto &c : cases) {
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
  ScsiResult overrun;
  overrun.overrun = true;
  EXPECT_EQ(tape::MapScsiResult(overrun), TAPE_STATUS_DATA_OVERRUN);
  ScsiResult busy;
  busy.status = SCSISTAT_BUSY;
  EXPECT_EQ(tape::MapScsiResult(busy), TAPE_STATUS_DEVICE_BUSY);
  ScsiResult timeout;
  timeout.delivery = Delivery::Timeout;
  EXPECT_EQ(tape::MapScsiResult(timeout), TAPE_STATUS_IO_TIMEOUT);
  ScsiResult gone;
  gone.delivery = Delivery::NoDevice;
  EXPECT_EQ(tape::MapScsiResult(gone), TAPE_STATUS_DEVICE_NOT_CONNECTED);
  // Check condition without readable sense data.
  ScsiResult bare;
  bare.status = SCSISTAT_CHECK_CONDITION;
  EXPECT_EQ(tape::MapScsiResult(bare), TAPE_STATUS_IO_DEVICE_ERROR);
  bare.sense = {0x70, 0x00};
  EXPECT_EQ(tape::MapScsiResult(bare), TAPE_STATUS_IO_DEVICE_ERROR);
}

TEST(SenseMapping, EncodeDecodeRoundTrip) {
  SenseData in{sense::kBlankCheck, 0x00, 0x05, sense::kEndOfMedium, true, -3};
  SenseData out;
  ASSERT_TRUE(tape::DecodeSense(tape::EncodeSense(in), &out));
  EXPECT_EQ(out.key, in.key);
  EXPECT_EQ(out.asc, in.asc);
  EXPECT_EQ(out.ascq, in.ascq);
  EXPECT_EQ(out.flags, in.flags);
  EXPECT_TRUE(out.infoValid);
  EXPECT_EQ(out.information, -3);
}

}  // namespace
