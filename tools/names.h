// Names for the numbers the driver and the drive answer with.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "host/driver_view.h"
#include "tape_facts.h"
#include "tape_platform.h"
#include "tools/exit_codes.h"

namespace ltoctl {

struct StatusInfo {
  TAPE_STATUS status;
  const char *symbol;   // TAPE_STATUS_NO_MEDIA
  const char *message;  // "no medium in the drive"
  int exitCode;
};

const StatusInfo &DescribeStatus(TAPE_STATUS status);

// "TEST UNIT READY", "READ POSITION", ... as the SCSI library names them.
std::string ScsiCommandName(const std::vector<uint8_t> &cdb);
std::string SenseKeyName(uint8_t key);

// A bit of a flag word with its constant's name and a reader's name.
struct BitName {
  ULONG mask;
  const char *symbol;
  const char *text;
};

// Bits of FeaturesLow, and of FeaturesHigh without TAPE_DRIVE_HIGH_FEATURES.
const std::vector<BitName> &LowFeatureNames();
const std::vector<BitName> &HighFeatureNames();
const std::vector<BitName> &DriveFlagBits();
const std::vector<BitName> &MediaCharacteristicNames();

// The names of the bits set in Value (symbols or texts); bits without a name
// come last as hexadecimal numbers.
std::vector<std::string> BitSymbols(ULONG value, const std::vector<BitName> &names);
std::vector<std::string> BitTexts(ULONG value, const std::vector<BitName> &names);

struct EnumName {
  const char *symbol;
  const char *text;
};
EnumName ProblemTypeName(ULONG problem);
EnumName BusTypeName(ULONG bus);
EnumName MediaTypeName(ULONG media);
EnumName TapeAlertStateName(tape::TapeAlertSupport state);

// The twelve flags of a device error report and the thirteen counters of an
// I/O error report.
struct DeviceErrorName {
  BOOLEAN WMI_TAPE_PROBLEM_DEVICE_ERROR::*field;
  const char *symbol;
  const char *text;
};
const std::vector<DeviceErrorName> &DeviceErrorNames();

struct IoCounterName {
  ULONG WMI_TAPE_PROBLEM_IO_ERROR::*field;
  const char *symbol;
  const char *text;
};
const std::vector<IoCounterName> &IoCounterNames();

// Decimal units, as tape capacities are given: "2.50 TB".
std::string HumanBytes(uint64_t bytes);

std::string Hex(uint64_t value, int digits);

// The format a density code names: "LTO-8" for 0x5E, "default" for 0,
// "unknown" for a code of no format.
std::string DensityName(uint8_t code);
std::string HexBytes(const uint8_t *data, size_t length, size_t limit);

// Text as a drive sends it in a fixed field, without the spaces and NULs
// that pad its end; Printable shows any byte outside printable ASCII as
// '.', AsSent keeps it (a text attribute may hold UTF-8).
enum class TextBytes { Printable, AsSent };
std::string DriveText(const ScsiBytes &bytes, TextBytes kept = TextBytes::Printable);

// The standard INQUIRY data the class driver holds, read as any INQUIRY
// answer is.
ScsiInquiry ReadInquiryData(const INQUIRYDATA &inquiry);

// The TapeAlert flags, one vocabulary for every command: the name scripts
// see ("clean_now"), the words people read ("Clean now") and the class the
// standard gives the flag.
// The rows are the shared table's.
using TapeAlertSeverity = ::TapeAlertSeverity;
using TapeAlertFlag = ::TapeAlertFact;
std::span<const TapeAlertFlag> TapeAlertFlags();
// Flag 1 to 64; any other number reads as an unknown flag.
const TapeAlertFlag &TapeAlertFlagOf(unsigned number);
// "critical", "warning", "information".
const char *SeverityName(TapeAlertSeverity severity);

// "Clean now" -> "clean_now": names as JSON values.
std::string SnakeCase(std::string_view text);

// A platform symbol as a JSON value: "TAPE_STATUS_NO_MEDIA" -> "no_media",
// "TapeDriveCleanDriveNow" -> "clean_drive_now", "BusTypeScsi" -> "scsi".
std::string JsonName(std::string_view symbol);

}  // namespace ltoctl
