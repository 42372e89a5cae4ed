// A simulated LTO drive: stateful, configurable, answering the commands a
// real drive answers and refusing the rest as a real drive does.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "host/transport.h"
#include "scsi.h"
#include "sim/tape.h"

namespace tape::sim {

enum class DriveKind { Morvale, Tolbrink, Zeldran, Unknown };

// How the drive answers the long READ POSITION forms (0x06 and 0x02).
enum class FormSupport { Supported, Refused, Overrun };

struct Profile {
  DriveKind kind = DriveKind::Morvale;
  bool multiPort = false;  // a dual-port drive on a fibre fabric
  FormSupport longForms = FormSupport::Supported;
  bool tapeAlert = true;           // answers page 0x1C and log page 0x2E
  bool compressionCapable = true;  // DCC in page 0x0F
  bool compressionPage = true;     // false: page 0x0F is refused
  bool honoursDbd = true;          // false: block descriptor sent despite DBD
  bool capacityPage = true;        // log page 0x31
  uint32_t maxBlockLength = 0xFFFFFF;
  uint16_t minBlockLength = 1;
  // The cartridge in the drive when it powers on.
  bool cartridgeLoaded = true;
  bool writeProtected = false;
  bool cleaning = false;
  uint64_t capacityMb = 2500000;

  static Profile For(DriveKind kind);
  bool operator==(const Profile &) const = default;
};

const char *DriveKindName(DriveKind kind);

struct Cartridge {
  bool writeProtected = false;
  bool cleaning = false;
  uint64_t capacityMb = 2500000;
  uint8_t densityCode = 0x5A;

  bool operator==(const Cartridge &) const = default;
};

// Everything that changes as the drive is used; kept apart from the
// profile so that it can be saved and restored.
struct DriveState {
  bool present = true;  // a cartridge is in the drive
  bool loaded = true;   // threaded and ready
  bool preventRemoval = false;
  uint8_t pendingAttention = 0;  // additional sense code of a unit attention, or 0
  Cartridge cartridge;
  Tape tape;              // what is recorded, up to end of data
  uint64_t position = 0;  // logical object number of the next entry
  bool positionUnknown = false;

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

class SimDrive : public Transport {
 public:
  explicit SimDrive(Profile profile = {});

  ScsiResult Execute(const ScsiCommand &command) override;

  const Profile &GetProfile() const { return profile_; }
  Profile &MutableProfile() { return profile_; }
  DriveState &State() { return state_; }
  const DriveState &State() const { return state_; }

  // Operator actions.
  void InsertCartridge(const Cartridge &cartridge);
  void RemoveCartridge();
  void RaiseUnitAttention(uint8_t asc) { state_.pendingAttention = asc; }

  // The last kCommandLog commands the drive received (their first
  // kLoggedCdbBytes bytes), oldest first: a long run keeps only these.
  static constexpr size_t kCommandLog = 256;
  static constexpr size_t kLoggedCdbBytes = 32;
  std::vector<std::vector<uint8_t>> Received() const;
  // Commands received since the drive was made or the log cleared.
  uint64_t ReceivedCount() const { return receivedCount_; }
  void ClearReceived() { receivedCount_ = 0; }

  // Bytes recorded on the tape, for capacity.
  uint64_t BytesWritten() const;

 private:
  // One handler per command; each group of commands lives in its own file.
  ScsiResult TestUnitReady(const ScsiCommand &command);
  ScsiResult Inquiry(const ScsiCommand &command);

  // Motion: motion.cpp.
  ScsiResult LoadUnload(const ScsiCommand &command);
  ScsiResult PreventAllowRemoval(const ScsiCommand &command);
  ScsiResult Erase(const ScsiCommand &command);
  ScsiResult WriteFilemarks(const ScsiCommand &command);
  ScsiResult Write(const ScsiCommand &command);
  ScsiResult Rewind(const ScsiCommand &command);
  ScsiResult Locate(const ScsiCommand &command);
  ScsiResult Space(const ScsiCommand &command);
  ScsiResult ReadPosition(const ScsiCommand &command);
  // Not ready, or a cleaning cartridge that cannot be moved like data tape.
  bool MotionRefused(ScsiResult *answer) const;

  // MODE SENSE: mode.cpp builds the header and block descriptor; the
  // pages are built by their groups.
  ScsiResult ModeSense(const ScsiCommand &command);
  std::vector<uint8_t> ModeHeaderAndDescriptor(bool blockDescriptor) const;
  bool DeviceConfigurationPage(std::vector<uint8_t> *page);      // pages.cpp
  bool DataCompressionPage(std::vector<uint8_t> *page);          // pages.cpp
  bool InformationalExceptionsPage(std::vector<uint8_t> *page);  // health.cpp

  // Mode select and block limits: pages.cpp.
  ScsiResult ModeSelect(const ScsiCommand &command);
  ScsiResult ReadBlockLimits(const ScsiCommand &command);

  // Log pages: logs.cpp dispatches; the pages are built by their groups.
  ScsiResult LogSense(const ScsiCommand &command);
  bool CapacityLogPage(std::vector<uint8_t> *page);                 // pages.cpp
  bool ErrorCounterLogPage(bool read, std::vector<uint8_t> *page);  // health.cpp
  bool TapeAlertLogPage(std::vector<uint8_t> *page);                // health.cpp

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
  std::array<LoggedCommand, kCommandLog> commandLog_{};  // a ring
  uint64_t receivedCount_ = 0;
};

}  // namespace tape::sim
