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
  uint64_t objects = kMaxTapeObjects;  // no more than kMaxTapeObjects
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
  explicit Tape(TapeLimits limits);

  uint64_t Objects() const { return objects_; }
  bool Empty() const { return objects_ == 0; }
  size_t RunCount() const { return runs_; }
  // The run at Index (< RunCount()).
  Run RunAt(size_t index) const;
  const TapeLimits &Limits() const { return limits_; }
  // Bytes of memory the runs take.
  size_t MemoryBytes() const;

  // The object at Position, which has to be before end of data.
  TapeEntry At(uint64_t position) const { return RunAt(RunIndex(position)).entry; }
  // Index of the run that holds the object at Position (< Objects()).
  size_t RunIndex(uint64_t position) const;

  // Totals of the objects before Position (clamped to end of data).
  uint64_t BytesBefore(uint64_t position) const;
  uint64_t FilemarksBefore(uint64_t position) const;
  uint64_t Bytes() const;

  // Adds up to Count copies of Entry at end of data, as many as the limits
  // allow, and returns how many were added. In constant time: runs are
  // never moved once stored.
  uint64_t Append(TapeEntry entry, uint64_t count = 1);
  // Ends the data at Position.
  void Truncate(uint64_t position);
  // Gives back the room kept for runs to come (once a tape is read whole).
  void Compact();
  void Clear() { Truncate(0); }

  // Changes whenever what is recorded changes; a copy keeps it. Two tapes
  // of one revision hold the same objects.
  uint64_t Revision() const { return revision_; }
  // A digest of what is recorded: equal for tapes of the same objects.
  uint64_t Fingerprint() const;

  // Same objects; the limits and revisions are not compared.
  bool operator==(const Tape &other) const;

 private:
  // A run as it is kept: 24 bytes. The count is the distance to the next
  // run's start; starts and filemark totals fit 4 bytes under the object
  // limit.
  struct Stored {
    uint64_t bytesBefore;
    uint32_t start;
    uint32_t filemarksBefore;
    uint32_t length;
    TapeEntry::Kind kind;
    bool operator==(const Stored &) const = default;
  };
  // Runs are kept in chunks of this many, so that the tape grows without
  // moving what it holds and never holds room for more than one chunk
  // unused.
  static constexpr size_t kChunkRuns = 65536;

  const Stored &StoredAt(size_t index) const {
    return chunks_[index / kChunkRuns][index % kChunkRuns];
  }
  Stored &StoredAt(size_t index) { return chunks_[index / kChunkRuns][index % kChunkRuns]; }
  uint64_t CountOf(size_t index) const;
  void Changed();

  std::vector<std::vector<Stored>> chunks_;
  size_t runs_ = 0;
  uint64_t objects_ = 0;
  TapeLimits limits_;
  uint64_t revision_ = 0;
};

}  // namespace tape::sim
