/*
 * Checks dominance on small hand-made flow graphs, where orders, immediate dominators, tree
 * children and frontiers can be worked out on paper. FunctionOf turns a list of successor lists,
 * one per block, into the rows of one function; Built takes rows through the unit, its graph and
 * the dominance computation, and a test then queries the result or reads its printed and JSON
 * forms. The loop nesting test runs these steps itself, because it hands a builder to the
 * computation. The last test needs no graph and looks only at the key list of the optimization
 * counters.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "holvet/cfg/dominators.h"
#include "holvet/ssa/ssa.h"
#include "holvet/testing/units.h"

namespace holvet::ssa {
namespace {

using holvet::testing::FunctionOf;
using holvet::testing::TestUnit;
using Ids = std::vector<std::int64_t>;

// Field order matters: members are destroyed in reverse, so the outcome goes before the graph it
// was computed from, and the graph before the unit whose pointer it was given.
struct Built {
  TestUnit unit;
  std::unique_ptr<cfg::ControlFlowGraph> graph;
  DominanceOutcome outcome;
  explicit Built(const std::vector<std::string>& rows) : unit(rows) {
    graph = cfg::NewControlFlowGraph(unit.unit.get());
    graph->Build();
    outcome = ComputeDominance(*graph);
  }
  // Dereferences without a check, so a test may call it only when the computation produced a
  // dominance.
  const Dominance& d() const { return *outcome.Dominance; }
};

TEST(Dominance, OneBlock) {
  Built b(FunctionOf({{}}));
  EXPECT_EQ(b.outcome.SelfCheck, nullptr);
  EXPECT_EQ(b.d().ReversePostorder("f"), Ids{0});
  EXPECT_TRUE(b.d().DomTreeChildren(0).empty());
  EXPECT_TRUE(b.d().DominanceFrontier(0).empty());
  EXPECT_TRUE(b.d().Dominates(0, 0));
  // The entry counts as its own immediate dominator here, while the printed form below shows it as
  // "-".
  EXPECT_EQ(b.d().Idom(0), std::optional<std::int64_t>(0));
  std::ostringstream out;
  ASSERT_EQ(b.d().Print(out), nullptr);
  EXPECT_EQ(out.str(), "self-check: ok\nfunction f entry=0 rpo=[0]\n  block 0 idom=- rpo=0 children=[] df=[]\n");
}

TEST(Dominance, IfThenElse) {
  Built b(FunctionOf({{1, 2}, {3}, {3}, {}}));
  // Block 3 is reached through 1 or 2, so neither dominates it and its immediate dominator is 0.
  // Each arm dominates itself, a predecessor of 3, but not 3, which puts 3 in both frontiers.
  EXPECT_EQ(b.d().DomTreeChildren(0), (Ids{1, 2, 3}));
  EXPECT_EQ(b.d().DominanceFrontier(1), Ids{3});
  EXPECT_EQ(b.d().DominanceFrontier(2), Ids{3});
  EXPECT_TRUE(b.d().DominanceFrontier(0).empty());
  EXPECT_TRUE(b.d().DominanceFrontier(3).empty());
  EXPECT_TRUE(b.d().StrictlyDominates(0, 3));
  EXPECT_FALSE(b.d().Dominates(1, 3));
}

TEST(Dominance, LoopHeaderInTheFrontierOfTheLatchPath) {
  // 0 preheader, 1 header, 2 body, 3 latch, 4 exit.
  Built b(FunctionOf({{1}, {2, 4}, {3}, {1}, {}}));
  // Header 1 is in its own frontier: it dominates latch 3, a predecessor of 1, yet no block
  // strictly dominates itself.
  for (std::int64_t block : {1, 2, 3}) EXPECT_EQ(b.d().DominanceFrontier(block), Ids{1}) << block;
  EXPECT_TRUE(b.d().DominanceFrontier(0).empty());
  EXPECT_TRUE(b.d().DominanceFrontier(4).empty());
  EXPECT_EQ(b.outcome.SelfCheck, nullptr);
}

TEST(Dominance, UnreachableBlocks) {
  // Block 2 has an edge to 1 but nothing leads to 2, so it has no place in the order, no immediate
  // dominator, and does not even dominate itself.
  Built b(FunctionOf({{1}, {3}, {1}, {}}));
  EXPECT_EQ(b.d().ReversePostorder("f"), (Ids{0, 1, 3}));
  EXPECT_FALSE(b.d().Idom(2).has_value());
  EXPECT_FALSE(b.d().Dominates(0, 2));
  EXPECT_FALSE(b.d().Dominates(2, 2));
  std::ostringstream out;
  ASSERT_EQ(b.d().Print(out), nullptr);
  EXPECT_NE(out.str().find("  unreachable=[2]\n"), std::string::npos) << out.str();
  std::ostringstream json;
  ASSERT_EQ(b.d().Export(ostel::exporting::kJsonFormat, json), nullptr);
  auto document = ostel::support::Json::parse(json.str());
  const auto& function = document["payload"]["functions"][0];
  std::vector<std::string> keys;
  for (auto& [key, value] : function.items()) keys.push_back(key);
  // Comparing vectors pins the order of the keys as well as their names.
  EXPECT_EQ(keys, (std::vector<std::string>{"name", "entry", "reverse_postorder", "unreachable", "blocks"}));
  EXPECT_EQ(function["unreachable"], ostel::support::Json::array({2}));
  // Block 2 is left out, so a position in this array need not equal a block id.
  EXPECT_EQ(function["blocks"].size(), 3u);
  keys.clear();
  for (auto& [key, value] : function["blocks"][0].items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"block", "idom", "is_entry", "reverse_postorder_number", "children",
                                            "dominance_frontier"}));
  EXPECT_EQ(function["blocks"][0]["idom"], 0);
  EXPECT_EQ(function["blocks"][1]["dominance_frontier"], ostel::support::Json::array());
}

TEST(Dominance, BlocksOutsideFunctions) {
  Built b({"branchTarget @A", "add t1 #1 #2", "jump @A"});
  EXPECT_EQ(b.outcome.SelfCheck, nullptr);
  EXPECT_FALSE(b.d().Dominates(0, 0));
  std::ostringstream json;
  ASSERT_EQ(b.d().Export(ostel::exporting::kJsonFormat, json), nullptr);
  auto document = ostel::support::Json::parse(json.str());
  EXPECT_EQ(document["payload"]["self_check"], "ok");
  EXPECT_EQ(document["payload"]["functions"], ostel::support::Json::array());
}

TEST(Dominance, TwoFunctionsNeverDominateEachOther) {
  std::vector<std::string> rows = FunctionOf({{1}, {}});
  for (std::string row : FunctionOf({{1}, {}})) {
    // Renames the second copy's labels and function so that they do not clash with the first.
    // Search text and replacement are both two characters long, so resuming at pos + 1 misses no
    // match.
    for (auto pos = row.find("@B"); pos != std::string::npos; pos = row.find("@B", pos + 1)) row.replace(pos, 2, "@C");
    for (auto pos = row.find(",B"); pos != std::string::npos; pos = row.find(",B", pos + 1)) row.replace(pos, 2, ",C");
    for (auto pos = row.find("@f"); pos != std::string::npos; pos = row.find("@f", pos + 1)) row.replace(pos, 2, "@g");
    rows.push_back(row);
  }
  Built b(rows);
  // Block ids run on through the unit: f has 0 and 1, g has 2 and 3.
  EXPECT_EQ(b.d().ReversePostorder("g"), (Ids{2, 3}));
  EXPECT_TRUE(b.d().Dominates(2, 3));
  EXPECT_FALSE(b.d().Dominates(0, 3));
  EXPECT_FALSE(b.d().Dominates(0, 2));
}

TEST(Dominance, LoopNestingFromTheSameDominators) {
  // Depths and loop counts gathered with the dominance equal the loop nesting's own.
  const std::vector<std::vector<std::vector<int>>> shapes = {
      {{1}, {2}, {3}, {2, 4}, {1, 5}, {}},   // nested loops
      {{1}, {2, 3}, {1}, {1, 4}, {}},        // two latches, one header
      {{1}, {2}, {1, 4}, {2}, {}},           // an unreachable block joins the body
      {{1}, {1, 2}, {}},                     // a self loop
      {{1, 2}, {3}, {3}, {}},                // no loop
  };
  for (std::size_t i = 0; i < shapes.size(); ++i) {
    TestUnit unit(FunctionOf(shapes[i]));
    auto graph = cfg::NewControlFlowGraph(unit.unit.get());
    graph->Build();
    cfg::LoopNestingBuilder builder(*graph);
    // The builder gathers its data during this call, so Finish may come only afterwards.
    DominanceOutcome outcome = ComputeDominance(*graph, &builder);
    ASSERT_EQ(outcome.SelfCheck, nullptr) << i;
    auto shared = builder.Finish();
    auto own = cfg::ComputeLoopNesting(*graph);
    // Fatal on failure, because the lines below dereference the result.
    ASSERT_TRUE(own.Ok()) << i;
    EXPECT_EQ(shared->LoopCount(), (*own)->LoopCount()) << i;
    for (std::int64_t block = 0; block < graph->BlockCount(); ++block) {
      EXPECT_EQ(shared->BlockDepth(block), (*own)->BlockDepth(block)) << i << " block " << block;
    }
  }
}

TEST(Dominance, UnknownFormat) {
  Built b(FunctionOf({{}}));
  std::ostringstream out;
  try {
    (void)b.d().Export(2, out);
    ADD_FAILURE() << "format 2 was accepted";
  } catch (const ostel::support::Panic& panic) {
    EXPECT_STREQ(panic.what(), "ssa dominance export received an unknown export format: 2");
  }
}

TEST(OptimizationResult, CounterKeys) {
  auto keys = OptimizationCounterKeys();
  ASSERT_EQ(keys.size(), 31u);
  EXPECT_EQ(keys.front(), "store_to_load_forwards");
  EXPECT_EQ(keys.back(), "utf8_part_windows");
}

}  // namespace
}  // namespace holvet::ssa
