// The simulated drive's core: identity, readiness, unit attentions and the
// command dispatch.
#include "sim/drive.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <exception>
#include <thread>

#include "scsi.h"

namespace tape::sim {

namespace {

// One identity per DriveKind, looked up by the kind's numeric value, so kIdentities and kKindNames
// must keep the enum's order.
struct Identity {
  const char *vendor;    // 8 bytes
  // Used as a printf format with the generation as its only argument.
  const char *product;   // up to 16 bytes, %u the generation
  const char *revision;  // 4 bytes
  uint8_t generation;    // of the model the product names
  // Used whole when the profile's serial number is zero; otherwise only its first kSerialModelPart
  // characters begin the unit serial.
  const char *serial;    // the unit serial number page's
};

constexpr Identity kIdentities[] = {
    {"MORVALE ", "ULTRIUM-HH%u", "M3B1", 8, "MV8A100234"},
    {"TOLBRINK", "ULTRIUM %u-SCSI", "T410", 6, "TB6C004711"},
    {"ZELDRAN ", "ULTRIUM-TD%u", "Z7A2", 5, "ZD5Q000815"},
    {"OTHERCO ", "LTO DRIVE", "0001", 6, "0000000001"},
};

// The longest vital product data page body: the unit serial number.
constexpr size_t kLongestVpdBody = 16;
// A unit's serial number: the model's first characters, then its number.
constexpr size_t kSerialModelPart = 4;
constexpr int kSerialDigits = 6;

constexpr const char *kKindNames[] = {"morvale", "tolbrink", "zeldran", "unknown"};

// Standard INQUIRY data is built at this full length and then cut to the host's allocation length.
constexpr size_t kInquiryLength = 96;
constexpr uint8_t kInquiryVersion = 0x06;         // the version of the standard it follows
constexpr uint8_t kInquiryResponseFormat = 0x02;  // the only one defined

}  // namespace

// Starts from Profile's defaults and takes the generation from the kind's identity row; only
// Unknown has long forms refused and TapeAlert and cartridge memory turned off.
Profile Profile::For(DriveKind kind) {
  Profile profile;
  profile.kind = kind;
  profile.generation = kIdentities[static_cast<size_t>(kind)].generation;
  if (kind == DriveKind::Unknown) {
    profile.longForms = FormSupport::Refused;
    profile.tapeAlert = false;
    profile.cartridgeMemory = false;
  }
  return profile;
}

const char *DriveKindName(DriveKind kind) { return kKindNames[static_cast<size_t>(kind)]; }

// Milliseconds since the system clock's epoch; unlike the steady clock Pace uses, this follows
// changes to the wall clock.
uint64_t WallClockMs() {
  return static_cast<uint64_t>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                   std::chrono::system_clock::now().time_since_epoch())
                                   .count());
}

Cartridge Cartridge::Of(uint8_t generation, Medium medium, bool writeProtected) {
  Cartridge cartridge;
  // A generation FindGeneration does not know leaves density and capacity at zero instead of
  // failing.
  const Generation *known = FindGeneration(generation);
  cartridge.generation = generation;
  cartridge.densityCode = known != nullptr ? known->density : 0;
  cartridge.capacityMb = known != nullptr ? known->capacityMb : 0;
  cartridge.writeProtected = writeProtected;
  cartridge.kind = medium;
  if (medium == Medium::Cleaning) {
    // One cleaning cartridge serves every generation and holds no data.
    cartridge.densityCode = 0;
    cartridge.capacityMb = 0;
    cartridge.cleaningsLeft = kCleaningsPerCartridge;
  }
  return cartridge;
}

