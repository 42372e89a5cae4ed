// A simulated LTO drive: stateful, configurable, answering the commands a
// real drive answers and refusing the rest as a real drive does.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "scsi.h"
#include "sim/block_data.h"
#include "sim/generation.h"
#include "sim/tape.h"
#include "tape_facts.h"
#include "transport.h"

namespace tape::sim {

enum class DriveKind { Morvale, Tolbrink, Zeldran, Unknown };

// How the drive answers the long READ POSITION forms (0x06 and 0x02).
enum class FormSupport { Supported, Refused, Overrun };

struct Profile {
  DriveKind kind = DriveKind::Morvale;
  uint8_t generation = 8;  // LTO-n; For() gives each kind its own
  bool multiPort = false;  // a dual-port drive on a fibre fabric
  FormSupport longForms = FormSupport::Supported;
  bool tapeAlert = true;           // answers page 0x1C and log page 0x2E
  bool compressionCapable = true;  // DCC in page 0x0F
  bool compressionPage = true;     // false: page 0x0F is refused
  bool honoursDbd = true;          // false: block descriptor sent despite DBD
  bool capacityPage = true;        // log page 0x31
  bool cartridgeMemory = true;     // READ ATTRIBUTE; false: refused as unknown
  uint32_t maxBlockLength = 0xFFFFFF;
  uint16_t minBlockLength = 1;
  // The cartridge in the drive when it powers on: of the drive's own
  // generation unless another is given, with its native capacity unless
  // another is given.
  bool cartridgeLoaded = true;
  bool writeProtected = false;
  Medium cartridgeKind = Medium::Data;  // one kind, so never WORM and cleaning at once
  uint8_t cartridgeGeneration = 0;      // 0: the drive's
  uint64_t capacityMb = 0;              // 0: native
  // Tape passed over the heads, in units of 1000000 bytes, after which the
  // drive asks to be cleaned.
  uint64_t cleaningIntervalMb = 500000000;
  // The unit's own number in its serial number, below kSerialNumbers; 0:
  // the number of the kind's sample unit.
  uint32_t serialNumber = 0;

  static Profile For(DriveKind kind);
  bool operator==(const Profile &) const = default;
};

const char *DriveKindName(DriveKind kind);

// The cartridge's own memory chip, read with READ ATTRIBUTE; it goes with
// the cartridge from drive to drive.
struct CartridgeMemory {
  uint32_t serialNumber = 0;  // within its maker's numbers
  uint8_t manufacturer = 0;   // an index of MediumMakers()
  uint64_t loadCount = 0;
  uint64_t bytesWritten = 0;  // over the cartridge's life
  uint64_t bytesRead = 0;
  bool operator==(const CartridgeMemory &) const = default;
};

// The makers of cartridges, as their memory names them (up to 8 characters).
std::span<const std::string_view> MediumMakers();

struct Cartridge {
  uint8_t generation = 8;
  bool writeProtected = false;
  // One kind: an unknown format is a data cartridge recorded in a format no
  // LTO drive reads, until it is written from its beginning.
  Medium kind = Medium::Data;
  uint64_t capacityMb = 12000000;
  uint8_t densityCode = 0x5E;
  uint32_t cleaningsLeft = 0;  // of a cleaning cartridge
  CartridgeMemory memory;

