// The conventional-form check: the liveness of the versionable variables' names over the SSA
// form, a backward walk of every block that finds two versions of one variable live at once, and,
// when nothing was optimized, the agreement of that liveness with the dataflow liveness.
#include <algorithm>

#include "holvet/cfg/dominators.h"
#include "holvet/ssa/form.h"
#include "ostel/support/format.h"

namespace holvet::ssa {

using ostel::support::Format;
using ostel::support::NewError;
using qi::Operation;

namespace {

using IdSet = std::vector<std::int32_t>;  // ascending

std::string BracketedNames(const std::vector<std::string>& names) {
  std::string text = "[";
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (i > 0) text += ' ';
    text += names[i];
  }
  return text + "]";
}

// One function's live names (parameter and variable operand names whose base is a versionable
// variable: versions and plain uses alike), interned to dense ids in order of first appearance,
// each with the id of its base. Every versionable variable has a base id from the start.
class liveNames {
 public:
  explicit liveNames(const Versioning::Function& function) : function_(function) {}

  // The id of the operand's name when it is a live name, else -1.
  std::int32_t Of(const qi::Address* address) {
    // Only parameters and variables are versioned; temporaries and literals never are.
    if (!IsNamedParameterOrVariable(address)) return -1;
    const std::int32_t id = ids_.Intern(address->Name);
    if (static_cast<std::size_t>(id) == baseOf_.size()) baseOf_.push_back(function_.IdOf(ssa::BaseName(address->Name)));
    return baseOf_[static_cast<std::size_t>(id)] < 0 ? -1 : id;
  }

  std::size_t Count() const { return ids_.Size(); }
  std::size_t BaseCount() const { return function_.Ids.Size(); }
  std::string Name(std::int32_t id) const { return std::string(ids_.Text(id)); }
  std::int32_t Base(std::int32_t id) const { return baseOf_[static_cast<std::size_t>(id)]; }
  std::string BaseName(std::int32_t base) const { return std::string(function_.Ids.Text(base)); }

 private:
  const Versioning::Function& function_;
  // Every parameter and variable name met, live or not; -1 as the base of one that is not.
  NameIndex ids_;
  std::vector<std::int32_t> baseOf_;
};

// The names in one instruction's slots, found once and read by both walks.
struct slotNames {
  std::int32_t Arg1 = -1, Arg2 = -1, Result = -1;
  qi::Operation Operation{};
};

// A (name, block position) pair of the liveness's inputs.
struct occurrence {
  std::int32_t Name;
  std::int32_t Block;
};

// Sorts the pairs by name, keeping each name's pairs in their order; starts[name] is where the
// name's pairs begin (one more entry at the end).
void GroupByName(std::vector<occurrence>& pairs, std::size_t names, std::vector<std::size_t>& starts) {
  starts.assign(names + 1, 0);
  for (const occurrence& o : pairs) starts[static_cast<std::size_t>(o.Name) + 1]++;
  for (std::size_t i = 1; i <= names; ++i) starts[i] += starts[i - 1];
  std::vector<occurrence> sorted(pairs.size());
  std::vector<std::size_t> next(starts.begin(), starts.end() - 1);
  for (const occurrence& o : pairs) sorted[next[static_cast<std::size_t>(o.Name)]++] = o;
  pairs.swap(sorted);
}

class functionCheck {
 public:
  // positions: every block's place in its own function's reverse postorder (-1 for none), for the
  // whole unit.
  functionCheck(const cfg::ControlFlowGraph& graph, const BlockInstructionMap& map, const std::vector<std::int64_t>& order,
                const Versioning::Function& function, const std::vector<std::int32_t>& positions)
      : graph_(graph), map_(map), order_(order), function_(function.Name), names_(function), positions_(positions) {}

