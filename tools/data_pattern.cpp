// test: a pattern written block by block from end of data, spaced back
// over, read back and compared, never held whole, with the throughput each
// way.
#include <fmt/format.h>

#include <algorithm>
#include <span>
#include <vector>

#include "host/data_path.h"
#include "tools/data_transfer.h"
#include "tools/families.h"
#include "tools/names.h"

namespace ltoctl {

using tape::Request;
using namespace data;

namespace {

// Looking for end of data reads one block with SILI into this much: a
// longer block is still a block.
constexpr uint32_t kProbeBytes = 65536;

// The pattern of block Index: no two blocks alike, nothing a compressor
// shrinks.
void FillPattern(uint64_t index, std::span<uint8_t> block) {
  uint64_t state = (index + 1) * 0x9E3779B97F4A7C15ULL;
  for (size_t i = 0; i < block.size(); i++) {
    if (i % 8 == 0) {
      state ^= state << 13;
      state ^= state >> 7;
      state ^= state << 17;
    }
    block[i] = static_cast<uint8_t>(state >> ((i % 8) * 8));
  }
}

struct TestTally {
  uint64_t bytes = 0;
  uint64_t transfers = 0;
  uint64_t blocks = 0;
  double writeSeconds = 0;
  double readSeconds = 0;
  bool earlyWarning = false;
};

bool WritePattern(DriveSession &session, const DataCommand &command, const Blocking &blocking,
                  TestTally *tally, Outcome *outcome) {
  std::vector<uint8_t> buffer(blocking.transfer);
  Progress progress("written");
  while (tally->bytes < command.data.testBytes) {
    const size_t length = static_cast<size_t>(
        std::min<uint64_t>(blocking.transfer, command.data.testBytes - tally->bytes));
    const std::span<uint8_t> block = std::span(buffer).first(length);
    FillPattern(tally->transfers, block);
    const tape::DataResult result = tape::WriteData(session.Device(), block, blocking.mode);
    tally->bytes += result.bytes;
    tally->blocks += BlocksOf(blocking, result.bytes);
    tally->earlyWarning = tally->earlyWarning || result.earlyWarning;
    progress.Moved(tally->bytes);
    if (result.status != TAPE_STATUS_SUCCESS && !result.earlyWarning) {
      progress.Done();
      FailTransfer(session, blocking, result, "writing the pattern, after " + Bytes(tally->bytes),
                   outcome);
      return false;
    }
    tally->transfers++;
  }
  tally->writeSeconds = progress.Done();
  return true;
}

bool SpaceBack(DriveSession &session, const DataCommand &command, uint64_t blocks,
               Outcome *outcome) {
  TAPE_SET_POSITION position{};
  position.Method = TAPE_SPACE_RELATIVE_BLOCKS;
  position.Offset.QuadPart = -static_cast<LONGLONG>(blocks);
  const RequestEnd end = session.Send(Request::SetPosition, &position, command.name);
  if (end.ok()) return true;
  *outcome = Outcome::Of(command.name, end, {});
  outcome->context = "spacing back over the " + Plural(blocks, "block", "blocks") + " written";
  return false;
}

// Reads the pattern back and compares it; false with Outcome filled on a
// failed read or a miscompare.
bool ReadPattern(DriveSession &session, const Blocking &blocking, TestTally *tally,
                 Outcome *outcome) {
  std::vector<uint8_t> buffer(blocking.transfer), expected(blocking.transfer);
  Progress progress("read");
  uint64_t read = 0;
  for (uint64_t transfer = 0; transfer < tally->transfers; transfer++) {
    const size_t length =
        static_cast<size_t>(std::min<uint64_t>(blocking.transfer, tally->bytes - read));
    const tape::DataResult result =
        tape::ReadData(session.Device(), std::span(buffer).first(length), blocking.mode);
    if (result.status != TAPE_STATUS_SUCCESS || result.bytes != length) {
      progress.Done();
      FailTransfer(session, blocking, result, "reading the pattern back, after " + Bytes(read),
                   outcome);
      if (result.status == TAPE_STATUS_SUCCESS) outcome->status = TAPE_STATUS_IO_DEVICE_ERROR;
      return false;
    }
    FillPattern(transfer, std::span(expected).first(length));
    const auto [wrote, got] = std::mismatch(
        expected.begin(), expected.begin() + static_cast<std::ptrdiff_t>(length), buffer.begin());
    if (wrote != expected.begin() + static_cast<std::ptrdiff_t>(length)) {
      progress.Done();
      const auto at = static_cast<uint64_t>(wrote - expected.begin());
      outcome->exitCode = kExitMiscompare;
      outcome->error = fmt::format(
          "miscompare: byte {} of the pattern (transfer {}, byte {}) was written as {} and read "
          "back as {}",
          read + at, transfer, at, Hex(*wrote, 2), Hex(*got, 2));
      return false;
    }
    read += length;
    progress.Moved(read);
  }
  tally->readSeconds = progress.Done();
  return true;
}

// Whether the tape is at end of data: a read there meets it and moves
// nothing; a block or filemark read instead is spaced back over. The read
// asks for a small block with SILI: a longer one is a block all the same.
bool AtEndOfData(DriveSession &session, const DataCommand &command, const Blocking &blocking,
                 Outcome *outcome) {
  std::vector<uint8_t> buffer(std::min(kProbeBytes, blocking.transfer));
  tape::BlockMode mode;
  mode.suppressIncorrectLength = true;
  const tape::DataResult result = tape::ReadData(session.Device(), buffer, mode);
  if (result.endOfData) return true;
  const bool block = result.status == TAPE_STATUS_SUCCESS || result.blockLonger;
  if (block || result.filemark) {
    TAPE_SET_POSITION back{};
    back.Method = result.filemark ? TAPE_SPACE_FILEMARKS : TAPE_SPACE_RELATIVE_BLOCKS;
    back.Offset.QuadPart = -1;
    const RequestEnd end = session.Send(Request::SetPosition, &back, command.name);
    outcome->exitCode = kExitUsage;
    outcome->error = fmt::format(
        "a {} follows the position{}: writing the test pattern here would end the data there; "
        "space to end of data (eod) first, or give --overwrite",
        result.filemark ? "filemark" : "block",
        end.ok() ? "" : ", and spacing back over what was read to look failed");
    return false;
  }
  FailTransfer(session, blocking, result, "looking for end of data", outcome);
  return false;
}

// The pattern must fit on what is left of the medium, where the driver
// tells: it is refused before anything is written.
bool FitsOnMedium(const Blocking &blocking, uint64_t bytes, Outcome *outcome) {
  if (!blocking.remainingKnown || bytes <= blocking.remaining) return true;
  outcome->exitCode = kExitUsage;
  outcome->error = fmt::format("test {}: more than the {} the medium has left; nothing was written",
                               HumanBytes(bytes), HumanBytes(blocking.remaining));
  return false;
}

Record TestRecord(const Blocking &blocking, const TestTally &tally) {
  const auto rate = [&](double seconds) {
    return seconds > 0 ? static_cast<uint64_t>(static_cast<double>(tally.bytes) / seconds) : 0;
  };
  Record r;
  r.title = fmt::format("Wrote {} in blocks ({}) and read it back: the same.",
                        HumanBytes(tally.bytes), BlockingText(blocking));
  r.Number("bytes", "Bytes", tally.bytes)
      .Number("blocks", "Blocks", tally.blocks)
      .Number("block_size", "Block size", blocking.mode.blockSize,
              blocking.mode.Fixed() ? Bytes(blocking.mode.blockSize) : "variable")
      .Number(
          "write_rate", "Write", rate(tally.writeSeconds),
          fmt::format("{}/s ({:.2f} s)", HumanBytes(rate(tally.writeSeconds)), tally.writeSeconds))
      .Number(
          "read_rate", "Read", rate(tally.readSeconds),
          fmt::format("{}/s ({:.2f} s)", HumanBytes(rate(tally.readSeconds)), tally.readSeconds));
  return r;
}

}  // namespace

Outcome RunTest(DriveSession &session, const DataCommand &command) {
  Outcome outcome;
  outcome.command = command.name;
  Blocking blocking;
  if (!SetUpBlocking(session, command, false, &blocking, &outcome)) return outcome;
  // Whole blocks only: the size is rounded up to the block size.
  DataCommand whole = command;
  if (const uint32_t size = blocking.mode.blockSize; size != 0) {
    whole.data.testBytes = (command.data.testBytes + size - 1) / size * size;
  }
  if (!FitsOnMedium(blocking, whole.data.testBytes, &outcome)) return outcome;
  if (!command.data.overwrite && !AtEndOfData(session, command, blocking, &outcome)) {
    return outcome;
  }
  TestTally tally;
  session.Landed() = {};
  if (!WritePattern(session, whole, blocking, &tally, &outcome)) return outcome;
  if (!SpaceBack(session, command, tally.blocks, &outcome)) return outcome;
  if (!ReadPattern(session, blocking, &tally, &outcome)) return outcome;
  outcome.record = TestRecord(blocking, tally);
  if (tally.earlyWarning) {
    outcome.warnings.emplace_back("past the early-warning point: the tape nears its end");
  }
  return outcome;
}

}  // namespace ltoctl
