// The bottom layer of ltoctl: what a command line says, as typed values.
// The command table fills these; the families read them. Nothing here
// knows of a drive, a session or a result.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "host/class_driver.h"
#include "sim/drive.h"

namespace ltoctl {

// What the sim command asks of the simulated drive: an operator's action.
struct SimRequest {
  std::string action;                                  // show, insert, eject, write-protect, ...
  tape::sim::Medium medium = tape::sim::Medium::Data;  // insert
  std::optional<uint8_t> generation;                   // insert: the drive's when not given
  bool writeProtected = false;                         // insert, write-protect
  uint64_t bytes = 0;                                  // insert: data on it; wear
  bool toCleaning = false;                             // wear: up to cleaning needed
  tape::sim::Fault fault;                              // fault
  std::string file;                                    // export, import: the text form's file
};

// What write, read and test move and how.
struct DataRequest {
  std::string path;                     // write: input, read: output; empty: stdin, stdout
  std::optional<uint32_t> blockSize;    // --block-size: 0 variable, else fixed; else the medium's
  std::optional<uint64_t> count;        // --count: at most this many blocks
  uint64_t testBytes = 0;               // test: bytes of pattern
  bool overwrite = false;               // test: even when data follows the position
  std::optional<uint64_t> buffer;       // write, read: --buffer, bytes between input and tape
  std::optional<uint32_t> maxTransfer;  // --max-transfer: no transfer asks for more
};

// Each command's options, its own type: the command table's row fills it,
// the family that runs the command reads it. Commands that are one another's
// forms (unload and eject, weof and mark) share one.

// info, drive, media, media-types, tapealert, attributes, rewoffl: nothing
// to choose.
struct InfoOptions {};
struct DriveOptions {};
struct MediaOptions {};
struct MediaTypesOptions {};
struct TapeAlertOptions {};
struct AttributesOptions {};
struct RewindUnloadOptions {};

struct StatusOptions {
  bool verbose = false;
};

// load, unload, tension, lock, unlock: the driver's prepare request.
struct PrepareOptions {
  ULONG operation = TAPE_LOAD;
  bool immediate = false;
};

struct EraseOptions {
  bool longErase = false;
  bool immediate = false;
};

// mark, weof, wset.
struct MarksOptions {
  bool setmarks = false;  // setmarks instead of filemarks
  ULONG count = 0;
  bool immediate = false;
};

struct PositionOptions {
  bool absolute = false;
};

// rewind, locate, space and mt's forms of them (fsf, bsr, eod, ...).
struct SetPositionOptions {
  ULONG method = TAPE_REWIND;  // TAPE_REWIND, TAPE_LOGICAL_BLOCK, TAPE_SPACE_...
  int64_t offset = 0;          // the block, or the count (negative: backwards)
  bool absolute = false;       // locate: an absolute block
  bool immediate = false;
};

// fsfm and bsfm: past N filemarks (negative: backwards), then back over
// the last one.
struct StepBackOptions {
  int64_t filemarks = 1;
};

// asf: rewind, then space forwards over this many filemarks.
struct AbsoluteFileOptions {
  int64_t file = 1;
};

// set-drive and compression.
struct SetDriveOptions {
  bool compression = false;
  bool reportSetmarks = false;
};

// block-size and setblk.
struct BlockSizeOptions {
  ULONG blockSize = 0;  // 0: variable
};

struct LogsOptions {
  std::vector<uint8_t> pages;  // the pages asked for; none: the drive's list
  bool list = false;           // the list of pages alone
  bool raw = false;            // the pages' bytes too
};

struct WaitOptions {
  uint32_t intervalMs = 500;
  uint32_t timeoutSeconds = 4200;  // the driver's time-out for long motions
};

struct HealthOptions {
  ULONG method = TAPE_CHECK_FOR_DRIVE_PROBLEM;
};

// write, read and test: what they move and how.
struct WriteOptions : DataRequest {};
struct ReadOptions : DataRequest {};
struct TestOptions : DataRequest {};

// scan and metrics: the portals and devices named (none: sysfs's drives),
// and metrics' collector directory (empty: standard output).
struct ScanOptions {
  std::vector<std::string> places;
};
struct MetricsOptions {
  std::vector<std::string> places;
  std::string textfile;
};

// The sim command's options are its request (SimRequest above).
using CommandOptions =
    std::variant<InfoOptions, StatusOptions, PrepareOptions, RewindUnloadOptions, EraseOptions,
                 MarksOptions, PositionOptions, SetPositionOptions, StepBackOptions,
                 AbsoluteFileOptions, DriveOptions, SetDriveOptions, MediaOptions, BlockSizeOptions,
                 MediaTypesOptions, TapeAlertOptions, LogsOptions, WriteOptions, ReadOptions,
                 TestOptions, AttributesOptions, WaitOptions, HealthOptions, ScanOptions,
                 MetricsOptions, SimRequest>;

// One command as given, its arguments checked.
struct Command {
  std::string name;  // as typed: "fsf", "eject", ...
  CommandOptions options;
};

// How the simulated drive is built when it starts afresh.
struct ProfileOptions {
  enum class Cartridge { Data, Worm, Cleaning, None };
  std::optional<tape::sim::DriveKind> kind;
  std::optional<uint8_t> generation;  // LTO-n; else the kind's own
  std::optional<tape::sim::FormSupport> longForms;
  std::optional<bool> tapeAlert;
  std::optional<bool> compressionCapable;
  std::optional<bool> multiPort;
  std::optional<Cartridge> cartridge;
  bool writeProtected = false;
  std::vector<std::string> given;  // the options as typed, for messages