SimDrive::SimDrive(Profile profile, Clock clock) : profile_(profile), clock_(std::move(clock)) {
  state_.present = profile_.cartridgeLoaded;
  state_.loaded = profile_.cartridgeLoaded;
  // A profile cartridge generation of zero means the drive's own generation.
  const uint8_t generation =
      profile_.cartridgeGeneration != 0 ? profile_.cartridgeGeneration : profile_.generation;
  const bool cleaning = profile_.cartridgeKind == Medium::Cleaning;
  state_.cartridge = Cartridge::Of(generation, profile_.cartridgeKind, profile_.writeProtected);
  // A profile capacity overrides the generation's, but never a cleaning cartridge's zero.
  if (profile_.capacityMb != 0 && !cleaning) {
    state_.cartridge.capacityMb = profile_.capacityMb;
  }
  // The unit's own cartridge, threaded once as the drive powered on.
  state_.cartridge.memory.serialNumber = profile_.serialNumber;
  if (state_.loaded) NoteLoaded();
  const Access access = CartridgeAccessNow();
  // An unreadable data cartridge present at power-on raises the unsupported-format TapeAlert flag
  // at once; a cleaning cartridge never does.
  if (state_.present && !cleaning && (access == Access::TooNew || access == Access::TooOld)) {
    RaiseTapeAlert(kUnsupportedFormatFlag);
  }
}

std::string SimDrive::SerialNumber() const {
  const char *model = kIdentities[static_cast<size_t>(profile_.kind)].serial;
  // Otherwise the model's first characters, then the profile's number modulo kSerialNumbers,
  // zero-padded to six digits; snprintf cuts anything past kLongestVpdBody.
  if (profile_.serialNumber == 0) return model;
  char serial[kLongestVpdBody + 1];
  (void)std::snprintf(serial, sizeof(serial), "%.*s%0*u", static_cast<int>(kSerialModelPart), model,
                      kSerialDigits, unsigned{profile_.serialNumber % kSerialNumbers});
  return serial;
}

// The tape's recorded bytes, not the lifetime traffic kept in cartridge memory.
uint64_t SimDrive::BytesWritten() const { return state_.tape.Bytes(); }

std::vector<std::vector<uint8_t>> SimDrive::Received() const {
  // commandLog_ is a ring of kCommandLog slots and receivedCount_ counts every command ever
  // received, so command n sits in slot n modulo the ring size; if the ring held 8 and 10 had
  // come, commands 2 through 9 would return, oldest first.
  const uint64_t kept = std::min<uint64_t>(receivedCount_, kCommandLog);
  std::vector<std::vector<uint8_t>> commands;
  for (uint64_t n = receivedCount_ - kept; n < receivedCount_; n++) {
    const LoggedCommand &logged = commandLog_[n % kCommandLog];
    commands.emplace_back(logged.cdb.begin(), logged.cdb.begin() + logged.length);
  }
  return commands;
}

Access SimDrive::CartridgeAccessNow() const {
  return CartridgeAccess(profile_.generation, state_.cartridge.generation);
}

// Every command the drive knows: its block length, its handler, the class
// of tape command an injected fault meets, and whether the drive answers it
// while its tape moves.
const SimDrive::Operation SimDrive::kOperations[] = {
    {SCSIOP_TEST_UNIT_READY, 6, &SimDrive::TestUnitReady, CommandClass::Any, false},
    {SCSIOP_REWIND, 6, &SimDrive::Rewind, CommandClass::Read, false},
    {SCSIOP_REQUEST_SENSE, 6, &SimDrive::RequestSense, CommandClass::Any, true},
    {SCSIOP_READ_BLOCK_LIMITS, 6, &SimDrive::ReadBlockLimits, CommandClass::Any, true},
    {SCSIOP_READ6, 6, &SimDrive::Read, CommandClass::Read, false},
    {SCSIOP_WRITE6, 6, &SimDrive::Write, CommandClass::Write, false},
    {SCSIOP_WRITE_FILEMARKS, 6, &SimDrive::WriteFilemarks, CommandClass::Write, false},
    {SCSIOP_SPACE, 6, &SimDrive::Space, CommandClass::Read, false},
    {SCSIOP_INQUIRY, 6, &SimDrive::Inquiry, CommandClass::Any, true},
    {SCSIOP_MODE_SELECT, 6, &SimDrive::ModeSelect, CommandClass::Any, false},
    {SCSIOP_ERASE, 6, &SimDrive::Erase, CommandClass::Write, false},
    {SCSIOP_MODE_SENSE, 6, &SimDrive::ModeSense, CommandClass::Any, true},
    {SCSIOP_LOAD_UNLOAD, 6, &SimDrive::LoadUnload, CommandClass::Load, false},
    {SCSIOP_MEDIUM_REMOVAL, 6, &SimDrive::PreventAllowRemoval, CommandClass::Any, true},
    {SCSIOP_LOCATE, 10, &SimDrive::Locate, CommandClass::Read, false},
    {SCSIOP_READ_POSITION, 10, &SimDrive::ReadPosition, CommandClass::Any, false},
    {SCSIOP_LOG_SENSE, 10, &SimDrive::LogSense, CommandClass::Any, true},
    {SCSIOP_READ_ATTRIBUTE, 16, &SimDrive::ReadAttribute, CommandClass::Any, true},
};

