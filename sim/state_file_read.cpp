// A text state file read from disk a buffer at a time, and what quotes
// its words and the files' kinds in messages.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "sim/state_file.h"

namespace tape::sim {

std::string Printable(std::string_view text, size_t most) {
  std::string out;
  size_t shown = 0;
  for (size_t i = 0; i < text.size(); shown++) {
    if (shown == most) {
      out += "...";
      break;
    }
    const auto byte = static_cast<unsigned char>(text[i]);
    // A whole UTF-8 sequence that is not a C1 control character passes.
    const size_t length = byte >= 0xF5   ? 1
                          : byte >= 0xF0 ? 4
                          : byte >= 0xE0 ? 3
                          : byte >= 0xC2 ? 2
                                         : 1;
    bool whole = byte >= 0x20 && byte < 0x7F;
    if (length > 1 && i + length <= text.size()) {
      whole = true;
      for (size_t k = 1; k < length; k++) {
        whole = whole && (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
      }
      whole = whole && !(byte == 0xC2 && static_cast<unsigned char>(text[i + 1]) < 0xA0);
    }
    if (whole) {
      out.append(text.substr(i, length));
      i += length;
      continue;
    }
    static constexpr char kHex[] = "0123456789abcdef";
    out += "\\x";
    out += kHex[byte >> 4];
    out += kHex[byte & 0x0F];
    i++;
  }
  return out;
}

const char *KindOfFile(unsigned mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISLNK(mode)) return "a symbolic link";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

std::string SystemError(const std::string &what, const std::string &path) {
  return what + " " + Printable(path) + ": " + std::strerror(errno);
}

namespace {

const char *KindOf(mode_t mode) { return KindOfFile(mode); }

std::string NotRegular(const std::string &path, mode_t mode) {
  return "cannot use " + Printable(path) + ": not a regular file (" + KindOf(mode) + ")";
}

// Hands the parser every whole line of Text; Taken is how much of Text
// they were. Empty, or what is wrong with a line.
std::string FeedLines(StateFileParser &parser, std::string_view text, size_t *taken) {
  size_t start = 0;
  for (size_t newline; (newline = text.find('\n', start)) != std::string_view::npos;
       start = newline + 1) {
    if (std::string problem = parser.Line(text.substr(start, newline - start)); !problem.empty()) {
      return problem;
    }
  }
  *taken = start;
  return {};
}

// Reads the file a buffer at a time into Saved, the tape growing as its
// lines come: the text is never held whole, and a file over the limits is
// refused on the line that passes them.
bool ParseFile(int fd, const std::string &path, SavedDrive *saved, std::string *error) {
  StateFileParser parser;
  std::string buffer(size_t{65536}, '\0');
  size_t held = 0;  // bytes of a line begun in Buffer
  uint64_t total = 0;
  std::string problem;
  for (ssize_t n = -1; n != 0 && problem.empty();) {
    if (held == buffer.size()) {
      if (buffer.size() >= kMaxStateLineBytes) {
        problem = "a line is longer than " + std::to_string(kMaxStateLineBytes) + " bytes";
        break;
      }
      buffer.resize(buffer.size() * 2);
    }
    n = ::read(fd, buffer.data() + held, buffer.size() - held);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = SystemError("cannot read", path);
      return false;
    }
    total += static_cast<uint64_t>(n);
    if (total > kMaxStateFileBytes) {
      problem =
          "larger than " + std::to_string(kMaxStateFileBytes) + " bytes, more than any state file";
      break;
    }
    // What follows the last newline waits for the rest of its line, or is
    // the last line when the file ends.
    size_t taken = 0;
    const std::string_view text(buffer.data(), held + static_cast<size_t>(n));
    problem = n == 0 ? parser.Line(text) : FeedLines(parser, text, &taken);
    held = text.size() - taken;
    std::copy(text.begin() + static_cast<ptrdiff_t>(taken), text.end(), buffer.begin());
  }
  if (problem.empty()) problem = parser.Finish(saved);
  if (problem.empty()) return true;
  *error = Printable(path) + ": " + problem;
  return false;
}

}  // namespace

LoadOutcome LoadStateFile(const std::string &path, SavedDrive *saved, std::string *error) {
  // Only a regular file is opened: opening anything else may wait or act.
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return LoadOutcome::Missing;
    *error = SystemError("cannot open", path);
    return LoadOutcome::Failed;
  }
  if (!S_ISREG(info.st_mode)) {
    *error = NotRegular(path, info.st_mode);
    return LoadOutcome::Failed;
  }
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return LoadOutcome::Missing;
    *error = SystemError("cannot open", path);
    return LoadOutcome::Failed;
  }
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (!regular) *error = NotRegular(path, info.st_mode);
  const bool read = regular && ParseFile(fd, path, saved, error);
  ::close(fd);
  return read ? LoadOutcome::Loaded : LoadOutcome::Failed;
}

}  // namespace tape::sim
