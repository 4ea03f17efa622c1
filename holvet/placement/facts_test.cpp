#include "holvet/placement/facts.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

namespace holvet::placement {
namespace {

// Against a plain set, through several growths, with repeats, the empty name and a view with no
// data (which must not be mistaken for a free slot).
TEST(LocalNameSet, AgreesWithAnOrderedSet) {
  std::vector<std::string> names;
  for (int i = 0; i < 500; ++i) names.push_back("t" + std::to_string(i % 317) + "." + std::to_string(i % 7));
  names.push_back("");
  localNameSet set(3);
  std::set<std::string> expected;
  for (const auto& name : names) EXPECT_EQ(set.insert(name), expected.insert(name).second) << name;
  for (const auto& name : names) EXPECT_TRUE(set.contains(name)) << name;
  EXPECT_FALSE(set.contains("t0.6"));
  EXPECT_FALSE(set.contains("t1000.0"));
  EXPECT_FALSE(set.insert(std::string_view()));
  EXPECT_TRUE(set.contains(std::string_view()));

  localNameSet none;
  EXPECT_FALSE(none.contains(""));
  EXPECT_TRUE(none.insert(std::string_view()));
  EXPECT_TRUE(none.contains(""));
}

}  // namespace
}  // namespace holvet::placement