  // A new cartridge of that kind and generation.
  static Cartridge Of(uint8_t generation, Medium medium, bool writeProtected = false);
  Medium Kind() const { return kind; }
  bool Cleaning() const { return kind == Medium::Cleaning; }
  bool Worm() const { return kind == Medium::Worm; }
  bool UnknownFormat() const { return kind == Medium::UnknownFormat; }
  bool operator==(const Cartridge &) const = default;
};

// What the drive makes of the cartridge in it, in bytes; every log page,
// attribute and READ POSITION gives these, each in its own unit.
struct CartridgeAccount {
  // A cartridge is in the drive and holds data it reads: not a cleaning
  // cartridge, nor one of a format the drive cannot read. Every figure
  // below is 0 when it does not.
  bool holdsData = false;
  uint64_t capacity = 0;      // native
  uint64_t earlyWarning = 0;  // from the beginning to the early-warning point
  uint64_t recorded = 0;      // from the beginning to end of data
  uint64_t remaining = 0;     // from end of data to the end of the medium
  uint64_t position = 0;      // from the beginning to the position, when threaded
  bool pastEarlyWarning = false;
  uint64_t writtenInLife = 0;
  uint64_t readInLife = 0;
};

// The Medium Configuration mode page, which says whether the tape is WORM.
inline constexpr uint8_t kMediumConfigurationCode = 0x1D;

// TapeAlert flag for a cartridge the drive cannot read.
inline constexpr uint16_t kUnsupportedFormatFlag = TAPE_ALERT_UNSUPPORTED_FORMAT;

// Serial numbers of units of a kind: their numbers are below this.
inline constexpr uint32_t kSerialNumbers = 1000000;

// The additional sense qualifier (with code 00) of a drive that asks to be
// cleaned.
inline constexpr uint8_t kCleaningRequested = SCSI_ASCQ_CLEANING_REQUESTED;

// How many times a new cleaning cartridge cleans a drive.
inline constexpr uint32_t kCleaningsPerCartridge = 50;

// A motion started with the immediate bit: the drive answers at once and is
// busy until it ends.
enum class MotionKind : uint8_t { None, Rewind, Locate, Erase, Load, Unload };
const char *MotionName(MotionKind kind);
std::span<const std::string_view> MotionNames();

struct Motion {
  MotionKind kind = MotionKind::None;
  uint64_t startedMs = 0;  // on the drive's clock
  uint64_t durationMs = 0;
  bool operator==(const Motion &) const = default;
};

// The longest motion any drive makes: a long erase of the whole tape of the
// slowest generation to erase, then unthreading.
uint64_t MotionLimitMs();

// Faults an operator can have the drive meet on the next command of a kind.
enum class FaultKind : uint8_t {
  None,
  Recovered,
  Medium,
  Hardware,
  MediaLife,
  Aborted,     // the drive aborts the command
  Miscompare,  // data compared unequal
  OutOfRange,  // a block address beyond the medium
  NoAnswer,    // no answer within the command's time-out
};
enum class CommandClass : uint8_t { Any, Write, Read, Load };
std::span<const std::string_view> FaultNames();
std::span<const std::string_view> CommandClassNames();

struct Fault {
  FaultKind kind = FaultKind::None;
  CommandClass on = CommandClass::Any;
  bool operator==(const Fault &) const = default;
};

// Everything that changes as the drive is used; kept apart from the
// profile so that it can be saved and restored.
struct DriveState {
  bool present = true;  // a cartridge is in the drive
  bool loaded = true;   // threaded and ready
  bool preventRemoval = false;
  uint8_t pendingAttention = 0;  // additional sense code of a unit attention, or 0
  uint8_t pendingAttentionQualifier = 0;
  Cartridge cartridge;
  Tape tape;  // what is recorded, up to end of data
  // The byte of the tape where the kept data begins: blocks before it were
  // recorded before the drive kept data (or elsewhere) and read as the
  // fill pattern.
  uint64_t dataFrom = 0;
  uint64_t position = 0;  // logical object number of the next entry
  bool positionUnknown = false;
  Motion motion;
  Fault fault;
  // Bytes of tape passed since the last cleaning, and
  // whether the drive has said it wants cleaning since it began to.
  uint64_t usageBytes = 0;
  bool cleaningReported = false;

  // Mode parameters.
  uint32_t blockLength = 0;  // 0: variable-length blocks
  bool reportSetmarks = false;
  bool compressionEnabled = true;
  bool decompressionEnabled = true;
  uint32_t compressionAlgorithm = 1;

