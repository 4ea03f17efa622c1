// The generic peephole framework: an ISA optimizer's patterns, dispatched by operation code, run
// over one assembly unit's instruction list until nothing changes, block by block inside each
// function, with worker threads for the large functions.
//
// The list is cut into blocks by anchor pseudo-instructions that exist only while the framework
// runs; patterns see them only through the bounded cursors, which skip them. Each function's
// blocks lie between its first anchor and the next function's, and every pattern reads and edits
// only the function it was given, so workers touch disjoint stretches of the list.
//
// Every loop is capped: a pattern that reports a change it did not make would otherwise hold the
// dispatch at one instruction, or a region's passes, for ever. Reaching a cap is not an error, as
// every rewrite keeps the program's meaning: the list is kept as it stands and the hit is counted.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "holvet/emitter/backend/backend.h"
#include "holvet/emitter/backend/optimizer/cursor.h"
#include "holvet/emitter/backend/optimizer/result.h"
#include "holvet/emitter/backend/seam.h"

namespace holvet::emitter::backend::optimizer {

// One rewrite, tried at an instruction of its operation; Apply works at the optimizer's current
// cursor and gives true only when it changed the list.
template <class O, class OpCode>
struct Pattern {
  OpCode Op{};
  std::function<bool(O&)> Apply;
  bool IsTextbook = false;
  std::string Name;
};

// The patterns of each operation code, in registration order, which is the order of trial.
template <class O, class OpCode>
using PatternTable = std::map<OpCode, std::vector<Pattern<O, OpCode>>>;

template <class O, class OpCode>
void RegisterPattern(PatternTable<O, OpCode>& table, OpCode op, std::string name, std::function<bool(O&)> apply,
                     bool isTextbook = false) {
  table[op].push_back(Pattern<O, OpCode>{op, std::move(apply), isTextbook, std::move(name)});
}

// One basic block that produced code.
template <class I>
struct BlockEntry {
  std::int64_t BlockID = 0;
  std::unique_ptr<ListCursor<I>> CursorAtFirst;  // stands on the block's anchor
  I FirstInstr{};                                // the anchor
  I SentinelInstr{};                             // the next block's anchor, none for the last
};

template <class I>
struct FunctionEntry {
  std::string Name;
  I FirstInstr{};     // the anchor of its first block
  I SentinelInstr{};  // the next function's first anchor, none for the last
  std::vector<const BlockEntry<I>*> Blocks;
};

// What the framework needs of an ISA: the instruction's operation code, its anchor test and a
// fresh anchor, made by the optimizer (which has its unit hold it, so that the unit's cursors
// accept it); the optimizer's current cursor, result, current block and current function; and a
// worker constructor sharing the ABI, facts and pattern table, with an empty result and block -1.
template <class O, class I, class OpCode>
struct Isa {
  OpCode (*op)(const I&) = nullptr;
  AnchorTest<I> isBlockBoundary = nullptr;
  I (*newBlockAnchor)(O&) = nullptr;
  ListCursor<I>*& (*cursorFieldOf)(O&) = nullptr;
  Result& (*resultFieldOf)(O&) = nullptr;
  std::int64_t& (*blockIDFieldOf)(O&) = nullptr;
  const FunctionEntry<I>*& (*functionFieldOf)(O&) = nullptr;
  std::unique_ptr<O> (*spawnWorker)(const O&) = nullptr;
};

// Functions with at least this many blocks are worth a worker thread.
inline constexpr std::size_t kLargeFunctionBlocks = 4;

// How often the framework tries again before it moves on: the dispatch of one position in a row,
// and the passes over one region (the whole stream, all blocks, one function).
struct PassCaps {
  int RedispatchesPerPosition = 32;
  int PassesPerRegion = 64;
};

// The caps of one run and the number of times they were reached, counted by the calling thread and
// the workers alike.
class PassLimits {
 public:
  explicit PassLimits(PassCaps caps = {}) : caps_(caps) {}
  PassLimits(const PassLimits&) = delete;
  PassLimits& operator=(const PassLimits&) = delete;

  const PassCaps& Caps() const { return caps_; }
  void Hit() const { hits_.fetch_add(1, std::memory_order_relaxed); }
  std::int64_t Hits() const { return hits_.load(std::memory_order_relaxed); }

