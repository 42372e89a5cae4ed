// The state file on disk: reading it without waiting on what is not a
// file, writing it so that nothing is torn or left behind, and one run at a
// time holding the drive.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <utility>
#include <vector>

#include "sim/block_data.h"
#include "sim/state_file.h"

namespace tape::sim {

namespace {

constexpr int kMostLinks = 40;
// A temporary is named after its state file with this and six characters
// mkostemp fills in: a name no user picks by chance.
constexpr std::string_view kTemporaryMark = ".lto-sim-temporary-";
constexpr size_t kTemporaryUnique = 6;
// While a temporary exists the lock file holds "saving INODE NAME": what a
// save cut short left is known by that record, made under the lock, and not
// by its name alone.
constexpr std::string_view kSavingRecord = "saving";
constexpr size_t kMostRecordBytes = 4096;
constexpr auto kLockPoll = std::chrono::milliseconds(20);

std::string SystemError(const std::string &what, const std::string &path) {
  return what + " " + Printable(path) + ": " + std::strerror(errno);
}

std::string DirectoryOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

std::string NameOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

const char *KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "a directory";
  if (S_ISFIFO(mode)) return "a FIFO";
  if (S_ISSOCK(mode)) return "a socket";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "a device";
  return "not a regular file";
}

std::string NotRegular(const std::string &path, mode_t mode) {
  return "cannot use " + Printable(path) + ": not a regular file (" + KindOf(mode) + ")";
}

// The file Path names once symbolic links are followed; a link that leads
// nowhere names the file it would lead to.
bool FollowLinks(const std::string &path, std::string *target, std::string *error) {
  std::string at = path;
  for (int hop = 0; hop < kMostLinks; hop++) {
    struct stat info {};
    if (::lstat(at.c_str(), &info) != 0 || !S_ISLNK(info.st_mode)) {
      *target = at;
      return true;
    }
    std::vector<char> link(4096);
    const ssize_t length = ::readlink(at.c_str(), link.data(), link.size());
    if (length < 0 || static_cast<size_t>(length) == link.size()) {
      *error = SystemError("cannot follow the link", at);
      return false;
    }
    const std::string next(link.data(), static_cast<size_t>(length));
    at = next.front() == '/' ? next : DirectoryOf(at) + "/" + next;
  }
  *error = "cannot use " + Printable(path) + ": too many symbolic links";
  return false;
}

mode_t CurrentUmask() {
  const mode_t mask = ::umask(0);
  ::umask(mask);
  return mask;
}

// The record in the lock file Journal (-1: none) of the temporary being
// written; an empty record once there is none.
void RecordSaving(int journal, const std::string &name, ino_t inode) {
  if (journal < 0) return;
  const std::string record = name.empty() ? std::string()
                                          : std::string(kSavingRecord) + " " +
                                                std::to_string(inode) + " " + NameOf(name) + "\n";
  if (::ftruncate(journal, 0) != 0) return;
  // A record that could not be written leaves at worst a file behind.
  (void)!::pwrite(journal, record.data(), record.size(), 0);
}

// A new file beside Target that only this process writes; it is removed
// unless it has been renamed into place. With a lock file as Journal, the
// file is recorded there while it exists.
class Temporary {
 public:
  explicit Temporary(int journal = -1) : journal_(journal) {}
  ~Temporary() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) {
      ::unlink(name_.c_str());
      RecordSaving(journal_, {}, 0);
    }
  }
  Temporary(const Temporary &) = delete;
  Temporary &operator=(const Temporary &) = delete;

  bool Create(const std::string &target, std::string *error) {
    std::string pattern = target + std::string(kTemporaryMark) + std::string(kTemporaryUnique, 'X');
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
      *error = SystemError("cannot create a file in", DirectoryOf(target));
      return false;
    }
    name_ = pattern;
    struct stat made {};
    if (::fstat(fd_, &made) == 0) RecordSaving(journal_, name_, made.st_ino);
    return MatchTarget(target, error);
  }

  // Writes the state a buffer at a time, so that its text is never held
  // whole, then flushes the file.
  bool Write(const Profile &profile, const DriveState &state, std::string *error) {
    std::string buffer;
    buffer.reserve(kWriteBuffer);
    bool written = true;
    WriteStateFile(profile, state, [&](std::string_view line) {
      buffer += line;
      if (buffer.size() >= kWriteBuffer - kMaxLine) {
        written = written && WriteAll(buffer, error);
        buffer.clear();
      }
    });
    if (!written || !WriteAll(buffer, error)) return false;
    const int flushed = ::fsync(fd_);
    const int closed = ::close(fd_);
    fd_ = -1;
    if (flushed != 0 || closed != 0) {
      *error = SystemError("cannot write", name_);
      return false;
    }
    return true;
  }

  // Renames the file over Target and flushes the directory, so that the
  // rename outlives a power loss.
  bool Replace(const std::string &target, std::string *error) {
    if (::rename(name_.c_str(), target.c_str()) != 0) {
      *error = SystemError("cannot replace", target);
      return false;
    }
    name_.clear();
    RecordSaving(journal_, {}, 0);
    const std::string directory = DirectoryOf(target);
    const int fd = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const bool flushed = fd >= 0 && ::fsync(fd) == 0;
    if (!flushed) *error = SystemError("cannot flush the directory", directory);
    if (fd >= 0) ::close(fd);
    return flushed;
  }

 private:
  // The permissions and owner the file at Target has, or those a new file
  // gets.
  bool MatchTarget(const std::string &target, std::string *error) {
    struct stat old {};
    if (::stat(target.c_str(), &old) != 0) {
      if (errno != ENOENT) {
        *error = SystemError("cannot examine", target);
        return false;
      }
      if (::fchmod(fd_, 0666 & ~CurrentUmask()) != 0) {
        *error = SystemError("cannot set the permissions of", name_);
        return false;
      }
      return true;
    }
    if (!S_ISREG(old.st_mode)) {
      *error = NotRegular(target, old.st_mode);
      return false;
    }
    struct stat made {};
    if (::fstat(fd_, &made) != 0) {
      *error = SystemError("cannot examine", name_);
      return false;
    }
    if ((made.st_uid != old.st_uid || made.st_gid != old.st_gid) &&
        ::fchown(fd_, old.st_uid, old.st_gid) != 0) {
      *error = SystemError("cannot keep the owner of", target);
      return false;
    }
    if (::fchmod(fd_, old.st_mode & 07777) != 0) {
      *error = SystemError("cannot keep the permissions of", target);
      return false;
    }
    return true;
  }

  static constexpr size_t kWriteBuffer = 65536;
  static constexpr size_t kMaxLine = 256;

  bool WriteAll(std::string_view text, std::string *error) {
    while (!text.empty()) {
      const ssize_t n = ::write(fd_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *error = SystemError("cannot write", name_);
        return false;
      }
      text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
  }

  int journal_;
  int fd_ = -1;
  std::string name_;
};

