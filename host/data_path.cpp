#include "host/data_path.h"

#include <algorithm>
#include <limits>

#include "host/sense.h"

namespace tape {

namespace {

bool Fits(size_t length, const BlockMode &mode) {
  if (length > std::numeric_limits<uint32_t>::max()) return false;
  if (!mode.Fixed()) return length <= READ_WRITE6_MAX_LENGTH;
  return length % mode.blockSize == 0 && length / mode.blockSize <= READ_WRITE6_MAX_LENGTH;
}

ScsiTransfer6 TransferOf(size_t length, const BlockMode &mode, bool read) {
  ScsiTransfer6 transfer;
  transfer.fixed = mode.Fixed();
  transfer.sili = read && mode.suppressIncorrectLength;
  transfer.length = static_cast<uint32_t>(mode.Fixed() ? length / mode.blockSize : length);
  return transfer;
}

// Bytes the transport says it moved: none when the command did not reach
// the drive or the residual is past the buffer.
uint32_t MovedBytes(const ScsiResult &scsi, uint32_t length) {
  if (scsi.delivery != Delivery::Delivered || scsi.residual > length) return 0;
  return length - scsi.residual;
}

bool KeyIsNoSense(uint8_t key) {
  return key == SCSI_SENSE_NO_SENSE || key == SCSI_SENSE_RECOVERED_ERROR;
}

// Sets the flags and the byte count from a check condition's sense.
void ReadSense(const ScsiSense &sense, uint32_t length, const BlockMode &mode, bool read,
               DataResult *result) {
  const ScsiTransferSense said = ScsiReadTransferSense(sense);
  const bool quiet = KeyIsNoSense(sense.key);
  result->filemark = said.filemark || result->status == TAPE_STATUS_FILEMARK_DETECTED;
  result->endOfData = sense.key == SCSI_SENSE_BLANK_CHECK;
  result->earlyWarning = !read && quiet && said.endOfMedium;
  result->endOfMedium = sense.key == SCSI_SENSE_VOLUME_OVERFLOW || (read && said.endOfMedium);
  result->incorrectLength = said.incorrectLength;
  result->writeProtected = result->status == TAPE_STATUS_MEDIA_WRITE_PROTECTED;
  result->residueValid = said.residueValid;
  result->residue = said.residue;

  const uint32_t moved = MovedBytes(result->scsi, length);
  if (!said.residueValid) {
    // Without a count, only an answer that is no error keeps the data.
    result->bytes = quiet ? moved : 0;
    return;
  }
  const uint64_t unit = mode.Fixed() ? mode.blockSize : 1;
  const int64_t asked = static_cast<int64_t>(length / unit);
  const int64_t notDone = std::clamp<int64_t>(said.residue, 0, asked);
  const uint64_t done = static_cast<uint64_t>(asked - notDone) * unit;
  result->bytes = static_cast<uint32_t>(std::min<uint64_t>(moved, done));
}

// A variable read of a block of another length than the buffer: shorter is
// a success with the block's length, longer a buffer overflow.
void ReadIncorrectLength(uint32_t length, const BlockMode &mode, DataResult *result) {
  // A residue past the length asked would be a block of negative length:
  // the drive's answer is not believed.
  if (mode.Fixed() || result->status != TAPE_STATUS_INVALID_BLOCK_LENGTH || !result->residueValid ||
      result->residue == 0 || result->residue > int64_t{length}) {
    return;
  }
  result->blockLengthKnown = true;
  result->blockLength = static_cast<uint64_t>(int64_t{length} - int64_t{result->residue});
  if (result->residue > 0) {
    result->status = TAPE_STATUS_SUCCESS;
  } else {
    result->status = TAPE_STATUS_BUFFER_OVERFLOW;
    result->blockLonger = true;
  }
}

DataResult Outcome(const ScsiResult &scsi, uint32_t length, const BlockMode &mode, bool read) {
  DataResult result;
  result.sent = true;
  result.scsi = scsi;
  result.status = MapScsiResult(scsi);
  ScsiSense sense;
  if (scsi.delivery == Delivery::Delivered && scsi.status == SCSISTAT_CHECK_CONDITION) {
    if (scsi.DecodeSense(&sense)) ReadSense(sense, length, mode, read, &result);
  } else if (result.status == TAPE_STATUS_SUCCESS || result.status == TAPE_STATUS_DATA_OVERRUN) {
    result.bytes = MovedBytes(scsi, length);
  }
  if (read) ReadIncorrectLength(length, mode, &result);
  if (read && !mode.Fixed() && !result.blockLengthKnown && result.status == TAPE_STATUS_SUCCESS) {
    result.blockLengthKnown = true;
    result.blockLength = result.bytes;
  }
  return result;
}

DataResult Refused() {
  DataResult result;
  result.status = TAPE_STATUS_INVALID_PARAMETER;
  return result;
}

}  // namespace

TAPE_STATUS CheckTransfer(size_t length, const BlockMode &mode) {
  return Fits(length, mode) ? TAPE_STATUS_SUCCESS : TAPE_STATUS_INVALID_PARAMETER;
}

DataResult WriteData(Device &device, std::span<const uint8_t> data, const BlockMode &mode) {
  if (!Fits(data.size(), mode)) return Refused();
  if (data.empty()) return DataResult{};
  uint8_t cdb[CDB6GENERIC_LENGTH];
  ScsiBuildWrite6(cdb, TransferOf(data.size(), mode, false));
  // The transport only reads the data of a command that sends it.
  const std::span<uint8_t> out(const_cast<uint8_t *>(data.data()), data.size());
  const ScsiResult scsi =
      device.Send(ScsiCommand{cdb, DataDirection::Out, out, device.DefaultTimeout()});
  return Outcome(scsi, static_cast<uint32_t>(data.size()), mode, false);
}

DataResult ReadData(Device &device, std::span<uint8_t> buffer, const BlockMode &mode) {
  if (!Fits(buffer.size(), mode)) return Refused();
  if (buffer.empty()) return DataResult{};
  uint8_t cdb[CDB6GENERIC_LENGTH];
  ScsiBuildRead6(cdb, TransferOf(buffer.size(), mode, true));
  const ScsiResult scsi =
      device.Send(ScsiCommand{cdb, DataDirection::In, buffer, device.DefaultTimeout()});
  return Outcome(scsi, static_cast<uint32_t>(buffer.size()), mode, true);
}

TAPE_STATUS MediaBlockSize(Device &device, uint32_t *blockSize) {
  TAPE_GET_MEDIA_PARAMETERS parameters{};
  const RequestResult outcome = device.Run(Request::GetMediaParameters, &parameters);
  *blockSize = outcome.status == TAPE_STATUS_SUCCESS ? parameters.BlockSize : 0;
  return outcome.status;
}

}  // namespace tape
