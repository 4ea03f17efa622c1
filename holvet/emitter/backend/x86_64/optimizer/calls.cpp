// Code around calls: argument values and returned values pass through frame temporaries, which
// the later loads skip (the store goes when nothing else reads the slot); saves of callee-saved
// registers around a call, and stores the call does not read and that are overwritten right
// after it, go.
#include "holvet/emitter/backend/x86_64/optimizer/internal.h"

namespace holvet::emitter::backend::x86_64::optimizer {

namespace {

using OC = OperationCode;
using R = Register;

constexpr int kArgumentWindow = 7;
constexpr int kCallWindow = 3;
constexpr int kReturnWindow = 4;
constexpr int kSseCallWindow = 2;

// Present, without labels, and no control transfer.
bool Plain(const Instruction* i) { return i && i->Labels.empty() && !model::IsControlFlow(i->Operation); }

bool IsJumpOrRet(OC op) { return model::IsControlFlow(op) && op != OC::Call; }

// A slot of the frame on rbp, without symbol or index.
bool OnRbp(const Operand* m) {
  return IsMemoryOperand(m) && m->Register == R::Rbp && m->Memory.Symbol.empty() && m->Memory.Index == R::None &&
         m->Relocation == elf::Relocation::None;
}

bool isAnyStoreToMemory(const Instruction* i) {
  return isStoreToMemory(i) || isStoreImmediateToMemory(i) || isSseStoreToMemory(i);
}

bool storeCoversLocation(const Instruction* store, const Operand* location) {
  const Operand* m = OperandAt(store, 0);
  return IsMemoryOperand(m) && m->Register == location->Register && m->Memory.Index == R::None &&
         location->Memory.Index == R::None && m->Memory.Symbol == location->Memory.Symbol &&
         m->Memory.Offset == location->Memory.Offset && m->Relocation == location->Relocation &&
         model::ByteSize(m->Memory.Size) >= model::ByteSize(location->Memory.Size);
}

// Whether the immediate, extended by its kind, has the stored bits under the width's mask.
bool immediateMatchesStore(std::uint64_t bits, std::int64_t width, const elf::Value& immediate) {
  const std::uint64_t mask = immediateMask(width);
  if (mask == 0) return false;
  auto value = immediateToUint64(immediate);
  return value && (*value & mask) == (bits & mask);
}

bool isReturnTempLoad(const Instruction* i, const Operand* location) {
  if (i->Operands.size() != 2 || !sameMemoryLocation(OperandAt(i, 1), location)) return false;
  return isLoadFromMemory(i) || isMovsxdLoadFromMemory(i) || isMovsxLoadFromMemory(i) || isMovzxLoadFromMemory(i) ||
         isSseLoadFromMemory(i);
}

std::int64_t Width(const Operand* m) { return static_cast<std::int64_t>(m->Memory.Size); }

}  // namespace

bool optimizer::instructionTouchesMemory(const Instruction* i, const Operand* t) const {
  for (const OperandPtr& operand : i->Operands) {
    if (IsMemoryOperand(operand.get()) && memoryLocationsOverlap(operand.get(), t)) return true;
  }
  // An implicit access, or a new value of the address's registers.
  return instructionReadsMemory(i, t) || instructionModifiesMemory(i, t) || instructionInvalidatesMemoryLocation(i, t);
}

bool optimizer::isGeneralPurposeArgRegister(Register r) const {
  return registers->generalArguments.test(static_cast<std::size_t>(model::Family(r)));
}
bool optimizer::isFloatingPointArgRegister(Register r) const {
  return registers->floatArguments.test(static_cast<std::size_t>(model::Family(r)));
}

bool optimizer::optimizeCallArgumentImmediateBypassAt(Instruction* s) {
  if (!s->Labels.empty() || !isStoreImmediateToMemory(s)) return false;
  const Operand* t = OperandAt(s, 0);
  if (!OnRbp(t)) return false;
  const auto bits = memoryStoreImmediateBits(OperandAt(s, 1)->Immediate, Width(t));
  if (!bits) return false;
  auto scan = cursor->Clone();
  for (int k = 1; k <= kArgumentWindow; ++k) {
    const Instruction* c = scan->Next();
    if (!Plain(c)) return false;
    if ((c->Operation == OC::Mov || c->Operation == OC::Movabs) && isMovImmediateToRegister(c) &&
        isGeneralPurposeArgRegister(RegisterOf(OperandAt(c, 0)))) {
      if (!immediateMatchesStore(*bits, Width(t), OperandAt(c, 1)->Immediate)) continue;
      if (memoryLocationHasOtherUses(t, k + 1)) return false;
      removeCurrent();
      ++result.CallArgTempsEliminated;
      return true;
    }
    if (instructionTouchesMemory(c, t)) return false;
  }
  return false;
}

bool optimizer::optimizeCallArgumentSseDirectLoadAt(Instruction* s) {
  if (!Plain(s) || !isStoreToMemory(s)) return false;
  const Operand* t = OperandAt(s, 0);
  if (!OnRbp(t) || (Width(t) != 32 && Width(t) != 64)) return false;
  const Register a = RegisterOf(OperandAt(s, 1));
  auto scan = cursor->Clone();
  for (int k = 1; k <= kArgumentWindow; ++k) {
    Instruction* c = scan->Next();
    if (!Plain(c)) return false;
    if (isSseLoadFromMemory(c) && sameMemoryLocation(OperandAt(c, 1), t)) {
      const Register x = RegisterOf(OperandAt(c, 0));
      if (!isFloatingPointArgRegister(x)) return false;
      bool call = false;
      auto ahead = scan->Clone();
      for (int j = 1; j <= kSseCallWindow && !call; ++j) {
        const Instruction* n = ahead->Next();
        if (!n || !n->Labels.empty() || IsJumpOrRet(n->Operation)) return false;
        if (n->Operation == OC::Call) {
          call = true;
        } else if (instructionClobbersRegister(n, x)) {
          return false;
        }
      }
      if (!call || !forwardGprToSseLoad(s, c)) return false;
      ++result.CallArgSseLoadsOptimized;
      if (!memoryLocationHasOtherUses(t, k + 1)) removeCurrent();
      return true;
    }
    if (instructionTouchesMemory(c, t) || instructionClobbersRegister(c, a)) return false;
  }
  return false;
}

bool optimizer::optimizeCallArgumentImmediateForwardingAt(Instruction* s) {
  if (!s->Labels.empty() || !isStoreImmediateToMemory(s)) return false;
  const Operand* t = OperandAt(s, 0);
  if (Width(t) == 64) {
    const auto value = immediateToInt64(OperandAt(s, 1)->Immediate);
    if (!value || *value < INT32_MIN || *value > INT32_MAX) return false;
  }
  auto scan = cursor->Clone();
  for (int k = 1; k <= kArgumentWindow; ++k) {
    Instruction* c = scan->Next();
    if (!Plain(c)) return false;
    if (isLoadFromMemory(c) && sameMemoryLocation(OperandAt(c, 1), t)) {
      if (memoryLocationHasOtherUses(t, k + 1) || !forwardImmediateLoad(s, c)) return false;
      removeCurrent();
      ++result.CallArgTempsEliminated;
      return true;
    }
    if (instructionTouchesMemory(c, t)) return false;
  }
  return false;
}

bool optimizer::optimizeCallArgumentForwardingAt(Instruction* s) {
  if (!s->Labels.empty() || !isStoreToMemory(s)) return false;
  const Operand* t = OperandAt(s, 0);
  const Register a = RegisterOf(OperandAt(s, 1));
  auto scan = cursor->Clone();
  for (int k = 1; k <= kArgumentWindow; ++k) {
    Instruction* c = scan->Next();
    if (!Plain(c)) return false;
    if (isLoadFromMemory(c) && sameMemoryLocation(OperandAt(c, 1), t)) {
      if (memoryLocationHasOtherUses(t, k + 1) || !forwardRegisterIntoLoad(s, c)) return false;
      removeCurrent();
      ++result.CallArgTempsEliminated;
      return true;
    }
    if (instructionTouchesMemory(c, t) || instructionClobbersRegister(c, a)) return false;
  }
  return false;
}

// The call within a few instructions of a store to t, when nothing between reads or touches t
// (nor, given one, clobbers the stored register) and the call does not read t; its distance.
int optimizer::callAfterStore(const Operand* t, Register kept) {
  auto scan = cursor->Clone();
  for (int k = 1; k <= kCallWindow; ++k) {
    const Instruction* c = scan->Next();
    if (!c || !c->Labels.empty() || IsJumpOrRet(c->Operation)) return 0;
    if (c->Operation == OC::Call) return instructionReadsMemory(c, t) ? 0 : k;
    if (instructionTouchesMemory(c, t) || (kept != R::None && instructionClobbersRegister(c, kept))) return 0;
  }
  return 0;
}

bool optimizer::optimizeCallSaveRestoreEliminationAt(Instruction* s) {
  if (!s->Labels.empty() || !isStoreToMemory(s)) return false;
  const Operand* t = OperandAt(s, 0);
  const Register a = RegisterOf(OperandAt(s, 1));
  // A narrower restore would clear the bits above it, which the call keeps.
  if (!isPlainGeneral64(a) || isRegisterCallerSaved(a)) return false;
  if (!isPrivateFrameMemoryLocation(t) || frameSlotAddressTaken(t)) return false;
  const int call = callAfterStore(t, a);
  if (call == 0) return false;
  auto scan = cursor->Clone();
  scan->Skip(call);
  for (int k = call + 1; k <= call + kCallWindow; ++k) {
    Instruction* c = scan->Next();
    if (!Plain(c)) return false;
    if (isLoadFromMemory(c) && sameMemoryLocation(OperandAt(c, 1), t) && RegisterOf(OperandAt(c, 0)) == a) {
      if (memoryLocationHasOtherUses(t, k + 1)) return false;
      if (!removeFollower(k, c)) return false;
      removeCurrent();
      ++result.CallSaveRestoresEliminated;
      return true;
    }
    if (instructionTouchesMemory(c, t) || instructionClobbersRegister(c, a)) return false;
  }
  return false;
}

bool optimizer::optimizeCallPreStoreEliminationAt(Instruction* s) {
  if (!s->Labels.empty() || model::IsControlFlow(s->Operation) || !isAnyStoreToMemory(s)) return false;
  const Operand* t = OperandAt(s, 0);
  if (!OnRbp(t) || frameSlotAddressTaken(t)) return false;
  const int call = callAfterStore(t, R::None);
  if (call == 0) return false;
  auto scan = cursor->Clone();
  scan->Skip(call);
  for (int k = call + 1; k <= call + kCallWindow; ++k) {
    const Instruction* c = scan->Next();
    if (!Plain(c)) return false;
    if (isAnyStoreToMemory(c) && storeCoversLocation(c, t)) {
      removeCurrent();
      ++result.CallPreStoresEliminated;
      return true;
    }
    if (instructionTouchesMemory(c, t)) return false;
  }
  return false;
}

bool optimizer::optimizeCallReturnForwardingAt(Instruction* s) {
  if (!s->Labels.empty() || model::IsControlFlow(s->Operation)) return false;
  const Instruction* call = cursor->Peek(-1);
  if (!call || call->Operation != OC::Call || !call->Labels.empty()) return false;
  const bool general = isStoreToMemory(s);
  if (!general && !isSseStoreToMemory(s)) return false;
  const Register b = RegisterOf(OperandAt(s, 1));
  if (model::Family(b) != (general ? R::Rax : R::Xmm0)) return false;
  const Operand* t = OperandAt(s, 0);
  if (!OnRbp(t)) return false;
  auto scan = cursor->Clone();
  for (int k = 1; k <= kReturnWindow; ++k) {
    Instruction* c = scan->Next();
    if (!Plain(c)) return false;
    if (isReturnTempLoad(c, t)) {
      const bool rewritten = general ? forwardGprToSseLoad(s, c) || forwardRegisterIntoLoad(s, c)
                                     : forwardSseToGprLoad(s, c) || forwardSseRegister(s, c);
      if (!rewritten) return false;
      ++result.CallReturnTempLoadsOptimized;
      if (!memoryLocationHasOtherUses(t, k + 1)) removeCurrent();
      return true;
    }
    if (instructionTouchesMemory(c, t) || instructionClobbersRegister(c, b)) return false;
  }
  return false;
}

}  // namespace holvet::emitter::backend::x86_64::optimizer