  // computeFunctionSSALiveness. The least solution of live-out(b) = the live-in of b's reachable
  // successors plus the names b's successors' phis take from b, live-in(b) = uses(b) plus
  // (live-out(b) minus definitions(b)), which the iteration from empty sets reaches, is found
  // here name by name: each upward-exposed use and phi input walks back through the predecessors
  // until the blocks that define the name. The work is the size of the result.
  void ComputeLiveness() {
    const std::size_t n = order_.size();
    std::vector<occurrence> uses, definitions, edges;
    blockStarts_.assign(n + 1, 0);
    std::vector<std::int32_t> definedIn;  // name to the last block position that defined it, plus one
    for (std::size_t k = 0; k < n; ++k) {
      blockStarts_[k] = slots_.size();
      const auto block = static_cast<std::int32_t>(k);
      auto use = [&](std::int32_t id) {
        if (id < 0) return;
        if (static_cast<std::size_t>(id) >= definedIn.size()) definedIn.resize(names_.Count(), 0);
        if (definedIn[static_cast<std::size_t>(id)] == block + 1) return;
        uses.push_back({id, block});
      };
      auto define = [&](std::int32_t id) {
        if (id < 0) return;
        if (static_cast<std::size_t>(id) >= definedIn.size()) definedIn.resize(names_.Count(), 0);
        if (definedIn[static_cast<std::size_t>(id)] == block + 1) return;
        definedIn[static_cast<std::size_t>(id)] = block + 1;
        definitions.push_back({id, block});
      };
      for (const qi::Instruction* instruction : map_.Of(order_[k])) {
        const qi::Quadruple& q = instruction->Quadruple;
        slotNames slot{names_.Of(q.Arg1), names_.Of(q.Arg2), names_.Of(q.Result), q.Operation};
        // blockUseDef: a use counts when it is not defined earlier in the block.
        switch (q.Operation) {
          case Operation::StoreVariable:
            use(slot.Arg1);
            use(slot.Arg2);
            define(slot.Result);
            break;
          case Operation::Phi:
            define(slot.Result);
            // collectPhiEdgeUses: each input is live out of its own predecessor.
            for (const qi::PhiOperand& input : instruction->PhiInputs) {
              const std::int32_t id = names_.Of(input.Value);
              const std::int32_t predecessor = positionOf(input.Predecessor);
              if (id >= 0 && predecessor >= 0) edges.push_back({id, predecessor});
            }
            break;
          default:
            use(slot.Arg1);
            use(slot.Arg2);
            use(slot.Result);
            break;
        }
        slots_.push_back(slot);
      }
    }
    blockStarts_[n] = slots_.size();

    std::vector<std::vector<std::int32_t>> predecessors(n);
    for (std::size_t k = 0; k < n; ++k) {
      for (std::int32_t s : reachableSuccessors(order_[k])) {
        predecessors[static_cast<std::size_t>(s)].push_back(static_cast<std::int32_t>(k));
      }
    }
    const std::size_t count = names_.Count();
    std::vector<std::size_t> useStarts, definitionStarts, edgeStarts;
    GroupByName(uses, count, useStarts);
    GroupByName(definitions, count, definitionStarts);
    GroupByName(edges, count, edgeStarts);

    liveOut_.assign(n, {});
    // Per block position, the last name (plus one) it holds live in or out or defines.
    std::vector<std::int32_t> inMark(n, 0), outMark(n, 0), definedMark(n, 0);
    std::vector<std::int32_t> worklist;
    for (std::size_t name = 0; name < count; ++name) {
      const auto mark = static_cast<std::int32_t>(name + 1);
      const auto id = static_cast<std::int32_t>(name);
      for (std::size_t i = definitionStarts[name]; i < definitionStarts[name + 1]; ++i) {
        definedMark[static_cast<std::size_t>(definitions[i].Block)] = mark;
      }
      auto liveIn = [&](std::int32_t block) {
        auto& in = inMark[static_cast<std::size_t>(block)];
        if (in == mark) return;
        in = mark;
        worklist.push_back(block);
      };
      auto liveOut = [&](std::int32_t block) {
        auto& out = outMark[static_cast<std::size_t>(block)];
        if (out == mark) return;
        out = mark;
        liveOut_[static_cast<std::size_t>(block)].push_back(id);
        if (definedMark[static_cast<std::size_t>(block)] != mark) liveIn(block);
      };
      for (std::size_t i = useStarts[name]; i < useStarts[name + 1]; ++i) liveIn(uses[i].Block);
      for (std::size_t i = edgeStarts[name]; i < edgeStarts[name + 1]; ++i) liveOut(edges[i].Block);
      while (!worklist.empty()) {
        const std::int32_t block = worklist.back();
        worklist.pop_back();
        for (std::int32_t p : predecessors[static_cast<std::size_t>(block)]) liveOut(p);
      }
    }
  }

