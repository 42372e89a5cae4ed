// What is recorded on the simulated tape, held as runs of like objects so
// that memory and time grow with the number of runs, not of blocks.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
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

// A run as it is kept: 24 bytes. The count is the distance to the next
// run's start; starts and filemark totals fit 4 bytes under the object
// limit.
struct StoredRun {
  uint64_t bytesBefore;
  uint32_t start;
  uint32_t filemarksBefore;
  uint32_t length;
  TapeEntry::Kind kind;
  bool operator==(const StoredRun &) const = default;
};

// Where a tape's runs are kept when they are not all in memory: the tape
// reads them a chunk at a time as it needs them. Failing to read is
// thrown, since a tape cannot go on without its runs.
class RunSource {
 public:
  virtual ~RunSource() = default;
  // Appends the runs from index First on, Count of them, to Runs.
  virtual void Load(size_t first, size_t count, std::vector<StoredRun> *runs) = 0;
  // The index of the last run below Below that starts at or before
  // Position (0 when none does).
  virtual size_t IndexAt(uint64_t position, size_t below) = 0;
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
  // A tape of Runs runs and Objects objects whose runs Source holds: only
  // what is used is read, so a tape of millions of runs opens at once.
  Tape(std::shared_ptr<RunSource> source, size_t runs, uint64_t objects, TapeLimits limits = {});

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
  // The runs before this index are as they were when the tape was last
  // marked kept; those from it on were changed, added or removed.
  size_t KeptRuns() const { return std::min(kept_, runs_); }
  void MarkKept() { kept_ = runs_; }
  // The stored form of the run at Index (< RunCount()).
  const StoredRun &StoredAt(size_t index) const;
  // A digest of what is recorded: equal for tapes of the same objects.
  uint64_t Fingerprint() const;

  // Same objects; the limits and revisions are not compared.
  bool operator==(const Tape &other) const;

 private:
  using Stored = StoredRun;
  // Runs are kept in chunks of this many, so that the tape grows without
  // moving what it holds, never holds room for more than one chunk unused,
  // and reads one chunk from its source at a time.
  static constexpr size_t kChunkRuns = 4096;

  // Reads the chunk from the source when it is not in memory yet.
  std::vector<Stored> &Chunk(size_t chunk) const;
  uint64_t CountOf(size_t index) const;
  void Changed();

  // An empty chunk below the last one is one not read from the source yet.
  mutable std::vector<std::vector<Stored>> chunks_;
  std::shared_ptr<RunSource> source_;
  size_t runs_ = 0;
  size_t kept_ = 0;
  uint64_t objects_ = 0;
  TapeLimits limits_;
  uint64_t revision_ = 0;
};

}  // namespace tape::sim
