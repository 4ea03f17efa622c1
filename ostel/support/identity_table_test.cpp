#include "ostel/support/identity_table.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

namespace ostel::support {
namespace {

// Many keys across several growths keep their values; a walk visits each stored key once.
TEST(IdentityTable, MapKeepsValuesAcrossGrowth) {
  std::vector<int> cells(5000);
  IdentityMap<int, int> map;
  EXPECT_EQ(map.Find(&cells[0]), nullptr);
  for (std::size_t i = 0; i < cells.size(); ++i) {
    auto [value, made] = map.Insert(&cells[i]);
    ASSERT_TRUE(made);
    *value = static_cast<int>(i);
  }
  EXPECT_FALSE(map.Insert(&cells[7]).second);
  map[&cells[9]] += 100;
  ASSERT_EQ(map.size(), cells.size());
  for (std::size_t i = 0; i < cells.size(); ++i) {
    const int* value = map.Find(&cells[i]);
    ASSERT_NE(value, nullptr);
    EXPECT_EQ(*value, static_cast<int>(i) + (i == 9 ? 100 : 0));
  }
  std::map<const int*, int> walked;
  for (const auto& [key, value] : map) EXPECT_TRUE(walked.emplace(key, value).second);
  EXPECT_EQ(walked.size(), cells.size());
}

// Reserving keeps the entries already there, and the room it makes holds: no value moves while
// the reserved count of keys goes in, from an empty map or one reserved again once it holds some.
TEST(IdentityTable, ReserveKeepsEntriesAndRoom) {
  std::vector<int> cells(3000);
  IdentityMap<int, int> map;
  map.Reserve(0);
  EXPECT_EQ(map.begin(), map.end());
  struct step {
    std::size_t reserve;
    std::size_t fillTo;
  };
  const step steps[] = {{10, 10}, {1000, 1000}, {1000, 1000}, {3000, 3000}};
  std::size_t filled = 0;
  for (const step& s : steps) {
    map.Reserve(s.reserve);
    for (std::size_t i = 0; i < filled; ++i) {
      const int* value = map.Find(&cells[i]);
      ASSERT_NE(value, nullptr) << "after reserving " << s.reserve;
      EXPECT_EQ(*value, static_cast<int>(i));
    }
    const int* first = filled > 0 ? map.Find(&cells[0]) : nullptr;
    for (; filled < s.fillTo; ++filled) *map.Insert(&cells[filled]).first = static_cast<int>(filled);
    if (first != nullptr) EXPECT_EQ(map.Find(&cells[0]), first) << "a value moved within the reserved room";
    EXPECT_EQ(map.size(), filled);
  }
  std::size_t walked = 0;
  for (const auto& entry : map) walked += entry.first != nullptr;
  EXPECT_EQ(walked, cells.size());
}

// The null key has a value of its own that the walk leaves out.
TEST(IdentityTable, NullKeyAndSet) {
  int a = 0, b = 0;
  IdentityMap<int, int> map;
  EXPECT_EQ(map.Find(nullptr), nullptr);
  map[nullptr] = 3;
  ASSERT_NE(map.Find(nullptr), nullptr);
  EXPECT_EQ(*map.Find(nullptr), 3);
  EXPECT_TRUE(map.empty());
  EXPECT_EQ(map.begin(), map.end());

  IdentitySet<int> set;
  EXPECT_TRUE(set.Insert(&a));
  EXPECT_FALSE(set.Insert(&a));
  EXPECT_TRUE(set.Contains(&a));
  EXPECT_FALSE(set.Contains(&b));
  EXPECT_EQ(set.size(), 1u);
}

}  // namespace
}  // namespace ostel::support
