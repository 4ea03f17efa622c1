#include "holvet/placement/facts.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace holvet::placement {
namespace {

// Against a plain set, through several growths, with repeats, the empty name, a view with no
// data (which must not be mistaken for a free slot) and first bytes from every quarter of the
// byte range, which the set tells apart before hashing.
TEST(LocalNameSet, AgreesWithAnOrderedSet) {
  std::vector<std::string> names;
  for (int i = 0; i < 500; ++i) names.push_back("t" + std::to_string(i % 317) + "." + std::to_string(i % 7));
  names.push_back("");
  for (const char* name : {"v1.2", "\x01", "A", "\x80y", "\xc1", "\xffz"}) names.push_back(name);
  localNameSet set(3);
  std::set<std::string> expected;
  for (const auto& name : names) EXPECT_EQ(set.insert(name), expected.insert(name).second) << name;
  for (const auto& name : names) EXPECT_TRUE(set.contains(name)) << name;
  EXPECT_FALSE(set.contains("t0.6"));
  EXPECT_FALSE(set.contains("t1000.0"));
  for (const char* name : {"v1.3", "u0.1", "\x02", "B", "\x81y", "\xc0", "\xfe", "\xffy"}) {
    EXPECT_FALSE(set.contains(name)) << name;
  }
  EXPECT_FALSE(set.insert(std::string_view()));
  EXPECT_TRUE(set.contains(std::string_view()));

  localNameSet none;
  EXPECT_FALSE(none.contains(""));
  EXPECT_TRUE(none.insert(std::string_view()));
  EXPECT_TRUE(none.contains(""));
}

// Pairs given out of order and repeated (a name two successors need) come out once each, a
// name's points ascending; an id that was never added, or -1, has none. Names close together
// are indexed by id, given in point order or not; names far apart are searched for.
TEST(LiveOutPoints, SortedWithoutRepeatsByName) {
  using pairs = std::vector<std::pair<std::int32_t, std::int64_t>>;
  const pairs cases[] = {
      {{7, 40}, {2, 9}, {7, 12}, {7, 40}, {0, 3}, {2, 9}, {7, 25}},
      {{0, 3}, {2, 9}, {2, 9}, {7, 12}, {7, 25}, {2, 30}, {7, 40}, {7, 40}},
      {{7, 40}, {2, 9}, {90000, 12}, {7, 12}, {90000, 12}, {0, 3}, {7, 25}, {90000, 5}},
      {{3, 1}, {3, 1}, {5, 2}, {90000, 3}, {5, 4}},
  };
  for (const pairs& added : cases) {
    LiveOutPoints points;
    EXPECT_TRUE(points.Empty());
    std::map<std::int32_t, std::set<std::int64_t>> expected;
    for (auto [name, point] : added) {
      points.Add(name, point);
      expected[name].insert(point);
    }
    points.Finish();
    EXPECT_FALSE(points.Empty());
    auto of = [&](std::int32_t name) {
      std::vector<std::int64_t> out;
      for (const auto& e : points.Of(name)) {
        EXPECT_EQ(e.name, name);
        out.push_back(e.point);
      }
      return out;
    };
    for (const auto& [name, at] : expected) EXPECT_EQ(of(name), std::vector<std::int64_t>(at.begin(), at.end())) << name;
    for (std::int32_t none : {-1, 1, 8, 89999, 90001}) EXPECT_TRUE(of(none).empty()) << none;
  }
}

// A numbered temporary's uses are summed by its number, found again through its operand; a number
// met under a second name, one above the unit's count, a variable and hand-set weights go by name,
// and a name's weight is the sum of both.
TEST(SpillWeights, NumberedTemporariesByNumberTheRestByName) {
  namespace qi = quarvel::intermediate;
  auto operand = [](const char* name, qi::Variant variant, std::uint32_t number) {
    qi::Address a;
    a.Name = name;
    a.Variant = variant;
    a.TemporaryNumber = number;
    return a;
  };
  const qi::Address t = operand("t1.1", qi::Variant::Temporary, 3);
  const qi::Address again = operand("t9.9", qi::Variant::Temporary, 3);
  const qi::Address above = operand("t1.5", qi::Variant::Temporary, 50);
  const qi::Address v = operand("v1.1", qi::Variant::Variable, 3);
  SpillWeights weights(4, 10);
  for (auto [a, w] : std::vector<std::pair<const qi::Address*, std::int64_t>>{
           {&t, 5}, {&again, 2}, {&t, 7}, {&above, 1}, {&v, 4}}) {
    weights.Add(*a, w);
  }
  weights["t1.1"] += 100;
  EXPECT_EQ(weights.Of("t1.1", &t), 112);
  EXPECT_EQ(weights.Of("t1.1", nullptr), 100);
  EXPECT_EQ(weights.Of("t9.9", &again), 2);
  EXPECT_EQ(weights.Of("t1.5", &above), 1);
  EXPECT_EQ(weights.Of("v1.1", &v), 4);
  EXPECT_EQ(weights.Of("v1.1", nullptr), 4);
  EXPECT_EQ(weights.Of("t2.2", &t), 0);
}

// Numbered temporaries go by number, the rest by name; a number met again under another name
// (which the IR does not make) still counts that name apart and is told, and the names come back
// whole.
TEST(TemporarySet, ByNumberAndByName) {
  namespace qi = quarvel::intermediate;
  std::vector<qi::Address> operands(6);
  const char* names[] = {"t1.1", "t1.2", "t1.1", "t1.3", "t9.9", "t1.2"};
  const std::uint32_t numbers[] = {1, 700, 1, 0, 700, 700};
  for (std::size_t i = 0; i < operands.size(); ++i) {
    operands[i].Variant = qi::Variant::Temporary;
    operands[i].Name = names[i];
    operands[i].TemporaryNumber = numbers[i];
  }
  temporarySet set;
  const bool fresh[] = {true, true, false, true, true, false};
  for (std::size_t i = 0; i < operands.size(); ++i) {
    EXPECT_EQ(set.insert(operands[i]), fresh[i]) << i;
    EXPECT_EQ(set.SecondNames(), i >= 4) << i;
  }
  EXPECT_EQ(set.size(), 4u);
  for (const auto& operand : operands) EXPECT_TRUE(set.contains(operand)) << operand.Name;
  qi::Address other = operands[0];
  other.Name = "t1.4";
  EXPECT_FALSE(set.contains(other));
  other.TemporaryNumber = 5000;
  EXPECT_FALSE(set.contains(other));
  other.Name = "t1.3";
  EXPECT_TRUE(set.contains(other));
  EXPECT_EQ(set.Names(), (NameSet{"t1.1", "t1.2", "t1.3", "t9.9"}));
}

}  // namespace
}  // namespace holvet::placement
