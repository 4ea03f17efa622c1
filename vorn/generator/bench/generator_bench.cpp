// Generates the quarvel unit of a large program of scalar declarations, assignments, calls and
// nested routines, and reports source lines per second. Each iteration generates a freshly parsed
// and annotated tree; parsing and annotation are not timed.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "ostel/errors/handler.h"
#include "ostel/platform/platform.h"
#include "ostel/token/handler.h"
#include "ostel/typesystem/registry.h"
#include "vorn/ast/ast.h"
#include "vorn/generator/annotate_test.h"
#include "vorn/generator/generator.h"
#include "vorn/parser/parser.h"

namespace {

const ostel::typesystem::TypeRegistry* Registry() {
  static const auto registry = ostel::typesystem::NewTypeRegistry(
      ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, ostel::platform::StringEncoding::Utf32);
  return registry.get();
}

// A program of `routines` procedures, each with a variable of its own, a nested procedure that
// writes it and a variable of main across two static links, and a call of the nested one; about
// fourteen lines a procedure.
std::string Program(int routines, std::int64_t& lines) {
  std::string text = "program bench;\n";
  lines = 1;
  for (int i = 0; i < routines; ++i) {
    text += "var g" + std::to_string(i) + " : int32;\n";
    ++lines;
  }
  for (int i = 0; i < routines; ++i) {
    const std::string n = std::to_string(i);
    text += "procedure r" + n + "(a : int32);\n"
            "var x" + n + " : int32;\n"
            "var y" + n + " : int32;\n"
            "  procedure n" + n + "();\n"
            "  begin\n"
            "    x" + n + " := a;\n"
            "    g" + n + " := x" + n + "\n"
            "  end;\n"
            "begin\n"
            "  y" + n + " := 7;\n"
            "  x" + n + " := y" + n + ";\n"
            "  n" + n + "()\n"
            "end;\n";
    lines += 13;
  }
  text += "begin\n";
  for (int i = 0; i < routines; ++i) text += "  r" + std::to_string(i) + "(g" + std::to_string(i) + ");\n";
  text += "  exit := g0\nend.\n";
  lines += routines + 3;
  return text;
}

void GenerateUnit(benchmark::State& state) {
  std::int64_t lines = 0;
  const std::string source = Program(static_cast<int>(state.range(0)), lines);
  ostel::platform::OutputKind program = ostel::platform::OutputKind::Program;
  for (auto _ : state) {
    state.PauseTiming();
    auto arena = std::make_unique<vorn::ast::NodeArena>();
    auto handler = ostel::errors::NewErrorHandler();
    auto parsed = vorn::parser::ParseSource(source, handler, Registry(), *arena, 0);
    if (handler->HasErrors() || parsed.Root == nullptr) {
      state.SkipWithError("the generated program has syntax errors");
      break;
    }
    vorn::generator::testing::Annotate(parsed.Root);
    vorn::generator::testing::AnnotateUses(parsed.Root);
    vorn::generator::GeneratorOptions options;
    options.CompilationKind = program;
    options.BinaryKind = program;
    options.BinaryName = "bench";
    auto generator = vorn::generator::NewGenerator(parsed.Root, parsed.TokenHandler, std::move(options));
    state.ResumeTiming();
    if (auto err = generator->Generate()) {
      state.SkipWithError(err->Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(generator->GetIntermediateCodeUnit().get());
    state.PauseTiming();
    generator.reset();
    arena.reset();
    state.ResumeTiming();
  }
  state.counters["lines_per_second"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// About 200,000 source lines.
BENCHMARK(GenerateUnit)->Arg(14300)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK_MAIN();
