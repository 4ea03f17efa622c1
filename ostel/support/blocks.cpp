#include "ostel/support/blocks.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <new>

namespace ostel::support {

namespace {

constexpr std::align_val_t kSmallAlignment{alignof(std::max_align_t)};

// A build for a heap profiler takes every block from the allocator, whose calls the profiler reads,
// a large one aligned as a mapped one is (the arenas find their blocks by it).
#ifdef VORN_HEAP_PROFILE
constexpr bool kMapped = false;
#else
constexpr bool kMapped = true;
#endif
constexpr std::align_val_t kLargeAlignment{kHugePageBytes};

std::size_t PageBytes() {
  static const std::size_t page = [] {
    const long bytes = ::sysconf(_SC_PAGESIZE);
    return bytes > 0 ? static_cast<std::size_t>(bytes) : std::size_t{4096};
  }();
  return page;
}

// The length a large block is mapped with.
std::size_t MappedBytes(std::size_t bytes) {
  const std::size_t page = PageBytes();
  return (bytes + page - 1) / page * page;
}

}  // namespace

// A block of a huge page or more is mapped on its own, aligned to a huge page, rather than taken
// from the allocator: freed, it goes straight back to the system. Through the allocator, a block
// freed on another thread than the one that made it (phases run on threads of their own, which
// end) stayed resident in that thread's caches, so releasing a unit's code during emission
// lowered nothing.
void* AllocateBlock(std::size_t bytes) {
  if (bytes < kHugePageBytes) return ::operator new(bytes, kSmallAlignment);
  if (!kMapped) return ::operator new(bytes, kLargeAlignment);
  const std::size_t length = MappedBytes(bytes);
  void* raw = ::mmap(nullptr, length + kHugePageBytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (raw == MAP_FAILED) throw std::bad_alloc();
  const auto start = reinterpret_cast<std::uintptr_t>(raw);
  const std::uintptr_t aligned = (start + kHugePageBytes - 1) & ~(std::uintptr_t{kHugePageBytes} - 1);
  const std::uintptr_t end = start + length + kHugePageBytes;
  if (aligned > start) (void)::munmap(raw, aligned - start);
  if (end > aligned + length) (void)::munmap(reinterpret_cast<void*>(aligned + length), end - (aligned + length));
  // Only advice: where huge pages are not to be had, the block works as it is.
  (void)::madvise(reinterpret_cast<void*>(aligned), length, MADV_HUGEPAGE);
  return reinterpret_cast<void*>(aligned);
}

void FreeBlock(void* block, std::size_t bytes) {
  if (block == nullptr) return;
  if (bytes < kHugePageBytes) {
    ::operator delete(block, kSmallAlignment);
    return;
  }
  if (!kMapped) {
    ::operator delete(block, kLargeAlignment);
    return;
  }
  (void)::munmap(block, MappedBytes(bytes));
}

void TrimBlock(void* block, std::size_t bytes, std::size_t used) {
  if (!kMapped || block == nullptr || bytes < kHugePageBytes) return;
  const std::size_t page = PageBytes();
  const std::size_t from = (used + page - 1) / page * page;
  const std::size_t length = MappedBytes(bytes);
  if (from >= length) return;
  // Only advice, as the huge-page advice is: where it fails, the pages stay.
  (void)::madvise(static_cast<char*>(block) + from, length - from, MADV_DONTNEED);
}

}  // namespace ostel::support
