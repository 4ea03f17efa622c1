// The emitter hands a unit's instructions back to its caller as it lowers them, function by
// function, so that the code can go before the assembly it becomes has all been made.
#include <gtest/gtest.h>

#include <sstream>

#include "holvet/emitter/x86_64_scripted_test.h"

namespace holvet::emitter::testing {
namespace {

// Functions of a prologue, a run of additions and an epilogue, each function its own block.
struct FunctionsUnit {
  Fixture f;
  X86Target target;

  FunctionsUnit(int functions, int additions) {
    auto& memory = f.test.unit->Memory();
    const auto* i64 = f.registry->BuiltInDataType("int64");
    auto text = [&](std::string s) { return qi::NewLiteralAddress(memory, i64, qi::Value(std::move(s))); };
    auto number = [&](std::int64_t v) { return qi::NewLiteralAddress(memory, i64, qi::Value(v)); };
    auto append = [&](qi::Operation op, const qi::Address* a1, const qi::Address* a2, const qi::Address* r,
                      std::vector<std::string> internal = {}) {
      auto* i = qi::NewInstruction(memory, op, a1, a2, r, static_cast<std::int64_t>(f.test.unit->InstructionCount()));
      i->InternalLabels = std::move(internal);
      f.test.unit->AppendExistingInstruction(i);
    };
    using O = qi::Operation;
    for (int n = 0; n < functions; ++n) {
      const std::string name = "f" + std::to_string(n);
      auto& placement = f.Function(name);
      const auto* t0 = qi::NewTemporaryAddress(memory, name + ".t0", i64);
      const auto* t1 = qi::NewTemporaryAddress(memory, name + ".t1", i64);
      placement.temporaryLocation[name + ".t0"] = {placement::StackSlot{-8, "rbp"}, std::nullopt};
      placement.temporaryLocation[name + ".t1"] = {placement::StackSlot{-16, "rbp"}, std::nullopt};
      const std::size_t first = f.test.unit->Instructions().size();
      append(O::BranchTarget, nullptr, nullptr, text(name));
      append(O::Prologue, text(name), number(1), nullptr);
      append(O::CopyLiteral, number(n), text("D"), t0);
      for (int k = 0; k < additions; ++k) append(O::Add, t0, t0, t1, {"a", "b", "c"});
      append(O::Epilogue, text(name), nullptr, nullptr);
      const auto& all = f.test.unit->Instructions();
      f.graph.Add(n, std::vector<qi::Instruction*>(all.begin() + static_cast<std::ptrdiff_t>(first), all.end()));
    }
  }

  std::string Emit() {
    auto e = newEmitterForTarget(f.input, target);
    e->Emit();
    std::ostringstream out;
    (void)e->GetAssemblyCodeUnit().Print(out, {});
    return out.str();
  }
};

TEST(HandBack, InstructionsGoBackAfterEpiloguesInRunsAndTheAssemblyIsTheSame) {
  constexpr int kFunctions = 12;
  constexpr int kAdditions = 996;  // 1,000 instructions a function
  const std::string whole = FunctionsUnit(kFunctions, kAdditions).Emit();

  FunctionsUnit released(kFunctions, kAdditions);
  std::vector<std::size_t> counts;
  released.f.input.InstructionsLowered = [&](std::size_t count) {
    counts.push_back(count);
    released.f.test.unit->ReleaseInstructions(count);
  };
  EXPECT_EQ(released.Emit(), whole);
  // Only after an epilogue, and each time at least a run of instructions more.
  EXPECT_EQ(counts, (std::vector<std::size_t>{5000, 10000}));
  EXPECT_EQ(released.f.test.unit->Instructions()[9999], nullptr);
  EXPECT_NE(released.f.test.unit->Instructions()[10000], nullptr);
}

TEST(HandBack, ThePeepholePassKeepsEveryInstruction) {
  FunctionsUnit unit(6, 996);
  unit.f.input.Optimization = ostel::platform::Optimization::AssemblyPeephole;
  bool called = false;
  unit.f.input.InstructionsLowered = [&](std::size_t) { called = true; };
  auto e = newEmitterForTarget(unit.f.input, unit.target);
  e->Emit();
  EXPECT_FALSE(called);
}

}  // namespace
}  // namespace holvet::emitter::testing
