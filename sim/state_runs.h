// The tape's runs as the drive's database keeps them: a row per run in the
// table `run`, read a chunk at a time as the tape is used.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/tape.h"

struct sqlite3;
struct sqlite3_stmt;

namespace tape::sim {

// The tape's runs in the table `run`, read a chunk at a time.
class DatabaseRuns : public RunSource {
 public:
  // A run that does not follow the one before it, or a failure to read,
  // throws std::runtime_error: a damaged row is refused, never followed.
  DatabaseRuns(sqlite3 *db, uint64_t objects);
  ~DatabaseRuns() override;
  DatabaseRuns(const DatabaseRuns &) = delete;
  DatabaseRuns &operator=(const DatabaseRuns &) = delete;

  void Load(size_t first, size_t count, std::vector<StoredRun> *runs) override;
  size_t IndexAt(uint64_t position, size_t below) override;

 private:
  static bool Follows(const StoredRun &before, const StoredRun &run);
  [[noreturn]] static void Damaged(const std::string &why);
  sqlite3_stmt *Prepare(const char *sql);

  sqlite3 *db_;
  uint64_t objects_;
  sqlite3_stmt *load_ = nullptr;
  sqlite3_stmt *index_ = nullptr;
};

}  // namespace tape::sim
