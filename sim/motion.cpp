// Tape motion: loading, medium removal, writing blocks and marks, erasing,
// and moving over a tape of blocks, filemarks and setmarks that ends at end
// of data; and READ POSITION. The logical object number is the index into
// the tape: blocks, filemarks and setmarks each count as one object. Motion
// steps over whole runs of like objects, never one object at a time.
#include <algorithm>
#include <optional>

#include "scsi.h"
#include "sim/drive.h"

namespace tape::sim {

namespace {

// LOAD UNLOAD byte 4.
constexpr uint8_t kLoad = 0x01;
constexpr uint8_t kRetension = 0x02;

// WRITE(6) and WRITE FILEMARKS(6) byte 1.
constexpr uint8_t kFixed = 0x01;
constexpr uint8_t kWriteSetmarks = 0x02;

// LOCATE(10) byte 1.
constexpr uint8_t kChangePartition = 0x02;

// SPACE(6) codes.
constexpr uint8_t kSpaceBlocks = 0;
constexpr uint8_t kSpaceFilemarks = 1;
constexpr uint8_t kSpaceSequentialFilemarks = 2;
constexpr uint8_t kSpaceEndOfData = 3;
constexpr uint8_t kSpaceSetmarks = 4;
constexpr uint8_t kSpaceSequentialSetmarks = 5;

// READ POSITION.
constexpr uint8_t kShortBlockId = 0x00;
constexpr uint8_t kShortVendor = 0x01;
constexpr uint8_t kLongTclp = 0x02;
constexpr uint8_t kLong = 0x06;
constexpr size_t kShortFormLength = 20;
constexpr size_t kLongFormLength = 32;
// What a drive whose long form overruns has to say.
constexpr size_t kOverrunFormLength = 40;
constexpr uint8_t kBeginningOfPartition = 0x80;
constexpr uint8_t kEndOfPartition = 0x40;
constexpr uint8_t kPositionUnknown = 0x04;

// Additional sense.
constexpr uint8_t kMediumRemovalPrevented = 0x53;
constexpr uint8_t kWriteProtected = 0x27;
constexpr uint8_t kCleaningCartridge = 0x30;
constexpr uint8_t kFilemarkDetected = 0x01;
constexpr uint8_t kSetmarkDetected = 0x03;
constexpr uint8_t kBeginningOfPartitionDetected = 0x04;
constexpr uint8_t kEndOfDataDetected = 0x05;
constexpr uint8_t kEndOfPartitionDetected = 0x02;

constexpr uint64_t kBytesPerMb = 1000000;

uint32_t Unsigned24(std::span<const uint8_t> field) {
  return static_cast<uint32_t>(ScsiGetBigEndian(field.data(), 3));
}

int32_t Signed24(std::span<const uint8_t> field) {
  const uint32_t value = Unsigned24(field);
  return static_cast<int32_t>(value & 0x800000 ? value | 0xFF000000 : value);
}

// Records Count copies of Entry at the position; what followed is gone, as
// writing ends the data there. Returns how many fitted before the end of
// the medium.
uint64_t Record(DriveState &state, TapeEntry entry, uint32_t count) {
  state.tape.Truncate(state.position);
  const uint64_t recorded = state.tape.Append(entry, count);
  state.position = state.tape.Objects();
  return recorded;
}

// What a drive answers when the medium ends before all of a write is
// recorded: Residual is what was not written.
ScsiSense VolumeOverflow(uint32_t residual) {
  return ScsiSense{SCSI_SENSE_VOLUME_OVERFLOW, 0x00, kEndOfPartitionDetected,
                   SCSI_SENSE_END_OF_MEDIUM,   true, static_cast<int32_t>(residual)};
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
  return ScsiSense{SCSI_SENSE_NO_SENSE,      0x00,      kBeginningOfPartitionDetected,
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
    const Tape::Run &run = tape.Runs()[tape.RunIndex(position)];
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
    const Tape::Run &run = tape.Runs()[tape.RunIndex(position - 1)];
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
      const Tape::Run &run = tape.Runs()[tape.RunIndex(position)];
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
      const Tape::Run &run = tape.Runs()[tape.RunIndex(position - 1)];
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

}  // namespace

bool SimDrive::MotionRefused(ScsiResult *answer) const {
  if (NotReady(answer)) return true;
  if (state_.cartridge.cleaning) {
    *answer = Check(SCSI_SENSE_NOT_READY, kCleaningCartridge, 0x03);
    return true;
  }
  return false;
}

ScsiResult SimDrive::LoadUnload(const ScsiCommand &command) {
  const uint8_t action = command.cdb[4];
  if (action & ~(kLoad | kRetension)) {
    return IllegalField();  // no end-of-tape or hold positioning
  }
  if (!state_.present) {
    ScsiResult answer;
    NotReady(&answer);
    return answer;
  }
  const bool load = action & kLoad;
  if (load && state_.cartridge.cleaning) {
    return Check(SCSI_SENSE_NOT_READY, kCleaningCartridge, 0x03);
  }
  if (!load && state_.preventRemoval) {
    return Check(SCSI_SENSE_ILLEGAL_REQUEST, kMediumRemovalPrevented, 0x02);
  }
  // Loading threads the tape at its beginning; retension without load ends
  // unloaded, like unload.
  state_.loaded = load;
  state_.position = 0;
  state_.positionUnknown = false;
  return Good();
}

ScsiResult SimDrive::PreventAllowRemoval(const ScsiCommand &command) {
  const uint8_t prevent = command.cdb[4] & 0x03;
  if (prevent > 1) {
    return IllegalField();  // medium changer forms
  }
  state_.preventRemoval = prevent == 1;
  return Good();
}

ScsiResult SimDrive::Erase(const ScsiCommand &) {
  ScsiResult answer;
  if (MotionRefused(&answer)) return answer;
  if (state_.cartridge.writeProtected) return Check(SCSI_SENSE_DATA_PROTECT, kWriteProtected, 0);
  // Short erase writes end of data here and long erase clears the rest of
  // the tape: either way nothing after the position can be read.
  state_.tape.Truncate(state_.position);
  state_.position = state_.tape.Objects();
  return Good();
}

ScsiResult SimDrive::WriteFilemarks(const ScsiCommand &command) {
  ScsiResult answer;
  if (MotionRefused(&answer)) return answer;
  if (state_.cartridge.writeProtected) return Check(SCSI_SENSE_DATA_PROTECT, kWriteProtected, 0);
  const uint32_t count = Unsigned24(command.cdb.subspan(2, 3));
  if (count == 0) {
    return Good();  // only flushes the buffer
  }
  const auto kind = command.cdb[1] & kWriteSetmarks ? TapeEntry::Setmark : TapeEntry::Filemark;
  const uint64_t recorded = Record(state_, TapeEntry{kind, 0}, count);
  return Answer(recorded < count ? VolumeOverflow(static_cast<uint32_t>(count - recorded))
                                 : std::optional<ScsiSense>());
}

ScsiResult SimDrive::Write(const ScsiCommand &command) {
  ScsiResult answer;
  if (MotionRefused(&answer)) return answer;
  if (state_.cartridge.writeProtected) return Check(SCSI_SENSE_DATA_PROTECT, kWriteProtected, 0);
  const uint32_t length = Unsigned24(command.cdb.subspan(2, 3));
  if (length == 0) {
    return Good();
  }
  if (command.cdb[1] & kFixed) {
    if (state_.blockLength == 0) return IllegalField();
    const uint64_t recorded =
        Record(state_, TapeEntry{TapeEntry::Block, state_.blockLength}, length);
    return Answer(recorded < length ? VolumeOverflow(static_cast<uint32_t>(length - recorded))
                                    : std::optional<ScsiSense>());
  }
  if (length > profile_.maxBlockLength || length < profile_.minBlockLength) {
    return IllegalField();
  }
  // A variable block is recorded whole or not at all.
  if (Record(state_, TapeEntry{TapeEntry::Block, length}, 1) == 0) {
    return Answer(VolumeOverflow(length));
  }
  return Good();
}

ScsiResult SimDrive::Rewind(const ScsiCommand &) {
  ScsiResult answer;
  if (MotionRefused(&answer)) return answer;
  state_.position = 0;
  state_.positionUnknown = false;
  return Good();
}

ScsiResult SimDrive::Locate(const ScsiCommand &command) {
  ScsiResult answer;
  if (MotionRefused(&answer)) return answer;
  if ((command.cdb[1] & kChangePartition) && command.cdb[8] != 0) {
    return IllegalField();  // one partition only
  }
  // Block addresses and logical object numbers are the same on this tape.
  const uint64_t target = ScsiGetBigEndian(&command.cdb[3], 4);
  state_.positionUnknown = false;
  if (target > state_.tape.Objects()) {
    state_.position = state_.tape.Objects();
    return Check(SCSI_SENSE_BLANK_CHECK, 0x00, kEndOfDataDetected);
  }
  state_.position = target;
  return Good();
}

ScsiResult SimDrive::Space(const ScsiCommand &command) {
  ScsiResult answer;
  if (MotionRefused(&answer)) return answer;
  const int32_t count = Signed24(command.cdb.subspan(2, 3));
  std::optional<ScsiSense> stopped;
  switch (command.cdb[1] & 0x07) {
    case kSpaceBlocks:
      stopped = SpaceOver(state_, TapeEntry::Block, count, state_.reportSetmarks);
      break;
    case kSpaceFilemarks:
      stopped = SpaceOver(state_, TapeEntry::Filemark, count, state_.reportSetmarks);
      break;
    case kSpaceSequentialFilemarks:
      stopped = SpaceToRun(state_, TapeEntry::Filemark, count);
      break;
    case kSpaceEndOfData:
      state_.position = state_.tape.Objects();
      break;
    case kSpaceSetmarks:
      stopped = SpaceOver(state_, TapeEntry::Setmark, count, state_.reportSetmarks);
      break;
    case kSpaceSequentialSetmarks:
      stopped = SpaceToRun(state_, TapeEntry::Setmark, count);
      break;
    default:
      return IllegalField();
  }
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
  const uint8_t form = command.cdb[1];
  // Only the extended form takes an allocation length.
  if (command.cdb[7] != 0 || command.cdb[8] != 0) {
    return IllegalField();
  }
  const uint64_t position = state_.position;
  const uint64_t bytesBefore = state_.tape.BytesBefore(position);
  const uint64_t filesBefore = state_.tape.FilemarksBefore(position);
  uint8_t flags = 0;
  if (position == 0) flags |= kBeginningOfPartition;
  if (bytesBefore >= state_.cartridge.capacityMb * kBytesPerMb) flags |= kEndOfPartition;
  // The position bytes still hold the last position the drive knew.
  if (state_.positionUnknown) flags |= kPositionUnknown;

  switch (form) {
    case kShortBlockId:
    case kShortVendor: {
      std::vector<uint8_t> data(kShortFormLength, 0);
      data[0] = flags;
      ScsiPutBigEndian(&data[4], position, 4);  // first block location
      ScsiPutBigEndian(&data[8], position, 4);  // last block location: nothing buffered
      return DataIn(command, data);
    }
    case kLongTclp:
    case kLong: {
      if (profile_.longForms == FormSupport::Refused) return IllegalField();
      const bool overrun = profile_.longForms == FormSupport::Overrun;
      std::vector<uint8_t> data(overrun ? kOverrunFormLength : kLongFormLength, 0);
      data[0] = flags;
      ScsiPutBigEndian(&data[8], position, 8);      // logical object number
      ScsiPutBigEndian(&data[16], filesBefore, 8);  // logical file identifier
      answer = DataIn(command, data);
      answer.overrun = overrun && data.size() > command.data.size();
      return answer;
    }
    default:
      return IllegalField();
  }
}

}  // namespace tape::sim
