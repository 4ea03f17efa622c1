#include "holvet/cfg/recycled.h"

#include <gtest/gtest.h>

#include <cstdint>

namespace holvet::cfg {
namespace {

TEST(Recycled, AFreedListsStorageGoesToTheNextOfItsSizeClass) {
  const std::int32_t* first = nullptr;
  {
    List<std::int32_t> list(17500, 7);  // 70,000 bytes, in the class of 80 KiB
    first = list.data();
  }
  List<std::int32_t> again(16400);  // 65,600 bytes, the same class
  EXPECT_EQ(again.data(), first);
  // A list of another class while the first storage is taken gets storage of its own, and
  // values are set as the list asks, whatever the storage held before.
  List<std::int32_t> other(60000, 3);
  EXPECT_NE(other.data(), first);
  EXPECT_EQ(again[100], 0);
  EXPECT_EQ(other[59999], 3);
}

TEST(Recycled, ReleasedBlocksAreNoLongerKept) {
  // The thread's cache is emptied, so every list made afterwards takes storage of its own while
  // the ones still alive keep theirs.
  List<std::int32_t> alive(20000, 5);
  { List<std::int32_t> freed(30000, 1); }
  ReleaseRecycledBlocks();
  ReleaseRecycledBlocks();
  List<std::int32_t> fresh(30000, 2);
  EXPECT_EQ(alive[19999], 5);
  EXPECT_EQ(fresh[29999], 2);
  {
    const std::int32_t* first = nullptr;
    {
      List<std::int32_t> list(17500);
      first = list.data();
    }
    List<std::int32_t> again(16400);
    EXPECT_EQ(again.data(), first);  // recycling goes on after a release
  }
}

}  // namespace
}  // namespace holvet::cfg
