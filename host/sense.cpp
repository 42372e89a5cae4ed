/*
 * Turns a command's outcome into a TAPE_STATUS. MapScsiResult looks at how the command was
 * delivered first and at the SCSI status next. A CHECK CONDITION goes to DecodeSense, which copies
 * the sense into zero-padded storage, checks its response code and length, and normalizes it
 * through sg_lib. It takes stream flags and the information field only from descriptors received
 * whole. MapSense then takes the first matching row of kSenseRules.
 */
#include "host/sense.h"

#include <algorithm>
#include <array>

extern "C" {
#include <scsi/sg_lib.h>
}

namespace tape {

namespace {

// Masking byte 0 with 0x7F and comparing with 72h picks out 72h and 73h, the descriptor formats.
constexpr uint8_t kDescriptorCurrent = 0x72;
// A descriptor-format sense keeps its key in byte 1; fixed format keeps it further in, at
// SCSI_SENSE_FLAGS_AND_KEY.
constexpr uint8_t kDescriptorSenseKey = 1;
constexpr int kInformationDescriptor = 0x00;
constexpr int kStreamCommandsDescriptor = 0x04;

// The sense bytes received, then zeroes: the SCSI library's readers look at
// fixed offsets of a descriptor it found, which may lie past the bytes a
// drive sent when its lengths lie.
class ReceivedSense {
 public:
  explicit ReceivedSense(std::span<const uint8_t> bytes)
      : length_(static_cast<int>(std::min(bytes.size(), size_t{SCSI_SENSE_BUFFER_LENGTH}))) {
    std::copy_n(bytes.begin(), length_, bytes_.begin());
  }
  const uint8_t *Data() const { return bytes_.data(); }
  int Length() const { return length_; }
  // Response codes 70h-73h: current or deferred, fixed or descriptor.
  bool Known() const { return length_ > 0 && (bytes_[0] & 0x7C) == SCSI_SENSE_FIXED_CURRENT; }
  bool Descriptor() const { return (bytes_[0] & 0x7F) >= kDescriptorCurrent; }
  bool HoldsKey() const {
    return length_ > (Descriptor() ? kDescriptorSenseKey : SCSI_SENSE_FLAGS_AND_KEY);
  }
  // Fixed format, or a descriptor of Type that lies wholly in the bytes
  // received: what the library then reads of it is the drive's.
  bool Readable(int type) const {
    if (!Descriptor()) return true;
    const uint8_t *found = sg_scsi_sense_desc_find(bytes_.data(), length_, type);
    // Byte 1 of a descriptor is its additional length: one found at offset 8 with additional
    // length 10 ends at 20, so Length must be at least 20.
    return found != nullptr && (found - bytes_.data()) + 2 + found[1] <= length_;
  }

 private:
  // Room past the longest sense for a descriptor's fixed fields.
  std::array<uint8_t, SCSI_SENSE_BUFFER_LENGTH + 16> bytes_{};
  int length_;
};

uint8_t StreamFlags(const ReceivedSense &sense) {
  bool filemark = false;
  bool endOfMedium = false;
  bool incorrectLength = false;
  // Without a stream commands descriptor received whole, or when the library finds no flags, no
  // flag is reported.
  if (!sense.Readable(kStreamCommandsDescriptor) ||
      !sg_get_sense_filemark_eom_ili(sense.Data(), sense.Length(), &filemark, &endOfMedium,
                                     &incorrectLength)) {
    return 0;
  }
  return static_cast<uint8_t>((filemark ? SCSI_SENSE_FILEMARK : 0) |
                              (endOfMedium ? SCSI_SENSE_END_OF_MEDIUM : 0) |
                              (incorrectLength ? SCSI_SENSE_INCORRECT_LENGTH : 0));
}

constexpr int kAny = -1;

struct SenseRule {
  uint8_t key;
  // A row with a flag matches only when that bit is set, whatever the ASC and ASCQ.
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
  // Sense that cannot be decoded counts as a device error.
  if (!result.DecodeSense(&data)) {
    return TAPE_STATUS_IO_DEVICE_ERROR;
  }
  // A recovered error goes through the NO SENSE rows, so its filemark and end-of-medium reports
  // still map.
  uint8_t key = data.key == SCSI_SENSE_RECOVERED_ERROR ? SCSI_SENSE_NO_SENSE : data.key;
  // Order decides: NO SENSE with the filemark bit and ASCQ end-of-data gives FILEMARK_DETECTED,
  // because the flag row comes first.
  for (const SenseRule &rule : kSenseRules) {
    if (rule.key == key && (rule.flag == 0 || (data.flags & rule.flag) != 0) &&
        (rule.asc == kAny || rule.asc == data.asc) &&
        (rule.ascq == kAny || rule.ascq == data.ascq)) {
      return rule.status;
    }
  }
  // A key with no row of its own ends here.
  return TAPE_STATUS_IO_DEVICE_ERROR;
}

}  // namespace

bool ScsiResult::DecodeSense(ScsiSense *sense) const {
  const ReceivedSense received(Sense());
  sg_scsi_sense_hdr header{};
  // Known and HoldsKey are checked before the library normalizes the bytes.
  if (!received.Known() || !received.HoldsKey() ||
      !sg_scsi_normalize_sense(received.Data(), received.Length(), &header)) {
    return false;
  }
  *sense = ScsiSense{};
  sense->key = header.sense_key;
  sense->asc = header.asc;
  sense->ascq = header.ascq;
  sense->flags = StreamFlags(received);
  uint64_t information = 0;
  // In fixed format the field is always tried; in descriptor format, only when its descriptor came
  // whole.
  if (received.Readable(kInformationDescriptor)) {
    sense->infoValid = sg_get_sense_info_fld(received.Data(), received.Length(), &information);
  }
  // A count or block address: the low 32 bits, as fixed format holds it.
  sense->information = static_cast<int32_t>(static_cast<uint32_t>(information & 0xFFFFFFFFu));
  return true;
}

TAPE_STATUS MapScsiResult(const ScsiResult &result) {
  // A command that was not delivered has no status worth reading.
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
      // A reply that overran its buffer reports DATA_OVERRUN, though its status is GOOD.
      return result.overrun ? TAPE_STATUS_DATA_OVERRUN : TAPE_STATUS_SUCCESS;
    case SCSISTAT_CHECK_CONDITION:
      return MapSense(result);
    case SCSISTAT_BUSY:
    // A reservation conflict reads as a busy device.
    case SCSISTAT_RESERVATION_CONFLICT:
      return TAPE_STATUS_DEVICE_BUSY;
    default:
      return TAPE_STATUS_IO_DEVICE_ERROR;
  }
}

bool IsUnitAttention(const ScsiResult &result) {
  ScsiSense data;
  // The decoded sense is dropped; only the answer is kept.
  return result.UnitAttention(&data);
}

}  // namespace tape
