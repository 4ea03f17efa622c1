// Dominance for the SSA optimizer: reverse postorder, immediate dominators, dominator tree and
// dominance frontiers per function, cross-checked against dominator sets computed the slow way.
#include <algorithm>
#include <array>
#include <bit>
#include <map>

#include "holvet/cfg/dominators.h"
#include "holvet/cfg/print.h"
#include "holvet/ssa/ssa.h"
#include "ostel/support/format.h"
#include "ostel/support/json.h"

namespace holvet::ssa {

namespace {

using ostel::support::Json;

// Functions with more reachable blocks than this skip the quadratic cross-check, which would
// otherwise run on every optimized compile.
constexpr std::size_t kCrossCheckBlockLimit = 512;

std::string List(const std::vector<std::int64_t>& ids) { return cfg::BracketedList(ids, " "); }

// One object covers the whole graph. The per-block vectors are sized once and indexed by block id,
// BuildFunction fills in the slots of one function at a time, and the queries then just read.
// Blocks that no traversal reached keep the initial values, such as -1 for the immediate
// dominator.
class result final : public Dominance {
 public:
  explicit result(std::size_t blocks)
      : immediateDominator(blocks, -1),
        entryBlock(blocks, false),
        postorderNumber(blocks, -1),
        reversePostorderNumber(blocks, -1),
        domTreeChildren(blocks),
        dominanceFrontierOf(blocks),
        tree(blocks, -1),
        enter(blocks, 0),
        leave(blocks, 0) {}

  // An id outside the graph gives the shared empty list, so a caller can iterate without checking
  // first. The same holds for the frontier query below.
  const std::vector<std::int64_t>& DomTreeChildren(std::int64_t block) const override {
    return Known(block) ? domTreeChildren[static_cast<std::size_t>(block)] : kNone;
  }
  const std::vector<std::int64_t>& DominanceFrontier(std::int64_t block) const override {
    return Known(block) ? dominanceFrontierOf[static_cast<std::size_t>(block)] : kNone;
  }
  bool Dominates(std::int64_t a, std::int64_t b) const override {
    // An unreachable b is dominated by nothing here, not even by itself, because it has no
    // immediate dominator recorded.
    if (!Known(a) || !Known(b) || immediateDominator[static_cast<std::size_t>(b)] < 0) return false;
    // With a numbered 1 to 6 and b numbered 2 to 3, 1 <= 2 and 3 <= 6 hold, so a dominates b.
    // Equal bounds count, which makes a reachable block dominate itself. The tree ids must match
    // too, since blocks of two functions can have overlapping numbers.
    auto x = static_cast<std::size_t>(a), y = static_cast<std::size_t>(b);
    // Ancestry in the dominator tree, by the tree's entry and exit numbers.
    return tree[x] >= 0 && tree[x] == tree[y] && enter[x] <= enter[y] && leave[y] <= leave[x];
  }
  bool StrictlyDominates(std::int64_t a, std::int64_t b) const override { return a != b && Dominates(a, b); }
  // An empty optional covers both an id outside the graph and a block that was not reached. Zero
  // is a valid block id, hence the test for a negative value.
  std::optional<std::int64_t> Idom(std::int64_t block) const override {
    if (!Known(block) || immediateDominator[static_cast<std::size_t>(block)] < 0) return std::nullopt;
    return immediateDominator[static_cast<std::size_t>(block)];
  }
  const std::vector<std::int64_t>& ReversePostorder(std::string_view functionName) const override {
    auto found = functionReversePostorder.find(functionName);
    return found == functionReversePostorder.end() ? kNone : found->second;
  }
  Error Export(ExportFormat format, std::ostream& writer) const override;
  Error Print(std::ostream& writer) const override;

  // The function's dominance, and its loops into the builder when there is one.
  void BuildFunction(const cfg::ControlFlowGraph& graph, const std::string& name, cfg::LoopNestingBuilder* loops,
                     const DominanceFault* fault);

