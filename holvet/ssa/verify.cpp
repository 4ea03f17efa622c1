// The checks of SSA construction: versioned variables are safe to version, and the renamed form
// has the SSA properties in every function.
#include <algorithm>

#include "holvet/cfg/dominators.h"
#include "holvet/ssa/form.h"
#include "ostel/support/format.h"

namespace holvet::ssa {

using ostel::support::Format;
using ostel::support::NewError;
using qi::Operation;
using qi::Variant;

namespace {

bool Versionable(const NameIndex& versionable, const qi::Address* address) {
  return address && !address->Name.empty() && versionable.Find(address->Name) >= 0;
}

Error checkNoAddressEscape(std::string_view functionName, const NameIndex& versionable, const qi::Address* address) {
  if (!Versionable(versionable, address) || address->Modifier != qi::MemoryModifier::Address) return nullptr;
  return NewError(Format(
      "ssa versionable-safety self-check failed in function %q: versioned variable %q has its address taken, which "
      "the exclusion must have removed before versioning",
      functionName, address->Name));
}

Error flagDisallowedWrite(std::string_view functionName, const NameIndex& versionable, const qi::Address* address,
                          Operation operation) {
  if (!Versionable(versionable, address)) return nullptr;
  if (address->Variant != Variant::Parameter && address->Variant != Variant::Variable) return nullptr;
  return NewError(Format(
      "ssa versionable-safety self-check failed in function %q: versioned variable %q is written by operation %d, "
      "not a whole-variable store, which the exclusion must have removed before versioning",
      functionName, address->Name, static_cast<std::int64_t>(operation)));
}

Error checkOnlyStoreWrites(std::string_view functionName, const NameIndex& versionable, const qi::Quadruple& q) {
  switch (q.Operation) {
    case Operation::BitSetOne:
    case Operation::BitSetRange:
      return flagDisallowedWrite(functionName, versionable, q.Arg1, q.Operation);
    case Operation::StoreVariable:
      return nullptr;
    default:
      return flagDisallowedWrite(functionName, versionable, q.Result, q.Operation);
  }
}

}  // namespace

Error checkFunctionVersionableSafety(std::string_view functionName, const cfg::BlockList& blocks,
                                     const NameSet& names) {
  NameIndex versionable;
  for (const std::string& name : names) versionable.Intern(name);
  for (const cfg::BasicBlock* block : blocks) {
    for (const qi::Instruction* instruction : block->Instructions()) {
      const qi::Quadruple& q = instruction->Quadruple;
      for (const qi::Address* operand : {q.Arg1, q.Arg2, q.Result}) {
        if (Error err = checkNoAddressEscape(functionName, versionable, operand)) return err;
      }
      if (Error err = checkOnlyStoreWrites(functionName, versionable, q)) return err;
    }
  }
  return nullptr;
}

Error verifyVersionableSafety(const Versioning& versioning) {
  for (const Versioning::Function& function : versioning.Functions()) {
    if (function.Versionable.empty()) continue;
    if (Error err = checkFunctionVersionableSafety(function.Name, *function.Blocks, function.Versionable)) return err;
  }
  return nullptr;
}

// ---- The form -----------------------------------------------------------------------------------

namespace {

struct definitionSite {
  std::int64_t Block = -1;
  // Defined by an instruction of the form rather than on entry (a parameter's version 0).
  bool ByInstruction = false;
};

// The checks of one function over its reachable blocks. The versioned names met are interned, so
// that each check keeps its facts by id.
class functionForm {
 public:
  functionForm(const cfg::ControlFlowGraph& graph, const Dominance& dominance, const BlockInstructionMap& map,
               std::string_view functionName)
      : graph_(graph), dominance_(dominance), map_(map), function_(functionName) {}

  Error Verify(const std::vector<std::int64_t>& order) {
    if (order.empty()) return nullptr;
    if (Error err = collectDefinitionSites(order)) return err;
    for (std::int64_t block : order) {
      const InstructionSequence& instructions = map_.Of(block);
      if (Error err = verifyPhiArity(block, instructions)) return err;
      if (Error err = verifyUses(block, instructions)) return err;
    }
    return nullptr;
  }

