// Generates the quarvel unit of a large program of scalar declarations, assignments, calls and
// nested routines, and reports source lines per second. Each iteration generates a freshly parsed
// and annotated tree; parsing and annotation are not timed. A second unit of schedule and
// synchronized statements in loops, analyzed (untimed) for its marks and scope stamps, is
// reported the same way and as a ratio to the first.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ostel/errors/handler.h"
#include "ostel/platform/platform.h"
#include "ostel/token/handler.h"
#include "ostel/typesystem/function.h"
#include "ostel/typesystem/intrinsic.h"
#include "ostel/typesystem/registry.h"
#include "vorn/analyzer/analyzer.h"
#include "vorn/ast/ast.h"
#include "vorn/ast/registry.h"
#include "vorn/generator/annotate_test.h"
#include "vorn/generator/generator.h"
#include "vorn/generator/regex_library_test.h"
#include "vorn/generator/messages.h"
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

// A program of `routines` procedures, each with a generator emitting in a loop, ten for-in loops
// over calls of it, and a select over two schedule-bound streams: about 30 lines a procedure.
std::string StreamProgram(int routines, std::int64_t& lines) {
  std::string text = "program bench;\n";
  lines = 1;
  for (int i = 0; i < routines; ++i) {
    const std::string n = std::to_string(i);
    text += "procedure r" + n + "();\n"
            "var a, b : stream of int64;\n"
            "    c, x, j : int64;\n"
            "  generator g" + n + "(m : int64) : stream of int64;\n"
            "  var k : int64;\n"
            "  begin\n"
            "    k := 1;\n"
            "    while k <= m do\n"
            "    begin\n"
            "      emit k;\n"
            "      k := k + 1\n"
            "    end\n"
            "  end;\n"
            "begin\n"
            "  c := 0;\n";
    lines += 15;
    for (int loop = 0; loop < 10; ++loop) {
      text += "  for x in g" + n + "(" + std::to_string(loop + 1) + ") do c := c + x;\n";
      ++lines;
    }
    text += "  a := schedule g" + n + "(3) buffer 2;\n"
            "  b := schedule g" + n + "(4) buffer 2;\n"
            "  select on x in a do c := c + x; on x in b do c := c - x; on timeout 10 do c := 0 end;\n";
    lines += 3;
    text += "  j := c\nend;\n";
    lines += 2;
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
double streamLinesPerSecond = 0;

// A parsed tree made ready for generation: annotated as the analyzer would leave it, or analyzed.
struct preparedTree {
  std::unique_ptr<vorn::ast::GlobalRegistry> registry;
  std::unique_ptr<vorn::ast::NodeArena> arena = std::make_unique<vorn::ast::NodeArena>();
  vorn::parser::ParseResult parsed;
  std::string failure;
};

preparedTree Annotated(const std::string& source) {
  preparedTree tree;
  auto handler = ostel::errors::NewErrorHandler();
  tree.parsed = vorn::parser::ParseSource(source, handler, Registry(), *tree.arena, 0);
  if (handler->HasErrors() || tree.parsed.Root == nullptr) {
    tree.failure = "the generated program has syntax errors";
    return tree;
  }
  vorn::generator::testing::Annotate(tree.parsed.Root);
  vorn::generator::testing::AnnotateUses(tree.parsed.Root);
  return tree;
}

// The intrinsics a unit imports from std, published as the standard library's contract makes them.
using intrinsicViews = std::vector<std::pair<const char*, const char*>>;

void PublishIntrinsics(preparedTree& tree, const intrinsicViews& intrinsics) {
  if (intrinsics.empty()) return;
  auto* types = tree.registry->TypeRegistry();
  if (tree.registry->RegisterNamespace("std") != nullptr) {
    tree.failure = "std does not register";
    return;
  }
  for (const auto& [name, kindName] : intrinsics) {
    auto [kind, found] = ostel::typesystem::IntrinsicKindByName(kindName);
    const auto* type = ostel::typesystem::NewIntrinsicFunctionTypeDescriptor(
        types->Arena(), kind, ostel::typesystem::DataTypeOrigin::BuiltIn, types->Abi());
    auto* signature = vorn::ast::newSignatureDeclaration(*tree.arena, name, {}, "", 0);
    signature->SetProvenance("std");
    signature->SetSymbol(vorn::ast::NewSymbol(name, vorn::ast::EntryKind::Signature, type, ostel::errors::Component::Ast));
    if (!found || tree.registry->PublishDeclarationAsView("std", signature) != nullptr) {
      tree.failure = std::string("the intrinsic ") + name + " does not publish";
      return;
    }
  }
}

preparedTree AnalyzedWith(const std::string& source, bool regexLibrary, const intrinsicViews& intrinsics = {});

preparedTree Analyzed(const std::string& source) { return AnalyzedWith(source, false); }

// Analyzed against the regex unit's literal-tier verbs.
preparedTree AnalyzedWithRegex(const std::string& source) { return AnalyzedWith(source, true); }

preparedTree AnalyzedWith(const std::string& source, bool regexLibrary, const intrinsicViews& intrinsics) {
  preparedTree tree;
  ostel::platform::TargetPlatform platform;
  platform.ApplicationBinaryInterface = ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV;
  platform.StringEncoding = ostel::platform::StringEncoding::Utf32;
  tree.registry = vorn::ast::NewGlobalRegistry(nullptr, platform);
  auto handler = ostel::errors::NewErrorHandler();
  tree.parsed = vorn::parser::ParseSource(source, handler, tree.registry->TypeRegistry(), *tree.arena, 0);
  if (handler->HasErrors() || tree.parsed.Root == nullptr) {
    tree.failure = "the generated program has syntax errors";
    return tree;
  }
  if (regexLibrary && !vorn::generator::testing::PublishRegexLibrary(*tree.registry, *tree.arena)) {
    tree.failure = "the regex unit is not published";
    return tree;
  }
  PublishIntrinsics(tree, intrinsics);
  if (!tree.failure.empty()) return tree;
  using namespace vorn::analyzer;
  const ostel::platform::OutputKind program = ostel::platform::OutputKind::Program;
  DeclarationResolution resolution;
  auto run = [&](AnalyzerPass pass, bool final) {
    NewAnalyzer(tree.arena.get(), tree.parsed.Root, tree.parsed.TokenHandler.get(), tree.registry.get(), &resolution,
                program, program, tree.parsed.Name, tree.parsed.Name, ostel::platform::Optimization::Debug, false,
                false, final)
        ->PerformSemanticAnalysis(pass);
  };
  for (AnalyzerPass pass : {kShallowPass, kImportAttachPass, kResolveDeferredPass}) run(pass, false);
  for (AnalyzerPass pass : {kImportAttachPass, kResolveDeferredPass, kDeepPass}) run(pass, true);
  if (handler->HasErrors()) tree.failure = "the generated program does not analyze cleanly";
  return tree;
}

const intrinsicViews kTensorIntrinsics = {
    {"Sum", "tensor_sum"},           {"WideningProduct", "tensor_widening_product"},
    {"Conv2d", "tensor_conv2d"},     {"MaxPool", "tensor_maxpool"},
    {"AvgPool", "tensor_avgpool"},   {"BatchNorm", "tensor_batchnorm"},
    {"ChannelMean", "tensor_channel_mean"}, {"ChannelVariance", "tensor_channel_variance"},
    {"ChannelScale", "tensor_channel_scale"},
};

preparedTree AnalyzedIntrinsics(const std::string& source) { return AnalyzedWith(source, false, kTensorIntrinsics); }

preparedTree AnalyzedTape(const std::string& source) {
  return AnalyzedWith(source, false, {{"Backward", "tape_backward"}, {"Gradient", "tape_gradient"}});
}

// Times the generation of each freshly prepared tree; the preparation is not timed. Gives the
// source's lines, the counter's figure.
void TimeGeneration(benchmark::State& state, const std::string& source, std::int64_t lines,
                    preparedTree (*prepare)(const std::string&)) {
  const ostel::platform::OutputKind program = ostel::platform::OutputKind::Program;
  for (auto _ : state) {
    state.PauseTiming();
    preparedTree tree = prepare(source);
    if (!tree.failure.empty()) {
      state.SkipWithError(tree.failure.c_str());
      break;
    }
    vorn::generator::GeneratorOptions options;
    options.CompilationKind = program;
    options.BinaryKind = program;
    options.BinaryName = "bench";
    auto generator = vorn::generator::NewGenerator(tree.parsed.Root, tree.parsed.TokenHandler, std::move(options));
    state.ResumeTiming();
    if (auto err = generator->Generate()) {
      state.SkipWithError(err->Text().c_str());
      break;
    }
    benchmark::DoNotOptimize(generator->GetIntermediateCodeUnit().get());
    state.PauseTiming();
    generator.reset();
    tree = {};
    state.ResumeTiming();
  }
  state.counters["lines_per_second"] =
      benchmark::Counter(static_cast<double>(lines), benchmark::Counter::kIsIterationInvariantRate);
}

// A program of tensor statements, fifty to a procedure: static kernels, small unrolled lanes,
// dynamic kernels in place and through the result region, and the dot product.
std::string TensorProgram(int statements, std::int64_t& lines) {
  std::string text = "program bench;\n";
  lines = 1;
  const char* const body[] = {
      "  c := a + b", "  w := u + v", "  f := d + e", "  c := a * b", "  s := s + (d + e) \u00b7 f",
  };
  const int perRoutine = 50;
  const int routines = (statements + perRoutine - 1) / perRoutine;
  for (int i = 0; i < routines; ++i) {
    text += "procedure t" + std::to_string(i) + "();\n"
            "var a, b, c : matrix[4, 4] of float64;\n"
            "    u, v, w : vector[2] of float64;\n"
            "    d, e, f : vector of float64;\n"
            "    s : float64;\n"
            "begin\n";
    lines += 6;
    for (int k = 0; k < perRoutine; ++k) {
      text += body[k % 5];
      text += k + 1 < perRoutine ? ";\n" : "\n";
      ++lines;
    }
    text += "end;\n";
    ++lines;
  }
  text += "begin\n";
  for (int i = 0; i < routines; ++i) text += "  t" + std::to_string(i) + "();\n";
  text += "end.\n";
  lines += routines + 2;
  return text;
}

double tensorSeconds[2] = {0, 0};
double tapeSeconds[2] = {0, 0};

// One tape window in the program body of n tracked operations over a few tracked scalars, then
// a walk and the gradients.
std::string TapeProgram(int operations, std::int64_t& lines) {
  std::string text =
      "program t;\nimp Backward, Gradient : std;\nvar a, b, c, y : tracked float64; g : float64;\nbegin\n"
      "  a := 1.5;\n  b := 2.0;\n  c := 0.5;\n  tape\n";
  lines = 9;
  static const char* const body[] = {"y := a * b + c", "c := y - a * b", "b := -c / a", "a := a * y - b"};
  for (int k = 0; k < operations / 2; ++k) {
    text += "    ";
    text += body[k % 4];
    text += k + 1 < operations / 2 ? ";\n" : "\n";
    ++lines;
  }
  text += "  end;\n  Backward(y);\n  g := Gradient(a)\nend.\n";
  lines += 4;
  return text;
}

void GenerateTapeUnit(benchmark::State& state) {
  std::int64_t lines = 0;
  const std::string source = TapeProgram(static_cast<int>(state.range(0)), lines);
  TimeGeneration(state, source, lines, AnalyzedTape);
}
double regexSeconds[2] = {0, 0};

// A program of Count calls of one regex literal whose automaton has 1,024 states, fifty to a
// procedure: the pattern is compiled and its tables registered once for the unit.
std::string RegexProgram(int calls, std::int64_t& lines) {
  std::string text = "program bench;\nimp Count : regex;\n";
  lines = 2;
  const int perRoutine = 50;
  const int routines = (calls + perRoutine - 1) / perRoutine;
  for (int i = 0; i < routines; ++i) {
    text += "procedure r" + std::to_string(i) + "(s : string);\nvar n : int64;\nbegin\n";
    lines += 3;
    for (int k = 0; k < perRoutine; ++k) {
      text += "  n := n + Count(0r\"(a|b)*a(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)(a|b)\", s)";
      text += k + 1 < perRoutine ? ";\n" : "\n";
      ++lines;
    }
    text += "end;\n";
    ++lines;
  }
  text += "begin\n";
  for (int i = 0; i < routines; ++i) text += "  r" + std::to_string(i) + "(\"ab\");\n";
  text += "end.\n";
  lines += routines + 2;
  return text;
}

void GenerateRegexUnit(benchmark::State& state) {
  std::int64_t lines = 0;
  const std::string source = RegexProgram(static_cast<int>(state.range(0)), lines);
  TimeGeneration(state, source, lines, AnalyzedWithRegex);
}

// One procedure of tensor intrinsic calls: sums of static and dynamic tensors, whole and along an
// axis, static and dynamic widening products, a convolution, the pools, batch normalization and
// the channel statistics and scale.
std::string IntrinsicProgram(int calls, std::int64_t& lines) {
  std::string text = "program bench;\n"
                     "imp Sum, WideningProduct, Conv2d, MaxPool, AvgPool, BatchNorm, ChannelMean, ChannelVariance,\n"
                     "    ChannelScale : std;\n"
                     "procedure t();\n"
                     "var m : matrix[4, 4] of float64; r : vector[4] of float64; x : float64;\n"
                     "    dm : matrix of float64; dv : vector of float64;\n"
                     "    a8, b8 : matrix[4, 4] of int8; d8 : matrix of int8; p : matrix[4, 4] of int32;\n"
                     "    dp : matrix of int32;\n"
                     "    img : tensor[1, 2, 4, 4] of float32; ker : tensor[2, 2, 3, 3] of float32;\n"
                     "    c : tensor[1, 2, 2, 2] of float32; q : tensor[1, 2, 2, 2] of float32;\n"
                     "    g, b, st : vector[2] of float32;\n"
                     "begin\n";
  lines = 13;
  const char* const body[] = {
      "  x := Sum(m)",
      "  r := Sum(m, 1)",
      "  dv := Sum(dm, 0)",
      "  p := WideningProduct(a8, b8)",
      "  dp := WideningProduct(d8, b8)",
      "  c := Conv2d(img, ker, 1, 0)",
      "  q := MaxPool(img, 2)",
      "  q := AvgPool(img, 2)",
      "  img := BatchNorm(img, g, b)",
      "  st := ChannelMean(img)",
      "  st := ChannelVariance(img)",
      "  img := ChannelScale(img, g, b)",
  };
  constexpr int kinds = sizeof(body) / sizeof(body[0]);
  for (int k = 0; k < calls; ++k) {
    text += body[k % kinds];
    text += k + 1 < calls ? ";\n" : "\n";
    ++lines;
  }
  text += "end;\nbegin\n  t()\nend.\n";
  lines += 4;
  return text;
}

double intrinsicSeconds[2] = {0, 0};

void GenerateIntrinsicUnit(benchmark::State& state) {
  std::int64_t lines = 0;
  const std::string source = IntrinsicProgram(static_cast<int>(state.range(0)), lines);
  TimeGeneration(state, source, lines, AnalyzedIntrinsics);
}

void GenerateTensorUnit(benchmark::State& state) {
  std::int64_t lines = 0;
  const std::string source = TensorProgram(static_cast<int>(state.range(0)), lines);
  TimeGeneration(state, source, lines, Analyzed);
}

void GenerateUnit(benchmark::State& state) {
  std::int64_t lines = 0;
  const std::string source = Program(static_cast<int>(state.range(0)), lines);
  TimeGeneration(state, source, lines, Annotated);
  plainLinesPerSecond = static_cast<double>(lines);
}

void GenerateTaskUnit(benchmark::State& state) {
  std::int64_t lines = 0;
  const std::string source = TaskProgram(static_cast<int>(state.range(0)), lines);
  TimeGeneration(state, source, lines, Analyzed);
  taskLinesPerSecond = static_cast<double>(lines);
}

void GenerateStreamUnit(benchmark::State& state) {
  std::int64_t lines = 0;
  const std::string source = StreamProgram(static_cast<int>(state.range(0)), lines);
  TimeGeneration(state, source, lines, Analyzed);
  streamLinesPerSecond = static_cast<double>(lines);
}

}  // namespace

// About 200,000 source lines.
BENCHMARK(GenerateUnit)->Arg(14300)->Unit(benchmark::kMillisecond)->UseRealTime();
// 10,000 schedule and synchronized statements (3,334 procedures of three), about 43,000 lines.
BENCHMARK(GenerateTaskUnit)->Arg(3334)->Unit(benchmark::kMillisecond)->UseRealTime();
// 25,000 and 50,000 tensor statements: the time of the larger should stay near twice the smaller's.
BENCHMARK(GenerateTensorUnit)->Arg(25000)->Arg(50000)->Unit(benchmark::kMillisecond)->UseRealTime();
// 1,000 and 2,000 calls of one 1,024-state regex literal: the time of the larger should stay near
// twice the smaller's.
BENCHMARK(GenerateRegexUnit)->Arg(1000)->Arg(2000)->Unit(benchmark::kMillisecond)->UseRealTime();
// 10,000 and 20,000 tensor intrinsic calls in one function: the larger should take near twice as long.
BENCHMARK(GenerateIntrinsicUnit)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
// Tape windows of 10,000 and 20,000 tracked operations (two per statement).
BENCHMARK(GenerateTapeUnit)->Arg(10000)->Arg(20000)->Unit(benchmark::kMillisecond)->UseRealTime();
// 10,000 for-in loops over generator calls and 1,000 selects (1,000 procedures), about 30,000 lines.
BENCHMARK(GenerateStreamUnit)->Arg(1000)->Unit(benchmark::kMillisecond)->UseRealTime();

namespace {

// Turns each unit's lines into lines per second by its run's time per iteration.
class timesReporter final : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& run : runs) {
      const double seconds = run.GetAdjustedRealTime() / 1000.0;
      if (seconds <= 0) continue;
      if (run.benchmark_name().rfind("GenerateTensorUnit/25000", 0) == 0) {
        tensorSeconds[0] = seconds;
      } else if (run.benchmark_name().rfind("GenerateTensorUnit/50000", 0) == 0) {
        tensorSeconds[1] = seconds;
      } else if (run.benchmark_name().rfind("GenerateRegexUnit/1000", 0) == 0) {
        regexSeconds[0] = seconds;
      } else if (run.benchmark_name().rfind("GenerateRegexUnit/2000", 0) == 0) {
        regexSeconds[1] = seconds;
      } else if (run.benchmark_name().rfind("GenerateIntrinsicUnit/10000", 0) == 0) {
        intrinsicSeconds[0] = seconds;
      } else if (run.benchmark_name().rfind("GenerateIntrinsicUnit/20000", 0) == 0) {
        intrinsicSeconds[1] = seconds;
      } else if (run.benchmark_name().rfind("GenerateTapeUnit/10000", 0) == 0) {
        tapeSeconds[0] = seconds;
      } else if (run.benchmark_name().rfind("GenerateTapeUnit/20000", 0) == 0) {
        tapeSeconds[1] = seconds;
      } else if (run.benchmark_name().rfind("GenerateTaskUnit", 0) == 0) {
        taskLinesPerSecond /= seconds;
      } else if (run.benchmark_name().rfind("GenerateStreamUnit", 0) == 0) {
        streamLinesPerSecond /= seconds;
      } else if (run.benchmark_name().rfind("GenerateUnit", 0) == 0) {
        plainLinesPerSecond /= seconds;
      }
    }
    ConsoleReporter::ReportRuns(runs);
  }
};

}  // namespace

