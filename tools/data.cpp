// write, read and test: data through the class driver's data path (READ(6)
// and WRITE(6) built by the class driver with the medium's block size), in
// blocks of the medium's fixed size or variable blocks, between the tape and
// a file, standard input or standard output. The file and the tape overlap
// through a bounded ring of buffers, so memory stays flat however much
// moves, and each transfer asks for no more than the drive and the path
// take.
#include <fcntl.h>
#include <fmt/format.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <span>
#include <thread>

#include "host/data_path.h"
#include "tools/data_stream.h"
#include "tools/families.h"
#include "tools/names.h"
#include "tools/ring.h"

namespace ltoctl {

using tape::Request;

namespace {

// A file or stream of the run's own could not be read or written.
constexpr int kExitFileError = kExitCannotOpen;

// Variable blocks written from a stream, and fixed transfers, of this size.
constexpr uint32_t kTransferBytes = 262144;
// Bytes of buffers between the file and the tape unless --buffer is given.
constexpr uint64_t kDefaultBufferBytes = 16000000;
// Looking for end of data reads one block with SILI into this much: a
// longer block is still a block.
constexpr uint32_t kProbeBytes = 65536;

// ---------------------------------------------------------------------------
// Progress on a terminal, and throughput.

class Progress {
 public:
  explicit Progress(const char *verb)
      : verb_(verb), terminal_(isatty(STDERR_FILENO) != 0), start_(Clock::now()) {}
  void Moved(uint64_t bytes) {
    if (!terminal_) return;
    const Clock::time_point now = Clock::now();
    if (now - shown_ < std::chrono::milliseconds(250)) return;
    shown_ = now;
    (void)std::fprintf(stderr, "\r%s %s (%s/s)   ", verb_, HumanBytes(bytes).c_str(),
                       HumanBytes(Rate(bytes)).c_str());
    printed_ = true;
  }
  // Ends the line, and gives the seconds taken.
  double Done() const {
    if (printed_) (void)std::fputs("\n", stderr);
    return Seconds();
  }
  double Seconds() const { return std::chrono::duration<double>(Clock::now() - start_).count(); }
  uint64_t Rate(uint64_t bytes) const {
    const double seconds = Seconds();
    return seconds > 0 ? static_cast<uint64_t>(static_cast<double>(bytes) / seconds) : 0;
  }

