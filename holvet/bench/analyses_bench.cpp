// Each analysis over generated units of 50,000, 100,000 and 200,000 instructions, so the time
// per instruction at the largest size can be compared with the smallest.
#include <benchmark/benchmark.h>

#include <chrono>
#include <map>
#include <memory>

#include "holvet/cfg/cfg.h"
#include "holvet/dataflow/dataflow.h"
#include "holvet/holvet.h"
#include "holvet/ssa/pipeline.h"
#include "holvet/ssa/ssa.h"
#include "holvet/testing/generated.h"

namespace {

using holvet::testing::TestUnit;

struct Prepared {
  std::unique_ptr<TestUnit> unit;
  std::shared_ptr<holvet::cfg::ControlFlowGraph> graph;
  std::shared_ptr<const holvet::dataflow::LivenessResult> liveness;
  std::shared_ptr<const holvet::ssa::Dominance> dominance;
  // Seconds per run of the analyses SSA construction follows, measured once per size.
  double analyses = 0;
};

// One unit per size, built once.
Prepared& UnitOf(std::int64_t size) {
  static std::map<std::int64_t, Prepared> units;
  Prepared& p = units[size];
  if (!p.unit) {
    p.unit = std::make_unique<TestUnit>(holvet::testing::UnitGenerator(static_cast<std::size_t>(size)).Generate().Rows);
    p.graph = holvet::BuildControlFlowGraph(*p.unit->unit);
  }
  return p;
}

void Finish(benchmark::State& state) { state.SetItemsProcessed(state.iterations() * state.range(0)); }

void BM_Graph(benchmark::State& state) {
  Prepared& p = UnitOf(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(holvet::BuildControlFlowGraph(*p.unit->unit));
  Finish(state);
}

void BM_Liveness(benchmark::State& state) {
  Prepared& p = UnitOf(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(holvet::dataflow::ComputeLiveness(*p.unit->unit, *p.graph));
  Finish(state);
}

void BM_LoopNesting(benchmark::State& state) {
  Prepared& p = UnitOf(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(holvet::cfg::ComputeLoopNesting(*p.graph));
  Finish(state);
}

void BM_Dominance(benchmark::State& state) {
  Prepared& p = UnitOf(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(holvet::ssa::ComputeDominance(*p.graph));
  Finish(state);
}

void BM_ReachingDefinitions(benchmark::State& state) {
  Prepared& p = UnitOf(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(holvet::dataflow::ComputeReachingDefinitions(*p.unit->unit, *p.graph));
  Finish(state);
}

// Seconds per run of the work, over enough runs to take about half a second.
template <class F>
double SecondsPerRun(F&& work) {
  using clock = std::chrono::steady_clock;
  int runs = 0;
  const auto start = clock::now();
  do {
    work();
    ++runs;
  } while (clock::now() - start < std::chrono::milliseconds(500));
  return std::chrono::duration<double>(clock::now() - start).count() / runs;
}

Prepared& Analysed(std::int64_t size) {
  Prepared& p = UnitOf(size);
  if (!p.liveness) {
    p.liveness = holvet::dataflow::ComputeLiveness(*p.unit->unit, *p.graph);
    p.dominance = holvet::ssa::ComputeDominance(*p.graph).Dominance;
    p.analyses = SecondsPerRun([&] {
      auto graph = holvet::BuildControlFlowGraph(*p.unit->unit);
      benchmark::DoNotOptimize(holvet::dataflow::ComputeLiveness(*p.unit->unit, *graph));
      benchmark::DoNotOptimize(holvet::ssa::ComputeDominance(*graph));
    });
  }
  return p;
}

holvet::ssa::ConstructedForm Construct(Prepared& p, bool optimize) {
  return holvet::ssa::ConstructForm(*p.unit->unit, *p.graph, *p.dominance, *p.liveness, optimize, optimize,
                                    std::nullopt, nullptr, nullptr);
}

// SSA construction and destruction with every self-check, without optimizing (an export at O0)
// and optimizing (O2 with every pass built, constant folding left out: the folder is the driver's). The counters give its time over that of the
// analyses before it on the same unit, and its time per instruction over that at the smallest size.
void BM_ConstructForm(benchmark::State& state) {
  const bool optimize = state.range(1) != 0;
  Prepared& p = Analysed(state.range(0));
  for (auto _ : state) benchmark::DoNotOptimize(Construct(p, optimize));
  const double seconds = SecondsPerRun([&] { benchmark::DoNotOptimize(Construct(p, optimize)); });
  state.counters["over_analyses"] = seconds / p.analyses;
  Prepared& smallest = Analysed(50000);
  const double smallestSeconds = SecondsPerRun([&] { benchmark::DoNotOptimize(Construct(smallest, optimize)); });
  state.counters["per_instruction_over_50000"] =
      (seconds / static_cast<double>(state.range(0))) / (smallestSeconds / 50000.0);
  Finish(state);
}

#define SIZES ->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Graph) SIZES;
BENCHMARK(BM_Liveness) SIZES;
BENCHMARK(BM_LoopNesting) SIZES;
BENCHMARK(BM_Dominance) SIZES;
BENCHMARK(BM_ReachingDefinitions) SIZES;
BENCHMARK(BM_ConstructForm)
    ->ArgsProduct({{50000, 100000, 200000}, {0, 1}})
    ->ArgNames({"instructions", "optimize"})
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
