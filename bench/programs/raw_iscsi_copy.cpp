// What a user would run in place of ltoctl over iSCSI, at its fastest: a
// loop of the iSCSI library alone, one synchronous command at a time, of
// the block size ltoctl writes (256 KiB variable blocks), data straight
// from and into the program's own buffer.
//   raw_iscsi_copy write URL FILE         REWIND, FILE as blocks, a filemark
//   raw_iscsi_copy read URL FILE BLOCKS   REWIND, BLOCKS blocks into FILE,
//                                         each READ(6) asking the block's
//                                         size
//   raw_iscsi_copy read-longest URL FILE BLOCKS
//                                         the same, each READ(6) asking the
//                                         longest block READ BLOCK LIMITS
//                                         states, as a reader that does not
//                                         know the blocks' size must
// Exit status 0 when every step went as said.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "bench/raw_iscsi.h"

namespace {

constexpr unsigned kBlock = 262144;
// What READ(6) can ask.
constexpr unsigned kMostAsked = 0xFFFFFF;

// Fills Buffer from Fd as far as the file goes; -1 on an error.
ssize_t FillFrom(int fd, std::vector<unsigned char> &buffer) {
  size_t got = 0;
  while (got < buffer.size()) {
    const ssize_t n = read(fd, buffer.data() + got, buffer.size() - got);
    if (n < 0) return -1;
    if (n == 0) break;
    got += static_cast<size_t>(n);
  }
  return static_cast<ssize_t>(got);
}

bool WriteTo(int fd, const unsigned char *data, size_t length) {
  while (length > 0) {
    const ssize_t n = write(fd, data, length);
    if (n <= 0) return false;
    data += n;
    length -= static_cast<size_t>(n);
  }
  return true;
}

bool ToTape(bench::RawIscsi &raw, int fd) {
  std::vector<unsigned char> buffer(kBlock);
  if (!raw.Rewind()) return false;
  for (;;) {
    const ssize_t got = FillFrom(fd, buffer);
    if (got < 0) return false;
    if (got > 0 && !raw.WriteVariable(buffer.data(), static_cast<unsigned>(got))) return false;
    if (static_cast<size_t>(got) < buffer.size()) break;
  }
  return raw.WriteFilemark();
}

bool FromTape(bench::RawIscsi &raw, int fd, unsigned long blocks, bool longest) {
  const unsigned ask = longest ? raw.LongestBlock() : kBlock;
  if (ask < kBlock || ask > kMostAsked) return false;
  std::vector<unsigned char> buffer(ask);
  if (!raw.Rewind()) return false;
  for (unsigned long i = 0; i < blocks; i++) {
    if (!raw.ReadVariableInto(buffer.data(), ask)) return false;
    if (!WriteTo(fd, buffer.data(), kBlock)) return false;
  }
  return fsync(fd) == 0;
}

}  // namespace

int main(int argc, char **argv) {
  const std::string action = argc > 1 ? argv[1] : "";
  const bool writing = action == "write" && argc == 4;
  const bool reading = (action == "read" || action == "read-longest") && argc == 5;
  if (!writing && !reading) {
    (void)std::fputs("usage: raw_iscsi_copy write URL FILE | read|read-longest URL FILE BLOCKS\n",
                     stderr);
    return 2;
  }
  std::string error;
  const std::unique_ptr<bench::RawIscsi> raw = bench::OpenRawIscsi(argv[2], &error);
  if (!raw) {
    (void)std::fprintf(stderr, "raw_iscsi_copy: %s\n", error.c_str());
    return 1;
  }
  const int fd = writing ? open(argv[3], O_RDONLY | O_CLOEXEC)
                         : open(argv[3], O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    (void)std::fprintf(stderr, "raw_iscsi_copy: %s: %s\n", argv[3], std::strerror(errno));
    return 1;
  }
  const bool done =
      writing ? ToTape(*raw, fd)
              : FromTape(*raw, fd, std::strtoul(argv[4], nullptr, 10), action == "read-longest");
  (void)close(fd);
  return done ? 0 : 1;
}
