// Parses a large generated program, with and without scanning it first, and reports source lines
// per second.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "ostel/errors/handler.h"
#include "ostel/platform/platform.h"
#include "ostel/typesystem/registry.h"
#include "vorn/parser/parser.h"
#include "vorn/scanner/scanner.h"

namespace {

// A program of `functions` procedures, each with declarations, loops, branches, calls and
// expressions of the usual mix; about 24 lines each.
std::string GenerateProgram(int functions, std::int64_t& lines) {
  std::string source = "program generated;\nimp io;\ntype Point = record x, y : float64; end;\n";
  for (int i = 0; i < functions; ++i) {
    const std::string n = std::to_string(i);
    source += "function f" + n + "(const a : int64, p : Point, v : array[lo..hi : int64] of float64): float64;\n";
    source += "const limit = " + n + ";\n";
    source += "var i, total : int64;\n    acc : float64 := 0.0;\n    grid : matrix[2, 2] of float32;\n";
    source += "begin\n";
    source += "  total := 0;\n";
    source += "  for i := lo to hi do\n";
    source += "  begin\n";
    source += "    acc := acc + v[i] * p.x - p.y / 2.0;\n";
    source += "    if (i mod 3 = 0) and not (acc > 100.0) then\n";
    source += "      total := total + i shl 1\n";
    source += "    else\n";
    source += "      io.write(\"value\", acc, i);\n";
    source += "  end;\n";
    source += "  case total of\n";
    source += "    0: acc := -1.0;\n";
    source += "    1 .. 9: acc := acc * 2.0\n";
    source += "  else\n";
    source += "    acc := acc as float64\n";
    source += "  end;\n";
    source += "  repeat total := total - 1 until total <= limit;\n";
    source += "  f" + n + " := acc + a\n";
    source += "end;\n";
  }
  source += "begin\n  io.write(\"done\")\nend.\n";
  lines = 0;
  for (char c : source) lines += c == '\n';
  return source;
}

const ostel::typesystem::TypeRegistry* Registry() {
  static const auto registry = ostel::typesystem::NewTypeRegistry(
      ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, ostel::platform::StringEncoding::Utf32);
  return registry.get();
}

void ScanAndParse(benchmark::State& state) {
  std::int64_t lines = 0;
  const std::string source = GenerateProgram(static_cast<int>(state.range(0)), lines);
  for (auto _ : state) {
    vorn::ast::NodeArena arena;
    auto handler = ostel::errors::NewErrorHandler();
    auto result = vorn::parser::ParseSource(source, handler, Registry(), arena, 0);
    benchmark::DoNotOptimize(result.Root);
    if (handler->HasErrors()) state.SkipWithError("the generated program has syntax errors");
  }
  state.counters["lines_per_second"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}

void ParseOnly(benchmark::State& state) {
  std::int64_t lines = 0;
  const std::string source = GenerateProgram(static_cast<int>(state.range(0)), lines);
  auto scanHandler = ostel::errors::NewErrorHandler();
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

BENCHMARK(ScanAndParse)->Arg(2000)->Unit(benchmark::kMillisecond);
BENCHMARK(ParseOnly)->Arg(2000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
