#include "sim/tape.h"

#include <algorithm>

namespace tape::sim {

size_t Tape::RunIndex(uint64_t position) const {
  auto after = std::upper_bound(runs_.begin(), runs_.end(), position,
                                [](uint64_t at, const Run &run) { return at < run.start; });
  return static_cast<size_t>(after - runs_.begin()) - 1;
}

uint64_t Tape::BytesBefore(uint64_t position) const {
  if (position == 0 || runs_.empty()) return 0;
  position = std::min(position, objects_);
  const Run &run = runs_[RunIndex(position - 1)];
  return run.bytesBefore + (position - run.start) * run.entry.length;
}

uint64_t Tape::FilemarksBefore(uint64_t position) const {
  if (position == 0 || runs_.empty()) return 0;
  position = std::min(position, objects_);
  const Run &run = runs_[RunIndex(position - 1)];
  return run.filemarksBefore + (run.entry.kind == TapeEntry::Filemark ? position - run.start : 0);
}

uint64_t Tape::Append(TapeEntry entry, uint64_t count) {
  if (entry.kind != TapeEntry::Block) entry.length = 0;
  count = std::min(count, limits_.objects - std::min(limits_.objects, objects_));
  if (count == 0) return 0;
  if (!runs_.empty() && runs_.back().entry == entry) {
    runs_.back().count += count;
  } else {
    if (runs_.size() >= limits_.runs) return 0;
    runs_.push_back(Run{entry, count, objects_, Bytes(), FilemarksBefore(objects_)});
  }
  objects_ += count;
  return count;
}

void Tape::Truncate(uint64_t position) {
  if (position >= objects_) return;
  if (position == 0) {
    runs_.clear();
  } else {
    const size_t last = RunIndex(position - 1);
    runs_[last].count = position - runs_[last].start;
    runs_.resize(last + 1);
  }
  objects_ = position;
}

bool Tape::operator==(const Tape &other) const {
  return std::equal(
      runs_.begin(), runs_.end(), other.runs_.begin(), other.runs_.end(),
      [](const Run &a, const Run &b) { return a.entry == b.entry && a.count == b.count; });
}

}  // namespace tape::sim
