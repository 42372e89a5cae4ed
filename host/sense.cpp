#include "sense.h"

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
    SenseRule{sense::kNoSense, 0, 0x00, 0x03, TAPE_STATUS_SETMARK_DETECTED},
    SenseRule{sense::kNoSense, sense::kFilemark, kAny, kAny, TAPE_STATUS_FILEMARK_DETECTED},
    SenseRule{sense::kNoSense, 0, 0x00, 0x01, TAPE_STATUS_FILEMARK_DETECTED},
    SenseRule{sense::kNoSense, 0, 0x00, 0x04, TAPE_STATUS_BEGINNING_OF_MEDIA},
    SenseRule{sense::kNoSense, sense::kEndOfMedium, kAny, kAny, TAPE_STATUS_END_OF_MEDIA},
    SenseRule{sense::kNoSense, 0, 0x00, 0x02, TAPE_STATUS_END_OF_MEDIA},
    SenseRule{sense::kNoSense, sense::kIncorrectLength, kAny, kAny,
              TAPE_STATUS_INVALID_BLOCK_LENGTH},
    SenseRule{sense::kNoSense, 0, 0x00, 0x05, TAPE_STATUS_NO_DATA_DETECTED},
    SenseRule{sense::kNoSense, 0, kAny, kAny, TAPE_STATUS_SUCCESS},
    SenseRule{sense::kNotReady, 0, 0x3A, kAny, TAPE_STATUS_NO_MEDIA},
    SenseRule{sense::kNotReady, 0, 0x30, 0x03, TAPE_STATUS_CLEANER_CARTRIDGE_INSTALLED},
    SenseRule{sense::kNotReady, 0, 0x30, kAny, TAPE_STATUS_UNRECOGNIZED_MEDIA},
    SenseRule{sense::kNotReady, 0, kAny, kAny, TAPE_STATUS_DEVICE_NOT_READY},
    SenseRule{sense::kMediumError, 0, 0x30, kAny, TAPE_STATUS_UNRECOGNIZED_MEDIA},
    SenseRule{sense::kMediumError, 0, kAny, kAny, TAPE_STATUS_DEVICE_DATA_ERROR},
    SenseRule{sense::kHardwareError, 0, kAny, kAny, TAPE_STATUS_IO_DEVICE_ERROR},
    SenseRule{sense::kIllegalRequest, 0, kAny, kAny, TAPE_STATUS_INVALID_DEVICE_REQUEST},
    SenseRule{sense::kUnitAttention, 0, 0x28, kAny, TAPE_STATUS_MEDIA_CHANGED},
    // Resets and every other change of the drive's state under us.
    SenseRule{sense::kUnitAttention, 0, kAny, kAny, TAPE_STATUS_BUS_RESET},
    SenseRule{sense::kDataProtect, 0, kAny, kAny, TAPE_STATUS_MEDIA_WRITE_PROTECTED},
    SenseRule{sense::kBlankCheck, 0, kAny, kAny, TAPE_STATUS_NO_DATA_DETECTED},
    SenseRule{sense::kAbortedCommand, 0, kAny, kAny, TAPE_STATUS_IO_DEVICE_ERROR},
    SenseRule{sense::kVolumeOverflow, 0, kAny, kAny, TAPE_STATUS_EOM_OVERFLOW},
};

TAPE_STATUS MapSense(const std::vector<uint8_t> &bytes) {
  SenseData data;
  if (!DecodeSense(bytes, &data)) {
    return TAPE_STATUS_IO_DEVICE_ERROR;
  }
  uint8_t key = data.key == sense::kRecoveredError ? sense::kNoSense : data.key;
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

std::vector<uint8_t> EncodeSense(const SenseData &data) {
  std::vector<uint8_t> bytes(sense::kFixedLength, 0);
  bytes[0] = data.infoValid ? 0xF0 : 0x70;
  bytes[2] = static_cast<uint8_t>((data.flags & 0xE0) | (data.key & 0x0F));
  uint32_t info = static_cast<uint32_t>(data.information);
  for (int i = 0; i < 4; i++) {
    bytes[3 + i] = static_cast<uint8_t>(info >> (24 - 8 * i));
  }
  bytes[7] = static_cast<uint8_t>(sense::kFixedLength - 8);
  bytes[12] = data.asc;
  bytes[13] = data.ascq;
  return bytes;
}

bool DecodeSense(const std::vector<uint8_t> &bytes, SenseData *data) {
  if (bytes.size() < 3 || (bytes[0] & 0x7E) != 0x70) {
    return false;
  }
  *data = SenseData{};
  data->key = bytes[2] & 0x0F;
  data->flags = bytes[2] & 0xE0;
  data->infoValid = (bytes[0] & 0x80) != 0;
  if (bytes.size() >= 7) {
    uint32_t info = 0;
    for (int i = 3; i < 7; i++) info = (info << 8) | bytes[i];
    data->information = static_cast<int32_t>(info);
  }
  if (bytes.size() > 12) data->asc = bytes[12];
  if (bytes.size() > 13) data->ascq = bytes[13];
  return true;
}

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
      return MapSense(result.sense);
    case SCSISTAT_BUSY:
    case SCSISTAT_RESERVATION_CONFLICT:
      return TAPE_STATUS_DEVICE_BUSY;
    default:
      return TAPE_STATUS_IO_DEVICE_ERROR;
  }
}

bool IsUnitAttention(const ScsiResult &result) {
  SenseData data;
  return result.delivery == Delivery::Delivered && result.status == SCSISTAT_CHECK_CONDITION &&
         DecodeSense(result.sense, &data) && data.key == sense::kUnitAttention;
}

const char *TapeStatusName(TAPE_STATUS status) {
  static constexpr const char *kNames[] = {
      "send and call back",
      "call back",
      "check unit ready",
      "success",
      "insufficient resources",
      "not implemented",
      "invalid device request",
      "invalid parameter",
      "media changed",
      "bus reset",
      "setmark detected",
      "filemark detected",
      "beginning of media",
      "end of media",
      "buffer overflow",
      "no data detected",
      "end of media overflow",
      "no media",
      "I/O device error",
      "unrecognized media",
      "device not ready",
      "media write protected",
      "device data error",
      "no such device",
      "invalid block length",
      "I/O timeout",
      "device not connected",
      "data overrun",
      "device busy",
      "requires cleaning",
      "cleaner cartridge installed",
  };
  auto index = static_cast<size_t>(status);
  return index < std::size(kNames) ? kNames[index] : "unknown status";
}

}  // namespace tape
