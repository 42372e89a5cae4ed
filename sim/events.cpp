// What happens to the drive from outside the command stream: cartridges
// going in and out, power and resets, wear and cleaning, injected faults;
// and how the drive answers while an immediate motion is under way.
#include <algorithm>

#include "scsi.h"
#include "sim/drive.h"

namespace tape::sim {

namespace {

constexpr std::string_view kMotionNames[] = {"none", "rewind", "locate", "erase", "load", "unload"};
constexpr std::string_view kFaultNames[] = {"none",       "recovered",    "medium",
                                            "hardware",   "media-life",   "aborted",
                                            "miscompare", "out-of-range", "no-answer"};
constexpr std::string_view kClassNames[] = {"any", "write", "read", "load"};

// TapeAlert flags.
constexpr uint16_t kReadWarning = TAPE_ALERT_READ_WARNING;
constexpr uint16_t kWriteWarning = TAPE_ALERT_WRITE_WARNING;
constexpr uint16_t kHardError = TAPE_ALERT_HARD_ERROR;
constexpr uint16_t kMediaError = TAPE_ALERT_MEDIA;
constexpr uint16_t kReadFailure = TAPE_ALERT_READ_FAILURE;
constexpr uint16_t kWriteFailure = TAPE_ALERT_WRITE_FAILURE;
constexpr uint16_t kMediaLife = TAPE_ALERT_MEDIA_LIFE;
constexpr uint16_t kUnsupportedFormat = TAPE_ALERT_UNSUPPORTED_FORMAT;
constexpr uint16_t kCleanNow = TAPE_ALERT_CLEAN_NOW;
constexpr uint16_t kCleanPeriodic = TAPE_ALERT_CLEAN_PERIODIC;
constexpr uint16_t kExpiredCleaningMedia = TAPE_ALERT_EXPIRED_CLEANING_MEDIA;
constexpr uint16_t kHardwareA = TAPE_ALERT_HARDWARE_A;
constexpr uint16_t kLoaderError = TAPE_ALERT_LOADER_HARDWARE_C;

constexpr uint8_t kMiscompareKey = 0x0E;

// Error counter parameters.
constexpr uint16_t kCorrectedWithDelay = LOG_PARAMETER_CORRECTED_WITH_DELAY;
constexpr uint16_t kRetries = LOG_PARAMETER_RETRIES;
constexpr uint16_t kTotalCorrected = LOG_PARAMETER_TOTAL_CORRECTED;
constexpr uint16_t kCorrectionsProcessed = LOG_PARAMETER_ALGORITHM_PROCESSED;
constexpr uint16_t kTotalUncorrected = LOG_PARAMETER_TOTAL_UNCORRECTED;

constexpr uint8_t kOperationInProgress = 0x16;  // with ASC 00, in REQUEST SENSE
constexpr size_t kProgressByte = 15;            // SKSV and two bytes of progress
constexpr uint8_t kSenseKeySpecificValid = 0x80;

// What a fault does to a command of each class: the sense it answers with,
// the TapeAlert flags and the counters of the error counter page of the
// class (write or read) it raises.
struct FaultEffect {
  FaultKind kind;
  uint8_t key;
  uint8_t writeAsc, writeAscq;  // on writing
  uint8_t otherAsc, otherAscq;  // on reading and moving
  uint8_t loadAsc, loadAscq;    // on loading and unloading
  uint16_t writeFlags[3];
  uint16_t otherFlags[3];
  uint16_t loadFlags[3];
  uint16_t counters[4];
  bool carriedOut;  // the command is done despite the error
};

// clang-format off
constexpr FaultEffect kFaultEffects[] = {
    // Data recovered with retries: done, counted, a warning raised.
    {FaultKind::Recovered, SCSI_SENSE_RECOVERED_ERROR, 0x17, 0x01, 0x17, 0x01, 0x17, 0x01, {kWriteWarning}, {kReadWarning}, {}, {kCorrectedWithDelay, kRetries, kTotalCorrected, kCorrectionsProcessed}, true},
    // Write error, unrecovered read error, load failure: nothing done.
    {FaultKind::Medium, SCSI_SENSE_MEDIUM_ERROR, 0x0C, 0x00, 0x11, 0x00, 0x53, 0x00, {kHardError, kMediaError, kWriteFailure}, {kHardError, kMediaError, kReadFailure}, {kMediaError, kLoaderError}, {kCorrectionsProcessed, kTotalUncorrected}, false},
    // Internal target failure.
    {FaultKind::Hardware, SCSI_SENSE_HARDWARE_ERROR, 0x44, 0x00, 0x44, 0x00, 0x44, 0x00, {kHardwareA}, {kHardwareA}, {kHardwareA}, {}, false},
    // The cartridge has reached the end of its life: done, flagged only.
    {FaultKind::MediaLife, SCSI_SENSE_NO_SENSE, 0, 0, 0, 0, 0, 0, {kMediaLife}, {kMediaLife}, {kMediaLife}, {}, true},
    // Answers that end a command at once, nothing done: a data phase error,
    // a miscompare during verify, a block address out of range.
    {FaultKind::Aborted, SCSI_SENSE_ABORTED_COMMAND, 0x4B, 0x00, 0x4B, 0x00, 0x4B, 0x00, {}, {}, {}, {}, false},
    {FaultKind::Miscompare, kMiscompareKey, 0x1D, 0x00, 0x1D, 0x00, 0x1D, 0x00, {}, {}, {}, {}, false},
    {FaultKind::OutOfRange, SCSI_SENSE_ILLEGAL_REQUEST, 0x21, 0x00, 0x21, 0x00, 0x21, 0x00, {}, {}, {}, {}, false},
    // No answer at all: the command times out (its key is not used).
    {FaultKind::NoAnswer, SCSI_SENSE_NO_SENSE, 0, 0, 0, 0, 0, 0, {}, {}, {}, {}, false},
};
// clang-format on

}  // namespace

std::span<const std::string_view> MotionNames() { return kMotionNames; }
const char *MotionName(MotionKind kind) { return kMotionNames[static_cast<size_t>(kind)].data(); }
std::span<const std::string_view> FaultNames() { return kFaultNames; }
std::span<const std::string_view> CommandClassNames() { return kClassNames; }

void SimDrive::InsertCartridge(const Cartridge &cartridge, uint64_t writtenBytes) {
  state_.present = true;
  state_.loaded = true;  // drives thread a cartridge as it goes in
  state_.cartridge = cartridge;
  // A cartridge made for this insertion gets a number of its own.
  if (cartridge.memory == CartridgeMemory{}) {
    state_.cartridge.memory.serialNumber = static_cast<uint32_t>(clock_() % kSerialNumbers);
  }
  NoteLoaded();
  state_.tape.Clear();
  writtenBytes = std::min(writtenBytes, CapacityBytes());
  if (writtenBytes > 0) {
    state_.tape.Append({TapeEntry::Block, kWrittenBlock}, writtenBytes / kWrittenBlock);
    if (const uint64_t rest = writtenBytes % kWrittenBlock; rest != 0) {
      state_.tape.Append({TapeEntry::Block, static_cast<uint32_t>(rest)});
    }
    state_.tape.Append({TapeEntry::Filemark, 0});
  }
  // Its memory counts what was recorded elsewhere too.
  CartridgeMemory &memory = state_.cartridge.memory;
  memory.bytesWritten = std::max(memory.bytesWritten, state_.tape.Bytes());
  // What was recorded elsewhere reads as the fill pattern.
  state_.dataFrom = state_.tape.Bytes();
  data_->Truncate(0);
  state_.position = 0;
  state_.positionUnknown = false;
  state_.motion = {};
  state_.cleaningReported = false;  // told again with this cartridge
  RaiseUnitAttention(SCSI_ASC_MEDIUM_MAY_HAVE_CHANGED);
  if (cartridge.Cleaning()) {
    // The drive runs the cleaning tape through at once.
    if (state_.cartridge.cleaningsLeft == 0) {
      RaiseTapeAlert(kExpiredCleaningMedia);
      return;
    }
    state_.cartridge.cleaningsLeft--;
    state_.usageBytes = 0;
    state_.cleaningReported = false;
    state_.tapeAlertFlags &=
        ~((uint64_t{1} << (kCleanNow - 1)) | (uint64_t{1} << (kCleanPeriodic - 1)));
    return;
  }
  const Access access = CartridgeAccessNow();
  if (access == Access::TooNew || access == Access::TooOld) RaiseTapeAlert(kUnsupportedFormat);
}

bool SimDrive::RemoveCartridge() {
  if (Progress()) return false;
  state_.present = false;
  state_.loaded = false;
  state_.tape.Clear();
  CutData();
  state_.position = 0;
  state_.positionUnknown = false;
  state_.motion = {};
  return true;
}

void SimDrive::PowerCycle() {
  const DriveState before = state_;
  state_ = DriveState{};
  state_.present = before.present;
  state_.loaded = before.present;  // a cartridge inside is loaded again at power-on
  state_.cartridge = before.cartridge;
  state_.tape = before.tape;
  state_.dataFrom = before.dataFrom;
  state_.usageBytes = before.usageBytes;
  state_.cleaningReported = before.cleaningReported;
  state_.writeErrorCounters = before.writeErrorCounters;
  state_.readErrorCounters = before.readErrorCounters;
  state_.tapeAlertFlags = before.tapeAlertFlags;
  RaiseUnitAttention(SCSI_ASC_POWER_ON_OR_RESET);
}

void SimDrive::Reset() {
  state_.preventRemoval = false;
  state_.fault = {};
  RaiseUnitAttention(SCSI_ASC_POWER_ON_OR_RESET);
}

void SimDrive::AddUsage(uint64_t bytes) {
  const uint64_t interval = profile_.cleaningIntervalMb * 1000000;
  const bool before = state_.usageBytes >= interval;
  state_.usageBytes += std::min(bytes, UINT64_MAX - state_.usageBytes);
  if (!before && state_.usageBytes >= interval) RaiseTapeAlert(kCleanNow);
}

void SimDrive::SettleMotion() {
  Motion &motion = state_.motion;
  if (motion.kind == MotionKind::None) return;
  const uint64_t now = clock_();
  // A clock set back, or a start from the future: the motion starts now, so
  // that it never lasts longer than it takes.
  if (now < motion.startedMs) motion.startedMs = now;
  if (now - motion.startedMs >= motion.durationMs) state_.motion = {};
}

std::optional<uint16_t> SimDrive::Progress() {
  SettleMotion();
  const Motion &motion = state_.motion;
  if (motion.kind == MotionKind::None) return std::nullopt;
  const uint64_t now = clock_();
  const uint64_t elapsed = now > motion.startedMs ? now - motion.startedMs : 0;
  return static_cast<uint16_t>(std::min<uint64_t>(elapsed * 65536 / motion.durationMs, 0xFFFF));
}

bool SimDrive::Busy(const Operation &operation, ScsiResult *answer) {
  if (operation.answeredInMotion) return false;
  const std::optional<uint16_t> progress = Progress();
  if (!progress) return false;
  *answer = Check(SCSI_SENSE_NOT_READY, SCSI_ASC_NOT_READY, SCSI_ASCQ_OPERATION_IN_PROGRESS);
  answer->senseData[kProgressByte] = kSenseKeySpecificValid;
  ScsiPutBigEndian(&answer->senseData[kProgressByte + 1], *progress, 2);
  return true;
}

ScsiResult SimDrive::RequestSense(const ScsiCommand &command) {
  ScsiRequestSense request;
  ScsiReadRequestSense(command.cdb.data(), command.cdb.size(), &request);
  if (request.descriptorFormat) return IllegalField();
  ScsiResult sense = Check(SCSI_SENSE_NO_SENSE, 0, 0);
  if (const std::optional<uint16_t> progress = Progress()) {
    sense.senseData[SCSI_SENSE_ASCQ] = kOperationInProgress;
    sense.senseData[kProgressByte] = kSenseKeySpecificValid;
    ScsiPutBigEndian(&sense.senseData[kProgressByte + 1], *progress, 2);
  }
  const std::span<const uint8_t> bytes = sense.Sense();
  return DataIn(command, bytes.first(std::min<size_t>(bytes.size(), request.allocationLength)));
}

bool SimDrive::FaultMet(CommandClass kind, ScsiResult *answer) {
  const Fault fault = state_.fault;
  if (fault.kind == FaultKind::None || kind == CommandClass::Any ||
      (fault.on != CommandClass::Any && fault.on != kind)) {
    return false;
  }
  state_.fault = {};
  const FaultEffect *effect = nullptr;
  for (const FaultEffect &candidate : kFaultEffects) {
    if (candidate.kind == fault.kind) effect = &candidate;
  }
  if (effect == nullptr) return false;
  if (fault.kind == FaultKind::NoAnswer) {
    *answer = {};
    answer->delivery = Delivery::Timeout;
    return true;
  }
  const uint16_t *flags = kind == CommandClass::Write  ? effect->writeFlags
                          : kind == CommandClass::Load ? effect->loadFlags
                                                       : effect->otherFlags;
  for (size_t i = 0; i < std::size(effect->writeFlags); i++) {
    if (flags[i] != 0) RaiseTapeAlert(flags[i]);
  }
  // Loading moves no data: only reading and writing count errors.
  auto &counters =
      kind == CommandClass::Write ? state_.writeErrorCounters : state_.readErrorCounters;
  for (uint16_t counter : effect->counters) {
    if (counter != 0 && kind != CommandClass::Load) counters[counter]++;
  }
  const bool write = kind == CommandClass::Write;
  const bool load = kind == CommandClass::Load;
  const ScsiResult check = Check(effect->key,
                                 write  ? effect->writeAsc
                                 : load ? effect->loadAsc
                                        : effect->otherAsc,
                                 write  ? effect->writeAscq
                                 : load ? effect->loadAscq
                                        : effect->otherAscq);
  if (effect->carriedOut) {
    // The command is done; a good answer turns into the recovered error.
    if (effect->key != SCSI_SENSE_NO_SENSE) recovered_ = check;
    return false;
  }
  *answer = check;
  if (!write) state_.positionUnknown = true;
  return true;
}

}  // namespace tape::sim
