// Loop nesting: per function, dominators on the reverse postorder, natural loops from back
// edges, and for every block the number of loops containing it.
#include <algorithm>
#include <bit>
#include <utility>

#include "holvet/cfg/cfg.h"
#include "holvet/cfg/dominators.h"
#include "ostel/support/format.h"

namespace holvet::cfg {

namespace {

// Functions with more reachable blocks than this are trusted without the quadratic cross-check.
constexpr std::size_t kSelfCheckBlockLimit = 512;

class loopNesting final : public LoopNesting {
 public:
  explicit loopNesting(std::vector<std::int64_t> depths) : depth(std::move(depths)) {}
  std::int64_t BlockDepth(std::int64_t blockId) const override {
    if (blockId < 0 || blockId >= static_cast<std::int64_t>(depth.size())) return 0;
    return depth[static_cast<std::size_t>(blockId)];
  }
  std::int64_t LoopCount() const override { return loops; }

  std::vector<std::int64_t> depth;
  std::int64_t loops = 0;
};

// The chain from each block up its immediate dominators must be exactly its naive dominator set.
Error CrossCheck(const FunctionDominators& f, const std::string& functionName) {
  const DominatorSets sets = NaiveDominatorSets(f);
  std::vector<std::int32_t> position(f.Blocks.size(), -1);
  for (std::size_t i = 0; i < f.ReversePostorder.size(); ++i) {
    position[static_cast<std::size_t>(f.ReversePostorder[i])] = static_cast<std::int32_t>(i);
  }
  for (std::size_t i = 0; i < f.ReversePostorder.size(); ++i) {
    const DominatorSet naive = sets[i];
    std::size_t members = 0;
    for (std::uint64_t w : naive) members += static_cast<std::size_t>(std::popcount(w));
    std::size_t chain = 0;
    bool fits = true;
    for (std::int32_t b = f.ReversePostorder[i];; b = f.Idom[static_cast<std::size_t>(b)]) {
      ++chain;
      std::int32_t at = b < 0 ? -1 : position[static_cast<std::size_t>(b)];
      if (at < 0 || !SetHas(naive, static_cast<std::size_t>(at)) || chain > members) {
        fits = false;
        break;
      }
      if (b == 0) break;
    }
    if (!fits || chain != members) {
      return ostel::support::NewError(
          ostel::support::Format("cfg loop nesting: dominator self-check failed for block %v of function %v",
                                 f.Blocks[static_cast<std::size_t>(f.ReversePostorder[i])], functionName));
    }
  }
  return nullptr;
}

}  // namespace

LoopNestingBuilder::LoopNestingBuilder(const ControlFlowGraph& graph)
    : depth_(static_cast<std::size_t>(graph.BlockCount()), 0) {}

void LoopNestingBuilder::Add(const FunctionDominators& f, const DominatorTree& tree) {
  const std::size_t n = f.Blocks.size();
  // Back edges grouped by header, headers in order of discovery; all latches of one header feed
  // one body.
  std::vector<std::int32_t> headers;
  std::vector<std::vector<std::int32_t>> latches(n);
  for (std::int32_t b : f.ReversePostorder) {
    for (std::int32_t s : f.Successors[static_cast<std::size_t>(b)]) {
      if (!f.Reachable(s) || !tree.Dominates(s, b)) continue;
      if (latches[static_cast<std::size_t>(s)].empty()) headers.push_back(s);
      latches[static_cast<std::size_t>(s)].push_back(b);
    }
  }
  std::vector<std::int32_t> stamp(n, -1);
  std::vector<std::int32_t> stack;
  for (std::size_t h = 0; h < headers.size(); ++h) {
    std::int32_t header = headers[h];
    auto mark = static_cast<std::int32_t>(h);
    stamp[static_cast<std::size_t>(header)] = mark;
    ++depth_[static_cast<std::size_t>(f.Blocks[static_cast<std::size_t>(header)])];
    for (std::int32_t latch : latches[static_cast<std::size_t>(header)]) {
      stack.push_back(latch);
      while (!stack.empty()) {
        std::int32_t top = stack.back();
        stack.pop_back();
        if (stamp[static_cast<std::size_t>(top)] == mark) continue;
        stamp[static_cast<std::size_t>(top)] = mark;
        ++depth_[static_cast<std::size_t>(f.Blocks[static_cast<std::size_t>(top)])];
        for (std::int32_t p : f.Predecessors[static_cast<std::size_t>(top)]) stack.push_back(p);
      }
    }
  }
  loops_ += static_cast<std::int64_t>(headers.size());
}

std::shared_ptr<const LoopNesting> LoopNestingBuilder::Finish() {
  auto nesting = std::make_shared<loopNesting>(std::move(depth_));
  nesting->loops = loops_;
  return nesting;
}

ostel::support::Result<std::shared_ptr<const LoopNesting>> ComputeLoopNesting(const ControlFlowGraph& graph) {
  LoopNestingBuilder nesting(graph);
  for (const std::string& name : FunctionNames(graph)) {
    const BlockList& blocks = graph.BasicBlocksOfFunction(name);
    if (blocks.empty()) continue;
    FunctionDominators f = ComputeFunctionDominators(blocks);
    if (f.ReversePostorder.size() <= kSelfCheckBlockLimit) {
      if (Error err = CrossCheck(f, name)) return err;
    }
    nesting.Add(f, BuildDominatorTree(f));
  }
  return nesting.Finish();
}

}  // namespace holvet::cfg
