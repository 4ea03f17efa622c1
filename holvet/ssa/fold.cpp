// Constant folding through the driver's folder, constant-branch pruning with the dead block set,
// jump elimination after destruction, and their three self-checks.
#include <algorithm>

#include "holvet/ssa/optimize.h"
#include "ostel/support/format.h"

namespace holvet::ssa {

using ostel::support::Format;
using ostel::support::NewError;
using qi::Operation;

// Maps each temporary that holds a known scalar literal to the instruction that copies the literal
// into it. The single-definition test is what lets a reader of the map use the literal at any use
// of the name; with a second definition the value would depend on the path taken. Storing the
// instruction keeps both its literal (Arg1) and its optional label (Arg2) within reach.
LiteralTemporaries literalTemporaries(FunctionOrder blocks, const BlockInstructionMap& map,
                                      const TemporaryDefinitions& definitions) {
  LiteralTemporaries literals;
  for (std::int64_t block : blocks) {
    for (const qi::Instruction* instruction : map.Of(block)) {
      const qi::Quadruple& q = instruction->Quadruple;
      if (q.Operation != Operation::CopyLiteral || !IsPlainTemporary(q.Result) || !IsScalarType(q.Result->DataType) ||
          !IsPresent(q.Arg1) || q.Arg1->Variant != qi::Variant::Literal || !definitions.Once(q.Result->Name)) {
        continue;
      }
      literals[q.Result->Name] = instruction;
    }
  }
  return literals;
}

namespace {

// Selects operations by the numeric order of the enumeration, so renumbering it changes what is
// folded: code 13 is accepted, 14 is not unless it is Cast, 20 is. The counters in foldConstants
// split the same ranges and have to change together with these.
bool Folds(Operation operation) {
  const auto code = static_cast<int>(operation);
  return (code >= 1 && code <= 13) || (code >= 19 && code <= 21) || operation == Operation::Cast;
}

// The literal a conditional jump's condition holds, when the condition is a literal temporary.
const qi::Address* ConstantCondition(const qi::Instruction& instruction, const LiteralTemporaries& literals) {
  const qi::Quadruple& q = instruction.Quadruple;
  if (!IsConditionalJump(q.Operation) || !IsPlainTemporary(q.Arg1)) return nullptr;
  auto found = literals.find(q.Arg1->Name);
  // Never a null literal for a name that is found, since literalTemporaries records only copies
  // whose Arg1 is a present literal.
  return found == literals.end() ? nullptr : found->second->Quadruple.Arg1;
}

}  // namespace

// Null stands for an absent address, a non-literal one or a literal without text, and callers take
// it as "no label to compare". The text is borrowed from the address.
const std::string* LabelText(const qi::Address* address) {
  return address && address->Variant == qi::Variant::Literal ? address->Value.get().Text() : nullptr;
}

// Decides whether an instruction could be computed now, without changing it. If t1 holds 2 and t2
// holds 3, an arithmetic instruction giving t3 from t1 and t2 yields the operands {2, 3} and the
// result t3. One operand that is not a known literal temporary rejects the whole instruction.
std::optional<FoldingCandidate> constantFoldingCandidate(const qi::Instruction& instruction,
                                                         const LiteralTemporaries& literals,
                                                         const TemporaryDefinitions& definitions) {
  const qi::Quadruple& q = instruction.Quadruple;
  // The result must have a single definition too, because foldConstants enters it among the
  // literals after folding.
  if (!Folds(q.Operation) || !IsPlainTemporary(q.Result) || !IsScalarType(q.Result->DataType) ||
      !definitions.Once(q.Result->Name)) {
    return std::nullopt;
  }
  FoldingCandidate candidate;
  candidate.Result = q.Result;
  // Arg1 comes before Arg2, an order that operations such as subtraction depend on. An absent
  // operand is skipped, so a unary operation ends up with one entry.
  for (const qi::Address* operand : {q.Arg1, q.Arg2}) {
    if (!IsPresent(operand)) continue;
    if (!IsPlainTemporary(operand)) return std::nullopt;
    auto found = literals.find(operand->Name);
    if (found == literals.end()) return std::nullopt;
    const qi::Quadruple& copy = found->second->Quadruple;
    candidate.Operands.push_back(copy.Arg1);
    // The first operand whose copy carries a label supplies it; a label on the second is used only
    // if the first has none.
    if (!candidate.Label && IsPresent(copy.Arg2)) candidate.Label = copy.Arg2;
  }
  if (candidate.Operands.empty()) return std::nullopt;
  return candidate;
}

// Folds function by function in a single walk over the blocks. Each folded result joins the
// literals at once, so chains collapse in the same walk: with t1 = 2 and t2 = 3, a sum t3 becomes
// 5, and a later product of t3 and t1 becomes 10. An instruction visited before its operand is
// folded stays as it is for this run.
void foldConstants(const Dominance& dominance, const Versioning& versioning, BlockInstructionMap& map,
                   const ConstantFolder& folder, qi::Arena& memory, OptimizationResult& statistics) {
  ForEachFunction(versioning, dominance, [&](std::string_view, FunctionOrder blocks) -> Error {
    const TemporaryDefinitions definitions(blocks, map);
    LiteralTemporaries literals = literalTemporaries(blocks, map, definitions);
    for (std::int64_t block : blocks) {
      for (qi::Instruction* instruction : map.Of(block)) {
        std::optional<FoldingCandidate> candidate = constantFoldingCandidate(*instruction, literals, definitions);
        if (!candidate) continue;
        // Saved before the quadruple is overwritten, since the counters below depend on the old
        // operation.
        const Operation operation = instruction->Quadruple.Operation;
        auto [value, usable] = folder.Fold(operation, candidate->Operands, candidate->Result->DataType);
        // The folder may decline a computation; the instruction then stays as written and is not
        // counted.
        if (!usable) continue;
        // Typed by the result and not by the operands, which can differ, as in a cast.
        const qi::Address* literal = qi::NewLiteralAddress(memory, candidate->Result->DataType, std::move(value));
        // The label is copied so that two instructions never share one operand record, which a
        // later pass may overwrite in place. The shared empty address is exempt because no pass
        // writes it.
        const qi::Address* label = candidate->Label ? MirrorAddress(memory, candidate->Label) : qi::EmptyAddress();
        // Overwriting in place keeps the instruction's position and every pointer to it valid,
        // including the one stored in the literals.
        instruction->Quadruple = qi::Quadruple{literal, label, candidate->Result, Operation::CopyLiteral};
        instruction->InternalLabels = {};
        literals[candidate->Result->Name] = instruction;
        ++statistics.ConstantsFolded;
        const auto code = static_cast<int>(operation);
        // Folds has already limited the codes, so 1 to 7 land here, 8 to 13 in the next case, and
        // the last case receives only 19 to 21.
        if (code <= 7) {
          ++statistics.ArithmeticConstantsFolded;
        } else if (code <= 13) {
          ++statistics.ComparisonConstantsFolded;
        } else if (operation == Operation::Cast) {
          ++statistics.CastConstantsFolded;
        } else {
          ++statistics.LogicalConstantsFolded;
        }
      }
    }
    // Runs after the walk because folding removes reads of operand temporaries, whose literal
    // copies may now have no use left.
    eliminateDeadInstructions(blocks, map, statistics);
    return nullptr;
  });
}

// ---- Constant branches --------------------------------------------------------------------------

std::optional<BranchOutcome> constantBranchOutcome(const qi::Instruction& instruction,
                                                   const LiteralTemporaries& literals) {
  const qi::Address* literal = ConstantCondition(instruction, literals);
  if (!literal) return std::nullopt;
  // A literal that is not a boolean leaves the branch undecided here;
  // verifyConditionalBranchPreconditions reports it as an error.
  const bool* value = std::get_if<bool>(&literal->Value.get().data);
  if (!value) return std::nullopt;
  // JumpNotEqual jumps when its condition is false, so the value is inverted: false means taken.
  // The other conditional jumps are taken on true.
  const bool taken = instruction.Quadruple.Operation == Operation::JumpNotEqual ? !*value : *value;
  return BranchOutcome{taken};
}

// Tells the jump target from the fall-through by asking which successor carries the label. With
// successors 4 and 7 and the label on 7, the first round fails on 4 and the second returns 7 as
// labelled and 4 as other. If both carry it, the first argument wins; if neither does, there is no
// answer.
std::optional<SplitSuccessors> splitBranchSuccessors(const cfg::ControlFlowGraph& graph, std::int64_t first,
                                                     std::int64_t second, std::string_view label) {
  for (auto [one, other] : {std::pair{first, second}, std::pair{second, first}}) {
    const cfg::BasicBlock* block = graph.BasicBlock(one);
    if (!block) continue;
    const std::vector<std::string> labels = block->Labels();
    if (std::find(labels.begin(), labels.end(), label) != labels.end()) return SplitSuccessors{one, other};
  }
  return std::nullopt;
}

namespace {

// The successor a block's last instruction, a decided conditional jump, leaves live.
std::optional<std::int64_t> liveSuccessorOfBlock(const cfg::ControlFlowGraph& graph, std::int64_t block,
                                                 const InstructionSequence& instructions,
                                                 const LiteralTemporaries& literals) {
  if (instructions.empty()) return std::nullopt;
  const qi::Instruction& last = *instructions.back();
  std::optional<BranchOutcome> outcome = constantBranchOutcome(last, literals);
  const std::string* label = LabelText(last.Quadruple.Result);
  const cfg::BasicBlock* basic = graph.BasicBlock(block);
  // The split needs exactly two successors; with any other number the branch is left alone.
  if (!outcome || !label || !basic || basic->Successors().size() != 2) return std::nullopt;
  std::optional<SplitSuccessors> split =
      splitBranchSuccessors(graph, basic->Successors()[0], basic->Successors()[1], *label);
  if (!split) return std::nullopt;
  return outcome->Taken ? split->Labelled : split->Other;
}

// The jump becomes unconditional when the live successor carries its label; otherwise the live
// successor is the one the block falls into, and the jump goes.
void rewriteResolvedBranch(const cfg::ControlFlowGraph& graph, std::int64_t block, std::int64_t live,
                           BlockInstructionMap& map) {
  InstructionSequence* instructions = map.Find(block);
  const cfg::BasicBlock* successor = graph.BasicBlock(live);
  // Checked before back(), which needs a non-empty sequence.
  if (!instructions || instructions->empty() || !successor) return;
  qi::Instruction* jump = instructions->back();
  const std::string* label = LabelText(jump->Quadruple.Result);
  if (!label) return;
  const std::vector<std::string> labels = successor->Labels();
  if (std::find(labels.begin(), labels.end(), *label) != labels.end()) {
    // The label stays in Result, so only the operation and the condition change. Dropping the
    // condition also removes a read of its temporary, which may leave the literal copy dead.
    jump->Quadruple.Operation = Operation::Jump;
    jump->Quadruple.Arg1 = qi::EmptyAddress();
  } else {
    instructions->pop_back();
  }
}

}  // namespace

// Works in a fixed order: decide the branches, find what remains reachable, then rewrite. The
// graph itself is never edited, so its successor lists still show the edges that a decided branch
// no longer takes; the dead flags and the map carry the result onwards.
void pruneConstantBranches(const cfg::ControlFlowGraph& graph, const Dominance& dominance,
                           const Versioning& versioning, BlockInstructionMap& map, std::vector<bool>& dead,
                           OptimizationResult& statistics) {
  ForEachFunction(versioning, dominance, [&](std::string_view, FunctionOrder blocks) -> Error {
    const TemporaryDefinitions definitions(blocks, map);
    const LiteralTemporaries literals = literalTemporaries(blocks, map, definitions);
    std::unordered_map<std::int64_t, std::int64_t> resolved;
    for (std::int64_t block : blocks) {
      if (auto live = liveSuccessorOfBlock(graph, block, map.Of(block), literals)) resolved[block] = *live;
    }
    // Reachability from the entry over the executable successors.
    std::unordered_map<std::int64_t, bool> reached;
    // The first block of the order is taken as the entry, so the order must not be empty.
    std::vector<std::int64_t> stack = {blocks.front()};
    reached[blocks.front()] = true;
    while (!stack.empty()) {
      const std::int64_t block = stack.back();
      stack.pop_back();
      auto push = [&](std::int64_t successor) {
        // Emplace succeeds only on the first visit, so a block is stacked once and loops in the
        // graph end.
        if (reached.emplace(successor, true).second) stack.push_back(successor);
      };
      // A decided branch follows only its live edge. If block 0 branches to 1 and 2 and always
      // goes to 2, block 1 is reached only when some other reached block leads to it.
      if (auto found = resolved.find(block); found != resolved.end()) {
        push(found->second);
      } else if (const cfg::BasicBlock* basic = graph.BasicBlock(block)) {
        for (std::int64_t successor : basic->Successors()) push(successor);
      }
    }
    std::vector<std::int64_t> live, unreached;
    for (std::int64_t block : blocks) {
      if (!reached.contains(block)) {
        unreached.push_back(block);
        // The vector is indexed by block id and never grown here; flags are only set, so marks
        // from other functions stay.
        if (block >= 0 && static_cast<std::size_t>(block) < dead.size()) dead[static_cast<std::size_t>(block)] = true;
        continue;
      }
      live.push_back(block);
      if (auto found = resolved.find(block); found != resolved.end()) {
        rewriteResolvedBranch(graph, block, found->second, map);
        ++statistics.ConstantBranchesResolved;
      }
    }
    statistics.DeadBlocksEliminated += static_cast<std::int64_t>(blocks.size() - live.size());
    // Comes after the rewriting, so conditions that are no longer read do not count as uses.
    // Reached and unreached blocks are passed separately.
    eliminateDeadInstructions(live, map, statistics, unreached);
    return nullptr;
  });
}

// Drops an unconditional jump whose target is the code that follows anyway. Blocks without
// instructions are left out first, since they emit nothing: if block 2 is empty, a jump at the end
// of block 1 to a label of block 3 is redundant.
void eliminateRedundantJumps(const cfg::ControlFlowGraph& graph, BlockInstructionMap& out,
                             OptimizationResult& statistics) {
  std::vector<const cfg::BasicBlock*> blocks;
  for (const cfg::BasicBlock* block : graph.Blocks()) {
    const InstructionSequence* instructions = out.Find(block->Id());
    if (instructions && !instructions->empty()) blocks.push_back(block);
  }
  // Written as i + 1 < size because size - 1 would wrap around for an empty list. The last block
  // has no follower, so its jump stays.
  for (std::size_t i = 0; i + 1 < blocks.size(); ++i) {
    InstructionSequence& instructions = *out.Find(blocks[i]->Id());
    const qi::Instruction* last = instructions.back();
    const std::string* label = LabelText(last->Quadruple.Result);
    if (last->Quadruple.Operation != Operation::Jump || !label) continue;
    const std::vector<std::string> next = blocks[i + 1]->Labels();
    if (std::find(next.begin(), next.end(), *label) == next.end()) continue;
    // Removes at most one instruction, and only from the current block, so the next block is still
    // non-empty when its turn comes.
    instructions.pop_back();
    ++statistics.RedundantJumpsEliminated;
  }
}

// ---- Self-checks ----------------------------------------------------------------------------------

Error verifyConstantFoldingPreconditions(const Dominance& dominance, const Versioning& versioning,
                                         const BlockInstructionMap& map) {
  return ForEachFunction(versioning, dominance, [&](std::string_view function, FunctionOrder blocks) -> Error {
    const TemporaryDefinitions definitions(blocks, map);
    // Gathered as in foldConstants but not extended by folding, so the check covers the candidates
    // that are ready before the first fold.
    const LiteralTemporaries literals = literalTemporaries(blocks, map, definitions);
    for (std::int64_t block : blocks) {
      for (const qi::Instruction* instruction : map.Of(block)) {
        std::optional<FoldingCandidate> candidate = constantFoldingCandidate(*instruction, literals, definitions);
        if (!candidate) continue;
        const std::string operation = qi::String(instruction->Quadruple.Operation);
        for (const qi::Address* operand : candidate->Operands) {
          // Repeats the condition literalTemporaries puts on Arg1, so a change to that filter
          // shows up here as an error.
          if (!operand || operand->Variant != qi::Variant::Literal) {
            return NewError(Format("ssa constant-folding precondition failed in function %q: operation %s has a "
                                   "non-literal constant operand",
                                   function, operation));
          }
          // An address can be a literal and still hold no value, which would give the folder
          // nothing to compute with.
          if (operand->Value.get().IsNil()) {
            return NewError(Format("ssa constant-folding precondition failed in function %q: operation %s has a "
                                   "literal operand with no value",
                                   function, operation));
          }
        }
      }
    }
    return nullptr;
  });
}

Error verifyConditionalBranchPreconditions(const Dominance& dominance, const Versioning& versioning,
                                           const BlockInstructionMap& map) {
  return ForEachFunction(versioning, dominance, [&](std::string_view function, FunctionOrder blocks) -> Error {
    const TemporaryDefinitions definitions(blocks, map);
    const LiteralTemporaries literals = literalTemporaries(blocks, map, definitions);
    for (std::int64_t block : blocks) {
      for (const qi::Instruction* instruction : map.Of(block)) {
        const qi::Address* literal = ConstantCondition(*instruction, literals);
        // A null literal means no constant condition, which is fine, and so is a boolean. A
        // condition temporary holding an integer such as 1 is reported.
        if (!literal || std::holds_alternative<bool>(literal->Value.get().data)) continue;
        return NewError(Format("ssa conditional-branch precondition failed in function %q: branch %s has a constant "
                               "condition that is not a boolean",
                               function, qi::String(instruction->Quadruple.Operation)));
      }
    }
    return nullptr;
  });
}

// Collects labels over the whole graph before looking at any jump, so forward jumps find their
// targets. Blocks that are erased or empty contribute no labels, hence a jump to one of them is an
// error unless another block with instructions carries the same label.
Error verifyResolvedControlFlow(const cfg::ControlFlowGraph& graph, const BlockInstructionMap& out) {
  std::unordered_map<std::string, bool> labels;
  for (const cfg::BasicBlock* block : graph.Blocks()) {
    const InstructionSequence* instructions = out.Find(block->Id());
    if (!instructions || instructions->empty()) continue;
    for (std::string& label : block->Labels()) labels[std::move(label)] = true;
  }
  for (const cfg::BasicBlock* block : graph.Blocks()) {
    for (const qi::Instruction* instruction : out.Of(block->Id())) {
      const qi::Quadruple& q = instruction->Quadruple;
      if (q.Operation != Operation::Jump && !IsConditionalJump(q.Operation)) continue;
      const std::string* label = LabelText(q.Result);
      // A jump whose result holds no label text is passed over, not reported.
      if (!label || labels.contains(*label)) continue;
      return NewError(Format("ssa conditional-branch resolution self-check failed in function %q block %d: jump "
                             "targets removed label %q",
                             block->FunctionName(), block->Id(), *label));
    }
  }
  return nullptr;
}

}  // namespace holvet::ssa
