// Runs the analysis passes 1 to 8 over a large generated program, as the driver runs them for a
// unit without imports, and reports source lines per second. Each iteration analyzes a fresh
// tree; parsing it is not timed.
#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <vector>

#include "ostel/errors/handler.h"
#include "ostel/platform/platform.h"
#include "ostel/typesystem/function.h"
#include "ostel/typesystem/intrinsic.h"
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

// One fresh parse of the program per iteration, with its own arena and handler.
struct parsedProgram {
  std::unique_ptr<vorn::ast::NodeArena> arena = std::make_unique<vorn::ast::NodeArena>();
  std::shared_ptr<ostel::errors::ErrorHandler> handler = ostel::errors::NewErrorHandler();
  vorn::parser::ParseResult parsed;
  vorn::analyzer::DeclarationResolution resolution;
  bool valid = false;
};

parsedProgram ParseProgram(const std::string& source, const vorn::ast::GlobalRegistry& registry) {
  parsedProgram program;
  program.parsed = vorn::parser::ParseSource(source, program.handler, registry.TypeRegistry(), *program.arena, 0);
  program.valid = !program.handler->HasErrors() && program.parsed.Root != nullptr;
  return program;
}

// Runs the analyzer's passes in order as the driver makes its calls; the ones from index 3 on are
// the final repetitions of passes 2 and 3 and what follows them.
void RunPasses(parsedProgram& program, vorn::ast::GlobalRegistry& registry,
               const std::vector<vorn::analyzer::AnalyzerPass>& passes, bool& clean) {
  auto& parsed = program.parsed;
  for (std::size_t i = 0; i < passes.size(); ++i) {
    auto analyzer = vorn::analyzer::NewAnalyzer(
        program.arena.get(), parsed.Root, parsed.TokenHandler.get(), &registry,
        &program.resolution, ostel::platform::OutputKind::Program, ostel::platform::OutputKind::Program, parsed.Name,
        parsed.Name, ostel::platform::Optimization::Debug | ostel::platform::Optimization::ConstantFolding, false,
        false, i >= 3);
    // A program the analyzer refuses would time the error paths, not the checks. The warning pass
    // comes last, and its findings on the generated program (unused routines and variables, past
    // the handler's limit of findings) do not count.
    if (passes[i] == vorn::analyzer::kWarnPass) clean = !program.handler->HasErrors();
    analyzer->PerformSemanticAnalysis(passes[i]);
    benchmark::DoNotOptimize(analyzer->ConstantFoldingResult());
  }
  if (passes.back() != vorn::analyzer::kWarnPass) clean = !program.handler->HasErrors();
}

// The deep pass by itself, without the steps and passes that follow it, on a fresh analysis.
void RunDeepPassAlone(vorn::analyzer::staticAnalysis& deep, parsedProgram& program,
                      vorn::ast::GlobalRegistry& registry) {
  auto& parsed = program.parsed;
  deep.currentAnalyzerPass = vorn::analyzer::kDeepPass;
  deep.abstractSyntax = parsed.Root;
  deep.tokenHandler = parsed.TokenHandler.get();
  deep.globalRegistry = &registry;
  deep.declarationResolution = &program.resolution;
  deep.outputBinaryKind = deep.outputCompilationKind = ostel::platform::OutputKind::Program;
  deep.outputBinaryName = deep.outputCompilationName = parsed.Name;
  deep.optimization = ostel::platform::Optimization::Debug | ostel::platform::Optimization::ConstantFolding;
  deep.importAttachFinal = true;
  deep.arena = program.arena.get();
  deep.Accept();
}

