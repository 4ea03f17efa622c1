// Places a generated unit of 1,000,000 instructions in 2,000 functions: every function has mixed
// parameters, variables and temporaries, calls and a variadic call. At O0 over the plain stream;
// at O1 (linear scan) and O2 (graph colouring) over the real graph, liveness and loop nesting,
// which are built outside the timed part.
#include <benchmark/benchmark.h>

#include <string>

#include "holvet/cfg/cfg.h"
#include "holvet/dataflow/dataflow.h"
#include "holvet/placement/driver.h"
#include "ostel/typesystem/typesystem.h"

namespace {

namespace ts = ostel::typesystem;
namespace qi = quarvel::intermediate;
using qi::Operation;

constexpr int kFunctions = 2000;
// Counts the branch target, prologue and epilogue too, which leaves 497 for the body. 2,000
// functions of 500 give the 1,000,000 instructions.
constexpr int kInstructionsPerFunction = 500;
constexpr int kVariables = 12;
// A multiple of the six body cases, so a temporary meets the same case each time round: index 2 is
// added at i = 2, 122, 242, 362 and 482. Another count would change which operations each
// temporary takes part in.
constexpr int kTemporaries = 120;

// The member initialisers below make the registry and the unit before the constructor body runs,
// so the body can use both. It fills the unit function by function and makes the facts last, over
// the complete stream.
struct GeneratedUnit {
  GeneratedUnit() {
    const auto* i32 = registry->BuiltInDataType("int32");
    const auto* i64 = registry->BuiltInDataType("int64");
    const auto* f64 = registry->BuiltInDataType("float64");
    const auto* string = std::get<0>(registry->StringStructureType());
    auto& arena = registry->Arena();
    // One descriptor in the registry's arena serves all the functions. Its parameter types must
    // keep the order in which the parameter symbols are typed below.
    const auto* type = ts::NewFunctionTypeDescriptor(
        arena,
        {ts::NewFunctionParameter(arena, i32, {}), ts::NewFunctionParameter(arena, i64, {}),
         ts::NewFunctionParameter(arena, f64, {}), ts::NewFunctionParameter(arena, string, {})},
        i64, false, ts::DataTypeOrigin::Vorn, registry->Abi());
    const auto* printf = ts::NewFunctionTypeDescriptor(arena, {ts::NewFunctionParameter(arena, i64, {})}, i32, true,
                                                       ts::DataTypeOrigin::C, registry->Abi());
    auto& u = *unit;
    // Runs on across functions and never restarts, so a program point names one instruction in the
    // whole unit.
    std::int64_t point = 0;
    for (int f = 0; f < kFunctions; ++f) {
      // The block number ties a function to its addresses: placement reads it from the symbol's
      // syntax part and asks the address table for the variables and temporaries listed under it.
      const std::int64_t block = f + 1;
      const std::string b = std::to_string(block);
      auto symbol = qi::NewSymbol("f" + b, qi::EntryKind::Function, type);
      symbol->Content()->AbstractSyntax->BlockIdentifier = block;
      for (int p = 1; p <= 4; ++p) {
        std::string name = "p" + b + "." + std::to_string(p);
        // The name goes both into the function's list and into the symbol table, because the
        // parameter layout is handed the names and the table together.
        symbol->Content()->Function->ParameterNames.push_back(name);
        u.Insert(name, qi::NewSymbol(name, qi::EntryKind::Parameter,
                                     p == 1   ? i32
                                     : p == 3 ? f64
                                     : p == 4 ? string
                                              : i64));
      }
      std::vector<const qi::Address*> variables;
      for (int v = 1; v <= kVariables; ++v) {
        std::string name = "v" + b + "." + std::to_string(v);
        // Variables 3, 6, 9 and 12 are floating point, the other odd ones int32 and the other even
        // ones int64.
        const auto* t = v % 3 == 0 ? f64 : v % 2 ? i32 : i64;
        u.Insert(name, qi::NewSymbol(name, qi::EntryKind::Variable, t));
        const auto* address = qi::NewVariableAddress(u.Memory(), name, t, 0, qi::MemoryModifier::Value);
        u.AppendVariableAddress(block, address);
        variables.push_back(address);
      }
      std::vector<const qi::Address*> temporaries;
      for (int t = 1; t <= kTemporaries; ++t) {
        // The dot keeps names of different blocks apart: temporary 11 of block 1 is t1.11,
        // temporary 1 of block 11 is t11.1. Every fourth temporary is int32, the rest int64.
        const auto* address = qi::NewTemporaryAddress(u.Memory(), "t" + b + "." + std::to_string(t), t % 4 ? i64 : i32);
        u.AppendTemporaryAddress(block, address);
        temporaries.push_back(address);
      }
      // Placement finds this symbol by its kind when it walks the table and lays it out after all
      // the functions. The two dynamic parameters hang on the symbol alone, so their shared name
      // clashes with nothing in the table.
      auto call = qi::NewSymbol("a" + b + ".1", qi::EntryKind::VariadicCall, printf);
      call->Content()->VariadicCall->DynamicParameters = {qi::NewSymbol("d", qi::EntryKind::Parameter, f64),
                                                          qi::NewSymbol("d", qi::EntryKind::Parameter, i32)};
      u.Insert("a" + b + ".1", call);
      // Appends one instruction and stamps it with the next point, so points follow the order of
      // the emit calls.
      auto emit = [&](Operation op, const qi::Address* a, const qi::Address* r) {
        auto* instruction = u.AppendInstruction(op, a, nullptr, r, point);
        instruction->ProgramPoint = point++;
        return instruction;
      };
      // The function's name, which the control-flow graph reads from its entry and exit.
      const auto* label = qi::NewLiteralAddress(u.Memory(), i64, qi::Value(symbol->Name()));
      // The branch target doubles as the function's definition, so it has to be emitted before the
      // prologue and the body.
      symbol->Content()->Function->Definition = emit(Operation::BranchTarget, nullptr, label);
      emit(Operation::Prologue, label, nullptr);
      for (int i = 0; i < kInstructionsPerFunction - 3; ++i) {
        const auto* t = temporaries[static_cast<std::size_t>(i) % temporaries.size()];
        // The index follows i % 12, so the loads at i % 6 == 0 read only variables 1 and 7 and the
        // stores at i % 6 == 1 write only 2 and 8.
        const auto* v = variables[static_cast<std::size_t>(i) % variables.size()];
        switch (i % 6) {
          case 0:
            emit(Operation::LoadVariable, v, t);
            break;
          case 1:
            emit(Operation::StoreVariable, t, v);
            break;
          case 2:
            emit(Operation::Add, t, t);
            break;
          case 3:
            emit(Operation::Argument, t, nullptr);
            break;
          case 4:
            // i % 12 is either 4 or 10 here: i = 4 is a plain call, i = 10 a runtime call. A
            // function gets 42 of the first and 41 of the second.
            emit(i % 12 == 4 ? Operation::Call : Operation::CallRuntime, nullptr, t);
            break;
          default:
            emit(Operation::Multiply, t, t);
            break;
        }
      }
      emit(Operation::Epilogue, label, nullptr);
      u.Insert(symbol->Name(), symbol);
    }
    facts = holvet::placement::NewStreamUnitFacts(u);
  }

