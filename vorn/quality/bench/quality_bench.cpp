// The cost of the quality gates per node and per instruction, each at two sizes so that their
// ratio shows whether the cost grows linearly. The tree gate runs over analyzed generated
// programs: the front-end benchmarks' mix of routines, and routines that hold the deepest
// expression and statement nesting the parser accepts. The code gate runs over generated units
// made to satisfy every rule it checks, in the generated and in the placed stage. What a gate
// checks is made once per size; only the gate runs are timed. The counter "per_node" or
// "per_instruction" is the time of one.
#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "holvet/placement/placement.h"
#include "holvet/testing/generated.h"
#include "ostel/errors/handler.h"
#include "ostel/platform/platform.h"
#include "ostel/typesystem/primitive.h"
#include "vorn/analyzer/analyzer.h"
#include "vorn/ast/ast.h"
#include "vorn/parser/bench/generated_program.h"
#include "vorn/parser/parser.h"
#include "vorn/quality/quality.h"

namespace {

namespace qi = quarvel::intermediate;
namespace ts = ostel::typesystem;
using vorn::analyzer::AnalyzerPass;

// ---- Trees ---------------------------------------------------------------------------------

ostel::platform::TargetPlatform Platform() {
  ostel::platform::TargetPlatform platform;
  platform.ApplicationBinaryInterface = ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV;
  platform.StringEncoding = ostel::platform::StringEncoding::Utf32;
  return platform;
}

// A program of routines that each nest statements and an expression as deep as the parser
// follows: a chain of additions, and ifs nested inside each other.
std::string DeepProgram(int routines) {
  constexpr int kChain = 9000;
  constexpr int kNesting = 200;
  std::string source = "program deep;\n";
  for (int r = 0; r < routines; ++r) {
    const std::string n = std::to_string(r);
    source += "function d" + n + "(a : int64) : int64;\nvar x : int64;\nbegin\n  x := a";
    for (int i = 0; i < kChain; ++i) source += " + 1";
    source += ";\n";
    for (int i = 0; i < kNesting; ++i) source += "  if x > " + std::to_string(i) + " then\n";
    source += "  x := x - 1;\n  d" + n + " := x\nend;\n";
  }
  source += "begin\nend.\n";
  return source;
}

struct analyzedTree {
  std::unique_ptr<vorn::ast::GlobalRegistry> registry = vorn::ast::NewGlobalRegistry(nullptr, Platform());
  std::unique_ptr<vorn::ast::NodeArena> arena = std::make_unique<vorn::ast::NodeArena>();
  std::shared_ptr<ostel::errors::ErrorHandler> handler = ostel::errors::NewErrorHandler();
  vorn::parser::ParseResult parsed;
  vorn::analyzer::DeclarationResolution resolution;
  std::int64_t nodes = 0;
  bool clean = false;
};

std::unique_ptr<analyzedTree> Analyze(const std::string& source) {
  auto tree = std::make_unique<analyzedTree>();
  tree->parsed =
      vorn::parser::ParseSource(source, tree->handler, tree->registry->TypeRegistry(), *tree->arena, 0);
  if (tree->handler->HasErrors() || tree->parsed.Root == nullptr) return tree;
  using namespace vorn::analyzer;
  const AnalyzerPass passes[] = {kShallowPass, kImportAttachPass, kResolveDeferredPass,
                                 kImportAttachPass, kResolveDeferredPass, kDeepPass};
  for (std::size_t i = 0; i < std::size(passes); ++i) {
    NewAnalyzer(tree->arena.get(), tree->parsed.Root, tree->parsed.TokenHandler.get(), tree->registry.get(),
                &tree->resolution, ostel::platform::OutputKind::Program, ostel::platform::OutputKind::Program,
                tree->parsed.Name, tree->parsed.Name, ostel::platform::Optimization::Debug, false, false, i >= 3)
        ->PerformSemanticAnalysis(passes[i]);
  }
  tree->clean = !tree->handler->HasErrors();
  (void)vorn::ast::Walk(tree->parsed.Root, vorn::ast::TraversalOrder::PreOrder, nullptr,
                        [&](vorn::ast::Node*, const vorn::ast::WalkArgument&) { ++tree->nodes; });
  return tree;
}

// The trees, made on first use: about 250,000 and 1,000,000 nodes of each kind of program.
analyzedTree& Tree(bool deep, bool large) {
  static std::map<std::pair<bool, bool>, std::unique_ptr<analyzedTree>> trees;
  auto& slot = trees[{deep, large}];
  if (!slot) {
    std::int64_t lines = 0;
    slot = deep ? Analyze(DeepProgram(large ? 52 : 13))
                : Analyze(vorn::bench::GenerateProgram(large ? 5600 : 1400, lines));
  }
  return *slot;
}

void TreeGate(benchmark::State& state, bool deep) {
  analyzedTree& tree = Tree(deep, state.range(0) != 0);
  if (!tree.clean) {
    state.SkipWithError("the program does not analyze cleanly");
    return;
  }
  const std::size_t before = tree.handler->Entries(ostel::errors::kAllSeverities, ostel::errors::kAllComponents).size();
  for (auto _ : state) {
    vorn::quality::ValidateAbstractSyntaxQualityGate(tree.parsed.Root, tree.parsed.TokenHandler.get(),
                                                     &tree.resolution);
  }
  if (tree.handler->Entries(ostel::errors::kAllSeverities, ostel::errors::kAllComponents).size() != before) {
    state.SkipWithError("the gate found something in the program");
    return;
  }
  state.counters["nodes"] = static_cast<double>(tree.nodes);
  state.counters["per_node"] = benchmark::Counter(static_cast<double>(tree.nodes),
                                                  benchmark::Counter::kIsIterationInvariantRate |
                                                      benchmark::Counter::kInvert);
}

void BM_TreeGateGenerated(benchmark::State& state) { TreeGate(state, false); }
void BM_TreeGateDeepest(benchmark::State& state) { TreeGate(state, true); }
BENCHMARK(BM_TreeGateGenerated)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_TreeGateDeepest)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