  // Log pages: cumulative counters by parameter code.
  std::map<uint16_t, uint64_t> writeErrorCounters;
  std::map<uint16_t, uint64_t> readErrorCounters;
  uint64_t tapeAlertFlags = 0;  // bit n-1 is flag n

  // TapeAlert value bytes reported instead of the bit of tapeAlertFlags, by
  // flag; cleared with the flags when the page is read.
  std::map<uint16_t, uint8_t> tapeAlertValueOverrides;

  bool operator==(const DriveState &) const = default;
};

// Milliseconds on a clock that keeps counting between runs of a program.
using Clock = std::function<uint64_t()>;
uint64_t WallClockMs();

class SimDrive : public Transport {
 public:
  explicit SimDrive(Profile profile = {}, Clock clock = WallClockMs);

  ScsiResult Execute(const ScsiCommand &command) override;

  const Profile &GetProfile() const { return profile_; }
  Profile &MutableProfile() { return profile_; }
  DriveState &State() { return state_; }
  const DriveState &State() const { return state_; }

  // Operator actions (events.cpp). A cartridge goes in holding Written
  // bytes of data a host recorded elsewhere (in blocks of kWrittenBlock, then
  // a filemark); no more than it holds.
  static constexpr uint32_t kWrittenBlock = 262144;
  void InsertCartridge(const Cartridge &cartridge, uint64_t writtenBytes = 0);
  // Takes the cartridge out as the drive's button does: not while the tape
  // moves (false, nothing done).
  bool RemoveCartridge();
  void SetWriteProtected(bool on) { state_.cartridge.writeProtected = on; }
  void RaiseUnitAttention(uint8_t asc, uint8_t ascq = 0) {
    state_.pendingAttention = asc;
    state_.pendingAttentionQualifier = ascq;
  }
  // The drive loses power and comes back: the motion under way stops, the
  // tape goes back to its beginning and the mode parameters to their
  // defaults.
  void PowerCycle();
  // A reset from the bus: only the motion and the removal lock are lost.
  void Reset();
  // The next command of that class meets the fault.
  void InjectFault(const Fault &fault) { state_.fault = fault; }
  // The tape's speed for data, in bytes per second (0: as fast as the host
  // goes): a slow drive, for measuring how a host keeps it streaming.
  void SetRate(uint64_t bytesPerSecond) { rate_ = bytesPerSecond; }
  // Wears the drive as if Bytes of tape had passed its heads.
  void Wear(uint64_t bytes) { AddUsage(bytes); }

  // How far the motion under way has got, in 1/65536, or nullopt when the
  // drive is idle.
  std::optional<uint16_t> Progress();
  // The drive's generation and what it can do with the cartridge in it.
  Access CartridgeAccessNow() const;

  // The last kCommandLog commands the drive received (their first
  // kLoggedCdbBytes bytes), oldest first: a long run keeps only these.
  static constexpr size_t kCommandLog = 256;
  static constexpr size_t kLoggedCdbBytes = 32;
  std::vector<std::vector<uint8_t>> Received() const;
  // Empties the log.
  void ClearReceived() { receivedCount_ = 0; }

  // Bytes recorded on the tape, for capacity.
  uint64_t BytesWritten() const;
  // The one account of the cartridge that every page and attribute gives.
  CartridgeAccount Account() const;

  // Where the blocks' bytes are kept: in memory unless given a place (the
  // data file beside a state file). The drive shares it with whoever keeps
  // it.
  void KeepDataIn(std::shared_ptr<BlockData> data) { data_ = std::move(data); }
  BlockData &Data() { return *data_; }
  struct DataFacts {
    uint64_t fillBytes = 0;     // recorded before data was kept: read as the fill pattern
    uint64_t keptBytes = 0;     // held where the data is kept
    uint64_t missingBytes = 0;  // recorded with data that is no longer there: fill pattern
    std::string where;
  };
  DataFacts DataNow() const;
  // What failed the last command that failed because the data could not be
  // kept or found, in the words of what failed (the file, the system's
  // error); empty when none did.
  const std::string &StoreProblem() const { return storeProblem_; }
  // As the unit serial number page gives it.
  std::string SerialNumber() const;
  // The cartridge's serial number as its memory gives it.
  std::string CartridgeSerialNumber() const;
  // The drive has passed its cleaning interval and not been cleaned since.
  bool CleaningNeeded() const;