  // crossCheckSSALiveness, by the variables' ids: the texts are made only for a report.
  // baseOf: the unit's table from the dataflow's name ids to this function's base ids, -1 for the
  // names that are no versionable variable of it; left as it was found.
  Error CrossCheck(const dataflow::LivenessResult& liveness, std::vector<std::int32_t>& baseOf) const {
    std::vector<std::int32_t> filled;
    for (std::size_t base = 0; base < names_.BaseCount(); ++base) {
      const std::int32_t id = liveness.NameId(names_.BaseName(static_cast<std::int32_t>(base)));
      if (id < 0) continue;
      if (static_cast<std::size_t>(id) >= baseOf.size()) baseOf.resize(static_cast<std::size_t>(id) + 1, -1);
      baseOf[static_cast<std::size_t>(id)] = static_cast<std::int32_t>(base);
      filled.push_back(id);
    }
    Error err = crossCheck(liveness, baseOf);
    for (std::int32_t id : filled) baseOf[static_cast<std::size_t>(id)] = -1;
    return err;
  }

  Error crossCheck(const dataflow::LivenessResult& liveness, const std::vector<std::int32_t>& baseOf) const {
    std::vector<std::int32_t> dataflowIds;
    IdSet ssa, dataflow;
    for (std::size_t k = 0; k < order_.size(); ++k) {
      ssa.clear();
      for (std::int32_t id : liveOut_[k]) ssa.push_back(names_.Base(id));
      std::sort(ssa.begin(), ssa.end());
      ssa.erase(std::unique(ssa.begin(), ssa.end()), ssa.end());
      dataflowIds.clear();
      liveness.AppendLiveOutIds(order_[k], dataflowIds);
      dataflow.clear();
      for (std::int32_t id : dataflowIds) {
        if (id >= 0 && static_cast<std::size_t>(id) < baseOf.size() && baseOf[static_cast<std::size_t>(id)] >= 0) {
          dataflow.push_back(baseOf[static_cast<std::size_t>(id)]);
        }
      }
      std::sort(dataflow.begin(), dataflow.end());
      dataflow.erase(std::unique(dataflow.begin(), dataflow.end()), dataflow.end());
      if (ssa == dataflow) continue;
      auto texts = [&](const IdSet& bases) {
        std::vector<std::string> names;
        for (std::int32_t base : bases) names.push_back(names_.BaseName(base));
        std::sort(names.begin(), names.end());
        return BracketedNames(names);
      };
      return NewError(Format("ssa conventional-form check failed in function %q block %d: versioned live-out %v "
                             "does not match the dataflow live-out %v",
                             function_, order_[k], texts(ssa), texts(dataflow)));
    }
    return nullptr;
  }

  // checkNoVersionInterference: each block walked backwards from its live-out set.
  Error CheckNoVersionInterference() const {
    live_versions versions(names_);
    std::int32_t clash = -1, with = -1;
    for (std::size_t k = 0; k < order_.size(); ++k) {
      const std::int64_t block = order_[k];
      versions.Clear();
      for (std::int32_t id : liveOut_[k]) {
        if (versions.Add(id, clash, with)) return interference(block, clash, with);
      }
      for (std::size_t i = blockStarts_[k + 1]; i-- > blockStarts_[k];) {
        const slotNames& slot = slots_[i];
        auto add = [&](std::int32_t id) { return id >= 0 && versions.Add(id, clash, with); };
        bool failed = false;
        switch (slot.Operation) {
          case Operation::StoreVariable:
            if (slot.Result >= 0) versions.Remove(slot.Result);
            failed = add(slot.Arg1) || add(slot.Arg2);
            break;
          case Operation::Phi:
            if (slot.Result >= 0) versions.Remove(slot.Result);
            break;
          default:
            failed = add(slot.Arg1) || add(slot.Arg2) || add(slot.Result);
            break;
        }
        if (failed) return interference(block, clash, with);
      }
    }
    return nullptr;
  }

