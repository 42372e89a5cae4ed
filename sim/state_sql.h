// A statement of the drive's database, for the store's own files.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <string_view>

namespace tape::sim {

// The statement's text made once; a failure is said in SQLite's words.
class Statement {
 public:
  Statement(sqlite3 *db, const char *sql) {
    ok_ = sqlite3_prepare_v2(db, sql, -1, &s_, nullptr) == SQLITE_OK;
  }
  ~Statement() { sqlite3_finalize(s_); }
  Statement(const Statement &) = delete;
  Statement &operator=(const Statement &) = delete;
  bool Ok() const { return ok_; }
  sqlite3_stmt *operator*() const { return s_; }
  Statement &Bind(int index, uint64_t value) {
    sqlite3_bind_int64(s_, index, static_cast<sqlite3_int64>(value));
    return *this;
  }
  Statement &Bind(int index, std::string_view text) {
    sqlite3_bind_text(s_, index, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // One step: SQLITE_ROW, SQLITE_DONE or an error.
  int Step() { return ok_ ? sqlite3_step(s_) : SQLITE_ERROR; }
  // Runs it to its end and makes it ready again.
  bool Run() {
    const bool done = Step() == SQLITE_DONE;
    sqlite3_reset(s_);
    return done;
  }
  uint64_t Number(int column) const {
    return static_cast<uint64_t>(sqlite3_column_int64(s_, column));
  }
  std::string_view Text(int column) const {
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(s_, column));
    return text == nullptr
               ? std::string_view{}
               : std::string_view(text, static_cast<size_t>(sqlite3_column_bytes(s_, column)));
  }

 private:
  sqlite3_stmt *s_ = nullptr;
  bool ok_ = false;
};

}  // namespace tape::sim
