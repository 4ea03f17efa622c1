// Indexed addressing: an add of a base, a scaling multiply or a lea that feeds the address of the
// next access is folded into that access's memory operand.
#include "holvet/emitter/backend/x86_64/optimizer/internal.h"

namespace holvet::emitter::backend::x86_64::optimizer {

namespace {

using OC = OperationCode;
using R = Register;

// How far the access and the flags' next reader are looked for.
constexpr int kAccessScan = 32;
constexpr int kFlagScan = 32;

bool WritesEflags(OC op) {
  switch (op) {
    case OC::Cmp: case OC::Test: case OC::Cmpsb: case OC::Neg: case OC::And: case OC::Or: case OC::Xor:
    case OC::Add: case OC::Sub: case OC::Mul: case OC::Imul: case OC::Div: case OC::Idiv: case OC::Shr:
    case OC::Shl: case OC::Sar: case OC::Call: case OC::Ucomisd: case OC::Ucomiss:
      return true;
    default:
      return false;
  }
}

bool ReadsEflags(const Instruction* i) {
  return i->Prefix == OC::Repe || (i->Operation >= OC::Je && i->Operation <= OC::Setnz);
}

}  // namespace

std::optional<indexedAccess> indexedFusionAccess(Instruction* i) {
  if (isLoadFromMemory(i) || isMovsxdLoadFromMemory(i) || isMovsxLoadFromMemory(i) || isMovzxLoadFromMemory(i) ||
      isSseLoadFromMemory(i)) {
    return indexedAccess{1, false};
  }
  if (isStoreToMemory(i) || isSseStoreToMemory(i) || isStoreImmediateToMemory(i)) return indexedAccess{0, true};
  return std::nullopt;
}

bool optimizer::eflagsObservedFrom(std::int64_t k) const {
  auto scan = cursor->Clone();
  scan->Skip(k);
  for (int examined = 0; examined < kFlagScan && scan->Valid(); ++examined, scan->Next()) {
    const Instruction* i = scan->Current();
    if (!i) return false;
    if (!i->Labels.empty() || i->Prefix == OC::Repe) return true;
    if (WritesEflags(i->Operation) || i->Operation == OC::Jmp || i->Operation == OC::Ret) return false;
    if (ReadsEflags(i)) return true;
  }
  return scan->Valid();
}

std::optional<optimizer::addressingConsumer> optimizer::findIndexedAddressingConsumer(
    Register r, bool trackFlags, Register preserved, const std::function<bool(const Operand*)>& test) {
  auto scan = cursor->Clone();
  bool observed = false;
  for (int k = 1; k <= kAccessScan; ++k) {
    Instruction* c = scan->Next();
    if (!c || !c->Labels.empty() || model::IsControlFlow(c->Operation)) return std::nullopt;
    if (auto access = indexedFusionAccess(c); access && test(OperandAt(c, access->memory))) {
      if (trackFlags && eflagsObservedFrom(k + 1)) observed = true;
      const Operand* other = OperandAt(c, 1 - access->memory);
      const Register value = RegisterOf(other);
      if (access->store && value != R::None && model::Overlaps(value, r)) return std::nullopt;
      if (observed) return addressingConsumer{c, access->memory, false};
      // Only a write of all of r leaves nothing of the value the producer made.
      if (!access->store && value != R::None && writeCovers(value, r)) return addressingConsumer{c, access->memory, true};
      return addressingConsumer{c, access->memory, !registerUsedBeforeClobber(r, k + 1)};
    }
    if (trackFlags) {
      if (ReadsEflags(c)) observed = true;
      if (WritesEflags(c->Operation)) trackFlags = false;
    }
    if (instructionReadsRegister(c, r) || instructionClobbersRegister(c, r)) return std::nullopt;
    if (instructionClobbersRegister(c, preserved)) return std::nullopt;
  }
  return std::nullopt;
}

bool optimizer::foldedInto(bool removable) { return framework::FoldedInto(*this, removable); }

bool optimizer::optimizeBaseAddFusion(Instruction* add) {
  if (!add->Labels.empty() || add->Operation != OC::Add || add->Operands.size() != 2 ||
      !IsRegisterOperand(OperandAt(add, 0)) || !IsRegisterOperand(OperandAt(add, 1))) {
    return false;
  }
  const Register b = RegisterOf(OperandAt(add, 0));
  const Register index = RegisterOf(OperandAt(add, 1));
  if (!isPlainGeneral64(b) || !model::IsGeneralPurpose64(index) || index == R::Rsp) return false;
  auto consumer = findIndexedAddressingConsumer(b, true, index, [&](const Operand* m) {
    return m->Register == b && m->Memory.Symbol.empty() && m->Memory.Index == R::None &&
           m->Relocation == elf::Relocation::None;
  });
  if (!consumer || !consumer->removable) return false;
  Instruction* c = consumer->instruction;
  const Operand* old = OperandAt(c, consumer->memory);
  c->Operands[consumer->memory] = model::NewIndexedMemoryOperand(b, index, 1, old->Memory.Size, old->Memory.Offset);
  removeCurrent();
  ++result.IndexedAddressingFusions;
  return true;
}

bool optimizer::optimizeIndexScaleFold(Instruction* imul) {
  if (!imul->Labels.empty() || imul->Operation != OC::Imul || imul->Operands.size() != 3 ||
      !IsRegisterOperand(OperandAt(imul, 0)) || !IsRegisterOperand(OperandAt(imul, 1)) ||
      !IsImmediateOperand(OperandAt(imul, 2))) {
    return false;
  }
  const Register r = RegisterOf(OperandAt(imul, 0));
  const Register s = RegisterOf(OperandAt(imul, 1));
  const auto k = immediateToInt64(OperandAt(imul, 2)->Immediate);
  if (!k || (*k != 2 && *k != 4 && *k != 8)) return false;
  if (!isPlainGeneral64(r) || !model::IsGeneralPurpose64(s) || s == R::Rsp) return false;
  auto consumer = findIndexedAddressingConsumer(r, true, s, [&](const Operand* m) {
    return m->Memory.Index == r && m->Memory.Scale <= 1 && m->Memory.Symbol.empty() &&
           m->Relocation == elf::Relocation::None && !(m->Register != R::None && model::Overlaps(m->Register, r));
  });
  if (!consumer) return false;
  if (!consumer->removable && model::Overlaps(r, s)) return false;
  Instruction* c = consumer->instruction;
  const Operand* old = OperandAt(c, consumer->memory);
  c->Operands[consumer->memory] = model::NewIndexedMemoryOperand(old->Register, s, static_cast<std::int32_t>(*k),
                                                                 old->Memory.Size, old->Memory.Offset);
  return foldedInto(consumer->removable);
}

bool optimizer::optimizeLeaBaseFold(Instruction* lea) {
  if (!lea->Labels.empty() || lea->Operation != OC::Lea || lea->Operands.size() != 2 ||
      !IsRegisterOperand(OperandAt(lea, 0)) || !IsMemoryOperand(OperandAt(lea, 1))) {
    return false;
  }
  const Register r = RegisterOf(OperandAt(lea, 0));
  const Operand* address = OperandAt(lea, 1);
  const Register s = address->Register;
  if (!isPlainGeneral64(r) || !address->Memory.Symbol.empty() || address->Memory.Index != R::None ||
      address->Relocation != elf::Relocation::None || !model::IsGeneralPurpose64(s)) {
    return false;
  }
  const std::int64_t d1 = address->Memory.Offset;
  auto consumer = findIndexedAddressingConsumer(r, false, s, [&](const Operand* m) {
    const std::int64_t sum = static_cast<std::int64_t>(m->Memory.Offset) + d1;
    // An index of r's family would read r's older value once the lea is gone.
    return m->Register == r && m->Memory.Symbol.empty() && m->Relocation == elf::Relocation::None &&
           sum >= INT32_MIN && sum <= INT32_MAX && !(m->Memory.Index != R::None && model::Overlaps(m->Memory.Index, r));
  });
  if (!consumer) return false;
  if (!consumer->removable && model::Overlaps(r, s)) return false;
  Instruction* c = consumer->instruction;
  const Operand* old = OperandAt(c, consumer->memory);
  OperandPtr folded = cloneMemoryOperand(old);
  folded->Register = s;
  folded->Memory.Offset = static_cast<std::int32_t>(old->Memory.Offset + d1);
  c->Operands[consumer->memory] = std::move(folded);
  return foldedInto(consumer->removable);
}

}  // namespace holvet::emitter::backend::x86_64::optimizer
