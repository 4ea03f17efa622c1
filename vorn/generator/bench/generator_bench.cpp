// Generates the quarvel unit of a large program of scalar declarations, assignments, calls and
// nested routines, and reports source lines per second. Each iteration generates a freshly parsed
// and annotated tree; parsing and annotation are not timed. A second unit of schedule and
// synchronized statements in loops, analyzed (untimed) for its marks and scope stamps, is
// reported the same way and as a ratio to the first.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "ostel/errors/handler.h"
#include "ostel/platform/platform.h"
#include "ostel/token/handler.h"
#include "ostel/typesystem/registry.h"
#include "vorn/analyzer/analyzer.h"
#include "vorn/ast/ast.h"
#include "vorn/ast/registry.h"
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

// A program of `routines` procedures, each with a task that adds its argument to the procedure's
// variable under a mark, scheduled from a loop in a concurrent block where the owner adds under
// its own mark too: a schedule and two synchronized statements a procedure, about twelve lines.
std::string TaskProgram(int routines, std::int64_t& lines) {
  std::string text = "program bench;\n";
  lines = 1;
  for (int i = 0; i < routines; ++i) {
    const std::string n = std::to_string(i);
    text += "procedure r" + n + "();\n"
            "var c" + n + ", i : int64;\n"
            "  task t" + n + "(k : int64);\n"
            "  begin\n"
            "    synchronized c" + n + " := c" + n + " + k\n"
            "  end;\n"
            "begin\n"
            "  concurrent\n"
            "    for i := 1 to 10 do schedule t" + n + "(i);\n"
            "    synchronized c" + n + " := c" + n + " + i\n"
            "  end\n"
            "end;\n";
    lines += 12;
  }
  text += "begin\n";
  for (int i = 0; i < routines; ++i) text += "  r" + std::to_string(i) + "();\n";
  text += "end.\n";
  lines += routines + 2;
  return text;
}

// Each unit's source lines, then its lines per second once reported, for the ratio at the end.
double plainLinesPerSecond = 0;
double taskLinesPerSecond = 0;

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
  plainLinesPerSecond = static_cast<double>(lines);
}

void GenerateTaskUnit(benchmark::State& state) {
  std::int64_t lines = 0;
  const std::string source = TaskProgram(static_cast<int>(state.range(0)), lines);
  const ostel::platform::OutputKind program = ostel::platform::OutputKind::Program;
  ostel::platform::TargetPlatform platform;
  platform.ApplicationBinaryInterface = ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV;
  platform.StringEncoding = ostel::platform::StringEncoding::Utf32;
  for (auto _ : state) {
    state.PauseTiming();
    auto registry = vorn::ast::NewGlobalRegistry(nullptr, platform);
    auto arena = std::make_unique<vorn::ast::NodeArena>();
    auto handler = ostel::errors::NewErrorHandler();
    auto parsed = vorn::parser::ParseSource(source, handler, registry->TypeRegistry(), *arena, 0);
    if (handler->HasErrors() || parsed.Root == nullptr) {
      state.SkipWithError("the generated program has syntax errors");
      break;
    }
    vorn::analyzer::DeclarationResolution resolution;
    using namespace vorn::analyzer;
    auto run = [&](AnalyzerPass pass, bool final) {
      NewAnalyzer(arena.get(), parsed.Root, parsed.TokenHandler.get(), registry.get(), &resolution, program, program,
                  parsed.Name, parsed.Name, ostel::platform::Optimization::Debug, false, false, final)
          ->PerformSemanticAnalysis(pass);
    };
    for (AnalyzerPass pass : {kShallowPass, kImportAttachPass, kResolveDeferredPass}) run(pass, false);
    for (AnalyzerPass pass : {kImportAttachPass, kResolveDeferredPass, kDeepPass}) run(pass, true);
    if (handler->HasErrors()) {
      state.SkipWithError("the generated program does not analyze cleanly");
      break;
    }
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
    registry.reset();
    state.ResumeTiming();
  }
  state.counters["lines_per_second"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
  taskLinesPerSecond = static_cast<double>(lines);
}

}  // namespace

// About 200,000 source lines.
BENCHMARK(GenerateUnit)->Arg(14300)->Unit(benchmark::kMillisecond)->UseRealTime();
// 10,000 schedule and synchronized statements (3,334 procedures of three), about 43,000 lines.
BENCHMARK(GenerateTaskUnit)->Arg(3334)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace {

// Turns each unit's lines into lines per second by its run's time per iteration.
class timesReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const double seconds = run.GetAdjustedRealTime() / 1000.0;
      if (seconds <= 0) continue;
      if (run.benchmark_name().rfind("GenerateTaskUnit", 0) == 0) {
        taskLinesPerSecond /= seconds;
      } else if (run.benchmark_name().rfind("GenerateUnit", 0) == 0) {
        plainLinesPerSecond /= seconds;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  timesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (plainLinesPerSecond > 0 && taskLinesPerSecond > 0) {
    std::printf("task unit lines/s as a ratio to the plain unit's: %.2f (aim >= 0.5)\n",
                taskLinesPerSecond / plainLinesPerSecond);
  }
  return 0;
}