  std::vector<std::int64_t> immediateDominator;
  // Marks the block at local index 0 of each function, which the two writers use to treat the
  // entry's immediate dominator specially.
  std::vector<bool> entryBlock;
  std::vector<std::int64_t> postorderNumber;
  // Counts from 0 again in each function, so numbers of blocks from different functions say
  // nothing about each other.
  std::vector<std::int64_t> reversePostorderNumber;
  std::vector<std::vector<std::int64_t>> domTreeChildren;
  std::vector<std::vector<std::int64_t>> dominanceFrontierOf;
  // Keeps the order in which functions were built. The maps below sort by name, so the writers
  // walk this list instead. A function without blocks is not in it.
  std::vector<std::string> functionOrder;
  std::map<std::string, std::vector<std::int64_t>, std::less<>> functionReversePostorder;
  // Holds an entry just for functions that have at least one unreachable block.
  std::map<std::string, std::vector<std::int64_t>, std::less<>> functionUnreachable;
  // The first failure stays here; once it is set, later functions are built but not cross-checked.
  Error selfCheckError;

 private:
  inline static const std::vector<std::int64_t> kNone;
  // Tests the range alone. A known block can still be unreachable, so callers that need a
  // dominator also test for -1.
  bool Known(std::int64_t block) const {
    return block >= 0 && block < static_cast<std::int64_t>(immediateDominator.size());
  }
  Error CrossCheck(const cfg::FunctionDominators& f, const std::string& name) const;

