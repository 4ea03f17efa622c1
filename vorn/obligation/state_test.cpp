/*
 * Checks the shared sets and maps against plain expectations: fixed cases for SiteSets, and a long
 * random run in which a Carriers map is changed together with a std::map holding what it should
 * contain. After each step the changed map is read back through ForEach, Find and the comparison,
 * so the walk, the lookup and the sharing of nodes are tested together.
 */
#include "vorn/obligation/state.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace vorn::obligation {
namespace {

using Model = std::map<std::int32_t, Carrier>;

Model Contents(const Carriers& carriers) {
  Model model;
  carriers.ForEach([&](std::int32_t name, const Carrier& carrier) { model[name] = carrier; });
  return model;
}

// The join as the flow defines it, over plain maps.
Model Joined(const Model& a, const Model& b, SiteSets& sets) {
  Model joined;
  for (const auto& [name, carrier] : a) {
    auto other = b.find(name);
    joined[name] = other == b.end() ? Carrier{carrier.Sites, false}
                                    : Carrier{sets.Unite(carrier.Sites, other->second.Sites), carrier.Pure && other->second.Pure};
  }
  for (const auto& [name, carrier] : b) {
    if (!a.contains(name)) joined[name] = Carrier{carrier.Sites, false};
  }
  return joined;
}

TEST(ObligationState, SiteSetsAreOneNumberPerSet) {
  // 130 sites take three words, and 3, 70 and 129 lie in different ones, so the final walk crosses
  // word borders.
  SiteSets sets(130);
  const SetId a = sets.With(sets.Single(3), 129);
  const SetId b = sets.With(sets.Single(129), 3);
  EXPECT_EQ(a, b);
  EXPECT_EQ(sets.Count(a), 2);
  EXPECT_EQ(sets.Only(a), -1);
  EXPECT_EQ(sets.Only(sets.Single(64)), 64);
  EXPECT_EQ(sets.Intersect(a, sets.Single(3)), sets.Single(3));
  EXPECT_EQ(sets.Without(sets.Without(a, 3), 129), SiteSets::kEmpty);
  std::vector<std::int32_t> elements;
  sets.ForEach(sets.Unite(a, sets.Single(70)), [&](std::int32_t site) { elements.push_back(site); });
  EXPECT_EQ(elements, (std::vector<std::int32_t>{3, 70, 129}));
}

// Random changes and joins of maps that share their nodes, against plain maps: the contents
// agree, and two maps of equal contents compare equal, however they were made.
TEST(ObligationState, CarriersAgreeWithPlainMaps) {
  // 600 names need three trie levels, so changes pass through inner nodes as well as leaves.
  constexpr std::int32_t kNames = 600;
  SiteSets sets(8);
  carriers_detail::Pool pool(kNames);
  std::mt19937 random(11);
  // Declared after the pool, so the maps are destroyed first and can still release their nodes
  // into it.
  std::vector<Carriers> maps(6, Carriers(&pool));
  std::vector<Model> models(6);
  for (int step = 0; step < 5000; ++step) {
    const std::size_t i = random() % maps.size();
    const std::size_t j = random() % maps.size();
    const auto name = static_cast<std::int32_t>(random() % kNames);
    // A third of the steps set a carrier; case 5 clears about once in 300 steps, which gives the
    // maps time to fill.
    switch (random() % 6) {
      case 0:
      case 1: {
        const Carrier carrier{sets.Single(static_cast<std::int32_t>(random() % 8)), random() % 3 != 0};
        maps[i].Set(name, carrier);
        models[i][name] = carrier;
        break;
      }
      case 2:
        maps[i].Erase(name);
        models[i].erase(name);
        break;
      case 3:
        // i may equal j, which covers self-assignment here and a map joined with itself below.
        maps[i] = maps[j];
        models[i] = models[j];
        break;
      case 4:
        maps[i].JoinWith(maps[j], sets);
        models[i] = Joined(models[i], models[j], sets);
        break;
      case 5:
        if (random() % 50 == 0) {
          maps[i].Clear();
          models[i].clear();
        }
        break;
    }
    ASSERT_EQ(Contents(maps[i]), models[i]) << "step " << step;
    const Carrier* found = maps[i].Find(name);
    auto modeled = models[i].find(name);
    ASSERT_EQ(found != nullptr, modeled != models[i].end()) << "step " << step;
    if (found) {
      ASSERT_EQ(*found, modeled->second);
    }
    // Tests both directions: equal contents must share one root, and different contents must not.
    for (std::size_t k = 0; k < maps.size(); ++k) {
      ASSERT_EQ(maps[i] == maps[k], models[i] == models[k]) << "step " << step;
    }
  }
}

}  // namespace
}  // namespace vorn::obligation