// ---- Units ---------------------------------------------------------------------------------

// A generated unit rewritten into the forms the generator makes, so that the gate finds nothing:
// literal operands are copied into temporaries first, arithmetic carries its three internal
// labels, a condition is compared into a boolean before the jump, and every variable has its
// symbol. The placement gives every temporary and variable a home.
struct gatedUnit {
  holvet::testing::TestUnit code;
  const ts::TypeDescriptor* boolean = ts::NewPrimitiveTypeDescriptor(code.arena, ts::PrimitiveDataType::Bool, code.abi);
  holvet::placement::Result placement;
  std::int64_t instructions = 0;
};

std::unique_ptr<gatedUnit> MakeUnit(std::size_t size) {
  auto made = std::make_unique<gatedUnit>();
  holvet::testing::GeneratedRows generated = holvet::testing::UnitGenerator(size).Generate();
  std::vector<std::string> rows;
  std::vector<std::size_t> conditions;  // rows whose result, and the next row's condition, are booleans
  int spare = 0;
  auto literalInto = [&](const std::string& literal) {
    std::string t = "q" + std::to_string(++spare);
    rows.push_back("copyLiteral t" + t + " " + literal + " @r");
    return "t" + t;
  };
  for (const std::string& row : generated.Rows) {
    std::istringstream in(row);
    std::vector<std::string> words;
    for (std::string word; in >> word;) words.push_back(word);
    const std::string& op = words[0];
    if (op == "prologue") {
      rows.push_back("prologue - @f #0");
    } else if (op == "copyLiteral") {
      rows.push_back(row + " @r");
    } else if (op == "storeVariable" && words[2].front() == '#') {
      rows.push_back("storeVariable " + words[1] + " " + literalInto(words[2]));
    } else if (op == "add" || op == "multiply") {
      const std::string right = words[3].front() == '#' ? literalInto(words[3]) : words[3];
      rows.push_back(op + " " + words[1] + " " + words[2] + " " + right + " [a,b,c]");
    } else if (op == "jumpEqual" || op == "jumpGreaterEqual") {
      const std::string bound = literalInto(words[3]);
      const std::string condition = "tc" + std::to_string(++spare);
      conditions.push_back(rows.size());
      rows.push_back((op == "jumpEqual" ? "equal " : "greaterEqual ") + condition + " " + words[2] + " " + bound);
      rows.push_back(op + " " + words[1] + " " + condition);
    } else {
      rows.push_back(row);
    }
  }
  for (const std::string& row : rows) made->code.Append(row);
  // The comparisons answer booleans, which the jumps read.
  const auto& list = made->code.unit->Instructions();
  for (std::size_t at : conditions) {
    const_cast<qi::Address*>(list[at]->Quadruple.Result)->DataType = made->boolean;
    const_cast<qi::Address*>(list[at + 1]->Quadruple.Arg1)->DataType = made->boolean;
  }
  auto function = std::make_unique<holvet::placement::FunctionPlacement>();
  function->functionID = "f";
  std::vector<std::pair<holvet::placement::TemporaryID, holvet::placement::TemporaryStorageLocation>> temporaries;
  std::map<std::string, bool> seen;
  for (const qi::Instruction* instruction : list) {
    for (const qi::Address* address : {instruction->Quadruple.Arg1, instruction->Quadruple.Arg2,
                                       instruction->Quadruple.Result}) {
      if (address->Name.empty() || !seen.emplace(address->Name, true).second) continue;
      if (address->Variant == qi::Variant::Temporary) {
        holvet::placement::TemporaryStorageLocation home;
        home.Register = holvet::placement::RegisterSlot{"rax"};
        temporaries.emplace_back(address->Name, home);
      } else if (address->Variant == qi::Variant::Variable) {
        auto symbol = qi::NewSymbol(address->Name, qi::EntryKind::Variable, made->code.int64);
        symbol->Content()->AbstractSyntax = qi::NewEmptyAbstractSyntax();
        made->code.unit->Insert(address->Name, symbol);
        function->variableLocation[address->Name].Stack = holvet::placement::StackSlot{-8, "rbp"};
      }
    }
  }
  function->temporaryLocation.Assign(std::move(temporaries));
  auto* placed = function.get();
  made->placement.AddFunction(std::move(function));
  made->placement.RecordOwner(*placed);
  made->instructions = static_cast<std::int64_t>(list.size());
  return made;
}

