// MODE SENSE(6) and MODE SELECT(6) over one table of the drive's mode
// pages: how each is built, which of its bits MODE SELECT may change, and
// how a page sent is applied.
#include <algorithm>

#include "scsi.h"
#include "sim/drive.h"

namespace tape::sim {

namespace {

using Bytes = std::vector<uint8_t>;

constexpr uint8_t kCleaningMedium = 0x01;
constexpr size_t kPageSize = 16;  // pages 0x10 and 0x0F, with their 2-byte header
constexpr uint8_t kPageLength = kPageSize - 2;
constexpr uint8_t kPageSaveBits = 0xC0;      // PS and SPF: not compared on MODE SELECT
constexpr uint8_t kEarlyWarningBits = 0x18;  // EEG and SEW
constexpr uint32_t kDefaultAlgorithm = DATA_COMPRESSION_DEFAULT_ALGORITHM;
constexpr size_t kMediumConfigurationSize = 32;
constexpr uint8_t kWormMode = 0x01;
constexpr uint8_t kFilemarksOverwritable = 0x02;
constexpr uint8_t kInfoExceptionsPageLength = 0x0A;
constexpr uint8_t kReportOnRequest = 0x06;  // method of reporting: only when asked

// The mode parameters MODE SELECT sets, applied only once the whole
// parameter list has been accepted.
struct ModeParameters {
  uint32_t blockLength;
  bool reportSetmarks;
  bool compressionEnabled;
  bool decompressionEnabled;
  uint32_t compressionAlgorithm;
};

// ---------------------------------------------------------------------------
// The pages. A builder answers false when this drive has no such page.

bool DeviceConfigurationPage(const Profile &, const DriveState &state, Bytes *page) {
  page->assign(kPageSize, 0);
  (*page)[0] = MODE_PAGE_DEVICE_CONFIGURATION;
  (*page)[1] = kPageLength;
  // The drive never sets RSmk itself (MODE SELECT leaves it); a test may,
  // to stand for a drive that would.
  (*page)[DEVICE_CONFIGURATION_RSMK_BYTE] = state.reportSetmarks ? DEVICE_CONFIGURATION_RSMK : 0;
  (*page)[10] = kEarlyWarningBits;
  return true;
}

bool DataCompressionPage(const Profile &profile, const DriveState &state, Bytes *page) {
  if (!profile.compressionPage) return false;
  const bool capable = profile.compressionCapable;
  page->assign(kPageSize, 0);
  (*page)[0] = MODE_PAGE_DATA_COMPRESSION;
  (*page)[1] = kPageLength;
  uint8_t flags = capable ? DATA_COMPRESSION_DCC : 0;
  if (capable && state.compressionEnabled) flags |= DATA_COMPRESSION_DCE;
  (*page)[DATA_COMPRESSION_FLAGS_BYTE] = flags;
  (*page)[DATA_COMPRESSION_DDE_BYTE] = state.decompressionEnabled ? DATA_COMPRESSION_DDE : 0;
  const uint32_t algorithm = capable ? state.compressionAlgorithm : 0;
  ScsiPutBigEndian(&(*page)[4], algorithm, 4);  // compression algorithm
  ScsiPutBigEndian(&(*page)[8], algorithm, 4);  // decompression algorithm
  return true;
}

// Informational Exceptions Control: the drive reports TapeAlert only when
// its log page is read.
bool InformationalExceptionsPage(const Profile &profile, const DriveState &, Bytes *page) {
  if (!profile.tapeAlert) return false;
  page->assign(2 + kInfoExceptionsPageLength, 0);
  (*page)[0] = MODE_PAGE_INFO_EXCEPTIONS;
  (*page)[1] = kInfoExceptionsPageLength;
  (*page)[3] = kReportOnRequest;
  return true;
}

bool MediumConfigurationPage(const Profile &, const DriveState &state, Bytes *page) {
  page->assign(kMediumConfigurationSize, 0);
  (*page)[0] = kMediumConfigurationCode;
  (*page)[1] = kMediumConfigurationSize - 2;
  (*page)[2] = state.present && state.cartridge.Worm() ? kWormMode : 0;
  // Filemarks at end of data may be written over on WORM tape.
  (*page)[5] = kFilemarksOverwritable;
  return true;
}

// ---------------------------------------------------------------------------
// What MODE SELECT may change of each page, and how it applies it.

void NothingChangeable(const Profile &, Bytes *) {}

void DeviceConfigurationChangeable(const Profile &, Bytes *mask) {
  // Accepted but not applied: LTO records no setmarks to report.
  (*mask)[DEVICE_CONFIGURATION_RSMK_BYTE] = DEVICE_CONFIGURATION_RSMK;
}

void DataCompressionChangeable(const Profile &profile, Bytes *mask) {
  (*mask)[DATA_COMPRESSION_DDE_BYTE] = DATA_COMPRESSION_DDE;
  if (!profile.compressionCapable) return;
  (*mask)[DATA_COMPRESSION_FLAGS_BYTE] = DATA_COMPRESSION_DCE;
  std::fill(&(*mask)[4], &(*mask)[8], 0xFF);  // compression algorithm
}

bool ApplyNothing(const Profile &, const DriveState &, std::span<const uint8_t>, ModeParameters *) {
  return true;
}

bool ApplyDataCompression(const Profile &profile, const DriveState &state,
                          std::span<const uint8_t> page, ModeParameters *next) {
  next->decompressionEnabled = (page[DATA_COMPRESSION_DDE_BYTE] & DATA_COMPRESSION_DDE) != 0;
  if (!profile.compressionCapable) return true;
  const uint32_t algorithm = static_cast<uint32_t>(ScsiGetBigEndian(&page[4], 4));
  // The drive has one algorithm.
  if (algorithm != state.compressionAlgorithm && algorithm != kDefaultAlgorithm) return false;
  next->compressionAlgorithm = algorithm;
  next->compressionEnabled = (page[DATA_COMPRESSION_FLAGS_BYTE] & DATA_COMPRESSION_DCE) != 0;
  return true;
}

struct ModePage {
  uint8_t code;
  bool (*build)(const Profile &, const DriveState &, Bytes *);
  void (*changeable)(const Profile &, Bytes *mask);
  // False when the values sent cannot be taken.
  bool (*apply)(const Profile &, const DriveState &, std::span<const uint8_t>, ModeParameters *);
};

// In the order of the all-pages answer.
constexpr ModePage kModePages[] = {
    {MODE_PAGE_DATA_COMPRESSION, DataCompressionPage, DataCompressionChangeable,
     ApplyDataCompression},
    {MODE_PAGE_DEVICE_CONFIGURATION, DeviceConfigurationPage, DeviceConfigurationChangeable,
     ApplyNothing},
    {MODE_PAGE_INFO_EXCEPTIONS, InformationalExceptionsPage, NothingChangeable, ApplyNothing},
    {kMediumConfigurationCode, MediumConfigurationPage, NothingChangeable, ApplyNothing},
};

const ModePage *FindModePage(uint8_t code) {
  for (const ModePage &page : kModePages) {
    if (page.code == code) return &page;
  }
  return nullptr;
}

// Whether Sent differs from Current only in bits MODE SELECT may change.
bool OnlyChangeableBitsDiffer(const ModePage &page, const Profile &profile,
                              std::span<const uint8_t> sent, const Bytes &current) {
  Bytes mask(current.size(), 0);
  mask[0] = kPageSaveBits;
  page.changeable(profile, &mask);
  for (size_t i = 0; i < sent.size(); i++) {
    if (((sent[i] ^ current[i]) & ~mask[i]) != 0) return false;
  }
  return true;
}

ScsiResult LengthError() {
  ScsiResult result;
  result.status = SCSISTAT_CHECK_CONDITION;
  result.SetSense(ScsiSense{SCSI_SENSE_ILLEGAL_REQUEST, SCSI_ASC_PARAMETER_LIST_LENGTH_ERROR, 0});
  return result;
}

}  // namespace

std::vector<uint8_t> SimDrive::ModeHeaderAndDescriptor(bool blockDescriptor) const {
  Bytes data(MODE_HEADER_LENGTH + (blockDescriptor ? MODE_BLOCK_DESCRIPTOR_LENGTH : 0), 0);
  // Without a cartridge: no medium type, density or protection.
  const bool present = state_.present;
  data[MODE_HEADER_MEDIUM_TYPE] = present && state_.cartridge.Cleaning() ? kCleaningMedium : 0;
  // A cartridge the drive only reads is reported write protected too.
  const bool protectedNow =
      present && (state_.cartridge.writeProtected || CartridgeAccessNow() == Access::ReadOnly);
  data[MODE_HEADER_DEVICE_SPECIFIC] = MODE_BUFFERED_MODE | (protectedNow ? MODE_WRITE_PROTECT : 0);
  if (blockDescriptor) {
    data[MODE_HEADER_DESCRIPTOR_LENGTH] = MODE_BLOCK_DESCRIPTOR_LENGTH;
    data[MODE_DESCRIPTOR_DENSITY] = present ? state_.cartridge.densityCode : 0;
    ScsiPutBigEndian(&data[MODE_DESCRIPTOR_BLOCK_LENGTH], state_.blockLength,
                     MODE_BLOCK_LENGTH_BYTES);
  }
  return data;
}

ScsiResult SimDrive::ModeSense(const ScsiCommand &command) {
  // Answered with or without a cartridge, as LTO drives answer it.
  ScsiModeSense6 request;
  ScsiReadModeSense6(command.cdb.data(), command.cdb.size(), &request);
  const uint8_t code = request.page;
  if (request.pageControl == MODE_SENSE_CHANGEABLE_VALUES) return IllegalField();
  Bytes data = ModeHeaderAndDescriptor(!request.disableBlockDescriptors || !profile_.honoursDbd);
  Bytes page;
  if (code == MODE_PAGE_ALL) {
    for (const ModePage &each : kModePages) {
      if (each.build(profile_, state_, &page)) data.insert(data.end(), page.begin(), page.end());
    }
  } else if (code != 0) {  // 0: the header and block descriptor only
    const ModePage *known = FindModePage(code);
    if (known == nullptr || !known->build(profile_, state_, &page)) return IllegalField();
    data.insert(data.end(), page.begin(), page.end());
  }
  data[0] = static_cast<uint8_t>(data.size() - 1);
  data.resize(std::min<size_t>(data.size(), request.allocationLength));
  return DataIn(command, data);
}

bool SimDrive::ModeSelectHeaderRefused(std::span<const uint8_t> list, ScsiResult *answer) const {
  // The mode data length is reserved, the medium type is the cartridge's,
  // and the drive always buffers at its one speed.
  const uint8_t currentMediumType = ModeHeaderAndDescriptor(false)[MODE_HEADER_MEDIUM_TYPE];
  const size_t descriptorLength = list[MODE_HEADER_DESCRIPTOR_LENGTH];
  if (list[0] != 0 || (list[1] != 0 && list[1] != currentMediumType) ||
      (list[MODE_HEADER_DEVICE_SPECIFIC] & ~MODE_WRITE_PROTECT) != MODE_BUFFERED_MODE ||
      (descriptorLength != 0 && descriptorLength != MODE_BLOCK_DESCRIPTOR_LENGTH)) {
    *answer = InvalidParameterList();
    return true;
  }
  if (list.size() < MODE_HEADER_LENGTH + descriptorLength) {
    *answer = LengthError();
    return true;
  }
  if (descriptorLength == 0) return false;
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
    *answer = InvalidParameterList();
    return true;
  }
  return false;
}

