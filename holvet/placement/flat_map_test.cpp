#include "holvet/placement/flat_map.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

namespace holvet::placement {
namespace {

// The flat map answers as std::map does: the same walk in key order, the same finds, and of keys
// given twice the later value, whether filled by inserts or all at once in any order.
TEST(FlatMap, AgreesWithAnOrderedMap) {
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    std::map<std::string, int> want;
    FlatMap<std::string, int> inserted;
    std::vector<std::pair<std::string, int>> given;
    const int n = static_cast<int>(random() % 200);
    for (int i = 0; i < n; ++i) {
      // Few distinct keys, so repeats are common; "t4.10" sorts before "t4.9".
      std::string key = "t4." + std::to_string(random() % 60);
      want[key] = i;
      if (i % 2) {
        inserted[key] = i;
      } else {
        inserted.insert_or_assign(key, i);
      }
      given.emplace_back(key, i);
    }
    FlatMap<std::string, int> assigned;
    assigned.Assign(given);
    for (const auto* map : {&inserted, &assigned}) {
      ASSERT_EQ(map->size(), want.size());
      auto it = want.begin();
      for (const auto& [key, value] : *map) {
        EXPECT_EQ(key, it->first);
        EXPECT_EQ(value, it->second);
        ++it;
      }
      EXPECT_EQ(map->contains("t4.60"), false);
      EXPECT_TRUE(map->find("t4.") == map->end());
      for (const auto& [key, value] : want) EXPECT_EQ(map->at(key), value);
    }
  }
}

// Every text length up to past the sixteen key bytes orders as its bytes do (the key is read in
// words, not byte by byte), over bytes that include zero and the highest.
TEST(FlatMap, TextOrderOfEveryLength) {
  std::mt19937 random(5);
  const std::string alphabet("a\0\xff" "1.", 5);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::string> texts;
    for (int i = 0; i < 120; ++i) {
      std::string text(random() % 21, 'a');
      for (char& c : text) c = alphabet[random() % alphabet.size()];
      texts.push_back(text);
    }
    const auto order = TextOrder(texts.size(), [&](std::size_t i) -> std::string_view { return texts[i]; });
    std::map<std::string, std::size_t> want;
    for (std::size_t i = 0; i < texts.size(); ++i) want[texts[i]] = i;
    ASSERT_EQ(order.size(), want.size());
    std::size_t k = 0;
    for (const auto& [text, last] : want) EXPECT_EQ(order[k++], last) << round;
  }
}

// Names made in sequence ("t4.1", "t4.2", ... "t4.10", ...) come as one ascending run per length
// of their number: with few runs they are merged, with more sorted, and either way they come in
// byte order, a name given again keeping its last position.
TEST(FlatMap, TextOrderOfNamesMadeInSequence) {
  for (const int count : {9, 15, 120, 1500, 12000}) {
    for (const int repeats : {0, 1, 3}) {
      std::vector<std::string> texts;
      for (int i = 1; i <= count; ++i) texts.push_back("t4." + std::to_string(i));
      for (int r = 0; r < repeats; ++r) texts.push_back("t4." + std::to_string(1 + (r * 7) % count));
      const auto order = TextOrder(texts.size(), [&](std::size_t i) -> std::string_view { return texts[i]; });
      std::map<std::string, std::size_t> want;
      for (std::size_t i = 0; i < texts.size(); ++i) want[texts[i]] = i;
      ASSERT_EQ(order.size(), want.size()) << count << " " << repeats;
      std::size_t k = 0;
      for (const auto& [text, last] : want) EXPECT_EQ(order[k++], last) << count << " " << repeats << " " << text;
    }
  }
}

