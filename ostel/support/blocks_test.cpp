#include "ostel/support/blocks.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>

namespace ostel::support {
namespace {

// Trimming keeps every used byte, the rest of the page the last one lies in included, and gives
// back what lies past it: there a written byte reads as zero again, and can be written anew. A
// block from the allocator is left whole.
TEST(BlocksTest, TrimmingKeepsTheUsedBytesAndGivesBackThePagesPastThem) {
  constexpr std::size_t bytes = std::size_t{4} << 20;
  constexpr std::size_t used = (std::size_t{3} << 19) + 100;
  auto* block = static_cast<unsigned char*>(AllocateBlock(bytes));
  std::memset(block, 0x5a, bytes);
  TrimBlock(block, bytes, used);
  std::size_t kept = 0;
  while (kept < bytes && block[kept] == 0x5a) ++kept;
  EXPECT_GE(kept, used);
  EXPECT_LT(kept, used + 65536);
  EXPECT_EQ(block[bytes - 1], 0);
  block[bytes - 1] = 7;
  EXPECT_EQ(block[bytes - 1], 7);
  FreeBlock(block, bytes);

  constexpr std::size_t small = 4096;
  auto* taken = static_cast<unsigned char*>(AllocateBlock(small));
  std::memset(taken, 0x5a, small);
  TrimBlock(taken, small, 0);
  EXPECT_EQ(taken[small - 1], 0x5a);
  FreeBlock(taken, small);
}

}  // namespace
}  // namespace ostel::support
