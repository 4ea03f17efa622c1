// The obligation analysis over generated one-function units: the back end's generated functions
// (straight runs, diamonds and loops up to four deep) with heap work added, a cell allocated,
// written through, tested for nil and disposed, part of it inside loops two deep of its own, at
// 20,000, 50,000 and 200,000 instructions; and a function of 20,000 instructions holding 1,000
// allocation sites. The time per instruction is the figure to compare, and the sweeps the most
// any function took.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "holvet/holvet.h"
#include "holvet/testing/generated.h"
#include "vorn/obligation/obligation.h"
#include "vorn/obligation/units_test.h"

namespace {

using vorn::obligation::testing::ObligationUnit;

// A cell allocated, written through, and disposed behind a nil test, as the generator lowers
// "p := new Cell; p.item := 1; if p # nil then dispose p".
void AppendHeapWork(std::vector<std::string>& rows, int n) {
  const std::string k = std::to_string(n);
  rows.push_back("allocate tH" + k + "/P");
  rows.push_back("storeStructureField *tH" + k + "/P.item #1");
  rows.push_back("copyLiteral tZ" + k + "/P #0/P");
  rows.push_back("notEqual tQ" + k + " tH" + k + "/P tZ" + k + "/P");
  rows.push_back("jumpNotEqual @N" + k + " tQ" + k);
  rows.push_back("deallocate - tH" + k + "/P");
  rows.push_back("branchTarget @N" + k);
}

// The same inside two loops.
void AppendLoopedHeapWork(std::vector<std::string>& rows, int n) {
  const std::string k = std::to_string(n);
  rows.push_back("branchTarget @OH" + k);
  rows.push_back("loadVariable tO" + k + " v:x0");
  rows.push_back("jumpGreaterEqual @OX" + k + " tO" + k + " #100");
  rows.push_back("branchTarget @IH" + k);
  rows.push_back("loadVariable tI" + k + " v:x1");
  rows.push_back("jumpGreaterEqual @IX" + k + " tI" + k + " #100");
  AppendHeapWork(rows, n);
  rows.push_back("jump @IH" + k);
  rows.push_back("branchTarget @IX" + k);
  rows.push_back("jump @OH" + k);
  rows.push_back("branchTarget @OX" + k);
}

// The generated function with heap work after every `every`-th statement that stores a computed
// value, looped every `looped`-th time (0: never).
std::vector<std::string> WithHeapWork(std::size_t instructions, int every, int looped) {
  std::vector<std::string> generated = holvet::testing::UnitGenerator(instructions).Generate().Rows;
  std::vector<std::string> rows;
  rows.reserve(generated.size() * 2);
  int stores = 0;
  int added = 0;
  for (const std::string& row : generated) {
    rows.push_back(row);
    // The body's closing store ("storeVariable v:x t..."); the stretches' resets store literals.
    if (!row.starts_with("storeVariable ") || row.find(" t") == std::string::npos) continue;
    if (++stores % every != 0) continue;
    ++added;
    if (looped != 0 && added % looped == 0) {
      AppendLoopedHeapWork(rows, added);
    } else {
      AppendHeapWork(rows, added);
    }
  }
  return rows;
}

struct Prepared {
  std::unique_ptr<ObligationUnit> unit;
  std::int64_t sites = 0;
  std::shared_ptr<holvet::cfg::ControlFlowGraph> graph;
};

Prepared& UnitOf(const std::string& kind, std::size_t size, int every, int looped) {
  static std::map<std::pair<std::string, std::size_t>, Prepared> units;
  Prepared& p = units[{kind, size}];
  if (!p.unit) {
    const std::vector<std::string> rows = WithHeapWork(size, every, looped);
    for (const std::string& row : rows) p.sites += row.starts_with("allocate ") ? 1 : 0;
    p.unit = std::make_unique<ObligationUnit>(rows);
    p.graph = holvet::BuildControlFlowGraph(*p.unit->base.unit);
  }
  return p;
}

void Run(benchmark::State& state, Prepared& p) {
  vorn::obligation::Statistics statistics;
  for (auto _ : state) {
    benchmark::DoNotOptimize(vorn::obligation::Analyze(*p.unit->base.unit, *p.graph, {}, &statistics));
  }
  const auto instructions = static_cast<double>(p.unit->base.unit->InstructionCount());
  state.counters["instructions"] = instructions;
  state.counters["ns/instruction"] =
      benchmark::Counter(instructions, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                         benchmark::Counter::kIs1000);
  state.counters["sites"] = static_cast<double>(p.sites);
  state.counters["sweeps"] = static_cast<double>(statistics.LargestSweepCount);
}

// Heap work after every fourth body, every fifth of it inside loops two deep.
void BM_Analyze(benchmark::State& state) {
  // The generator's size counts its own rows; the heap work comes on top, about a fifth more.
  const auto size = static_cast<std::size_t>(state.range(0) * 5 / 6);
  Run(state, UnitOf("mixed", size, 4, 5));
}

// One function of about 20,000 instructions with about 1,000 allocation sites: heap work after
// every second body, which holds about seven of the generator's rows.
void BM_AnalyzeDense(benchmark::State& state) {
  Run(state, UnitOf("dense", static_cast<std::size_t>(state.range(0) * 7 / 10), 2, 0));
}

}  // namespace

BENCHMARK(BM_Analyze)->Arg(20000)->Arg(50000)->Arg(200000)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_AnalyzeDense)->Arg(20000)->Unit(benchmark::kMillisecond);
BENCHMARK_MAIN();