  // Dominator-tree numbering for constant-time ancestry: the tree (function) of each block and
  // its entry and exit numbers.
  std::vector<std::int64_t> tree;
  std::vector<std::int64_t> enter;
  std::vector<std::int64_t> leave;
};

// Three numberings meet here: the sets and their bits go by reverse postorder position, Idom goes
// by local index, and messages show block ids. Mixing them up would compare unrelated blocks.
Error result::CrossCheck(const cfg::FunctionDominators& f, const std::string& name) const {
  const cfg::DominatorSets sets = cfg::NaiveDominatorSets(f);
  const auto& rpo = f.ReversePostorder;
  // The inverse of the reverse postorder: for the order 0, 2, 1, local block 2 has position 1 and
  // local block 1 has position 2.
  std::vector<std::int32_t> position(f.Blocks.size(), -1);
  for (std::size_t i = 0; i < rpo.size(); ++i)
    position[static_cast<std::size_t>(rpo[i])] = static_cast<std::int32_t>(i);
  auto idOf = [&](std::size_t at) { return f.Blocks[static_cast<std::size_t>(rpo[at])]; };
  auto members = [&](cfg::DominatorSet set) {
    std::vector<std::int64_t> ids;
    for (std::size_t i = 0; i < rpo.size(); ++i) {
      if (cfg::SetHas(set, i)) ids.push_back(idOf(i));
    }
    // Positions follow the traversal, not the ids, so the list is sorted to read the same whatever
    // the traversal order.
    std::sort(ids.begin(), ids.end());
    return ids;
  };
  auto fail = [&](std::string text) { return ostel::support::NewError(std::move(text)); };
  std::int64_t entry = idOf(0);
  if (members(sets[0]) != std::vector<std::int64_t>{entry}) {
    return fail(ostel::support::Format(
        "ssa dominance self-check failed in function %q: entry block %d dominator set is %v, expected {%d}", name,
        entry, List(members(sets[0])), entry));
  }
  std::vector<std::uint64_t> expected;
  // The entry was handled above and has no other dominator, so the walk starts at position 1.
  for (std::size_t i = 1; i < rpo.size(); ++i) {
    std::int32_t local = rpo[i];
    std::int32_t idomLocal = f.Idom[static_cast<std::size_t>(local)];
    std::int64_t block = idOf(i);
    // This needs a test of its own. A block that is its own immediate dominator would pass both
    // checks below, since its set contains it and adding it once more changes nothing.
    if (idomLocal == local) {
      return fail(ostel::support::Format(
          "ssa dominance self-check failed in function %q: block %d is its own immediate dominator", name, block));
    }
    std::int64_t idom = f.Blocks[static_cast<std::size_t>(idomLocal)];
    auto idomAt = static_cast<std::size_t>(position[static_cast<std::size_t>(idomLocal)]);
    if (!cfg::SetHas(sets[i], idomAt)) {
      return fail(
          ostel::support::Format("ssa dominance self-check failed in function %q: immediate dominator %d of block %d "
                                 "is not in its dominator set %v",
                                 name, idom, block, List(members(sets[i]))));
    }
    // A block's dominators are those of its immediate dominator plus the block itself. The set is
    // copied first so that adding the bit leaves the reference sets unchanged.
    expected.assign(sets[idomAt].begin(), sets[idomAt].end());
    // Position 70 lands in word 1, bit 6. For a dominator set with bits 0 and 1 and a block at
    // position 3, the expected word goes from 3 to 11.
    expected[i / 64] |= std::uint64_t{1} << (i % 64);
    if (!std::equal(expected.begin(), expected.end(), sets[i].begin())) {
      return fail(
          ostel::support::Format("ssa dominance self-check failed in function %q: block %d dominator set %v does not "
                                 "equal idom(%d)=%d set plus the block (%v)",
                                 name, block, List(members(sets[i])), block, idom, List(members(expected))));
    }
  }
  return nullptr;
}

void result::BuildFunction(const cfg::ControlFlowGraph& graph, const std::string& name,
                           cfg::LoopNestingBuilder* loops, const DominanceFault* fault) {
  const cfg::BlockList& blocks = graph.BasicBlocksOfFunction(name);
  // Such a function leaves no trace in any table, and asking for its reverse postorder gives the
  // empty list.
  if (blocks.empty()) return;
  functionOrder.push_back(name);
  cfg::FunctionDominators f = cfg::ComputeFunctionDominators(blocks);
  // The override is applied before anything is derived from Idom, so the tree, the frontiers, the
  // loops and the cross-check see the changed dominator.
  if (fault) {
    auto local = [&](std::int64_t id) -> std::int32_t {
      // The binary search relies on f.Blocks being sorted by id. It gives -1 when the id belongs
      // to another function.
      auto at = std::lower_bound(f.Blocks.begin(), f.Blocks.end(), id);
      return at != f.Blocks.end() && *at == id ? static_cast<std::int32_t>(at - f.Blocks.begin()) : -1;
    };
    const std::int32_t block = local(fault->Block), idom = local(fault->Idom);
    // The same fault is offered to each function, and it takes effect just where both blocks exist
    // and are reachable.
    if (block >= 0 && idom >= 0 && f.Reachable(block) && f.Reachable(idom)) f.Idom[static_cast<std::size_t>(block)] = idom;
  }
  // The computation works on dense local indices, while the tables use graph-wide ids. These two
  // helpers convert at every store, one for a value and one for a vector index.
  auto id = [&](std::int32_t local) { return f.Blocks[static_cast<std::size_t>(local)]; };
  auto at = [&](std::int32_t local) { return static_cast<std::size_t>(id(local)); };

  // Creates the map entry that the writers later fetch with at(), which would throw if a name in
  // functionOrder had none.
  std::vector<std::int64_t>& rpo = functionReversePostorder[name];
  for (std::size_t i = 0; i < f.ReversePostorder.size(); ++i) {
    std::int32_t local = f.ReversePostorder[i];
    rpo.push_back(id(local));
    reversePostorderNumber[at(local)] = static_cast<std::int64_t>(i);
    postorderNumber[at(local)] = f.PostorderNumber[static_cast<std::size_t>(local)];
  }
  std::vector<std::int64_t> unreachable;
  for (std::size_t local = 0; local < f.Blocks.size(); ++local) {
    if (!f.Reachable(static_cast<std::int32_t>(local))) unreachable.push_back(f.Blocks[local]);
  }
  if (!unreachable.empty()) functionUnreachable[name] = std::move(unreachable);

  // Local index 0 is the entry. As the blocks are sorted by id, this takes the function's lowest
  // id as its entry block.
  entryBlock[at(0)] = true;
  for (std::int32_t local : f.ReversePostorder)
    immediateDominator[at(local)] = id(f.Idom[static_cast<std::size_t>(local)]);
  // The tree's children come by ascending local index, which is ascending id.
  const cfg::DominatorTree dominatorTree = cfg::BuildDominatorTree(f);
  for (std::int32_t local : f.ReversePostorder) {
    auto children = dominatorTree.Children[static_cast<std::size_t>(local)];
    if (children.empty()) continue;
    auto& ids = domTreeChildren[at(local)];
    ids.reserve(children.size());
    for (std::int32_t child : children) ids.push_back(id(child));
  }

  // Frontiers: from each predecessor of a join up to the join's immediate dominator.
  for (std::int32_t c : f.ReversePostorder) {
    const auto& predecessors = f.Predecessors[static_cast<std::size_t>(c)];
    // A block with fewer than two predecessors is not a join and enters no frontier through this
    // loop.
    if (predecessors.size() < 2) continue;
    std::int32_t stop = f.Idom[static_cast<std::size_t>(c)];
    for (std::int32_t p : predecessors) {
      // An unreachable predecessor has no dominator chain to climb. If that leaves one reachable
      // predecessor, it is the join's immediate dominator and its walk ends at once.
      if (!f.Reachable(p)) continue;
      // In a diamond 0 to 1 and 2, both to 3, the join 3 has immediate dominator 0. The walks from
      // 1 and from 2 each add 3 to their own frontier and stop at 0, which gets nothing.
      for (std::int32_t runner = p; runner != stop;) {
        auto& frontier = dominanceFrontierOf[at(runner)];
        // Two predecessors' chains can meet below the stop and pass through the same blocks. The
        // entries for one join are added in a row, so looking at the last one is enough to avoid a
        // repeat.
        if (frontier.empty() || frontier.back() != id(c)) frontier.push_back(id(c));
        // The entry has nothing above it, so the climb ends here even when the stop does not lie
        // on the chain, as an overridden dominator can cause.
        if (runner == 0) break;
        runner = f.Idom[static_cast<std::size_t>(runner)];
      }
    }
  }
  for (std::int32_t local : f.ReversePostorder) {
    auto& frontier = dominanceFrontierOf[at(local)];
    // Joins were visited in reverse postorder, so the ids may arrive out of order.
    std::sort(frontier.begin(), frontier.end());
    frontier.erase(std::unique(frontier.begin(), frontier.end()), frontier.end());
  }

  // The name was already added to functionOrder, so the ids start at 1. Unreachable blocks keep
  // -1, which Dominates rejects.
  const auto treeId = static_cast<std::int64_t>(functionOrder.size());
  for (std::int32_t local : f.ReversePostorder) {
    tree[at(local)] = treeId;
    enter[at(local)] = dominatorTree.Enter[static_cast<std::size_t>(local)];
    leave[at(local)] = dominatorTree.Exit[static_cast<std::size_t>(local)];
  }

  if (!selfCheckError && f.ReversePostorder.size() <= kCrossCheckBlockLimit) selfCheckError = CrossCheck(f, name);
  if (loops) loops->Add(f, dominatorTree);
}

Error result::Export(ExportFormat format, std::ostream& writer) const {
  if (format == ostel::exporting::kJsonFormat) {
    Json functions = Json::array();
    for (const std::string& name : functionOrder) {
      const auto& rpo = functionReversePostorder.at(name);
      Json record = Json::object();
      record["name"] = name;
      // The traversal starts at the entry, so the front of the order is the entry block; -1 stands
      // for an empty order.
      record["entry"] = rpo.empty() ? std::int64_t{-1} : rpo.front();
      record["reverse_postorder"] = rpo;
      if (auto found = functionUnreachable.find(name); found != functionUnreachable.end()) {
        record["unreachable"] = found->second;
      }
      Json blocks = Json::array();
      for (std::int64_t block : rpo) {
        auto b = static_cast<std::size_t>(block);
        Json entry = Json::object();
        entry["block"] = block;
        // The entry is written as its own immediate dominator here, which keeps the field a
        // number. The text form prints a dash for it instead.
        entry["idom"] = entryBlock[b] || immediateDominator[b] < 0 ? block : immediateDominator[b];
        entry["is_entry"] = static_cast<bool>(entryBlock[b]);
        entry["reverse_postorder_number"] = reversePostorderNumber[b];
        entry["children"] = Json(domTreeChildren[b]);
        // Makes a leaf's children an explicit empty array, so the field has the same type for
        // every block.
        if (domTreeChildren[b].empty()) entry["children"] = Json::array();
        entry["dominance_frontier"] = Json(dominanceFrontierOf[b]);
        if (dominanceFrontierOf[b].empty()) entry["dominance_frontier"] = Json::array();
        blocks.push_back(std::move(entry));
      }
      record["blocks"] = std::move(blocks);
      functions.push_back(std::move(record));
    }
    Json document = Json::object();
    // A failed self-check does not stop the export; its text goes out along with the tables it
    // concerns.
    document["self_check"] = selfCheckError ? selfCheckError->Text() : std::string("ok");
    document["functions"] = std::move(functions);
    ostel::exporting::ReferenceTable table;
    ostel::exporting::Encoder encoder(writer, table);
    return encoder.Emit(document);
  }
  if (format == ostel::exporting::kTextFormat) return Print(writer);
  // An unknown format is treated as a programming error and raises a panic, unlike write failures,
  // which come back as an Error.
  ostel::support::RaisePanic(ostel::support::NewError(
      ostel::support::Format("ssa dominance export received an unknown export format: %v", format)));
}

Error result::Print(std::ostream& writer) const {
  cfg::PrintWriter print(writer);
  std::string& text = print.Text();
  text = "self-check: " + (selfCheckError ? selfCheckError->Text() : std::string("ok")) + "\n";
  // Called with false after each block so the buffer can be written out along the way, and with
  // true at the end, without which buffered text could be lost.
  auto flush = [&](bool force) -> Error {
    return print.Flush(force) ? nullptr : ostel::support::NewError("write of the dominance print failed");
  };
  for (const std::string& name : functionOrder) {
    const auto& rpo = functionReversePostorder.at(name);
    text += ostel::support::Format("function %s entry=%d rpo=%v\n", name, rpo.empty() ? std::int64_t{-1} : rpo.front(),
                                   List(rpo));
    if (auto found = functionUnreachable.find(name); found != functionUnreachable.end()) {
      text += "  unreachable=" + List(found->second) + "\n";
    }
    for (std::int64_t block : rpo) {
      auto b = static_cast<std::size_t>(block);
      std::string idom = entryBlock[b] ? std::string("-") : std::to_string(immediateDominator[b]);
      text += ostel::support::Format("  block %d idom=%s rpo=%d children=%v df=%v\n", block, idom,
                                     reversePostorderNumber[b], List(domTreeChildren[b]), List(dominanceFrontierOf[b]));
      if (Error err = flush(false)) return err;
    }
  }
  return flush(true);
}

// The keys come from the same macro list as the JSON export, so both follow one order. The size is
// fixed: a longer list does not compile, and a shorter one would leave empty keys at the end, so
// the number must change with the list.
constexpr std::array<std::string_view, 31> kCounterKeys = {
#define HOLVET_SSA_COUNTER_KEY(field, key) key,
    HOLVET_SSA_COUNTERS(HOLVET_SSA_COUNTER_KEY)
#undef HOLVET_SSA_COUNTER_KEY
};

}  // namespace

DominanceOutcome ComputeDominance(const cfg::ControlFlowGraph& graph, cfg::LoopNestingBuilder* loops,
                                  const DominanceFault* fault) {
  auto dominance = std::make_shared<result>(static_cast<std::size_t>(graph.BlockCount()));
  for (const std::string& name : cfg::FunctionNames(graph)) dominance->BuildFunction(graph, name, loops, fault);
  // The error is copied out before the return, because moving the pointer into the result leaves
  // dominance null. A failed check still returns the dominance data next to the error.
  Error check = dominance->selfCheckError;
  return {std::move(dominance), std::move(check)};
}

std::span<const std::string_view> OptimizationCounterKeys() { return kCounterKeys; }

Json OptimizationResult::ExportJson() const {
  Json json = Json::object();
// Expands to one assignment per counter, so a counter added to the macro list appears in the
// export without a change here.
#define HOLVET_SSA_COUNTER_JSON(field, key) json[key] = field;
  HOLVET_SSA_COUNTERS(HOLVET_SSA_COUNTER_JSON)
#undef HOLVET_SSA_COUNTER_JSON
  return json;
}

}  // namespace holvet::ssa
