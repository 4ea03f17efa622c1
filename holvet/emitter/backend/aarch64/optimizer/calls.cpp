// Values that pass through frame slots around calls: an argument stored and reloaded before the
// call, a callee-saved register saved and restored around it, and the call's result stored and
// reloaded after it become register moves or nothing; a two-word descriptor copied through its
// first home stores the words' registers again instead of reloading them.
#include "holvet/emitter/backend/aarch64/optimizer/internal.h"

namespace holvet::emitter::backend::aarch64::optimizer {

namespace {

using Op = OperationCode;

// A register operand of the instruction in the family of the slot's base register.
bool MentionsBase(const Instruction* i, const Operand* slot) {
  for (const OperandPtr& operand : i->Operands) {
    if (IsRegisterOperand(operand.get()) && sameFamily(operand->Register, slot->Register)) return true;
  }
  return false;
}

// Register 0 of its kind: where a call leaves its result.
bool IsResultRegisterZero(Register r) {
  for (Register zero : {Register::X0, Register::W0, Register::Q0, Register::D0, Register::S0, Register::H0,
                        Register::B0}) {
    if (r == zero) return true;
  }
  return false;
}

bool IsWordRegister(Register r) { return model::IsGeneralPurpose64(r); }

bool IsWordLoad(const Instruction* i) {
  return isPlainLoad(i) && isOneOf(i->Operation, {Op::Ldr, Op::Ldur}) && IsWordRegister(RegisterOf(OperandAt(i, 0)));
}

bool IsWordStore(const Instruction* i) {
  return isPlainStore(i) && isOneOf(i->Operation, {Op::Str, Op::Stur}) && IsWordRegister(RegisterOf(OperandAt(i, 0)));
}

}  // namespace

bool isAdjacentFieldPair(const Operand* first, const Operand* second) {
  if (!IsMemoryOperand(first) || !IsMemoryOperand(second)) return false;
  if (first->Memory.Index != Register::None || second->Memory.Index != Register::None) return false;
  if (first->Register != second->Register || first->Memory.Symbol != second->Memory.Symbol ||
      first->Memory.Size != second->Memory.Size) {
    return false;
  }
  const std::int64_t distance = std::int64_t{second->Memory.Offset} - first->Memory.Offset;
  const std::int64_t bytes = model::ByteSize(first->Memory.Size);
  return bytes > 0 && (distance == bytes || distance == -bytes);
}

bool optimizer::optimizeCallArgumentForwardingAt(Instruction* i) {
  if (!i->Labels.empty() || !isPlainStore(i)) return false;
  const Register v = RegisterOf(OperandAt(i, 0));
  const Operand* m = OperandAt(i, 1);
  if (!isFrameSlot(m)) return false;
  for (int position = 1; position <= 7; ++position) {
    Instruction* c = cursor->Peek(position);
    if (!c || !c->Labels.empty() || isControlFlow(c)) return false;
    if (isPlainLoad(c) && sameMemoryLocation(OperandAt(c, 1), m)) {
      if (memoryLocationHasOtherUses(m, position + 1)) return false;
      if (!forwardWindowedLoad(i, c)) return false;
      removeCurrent();
      ++result.CallArgTempsEliminated;
      return true;
    }
    if (instructionReadsMemory(c, m) || instructionModifiesMemory(c, m) || MentionsBase(c, m) ||
        instructionClobbersRegister(c, v)) {
      return false;
    }
  }
  return false;
}

bool optimizer::optimizeCallSaveRestoreEliminationAt(Instruction* i) {
  if (!i->Labels.empty() || !isPlainStore(i)) return false;
  const Register v = RegisterOf(OperandAt(i, 0));
  const Operand* m = OperandAt(i, 1);
  // The callee must keep v: callee-saved by the ABI, not merely missing from the caller-saved set.
  if (model::IsStackPointer(v) || sameFamily(v, Register::X29) || !isCalleeSaved(v) || isCallerSaved(v)) return false;
  if (!isFrameSlot(m) || frameSlotAddressTaken(m)) return false;
  auto disturbs = [&](const Instruction* c) {
    return instructionReadsMemory(c, m) || instructionModifiesMemory(c, m) || MentionsBase(c, m) ||
           instructionClobbersRegister(c, v);
  };
  int call = 0;
  for (int position = 1; position <= 3 && call == 0; ++position) {
    const Instruction* c = cursor->Peek(position);
    if (!c || !c->Labels.empty()) return false;
    if (isCall(c)) {
      if (instructionReadsMemory(c, m)) return false;
      call = position;
    } else if (isControlFlow(c) || disturbs(c)) {
      return false;
    }
  }
  if (call == 0) return false;
  for (int position = call + 1; position <= call + 3; ++position) {
    const Instruction* c = cursor->Peek(position);
    if (!c || !c->Labels.empty() || isControlFlow(c)) return false;
    if (isPlainLoad(c) && sameMemoryLocation(OperandAt(c, 1), m) && RegisterOf(OperandAt(c, 0)) == v) {
      if (memoryLocationHasOtherUses(m, position + 1)) return false;
      removeFollower(position);
      removeCurrent();
      ++result.CallSaveRestoresEliminated;
      return true;
    }
    if (disturbs(c)) return false;
  }
  return false;
}

bool optimizer::optimizeCallReturnForwardingAt(Instruction* i) {
  if (!i->Labels.empty() || !isPlainStore(i)) return false;
  const Instruction* call = cursor->Peek(-1);
  if (!call || !call->Labels.empty() || !isCall(call)) return false;
  const Register v = RegisterOf(OperandAt(i, 0));
  const Operand* m = OperandAt(i, 1);
  if (!IsResultRegisterZero(v) || !isFrameSlot(m)) return false;
  for (int position = 1; position <= 4; ++position) {
    Instruction* c = cursor->Peek(position);
    if (!c || !c->Labels.empty() || isControlFlow(c)) return false;
    if (isPlainLoad(c) && isOneOf(c->Operation, {Op::Ldr, Op::Ldur}) && sameMemoryLocation(OperandAt(c, 1), m)) {
      const bool otherUses = memoryLocationHasOtherUses(m, position + 1);
      if (!forwardWindowedLoad(i, c)) return false;
      if (!otherUses) removeCurrent();
      ++result.CallReturnTempLoadsOptimized;
      return true;
    }
    if (instructionReadsMemory(c, m) || instructionModifiesMemory(c, m) || instructionClobbersRegister(c, v)) {
      return false;
    }
  }
  return false;
}

bool optimizer::optimizeStringDescriptorSequence(Instruction* i) {
  if (i->Operation != Op::Str) return false;
  Instruction* w[6] = {i};
  for (int k = 1; k < 6; ++k) w[k] = cursor->Peek(k);
  for (const Instruction* c : w) {
    if (!c || !c->Labels.empty()) return false;
  }
  if (!IsWordStore(w[0]) || !IsWordStore(w[1]) || !IsWordLoad(w[2]) || !IsWordLoad(w[3]) || !IsWordStore(w[4]) ||
      !IsWordStore(w[5])) {
    return false;
  }
  const Operand* a1 = OperandAt(w[0], 1);
  const Operand* a2 = OperandAt(w[1], 1);
  const Operand* b1 = OperandAt(w[4], 1);
  const Operand* b2 = OperandAt(w[5], 1);
  if (a1->Memory.Size != OperandSize::Bits64 || !isAdjacentFieldPair(a1, a2)) return false;
  if (b1->Memory.Size != OperandSize::Bits64 || !isAdjacentFieldPair(b1, b2)) return false;
  if (!sameMemoryLocation(OperandAt(w[2], 1), a1) || !sameMemoryLocation(OperandAt(w[3], 1), a2)) return false;
  const Register h = RegisterOf(OperandAt(w[0], 0));
  const Register e = RegisterOf(OperandAt(w[1], 0));
  const Register f = RegisterOf(OperandAt(w[2], 0));
  const Register g = RegisterOf(OperandAt(w[3], 0));
  if (RegisterOf(OperandAt(w[4], 0)) != f || RegisterOf(OperandAt(w[5], 0)) != g) return false;
  // The first reload moving the second's address, and a second home addressed through a reloaded
  // register, leave the copy reading other words.
  if (sameFamily(f, a1->Register) || sameFamily(f, g)) return false;
  for (Register r : {f, g}) {
    if (memoryOperandReadsRegister(b1, r) || memoryOperandReadsRegister(b2, r)) return false;
  }
  // The reloads no longer write f and g.
  if (f != h && registerUsedBeforeClobber(f, 6)) return false;
  if (g != e && registerUsedBeforeClobber(g, 6)) return false;
  w[4]->Operands[0] = model::NewRegisterOperand(h);
  w[5]->Operands[0] = model::NewRegisterOperand(e);
  removeFollower(3);
  removeFollower(2);
  cursor->Next();
  cursor->Next();
  result.RedundantLoadsRemoved += 2;
  return true;
}

}  // namespace holvet::emitter::backend::aarch64::optimizer
