#include "tools/direct_reads.h"

#include <fmt/format.h>

#include <algorithm>

#include "host/sense.h"

namespace ltoctl {

namespace {

// Command blocks and answer layouts of the commands sent here.
constexpr uint8_t kInquiryEvpd = 0x01;
constexpr uint8_t kSerialNumberPage = 0x80;
constexpr size_t kVpdHeader = 4;
constexpr size_t kLogHeader = 4;
constexpr size_t kLogParameterHeader = 4;
constexpr uint8_t kPageCodeMask = 0x3F;
constexpr uint8_t kPositionBeginning = 0x80, kPositionEnd = 0x40, kPositionUnknown = 0x04;
constexpr uint8_t kPositionLongBit = 0x02;
constexpr size_t kShortBlock = 4, kShortLength = 20, kLongBlock = 8, kLongFile = 16,
                 kLongLength = 32;

std::vector<uint8_t> SerialNumberCdb(uint8_t length) {
  return {SCSIOP_INQUIRY, kInquiryEvpd, kSerialNumberPage, 0, length, 0};
}

std::vector<uint8_t> LogSenseCdb(uint8_t page, uint16_t length) {
  return {SCSIOP_LOG_SENSE,
          0,
          static_cast<uint8_t>(LOG_SENSE_CUMULATIVE | (page & kPageCodeMask)),
          0,
          0,
          0,
          0,
          static_cast<uint8_t>(length >> 8),
          static_cast<uint8_t>(length & 0xFF),
          0};
}

// As the driver's media requests send it: header and block descriptor.
constexpr uint8_t kHeaderAndDescriptor = MODE_HEADER_LENGTH + MODE_BLOCK_DESCRIPTOR_LENGTH;
std::vector<uint8_t> ModeSenseHeaderCdb() {
  return {SCSIOP_MODE_SENSE, 0, 0, 0, kHeaderAndDescriptor, 0};
}

std::string Trimmed(const uint8_t *bytes, size_t length) {
  std::string text(reinterpret_cast<const char *>(bytes), length);
  for (char &c : text) {
    if (c < 0x20 || c > 0x7E) c = '.';
  }
  text.erase(0, text.find_first_not_of(' '));
  while (!text.empty() && text.back() == ' ') text.pop_back();
  return text;
}

Refusal DirectRefusal(const DirectAnswer &answer, const std::string &what) {
  Refusal refusal;
  if (answer.result.delivery != tape::Delivery::Delivered) {
    refusal.by = Refusal::By::Path;
    refusal.text = what + " got no answer: " + DriveAnswerText(answer.result);
  } else {
    refusal.by = Refusal::By::Drive;
    refusal.text = "the drive refused " + what + ": " + DriveAnswerText(answer.result);
  }
  return refusal;
}

}  // namespace

Fact<std::string> ReadSerialNumber(DriveSession &session) {
  constexpr uint8_t kLength = 64;
  const std::string what = "INQUIRY of the serial number page (0x80)";
  const DirectAnswer answer = session.Direct("the drive's serial number (INQUIRY page 0x80)",
                                             SerialNumberCdb(kLength), kLength);
  if (!answer.ok()) return Fact<std::string>::Unknown(DirectRefusal(answer, what).text);
  const std::vector<uint8_t> &data = answer.data;
  if (data.size() < kVpdHeader || data[1] != kSerialNumberPage) {
    return Fact<std::string>::Unknown("the drive's answer to " + what + " is not that page");
  }
  const size_t length = std::min<size_t>(ScsiGetBigEndian(&data[2], 2), data.size() - kVpdHeader);
  return Fact<std::string>::Known(Trimmed(&data[kVpdHeader], length));
}

uint64_t LogParameter::Number() const {
  if (value.empty()) return 0;
  return ScsiGetBigEndian(value.data(), static_cast<uint32_t>(std::min<size_t>(value.size(), 8)));
}

LogPage ReadLogPage(DriveSession &session, uint8_t page, const std::string &what) {
  constexpr uint16_t kLength = 1024;
  const std::string command = fmt::format("LOG SENSE of the {} page (0x{:02X})", what, page);
  const DirectAnswer answer = session.Direct(command, LogSenseCdb(page, kLength), kLength);
  LogPage log;
  log.status = tape::MapScsiResult(answer.result);
  if (!answer.ok()) {
    if (log.status == TAPE_STATUS_SUCCESS) log.status = TAPE_STATUS_IO_DEVICE_ERROR;
    log.refusal = DirectRefusal(answer, command);
    return log;
  }
  const std::vector<uint8_t> &data = answer.data;
  if (data.size() < kLogHeader || (data[0] & kPageCodeMask) != page) {
    log.status = TAPE_STATUS_IO_DEVICE_ERROR;
    log.refusal = {Refusal::By::Drive, "the drive's answer to " + command + " is not that page"};
    return log;
  }
  // Only what the page says it holds and the drive sent is read.
  const size_t end = std::min<size_t>(data.size(), kLogHeader + ScsiGetBigEndian(&data[2], 2));
  for (size_t at = kLogHeader; at + kLogParameterHeader <= end;) {
    LogParameter parameter;
    parameter.code = static_cast<uint16_t>(ScsiGetBigEndian(&data[at], 2));
    const size_t length = std::min<size_t>(data[at + 3], end - at - kLogParameterHeader);
    const auto first = data.begin() + static_cast<long>(at + kLogParameterHeader);
    parameter.value.assign(first, first + static_cast<long>(length));
    log.parameters.push_back(std::move(parameter));
    at += kLogParameterHeader + data[at + 3];
  }
  return log;
}

Fact<BlockDescriptor> ReadBlockDescriptor(DriveSession &session) {
  const std::string what = "MODE SENSE of the block descriptor";
  const DirectAnswer answer = session.Direct(
      "the density code, block size and write protection (MODE SENSE, block descriptor)",
      ModeSenseHeaderCdb(), kHeaderAndDescriptor);
  if (!answer.ok()) return Fact<BlockDescriptor>::Unknown(DirectRefusal(answer, what).text);
  const std::vector<uint8_t> &data = answer.data;
  if (data.size() < kHeaderAndDescriptor ||
      data[MODE_HEADER_DESCRIPTOR_LENGTH] < MODE_BLOCK_DESCRIPTOR_LENGTH) {
    return Fact<BlockDescriptor>::Unknown("the drive's answer to " + what +
                                          " holds no block descriptor");
  }
  BlockDescriptor descriptor;
  descriptor.writeProtected = (data[MODE_HEADER_DEVICE_SPECIFIC] & MODE_WRITE_PROTECT) != 0;
  descriptor.density = data[MODE_DESCRIPTOR_DENSITY];
  descriptor.blockLength = static_cast<uint32_t>(
      ScsiGetBigEndian(&data[MODE_DESCRIPTOR_BLOCK_LENGTH], MODE_BLOCK_LENGTH_BYTES));
  return Fact<BlockDescriptor>::Known(descriptor);
}

std::optional<PositionAnswer> ParsePositionAnswer(const tape::CommandTrace &sent) {
  if (sent.cdb.size() < 2 || sent.cdb[0] != SCSIOP_READ_POSITION) return std::nullopt;
  if (sent.status != TAPE_STATUS_SUCCESS && sent.status != TAPE_STATUS_DATA_OVERRUN) {
    return std::nullopt;
  }
  const std::vector<uint8_t> &data = sent.dataIn;
  PositionAnswer answer;
  answer.form = sent.cdb[1];
  const bool longForm = (answer.form & kPositionLongBit) != 0;
  if (data.size() < (longForm ? kLongLength : kShortLength)) return std::nullopt;
  answer.beginning = (data[0] & kPositionBeginning) != 0;
  answer.end = (data[0] & kPositionEnd) != 0;
  answer.unknown = (data[0] & kPositionUnknown) != 0;
  if (longForm) {
    answer.block = ScsiGetBigEndian(&data[kLongBlock], 8);
    answer.file = ScsiGetBigEndian(&data[kLongFile], 8);
  } else {
    answer.block = ScsiGetBigEndian(&data[kShortBlock], 4);
  }
  return answer;
}

}  // namespace ltoctl
