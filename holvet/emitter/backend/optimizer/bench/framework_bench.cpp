// The framework over 1,000,000 toy instructions in 5,000 functions of 10 blocks, with one
// pattern that fires on 1 % of the instructions (it removes them).
#include <benchmark/benchmark.h>

#include <deque>
#include <map>
#include <memory>
#include <string>

#include "holvet/emitter/backend/optimizer/framework.h"

namespace {

namespace opt = holvet::emitter::backend::optimizer;
using holvet::emitter::backend::AssemblyRange;

struct Instruction {
  int op = 0;
  bool anchor = false;
};
using I = Instruction*;

constexpr int kAnchorOp = -1;
constexpr int kFunctions = 5000;
constexpr int kBlocks = 10;
constexpr int kPerBlock = 20;

// A deque keeps its elements' addresses on push_back, which matters as the list holds pointers.
// Anchors are made while the framework cuts the list into blocks, before worker threads start, so
// no lock is needed.
std::deque<Instruction> anchors;
struct Toy;
I NewAnchor(Toy&) {
  anchors.push_back(Instruction{kAnchorOp, true});
  return &anchors.back();
}

struct Toy {
  opt::ListCursor<I>* cursor = nullptr;
  opt::Result result;
  std::int64_t block = -1;
  const opt::FunctionEntry<I>* function = nullptr;
};
using Table = opt::PatternTable<Toy, int>;

// The initialisers follow the field order of Isa. A spawned Toy has its own empty result, so the
// pattern can count on a worker thread without atomics.
const opt::Isa<Toy, I, int> kIsa = {
    [](const I& i) { return i->op; },
    [](const I& i) { return i->anchor; },
    NewAnchor,
    [](Toy& o) -> opt::ListCursor<I>*& { return o.cursor; },
    [](Toy& o) -> opt::Result& { return o.result; },
    [](Toy& o) -> std::int64_t& { return o.block; },
    [](Toy& o) -> const opt::FunctionEntry<I>*& { return o.function; },
    [](const Toy&) { return std::make_unique<Toy>(); },
};

class Facts final : public holvet::emitter::backend::OptimizationFacts {
 public:
  bool FrameSlotAddressTaken(std::int64_t, std::int64_t, std::int64_t,
                             const holvet::emitter::backend::Register&) const override {
    return true;
  }
  std::pair<std::string, bool> FunctionOfBlock(std::int64_t block) const override {
    // Integer division groups ten consecutive block IDs, so block 23 belongs to f2; answering
    // known for each block selects the function worklist.
    return {"f" + std::to_string(block / kBlocks), true};
  }
  bool LiveOutBlock(std::int64_t, const std::string&) const override { return true; }
  bool RegisterLiveOutBlock(std::int64_t, const holvet::emitter::backend::Register&) const override { return true; }
  std::pair<std::string, bool> TemporaryNameAtSlot(std::int64_t, std::int64_t,
                                                   const holvet::emitter::backend::Register&) const override {
    return {"", false};
  }
};

void BM_Framework(benchmark::State& state) {
  Table table;
  opt::RegisterPattern<Toy, int>(table, 99, "drop", [](Toy& o) {
    // Removal leaves the cursor on the follower, where the dispatch goes on without a step.
    o.cursor->Remove();
    ++o.result.RedundantMovsRemoved;
    return true;
  });
  Facts facts;
  for (auto _ : state) {
    state.PauseTiming();
    std::deque<Instruction> instructions;
    auto list = ostel::collection::NewMutableList<I>();
    holvet::emitter::backend::BlockRanges blocks;
    std::int64_t index = 0;
    for (int f = 0; f < kFunctions; ++f) {
      for (int b = 0; b < kBlocks; ++b) {
        // Ranges include both ends: block 0 covers 0 to 19, block 1 covers 20 to 39.
        blocks.push_back({std::int64_t{f} * kBlocks + b, AssemblyRange{index, index + kPerBlock - 1}});
        for (int i = 0; i < kPerBlock; ++i, ++index) {
          // Indices 7, 107, 207 and so on get the pattern's operation; the rest get 0 to 12, which
          // the table does not hold.
          instructions.push_back(Instruction{index % 100 == 7 ? 99 : static_cast<int>(index % 13), false});
          list->Append(&instructions.back());
        }
      }
    }
    anchors.clear();
    Toy toy;
    auto cursor = list->Cursor();
    state.ResumeTiming();
    // With 10 blocks each function counts as large, so one processor means a single worker thread
    // handles all 5,000 while the calling thread waits to join it.
    opt::PeepholeOutcome result = opt::Peephole(toy, *cursor, blocks, &facts, table, kIsa, {}, {}, 1);
    benchmark::DoNotOptimize(result);
    // 1,000,000 less 10,000 removals gives 990,000; an anchor left in the list would also break
    // the equality.
    if (list->Length() != index - index / 100) state.SkipWithError("wrong length");
  }
}
BENCHMARK(BM_Framework)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
