// Register self-moves, compares whose flags the next compare replaces, consecutive stack-pointer
// adjustments, and callee-saved saves no function still needs.
#include <map>
#include <set>

#include "holvet/emitter/backend/aarch64/optimizer/internal.h"

namespace holvet::emitter::backend::aarch64::optimizer {

namespace {

using Op = OperationCode;

struct adjustment {
  Register reg = Register::None;
  std::int64_t amount = 0;
};

// add/sub sp, sp, #n: the amount the stack pointer moves by.
std::optional<adjustment> stackAdjustment(const Instruction* i) {
  if (!i || !isOneOf(i->Operation, {Op::Add, Op::Sub}) || i->Operands.size() != 3) return std::nullopt;
  const Operand* d = OperandAt(i, 0);
  const Operand* s = OperandAt(i, 1);
  const Operand* n = OperandAt(i, 2);
  if (!IsRegisterOperand(d) || !IsRegisterOperand(s) || !IsImmediateOperand(n)) return std::nullopt;
  if (d->Register != Register::Sp || s->Register != Register::Sp) return std::nullopt;
  auto value = immediateToInt64(n->Immediate);
  if (!value) return std::nullopt;
  // The magnitude checks keep the negation and the later sum inside 64 bits.
  if (*value <= -(std::int64_t{1} << 62) || *value >= (std::int64_t{1} << 62)) return std::nullopt;
  return adjustment{d->Register, i->Operation == Op::Add ? *value : -*value};
}

bool stackAdjustmentFitsImmediate(std::int64_t amount) { return amount > -4096 && amount < 4096; }

bool isCalleeSavedBandSave(const optimizer& o, const Instruction* i) {
  if (!isPlainStore(i)) return false;
  const Operand* m = OperandAt(i, 1);
  if (m->Register != Register::X29 || m->Memory.Index != Register::None || !m->Memory.Symbol.empty()) return false;
  const Register r = RegisterOf(OperandAt(i, 0));
  return (model::IsGeneralPurpose64(r) || model::IsFloatingPoint64(r)) && o.isCalleeSaved(r);
}

bool isRestoreOf(const Instruction* i, const Instruction* save) {
  if (!isPlainLoad(i)) return false;
  return RegisterOf(OperandAt(i, 0)) == RegisterOf(OperandAt(save, 0)) &&
         sameMemoryLocation(OperandAt(i, 1), OperandAt(save, 1));
}

struct calleeSavedBandUse {
  Instruction* save = nullptr;
  std::vector<Instruction*> restores;
  bool namedElsewhere = false;
};

}  // namespace

bool optimizer::removeRedundantRegisterMove(Instruction* i) {
  if (!isRedundantRegisterMove(i)) return false;
  if (!i->Labels.empty() && !transferLabelsToFollower(i)) return false;
  ++result.RedundantMovsRemoved;
  removeCurrent();
  return true;
}

bool optimizer::removeRedundantFlagProducer(Instruction* i) {
  if (!isCompareOrTest(i) || !i->Labels.empty() || instructionHasMemoryOperand(i)) return false;
  if (!isCompareOrTest(cursor->Peek(1))) return false;
  ++result.RedundantComparisonsRemoved;
  removeCurrent();
  return true;
}

bool optimizer::foldStackAdjustments(Instruction* i) {
  if (!i->Labels.empty()) return false;
  auto first = stackAdjustment(i);
  if (!first) return false;
  Instruction* next = cursor->Peek(1);
  if (!next || !next->Labels.empty()) return false;
  auto second = stackAdjustment(next);
  if (!second || second->reg != first->reg) return false;
  const std::int64_t sum = first->amount + second->amount;
  if (sum == 0) {
    removeCurrent();
    removeCurrent();
  } else {
    if (!stackAdjustmentFitsImmediate(sum)) return false;
    i->Operation = sum < 0 ? Op::Sub : Op::Add;
    i->Operands[2] = newImmediate(static_cast<std::int32_t>(sum < 0 ? -sum : sum));
    cursor->Next();
    removeCurrent();
  }
  ++result.StackAdjustmentsFolded;
  return true;
}

void optimizer::pruneUnusedCalleeSavedBand(const FunctionEntry& function) {
  if (function.Blocks.empty()) return;
  // Slot questions are asked for the function's first block.
  struct restoreBlock {
    std::int64_t& field;
    std::int64_t saved;
    ~restoreBlock() { field = saved; }
  } restore{currentBlockID, currentBlockID};
  currentBlockID = function.Blocks.front()->BlockID;
  auto walk = [&](auto&& visit) {
    auto at = function.Blocks.front()->CursorAtFirst->Clone();
    for (Instruction* i = at->Current(); i && i != function.SentinelInstr; i = at->Next()) {
      if (!i->IsBlockBoundary()) visit(i);
    }
  };
  std::map<Register, calleeSavedBandUse> uses;
  walk([&](Instruction* i) {
    if (!isCalleeSavedBandSave(*this, i)) return;
    auto [use, fresh] = uses.try_emplace(RegisterOf(OperandAt(i, 0)));
    if (fresh) {
      use->second.save = i;
    } else {
      use->second.namedElsewhere = true;
    }
  });
  if (uses.empty()) return;
  walk([&](Instruction* i) {
    for (auto& [r, use] : uses) {
      if (i == use.save || use.namedElsewhere) continue;
      const bool mentions = instructionMentionsRegister(i, r);
      if (mentions && isRestoreOf(i, use.save)) {
        use.restores.push_back(i);
        continue;
      }
      if (mentions) {
        use.namedElsewhere = true;
        continue;
      }
      // Another reader of the slot expects the saved value there.
      for (const OperandPtr& operand : i->Operands) {
        if (memoryLocationsOverlap(operand.get(), OperandAt(use.save, 1))) {
          use.namedElsewhere = true;
          break;
        }
      }
    }
  });
  std::set<const Instruction*> marked;
  std::set<const Instruction*> restores;
  for (const auto& [r, use] : uses) {
    if (use.namedElsewhere) continue;
    marked.insert(use.save);
    for (const Instruction* restoreOf : use.restores) {
      marked.insert(restoreOf);
      restores.insert(restoreOf);
    }
    ++result.UnusedCalleeSavedSavesPruned;
  }
  if (marked.empty()) return;
  auto at = function.Blocks.front()->CursorAtFirst->Clone();
  for (Instruction* i = at->Current(); i && i != function.SentinelInstr;) {
    if (!marked.contains(i)) {
      i = at->Next();
      continue;
    }
    // A pruned save hands its labels on as a restore does; its .cfi_offset goes with it, so no
    // unwinder looks for the register in a slot that nothing writes any longer.
    if (restores.contains(i)) {
      handOverToRealFollower(*at, i);
    } else if (!i->Labels.empty()) {
      std::vector<std::string> labels = i->Labels.ToVector();
      i->Labels.clear();
      auto follower = at->Clone();
      for (Instruction* next = follower->Next(); next; next = follower->Next()) {
        if (!next->IsBlockBoundary()) {
          next->Labels.prepend(labels);
          break;
        }
      }
    }
    Instruction* removed = at->Remove();
    i = at->Current();
    auto follower = at->Clone();
    while (follower->Current() && follower->Current()->IsBlockBoundary()) follower->Next();
    if (follower->Current()) model::TransferLocationRows(removed, follower->Current());
  }
}

}  // namespace holvet::emitter::backend::aarch64::optimizer
