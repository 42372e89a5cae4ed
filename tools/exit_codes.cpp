/*
 * Keeps the table of exit codes with their names and meanings, and checks at compile time that the
 * shared numbers equal libsgutils2's category numbers. It also maps a finished SCSI answer to one
 * of these codes. ExitCodeOfAnswer sorts an answer by delivery first, then by status. Only a CHECK
 * CONDITION that carries sense goes to sg_err_category_sense, and DescribeExitCode is how it tells
 * whether the resulting category is one the table lists.
 */
#include "tools/exit_codes.h"

#include <scsi/sg_lib.h>

#include <algorithm>
#include <array>

#include "scsi.h"

namespace ltoctl {

namespace {

// The library's own numbers, checked against ours where they are the same.
static_assert(kExitUsage == SG_LIB_SYNTAX_ERROR && kExitNotReady == SG_LIB_CAT_NOT_READY &&
              kExitMediumHardware == SG_LIB_CAT_MEDIUM_HARD &&
              kExitIllegalRequest == SG_LIB_CAT_ILLEGAL_REQ &&
              kExitUnitAttention == SG_LIB_CAT_UNIT_ATTENTION &&
              kExitDataProtect == SG_LIB_CAT_DATA_PROTECT &&
              kExitInvalidOperation == SG_LIB_CAT_INVALID_OP &&
              kExitAbortedCommand == SG_LIB_CAT_ABORTED_COMMAND &&
              kExitMiscompare == SG_LIB_CAT_MISCOMPARE && kExitCannotOpen == SG_LIB_FILE_ERROR &&
              kExitNoSense == SG_LIB_CAT_NO_SENSE && kExitOutOfRange == SG_LIB_LBA_OUT_OF_RANGE &&
              kExitTimeout == SG_LIB_CAT_TIMEOUT && kExitOtherSense == SG_LIB_CAT_SENSE &&
              kExitOther == SG_LIB_CAT_OTHER);
// The library leaves the numbers above this to others.
static_assert(kExitDriveProblem > SG_LIB_UNUSED_ABOVE && kExitDriveProblem < 126);

// clang-format off
constexpr ExitCodeInfo kCodes[] = {
    {kExitOk, "ok", "success"},
    {kExitUsage, "usage", "usage: bad command, option or argument; nothing was sent"},
    {kExitNotReady, "not-ready", "not ready: no cartridge, the drive becoming ready or busy, the state file in use"},
    {kExitMediumHardware, "medium-hardware", "medium or hardware error, or blank check: end of data met"},
    {kExitIllegalRequest, "illegal-request", "illegal request: the drive, or the driver, refused the command or a value of it"},
    {kExitUnitAttention, "unit-attention", "unit attention: the medium changed, or the drive was powered on or reset, under the request"},
    {kExitDataProtect, "data-protect", "data protect: the cartridge is write protected"},
    {kExitInvalidOperation, "invalid-operation", "invalid operation: the drive does not know the command, or the driver does not carry out the request"},
    {kExitAbortedCommand, "aborted-command", "the drive aborted the command"},
    {kExitMiscompare, "miscompare", "miscompare: the data compared unequal"},
    {kExitCannotOpen, "cannot-open", "cannot open the device or a file: bad device name, state file or driver image, or the drive not bound"},
    {kExitNoSense, "no-sense", "stopped early by a filemark, a setmark, the end of the medium or a block of another length (sense key NO SENSE with its flags)"},
    {kExitOutOfRange, "out-of-range", "a block address beyond the medium"},
    {kExitTimeout, "time-out", "time-out: the drive did not answer in time, or wait gave up"},
    {kExitOtherSense, "other-sense", "any other sense the drive answered with (VOLUME OVERFLOW, COPY ABORTED, vendor specific, ...)"},
    {kExitOther, "other", "any other failure: the path to the drive failed, the driver never ended the request, the output could not be written"},
    {kExitDriveProblem, "drive-problem", "health: the drive has a problem (ltoctl's own code, above those of the SCSI utilities)"},
};
// clang-format on

}  // namespace

// The array converts to a span over all its entries in declaration order, which is also ascending
// code order.
std::span<const ExitCodeInfo> ExitCodes() { return kCodes; }

// A linear search. A code missing from the table gets the entry for kExitOther, whose own lookup
// succeeds, so the recursion ends after one step. Callers that need to know whether a code is
// listed compare the returned code with the one they passed.
const ExitCodeInfo &DescribeExitCode(int code) {
  const auto *found = std::find_if(std::begin(kCodes), std::end(kCodes),
                                   [code](const ExitCodeInfo &info) { return info.code == code; });
  return found != std::end(kCodes) ? *found : DescribeExitCode(kExitOther);
}

int ExitCodeOfAnswer(const tape::ScsiResult &result) {
  // A request that never produced a status is sorted by how delivery failed: a time-out, a busy
  // path, or anything else.
  switch (result.delivery) {
    case tape::Delivery::Delivered:
      break;
    case tape::Delivery::Timeout:
      return kExitTimeout;
    case tape::Delivery::Busy:
      return kExitNotReady;
    default:
      return kExitOther;
  }
  // Status 0 is GOOD: the request ended well, so no exit code applies and -1 says so.
  if (result.status == 0) return -1;
  if (result.status == SCSISTAT_BUSY) return kExitNotReady;
  // Only a CHECK CONDITION that carries sense bytes can be sorted by the library; any other
  // status, or a check condition without sense, gives kExitOther.
  if (result.status != SCSISTAT_CHECK_CONDITION || result.senseLength == 0) return kExitOther;
  // A category the table lacks would be a number nobody documented.
  const int category = sg_err_category_sense(result.senseData.data(), result.senseLength);
  // An unlisted category, such as recovered error, finds kExitOther's entry, whose code differs,
  // so it becomes kExitOtherSense. A listed category, such as not ready, returns its own number,
  // which the static_assert ties to the library's.
  return DescribeExitCode(category).code == category ? category : kExitOtherSense;
}

}  // namespace ltoctl