// A linear scan of kOperations; null for an opcode the drive does not know.
const SimDrive::Operation *SimDrive::FindOperation(uint8_t opcode) {
  for (const Operation &operation : kOperations) {
    if (operation.opcode == opcode) return &operation;
  }
  return nullptr;
}

// A drive of a given rate takes as long as its tape needs for the bytes:
// the data command ends when the tape has passed them, counted from the end
// of the last one or from now, whichever is later.
void SimDrive::Pace(uint64_t bytes) {
  const auto now = std::chrono::steady_clock::now();
  const auto takes = std::chrono::nanoseconds(
      static_cast<int64_t>(static_cast<double>(bytes) * 1e9 / static_cast<double>(rate_)));
  // paced_ keeps the end of the previous transfer, so back-to-back commands queue behind it while
  // idle time earns no credit; at 100,000,000 bytes per second, 1,000,000 bytes take 10 ms.
  paced_ = std::max(paced_, now) + takes;
  std::this_thread::sleep_until(paced_);
}

ScsiResult SimDrive::Execute(const ScsiCommand &command) {
  // Every command is logged before any check, so refused and malformed ones appear in Received
  // too; each slot is overwritten once the count wraps the ring.
  LoggedCommand &logged = commandLog_[receivedCount_++ % kCommandLog];
  // A CDB longer than kLoggedCdbBytes is logged cut to that length.
  logged.length = static_cast<uint8_t>(std::min(command.cdb.size(), kLoggedCdbBytes));
  std::copy_n(command.cdb.begin(), logged.length, logged.cdb.begin());
  uint8_t opcode = 0;
  const Operation *operation =
      ScsiReadOperationCode(command.cdb.data(), command.cdb.size(), &opcode) ? FindOperation(opcode)
                                                                             : nullptr;
  // A known opcode with the wrong CDB length is refused like an unknown one.
  if (operation == nullptr || command.cdb.size() != operation->cdbLength) {
    return IllegalOperation();
  }
  SettleMotion();
  // Every command but INQUIRY and REQUEST SENSE reports a pending unit
  // attention instead of being carried out.
  if (opcode != SCSIOP_INQUIRY && opcode != SCSIOP_REQUEST_SENSE && state_.pendingAttention != 0) {
    const uint8_t asc = state_.pendingAttention;
    const uint8_t ascq = state_.pendingAttentionQualifier;
    // The attention is cleared as it is reported, so only the first such command after it sees it.
    state_.pendingAttention = 0;
    state_.pendingAttentionQualifier = 0;
    return Check(SCSI_SENSE_UNIT_ATTENTION, asc, ascq);
  }
  ScsiResult refused;
  // FaultMet is not consulted when Busy has already refused the command.
  if (Busy(*operation, &refused) || FaultMet(operation->commandClass, &refused)) return refused;
  const bool movesData = opcode == SCSIOP_READ6 || opcode == SCSIOP_WRITE6;
  ScsiResult result;
  try {
    // The handler moves state_.position; the bytes before it, taken on each side of the call, give
    // what is counted and paced.
    const uint64_t before = movesData ? state_.tape.BytesBefore(state_.position) : 0;
    result = (this->*operation->handler)(command);
    if (movesData) CountData(opcode == SCSIOP_WRITE6, before);
    // A rate of zero turns pacing off and also keeps Pace from dividing by it.
    if (movesData && rate_ > 0) {
      const uint64_t after = state_.tape.BytesBefore(state_.position);
      // The distance is taken either way, so motion back toward the start still costs time.
      Pace(after > before ? after - before : before - after);
    }
  } catch (const std::exception &failure) {
    // Where the tape's runs are kept failed: the command did not reach a
    // tape, and no drive's answer is made up for it.
    storeProblem_ = failure.what();
    return StoreFailed();
  }
  if (recovered_) {
    // A recovered error replaces only a GOOD answer, so a handler's own check condition wins; it
    // is then cleared so it serves one command.
    if (result.status == SCSISTAT_GOOD) result = *recovered_;
    recovered_.reset();
  }
  return result;
}

