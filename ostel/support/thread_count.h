// A count that any thread moves and any thread reads, for counts moved far more often than a
// locked increment should cost: each thread adds to a slot of its own with a plain store, and a
// read sums the slots. Slots only grow, so the sum moves exactly when some thread moved the count,
// and it equals what one shared counter would hold.
#pragma once

#include <atomic>
#include <cstdint>

namespace ostel::support {

// The slot a thread adds to: zero until the thread first moves a count, then its number plus one.
// Threads past the owned slots share the last one, with locked increments.
inline constexpr unsigned kThreadCountSlots = 64;
inline constinit thread_local unsigned threadCountSlot = 0;
// Claims a slot for the calling thread (handed back when the thread ends); returns its number.
unsigned ClaimThreadCountSlot();
// How many owned slots any thread has claimed so far: a read sums no further.
inline std::atomic<unsigned> threadCountSlotsClaimed{0};

class ThreadSummedCount {
 public:
  explicit constexpr ThreadSummedCount(std::uint64_t start) : start_(start) {}
  ThreadSummedCount(const ThreadSummedCount&) = delete;
  ThreadSummedCount& operator=(const ThreadSummedCount&) = delete;

  void Add() {
    unsigned slot = threadCountSlot;
    if (slot == 0) [[unlikely]]
      slot = ClaimThreadCountSlot() + 1;
    std::atomic<std::uint64_t>& value = slots_[slot - 1].value;
    if (slot < kThreadCountSlots) [[likely]] {
      value.store(value.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    } else {
      value.fetch_add(1, std::memory_order_relaxed);
    }
  }
  std::uint64_t Read() const {
    std::uint64_t sum = start_ + slots_[kThreadCountSlots - 1].value.load(std::memory_order_relaxed);
    const unsigned claimed = threadCountSlotsClaimed.load(std::memory_order_acquire);
    for (unsigned i = 0; i < claimed; ++i) sum += slots_[i].value.load(std::memory_order_relaxed);
    return sum;
  }

 private:
  // One cache line per slot, so threads moving the count never share a line.
  struct alignas(64) Slot {
    std::atomic<std::uint64_t> value{0};
  };
  std::uint64_t start_;
  Slot slots_[kThreadCountSlots];
};

}  // namespace ostel::support
