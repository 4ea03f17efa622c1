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

}  // namespace
}  // namespace holvet::cfg
