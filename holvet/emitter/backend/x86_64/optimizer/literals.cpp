// Reloads of what was just stored: a constant or an SSE value passed through a frame slot is stored
// to its final place directly, a string descriptor copied through r10 and r11 is stored from the
// registers that first held it, and a second load of the static-link cell goes.
#include "holvet/emitter/backend/x86_64/optimizer/internal.h"

namespace holvet::emitter::backend::x86_64::optimizer {

namespace {

using OC = OperationCode;
using R = Register;

constexpr int kStaticLinkScan = 16;

bool Unlabelled(const Instruction* i) { return i && i->Labels.empty(); }

bool IsStaticLinkCell(const Operand* m) {
  return IsMemoryOperand(m) && m->Register == R::Rbp && m->Memory.Index == R::None && m->Memory.Symbol.empty() &&
         m->Memory.Offset == -8 && m->Memory.Size == OperandSize::Bits64 && m->Relocation == elf::Relocation::None;
}

// The register a load of the static-link cell writes; none for any other instruction.
Register staticLinkCellLoad(const Instruction* i) {
  if (i->Operation != OC::Mov || i->Operands.size() != 2 || !IsStaticLinkCell(OperandAt(i, 1))) return R::None;
  const Register r = RegisterOf(OperandAt(i, 0));
  return r != R::None && model::IsGeneralPurpose(r) ? r : R::None;
}

bool storeOverlapsStaticLinkCell(const Instruction* i) {
  if (i->Operation != OC::Mov || i->Operands.size() != 2) return false;
  const Operand* m = OperandAt(i, 0);
  if (!IsMemoryOperand(m) || m->Register != R::Rbp || m->Memory.Index != R::None) return false;
  const std::int64_t o = m->Memory.Offset;
  return o < 0 && o + model::ByteSize(m->Memory.Size) >= -7;
}

bool IsDescriptorRegister(Register r) { return r == R::R10 || r == R::R11; }

// Both 64 bits wide, on one base and symbol, one right after the other in either order.
bool isAdjacentFieldPair(const Operand* a, const Operand* b) {
  if (!IsMemoryOperand(a) || !IsMemoryOperand(b) || a->Memory.Index != R::None || b->Memory.Index != R::None) {
    return false;
  }
  if (a->Register != b->Register || a->Memory.Symbol != b->Memory.Symbol || a->Memory.Size != b->Memory.Size ||
      a->Relocation != b->Relocation) {
    return false;
  }
  const std::int64_t bytes = model::ByteSize(a->Memory.Size);
  const std::int64_t apart = static_cast<std::int64_t>(a->Memory.Offset) - b->Memory.Offset;
  return bytes > 0 && (apart == bytes || apart == -bytes);
}

bool AddressNamesDescriptorRegister(const Instruction* i) {
  for (const OperandPtr& operand : i->Operands) {
    if (memoryOperandReadsRegister(operand.get(), R::R10) || memoryOperandReadsRegister(operand.get(), R::R11)) {
      return true;
    }
  }
  return false;
}

}  // namespace

// A load that stays because its register is read again, or because the slot is, leaves the
// cursor on the final store.
bool optimizer::keepReloadAndStepToStore() {
  cursor->Next();
  cursor->Next();
  return true;
}

bool optimizer::optimizeIntegerLiteralPattern(Instruction* i0) {
  if (!i0->Labels.empty() || !isStoreImmediateToMemory(i0)) return false;
  Instruction* next[2];
  followers(next, 2);
  Instruction* i1 = next[0];
  Instruction* i2 = next[1];
  if (!Unlabelled(i1) || !isLoadFromMemory(i1) || !sameMemoryLocation(OperandAt(i1, 1), OperandAt(i0, 0))) return false;
  const Register r = RegisterOf(OperandAt(i1, 0));
  if (!Unlabelled(i2) || !isStoreToMemory(i2) || RegisterOf(OperandAt(i2, 1)) != r) return false;
  const Operand* slot = OperandAt(i0, 0);
  const elf::Value& value = OperandAt(i0, 1)->Immediate;
  const bool otherUses = memoryLocationHasOtherUses(slot, 3);
  if (immediateFitsIn32Bits(value)) {
    // The reload stays while its register is read afterwards, or names the final store's address.
    const bool registerUsed = memoryOperandReadsRegister(OperandAt(i2, 0), r) || registerUsedBeforeClobber(r, 3);
    i2->Operands[1] = model::NewImmediateOperand(value);
    ++result.LiteralPropagationsOptimized;
    if (otherUses || registerUsed) return keepReloadAndStepToStore();
    removeCurrent();
    removeCurrent();
    return true;
  }
  if (otherUses) return false;
  i0->Operands[0] = model::NewRegisterOperand(r);
  if (!removeFollower(1, i1)) return false;
  ++result.LiteralPropagationsOptimized;
  return true;
}

bool optimizer::optimizeSseRegisterPattern(Instruction* i0) {
  if (!i0->Labels.empty() || !isSseStoreToMemory(i0)) return false;
  Instruction* next[2];
  followers(next, 2);
  Instruction* i1 = next[0];
  Instruction* i2 = next[1];
  if (!Unlabelled(i1) || i1->Operation != i0->Operation || !isSseLoadFromMemory(i1) ||
      !sameMemoryLocation(OperandAt(i1, 1), OperandAt(i0, 0))) {
    return false;
  }
  const Register y = RegisterOf(OperandAt(i1, 0));
  if (!Unlabelled(i2) || i2->Operation != i0->Operation || !isSseStoreToMemory(i2) ||
      RegisterOf(OperandAt(i2, 1)) != y) {
    return false;
  }
  // Reloaded into the stored register, the final store already stores it.
  if (y == RegisterOf(OperandAt(i0, 1))) return false;
  const bool otherUses = memoryLocationHasOtherUses(OperandAt(i0, 0), 3);
  const bool registerUsed = registerUsedBeforeClobber(y, 3);
  i2->Operands[1] = model::NewRegisterOperand(RegisterOf(OperandAt(i0, 1)));
  ++result.LiteralPropagationsOptimized;
  if (otherUses || registerUsed) return keepReloadAndStepToStore();
  removeCurrent();
  removeCurrent();
  return true;
}

bool optimizer::optimizeStringDescriptorSequence(Instruction* i0) {
  Instruction* i[6];
  i[0] = i0;
  followers(i + 1, 5);
  for (const Instruction* one : i) {
    if (!Unlabelled(one) || one->Operation != OC::Mov || one->Operands.size() != 2) return false;
    // The registers carry the descriptor: an address through them reads something else.
    if (AddressNamesDescriptorRegister(one)) return false;
  }
  if (!isStoreToMemory(i[0]) || !isStoreToMemory(i[1]) || !isLoadFromMemory(i[2]) || !isLoadFromMemory(i[3]) ||
      !isStoreToMemory(i[4]) || !isStoreToMemory(i[5])) {
    return false;
  }
  const Register r0 = RegisterOf(OperandAt(i[0], 1)), r1 = RegisterOf(OperandAt(i[1], 1));
  const Register r2 = RegisterOf(OperandAt(i[2], 0)), r3 = RegisterOf(OperandAt(i[3], 0));
  if (!IsDescriptorRegister(r0) || !IsDescriptorRegister(r1) || r0 == r1) return false;
  if (!IsDescriptorRegister(r2) || !IsDescriptorRegister(r3) || r2 == r3) return false;
  const Operand* a = OperandAt(i[0], 0);
  const Operand* b = OperandAt(i[1], 0);
  const Operand* e = OperandAt(i[4], 0);
  const Operand* f = OperandAt(i[5], 0);
  if (a->Memory.Size != OperandSize::Bits64 || !isAdjacentFieldPair(a, b)) return false;
  if (!sameMemoryLocation(OperandAt(i[2], 1), a) || !sameMemoryLocation(OperandAt(i[3], 1), b)) return false;
  if (e->Memory.Size != OperandSize::Bits64 || !isAdjacentFieldPair(e, f)) return false;
  if (RegisterOf(OperandAt(i[4], 1)) != r2 || RegisterOf(OperandAt(i[5], 1)) != r3) return false;
  // Reloaded crosswise, the registers would keep the values they had before the reloads.
  if (r2 != r0 && (registerUsedBeforeClobber(R::R10, 6) || registerUsedBeforeClobber(R::R11, 6))) return false;
  i[4]->Operands[1] = model::NewRegisterOperand(r0);
  i[5]->Operands[1] = model::NewRegisterOperand(r1);
  if (!removeFollower(3, i[3]) || !removeFollower(2, i[2])) return false;
  result.RedundantLoadsRemoved += 2;
  return true;
}

bool optimizer::optimizeStaticLinkReload(Instruction* load) {
  const Register r = staticLinkCellLoad(load);
  if (r == R::None) return false;
  Instruction* after = nullptr;
  auto scan = cursor->Clone();
  for (int k = 1; k <= kStaticLinkScan; ++k) {
    after = scan->Next();
    if (!after || !after->Labels.empty() || model::IsControlFlow(after->Operation)) return false;
    if (staticLinkCellLoad(after) == r) {
      if (!removeFollower(k, after)) return false;
      ++result.StaticLinkReloadsElided;
      return true;
    }
    if (instructionClobbersRegister(after, r) || instructionClobbersRegister(after, R::Rbp)) return false;
    if (storeOverlapsStaticLinkCell(after)) return false;
    // A string store walks memory the scan cannot see.
    if (after->Prefix != OC::None || isOneOf(after->Operation, {OC::Stosq, OC::Movsb, OC::Movsw, OC::Movsq})) {
      return false;
    }
  }
  return false;
}

}  // namespace holvet::emitter::backend::x86_64::optimizer
