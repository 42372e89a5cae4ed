/*
 * Keeps a drive's block bytes as rows of the SQLite table data, one row per write, with the offset
 * of its first byte passed as the row id, and serves reads, appends and cuts against those rows.
 * The constructor prepares three persistent statements and learns the size from the last row. Read
 * walks the rows through RowAt and a blob handle. Append adds a row only at or past the current
 * end. Truncate shortens or deletes rows and then reloads the size. Each change first calls
 * BeforeChange, and each failure leaves its text in problem_ through Fail.
 */
#include "sim/state_blocks.h"

#include <sqlite3.h>

#include <algorithm>
#include <cstring>
#include <utility>

#include "sim/state_file.h"

namespace tape::sim {

DatabaseBlockData::DatabaseBlockData(sqlite3 *db, std::string where, BeforeChange beforeChange)
    : db_(db), where_(std::move(where)), beforeChange_(std::move(beforeChange)) {
  // Append refuses any start below the current end, so rows begin at increasing offsets and never
  // overlap; the last row starting at or before an offset is then the only one that can hold that
  // byte.
  rowAt_ = Prepare("SELECT at, length(bytes) FROM data WHERE at <= ?1 ORDER BY at DESC LIMIT 1");
  insert_ = Prepare("INSERT INTO data(at, bytes) VALUES (?1, ?2)");
  // Gives a large block a row of zeros of its length, which WriteRow then fills in place.
  reserve_ = Prepare("INSERT INTO data(at, bytes) VALUES (?1, zeroblob(?2))");
  // With no rows the size stays 0.
  Reload();
}

DatabaseBlockData::~DatabaseBlockData() {
  if (blob_ != nullptr) sqlite3_blob_close(blob_);
  for (sqlite3_stmt *statement : statements_) sqlite3_finalize(statement);
}

sqlite3_stmt *DatabaseBlockData::Prepare(const char *sql) {
  sqlite3_stmt *statement = nullptr;
  // A statement that fails to prepare stays null, with problem_ set here; RowAt and Append test
  // for null and refuse.
  if (sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) !=
      SQLITE_OK) {
    Fail("cannot read the data of");
    return nullptr;
  }
  statements_.push_back(statement);
  return statement;
}

bool DatabaseBlockData::Fail(const char *what) {
  // SQLite quotes what a damaged file holds: nothing of it reaches a
  // terminal raw.
  problem_ = std::string(what) + " " + where_ + ": " + Printable(sqlite3_errmsg(db_));
  // Zero when the last failure came from no system call, so the suffix is added only for an
  // operating system error.
  const int error = sqlite3_system_errno(db_);
  if (error != 0) problem_ += " (" + std::string(std::strerror(error)) + ")";
  return false;
}

void DatabaseBlockData::Reload() {
  size_ = 0;
  sqlite3_stmt *last = nullptr;
  // The size is where the last row ends, not a sum: rows at 0 (length 10) and at 20 (length 10)
  // give 30, gap included.
  if (sqlite3_prepare_v2(db_, "SELECT at + length(bytes) FROM data ORDER BY at DESC LIMIT 1", -1,
                         &last, nullptr) != SQLITE_OK) {
    Fail("cannot read the data of");
    return;
  }
  if (sqlite3_step(last) == SQLITE_ROW)
    size_ = static_cast<uint64_t>(sqlite3_column_int64(last, 0));
  sqlite3_finalize(last);
}

bool DatabaseBlockData::RowAt(uint64_t offset, uint64_t *at, uint64_t *length) {
  if (rowAt_ == nullptr) return false;
  sqlite3_reset(rowAt_);
  sqlite3_bind_int64(rowAt_, 1, static_cast<sqlite3_int64>(offset));
  const int step = sqlite3_step(rowAt_);
  if (step != SQLITE_ROW) {
    if (step != SQLITE_DONE) Fail("cannot read the data of");
    sqlite3_reset(rowAt_);
    return false;
  }
  *at = static_cast<uint64_t>(sqlite3_column_int64(rowAt_, 0));
  *length = static_cast<uint64_t>(sqlite3_column_int64(rowAt_, 1));
  sqlite3_reset(rowAt_);
  // The row found may end before Offset: a row at 100 of length 50 holds offset 149 (150 > 149)
  // but not 150, which lies in a gap or past the end.
  return *at + *length > offset;
}

uint64_t DatabaseBlockData::KeptBelow(uint64_t end) const {
  sqlite3_stmt *sum = nullptr;
  // The rows below End, the last one counted only as far as End.
  const char *sql =
      "SELECT coalesce(sum(min(at + length(bytes), ?1) - at), 0) FROM data WHERE at < ?1";
  // Being const, this cannot record a failure through Fail; a statement that will not prepare
  // reads as nothing kept.
  if (sqlite3_prepare_v2(db_, sql, -1, &sum, nullptr) != SQLITE_OK) return 0;
  sqlite3_bind_int64(sum, 1, static_cast<sqlite3_int64>(end));
  const uint64_t kept =
      sqlite3_step(sum) == SQLITE_ROW ? static_cast<uint64_t>(sqlite3_column_int64(sum, 0)) : 0;
  sqlite3_finalize(sum);
  return kept;
}

