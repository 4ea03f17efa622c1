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
#include "quarvel/intermediate/symbol.h"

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

// A function of loops, each a counted loop over its own int64 counter that stores i * 8 + 16 and
// reads s[i] of a string parameter, as the generator lays them down; about 27 instructions a loop.
std::vector<std::string> LoopRows(std::int64_t loops) {
  std::vector<std::string> rows = {"branchTarget @F", "prologue - @f", "loadVariable t0.1 p:s",
                                   "storeVariable v:v3.1 t0.1"};
  for (std::int64_t k = 0; k < loops; ++k) {
    const std::string n = std::to_string(k + 1);
    const std::string t = "t" + n + ".", counter = "v:v3." + std::to_string(k + 10);
    for (std::string row :
         {"copyLiteral " + t + "1 #0", "copyLiteral " + t + "2 #99", "storeVariable " + counter + " " + t + "1",
          "jump @H" + n, "branchTarget @H" + n, "loadVariable " + t + "3 " + counter, "copyLiteral " + t + "4 #8",
          "multiply " + t + "5 " + t + "3 " + t + "4", "copyLiteral " + t + "6 #16",
          "add " + t + "7 " + t + "5 " + t + "6", "storeVariable v:v3.5 " + t + "7",
          "loadDynamicArrayField " + t + "8 v:v3.1 #8", "boundsCheck - " + t + "3 " + t + "8",
          "loadDynamicArrayField " + t + "9 v:v3.1 #0", "argument - " + t + "9", "argument - " + t + "3",
          "callRuntime " + t + "10 #33", "storeVariable v:v3.6 " + t + "10", "branchTarget @N" + n,
          "equal " + t + "11%bool " + t + "3 " + t + "2", "jumpEqual @X" + n + " " + t + "11%bool",
          "copyLiteral " + t + "12 #1", "add " + t + "13 " + t + "3 " + t + "12",
          "storeVariable " + counter + " " + t + "13", "jump @H" + n, "branchTarget @X" + n}) {
      rows.push_back(std::move(row));
    }
  }
  rows.push_back("epilogue - @f");
  return rows;
}

struct LoopUnit {
  std::unique_ptr<TestUnit> unit;
  std::shared_ptr<holvet::cfg::ControlFlowGraph> graph;
  std::shared_ptr<const holvet::dataflow::LivenessResult> liveness;
  std::shared_ptr<const holvet::ssa::Dominance> dominance;
};

LoopUnit& LoopUnitOf(std::int64_t loops) {
  static std::map<std::int64_t, LoopUnit> units;
  LoopUnit& u = units[loops];
  if (!u.unit) {
    u.unit = std::make_unique<TestUnit>(LoopRows(loops));
    quarvel::intermediate::SymbolPtr function =
        quarvel::intermediate::NewSymbol("f", quarvel::intermediate::EntryKind::Function, nullptr);
    function->Content()->AbstractSyntax = quarvel::intermediate::AbstractSyntax{1, 7};
    u.unit->unit->Insert("f", function);
    u.graph = holvet::BuildControlFlowGraph(*u.unit->unit);
    u.liveness = holvet::dataflow::ComputeLiveness(*u.unit->unit, *u.graph);
    u.dominance = holvet::ssa::ComputeDominance(*u.graph).Dominance;
  }
  return u;
}

// The O2 pipeline on a UTF-8 target over a unit of loops, with the loop rewrites (UTF-8 cursors,
// strength reduction, rotation) on and left out; the counter gives the time with them over the
// time without, on the same unit.
void BM_LoopRewrites(benchmark::State& state) {
  LoopUnit& u = LoopUnitOf(state.range(0));
  const std::optional<holvet::ssa::Utf8IndexRewrite> rewrite =
      holvet::ssa::Utf8IndexRewrite{33, 34, 35, 36, 100, 105, 106};
  holvet::ssa::PipelineOptions without;
  without.Disabled = {holvet::ssa::Step::Utf8Cursor, holvet::ssa::Step::StrengthReduction,
                      holvet::ssa::Step::RotateLoops};
  auto run = [&](const holvet::ssa::PipelineOptions* options) {
    return holvet::ssa::ConstructForm(*u.unit->unit, *u.graph, *u.dominance, *u.liveness, true, true, rewrite,
                                      nullptr, nullptr, options);
  };
  for (auto _ : state) benchmark::DoNotOptimize(run(nullptr));
  const double on = SecondsPerRun([&] { benchmark::DoNotOptimize(run(nullptr)); });
  const double off = SecondsPerRun([&] { benchmark::DoNotOptimize(run(&without)); });
  state.counters["over_without"] = on / off;
  state.SetItemsProcessed(state.iterations() * static_cast<std::int64_t>(u.unit->unit->InstructionCount()));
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
// About 54,000 and 108,000 instructions.
BENCHMARK(BM_LoopRewrites)->Arg(2000)->Arg(4000)->ArgName("loops")->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