 private:
  void Pace(uint64_t bytes);
  uint64_t rate_ = 0;
  std::chrono::steady_clock::time_point paced_{};

  // One row per operation code the drive knows (drive.cpp).
  struct Operation {
    uint8_t opcode;
    size_t cdbLength;
    ScsiResult (SimDrive::*handler)(const ScsiCommand &);
    CommandClass commandClass;  // what an injected fault meets
    bool answeredInMotion;      // while an immediate motion goes on
  };
  static const Operation kOperations[];
  static const Operation *FindOperation(uint8_t opcode);

  // One handler per command; each group of commands lives in its own file.
  ScsiResult TestUnitReady(const ScsiCommand &command);
  ScsiResult Inquiry(const ScsiCommand &command);

  // Motion: tape_motion.cpp.
  ScsiResult LoadUnload(const ScsiCommand &command);
  ScsiResult PreventAllowRemoval(const ScsiCommand &command);
  ScsiResult Erase(const ScsiCommand &command);
  ScsiResult WriteFilemarks(const ScsiCommand &command);
  ScsiResult Write(const ScsiCommand &command);
  // READ(6) and the data of the blocks: read_blocks.cpp.
  ScsiResult Read(const ScsiCommand &command);
  ScsiResult ReadVariable(const ScsiCommand &command, uint32_t length, bool sili);
  ScsiResult ReadFixed(const ScsiCommand &command, uint32_t count);
  // Copies the bytes of the tape from the object at Position on into Out,
  // the fill pattern where none were kept; false, the problem said, when
  // kept bytes cannot be found.
  bool ReadTapeBytes(uint64_t position, std::span<uint8_t> out);
  // The answer when where the data is kept failed the command: no drive's
  // answer, since the tape did not fail.
  ScsiResult StoreFailed() const {
    ScsiResult result;
    result.delivery = Delivery::Failed;
    return result;
  }
  // Keeps the data as the tape's end of data is cut.
  void CutData();
  // Keeps Bytes (padded with the fill pattern to Length) as the data of the
  // blocks just recorded at the end of the tape; false when they cannot be
  // kept.
  bool KeepRecorded(std::span<const uint8_t> bytes, uint64_t length);
  // Records Count blocks like Entry with RecordAtPosition and keeps their
  // bytes from the command's data.
  ScsiResult WriteData(const ScsiCommand &command, TapeEntry entry, uint64_t count, bool whole);
  ScsiResult Rewind(const ScsiCommand &command);
  ScsiResult Locate(const ScsiCommand &command);
  ScsiResult Space(const ScsiCommand &command);
  ScsiResult ReadPosition(const ScsiCommand &command);
  // Not ready, or a cartridge that cannot be moved like data tape.
  bool MotionRefused(ScsiResult *answer) const;
  // Refused writing: protection, WORM, a read-only generation.
  bool WriteRefused(bool overwrites, ScsiResult *answer) const;
  // Records the entries at the position with the end of the medium: early
  // warning and volume overflow.
  ScsiResult RecordAtPosition(TapeEntry entry, uint32_t count, bool whole);
  // Starts a timed motion over Distance bytes of tape, or finishes it at
  // once when not Immediate.
  void StartMotion(MotionKind kind, uint64_t distanceBytes, bool immediate);
  uint64_t MotionDurationMs(MotionKind kind, uint64_t distanceBytes) const;
  uint64_t CapacityBytes() const;
  uint64_t EarlyWarningBytes() const;
  void AddUsage(uint64_t bytes);

