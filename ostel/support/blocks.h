// Raw storage for the large blocks of the compiler's arenas and tables.
#pragma once

#include <cstddef>

namespace ostel::support {

// The size from which a block is aligned to and offered for huge pages.
constexpr std::size_t kHugePageBytes = std::size_t{2} << 20;

// A block aligned for any object; a block of a huge page or more is offered to the system for
// huge pages, which a unit of a million instructions fills and which would otherwise fault in
// page by page. FreeBlock takes the size the block was made with.
void* AllocateBlock(std::size_t bytes);
void FreeBlock(void* block, std::size_t bytes);
// Gives the system back the pages of a block past its first used bytes, which nothing has written:
// a huge page is resident whole once written, however little of it a table that stopped growing
// uses. Written again later, the pages come back zeroed, one by one. A block below a huge page,
// taken from the allocator, is left as it is. The huge page the used bytes end in is split by the
// trim, so what is written past them later faults in small pages: trim a table once it is done.
void TrimBlock(void* block, std::size_t bytes, std::size_t used);

// An allocator over those blocks, for large tables held in standard containers.
template <class T>
struct BlockAllocator {
  using value_type = T;
  BlockAllocator() = default;
  template <class U>
  BlockAllocator(const BlockAllocator<U>&) {}  // NOLINT: allocators convert implicitly
  T* allocate(std::size_t n) { return static_cast<T*>(AllocateBlock(n * sizeof(T))); }
  void deallocate(T* p, std::size_t n) { FreeBlock(p, n * sizeof(T)); }
  template <class U>
  friend bool operator==(const BlockAllocator&, const BlockAllocator<U>&) {
    return true;
  }
};

}  // namespace ostel::support
