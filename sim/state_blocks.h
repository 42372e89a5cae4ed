// The blocks' bytes as the drive's database keeps them.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <vector>

#include "sim/block_data.h"

struct sqlite3;
struct sqlite3_stmt;
struct sqlite3_blob;

namespace tape::sim {

// In the drive's database, as rows of the table `data` (each the bytes of
// one write, keyed by the offset of its first byte), changed within the
// transaction the database has open, so that they are kept or lost with
// the tape's runs. The database outlives this object.
class DatabaseBlockData : public BlockData {
 public:
  // Before each change, BeforeChange makes the transaction one that may
  // write, or says why it cannot.
  using BeforeChange = std::function<bool(std::string *why)>;
  DatabaseBlockData(sqlite3 *db, std::string where, BeforeChange beforeChange);
  ~DatabaseBlockData() override;
  DatabaseBlockData(const DatabaseBlockData &) = delete;
  DatabaseBlockData &operator=(const DatabaseBlockData &) = delete;

  uint64_t Size() const override { return size_; }
  uint64_t KeptBelow(uint64_t end) const override;
  size_t Read(uint64_t offset, std::span<uint8_t> out) override;
  bool Append(uint64_t at, std::span<const uint8_t> bytes) override;
  bool Truncate(uint64_t size) override;
  std::string Where() const override { return where_; }
  std::string Problem() const override { return problem_; }
  // Reads the size again, after the database was changed by another.
  void Reload();

 private:
  // Blocks larger than this are written into their row's pages directly.
  static constexpr size_t kDirectFrom = 65536;

  bool Fail(const char *what);
  // Fills the row at At, made of zeros as long as Bytes.
  bool WriteRow(uint64_t at, std::span<const uint8_t> bytes);
  sqlite3_stmt *Prepare(const char *sql);
  // The row that holds the byte at Offset: its first byte's offset and
  // length; false when no row does.
  bool RowAt(uint64_t offset, uint64_t *at, uint64_t *length);

  sqlite3 *db_;
  std::string where_;
  BeforeChange beforeChange_;
  uint64_t size_ = 0;
  std::string problem_;
  std::vector<sqlite3_stmt *> statements_;
  sqlite3_stmt *rowAt_ = nullptr;
  sqlite3_stmt *insert_ = nullptr;
  sqlite3_stmt *reserve_ = nullptr;
  sqlite3_blob *blob_ = nullptr;
};

}  // namespace tape::sim
