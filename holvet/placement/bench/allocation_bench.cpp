// The register allocator over plain records: the linear scan through allocateRegisterHomes over
// 10,000 and 40,000 candidates (mostly short temporaries, 10 % long loop-carried values, a call
// every 50 points, a copy every 30) on System V and AAPCS64, and the colouring of the largest
// function it takes with every range overlapping, both self-checks included.
#include <benchmark/benchmark.h>

#include <deque>
#include <map>
#include <random>
#include <string>

#include "holvet/placement/allocation.h"
#include "ostel/typesystem/typesystem.h"

namespace {

namespace hp = holvet::placement;
namespace qi = quarvel::intermediate;
namespace ts = ostel::typesystem;
using ostel::platform::ApplicationBinaryInterface;

// Stands in for a unit holding one function: the unit's stream and any named function's stream are
// the same list, so the name passed in makes no difference. The containers are public because the
// benchmarks fill and replace them directly.
class Facts final : public hp::UnitFacts {
 public:
  hp::InstructionSpan UnitInstructions() const override { return instructions; }
  const hp::Instructions& FunctionInstructions(const std::string&) const override { return instructions; }
  bool HasLiveness() const override { return true; }
  // A name without a range gives an empty list instead of failing.
  std::vector<hp::LiveSegment> LiveRange(const std::string& name) const override {
    auto it = ranges.find(name);
    return it == ranges.end() ? std::vector<hp::LiveSegment>{} : it->second;
  }
  // With no nesting and depth 0 at every point, the facts give no use a higher loop depth than
  // another; the difference between candidates comes from the random weights added in the
  // constructor.
  bool HasLoopNesting() const override { return false; }
  std::int64_t ProgramPointDepth(std::int64_t) const override { return 0; }

  hp::Instructions instructions;
  std::unordered_map<std::string, std::vector<hp::LiveSegment>> ranges;
};

struct Function {
  // Needs more than 20 points, since starts are drawn modulo points - 20. With 100,000 points they
  // fall in 0 to 99,979.
  Function(ApplicationBinaryInterface kind, int candidates, int points)
      : registry(ts::NewTypeRegistry(kind, ostel::platform::StringEncoding::Utf8)), layout(hp::newLayoutABI(*registry)) {
    // The fixed seed gives the same ranges, scratch demands and weights in each run. All of them
    // draw from this one generator, so an extra draw anywhere shifts every value after it.
    std::mt19937 random(3);
    const auto* i64 = registry->BuiltInDataType("int64");
    const auto* f64 = registry->BuiltInDataType("float64");
    for (int i = 0; i < candidates; ++i) {
      const bool long_ = i % 10 == 0;
      const std::int64_t start = static_cast<std::int64_t>(random() % static_cast<unsigned>(points - 20));
      // Every tenth candidate lives 500 to 5,499 points, the others 2 to 13.
      const std::int64_t length = long_ ? 500 + random() % 5000 : 2 + random() % 12;
      // Only long ranges can be cut here: the latest start is points - 21, so a short one ends at
      // points - 8 or earlier.
      const std::int64_t end = std::min<std::int64_t>(start + length, points);
      // A deque keeps its elements in place as it grows at the end, so the pointers kept in
      // temporaries and in the instructions stay valid. A vector would move them.
      auto& a = addresses.emplace_back();
      a.Name = "t" + std::to_string(i);
      a.Variant = qi::Variant::Temporary;
      a.DataType = i % 7 == 0 ? f64 : i64;
      temporaries.push_back(&a);
      facts.ranges[a.Name] = {{start, end}};
    }
    for (int p = 0; p < points; ++p) {
      // Calls fall on 25, 75, 125 and so on, each with an argument point just before it at 24, 74,
      // 124. Both lists come out in ascending order.
      if (p % 50 == 25) calls.push_back(p);
      if (p % 50 == 24) arguments.push_back(p);
    }
    // A copy every 30 points between two temporaries.
    for (int p = 0; p + 30 < points && p / 30 + 1 < candidates; p += 30) {
      // Copy k sits at point 30k and goes from temporary k to k + 1, so point 60 copies t2 to t3.
      // 10,000 candidates over 100,000 points give 3,333 copies.
      auto& instruction = owned.emplace_back();
      instruction.Quadruple.Operation = qi::Operation::LoadVariable;
      instruction.Quadruple.Arg1 = temporaries[static_cast<std::size_t>(p / 30)];
      instruction.Quadruple.Result = temporaries[static_cast<std::size_t>(p / 30 + 1)];
      instruction.ProgramPoint = p;
      facts.instructions.push_back(&instruction);
    }
    scratch.assign(static_cast<std::size_t>(points), 0);
    // One demand of 0 to 5 for each program point, indexed by the point itself.
    for (auto& d : scratch) d = static_cast<std::int64_t>(random() % 6);
    // The coalescing input and the weights are derived from the facts, so both must come after the
    // ranges and copies are filled in.
    coalescing = hp::newCoalescingInput(facts.instructions, nullptr);
    weights = hp::computeSpillWeights(facts);
    for (const auto* t : temporaries) weights[t->Name] += 1 + static_cast<std::int64_t>(random() % 50);
    placement.functionID = "f";
  }