 private:
  PassCaps caps_;
  mutable std::atomic<std::int64_t> hits_{0};
};

// What a run gives: the statistics, and beside them how often a cap stopped the work.
struct PeepholeOutcome {
  Result Statistics;
  std::int64_t CapHits = 0;
};

// Inserts one anchor, made by newBlockAnchor(), before the first instruction of every block that
// produced code and gives the blocks in list order.
template <class I, class MakeAnchor>
std::vector<BlockEntry<I>> BuildBlockEntries(ListCursor<I>& cursor, const BlockRanges& blocks,
                                             MakeAnchor&& newBlockAnchor) {
  struct pair {
    std::int64_t blockID;
    AssemblyRange r;
  };
  std::vector<pair> pairs;
  pairs.reserve(blocks.size());
  for (const BlockRange& block : blocks) {
    if (block.Range.LastIdx >= block.Range.FirstIdx) pairs.push_back({block.Block, block.Range});
  }
  std::stable_sort(pairs.begin(), pairs.end(),
                   [](const pair& a, const pair& b) { return a.r.FirstIdx < b.r.FirstIdx; });
  std::vector<BlockEntry<I>> entries;
  entries.reserve(pairs.size());
  std::size_t next = 0;
  std::int64_t index = 0;
  for (cursor.First(); cursor.Valid() && next < pairs.size(); cursor.Next(), ++index) {
    while (next < pairs.size() && pairs[next].r.FirstIdx <= index) {
      I anchor = newBlockAnchor();
      cursor.InsertBefore(anchor);
      auto atAnchor = cursor.Clone();
      atAnchor->Previous();
      entries.push_back(BlockEntry<I>{pairs[next].blockID, std::move(atAnchor), anchor, I{}});
      ++next;
    }
  }
  for (std::size_t i = 0; i + 1 < entries.size(); ++i) entries[i].SentinelInstr = entries[i + 1].FirstInstr;
  return entries;
}

// The functions of the blocks in list order, or none when a block's function is unknown.
template <class I>
std::optional<std::vector<FunctionEntry<I>>> BuildFunctionEntries(const std::vector<BlockEntry<I>>& blocks,
                                                                  const OptimizationFacts* facts) {
  if (blocks.empty() || !facts) return std::nullopt;
  std::vector<FunctionEntry<I>> functions;
  for (const BlockEntry<I>& block : blocks) {
    auto [name, known] = facts->FunctionOfBlock(block.BlockID);
    if (!known) return std::nullopt;
    if (functions.empty() || functions.back().Name != name) {
      functions.push_back(FunctionEntry<I>{name, block.FirstInstr, I{}, {}});
    }
    functions.back().Blocks.push_back(&block);
  }
  for (std::size_t i = 0; i + 1 < functions.size(); ++i) functions[i].SentinelInstr = functions[i + 1].FirstInstr;
  return functions;
}

// One pass over the cursor's region; gives whether any pattern fired. A pattern that fired leaves
// the cursor where it wants the dispatch to continue. A position is known by the instruction after
// it, which a rewrite in place or a replacement keeps and a removal changes; once one position has
// been dispatched again the cap's number of times in a row, each time with a pattern firing, the
// cursor moves on.
template <class O, class I, class OpCode>
bool DispatchOnce(O& optimizer, ListCursor<I>& cursor, const PatternTable<O, OpCode>& table,
                  const Isa<O, I, OpCode>& isa, const PassLimits& limits) {
  bool changed = false;
  I position{};
  int fires = 0;
  cursor.First();
  while (cursor.Valid()) {
    bool fired = false;
    auto found = table.find(isa.op(cursor.Current()));
    if (found != table.end()) {
      for (const auto& pattern : found->second) {
        if (pattern.Apply(optimizer)) {
          fired = true;
          break;
        }
      }
    }
    if (!fired) {
      fires = 0;
      cursor.Next();
      continue;
    }
    changed = true;
    if (!cursor.Valid()) break;
    // The follower is looked at only after a pattern fired, which is rare beside the trials.
    I follower = cursor.Peek(1);
    if (fires == 0 || follower != position) {
      position = follower;
      fires = 1;
    } else if (++fires > limits.Caps().RedispatchesPerPosition) {
      limits.Hit();
      fires = 0;
      cursor.Next();
    }
  }
  return changed;
}

// Repeats a pass until it changes nothing, at most the cap's number of times.
template <class Pass>
void RepeatToFixedPoint(const PassLimits& limits, Pass&& pass) {
  for (int passes = 0; passes < limits.Caps().PassesPerRegion; ++passes) {
    if (!pass()) return;
  }
  limits.Hit();
}

namespace detail {

// Restores a field of the optimizer when the scope ends, also on an exception.
template <class T>
class restore {
 public:
  restore(T& field, T value) : field(field), saved(std::exchange(field, std::move(value))) {}
  ~restore() { field = std::move(saved); }
  restore(const restore&) = delete;
  restore& operator=(const restore&) = delete;

