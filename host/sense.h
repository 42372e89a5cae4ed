// SCSI status and sense data, and how the class driver turns them into a
// TAPE_STATUS.
#pragma once

#include <cstdint>
#include <vector>

#include "tape_platform.h"
#include "transport.h"

namespace tape {

namespace sense {
inline constexpr uint8_t kNoSense = 0x0;
inline constexpr uint8_t kRecoveredError = 0x1;
inline constexpr uint8_t kNotReady = 0x2;
inline constexpr uint8_t kMediumError = 0x3;
inline constexpr uint8_t kHardwareError = 0x4;
inline constexpr uint8_t kIllegalRequest = 0x5;
inline constexpr uint8_t kUnitAttention = 0x6;
inline constexpr uint8_t kDataProtect = 0x7;
inline constexpr uint8_t kBlankCheck = 0x8;
inline constexpr uint8_t kAbortedCommand = 0xB;
inline constexpr uint8_t kVolumeOverflow = 0xD;

// Bits of fixed-format sense byte 2.
inline constexpr uint8_t kFilemark = 0x80;
inline constexpr uint8_t kEndOfMedium = 0x40;
inline constexpr uint8_t kIncorrectLength = 0x20;

inline constexpr size_t kFixedLength = 18;
}  // namespace sense

struct SenseData {
  uint8_t key = 0;
  uint8_t asc = 0;
  uint8_t ascq = 0;
  uint8_t flags = 0;  // filemark, end of medium, incorrect length
  bool infoValid = false;
  int32_t information = 0;
};

// Fixed-format sense bytes as a drive returns them.
std::vector<uint8_t> EncodeSense(const SenseData &data);
// Reads fixed-format sense; false when there is too little to read.
bool DecodeSense(const std::vector<uint8_t> &bytes, SenseData *data);

// The class driver's status for a command's outcome. Short transfers are
// success; the caller adjusts DataTransferLength from the residual.
TAPE_STATUS MapScsiResult(const ScsiResult &result);

// A drive that reports a unit attention did not carry the command out.
bool IsUnitAttention(const ScsiResult &result);

const char *TapeStatusName(TAPE_STATUS status);

}  // namespace tape