// Whether Name has the form of a temporary of the state file named Base.
bool IsTemporaryOf(std::string_view name, std::string_view base) {
  if (!name.starts_with(base)) return false;
  name.remove_prefix(base.size());
  if (!name.starts_with(kTemporaryMark)) return false;
  name.remove_prefix(kTemporaryMark.size());
  return name.size() == kTemporaryUnique &&
         std::all_of(name.begin(), name.end(), [](char c) { return std::isalnum(c) != 0; });
}

// What a save that was cut short left beside Target: the temporary the lock
// file Lock records, if it is still the very file that was made (same name,
// same inode, a regular file of this user). Only the holder of the lock
// saves, so such a file is left over; a file the record does not name is
// never touched.
void RemoveLeftover(int lock, const std::string &target) {
  std::array<char, kMostRecordBytes> buffer{};
  const ssize_t length = ::pread(lock, buffer.data(), buffer.size(), 0);
  if (length <= 0) return;
  std::string_view record(buffer.data(), static_cast<size_t>(length));
  if (!record.starts_with(std::string(kSavingRecord) + " ") || !record.ends_with('\n')) return;
  record.remove_prefix(kSavingRecord.size() + 1);
  record.remove_suffix(1);
  const size_t space = record.find(' ');
  uint64_t inode = 0;
  const auto [end, ec] = std::from_chars(record.data(), record.data() + space, inode);
  const std::string_view name = space == std::string_view::npos ? "" : record.substr(space + 1);
  if (ec != std::errc() || end != record.data() + space || !IsTemporaryOf(name, NameOf(target))) {
    return;
  }
  const std::string path = DirectoryOf(target) + "/" + std::string(name);
  struct stat info {};
  if (::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_ino == inode &&
      info.st_uid == ::geteuid()) {
    ::unlink(path.c_str());
  }
  RecordSaving(lock, {}, 0);
}

