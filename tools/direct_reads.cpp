/*
 * Sends the tool's own commands through DriveSession::Direct and turns the answers into typed
 * facts: an INQUIRY for the unit serial number page, LOG SENSE pages, and a MODE SENSE of the mode
 * header and block descriptor. It also builds a TEST UNIT READY block. Each reader builds its CDB
 * and sends it with a description for the trace. A failed answer becomes an Unknown, or a LogPage
 * whose refusal names the command. An answer that the Scsi parsers reject is reported as not being
 * the page asked for. PositionAnswerOf instead reads the facts already recorded for the driver's
 * own READ POSITION.
 */
#include "tools/direct_reads.h"

#include <fmt/format.h>

#include "host/sense.h"
#include "tools/names.h"

namespace ltoctl {

namespace {

// A zero-filled CDB of the ten-byte length, which ScsiBuildLogSense fills in.
std::vector<uint8_t> Cdb10() { return std::vector<uint8_t>(CDB10GENERIC_LENGTH, 0); }

// As the driver's media requests send it: header and block descriptor.
constexpr uint8_t kHeaderAndDescriptor = MODE_HEADER_LENGTH + MODE_BLOCK_DESCRIPTOR_LENGTH;
// The allocation length is exactly the header plus one descriptor, so the answer ends before any
// mode page; ReadBlockDescriptor tells Direct to expect that same length.
std::vector<uint8_t> ModeSenseHeaderCdb() {
  std::vector<uint8_t> cdb(CDB6GENERIC_LENGTH);
  ScsiBuildModeSense6(cdb.data(), 0, 0, kHeaderAndDescriptor);
  return cdb;
}

Refusal DirectRefusal(const DirectAnswer &answer, const std::string &what) {
  return AnswerRefusal(answer.result, what);
}

}  // namespace

Refusal RefusalOf(const DirectAnswer &answer, const std::string &what) {
  return DirectRefusal(answer, what);
}

// At most 64 bytes are asked for and expected. A good answer still goes through
// ScsiReadSerialNumber, which can reject it, so a drive that answers with some other page yields
// Unknown.
Fact<std::string> ReadSerialNumber(DriveSession &session) {
  constexpr uint16_t kLength = 64;
  const std::string what = "INQUIRY of the serial number page (0x80)";
  std::vector<uint8_t> cdb(CDB6GENERIC_LENGTH, 0);
  ScsiBuildInquiryVpd(cdb.data(), VPD_PAGE_UNIT_SERIAL_NUMBER, kLength);
  const DirectAnswer answer =
      session.Direct("the drive's serial number (INQUIRY page 0x80)", cdb, kLength);
  if (!answer.ok()) return Fact<std::string>::Unknown(DirectRefusal(answer, what).text);
  ScsiBytes serial;
  if (!ScsiReadSerialNumber(answer.data.data(), answer.data.size(), &serial)) {
    return Fact<std::string>::Unknown("the drive's answer to " + what + " is not that page");
  }
  return Fact<std::string>::Known(DriveText(serial));
}

// Builds a borrowed view of value for ScsiLogParameterNumber; the view points into this object's
// vector, so it is only used within this call.
std::optional<uint64_t> LogParameter::Number() const {
  ScsiLogParameter parameter;
  parameter.code = code;
  parameter.value = {value.data(), value.size()};
  parameter.cut = cut;
  uint64_t number = 0;
  if (!ScsiLogParameterNumber(parameter, &number)) return std::nullopt;
  return number;
}

// The requested page is masked before the comparison, so bits beyond the page code in Page cause
// no mismatch, and log->code then keeps the header's own code. Parameters are appended with
// push_back, so Log should start empty.
bool ParseLogPage(const std::vector<uint8_t> &answer, uint8_t page, LogPage *log) {
  ScsiLogHeader header;
  if (!ScsiReadLogHeader(answer.data(), answer.size(), &header) ||
      header.page != (page & SCSI_PAGE_CODE_MASK)) {
    return false;
  }
  log->code = header.page;
  log->bytes.assign(
      answer.begin(),
      answer.begin() + static_cast<std::ptrdiff_t>(LOG_HEADER_LENGTH + header.parameters.length));
  // Only what the page says it holds and the drive sent is read.
  ScsiLogParameterIterator parameters(header);
  for (ScsiLogParameter parameter; parameters.Next(&parameter);) {
    log->parameters.push_back(
        {parameter.code,
         std::vector<uint8_t>(parameter.value.data, parameter.value.data + parameter.value.length),
         parameter.cut});
  }
  return true;
}

// Works from the stored bytes, not the parsed parameters. A page from a failed read has no bytes,
// so its header does not parse and the result is 0, as though no flag were set.
uint64_t TapeAlertBits(const LogPage &page) {
  ScsiLogHeader header;
  if (!ScsiReadLogHeader(page.bytes.data(), page.bytes.size(), &header)) return 0;
  return tape::TapeAlertFlagsOf(header);
}

LogPage ReadLogPage(DriveSession &session, uint8_t page, const std::string &what) {
  // The device statistics of a real drive run well past a kilobyte.
  constexpr uint16_t kLength = 8192;
  // Page is printed as two hex digits, so page 7 reads "0x07" in the command's name.
  const std::string command = fmt::format("LOG SENSE of the {} page (0x{:02X})", what, page);
  std::vector<uint8_t> cdb = Cdb10();
  ScsiBuildLogSense(cdb.data(), page, kLength);
  const DirectAnswer answer = session.Direct(command, cdb, kLength);
  LogPage log;
  log.code = page;
  log.status = tape::MapScsiResult(answer.result);
  if (!answer.ok()) {
    // A failed answer that the mapping still calls success is forced to an I/O device error, so
    // that LogPage::ok() is false.
    if (log.status == TAPE_STATUS_SUCCESS) log.status = TAPE_STATUS_IO_DEVICE_ERROR;
    log.refusal = DirectRefusal(answer, command);
    return log;
  }
  if (!ParseLogPage(answer.data, page, &log)) {
    log.status = TAPE_STATUS_IO_DEVICE_ERROR;
    log.refusal = {Refusal::By::Drive, "the drive's answer to " + command + " is not that page"};
  }
  return log;
}

std::vector<uint8_t> TestUnitReadyCdb() {
  std::vector<uint8_t> cdb(CDB6GENERIC_LENGTH);
  ScsiBuildTestUnitReady(cdb.data());
  return cdb;
}

Fact<ScsiModeHeader> ReadBlockDescriptor(DriveSession &session) {
  const std::string what = "MODE SENSE of the block descriptor";
  const DirectAnswer answer = session.Direct(
      "the density code, block size and write protection (MODE SENSE, block descriptor)",
      ModeSenseHeaderCdb(), kHeaderAndDescriptor);
  if (!answer.ok()) return Fact<ScsiModeHeader>::Unknown(DirectRefusal(answer, what).text);
  ScsiModeHeader header;
  if (!ScsiReadModeHeader(answer.data.data(), answer.data.size(), &header)) {
    return Fact<ScsiModeHeader>::Unknown("the drive's answer to " + what +
                                         " holds no block descriptor");
  }
  return Fact<ScsiModeHeader>::Known(header);
}

// Block is copied even when the drive marks it unknown. File is set only when the answer says it
// is known, so a short form leaves it empty.
std::optional<PositionAnswer> PositionAnswerOf(const tape::CommandTrace &sent) {
  const std::optional<ScsiPosition> &position = sent.facts.position;
  if (!sent.Answered() || !position) return std::nullopt;
  PositionAnswer answer;
  answer.form = sent.facts.positionForm;
  answer.beginning = (position->flags & READ_POSITION_BOP) != 0;
  answer.end = (position->flags & READ_POSITION_EOP) != 0;
  answer.unknown = !position->blockKnown;
  answer.block = position->block;
  if (position->fileKnown) answer.file = position->file;
  return answer;
}

}  // namespace ltoctl
