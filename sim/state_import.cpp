// A text state file of an earlier version made the drive's database.
#include "sim/state_import.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <vector>

#include "sim/state_file.h"
#include "sim/state_store.h"

namespace tape::sim {

std::string DirectoryOf(const std::string &path) {
  const size_t slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return slash == 0 ? "/" : path.substr(0, slash);
}

namespace {

// The rename into Path outlives a power loss.
void SyncDirectoryOf(const std::string &path) {
  const std::string directory = DirectoryOf(path);
  const int dir = ::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    (void)::fsync(dir);
    ::close(dir);
  }
}

// The bytes of the blocks an earlier version kept in the file at DataPath,
// as far as State's tape has data, into Data.
bool CopyOldData(const std::string &dataPath, const DriveState &state, BlockData &data,
                 std::string *error) {
  const int fd = ::open(dataPath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return true;  // none kept
  struct stat info {};
  bool copied = true;
  if (::fstat(fd, &info) == 0 && S_ISREG(info.st_mode)) {
    const uint64_t want = state.tape.Bytes() - state.dataFrom;
    std::vector<uint8_t> buffer(size_t{1} << 20);
    for (uint64_t at = 0; copied && at < want;) {
      const ssize_t n = ::read(fd, buffer.data(),
                               static_cast<size_t>(std::min<uint64_t>(buffer.size(), want - at)));
      if (n <= 0) break;  // what is missing reads as missing
      copied = data.Append(at, std::span(buffer).first(static_cast<size_t>(n)));
      at += static_cast<uint64_t>(n);
    }
  }
  ::close(fd);
  if (!copied) *error = data.Problem();
  return copied;
}

// A text state file at Path is made a database beside it, then put in its
// place, the text kept under another name: a run that stops on the way
// leaves the text as it was, and the next run imports it again.
}  // namespace

bool ImportTextStateFile(const std::string &path, std::string *notice, std::string *error) {
  const std::string backup = path + StateStore::kTextBackup;
  const std::string building = path + ".importing";
  struct stat text {};
  struct stat kept {};
  if (::stat(path.c_str(), &text) != 0) {
    *error = SystemError("cannot examine", path);
    return false;
  }
  if (::lstat(backup.c_str(), &kept) == 0 && kept.st_ino != text.st_ino) {
    *error = "cannot import the text state file " + Printable(path) + ": " + Printable(backup) +
             " exists (move it away)";
    return false;
  }
  SavedDrive saved;
  if (LoadStateFile(path, &saved, error) != LoadOutcome::Loaded) return false;
  // What an import that stopped made, by this very name, goes first.
  struct stat left {};
  if (::lstat(building.c_str(), &left) == 0 && S_ISREG(left.st_mode)) ::unlink(building.c_str());
  ::unlink((building + "-journal").c_str());
  {
    StateStore::Problem problem{};
    std::unique_ptr<StateStore> store = StateStore::Open(building, &problem, error);
    if (store == nullptr) return false;
    if (!CopyOldData(path + ".data", saved.state, *store->Data(), error)) return false;
    if (!store->Save(saved.profile, saved.state, error)) return false;
  }
  if (::link(path.c_str(), backup.c_str()) != 0 && errno != EEXIST) {
    *error = SystemError("cannot keep the text state file as", backup);
    return false;
  }
  if (::rename(building.c_str(), path.c_str()) != 0) {
    *error = SystemError("cannot put the imported database in place of", path);
    return false;
  }
  SyncDirectoryOf(path);
  *notice = Printable(path) +
            " was a text state file of an earlier version: imported into a database; the text "
            "is kept as " +
            Printable(backup);
  return true;
}

}  // namespace tape::sim