ScsiResult SimDrive::ModeSelect(const ScsiCommand &command) {
  ScsiResult answer;
  if (NotReady(&answer)) return answer;
  ScsiModeSelect6 request;
  ScsiReadModeSelect6(command.cdb.data(), command.cdb.size(), &request);
  // Pages cannot be saved (SP), and no other bit is defined.
  if (request.savePages || request.otherBits != 0) return IllegalField();
  const size_t length = request.parameterListLength;
  if (length == 0) return Good();
  const size_t sent = command.direction == DataDirection::Out ? command.data.size() : 0;
  if (length > sent || length < MODE_HEADER_LENGTH) return LengthError();
  const std::span<const uint8_t> list = command.data.first(length);
  if (ModeSelectHeaderRefused(list, &answer)) return answer;

  const size_t descriptorLength = list[MODE_HEADER_DESCRIPTOR_LENGTH];
  ModeParameters next{state_.blockLength, state_.reportSetmarks, state_.compressionEnabled,
                      state_.decompressionEnabled, state_.compressionAlgorithm};
  if (descriptorLength != 0) {
    next.blockLength = static_cast<uint32_t>(
        ScsiGetBigEndian(&list[MODE_DESCRIPTOR_BLOCK_LENGTH], MODE_BLOCK_LENGTH_BYTES));
  }
  for (size_t at = MODE_HEADER_LENGTH + descriptorLength; at < length;) {
    // Without PF the pages would be in a vendor format this drive lacks.
    if (!request.pageFormat) return IllegalField();
    if (length - at < 2 || length - at - 2 < list[at + 1]) return LengthError();
    const std::span<const uint8_t> page = list.subspan(at, 2 + size_t{list[at + 1]});
    const ModePage *known = FindModePage(page[0] & SCSI_PAGE_CODE_MASK);
    Bytes current;
    if (known == nullptr || !known->build(profile_, state_, &current) ||
        current.size() != page.size() ||
        !OnlyChangeableBitsDiffer(*known, profile_, page, current) ||
        !known->apply(profile_, state_, page, &next)) {
      return InvalidParameterList();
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

}  // namespace tape::sim
