// READ(6), and the bytes of the blocks on the tape: kept as they are
// written, read back byte for byte, the fill pattern where none were kept.
// Reading steps over whole runs of like blocks, never a block at a time.
#include <algorithm>
#include <array>
#include <vector>

#include "scsi.h"
#include "sim/drive.h"

namespace tape::sim {

namespace {

constexpr uint8_t kMediumFormat = SCSI_ASC_INCOMPATIBLE_MEDIUM;
constexpr uint8_t kUnknownFormat = SCSI_ASCQ_CANNOT_READ_UNKNOWN_FORMAT;

uint32_t Left(const ScsiCommand &command, uint64_t copied) {
  return static_cast<uint32_t>(command.data.size() -
                               std::min<uint64_t>(copied, command.data.size()));
}

}  // namespace

ScsiResult SimDrive::Read(const ScsiCommand &command) {
  ScsiResult answer;
  if (MotionRefused(&answer)) return answer;
  ScsiTransfer6 transfer;
  uint8_t reserved = 0;
  ScsiReadTransfer6(command.cdb.data(), command.cdb.size(), &transfer, &reserved);
  // SILI with fixed blocks asks for nothing a drive can do.
  if (reserved != 0 || (transfer.fixed && transfer.sili)) return IllegalField();
  if (transfer.fixed && state_.blockLength == 0) return IllegalField();
  if (transfer.length == 0) return Good();
  if (state_.cartridge.UnknownFormat()) {
    return Check(SCSI_SENSE_MEDIUM_ERROR, kMediumFormat, kUnknownFormat);
  }
  return transfer.fixed ? ReadFixed(command, transfer.length)
                        : ReadVariable(command, transfer.length, transfer.sili);
}

// One block of up to Length bytes. A block of another length is read whole
// (the tape is past it) and only what the buffer holds of it arrives.
ScsiResult SimDrive::ReadVariable(const ScsiCommand &command, uint32_t length, bool sili) {
  const Tape &tape = state_.tape;
  const uint64_t position = state_.position;
  const auto asked = static_cast<int32_t>(length);
  ScsiResult answer;
  if (position >= tape.Objects()) {
    answer = Check(SCSI_SENSE_BLANK_CHECK, SCSI_ASC_NO_ADDITIONAL_SENSE,
                   SCSI_ASCQ_END_OF_DATA_DETECTED, 0, true, asked);
  } else if (const TapeEntry entry = tape.At(position); entry.kind != TapeEntry::Block) {
    state_.position = position + 1;  // past the mark
    const uint8_t ascq = entry.kind == TapeEntry::Filemark ? SCSI_ASCQ_FILEMARK_DETECTED
                                                           : SCSI_ASCQ_SETMARK_DETECTED;
    answer = Check(SCSI_SENSE_NO_SENSE, SCSI_ASC_NO_ADDITIONAL_SENSE, ascq, SCSI_SENSE_FILEMARK,
                   true, asked);
  } else {
    const size_t copied = std::min<size_t>({entry.length, length, command.data.size()});
    if (!ReadTapeBytes(position, command.data.first(copied))) return StoreFailed();
    state_.position = position + 1;
    AddUsage(entry.length);
    if (entry.length != length && !(sili && entry.length < length)) {
      answer =
          Check(SCSI_SENSE_NO_SENSE, SCSI_ASC_NO_ADDITIONAL_SENSE, 0, SCSI_SENSE_INCORRECT_LENGTH,
                true, static_cast<int32_t>(int64_t{length} - int64_t{entry.length}));
    }
    answer.residual = Left(command, copied);
    return answer;
  }
  answer.residual = Left(command, 0);
  return answer;
}

// Count blocks of the block length, until a mark, end of data or a block of
// another length stops the read; the information field then holds the
// blocks not read.
ScsiResult SimDrive::ReadFixed(const ScsiCommand &command, uint32_t count) {
  const Tape &tape = state_.tape;
  const uint32_t blockLength = state_.blockLength;
  uint64_t position = state_.position;
  uint64_t done = 0;
  ScsiResult answer;
  while (done < count) {
    const auto notRead = static_cast<int32_t>(count - done);
    if (position >= tape.Objects()) {
      answer = Check(SCSI_SENSE_BLANK_CHECK, SCSI_ASC_NO_ADDITIONAL_SENSE,
                     SCSI_ASCQ_END_OF_DATA_DETECTED, 0, true, notRead);
      break;
    }
    const Tape::Run run = tape.RunAt(tape.RunIndex(position));
    if (run.entry.kind != TapeEntry::Block) {
      position++;
      const uint8_t ascq = run.entry.kind == TapeEntry::Filemark ? SCSI_ASCQ_FILEMARK_DETECTED
                                                                 : SCSI_ASCQ_SETMARK_DETECTED;
      answer = Check(SCSI_SENSE_NO_SENSE, SCSI_ASC_NO_ADDITIONAL_SENSE, ascq, SCSI_SENSE_FILEMARK,
                     true, notRead);
      break;
    }
    if (run.entry.length != blockLength) {
      position++;  // the block is read, but none of it is sent
      AddUsage(run.entry.length);
      answer = Check(SCSI_SENSE_NO_SENSE, SCSI_ASC_NO_ADDITIONAL_SENSE, 0,
                     SCSI_SENSE_INCORRECT_LENGTH, true, notRead);
      break;
    }
    const uint64_t blocks = std::min<uint64_t>(run.start + run.count - position, count - done);
    const uint64_t from = done * blockLength;
    if (from < command.data.size()) {
      const auto length =
          static_cast<size_t>(std::min<uint64_t>(blocks * blockLength, command.data.size() - from));
      if (!ReadTapeBytes(position, command.data.subspan(from, length))) return StoreFailed();
    }
    AddUsage(blocks * blockLength);
    position += blocks;
    done += blocks;
  }
  state_.position = position;
  answer.residual = Left(command, done * blockLength);
  return answer;
}

bool SimDrive::ReadTapeBytes(uint64_t position, std::span<uint8_t> out) {
  uint64_t offset = state_.tape.BytesBefore(position);
  if (offset < state_.dataFrom) {
    const auto before =
        static_cast<size_t>(std::min<uint64_t>(out.size(), state_.dataFrom - offset));
    Fill(offset, out.first(before));
    out = out.subspan(before);
    offset += before;
  }
  if (out.empty()) return true;
  const size_t got = data_->Read(offset - state_.dataFrom, out);
  if (got == out.size()) return true;
  // Bytes that cannot be found are said to be missing, never made up.
  const std::string why = data_->Problem();
  const uint64_t first = position + (offset + got - state_.tape.BytesBefore(position)) /
                                        std::max<uint64_t>(1, state_.tape.At(position).length);
  storeProblem_ = why.empty()
                      ? "the data of block " + std::to_string(first) + " (tape bytes from " +
                            std::to_string(offset + got) + ") is missing from " + data_->Where()
                      : why;
  return false;
}

void SimDrive::CutData() {
  const uint64_t end = state_.tape.Bytes();
  if (end <= state_.dataFrom) {
    state_.dataFrom = end;
    data_->Truncate(0);
    return;
  }
  // A store that cannot be cut is cut again before it takes more.
  data_->Truncate(end - state_.dataFrom);
}

bool SimDrive::KeepRecorded(std::span<const uint8_t> bytes, uint64_t length) {
  const uint64_t at = state_.tape.Bytes() - length;
  if (at < state_.dataFrom) state_.dataFrom = at;
  const uint64_t offset = at - state_.dataFrom;
  if (data_->Size() > offset && !data_->Truncate(offset)) return false;
  // Data that went missing before stays missing: nothing is made up for it.
  // Bytes the host did not send are the pattern.
  bytes = bytes.first(static_cast<size_t>(std::min<uint64_t>(bytes.size(), length)));
  if (bytes.size() == length) return data_->Append(offset, bytes);
  std::vector<uint8_t> padded(bytes.begin(), bytes.end());
  padded.resize(static_cast<size_t>(length));
  Fill(at + bytes.size(), std::span(padded).subspan(bytes.size()));
  return data_->Append(offset, padded);
}

SimDrive::DataFacts SimDrive::DataNow() const {
  DataFacts facts;
  const uint64_t end = state_.tape.Bytes();
  facts.fillBytes = std::min(state_.dataFrom, end);
  const uint64_t withData = end - facts.fillBytes;
  facts.keptBytes = data_->KeptBelow(withData);
  facts.missingBytes = withData - facts.keptBytes;
  facts.where = data_->Where();
  return facts;
}

// A write whose data cannot be kept did not happen.
ScsiResult SimDrive::WriteData(const ScsiCommand &command, TapeEntry entry, uint64_t count,
                               bool whole) {
  const uint64_t before = state_.position;
  ScsiResult answer = RecordAtPosition(entry, static_cast<uint32_t>(count), whole);
  const uint64_t recorded = state_.tape.Objects() - std::min(state_.tape.Objects(), before);
  if (recorded == 0 || KeepRecorded(command.data, recorded * entry.length)) return answer;
  state_.tape.Truncate(before);
  state_.position = before;
  storeProblem_ = data_->Problem();
  CutData();
  return StoreFailed();
}

}  // namespace tape::sim
