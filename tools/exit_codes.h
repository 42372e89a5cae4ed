// The exit codes of ltoctl: one table says each code, its name and what it
// means; the help, the man page and the reference page are made from it. The codes
// are those the SCSI utilities' library (libsgutils2) gives its outcome
// categories, so that a script written for those tools reads ltoctl alike;
// a drive's sense falls into a category through that library. Categories
// a tape request cannot end in (copy aborted, recovered, protection
// information) are not listed: should one come, it is "other sense".
#pragma once

#include <cstdint>
#include <span>

#include "tape_platform.h"
#include "transport.h"

namespace ltoctl {

enum ExitCode : int {
  kExitOk = 0,
  kExitUsage = 1,             // bad command, option or argument: nothing was sent
  kExitNotReady = 2,          // no cartridge, becoming ready, busy
  kExitMediumHardware = 3,    // medium or hardware error; blank check (end of data)
  kExitIllegalRequest = 5,    // the drive or the driver refused the command or a value
  kExitUnitAttention = 6,     // medium changed or reset under the request
  kExitDataProtect = 7,       // the cartridge is write protected
  kExitInvalidOperation = 9,  // the command (or the request) is not carried out at all
  kExitAbortedCommand = 11,   // the drive aborted the command
  kExitMiscompare = 14,       // data compared unequal
  kExitCannotOpen = 15,       // device, state file or driver image cannot be used
  kExitNoSense = 20,          // a filemark, end of medium or block length stopped it
  kExitOutOfRange = 22,       // a block address beyond the medium
  kExitTimeout = 33,          // no answer in time, or wait gave up
  kExitOtherSense = 98,       // any other sense
  kExitOther = 99,            // the path failed, the driver never ended, internal error
  kExitDriveProblem = 121,    // a health check found a problem: ltoctl's own
};

struct ExitCodeInfo {
  ExitCode code;
  const char *name;     // "not-ready": the word JSON and the man page use
  const char *meaning;  // for the help, the man page and the reference page
};

// Every code, in order.
std::span<const ExitCodeInfo> ExitCodes();
const ExitCodeInfo &DescribeExitCode(int code);

// The code of a drive's answer that ended a request: its sense as the
// library sorts it, a time-out, or a path that failed; -1 for a good
// answer.
int ExitCodeOfAnswer(const tape::ScsiResult &result);

}  // namespace ltoctl
