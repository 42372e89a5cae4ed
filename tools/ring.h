// A bounded ring of buffers between two threads: one fills buffers (from
// the input, or from the tape), the other empties them (onto the tape, or
// into the output), so that the drive keeps streaming while the disk or the
// pipe catches up. The buffers are allocated once, in one block that is
// not cleared, so that a page costs nothing until data comes to it (a small
// file touches a transfer of it, not the whole ring); nothing is copied
// between the two sides.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <vector>

namespace ltoctl {

class Ring {
 public:
  struct Slot {
    std::span<uint8_t> bytes;  // room: the ring's slot size
    size_t length = 0;         // bytes filled
    bool last = false;         // nothing follows it
  };

  // Count slots of SlotBytes each, at least two.
  Ring(size_t slotBytes, size_t count)
      : slots_(count < 2 ? 2 : count), memory_(new uint8_t[slotBytes * slots_.size()]) {
    for (size_t i = 0; i < slots_.size(); i++) {
      slots_[i].bytes = {memory_.get() + i * slotBytes, slotBytes};
    }
  }

  // The filling side: an empty slot to fill, or nullptr once the ring is
  // stopped.
  Slot *Empty() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || filled_ < slots_.size(); });
    if (stopped_) return nullptr;
    Slot &slot = slots_[(head_ + filled_) % slots_.size()];
    slot.length = 0;
    slot.last = false;
    return &slot;
  }
  // Hands the slot from Empty to the emptying side.
  void Filled() {
    std::lock_guard lock(mutex_);
    filled_++;
    changed_.notify_all();
  }

  // The emptying side: the oldest filled slot, or nullptr once the ring is
  // stopped and nothing filled is left.
  Slot *Next() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stopped_ || filled_ > 0; });
    if (filled_ == 0) return nullptr;
    return &slots_[head_];
  }
  // Gives the slot from Next back to the filling side.
  void Emptied() {
    std::lock_guard lock(mutex_);
    head_ = (head_ + 1) % slots_.size();
    filled_--;
    changed_.notify_all();
  }

  // Either side gives up: the other is woken and stops too.
  void Stop() {
    std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }
  bool Stopped() {
    std::lock_guard lock(mutex_);
    return stopped_;
  }

  size_t SlotBytes() const { return slots_.front().bytes.size(); }

 private:
  std::vector<Slot> slots_;
  std::unique_ptr<uint8_t[]> memory_;  // the slots' bytes
  std::mutex mutex_;
  std::condition_variable changed_;
  size_t head_ = 0;    // the oldest filled slot
  size_t filled_ = 0;  // slots filled and not yet emptied
  bool stopped_ = false;
};

}  // namespace ltoctl