 private:
  using Clock = std::chrono::steady_clock;
  const char *verb_;
  bool terminal_;
  Clock::time_point start_;
  Clock::time_point shown_{};
  bool printed_ = false;
};

// ---------------------------------------------------------------------------
// Blocks.

// How the transfers cut the data.
struct Blocking {
  tape::BlockMode mode;
  uint32_t transfer = 0;        // bytes a transfer asks for at most
  std::string bound;            // what set Transfer, for messages
  uint64_t remaining = 0;       // the medium's remaining capacity, as reported
  bool remainingKnown = false;  // reported by the driver (not after setting the size)
};

std::string BlockingText(const Blocking &blocking) {
  return blocking.mode.Fixed() ? "fixed, " + Bytes(blocking.mode.blockSize) + " each"
                               : std::string("variable length");
}

// The medium's block size: set first when --block-size was given (the
// driver's set-media-parameters request, as the class driver sets it),
// else as the driver reports it. False with Outcome filled when the driver
// or the drive refused.
bool MediumBlockSize(DriveSession &session, const DataCommand &command, Blocking *blocking,
                     Outcome *outcome) {
  RequestEnd end;
  if (command.data.blockSize) {
    TAPE_SET_MEDIA_PARAMETERS media{};
    media.BlockSize = *command.data.blockSize;
    end = session.Send(Request::SetMediaParameters, &media, command.name);
    blocking->mode.blockSize = *command.data.blockSize;
  } else {
    TAPE_GET_MEDIA_PARAMETERS media{};
    end = session.Send(Request::GetMediaParameters, &media, command.name);
    blocking->mode.blockSize = media.BlockSize;
    blocking->remaining = static_cast<uint64_t>(media.Remaining.QuadPart);
    blocking->remainingKnown = end.ok() && media.Capacity.QuadPart > 0;
  }
  if (end.ok()) return true;
  *outcome = Outcome::Of(command.name, end, {});
  outcome->context = command.data.blockSize
                         ? "setting the block size to " + Bytes(*command.data.blockSize)
                         : "reading the medium's block size";
  return false;
}

// The longest variable block the drive takes, from READ BLOCK LIMITS as the
// driver reports it; READ(6)'s largest when the driver cannot tell.
uint32_t DriveLongestBlock(DriveSession &session, const DataCommand &command) {
  TAPE_GET_DRIVE_PARAMETERS drive{};
  const RequestEnd end = session.Send(Request::GetDriveParameters, &drive, command.name);
  if (!end.ok() || drive.MaximumBlockSize == 0) return READ_WRITE6_MAX_LENGTH;
  return std::min<uint32_t>(drive.MaximumBlockSize, READ_WRITE6_MAX_LENGTH);
}

// Lowers Blocking's transfer to Limit when it is below it (0: no limit).
void Bound(uint32_t limit, const char *why, Blocking *blocking) {
  if (limit == 0 || limit >= blocking->transfer) return;
  blocking->transfer = limit;
  blocking->bound = why;
}

// The block size and how large each transfer is: a variable read asks for
// the drive's longest block; fixed transfers and variable writes take
// 256 KiB; none asks more than the path takes or --max-transfer allows. A
// fixed transfer is whole blocks, at least one.
bool SetUpBlocking(DriveSession &session, const DataCommand &command, bool reading,
                   Blocking *blocking, Outcome *outcome) {
  if (!MediumBlockSize(session, command, blocking, outcome)) return false;
  const bool variableRead = reading && !blocking->mode.Fixed();
  blocking->transfer = variableRead ? DriveLongestBlock(session, command) : kTransferBytes;
  blocking->bound = variableRead ? "the drive's longest block (READ BLOCK LIMITS)" : "";
  Bound(session.Path().MaxTransferBytes(), "the most the path to the drive takes in one transfer",
        blocking);
  Bound(command.data.maxTransfer.value_or(0), "--max-transfer", blocking);
  if (const uint32_t size = blocking->mode.blockSize; size != 0) {
    blocking->transfer = std::max<uint32_t>(1, blocking->transfer / size) * size;
  }
  return true;
}

// Bytes the next transfer asks for: one transfer, no more blocks than the
// count leaves.
size_t NextTransfer(const Blocking &blocking, const std::optional<uint64_t> &count,
                    uint64_t blocks) {
  if (!count) return blocking.transfer;
  const uint64_t left = *count - std::min(*count, blocks);
  if (!blocking.mode.Fixed()) return left == 0 ? 0 : blocking.transfer;
  return static_cast<size_t>(
      std::min<uint64_t>(blocking.transfer, left * uint64_t{blocking.mode.blockSize}));
}

uint64_t BlocksOf(const Blocking &blocking, uint64_t bytes) {
  return blocking.mode.Fixed() ? bytes / blocking.mode.blockSize : (bytes > 0 ? 1 : 0);
}

// A transfer the drive did not end well: its status, who refused it, and
// how far the data got.
void FailTransfer(DriveSession &session, const Blocking &blocking, const tape::DataResult &result,
                  const std::string &done, Outcome *outcome) {
  outcome->status = result.status;
  outcome->context = done;
  if (result.status == TAPE_STATUS_INVALID_BLOCK_LENGTH) {
    outcome->refusal = {Refusal::By::Drive,
                        "a block of another length than the medium's fixed block size (give "
                        "--block-size 0 for variable blocks, or the size it was written with)"};
  } else if (result.blockLonger) {
    outcome->refusal = {
        Refusal::By::Drive,
        fmt::format("a block longer than the {} asked for, {}; its tail is lost and the tape is "
                    "past it",
                    Bytes(blocking.transfer),
                    blocking.bound.empty() ? std::string("the most a transfer asks")
                                           : "bounded by " + blocking.bound)};
  } else if (result.sent && result.scsi.delivery != tape::Delivery::Delivered) {
    const std::string path = session.Path().PathError();
    outcome->refusal = {
        Refusal::By::Path,
        fmt::format("the path to the drive did not carry the transfer of {}: {}",
                    Bytes(blocking.transfer), path.empty() ? DriveAnswerText(result.scsi) : path)};
  } else if (result.sent) {
    outcome->refusal = AnswerRefusal(result.scsi, "the transfer");
  } else {
    outcome->refusal = {Refusal::By::Driver, "the class driver refused the transfer"};
  }
}

void FailFile(const std::string &text, Outcome *outcome) {
  outcome->exitCode = kExitFileError;
  outcome->error = text;
}

// ---------------------------------------------------------------------------
// write

struct WriteTally {
  uint64_t bytes = 0;
  uint64_t blocks = 0;
  uint64_t padding = 0;  // zeros after the input, to a whole block
  bool earlyWarning = false;
};

std::string WrittenText(const WriteTally &tally) {
  return fmt::format("{} in {} were written", Bytes(tally.bytes),
                     Plural(tally.blocks, "block", "blocks"));
}

// Pads a fixed transfer to whole blocks; gives the bytes to write.
size_t PadToBlocks(const Blocking &blocking, std::span<uint8_t> buffer, size_t got,
                   WriteTally *tally) {
  if (!blocking.mode.Fixed() || got % blocking.mode.blockSize == 0) return got;
  const size_t whole = (got / blocking.mode.blockSize + 1) * blocking.mode.blockSize;
  std::fill(buffer.begin() + static_cast<std::ptrdiff_t>(got),
            buffer.begin() + static_cast<std::ptrdiff_t>(whole), 0);
  tally->padding += whole - got;
  return whole;
}

// Slots of the ring: Buffer bytes of transfers, at least two.
size_t SlotsFor(const DataCommand &command, uint32_t transfer) {
  const uint64_t buffer = command.data.buffer.value_or(kDefaultBufferBytes);
  return static_cast<size_t>(std::max<uint64_t>(2, buffer / std::max<uint32_t>(1, transfer)));
}

// Bytes of input the count leaves to read; none left to a limit without it.
std::optional<uint64_t> InputLimit(const Blocking &blocking, const DataCommand &command) {
  if (!command.data.count) return std::nullopt;
  const uint64_t unit = blocking.mode.Fixed() ? blocking.mode.blockSize : blocking.transfer;
  return *command.data.count * unit;
}

// Reads the input into the ring, a transfer per slot, until it ends, the
// limit is read or the ring stops; the last slot says it is the last.
// False when the input failed.
bool ReadAhead(Stream &input, std::optional<uint64_t> limit, Ring &ring) {
  uint64_t total = 0;
  for (;;) {
    Ring::Slot *slot = ring.Empty();
    if (slot == nullptr) return true;
    const uint64_t left = limit ? *limit - total : ring.SlotBytes();
    const auto want = static_cast<size_t>(std::min<uint64_t>(ring.SlotBytes(), left));
    const std::optional<size_t> got = input.Fill(std::span(slot->bytes).first(want), &ring);
    if (!got) {
      ring.Stop();
      return !input.Failed();
    }
    slot->length = *got;
    total += *got;
    slot->last = *got < want || (limit && total == *limit);
    ring.Filled();
    if (slot->last) return true;
  }
}

// Writes the input to the tape until it ends or the count is reached, the
// input read ahead by a thread of its own; false with Outcome filled when
// the input or the tape failed.
bool CopyToTape(DriveSession &session, const DataCommand &command, const Blocking &blocking,
                Stream &input, WriteTally *tally, Outcome *outcome) {
  Ring ring(blocking.transfer, SlotsFor(command, blocking.transfer));
  bool inputFailed = false;
  std::thread reader([&] { inputFailed = !ReadAhead(input, InputLimit(blocking, command), ring); });
  Progress progress("written");
  bool ok = true;
  while (Ring::Slot *slot = ring.Next()) {
    const bool last = slot->last;
    if (slot->length > 0) {
      const size_t length = PadToBlocks(blocking, slot->bytes, slot->length, tally);
      const tape::DataResult result =
          tape::WriteData(session.Device(), std::span(slot->bytes).first(length), blocking.mode);
      tally->bytes += result.bytes;
      tally->blocks += BlocksOf(blocking, result.bytes);
      progress.Moved(tally->bytes);
      tally->earlyWarning = tally->earlyWarning || result.earlyWarning;
      if (result.status != TAPE_STATUS_SUCCESS && !result.earlyWarning) {
        ring.Stop();
        progress.Done();
        FailTransfer(session, blocking, result,
                     WrittenText(*tally) + " before it; the input is read past them", outcome);
        ok = false;
        break;
      }
    }
    ring.Emptied();
    if (last) break;
  }
  ring.Stop();
  reader.join();
  if (ok && inputFailed) {
    progress.Done();
    FailFile(fmt::format("reading {}: {}; {}; the tape stands after them", input.name(),
                         input.Error(), WrittenText(*tally)),
             outcome);
    return false;
  }
  if (ok) progress.Done();
  return ok;
}

// ---------------------------------------------------------------------------
// read

struct ReadTally {
  uint64_t bytes = 0;
  uint64_t blocks = 0;
  const char *stop = "the count was read";
};

// Writes what the ring holds to the output until its last slot; on an
// error stops the ring and gives the bytes written before it.
struct OutputEnd {
  bool failed = false;
  uint64_t written = 0;
};
OutputEnd WriteBehind(Stream &output, Ring &ring) {
  OutputEnd end;
  while (Ring::Slot *slot = ring.Next()) {
    const bool last = slot->last;
    if (!output.WriteAll(std::span(slot->bytes).first(slot->length))) {
      end.failed = true;
      ring.Stop();
      return end;
    }
    end.written += slot->length;
    ring.Emptied();
    if (last) break;
  }
  return end;
}

// Reads from the tape into the output until a filemark, end of data or the
// count, the output written by a thread of its own; false with Outcome
// filled when the tape or the output failed.
bool CopyFromTape(DriveSession &session, const DataCommand &command, const Blocking &blocking,
                  Stream &output, ReadTally *tally, Outcome *outcome) {
  Ring ring(blocking.transfer, SlotsFor(command, blocking.transfer));
  OutputEnd written;
  std::thread writer([&] { written = WriteBehind(output, ring); });
  Progress progress("read");
  std::optional<tape::DataResult> failed;
  for (;;) {
    const size_t want = NextTransfer(blocking, command.data.count, tally->blocks);
    if (want == 0) break;
    Ring::Slot *slot = ring.Empty();
    if (slot == nullptr) break;  // the output failed
    const tape::DataResult result =
        tape::ReadData(session.Device(), std::span(slot->bytes).first(want), blocking.mode);
    slot->length = result.bytes;
    ring.Filled();
    tally->bytes += result.bytes;
    tally->blocks += blocking.mode.Fixed() ? result.bytes / blocking.mode.blockSize
                                           : static_cast<uint64_t>(result.bytes > 0);
    progress.Moved(tally->bytes);
    if (result.filemark || result.endOfData) {
      tally->stop = result.filemark ? "a filemark (the tape is past it)" : "end of data";
      session.Landed() = {result.filemark, result.endOfData};
      break;
    }
    if (result.status != TAPE_STATUS_SUCCESS) {
      failed = result;
      break;
    }
  }
  if (Ring::Slot *end = ring.Empty()) {
    end->last = true;
    ring.Filled();
  }
  writer.join();
  progress.Done();
  if (written.failed) {
    FailFile(fmt::format("writing {}: {}; {} were read from the tape and written, and the {} "
                         "after them are lost; the tape stands after {}",
                         output.name(), output.Error(), Bytes(written.written),
                         Bytes(tally->bytes - written.written),
                         Plural(tally->blocks, "block", "blocks")),
             outcome);
    return false;
  }
  if (failed) {
    FailTransfer(session, blocking, *failed,
                 fmt::format("{} in {} were read before it", Bytes(tally->bytes),
                             Plural(tally->blocks, "block", "blocks")),
                 outcome);
    return false;
  }
  return true;
}

// ---------------------------------------------------------------------------
// test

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

Outcome RunWrite(DriveSession &session, const DataCommand &command) {
  Outcome outcome;
  outcome.command = command.name;
  Stream input(command.data.path, false, OwnFiles(session));
  if (!input.ok()) {
    FailFile(fmt::format("cannot read {}: {}; nothing was written", input.name(), input.Error()),
             &outcome);
    return outcome;
  }
  Blocking blocking;
  if (!SetUpBlocking(session, command, false, &blocking, &outcome)) return outcome;
  WriteTally tally;
  const bool copied = CopyToTape(session, command, blocking, input, &tally, &outcome);
  session.Landed() = {};
  if (!copied) return outcome;
  // A file ends with a filemark, as a tape device writes one when it is
  // closed after writing.
  TAPE_WRITE_MARKS mark{TAPE_FILEMARKS, 1, FALSE};
  const RequestEnd end = session.Send(Request::WriteMarks, &mark, command.name);
  if (!end.ok() && !tally.earlyWarning) {
    outcome = Outcome::Of(command.name, end, {});
    outcome.context = WrittenText(tally) + ", then writing the filemark after them";
    return outcome;
  }
  session.Landed() = {true, true};
  outcome.record.title =
      fmt::format("Wrote {} in {} ({}), then a filemark.", Bytes(tally.bytes),
                  Plural(tally.blocks, "block", "blocks"), BlockingText(blocking));
  outcome.record.JsonOnly("bytes", tally.bytes)
      .JsonOnly("blocks", tally.blocks)
      .JsonOnly("block_size", uint64_t{blocking.mode.blockSize})
      .JsonOnly("padding", tally.padding);
  if (tally.padding > 0) {
    outcome.warnings.push_back(fmt::format(
        "the input's last block was padded with {} to the block size", Bytes(tally.padding)));
  }
  if (tally.earlyWarning) {
    outcome.warnings.emplace_back("past the early-warning point: the tape nears its end");
  }
  return outcome;
}

Outcome RunRead(DriveSession &session, const DataCommand &command) {
  Outcome outcome;
  outcome.command = command.name;
  // A reader that goes away is an error to report, not a signal that ends
  // the run before the drive's state is kept.
  (void)std::signal(SIGPIPE, SIG_IGN);
  Stream output(command.data.path, true, OwnFiles(session));
  if (!output.ok()) {
    FailFile(fmt::format("cannot write {}: {}; nothing was read", output.name(), output.Error()),
             &outcome);
    return outcome;
  }
  Blocking blocking;
  if (!SetUpBlocking(session, command, true, &blocking, &outcome)) return outcome;
  ReadTally tally;
  session.Landed() = {};
  if (!CopyFromTape(session, command, blocking, output, &tally, &outcome)) return outcome;
  if (!output.Flush()) {
    FailFile(fmt::format("writing {}: {}; the tape stands after the {} read", output.name(),
                         output.Error(), Plural(tally.blocks, "block", "blocks")),
             &outcome);
    return outcome;
  }
  outcome.record.title =
      fmt::format("Read {} in {} ({}); stopped at {}.", Bytes(tally.bytes),
                  Plural(tally.blocks, "block", "blocks"), BlockingText(blocking), tally.stop);
  outcome.record.JsonOnly("bytes", tally.bytes)
      .JsonOnly("blocks", tally.blocks)
      .JsonOnly("block_size", uint64_t{blocking.mode.blockSize});
  return outcome;
}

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
