// Arithmetic fusion: a small constant loaded into a register and consumed once becomes the
// consumer's immediate, a division by a power of two becomes shifts, a recomputation of a result
// saved in another register becomes a copy, and copies, adds and constant indexes around a lea
// become one lea.
#include <limits>

#include "holvet/emitter/backend/x86_64/optimizer/internal.h"

namespace holvet::emitter::backend::x86_64::optimizer {

namespace {

using OC = OperationCode;
using R = Register;

// Number of following instructions flagsDeadAfterCurrent examines before it gives up and treats
// the flags as live. A smaller limit loses rewrites but cannot make one wrong.
constexpr int kFlagScan = 16;
// How far the consumer of a constant and the division by one are looked for.
constexpr int kConsumerScan = 16;

// Opcodes after which flags set earlier no longer matter. idiv belongs here because it leaves the
// flags undefined, and call and ret because the calling convention does not carry flags across
// them.
bool FlagOverwriting(OC op) {
  return isOneOf(op, {OC::Cmp, OC::Test, OC::Neg, OC::And, OC::Or, OC::Xor, OC::Add, OC::Sub, OC::Imul, OC::Idiv,
                      OC::Shr, OC::Shl, OC::Sar, OC::Call, OC::Ret, OC::Ucomisd, OC::Ucomiss});
}

// Conditional jumps and setcc forms: meeting one before an overwrite means the flags are live. A
// flag reader missing from this list still stops the scan as live, as long as it is not in
// FlagNeutral either.
bool FlagReading(OC op) {
  return isOneOf(op, {OC::Je, OC::Jne, OC::Jl, OC::Jle, OC::Jg, OC::Jge, OC::Jb, OC::Jbe, OC::Ja, OC::Jae, OC::Sete,
                      OC::Setne, OC::Setl, OC::Setle, OC::Setg, OC::Setge, OC::Setb, OC::Setbe, OC::Seta,
                      OC::Setae});
}

// Opcodes the flag scan may step over, so an entry must neither read nor write the flags. Leaving
// one out is harmless: movsxd, for example, is in none of the three lists and ends the scan with
// the flags taken as live.
bool FlagNeutral(OC op) {
  return isOneOf(op, {OC::Mov,        OC::Movsd,      OC::Movss,     OC::Movzx,     OC::Movsx,     OC::Lea,
                      OC::Push,       OC::Pop,        OC::Cqo,       OC::Cvtsi2sd,  OC::Cvtsi2ss,  OC::Cvttsd2si,
                      OC::Cvttss2si,  OC::Cvtsd2ss,   OC::Cvtss2sd,  OC::Addsd,     OC::Subsd,     OC::Mulsd,
                      OC::Divsd,      OC::Sqrtsd,     OC::Addss,     OC::Subss,     OC::Mulss,     OC::Divss,
                      OC::Sqrtss,     OC::Vaddsd,     OC::Vsubsd,    OC::Vmulsd,    OC::Vdivsd,    OC::Vaddss,
                      OC::Vsubss,     OC::Vmulss,     OC::Vdivss,    OC::Vfmadd231sd, OC::Vfmadd231ss});
}

// x86-64 arithmetic immediates and address displacements are 32 bits, sign-extended to 64.
// 2147483647 passes; 2147483648 does not, since its low 32 bits would be read back as -2147483648.
bool FitsInt32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// An immediate typed as a signed integer of the machine word, of 64 or of 32 bits.
std::optional<std::int64_t> immediateValue(const Operand* operand) {
  if (!IsImmediateOperand(operand)) return std::nullopt;
  const elf::Value& v = operand->Immediate;
  if (const auto* x = v.If<elf::Integer>()) return x->Value;
  if (const auto* x = v.If<std::int64_t>()) return *x;
  if (const auto* x = v.If<std::int32_t>()) return *x;
  return std::nullopt;
}

// (destination, source) of an instruction of exactly two register operands.
std::optional<std::pair<Register, Register>> registerRegisterPair(const Instruction* i) {
  if (!i || i->Operands.size() != 2 || !IsRegisterOperand(OperandAt(i, 0)) || !IsRegisterOperand(OperandAt(i, 1))) {
    return std::nullopt;
  }
  return std::pair{RegisterOf(OperandAt(i, 0)), RegisterOf(OperandAt(i, 1))};
}

bool IsStackOrFrame(Register r) { return model::Family(r) == R::Rsp || model::Family(r) == R::Rbp; }

// An address without a symbol: base, index and scale, displacement; no width, as the selector's
// lea operands have none.
OperandPtr NewAddress(Register base, Register index, std::int32_t scale, std::int32_t offset,
                      OperandSize size = OperandSize::None) {
  auto address = std::make_shared<Operand>();
  address->Kind = OperandKind::Memory;
  address->Register = base;
  address->Memory.Size = size;
  address->Memory.Offset = offset;
  address->Memory.Index = index;
  // An address without an index stores scale 0 whatever the caller passed, so
  // optimizeDuplicateLea, which compares scales field by field, does not tell two such addresses
  // apart by a meaningless scale.
  address->Memory.Scale = index == R::None ? 0 : scale;
  return address;
}

OperandPtr NewShiftCount(std::int64_t k) { return model::NewImmediateOperand(elf::Value(elf::Integer{k})); }

bool IsDivision(const Instruction* i) { return i->Operation == OC::Div || i->Operation == OC::Idiv; }

}  // namespace

// Replacing an add or sub by a lea or a copy drops its flag writes, so the rewrites that do so ask
// here first. The answer is true when a flag write or a jmp comes before a flag read; the end of
// the stream, an unlisted opcode or an exhausted scan gives false, which blocks the rewrite.
bool optimizer::flagsDeadAfterCurrent() const {
  for (int k = 1; k <= kFlagScan; ++k) {
    const Instruction* i = cursor->Peek(k);
    if (!i) return false;
    // A jmp ends the scan without its target being looked at. This rests on the rule that
    // generated code does not read, after a jump, flags set before it.
    if (i->Operation == OC::Jmp || FlagOverwriting(i->Operation)) return true;
    if (FlagReading(i->Operation) || !FlagNeutral(i->Operation)) return false;
  }
  return false;
}

// ---- Constant-immediate fusion ---------------------------------------------------------------

std::optional<std::pair<Instruction*, int>> optimizer::findConstantImmediateFusionConsumer(Register r) {
  // The scan runs on a copy, so the cursor stays on the constant's mov and the returned distance k
  // counts from there, with 1 for the next instruction.
  auto scan = cursor->Clone();
  for (int k = 1; k <= kConsumerScan; ++k) {
    Instruction* c = scan->Next();
    // A label lets another path arrive with a different value in r, and past a control transfer
    // the single use can no longer be established, so the search stays in straight-line code.
    if (!c || !c->Labels.empty() || model::IsControlFlow(c->Operation)) return std::nullopt;
    if (isOneOf(c->Operation, {OC::Add, OC::Sub, OC::Cmp}) && c->Operands.size() == 2 &&
        RegisterOf(OperandAt(c, 1)) == r) {
      // The first operand must not read r itself, as a register or in its address.
      if (instructionMentionsRegister(c, r) && (RegisterOf(OperandAt(c, 0)) != R::None
                                                    ? model::Overlaps(RegisterOf(OperandAt(c, 0)), r)
                                                    : memoryOperandReadsRegister(OperandAt(c, 0), r))) {
        return std::nullopt;
      }
      // The mov is going to be removed, so a read of r after the consumer, before r is written
      // again, would see a stale value.
      if (registerUsedBeforeClobber(r, k + 1)) return std::nullopt;
      return std::pair{c, k};
    }
    // An earlier reader needs the mov to stay, and an earlier write means the consumer would not
    // see this constant.
    if (instructionReadsRegister(c, r) || instructionClobbersRegister(c, r)) return std::nullopt;
  }
  return std::nullopt;
}

// Turns mov r, 5 followed by add x, r into add x, 5. No flag check is needed: mov does not touch
// the flags, and the consumer computes the same result from the immediate. What varies is how the
// labels of the mov survive its removal, which the three branches below settle.
bool optimizer::optimizeConstantImmediateFusion(Instruction* m) {
  if (m->Operation != OC::Mov || m->Operands.size() != 2 || !IsRegisterOperand(OperandAt(m, 0)) ||
      !IsImmediateOperand(OperandAt(m, 1))) {
    return false;
  }
  const auto value = immediateToInt64(OperandAt(m, 1)->Immediate);
  if (!value || !FitsInt32(*value)) return false;
  const Register r = RegisterOf(OperandAt(m, 0));
  const auto found = findConstantImmediateFusionConsumer(r);
  if (!found) return false;
  Instruction* consumer = found->first;
  OperandPtr immediate = model::NewImmediateOperand(elf::Value(*value));
  if (m->Labels.empty()) {
    consumer->Operands[1] = std::move(immediate);
    removeCurrent();
  } else if (found->second == 1 && blockScan().cursor->Next() == consumer) {
    if (!consumer->Labels.empty()) return false;
    m->Operation = consumer->Operation;
    m->Operands[0] = consumer->Operands[0];
    m->Operands[1] = std::move(immediate);
    cursor->Next();
    removeCurrent();
  } else {
    // With other instructions in between, the labels move to the follower of the mov. The transfer
    // is the last test, so when it fails neither the consumer nor the mov has been rewritten.
    if (!consumer->Labels.empty() || !transferLabelsToFollower(m)) return false;
    consumer->Operands[1] = std::move(immediate);
    removeCurrent();
  }
  ++result.ConstantImmediateFusions;
  return true;
}

// ---- Division strength reduction -------------------------------------------------------------

std::optional<std::pair<Instruction*, int>> optimizer::findDivisionConsumer(Register r) {
  auto scan = cursor->Clone();
  bool signExtended = false;
  for (int k = 1; k <= kConsumerScan; ++k) {
    Instruction* c = scan->Next();
    if (!c || !c->Labels.empty() || model::IsControlFlow(c->Operation)) return std::nullopt;
    if (IsDivision(c) && c->Operands.size() == 1 && RegisterOf(OperandAt(c, 0)) == r) {
      // Without a cqo between the mov and the idiv, nothing shows that rdx holds the sign of rax,
      // which the signed shift sequence relies on. A cqo placed before the mov is not seen and
      // also gives no match.
      if (c->Operation == OC::Idiv && !signExtended) return std::nullopt;
      // Neither the divisor nor the remainder may be needed afterwards: the mov of r goes, and the
      // shifts leave no remainder in rdx.
      if (registerUsedBeforeClobber(r, k + 1) || registerUsedBeforeClobber(R::Rdx, k + 1)) return std::nullopt;
      return std::pair{c, k};
    }
    if (c->Operation == OC::Cqo) {
      signExtended = true;
      continue;
    }
    if (instructionReadsRegister(c, r) || instructionClobbersRegister(c, r)) return std::nullopt;
    // Once cqo has run, rdx must still be the sign of the rax being divided, so a write of either
    // register before the division ends the match.
    if (signExtended && (instructionClobbersRegister(c, R::Rax) || instructionClobbersRegister(c, R::Rdx))) {
      return std::nullopt;
    }
  }
  return std::nullopt;
}

namespace {
// rdx cleared: the high half of an unsigned dividend.
bool ClearsRdx(const Instruction* i) {
  // A 32-bit write zero-extends into the full register, so xor edx, edx and mov edx, 0 both clear
  // all of rdx. Other forms, such as mov rdx, 0, are not recognised and just leave the division in
  // place.
  auto pair = registerRegisterPair(i);
  if (i->Operation == OC::Xor && pair && pair->first == pair->second && (pair->first == R::Edx || pair->first == R::Rdx)) {
    return true;
  }
  if (i->Operation != OC::Mov || i->Operands.size() != 2 || RegisterOf(OperandAt(i, 0)) != R::Edx) return false;
  auto value = immediateToInt64(OperandAt(i, 1)->Immediate);
  return IsImmediateOperand(OperandAt(i, 1)) && value && *value == 0;
}
}  // namespace

// The nearest write of rdx before the division at distance k clears it, with no label or control
// transfer between: a multiword division keeps a remainder there, which a shift would drop.
bool optimizer::rdxClearedBeforeDivision(int k) {
  for (int back = k - 1; back >= -kConsumerScan; --back) {
    if (back == 0) continue;  // the mov of the divisor
    const Instruction* p = cursor->Peek(back);
    if (!p) return false;
    // The write is tested before the labels of the same instruction: a path entering at that label
    // still executes the clear, so a label on the clearing instruction does no harm.
    if (instructionClobbersRegister(p, R::Rdx)) return ClearsRdx(p);
    if (!p->Labels.empty() || model::IsControlFlow(p->Operation)) return false;
  }
  return false;
}

// Starts at the mov of the divisor and rewrites the division found after it. An unsigned division
// becomes one shr of rax, so 100 / 8 gives 100 >> 3 = 12; a signed one becomes shr, add and sar.
// The flags need no check because div and idiv leave them undefined. A labelled mov is refused,
// since its removal would take the label away.
bool optimizer::optimizeDivisionStrengthReduction(Instruction* m) {
  if (!m->Labels.empty() || !isMovImmediateToRegister(m) || m->Operation != OC::Mov) return false;
  const auto value = immediateToInt64(OperandAt(m, 1)->Immediate);
  // A power of two shares no bit with its predecessor: 8 & 7 is 0, while 6 & 5 is 4. Values up to
  // 1 are excluded, so k lies between 1 and 62 and both shift counts, k and 64 - k, stay in range.
  if (!value || *value <= 1 || (*value & (*value - 1)) != 0) return false;
  const std::int64_t k = std::countr_zero(static_cast<std::uint64_t>(*value));
  const Register r = RegisterOf(OperandAt(m, 0));
  // Removing a load of rax would change the dividend; cqo overwrites rdx.
  if (!model::IsGeneralPurpose64(r) || r == R::Rax || r == R::Rdx) return false;
  const auto found = findDivisionConsumer(r);
  if (!found) return false;
  Instruction* division = found->first;
  if (division->Operation == OC::Div) {
    if (!rdxClearedBeforeDivision(found->second)) return false;
    division->Operation = OC::Shr;
    division->Operands.clear();
    division->Operands.push_back(model::NewRegisterOperand(R::Rax));
    division->Operands.push_back(NewShiftCount(k));
  } else {
    // cqo filled rdx with the sign of rax: adding 2^k-1 to a negative dividend rounds toward zero.
    Instruction* shift = holdNew(OC::Shr, division->TokenStreamIndex,
                                 {model::NewRegisterOperand(R::Rdx), NewShiftCount(64 - k)});
    Instruction* add = holdNew(OC::Add, division->TokenStreamIndex,
                               {model::NewRegisterOperand(R::Rax), model::NewRegisterOperand(R::Rdx)});
    if (!shift || !add) return false;
    // The cursor must stay on the mov for removeCurrent, so a copy walks the recorded distance to
    // the division, and the identity test confirms the position before anything is inserted.
    auto at = cursor->Clone();
    for (int step = 0; step < found->second; ++step) at->Next();
    if (at->Current() != division) return false;
    at->InsertBefore(shift);
    at->InsertBefore(add);
    ++edits;
    division->Operation = OC::Sar;
    division->Operands.clear();
    division->Operands.push_back(model::NewRegisterOperand(R::Rax));
    division->Operands.push_back(NewShiftCount(k));
  }
  removeCurrent();
  ++result.DivisionStrengthReductions;
  return true;
}

// ---- Duplicate arithmetic and lea ----------------------------------------------------------

bool optimizer::optimizeDuplicateArithmetic(Instruction* i0) {
  if (!i0->Labels.empty()) return false;
  const OC op = i0->Operation;
  if (!isOneOf(op, {OC::Add, OC::Sub, OC::Imul, OC::And, OC::Or, OC::Xor})) return false;
  auto last = registerRegisterPair(i0);
  if (!last) return false;
  const auto [b, a] = *last;
  Instruction* i1 = cursor->Peek(-1);
  Instruction* i2 = cursor->Peek(-2);
  Instruction* i3 = cursor->Peek(-3);
  Instruction* i4 = cursor->Peek(-4);
  if (!i1 || !i2 || !i3 || !i4) return false;
  // A jump into the middle would skip the first computation and find something else in f. The
  // oldest instruction, i4, may carry a label, because entering there runs the whole sequence.
  if (!i1->Labels.empty() || !i2->Labels.empty() || !i3->Labels.empty()) return false;
  auto p1 = registerRegisterPair(i1), p2 = registerRegisterPair(i2), p3 = registerRegisterPair(i3),
       p4 = registerRegisterPair(i4);
  if (!p1 || !p2 || !p3 || !p4) return false;
  if (i4->Operation != OC::Mov || i3->Operation != op || i2->Operation != OC::Mov || i1->Operation != OC::Mov) {
    return false;
  }
  const Register c = p4->second;
  const Register f = p2->first;
  if (p4->first != b || *p3 != *last || p2->second != b || p1->first != b || p1->second != c) return false;
  // Registers of one family are one register here: a write of ecx changes rcx.
  if (model::Overlaps(a, b) || model::Overlaps(b, c) || model::Overlaps(f, b) || model::Overlaps(f, c) ||
      model::Overlaps(f, a)) {
    return false;
  }
  if (IsStackOrFrame(b) || IsStackOrFrame(f)) return false;
  if (!flagsDeadAfterCurrent()) return false;
  i1->Operands[1] = model::NewRegisterOperand(f);
  removeCurrent();
  ++result.DuplicateArithmeticCopies;
  return true;
}

namespace {
bool RegisterAndAddress(const Instruction* i) {
  return i && i->Operation == OC::Lea && i->Operands.size() == 2 && IsRegisterOperand(OperandAt(i, 0)) &&
         IsMemoryOperand(OperandAt(i, 1));
}
}  // namespace

// When the instruction just before computed the same address into another register, the second lea
// becomes a copy of that register. Neither lea nor mov touches the flags, so they are not checked.
bool optimizer::optimizeDuplicateLea(Instruction* lea) {
  if (!lea->Labels.empty() || !RegisterAndAddress(lea)) return false;
  const Instruction* p = cursor->Peek(-1);
  if (!RegisterAndAddress(p)) return false;
  const Operand* m = OperandAt(lea, 1);
  const Operand* first = OperandAt(p, 1);
  if (!m->Memory.Symbol.empty() || !first->Memory.Symbol.empty()) return false;
  if (m->Register != first->Register || m->Memory.Index != first->Memory.Index ||
      m->Memory.Scale != first->Memory.Scale || m->Memory.Offset != first->Memory.Offset ||
      m->Relocation != first->Relocation) {
    return false;
  }
  const Register d = RegisterOf(OperandAt(lea, 0));
  const Register pr = RegisterOf(OperandAt(p, 0));
  if (pr == d || model::BitSize(pr) != model::BitSize(d) || IsStackOrFrame(d)) return false;
  // If the first lea overwrote its own base or index, as in lea rax, [rax+8], the same address
  // text names a different value the second time.
  if (first->Register != R::None && model::Overlaps(pr, first->Register)) return false;
  if (first->Memory.Index != R::None && model::Overlaps(pr, first->Memory.Index)) return false;
  lea->Operation = OC::Mov;
  lea->Operands[0] = model::NewRegisterOperand(d);
  lea->Operands[1] = model::NewRegisterOperand(pr);
  ++result.DuplicateArithmeticCopies;
  return true;
}

// ---- Lea fusion ------------------------------------------------------------------------------

bool optimizer::optimizeMovAddLea(Instruction* i) {
  return optimizeMovAddLeaFusion(i) || optimizeLeaAddDisplacementMerge(i);
}

// Steps back onto the instruction before the removed one, when it stands in this block.
void optimizer::stepBackOnto(const Instruction* previous) {
  if (cursor->Peek(-1) == previous) cursor->Previous();
}

// Folds mov d, s and a following add or sub on d into one lea written in place of the mov, which
// thereby keeps its labels: mov d, s; sub d, 8 becomes lea d, [s-8]. Because lea sets no flags,
// those of the add or sub must be dead.
bool optimizer::optimizeMovAddLeaFusion(Instruction* add) {
  if (!add->Labels.empty() || (add->Operation != OC::Add && add->Operation != OC::Sub) || add->Operands.size() != 2) {
    return false;
  }
  const Register d = RegisterOf(OperandAt(add, 0));
  if (!isPlainGeneral64(d)) return false;
  Instruction* mov = cursor->Peek(-1);
  if (!mov || mov->Operation != OC::Mov) return false;
  auto pair = registerRegisterPair(mov);
  if (!pair || pair->first != d) return false;
  const Register s = pair->second;
  if (!model::IsGeneralPurpose64(s) || s == d) return false;
  OperandPtr address;
  const Operand* source = OperandAt(add, 1);
  if (auto c = immediateValue(source)) {
    // The minimum 64-bit value has no positive counterpart, so negating it would overflow.
    if (add->Operation == OC::Sub && *c == std::numeric_limits<std::int64_t>::min()) return false;
    const std::int64_t displacement = add->Operation == OC::Add ? *c : -*c;
    if (!FitsInt32(displacement)) return false;
    address = NewAddress(s, R::None, 0, static_cast<std::int32_t>(displacement));
  } else if (IsRegisterOperand(source) && add->Operation == OC::Add && model::IsGeneralPurpose64(source->Register)) {
    // After the mov, d holds s, so add d, d doubles s and becomes [s+s]; naming d would read its
    // value from before the mov.
    const Register x = source->Register == d ? s : source->Register;
    // The encoding has no form with rsp as index. At scale 1 base and index can trade places,
    // which fails when both are rsp.
    if (x == R::Rsp) {
      if (s == R::Rsp) return false;
      address = NewAddress(R::Rsp, s, 1, 0);
    } else {
      address = NewAddress(s, x, 1, 0);
    }
  } else {
    return false;
  }
  if (!flagsDeadAfterCurrent()) return false;
  mov->Operation = OC::Lea;
  mov->Operands[0] = model::NewRegisterOperand(d);
  mov->Operands[1] = std::move(address);
  removeCurrent();
  stepBackOnto(mov);
  ++result.MovAddLeaFusions;
  return true;
}

// Adds the constant to the displacement of the preceding lea into the same register: lea d, [b+8];
// add d, 16 becomes lea d, [b+24]. It can continue from optimizeMovAddLeaFusion, whose result is
// such a lea, so a mov followed by two constant adds can end as one instruction.
bool optimizer::optimizeLeaAddDisplacementMerge(Instruction* add) {
  if (!add->Labels.empty() || add->Operation != OC::Add || add->Operands.size() != 2) return false;
  const Register d = RegisterOf(OperandAt(add, 0));
  const auto c = immediateValue(OperandAt(add, 1));
  if (d == R::None || !c) return false;
  Instruction* lea = cursor->Peek(-1);
  if (!RegisterAndAddress(lea) || RegisterOf(OperandAt(lea, 0)) != d) return false;
  const Operand* m = OperandAt(lea, 1);
  if (!m->Memory.Symbol.empty()) return false;
  std::int64_t sum = 0;
  if (__builtin_add_overflow(*c, static_cast<std::int64_t>(m->Memory.Offset), &sum) || !FitsInt32(sum)) return false;
  if (!flagsDeadAfterCurrent()) return false;
  // Operands are held through shared pointers, so the new displacement goes into a clone; any
  // other holder of the old operand keeps its address.
  OperandPtr merged = cloneMemoryOperand(m);
  merged->Memory.Offset = static_cast<std::int32_t>(sum);
  lea->Operands[1] = std::move(merged);
  removeCurrent();
  stepBackOnto(lea);
  ++result.MovAddLeaFusions;
  return true;
}

// Folds a constant index into the displacement: after mov x, 3, lea d, [b+x*8+16] becomes lea d,
// [b+40]. The result replaces the mov, keeping its labels, and the old lea is removed. The product
// and the sum are overflow-checked in 64 bits before the 32-bit range test.
bool optimizer::optimizeLeaConstantIndexCollapse(Instruction* lea) {
  if (!lea->Labels.empty() || !RegisterAndAddress(lea)) return false;
  const Operand* m = OperandAt(lea, 1);
  const Register x = m->Memory.Index;
  const Register b = m->Register;
  if (x == R::None || b == R::None || !m->Memory.Symbol.empty()) return false;
  Instruction* mov = cursor->Peek(-1);
  if (!mov || mov->Operation != OC::Mov || mov->Operands.size() != 2 || RegisterOf(OperandAt(mov, 0)) != x ||
      !model::IsGeneralPurpose64(x) || model::Overlaps(x, b)) {
    return false;
  }
  const auto c = immediateValue(OperandAt(mov, 1));
  if (!c) return false;
  std::int64_t scaled = 0, displacement = 0;
  if (__builtin_mul_overflow(*c, static_cast<std::int64_t>(m->Memory.Scale), &scaled) ||
      __builtin_add_overflow(scaled, static_cast<std::int64_t>(m->Memory.Offset), &displacement) ||
      !FitsInt32(displacement)) {
    return false;
  }
  // The mov of the constant disappears, so x must not be read after the lea before its next write.
  if (registerUsedBeforeClobber(x, 1)) return false;
  const Register d = RegisterOf(OperandAt(lea, 0));
  mov->Operation = OC::Lea;
  mov->Operands[0] = model::NewRegisterOperand(d);
  mov->Operands[1] = NewAddress(b, R::None, 0, static_cast<std::int32_t>(displacement), m->Memory.Size);
  removeCurrent();
  stepBackOnto(mov);
  ++result.MovAddLeaFusions;
  return true;
}

}  // namespace holvet::emitter::backend::x86_64::optimizer
