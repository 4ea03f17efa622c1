// Store and load forwarding: a load right after a store of its location takes the stored register
// or immediate (adjacent and within a window), a second load of a location already in a register
// takes that register, and a store of the value just loaded from its location goes. The patterns
// rewrite or remove later instructions and always report no change, so they never cause another
// pass by themselves.
#include "holvet/emitter/backend/x86_64/optimizer/internal.h"

namespace holvet::emitter::backend::x86_64::optimizer {

namespace {

using OC = OperationCode;
constexpr int kWindow = 4;

OperandPtr RegisterOperand(Register r) { return model::NewRegisterOperand(r); }

std::int64_t Bits(OperandSize size) { return static_cast<std::int64_t>(size); }

// Sets the load's source (and, for an immediate, makes it a plain mov).
void SetSource(Instruction* l, OperandPtr source) { l->Operands[1] = std::move(source); }

bool FrameSlotTaken(const optimizer& o, const Operand* m) {
  return isPrivateFrameMemoryLocation(m) && o.frameSlotAddressTaken(m);
}

// Whether an instruction between a store (or load) and a candidate lets the value through.
bool Passes(const optimizer& o, const Instruction* b, const Operand* m, Register kept) {
  if (!b || !b->Labels.empty() || model::IsControlFlow(b->Operation)) return false;
  if (kept != Register::None && o.instructionClobbersRegister(b, kept)) return false;
  return !o.instructionInvalidatesMemoryLocation(b, m) && !o.instructionModifiesMemory(b, m);
}

// Followers 2 to 4 of the current instruction as candidates for a value of m (held in `kept`,
// unless none): each is visited while every instruction before it lets the value through. The walk
// ends at a candidate that is absent, labelled or control flow, when the visit asks (true), or
// after a candidate that changes m or its address.
template <class Visit>
void WalkWindow(const optimizer& o, const Operand* m, Register kept, Visit&& visit) {
  Instruction* window[kWindow];
  o.followers(window, kWindow);
  for (int i = 2; i <= kWindow; ++i) {
    Instruction* c = window[i - 1];
    if (!c || !c->Labels.empty() || model::IsControlFlow(c->Operation)) return;
    for (int b = 1; b < i; ++b) {
      if (!Passes(o, window[b - 1], m, kept)) return;
    }
    if (visit(c, i)) return;
    if (o.instructionInvalidatesMemoryLocation(c, m) || o.instructionModifiesMemory(c, m)) return;
  }
}

}  // namespace

// ---- Forwarding steps ------------------------------------------------------------------------

bool optimizer::forwardImmediateLoad(const Instruction* s, Instruction* l) {
  if (!isStoreImmediateToMemory(s)) return false;
  const Operand* m = OperandAt(s, 0);
  auto bits = memoryStoreImmediateBits(OperandAt(s, 1)->Immediate, Bits(m->Memory.Size));
  if (!bits) return false;
  if (isLoadFromMemory(l) && sameMemoryLocation(m, OperandAt(l, 1))) {
    SetSource(l, newImmediate(static_cast<std::int64_t>(*bits)));
    return true;
  }
  if ((isMovsxdLoadFromMemory(l) || isMovsxLoadFromMemory(l)) && sameMemoryLocation(m, OperandAt(l, 1))) {
    auto extended = signExtendImmediate(*bits, Bits(OperandAt(l, 1)->Memory.Size));
    if (!extended) return false;
    l->Operation = OC::Mov;
    SetSource(l, newImmediate(*extended));
    return true;
  }
  if (isMovzxLoadFromMemory(l) && sameMemoryLocation(m, OperandAt(l, 1))) {
    auto extended = zeroExtendImmediate(*bits, Bits(OperandAt(l, 1)->Memory.Size));
    if (!extended) return false;
    l->Operation = OC::Mov;
    SetSource(l, newImmediate(static_cast<std::int64_t>(*extended)));
    return true;
  }
  return false;
}

// A value crosses between the register files: a movsd moves 64 bits with a 64-bit general
// register (movq), a movss 32 bits with a 32-bit one (movd). The load takes the stored register.
namespace {
bool CrossFiles(Instruction* l, OperationCode sse, Register general, Register stored) {
  if (sse == OC::Movsd && model::IsGeneralPurpose64(general)) {
    l->Operation = OC::Movq;
  } else if (sse == OC::Movss && model::IsGeneralPurpose32(general)) {
    l->Operation = OC::Movd;
  } else {
    return false;
  }
  SetSource(l, RegisterOperand(stored));
  return true;
}
}  // namespace

bool optimizer::forwardGprToSseLoad(const Instruction* s, Instruction* l) {
  if (!isSseLoadFromMemory(l) || !sameMemoryLocation(OperandAt(s, 0), OperandAt(l, 1))) return false;
  const Register r = RegisterOf(OperandAt(s, 1));
  return CrossFiles(l, l->Operation, r, r);
}

bool optimizer::forwardSseToGprLoad(const Instruction* s, Instruction* l) {
  if (!isLoadFromMemory(l) || !sameMemoryLocation(OperandAt(s, 0), OperandAt(l, 1))) return false;
  return CrossFiles(l, s->Operation, RegisterOf(OperandAt(l, 0)), RegisterOf(OperandAt(s, 1)));
}

bool optimizer::forwardRegisterIntoLoad(const Instruction* s, Instruction* l) {
  const Operand* m = OperandAt(s, 0);
  const Register r = RegisterOf(OperandAt(s, 1));
  if (l->Operands.size() != 2 || !IsRegisterOperand(OperandAt(l, 0)) || !sameMemoryLocation(m, OperandAt(l, 1))) {
    return false;
  }
  const Register d = RegisterOf(OperandAt(l, 0));
  const std::int64_t size = Bits(m->Memory.Size);
  bool forward = false;
  switch (l->Operation) {
    case OC::Mov: forward = true; break;
    case OC::Movsxd: forward = model::IsGeneralPurpose32(r) && model::IsGeneralPurpose64(d); break;
    case OC::Movsx: forward = canForwardExtendLoad(r, d, size, true); break;
    case OC::Movzx: forward = canForwardExtendLoad(r, d, size, false); break;
    default: break;
  }
  if (!forward) return false;
  SetSource(l, RegisterOperand(r));
  return true;
}

bool optimizer::forwardSseRegister(const Instruction* s, Instruction* l) {
  if (!isSseLoadFromMemory(l) || l->Operation != s->Operation || !sameMemoryLocation(OperandAt(s, 0), OperandAt(l, 1))) {
    return false;
  }
  SetSource(l, RegisterOperand(RegisterOf(OperandAt(s, 1))));
  return true;
}

// ---- Adjacent and windowed store-load forwarding ---------------------------------------------

bool optimizer::tryAdjacentStoreLoadForwarding(Instruction* s) {
  Instruction* l = nullptr;
  followers(&l, 1);
  if (!l || !l->Labels.empty()) return false;
  bool rewritten = forwardImmediateLoad(s, l);
  if (!rewritten && isStoreToMemory(s)) {
    rewritten = forwardGprToSseLoad(s, l) || forwardRegisterIntoLoad(s, l);
  } else if (!rewritten && isSseStoreToMemory(s)) {
    rewritten = forwardSseToGprLoad(s, l) || forwardSseRegister(s, l);
  }
  if (rewritten) ++result.RedundantLoadsRemoved;
  return false;
}

bool optimizer::tryWindowedStoreLoadForwarding(Instruction* s) {
  const Operand* m = OperandAt(s, 0);
  if (!IsMemoryOperand(m) || FrameSlotTaken(*this, m)) return false;
  enum class variant { immediate, general, sse };
  variant kind;
  Register kept = Register::None;
  if (isStoreImmediateToMemory(s)) {
    kind = variant::immediate;
  } else if (isStoreToMemory(s)) {
    kind = variant::general;
    kept = RegisterOf(OperandAt(s, 1));
  } else if (isSseStoreToMemory(s)) {
    kind = variant::sse;
    kept = RegisterOf(OperandAt(s, 1));
  } else {
    return false;
  }
  WalkWindow(*this, m, kept, [&](Instruction* c, int) {
    bool rewritten = false;
    switch (kind) {
      case variant::immediate: rewritten = forwardImmediateLoad(s, c); break;
      case variant::general: rewritten = forwardGprToSseLoad(s, c) || forwardRegisterIntoLoad(s, c); break;
      case variant::sse: rewritten = forwardSseToGprLoad(s, c) || forwardSseRegister(s, c); break;
    }
    if (rewritten) ++result.WindowedLoadsOptimized;
    return false;
  });
  return false;
}

// ---- Redundant loads and stores --------------------------------------------------------------

bool optimizer::forwardRedundantLoad(const Instruction* l, Instruction* c) {
  const Operand* m = OperandAt(l, 1);
  const Register r = RegisterOf(OperandAt(l, 0));
  if (c->Operands.size() != 2 || !sameMemoryLocation(m, OperandAt(c, 1))) return false;
  switch (l->Operation) {
    case OC::Mov:
      if (!isLoadFromMemory(c)) return false;
      SetSource(c, RegisterOperand(r));
      return true;
    case OC::Movsxd:
    case OC::Movsx:
    case OC::Movzx: {
      if (c->Operation != l->Operation || !IsRegisterOperand(OperandAt(c, 0))) return false;
      auto narrow = model::WithSize(r, m->Memory.Size);
      if (!narrow) return false;
      SetSource(c, RegisterOperand(*narrow));
      return true;
    }
    case OC::Movsd:
    case OC::Movss:
      if (c->Operation != l->Operation || !isSseLoadFromMemory(c)) return false;
      SetSource(c, RegisterOperand(r));
      return true;
    default:
      return false;
  }
}

// A load whose address reads its own destination names another address once it has run.
bool optimizer::forwardRedundantLoads(Instruction* l) {
  if (!isRedundantLoadSource(l) || !loadAddressSurvivesLoad(l)) return false;
  const Register r = RegisterOf(OperandAt(l, 0));
  const Operand* m = OperandAt(l, 1);
  if (FrameSlotTaken(*this, m)) return false;
  WalkWindow(*this, m, r, [&](Instruction* c, int) {
    if (forwardRedundantLoad(l, c)) ++result.RedundantLoadEliminations;
    return false;
  });
  return false;
}

// The register that holds the loaded location's exact value: the destination of an SSE load, the
// destination's form at the location's width for the general loads.
namespace {
std::optional<Register> expectedStoreRegister(const Instruction* l) {
  const Register r = RegisterOf(OperandAt(l, 0));
  if (l->Operation == OC::Movsd || l->Operation == OC::Movss) return r;
  return model::WithSize(r, OperandAt(l, 1)->Memory.Size);
}
}  // namespace

// A store that writes back the value just loaded from its location is removed (a 32-bit self-move
// in its place would not be a no-op, and so would stay).
bool optimizer::forwardRedundantStores(Instruction* l) {
  if (!isRedundantLoadSource(l) || !loadAddressSurvivesLoad(l)) return false;
  const Register r = RegisterOf(OperandAt(l, 0));
  const Operand* m = OperandAt(l, 1);
  if (FrameSlotTaken(*this, m)) return false;
  auto n = expectedStoreRegister(l);
  if (!n) return false;
  const bool sse = l->Operation == OC::Movsd || l->Operation == OC::Movss;
  WalkWindow(*this, m, r, [&](Instruction* c, int i) {
    const bool redundant = sse ? c->Operation == l->Operation && isSseStoreToMemory(c) : isStoreToMemory(c);
    if (!redundant || RegisterOf(OperandAt(c, 1)) != *n || !sameMemoryLocation(OperandAt(c, 0), m)) return false;
    if (removeFollower(i, c)) ++result.RedundantStoresRemoved;
    return true;
  });
  return false;
}

}  // namespace holvet::emitter::backend::x86_64::optimizer