void AnalyzePasses(benchmark::State& state) {
  std::int64_t lines = 0;
  const std::string source = GenerateProgram(static_cast<int>(state.range(0)), lines);
  auto registry = vorn::ast::NewGlobalRegistry(nullptr, Platform());
  const std::vector<vorn::analyzer::AnalyzerPass> passes = {1, 2, 3, 2, 3, 4, 8};
  for (auto _ : state) {
    state.PauseTiming();
    parsedProgram program = ParseProgram(source, *registry);
    if (!program.valid) {
      state.SkipWithError("the generated program has syntax errors");
      break;
    }
    state.ResumeTiming();
    bool clean = true;
    RunPasses(program, *registry, passes, clean);
    state.PauseTiming();
    if (!clean) {
      state.SkipWithError("the generated program does not analyze cleanly");
      break;
    }
    program.arena.reset();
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
  const std::vector<vorn::analyzer::AnalyzerPass> passes = {1, 2, 3, 2, 3};
  for (auto _ : state) {
    state.PauseTiming();
    parsedProgram program = ParseProgram(source, *registry);
    if (!program.valid) {
      state.SkipWithError("the generated program has syntax errors");
      break;
    }
    bool clean = true;
    RunPasses(program, *registry, passes, clean);
    auto& parsed = program.parsed;
    ostel::token::TokenHandler* handler = parsed.TokenHandler.get();
    vorn::ast::NodeArena* arena = program.arena.get();
    vorn::analyzer::staticAnalysis deep;
    RunDeepPassAlone(deep, program, *registry);
    if (!clean || program.handler->HasErrors()) {
      state.SkipWithError("the generated program does not analyze cleanly");
      break;
    }
    state.ResumeTiming();
    {
      // As the analysis runs them: lowering and coercion in one walk, then folding.
      vorn::ast::DeclarationMemo declarations;
      vorn::analyzer::typeCoercion coercion(parsed.Root, handler, arena);
      vorn::analyzer::constantFolding folding(parsed.Root, handler, arena);
      coercion.folding = &folding;
      vorn::analyzer::lowering(parsed.Root, handler, arena).AcceptWithCoercion(coercion);
      folding.Accept();
      benchmark::DoNotOptimize(folding.result);
    }
    state.PauseTiming();
    program.arena.reset();
    state.ResumeTiming();
  }
  state.counters["lines_per_second"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}

// A chain of routines for the whole-unit steps after the deep pass: each passes its pointer
// parameter on to the next, and the last one stores it in a global and appends to a global
// dynamic array, so an escape and a growth travel the whole chain. A routine is declared before
// its callers, so the chain is written from its last routine to its first.
std::string GenerateCallChain(int routines) {
  std::string source =
      "program chain;\nimp Append : std;\ntype Nums = array of int64;\nvar g : pointer int64;\n    gd : Nums;\n";
  source += "procedure f" + std::to_string(routines) + "(p : pointer int64);\nbegin\n  g := p;\n" +
            "  Append(address gd, 1)\nend;\n";
  for (int k = routines - 1; k >= 1; --k) {
    source += "procedure f" + std::to_string(k) + "(p : pointer int64);\nbegin\n  f" + std::to_string(k + 1) +
              "(p)\nend;\n";
  }
  return source + "begin\nend.\n";
}

// The steps after the deep pass alone, over the chain that passes 1 to 4 analyzed (untimed).
void PostDeepSteps(benchmark::State& state) {
  const std::string source = GenerateCallChain(static_cast<int>(state.range(0)));
  auto registry = vorn::ast::NewGlobalRegistry(nullptr, Platform());
  // 'Append' as the standard library's contract declares it: by name and intrinsic kind.
  vorn::ast::NodeArena declarations;
  {
    namespace ts = ostel::typesystem;
    auto* types = registry->TypeRegistry();
    const auto* type = ts::NewIntrinsicFunctionTypeDescriptor(types->Arena(), ts::IntrinsicKind::Append,
                                                              ts::DataTypeOrigin::BuiltIn, types->Abi());
    auto* append = vorn::ast::newSignatureDeclaration(declarations, "Append", {}, "", 0);
    append->SetProvenance("std");
    append->SetSymbol(vorn::ast::NewSymbol("Append", vorn::ast::EntryKind::Signature, type,
                                           ostel::errors::Component::Ast));
    if (registry->RegisterNamespace("std") != nullptr || registry->PublishDeclarationAsView("std", append) != nullptr) {
      state.SkipWithError("'Append' cannot be published");
      return;
    }
  }
  const std::vector<vorn::analyzer::AnalyzerPass> passes = {1, 2, 3, 2, 3};
  for (auto _ : state) {
    state.PauseTiming();
    parsedProgram program = ParseProgram(source, *registry);
    if (!program.valid) {
      state.SkipWithError("the generated chain has syntax errors");
      break;
    }
    bool clean = true;
    RunPasses(program, *registry, passes, clean);
    vorn::analyzer::staticAnalysis deep;
    RunDeepPassAlone(deep, program, *registry);
    if (!clean || program.handler->HasErrors()) {
      state.SkipWithError("the generated chain does not analyze cleanly");
      break;
    }
    state.ResumeTiming();
    vorn::analyzer::semanticAnalyzer().runPostDeepSteps(deep);
    state.PauseTiming();
    if (program.handler->HasErrors()) {
      state.SkipWithError("the steps after the deep pass refuse the generated chain");
      break;
    }
    program.arena.reset();
    state.ResumeTiming();
  }
}

}  // namespace

// About 100,000 lines.
BENCHMARK(AnalyzePasses)->Arg(4200)->Arg(400)->Unit(benchmark::kMillisecond);
BENCHMARK(TreePasses)->Arg(4200)->Unit(benchmark::kMillisecond);
// 2,000 chained routines.
BENCHMARK(PostDeepSteps)->Arg(2000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
