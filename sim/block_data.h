// Where the simulated drive keeps the bytes of the blocks a host wrote,
// appended as blocks are written and cut where the tape is written over. A
// block's bytes lie at its byte offset on the tape less the offset where the
// kept data begins (DriveState::dataFrom), so the tape's runs say where
// every block's data is and memory does not grow with it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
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
  // The byte past the last one kept.
  virtual uint64_t Size() const = 0;
  // The bytes kept below End; less than End where some are missing.
  virtual uint64_t KeptBelow(uint64_t end) const = 0;
  // Copies the bytes at Offset into Out, stopping where they end or where
  // some are missing. Returns how many were copied.
  virtual size_t Read(uint64_t offset, std::span<uint8_t> out) = 0;
  // Keeps Bytes at At, which is at or past Size(); what lies between is
  // missing, never made up. False, with nothing kept, when they cannot be.
  virtual bool Append(uint64_t at, std::span<const uint8_t> bytes) = 0;
  // Keeps only the bytes below Size.
  virtual bool Truncate(uint64_t size) = 0;
  // Where the data is kept, for a person.
  virtual std::string Where() const = 0;
  // What the last failure was, in the words of what failed.
  virtual std::string Problem() const { return {}; }
};

// In memory: the drive of a test, or of a run without a state file.
class MemoryBlockData : public BlockData {
 public:
  uint64_t Size() const override { return bytes_.size(); }
  uint64_t KeptBelow(uint64_t end) const override { return std::min<uint64_t>(end, Size()); }
  size_t Read(uint64_t offset, std::span<uint8_t> out) override;
  // Memory loses nothing, so there is never a gap to leave.
  bool Append(uint64_t at, std::span<const uint8_t> bytes) override;
  bool Truncate(uint64_t size) override;
  std::string Where() const override { return "memory"; }

 private:
  std::vector<uint8_t> bytes_;
};

}  // namespace tape::sim
