// Tape motion: loading, medium removal, writing blocks and marks, erasing,
// and moving over a tape of blocks, filemarks and setmarks that ends at end
// of data; and READ POSITION. The logical object number is the index into
// the tape: blocks, filemarks and setmarks each count as one object. Motion
// steps over whole runs of like objects, never one object at a time.
#include <algorithm>
#include <array>
#include <optional>

#include "scsi.h"
#include "sim/drive.h"

namespace tape::sim {

namespace {

// What a drive whose long form overruns has to say.
constexpr size_t kOverrunFormLength = 40;

// Additional sense.
constexpr uint8_t kMediumFormat = SCSI_ASC_INCOMPATIBLE_MEDIUM;
constexpr uint8_t kUnknownFormat = SCSI_ASCQ_CANNOT_READ_UNKNOWN_FORMAT;
constexpr uint8_t kFilemarkDetected = SCSI_ASCQ_FILEMARK_DETECTED;
constexpr uint8_t kSetmarkDetected = SCSI_ASCQ_SETMARK_DETECTED;
constexpr uint8_t kEndOfDataDetected = SCSI_ASCQ_END_OF_DATA_DETECTED;
constexpr uint8_t kEndOfPartitionDetected = SCSI_ASCQ_END_OF_PARTITION_DETECTED;

// Motion times follow the generation's speed: erasing at its native data
// rate, searching along the tape kSearchRatio times as fast, threading or
// unthreading in a fixed time; all kTimeScale times as fast as a real drive,
// so that a person can still watch them.
constexpr uint64_t kSearchRatio = 300;
constexpr uint64_t kTimeScale = 25;
constexpr uint64_t kThreadMs = 15000 / kTimeScale;

// A long erase of the whole tape of a generation, in milliseconds.
uint64_t EraseWholeMs(const Generation &generation) {
  return generation.capacityMb * 1000 / generation.mbPerSecond / kTimeScale;
}

// What a drive answers when the medium ends before all of a write is
// recorded: Residual is what was not written.
ScsiSense VolumeOverflow(uint32_t residual) {
  return ScsiSense{SCSI_SENSE_VOLUME_OVERFLOW, 0x00, kEndOfPartitionDetected,
                   SCSI_SENSE_END_OF_MEDIUM,   true, static_cast<int32_t>(residual)};
}

// Written whole, but past the early-warning point.
ScsiSense EarlyWarning() {
  return ScsiSense{SCSI_SENSE_NO_SENSE,      0x00, kEndOfPartitionDetected,
                   SCSI_SENSE_END_OF_MEDIUM, true, 0};
}

// The additional sense qualifier that stops a space over Counted objects at
// an object of kind Met, or 0 when it is passed over.
uint8_t StopAt(TapeEntry::Kind counted, TapeEntry::Kind met, bool reportSetmarks) {
  if (counted == TapeEntry::Block && met == TapeEntry::Filemark) return kFilemarkDetected;
  if (counted != TapeEntry::Setmark && met == TapeEntry::Setmark && reportSetmarks) {
    return kSetmarkDetected;
  }
  return 0;
}

ScsiSense EndOfData(bool infoValid, int32_t residual) {
  return ScsiSense{SCSI_SENSE_BLANK_CHECK, 0x00, kEndOfDataDetected, 0, infoValid, residual};
}

ScsiSense BeginningOfPartition(bool infoValid, int32_t residual) {
  return ScsiSense{SCSI_SENSE_NO_SENSE,      0x00,      SCSI_ASCQ_BEGINNING_OF_PARTITION_DETECTED,
                   SCSI_SENSE_END_OF_MEDIUM, infoValid, residual};
}

// Spaces over Count objects of kind Counted, forwards or backwards. A mark
// that stops the space leaves the position past it in the direction of
// motion; the information field holds the count not done.
std::optional<ScsiSense> SpaceOver(DriveState &state, TapeEntry::Kind counted, int32_t count,
                                   bool reportSetmarks) {
  const Tape &tape = state.tape;
  uint64_t position = std::min(state.position, tape.Objects());
  int64_t residual = count;
  while (residual > 0) {
    if (position == tape.Objects()) {
      state.position = position;
      return EndOfData(true, static_cast<int32_t>(residual));
    }
    const Tape::Run run = tape.RunAt(tape.RunIndex(position));
    const uint64_t left = run.start + run.count - position;
    if (run.entry.kind == counted) {
      const uint64_t passed = std::min(static_cast<uint64_t>(residual), left);
      residual -= static_cast<int64_t>(passed);
      position += passed;
    } else if (uint8_t stop = StopAt(counted, run.entry.kind, reportSetmarks)) {
      state.position = position + 1;
      return ScsiSense{SCSI_SENSE_NO_SENSE, 0x00, stop,
                       SCSI_SENSE_FILEMARK, true, static_cast<int32_t>(residual)};
    } else {
      position += left;
    }
  }
  while (residual < 0) {
    if (position == 0) {
      state.position = 0;
      return BeginningOfPartition(true, static_cast<int32_t>(residual));
    }
    const Tape::Run run = tape.RunAt(tape.RunIndex(position - 1));
    const uint64_t behind = position - run.start;
    if (run.entry.kind == counted) {
      const uint64_t passed = std::min(static_cast<uint64_t>(-residual), behind);
      residual += static_cast<int64_t>(passed);
      position -= passed;
    } else if (uint8_t stop = StopAt(counted, run.entry.kind, reportSetmarks)) {
      state.position = position - 1;
      return ScsiSense{SCSI_SENSE_NO_SENSE, 0x00, stop,
                       SCSI_SENSE_FILEMARK, true, static_cast<int32_t>(residual)};
    } else {
      position -= behind;
    }
  }
  state.position = position;
  return std::nullopt;
}

// Spaces to the first run of |Count| adjacent marks of kind Counted: forwards
// to just after the run, backwards to just before it.
std::optional<ScsiSense> SpaceToRun(DriveState &state, TapeEntry::Kind counted, int32_t count) {
  const Tape &tape = state.tape;
  uint64_t position = std::min(state.position, tape.Objects());
  const uint64_t wanted =
      count < 0 ? 0u - static_cast<uint32_t>(count) : static_cast<uint32_t>(count);
  uint64_t adjacent = 0;
  if (count > 0) {
    while (position < tape.Objects()) {
      const Tape::Run run = tape.RunAt(tape.RunIndex(position));
      const uint64_t left = run.start + run.count - position;
      if (run.entry.kind == counted && adjacent + left >= wanted) {
        state.position = position + (wanted - adjacent);
        return std::nullopt;
      }
      adjacent = run.entry.kind == counted ? adjacent + left : 0;
      position += left;
    }
    state.position = position;
    return EndOfData(false, 0);
  }
  if (count < 0) {
    while (position > 0) {
      const Tape::Run run = tape.RunAt(tape.RunIndex(position - 1));
      const uint64_t behind = position - run.start;
      if (run.entry.kind == counted && adjacent + behind >= wanted) {
        state.position = position - (wanted - adjacent);
        return std::nullopt;
      }
      adjacent = run.entry.kind == counted ? adjacent + behind : 0;
      position -= behind;
    }
    state.position = 0;
    return BeginningOfPartition(false, 0);
  }
  return std::nullopt;  // a count of 0 does not move the tape
}

// WORM tape takes new data only at end of data, where the filemarks that
// close the data may be written over.
bool Overwrites(const Tape &tape, uint64_t position) {
  for (uint64_t at = position; at < tape.Objects();) {
    const Tape::Run run = tape.RunAt(tape.RunIndex(at));
    if (run.entry.kind != TapeEntry::Filemark) return true;
    at = run.start + run.count;
  }
  return false;
}

}  // namespace

bool SimDrive::MotionRefused(ScsiResult *answer) const {
  if (NotReady(answer)) return true;
  if (state_.cartridge.Cleaning()) {
    *answer = Check(SCSI_SENSE_NOT_READY, kMediumFormat, SCSI_ASCQ_CLEANING_CARTRIDGE_INSTALLED);
    return true;
  }
  return false;
}

bool SimDrive::WriteRefused(bool overwrites, ScsiResult *answer) const {
  const Cartridge &cartridge = state_.cartridge;
  if (cartridge.writeProtected) {
    *answer = Check(SCSI_SENSE_DATA_PROTECT, SCSI_ASC_WRITE_PROTECTED, 0);
  } else if (CartridgeAccessNow() == Access::ReadOnly) {
    *answer =
        Check(SCSI_SENSE_DATA_PROTECT, kMediumFormat, SCSI_ASCQ_CANNOT_WRITE_INCOMPATIBLE_FORMAT);
  } else if (cartridge.Worm() && overwrites) {
    *answer = Check(SCSI_SENSE_DATA_PROTECT, kMediumFormat, SCSI_ASCQ_WORM_OVERWRITE_ATTEMPTED);
  } else if (cartridge.UnknownFormat() && state_.position != 0) {
    // Only writing from the beginning gives the tape a format again.
    *answer = Check(SCSI_SENSE_MEDIUM_ERROR, kMediumFormat, kUnknownFormat);
  } else {
    return false;
  }
  return true;
}

uint64_t MotionLimitMs() {
  uint64_t longest = 0;
  for (unsigned number = kOldestCartridge; number <= kNewestGeneration; number++) {
    longest = std::max(longest, EraseWholeMs(*FindGeneration(number)));
  }
  return longest + kThreadMs;
}

uint64_t SimDrive::MotionDurationMs(MotionKind kind, uint64_t distanceBytes) const {
  // The tape moves at the speed of its format, whatever its capacity.
  const Generation *format = FindGeneration(state_.cartridge.generation);
  if (format == nullptr) format = FindGeneration(profile_.generation);
  const uint64_t eraseWholeMs = format != nullptr ? EraseWholeMs(*format) : 0;
  const uint64_t length = std::max<uint64_t>(CapacityBytes(), 1);
  const double part =
      static_cast<double>(std::min(distanceBytes, length)) / static_cast<double>(length);
  const auto traverse = static_cast<uint64_t>(part * static_cast<double>(eraseWholeMs) /
                                              static_cast<double>(kSearchRatio));
  switch (kind) {
    case MotionKind::Erase:
      return static_cast<uint64_t>(part * static_cast<double>(eraseWholeMs));
    case MotionKind::Load:
      return kThreadMs;
    case MotionKind::Unload:
      return kThreadMs + traverse;
    default:
      return traverse;
  }
}

void SimDrive::StartMotion(MotionKind kind, uint64_t distanceBytes, bool immediate) {
  AddUsage(distanceBytes);
  const uint64_t duration = MotionDurationMs(kind, distanceBytes);
  // Without the immediate bit the answer comes when the motion is over.
  if (!immediate || duration == 0) {
    state_.motion = {};
    return;
  }
  state_.motion = Motion{kind, clock_(), duration};
}

ScsiResult SimDrive::RecordAtPosition(TapeEntry entry, uint32_t count, bool whole) {
  Tape &tape = state_.tape;
  tape.Truncate(state_.position);
  CutData();
  const uint64_t before = tape.Bytes();
  const uint64_t room = CapacityBytes() - std::min(CapacityBytes(), before);
  uint64_t fits = count;
  if (entry.kind == TapeEntry::Block) {
    fits = std::min<uint64_t>(count, room / std::max<uint32_t>(entry.length, 1));
  } else if (room == 0) {
    fits = 0;  // marks take little room, but some
  }
  if (whole && fits < count) fits = 0;
  const uint64_t recorded = fits == 0 ? 0 : tape.Append(entry, fits);
  state_.position = tape.Objects();
  if (state_.cartridge.UnknownFormat()) state_.cartridge.kind = Medium::Data;
  AddUsage(tape.Bytes() - before);
  if (recorded < count) {
    const uint64_t notWritten = count - recorded;
    return Answer(VolumeOverflow(static_cast<uint32_t>(whole ? entry.length : notWritten)));
  }
  // The position is end of data: past early warning as READ POSITION tells
  // it, without looking the position up again for every write.
  if (tape.Bytes() > EarlyWarningBytes()) return Answer(EarlyWarning());
  return Good();
}

ScsiResult SimDrive::LoadUnload(const ScsiCommand &command) {
  ScsiLoadUnload request;
  ScsiReadLoadUnload(command.cdb.data(), command.cdb.size(), &request);
  if (request.otherActions != 0) {
    return IllegalField();  // no end-of-tape or hold positioning
  }
  if (!state_.present) {
    ScsiResult answer;
    NotReady(&answer);
    return answer;
  }
  const bool load = request.load;
  if (load && state_.cartridge.Cleaning()) {
    return Check(SCSI_SENSE_NOT_READY, kMediumFormat, SCSI_ASCQ_CLEANING_CARTRIDGE_INSTALLED);
  }
  if (!load && state_.preventRemoval) {
    return Check(SCSI_SENSE_ILLEGAL_REQUEST, SCSI_ASC_MEDIUM_LOAD_OR_EJECT_FAILED,
                 SCSI_ASCQ_MEDIUM_REMOVAL_PREVENTED);
  }
  if (load) {
    ScsiResult answer;
    const bool threaded = state_.loaded;
    state_.loaded = true;
    if (NotReady(&answer)) {
      state_.loaded = false;  // the drive will not thread a tape it cannot read
      return answer;
    }
    if (!threaded) NoteLoaded();
  }
  // Loading threads the tape at its beginning; retension without load ends
  // unloaded, like unload. Either way the tape is rewound first.
  const uint64_t distance = state_.loaded ? state_.tape.BytesBefore(state_.position) : 0;
  state_.loaded = load;
  state_.position = 0;
  state_.positionUnknown = false;
  StartMotion(load ? MotionKind::Load : MotionKind::Unload, distance, request.immediate);
  // Loading and unloading tell of a drive that wants cleaning, every time
  // until it has been cleaned; the first TEST UNIT READY after a load too.
  if (load) state_.cleaningReported = false;
  if (CleaningNeeded())
    return Check(SCSI_SENSE_NO_SENSE, SCSI_ASC_NO_ADDITIONAL_SENSE, kCleaningRequested);
  return Good();
}

ScsiResult SimDrive::PreventAllowRemoval(const ScsiCommand &command) {
  uint8_t prevent = 0;
  ScsiReadPreventAllowMediumRemoval(command.cdb.data(), command.cdb.size(), &prevent);
  if (prevent > 1) {
    return IllegalField();  // medium changer forms
  }
  state_.preventRemoval = prevent == 1;
  return Good();
}

ScsiResult SimDrive::Erase(const ScsiCommand &command) {
  ScsiResult answer;
  if (MotionRefused(&answer)) return answer;
  // Nothing on a WORM cartridge can be erased.
  if (WriteRefused(true, &answer)) return answer;
  // Short erase writes end of data here and long erase clears the rest of
  // the tape: either way nothing after the position can be read.
  const uint64_t from = state_.tape.BytesBefore(state_.position);
  state_.tape.Truncate(state_.position);
  CutData();
  state_.position = state_.tape.Objects();
  if (state_.cartridge.UnknownFormat()) state_.cartridge.kind = Medium::Data;
  ScsiErase request;
  ScsiReadErase6(command.cdb.data(), command.cdb.size(), &request);
  if (request.longErase) {
    StartMotion(MotionKind::Erase, CapacityBytes() - std::min(CapacityBytes(), from),
                request.immediate);
  }
  return Good();
}

ScsiResult SimDrive::WriteFilemarks(const ScsiCommand &command) {
  ScsiResult answer;
  if (MotionRefused(&answer)) return answer;
  // LTO has no setmarks.
  ScsiWriteFilemarks request;
  ScsiReadWriteFilemarks6(command.cdb.data(), command.cdb.size(), &request);
  if (request.setmarks) return IllegalField();
  const uint32_t count = request.count;
  if (count == 0) {
    return Good();  // only flushes the buffer
  }
  if (WriteRefused(Overwrites(state_.tape, state_.position), &answer)) return answer;
  return RecordAtPosition(TapeEntry{TapeEntry::Filemark, 0}, count, false);
}

ScsiResult SimDrive::Write(const ScsiCommand &command) {
  ScsiResult answer;
  if (MotionRefused(&answer)) return answer;
  if (WriteRefused(Overwrites(state_.tape, state_.position), &answer)) return answer;
  ScsiTransfer6 transfer;
  uint8_t reserved = 0;
  ScsiReadTransfer6(command.cdb.data(), command.cdb.size(), &transfer, &reserved);
  if (transfer.length == 0) {
    return Good();
  }
  if (transfer.fixed) {
    if (state_.blockLength == 0) return IllegalField();
    return WriteData(command, TapeEntry{TapeEntry::Block, state_.blockLength}, transfer.length,
                     false);
  }
  if (transfer.length > profile_.maxBlockLength || transfer.length < profile_.minBlockLength) {
    return IllegalField();
  }
  // A variable block is recorded whole or not at all.
  return WriteData(command, TapeEntry{TapeEntry::Block, transfer.length}, 1, true);
}

ScsiResult SimDrive::Rewind(const ScsiCommand &command) {
  ScsiResult answer;
  if (MotionRefused(&answer)) return answer;
  const uint64_t distance = state_.tape.BytesBefore(state_.position);
  state_.position = 0;
  state_.positionUnknown = false;
  bool immediate = false;
  ScsiReadRewind(command.cdb.data(), command.cdb.size(), &immediate);
  StartMotion(MotionKind::Rewind, distance, immediate);
  return Good();
}

ScsiResult SimDrive::Locate(const ScsiCommand &command) {
  ScsiResult answer;
  if (MotionRefused(&answer)) return answer;
  ScsiLocate request;
  ScsiReadLocate10(command.cdb.data(), command.cdb.size(), &request);
  if (request.changePartition && request.partition != 0) {
    return IllegalField();  // one partition only
  }
  // Block addresses and logical object numbers are the same on this tape.
  const uint64_t target = request.block;
  if (state_.cartridge.UnknownFormat() && target != 0) {
    return Check(SCSI_SENSE_MEDIUM_ERROR, kMediumFormat, kUnknownFormat);
  }
  const uint64_t from = state_.tape.BytesBefore(state_.position);
  state_.positionUnknown = false;
  const bool beyond = target > state_.tape.Objects();
  state_.position = beyond ? state_.tape.Objects() : target;
  const uint64_t to = state_.tape.BytesBefore(state_.position);
  StartMotion(MotionKind::Locate, from > to ? from - to : to - from, request.immediate);
  if (beyond) return Check(SCSI_SENSE_BLANK_CHECK, 0x00, kEndOfDataDetected);
  return Good();
}

ScsiResult SimDrive::Space(const ScsiCommand &command) {
  ScsiResult answer;
  if (MotionRefused(&answer)) return answer;
  ScsiSpace request;
  ScsiReadSpace6(command.cdb.data(), command.cdb.size(), &request);
  const int32_t count = request.count;
  const uint8_t code = request.code;
  // LTO has no setmarks to space over.
  if (code == SPACE_SETMARKS || code == SPACE_SEQUENTIAL_SETMARKS) return IllegalField();
  if (state_.cartridge.UnknownFormat()) {
    return Check(SCSI_SENSE_MEDIUM_ERROR, kMediumFormat, kUnknownFormat);
  }
  const uint64_t from = state_.tape.BytesBefore(state_.position);
  std::optional<ScsiSense> stopped;
  switch (code) {
    case SPACE_BLOCKS:
      stopped = SpaceOver(state_, TapeEntry::Block, count, state_.reportSetmarks);
      break;
    case SPACE_FILEMARKS:
      stopped = SpaceOver(state_, TapeEntry::Filemark, count, state_.reportSetmarks);
      break;
    case SPACE_SEQUENTIAL_FILEMARKS:
      stopped = SpaceToRun(state_, TapeEntry::Filemark, count);
      break;
    case SPACE_END_OF_DATA:
      state_.position = state_.tape.Objects();
      break;
    default:
      return IllegalField();
  }
  const uint64_t to = state_.tape.BytesBefore(state_.position);
  AddUsage(from > to ? from - to : to - from);
  return Answer(stopped);
}

ScsiResult SimDrive::Answer(const std::optional<ScsiSense> &sense) {
  if (!sense) return Good();
  return Check(sense->key, sense->asc, sense->ascq, sense->flags, sense->infoValid,
               sense->information);
}

ScsiResult SimDrive::ReadPosition(const ScsiCommand &command) {
  ScsiResult answer;
  if (MotionRefused(&answer)) return answer;
  ScsiReadPositionRequest request;
  ScsiReadReadPosition(command.cdb.data(), command.cdb.size(), &request);
  const uint8_t form = request.form;
  // Only the extended form takes an allocation length.
  if (request.allocationLength != 0) {
    return IllegalField();
  }
  ScsiPosition at;
  at.block = state_.position;
  at.file = state_.tape.FilemarksBefore(state_.position);
  if (at.block == 0) at.flags |= READ_POSITION_BOP;
  // Between early warning and the end of the partition.
  if (Account().pastEarlyWarning) at.flags |= READ_POSITION_EOP;
  // The position bytes still hold the last position the drive knew.
  if (state_.positionUnknown) at.flags |= READ_POSITION_BPU;

  switch (form) {
    case READ_POSITION_SHORT_FORM:
    case READ_POSITION_VENDOR_FORM: {
      std::array<uint8_t, READ_POSITION_SHORT_LENGTH> data{};
      ScsiPutShortPosition(data.data(), at);
      return DataIn(command, data);
    }
    case READ_POSITION_TCLP_FORM:
    case READ_POSITION_LONG_FORM: {
      if (profile_.longForms == FormSupport::Refused) return IllegalField();
      const bool overrun = profile_.longForms == FormSupport::Overrun;
      std::array<uint8_t, kOverrunFormLength> data{};
      ScsiPutLongPosition(data.data(), at);
      answer =
          DataIn(command, std::span(data).first(overrun ? data.size() : READ_POSITION_LONG_LENGTH));
      answer.overrun = overrun && data.size() > command.data.size();
      return answer;
    }
    default:
      return IllegalField();
  }
}

}  // namespace tape::sim
