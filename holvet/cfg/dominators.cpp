#include "holvet/cfg/dominators.h"

#include <algorithm>
#include <bit>
#include <optional>
#include <unordered_set>

namespace holvet::cfg {

namespace {

std::int32_t LocalIndex(const std::vector<std::int64_t>& blocks, std::int64_t id) {
  // Functions are nearly always one run of ids; the search is the fallback for blocks of
  // other functions or outside functions lying in between.
  if (!blocks.empty() && id >= blocks.front() && id - blocks.front() < static_cast<std::int64_t>(blocks.size()) &&
      blocks[static_cast<std::size_t>(id - blocks.front())] == id) {
    return static_cast<std::int32_t>(id - blocks.front());
  }
  auto found = std::lower_bound(blocks.begin(), blocks.end(), id);
  if (found == blocks.end() || *found != id) return -1;
  return static_cast<std::int32_t>(found - blocks.begin());
}

}  // namespace

FunctionDominators ComputeFunctionDominators(const BlockList& blocks) {
  FunctionDominators f;
  const std::size_t n = blocks.size();
  f.Blocks.reserve(n);
  for (const BasicBlock* block : blocks) f.Blocks.push_back(block->Id());
  f.Successors.Start.assign(n + 1, 0);
  f.Predecessors.Start.assign(n + 1, 0);
  // The blocks and their lists lie apart from one another: each is fetched a few blocks ahead,
  // so that a function of tens of thousands of blocks is not walked one miss at a time.
  constexpr std::size_t kAhead = 8;
  for (std::size_t i = 0; i < n; ++i) {
    if (i + kAhead < n) __builtin_prefetch(blocks[i + kAhead]);
    if (i + kAhead / 2 < n) {
      const BasicBlock* ahead = blocks[i + kAhead / 2];
      __builtin_prefetch(ahead->Successors().data());
      __builtin_prefetch(ahead->Predecessors().data());
    }
    for (std::int64_t s : blocks[i]->Successors()) {
      if (std::int32_t local = LocalIndex(f.Blocks, s); local >= 0) f.Successors.Targets.push_back(local);
    }
    f.Successors.Start[i + 1] = f.Successors.Targets.size();
    for (std::int64_t p : blocks[i]->Predecessors()) {
      if (std::int32_t local = LocalIndex(f.Blocks, p); local >= 0) f.Predecessors.Targets.push_back(local);
    }
    f.Predecessors.Start[i + 1] = f.Predecessors.Targets.size();
  }
  f.PostorderNumber.assign(n, -1);
  f.Idom.assign(n, -1);
  if (n == 0) return f;

  // Depth-first postorder from the entry with an explicit stack of (block, next successor).
  std::vector<char> visited(n, 0);
  std::vector<std::pair<std::int32_t, std::size_t>> stack;
  stack.emplace_back(0, 0);
  visited[0] = 1;
  while (!stack.empty()) {
    auto& [block, next] = stack.back();
    auto successors = f.Successors[static_cast<std::size_t>(block)];
    if (next < successors.size()) {
      std::int32_t s = successors[next++];
      if (!visited[static_cast<std::size_t>(s)]) {
        visited[static_cast<std::size_t>(s)] = 1;
        stack.emplace_back(s, 0);
      }
      continue;
    }
    f.PostorderNumber[static_cast<std::size_t>(block)] = static_cast<std::int32_t>(f.Postorder.size());
    f.Postorder.push_back(block);
    stack.pop_back();
  }
  f.ReversePostorder.assign(f.Postorder.rbegin(), f.Postorder.rend());

  // The iterative algorithm on the reverse postorder, intersecting by postorder numbers.
  auto& idom = f.Idom;
  const auto& number = f.PostorderNumber;
  idom[0] = 0;
  auto intersect = [&](std::int32_t a, std::int32_t b) {
    while (a != b) {
      while (number[static_cast<std::size_t>(a)] < number[static_cast<std::size_t>(b)])
        a = idom[static_cast<std::size_t>(a)];
      while (number[static_cast<std::size_t>(b)] < number[static_cast<std::size_t>(a)])
        b = idom[static_cast<std::size_t>(b)];
    }
    return a;
  };
  for (bool changed = true; changed;) {
    changed = false;
    for (std::int32_t b : f.ReversePostorder) {
      if (b == 0) continue;
      std::int32_t candidate = -1;
      for (std::int32_t p : f.Predecessors[static_cast<std::size_t>(b)]) {
        if (idom[static_cast<std::size_t>(p)] < 0) continue;
        candidate = candidate < 0 ? p : intersect(p, candidate);
      }
      if (candidate >= 0 && idom[static_cast<std::size_t>(b)] != candidate) {
        idom[static_cast<std::size_t>(b)] = candidate;
        changed = true;
      }
    }
  }
  return f;
}

DominatorTree BuildDominatorTree(const FunctionDominators& f) {
  const std::size_t n = f.Blocks.size();
  DominatorTree tree;
  Adjacency& children = tree.Children;
  children.Start.assign(n + 1, 0);
  for (std::int32_t b : f.ReversePostorder) {
    if (b != 0) ++children.Start[static_cast<std::size_t>(f.Idom[static_cast<std::size_t>(b)]) + 1];
  }
  for (std::size_t i = 0; i < n; ++i) children.Start[i + 1] += children.Start[i];
  children.Targets.resize(children.Start[n]);
  {
    std::vector<std::size_t> next(children.Start.begin(), children.Start.end() - 1);
    for (std::size_t b = 1; b < n; ++b) {
      if (!f.Reachable(static_cast<std::int32_t>(b))) continue;
      children.Targets[next[static_cast<std::size_t>(f.Idom[b])]++] = static_cast<std::int32_t>(b);
    }
  }
  tree.Enter.assign(n, 0);
  tree.Exit.assign(n, 0);
  if (n == 0) return tree;
  std::int32_t counter = 0;
  tree.Enter[0] = counter++;
  std::vector<std::pair<std::int32_t, std::size_t>> stack;
  stack.emplace_back(0, 0);
  while (!stack.empty()) {
    auto& [block, next] = stack.back();
    auto list = children[static_cast<std::size_t>(block)];
    if (next < list.size()) {
      std::int32_t child = list[next++];
      tree.Enter[static_cast<std::size_t>(child)] = counter++;
      stack.emplace_back(child, 0);
      continue;
    }
    tree.Exit[static_cast<std::size_t>(block)] = counter++;
    stack.pop_back();
  }
  return tree;
}

DominatorSets NaiveDominatorSets(const FunctionDominators& f) {
  const std::size_t n = f.ReversePostorder.size();
  const std::size_t words = (n + 63) / 64;
  std::vector<std::int32_t> position(f.Blocks.size(), -1);
  for (std::size_t i = 0; i < n; ++i)
    position[static_cast<std::size_t>(f.ReversePostorder[i])] = static_cast<std::int32_t>(i);
  DominatorSets sets;
  sets.Words = words;
  // Every set starts full, but for the entry's, which holds the entry alone.
  sets.Bits.assign(n * words, ~std::uint64_t{0});
  if (n == 0) return sets;
  if (n % 64) {
    for (std::size_t i = 0; i < n; ++i) sets.Bits[i * words + words - 1] = (std::uint64_t{1} << (n % 64)) - 1;
  }
  std::fill(sets.Bits.begin(), sets.Bits.begin() + static_cast<std::ptrdiff_t>(words), 0);
  sets.Bits[0] = 1;
  auto count = [](std::span<const std::uint64_t> set) {
    std::size_t c = 0;
    for (std::uint64_t w : set) c += static_cast<std::size_t>(std::popcount(w));
    return c;
  };
  std::vector<std::uint64_t> next(words);
  for (bool changed = true; changed;) {
    changed = false;
    for (std::size_t i = 1; i < n; ++i) {
      bool first = true;
      std::fill(next.begin(), next.end(), 0);
      for (std::int32_t p : f.Predecessors[static_cast<std::size_t>(f.ReversePostorder[i])]) {
        std::int32_t at = position[static_cast<std::size_t>(p)];
        if (at < 0) continue;
        const DominatorSet other = sets[static_cast<std::size_t>(at)];
        if (first) {
          std::copy(other.begin(), other.end(), next.begin());
          first = false;
        } else {
          for (std::size_t w = 0; w < words; ++w) next[w] &= other[w];
        }
      }
      next[i / 64] |= std::uint64_t{1} << (i % 64);
      const auto mine = sets.Bits.begin() + static_cast<std::ptrdiff_t>(i * words);
      if (count(next) != count(sets[i])) {
        std::copy(next.begin(), next.end(), mine);
        changed = true;
      }
    }
  }
  return sets;
}

std::vector<std::string> FunctionNames(const ControlFlowGraph& graph) {
  std::vector<std::string> names;
  std::unordered_set<std::string_view> seen;
  // A function's blocks mostly follow each other: a block of the same function as the block
  // before is passed over without a lookup.
  std::optional<std::string_view> previous;
  for (const BasicBlock* block : graph.Blocks()) {
    const std::string_view name = block->FunctionName();
    if (name == previous) continue;
    previous = name;
    if (seen.insert(name).second) names.emplace_back(name);
  }
  return names;
}

}  // namespace holvet::cfg
