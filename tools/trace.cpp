/*
 * Writes a readable trace of requests and the SCSI commands under them. TracePrinter prints a
 * request's start, then each call of its routine, then each command with its CDB, flags, data
 * request and outcome, and finally the request's end. Every line is flushed as it goes. A command
 * outside any request that does not come from the data path gets a shorter form that starts with
 * its reason. Data for READ(6) and WRITE(6) is cut to a prefix, while every byte of any other
 * command is shown.
 */
#include "tools/trace.h"

#include <cstdint>
#include <optional>

#include "host/sense.h"
#include "host/transports/sense_text.h"
#include "tools/names.h"

namespace ltoctl {

namespace {

// The data of READ and WRITE is the user's, shown in part; every byte of
// any other command is shown, so that each value a report gives can be
// found in its trace.
constexpr size_t kDataShown = 64;
// Only the opcode byte is examined; an empty CDB counts as not a data command, so all of its data
// is shown.
size_t DataShown(const std::vector<uint8_t> &cdb) {
  const bool data = !cdb.empty() && (cdb[0] == SCSIOP_READ6 || cdb[0] == SCSIOP_WRITE6);
  // SIZE_MAX acts as no limit.
  return data ? kDataShown : SIZE_MAX;
}

std::string Seconds(ULONG seconds) { return std::to_string(seconds) + " s"; }

// Names the statuses the trace expects; any other code prints as STATUS, and Outcome follows every
// status but GOOD and CHECK CONDITION with its hex value.
const char *ScsiStatusName(uint8_t status) {
  switch (status) {
    case SCSISTAT_GOOD:
      return "GOOD";
    case SCSISTAT_CHECK_CONDITION:
      return "CHECK CONDITION";
    case SCSISTAT_BUSY:
      return "BUSY";
    case SCSISTAT_RESERVATION_CONFLICT:
      return "RESERVATION CONFLICT";
    default:
      return "STATUS";
  }
}

// Data as the trace shows it: its length and first bytes; for a data
// command, whose trace keeps only a prefix, the whole length and its hash.
// Way is " in" for data that came back, empty for data sent.
std::string DataText(const std::vector<uint8_t> &shown,
                     const std::optional<tape::DataDigest> &digest, const char *way, size_t limit) {
  // With a digest, the length is that of the whole transfer, not of the kept prefix. A 65536-byte
  // WRITE whose trace kept 64 bytes shows 65536 bytes, its hash, the 64 bytes and "... (65472
  // more)".
  const size_t length = digest ? static_cast<size_t>(digest->length) : shown.size();
  std::string text = std::to_string(length) + " bytes" + way;
  if (digest) text += " (FNV-1a " + Hex(digest->hash, 16) + ")";
  // Empty data shows only its length and any hash.
  if (length == 0) return text;
  // HexBytes counts what it leaves out from the length it is given.
  std::string hex = HexBytes(shown.data(), shown.size(), limit);
  // When the kept bytes exceed the limit, HexBytes already reports the cut, so the count of bytes
  // not kept is added only when every kept byte fit.
  if (length > shown.size() && shown.size() <= limit) {
    hex += " ... (" + std::to_string(length - shown.size()) + " more)";
  }
  return text + ": " + hex;
}

std::string DataRequest(tape::DataDirection direction, ULONG length,
                        const std::vector<uint8_t> &dataOut, size_t limit,
                        const std::optional<tape::DataDigest> &digest = {}) {
  switch (direction) {
    case tape::DataDirection::In:
      // For data in, only the asked length is known here; the bytes that came back are shown with
      // the outcome.
      return "data in, " + std::to_string(length) + " bytes asked";
    case tape::DataDirection::Out:
      return "data out " + DataText(dataOut, digest, "", limit);
    case tape::DataDirection::None:
      break;
  }
  // Reached for DataDirection::None, which breaks out of the switch.
  return "no data";
}

}  // namespace

std::string ShortStatusName(TAPE_STATUS status) {
  // Drops the TAPE_STATUS_ prefix when the symbol starts with it, so TAPE_STATUS_DEVICE_BUSY
  // becomes DEVICE_BUSY; other symbols pass through unchanged.
  std::string name = DescribeStatus(status).symbol;
  const std::string prefix = "TAPE_STATUS_";
  return name.rfind(prefix, 0) == 0 ? name.substr(prefix.size()) : name;
}

// A trace line that cannot be written is lost; the request goes on.
void TracePrinter::Write(const std::string &text) {
  (void)std::fputs(text.c_str(), out_);
  (void)std::fflush(out_);
}

void TracePrinter::Note(std::string_view text) { Write("trace: " + std::string(text) + "\n"); }

void TracePrinter::BeginRequest(std::string_view request, std::string_view command) {
  Write("trace: request " + std::string(request) + " (" + std::string(command) + ")\n");
}

void TracePrinter::EndRequest(const tape::RequestResult &result) {
  // Counts are made plural by hand: "1 call", "2 calls".
  std::string text = "trace: request ended " + ShortStatusName(result.status) + " after " +
                     std::to_string(result.calls) + (result.calls == 1 ? " call, " : " calls, ") +
                     std::to_string(result.commands) +
                     (result.commands == 1 ? " command" : " commands");
  if (result.hung) text += " (the routine never ended the request)";
  Write(text + "\n");
}

void TracePrinter::Call(const tape::CallTrace &call) {
  std::string text = "  call " + std::to_string(call.callNumber);
  // Call 0 has no earlier status to show.
  if (call.callNumber > 0) text += " (last status " + ShortStatusName(call.lastStatus) + ")";
  text += ": routine returned " + ShortStatusName(call.result) + ", RetryFlags " +
          Hex(call.retryFlags, 8) + "\n";
  Write(text);
}

std::string TracePrinter::Outcome(const tape::ScsiResult &result, const std::string &dataIn,
                                  TAPE_STATUS status) const {
  std::string text = "      <- ";
  switch (result.delivery) {
    case tape::Delivery::Timeout:
      text += "timed out";
      break;
    case tape::Delivery::NoDevice:
      text += "no device";
      break;
    case tape::Delivery::Reset:
      text += "reset under the command";
      break;
    case tape::Delivery::Busy:
      text += "path busy";
      break;
    case tape::Delivery::Failed:
      text += "delivery failed";
      break;
    case tape::Delivery::Delivered: {
      text += ScsiStatusName(result.status);
      if (result.status != SCSISTAT_GOOD && result.status != SCSISTAT_CHECK_CONDITION) {
        text += ' ';
        text += Hex(result.status, 2);
      }
      ScsiSense sense;
      if (result.status == SCSISTAT_CHECK_CONDITION && result.DecodeSense(&sense)) {
        // A length and limit of 1 make HexBytes print each one-byte ASC and ASCQ.
        text += ", " + SenseKeyName(sense.key) + " ASC/ASCQ " + HexBytes(&sense.asc, 1, 1) + "/" +
                HexBytes(&sense.ascq, 1, 1) + " (" +
                tape::AdditionalSenseText(sense.asc, sense.ascq) + ")";
        if (sense.flags & SCSI_SENSE_FILEMARK) text += " FILEMARK";
        if (sense.flags & SCSI_SENSE_END_OF_MEDIUM) text += " EOM";
        if (sense.flags & SCSI_SENSE_INCORRECT_LENGTH) text += " ILI";
        if (sense.infoValid) text += " information " + std::to_string(sense.information);
      }
      if (result.residual != 0) text += ", residual " + std::to_string(result.residual);
      if (result.overrun) text += ", overrun";
      // A failed command's buffer holds nothing the drive sent.
      if (result.status == SCSISTAT_GOOD && !dataIn.empty()) text += ", " + dataIn;
      break;
    }
  }
  return text + " => " + ShortStatusName(status) + "\n";
}

void TracePrinter::Command(const tape::CommandTrace &command) {
  // A command outside a request goes to Outside, unless it came from the data path; those are
  // printed like commands within a request.
  if (!command.InRequest() && command.origin != tape::CommandOrigin::DataPath) {
    Outside(command);
    return;
  }
  std::string text = "    " + ScsiCommandName(command.cdb);
  if (command.ClassDriverTestUnitReady()) text += " (sent by the class driver)";
  if (command.attempt > 0) text += " (retry " + std::to_string(command.attempt) + ")";
  text += ": " + HexBytes(command.cdb.data(), command.cdb.size(), command.cdb.size()) + "\n";
  text += "      time-out " + Seconds(command.timeoutSeconds) + ", SrbFlags " +
          Hex(command.srbFlags, 8) + ", RetryFlags " + Hex(command.retryFlags, 8) + ", " +
          DataRequest(command.direction, command.requestedLength, command.dataOut,
                      DataShown(command.cdb), command.digest) +
          "\n";
  // Data in is shown only when some came back, judged by the digest's length for data commands and
  // by the kept bytes otherwise.
  const bool in = command.direction == tape::DataDirection::In &&
                  (command.digest ? command.digest->length > 0 : !command.dataIn.empty());
  text += Outcome(
      command.result,
      in ? DataText(command.dataIn, command.digest, " in", DataShown(command.cdb)) : std::string(),
      command.status);
  Write(text);
}

// Has no SrbFlags, RetryFlags or retry count, and passes no digest, so any data in is shown from
// its kept bytes alone.
void TracePrinter::Outside(const tape::CommandTrace &command) {
  const std::vector<uint8_t> &cdb = command.cdb;
  std::string text = "trace: " + command.why + "\n    " + ScsiCommandName(cdb) + ": " +
                     HexBytes(cdb.data(), cdb.size(), cdb.size()) + "\n";
  text += "      time-out " + Seconds(command.timeoutSeconds) + ", " +
          DataRequest(command.direction, command.requestedLength, command.dataOut, DataShown(cdb)) +
          "\n";
  std::string in;
  if (command.direction == tape::DataDirection::In && !command.dataIn.empty()) {
    in = DataText(command.dataIn, {}, " in", DataShown(cdb));
  }
  text += Outcome(command.result, in, command.status);
  Write(text);
}

}  // namespace ltoctl
