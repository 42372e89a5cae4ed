// The facts of LTO tapes and drives, each written once as a row of data
// that the driver, the simulated drive and the tool all read: the 64
// TapeAlert flags, the density codes of the generations, and the log pages
// with their parameters and units. Freestanding: constant tables only.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "scsi/log_pages.h"
#include "tape_platform.h"

// ---------------------------------------------------------------------------
// TapeAlert: 64 flags, each a one-byte parameter of the TapeAlert log page
// whose parameter code is the flag's number.

#define TAPE_ALERT_FLAG_COUNT 64

// The class the standard gives each flag.
enum class TapeAlertSeverity : uint8_t { Information, Warning, Critical };

// A flag the driver does not report in the device error record.
#define TAPE_ALERT_NOT_REPORTED 0xFF

// One row per TapeAlert flag. The rows of kTapeAlertFacts run 1 to 64 with no gaps, so flag N is
// always at index N - 1. For example, TAPE_ALERT_CLEAN_NOW (20) reads kTapeAlertFacts[19]. A new
// or reordered row has to keep that match.
struct TapeAlertFact {
  // Equals the row's index plus one; a value outside 1 to 64 matches no row of the table.
  uint8_t number;    // 1 to 64: the parameter code in the TapeAlert page
  // Lower-case words joined by underscores, so a script can pass it as one token without quoting.
  const char *name;  // as scripts see it: "clean_now"
  // Mixed-case words for display; several rows give a longer text than their name, such as flag
  // 13.
  const char *text;  // as people read it: "Clean now"
  // One of three classes per flag. Reserved and obsolete rows (47, 48, 61 to 64) are Information,
  // so they add nothing when counting warnings or critical flags.
  TapeAlertSeverity severity;
  // Where the driver reports the flag: the offset of its BOOLEAN in
  // WMI_TAPE_PROBLEM_DEVICE_ERROR and the problem type it names, or
  // TAPE_ALERT_NOT_REPORTED.
  uint8_t reportField;
  // Always set together with reportField by one of the two macros below. Several flags share one
  // pair: 13 and 14 both name TapeSnapped, and 30, 31, 40, 42 and 44 all name DriveHardwareError.
  // Setting any one of them raises the same BOOLEAN, so the record cannot tell them apart.
  uint8_t problemType;
  // A sentence for an operator, shown next to text. Reserved and obsolete rows say there is
  // nothing to do.
  const char *action;  // what an operator should do
};

// Expands to two initializers, the field offset and then the problem type, filling reportField and
// problemType in that order. Because offsetof is a constant expression, brace-initializing the
// uint8_t compiles only if the offset fits in a byte. The offset must also stay below 0xFF, which
// reads as not reported.
#define TAPE_ALERT_REPORTED(Field, ProblemType) \
  offsetof(WMI_TAPE_PROBLEM_DEVICE_ERROR, Field), ProblemType
// The pair for flags with no place in the device error record. Both macros are undefined right
// after the table, so they exist only while the rows are written.
#define TAPE_ALERT_UNREPORTED TAPE_ALERT_NOT_REPORTED, TapeDriveProblemNone