gatedUnit& Unit(bool large) {
  static std::map<bool, std::unique_ptr<gatedUnit>> units;
  auto& slot = units[large];
  if (!slot) slot = MakeUnit(large ? 1000000 : 250000);
  return *slot;
}

void CodeGate(benchmark::State& state, bool placed) {
  gatedUnit& unit = Unit(state.range(0) != 0);
  auto errors = ostel::errors::NewErrorHandler();
  auto tokens = ostel::token::NewTokenHandler(ostel::token::TokenStream{}, errors,
                                              ostel::errors::Component::Intermediate, {});
  vorn::quality::OperandAdmission admits = holvet::emitter::backend::AdmitsOperand;
  for (auto _ : state) {
    if (placed) {
      vorn::quality::ValidatePlacedIntermediateCodeQualityGate(unit.code.unit.get(), &unit.placement, tokens.get(),
                                                               admits);
    } else {
      vorn::quality::ValidateGeneratedIntermediateCodeQualityGate(unit.code.unit.get(), tokens.get(), admits);
    }
  }
  if (errors->Count(ostel::errors::kAllSeverities, ostel::errors::kAllComponents) != 0) {
    state.SkipWithError(errors->Entries(ostel::errors::kAllSeverities, ostel::errors::kAllComponents)
                            .front()
                            ->Message()
                            .c_str());
    return;
  }
  state.counters["instructions"] = static_cast<double>(unit.instructions);
  state.counters["per_instruction"] = benchmark::Counter(
      static_cast<double>(unit.instructions),
      benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_CodeGateGenerated(benchmark::State& state) { CodeGate(state, false); }
void BM_CodeGatePlaced(benchmark::State& state) { CodeGate(state, true); }
BENCHMARK(BM_CodeGateGenerated)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CodeGatePlaced)->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
