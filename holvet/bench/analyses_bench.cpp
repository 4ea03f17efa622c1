// Each analysis over generated units of 50,000, 100,000 and 200,000 instructions, so the time
// per instruction at the largest size can be compared with the smallest.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>

#include "holvet/cfg/cfg.h"
#include "holvet/dataflow/dataflow.h"
#include "holvet/holvet.h"
#include "holvet/ssa/ssa.h"
#include "holvet/testing/generated.h"

namespace {

using holvet::testing::TestUnit;

struct Prepared {
  std::unique_ptr<TestUnit> unit;
  std::shared_ptr<holvet::cfg::ControlFlowGraph> graph;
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

#define SIZES ->Arg(50000)->Arg(100000)->Arg(200000)->Unit(benchmark::kMillisecond)
BENCHMARK(BM_Graph) SIZES;
BENCHMARK(BM_Liveness) SIZES;
BENCHMARK(BM_LoopNesting) SIZES;
BENCHMARK(BM_Dominance) SIZES;
BENCHMARK(BM_ReachingDefinitions) SIZES;

}  // namespace

BENCHMARK_MAIN();
