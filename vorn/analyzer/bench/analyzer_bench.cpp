// Runs the analysis passes 1 to 8 over a large generated program, as the driver runs them for a
// unit without imports, and reports source lines per second. Each iteration analyzes a fresh
// tree; parsing it is not timed.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>

#include "ostel/errors/handler.h"
#include "ostel/platform/platform.h"
#include "vorn/analyzer/analyzer.h"
#include "vorn/analyzer/static_analysis.h"
#include "vorn/analyzer/tree_passes.h"
#include "vorn/ast/ast.h"
#include "vorn/parser/bench/generated_program.h"
#include "vorn/parser/parser.h"

namespace {

// The parser benchmark's program, about 24 lines a procedure.
using vorn::bench::GenerateProgram;

ostel::platform::TargetPlatform Platform() {
  ostel::platform::TargetPlatform platform;
  platform.ApplicationBinaryInterface = ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV;
  platform.StringEncoding = ostel::platform::StringEncoding::Utf32;
  return platform;
}

void AnalyzePasses(benchmark::State& state) {
  std::int64_t lines = 0;
  const std::string source = GenerateProgram(static_cast<int>(state.range(0)), lines);
  auto registry = vorn::ast::NewGlobalRegistry(nullptr, Platform());
  using vorn::analyzer::AnalyzerPass;
  const AnalyzerPass passes[] = {1, 2, 3, 2, 3, 4, 8};
  for (auto _ : state) {
    state.PauseTiming();
    auto arena = std::make_unique<vorn::ast::NodeArena>();
    auto handler = ostel::errors::NewErrorHandler();
    auto parsed = vorn::parser::ParseSource(source, handler, registry->TypeRegistry(), *arena, 0);
    if (handler->HasErrors() || parsed.Root == nullptr) {
      state.SkipWithError("the generated program has syntax errors");
      break;
    }
    vorn::analyzer::DeclarationResolution resolution;
    state.ResumeTiming();
    bool clean = true;
    for (std::size_t i = 0; i < std::size(passes); ++i) {
      auto analyzer = vorn::analyzer::NewAnalyzer(
          arena.get(), parsed.Root, parsed.TokenHandler.get(), registry.get(), &resolution,
          ostel::platform::OutputKind::Program, ostel::platform::OutputKind::Program, parsed.Name, parsed.Name,
          ostel::platform::Optimization::Debug | ostel::platform::Optimization::ConstantFolding, false, false, i >= 3);
      // A program the analyzer refuses would time the error paths, not the checks. The warning
      // pass comes last, and its findings on the generated program (unused routines and variables,
      // past the handler's limit of findings) do not count.
      if (passes[i] == 8) clean = !handler->HasErrors();
      analyzer->PerformSemanticAnalysis(passes[i]);
      benchmark::DoNotOptimize(analyzer->ConstantFoldingResult());
    }
    state.PauseTiming();
    if (!clean) {
      state.SkipWithError("the generated program does not analyze cleanly");
      break;
    }
    arena.reset();
    state.ResumeTiming();
  }
  state.counters["lines_per_second"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}

// Passes 5 to 7 alone over the same program: lowering, type coercion and constant folding of the
// tree that passes 1 to 4 analyzed (untimed).
void TreePasses(benchmark::State& state) {
  std::int64_t lines = 0;
  const std::string source = GenerateProgram(static_cast<int>(state.range(0)), lines);
  auto registry = vorn::ast::NewGlobalRegistry(nullptr, Platform());
  using vorn::analyzer::AnalyzerPass;
  const AnalyzerPass passes[] = {1, 2, 3, 2, 3};
  for (auto _ : state) {
    state.PauseTiming();
    auto arena = std::make_unique<vorn::ast::NodeArena>();
    auto handler = ostel::errors::NewErrorHandler();
    auto parsed = vorn::parser::ParseSource(source, handler, registry->TypeRegistry(), *arena, 0);
    if (handler->HasErrors() || parsed.Root == nullptr) {
      state.SkipWithError("the generated program has syntax errors");
      break;
    }
    vorn::analyzer::DeclarationResolution resolution;
    const auto optimization = ostel::platform::Optimization::Debug | ostel::platform::Optimization::ConstantFolding;
    for (std::size_t i = 0; i < std::size(passes); ++i) {
      vorn::analyzer::NewAnalyzer(arena.get(), parsed.Root, parsed.TokenHandler.get(), registry.get(), &resolution,
                                  ostel::platform::OutputKind::Program, ostel::platform::OutputKind::Program,
                                  parsed.Name, parsed.Name, optimization, false, false, i >= 3)
          ->PerformSemanticAnalysis(passes[i]);
    }
    // The deep pass by itself, without the passes that follow it.
    vorn::analyzer::staticAnalysis deep;
    deep.currentAnalyzerPass = vorn::analyzer::kDeepPass;
    deep.abstractSyntax = parsed.Root;
    deep.tokenHandler = parsed.TokenHandler.get();
    deep.globalRegistry = registry.get();
    deep.declarationResolution = &resolution;
    deep.outputBinaryKind = deep.outputCompilationKind = ostel::platform::OutputKind::Program;
    deep.outputBinaryName = deep.outputCompilationName = parsed.Name;
    deep.optimization = optimization;
    deep.importAttachFinal = true;
    deep.arena = arena.get();
    deep.Accept();
    if (handler->HasErrors()) {
      state.SkipWithError("the generated program does not analyze cleanly");
      break;
    }
    state.ResumeTiming();
    // As the analysis runs them: lowering and coercion in one walk, then folding.
    vorn::ast::DeclarationMemo declarations;
    vorn::analyzer::typeCoercion coercion(parsed.Root, parsed.TokenHandler.get(), arena.get());
    vorn::analyzer::lowering(parsed.Root, parsed.TokenHandler.get(), arena.get()).AcceptWithCoercion(coercion);
    vorn::analyzer::constantFolding folding(parsed.Root, parsed.TokenHandler.get(), arena.get());
    folding.Accept();
    benchmark::DoNotOptimize(folding.result);
    state.PauseTiming();
    arena.reset();
    state.ResumeTiming();
  }
  state.counters["lines_per_second"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

// About 100,000 lines.
BENCHMARK(AnalyzePasses)->Arg(4200)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(TreePasses)->Arg(4200)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
