/*
 * Gives the pattern read where no data was kept, and an in-memory store that takes appends only at
 * its exact end and only ever shortens on truncation.
 */
#include "sim/block_data.h"

#include <algorithm>

namespace tape::sim {

void Fill(uint64_t offset, std::span<uint8_t> out) {
  // The pattern repeats every 251 bytes: lay one period, then copy it.
  constexpr size_t kPeriod = 251;
  const size_t first = std::min(out.size(), kPeriod);
  for (size_t i = 0; i < first; i++) out[i] = FillByte(offset + i);
  // Each later period is copied from the first, which FillByte makes valid since it repeats every
  // 251 offsets: with 600 bytes, 251 are copied at 251 and 98 at 502.
  for (size_t i = first; i < out.size(); i += kPeriod) {
    std::copy_n(out.data(), std::min(kPeriod, out.size() - i), out.data() + i);
  }
}

size_t MemoryBlockData::Read(uint64_t offset, std::span<uint8_t> out) {
  if (offset >= bytes_.size()) return 0;
  const size_t count = static_cast<size_t>(std::min<uint64_t>(out.size(), bytes_.size() - offset));
  std::copy_n(bytes_.data() + offset, count, out.data());
  return count;
}

bool MemoryBlockData::Append(uint64_t at, std::span<const uint8_t> bytes) {
  // Any other offset is refused, so no gap is ever left.
  if (at != bytes_.size()) return false;
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return true;
}

bool MemoryBlockData::Truncate(uint64_t size) {
  if (size < bytes_.size()) bytes_.resize(static_cast<size_t>(size));
  return true;
}

}  // namespace tape::sim