int main(int argc, char** argv) {
  // The intrinsic emitters are installed once, as the compiler's start does.
  vorn::generator::BuildPackageTables();
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  timesReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  if (plainLinesPerSecond > 0 && taskLinesPerSecond > 0) {
    std::printf("task unit lines/s as a ratio to the plain unit's: %.2f (aim >= 0.5)\n",
                taskLinesPerSecond / plainLinesPerSecond);
  }
  if (tensorSeconds[0] > 0 && tensorSeconds[1] > 0) {
    std::printf("tensor unit time at 50,000 statements as a ratio to 25,000: %.2f (aim <= 2.2)\n",
                tensorSeconds[1] / tensorSeconds[0]);
  }
  if (regexSeconds[0] > 0 && regexSeconds[1] > 0) {
    std::printf("regex literal unit time at 2,000 calls as a ratio to 1,000: %.2f (aim <= 2.2)\n",
                regexSeconds[1] / regexSeconds[0]);
  }
  if (intrinsicSeconds[0] > 0 && intrinsicSeconds[1] > 0) {
    std::printf("tensor intrinsic unit time at 20,000 calls as a ratio to 10,000: %.2f (aim <= 2.2)\n",
                intrinsicSeconds[1] / intrinsicSeconds[0]);
  }
  if (tapeSeconds[0] > 0 && tapeSeconds[1] > 0) {
    std::printf("tape unit time at 20,000 tracked operations as a ratio to 10,000: %.2f (aim <= 2.2)\n",
                tapeSeconds[1] / tapeSeconds[0]);
  }
  if (plainLinesPerSecond > 0 && streamLinesPerSecond > 0) {
    std::printf("stream unit lines/s as a ratio to the plain unit's: %.2f (aim >= 0.5)\n",
                streamLinesPerSecond / plainLinesPerSecond);
  }
  return 0;
}
