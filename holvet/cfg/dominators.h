// The reachable shape of one function of a graph and its immediate dominators: what loop
// nesting and the SSA optimizer's dominance both build on.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <vector>

#include "holvet/cfg/cfg.h"

namespace holvet::cfg {

// One function's blocks under local indices (a block's position in the function's block list,
// which is in id order), its edges restricted to the function, its depth-first postorder from
// the entry (the first block) and the immediate dominators of the reachable blocks.
// Per local index a list of local indexes, all in one array.
struct Adjacency {
  // Where each list starts in Targets; one more entry at the end.
  std::vector<std::size_t> Start;
  std::vector<std::int32_t> Targets;
  std::span<const std::int32_t> operator[](std::size_t i) const {
    return {Targets.data() + Start[i], Start[i + 1] - Start[i]};
  }
};

struct FunctionDominators {
  // The block ids, ascending; local index i stands for Blocks[i].
  std::vector<std::int64_t> Blocks;
  // Successors and predecessors inside the function, in the graph's order.
  Adjacency Successors;
  Adjacency Predecessors;
  std::vector<std::int32_t> Postorder;
  // -1 for a block not reachable from the entry.
  std::vector<std::int32_t> PostorderNumber;
  std::vector<std::int32_t> ReversePostorder;
  // The immediate dominator of each reachable block (the entry is its own); -1 otherwise.
  std::vector<std::int32_t> Idom;

  bool Reachable(std::int32_t local) const { return PostorderNumber[static_cast<std::size_t>(local)] >= 0; }
};

// The shape and dominators of the function made of the blocks (a non-empty list in id order).
// Every walk is iterative, so deep graphs do not grow the stack.
FunctionDominators ComputeFunctionDominators(const BlockList& blocks);

// The dominator tree of a function: each reachable block's children by ascending local index, and
// entry and exit numbers of a walk down it, so that a dominance test is two comparisons.
struct DominatorTree {
  Adjacency Children;
  std::vector<std::int32_t> Enter;
  std::vector<std::int32_t> Exit;
  // Whether reachable block a dominates reachable block b (each dominates itself).
  bool Dominates(std::int32_t a, std::int32_t b) const {
    return Enter[static_cast<std::size_t>(a)] <= Enter[static_cast<std::size_t>(b)] &&
           Exit[static_cast<std::size_t>(b)] <= Exit[static_cast<std::size_t>(a)];
  }
};
DominatorTree BuildDominatorTree(const FunctionDominators& function);

// The loop nesting of a graph gathered function by function from dominators made elsewhere, so
// that whoever computes them for its own ends does not have loop nesting compute them again.
class LoopNestingBuilder {
 public:
  explicit LoopNestingBuilder(const ControlFlowGraph& graph);
  // Counts the natural loops of one function of the graph into the depths of its blocks.
  void Add(const FunctionDominators& function, const DominatorTree& tree);
  // The nesting of the functions added; the builder is spent.
  std::shared_ptr<const LoopNesting> Finish();

 private:
  std::vector<std::int64_t> depth_;
  std::int64_t loops_ = 0;
};

// Dominator sets computed the slow way, for cross-checking the fast ones: per position of the
// reverse postorder, a bit set over positions of the reverse postorder, all sets in one array.
using DominatorSet = std::span<const std::uint64_t>;
struct DominatorSets {
  // Words per set.
  std::size_t Words = 0;
  std::vector<std::uint64_t> Bits;
  DominatorSet operator[](std::size_t i) const { return {Bits.data() + i * Words, Words}; }
};
DominatorSets NaiveDominatorSets(const FunctionDominators& function);
inline bool SetHas(DominatorSet set, std::size_t bit) { return (set[bit / 64] >> (bit % 64)) & 1; }

// Functions of the graph's blocks in order of first appearance, each once (the empty name
// included when a block lies outside every function).
std::vector<std::string> FunctionNames(const ControlFlowGraph& graph);

}  // namespace holvet::cfg
