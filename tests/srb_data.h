// Request blocks with hand-made drive data, for calling driver routines
// directly.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "lto.h"
#include "platform.h"

namespace tape::testing {

// Puts Data in an exactly sized buffer, so that a read or write past it is
// caught, and reports Returned bytes as transferred.
inline void LoadSrb(platform::RequestBlock &block, const std::vector<uint8_t> &data,
                    ULONG returned) {
  ASSERT_TRUE(TapeClassAllocateSrbBuffer(&block.srb, static_cast<ULONG>(data.size())));
  if (!data.empty()) std::memcpy(block.srb.DataBuffer, data.data(), data.size());
  block.srb.DataTransferLength = returned;
}

inline void LoadSrb(platform::RequestBlock &block, const std::vector<uint8_t> &data) {
  LoadSrb(block, data, static_cast<ULONG>(data.size()));
}

inline std::vector<uint8_t> SrbBytes(const platform::RequestBlock &block) {
  return std::vector<uint8_t>(block.buffer.get(), block.buffer.get() + block.bufferSize);
}

inline std::vector<uint8_t> CdbBytes(const SCSI_REQUEST_BLOCK &srb, size_t count = 12) {
  return std::vector<uint8_t>(srb.Cdb, srb.Cdb + count);
}

}  // namespace tape::testing
