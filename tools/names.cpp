/*
 * Turns the numbers the tape driver and the drive report into two kinds of names: platform
 * symbols, which JsonName rewrites into snake_case keys for machine output, and short English
 * texts for people. Status codes, enumerations and flag words each have a static table, and
 * lookups scan or index it, falling back to a fixed unknown entry rather than failing. Flag words
 * are split by BitNames, which names the known masks and prints any leftover bit in hexadecimal.
 * Helpers for byte counts, hex dumps, padded drive text and TapeAlert flags sit alongside.
 */
#include "tools/names.h"

#include <scsi/sg_lib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace ltoctl {

namespace {

// One row per TAPE_STATUS value, in value order.
// clang-format off
const StatusInfo kStatuses[] = {
    {TAPE_STATUS_SEND_SRB_AND_CALLBACK, "TAPE_STATUS_SEND_SRB_AND_CALLBACK", "send the command and call back", kExitOther},
    {TAPE_STATUS_CALLBACK, "TAPE_STATUS_CALLBACK", "call back", kExitOther},
    {TAPE_STATUS_CHECK_TEST_UNIT_READY, "TAPE_STATUS_CHECK_TEST_UNIT_READY", "send TEST UNIT READY", kExitOther},
    {TAPE_STATUS_SUCCESS, "TAPE_STATUS_SUCCESS", "success", kExitOk},
    {TAPE_STATUS_INSUFFICIENT_RESOURCES, "TAPE_STATUS_INSUFFICIENT_RESOURCES", "insufficient resources", kExitOther},
    {TAPE_STATUS_NOT_IMPLEMENTED, "TAPE_STATUS_NOT_IMPLEMENTED", "not implemented", kExitInvalidOperation},
    {TAPE_STATUS_INVALID_DEVICE_REQUEST, "TAPE_STATUS_INVALID_DEVICE_REQUEST", "invalid device request", kExitIllegalRequest},
    {TAPE_STATUS_INVALID_PARAMETER, "TAPE_STATUS_INVALID_PARAMETER", "invalid parameter", kExitIllegalRequest},
    {TAPE_STATUS_MEDIA_CHANGED, "TAPE_STATUS_MEDIA_CHANGED", "medium changed", kExitUnitAttention},
    {TAPE_STATUS_BUS_RESET, "TAPE_STATUS_BUS_RESET", "power on or reset", kExitUnitAttention},
    {TAPE_STATUS_SETMARK_DETECTED, "TAPE_STATUS_SETMARK_DETECTED", "setmark detected", kExitNoSense},
    {TAPE_STATUS_FILEMARK_DETECTED, "TAPE_STATUS_FILEMARK_DETECTED", "filemark detected", kExitNoSense},
    {TAPE_STATUS_BEGINNING_OF_MEDIA, "TAPE_STATUS_BEGINNING_OF_MEDIA", "beginning of medium", kExitNoSense},
    {TAPE_STATUS_END_OF_MEDIA, "TAPE_STATUS_END_OF_MEDIA", "end of medium", kExitNoSense},
    {TAPE_STATUS_BUFFER_OVERFLOW, "TAPE_STATUS_BUFFER_OVERFLOW", "buffer overflow", kExitOther},
    {TAPE_STATUS_NO_DATA_DETECTED, "TAPE_STATUS_NO_DATA_DETECTED", "no data detected (end of data)", kExitMediumHardware},
    {TAPE_STATUS_EOM_OVERFLOW, "TAPE_STATUS_EOM_OVERFLOW", "end of medium overflow", kExitOtherSense},
    {TAPE_STATUS_NO_MEDIA, "TAPE_STATUS_NO_MEDIA", "no medium in the drive", kExitNotReady},
    {TAPE_STATUS_IO_DEVICE_ERROR, "TAPE_STATUS_IO_DEVICE_ERROR", "I/O device error", kExitMediumHardware},
    {TAPE_STATUS_UNRECOGNIZED_MEDIA, "TAPE_STATUS_UNRECOGNIZED_MEDIA", "unrecognized medium", kExitMediumHardware},
    {TAPE_STATUS_DEVICE_NOT_READY, "TAPE_STATUS_DEVICE_NOT_READY", "device not ready", kExitNotReady},
    {TAPE_STATUS_MEDIA_WRITE_PROTECTED, "TAPE_STATUS_MEDIA_WRITE_PROTECTED", "medium write protected", kExitDataProtect},
    {TAPE_STATUS_DEVICE_DATA_ERROR, "TAPE_STATUS_DEVICE_DATA_ERROR", "device data error", kExitMediumHardware},
    {TAPE_STATUS_NO_SUCH_DEVICE, "TAPE_STATUS_NO_SUCH_DEVICE", "no such device", kExitOther},
    {TAPE_STATUS_INVALID_BLOCK_LENGTH, "TAPE_STATUS_INVALID_BLOCK_LENGTH", "invalid block length", kExitNoSense},
    {TAPE_STATUS_IO_TIMEOUT, "TAPE_STATUS_IO_TIMEOUT", "I/O time-out", kExitTimeout},
    {TAPE_STATUS_DEVICE_NOT_CONNECTED, "TAPE_STATUS_DEVICE_NOT_CONNECTED", "device not connected", kExitOther},
    {TAPE_STATUS_DATA_OVERRUN, "TAPE_STATUS_DATA_OVERRUN", "data overrun", kExitOther},
    {TAPE_STATUS_DEVICE_BUSY, "TAPE_STATUS_DEVICE_BUSY", "device busy", kExitNotReady},
    {TAPE_STATUS_REQUIRES_CLEANING, "TAPE_STATUS_REQUIRES_CLEANING", "the drive requires cleaning", kExitMediumHardware},
    {TAPE_STATUS_CLEANER_CARTRIDGE_INSTALLED, "TAPE_STATUS_CLEANER_CARTRIDGE_INSTALLED", "a cleaning cartridge is installed", kExitNotReady},
};
// clang-format on

const StatusInfo kUnknownStatus = {TAPE_STATUS_IO_DEVICE_ERROR, "TAPE_STATUS_UNKNOWN",
                                   "unknown status", kExitOther};

// Upper-case digits shared by Hex and HexBytes; a nibble from 0 to 15 indexes it directly.
const char *const kHexDigits = "0123456789ABCDEF";

}  // namespace

