/*
 * Serves the tape's runs from the table run a chunk at a time and finds the run holding an object.
 * Both statements are prepared once, kept for the object's life, and reset before and after each
 * use, so every call leaves them ready for the next. Every loaded row is checked against the one
 * before it, and a bad or missing row, or a SQLite failure, throws std::runtime_error through
 * Damaged instead of returning.
 */
#include "sim/state_runs.h"

#include <sqlite3.h>

#include <algorithm>
#include <stdexcept>

#include "sim/state_file.h"

namespace tape::sim {

// Objects is the tape's object count: each loaded run must start below it.
DatabaseRuns::DatabaseRuns(sqlite3 *db, uint64_t objects) : db_(db), objects_(objects) {
  load_ = Prepare(
      "SELECT idx, start, bytes_before, filemarks_before, kind, length FROM run WHERE idx >= ?1 "
      "ORDER BY idx LIMIT ?2");
  index_ = Prepare("SELECT idx FROM run WHERE start <= ?1 ORDER BY start DESC LIMIT 1");
}

DatabaseRuns::~DatabaseRuns() {
  sqlite3_finalize(load_);
  sqlite3_finalize(index_);
}

// Rows must arrive with idx first, first+1, and so on: with first 10 and count 3, only rows 10 and
// 11 leave expected at 12, not 13, so the runs are reported missing.
void DatabaseRuns::Load(size_t first, size_t count, std::vector<StoredRun> *runs) {
  sqlite3_reset(load_);
  sqlite3_bind_int64(load_, 1, static_cast<sqlite3_int64>(first));
  sqlite3_bind_int64(load_, 2, static_cast<sqlite3_int64>(count));
  size_t expected = first;
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(load_)) == SQLITE_ROW) {
    const StoredRun run{static_cast<uint64_t>(sqlite3_column_int64(load_, 2)),
                        static_cast<uint32_t>(sqlite3_column_int64(load_, 1)),
                        static_cast<uint32_t>(sqlite3_column_int64(load_, 3)),
                        static_cast<uint32_t>(sqlite3_column_int64(load_, 5)),
                        static_cast<TapeEntry::Kind>(sqlite3_column_int64(load_, 4))};
    // What the runs claim must hold together before anything relies on
    // it: a damaged row is refused, never followed.
    const bool valid =
        static_cast<size_t>(sqlite3_column_int64(load_, 0)) == expected &&
        sqlite3_column_int64(load_, 1) >= 0 && sqlite3_column_int64(load_, 1) <= UINT32_MAX &&
        sqlite3_column_int64(load_, 2) >= 0 && run.kind <= TapeEntry::Setmark &&
        sqlite3_column_int64(load_, 4) >= 0 && sqlite3_column_int64(load_, 5) >= 0 &&
        sqlite3_column_int64(load_, 5) <= 0xFFFFFF &&
        (run.kind == TapeEntry::Block || run.length == 0) && run.start < objects_ &&
        (expected != 0 || (run.start == 0 && run.bytesBefore == 0 && run.filemarksBefore == 0)) &&
        (runs->empty() || Follows(runs->back(), run));
    // Damaged throws, so an invalid run is never pushed.
    if (!valid) Damaged("a run of the tape does not follow the one before it");
    runs->push_back(run);
    expected++;
  }
  if (step != SQLITE_DONE) Damaged(Printable(sqlite3_errmsg(db_)));
  if (expected != first + count) Damaged("runs of the tape are missing");
  sqlite3_reset(load_);
}

// Returns the last run starting at or before Position, 0 when none does, capped at below - 1:
// found 7 with below 5 gives 4.
size_t DatabaseRuns::IndexAt(uint64_t position, size_t below) {
  sqlite3_reset(index_);
  sqlite3_bind_int64(index_, 1, static_cast<sqlite3_int64>(position));
  const int step = sqlite3_step(index_);
  if (step != SQLITE_ROW && step != SQLITE_DONE) Damaged(Printable(sqlite3_errmsg(db_)));
  const auto found = step == SQLITE_ROW ? static_cast<size_t>(sqlite3_column_int64(index_, 0)) : 0;
  sqlite3_reset(index_);
  // The runs are in the order of their starts: past the ones kept as
  // they are, the last of those is as far as this says.
  return std::min(found, below - 1);
}

// Count is the number of objects in Before, so it must be positive: Before at start 4 with 100
// bytes before and blocks of 10 bytes, and Run at start 7, needs 130 bytes before Run and the same
// filemarks.
bool DatabaseRuns::Follows(const StoredRun &before, const StoredRun &run) {
  const uint64_t count = run.start > before.start ? run.start - before.start : 0;
  return count > 0 && run.bytesBefore == before.bytesBefore + count * before.length &&
         run.filemarksBefore ==
             before.filemarksBefore + (before.kind == TapeEntry::Filemark ? count : 0);
}

void DatabaseRuns::Damaged(const std::string &why) {
  throw std::runtime_error("the drive's database is damaged: " + why);
}

sqlite3_stmt *DatabaseRuns::Prepare(const char *sql) {
  sqlite3_stmt *statement = nullptr;
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
      SQLITE_OK) {
    Damaged(Printable(sqlite3_errmsg(db_)));
  }
  return statement;
}

}  // namespace tape::sim