  // Declared first and so destroyed last: the symbols in the unit point at type descriptors that
  // live in this registry's arena.
  std::unique_ptr<ts::TypeRegistry> registry = ts::NewTypeRegistry(
      ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, ostel::platform::StringEncoding::Utf8);
  std::unique_ptr<qi::IntermediateCodeUnit> unit = qi::NewIntermediateCodeUnit();
  std::unique_ptr<holvet::placement::UnitFacts> facts;
};

// Each iteration places a fresh unit, as the compiler places each unit once.
void BM_CalculateResultO0(benchmark::State& state) {
  std::int64_t instructions = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto generated = std::make_unique<GeneratedUnit>();
    instructions = generated->unit->InstructionCount();
    state.ResumeTiming();
    // The unit serves as both symbol table and address table. The null timings also spare
    // placement from making a path text for every function.
    auto result = holvet::placement::CalculateResult(*generated->unit, *generated->unit, *generated->registry,
                                                     generated->facts.get(), ostel::platform::kOptimizationO0, nullptr);
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    // Freed while the clock is stopped, and before the unit it was computed from.
    result.reset();
    generated.reset();
    state.ResumeTiming();
  }
  state.counters["instructions"] = static_cast<double>(instructions);
}
// A fixed count keeps the library from choosing its own, where each further iteration would build
// another million instructions untimed.
BENCHMARK(BM_CalculateResultO0)->Unit(benchmark::kMillisecond)->Iterations(3);

void PlaceWithAnalyses(benchmark::State& state, ostel::platform::Optimization bits) {
  for (auto _ : state) {
    state.PauseTiming();
    auto generated = std::make_unique<GeneratedUnit>();
    // The order is fixed: the graph must be built before liveness and loop nesting, which are both
    // computed from it.
    std::shared_ptr<holvet::cfg::ControlFlowGraph> graph = holvet::cfg::NewControlFlowGraph(generated->unit.get());
    graph->Build();
    auto liveness = holvet::dataflow::ComputeLiveness(*generated->unit, *graph);
    auto nesting = holvet::cfg::ComputeLoopNesting(*graph);
    // Without a nesting result the facts get a null pointer and the run goes on without loops.
    const holvet::cfg::LoopNesting* loops = nesting ? nesting->get() : nullptr;
    // The facts are given the liveness and the loops as raw pointers, so their owners stay in
    // scope until placement has finished.
    auto facts = holvet::placement::NewAnalysisUnitFacts(*graph, liveness.get(), loops);
    state.ResumeTiming();
    auto result = holvet::placement::CalculateResult(*generated->unit, *generated->unit, *generated->registry,
                                                     facts.get(), bits, nullptr);
    benchmark::DoNotOptimize(result);
    state.PauseTiming();
    result.reset();
    facts.reset();
    generated.reset();
    state.ResumeTiming();
  }
}
// The two levels run the same steps and differ only in the bits, from which placement picks the
// allocator.
void BM_CalculateResultO1(benchmark::State& state) { PlaceWithAnalyses(state, ostel::platform::kOptimizationO1); }
void BM_CalculateResultO2(benchmark::State& state) { PlaceWithAnalyses(state, ostel::platform::kOptimizationO2); }
BENCHMARK(BM_CalculateResultO1)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_CalculateResultO2)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace

BENCHMARK_MAIN();
