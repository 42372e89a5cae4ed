// write and read: data through the class driver's data path (READ(6) and
// WRITE(6) built by the class driver with the medium's block size), in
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
#include "tools/data_transfer.h"
#include "tools/families.h"
#include "tools/names.h"
#include "tools/ring.h"

namespace ltoctl {

using tape::Request;
using namespace data;

namespace {

// Bytes of buffers between the file and the tape unless --buffer is given.
constexpr uint64_t kDefaultBufferBytes = 16000000;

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

}  // namespace ltoctl