// Flag 1 first. The names are the ones operators know the flags by; the
// classes are those the standard gives each flag (the loader flags, since
// withdrawn, keep the class they had; reserved flags are information).
// clang-format off
inline constexpr TapeAlertFact kTapeAlertFacts[TAPE_ALERT_FLAG_COUNT] = {
    {1, "read_warning", "Read warning", TapeAlertSeverity::Warning, TAPE_ALERT_REPORTED(ReadWarning, TapeDriveReadWarning), "Copy the data off the cartridge if it keeps happening; the tape may be wearing out"},
    {2, "write_warning", "Write warning", TapeAlertSeverity::Warning, TAPE_ALERT_REPORTED(WriteWarning, TapeDriveWriteWarning), "Use another cartridge for the next backup"},
    {3, "hard_error", "Hard error", TapeAlertSeverity::Warning, TAPE_ALERT_REPORTED(HardError, TapeDriveHardwareError), "See the other flags set with it; run the drive's diagnostics if none"},
    {4, "media", "Media", TapeAlertSeverity::Critical, TAPE_ALERT_UNREPORTED, "Copy what can be read to another cartridge and retire this one"},
    {5, "read_failure", "Read failure", TapeAlertSeverity::Critical, TAPE_ALERT_REPORTED(ReadFailure, TapeDriveReadError), "Try the cartridge in another drive; if that fails too, the tape is damaged"},
    {6, "write_failure", "Write failure", TapeAlertSeverity::Critical, TAPE_ALERT_REPORTED(WriteFailure, TapeDriveWriteError), "Write the data again to another cartridge"},
    {7, "media_life", "Media life", TapeAlertSeverity::Warning, TAPE_ALERT_REPORTED(MediaLife, TapeDriveMediaLifeExpired), "Copy the data to a new cartridge and retire this one"},
    {8, "not_data_grade", "Not data grade", TapeAlertSeverity::Warning, TAPE_ALERT_UNREPORTED, "Use a data-grade cartridge"},
    {9, "write_protect", "Write protect", TapeAlertSeverity::Critical, TAPE_ALERT_UNREPORTED, "Slide the cartridge's write-protect tab off, or use another cartridge"},
    {10, "no_removal", "No removal", TapeAlertSeverity::Information, TAPE_ALERT_UNREPORTED, "Allow removal (unlock) before ejecting"},
    {11, "cleaning_media", "Cleaning media", TapeAlertSeverity::Information, TAPE_ALERT_UNREPORTED, "A cleaning cartridge is loaded; load a data cartridge to back up"},
    {12, "unsupported_format", "Unsupported format", TapeAlertSeverity::Information, TAPE_ALERT_REPORTED(UnsupportedFormat, TapeDriveUnsupportedMedia), "Use a cartridge of a generation this drive reads and writes"},
    {13, "recoverable_cartridge_failure", "Recoverable mechanical cartridge failure", TapeAlertSeverity::Critical, TAPE_ALERT_REPORTED(TapeSnapped, TapeDriveSnappedTape), "Eject the cartridge and do not use it again"},
    {14, "unrecoverable_cartridge_failure", "Unrecoverable mechanical cartridge failure", TapeAlertSeverity::Critical, TAPE_ALERT_REPORTED(TapeSnapped, TapeDriveSnappedTape), "Call for service: the cartridge cannot be ejected"},
    {15, "cartridge_memory_failure", "Memory chip in cartridge failure", TapeAlertSeverity::Warning, TAPE_ALERT_UNREPORTED, "Copy the data to another cartridge; this one's memory has failed"},
    {16, "forced_eject", "Forced eject", TapeAlertSeverity::Critical, TAPE_ALERT_UNREPORTED, "Check the data last written: the cartridge was ejected while in use"},
    {17, "read_only_format", "Read only format", TapeAlertSeverity::Warning, TAPE_ALERT_UNREPORTED, "Use a cartridge of this drive's generation to write"},
    {18, "tape_directory_corrupted", "Tape directory corrupted on load", TapeAlertSeverity::Warning, TAPE_ALERT_UNREPORTED, "Read the cartridge to its end to rebuild the directory"},
    {19, "nearing_media_life", "Nearing media life", TapeAlertSeverity::Information, TAPE_ALERT_UNREPORTED, "Get a new cartridge ready to replace this one"},
    {20, "clean_now", "Clean now", TapeAlertSeverity::Critical, TAPE_ALERT_REPORTED(DriveRequiresCleaning, TapeDriveCleanDriveNow), "Clean the drive with a cleaning cartridge now"},
    {21, "clean_periodic", "Clean periodic", TapeAlertSeverity::Warning, TAPE_ALERT_REPORTED(TimetoCleanDrive, TapeDriveTimetoClean), "Clean the drive with a cleaning cartridge soon"},
    {22, "expired_cleaning_media", "Expired cleaning media", TapeAlertSeverity::Critical, TAPE_ALERT_REPORTED(MediaLife, TapeDriveMediaLifeExpired), "Replace the cleaning cartridge: it is used up"},
    {23, "invalid_cleaning_tape", "Invalid cleaning tape", TapeAlertSeverity::Critical, TAPE_ALERT_UNREPORTED, "Use a cleaning cartridge made for this drive"},
    {24, "retension_requested", "Retension requested", TapeAlertSeverity::Warning, TAPE_ALERT_UNREPORTED, "Retension the cartridge"},
    {25, "dual_port_interface_error", "Dual-port interface error", TapeAlertSeverity::Warning, TAPE_ALERT_UNREPORTED, "Check the cabling of the drive's second port"},
    {26, "cooling_fan_failure", "Cooling fan failure", TapeAlertSeverity::Warning, TAPE_ALERT_UNREPORTED, "Have the drive's fan replaced"},
    {27, "power_supply_failure", "Power supply failure", TapeAlertSeverity::Warning, TAPE_ALERT_UNREPORTED, "Have the drive's power supply checked"},
    {28, "power_consumption", "Power consumption", TapeAlertSeverity::Warning, TAPE_ALERT_UNREPORTED, "Have the drive serviced: it draws more power than it should"},
    {29, "drive_maintenance", "Drive maintenance", TapeAlertSeverity::Warning, TAPE_ALERT_UNREPORTED, "Schedule the drive's preventive maintenance"},
    {30, "hardware_a", "Hardware A", TapeAlertSeverity::Critical, TAPE_ALERT_REPORTED(DriveHardwareError, TapeDriveHardwareError), "Reset or power-cycle the drive; call for service if it stays"},
    {31, "hardware_b", "Hardware B", TapeAlertSeverity::Critical, TAPE_ALERT_REPORTED(DriveHardwareError, TapeDriveHardwareError), "Run the drive's self-test; call for service if it fails"},
    {32, "interface", "Interface", TapeAlertSeverity::Warning, TAPE_ALERT_REPORTED(ScsiInterfaceError, TapeDriveScsiConnectionError), "Check the cables and terminators between host and drive"},
    {33, "eject_media", "Eject media", TapeAlertSeverity::Critical, TAPE_ALERT_UNREPORTED, "Eject the cartridge and load it again"},
    {34, "download_fail", "Download fail", TapeAlertSeverity::Warning, TAPE_ALERT_UNREPORTED, "Load the firmware again, checking it is for this drive"},
    {35, "drive_humidity", "Drive humidity", TapeAlertSeverity::Warning, TAPE_ALERT_UNREPORTED, "Bring the room's humidity into the drive's range"},
    {36, "drive_temperature", "Drive temperature", TapeAlertSeverity::Warning, TAPE_ALERT_UNREPORTED, "Check the room's temperature and the drive's airflow"},
    {37, "drive_voltage", "Drive voltage", TapeAlertSeverity::Warning, TAPE_ALERT_UNREPORTED, "Check the drive's power supply"},
    {38, "predictive_failure", "Predictive failure", TapeAlertSeverity::Critical, TAPE_ALERT_UNREPORTED, "Call for service: the drive expects to fail"},
    {39, "diagnostics_required", "Diagnostics required", TapeAlertSeverity::Warning, TAPE_ALERT_UNREPORTED, "Run the drive's diagnostics"},
    {40, "loader_hardware_a", "Loader hardware A", TapeAlertSeverity::Critical, TAPE_ALERT_REPORTED(DriveHardwareError, TapeDriveHardwareError), "Check the loader; call for service if it stays"},
    {41, "loader_stray_tape", "Loader stray tape", TapeAlertSeverity::Critical, TAPE_ALERT_UNREPORTED, "Remove the stray cartridge from the loader"},
    {42, "loader_hardware_b", "Loader hardware B", TapeAlertSeverity::Warning, TAPE_ALERT_REPORTED(DriveHardwareError, TapeDriveHardwareError), "Check the loader; call for service if it stays"},
    {43, "loader_door", "Loader door", TapeAlertSeverity::Critical, TAPE_ALERT_UNREPORTED, "Close the loader's door"},
    {44, "loader_hardware_c", "Loader hardware C", TapeAlertSeverity::Critical, TAPE_ALERT_REPORTED(DriveHardwareError, TapeDriveHardwareError), "Check the loader; call for service if it stays"},
    {45, "loader_magazine", "Loader magazine", TapeAlertSeverity::Critical, TAPE_ALERT_UNREPORTED, "Insert the loader's magazine properly"},
    {46, "loader_predictive_failure", "Loader predictive failure", TapeAlertSeverity::Warning, TAPE_ALERT_UNREPORTED, "Call for service: the loader expects to fail"},
    {47, "obsolete_47", "Obsolete (47)", TapeAlertSeverity::Information, TAPE_ALERT_UNREPORTED, "Nothing: the flag is no longer defined"},
    {48, "obsolete_48", "Obsolete (48)", TapeAlertSeverity::Information, TAPE_ALERT_UNREPORTED, "Nothing: the flag is no longer defined"},
    {49, "diminished_native_capacity", "Diminished native capacity", TapeAlertSeverity::Information, TAPE_ALERT_UNREPORTED, "Expect less room on the cartridge than its native capacity"},
    {50, "lost_statistics", "Lost statistics", TapeAlertSeverity::Warning, TAPE_ALERT_UNREPORTED, "Nothing to do for the data; the drive's statistics were lost"},
    {51, "tape_directory_invalid_at_unload", "Tape directory invalid at unload", TapeAlertSeverity::Warning, TAPE_ALERT_UNREPORTED, "Read the cartridge to its end to rebuild the directory"},
    {52, "system_area_write_failure", "Tape system area write failure", TapeAlertSeverity::Critical, TAPE_ALERT_UNREPORTED, "Copy the data to another cartridge and retire this one"},
    {53, "system_area_read_failure", "Tape system area read failure", TapeAlertSeverity::Critical, TAPE_ALERT_UNREPORTED, "Try the cartridge in another drive; retire it if that fails too"},
    {54, "no_start_of_data", "No start of data", TapeAlertSeverity::Critical, TAPE_ALERT_UNREPORTED, "The cartridge may be blank or damaged; check it in another drive"},
    {55, "loading_failure", "Loading or threading failure", TapeAlertSeverity::Critical, TAPE_ALERT_UNREPORTED, "Eject the cartridge and do not use it again"},
    {56, "unrecoverable_unload_failure", "Unrecoverable unload failure", TapeAlertSeverity::Critical, TAPE_ALERT_UNREPORTED, "Call for service: the cartridge cannot be unloaded"},
    {57, "automation_interface_failure", "Automation interface failure", TapeAlertSeverity::Critical, TAPE_ALERT_UNREPORTED, "Check the connection between the drive and the library"},
    {58, "microcode_failure", "Microcode failure", TapeAlertSeverity::Warning, TAPE_ALERT_UNREPORTED, "Reset the drive and load its firmware again"},
    {59, "worm_integrity_check_failed", "WORM medium - integrity check failed", TapeAlertSeverity::Warning, TAPE_ALERT_UNREPORTED, "Copy the data to another WORM cartridge and keep this one aside"},
    {60, "worm_overwrite_attempted", "WORM medium - overwrite attempted", TapeAlertSeverity::Warning, TAPE_ALERT_UNREPORTED, "Append only at end of data on a WORM cartridge"},
    {61, "reserved_61", "Reserved (61)", TapeAlertSeverity::Information, TAPE_ALERT_UNREPORTED, "Nothing: the flag is reserved"},
    {62, "reserved_62", "Reserved (62)", TapeAlertSeverity::Information, TAPE_ALERT_UNREPORTED, "Nothing: the flag is reserved"},
    {63, "reserved_63", "Reserved (63)", TapeAlertSeverity::Information, TAPE_ALERT_UNREPORTED, "Nothing: the flag is reserved"},
    {64, "reserved_64", "Reserved (64)", TapeAlertSeverity::Information, TAPE_ALERT_UNREPORTED, "Nothing: the flag is reserved"},
};
// clang-format on

