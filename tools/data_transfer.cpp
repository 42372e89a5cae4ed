// How write, read and test cut the data into transfers, and how they tell
// a failed transfer or file.
#include "tools/data_transfer.h"

#include <fmt/format.h>

#include <algorithm>

#include "tools/families.h"

namespace ltoctl::data {

using tape::Request;

namespace {

// The medium's block size: set first when --block-size was given (the
// driver's set-media-parameters request, as the class driver sets it),
// else as the driver reports it. False with Outcome filled when the driver
// or the drive refused.
bool MediumBlockSize(DriveSession &session, const DataCommand &command, Blocking *blocking,
                     Outcome *outcome) {
  RequestEnd end;
  if (command.data.blockSize) {
    TAPE_SET_MEDIA_PARAMETERS media{};
    media.BlockSize = *command.data.blockSize;
    end = session.Send(Request::SetMediaParameters, &media, command.name);
    blocking->mode.blockSize = *command.data.blockSize;
  } else {
    TAPE_GET_MEDIA_PARAMETERS media{};
    end = session.Send(Request::GetMediaParameters, &media, command.name);
    blocking->mode.blockSize = media.BlockSize;
    blocking->remaining = static_cast<uint64_t>(media.Remaining.QuadPart);
    blocking->remainingKnown = end.ok() && media.Capacity.QuadPart > 0;
  }
  if (end.ok()) return true;
  *outcome = Outcome::Of(command.name, end, {});
  outcome->context = command.data.blockSize
                         ? "setting the block size to " + Bytes(*command.data.blockSize)
                         : "reading the medium's block size";
  return false;
}

// The longest variable block the drive takes, from READ BLOCK LIMITS as the
// driver reports it; READ(6)'s largest when the driver cannot tell.
uint32_t DriveLongestBlock(DriveSession &session, const DataCommand &command) {
  TAPE_GET_DRIVE_PARAMETERS drive{};
  const RequestEnd end = session.Send(Request::GetDriveParameters, &drive, command.name);
  if (!end.ok() || drive.MaximumBlockSize == 0) return READ_WRITE6_MAX_LENGTH;
  return std::min<uint32_t>(drive.MaximumBlockSize, READ_WRITE6_MAX_LENGTH);
}

// Lowers Blocking's transfer to Limit when it is below it (0: no limit).
void Bound(uint32_t limit, const char *why, Blocking *blocking) {
  if (limit == 0 || limit >= blocking->transfer) return;
  blocking->transfer = limit;
  blocking->bound = why;
}

}  // namespace

std::string BlockingText(const Blocking &blocking) {
  return blocking.mode.Fixed() ? "fixed, " + Bytes(blocking.mode.blockSize) + " each"
                               : std::string("variable length");
}

// The block size and how large each transfer is: a variable read asks for
// the drive's longest block; fixed transfers and variable writes take
// 256 KiB; none asks more than the path takes or --max-transfer allows. A
// fixed transfer is whole blocks, at least one.
bool SetUpBlocking(DriveSession &session, const DataCommand &command, bool reading,
                   Blocking *blocking, Outcome *outcome) {
  if (!MediumBlockSize(session, command, blocking, outcome)) return false;
  const bool variableRead = reading && !blocking->mode.Fixed();
  blocking->transfer = variableRead ? DriveLongestBlock(session, command) : kTransferBytes;
  blocking->bound = variableRead ? "the drive's longest block (READ BLOCK LIMITS)" : "";
  Bound(session.Path().MaxTransferBytes(), "the most the path to the drive takes in one transfer",
        blocking);
  Bound(command.data.maxTransfer.value_or(0), "--max-transfer", blocking);
  if (const uint32_t size = blocking->mode.blockSize; size != 0) {
    blocking->transfer = std::max<uint32_t>(1, blocking->transfer / size) * size;
  }
  return true;
}

// Bytes the next transfer asks for: one transfer, no more blocks than the
// count leaves.
size_t NextTransfer(const Blocking &blocking, const std::optional<uint64_t> &count,
                    uint64_t blocks) {
  if (!count) return blocking.transfer;
  const uint64_t left = *count - std::min(*count, blocks);
  if (!blocking.mode.Fixed()) return left == 0 ? 0 : blocking.transfer;
  return static_cast<size_t>(
      std::min<uint64_t>(blocking.transfer, left * uint64_t{blocking.mode.blockSize}));
}

uint64_t BlocksOf(const Blocking &blocking, uint64_t bytes) {
  return blocking.mode.Fixed() ? bytes / blocking.mode.blockSize : (bytes > 0 ? 1 : 0);
}

// A transfer the drive did not end well: its status, who refused it, and
// how far the data got.
void FailTransfer(DriveSession &session, const Blocking &blocking, const tape::DataResult &result,
                  const std::string &done, Outcome *outcome) {
  outcome->status = result.status;
  outcome->context = done;
  if (result.status == TAPE_STATUS_INVALID_BLOCK_LENGTH) {
    outcome->refusal = {Refusal::By::Drive,
                        "a block of another length than the medium's fixed block size (give "
                        "--block-size 0 for variable blocks, or the size it was written with)"};
  } else if (result.blockLonger) {
    outcome->refusal = {
        Refusal::By::Drive,
        fmt::format("a block longer than the {} asked for, {}; its tail is lost and the tape is "
                    "past it",
                    Bytes(blocking.transfer),
                    blocking.bound.empty() ? std::string("the most a transfer asks")
                                           : "bounded by " + blocking.bound)};
  } else if (result.sent && result.scsi.delivery != tape::Delivery::Delivered) {
    const std::string path = session.Path().PathError();
    outcome->refusal = {
        Refusal::By::Path,
        fmt::format("the path to the drive did not carry the transfer of {}: {}",
                    Bytes(blocking.transfer), path.empty() ? DriveAnswerText(result.scsi) : path)};
  } else if (result.sent) {
    outcome->refusal = AnswerRefusal(result.scsi, "the transfer");
  } else {
    outcome->refusal = {Refusal::By::Driver, "the class driver refused the transfer"};
  }
}

void FailFile(const std::string &text, Outcome *outcome) {
  outcome->exitCode = kExitFileError;
  outcome->error = text;
}

}  // namespace ltoctl::data
