// Emission of a unit of 100,000 quarvel instructions in 500 functions, through the scripted x86-64
// selector and through the real one of the target table, and the Intel print of the result into memory.
#include <benchmark/benchmark.h>

#include <sstream>

#include "holvet/emitter/x86_64_scripted_test.h"

namespace holvet::emitter::testing {
namespace {

constexpr int kFunctions = 500;
constexpr int kPerFunction = 200;

struct GeneratedUnit {
  Fixture f;
  X86Target target;

  GeneratedUnit() {
    auto& memory = f.test.unit->Memory();
    const auto* i64 = f.registry->BuiltInDataType("int64");
    const auto* boolean = f.registry->BuiltInDataType("bool");
    auto text = [&](std::string s) { return qi::NewLiteralAddress(memory, i64, qi::Value(std::move(s))); };
    auto number = [&](std::int64_t v) { return qi::NewLiteralAddress(memory, i64, qi::Value(v)); };
    const qi::Address* t[4];
    for (int k = 0; k < 4; ++k) t[k] = qi::NewTemporaryAddress(memory, "t" + std::to_string(k), i64);
    const auto* flag = qi::NewTemporaryAddress(memory, "t4", boolean);
    const auto* v = qi::NewVariableAddress(memory, "v", i64, 0, qi::MemoryModifier::Value);
    auto append = [&](qi::Operation op, const qi::Address* a1, const qi::Address* a2, const qi::Address* r,
                      std::vector<std::string> internal = {}) {
      auto* i = qi::NewInstruction(memory, op, a1, a2, r, static_cast<std::int64_t>(f.test.unit->InstructionCount()));
      i->InternalLabels = std::move(internal);
      f.test.unit->AppendExistingInstruction(i);
      return i;
    };
    using O = qi::Operation;
    std::vector<qi::Instruction*> block;
    for (int n = 0; n < kFunctions; ++n) {
      const std::string name = "f" + std::to_string(n);
      auto& placement = f.Function(name);
      for (int k = 0; k < 5; ++k) {
        placement.temporaryLocation["t" + std::to_string(k)] = {placement::StackSlot{-8 * (k + 1), "rbp"}, std::nullopt};
      }
      placement.variableLocation["v"] = {placement::StackSlot{-48, "rbp"}, std::nullopt, std::nullopt, std::nullopt};
      const std::size_t first = f.test.unit->Instructions().size();
      append(O::BranchTarget, nullptr, nullptr, text(name));
      append(O::Prologue, text(name), number(1), nullptr);
      for (int k = 0; k < kPerFunction - 3;) {
        const std::string label = name + "." + std::to_string(k);
        append(O::CopyLiteral, number(k), text("D"), t[0]);
        append(O::CopyLiteral, number(7), text("D"), t[1]);
        append(O::Add, t[0], t[1], t[2], {"a", "b", "c"});
        append(O::StoreVariable, t[2], nullptr, v);
        append(O::LoadVariable, v, nullptr, t[3]);
        append(O::Less, t[2], t[3], flag);
        append(O::Jump, nullptr, nullptr, text(label));
        append(O::BranchTarget, nullptr, nullptr, text(label));
        append(O::Call, text("g"), number(0), nullptr);
        append(O::RuntimeFailure, number(1), nullptr, nullptr);
        k += 10;
      }
      append(O::Epilogue, text(name), nullptr, nullptr);
      const auto& all = f.test.unit->Instructions();
      f.graph.Add(n, std::vector<qi::Instruction*>(all.begin() + static_cast<std::ptrdiff_t>(first), all.end()));
    }
    f.Function("g");  // the callee, known to placement as the real selector's call lowering asks
    f.placement.callerSavedScratchPool = {"r10", "r11"};
  }
};

void BM_EmitAndPrint(benchmark::State& state) {
  GeneratedUnit generated;
  for (auto _ : state) {
    auto e = newEmitterForTarget(generated.f.input, generated.target);
    e->Emit();
    std::ostringstream out;
    (void)e->GetAssemblyCodeUnit().Print(out, {});
    benchmark::DoNotOptimize(out.str().size());
  }
  state.counters["instructions"] = static_cast<double>(generated.f.test.unit->InstructionCount());
}
BENCHMARK(BM_EmitAndPrint)->Unit(benchmark::kMillisecond);

// The same unit through the real x86-64 selector of the target table.
void BM_EmitAndPrintRealSelector(benchmark::State& state) {
  GeneratedUnit generated;
  for (auto _ : state) {
    auto e = newEmitter(generated.f.input);
    e->Emit();
    std::ostringstream out;
    (void)e->GetAssemblyCodeUnit().Print(out, {});
    benchmark::DoNotOptimize(out.str().size());
  }
}
BENCHMARK(BM_EmitAndPrintRealSelector)->Unit(benchmark::kMillisecond);

// The lowering alone, for the share the printer takes of the whole.
void BM_Emit(benchmark::State& state) {
  GeneratedUnit generated;
  for (auto _ : state) {
    auto e = newEmitterForTarget(generated.f.input, generated.target);
    e->Emit();
    benchmark::DoNotOptimize(e->GetAssemblyCodeUnit().InstructionCount());
  }
}
BENCHMARK(BM_Emit)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace holvet::emitter::testing

BENCHMARK_MAIN();