#undef TAPE_ALERT_REPORTED
#undef TAPE_ALERT_UNREPORTED

// Flags by name, for the code that raises or tests them.
#define TAPE_ALERT_READ_WARNING 1
// The flag numbers that code tests by name. Each equals the number field of its row, so
// kTapeAlertFacts[TAPE_ALERT_WRITE_WARNING - 1].name is "write_warning".
#define TAPE_ALERT_WRITE_WARNING 2
#define TAPE_ALERT_HARD_ERROR 3
#define TAPE_ALERT_MEDIA 4
#define TAPE_ALERT_READ_FAILURE 5
#define TAPE_ALERT_WRITE_FAILURE 6
#define TAPE_ALERT_MEDIA_LIFE 7
#define TAPE_ALERT_UNSUPPORTED_FORMAT 12
// Flag 20 maps to bit 19 of the 64-bit word, 0x80000. With flag 21 at bit 20 (0x100000),
// TAPE_ALERT_CLEANING_FLAGS is 0x180000.
#define TAPE_ALERT_CLEAN_NOW 20
#define TAPE_ALERT_CLEAN_PERIODIC 21
#define TAPE_ALERT_EXPIRED_CLEANING_MEDIA 22
#define TAPE_ALERT_HARDWARE_A 30
// Shares its report field and problem type with TAPE_ALERT_HARDWARE_A, so both raise the same
// hardware error in the device error record.
#define TAPE_ALERT_LOADER_HARDWARE_C 44

