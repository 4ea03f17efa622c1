// Inline on a unit of about 100,000 instructions: 2,000 leaf functions of 10 to 40 instructions
// and 10,000 call sites in main. The unit is rebuilt outside the timing for every iteration.
#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "holvet/inlining/inlining.h"
#include "holvet/testing/units.h"
#include "quarvel/intermediate/symbol.h"

namespace {

namespace qi = quarvel::intermediate;

std::vector<std::string> Rows() {
  std::vector<std::string> rows;
  for (int f = 0; f < 2000; ++f) {
    const std::string name = "f" + std::to_string(f);
    const std::string block = std::to_string(f + 2);
    rows.push_back("prologue - @" + name + " #1");
    const int size = 10 + (f * 7) % 31;
    for (int i = 1; i <= size; ++i) rows.push_back("loadVariable t" + block + "." + std::to_string(i) + " p:" + name + ".p");
    rows.push_back("branchTarget @L" + block);
    rows.push_back("epilogue - @" + name);
  }
  rows.push_back("prologue - @main #0");
  for (int c = 0; c < 10000; ++c) {
    const std::string t = "t1." + std::to_string(c + 1);
    rows.push_back("loadVariable " + t + " v:v1.1");
    rows.push_back("argument - " + t);
    rows.push_back("call - @f" + std::to_string((c * 13) % 2000) + " #0");
  }
  while (rows.size() < 99999) rows.push_back("loadVariable t1.0 v:v1.1");
  rows.push_back("epilogue - @main");
  return rows;
}

// The minor page faults of the process so far: fresh memory is a large part of inlining's cost.
long minorFaults() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_minflt;
}

// The resident bytes of the process: what Inline adds to them is the fresh memory it touches.
double residentBytes() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096;
}

std::unique_ptr<holvet::testing::TestUnit> Build(const std::vector<std::string>& rows) {
  auto built = std::make_unique<holvet::testing::TestUnit>(rows);
  for (int f = 0; f < 2000; ++f) {
    const std::string name = "f" + std::to_string(f);
    auto symbol = qi::NewSymbol(name, qi::EntryKind::Function, built->int64);
    symbol->Content()->Function->ParameterNames = {name + ".p"};
    symbol->Content()->AbstractSyntax->BlockIdentifier = f + 2;
    built->unit->Insert(name, symbol);
    built->unit->Insert(name + ".p", qi::NewSymbol(name + ".p", qi::EntryKind::Parameter, built->int64));
  }
  return built;
}

void BM_Inline(benchmark::State& state) {
  const std::vector<std::string> rows = Rows();
  std::int64_t inlined = 0;
  long faults = 0;
  double fresh = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto built = Build(rows);
    const long before = minorFaults();
    const double resident = residentBytes();
    state.ResumeTiming();
    inlined = holvet::inlining::Inline(*built->unit).FunctionsInlined;
    state.PauseTiming();
    faults += minorFaults() - before;
    fresh += residentBytes() - resident;
    built.reset();
    state.ResumeTiming();
  }
  state.counters["inlined"] = static_cast<double>(inlined);
  state.counters["faults"] = benchmark::Counter(static_cast<double>(faults), benchmark::Counter::kAvgIterations);
  state.counters["fresh_MB"] = benchmark::Counter(fresh / 1e6, benchmark::Counter::kAvgIterations);
}
BENCHMARK(BM_Inline)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
