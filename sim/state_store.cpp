// The state file on disk: reading it without waiting on what is not a
// file, writing it so that nothing is torn or left behind, and one run at a
// time holding the drive.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <thread>
#include <vector>

#include "sim/state_file.h"

namespace tape::sim {

namespace {

constexpr int kMostLinks = 40;
constexpr std::string_view kTemporaryMark = ".saving-";
constexpr size_t kTemporaryUnique = 6;                  // the characters mkostemp fills in
constexpr std::string_view kOldTemporaryMark = ".tmp";  // then a process id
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

// A new file beside Target that only this process writes; it is removed
// unless it has been renamed into place.
class Temporary {
 public:
  ~Temporary() {
    if (fd_ >= 0) ::close(fd_);
    if (!name_.empty()) ::unlink(name_.c_str());
  }

  bool Create(const std::string &target, std::string *error) {
    std::string pattern = target + std::string(kTemporaryMark) + std::string(kTemporaryUnique, 'X');
    fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
    if (fd_ < 0) {
      *error = SystemError("cannot create a file in", DirectoryOf(target));
      return false;
    }
    name_ = pattern;
    return MatchTarget(target, error);
  }

  bool Write(std::string_view text, std::string *error) {
    while (!text.empty()) {
      const ssize_t n = ::write(fd_, text.data(), text.size());
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        *error = SystemError("cannot write", name_);
        return false;
      }
      text.remove_prefix(static_cast<size_t>(n));
    }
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

  int fd_ = -1;
  std::string name_;
};

// A temporary file this program makes for the state file named Base: the
// one it makes now, or the one earlier versions made.
bool IsTemporaryOf(std::string_view name, std::string_view base) {
  if (name.size() <= base.size() || name.substr(0, base.size()) != base) return false;
  std::string_view rest = name.substr(base.size());
  auto all = [](std::string_view text, auto accept) {
    for (char c : text) {
      if (!accept(static_cast<unsigned char>(c))) return false;
    }
    return !text.empty();
  };
  if (rest.starts_with(kTemporaryMark)) {
    rest.remove_prefix(kTemporaryMark.size());
    return rest.size() == kTemporaryUnique && all(rest, [](int c) { return std::isalnum(c); });
  }
  if (rest.starts_with(kOldTemporaryMark)) {
    rest.remove_prefix(kOldTemporaryMark.size());
    return all(rest, [](int c) { return std::isdigit(c); });
  }
  return false;
}

// What a save that was cut short left beside Target. Only the holder of
// the lock saves, so every such file is left over.
void RemoveLeftovers(const std::string &target) {
  DIR *directory = ::opendir(DirectoryOf(target).c_str());
  if (directory == nullptr) return;
  const std::string base = NameOf(target);
  const int fd = ::dirfd(directory);
  while (const dirent *entry = ::readdir(directory)) {
    if (!IsTemporaryOf(entry->d_name, base)) continue;
    struct stat info {};
    if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode) &&
        info.st_uid == ::geteuid()) {
      ::unlinkat(fd, entry->d_name, 0);
    }
  }
  ::closedir(directory);
}

bool ReadAll(int fd, const std::string &path, std::string *text, std::string *error) {
  char chunk[65536];
  for (;;) {
    const ssize_t n = ::read(fd, chunk, sizeof(chunk));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      *error = SystemError("cannot read", path);
      return false;
    }
    if (n == 0) return true;
    if (text->size() + static_cast<size_t>(n) > kMaxStateFileBytes) {
      *error = Printable(path) + ": larger than " + std::to_string(kMaxStateFileBytes) +
               " bytes, more than any state file";
      return false;
    }
    text->append(chunk, static_cast<size_t>(n));
  }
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
  std::string text;
  const bool regular = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode);
  if (!regular) *error = NotRegular(path, info.st_mode);
  const bool read = regular && ReadAll(fd, path, &text, error);
  ::close(fd);
  if (!read) return LoadOutcome::Failed;
  std::string problem;
  if (!ParseStateFile(text, saved, &problem)) {
    *error = Printable(path) + ": " + problem;
    return LoadOutcome::Failed;
  }
  return LoadOutcome::Loaded;
}

bool SaveStateFile(const std::string &path, const Profile &profile, const DriveState &state,
                   std::string *error) {
  const std::string reason = UnsavableReason(state);
  if (!reason.empty()) {
    *error = "cannot save " + Printable(path) + ": " + reason;
    return false;
  }
  std::string target;
  if (!FollowLinks(path, &target, error)) return false;
  Temporary temporary;
  return temporary.Create(target, error) &&
         temporary.Write(FormatStateFile(profile, state), error) &&
         temporary.Replace(target, error);
}

std::string StateStore::LockPath(const std::string &path) {
  std::string target, error;
  if (!FollowLinks(path, &target, &error)) target = path;
  return target + ".lock";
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

  const std::string lock = target + ".lock";
  store->lock_ = ::open(lock.c_str(),
                        O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
  if (store->lock_ < 0) {
    *error = SystemError("cannot lock the drive: cannot open", lock);
    return nullptr;
  }
  if (::fstat(store->lock_, &info) != 0 || !S_ISREG(info.st_mode)) {
    *error = NotRegular(lock, info.st_mode);
    return nullptr;
  }
  const auto deadline = std::chrono::steady_clock::now() + wait;
  while (::flock(store->lock_, LOCK_EX | LOCK_NB) != 0) {
    if (errno == EINTR) continue;
    if (errno != EWOULDBLOCK) {
      *error = SystemError("cannot lock", lock);
      return nullptr;
    }
    if (std::chrono::steady_clock::now() >= deadline) {
      *problem = Problem::Busy;
      *error = "the simulated drive in " + Printable(path) +
               " is busy: another run is using it (waited " + std::to_string(wait.count()) + " ms)";
      return nullptr;
    }
    std::this_thread::sleep_for(kLockPoll);
  }

  RemoveLeftovers(target);
  SavedDrive saved;
  switch (LoadStateFile(path, &saved, error)) {
    case LoadOutcome::Loaded:
      store->loaded_ = std::move(saved);
      break;
    case LoadOutcome::Missing:
      break;
    case LoadOutcome::Failed:
      return nullptr;
  }

  // Whether the state can be kept is known before the drive is used.
  if (store->loaded_ && (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 ||
                         ::stat(target.c_str(), &info) != 0 || (info.st_mode & 0222) == 0)) {
    *error = Printable(path) +
             " is read-only: the drive's state could not be kept (make it writable, or use a "
             "copy)";
    return nullptr;
  }
  Temporary probe;
  if (!probe.Create(target, error)) {
    *error = "the drive's state could not be kept: " + *error;
    return nullptr;
  }
  *problem = Problem::None;
  return store;
}

StateStore::~StateStore() {
  if (lock_ >= 0) ::close(lock_);
}

bool StateStore::Save(const Profile &profile, const DriveState &state, std::string *error) {
  if (loaded_ && loaded_->profile == profile && loaded_->state == state) return true;
  if (!SaveStateFile(path_, profile, state, error)) return false;
  loaded_ = SavedDrive{profile, state};
  return true;
}

}  // namespace tape::sim