// The flags by which a drive asks to be cleaned, flag N at bit N - 1 of the
// flags as a 64-bit word.
#define TAPE_ALERT_CLEANING_FLAGS \
  ((1ULL << (TAPE_ALERT_CLEAN_NOW - 1)) | (1ULL << (TAPE_ALERT_CLEAN_PERIODIC - 1)))

// ---------------------------------------------------------------------------
// Generations: the density code a drive gives each format in the block
// descriptor, with the native capacity and speed of its cartridges.

struct TapeGeneration {
  // Not unique: LTO-7 has two rows, 0x5C and 0x5D, so a number alone picks the first of them.
  uint8_t number;        // LTO-n
  // Different in every row, so a density code names at most one format.
  uint8_t density;       // density code in the block descriptor
  const char *name;      // as operators call the format
  // Multiply by 1000000 for bytes. LTO-9's 18000000 gives 18×10^12 bytes, which fits easily in 64
  // bits.
  uint64_t capacityMb;   // native capacity in units of 1000000 bytes
  // Compressed capacity is capacityMb * compression / 10. For LTO-6, 2500000 * 25 / 10 = 6250000
  // units.
  uint8_t compression;   // compression ratio times ten, as the makers state it
  // At this rate a full cartridge takes capacityMb / mbPerSecond seconds. For LTO-9 that is
  // 18000000 / 400 = 45000 seconds, 12.5 hours.
  uint16_t mbPerSecond;  // native data rate, in units of 1000000 bytes
};

