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
  // Each line gives the operation, its result and two arguments, with - for one that is absent, so
  // copyLiteral t1 #42 @D1 puts 42 into t1 and storeVariable v:r t1 - copies t1 into r.
  Fixture f{{"branchTarget @main - -", "prologue - @main #1", "copyLiteral t1 #42 @D1", "storeVariable v:r t1 -", "loadReturnVariable - @main v:r",
             "epilogue - @main -"}};
  X86Target target;
  MainUnit() {
    auto& main = f.Function("main");
    // Both slots lie within the 32 bytes that ScriptedX86's prologue takes below rbp.
    main.temporaryLocation["t1"] = {placement::StackSlot{-8, "rbp"}, std::nullopt};
    main.variableLocation["r"] = {placement::StackSlot{-16, "rbp"}, std::nullopt, std::nullopt, std::nullopt};
    // CopyLiteral asks for a scratch register; rax stays out of the pool, as the scripted
    // lowerings use it by name.
    f.placement.callerSavedScratchPool = {"r10", "r11"};
    // Makes main visible to the linker, so the C startup code can call it.
    f.input.GlobalNames = {"main"};
    f.OneBlock();
  }
  // Emit fills the unit before Print reads it. A null error from Print means success.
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
    // A fresh unit, so the comparison covers the whole path from script to text and a run-to-run
    // difference in order or naming would show.
    MainUnit second;
    EXPECT_EQ(second.Print(syntax), text) << "two runs differ";
    dir.Write("main.s", text);
    auto build = x86::testing::RunCommand("as --64 -o " + dir.File("main.o") + " " + dir.File("main.s") + " && cc -o " +
                                          dir.File("main") + " " + dir.File("main.o"));
    ASSERT_EQ(build.status, 0) << build.output << text;
    // The value goes 42, [rbp-8], rax, [rbp-16], rax, and the shell sees what main left in rax as
    // the exit status.
    EXPECT_EQ(x86::testing::RunCommand(dir.File("main")).status, 42) << text;
  }
}

// Through the real selector at O1 the peephole pass removes instructions the selector left, without
// reaching a cap, and the unit still assembles.
TEST(X86_64Emission, ThePeepholePassRemovesWhatTheSelectorLeft) {
  // Twelve functions of 63 instructions: a target of 60 gives six rounds of ten, k from 0 to 50,
  // plus the entry label, the prologue and the epilogue.
  GeneratedUnit generated(12, 60);
  generated.f.input.Optimization = pf::kOptimizationO1;
  auto e = newEmitter(generated.f.input);
  e->Emit();
  // Optimize works on what Emit produced, so it comes after Emit and before Print, whose text then
  // shows the shortened unit.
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
  // Assembling is as far as this goes: g is called but has no body here, which an object file may
  // leave undefined and a link would not.
  auto assembled = x86::testing::RunCommand("as --64 -o " + dir.File("unit.o") + " " + dir.File("unit.s"));
  EXPECT_EQ(assembled.status, 0) << assembled.output;
}

// Functions of counting loops: a frame variable compared with a limit and branched on, summed
// into, and copied through temporaries.
struct LoopUnit {
  Fixture f;

