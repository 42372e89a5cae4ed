// Request blocks with hand-made drive data, for calling driver routines
// directly.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "host/platform.h"
#include "lto.h"
#include "tests/driver_under_test.h"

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

// Hand-made LOG SENSE data.
struct LogParameter {
  uint16_t code;
  std::vector<uint8_t> value;
  uint8_t control = 0x00;
  int lengthOverride = -1;  // a parameter length byte that lies
};

// A log page; its page length counts the parameters unless overridden.
inline std::vector<uint8_t> LogPage(uint8_t pageByte, const std::vector<LogParameter> &parameters,
                                    int pageLength = -1) {
  std::vector<uint8_t> data{pageByte, 0x00, 0x00, 0x00};
  for (const LogParameter &p : parameters) {
    data.push_back(static_cast<uint8_t>(p.code >> 8));
    data.push_back(static_cast<uint8_t>(p.code));
    data.push_back(p.control);
    data.push_back(static_cast<uint8_t>(
        p.lengthOverride >= 0 ? static_cast<size_t>(p.lengthOverride) : p.value.size()));
    data.insert(data.end(), p.value.begin(), p.value.end());
  }
  const size_t length = pageLength >= 0 ? static_cast<size_t>(pageLength) : data.size() - 4;
  data[2] = static_cast<uint8_t>(length >> 8);
  data[3] = static_cast<uint8_t>(length);
  return data;
}

}  // namespace tape::testing
