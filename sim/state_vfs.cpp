// The files of the drive's database as SQLite opens them: the system's
// own, but that a journal which is a link or not a plain file is refused,
// written pages are handed to the disk as they come, and a test seam can
// kill the process at any write.
#include "sim/state_vfs.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <utility>

#include "sim/state_file.h"

namespace tape::sim {

namespace {

constexpr const char *kVfsName = "lto-sim";

// The journal is SQLite's own file beside the database: one that is a link,
// or not a plain file, was not made by it, and is never opened, so that
// nothing is written through it into another file or waits on a FIFO.
std::mutex refusalLock;
std::string refusal;  // why the last journal was refused

void RefuseJournal(const char *name, const struct stat &info) {
  const std::lock_guard<std::mutex> hold(refusalLock);
  refusal = "cannot use the journal " + Printable(name) + ": " +
            (S_ISREG(info.st_mode) ? std::string("a hard link to another file")
                                   : std::string(KindOfFile(info.st_mode))) +
            ", not a journal of the drive's database (move it away)";
}

}  // namespace

std::string TakeJournalRefusal() {
  const std::lock_guard<std::mutex> hold(refusalLock);
  return std::exchange(refusal, std::string());
}

namespace {

// A test seam: with LTO_SIM_KILL_AT=N in the environment, the process is
// killed at its Nth write, truncation, flush or removal of a file of the
// database, before it is made, as a power loss or kill -9 would stop it.
std::atomic<long> writesLeft{0};

void MaybeKilled() {
  if (writesLeft.load() > 0 && writesLeft.fetch_sub(1) == 1) {
    (void)std::raise(SIGKILL);
  }
}

struct SeamFile {
  sqlite3_file base;
  sqlite3_file *real;
};

sqlite3_file *Real(sqlite3_file *file) { return reinterpret_cast<SeamFile *>(file)->real; }

int SeamClose(sqlite3_file *f) { return Real(f)->pMethods->xClose(Real(f)); }
int SeamRead(sqlite3_file *f, void *out, int n, sqlite3_int64 at) {
  return Real(f)->pMethods->xRead(Real(f), out, n, at);
}
int SeamWrite(sqlite3_file *f, const void *in, int n, sqlite3_int64 at) {
  MaybeKilled();
  return Real(f)->pMethods->xWrite(Real(f), in, n, at);
}
int SeamTruncate(sqlite3_file *f, sqlite3_int64 size) {
  MaybeKilled();
  return Real(f)->pMethods->xTruncate(Real(f), size);
}
int SeamSync(sqlite3_file *f, int flags) {
  MaybeKilled();
  return Real(f)->pMethods->xSync(Real(f), flags);
}
int SeamFileSize(sqlite3_file *f, sqlite3_int64 *size) {
  return Real(f)->pMethods->xFileSize(Real(f), size);
}
int SeamLock(sqlite3_file *f, int level) { return Real(f)->pMethods->xLock(Real(f), level); }
int SeamUnlock(sqlite3_file *f, int level) { return Real(f)->pMethods->xUnlock(Real(f), level); }
int SeamCheckReserved(sqlite3_file *f, int *out) {
  return Real(f)->pMethods->xCheckReservedLock(Real(f), out);
}
int SeamFileControl(sqlite3_file *f, int op, void *arg) {
  return Real(f)->pMethods->xFileControl(Real(f), op, arg);
}
int SeamSectorSize(sqlite3_file *f) { return Real(f)->pMethods->xSectorSize(Real(f)); }
int SeamCharacteristics(sqlite3_file *f) {
  return Real(f)->pMethods->xDeviceCharacteristics(Real(f));
}

// No shared memory and no mapping: the database keeps a rollback journal.
const sqlite3_io_methods kSeamMethods = {1,
                                         SeamClose,
                                         SeamRead,
                                         SeamWrite,
                                         SeamTruncate,
                                         SeamSync,
                                         SeamFileSize,
                                         SeamLock,
                                         SeamUnlock,
                                         SeamCheckReserved,
                                         SeamFileControl,
                                         SeamSectorSize,
                                         SeamCharacteristics,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr,
                                         nullptr};

sqlite3_vfs *Base(sqlite3_vfs *vfs) { return static_cast<sqlite3_vfs *>(vfs->pAppData); }

int SeamOpen(sqlite3_vfs *vfs, sqlite3_filename name, sqlite3_file *file, int flags,
             int *outFlags) {
  constexpr int kJournals = SQLITE_OPEN_MAIN_JOURNAL | SQLITE_OPEN_SUPER_JOURNAL | SQLITE_OPEN_WAL;
  struct stat info {};
  if (name != nullptr && (flags & kJournals) != 0 && ::lstat(name, &info) == 0 &&
      (!S_ISREG(info.st_mode) || info.st_nlink != 1)) {
    RefuseJournal(name, info);
    file->pMethods = nullptr;
    return SQLITE_CANTOPEN;
  }
  auto *seam = reinterpret_cast<SeamFile *>(file);
  seam->real = reinterpret_cast<sqlite3_file *>(seam + 1);
  const int opened = Base(vfs)->xOpen(Base(vfs), name, seam->real, flags, outFlags);
  seam->base.pMethods = seam->real->pMethods != nullptr ? &kSeamMethods : nullptr;
  return opened;
}

int SeamDelete(sqlite3_vfs *vfs, const char *name, int syncDirectory) {
  MaybeKilled();
  return Base(vfs)->xDelete(Base(vfs), name, syncDirectory);
}

// Pages written are handed to the disk as they come, a few MiB at a time,
// so that the flush at commit finds little left to write: a long write then
// streams to the disk rather than waiting for all of it at its end. This
// only starts the writing; what is durable is still what SQLite syncs, in
// its order.
using Pwrite = ssize_t (*)(int, const void *, size_t, off_t);
Pwrite systemPwrite = nullptr;
constexpr off_t kWritebackBatch = off_t{8} << 20;

struct Unflushed {
  int fd = -1;
  off_t bytes = 0;  // written to Fd since its writing was last started
};
thread_local Unflushed unflushed;

ssize_t PwriteStreamed(int fd, const void *bytes, size_t count, off_t at) {
  const ssize_t written = systemPwrite(fd, bytes, count, at);
  if (written <= 0) return written;
  if (unflushed.fd != fd) unflushed = Unflushed{fd, 0};
  unflushed.bytes += written;
  if (unflushed.bytes >= kWritebackBatch) {
    (void)::sync_file_range(fd, 0, 0, SYNC_FILE_RANGE_WRITE);
    unflushed.bytes = 0;
  }
  return written;
}

// The system's writes of every database file go through PwriteStreamed.
void StreamWrites(sqlite3_vfs *base) {
  if (base->iVersion < 3 || base->xGetSystemCall == nullptr) return;
  systemPwrite = reinterpret_cast<Pwrite>(base->xGetSystemCall(base, "pwrite64"));
  if (systemPwrite != nullptr) {
    base->xSetSystemCall(base, "pwrite64", reinterpret_cast<sqlite3_syscall_ptr>(PwriteStreamed));
  }
}

}  // namespace

const char *DatabaseVfs() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (const char *kill = std::getenv("LTO_SIM_KILL_AT")) {
      writesLeft = std::strtol(kill, nullptr, 10);
    }
    sqlite3_vfs *base = sqlite3_vfs_find(nullptr);
    StreamWrites(base);
    static sqlite3_vfs vfs = *base;
    vfs.iVersion = std::min(base->iVersion, 3);
    vfs.szOsFile = static_cast<int>(sizeof(SeamFile)) + base->szOsFile;
    vfs.zName = kVfsName;
    vfs.pAppData = base;
    vfs.xOpen = SeamOpen;
    vfs.xDelete = SeamDelete;
    sqlite3_vfs_register(&vfs, 0);
  });
  return kVfsName;
}

}  // namespace tape::sim
