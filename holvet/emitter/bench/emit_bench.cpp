// Emission of a unit of 100,000 quarvel instructions in 500 functions, through the scripted x86-64
// selector and through the real one of the target table, and the Intel print of the result into
// memory; through the real selector also with the peephole pass, at 500 and 1,000 functions.
#include <benchmark/benchmark.h>

#include <chrono>
#include <sstream>

#include "holvet/emitter/x86_64_scripted_test.h"

namespace holvet::emitter::testing {
namespace {

constexpr int kFunctions = 500;

void BM_EmitAndPrint(benchmark::State& state) {
  GeneratedUnit generated(kFunctions);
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
  GeneratedUnit generated(kFunctions);
  for (auto _ : state) {
    auto e = newEmitter(generated.f.input);
    e->Emit();
    std::ostringstream out;
    (void)e->GetAssemblyCodeUnit().Print(out, {});
    benchmark::DoNotOptimize(out.str().size());
  }
}
BENCHMARK(BM_EmitAndPrintRealSelector)->Unit(benchmark::kMillisecond);

// The same unit through the real selector at O1, with the peephole pass: Emit, Optimize and Print
// are timed apart in each iteration (the iteration's own time is theirs together). The counters
// give each phase's seconds per iteration and Optimize over Emit; run at 500 and 1,000 functions,
// the two Optimize times give the pass's growth with the unit.
void BM_EmitOptimizePrintRealSelector(benchmark::State& state) {
  GeneratedUnit generated(static_cast<int>(state.range(0)));
  generated.f.input.Optimization = ostel::platform::kOptimizationO1;
  using clock = std::chrono::steady_clock;
  double emit = 0;
  double optimize = 0;
  double print = 0;
  std::int64_t before = 0;
  std::int64_t after = 0;
  for (auto _ : state) {
    auto e = newEmitter(generated.f.input);
    const auto t0 = clock::now();
    e->Emit();
    const auto t1 = clock::now();
    auto result = e->Optimize();
    const auto t2 = clock::now();
    std::ostringstream out;
    (void)e->GetAssemblyCodeUnit().Print(out, {});
    const auto t3 = clock::now();
    benchmark::DoNotOptimize(out.str().size());
    emit += std::chrono::duration<double>(t1 - t0).count();
    optimize += std::chrono::duration<double>(t2 - t1).count();
    print += std::chrono::duration<double>(t3 - t2).count();
    if (result) {
      before = result->InstructionCount;
      after = result->OptimizedInstructionCount;
      if (result->CapHits != 0) state.SkipWithError("the peephole pass reached a cap");
    }
  }
  const auto n = static_cast<double>(state.iterations());
  state.counters["emit_s"] = emit / n;
  state.counters["optimize_s"] = optimize / n;
  state.counters["print_s"] = print / n;
  state.counters["optimize_over_emit"] = emit > 0 ? optimize / emit : 0;
  state.counters["instructions_before"] = static_cast<double>(before);
  state.counters["instructions_after"] = static_cast<double>(after);
}
BENCHMARK(BM_EmitOptimizePrintRealSelector)->Arg(500)->Arg(1000)->Unit(benchmark::kMillisecond);

// The lowering alone, for the share the printer takes of the whole.
void BM_Emit(benchmark::State& state) {
  GeneratedUnit generated(kFunctions);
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
