// MODE SENSE(6): the mode parameter header, the block descriptor and the
// pages the drive keeps.
#include <algorithm>

#include "scsi.h"
#include "sim/drive.h"

namespace tape::sim {

namespace {
constexpr uint8_t kAllPages = 0x3F;
constexpr uint8_t kCleaningMedium = 0x01;
constexpr uint8_t kChangeableValues = 1;
}  // namespace

// Builds the mode parameter header, with the block descriptor after it when asked. Byte 0, the
// mode data length, is left 0 for ModeSense to fill in.
std::vector<uint8_t> SimDrive::ModeHeaderAndDescriptor(bool blockDescriptor) const {
  std::vector<uint8_t> data(
      MODE_HEADER_LENGTH + (blockDescriptor ? MODE_BLOCK_DESCRIPTOR_LENGTH : 0), 0);
  // Without a cartridge: no medium type, density or protection.
  const bool present = state_.present;
  data[MODE_HEADER_MEDIUM_TYPE] = present && state_.cartridge.cleaning ? kCleaningMedium : 0;
  // A cartridge the drive only reads is reported write protected too.
  const bool protectedNow =
      present && (state_.cartridge.writeProtected || CartridgeAccessNow() == Access::ReadOnly);
  data[MODE_HEADER_DEVICE_SPECIFIC] = MODE_BUFFERED_MODE | (protectedNow ? MODE_WRITE_PROTECT : 0);
  if (blockDescriptor) {
    data[MODE_HEADER_DESCRIPTOR_LENGTH] = MODE_BLOCK_DESCRIPTOR_LENGTH;
    data[MODE_DESCRIPTOR_DENSITY] = present ? state_.cartridge.densityCode : 0;
    // The block length comes from the drive state, so it is reported even when no cartridge is
    // present.
    ScsiPutBigEndian(&data[MODE_DESCRIPTOR_BLOCK_LENGTH], state_.blockLength,
                     MODE_BLOCK_LENGTH_BYTES);
  }
  return data;
}

ScsiResult SimDrive::ModeSense(const ScsiCommand &command) {
  // Answered with or without a cartridge, as LTO drives answer it.
  const bool dbd = (command.cdb[1] & MODE_SENSE_DBD) != 0;
  // Page control is the top two bits of byte 2, and the page code is the low six bits.
  const uint8_t pageControl = command.cdb[2] >> 6;
  const uint8_t page = command.cdb[2] & 0x3F;
  // Only changeable values are refused; current, default and saved values are all answered with
  // the current values.
  if (pageControl == kChangeableValues) {
    return IllegalField();
  }
  // A drive whose profile ignores DBD still sends the block descriptor when DBD is set.
  std::vector<uint8_t> data = ModeHeaderAndDescriptor(!dbd || !profile_.honoursDbd);
  std::vector<uint8_t> body;
  bool known = true;
  switch (page) {
    case 0x00:  // header and block descriptor only
      break;
    case MODE_PAGE_DEVICE_CONFIGURATION:
      known = DeviceConfigurationPage(&body);
      break;
    case MODE_PAGE_DATA_COMPRESSION:
      known = DataCompressionPage(&body);
      break;
    case MODE_PAGE_INFO_EXCEPTIONS:
      known = InformationalExceptionsPage(&body);
      break;
    case kMediumConfigurationCode:
      known = MediumConfigurationPage(&body);
      break;
    // The pages are appended in this order. A page the profile lacks is skipped rather than
    // failing the command.
    case kAllPages: {
      std::vector<uint8_t> one;
      if (DataCompressionPage(&one)) body.insert(body.end(), one.begin(), one.end());
      // The buffer is cleared before each builder, so pages already gathered are not appended
      // twice.
      if (DeviceConfigurationPage(&(one = {}))) body.insert(body.end(), one.begin(), one.end());
      if (InformationalExceptionsPage(&(one = {}))) body.insert(body.end(), one.begin(), one.end());
      if (MediumConfigurationPage(&(one = {}))) body.insert(body.end(), one.begin(), one.end());
      break;
    }
    default:
      known = false;
      break;
  }
  if (!known) {
    return IllegalField();
  }
  data.insert(data.end(), body.begin(), body.end());
  // The mode data length counts the bytes after itself. A 28-byte answer, for example, carries 27.
  data[0] = static_cast<uint8_t>(data.size() - 1);
  // The answer is cut to the allocation length in byte 4, but the length field still gives the
  // full size.
  data.resize(std::min<size_t>(data.size(), command.cdb[4]));
  return DataIn(command, data);
}

}  // namespace tape::sim
