// Register self-moves, compares whose flags the next compare replaces, consecutive stack-pointer
// adjustments, and callee-saved saves no function still needs.
#include "holvet/emitter/backend/aarch64/optimizer/internal.h"
#include "holvet/emitter/backend/optimizer/pruning.h"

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

// The callee-saved band as the prologue writes it: str r, [x29, #n], reloaded by ldr r, [x29, #n].
struct calleeSavedBand {
  const optimizer& o;

  bool isSave(const Instruction* i) const {
    if (!isPlainStore(i)) return false;
    const Operand* m = OperandAt(i, 1);
    if (m->Register != Register::X29 || m->Memory.Index != Register::None || !m->Memory.Symbol.empty()) return false;
    const Register r = RegisterOf(OperandAt(i, 0));
    return (model::IsGeneralPurpose64(r) || model::IsFloatingPoint64(r)) && o.isCalleeSaved(r);
  }
  Register savedRegister(const Instruction* save) const { return RegisterOf(OperandAt(save, 0)); }
  const Operand* slot(const Instruction* save) const { return OperandAt(save, 1); }
  bool isRestoreOf(const Instruction* i, const Instruction* save) const {
    if (!isPlainLoad(i)) return false;
    return RegisterOf(OperandAt(i, 0)) == RegisterOf(OperandAt(save, 0)) &&
           sameMemoryLocation(OperandAt(i, 1), OperandAt(save, 1));
  }
  bool mentions(const Instruction* i, Register r) const { return instructionMentionsRegister(i, r); }
  bool overlaps(const Operand* operand, const Operand* slot) const { return o.memoryLocationsOverlap(operand, slot); }
  // A pruned save hands its labels on as a restore does.
  void handOverSave(const Cursor& at, Instruction* save) const {
    if (save->Labels.empty()) return;
    std::vector<std::string> labels = save->Labels.ToVector();
    save->Labels.clear();
    auto follower = at.Clone();
    for (Instruction* next = follower->Next(); next; next = follower->Next()) {
      if (!next->IsBlockBoundary()) {
        next->Labels.prepend(labels);
        break;
      }
    }
  }
  void transferRows(const Instruction* removed, Instruction* follower) const {
    model::TransferLocationRows(removed, follower);
  }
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
  framework::PruneUnusedCalleeSavedBand(function, currentBlockID, result, calleeSavedBand{*this});
}

}  // namespace holvet::emitter::backend::aarch64::optimizer
