#include "ostel/support/blocks.h"

#include <sys/mman.h>

#include <new>

namespace ostel::support {

namespace {
std::align_val_t AlignmentFor(std::size_t bytes) {
  return std::align_val_t{bytes >= kHugePageBytes ? kHugePageBytes : alignof(std::max_align_t)};
}
}  // namespace

void* AllocateBlock(std::size_t bytes) {
  void* block = ::operator new(bytes, AlignmentFor(bytes));
  // Only advice: where huge pages are not to be had, the block works as it is.
  if (bytes >= kHugePageBytes) (void)::madvise(block, bytes, MADV_HUGEPAGE);
  return block;
}

void FreeBlock(void* block, std::size_t bytes) { ::operator delete(block, AlignmentFor(bytes)); }

}  // namespace ostel::support
