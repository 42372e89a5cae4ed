// The class driver's data path: READ(6) and WRITE(6) built by the class
// driver itself, straight from and into the caller's buffer, and the drive's
// answer as the platform's class driver reports it.
#pragma once

#include <cstdint>
#include <span>

#include "host/class_driver.h"

namespace tape {

// How a transfer cuts the caller's buffer into blocks.
struct BlockMode {
  // 0: variable blocks, one block of the buffer's length per transfer.
  // Otherwise the medium's fixed block size: the buffer holds whole blocks.
  uint32_t blockSize = 0;
  // Read only: a block of another length than asked is no error (SILI).
  bool suppressIncorrectLength = false;

  bool Fixed() const { return blockSize != 0; }
};

// The outcome of one read or write.
struct DataResult {
  // As the platform's class driver reports it:
  //  SUCCESS               all moved (a variable read of a shorter block too);
  //  FILEMARK_DETECTED     read stopped at a filemark, the tape is past it;
  //  NO_DATA_DETECTED      read met end of data (blank check);
  //  END_OF_MEDIA          write past early warning (data written) or a read
  //                        at the end of the partition;
  //  EOM_OVERFLOW          write met the end of the medium: part not written;
  //  BUFFER_OVERFLOW       variable read of a block longer than the buffer;
  //  INVALID_BLOCK_LENGTH  fixed read of a block of another length;
  //  MEDIA_WRITE_PROTECTED and every other status of a failed command;
  //  INVALID_PARAMETER     refused before anything was sent (see Check).
  TAPE_STATUS status = TAPE_STATUS_SUCCESS;
  // Bytes moved into or out of the caller's buffer: never more than the
  // buffer holds, nor than the transport says it moved. Reads: only these
  // bytes of the buffer hold the drive's data.
  uint32_t bytes = 0;
  bool filemark = false;
  bool endOfData = false;
  bool earlyWarning = false;  // write: all written, the medium nears its end
  bool endOfMedium = false;   // the medium ended under the transfer
  bool incorrectLength = false;
  // Variable read: the block was longer than the buffer; its tail is lost
  // and the tape is past it.
  bool blockLonger = false;
  bool writeProtected = false;
  // The drive's information field, signed: units (blocks when fixed, else
  // bytes) asked minus done; negative for a block longer than asked.
  bool residueValid = false;
  int32_t residue = 0;
  // The length of the block read, when the drive said it (variable, ILI).
  bool blockLengthKnown = false;
  uint64_t blockLength = 0;
  bool sent = false;  // a command went to the drive
  ScsiResult scsi;    // the drive's answer, sense included
};

// What a transfer of Length bytes in Mode would ask of the drive, or
// TAPE_STATUS_INVALID_PARAMETER: a fixed buffer not a whole number of
// blocks, more than 0xFFFFFF blocks or bytes.
TAPE_STATUS CheckTransfer(size_t length, const BlockMode &mode);

// Writes Data to the tape at its position: in fixed mode as
// Data.size() / blockSize blocks, else as one block. An empty Data sends
// nothing and succeeds. No copy: the transport reads Data itself.
DataResult WriteData(Device &device, std::span<const uint8_t> data, const BlockMode &mode);

// Reads into Buffer from the tape's position: in fixed mode up to
// Buffer.size() / blockSize blocks, else one block of up to Buffer.size()
// bytes. No copy: the transport fills Buffer itself, never past its end.
DataResult ReadData(Device &device, std::span<uint8_t> buffer, const BlockMode &mode);

// The medium's block size as GetMediaParameters reports it (0: variable).
TAPE_STATUS MediaBlockSize(Device &device, uint32_t *blockSize);

}  // namespace tape
