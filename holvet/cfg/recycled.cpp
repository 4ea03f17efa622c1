#include "holvet/cfg/recycled.h"

#include <array>

namespace holvet::cfg {

namespace {

// Four classes an octave, up to the largest size there is.
constexpr std::size_t kClasses = 64 * 4;

// The class of a block of bytes (at least kRecycledMinimum) and the size it is rounded up to.
std::size_t ClassOf(std::size_t bytes, std::size_t& rounded) {
  auto top = static_cast<unsigned>(63 - __builtin_clzll(bytes));
  std::size_t step = std::size_t{1} << (top - 2);
  rounded = (bytes + step - 1) & ~(step - 1);
  auto octave = static_cast<unsigned>(63 - __builtin_clzll(rounded));
  return octave * 4 + ((rounded >> (octave - 2)) & 3);
}

// Set once the thread's cache is gone: blocks freed later, by results that outlive it, go back
// to the general-purpose allocator.
thread_local bool cacheGone = false;

struct Cache {
  std::array<std::vector<void*>, kClasses> Free;
  std::size_t Bytes = 0;
  void Clear() noexcept {
    for (auto& blocks : Free) {
      for (void* block : blocks) ::operator delete(block);
      blocks = {};
    }
    Bytes = 0;
  }
  ~Cache() {
    Clear();
    cacheGone = true;
  }
};

Cache& ThreadCache() {
  thread_local Cache cache;
  return cache;
}

}  // namespace

void* TakeRecycledBlock(std::size_t bytes) {
  if (bytes < kRecycledMinimum || cacheGone) return ::operator new(bytes);
  std::size_t rounded = 0;
  std::size_t at = ClassOf(bytes, rounded);
  Cache& cache = ThreadCache();
  auto& blocks = cache.Free[at];
  if (blocks.empty()) return ::operator new(rounded);
  void* block = blocks.back();
  blocks.pop_back();
  cache.Bytes -= rounded;
  return block;
}

void GiveRecycledBlock(void* block, std::size_t bytes) noexcept {
  if (!block) return;
  if (bytes < kRecycledMinimum || cacheGone) {
    ::operator delete(block);
    return;
  }
  std::size_t rounded = 0;
  std::size_t at = ClassOf(bytes, rounded);
  Cache& cache = ThreadCache();
  if (cache.Bytes + rounded > kRecycledLimit) {
    ::operator delete(block);
    return;
  }
  try {
    cache.Free[at].push_back(block);
  } catch (...) {
    ::operator delete(block);
    return;
  }
  cache.Bytes += rounded;
}

void ReleaseRecycledBlocks() noexcept {
  if (!cacheGone) ThreadCache().Clear();
}

}  // namespace holvet::cfg