  // The context only points at members, so a caller may change temporaries and ranges between
  // construction and this call. The statistics and the placement are the same objects in every run
  // and are not reset here.
  hp::registerHomes Run(hp::AllocatorMode mode) {
    hp::allocationContext context;
    context.layout = layout.get();
    context.memoryPinnedNames = &pinned;
    context.scratchDemandByProgramPoint = &scratch;
    context.callProgramPoints = &calls;
    context.argumentProgramPoints = &arguments;
    context.spillWeights = &weights;
    context.anchorDemands = &anchors;
    context.coalescing = &coalescing;
    context.statistics = &statistics;
    context.placement = &placement;
    context.facts = &facts;
    context.registerHomingEnabled = true;
    context.allocatorMode = mode;
    return hp::allocateRegisterHomes(temporaries, {}, {}, context);
  }

  // The layout is built from the registry, so the registry has to be declared first: members are
  // initialised in this order and destroyed in reverse.
  std::unique_ptr<ts::TypeRegistry> registry;
  std::unique_ptr<hp::layoutABI> layout;
  std::deque<qi::Address> addresses;
  std::deque<qi::Instruction> owned;
  std::vector<const qi::Address*> temporaries;
  Facts facts;
  hp::NameSet pinned;
  hp::ScratchDemandByProgramPoint scratch;
  std::vector<std::int64_t> calls, arguments;
  hp::SpillWeights weights;
  hp::AnchorDemands anchors;
  hp::coalescingInput coalescing;
  hp::RegisterAllocationOptimization statistics;
  hp::FunctionPlacement placement;
};

void LinearScan(benchmark::State& state, ApplicationBinaryInterface kind) {
  // Built once before the loop, so generating the candidates is not timed.
  Function function(kind, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  std::size_t homes = 0;
  for (auto _ : state) {
    auto answer = function.Run(0);
    homes = answer.homes.size();
    benchmark::DoNotOptimize(answer);
  }
  state.counters["homes"] = static_cast<double>(homes);
}
void BM_LinearScanSystemV(benchmark::State& state) {
  LinearScan(state, ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV);
}
void BM_LinearScanAAPCS64(benchmark::State& state) {
  LinearScan(state, ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64);
}
// Both sizes keep ten points per candidate, so about 30 ranges are live at a point in either and
// the larger run differs in length, not in pressure.
BENCHMARK(BM_LinearScanSystemV)->Args({10000, 100000})->Args({40000, 400000})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LinearScanAAPCS64)->Args({10000, 100000})->Args({40000, 400000})->Unit(benchmark::kMillisecond);

// 512 candidates whose ranges all overlap.
void BM_ColouringAllOverlapping(benchmark::State& state) {
  // One candidate is too few for a copy, so no instruction refers to the temporary cleared below
  // and the coalescing input has no pairs. The calls and scratch demands over 1,000 points are
  // kept.
  Function function(ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV, 1, 1000);
  function.temporaries.clear();
  function.facts.ranges.clear();
  const auto* i64 = function.registry->BuiltInDataType("int64");
  for (std::size_t i = 0; i < hp::kMaximumColouredCandidates; ++i) {
    auto& a = function.addresses.emplace_back();
    a.Name = "c" + std::to_string(i);
    a.Variant = qi::Variant::Temporary;
    a.DataType = i64;
    function.temporaries.push_back(&a);
    // Starts run from 0 to 99 and all ranges end at 900, so any two of them share the points from
    // 99 up to that end.
    function.facts.ranges[a.Name] = {{static_cast<std::int64_t>(i % 100), 900}};
  }
  for (auto _ : state) {
    // Mode 2 selects the graph colouring, mode 0 above the linear scan.
    auto answer = function.Run(2);
    benchmark::DoNotOptimize(answer);
  }
}
BENCHMARK(BM_ColouringAllOverlapping)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
