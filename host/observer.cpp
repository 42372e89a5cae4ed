/*
 * Decodes what a drive's answer to a SCSI command says, and builds the bounded trace of a command
 * sent outside a request. TraceOutside first works out which bytes really moved: all of an
 * outgoing buffer, or the part of an incoming one before the residual. It keeps a bounded copy of
 * those bytes, hashes them for data-path commands, maps the result to a status, and passes the
 * moved bytes to DecodeAnswer. DecodeAnswer reads the asked page and the sense of any answer, but
 * decodes log pages, positions and block limits only after delivery with GOOD status.
 */
#include "host/observer.h"

#include <algorithm>

#include "host/sense.h"
#include "tape_facts.h"

namespace tape {

namespace {

// MODE SENSE(6) keeps its page code where LOG SENSE does.
constexpr size_t kModeSensePageByte = LOG_SENSE_PAGE_BYTE;

// Gives nullopt for any other opcode, or for a CDB too short to reach the page byte; the mask
// keeps only the page code bits of that byte.
std::optional<uint8_t> PageAsked(std::span<const uint8_t> cdb) {
  const bool paged = cdb[0] == SCSIOP_MODE_SENSE || cdb[0] == SCSIOP_LOG_SENSE;
  const size_t at = cdb[0] == SCSIOP_MODE_SENSE ? kModeSensePageByte : LOG_SENSE_PAGE_BYTE;
  if (!paged || cdb.size() <= at) return std::nullopt;
  return static_cast<uint8_t>(cdb[at] & SCSI_PAGE_CODE_MASK);
}

// Leaves facts unchanged unless a page was asked for, the header parses, and the answered page is
// the one asked for; parameters cut off by the end of the answer are left out of wholeParameters.
void DecodeLogPage(std::span<const uint8_t> answer, AnswerFacts *facts) {
  ScsiLogHeader header;
  if (!facts->page || !ScsiReadLogHeader(answer.data(), answer.size(), &header) ||
      header.page != *facts->page) {
    return;
  }
  facts->logPage = true;
  ScsiLogParameterIterator parameters(header);
  for (ScsiLogParameter parameter; parameters.Next(&parameter);) {
    if (!parameter.cut) facts->wholeParameters.push_back(parameter.code);
  }
  if (header.page == LOG_PAGE_TAPE_ALERT) facts->tapeAlertFlags = TapeAlertFlagsOf(header);
}

// The form bits of the request choose the long or short reader, and position and positionForm are
// set together only when the answer parses, so positionForm is meaningful whenever position is
// set.
void DecodePosition(std::span<const uint8_t> cdb, std::span<const uint8_t> answer,
                    AnswerFacts *facts) {
  ScsiReadPositionRequest request;
  if (!ScsiReadReadPosition(cdb.data(), cdb.size(), &request)) return;
  ScsiPosition position;
  const bool read = (request.form & READ_POSITION_LONG) != 0
                        ? ScsiReadLongPosition(answer.data(), answer.size(), &position)
                        : ScsiReadShortPosition(answer.data(), answer.size(), &position);
  if (!read) return;
  facts->position = position;
  facts->positionForm = request.form;
}

}  // namespace

// Empty data returns the starting value unchanged.
uint64_t DataHash(std::span<const uint8_t> data) {
  uint64_t hash = 0xCBF29CE484222325ULL;
  for (const uint8_t byte : data) {
    hash ^= byte;
    hash *= 0x100000001B3ULL;
  }
  return hash;
}

uint64_t TapeAlertFlagsOf(const ScsiLogHeader &page) {
  uint64_t flags = 0;
  ScsiLogParameterIterator parameters(page);
  for (ScsiLogParameter parameter; parameters.Next(&parameter);) {
    // Only codes 1 through TAPE_ALERT_FLAG_COUNT count: code 3 with value bytes {0x00, 0x01} sets
    // bit 2, and an all-zero value leaves its bit clear.
    if (parameter.code < 1 || parameter.code > TAPE_ALERT_FLAG_COUNT) continue;
    const bool set =
        std::any_of(parameter.value.data, parameter.value.data + parameter.value.length,
                    [](uint8_t byte) { return byte != 0; });
    if (set) flags |= uint64_t{1} << (parameter.code - 1);
  }
  return flags;
}

bool AnswerFacts::CleaningRequested() const {
  return sense && sense->key == SCSI_SENSE_NO_SENSE && sense->asc == SCSI_ASC_NO_ADDITIONAL_SENSE &&
         sense->ascq == SCSI_ASCQ_CLEANING_REQUESTED;
}

AnswerFacts DecodeAnswer(std::span<const uint8_t> cdb, std::span<const uint8_t> answer,
                         const ScsiResult &result) {
  AnswerFacts facts;
  // With no opcode nothing can be decoded, so every fact keeps its default and good stays false.
  if (cdb.empty()) return facts;
  facts.page = PageAsked(cdb);
  ScsiSense sense;
  if (result.DecodeSense(&sense)) facts.sense = sense;
  facts.good = result.delivery == Delivery::Delivered && result.status == SCSISTAT_GOOD;
  // A failed command's buffer holds nothing the drive is known to have sent.
  if (!facts.good) return facts;
  switch (cdb[0]) {
    case SCSIOP_LOG_SENSE:
      DecodeLogPage(answer, &facts);
      break;
    case SCSIOP_READ_POSITION:
      DecodePosition(cdb, answer, &facts);
      break;
    case SCSIOP_READ_BLOCK_LIMITS: {
      ScsiBlockLimits limits;
      if (ScsiReadBlockLimits(answer.data(), answer.size(), &limits)) facts.blockLimits = limits;
      break;
    }
    default:
      break;
  }
  return facts;
}

CommandTrace TraceOutside(CommandOrigin origin, std::string_view why, const ScsiCommand &command,
                          const ScsiResult &result) {
  CommandTrace trace;
  trace.origin = origin;
  trace.why = why;
  trace.cdb.assign(command.cdb.begin(), command.cdb.end());
  trace.direction = command.direction;
  const size_t length = command.data.size();
  // Only what is known to have come back.
  const bool counted = result.delivery == Delivery::Delivered && result.residual <= length;
  std::span<const uint8_t> moved;
  if (command.direction == DataDirection::Out) moved = command.data;
  if (command.direction == DataDirection::In && counted) {
    moved = command.data.first(length - result.residual);
  }
  const bool data = origin == CommandOrigin::DataPath;
  const size_t kept = data ? kTracedDataBytes : kKeptDataBytes;
  // Data-path commands keep 64 bytes plus a digest over everything moved; other commands keep up
  // to 65536 bytes and get no digest.
  const std::span<const uint8_t> shown = moved.first(std::min(moved.size(), kept));
  (command.direction == DataDirection::Out ? trace.dataOut : trace.dataIn)
      .assign(shown.begin(), shown.end());
  if (data) trace.digest = DataDigest{moved.size(), DataHash(moved)};
  trace.requestedLength = static_cast<ULONG>(length);
  trace.timeoutSeconds = command.timeoutSeconds;
  trace.srbFlags = command.direction == DataDirection::Out ? SRB_FLAGS_DATA_OUT : SRB_FLAGS_DATA_IN;
  trace.result = result;
  trace.status = MapScsiResult(result);
  // Decodes the whole moved span, not the bounded copy, and never treats outgoing data as an
  // answer.
  trace.facts = DecodeAnswer(
      trace.cdb, command.direction == DataDirection::In ? moved : std::span<const uint8_t>(),
      result);
  return trace;
}

}  // namespace tape
