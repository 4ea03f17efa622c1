#include "ostel/support/thread_count.h"

#include <mutex>
#include <vector>

namespace ostel::support {
namespace {

std::mutex freeSlotsLock;
std::vector<unsigned>& freeSlots() {
  static std::vector<unsigned> slots;
  return slots;
}

// Hands the thread's slot back when it ends. A slot keeps its value, so the next owner goes on
// from there and the sums stay as they were. Counts moved later in the thread's end go to the
// shared slot.
struct SlotRelease {
  unsigned slot;
  ~SlotRelease() {
    threadCountSlot = kThreadCountSlots;
    std::lock_guard hold(freeSlotsLock);
    freeSlots().push_back(slot);
  }
};

}  // namespace

unsigned ClaimThreadCountSlot() {
  unsigned slot;
  {
    std::lock_guard hold(freeSlotsLock);
    auto& free = freeSlots();
    if (!free.empty()) {
      slot = free.back();
      free.pop_back();
    } else if (threadCountSlotsClaimed.load(std::memory_order_relaxed) < kThreadCountSlots - 1) {
      slot = threadCountSlotsClaimed.load(std::memory_order_relaxed);
      threadCountSlotsClaimed.store(slot + 1, std::memory_order_release);
    } else {
      threadCountSlot = kThreadCountSlots;
      return kThreadCountSlots - 1;
    }
  }
  thread_local SlotRelease release{slot};
  release.slot = slot;
  threadCountSlot = slot + 1;
  return slot;
}

}  // namespace ostel::support