  explicit LoopUnit(int functions) {
    IntermediateWriter w{f};
    auto& memory = w.memory;
    const auto* i64 = w.i64;
    const auto* boolean = f.registry->BuiltInDataType("bool");
    auto text = [&](std::string s) { return w.Text(std::move(s)); };
    auto number = [&](std::int64_t v) { return w.Number(v); };
    // One set of addresses serves all the functions, since each function's placement decides where
    // a name such as t0 lives.
    const qi::Address* t[4];
    for (int k = 0; k < 4; ++k) t[k] = qi::NewTemporaryAddress(memory, "t" + std::to_string(k), i64);
    const auto* flag = qi::NewTemporaryAddress(memory, "t4", boolean);
    const auto* i = qi::NewVariableAddress(memory, "i", i64, 0, qi::MemoryModifier::Value);
    const auto* sum = qi::NewVariableAddress(memory, "s", i64, 0, qi::MemoryModifier::Value);
    auto append = [&](qi::Operation op, const qi::Address* a1, const qi::Address* a2, const qi::Address* r,
                      std::vector<std::string> internal = {}) { w.Append(op, a1, a2, r, std::move(internal)); };
    using O = qi::Operation;
    for (int n = 0; n < functions; ++n) {
      const std::string name = "loop" + std::to_string(n);
      auto& placement = f.Function(name);
      // The sum's operands in frame slots, the loop's counter and limit in registers.
      for (int k = 0; k < 2; ++k) {
        placement.temporaryLocation["t" + std::to_string(k)] = {placement::StackSlot{-8 * (k + 1), "rbp"}, std::nullopt};
      }
      // So t2, t3 and the flag t4 live in rdx, r8 and r9, clear of the r10 and r11 set aside as
      // scratch.
      const char* homes[] = {"rdx", "r8", "r9"};
      for (int k = 2; k < 5; ++k) {
        placement.temporaryLocation["t" + std::to_string(k)] = {std::nullopt, placement::RegisterSlot{homes[k - 2]}};
      }
      placement.variableLocation["i"] = {placement::StackSlot{-48, "rbp"}, std::nullopt, std::nullopt, std::nullopt};
      placement.variableLocation["s"] = {placement::StackSlot{-56, "rbp"}, std::nullopt, std::nullopt, std::nullopt};
      const std::size_t first = w.Mark();
      const std::string head = name + ".head", body = name + ".body", exit = name + ".exit";
      append(O::BranchTarget, nullptr, nullptr, text(name));
      append(O::Prologue, text(name), number(1), nullptr);
      append(O::CopyLiteral, number(0), text("D"), t[2]);
      append(O::StoreVariable, t[2], nullptr, i);
      append(O::StoreVariable, t[2], nullptr, sum);
      // while i < limit: sum = sum + i; i = i + 1
      append(O::BranchTarget, nullptr, nullptr, text(head));
      append(O::LoadVariable, i, nullptr, t[2]);
      // The limit differs by function, 100 in loop0 up to 103 in loop3 when four are made, so the
      // functions are not identical.
      append(O::CopyLiteral, number(100 + n), text("D"), t[3]);
      append(O::Less, t[2], t[3], flag);
      // Leaves the loop when the comparison was false, that is once i has reached the limit.
      append(O::JumpNotEqual, flag, nullptr, text(exit));
      append(O::BranchTarget, nullptr, nullptr, text(body));
      append(O::LoadVariable, sum, nullptr, t[0]);
      append(O::LoadVariable, i, nullptr, t[1]);
      append(O::Add, t[0], t[1], t[0], {"a", "b", "c"});
      append(O::StoreVariable, t[0], nullptr, sum);
      append(O::CopyLiteral, number(1), text("D"), t[1]);
      append(O::LoadVariable, i, nullptr, t[2]);
      // t3 held the limit, but the head loads the limit again on each pass, so the register is
      // free for i + 1.
      append(O::Add, t[2], t[1], t[3], {"d", "e", "f"});
      append(O::StoreVariable, t[3], nullptr, i);
      append(O::Jump, nullptr, nullptr, text(head));
      append(O::BranchTarget, nullptr, nullptr, text(exit));
      append(O::Epilogue, text(name), nullptr, nullptr);
      // Cuts four blocks: the entry, the head, the body and the exit, each starting at its branch
      // target.
      w.CutBlocks(first, name);
    }
    f.placement.callerSavedScratchPool = {"r10", "r11"};
  }
};

// The loops' compares branch on their flags, their temporaries fold into the arithmetic and their
// register copies are renamed away, each group counting what it did; no cap is reached and the
// unit still assembles.
TEST(X86_64Emission, ThePeepholePassFoldsAndFusesLoops) {
  LoopUnit loops(4);
  loops.f.input.Optimization = pf::kOptimizationO1;
  // The loops keep their values in the frame variables: no temporary is live out of a block.
  loops.f.input.LiveOut = [](std::int64_t, const std::string&) { return false; };
  auto e = newEmitter(loops.f.input);
  e->Emit();
  auto result = e->Optimize();
  ASSERT_TRUE(result.has_value());
  std::ostringstream out;
  ASSERT_EQ(e->GetAssemblyCodeUnit().Print(out, {}), nullptr);
  EXPECT_GT(result->CompareBranchFusions, 0) << out.str();
  // Either kind of rewrite may remove a given copy, so only their sum is checked.
  EXPECT_GT(result->RegisterTempForwardsEliminated + result->DeadSourceRegisterMovesEliminated, 0) << out.str();
  EXPECT_GT(result->ArithmeticTempLoadsOptimized, 0) << out.str();
  EXPECT_EQ(result->CapHits, 0);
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
  // Gives the check a source position: the place {3, 5} is what must come back as 3:5 in the
  // message. It is declared before the emitter, which is given its address.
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
  // The archive supplies the report function that the scripted lowering calls, and the libraries
  // follow it because the linker resolves names from left to right.
  auto build = x86::testing::RunCommand("as --64 -o " + dir.File("main.o") + " " + dir.File("main.s") + " && cc -o " +
                                        dir.File("main") + " " + dir.File("main.o") + " " + EMITTER_FLOOR_ARCHIVE +
                                        " -lpthread -lm");
  ASSERT_EQ(build.status, 0) << build.output << out.str();
  // Joins standard error to the output, so the message is caught whichever stream it is written
  // to.
  auto run = x86::testing::RunCommand(dir.File("main") + " 2>&1");
  EXPECT_EQ(run.status, 2);
  EXPECT_EQ(run.output, "runtime failure: division_by_zero at p.vorn:3:5\n") << out.str();
}
#endif

}  // namespace
}  // namespace holvet::emitter::testing