// In order of generation; the first row of a number is its own format (an
// LTO-7 cartridge formatted by an LTO-8 drive, type M, follows LTO-7).
// clang-format off
inline constexpr TapeGeneration kTapeGenerations[] = {
    {1, 0x40, "LTO-1", 100000, 20, 20},
    {2, 0x42, "LTO-2", 200000, 20, 40},
    {3, 0x44, "LTO-3", 400000, 20, 80},
    {4, 0x46, "LTO-4", 800000, 20, 120},
    {5, 0x58, "LTO-5", 1500000, 20, 140},
    {6, 0x5A, "LTO-6", 2500000, 25, 160},
    {7, 0x5C, "LTO-7", 6000000, 25, 300},
    {7, 0x5D, "LTO-7 type M", 9000000, 25, 300},
    {8, 0x5E, "LTO-8", 12000000, 25, 360},
    {9, 0x60, "LTO-9", 18000000, 25, 400},
};
// clang-format on

// The format of density code Density, or null.
inline const TapeGeneration *TapeGenerationOfDensity(uint8_t Density) {
  // Linear scan over the ten rows. Since densities differ in every row, the first match is the
  // only one.
  for (const TapeGeneration &generation : kTapeGenerations) {
    if (generation.density == Density) return &generation;
  }
  // Returned for any code not in the table, for instance 0x5B, which sits between the LTO-6 and
  // LTO-7 codes.
  return nullptr;
}

