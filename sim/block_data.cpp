#include "sim/block_data.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>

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

bool FileBlockData::RecordCut(uint64_t size) {
  if (cutPath_.empty() || size >= saved_ || (cut_ && *cut_ <= size)) return true;
  const int fd =
      ::open(cutPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  const std::string record = std::to_string(size) + "\n";
  const bool written =
      ::write(fd, record.data(), record.size()) == static_cast<ssize_t>(record.size()) &&
      ::fsync(fd) == 0;
  ::close(fd);
  if (written) cut_ = size;
  return written;
}

bool FileBlockData::Truncate(uint64_t size) {
  if (size >= size_) return true;
  // The record first: a cut it does not cover is never left behind.
  if (!RecordCut(size)) return false;
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) return false;
  size_ = size;
  return true;
}

bool FileBlockData::Flush() { return ::fsync(fd_) == 0; }

bool FileBlockData::Saved() {
  saved_ = size_;
  if (!cut_) return true;
  if (::unlink(cutPath_.c_str()) != 0 && errno != ENOENT) return false;
  cut_.reset();
  return true;
}

std::optional<uint64_t> FileBlockData::ReadCut(const std::string &cutPath) {
  const int fd = ::open(cutPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  std::array<char, 32> text{};
  struct stat info {};
  const ssize_t length =
      ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) ? ::read(fd, text.data(), text.size()) : -1;
  ::close(fd);
  uint64_t cut = 0;
  if (length <= 0) return length == 0 ? std::optional<uint64_t>(0) : std::nullopt;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + length, cut);
  // A record cut short says less than was cut: all the data is in doubt.
  if (ec != std::errc() || end == text.data() + length || *end != '\n') return 0;
  return cut;
}

}  // namespace tape::sim