 private:
  // The live set of the interference walk: the live names, how many are live per base, and the
  // first of them that became live.
  class live_versions {
   public:
    explicit live_versions(const liveNames& names)
        : names_(names), live_(names.Count(), 0), count_(names.BaseCount(), 0), first_(names.BaseCount(), -1) {}
    void Clear() {
      for (std::int32_t id : touched_) {
        live_[static_cast<std::size_t>(id)] = 0;
        const auto base = static_cast<std::size_t>(names_.Base(id));
        count_[base] = 0;
        first_[base] = -1;
      }
      touched_.clear();
    }
    // Makes the name live; true, with the two clashing names, when another version of its
    // variable is live already.
    bool Add(std::int32_t id, std::int32_t& clash, std::int32_t& with) {
      auto& live = live_[static_cast<std::size_t>(id)];
      if (live) return false;
      live = 1;
      touched_.push_back(id);
      const auto base = static_cast<std::size_t>(names_.Base(id));
      if (++count_[base] > 1) {
        clash = id;
        with = first_[base];
        return true;
      }
      first_[base] = id;
      return false;
    }
    void Remove(std::int32_t id) {
      auto& live = live_[static_cast<std::size_t>(id)];
      if (!live) return;
      live = 0;
      const auto base = static_cast<std::size_t>(names_.Base(id));
      if (--count_[base] < 1) {
        count_[base] = 0;
        first_[base] = -1;
      }
    }

   private:
    const liveNames& names_;
    std::vector<std::uint8_t> live_;
    std::vector<std::int32_t> count_;
    std::vector<std::int32_t> first_;
    std::vector<std::int32_t> touched_;
  };

  Error interference(std::int64_t block, std::int32_t clash, std::int32_t with) const {
    std::string a = names_.Name(clash), b = names_.Name(with);
    if (b < a) std::swap(a, b);
    return NewError(Format("ssa interference check failed in function %q block %d: versions %q and %q of variable %q "
                           "are live at the same point",
                           function_, block, a, b, names_.BaseName(names_.Base(clash))));
  }

  // The block's position in this function's reverse postorder, or -1.
  std::int32_t positionOf(std::int64_t block) const {
    if (block < 0 || static_cast<std::size_t>(block) >= positions_.size()) return -1;
    const std::int32_t at = positions_[static_cast<std::size_t>(block)];
    return at >= 0 && order_[static_cast<std::size_t>(at)] == block ? at : -1;
  }

  // reachableSuccessors: positions of the block's successors in the reverse postorder.
  std::vector<std::int32_t> reachableSuccessors(std::int64_t block) const {
    std::vector<std::int32_t> positions;
    const cfg::BasicBlock* found = graph_.BasicBlock(block);
    if (!found) return positions;
    for (std::int64_t s : found->Successors()) {
      if (const std::int32_t at = positionOf(s); at >= 0) positions.push_back(at);
    }
    return positions;
  }

  const cfg::ControlFlowGraph& graph_;
  const BlockInstructionMap& map_;
  const std::vector<std::int64_t>& order_;
  std::string_view function_;
  liveNames names_;
  const std::vector<std::int32_t>& positions_;
  // Every instruction's live names, block after block, and where each block's begin.
  std::vector<slotNames> slots_;
  std::vector<std::size_t> blockStarts_;
  // Per block position, its live-out names, ascending.
  std::vector<IdSet> liveOut_;
};

}  // namespace

Error verifyConventionalForm(const cfg::ControlFlowGraph& graph, const Dominance& dominance,
                             const BlockInstructionMap& map, const dataflow::LivenessResult& liveness, bool optimized,
                             const Versioning& versioning) {
  std::vector<std::int32_t> positions(static_cast<std::size_t>(graph.BlockCount()), -1);
  std::vector<std::int32_t> baseOf;
  for (const Versioning::Function& function : versioning.Functions()) {
    const auto& order = dominance.ReversePostorder(function.Name);
    // Without versionable variables both livenesses are empty and nothing can interfere.
    if (order.empty() || function.Versionable.empty()) continue;
    for (std::size_t i = 0; i < order.size(); ++i) {
      if (order[i] >= 0 && static_cast<std::size_t>(order[i]) < positions.size()) {
        positions[static_cast<std::size_t>(order[i])] = static_cast<std::int32_t>(i);
      }
    }
    functionCheck check(graph, map, order, function, positions);
    check.ComputeLiveness();
    if (!optimized) {
      if (Error err = check.CrossCheck(liveness, baseOf)) return err;
    }
    if (Error err = check.CheckNoVersionInterference()) return err;
  }
  return nullptr;
}

}  // namespace holvet::ssa