ScsiResult SimDrive::TestUnitReady(const ScsiCommand &) {
  ScsiResult answer;
  if (NotReady(&answer)) return answer;
  // A drive that wants cleaning says so, as information, once for each
  // cartridge loaded until it has been cleaned.
  if (CleaningNeeded() && !state_.cleaningReported) {
    state_.cleaningReported = true;
    // The NO SENSE key marks this as information only.
    return Check(SCSI_SENSE_NO_SENSE, SCSI_ASC_NO_ADDITIONAL_SENSE, kCleaningRequested);
  }
  return Good();
}

ScsiResult SimDrive::Inquiry(const ScsiCommand &command) {
  const Identity &id = kIdentities[static_cast<size_t>(profile_.kind)];
  ScsiInquiryRequest request;
  ScsiReadInquiryRequest(command.cdb.data(), command.cdb.size(), &request);
  if (request.vitalProductData) {
    std::string body;
    // The supported pages list names itself and the unit serial number page.
    if (request.page == VPD_PAGE_SUPPORTED_PAGES) {
      body = {static_cast<char>(VPD_PAGE_SUPPORTED_PAGES),
              static_cast<char>(VPD_PAGE_UNIT_SERIAL_NUMBER)};
    } else if (request.page == VPD_PAGE_UNIT_SERIAL_NUMBER) {
      body = SerialNumber();
    } else {
      return IllegalField();
    }
    // Sized for the header plus kLongestVpdBody, so every body copied in must fit that length.
    std::array<uint8_t, VPD_HEADER_LENGTH + kLongestVpdBody> page{};
    page[INQUIRY_PERIPHERAL_BYTE] = INQUIRY_DEVICE_TYPE_SEQUENTIAL;
    page[VPD_PAGE_CODE] = request.page;
    ScsiPutBigEndian(&page[VPD_PAGE_LENGTH], body.size(), 2);
    std::copy(body.begin(), body.end(), page.begin() + VPD_HEADER_LENGTH);
    // The page length field still gives the full body size when the copy is cut short.
    const size_t length =
        std::min(VPD_HEADER_LENGTH + body.size(), size_t{request.allocationLength});
    return DataIn(command, std::span(page).first(length));
  }
  if (request.page != 0) return IllegalField();  // a page code without EVPD
  char product[INQUIRY_PRODUCT_ID_LENGTH + 1];
  (void)std::snprintf(product, sizeof(product), id.product, unsigned{profile_.generation});
  std::memset(product + std::strlen(product), ' ', sizeof(product) - 1 - std::strlen(product));
  std::vector<uint8_t> data(kInquiryLength, 0);
  data[INQUIRY_PERIPHERAL_BYTE] = INQUIRY_DEVICE_TYPE_SEQUENTIAL;
  data[INQUIRY_REMOVABLE_BYTE] = INQUIRY_REMOVABLE;
  data[INQUIRY_VERSION_BYTE] = kInquiryVersion;
  data[INQUIRY_VERSION_BYTE + 1] = kInquiryResponseFormat;
  // Counts the bytes after this field, up to kInquiryLength.
  data[INQUIRY_ADDITIONAL_LENGTH] =
      static_cast<uint8_t>(kInquiryLength - INQUIRY_ADDITIONAL_LENGTH - 1);
  data[INQUIRY_FLAGS_BYTE] = profile_.multiPort ? INQUIRY_MULTI_PORT : 0;
  std::memcpy(&data[INQUIRY_VENDOR_ID], id.vendor, INQUIRY_VENDOR_ID_LENGTH);
  std::memcpy(&data[INQUIRY_PRODUCT_ID], product, INQUIRY_PRODUCT_ID_LENGTH);
  std::memcpy(&data[INQUIRY_REVISION], id.revision, INQUIRY_REVISION_LENGTH);
  // The allocation length cuts the data; DataIn may cut it further to the host buffer.
  data.resize(std::min(data.size(), size_t{request.allocationLength}));
  return DataIn(command, data);
}

