// Parses a large generated program, with and without scanning it first, and reports source lines
// per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "ostel/errors/handler.h"
#include "ostel/platform/platform.h"
#include "ostel/typesystem/registry.h"
#include "vorn/parser/bench/generated_program.h"
#include "vorn/parser/parser.h"
#include "vorn/scanner/scanner.h"

namespace {

using vorn::bench::GenerateProgram;

// The registry is a function-local static, so the first call builds it and later calls from either
// benchmark get the same pointer. That first call comes from inside a timed loop, so one iteration
// pays for the construction.
const ostel::typesystem::TypeRegistry* Registry() {
  static const auto registry = ostel::typesystem::NewTypeRegistry(
      ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, ostel::platform::StringEncoding::Utf32);
  return registry.get();
}

void ScanAndParse(benchmark::State& state) {
  std::int64_t lines = 0;
  const std::string source = GenerateProgram(static_cast<int>(state.range(0)), lines);
  // Each iteration gets its own arena and error handler, so nodes do not pile up and an error
  // cannot carry over into the next pass. Creating and destroying them is part of the measured
  // time.
  for (auto _ : state) {
    vorn::ast::NodeArena arena;
    auto handler = ostel::errors::NewErrorHandler();
    auto result = vorn::parser::ParseSource(source, handler, Registry(), arena, 0);
    benchmark::DoNotOptimize(result.Root);
    if (handler->HasErrors()) state.SkipWithError("the generated program has syntax errors");
  }
  // An iteration-invariant rate multiplies the line count by the number of iterations and divides
  // by the elapsed time, so `lines` must be the count for one pass.
  state.counters["lines_per_second"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}

void ParseOnly(benchmark::State& state) {
  std::int64_t lines = 0;
  const std::string source = GenerateProgram(static_cast<int>(state.range(0)), lines);
  auto scanHandler = ostel::errors::NewErrorHandler();
  // Scanning happens once, before the timed loop. The stream is shared and const, so each
  // iteration's new parser reads the same tokens.
  auto tokens = std::make_shared<const ostel::token::TokenStream>(
      vorn::scanner::NewScanner(ostel::token::ReservedWords(), ostel::token::Operators(), scanHandler).Scan(source));
  for (auto _ : state) {
    vorn::ast::NodeArena arena;
    auto handler = ostel::errors::NewErrorHandler();
    auto parser = vorn::parser::NewParser(tokens, handler, Registry(), arena);
    auto result = parser->Parse(0);
    benchmark::DoNotOptimize(result.Root);
    if (handler->HasErrors()) state.SkipWithError("the generated program has syntax errors");
  }
  state.counters["lines_per_second"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// The argument is the number of generated functions: 2000 functions of 24 lines, plus 5 lines
// before and 3 after them, make 48008 lines per iteration.
BENCHMARK(ScanAndParse)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseOnly)->Arg(2000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
