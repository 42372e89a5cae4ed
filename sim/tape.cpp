/*
 * Keeps a tape's runs in chunks of 4096, each read from the RunSource only when first touched.
 * Each stored run records its start and the byte and filemark totals before it, so a total at any
 * position takes one run lookup and one multiplication; a run's count is never stored but taken
 * from the next run's start. Append either lengthens the last run or adds one, Truncate cuts runs
 * off the end, and both take a fresh revision. The kept index marks the prefix of runs unchanged
 * since MarkKept, so a store need only write the runs after it.
 */
#include "sim/tape.h"

#include <algorithm>
#include <atomic>

namespace tape::sim {

namespace {
// Revisions are drawn from one counter, so that two tapes share one only
// when one is a copy of the other.
std::atomic<uint64_t> lastRevision{0};
}  // namespace

Tape::Tape(TapeLimits limits) : limits_(limits) {
  // Clamping here means the 32-bit start and filemarksBefore written by Append cannot overflow.
  limits_.objects = std::min(limits_.objects, kMaxTapeObjects);
}

Tape::Tape(std::shared_ptr<RunSource> source, size_t runs, uint64_t objects, TapeLimits limits)
    : Tape(limits) {
  source_ = std::move(source);
  runs_ = runs;
  // Every run matches the source as it is, so none is marked changed.
  kept_ = runs;
  objects_ = objects;
  // One empty vector per chunk, none read yet; e.g. 5000 runs give 2 chunks.
  chunks_.resize((runs + kChunkRuns - 1) / kChunkRuns);
  Changed();
}

void Tape::Changed() { revision_ = ++lastRevision; }

std::vector<Tape::Stored> &Tape::Chunk(size_t chunk) const {
  std::vector<Stored> &runs = chunks_[chunk];
  if (runs.empty() && source_ != nullptr) {
    const size_t first = chunk * kChunkRuns;
    // The last chunk may be partial: with 5000 runs, chunk 1 loads 5000 - 4096 = 904 runs.
    const size_t count = std::min(kChunkRuns, runs_ - first);
    runs.reserve(count);
    source_->Load(first, count, &runs);
  }
  return runs;
}

const StoredRun &Tape::StoredAt(size_t index) const {
  return Chunk(index / kChunkRuns)[index % kChunkRuns];
}

uint64_t Tape::CountOf(size_t index) const {
  // E.g. runs starting at 0 and 10 on a tape of 15 objects count 10 and 5.
  const uint64_t end = index + 1 < runs_ ? StoredAt(index + 1).start : objects_;
  return end - StoredAt(index).start;
}

Tape::Run Tape::RunAt(size_t index) const {
  const Stored &run = StoredAt(index);
  return Run{TapeEntry{run.kind, run.length}, CountOf(index), run.start, run.bytesBefore,
             run.filemarksBefore};
}

size_t Tape::MemoryBytes() const {
  size_t bytes = chunks_.capacity() * sizeof(std::vector<Stored>);
  for (const std::vector<Stored> &chunk : chunks_) bytes += chunk.capacity() * sizeof(Stored);
  return bytes;
}

size_t Tape::RunIndex(uint64_t position) const {
  // The last run that starts at or before Position.
  size_t low = 0, high = runs_;
  // The source's index finds it among the runs it holds as they are; only
  // the changed runs past them are searched here.
  const size_t kept = KeptRuns();
  if (source_ != nullptr && kept > 0) {
    low = source_->IndexAt(position, kept);
    // A hit before the last kept run is final; otherwise the answer may lie among the runs after
    // it, so the search below starts there.
    if (low + 1 < kept) return low;
  }
  while (high - low > 1) {
    const size_t middle = low + (high - low) / 2;
    if (StoredAt(middle).start <= position) {
      low = middle;
    } else {
      high = middle;
    }
  }
  return low;
}

uint64_t Tape::BytesBefore(uint64_t position) const {
  if (position == 0 || runs_ == 0) return 0;
  position = std::min(position, objects_);
  const Stored &run = StoredAt(RunIndex(position - 1));
  // E.g. a run starting at 10 of 512-byte blocks with 5120 bytes before it gives, at position 13,
  // 5120 + 3 * 512 = 6656.
  return run.bytesBefore + (position - run.start) * run.length;
}

uint64_t Tape::FilemarksBefore(uint64_t position) const {
  if (position == 0 || runs_ == 0) return 0;
  position = std::min(position, objects_);
  const Stored &run = StoredAt(RunIndex(position - 1));
  return run.filemarksBefore + (run.kind == TapeEntry::Filemark ? position - run.start : 0);
}

uint64_t Tape::Bytes() const {
  if (runs_ == 0) return 0;
  const Stored &last = StoredAt(runs_ - 1);
  return last.bytesBefore + (objects_ - last.start) * last.length;
}

uint64_t Tape::Append(TapeEntry entry, uint64_t count) {
  // Filemarks and setmarks get length 0, so marks of one kind always merge into one run.
  if (entry.kind != TapeEntry::Block) entry.length = 0;
  // The inner min keeps the room from going below zero when objects_ already meets the limit.
  count = std::min(count, limits_.objects - std::min(limits_.objects, objects_));
  if (count == 0) return 0;
  if (runs_ > 0 && StoredAt(runs_ - 1).kind == entry.kind &&
      StoredAt(runs_ - 1).length == entry.length) {
    // Merging changes no stored field, since the count comes from objects_, so kept_ stays as it
    // is.
    objects_ += count;
    Changed();
    return count;
  }
  if (runs_ >= limits_.runs) return 0;
  kept_ = std::min(kept_, runs_);
  uint64_t filemarks = 0;
  if (runs_ > 0) {
    const Stored &last = StoredAt(runs_ - 1);
    filemarks = last.filemarksBefore + (last.kind == TapeEntry::Filemark ? CountOf(runs_ - 1) : 0);
  }
  const Stored run{Bytes(), static_cast<uint32_t>(objects_), static_cast<uint32_t>(filemarks),
                   entry.length, entry.kind};
  if (chunks_.empty() || chunks_.back().size() == kChunkRuns) {
    chunks_.emplace_back();
  }
  chunks_.back().push_back(run);
  runs_++;
  objects_ += count;
  Changed();
  return count;
}

void Tape::Truncate(uint64_t position) {
  if (position >= objects_) return;
  // The runs that start before Position stay; the last of them is cut.
  runs_ = position == 0 ? 0 : RunIndex(position - 1) + 1;
  // Loads the chunk before it is resized, so the cut keeps real runs rather than padding an unread
  // chunk with zeroed ones.
  if (runs_ > 0) Chunk((runs_ - 1) / kChunkRuns);
  kept_ = std::min(kept_, runs_);
  chunks_.resize((runs_ + kChunkRuns - 1) / kChunkRuns);
  if (!chunks_.empty()) chunks_.back().resize(runs_ - (chunks_.size() - 1) * kChunkRuns);
  objects_ = position;
  Changed();
}

uint64_t Tape::Fingerprint() const {
  uint64_t hash = 14695981039346656037ULL;  // FNV-1a, a field at a time
  const auto mix = [&hash](uint64_t value) { hash = (hash ^ value) * 1099511628211ULL; };
  mix(objects_);
  for (size_t i = 0; i < runs_; i++) {
    const Stored &run = StoredAt(i);
    mix(run.start);
    // The totals before each run are left out, since they follow from the starts, lengths and
    // kinds.
    mix((uint64_t{run.length} << 8) | run.kind);
  }
  return hash;
}

void Tape::Compact() {
  if (!chunks_.empty()) chunks_.back().shrink_to_fit();
  chunks_.shrink_to_fit();
}

bool Tape::operator==(const Tape &other) const {
  if (objects_ != other.objects_ || runs_ != other.runs_) return false;
  for (size_t i = 0; i < runs_; i++) {
    if (!(StoredAt(i) == other.StoredAt(i))) return false;
  }
  return true;
}

}  // namespace tape::sim
