#include <gtest/gtest.h>

#include <tuple>

#include "holvet/holvet.h"
#include "holvet/placement/driver.h"
#include "holvet/testing/units.h"
#include "ostel/typesystem/typesystem.h"

namespace holvet {
namespace {

namespace ts = ostel::typesystem;
namespace qi = quarvel::intermediate;
using ostel::platform::Optimization;

// f reads v1.1 before any write and writes v1.2 before reading it, inside a loop.
struct LoopUnit {
  LoopUnit()
      : unit({"branchTarget @f", "prologue - @f", "branchTarget @L1", "loadVariable t1.1 v:v1.1",
              "storeVariable v:v1.2 t1.1", "loadVariable t1.2 v:v1.2", "jumpNotEqual @L1 t1.2 #0", "epilogue"}) {
    auto& u = *unit.unit;
    auto f = qi::NewSymbol(
        "f", qi::EntryKind::Procedure,
        ts::NewFunctionTypeDescriptor(unit.arena, {}, nullptr, false, ts::DataTypeOrigin::Vorn, unit.abi));
    f->Content()->AbstractSyntax->BlockIdentifier = 1;
    f->Content()->Function->Definition = unit.At(0);
    u.Insert("f", f);
    for (const char* name : {"v1.1", "v1.2"}) {
      u.Insert(name, qi::NewSymbol(name, qi::EntryKind::Variable, unit.int64));
      u.AppendVariableAddress(1, qi::NewVariableAddress(u.Memory(), name, unit.int64, 0, qi::MemoryModifier::Value));
    }
    for (const char* name : {"t1.1", "t1.2"})
      u.AppendTemporaryAddress(1, qi::NewTemporaryAddress(u.Memory(), name, unit.int64));
    graph = BuildControlFlowGraph(u);
    liveness = dataflow::ComputeLiveness(u, *graph);
  }
  testing::TestUnit unit;
  std::shared_ptr<cfg::ControlFlowGraph> graph;
  std::shared_ptr<const dataflow::LivenessResult> liveness;
  std::unique_ptr<ts::TypeRegistry> registry = ts::NewTypeRegistry(
      ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, ostel::platform::StringEncoding::Utf8);
};

TEST(CalculatePlacement, OverTheRealAnalyses) {
  for (Optimization bits : {Optimization::Debug, Optimization::Release}) {
    LoopUnit u;
    auto timings = ostel::profiling::NewTimings();
    auto result = CalculatePlacement(*u.unit.unit, *u.graph, u.liveness.get(), *u.registry, bits, timings.get());
    const auto& f = result->Function("f");
    // v1.1 relies on the zeroed frame, so it stays in memory; with register homing on, the others
    // live in registers.
    EXPECT_EQ(f.VariableLocation("v1.1").Stack->Offset, -24);
    if (bits == Optimization::Debug) {
      EXPECT_EQ(f.VariableLocation("v1.2").Stack->Offset, -32);
      EXPECT_EQ(f.TemporaryLocation("t1.2").Stack->Offset, -48);
      EXPECT_EQ(f.ActivationRecord().ActivationRecordStart(), 48);
    } else {
      EXPECT_EQ(f.VariableLocation("v1.2").String(), "register r8");
      EXPECT_EQ(f.TemporaryLocation("t1.2").String(), "register r8");
      EXPECT_EQ(f.ActivationRecord().ActivationRecordStart(), 32);
    }
    std::vector<std::string> laps;
    for (const auto& e : timings->Entries()) laps.push_back(e.Path);
    std::vector<std::string> want = {"placement/function/f"};
    if (bits == Optimization::Release) want.push_back("placement/loop-nesting");
    EXPECT_EQ(laps, want);
  }
}

TEST(CalculatePlacement, VariablesReadBeforeTheirFirstWriteArePinned) {
  LoopUnit u;
  auto nesting = cfg::ComputeLoopNesting(*u.graph);
  ASSERT_TRUE(nesting);
  auto facts = placement::NewAnalysisUnitFacts(*u.graph, u.liveness.get(), nesting->get());
  placement::NameSet pinned;
  placement::addZeroInitReliantVariables(pinned, *facts, *u.unit.unit, {u.unit.unit->Lookup("f")});
  EXPECT_EQ(pinned, (placement::NameSet{"v1.1"}));
  // The view reads a name's range out of the liveness result as it keeps it.
  ASSERT_NE(u.liveness->LiveRange("v1.1"), nullptr);
  EXPECT_EQ(facts->LiveRange("v1.1"), u.liveness->LiveRange("v1.1")->Segments);
  EXPECT_TRUE(facts->LiveRange("no such name").empty());
  // The loop body sits one level deep.
  const auto* load = u.unit.At(3);
  EXPECT_EQ(facts->ProgramPointDepth(load->ProgramPoint), 1);
  EXPECT_EQ(facts->ProgramPointDepth(u.unit.At(1)->ProgramPoint), 0);
  EXPECT_EQ(facts->FunctionInstructions("f").size(), 8u);
  EXPECT_EQ(placement::functionEntryProgramPoint(*facts, "f"), 0);
}

// v1.1 is set before a one-block loop and read in it: the loop's latch is its last block, so its
// home must hold through the latch's final jump, where the lowering may want scratch registers.
TEST(CalculatePlacement, ALoopCarriedValueKeepsItsHomeThroughTheLatch) {
  testing::TestUnit t({"branchTarget @f", "prologue - @f", "copyLiteral t1.1 #0", "storeVariable v:v1.1 t1.1",
                       "branchTarget @L1", "loadVariable t1.2 v:v1.1", "jumpNotEqual @L1 t1.2 #0", "epilogue"});
  auto& u = *t.unit;
  auto f = qi::NewSymbol("f", qi::EntryKind::Procedure,
                         ts::NewFunctionTypeDescriptor(t.arena, {}, nullptr, false, ts::DataTypeOrigin::Vorn, t.abi));
  f->Content()->AbstractSyntax->BlockIdentifier = 1;
  f->Content()->Function->Definition = t.At(0);
  u.Insert("f", f);
  u.Insert("v1.1", qi::NewSymbol("v1.1", qi::EntryKind::Variable, t.int64));
  u.AppendVariableAddress(1, qi::NewVariableAddress(u.Memory(), "v1.1", t.int64, 0, qi::MemoryModifier::Value));
  for (const char* name : {"t1.1", "t1.2"}) u.AppendTemporaryAddress(1, qi::NewTemporaryAddress(u.Memory(), name, t.int64));
  auto graph = BuildControlFlowGraph(u);
  auto liveness = dataflow::ComputeLiveness(u, *graph);
  auto registry = ts::NewTypeRegistry(ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV,
                                      ostel::platform::StringEncoding::Utf8);
  for (Optimization bits : {ostel::platform::kOptimizationO1, ostel::platform::kOptimizationO2}) {
    auto result = CalculatePlacement(u, *graph, liveness.get(), *registry, bits, nullptr);
    const auto& placed = result->Function("f");
    ASSERT_TRUE(placed.VariableLocation("v1.1").Register.has_value());
    const auto home = placed.VariableLocation("v1.1").Register->Register;
    const std::int64_t jump = t.At(6)->ProgramPoint;
    const auto held = placed.RegisterReservationsAt(jump);
    EXPECT_NE(std::find(held.begin(), held.end(), home), held.end()) << home.String();
  }
}

// The address-taken facts found from the operands the placement's walk lists agree with those a
// walk over each function's own instructions finds: f takes the address of its own variable, g
// names that variable from one level down and takes the address of a name no function owns, k
// takes the address of a temporary of its own (which the layout keeps for the facts, while it
// passes over the scalar temporaries nobody addresses), m lists one variable twice and takes its
// address (only the later slot stands, and the earlier one must not count as taken).
TEST(CalculatePlacement, AddressTakenFactsAgreeWithAWalkOverEveryFunction) {
  testing::TestUnit t({"branchTarget @f", "prologue - @f", "loadVariable t1.1 v:v1.1", "storeVariable v:v1.2 t1.1",
                       "epilogue - @f", "branchTarget @g", "prologue - @g", "loadVariable t2.1 v:v1.1",
                       "loadVariable t2.2 v:v9.9", "storeVariable v:v2.1 t2.1", "epilogue - @g", "branchTarget @k",
                       "prologue - @k", "loadVariable t3.1 v:v3.1", "storeVariable v:v3.1 t3.1", "epilogue - @k",
                       "branchTarget @m", "prologue - @m", "loadVariable t4.1 v:v4.1", "epilogue - @m"});
  auto& u = *t.unit;
  auto& memory = u.Memory();
  t.At(2)->Quadruple.Arg1 = qi::NewVariableAddress(memory, "v1.1", t.int64, 0, qi::MemoryModifier::Address);
  t.At(7)->Quadruple.Arg1 = qi::NewVariableAddress(memory, "v1.1", t.int64, 1, qi::MemoryModifier::Value);
  t.At(8)->Quadruple.Arg1 = qi::NewVariableAddress(memory, "v9.9", t.int64, 0, qi::MemoryModifier::Address);
  qi::Address* addressed = qi::NewTemporaryAddress(memory, "t3.1", t.int64);
  addressed->Modifier = qi::MemoryModifier::Address;
  t.At(14)->Quadruple.Arg1 = addressed;
  t.At(18)->Quadruple.Arg1 = qi::NewVariableAddress(memory, "v4.1", t.int64, 0, qi::MemoryModifier::Address);
  const std::vector<std::tuple<const char*, std::int64_t, std::size_t, std::vector<const char*>,
                               std::vector<const char*>>>
      functions = {{"f", 1, 0, {"v1.1", "v1.2"}, {"t1.1"}},
                   {"g", 2, 5, {"v2.1"}, {"t2.1", "t2.2"}},
                   {"k", 3, 11, {"v3.1"}, {"t3.1"}},
                   {"m", 4, 16, {"v4.1", "v4.1"}, {"t4.1"}}};
  for (const auto& [name, block, definition, variables, temporaries] : functions) {
    auto symbol = qi::NewSymbol(
        name, qi::EntryKind::Procedure,
        ts::NewFunctionTypeDescriptor(t.arena, {}, nullptr, false, ts::DataTypeOrigin::Vorn, t.abi));
    symbol->Content()->AbstractSyntax->BlockIdentifier = block;
    symbol->Content()->Function->Definition = t.At(definition);
    u.Insert(name, symbol);
    for (const char* v : variables) {
      u.Insert(v, qi::NewSymbol(v, qi::EntryKind::Variable, t.int64));
      u.AppendVariableAddress(block, qi::NewVariableAddress(memory, v, t.int64, 0, qi::MemoryModifier::Value));
    }
    for (const char* temporary : temporaries) {
      u.AppendTemporaryAddress(block, qi::NewTemporaryAddress(memory, temporary, t.int64));
    }
  }
  auto graph = BuildControlFlowGraph(u);
  auto liveness = dataflow::ComputeLiveness(u, *graph);
  auto registry = ts::NewTypeRegistry(ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV,
                                      ostel::platform::StringEncoding::Utf8);
  // The entry points the view finds per block are those of a walk over each function's list.
  auto view = placement::NewAnalysisUnitFacts(*graph, liveness.get(), nullptr);
  auto listed = placement::NewStreamUnitFacts(u);
  for (const char* name : {"f", "g", "h"}) {
    EXPECT_EQ(view->HasFunctionInstructions(name), listed->HasFunctionInstructions(name)) << name;
    EXPECT_EQ(placement::functionEntryProgramPoint(*view, name), placement::functionEntryProgramPoint(*listed, name))
        << name;
  }
  EXPECT_EQ(placement::functionEntryProgramPoint(*view, "g"), t.At(5)->ProgramPoint);
  for (Optimization bits : {Optimization::Debug, ostel::platform::kOptimizationO2}) {
    auto result = CalculatePlacement(u, *graph, liveness.get(), *registry, bits, nullptr);
    auto& f = const_cast<placement::FunctionPlacement&>(result->Function("f"));
    auto& g = const_cast<placement::FunctionPlacement&>(result->Function("g"));
    EXPECT_FALSE(f.addressPoisoned);
    EXPECT_TRUE(g.addressPoisoned);
    const auto slot = f.VariableLocation("v1.1").Stack;
    ASSERT_TRUE(slot.has_value());
    EXPECT_TRUE(f.FrameSlotAddressTaken(slot->Offset, 8, slot->BaseRegister));
    auto& k = const_cast<placement::FunctionPlacement&>(result->Function("k"));
    if (bits == Optimization::Debug) {
      const auto framed = k.TemporaryLocation("t3.1").Stack;
      ASSERT_TRUE(framed.has_value());
      EXPECT_FALSE(k.addressPoisoned);
      EXPECT_TRUE(k.FrameSlotAddressTaken(framed->Offset, 8, framed->BaseRegister));
      EXPECT_FALSE(f.FrameSlotAddressTaken(f.TemporaryLocation("t1.1").Stack->Offset, 8, "rbp"));
    }
    const auto intervalsF = f.addressTakenIntervals;
    const auto intervalsG = g.addressTakenIntervals;
    const auto intervalsK = k.addressTakenIntervals;
    const bool poisonedK = k.addressPoisoned;
    auto& m = const_cast<placement::FunctionPlacement&>(result->Function("m"));
    const auto listedTwice = m.VariableLocation("v4.1").Stack;
    ASSERT_TRUE(listedTwice.has_value());
    EXPECT_TRUE(m.FrameSlotAddressTaken(listedTwice->Offset, 8, listedTwice->BaseRegister));
    // The earlier slot of the name, laid out just above the later one.
    EXPECT_FALSE(m.FrameSlotAddressTaken(listedTwice->Offset + 8, 8, listedTwice->BaseRegister));
    const auto intervalsM = m.addressTakenIntervals;
    // Again over a view that only knows each function's instructions.
    f.addressPoisoned = !f.addressPoisoned;
    g.addressPoisoned = !g.addressPoisoned;
    auto stream = placement::NewStreamUnitFacts(u);
    placement::computeAddressTakenFacts(*result, stream.get(), u);
    EXPECT_FALSE(f.addressPoisoned);
    EXPECT_TRUE(g.addressPoisoned);
    EXPECT_EQ(f.addressTakenIntervals, intervalsF);
    EXPECT_EQ(g.addressTakenIntervals, intervalsG);
    EXPECT_EQ(k.addressTakenIntervals, intervalsK);
    EXPECT_EQ(k.addressPoisoned, poisonedK);
    EXPECT_EQ(m.addressTakenIntervals, intervalsM);
  }
}

// The function holding each position of the unit's list is that of the block holding it, however
// the positions are asked for: in order, backwards, in long jumps, and outside the list.
TEST(AnalysisUnitFacts, FunctionAtAgreesWithTheBlocksInAnyOrder) {
  std::vector<std::string> rows;
  for (std::string f : {"f", "g"}) {
    rows.push_back("branchTarget @" + f);
    rows.push_back("prologue - @" + f);
    for (int i = 0; i < 12; ++i) {
      rows.push_back("branchTarget @" + f + std::to_string(i));
      for (int j = 0; j <= i % 3; ++j) rows.push_back("loadVariable t1.1 v:v1.1");
    }
    rows.push_back("epilogue - @" + f);
  }
  testing::TestUnit t(rows);
  auto graph = BuildControlFlowGraph(*t.unit);
  ASSERT_GT(graph->BlockCount(), 20);
  std::vector<const std::string*> expected;
  for (const auto* block : graph->Blocks()) {
    for (std::size_t i = 0; i < block->Instructions().size(); ++i) expected.push_back(&block->FunctionName());
  }
  auto view = placement::NewAnalysisUnitFacts(*graph, nullptr, nullptr);
  ASSERT_TRUE(view->KnowsFunctionAt());
  const std::size_t n = expected.size();
  std::vector<std::size_t> asked;
  for (std::size_t p = 0; p < n; ++p) asked.push_back(p);
  for (std::size_t p = n; p-- > 0;) asked.push_back(p);
  for (std::size_t p = 0; p < 3 * n; p += 7) asked.push_back(p % n);
  for (std::size_t p : {n - 1, std::size_t{0}, n / 2, std::size_t{1}, n - 2}) asked.push_back(p);
  for (std::size_t p : asked) {
    const std::string* found = view->FunctionAt(p);
    ASSERT_NE(found, nullptr) << p;
    EXPECT_EQ(*found, *expected[p]) << p;
  }
  EXPECT_EQ(view->FunctionAt(n), nullptr);
  EXPECT_EQ(*view->FunctionAt(n - 1), "g");
}

// A graph over the blocks of another in reverse order: its blocks do not cut the unit's list into
// runs one after another.
class reversedGraph final : public cfg::ControlFlowGraph {
 public:
  explicit reversedGraph(const cfg::ControlFlowGraph& graph)
      : graph_(graph), blocks_(graph.Blocks().rbegin(), graph.Blocks().rend()) {}
  const cfg::BasicBlock* BasicBlock(std::int64_t id) const override { return graph_.BasicBlock(id); }
  std::unique_ptr<ostel::collection::Iterator<const cfg::BasicBlock*>> BasicBlockIterator() const override {
    return ostel::collection::NewIterator(blocks_);
  }
  const cfg::BlockList& BasicBlocksOfFunction(std::string_view name) const override {
    return graph_.BasicBlocksOfFunction(name);
  }
  const cfg::BlockList& Blocks() const override { return blocks_; }
  std::int64_t BlockCount() const override { return graph_.BlockCount(); }
  void Build() override {}
  std::unique_ptr<ostel::collection::Iterator<const cfg::Edge*>> EdgeIterator() const override {
    return graph_.EdgeIterator();
  }
  std::vector<const cfg::Edge*> Edges() const override { return graph_.Edges(); }
  std::int64_t EdgeCount() const override { return graph_.EdgeCount(); }
  Error Export(ostel::exporting::ExportFormat format, std::ostream& writer) const override {
    return graph_.Export(format, writer);
  }
  Error Print(std::ostream& writer) const override { return graph_.Print(writer); }
  const IntermediateCodeUnit* Unit() const override { return graph_.Unit(); }

