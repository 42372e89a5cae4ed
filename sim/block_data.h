// Where the simulated drive keeps the bytes of the blocks a host wrote: one
// run of bytes, appended as blocks are written and cut where the tape is
// written over. A block's bytes lie at its byte offset on the tape less the
// offset where the kept data begins (DriveState::dataFrom), so the tape's
// runs say where every block's data is and memory does not grow with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tape::sim {

// What the drive reads where no data was kept: blocks recorded before the
// drive kept data, or recorded elsewhere. The byte at Offset from the start
// of the tape.
inline uint8_t FillByte(uint64_t offset) { return static_cast<uint8_t>(offset % 251); }
// Fills Out with the pattern from tape byte Offset on.
void Fill(uint64_t offset, std::span<uint8_t> out);

class BlockData {
 public:
  virtual ~BlockData() = default;
  virtual uint64_t Size() const = 0;
  // Copies the bytes at Offset into Out; fewer where the data ends. Returns
  // how many were copied.
  virtual size_t Read(uint64_t offset, std::span<uint8_t> out) = 0;
  // Adds Bytes at the end; false, with nothing added, when they cannot be
  // kept.
  virtual bool Append(std::span<const uint8_t> bytes) = 0;
  // Keeps only the first Size bytes.
  virtual bool Truncate(uint64_t size) = 0;
  // Makes what was written survive a power loss.
  virtual bool Flush() { return true; }
  // Where the data is kept, for a person.
  virtual std::string Where() const = 0;
};

// In memory: the drive of a test, or of a run without a state file.
class MemoryBlockData : public BlockData {
 public:
  uint64_t Size() const override { return bytes_.size(); }
  size_t Read(uint64_t offset, std::span<uint8_t> out) override;
  bool Append(std::span<const uint8_t> bytes) override;
  bool Truncate(uint64_t size) override;
  std::string Where() const override { return "memory"; }

 private:
  std::vector<uint8_t> bytes_;
};

// In an open file, which this object closes. Appending never touches what
// the saved state holds; a cut below it is first recorded in the file at
// CutPath (none: not recorded), so that a run that ends before it saves
// leaves a record that the saved tape's data past the cut is gone. Cut is
// such a record an earlier run left.
class FileBlockData : public BlockData {
 public:
  FileBlockData(int fd, std::string path, uint64_t size, std::string cutPath = {},
                std::optional<uint64_t> cut = std::nullopt)
      : fd_(fd),
        path_(std::move(path)),
        size_(size),
        saved_(size),
        cutPath_(std::move(cutPath)),
        cut_(cut) {}
  ~FileBlockData() override;
  // The saved state now holds what the file holds: the record of a cut goes.
  bool Saved();
  // The record of a cut beside a data file, or nullopt when there is none.
  static std::optional<uint64_t> ReadCut(const std::string &cutPath);
  FileBlockData(const FileBlockData &) = delete;
  FileBlockData &operator=(const FileBlockData &) = delete;

  uint64_t Size() const override { return size_; }
  size_t Read(uint64_t offset, std::span<uint8_t> out) override;
  bool Append(std::span<const uint8_t> bytes) override;
  bool Truncate(uint64_t size) override;
  bool Flush() override;
  std::string Where() const override { return path_; }

 private:
  bool RecordCut(uint64_t size);

  int fd_;
  std::string path_;
  uint64_t size_;
  uint64_t saved_;  // bytes the saved state holds
  std::string cutPath_;
  std::optional<uint64_t> cut_;
};

}  // namespace tape::sim
