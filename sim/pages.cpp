// The drive's own mode pages, MODE SELECT(6), READ BLOCK LIMITS and the
// tape capacity log page.
#include <algorithm>

#include "scsi.h"
#include "sim/drive.h"

namespace tape::sim {

namespace {

constexpr size_t kPageSize = 16;  // both pages, with their 2-byte header
constexpr uint8_t kPageLength = kPageSize - 2;
constexpr uint8_t kPageCodeMask = 0x3F;
constexpr uint8_t kPageSaveBits = 0xC0;      // PS and SPF: not compared on MODE SELECT
constexpr uint8_t kEarlyWarningBits = 0x18;  // EEG and SEW
constexpr uint8_t kParameterListLengthError = 0x1A;
constexpr uint32_t kDefaultAlgorithm = DATA_COMPRESSION_DEFAULT_ALGORITHM;
constexpr size_t kBlockLimitsLength = 6;
constexpr uint64_t kBytesPerMb = 1000000;
constexpr uint8_t kCapacityParameterLength = 4;
constexpr size_t kMediumConfigurationSize = 32;
constexpr uint8_t kWormMode = 0x01;
constexpr uint8_t kFilemarksOverwritable = 0x02;

// Bits of a page that MODE SELECT may change; every other bit has to come
// back as MODE SENSE reported it.
std::vector<uint8_t> ChangeableBits(uint8_t code, const Profile &profile, size_t size) {
  std::vector<uint8_t> mask(size, 0);
  mask[0] = kPageSaveBits;
  switch (code) {
    case MODE_PAGE_DEVICE_CONFIGURATION:
      // Accepted but not applied: LTO records no setmarks to report.
      mask[DEVICE_CONFIGURATION_RSMK_BYTE] = DEVICE_CONFIGURATION_RSMK;
      break;
    case MODE_PAGE_DATA_COMPRESSION:
      mask[DATA_COMPRESSION_DDE_BYTE] = DATA_COMPRESSION_DDE;
      if (profile.compressionCapable) {
        mask[DATA_COMPRESSION_FLAGS_BYTE] = DATA_COMPRESSION_DCE;
        std::fill(&mask[4], &mask[8], 0xFF);  // compression algorithm
      }
      break;
    default:
      break;
  }
  return mask;
}

// The mode parameters MODE SELECT sets, applied only once the whole
// parameter list has been accepted.
struct ModeParameters {
  uint32_t blockLength;
  bool reportSetmarks;
  bool compressionEnabled;
  bool decompressionEnabled;
  uint32_t compressionAlgorithm;
};

}  // namespace

bool SimDrive::DeviceConfigurationPage(std::vector<uint8_t> *page) {
  page->assign(kPageSize, 0);
  (*page)[0] = MODE_PAGE_DEVICE_CONFIGURATION;
  (*page)[1] = kPageLength;
  // The drive never sets RSmk itself (MODE SELECT leaves it); a test may,
  // to stand for a drive that would.
  (*page)[DEVICE_CONFIGURATION_RSMK_BYTE] = state_.reportSetmarks ? DEVICE_CONFIGURATION_RSMK : 0;
  (*page)[10] = kEarlyWarningBits;
  return true;
}

bool SimDrive::MediumConfigurationPage(std::vector<uint8_t> *page) {
  page->assign(kMediumConfigurationSize, 0);
  (*page)[0] = kMediumConfigurationCode;
  (*page)[1] = kMediumConfigurationSize - 2;
  (*page)[2] = state_.cartridge.worm ? kWormMode : 0;
  // Filemarks at end of data may be written over on WORM tape.
  (*page)[5] = kFilemarksOverwritable;
  return true;
}

bool SimDrive::DataCompressionPage(std::vector<uint8_t> *page) {
  if (!profile_.compressionPage) {
    return false;
  }
  const bool capable = profile_.compressionCapable;
  page->assign(kPageSize, 0);
  (*page)[0] = MODE_PAGE_DATA_COMPRESSION;
  (*page)[1] = kPageLength;
  uint8_t flags = capable ? DATA_COMPRESSION_DCC : 0;
  if (capable && state_.compressionEnabled) flags |= DATA_COMPRESSION_DCE;
  (*page)[DATA_COMPRESSION_FLAGS_BYTE] = flags;
  (*page)[DATA_COMPRESSION_DDE_BYTE] = state_.decompressionEnabled ? DATA_COMPRESSION_DDE : 0;
  const uint32_t algorithm = capable ? state_.compressionAlgorithm : 0;
  ScsiPutBigEndian(&(*page)[4], algorithm, 4);  // compression algorithm
  ScsiPutBigEndian(&(*page)[8], algorithm, 4);  // decompression algorithm
  return true;
}

ScsiResult SimDrive::ModeSelect(const ScsiCommand &command) {
  ScsiResult answer;
  if (NotReady(&answer)) return answer;
  const uint8_t flags = command.cdb[1];
  const bool pageFormat = (flags & MODE_SELECT_PF) != 0;
  // Pages cannot be saved (SP), and no other bit is defined.
  if ((flags & ~MODE_SELECT_PF) != 0) {
    return IllegalField();
  }
  const size_t length = command.cdb[4];
  if (length == 0) {
    return Good();
  }
  const size_t sent = command.direction == DataDirection::Out ? command.data.size() : 0;
  if (length > sent || length < MODE_HEADER_LENGTH) {
    return Check(SCSI_SENSE_ILLEGAL_REQUEST, kParameterListLengthError, 0);
  }
  std::span<const uint8_t> list = command.data.first(length);

  // Header: the mode data length is reserved, the medium type is the
  // cartridge's, and the drive always buffers at its one speed.
  const uint8_t currentMediumType = ModeHeaderAndDescriptor(false)[MODE_HEADER_MEDIUM_TYPE];
  const size_t descriptorLength = list[MODE_HEADER_DESCRIPTOR_LENGTH];
  if (list[0] != 0 || (list[1] != 0 && list[1] != currentMediumType) ||
      (list[MODE_HEADER_DEVICE_SPECIFIC] & ~MODE_WRITE_PROTECT) != MODE_BUFFERED_MODE ||
      (descriptorLength != 0 && descriptorLength != MODE_BLOCK_DESCRIPTOR_LENGTH)) {
    return InvalidParameterList();
  }
  if (length < MODE_HEADER_LENGTH + descriptorLength) {
    return Check(SCSI_SENSE_ILLEGAL_REQUEST, kParameterListLengthError, 0);
  }

  ModeParameters next{state_.blockLength, state_.reportSetmarks, state_.compressionEnabled,
                      state_.decompressionEnabled, state_.compressionAlgorithm};
  if (descriptorLength != 0) {
    const uint8_t density = list[MODE_DESCRIPTOR_DENSITY];
    const uint32_t blocks =
        static_cast<uint32_t>(ScsiGetBigEndian(&list[MODE_DESCRIPTOR_DENSITY + 1], 3));
    const uint32_t blockLength = static_cast<uint32_t>(
        ScsiGetBigEndian(&list[MODE_DESCRIPTOR_BLOCK_LENGTH], MODE_BLOCK_LENGTH_BYTES));
    const bool lengthAllowed =
        blockLength == state_.blockLength || blockLength == 0 ||
        (blockLength >= profile_.minBlockLength && blockLength <= profile_.maxBlockLength);
    if ((density != MODE_DENSITY_UNCHANGED && density != state_.cartridge.densityCode) ||
        blocks != 0 || !lengthAllowed) {
      return InvalidParameterList();
    }
    next.blockLength = blockLength;
  }

  auto currentPage = [this](uint8_t code, std::vector<uint8_t> *page) {
    switch (code) {
      case MODE_PAGE_DEVICE_CONFIGURATION:
        return DeviceConfigurationPage(page);
      case MODE_PAGE_DATA_COMPRESSION:
        return DataCompressionPage(page);
      case MODE_PAGE_INFO_EXCEPTIONS:
        return InformationalExceptionsPage(page);
      case kMediumConfigurationCode:
        return MediumConfigurationPage(page);
      default:
        return false;
    }
  };
  for (size_t at = MODE_HEADER_LENGTH + descriptorLength; at < length;) {
    // Without PF the pages would be in a vendor format this drive lacks.
    if (!pageFormat) {
      return IllegalField();
    }
    if (length - at < 2 || length - at - 2 < list[at + 1]) {
      return Check(SCSI_SENSE_ILLEGAL_REQUEST, kParameterListLengthError, 0);
    }
    const uint8_t code = list[at] & kPageCodeMask;
    std::span<const uint8_t> page = list.subspan(at, 2 + size_t{list[at + 1]});
    std::vector<uint8_t> current;
    if (!currentPage(code, &current) || current.size() != page.size()) {
      return InvalidParameterList();
    }
    const std::vector<uint8_t> changeable = ChangeableBits(code, profile_, current.size());
    for (size_t i = 0; i < page.size(); i++) {
      if (((page[i] ^ current[i]) & ~changeable[i]) != 0) {
        return InvalidParameterList();
      }
    }
    if (code == MODE_PAGE_DATA_COMPRESSION) {
      next.decompressionEnabled = (page[DATA_COMPRESSION_DDE_BYTE] & DATA_COMPRESSION_DDE) != 0;
      if (profile_.compressionCapable) {
        const uint32_t algorithm = static_cast<uint32_t>(ScsiGetBigEndian(&page[4], 4));
        // The drive has one algorithm.
        if (algorithm != state_.compressionAlgorithm && algorithm != kDefaultAlgorithm) {
          return InvalidParameterList();
        }
        next.compressionAlgorithm = algorithm;
        next.compressionEnabled = (page[DATA_COMPRESSION_FLAGS_BYTE] & DATA_COMPRESSION_DCE) != 0;
      }
    }
    at += page.size();
  }

  state_.blockLength = next.blockLength;
  state_.reportSetmarks = next.reportSetmarks;
  state_.compressionEnabled = next.compressionEnabled;
  state_.decompressionEnabled = next.decompressionEnabled;
  state_.compressionAlgorithm = next.compressionAlgorithm;
  return Good();
}

ScsiResult SimDrive::ReadBlockLimits(const ScsiCommand &command) {
  // No maximum logical object identifier form.
  if (command.cdb[1] != 0) {
    return IllegalField();
  }
  std::vector<uint8_t> data(kBlockLimitsLength, 0);
  ScsiPutBigEndian(&data[1], profile_.maxBlockLength, 3);
  ScsiPutBigEndian(&data[4], profile_.minBlockLength, 2);
  return DataIn(command, data);
}

bool SimDrive::CapacityLogPage(std::vector<uint8_t> *page) {
  if (!profile_.capacityPage) {
    return false;
  }
  // A cleaning cartridge, one the drive cannot read, or none, holds no data.
  const Access access = CartridgeAccessNow();
  const bool dataCartridge = state_.present && !state_.cartridge.cleaning &&
                             access != Access::TooNew && access != Access::TooOld;
  const uint64_t maximum = dataCartridge ? state_.cartridge.capacityMb : 0;
  const uint64_t usedMb = (BytesWritten() + kBytesPerMb - 1) / kBytesPerMb;
  const uint64_t remaining = maximum - std::min(maximum, usedMb);
  // Remaining and maximum capacity of partitions 0 and 1.
  const uint64_t values[] = {remaining, 0, maximum, 0};
  page->clear();
  for (size_t i = 0; i < std::size(values); i++) {
    uint8_t parameter[4 + kCapacityParameterLength] = {};
    ScsiPutBigEndian(&parameter[0], i + 1, 2);
    parameter[3] = kCapacityParameterLength;
    ScsiPutBigEndian(&parameter[4], std::min<uint64_t>(values[i], 0xFFFFFFFF), 4);
    page->insert(page->end(), std::begin(parameter), std::end(parameter));
  }
  return true;
}

}  // namespace tape::sim
