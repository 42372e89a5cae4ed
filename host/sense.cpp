#include "host/sense.h"

#include <array>

namespace tape {

namespace {

constexpr int kAny = -1;

struct SenseRule {
  uint8_t key;
  uint8_t flag;  // a bit of sense byte 2 that must be set, or 0
  int asc;
  int ascq;
  TAPE_STATUS status;
};

// First matching row wins. Recovered errors read as no sense.
constexpr std::array kSenseRules{
    SenseRule{SCSI_SENSE_NO_SENSE, 0, SCSI_ASC_NO_ADDITIONAL_SENSE, SCSI_ASCQ_SETMARK_DETECTED,
              TAPE_STATUS_SETMARK_DETECTED},
    SenseRule{SCSI_SENSE_NO_SENSE, SCSI_SENSE_FILEMARK, kAny, kAny, TAPE_STATUS_FILEMARK_DETECTED},
    SenseRule{SCSI_SENSE_NO_SENSE, 0, SCSI_ASC_NO_ADDITIONAL_SENSE, SCSI_ASCQ_FILEMARK_DETECTED,
              TAPE_STATUS_FILEMARK_DETECTED},
    SenseRule{SCSI_SENSE_NO_SENSE, 0, SCSI_ASC_NO_ADDITIONAL_SENSE,
              SCSI_ASCQ_BEGINNING_OF_PARTITION_DETECTED, TAPE_STATUS_BEGINNING_OF_MEDIA},
    SenseRule{SCSI_SENSE_NO_SENSE, SCSI_SENSE_END_OF_MEDIUM, kAny, kAny, TAPE_STATUS_END_OF_MEDIA},
    SenseRule{SCSI_SENSE_NO_SENSE, 0, SCSI_ASC_NO_ADDITIONAL_SENSE,
              SCSI_ASCQ_END_OF_PARTITION_DETECTED, TAPE_STATUS_END_OF_MEDIA},
    SenseRule{SCSI_SENSE_NO_SENSE, SCSI_SENSE_INCORRECT_LENGTH, kAny, kAny,
              TAPE_STATUS_INVALID_BLOCK_LENGTH},
    SenseRule{SCSI_SENSE_NO_SENSE, 0, SCSI_ASC_NO_ADDITIONAL_SENSE, SCSI_ASCQ_END_OF_DATA_DETECTED,
              TAPE_STATUS_NO_DATA_DETECTED},
    SenseRule{SCSI_SENSE_NO_SENSE, 0, kAny, kAny, TAPE_STATUS_SUCCESS},
    SenseRule{SCSI_SENSE_NOT_READY, 0, SCSI_ASC_MEDIUM_NOT_PRESENT, kAny, TAPE_STATUS_NO_MEDIA},
    SenseRule{SCSI_SENSE_NOT_READY, 0, SCSI_ASC_INCOMPATIBLE_MEDIUM,
              SCSI_ASCQ_CLEANING_CARTRIDGE_INSTALLED, TAPE_STATUS_CLEANER_CARTRIDGE_INSTALLED},
    SenseRule{SCSI_SENSE_NOT_READY, 0, SCSI_ASC_INCOMPATIBLE_MEDIUM, kAny,
              TAPE_STATUS_UNRECOGNIZED_MEDIA},
    SenseRule{SCSI_SENSE_NOT_READY, 0, kAny, kAny, TAPE_STATUS_DEVICE_NOT_READY},
    SenseRule{SCSI_SENSE_MEDIUM_ERROR, 0, SCSI_ASC_INCOMPATIBLE_MEDIUM, kAny,
              TAPE_STATUS_UNRECOGNIZED_MEDIA},
    SenseRule{SCSI_SENSE_MEDIUM_ERROR, 0, kAny, kAny, TAPE_STATUS_DEVICE_DATA_ERROR},
    SenseRule{SCSI_SENSE_HARDWARE_ERROR, 0, kAny, kAny, TAPE_STATUS_IO_DEVICE_ERROR},
    SenseRule{SCSI_SENSE_ILLEGAL_REQUEST, 0, kAny, kAny, TAPE_STATUS_INVALID_DEVICE_REQUEST},
    SenseRule{SCSI_SENSE_UNIT_ATTENTION, 0, SCSI_ASC_MEDIUM_MAY_HAVE_CHANGED, kAny,
              TAPE_STATUS_MEDIA_CHANGED},
    // Resets and every other change of the drive's state under us.
    SenseRule{SCSI_SENSE_UNIT_ATTENTION, 0, kAny, kAny, TAPE_STATUS_BUS_RESET},
    SenseRule{SCSI_SENSE_DATA_PROTECT, 0, kAny, kAny, TAPE_STATUS_MEDIA_WRITE_PROTECTED},
    SenseRule{SCSI_SENSE_BLANK_CHECK, 0, kAny, kAny, TAPE_STATUS_NO_DATA_DETECTED},
    SenseRule{SCSI_SENSE_ABORTED_COMMAND, 0, kAny, kAny, TAPE_STATUS_IO_DEVICE_ERROR},
    SenseRule{SCSI_SENSE_VOLUME_OVERFLOW, 0, kAny, kAny, TAPE_STATUS_EOM_OVERFLOW},
};

TAPE_STATUS MapSense(const ScsiResult &result) {
  ScsiSense data;
  if (!result.DecodeSense(&data)) {
    return TAPE_STATUS_IO_DEVICE_ERROR;
  }
  uint8_t key = data.key == SCSI_SENSE_RECOVERED_ERROR ? SCSI_SENSE_NO_SENSE : data.key;
  for (const SenseRule &rule : kSenseRules) {
    if (rule.key == key && (rule.flag == 0 || (data.flags & rule.flag) != 0) &&
        (rule.asc == kAny || rule.asc == data.asc) &&
        (rule.ascq == kAny || rule.ascq == data.ascq)) {
      return rule.status;
    }
  }
  return TAPE_STATUS_IO_DEVICE_ERROR;
}

}  // namespace

TAPE_STATUS MapScsiResult(const ScsiResult &result) {
  switch (result.delivery) {
    case Delivery::Timeout:
      return TAPE_STATUS_IO_TIMEOUT;
    case Delivery::NoDevice:
      return TAPE_STATUS_DEVICE_NOT_CONNECTED;
    case Delivery::Reset:
      return TAPE_STATUS_BUS_RESET;
    case Delivery::Busy:
      return TAPE_STATUS_DEVICE_BUSY;
    case Delivery::Failed:
      return TAPE_STATUS_IO_DEVICE_ERROR;
    case Delivery::Delivered:
      break;
  }
  switch (result.status) {
    case SCSISTAT_GOOD:
      return result.overrun ? TAPE_STATUS_DATA_OVERRUN : TAPE_STATUS_SUCCESS;
    case SCSISTAT_CHECK_CONDITION:
      return MapSense(result);
    case SCSISTAT_BUSY:
    case SCSISTAT_RESERVATION_CONFLICT:
      return TAPE_STATUS_DEVICE_BUSY;
    default:
      return TAPE_STATUS_IO_DEVICE_ERROR;
  }
}

bool IsUnitAttention(const ScsiResult &result) {
  ScsiSense data;
  return result.delivery == Delivery::Delivered && result.status == SCSISTAT_CHECK_CONDITION &&
         result.DecodeSense(&data) && data.key == SCSI_SENSE_UNIT_ATTENTION;
}

}  // namespace tape
