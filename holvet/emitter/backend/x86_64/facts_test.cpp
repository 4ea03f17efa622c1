// The optimization facts and the optimizer adapter.
#include <set>
#include <sstream>

#include "holvet/emitter/backend/x86_64/test_util.h"

namespace holvet::emitter::backend::x86_64 {
namespace {

// Pins down how the optimization facts answer liveness and frame-slot questions about a block, and
// which units the optimizer adapter accepts. The facts combine the block list, the homes in the
// placement result and two oracles, one for live-out names and one for live hulls. Where an input
// is missing, the tests expect the cautious answer: the register counts as live and the slot as
// address-taken. The last test hands facts without any blocks to the peephole pass, first with a
// unit it can work on and then with one it must refuse.
class FactsTest : public SelectorTest {};

TEST_F(FactsTest, RegisterLivenessAtBlockExits) {
  placement::Result result;
  auto f = std::make_unique<placement::FunctionPlacement>();
  f->functionID = "f";
  f->temporaryLocation["t1"].Register = placement::RegisterSlot{"eax"};
  f->temporaryLocation["t2"].Register = placement::RegisterSlot{"rbx"};
  f->variableLocation["v"].Register = placement::RegisterSlot{"rax"};
  f->addressPoisoned = true;
  result.functions["f"] = std::move(f);
  // An entry holds a block number, its function and its exit point. Block 1 exits at point 5,
  // inside the hull from 0 to 10 given below; block 3 names a function that the placement result
  // does not hold.
  const std::vector<FactsBlock> blocks = {{1, "f", 5}, {2, "f", -1}, {3, "g", 4}};
  LiveHullOracle hull = [](const std::string& name) -> std::tuple<std::int64_t, std::int64_t, bool> {
    if (name == "t1" || name == "t2") return {0, 10, true};
    // v has no hull, yet it must still reach the live-out oracle: an unknown range cannot rule a
    // name out.
    return {0, 0, false};
  };
  std::set<std::string> asked;
  LiveOutOracle live = [&](std::int64_t, const std::string& name) {
    asked.insert(name);
    return false;
  };
  auto facts = NewOptimizationFacts(blocks, result, live, hull);
  // Both names are views of one register, so t1 in eax and v in rax are candidates for either,
  // while t2 in rbx must not be asked about.
  for (const char* reg : {"rax", "al"}) {
    asked.clear();
    EXPECT_FALSE(facts->RegisterLiveOutBlock(1, reg)) << reg;
    EXPECT_EQ(asked, (std::set<std::string>{"t1", "v"})) << reg;
  }
  EXPECT_FALSE(facts->RegisterLiveOutBlock(1, "r12"));
  EXPECT_TRUE(facts->RegisterLiveOutBlock(2, "rax"));  // no exit point
  EXPECT_TRUE(facts->RegisterLiveOutBlock(3, "rax"));  // no known function
  // A name that is no register cannot be matched with a home, so it counts as live.
  EXPECT_TRUE(facts->RegisterLiveOutBlock(1, "bogus"));
  // One live name among the candidates is enough: t1 is now dead, but v lives in rax, which
  // contains ax.
  live = [](std::int64_t, const std::string& name) { return name == "v"; };
  EXPECT_TRUE(NewOptimizationFacts(blocks, result, live, hull)->RegisterLiveOutBlock(1, "ax"));

  // Without oracles nothing can prove a name dead, so rbx and t1 count as live out of block 1.
  auto blind = NewOptimizationFacts(blocks, result, nullptr, nullptr);
  EXPECT_TRUE(blind->RegisterLiveOutBlock(1, "rbx"));
  // Block 9 is not in the list, so its slot counts as address-taken and its function comes back as
  // an empty name with false.
  EXPECT_TRUE(blind->FrameSlotAddressTaken(9, -16, 8, "rbp"));
  EXPECT_EQ(blind->FunctionOfBlock(9), std::make_pair(std::string(), false));
  EXPECT_EQ(blind->FunctionOfBlock(1), std::make_pair(std::string("f"), true));
  EXPECT_TRUE(blind->LiveOutBlock(1, "t1"));
  // The placement gives t1 and t2 registers and no frame slots, so no temporary is found at the
  // offset.
  EXPECT_FALSE(blind->TemporaryNameAtSlot(1, -16, "rbp").second);
}

TEST_F(FactsTest, AHomeLiveOutAroundABackEdgeEndsAtTheExit) {
  // t1 is defined in block 1 (points 4 to 6) and next read in a block laid down before it, around
  // a back edge: its hull ends at block 1's exit point, where the liveness closes a live-out name.
  placement::Result result;
  auto f = std::make_unique<placement::FunctionPlacement>();
  f->functionID = "f";
  f->temporaryLocation["t1"].Register = placement::RegisterSlot{"rbx"};
  f->temporaryLocation["t2"].Register = placement::RegisterSlot{"r12"};
  result.functions["f"] = std::move(f);
  LiveHullOracle hull = [](const std::string& name) -> std::tuple<std::int64_t, std::int64_t, bool> {
    (void)name;
    return {0, 6, true};
  };
  LiveOutOracle live = [](std::int64_t, const std::string& name) { return name == "t1"; };
  auto facts = NewOptimizationFacts({{1, "f", 6}}, result, live, hull);
  // The upper end of a hull counts as inside. With the exit at 6 and the hull from 0 to 6, a
  // strict comparison would skip t1 and report rbx free while the back edge still needs its value.
  EXPECT_TRUE(facts->RegisterLiveOutBlock(1, "rbx"));
  // t2 has the same hull, so here it is the live-out oracle's answer that frees the register.
  EXPECT_FALSE(facts->RegisterLiveOutBlock(1, "r12"));
}

TEST_F(FactsTest, OptimizerRunsOverTheModelUnit) {
  auto optimizer = NewOptimizer(registry->Abi().get(), ostel::platform::Optimization::AssemblyPeephole);
  placement::Result result;
  auto facts = NewOptimizationFacts({}, result, nullptr, nullptr);
  FakeContext c(*registry, Options());
  testing::Raw(c, "mov", {Reg("r9"), Reg("r9")});
  testing::Raw(c, "ret", {});
  // The self-move goes; the two instruction counts are the emitter's to fill.
  OptimizationResult removed;
  removed.RedundantMovsRemoved = 1;
  EXPECT_EQ(optimizer->Peephole(c.Unit(), *facts), removed);
  EXPECT_EQ(c.Unit().InstructionCount(), 1);

  // A complete unit that is not the kind the optimizer works on. It overrides the interface with
  // empty answers so that it can be instantiated; the refusal must come from its type, not from
  // its contents.
  class Foreign final : public backend::AssemblyCodeUnit {
   public:
    void ActivateFunctionFile(const std::string&) override {}
    void AppendExistingReadOnlyDataItem(elf::ReadOnlyDataItem) override {}
    backend::Instruction& AppendInstruction(const OperationCode&, const Labels&, std::int64_t,
                                            std::vector<OperandPtr>) override {
      // The method must return a reference to an instruction and this unit has none to give.
      throw std::logic_error("unused");
    }
    backend::Instruction& AppendPrefixedInstruction(const OperationCode&, const OperationCode&, const Labels&,
                                                    std::int64_t, std::vector<OperandPtr>) override {
      throw std::logic_error("unused");
    }
    void AppendReadOnlyDataItem(elf::ReadOnlyDataKind, bool, const Labels&, elf::Value) override {}
    void AppendRuntime() override {}
    DirectiveOption DeclarationLocation(const std::string&, std::int64_t, elf::Debugger,
                                        const std::vector<std::string>&) override {
      return std::nullopt;
    }
    void DeferDirective(const DirectiveOption&) override {}
    Error Export(ostel::exporting::ExportFormat, std::ostream&) override { return nullptr; }
    bool HasDebugInformation() const override { return false; }
    std::int64_t InstructionCount() const override { return 0; }
    BlockRanges IntermediateBlockMap() const override { return {}; }
    backend::Instruction* LastInstruction() override { return nullptr; }
    DirectiveOption Location(std::int64_t, elf::Debugger, const std::vector<std::string>&) override {
      return std::nullopt;
    }
    std::uint64_t NextLabelSequence() override { return 0; }
    Error Print(std::ostream&, const std::vector<std::string>&) override { return nullptr; }
    void RecordInlineRun(const std::string&, std::int64_t, const std::string&, const std::string&) override {}
    void RecordInlineSite(std::int64_t, const std::string&, std::int64_t, std::int64_t) override {}
    void SetIntermediateBlockMap(BlockRanges) override {}
    std::vector<elf::Directive> TakeDeferredDirectives() override { return {}; }
  } foreign;
  Raised raised = Catch([&] { optimizer->Peephole(foreign, *facts); });
  EXPECT_EQ(raised.code, 25002);
  // The error names the offending type. The test searches for the class name because a type name
  // taken at run time may carry extra characters around it.
  EXPECT_NE(raised.text.find("Foreign"), std::string::npos) << raised.text;
}

}  // namespace
}  // namespace holvet::emitter::backend::x86_64