size_t DatabaseBlockData::Read(uint64_t offset, std::span<uint8_t> out) {
  // Cleared first, so a short read with an empty Problem means a gap or the end of data, not a
  // failure.
  problem_.clear();
  size_t done = 0;
  uint64_t at = 0, length = 0;
  // Row after row, as long as each begins where the last ended.
  while (done < out.size() && RowAt(offset + done, &at, &length)) {
    // For a row at 100 of length 50, offset 120 and a 100-byte Out: from is 20, part is min(100,
    // 30) = 30, and the next pass asks for offset 150.
    const uint64_t from = offset + done - at;
    const auto part = static_cast<size_t>(std::min<uint64_t>(out.size() - done, length - from));
    // One handle is opened and then moved from row to row, which is cheaper than opening a handle
    // for every row.
    const int opened = blob_ == nullptr
                           ? sqlite3_blob_open(db_, "main", "data", "bytes",
                                               static_cast<sqlite3_int64>(at), 0, &blob_)
                           : sqlite3_blob_reopen(blob_, static_cast<sqlite3_int64>(at));
    if (opened != SQLITE_OK || sqlite3_blob_read(blob_, out.data() + done, static_cast<int>(part),
                                                 static_cast<int>(from)) != SQLITE_OK) {
      Fail("cannot read the data of");
      if (blob_ != nullptr) sqlite3_blob_close(blob_);
      blob_ = nullptr;
      break;
    }
    done += part;
  }
  // An open handle would keep a read of the table open into a later write.
  if (blob_ != nullptr) sqlite3_blob_close(blob_);
  blob_ = nullptr;
  return done;
}

bool DatabaseBlockData::Append(uint64_t at, std::span<const uint8_t> bytes) {
  // Writes go only at or past the end, never over kept bytes. A start past the end leaves a gap
  // that Read stops at and KeptBelow does not count.
  if (at < size_ || insert_ == nullptr || reserve_ == nullptr) return false;
  // An empty write changes nothing, so it succeeds without asking BeforeChange.
  if (bytes.empty()) return true;
  // The blob calls take an int length, so larger blocks are refused.
  if (bytes.size() > static_cast<size_t>(INT32_MAX)) return false;
  if (!beforeChange_(&problem_)) return false;
  // A block larger than a page goes straight into the pages its row is
  // given: bound whole, it would be copied once more into a record first.
  const bool direct = bytes.size() > kDirectFrom;
  sqlite3_stmt *insert = direct ? reserve_ : insert_;
  sqlite3_reset(insert);
  sqlite3_bind_int64(insert, 1, static_cast<sqlite3_int64>(at));
  if (direct) {
    sqlite3_bind_int64(insert, 2, static_cast<sqlite3_int64>(bytes.size()));
  } else {
    // SQLITE_STATIC makes SQLite read the caller's bytes during the step without copying them;
    // clearing the bindings below keeps the statement from holding that pointer afterwards.
    sqlite3_bind_blob64(insert, 2, bytes.data(), bytes.size(), SQLITE_STATIC);
  }
  const int step = sqlite3_step(insert);
  sqlite3_reset(insert);
  sqlite3_clear_bindings(insert);
  if (step != SQLITE_DONE) return Fail("cannot keep the data in");
  if (direct && !WriteRow(at, bytes)) return false;
  // The size moves only once the row holds the block's bytes.
  size_ = at + bytes.size();
  return true;
}

bool DatabaseBlockData::WriteRow(uint64_t at, std::span<const uint8_t> bytes) {
  sqlite3_blob *row = nullptr;
  bool written =
      sqlite3_blob_open(db_, "main", "data", "bytes", static_cast<sqlite3_int64>(at), 1, &row) ==
          SQLITE_OK &&
      sqlite3_blob_write(row, bytes.data(), static_cast<int>(bytes.size()), 0) == SQLITE_OK;
  if (!written) Fail("cannot keep the data in");
  // Closing a null handle is a no-op, so this also covers a failed open.
  sqlite3_blob_close(row);
  // A row of zeros is no block's bytes: it goes with the write that failed.
  if (!written) {
    // The offset is formatted from an integer, so the statement text holds only digits.
    sqlite3_exec(db_, ("DELETE FROM data WHERE at = " + std::to_string(at)).c_str(), nullptr,
                 nullptr, nullptr);
  }
  return written;
}

bool DatabaseBlockData::Truncate(uint64_t size) {
  // Growing or keeping the size needs no change and no call to BeforeChange.
  if (size >= size_) return true;
  if (!beforeChange_(&problem_)) return false;
  uint64_t at = 0, length = 0;
  // For a row at 100 of length 50: size 120 splits it, keeping substr(bytes, 1, 20), which is its
  // first 20 bytes since substr counts from 1. Size 100 does not split, and every row from 100 on
  // is deleted. A size inside a gap also deletes from there on.
  const bool split = RowAt(size, &at, &length) && at < size;
  sqlite3_stmt *cut = nullptr;
  const char *sql = split ? "UPDATE data SET bytes = substr(bytes, 1, ?2) WHERE at = ?1"
                          : "DELETE FROM data WHERE at >= ?1";
  bool done = sqlite3_prepare_v2(db_, sql, -1, &cut, nullptr) == SQLITE_OK;
  if (done) {
    sqlite3_bind_int64(cut, 1, static_cast<sqlite3_int64>(split ? at : size));
    sqlite3_bind_int64(cut, 2, static_cast<sqlite3_int64>(size - at));
    done = sqlite3_step(cut) == SQLITE_DONE;
  }
  sqlite3_finalize(cut);
  if (done && split) {
    // After a split, only the rows that start above the shortened row go.
    done = sqlite3_exec(db_, ("DELETE FROM data WHERE at > " + std::to_string(at)).c_str(), nullptr,
                        nullptr, nullptr) == SQLITE_OK;
  }
  if (!done) return Fail("cannot cut the data in");
  // The new size comes from the last row left, so a cut inside a gap can end lower than asked:
  // with rows at 0 (length 10) and 20 (length 10), Truncate(15) leaves 10.
  Reload();
  return true;
}

}  // namespace tape::sim