  // Events: events.cpp.
  ScsiResult RequestSense(const ScsiCommand &command);
  // The check condition of an immediate motion under way, or of an
  // injected fault that this command meets.
  bool Busy(const Operation &operation, ScsiResult *answer);
  bool FaultMet(CommandClass kind, ScsiResult *answer);
  void SettleMotion();
  void RaiseTapeAlert(uint16_t flag) { state_.tapeAlertFlags |= uint64_t{1} << (flag - 1); }

  // MODE SENSE and MODE SELECT over the table of mode pages:
  // mode_sense_select.cpp.
  ScsiResult ModeSense(const ScsiCommand &command);
  ScsiResult ModeSelect(const ScsiCommand &command);
  std::vector<uint8_t> ModeHeaderAndDescriptor(bool blockDescriptor) const;
  // A parameter list header or block descriptor the drive does not take.
  bool ModeSelectHeaderRefused(std::span<const uint8_t> list, ScsiResult *answer) const;

  ScsiResult ReadBlockLimits(const ScsiCommand &command);

  // READ ATTRIBUTE from the cartridge's memory: cartridge_memory.cpp.
  ScsiResult ReadAttribute(const ScsiCommand &command);
  std::vector<uint8_t> AttributeValues(uint16_t firstId) const;
  // The memory counts a threading of the cartridge and the data it moves.
  void NoteLoaded() { state_.cartridge.memory.loadCount++; }
  // Adds the tape passed since Before, the bytes before the position.
  void CountData(bool written, uint64_t before);

  // LOG SENSE and every log page: log_sense.cpp. A page builder answers
  // false when the drive has no such page.
  ScsiResult LogSense(const ScsiCommand &command);
  bool CapacityLogPage(std::vector<uint8_t> *page);
  bool ErrorCounterLogPage(bool read, std::vector<uint8_t> *page);
  bool WriteErrorLogPage(std::vector<uint8_t> *page);
  bool ReadErrorLogPage(std::vector<uint8_t> *page);
  bool TapeAlertLogPage(std::vector<uint8_t> *page);
  bool SupportedLogPages(std::vector<uint8_t> *page);
  bool SequentialAccessLogPage(std::vector<uint8_t> *page);
  bool TemperatureLogPage(std::vector<uint8_t> *page);
  bool DeviceStatisticsLogPage(std::vector<uint8_t> *page);

  // Answers.
  static ScsiResult Good();
  // GOOD, or a check condition with Sense.
  static ScsiResult Answer(const std::optional<ScsiSense> &sense);
  static ScsiResult Check(uint8_t key, uint8_t asc, uint8_t ascq, uint8_t flags = 0,
                          bool infoValid = false, int32_t information = 0);
  static ScsiResult IllegalField();  // INVALID FIELD IN CDB
  static ScsiResult IllegalOperation();
  static ScsiResult InvalidParameterList();  // INVALID FIELD IN PARAMETER LIST
  // Copies what the buffer holds of Bytes; the rest is the residual.
  static ScsiResult DataIn(const ScsiCommand &command, std::span<const uint8_t> bytes);
  // Check condition for a drive that cannot move tape, or GOOD (has value
  // false) when it can.
  bool NotReady(ScsiResult *answer) const;

  struct LoggedCommand {
    std::array<uint8_t, kLoggedCdbBytes> cdb{};
    uint8_t length = 0;
  };

  Profile profile_;
  DriveState state_;
  std::shared_ptr<BlockData> data_ = std::make_shared<MemoryBlockData>();
  Clock clock_;
  std::string storeProblem_;
  // The answer that replaces a good one when a fault was recovered from.
  std::optional<ScsiResult> recovered_;
  std::array<LoggedCommand, kCommandLog> commandLog_{};  // a ring
  uint64_t receivedCount_ = 0;
};

}  // namespace tape::sim