  tape::sim::Profile Build() const;
};

struct Options {
  // -f or --device; empty: $TAPE, else the default simulated drive, kept in
  // the state directory.
  std::string device;
  bool json = false;
  bool trace = false;
  bool help = false;
  std::string helpTopic;  // the command help was asked of; empty: all
  bool version = false;
  bool bashCompletion = false;  // print the completion script
  bool helpForManual = false;   // the help as help2man reads it
  tape::SystemVersion systemVersion;
  std::string driver;     // a kernel image to load instead of the linked-in driver
  std::string initiator;  // the iSCSI initiator's name; empty: the tool's own
  uint64_t simRate = 0;   // --sim-rate: the simulated drive's bytes per second this run
  ProfileOptions profile;
  std::vector<Command> commands;  // in the order given; info when none
};

// A command's options and arguments as typed, before they are checked.
class Given {
 public:
  bool Flag(const std::string &option) const;
  // The value of an option given once, or several times alike; nullopt
  // when it was not given.
  std::optional<std::string> Value(const std::string &option) const;
  const std::vector<std::string> &Args() const { return args_; }

  std::map<std::string, size_t> flags;
  std::map<std::string, std::vector<std::string>> values;
  std::vector<std::string> args_;
};

// Thrown from a command's Finish: a usage error with its message.
struct UsageError {
  std::string message;
};

// The one value of an option that may be repeated only alike; nullopt when
// it was not given. Throws UsageError when the values differ.
std::optional<std::string> SingleValue(const std::string &option,
                                       const std::vector<std::string> &values);

// Numbers as the commands take them; each throws UsageError naming What.
ULONG ParseUlong(const std::string &text, const std::string &what);
int64_t ParseOffset(const std::string &text, const std::string &what);
// A count as mt takes it: decimal, hexadecimal after 0x, octal after a
// leading 0, times 1024, 1024^2 or 1024^3 with a k, M or G after it.
ULONG ParseMtCount(const std::string &text, const std::string &what);
// A count of a motion as mt takes it: as above, and negative for the other
// direction.
int64_t ParseMtMotion(const std::string &text, const std::string &what);
bool ParseOnOff(const std::string &text, const std::string &what);
// Bytes, with K, M, G or T for powers of 1000, as tape capacities are told.
uint64_t ParseSize(const std::string &text, const std::string &what);
// An LTO generation as "8", "LTO-8" or "lto8", from Oldest to the newest
// known.
uint8_t ParseGeneration(const std::string &text, const std::string &what, unsigned oldest);
// MAJOR.MINOR, each from 0 to 255.
tape::SystemVersion ParseSystemVersion(const std::string &value);

// A word of '-' and a digit is a negative number, in any form a count
// takes (-0x2, -1k), never an option.
bool StartsAsNumber(std::string_view text);

}  // namespace ltoctl
