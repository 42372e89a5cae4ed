// How drive answers become the class driver's statuses.
#include "host/sense.h"

#include <gtest/gtest.h>

#include "tests/fixture.h"

namespace {

using tape::Delivery;
using tape::ScsiResult;

using tape::testing::CheckCondition;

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
  // Check condition without readable sense data.
  ScsiResult bare;
  bare.status = SCSISTAT_CHECK_CONDITION;
  EXPECT_EQ(tape::MapScsiResult(bare), TAPE_STATUS_IO_DEVICE_ERROR);
  const uint8_t keyless[] = {0x70, 0x00};
  bare.SetSense(keyless);
  EXPECT_EQ(tape::MapScsiResult(bare), TAPE_STATUS_IO_DEVICE_ERROR);
}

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
    result.SetSense(ScsiSense{SCSI_SENSE_UNIT_ATTENTION, 0x28, 0, 0, false, 0});
    EXPECT_EQ(tape::MapScsiResult(result), c.status);
    EXPECT_FALSE(tape::IsUnitAttention(result));
  }
}

TEST(SenseMapping, EncodeDecodeRoundTrip) {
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

}  // namespace
