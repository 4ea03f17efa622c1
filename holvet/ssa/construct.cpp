// SSA construction: pruned phi placement over the iterated dominance frontier, the block forms
// made of copies of the input's instructions, and renaming along the dominator tree.
#include <algorithm>
#include <set>

#include "holvet/ssa/form.h"

namespace holvet::ssa {

using qi::Operation;
using qi::Variant;

namespace {

// Marks on blocks, cleared for each use by a new stamp rather than a walk over the table.
class BlockMarks {
 public:
  explicit BlockMarks(std::size_t blocks) : stamp_(blocks, 0) {}
  void Next() { ++current_; }
  // Marks the block; false when it was marked already.
  bool Mark(std::int64_t block) {
    auto& stamp = stamp_[static_cast<std::size_t>(block)];
    if (stamp == current_) return false;
    stamp = current_;
    return true;
  }

 private:
  std::vector<std::uint32_t> stamp_;
  std::uint32_t current_ = 0;
};

// The frontier walk with the caller's marks and lists, so that one placement reuses them for
// every variable.
void FrontierOf(const Dominance& dominance, std::span<const std::int64_t> blocks, BlockMarks& marks,
                std::vector<std::int64_t>& worklist, std::vector<std::int64_t>& result) {
  marks.Next();
  result.clear();
  worklist.assign(blocks.begin(), blocks.end());
  while (!worklist.empty()) {
    const std::int64_t block = worklist.back();
    worklist.pop_back();
    for (std::int64_t f : dominance.DominanceFrontier(block)) {
      if (f < 0 || !marks.Mark(f)) continue;
      result.push_back(f);
      worklist.push_back(f);
    }
  }
  std::sort(result.begin(), result.end());
}

}  // namespace

std::vector<std::int64_t> sortedPredecessors(const cfg::ControlFlowGraph& graph, std::int64_t block) {
  const cfg::BasicBlock* found = graph.BasicBlock(block);
  if (!found) return {};
  std::vector<std::int64_t> ids(found->Predecessors().begin(), found->Predecessors().end());
  std::sort(ids.begin(), ids.end());
  // A predecessor that ends in a conditional jump to the block it also falls into is one edge for
  // a phi: one input per predecessor.
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

std::vector<std::int64_t> iteratedDominanceFrontier(const Dominance& dominance, std::span<const std::int64_t> blocks) {
  std::vector<std::int64_t> worklist(blocks.begin(), blocks.end());
  std::set<std::int64_t> result;
  while (!worklist.empty()) {
    const std::int64_t block = worklist.back();
    worklist.pop_back();
    for (std::int64_t f : dominance.DominanceFrontier(block)) {
      if (result.insert(f).second) worklist.push_back(f);
    }
  }
  return {result.begin(), result.end()};
}

qi::Address* MirrorAddress(qi::Arena& memory, const qi::Address* address) {
  if (address == nullptr || address == qi::EmptyAddress()) return const_cast<qi::Address*>(address);
  if (address->Value.IsNil()) return memory.MakeAddress(*address);
  // A literal's value goes into the slot beside its copy, as the arena lays literals out.
  qi::Address* copy = memory.MakeLiteralAddress(address->Value.get());
  copy->Name = address->Name;
  copy->DataType = address->DataType;
  copy->Projection = address->Projection;
  copy->DepthDifference = address->DepthDifference;
  copy->Variant = address->Variant;
  copy->Mode = address->Mode;
  copy->Modifier = address->Modifier;
  copy->TemporaryNumber = address->TemporaryNumber;
  return copy;
}

qi::Instruction* mirrorInstruction(const qi::Instruction& instruction, qi::Arena& memory) {
  qi::Instruction* copy = memory.MakeInstruction(instruction);
  qi::Quadruple& q = copy->Quadruple;
  q.Arg1 = MirrorAddress(memory, q.Arg1);
  q.Arg2 = MirrorAddress(memory, q.Arg2);
  q.Result = MirrorAddress(memory, q.Result);
  if (!copy->PhiInputs.empty()) {
    for (std::size_t i = 0; i < copy->PhiInputs.size(); ++i) {
      copy->PhiInputs[i].Value = MirrorAddress(memory, copy->PhiInputs[i].Value);
    }
  }
  return copy;
}

qi::Instruction* buildPhi(const cfg::ControlFlowGraph& graph, std::int64_t block, const qi::Address& address,
                          qi::Arena& memory) {
  qi::Instruction* phi = memory.MakeInstruction();
  phi->Quadruple.Operation = Operation::Phi;
  phi->Quadruple.Result = MirrorAddress(memory, &address);
  phi->TokenStreamIndex = -1;
  std::vector<qi::PhiOperand> inputs;
  for (std::int64_t predecessor : sortedPredecessors(graph, block)) {
    inputs.push_back({predecessor, MirrorAddress(memory, &address)});
  }
  phi->PhiInputs = std::move(inputs);
  return phi;
}

PhiPlacement placePrunedPhis(const cfg::ControlFlowGraph& graph, const Dominance& dominance,
                             const dataflow::LivenessResult& liveness, const Versioning& versioning,
                             qi::Arena& memory) {
  const auto blockCount = static_cast<std::size_t>(graph.BlockCount());
  PhiPlacement phis(blockCount);
  BlockMarks marks(blockCount);
  std::vector<std::int64_t> worklist, frontier;
  struct stored {
    const qi::Address* first = nullptr;
    std::vector<std::int64_t> blocks;
  };
  for (const Versioning::Function& function : versioning.Functions()) {
    if (function.Versionable.empty()) continue;
    // By id, which is ascending name order: each block's phis stand in ascending variable order.
    std::vector<stored> stores(function.Ids.Size());
    for (const cfg::BasicBlock* block : *function.Blocks) {
      for (const qi::Instruction* instruction : block->Instructions()) {
        const qi::Quadruple& q = instruction->Quadruple;
        if (q.Operation != Operation::StoreVariable || !IsNamedParameterOrVariable(q.Result)) continue;
        const std::int32_t id = function.IdOf(q.Result->Name);
        if (id < 0) continue;
        stored& variable = stores[static_cast<std::size_t>(id)];
        if (!variable.first) variable.first = q.Result;
        if (variable.blocks.empty() || variable.blocks.back() != block->Id()) variable.blocks.push_back(block->Id());
      }
    }
    for (std::size_t id = 0; id < stores.size(); ++id) {
      const stored& variable = stores[id];
      if (!variable.first) continue;
      FrontierOf(dominance, variable.blocks, marks, worklist, frontier);
      for (std::int64_t block : frontier) {
        if (!liveness.IsLiveIn(block, function.Ids.Text(static_cast<std::int32_t>(id)))) continue;
        phis[static_cast<std::size_t>(block)].push_back(buildPhi(graph, block, *variable.first, memory));
      }
    }
  }
  return phis;
}

InstructionSequence blockForm(const cfg::BasicBlock& block, std::span<qi::Instruction* const> phis,
                              qi::Arena& memory) {
  const auto instructions = block.Instructions();
  InstructionSequence form;
  form.reserve(instructions.size() + phis.size());
  std::size_t next = 0;
  if (!phis.empty() && !instructions.empty() && instructions.front()->Quadruple.Operation == Operation::BranchTarget) {
    form.push_back(mirrorInstruction(*instructions.front(), memory));
    next = 1;
  }
  form.insert(form.end(), phis.begin(), phis.end());
  for (; next < instructions.size(); ++next) form.push_back(mirrorInstruction(*instructions[next], memory));
  return form;
}

BlockInstructionMap buildBlockInstructions(const cfg::ControlFlowGraph& graph, const PhiPlacement& phis,
                                           qi::Arena& memory) {
  BlockInstructionMap map(static_cast<std::size_t>(graph.BlockCount()));
  for (const cfg::BasicBlock* block : graph.Blocks()) {
    const auto at = static_cast<std::size_t>(block->Id());
    std::span<qi::Instruction* const> placed;
    if (at < phis.size()) placed = phis[at];
    map.Entry(block->Id()) = blockForm(*block, placed, memory);
  }
  return map;
}

// ---- Renaming -----------------------------------------------------------------------------------

namespace {

// The versions of one function's variables while its dominator tree is walked.
class renamer {
 public:
  renamer(const cfg::ControlFlowGraph& graph, const Dominance& dominance, BlockInstructionMap& map,
          const Versioning::Function& function)
      : graph_(graph), dominance_(dominance), map_(map), ids_(function.Ids) {
    nextVersion_.assign(ids_.Size(), -1);
    stacks_.resize(ids_.Size());
  }

  void seedParameters(const cfg::BlockList& blocks) {
    for (const cfg::BasicBlock* block : blocks) {
      for (const qi::Instruction* instruction : block->Instructions()) {
        const qi::Quadruple& q = instruction->Quadruple;
        for (const qi::Address* operand : {q.Arg1, q.Arg2, q.Result}) {
          if (!operand || operand->Variant != Variant::Parameter || operand->Name.empty()) continue;
          const std::int32_t id = idOf(operand->Name);
          if (id < 0 || nextVersion_[static_cast<std::size_t>(id)] >= 0) continue;
          nextVersion_[static_cast<std::size_t>(id)] = 1;
          stacks_[static_cast<std::size_t>(id)].push_back(0);
        }
      }
    }
  }

  // Each block, the phi inputs its successors take from it and then its dominator-tree children
  // in ascending order, before the versions it pushed are popped. The walk keeps its own stack:
  // a long chain of blocks makes a deep tree.
  void renameFrom(std::int64_t entry) {
    struct frame {
      std::int64_t block;
      std::size_t child;
      std::size_t pushes;
    };
    std::vector<frame> frames;
    frames.push_back({entry, 0, pushed_.size()});
    renameBlock(entry);
    while (!frames.empty()) {
      const frame top = frames.back();
      const auto& children = dominance_.DomTreeChildren(top.block);
      if (top.child < children.size()) {
        frames.back().child++;
        const std::int64_t child = children[top.child];
        frames.push_back({child, 0, pushed_.size()});
        renameBlock(child);
        continue;
      }
      while (pushed_.size() > top.pushes) {
        stacks_[static_cast<std::size_t>(pushed_.back())].pop_back();
        pushed_.pop_back();
      }
      frames.pop_back();
    }
  }

 private:
  std::int32_t idOf(std::string_view name) const { return ids_.Find(name); }

  // Only operands the map's copies own are renamed; the shared empty address has no name.
  static qi::Address* owned(const qi::Address* address) { return const_cast<qi::Address*>(address); }

  void rename(const qi::Address* address, std::int64_t version) {
    qi::Address* target = owned(address);
    target->Name = VersionName(target->Name, version);
    // A version is a name of its own: the variable's number would tie it to its other versions.
    target->TemporaryNumber = 0;
  }

  std::int32_t versionable(const qi::Address* address) const {
    return IsNamedParameterOrVariable(address) ? idOf(address->Name) : -1;
  }

  void defineVersion(const qi::Address* address) {
    const std::int32_t id = versionable(address);
    if (id < 0) return;
    auto& next = nextVersion_[static_cast<std::size_t>(id)];
    const std::int64_t version = next < 0 ? 0 : next;
    next = version + 1;
    stacks_[static_cast<std::size_t>(id)].push_back(version);
    pushed_.push_back(id);
    rename(address, version);
  }

  void useVersion(const qi::Address* address) {
    const std::int32_t id = versionable(address);
    if (id < 0) return;
    const auto& stack = stacks_[static_cast<std::size_t>(id)];
    if (!stack.empty()) rename(address, stack.back());
  }

  void renameBlock(std::int64_t block) {
    if (InstructionSequence* sequence = map_.Find(block)) {
      for (qi::Instruction* instruction : *sequence) {
        const qi::Quadruple& q = instruction->Quadruple;
        switch (q.Operation) {
          case Operation::StoreVariable:
            useVersion(q.Arg1);
            useVersion(q.Arg2);
            defineVersion(q.Result);
            break;
          case Operation::Phi:
            defineVersion(q.Result);
            break;
          default:
            useVersion(q.Arg1);
            useVersion(q.Arg2);
            useVersion(q.Result);
            break;
        }
      }
    }
    fillSuccessorPhis(block);
  }

  // The phis of each successor read the versions that stand at the end of the block: every input
  // that names the block.
  void fillSuccessorPhis(std::int64_t predecessor) {
    const cfg::BasicBlock* block = graph_.BasicBlock(predecessor);
    if (!block) return;
    for (std::int64_t successor : block->Successors()) {
      InstructionSequence* sequence = map_.Find(successor);
      if (!sequence) continue;
      std::size_t at = 0;
      if (at < sequence->size() && (*sequence)[at]->Quadruple.Operation == Operation::BranchTarget) ++at;
      for (; at < sequence->size() && (*sequence)[at]->Quadruple.Operation == Operation::Phi; ++at) {
        for (const qi::PhiOperand& input : (*sequence)[at]->PhiInputs) {
          if (input.Predecessor == predecessor) useVersion(input.Value);
        }
      }
    }
  }

  const cfg::ControlFlowGraph& graph_;
  const Dominance& dominance_;
  BlockInstructionMap& map_;
  const NameIndex& ids_;
  // Per variable: the next version number (-1 for none yet) and the versions that stand.
  std::vector<std::int64_t> nextVersion_;
  std::vector<std::vector<std::int64_t>> stacks_;
  // The variables of every version pushed, in order, so each block pops its own.
  std::vector<std::int32_t> pushed_;
};

}  // namespace

void renameVersions(const cfg::ControlFlowGraph& graph, const Dominance& dominance, BlockInstructionMap& map,
                    const Versioning& versioning) {
  for (const Versioning::Function& function : versioning.Functions()) {
    const auto& order = dominance.ReversePostorder(function.Name);
    if (function.Blocks->empty() || order.empty() || function.Versionable.empty()) continue;
    renamer walk(graph, dominance, map, function);
    walk.seedParameters(*function.Blocks);
    walk.renameFrom(order.front());
  }
}

}  // namespace holvet::ssa
