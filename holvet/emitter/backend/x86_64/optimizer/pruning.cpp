// Pruning of unused callee-saved saves, as the framework does it, over this target's band.
#include "holvet/emitter/backend/optimizer/pruning.h"
#include "holvet/emitter/backend/x86_64/optimizer/internal.h"

namespace holvet::emitter::backend::x86_64::optimizer {

namespace {

// The callee-saved band as the prologue writes it: mov [rbp-n], r, reloaded by mov r, [rbp-n].
struct calleeSavedBand {
  const optimizer& o;

  bool isSave(const Instruction* i) const {
    if (i->Operation != OperationCode::Mov || i->Operands.size() != 2) return false;
    const Operand* m = OperandAt(i, 0);
    const Operand* r = OperandAt(i, 1);
    if (!isPrivateFrameMemoryLocation(m) || !IsRegisterOperand(r)) return false;
    return model::IsGeneralPurpose64(r->Register) && o.isRegisterCalleeSaved(r->Register);
  }
  Register savedRegister(const Instruction* save) const { return RegisterOf(OperandAt(save, 1)); }
  const Operand* slot(const Instruction* save) const { return OperandAt(save, 0); }
  bool isRestoreOf(const Instruction* i, const Instruction* save) const {
    if (i->Operation != OperationCode::Mov || i->Operands.size() != 2) return false;
    return RegisterOf(OperandAt(i, 0)) == RegisterOf(OperandAt(save, 1)) &&
           sameMemoryLocation(OperandAt(i, 1), OperandAt(save, 0));
  }
  bool mentions(const Instruction* i, Register r) const { return instructionMentionsRegister(i, r); }
  bool overlaps(const Operand* operand, const Operand* slot) const { return o.memoryLocationsOverlap(operand, slot); }
  // A pruned save hands nothing on.
  void handOverSave(const Cursor&, Instruction*) const {}
  void transferRows(const Instruction* removed, Instruction* follower) const {
    model::TransferLocationRows(removed, follower);
  }
};

}  // namespace

void optimizer::pruneUnusedCalleeSavedBand(const FunctionEntry& function) {
  framework::PruneUnusedCalleeSavedBand(function, currentBlockID, result, calleeSavedBand{*this});
}

}  // namespace holvet::emitter::backend::x86_64::optimizer