// Names are sorted by their first sixteen bytes before they are compared in full: names longer
// than that which agree there, and names that differ only by trailing zero bytes, still come in
// byte order, and repeated ones keep the last value.
// Merged or sorted, the items end in the order a sort gives: in order already, in a few runs (one
// ending in a repeat of the next run's first), in as many runs as are merged, and in one more.
TEST(FlatMap, SortMergingRunsGivesWhatASortGives) {
  using item = std::pair<int, int>;  // key, then position: a total order
  const std::vector<std::vector<int>> keyRuns[] = {
      {{1, 2, 3, 4}},
      {{5, 6, 9}, {1, 5}, {2, 3, 8}},
      {{4}, {3}, {2}, {1}},
      {{4}, {3}, {2}, {1}, {0}},
      {},
  };
  for (const auto& runs : keyRuns) {
    std::vector<item> items;
    for (const auto& run : runs) {
      for (int key : run) items.push_back({key, static_cast<int>(items.size())});
    }
    std::vector<item> sorted = items;
    std::sort(sorted.begin(), sorted.end());
    SortMergingRuns(items, std::less<item>{}, 4);
    EXPECT_EQ(items, sorted) << runs.size() << " runs";
  }
}

TEST(FlatMap, AssignOrdersLongAndZeroPaddedNamesByTheirBytes) {
  const std::vector<std::string> stems = {"t4.", "temporary.long.1", "temporary.long.1.", "temporary.long.12",
                                          std::string("t4.\0", 4), std::string("temporary.long.1\0", 17), ""};
  std::mt19937 random(11);
  for (int round = 0; round < 50; ++round) {
    std::map<std::string, int> want;
    std::vector<std::pair<std::string, int>> given;
    const int n = static_cast<int>(random() % 300);
    for (int i = 0; i < n; ++i) {
      std::string key = stems[random() % stems.size()];
      if (random() % 4 != 0) key += std::to_string(random() % 40);
      want[key] = i;
      given.emplace_back(key, i);
    }
    FlatMap<std::string, int> assigned;
    assigned.Assign(given);
    ASSERT_EQ(assigned.size(), want.size());
    auto it = want.begin();
    for (const auto& [key, value] : assigned) {
      EXPECT_EQ(key, it->first);
      EXPECT_EQ(value, it->second);
      ++it;
    }
  }
}

TEST(FlatMap, AssignTakesEntriesInAndAgainstKeyOrder) {
  FlatMap<int, int> ascending;
  ascending.Assign({{1, 10}, {2, 20}, {3, 30}});
  FlatMap<int, int> descending;
  descending.Assign({{3, 30}, {2, 20}, {1, 10}});
  EXPECT_TRUE(ascending == descending);
  EXPECT_EQ(descending.begin()->first, 1);
  // Equal neighbours are neither order: the last given wins.
  FlatMap<int, int> repeated;
  repeated.Assign({{2, 1}, {2, 2}, {1, 3}});
  EXPECT_EQ(repeated.size(), 2u);
  EXPECT_EQ(repeated.at(2), 2);
  EXPECT_THROW(repeated.at(5), std::out_of_range);
}

// The index finds what an unordered map finds, across growth, for every name including "".
TEST(NameIndex, AgreesWithAHashMap) {
  std::vector<std::string> names;
  for (int i = 0; i < 5000; ++i) names.push_back("t" + std::to_string(i % 3000) + "." + std::to_string(i % 7));
  names.push_back("");
  NameIndex<int> index;
  std::unordered_map<std::string_view, int> want;
  for (std::size_t i = 0; i < names.size(); ++i) {
    index[names[i]] = static_cast<int>(i);
    want[names[i]] = static_cast<int>(i);
  }
  EXPECT_EQ(index.size(), want.size());
  for (const auto& [name, value] : want) {
    auto it = index.find(name);
    ASSERT_NE(it, index.end()) << name;
    EXPECT_EQ(it->second, value);
  }
  EXPECT_EQ(index.find("t3000.0"), index.end());
  // A name found keeps its first key; a new one is keyed by the view it is given to keep.
  const std::string again = names[7], fresh = "t3000.0", kept = fresh;
  bool added = true;
  auto& found = index.FindOrAdd(again, [](std::string_view) { return std::string_view("wrong"); }, added);
  EXPECT_FALSE(added);
  EXPECT_EQ(found.first.data(), names[7].data());
  EXPECT_EQ(found.second, want[names[7]]);
  auto& made = index.FindOrAdd(fresh, [&](std::string_view) { return std::string_view(kept); }, added);
  EXPECT_TRUE(added);
  EXPECT_EQ(made.first.data(), kept.data());
  EXPECT_EQ(index.find(fresh), &made);
  NameIndex<int> empty;
  EXPECT_EQ(empty.find(""), empty.end());
}

}  // namespace
}  // namespace holvet::placement
