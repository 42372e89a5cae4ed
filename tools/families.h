// The command families, each in a file of its own: gathering runs the
// requests and direct reads and returns typed facts; describing turns the
// facts into a Record. The command table (commands.cpp) calls the Run
// routines; info and status gather what other families describe.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "tools/arguments.h"
#include "tools/device.h"
#include "tools/direct_reads.h"
#include "tools/names.h"
#include "tools/result.h"

namespace ltoctl {

// Small wording shared by the families.
std::string OnOff(bool value);
std::string Bytes(uint64_t value);
std::string Plural(uint64_t count, const std::string &one, const std::string &many);
// Adds From's fields to To, as its own.
void Append(Record *to, const Record &from);
// Why a value drawn from Sent is not known: empty when the drive answered
// it; else the command not sent, refused (by whom, with the sense), or not
// answered. What names the value's source: "MODE SENSE of page 0x0F".
std::string WhyNotAnswered(const tape::CommandTrace *sent, const std::string &what);

// ---------------------------------------------------------------------------
// motion.cpp: load and its kin, erase, marks, position, rewind, locate, space.

Outcome RunPrepare(DriveSession &session, const Command &command, const PrepareOptions &options);
Outcome RunErase(DriveSession &session, const Command &command, const EraseOptions &options);
Outcome RunMarks(DriveSession &session, const Command &command, const MarksOptions &options);
Outcome RunPosition(DriveSession &session, const Command &command, const PositionOptions &options);
Outcome RunSetPosition(DriveSession &session, const Command &command,
                       const SetPositionOptions &options);
// fsfm and bsfm: past N filemarks, then back over the last one.
Outcome RunSpaceAndStepBack(DriveSession &session, const Command &command,
                            const StepBackOptions &options);
// mt's asf: rewind, then space forwards over the command's filemarks.
Outcome RunAbsoluteFile(DriveSession &session, const Command &command,
                        const AbsoluteFileOptions &options);
// mt's rewoffl: rewind, then unload.
Outcome RunRewindUnload(DriveSession &session, const Command &command);

// The position the driver's request gives, with the answer of the READ
// POSITION form the driver settled on (whose long forms also give the file).
struct PositionFacts {
  RequestEnd end;
  Fact<uint64_t> block;
  std::optional<PositionAnswer> answer;
};
PositionFacts GatherPosition(DriveSession &session, bool absolute, const std::string &command);
Record DescribePosition(const PositionFacts &facts, bool absolute);

// ---------------------------------------------------------------------------
// parameters.cpp: drive and media parameters, block size, media types.

// A drive that answers READ POSITION with its block position unknown: the
// same words and exit code wherever a command needs the position.
inline constexpr const char *kPositionUnknown =
    "the drive does not know its position: it reports its block position as unknown";

struct DriveFacts {
  RequestEnd end;
  TAPE_GET_DRIVE_PARAMETERS parameters{};
  Fact<bool> compression;
  Fact<bool> reportSetmarks;
  Fact<ULONG> minimumBlockSize;
  Fact<ULONG> maximumBlockSize;
  // The drive's own largest block, as READ BLOCK LIMITS gave it.
  std::optional<ULONG> driveMaximumBlockSize;
  // The drive's own bytes from early warning to the end, where the run read
  // its sequential access page.
  std::optional<uint64_t> driveWarningZone;
};
DriveFacts GatherDrive(DriveSession &session, const std::string &command);
Record DescribeDrive(const DriveFacts &facts);

struct MediaFacts {
  RequestEnd end;
  TAPE_GET_MEDIA_PARAMETERS parameters{};
  Fact<uint64_t> capacity;
  Fact<uint64_t> remaining;
};
MediaFacts GatherMedia(DriveSession &session, const std::string &command);
Record DescribeMedia(const MediaFacts &facts);

struct MediaTypesFacts {
  RequestEnd end;
  ULONG deviceType = 0;
  ULONG count = 0;
  std::vector<DEVICE_MEDIA_INFO> types;
  // The mounted LTO cartridge's type as its memory says: the driver's
  // record tells no write-once cartridge apart.
  std::optional<Fact<uint8_t>> cartridgeType;
};
MediaTypesFacts GatherMediaTypes(DriveSession &session, const std::string &command);
Record DescribeMediaTypes(const MediaTypesFacts &facts);

Outcome RunDrive(DriveSession &session, const Command &command);
Outcome RunSetDrive(DriveSession &session, const Command &command, const SetDriveOptions &options);
Outcome RunMedia(DriveSession &session, const Command &command);
Outcome RunBlockSize(DriveSession &session, const Command &command,
                     const BlockSizeOptions &options);
Outcome RunMediaTypes(DriveSession &session, const Command &command);

// ---------------------------------------------------------------------------
// health.cpp: health queries, TapeAlert, log pages.

struct HealthFacts {
  RequestEnd end;
  ULONG method = TAPE_CHECK_FOR_DRIVE_PROBLEM;
  ULONG problem = TapeDriveProblemNone;
  tape::HealthSource source = tape::HealthSource::None;
  // Why TapeAlert did not answer the query, when the driver went to the
  // error counters instead: absent, or its probe refused.
  std::string tapeAlertWhy;
  bool tapeAlertAbsent = false;  // as the driver settled it: not worth a word in text
  // The TapeAlert flags of the page the driver read (bit n-1 for flag n),
  // when it read it.
  Fact<uint64_t> tapeAlert;
  // Flags an earlier read of the page in this run found, which this answer
  // no longer holds: reading cleared them on the drive.
  uint64_t earlier = 0;
  WMI_TAPE_PROBLEM_IO_ERROR io{};
  WMI_TAPE_PROBLEM_DEVICE_ERROR device{};
};
HealthFacts GatherHealth(DriveSession &session, ULONG method, const std::string &command);
// Quiet: the problem in JSON only (info tells it once, for both queries).
Record DescribeHealth(const HealthFacts &facts, bool quiet);
// The problem in words with where it was drawn from.
std::string ProblemText(const HealthFacts &facts);

Outcome RunHealth(DriveSession &session, const Command &command, const HealthOptions &options);
Outcome RunTapeAlert(DriveSession &session, const Command &command);
// The TapeAlert flags set in Bits (bit n-1 for flag n), each by number,
// name and class, the same in every command.
Record TapeAlertFlagsRecord(uint64_t bits);
std::string TapeAlertClearsNote();

// ---------------------------------------------------------------------------
// logs.cpp: the log pages.

Outcome RunLogs(DriveSession &session, const Command &command, const LogsOptions &options);

// ---------------------------------------------------------------------------
// status.cpp: status and wait.

Outcome RunStatus(DriveSession &session, const Command &command, const StatusOptions &options);
Outcome RunWait(DriveSession &session, const Command &command, const WaitOptions &options);

// ---------------------------------------------------------------------------
// data.cpp: write, read and test, through the class driver's data path.

// What a data command's routines read: its name as typed, and what it
// moves and how.
struct DataCommand {
  std::string name;
  DataRequest data;
};
Outcome RunWrite(DriveSession &session, const DataCommand &command);
Outcome RunRead(DriveSession &session, const DataCommand &command);
Outcome RunTest(DriveSession &session, const DataCommand &command);

// ---------------------------------------------------------------------------
// attributes.cpp: the cartridge's memory.

Outcome RunAttributes(DriveSession &session, const Command &command);
// The medium type the cartridge's memory holds (data, cleaning, WORM).
Fact<uint8_t> ReadCartridgeMediumType(DriveSession &session);
EnumName CartridgeMediumTypeName(uint8_t code);

// ---------------------------------------------------------------------------
// info.cpp: everything, each request once.

Outcome RunInfo(DriveSession &session, const Command &command);
// The driver's registration and what it learnt of the drive.
Record BindingRecord(DriveSession &session);

}  // namespace ltoctl
