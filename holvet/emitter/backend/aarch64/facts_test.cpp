// The optimization facts and the optimizer adapter.
#include <set>

#include "holvet/emitter/backend/aarch64/test_util.h"
#include "holvet/emitter/backend/x86_64/x86_64.h"

namespace holvet::emitter::backend::aarch64 {
namespace {

class FactsTest : public SelectorTest {
 protected:
  // Block 0 of "f" ends at point 16, block 1 at 10, block 2 at 3, block 3 at 25; block 4 has no
  // instructions; block 5 belongs to no function. x5 homes a (0..10), b (4..20) and c (12..15);
  // x21 anchors an aggregate; d3 homes e without a hull.
  FactsTest() {
    auto f = std::make_unique<placement::FunctionPlacement>();
    f->functionID = "f";
    f->temporaryLocation["a"].Register = placement::RegisterSlot{"x5"};
    // The 32-bit name is deliberate: b must land in the same family as a and c, although they are
    // placed in "x5".
    f->temporaryLocation["b"].Register = placement::RegisterSlot{"w5"};
    f->temporaryLocation["c"].Register = placement::RegisterSlot{"x5"};
    f->temporaryLocation["e"].Register = placement::RegisterSlot{"d3"};
    f->anchorAssignments = {{"v", "x21"}};
    result.functions["f"] = std::move(f);
    blocks = {{0, "f", 16}, {1, "f", 10}, {2, "f", 3}, {3, "f", 25}, {4, "f", -1}, {5, "", 2}};
  }
  // With false the oracle stays an empty function. With true each question is noted as block
  // number plus name, such as "0b", and b and e are live out of whichever block is asked about.
  // The lambda captures the fixture, so the facts must not outlive the test.
  std::unique_ptr<OptimizationFacts> Facts(bool oracle) {
    LiveOutOracle liveOut;
    if (oracle) {
      liveOut = [this](std::int64_t block, const std::string& name) {
        asked.insert(std::to_string(block) + name);
        return name == "b" || name == "e";
      };
    }
    LiveHullOracle hull = [](const std::string& name) -> std::tuple<std::int64_t, std::int64_t, bool> {
      if (name == "a") return {0, 10, true};
      if (name == "b") return {4, 20, true};
      if (name == "c") return {12, 15, true};
      // The final false says that there is no hull, which is the case of e: its register cannot be
      // ruled out by position and the oracle has to decide.
      return {0, 0, false};
    };
    return NewOptimizationFacts(blocks, result, liveOut, hull);
  }

  placement::Result result;
  std::vector<FactsBlock> blocks;
  std::set<std::string> asked;
};

// Even x6, which homes nothing, is live here: the empty oracle is noticed before the homes are
// looked at.
TEST_F(FactsTest, WithoutAnOracleEveryRegisterIsLive) {
  auto facts = Facts(false);
  for (const char* reg : {"x5", "x6", "x21", "d3"}) EXPECT_TRUE(facts->RegisterLiveOutBlock(0, Register(reg))) << reg;
}

TEST_F(FactsTest, RegistersAreLiveByTheirHomesHulls) {
  auto facts = Facts(true);
  struct Case {
    std::int64_t block;
    const char* reg;
    bool live;
    std::set<std::string> asked;
  };
  // Block 0 ends at 16, past a (0..10) and c (12..15) but inside b (4..20), so b alone is asked
  // about. Block 1 ends at 10, where a's hull stops, and again only b is asked. At 3 there is just
  // a, which the oracle calls dead; at 25 no hull is left and x5 is dead without a question. The
  // cases with an empty set and true are the anchor x21, the missing exit point, the two blocks
  // without a function and the unknown register.
  for (const Case& k : {Case{0, "x5", true, {"0b"}}, Case{1, "W5", true, {"1b"}}, Case{2, "x5", false, {"2a"}},
                        Case{3, "x5", false, {}}, Case{0, "x6", false, {}}, Case{0, "w21", true, {}},
                        Case{0, "s3", true, {"0e"}}, Case{4, "x5", true, {}}, Case{5, "x5", true, {}},
                        Case{9, "x5", true, {}}, Case{0, "x99", true, {}}}) {
    // The set gathers over calls, so it is emptied to hold the questions of this case alone.
    asked.clear();
    EXPECT_EQ(facts->RegisterLiveOutBlock(k.block, Register(k.reg)), k.live) << k.block << " " << k.reg;
    EXPECT_EQ(asked, k.asked) << k.block << " " << k.reg;
  }
  EXPECT_EQ(facts->FunctionOfBlock(2), (std::pair<std::string, bool>{"f", true}));
  EXPECT_EQ(facts->FunctionOfBlock(9), (std::pair<std::string, bool>{"", false}));
  EXPECT_TRUE(facts->FrameSlotAddressTaken(9, -8, 8, Register("x29")));
  EXPECT_TRUE(facts->LiveOutBlock(0, "a"));
  EXPECT_FALSE(facts->TemporaryNameAtSlot(0, -8, Register("x29")).second);
}

// The refusal is tried with a real x86-64 unit. Then a unit of this target goes through, and the
// instruction put into it beforehand must still be the one instruction there.
TEST_F(FactsTest, TheAdapterTakesOnlyAnAArch64Unit) {
  auto optimizer = NewOptimizer(nullptr, ostel::platform::Optimization{});
  auto facts = Facts(false);
  AssemblyCodeUnitConfiguration configuration;
  configuration.OutputBinaryKind = OutputKind::Library;
  configuration.OutputCompilationKind = OutputKind::Library;
  auto other = x86_64::NewAssemblyCodeUnit(nullptr, configuration);
  auto raised = Catch([&] { optimizer->Peephole(*other, *facts); });
  EXPECT_EQ(raised.code, 24002);
  EXPECT_EQ(raised.text,
            "AArch64 optimizer received unsupported assembly code unit: holvet::emitter::backend::x86_64::AssemblyCodeUnitAdapter");
  testing::Raw(c(), "nop", {});
  OptimizationResult counted = optimizer->Peephole(c().Unit(), *facts);
  EXPECT_EQ(counted, OptimizationResult{});
  EXPECT_EQ(c().Unit().InstructionCount(), 1);
}

}  // namespace
}  // namespace holvet::emitter::backend::aarch64
