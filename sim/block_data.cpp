#include "sim/block_data.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace tape::sim {

void Fill(uint64_t offset, std::span<uint8_t> out) {
  // The pattern repeats every 251 bytes: lay one period, then copy it.
  constexpr size_t kPeriod = 251;
  const size_t first = std::min(out.size(), kPeriod);
  for (size_t i = 0; i < first; i++) out[i] = FillByte(offset + i);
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

bool MemoryBlockData::Append(std::span<const uint8_t> bytes) {
  bytes_.insert(bytes_.end(), bytes.begin(), bytes.end());
  return true;
}

bool MemoryBlockData::Truncate(uint64_t size) {
  if (size < bytes_.size()) bytes_.resize(static_cast<size_t>(size));
  return true;
}

FileBlockData::~FileBlockData() {
  if (fd_ >= 0) ::close(fd_);
}

size_t FileBlockData::Read(uint64_t offset, std::span<uint8_t> out) {
  size_t done = 0;
  while (done < out.size() && offset + done < size_) {
    const size_t want =
        static_cast<size_t>(std::min<uint64_t>(out.size() - done, size_ - offset - done));
    const ssize_t n = ::pread(fd_, out.data() + done, want, static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // the file is shorter than it was: the rest is missing
    done += static_cast<size_t>(n);
  }
  return done;
}

bool FileBlockData::Append(std::span<const uint8_t> bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n =
        ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(size_ + done));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // Nothing half kept: what went in is taken back out.
      (void)!::ftruncate(fd_, static_cast<off_t>(size_));
      return false;
    }
    done += static_cast<size_t>(n);
  }
  size_ += bytes.size();
  return true;
}

bool FileBlockData::Truncate(uint64_t size) {
  if (size >= size_) return true;
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return false;
  size_ = size;
  return true;
}

bool FileBlockData::Flush() { return ::fsync(fd_) == 0; }

}  // namespace tape::sim