// The own format of generation Number, or null.
inline const TapeGeneration *TapeGenerationOfNumber(unsigned Number) {
  // Takes the first row whose number matches, which is why each generation's own format must come
  // before any other row with that number. For 7 it returns the 0x5C row, not type M.
  for (const TapeGeneration &generation : kTapeGenerations) {
    if (generation.number == Number) return &generation;
  }
  // Returned for 0 and for numbers above 9, which have no row.
  return nullptr;
}

// ---------------------------------------------------------------------------
// Log pages and their parameters.

// Write and read error counter pages.
#define LOG_PARAMETER_CORRECTED_WITHOUT_DELAY 0x0000
// The same seven codes serve both the write and the read error counter pages, since both rows of
// kTapeLogPages point at kTapeErrorCounters.
#define LOG_PARAMETER_CORRECTED_WITH_DELAY 0x0001
#define LOG_PARAMETER_RETRIES 0x0002
#define LOG_PARAMETER_TOTAL_CORRECTED 0x0003
#define LOG_PARAMETER_ALGORITHM_PROCESSED 0x0004
#define LOG_PARAMETER_BYTES_PROCESSED 0x0005
#define LOG_PARAMETER_TOTAL_UNCORRECTED 0x0006
// Sequential access page: cleaning required.
#define LOG_PARAMETER_CLEANING_REQUIRED 0x0100
// Temperature page.
#define LOG_PARAMETER_TEMPERATURE 0x0000
// The temperature codes reuse 0x0000 and 0x0001, like the other pages. A parameter code means
// something only together with its page.
#define LOG_PARAMETER_REFERENCE_TEMPERATURE 0x0001
// Device statistics page.
#define LOG_PARAMETER_VOLUME_LOADS 0x0000
// Device statistics codes. Codes 0x0005 to 0x000D appear only as numbers in kTapeDeviceStatistics,
// because nothing names them here.
#define LOG_PARAMETER_CLEANING_OPERATIONS 0x0001
#define LOG_PARAMETER_POWER_ON_HOURS 0x0002
#define LOG_PARAMETER_MEDIUM_MOTION_HOURS 0x0003
#define LOG_PARAMETER_METRES_PROCESSED 0x0004
#define LOG_PARAMETER_HARD_WRITE_ERRORS 0x000E
#define LOG_PARAMETER_HARD_READ_ERRORS 0x000F
// Tape capacity page, in units of 1000000 bytes.
#define LOG_PARAMETER_REMAINING_PARTITION_0 0x0001
// Remaining and maximum capacity per partition. A value in bytes is the parameter times
// LOG_CAPACITY_BYTES_PER_UNIT.
#define LOG_PARAMETER_REMAINING_PARTITION_1 0x0002
#define LOG_PARAMETER_MAXIMUM_PARTITION_0 0x0003
#define LOG_PARAMETER_MAXIMUM_PARTITION_1 0x0004
// The same unit as TapeGeneration::capacityMb. A maximum of 1500000 for partition 0 is 1.5×10^12
// bytes, the native capacity of an LTO-5 row.
#define LOG_CAPACITY_BYTES_PER_UNIT 1000000ULL

// How a parameter's value reads.
enum class TapeLogUnit : uint8_t { Count, Bytes, Megabytes, Celsius, Hours, Metres, Flag };

// One named parameter of a log page: its code within the page, its display text, and how to read
// its value.
struct TapeLogParameter {
  uint16_t code;
  const char *text;
  // Chooses how the value is shown. Megabytes values are in units of 1000000 bytes, and Flag
  // values read as set or clear.
  TapeLogUnit unit;
};

