// Memory traffic between neighbouring instructions: loads of what was just stored or loaded become
// register moves, stores of what was just loaded from the same place become self-moves, loads from
// a temporary copy read the copy's source, and stores overwritten before any read go.
#include "holvet/emitter/backend/aarch64/optimizer/internal.h"

namespace holvet::emitter::backend::aarch64::optimizer {

namespace {

using Op = OperationCode;

// Whether the load reads back, unextended, what the store wrote (str and stur differ only in how
// the offset is encoded).
bool ReadsBack(Op store, Op load) {
  switch (store) {
    case Op::Str:
    case Op::Stur: return load == Op::Ldr || load == Op::Ldur;
    case Op::Strb: return load == Op::Ldrb;
    case Op::Strh: return load == Op::Ldrh;
    default: return false;
  }
}

// The store that writes back what the load read.
Op StorePairedWithLoad(Op load) {
  switch (load) {
    case Op::Ldr:
    case Op::Ldrsw: return Op::Str;
    case Op::Ldrb:
    case Op::Ldrsb: return Op::Strb;
    case Op::Ldrh:
    case Op::Ldrsh: return Op::Strh;
    case Op::Ldur: return Op::Stur;
    default: return Op::None;
  }
}

// The assembler has no fmov between q, h or b views, so no move is made between them.
bool Movable(Register r) {
  if (!model::IsFloatingPoint(r)) return true;
  return model::IsFloatingPoint64(r) || model::IsFloatingPoint32(r);
}

// A move of the value in `from` into `to`, both of one width.
void BecomeMove(Instruction* i, Register to, Register from) {
  i->Operation = model::IsFloatingPoint(to) || model::IsFloatingPoint(from) ? Op::Fmov : Op::Mov;
  i->Operands.clear();
  i->Operands.push_back(model::NewRegisterOperand(to));
  i->Operands.push_back(model::NewRegisterOperand(from));
}

int AccessBits(const Operand* m) { return static_cast<int>(m->Memory.Size); }

}  // namespace

bool optimizer::forwardWindowedLoad(const Instruction* store, Instruction* load) {
  if (!isPlainLoad(load) || !isPlainStore(store)) return false;
  if (!ReadsBack(store->Operation, load->Operation)) return false;
  const Operand* m = OperandAt(store, 1);
  if (!sameMemoryLocation(m, OperandAt(load, 1))) return false;
  const Register v = RegisterOf(OperandAt(store, 0));
  const Register d = RegisterOf(OperandAt(load, 0));
  const int bits = registerBits(v);
  if (bits == 0 || bits != registerBits(d) || !Movable(v) || !Movable(d)) return false;
  const int access = AccessBits(m);
  if (access == bits) {
    BecomeMove(load, d, v);
    return true;
  }
  // A byte or halfword store keeps only the low bits, which the reload extends with zeros.
  if (bits != 32 || !model::IsGeneralPurpose32(v) || !model::IsGeneralPurpose32(d)) return false;
  if (access != 8 && access != 16) return false;
  load->Operation = access == 8 ? Op::Uxtb : Op::Uxth;
  load->Operands.clear();
  load->Operands.push_back(model::NewRegisterOperand(d));
  load->Operands.push_back(model::NewRegisterOperand(v));
  return true;
}

bool optimizer::tryAdjacentStoreLoadForwarding(Instruction* i) {
  if (!isPlainStore(i)) return false;
  Instruction* load = cursor->Peek(1);
  if (!load || !load->Labels.empty()) return false;
  if (forwardWindowedLoad(i, load)) ++result.RedundantLoadsRemoved;
  return false;
}

bool optimizer::tryWindowedStoreLoadForwarding(Instruction* i) {
  if (!isPlainStore(i)) return false;
  const Register v = RegisterOf(OperandAt(i, 0));
  const Operand* m = OperandAt(i, 1);
  if (isFrameSlot(m) && frameSlotAddressTaken(m)) return false;
  for (int k = 2; k <= 4; ++k) {
    Instruction* c = cursor->Peek(k);
    if (!c || !c->Labels.empty() || isControlFlow(c)) return false;
    for (int g = 1; g < k; ++g) {
      const Instruction* b = cursor->Peek(g);
      if (!b || instructionClobbersRegister(b, v) || !b->Labels.empty() || isControlFlow(b) ||
          instructionInvalidatesMemoryLocation(b, m) || instructionModifiesMemory(b, m)) {
        return false;
      }
      for (const OperandPtr& operand : b->Operands) {
        if (IsRegisterOperand(operand.get()) && sameFamily(operand->Register, m->Register)) return false;
      }
    }
    if (forwardWindowedLoad(i, c)) ++result.WindowedLoadsOptimized;
    if (instructionInvalidatesMemoryLocation(c, m) || instructionModifiesMemory(c, m)) return false;
  }
  return false;
}

namespace {

// The gap before the k-th follower of a load of r from m leaves both as they were.
bool GapKeeps(const optimizer& o, const Cursor& cursor, int k, Register r, const Operand* m) {
  for (int g = 1; g < k; ++g) {
    const Instruction* b = cursor.Peek(g);
    if (!b || !b->Labels.empty() || isControlFlow(b) || o.instructionInvalidatesMemoryLocation(b, m) ||
        o.instructionClobbersRegister(b, r) || o.instructionModifiesMemory(b, m)) {
      return false;
    }
  }
  return true;
}

// A load that overwrites its own address register leaves no copy of the loaded location's value
// behind the address it names.
bool LoadKeepsItsAddress(const Instruction* load) {
  return !memoryOperandReadsRegister(OperandAt(load, 1), RegisterOf(OperandAt(load, 0)));
}

}  // namespace

bool optimizer::forwardRedundantLoads(Instruction* i) {
  if (!isPlainLoad(i) || !LoadKeepsItsAddress(i)) return false;
  const Register r = RegisterOf(OperandAt(i, 0));
  const Operand* m = OperandAt(i, 1);
  if (isFrameSlot(m) && frameSlotAddressTaken(m)) return false;
  for (int k = 2; k <= 4; ++k) {
    Instruction* c = cursor->Peek(k);
    if (!c || !c->Labels.empty() || isControlFlow(c)) return false;
    if (!GapKeeps(*this, *cursor, k, r, m)) return false;
    if (isPlainLoad(c) && c->Operation == i->Operation && sameMemoryLocation(m, OperandAt(c, 1))) {
      const Register d = RegisterOf(OperandAt(c, 0));
      const int bits = registerBits(r);
      if (bits != 0 && bits == registerBits(d) && Movable(r) && Movable(d)) {
        BecomeMove(c, d, r);
        ++result.RedundantLoadEliminations;
      }
    }
    if (instructionInvalidatesMemoryLocation(c, m) || instructionModifiesMemory(c, m)) return false;
  }
  return false;
}

bool optimizer::forwardRedundantStores(Instruction* i) {
  if (!isPlainLoad(i) || !LoadKeepsItsAddress(i)) return false;
  const Register r = RegisterOf(OperandAt(i, 0));
  const Operand* m = OperandAt(i, 1);
  if (isFrameSlot(m) && frameSlotAddressTaken(m)) return false;
  int size = AccessBits(m);
  if (!model::IsFloatingPoint(r) && size < 32) size = 32;
  const Register e = model::WithSize(r, static_cast<OperandSize>(size));
  if (registerBits(e) != size || !Movable(e)) return false;
  const Op store = StorePairedWithLoad(i->Operation);
  for (int k = 2; k <= 4; ++k) {
    Instruction* c = cursor->Peek(k);
    if (!c || !c->Labels.empty() || isControlFlow(c)) return false;
    if (!GapKeeps(*this, *cursor, k, r, m)) return false;
    if (isPlainStore(c) && c->Operation == store && RegisterOf(OperandAt(c, 0)) == e &&
        sameMemoryLocation(m, OperandAt(c, 1))) {
      // The self-move is made on the 64-bit view: a 32-bit one would clear the upper half, which a
      // sign-extending load filled.
      const Register self = model::IsFloatingPoint(e) ? e : model::WithSize(e, OperandSize::Bits64);
      BecomeMove(c, self, self);
      ++result.RedundantStoresRemoved;
    }
    if (instructionInvalidatesMemoryLocation(c, m) || instructionModifiesMemory(c, m)) return false;
  }
  return false;
}

bool optimizer::optimizeMemoryCopyPattern(Instruction* i) {
  if (!i->Labels.empty() || !isOneOf(i->Operation, {Op::Ldr, Op::Ldur}) || !isPlainLoad(i)) return false;
  const Register r = RegisterOf(OperandAt(i, 0));
  const Operand* s = OperandAt(i, 1);
  Instruction* n = cursor->Peek(1);
  if (!n || !n->Labels.empty() || !isPlainStore(n) || RegisterOf(OperandAt(n, 0)) != r) return false;
  const Operand* t = OperandAt(n, 1);
  if (sameMemoryLocation(s, t) || memoryOperandReadsRegister(s, r)) return false;
  if (isFrameSlot(s) && frameSlotAddressTaken(s)) return false;
  if (isFrameSlot(t) && frameSlotAddressTaken(t)) return false;
  bool changed = false;
  for (int k = 2; k <= 8; ++k) {
    Instruction* c = cursor->Peek(k);
    if (!c || !c->Labels.empty() || isControlFlow(c)) break;
    if (instructionInvalidatesMemoryLocation(c, s) || instructionInvalidatesMemoryLocation(c, t) ||
        instructionModifiesMemory(c, s)) {
      break;
    }
    if (isPlainLoad(c) && sameMemoryLocation(OperandAt(c, 1), t)) {
      c->Operands[1] = cloneMemoryOperandWithSize(s, OperandAt(c, 1)->Memory.Size);
      ++result.MemoryCopiesEliminated;
      changed = true;
    }
    if (instructionModifiesMemory(c, t)) break;
  }
  return changed;
}

bool optimizer::storeOverwrittenWithinWindow(const Operand* m, int window) {
  for (int k = 1; k <= window; ++k) {
    const Instruction* c = cursor->Peek(k);
    if (!c || !c->Labels.empty() || isControlFlow(c) || instructionInvalidatesMemoryLocation(c, m)) return false;
    for (const OperandPtr& operand : c->Operands) {
      if (IsRegisterOperand(operand.get()) && sameFamily(operand->Register, m->Register)) return false;
    }
    if (instructionReadsMemory(c, m)) return false;
    if (isPlainStore(c) && sameMemoryLocation(OperandAt(c, 1), m)) return true;
    if (instructionModifiesMemory(c, m)) return false;
  }
  return false;
}

bool optimizer::removeDeadStore(Instruction* i) {
  if (!i->Labels.empty() || !isPlainStore(i)) return false;
  const Operand* m = OperandAt(i, 1);
  if (isFrameSlot(m) && frameSlotAddressTaken(m)) return false;
  if (!storeOverwrittenWithinWindow(m, 4)) return false;
  ++result.DeadStoresRemoved;
  removeCurrent();
  return true;
}

}  // namespace holvet::emitter::backend::aarch64::optimizer