 private:
  T& field;
  T saved;
};

}  // namespace detail

template <class O, class I, class OpCode>
bool runAllPassesOnBlockBounded(O& optimizer, const BlockEntry<I>& block, const Bounds<I>& function,
                                const PatternTable<O, OpCode>& table, const Isa<O, I, OpCode>& isa,
                                const PassLimits& limits) {
  BlockBoundedCursor<I> cursor(block.CursorAtFirst->Clone(), block.CursorAtFirst->Clone(), block.SentinelInstr,
                               function, isa.isBlockBoundary);
  detail::restore<std::int64_t> blockID(isa.blockIDFieldOf(optimizer), block.BlockID);
  detail::restore<ListCursor<I>*> current(isa.cursorFieldOf(optimizer), &cursor);
  return DispatchOnce(optimizer, cursor, table, isa, limits);
}

template <class O, class I, class OpCode>
void processOneFunction(O& optimizer, const FunctionEntry<I>& function, const PatternTable<O, OpCode>& table,
                        const Isa<O, I, OpCode>& isa, const PassLimits& limits) {
  if (function.Blocks.empty()) return;
  Bounds<I> bounds{function.FirstInstr, function.Blocks.front()->CursorAtFirst.get(), function.SentinelInstr};
  detail::restore<const FunctionEntry<I>*> current(isa.functionFieldOf(optimizer), &function);
  RepeatToFixedPoint(limits, [&] {
    bool changed = false;
    for (const BlockEntry<I>* block : function.Blocks) {
      if (runAllPassesOnBlockBounded(optimizer, *block, bounds, table, isa, limits)) changed = true;
    }
    return changed;
  });
}

// Every function to its fixed point: the large ones on min(large functions, processors) worker
// threads, which take them through one shared index, the others meanwhile on the calling thread.
// Each worker's result is merged after all have joined, so the outcome is the same for any
// number of workers; the first exception (the calling thread's, then the workers' in order) is
// rethrown after every thread has joined.
template <class O, class I, class OpCode>
void RunFunctionWorklist(O& optimizer, const PatternTable<O, OpCode>& table,
                         const std::vector<FunctionEntry<I>>& functions, const Isa<O, I, OpCode>& isa,
                         const PassLimits& limits, unsigned processors = std::thread::hardware_concurrency()) {
  std::vector<const FunctionEntry<I>*> large;
  for (const auto& function : functions) {
    if (function.Blocks.size() >= kLargeFunctionBlocks) large.push_back(&function);
  }
  if (large.empty()) {
    for (const auto& function : functions) processOneFunction(optimizer, function, table, isa, limits);
    return;
  }
  std::size_t count = std::min<std::size_t>(large.size(), std::max(1u, processors));
  // The workers are made before any thread starts, so making one never races with the calling
  // thread's use of the main optimizer.
  std::vector<std::unique_ptr<O>> workers;
  workers.reserve(count);
  for (std::size_t w = 0; w < count; ++w) workers.push_back(isa.spawnWorker(optimizer));
  std::vector<Result> results(count);
  std::vector<std::exception_ptr> failures(count);
  std::atomic<std::size_t> nextLarge{0};
  std::vector<std::thread> threads;
  threads.reserve(count);
  for (std::size_t w = 0; w < count; ++w) {
    threads.emplace_back([&, w] {
      try {
        for (std::size_t i = nextLarge.fetch_add(1); i < large.size(); i = nextLarge.fetch_add(1)) {
          processOneFunction(*workers[w], *large[i], table, isa, limits);
        }
        results[w] = isa.resultFieldOf(*workers[w]);
      } catch (...) {
        failures[w] = std::current_exception();
      }
    });
  }
  std::exception_ptr mainFailure;
  try {
    for (const auto& function : functions) {
      if (function.Blocks.size() < kLargeFunctionBlocks) processOneFunction(optimizer, function, table, isa, limits);
    }
  } catch (...) {
    mainFailure = std::current_exception();
  }
  for (auto& thread : threads) thread.join();
  if (mainFailure) std::rethrow_exception(mainFailure);
  for (const auto& failure : failures) {
    if (failure) std::rethrow_exception(failure);
  }
  for (const Result& result : results) isa.resultFieldOf(optimizer).MergeFrom(result);
}

// Every block, with no function bounds, to one common fixed point.
template <class O, class I, class OpCode>
void RunBlockWorklist(O& optimizer, const PatternTable<O, OpCode>& table, const std::vector<BlockEntry<I>>& blocks,
                      I functionSentinel, const Isa<O, I, OpCode>& isa, const PassLimits& limits) {
  Bounds<I> bounds{I{}, nullptr, functionSentinel};
  RepeatToFixedPoint(limits, [&] {
    bool changed = false;
    for (const auto& block : blocks) {
      if (runAllPassesOnBlockBounded(optimizer, block, bounds, table, isa, limits)) changed = true;
    }
    return changed;
  });
}

// The whole list, through the optimizer's own cursor, to a fixed point.
template <class O, class I, class OpCode>
void RunWholeStreamFixedPoint(O& optimizer, const PatternTable<O, OpCode>& table, const Isa<O, I, OpCode>& isa,
                              const PassLimits& limits) {
  RepeatToFixedPoint(limits, [&] { return DispatchOnce(optimizer, *isa.cursorFieldOf(optimizer), table, isa, limits); });
}

template <class I>
void StripAnchors(AnchorTest<I> isAnchor, ListCursor<I>& cursor) {
  cursor.First();
  while (cursor.Valid()) {
    if (isAnchor(cursor.Current())) {
      cursor.Remove();
    } else {
      cursor.Next();
    }
  }
}

template <class I>
BlockBoundedCursor<I> NewBlockBoundedCursor(const BlockEntry<I>& block, const Bounds<I>& function,
                                            AnchorTest<I> isAnchor) {
  return BlockBoundedCursor<I>(block.CursorAtFirst->Clone(), block.CursorAtFirst->Clone(), block.SentinelInstr,
                               function, isAnchor);
}

template <class I>
FunctionBoundedCursor<I> newFunctionBoundedCursor(const FunctionEntry<I>& function, AnchorTest<I> isAnchor) {
  const ListCursor<I>* start = function.Blocks.empty() ? nullptr : function.Blocks.front()->CursorAtFirst.get();
  Bounds<I> bounds{function.FirstInstr, start, function.SentinelInstr};
  FunctionBoundedCursor<I> cursor(start ? start->Clone() : nullptr, bounds, isAnchor);
  return cursor;
}

// How an ISA optimizer's Peephole drives the framework over a unit's list. The caller has set
// the optimizer's facts and cleared its per-function caches; prune, when given, removes a
// function's unused callee-saved saves after the function worklist, on the calling thread.
template <class O, class I, class OpCode>
PeepholeOutcome Peephole(O& optimizer, ListCursor<I>& listCursor, const BlockRanges& blockRanges,
                         const OptimizationFacts* facts, const PatternTable<O, OpCode>& table,
                         const Isa<O, I, OpCode>& isa,
                         const std::function<void(O&, const FunctionEntry<I>&)>& prune = nullptr, PassCaps caps = {},
                         unsigned processors = std::thread::hardware_concurrency()) {
  isa.cursorFieldOf(optimizer) = &listCursor;
  isa.resultFieldOf(optimizer) = Result{};
  const PassLimits limits(caps);
  std::vector<BlockEntry<I>> blocks;
  auto strip = [&] {
    isa.cursorFieldOf(optimizer) = &listCursor;
    auto stripper = listCursor.Clone();
    StripAnchors(isa.isBlockBoundary, *stripper);
  };
  try {
    blocks = BuildBlockEntries(listCursor, blockRanges, [&] { return isa.newBlockAnchor(optimizer); });
    if (blocks.empty()) {
      RunWholeStreamFixedPoint(optimizer, table, isa, limits);
    } else if (auto functions = BuildFunctionEntries(blocks, facts)) {
      RunFunctionWorklist(optimizer, table, *functions, isa, limits, processors);
      if (prune) {
        for (const auto& function : *functions) prune(optimizer, function);
      }
    } else {
      RunBlockWorklist(optimizer, table, blocks, I{}, isa, limits);
    }
  } catch (...) {
    strip();
    throw;
  }
  strip();
  return PeepholeOutcome{isa.resultFieldOf(optimizer), limits.Hits()};
}

}  // namespace holvet::emitter::backend::optimizer
