// Printing a unit of 1,000,000 instructions (every operand kind, a tenth of them labelled, one in
// twenty with a ".loc" row) into memory, label localisation included, in each syntax.
#include <benchmark/benchmark.h>

#include <sstream>

#include "holvet/emitter/x86_64/bench/print_unit.h"

namespace {

using namespace holvet::emitter::x86_64;
using namespace holvet::emitter::x86_64::bench;

void BM_Print(benchmark::State& state) {
  const auto syntax = static_cast<AssemblySyntax>(state.range(0));
  TimePrints(state, [syntax] { return MakeUnit(syntax, 1000000); });
}
BENCHMARK(BM_Print)->Arg(0)->Arg(1)->ArgNames({"syntax"})->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace

BENCHMARK_MAIN();