 private:
  // The id of a versioned name, made when new.
  std::int32_t idOf(std::string_view name) {
    const std::int32_t id = names_.Intern(name);
    if (static_cast<std::size_t>(id) >= sites_.size()) {
      sites_.resize(names_.Size());
      seen_.resize(names_.Size(), 0);
    }
    return id;
  }

  // collectDefinitionSites. A parameter's version 0 that no instruction defines has the entry as
  // its site (seedParameterEntryVersions): the use checks give it that site when they meet it as a
  // parameter, which spares a walk over every operand here; only a use that finds no site at all
  // has the walk made, once, to learn whether a parameter operand elsewhere gives its name one.
  Error collectDefinitionSites(const std::vector<std::int64_t>& order) {
    for (std::int64_t block : order) {
      for (const qi::Instruction* instruction : map_.Of(block)) {
        auto name = definedVersion(*instruction);
        if (!name) continue;
        definitionSite& site = sites_[static_cast<std::size_t>(idOf(*name))];
        if (site.Block >= 0) {
          return NewError(Format("ssa verifier failed in function %q: versioned value %q is defined in block %d and "
                                 "again in block %d",
                                 function_, *name, site.Block, block));
        }
        site = {block, true};
      }
    }
    order_ = &order;
    entrySite_ = {order.front(), false};
    return nullptr;
  }

  static bool IsEntryVersion(const qi::Address* address) {
    if (!address || address->Variant != Variant::Parameter) return false;
    auto split = splitVersionedName(address->Name);
    return split && split->Version == 0;
  }

  // seedParameterEntryVersions: the names of the parameters' entry versions met anywhere in the
  // function's reachable blocks.
  const NameIndex& entryVersions() {
    if (seeded_) return entryVersions_;
    seeded_ = true;
    auto seed = [&](const qi::Address* address) {
      if (IsEntryVersion(address)) entryVersions_.Intern(address->Name);
    };
    for (std::int64_t block : *order_) {
      for (const qi::Instruction* instruction : map_.Of(block)) {
        const qi::Quadruple& q = instruction->Quadruple;
        for (const qi::Address* operand : {q.Arg1, q.Arg2, q.Result}) seed(operand);
        for (const qi::PhiOperand& input : instruction->PhiInputs) seed(input.Value);
      }
    }
    return entryVersions_;
  }

  // The site of a versioned operand: the instruction that defines it, or the entry for a
  // parameter's version 0; none for a version never defined.
  const definitionSite* siteOf(const qi::Address* address, std::int32_t id) {
    if (id >= 0 && sites_[static_cast<std::size_t>(id)].Block >= 0) return &sites_[static_cast<std::size_t>(id)];
    if (IsEntryVersion(address) || entryVersions().Find(address->Name) >= 0) return &entrySite_;
    return nullptr;
  }

  Error verifyPhiArity(std::int64_t block, const InstructionSequence& instructions) {
    std::vector<std::int64_t> predecessors;
    bool known = false;
    for (const qi::Instruction* instruction : instructions) {
      if (instruction->Quadruple.Operation != Operation::Phi) continue;
      if (!known) {
        predecessors = sortedPredecessors(graph_, block);
        known = true;
      }
      const std::string& name = instruction->Quadruple.Result->Name;
      const auto& inputs = instruction->PhiInputs;
      if (inputs.size() != predecessors.size()) {
        return NewError(Format("ssa verifier failed in function %q: φ for %q in block %d has %d inputs but the block "
                               "has %d predecessors",
                               function_, name, block, static_cast<std::int64_t>(inputs.size()),
                               static_cast<std::int64_t>(predecessors.size())));
      }
      std::vector<bool> named(predecessors.size(), false);
      for (const qi::PhiOperand& input : inputs) {
        auto at = std::lower_bound(predecessors.begin(), predecessors.end(), input.Predecessor);
        const auto index = static_cast<std::size_t>(at - predecessors.begin());
        if (at == predecessors.end() || *at != input.Predecessor || named[index]) {
          return NewError(Format("ssa verifier failed in function %q: φ for %q in block %d names predecessor %d, "
                                 "which is not a distinct predecessor of the block",
                                 function_, name, block, input.Predecessor));
        }
        named[index] = true;
      }
    }
    return nullptr;
  }

