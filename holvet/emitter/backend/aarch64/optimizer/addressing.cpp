// Address arithmetic folded into register-offset addressing, and frame addresses and static links
// computed or loaded again while the register still holds them.
#include "holvet/emitter/backend/aarch64/optimizer/internal.h"

namespace holvet::emitter::backend::aarch64::optimizer {

namespace {

using Op = OperationCode;

// The width the access's operation and register imply.
int ImpliedAccessBits(const Instruction* i) {
  // The byte and halfword forms name their size in the operation, and ldrsw reads 32 bits although
  // its destination is a 64-bit register. For plain ldr and str the width of the register decides.
  switch (i->Operation) {
    case Op::Ldrb:
    case Op::Ldrsb:
    case Op::Strb: return 8;
    case Op::Ldrh:
    case Op::Ldrsh:
    case Op::Strh: return 16;
    case Op::Ldrsw: return 32;
    default: return registerBits(RegisterOf(OperandAt(i, 0)));
  }
}

bool IsRegisterOffsetAccess(Op op) {
  // Pair loads and stores are left out because they have no register-offset form.
  return isOneOf(op, {Op::Ldr, Op::Ldrb, Op::Ldrh, Op::Ldrsb, Op::Ldrsh, Op::Ldrsw, Op::Str, Op::Strb, Op::Strh});
}

// Describes sub destination, base, #value. The value is the distance subtracted, so sub x0, x29,
// #32 is kept as 32 and not as -32.
struct frameAddress {
  Register destination = Register::None;
  Register base = Register::None;
  std::int64_t value = 0;
};

std::optional<frameAddress> FrameAddressComputation(const Instruction* i) {
  if (!i || i->Operation != Op::Sub || i->Operands.size() != 3) return std::nullopt;
  const Register d = RegisterOf(OperandAt(i, 0));
  const Register b = RegisterOf(OperandAt(i, 1));
  // The base must be the frame or stack pointer. A destination equal to it, as in sub sp, sp, #16,
  // is excluded because a second such instruction yields a different address.
  if (d == Register::None || (b != Register::X29 && b != Register::Sp) || d == b) return std::nullopt;
  if (!IsImmediateOperand(OperandAt(i, 2))) return std::nullopt;
  auto v = immediateToInt64(OperandAt(i, 2)->Immediate);
  if (!v) return std::nullopt;
  return frameAddress{d, b, *v};
}

// Recognises the 64-bit load of [x29, #-8] and returns the register it fills, or None for anything
// else. An index, a symbol or another width disqualifies it.
Register StaticLinkCellLoad(const Instruction* i) {
  if (!i || i->Operation != Op::Ldr || i->Operands.size() != 2) return Register::None;
  const Register x = RegisterOf(OperandAt(i, 0));
  const Operand* m = OperandAt(i, 1);
  if (!model::IsGeneralPurpose(x) || !IsMemoryOperand(m)) return Register::None;
  if (m->Register != Register::X29 || m->Memory.Index != Register::None || !m->Memory.Symbol.empty() ||
      m->Memory.Offset != -8 || m->Memory.Size != OperandSize::Bits64) {
    return Register::None;
  }
  return x;
}

// The cell covers the bytes from -8 to -1. A store overlaps it when it starts below 0 and ends
// above -8: four bytes at -4 do, while eight bytes at -16 end exactly at -8 and do not.
bool StoreOverlapsStaticLinkCell(const Instruction* i) {
  if (!isPlainStore(i)) return false;
  const Operand* m = OperandAt(i, 1);
  if (m->Register != Register::X29 || m->Memory.Index != Register::None) return false;
  const std::int64_t start = m->Memory.Offset;
  const std::int64_t end = start + model::ByteSize(m->Memory.Size);
  return start < 0 && end >= -7;
}

}  // namespace

// Walks forward from the instruction after the current one to the first access that the test
// accepts. The caller will compute the address at that access, so r must not be read or changed on
// the way and the sources must still hold their values there. A label, control flow or the end of
// the stream stops the search.
std::optional<optimizer::addressingConsumer> optimizer::findIndexedAddressingConsumer(
    Register r, std::initializer_list<Register> sources, const std::function<bool(const Instruction*, const Operand*)>& test) {
  for (int position = 1;; ++position) {
    Instruction* c = cursor->Peek(position);
    if (!c || !c->Labels.empty() || isControlFlow(c)) return std::nullopt;
    if (IsRegisterOffsetAccess(c->Operation) && c->Operands.size() == 2 && IsMemoryOperand(OperandAt(c, 1)) &&
        test(c, OperandAt(c, 1))) {
      // A store that writes r itself needs the computed value as data, not just as an address, so
      // folding the address would not free it.
      if (model::IsStore(c->Operation) && sameFamily(RegisterOf(OperandAt(c, 0)), r)) return std::nullopt;
      // The defining instruction can go if the access overwrites r itself, as ldr x9, [x9] does,
      // or if nothing reads r later before it is overwritten.
      const bool removable = instructionClobbersRegister(c, r) || !registerUsedBeforeClobber(r, position + 1);
      return addressingConsumer{c, removable};
    }
    // This comes after the test for the access, because the wanted access reads r too and would
    // otherwise end the search.
    if (instructionReadsRegister(c, r) || instructionClobbersRegister(c, r)) return std::nullopt;
    for (Register s : sources) {
      if (instructionClobbersRegister(c, s)) return std::nullopt;
    }
  }
}

bool optimizer::foldedInto(bool removable) { return framework::FoldedInto(*this, removable); }

// Turns add x9, x10, x11 and a later ldr x0, [x9] into ldr x0, [x10, x11].
bool optimizer::optimizeBaseAddFusion(Instruction* i) {
  if (!i->Labels.empty() || i->Operation != Op::Add || i->Operands.size() != 3) return false;
  const Register d = RegisterOf(OperandAt(i, 0));
  const Register b = RegisterOf(OperandAt(i, 1));
  const Register x = RegisterOf(OperandAt(i, 2));
  if (!model::IsGeneralPurpose64(d) || !model::IsGeneralPurpose64(b) || !model::IsGeneralPurpose64(x)) return false;
  auto consumer = findIndexedAddressingConsumer(d, {b, x}, [&](const Instruction*, const Operand* m) {
    // The indexed form has no room for a displacement, so an access with an offset, symbol or
    // index of its own is not taken.
    return m->Register == d && m->Memory.Offset == 0 && m->Memory.Symbol.empty() && m->Memory.Index == Register::None;
  });
  if (!consumer) return false;
  // If the add has to stay and overwrites one of its inputs, the access would read the changed
  // input and add the other one twice.
  if (!consumer->removable && (sameFamily(d, b) || sameFamily(d, x))) return false;
  consumer->instruction->Operands[1] =
      model::NewIndexedMemoryOperand(b, x, 1, OperandAt(consumer->instruction, 1)->Memory.Size);
  return foldedInto(consumer->removable);
}

// Turns lsl x9, x10, #3 and a later ldr x0, [x11, x9] into ldr x0, [x11, x10, lsl #3]. Shifts of 1
// to 3 correspond to accesses of 2, 4 and 8 bytes.
bool optimizer::optimizeIndexShiftFold(Instruction* i) {
  if (!i->Labels.empty() || i->Operation != Op::Lsl || i->Operands.size() != 3) return false;
  const Register d = RegisterOf(OperandAt(i, 0));
  const Register s = RegisterOf(OperandAt(i, 1));
  if (!model::IsGeneralPurpose64(d) || !model::IsGeneralPurpose64(s) || !IsImmediateOperand(OperandAt(i, 2))) {
    return false;
  }
  auto n = immediateToInt64(OperandAt(i, 2)->Immediate);
  if (!n || *n < 1 || *n > 3) return false;
  const std::int32_t scale = 1 << *n;
  // Only s is passed as a source. The base register is read at the access both before and after
  // the change, so it may be written in between. It must not be d, though, since it would then
  // still need the shifted value.
  auto consumer = findIndexedAddressingConsumer(d, {s}, [&](const Instruction* access, const Operand* m) {
    // The register-offset form shifts by the access's own size only.
    return m->Memory.Index == d && (m->Memory.Scale == 0 || m->Memory.Scale == 1) && !sameFamily(m->Register, d) &&
           model::ByteSize(m->Memory.Size) == scale && ImpliedAccessBits(access) == 8 * scale;
  });
  if (!consumer) return false;
  // A shift that stays and overwrites its own input would be applied a second time by the access.
  if (!consumer->removable && sameFamily(d, s)) return false;
  const Operand* old = OperandAt(consumer->instruction, 1);
  consumer->instruction->Operands[1] = model::NewIndexedMemoryOperand(old->Register, s, scale, old->Memory.Size);
  return foldedInto(consumer->removable);
}

bool optimizer::optimizeFrameAddressRecompute(Instruction* i) {
  if (!i->Labels.empty()) return false;
  auto first = FrameAddressComputation(i);
  if (!first) return false;
  // Looks at most eight instructions ahead for the same computation.
  for (int position = 1; position <= 8; ++position) {
    const Instruction* c = cursor->Peek(position);
    if (!c || !c->Labels.empty() || isControlFlow(c)) return false;
    auto again = FrameAddressComputation(c);
    if (again && again->destination == first->destination && again->base == first->base &&
        again->value == first->value) {
      // The later computation goes and the current one stays, so the register keeps its value for
      // every reader in between.
      removeFollower(position);
      ++result.FrameAddressRecomputesEliminated;
      return true;
    }
    // Tested after the match, because the repeated instruction writes the destination itself. A
    // change of the base matters as much, since the same distance would then lead to another
    // address.
    if (instructionClobbersRegister(c, first->destination) || instructionClobbersRegister(c, first->base)) return false;
  }
  return false;
}

// A label on the current load does no harm, as that load stays in place. A label in between ends
// the search, because a jump there could arrive with another value in the register.
bool optimizer::optimizeStaticLinkReload(Instruction* i) {
  const Register x = StaticLinkCellLoad(i);
  if (x == Register::None) return false;
  for (int position = 1; position <= 16; ++position) {
    const Instruction* c = cursor->Peek(position);
    if (!c || !c->Labels.empty() || isControlFlow(c)) return false;
    if (StaticLinkCellLoad(c) == x) {
      removeFollower(position);
      ++result.StaticLinkReloadsElided;
      return true;
    }
    // The register no longer matches the cell once it is overwritten, once x29 points to another
    // frame, or once a store changes the cell itself.
    if (instructionClobbersRegister(c, x) || instructionClobbersRegister(c, Register::X29) ||
        StoreOverlapsStaticLinkCell(c)) {
      return false;
    }
  }
  return false;
}

}  // namespace holvet::emitter::backend::aarch64::optimizer