// clang-format off
inline constexpr TapeLogParameter kTapeErrorCounters[] = {
    {LOG_PARAMETER_CORRECTED_WITHOUT_DELAY, "Errors corrected without substantial delay", TapeLogUnit::Count},
    {LOG_PARAMETER_CORRECTED_WITH_DELAY, "Errors corrected with possible delays", TapeLogUnit::Count},
    {LOG_PARAMETER_RETRIES, "Total rewrites or rereads", TapeLogUnit::Count},
    {LOG_PARAMETER_TOTAL_CORRECTED, "Total errors corrected", TapeLogUnit::Count},
    {LOG_PARAMETER_ALGORITHM_PROCESSED, "Total times correction algorithm processed", TapeLogUnit::Count},
    {LOG_PARAMETER_BYTES_PROCESSED, "Total bytes processed", TapeLogUnit::Bytes},
    {LOG_PARAMETER_TOTAL_UNCORRECTED, "Total uncorrected errors", TapeLogUnit::Count},
};

// Codes 0x0000 to 0x0008 are counters of bytes or native capacity. The table then jumps to 0x0100,
// the cleaning flag, keeping rows in ascending code order.
inline constexpr TapeLogParameter kTapeSequentialAccess[] = {
    {0x0000, "Data bytes received from the host", TapeLogUnit::Bytes},
    {0x0001, "Data bytes written to the medium", TapeLogUnit::Bytes},
    {0x0002, "Data bytes read from the medium", TapeLogUnit::Bytes},
    {0x0003, "Data bytes sent to the host", TapeLogUnit::Bytes},
    {0x0004, "Native capacity from the beginning to end of data", TapeLogUnit::Megabytes},
    {0x0005, "Native capacity from the beginning to early warning", TapeLogUnit::Megabytes},
    {0x0006, "Native capacity from early warning to the end", TapeLogUnit::Megabytes},
    {0x0007, "Native capacity from the beginning to the position", TapeLogUnit::Megabytes},
    {0x0008, "Native capacity of the buffer", TapeLogUnit::Megabytes},
    {LOG_PARAMETER_CLEANING_REQUIRED, "Cleaning required", TapeLogUnit::Flag},
};

// The drive's current and reference temperatures, both in degrees Celsius.
inline constexpr TapeLogParameter kTapeTemperatures[] = {
    {LOG_PARAMETER_TEMPERATURE, "Temperature", TapeLogUnit::Celsius},
    {LOG_PARAMETER_REFERENCE_TEMPERATURE, "Reference temperature", TapeLogUnit::Celsius},
};

// Lifetime and since-cleaning statistics, in ascending code order from 0x0000 to 0x000F.
inline constexpr TapeLogParameter kTapeDeviceStatistics[] = {
    {LOG_PARAMETER_VOLUME_LOADS, "Lifetime volume loads", TapeLogUnit::Count},
    {LOG_PARAMETER_CLEANING_OPERATIONS, "Lifetime cleaning operations", TapeLogUnit::Count},
    {LOG_PARAMETER_POWER_ON_HOURS, "Lifetime power-on hours", TapeLogUnit::Hours},
    {LOG_PARAMETER_MEDIUM_MOTION_HOURS, "Lifetime medium motion hours", TapeLogUnit::Hours},
    {LOG_PARAMETER_METRES_PROCESSED, "Lifetime metres of tape processed", TapeLogUnit::Metres},
    {0x0005, "Medium motion hours at the last incompatible volume load", TapeLogUnit::Hours},
    {0x0006, "Power-on hours at the last temperature condition", TapeLogUnit::Hours},
    {0x0007, "Power-on hours at the last power consumption condition", TapeLogUnit::Hours},
    {0x0008, "Medium motion hours since the last cleaning", TapeLogUnit::Hours},
    {0x0009, "Medium motion hours since the second to last cleaning", TapeLogUnit::Hours},
    {0x000A, "Medium motion hours since the third to last cleaning", TapeLogUnit::Hours},
    {0x000B, "Power-on hours at the last forced reset or eject", TapeLogUnit::Hours},
    {0x000C, "Lifetime power cycles", TapeLogUnit::Count},
    {0x000D, "Volume loads since the last parameter reset", TapeLogUnit::Count},
    {LOG_PARAMETER_HARD_WRITE_ERRORS, "Hard write errors", TapeLogUnit::Count},
    {LOG_PARAMETER_HARD_READ_ERRORS, "Hard read errors", TapeLogUnit::Count},
};