// Linear scan over kStatuses. An unlisted value gets kUnknownStatus, whose symbol is
// TAPE_STATUS_UNKNOWN and whose exit code is kExitOther. Both tables are static, so the returned
// reference stays valid for the life of the program.
const StatusInfo &DescribeStatus(TAPE_STATUS status) {
  for (const StatusInfo &info : kStatuses) {
    if (info.status == status) return info;
  }
  return kUnknownStatus;
}

namespace {

// Names as the SCSI commands print them: upper case, whatever the library's.
std::string Upper(const char *text) {
  std::string out = text;
  // The cast to unsigned char matters: passing std::toupper a negative char, which a byte above
  // 0x7F is where char is signed, is undefined.
  for (char &c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// SCSI peripheral device type 1 is sequential access, so opcodes whose name depends on the device
// type are named as for a tape device.
constexpr int kSequentialAccess = 1;

}  // namespace

std::string ScsiCommandName(const std::vector<uint8_t> &cdb) {
  // Only the opcode byte cdb[0] is read, so an empty CDB is named instead of being indexed.
  if (cdb.empty()) return "EMPTY COMMAND";
  char name[80] = {};
  sg_get_opcode_name(cdb[0], kSequentialAccess, sizeof(name), name);
  return Upper(name);
}

std::string SenseKeyName(uint8_t key) {
  char name[64] = {};
  // Only the low four bits form the sense key, so a caller may pass the whole fixed-format sense
  // byte 2: 0x43 names key 3, and the flag bits above it are dropped.
  sg_get_sense_key_str(key & 0x0F, sizeof(name), name);
  return Upper(name);
}

const std::vector<BitName> &LowFeatureNames() {
  static const std::vector<BitName> names = {
      {TAPE_DRIVE_ERASE_SHORT, "TAPE_DRIVE_ERASE_SHORT", "short erase"},
      {TAPE_DRIVE_ERASE_LONG, "TAPE_DRIVE_ERASE_LONG", "long erase"},
      {TAPE_DRIVE_ERASE_IMMEDIATE, "TAPE_DRIVE_ERASE_IMMEDIATE", "immediate erase"},
      {TAPE_DRIVE_TAPE_CAPACITY, "TAPE_DRIVE_TAPE_CAPACITY", "capacity"},
      {TAPE_DRIVE_TAPE_REMAINING, "TAPE_DRIVE_TAPE_REMAINING", "remaining capacity"},
      {TAPE_DRIVE_FIXED_BLOCK, "TAPE_DRIVE_FIXED_BLOCK", "fixed blocks"},
      {TAPE_DRIVE_VARIABLE_BLOCK, "TAPE_DRIVE_VARIABLE_BLOCK", "variable blocks"},
      {TAPE_DRIVE_WRITE_PROTECT, "TAPE_DRIVE_WRITE_PROTECT", "write protection"},
      {TAPE_DRIVE_COMPRESSION, "TAPE_DRIVE_COMPRESSION", "compression"},
      {TAPE_DRIVE_GET_LOGICAL_BLK, "TAPE_DRIVE_GET_LOGICAL_BLK", "logical position"},
      {TAPE_DRIVE_EJECT_MEDIA, "TAPE_DRIVE_EJECT_MEDIA", "eject"},
      {TAPE_DRIVE_CLEAN_REQUESTS, "TAPE_DRIVE_CLEAN_REQUESTS", "cleaning requests"},
  };
  return names;
}

const std::vector<BitName> &HighFeatureNames() {
  // Each high-feature constant carries the TAPE_DRIVE_HIGH_FEATURES marker bit. Masking it off
  // leaves the bit as it appears in a FeaturesHigh word taken without that marker, which is the
  // form BitNames compares against.
  constexpr ULONG kLow = ~ULONG{TAPE_DRIVE_HIGH_FEATURES};
  static const std::vector<BitName> names = {
      {TAPE_DRIVE_LOAD_UNLOAD & kLow, "TAPE_DRIVE_LOAD_UNLOAD", "load and unload"},
      {TAPE_DRIVE_TENSION & kLow, "TAPE_DRIVE_TENSION", "tension"},
      {TAPE_DRIVE_LOCK_UNLOCK & kLow, "TAPE_DRIVE_LOCK_UNLOCK", "lock and unlock"},
      {TAPE_DRIVE_REWIND_IMMEDIATE & kLow, "TAPE_DRIVE_REWIND_IMMEDIATE", "immediate rewind"},
      {TAPE_DRIVE_SET_BLOCK_SIZE & kLow, "TAPE_DRIVE_SET_BLOCK_SIZE", "set block size"},
      {TAPE_DRIVE_LOAD_UNLD_IMMED & kLow, "TAPE_DRIVE_LOAD_UNLD_IMMED", "immediate load"},
      {TAPE_DRIVE_TENSION_IMMED & kLow, "TAPE_DRIVE_TENSION_IMMED", "immediate tension"},
      {TAPE_DRIVE_SET_COMPRESSION & kLow, "TAPE_DRIVE_SET_COMPRESSION", "set compression"},
      {TAPE_DRIVE_LOGICAL_BLK & kLow, "TAPE_DRIVE_LOGICAL_BLK", "locate logical block"},
      {TAPE_DRIVE_LOG_BLK_IMMED & kLow, "TAPE_DRIVE_LOG_BLK_IMMED", "immediate locate"},
      {TAPE_DRIVE_END_OF_DATA & kLow, "TAPE_DRIVE_END_OF_DATA", "space to end of data"},
      {TAPE_DRIVE_RELATIVE_BLKS & kLow, "TAPE_DRIVE_RELATIVE_BLKS", "space blocks"},
      {TAPE_DRIVE_FILEMARKS & kLow, "TAPE_DRIVE_FILEMARKS", "space filemarks"},
      {TAPE_DRIVE_REVERSE_POSITION & kLow, "TAPE_DRIVE_REVERSE_POSITION", "space backwards"},
      {TAPE_DRIVE_WRITE_FILEMARKS & kLow, "TAPE_DRIVE_WRITE_FILEMARKS", "write filemarks"},
      {TAPE_DRIVE_WRITE_MARK_IMMED & kLow, "TAPE_DRIVE_WRITE_MARK_IMMED", "immediate marks"},
  };
  return names;
}

const std::vector<BitName> &DriveFlagBits() {
  // Built once, on the first call, from tape::DriveFlagNames; a function-local static is
  // initialised only once, even under concurrent calls. The symbol and text pointers are copied,
  // not the characters they point at.
  static const std::vector<BitName> names = [] {
    std::vector<BitName> out;
    for (const tape::DriveFlagName &flag : tape::DriveFlagNames()) {
      out.push_back({flag.mask, flag.symbol, flag.text});
    }
    return out;
  }();
  return names;
}

const std::vector<BitName> &MediaCharacteristicNames() {
  static const std::vector<BitName> names = {
      {MEDIA_READ_WRITE, "MEDIA_READ_WRITE", "read/write"},
      {MEDIA_WRITE_PROTECTED, "MEDIA_WRITE_PROTECTED", "write protected"},
      {MEDIA_CURRENTLY_MOUNTED, "MEDIA_CURRENTLY_MOUNTED", "mounted"},
  };
  return names;
}

namespace {

// A mask matches only when all of its bits are set in value. A zero mask is skipped because it
// would match every value. Each bit that a match covers is recorded in named. symbols chooses
// JsonName of the symbol over the text.
std::vector<std::string> BitNames(ULONG value, const std::vector<BitName> &names, bool symbols) {
  std::vector<std::string> out;
  ULONG named = 0;
  for (const BitName &bit : names) {
    if ((value & bit.mask) == bit.mask && bit.mask != 0) {
      out.emplace_back(symbols ? JsonName(bit.symbol) : std::string(bit.text));
      named |= bit.mask;
    }
  }
  // Each set bit that no entry covered is appended as its own eight-digit hex string, lowest
  // first. For example, value 0x5 with a single entry of mask 0x1 gives that entry's name, then
  // "0x00000004".
  for (int i = 0; i < 32; i++) {
    const ULONG bit = ULONG{1} << i;
    if ((value & bit) && !(named & bit)) out.push_back(Hex(bit, 8));
  }
  return out;
}

}  // namespace

// The two public forms differ only in which string BitNames emits for a matched mask: JsonName of
// the symbol here, the plain text in BitTexts.
std::vector<std::string> BitSymbols(ULONG value, const std::vector<BitName> &names) {
  return BitNames(value, names, true);
}

std::vector<std::string> BitTexts(ULONG value, const std::vector<BitName> &names) {
  return BitNames(value, names, false);
}

EnumName ProblemTypeName(ULONG problem) {
  static const EnumName names[] = {
      {"TapeDriveProblemNone", "none"},
      {"TapeDriveReadWriteWarning", "read/write warning"},
      {"TapeDriveReadWriteError", "read/write error"},
      {"TapeDriveReadWarning", "read warning"},
      {"TapeDriveWriteWarning", "write warning"},
      {"TapeDriveReadError", "read error"},
      {"TapeDriveWriteError", "write error"},
      {"TapeDriveHardwareError", "hardware error"},
      {"TapeDriveUnsupportedMedia", "unsupported medium"},
      {"TapeDriveScsiConnectionError", "SCSI connection error"},
      {"TapeDriveTimetoClean", "time to clean the drive"},
      {"TapeDriveCleanDriveNow", "clean the drive now"},
      {"TapeDriveMediaLifeExpired", "medium life expired"},
      {"TapeDriveSnappedTape", "snapped tape"},
  };
  // The row's position is the value, so rows must follow the enumeration from TapeDriveProblemNone
  // at 0. There are 14 rows, so 14 or more reads as unknown.
  if (problem < std::size(names)) return names[problem];
  return {"TapeDriveProblemUnknown", "unknown problem"};
}

EnumName BusTypeName(ULONG bus) {
  static const EnumName names[] = {
      {"BusTypeUnknown", "unknown"},     {"BusTypeScsi", "SCSI"},
      {"BusTypeAtapi", "ATAPI"},         {"BusTypeAta", "ATA"},
      {"BusType1394", "1394"},           {"BusTypeSsa", "SSA"},
      {"BusTypeFibre", "Fibre Channel"},
  };
  // Indexed by value in the same way: 0 to 6 have rows, and 7 or more reads as BusTypeOther.
  if (bus < std::size(names)) return names[bus];
  return {"BusTypeOther", "other"};
}

EnumName MediaTypeName(ULONG media) {
  // Only two media types are named; every other value becomes the same MediaTypeOther entry.
  switch (media) {
    case LTO_Ultrium:
      return {"LTO_Ultrium", "LTO Ultrium data cartridge"};
    case CLEANER_CARTRIDGE:
      return {"CLEANER_CARTRIDGE", "cleaning cartridge"};
    default:
      return {"MediaTypeOther", "other medium"};
  }
}

EnumName TapeAlertStateName(tape::TapeAlertSupport state) {
  switch (state) {
    case tape::TapeAlertSupport::Unprobed:
      return {"unprobed", "not yet probed"};
    case tape::TapeAlertSupport::Absent:
      return {"absent", "absent (the drive did not answer the TapeAlert probe)"};
    case tape::TapeAlertSupport::Present:
      return {"present", "supported"};
    // Reached only by a value cast into the enum outside its three enumerators.
    default:
      return {"invalid", "invalid state"};
  }
}

// Pointers to members let a caller walk a report generically: report.*entry.field reads each
// BOOLEAN flag without naming it. The list is built on the first call.
const std::vector<DeviceErrorName> &DeviceErrorNames() {
  using R = WMI_TAPE_PROBLEM_DEVICE_ERROR;
  static const std::vector<DeviceErrorName> names = {
      {&R::ReadWarning, "ReadWarning", "read warning"},
      {&R::WriteWarning, "WriteWarning", "write warning"},
      {&R::HardError, "HardError", "hard error"},
      {&R::ReadFailure, "ReadFailure", "read failure"},
      {&R::WriteFailure, "WriteFailure", "write failure"},
      {&R::UnsupportedFormat, "UnsupportedFormat", "unsupported format"},
      {&R::TapeSnapped, "TapeSnapped", "tape snapped"},
      {&R::DriveRequiresCleaning, "DriveRequiresCleaning", "cleaning required now"},
      {&R::TimetoCleanDrive, "TimetoCleanDrive", "time to clean"},
      {&R::DriveHardwareError, "DriveHardwareError", "drive hardware error"},
      {&R::ScsiInterfaceError, "ScsiInterfaceError", "SCSI interface error"},
      {&R::MediaLife, "MediaLife", "medium life"},
  };
  return names;
}

// Same scheme as DeviceErrorNames, over the ULONG counters of an I/O error report.
const std::vector<IoCounterName> &IoCounterNames() {
  using R = WMI_TAPE_PROBLEM_IO_ERROR;
  static const std::vector<IoCounterName> names = {
      {&R::ReadCorrectedWithoutDelay, "ReadCorrectedWithoutDelay", "read corrected without delay"},
      {&R::ReadCorrectedWithDelay, "ReadCorrectedWithDelay", "read corrected with delay"},
      {&R::ReadTotalErrors, "ReadTotalErrors", "read errors"},
      {&R::ReadTotalCorrectedErrors, "ReadTotalCorrectedErrors", "read corrected"},
      {&R::ReadTotalUncorrectedErrors, "ReadTotalUncorrectedErrors", "read uncorrected"},
      {&R::ReadCorrectionAlgorithmProcessed, "ReadCorrectionAlgorithmProcessed",
       "read corrections processed"},
      {&R::WriteCorrectedWithoutDelay, "WriteCorrectedWithoutDelay",
       "write corrected without delay"},
      {&R::WriteCorrectedWithDelay, "WriteCorrectedWithDelay", "write corrected with delay"},
      {&R::WriteTotalErrors, "WriteTotalErrors", "write errors"},
      {&R::WriteTotalCorrectedErrors, "WriteTotalCorrectedErrors", "write corrected"},
      {&R::WriteTotalUncorrectedErrors, "WriteTotalUncorrectedErrors", "write uncorrected"},
      {&R::WriteCorrectionAlgorithmProcessed, "WriteCorrectionAlgorithmProcessed",
       "write corrections processed"},
      {&R::NonMediumErrors, "NonMediumErrors", "non-medium errors"},
  };
  return names;
}

// Below 1000 the exact count is printed, singular for exactly one. From 1000 up, the value starts
// in kB and is divided by 1000 per step, stopping at EB. For example, 2,500,000,000,000 bytes is
// 2.5e9 kB, then 2.5e6 MB, 2500 GB and 2.5 TB, printed as "2.50 TB".
std::string HumanBytes(uint64_t bytes) {
  static const char *const kUnits[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  if (bytes < 1000) return std::to_string(bytes) + (bytes == 1 ? " byte" : " bytes");
  double value = static_cast<double>(bytes) / 1000;
  size_t unit = 0;
  // Move up while the value would still print as 1000 or more.
  while (value >= 999.995 && unit + 1 < std::size(kUnits)) {
    // With the 999.995 threshold, 999,995 bytes moves on to MB and prints "1.00 MB" instead of
    // rounding to "1000.00 kB".
    value /= 1000;
    unit++;
  }
  char text[32];
  (void)std::snprintf(text, sizeof(text), "%.2f %s", value, kUnits[unit]);
  return text;
}

// Prints exactly digits nibbles, most significant first and zero-padded: Hex(0x1F, 8) gives
// "0x0000001F". Nibbles above that width are not printed, so Hex(0x123, 2) gives "0x23".
std::string Hex(uint64_t value, int digits) {
  std::string out = "0x";
  for (int i = digits - 1; i >= 0; i--) out += kHexDigits[(value >> (4 * i)) & 0xF];
  return out;
}

// Only the padding at the end is cut; spaces or NULs before the last other byte stay. A field that
// is all padding becomes empty.
std::string DriveText(const ScsiBytes &bytes, TextBytes kept) {
  std::string text(reinterpret_cast<const char *>(bytes.data), bytes.length);
  // The length-taking constructor is what puts the NUL into the set; a plain literal would stop at
  // its NUL and trim only spaces.
  const size_t end = text.find_last_not_of(std::string(" \0", 2));
  text.resize(end == std::string::npos ? 0 : end + 1);
  if (kept == TextBytes::Printable) {
    for (char &c : text) {
      // Testing both bounds catches bytes above 0x7E whether char is signed, where they are
      // negative, or unsigned.
      if (c < 0x20 || c > 0x7E) c = '.';
    }
  }
  return text;
}

// The struct's raw bytes go through the same ScsiReadInquiry parser that CheckIsTape uses on a
// reply from the wire.
ScsiInquiry ReadInquiryData(const INQUIRYDATA &inquiry) {
  ScsiInquiry read;
  ScsiReadInquiry(reinterpret_cast<const uint8_t *>(&inquiry), sizeof(inquiry), &read);
  return read;
}

// A code with no known generation reads as "default" when it is 0 and as "unknown" otherwise.
std::string DensityName(uint8_t code) {
  if (const TapeGeneration *generation = TapeGenerationOfDensity(code)) return generation->name;
  return code == 0 ? "default" : "unknown";
}

// At most limit bytes are shown, as upper-case pairs separated by spaces, and the rest are
// counted: five bytes 01 to 05 with limit 3 give "01 02 03 ... (2 more)".
std::string HexBytes(const uint8_t *data, size_t length, size_t limit) {
  std::string out;
  const size_t shown = std::min(length, limit);
  for (size_t i = 0; i < shown; i++) {
    if (i > 0) out += ' ';
    out += kHexDigits[data[i] >> 4];
    out += kHexDigits[data[i] & 0xF];
  }
  if (shown < length) out += " ... (" + std::to_string(length - shown) + " more)";
  return out;
}

namespace {

// Returned for any number outside the table. Its own number is 0 and it is marked as not reported.
constexpr TapeAlertFlag kUnknownFlag = {0,
                                        "unknown",
                                        "Unknown flag",
                                        TapeAlertSeverity::Information,
                                        TAPE_ALERT_NOT_REPORTED,
                                        0,
                                        "Nothing: the drive has no such flag"};

}  // namespace

std::span<const TapeAlertFlag> TapeAlertFlags() { return kTapeAlertFacts; }

// TapeAlert flags are numbered from 1, so flag n is row n - 1. Zero and any number past the
// table's size read as kUnknownFlag.
const TapeAlertFlag &TapeAlertFlagOf(unsigned number) {
  return number >= 1 && number <= std::size(kTapeAlertFacts) ? kTapeAlertFacts[number - 1]
                                                             : kUnknownFlag;
}

// Information and any value outside the three enumerators both fall through to "information".
const char *SeverityName(TapeAlertSeverity severity) {
  switch (severity) {
    case TapeAlertSeverity::Critical:
      return "critical";
    case TapeAlertSeverity::Warning:
      return "warning";
    case TapeAlertSeverity::Information:
      break;
  }
  return "information";
}

// Letters and digits are kept in lower case. Each run of other characters becomes one underscore,
// none is added at the start, and trailing ones are stripped: " --Clean  now!" gives "clean_now".
std::string SnakeCase(std::string_view text) {
  std::string out;
  for (char c : text) {
    const unsigned char u = static_cast<unsigned char>(c);
    if (std::isalnum(u)) {
      out += static_cast<char>(std::tolower(u));
    } else if (!out.empty() && out.back() != '_') {
      out += '_';
    }
  }
  while (!out.empty() && out.back() == '_') out.pop_back();
  return out;
}

std::string JsonName(std::string_view symbol) {
  // The platform's prefixes say nothing a key of the document does not.
  static constexpr std::string_view kPrefixes[] = {
      "TAPE_STATUS_", "TAPE_DRIVE_", "TAPE_SPACE_", "TAPE_ERASE_", "TAPE_",
      "MEDIA_",       "LTO_FLAG_",   "TapeDrive",   "BusType",
  };
  // Only the first matching prefix is removed, so longer ones such as TAPE_STATUS_ must come
  // before TAPE_. A symbol no longer than a prefix keeps it, so the result is never reduced to
  // nothing by this step.
  for (std::string_view prefix : kPrefixes) {
    if (symbol.size() > prefix.size() && symbol.substr(0, prefix.size()) == prefix) {
      symbol.remove_prefix(prefix.size());
      break;
    }
  }
  std::string words;
  for (size_t i = 0; i < symbol.size(); i++) {
    const unsigned char c = static_cast<unsigned char>(symbol[i]);
    // A space is inserted only where a capital follows a lower-case letter. This splits camel case
    // and leaves all-capital symbols alone: "CleanDriveNow" becomes "Clean Drive Now", then
    // clean_drive_now, while "NO_MEDIA" passes straight through to no_media.
    if (i > 0 && std::isupper(c) && std::islower(static_cast<unsigned char>(symbol[i - 1]))) {
      words += ' ';
    }
    words += static_cast<char>(c);
  }
  return SnakeCase(words);
}

}  // namespace ltoctl
