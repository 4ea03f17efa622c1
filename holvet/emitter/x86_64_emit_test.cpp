// Small hand-built units lowered through a scripted x86-64 selector, printed by the real x86-64
// unit, assembled, linked and run.
#include <gtest/gtest.h>

#include <sstream>

#include "holvet/emitter/debug/fake_registry_test.h"
#include "holvet/emitter/x86_64/test_support.h"
#include "holvet/emitter/x86_64_scripted_test.h"

namespace holvet::emitter::testing {
namespace {

namespace x86 = holvet::emitter::x86_64;
namespace pf = ostel::platform;

// main returning its variable r: a literal into t1, t1 stored into r, r loaded as the result.
struct MainUnit {
  Fixture f{{"branchTarget @main - -", "prologue - @main #1", "copyLiteral t1 #42 @D1", "storeVariable v:r t1 -", "loadReturnVariable - @main v:r",
             "epilogue - @main -"}};
  X86Target target;
  MainUnit() {
    auto& main = f.Function("main");
    main.temporaryLocation["t1"] = {placement::StackSlot{-8, "rbp"}, std::nullopt};
    main.variableLocation["r"] = {placement::StackSlot{-16, "rbp"}, std::nullopt, std::nullopt, std::nullopt};
    f.placement.callerSavedScratchPool = {"r10", "r11"};
    f.input.GlobalNames = {"main"};
    f.OneBlock();
  }
  std::string Print(pf::AssemblySyntax syntax) {
    f.input.AssemblySyntax = syntax;
    auto e = newEmitterForTarget(f.input, target);
    e->Emit();
    std::ostringstream out;
    EXPECT_EQ(e->GetAssemblyCodeUnit().Print(out, {}), nullptr);
    return out.str();
  }
};

TEST(X86_64Emission, MainReturns42InBothSyntaxes) {
  x86::testing::Scratch dir;
  for (auto syntax : {pf::AssemblySyntax::Intel, pf::AssemblySyntax::Att}) {
    MainUnit first;
    const std::string text = first.Print(syntax);
    MainUnit second;
    EXPECT_EQ(second.Print(syntax), text) << "two runs differ";
    dir.Write("main.s", text);
    auto build = x86::testing::RunCommand("as --64 -o " + dir.File("main.o") + " " + dir.File("main.s") + " && cc -o " +
                                          dir.File("main") + " " + dir.File("main.o"));
    ASSERT_EQ(build.status, 0) << build.output << text;
    EXPECT_EQ(x86::testing::RunCommand(dir.File("main")).status, 42) << text;
  }
}

// Through the real selector at O1 the peephole pass removes instructions the selector left, without
// reaching a cap, and the unit still assembles.
TEST(X86_64Emission, ThePeepholePassRemovesWhatTheSelectorLeft) {
  GeneratedUnit generated(12, 60);
  generated.f.input.Optimization = pf::kOptimizationO1;
  auto e = newEmitter(generated.f.input);
  e->Emit();
  auto result = e->Optimize();
  ASSERT_TRUE(result.has_value());
  EXPECT_LT(result->OptimizedInstructionCount, result->InstructionCount);
  EXPECT_GT(result->RedundantMovsRemoved, 0);
  EXPECT_EQ(result->CapHits, 0);
  std::ostringstream out;
  ASSERT_EQ(e->GetAssemblyCodeUnit().Print(out, {}), nullptr);
  EXPECT_EQ(out.str().find("block_anchor"), std::string::npos);
  x86::testing::Scratch dir;
  dir.Write("unit.s", out.str());
  auto assembled = x86::testing::RunCommand("as --64 -o " + dir.File("unit.o") + " " + dir.File("unit.s"));
  EXPECT_EQ(assembled.status, 0) << assembled.output;
}

#ifdef EMITTER_FLOOR_ARCHIVE
TEST(X86_64Emission, AFailedCheckNamesItsSource) {
  Fixture f({"branchTarget @main - -", "prologue - @main #1", "runtimeFailure - #1 -", "epilogue - @main -"});
  f.Function("main");
  f.OneBlock();
  f.input.GlobalNames = {"main"};
  debug::testing::FakeRegistry registry;
  registry.places[{1, 20}] = {3, 5, ""};
  f.input.DebugInformation = &registry;
  X86Target target;
  auto e = newEmitterForTarget(f.input, target);
  e->Emit();
  std::ostringstream out;
  ASSERT_EQ(e->GetAssemblyCodeUnit().Print(out, {}), nullptr);
  x86::testing::Scratch dir;
  dir.Write("main.s", out.str());
  auto build = x86::testing::RunCommand("as --64 -o " + dir.File("main.o") + " " + dir.File("main.s") + " && cc -o " +
                                        dir.File("main") + " " + dir.File("main.o") + " " + EMITTER_FLOOR_ARCHIVE +
                                        " -lpthread -lm");
  ASSERT_EQ(build.status, 0) << build.output << out.str();
  auto run = x86::testing::RunCommand(dir.File("main") + " 2>&1");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.output, "runtime failure: division_by_zero at p.vorn:3:5\n") << out.str();
}
#endif

}  // namespace
}  // namespace holvet::emitter::testing