// The four capacity parameters, remaining before maximum, each in units of 1000000 bytes.
inline constexpr TapeLogParameter kTapeCapacities[] = {
    {LOG_PARAMETER_REMAINING_PARTITION_0, "Remaining capacity, partition 0", TapeLogUnit::Megabytes},
    {LOG_PARAMETER_REMAINING_PARTITION_1, "Remaining capacity, partition 1", TapeLogUnit::Megabytes},
    {LOG_PARAMETER_MAXIMUM_PARTITION_0, "Maximum capacity, partition 0", TapeLogUnit::Megabytes},
    {LOG_PARAMETER_MAXIMUM_PARTITION_1, "Maximum capacity, partition 1", TapeLogUnit::Megabytes},
};
// clang-format on

// How a page's parameters are laid out: named parameters, a list of page
// codes, or the TapeAlert flags.
enum class TapeLogShape : uint8_t { Parameters, List, TapeAlert };

// One row per log page, tying the page code to its names and, for pages of named parameters, to
// the table that describes them.
struct TapeLogPage {
  uint8_t code;
  // A single hyphenated token, so a command line can select the page by it.
  const char *key;   // a short name: "write-errors"
  // Lower-case so it fits inside a sentence, except for the TapeAlert name.
  const char *what;  // as a sentence names it: "write error counter"
  TapeLogShape shape;
  // Set only for the Parameters shape. List and TapeAlert rows carry nullptr with a count of 0, so
  // a caller must check shape before walking it.
  const TapeLogParameter *parameters;  // of a page of named parameters
  // The row count of parameters, filled by TAPE_LOG_PARAMETERS, e.g. 7 for kTapeErrorCounters.
  size_t parameterCount;
};

// Expands to the table and its element count, filling parameters and parameterCount together. The
// sizeof division counts correctly only on an array, not on a pointer, and is undefined again
// after kTapeLogPages.
#define TAPE_LOG_PARAMETERS(Table) Table, sizeof(Table) / sizeof((Table)[0])

// clang-format off
inline constexpr TapeLogPage kTapeLogPages[] = {
    {LOG_PAGE_SUPPORTED_PAGES, "supported-pages", "supported pages", TapeLogShape::List, nullptr, 0},
    {LOG_PAGE_WRITE_ERRORS, "write-errors", "write error counter", TapeLogShape::Parameters, TAPE_LOG_PARAMETERS(kTapeErrorCounters)},
    {LOG_PAGE_READ_ERRORS, "read-errors", "read error counter", TapeLogShape::Parameters, TAPE_LOG_PARAMETERS(kTapeErrorCounters)},
    {LOG_PAGE_SEQUENTIAL_ACCESS, "sequential-access", "sequential access", TapeLogShape::Parameters, TAPE_LOG_PARAMETERS(kTapeSequentialAccess)},
    {LOG_PAGE_TEMPERATURE, "temperature", "temperature", TapeLogShape::Parameters, TAPE_LOG_PARAMETERS(kTapeTemperatures)},
    {LOG_PAGE_DEVICE_STATISTICS, "device-statistics", "device statistics", TapeLogShape::Parameters, TAPE_LOG_PARAMETERS(kTapeDeviceStatistics)},
    {LOG_PAGE_TAPE_ALERT, "tapealert", "TapeAlert", TapeLogShape::TapeAlert, nullptr, 0},
    {LOG_PAGE_TAPE_CAPACITY, "capacity", "tape capacity", TapeLogShape::Parameters, TAPE_LOG_PARAMETERS(kTapeCapacities)},
};
// clang-format on

#undef TAPE_LOG_PARAMETERS