ScsiResult SimDrive::ReadBlockLimits(const ScsiCommand &command) {
  // No maximum logical object identifier form.
  ScsiBlockLimitsRequest request;
  ScsiReadBlockLimitsRequest(command.cdb.data(), command.cdb.size(), &request);
  // Either the maximum object identifier form or any other set bit in the request is refused.
  if (request.maximumObjectIdentifier || request.otherBits != 0) {
    return IllegalField();
  }
  std::array<uint8_t, READ_BLOCK_LIMITS_LENGTH> data{};
  // The limits come straight from the profile.
  ScsiPutBlockLimits(data.data(),
                     ScsiBlockLimits{profile_.maxBlockLength, profile_.minBlockLength});
  return DataIn(command, data);
}

// Checked in order: no cartridge, then one not threaded, then one the drive cannot read.
bool SimDrive::NotReady(ScsiResult *answer) const {
  if (!state_.present) {
    *answer = Check(SCSI_SENSE_NOT_READY, SCSI_ASC_MEDIUM_NOT_PRESENT, 0);
    return true;
  }
  if (!state_.loaded) {
    *answer =
        Check(SCSI_SENSE_NOT_READY, SCSI_ASC_NOT_READY, SCSI_ASCQ_INITIALIZING_COMMAND_REQUIRED);
    return true;
  }
  // A cartridge the drive cannot read is not loaded past its leader.
  switch (CartridgeAccessNow()) {
    case Access::TooNew:
      // A cleaning cartridge of any generation is ready, so cleaning works across generations.
      if (state_.cartridge.Cleaning()) break;
      *answer = Check(SCSI_SENSE_MEDIUM_ERROR, SCSI_ASC_INCOMPATIBLE_MEDIUM,
                      SCSI_ASCQ_INCOMPATIBLE_MEDIUM_INSTALLED);
      return true;
    case Access::TooOld:
      if (state_.cartridge.Cleaning()) break;
      *answer = Check(SCSI_SENSE_MEDIUM_ERROR, SCSI_ASC_INCOMPATIBLE_MEDIUM,
                      SCSI_ASCQ_CANNOT_READ_INCOMPATIBLE_FORMAT);
      return true;
    default:
      break;
  }
  return false;
}

bool SimDrive::CleaningNeeded() const {
  // The interval is in units of 10^6 bytes; an interval of zero always asks for cleaning, since
  // any usage meets it.
  return state_.usageBytes >= profile_.cleaningIntervalMb * 1000000;
}

ScsiResult SimDrive::Good() { return ScsiResult{}; }

// Builds a CHECK CONDITION carrying the given sense key, codes and optional information field.
ScsiResult SimDrive::Check(uint8_t key, uint8_t asc, uint8_t ascq, uint8_t flags, bool infoValid,
                           int32_t information) {
  ScsiResult result;
  result.status = SCSISTAT_CHECK_CONDITION;
  result.SetSense(ScsiSense{key, asc, ascq, flags, infoValid, information});
  return result;
}

ScsiResult SimDrive::IllegalField() {
  return Check(SCSI_SENSE_ILLEGAL_REQUEST, SCSI_ASC_INVALID_FIELD_IN_CDB, 0);
}

ScsiResult SimDrive::IllegalOperation() {
  return Check(SCSI_SENSE_ILLEGAL_REQUEST, SCSI_ASC_INVALID_OPERATION_CODE, 0);
}

ScsiResult SimDrive::InvalidParameterList() {
  return Check(SCSI_SENSE_ILLEGAL_REQUEST, SCSI_ASC_INVALID_FIELD_IN_PARAMETER_LIST, 0);
}

// Copies as much as both the host buffer and the answer allow; residual is the part of the host
// buffer left unfilled, so 36 bytes into a 96-byte buffer leave 60.
ScsiResult SimDrive::DataIn(const ScsiCommand &command, std::span<const uint8_t> bytes) {
  ScsiResult result;
  const size_t copied = std::min(command.data.size(), bytes.size());
  std::copy_n(bytes.begin(), copied, command.data.begin());
  result.residual = static_cast<uint32_t>(command.data.size() - copied);
  return result;
}

}  // namespace tape::sim