bool SaveWith(int journal, const std::string &path, const Profile &profile, const DriveState &state,
              std::string *error) {
  const std::string reason = UnsavableReason(state);
  if (!reason.empty()) {
    *error = "cannot save " + Printable(path) + ": " + reason;
    return false;
  }
  std::string target;
  if (!FollowLinks(path, &target, error)) return false;
  Temporary temporary(journal);
  return temporary.Create(target, error) && temporary.Write(profile, state, error) &&
         temporary.Replace(target, error);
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

bool SaveStateFile(const std::string &path, const Profile &profile, const DriveState &state,
                   std::string *error) {
  return SaveWith(-1, path, profile, state, error);
}

std::string StateStore::LockPath(const std::string &path) {
  std::string target, error;
  if (!FollowLinks(path, &target, &error)) target = path;
  return target + ".lock";
}

bool StateStore::Lock(std::chrono::milliseconds wait, Problem *problem, std::string *error) {
  const std::string lock = target_ + ".lock";
  // The lock file records the temporary of a save under way; a lock file
  // this user may only read still locks, and then records nothing.
  constexpr int kLockFlags = O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  lock_ = ::open(lock.c_str(), O_RDWR | kLockFlags, 0666);
  journal_ = lock_;
  if (lock_ < 0 && errno == EACCES) {
    lock_ = ::open(lock.c_str(), O_RDONLY | kLockFlags, 0666);
    journal_ = -1;
  }
  if (lock_ < 0) {
    *error = SystemError("cannot lock the drive: cannot open", lock);
    return false;
  }
  struct stat info {};
  if (::fstat(lock_, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = NotRegular(lock, info.st_mode);
    return false;
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(lock_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      *error = SystemError("cannot lock", lock);
      return false;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      *problem = Problem::Busy;
      *error = "the simulated drive in " + Printable(path_) +
               " is busy: another run is using it (waited " + std::to_string(wait.count()) + " ms)";
      return false;
    }
    std::this_thread::sleep_for(kLockPoll);
  }
  return true;
}

bool StateStore::CanKeep(std::string *error) const {
  struct stat info {};
  if (loaded_ && (::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0 ||
                  ::stat(target_.c_str(), &info) != 0 || (info.st_mode & 0222) == 0)) {
    *error = Printable(path_) +
             " is read-only: the drive's state could not be kept (make it writable, or use a "
             "copy)";
    return false;
  }
  Temporary probe(journal_);
  if (!probe.Create(target_, error)) {
    *error = "the drive's state could not be kept: " + *error;
    return false;
  }
  return true;
}

std::unique_ptr<StateStore> StateStore::Open(const std::string &path, Problem *problem,
                                             std::string *error, std::chrono::milliseconds wait) {
  *problem = Problem::Unusable;
  std::unique_ptr<StateStore> store(new StateStore());
  store->path_ = path;
  if (!FollowLinks(path, &store->target_, error)) return nullptr;
  const std::string &target = store->target_;
  // Nothing is made beside what is not a state file.
  struct stat info {};
  if (::stat(target.c_str(), &info) == 0 && !S_ISREG(info.st_mode)) {
    *error = NotRegular(path, info.st_mode);
    return nullptr;
  }

  if (!store->Lock(wait, problem, error)) return nullptr;
  if (store->journal_ >= 0) RemoveLeftover(store->journal_, target);
  SavedDrive saved;
  switch (LoadStateFile(path, &saved, error)) {
    case LoadOutcome::Loaded:
      store->Keep(saved.profile, saved.state);
      store->loaded_ = std::move(saved);
      break;
    case LoadOutcome::Missing:
      break;
    case LoadOutcome::Failed:
      return nullptr;
  }

  // Whether the state can be kept is known before the drive is used.
  if (!store->CanKeep(error) || !store->OpenData(error)) return nullptr;
  *problem = Problem::None;
  return store;
}

std::string StateStore::DataPath(const std::string &path) {
  std::string target, error;
  if (!FollowLinks(path, &target, &error)) target = path;
  return target + ".data";
}

namespace {

// The blocks whose data lay past Cut bytes of the data file are gone, as
// after a power loss while the tape was written over: the tape ends before
// them.
void CutTape(DriveState &state, uint64_t cut) {
  Tape &tape = state.tape;
  const uint64_t whole = state.dataFrom + std::min(cut, tape.Bytes() - state.dataFrom);
  // The most objects that end within the bytes whose data is whole.
  uint64_t low = 0, high = tape.Objects();
  while (low < high) {
    const uint64_t middle = low + (high - low + 1) / 2;
    if (tape.BytesBefore(middle) <= whole) {
      low = middle;
    } else {
      high = middle - 1;
    }
  }
  tape.Truncate(low);
  state.position = std::min(state.position, low);
}

// Opens the data file at Path: a regular file, as private as the state file
// at Target. -1, with Error set, when it cannot be used.
int OpenDataFile(const std::string &path, const std::string &target, uint64_t *size,
                 std::string *error) {
  constexpr int kFlags = O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  const int fd = ::open(path.c_str(), kFlags, 0666);
  if (fd < 0) {
    *error = SystemError("the drive's data could not be kept: cannot open", path);
    return -1;
  }
  struct stat info {};
  struct stat state {};
  if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = NotRegular(path, info.st_mode);
  } else if (::stat(target.c_str(), &state) == 0 &&
             (info.st_mode & 07777) != (state.st_mode & 07777) &&
             ::fchmod(fd, state.st_mode & 07777) != 0) {
    *error = SystemError("cannot keep the permissions of", path);
  } else {
    *size = static_cast<uint64_t>(info.st_size);
    return fd;
  }
  ::close(fd);
  return -1;
}

}  // namespace

bool StateStore::OpenData(std::string *error) {
  const std::string path = target_ + ".data";
  const std::string cutPath = target_ + ".data-cut";
  // A run that cut the data and ended before it saved: what the saved tape
  // held past the cut is gone.
  const std::optional<uint64_t> cut = FileBlockData::ReadCut(cutPath);
  if (cut && loaded_) CutTape(loaded_->state, *cut);
  uint64_t size = 0;
  const int fd = OpenDataFile(path, target_, &size, error);
  if (fd < 0) return false;
  // Bytes past what the saved tape has data for were appended by a run that
  // did not save: they belong to no block.
  const uint64_t expected = loaded_ ? loaded_->state.tape.Bytes() - loaded_->state.dataFrom : 0;
  if (size > expected) {
    if (::ftruncate(fd, static_cast<off_t>(expected)) != 0) {
      *error = SystemError("cannot cut", path);
      ::close(fd);
      return false;
    }
    size = expected;
  }
  data_ = std::make_shared<FileBlockData>(fd, path, size, cutPath, cut);
  return true;
}

Profile StateStore::NewUnit(Profile profile) const {
  std::string where = target_;
  if (char *resolved = ::realpath(DirectoryOf(target_).c_str(), nullptr)) {
    where = std::string(resolved) + "/" + NameOf(target_);
    ::free(resolved);  // NOLINT(cppcoreguidelines-no-malloc): realpath's own allocation
  }
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a
  for (const char c : where) hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ULL;
  profile.serialNumber = static_cast<uint32_t>(hash % (kSerialNumbers - 1)) + 1;
  return profile;
}

StateStore::~StateStore() {
  if (lock_ >= 0) ::close(lock_);
}

void StateStore::Keep(const Profile &profile, DriveState &state) {
  Tape tape = std::exchange(state.tape, Tape{});
  kept_ = SavedDrive{profile, state};
  keptRevision_ = tape.Revision();
  keptFingerprint_ = tape.Fingerprint();
  state.tape = std::move(tape);
}

std::optional<SavedDrive> StateStore::TakeLoaded() { return std::exchange(loaded_, std::nullopt); }

bool StateStore::Save(const Profile &profile, DriveState &state, std::string *error) {
  Tape tape = std::exchange(state.tape, Tape{});
  const bool same = kept_ && kept_->profile == profile && kept_->state == state &&
                    (tape.Revision() == keptRevision_ || tape.Fingerprint() == keptFingerprint_);
  state.tape = std::move(tape);
  // The data reaches the disk before a state that says it is there; a
  // block written over with the same length leaves the state as it was.
  if (data_ && !data_->Flush()) {
    *error = SystemError("cannot write", data_->Where());
    return false;
  }
  if (!same && !SaveWith(journal_, path_, profile, state, error)) return false;
  if (data_ && !data_->Saved()) {
    *error = SystemError("cannot remove", target_ + ".data-cut");
    return false;
  }
  if (same) return true;
  Keep(profile, state);
  return true;
}

}  // namespace tape::sim
