// What is recorded on the simulated tape, held as runs of like objects so
// that memory and time grow with the number of runs, not of blocks.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tape::sim {

struct TapeEntry {
  enum Kind : uint8_t { Block, Filemark, Setmark };
  Kind kind = Block;
  uint32_t length = 0;  // bytes, for blocks

  bool operator==(const TapeEntry &) const = default;
};

// The most a tape may hold: the drive refuses to record past them as at the
// end of its medium, and a state file that exceeds them is not loaded. The
// object count keeps the logical object number within a 4-byte block
// address, so that the byte total cannot overflow either.
inline constexpr uint64_t kMaxTapeObjects = 0xFFFFFFFF;
inline constexpr uint64_t kMaxTapeRuns = uint64_t{1} << 24;

struct TapeLimits {
  uint64_t objects = kMaxTapeObjects;
  uint64_t runs = kMaxTapeRuns;
};

class Tape {
 public:
  // Count adjacent like objects, and the totals of the objects before them.
  struct Run {
    TapeEntry entry;
    uint64_t count = 0;
    uint64_t start = 0;  // logical object number of the first
    uint64_t bytesBefore = 0;
    uint64_t filemarksBefore = 0;
  };

  Tape() = default;
  explicit Tape(TapeLimits limits) : limits_(limits) {}

  uint64_t Objects() const { return objects_; }
  bool Empty() const { return objects_ == 0; }
  const std::vector<Run> &Runs() const { return runs_; }
  const TapeLimits &Limits() const { return limits_; }

  // The object at Position, which has to be before end of data.
  TapeEntry At(uint64_t position) const { return runs_[RunIndex(position)].entry; }
  // Index of the run that holds the object at Position (< Objects()).
  size_t RunIndex(uint64_t position) const;

  // Totals of the objects before Position (clamped to end of data).
  uint64_t BytesBefore(uint64_t position) const;
  uint64_t FilemarksBefore(uint64_t position) const;
  uint64_t Bytes() const { return BytesBefore(objects_); }

  // Adds up to Count copies of Entry at end of data, as many as the limits
  // allow, and returns how many were added.
  uint64_t Append(TapeEntry entry, uint64_t count = 1);
  // Ends the data at Position.
  void Truncate(uint64_t position);
  void Clear() { Truncate(0); }

  // Same objects; the limits are not compared.
  bool operator==(const Tape &other) const;

 private:
  std::vector<Run> runs_;
  uint64_t objects_ = 0;
  TapeLimits limits_;
};

}  // namespace tape::sim