  // verifyUseDominance, then verifyNoUseBeforeDefinition, in one walk over the block that looks
  // each operand up once: the first failure of the first check is reported before any of the
  // second, as the two walks one after the other would.
  Error verifyUses(std::int64_t block, const InstructionSequence& instructions) {
    ++stamp_;
    Error dominance, order;
    // checkUseDominated: the use's version has a site that dominates the block the use reaches.
    auto dominated = [&](const qi::Address* address, std::int64_t useBlock, std::int32_t id) {
      if (dominance) return;
      const std::string& name = address->Name;
      const definitionSite* found = siteOf(address, id);
      if (!found) {
        dominance = NewError(
            Format("ssa verifier failed in function %q: versioned value %q is used but never defined", function_, name));
        return;
      }
      const std::int64_t site = found->Block;
      if (!dominance_.Dominates(site, useBlock)) {
        dominance = NewError(Format("ssa verifier failed in function %q: definition of %q in block %d does not "
                                    "dominate its use reaching block %d",
                                    function_, name, site, useBlock));
      }
    };
    // checkDefinedBefore: a version this block's instructions define is not read before it.
    auto definedBefore = [&](const qi::Address* address, std::int32_t id) {
      if (order || id < 0) return;
      const definitionSite& site = sites_[static_cast<std::size_t>(id)];
      if (!site.ByInstruction || site.Block != block || seen_[static_cast<std::size_t>(id)] == stamp_) return;
      order = NewError(Format(
          "ssa verifier failed in function %q: versioned value %q is used in block %d before its definition in the "
          "same block",
          function_, address->Name, block));
    };
    auto use = [&](const qi::Address* address) {
      if (!versionedOperandName(address)) return;
      const std::int32_t id = names_.Find(address->Name);
      dominated(address, block, id);
      definedBefore(address, id);
    };
    for (const qi::Instruction* instruction : instructions) {
      const qi::Quadruple& q = instruction->Quadruple;
      switch (q.Operation) {
        case Operation::StoreVariable:
          use(q.Arg1);
          use(q.Arg2);
          break;
        case Operation::Phi:
          // A phi's inputs are uses in their predecessors, where only dominance applies.
          for (const qi::PhiOperand& input : instruction->PhiInputs) {
            if (versionedOperandName(input.Value)) dominated(input.Value, input.Predecessor, names_.Find(input.Value->Name));
          }
          break;
        default:
          use(q.Arg1);
          use(q.Arg2);
          use(q.Result);
          break;
      }
      if (auto defined = definedVersion(*instruction)) {
        if (const std::int32_t id = names_.Find(*defined); id >= 0) seen_[static_cast<std::size_t>(id)] = stamp_;
      }
      if (dominance) break;
    }
    return dominance ? dominance : order;
  }

  const cfg::ControlFlowGraph& graph_;
  const Dominance& dominance_;
  const BlockInstructionMap& map_;
  std::string_view function_;
  NameIndex names_;
  std::vector<definitionSite> sites_;
  const std::vector<std::int64_t>* order_ = nullptr;
  definitionSite entrySite_{-1, false};
  bool seeded_ = false;
  NameIndex entryVersions_;
  std::vector<std::uint32_t> seen_;
  std::uint32_t stamp_ = 0;
};

}  // namespace

Error verifyForm(const cfg::ControlFlowGraph& graph, const Dominance& dominance, const BlockInstructionMap& map) {
  for (const std::string& name : cfg::FunctionNames(graph)) {
    functionForm form(graph, dominance, map, name);
    if (Error err = form.Verify(dominance.ReversePostorder(name))) return err;
  }
  return nullptr;
}

}  // namespace holvet::ssa