 private:
  const cfg::ControlFlowGraph& graph_;
  cfg::BlockList blocks_;
};

// The view lists every instruction with the blocks in the graph's order, whether the graph's
// blocks lie in the unit's own order (the view then reads the unit's list) or not.
TEST(AnalysisUnitFacts, UnitInstructionsFollowTheGraphsBlocks) {
  LoopUnit u;
  const reversedGraph reversed(*u.graph);
  for (const cfg::ControlFlowGraph* graph : {static_cast<const cfg::ControlFlowGraph*>(u.graph.get()),
                                             static_cast<const cfg::ControlFlowGraph*>(&reversed)}) {
    std::vector<const qi::Instruction*> expected;
    for (const auto* block : graph->Blocks()) {
      for (const qi::Instruction* instruction : block->Instructions()) expected.push_back(instruction);
    }
    ASSERT_EQ(expected.size(), u.unit.unit->Instructions().size());
    auto view = placement::NewAnalysisUnitFacts(*graph, nullptr, nullptr);
    const auto listed = view->UnitInstructions();
    EXPECT_EQ(std::vector<const qi::Instruction*>(listed.begin(), listed.end()), expected);
  }
  ASSERT_GT(u.graph->BlockCount(), 1);
  EXPECT_NE(reversed.Blocks().front(), u.graph->Blocks().front());
}

}  // namespace
}  // namespace holvet
