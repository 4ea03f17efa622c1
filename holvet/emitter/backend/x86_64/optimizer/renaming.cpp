// Register renaming around moves: a temporary copied from another register is read from that
// register by its one consumer.
#include "holvet/emitter/backend/x86_64/optimizer/internal.h"

namespace holvet::emitter::backend::x86_64::optimizer {

namespace {

using OC = OperationCode;
using R = Register;

constexpr int kConsumerScan = 16;

bool ForwardingArithmetic(OC op) {
  return isOneOf(op, {OC::Add,   OC::Sub,    OC::Imul,   OC::And,     OC::Or,      OC::Xor,    OC::Cmp,
                      OC::Test,  OC::Addsd,  OC::Addss,  OC::Subsd,   OC::Subss,   OC::Mulsd,  OC::Mulss,
                      OC::Divsd, OC::Divss,  OC::Ucomisd, OC::Ucomiss, OC::Vaddsd, OC::Vaddss, OC::Vsubsd,
                      OC::Vsubss, OC::Vmulsd, OC::Vmulss, OC::Vdivsd, OC::Vdivss});
}

bool ForwardingAddressing(OC op) {
  return isOneOf(op, {OC::Mov,     OC::Movsd,   OC::Movss,   OC::Movzx,   OC::Movsx,   OC::Lea,
                      OC::Cmp,     OC::Test,    OC::Add,     OC::Sub,     OC::Imul,    OC::And,
                      OC::Or,      OC::Xor,     OC::Cvtsi2sd, OC::Cvtsi2ss, OC::Vaddsd, OC::Vaddss,
                      OC::Vsubsd,  OC::Vsubss,  OC::Vmulsd,  OC::Vmulss,  OC::Vdivsd,  OC::Vdivss,
                      OC::Vfmadd231sd, OC::Vfmadd231ss, OC::Ucomisd, OC::Ucomiss});
}

// Reads only the low 32 bits of its SSE operands: what a movss between registers copied.
bool SinglePrecision(OC op) {
  return isOneOf(op, {OC::Addss, OC::Subss, OC::Mulss, OC::Divss, OC::Ucomiss, OC::Vaddss, OC::Vsubss, OC::Vmulss,
                      OC::Vdivss, OC::Cvtsi2ss, OC::Vfmadd231ss, OC::Movss});
}

bool IsHighByte(Register r) { return r == R::Ah || r == R::Bh || r == R::Ch || r == R::Dh; }
// The byte registers that need a REX prefix, which no instruction naming ah .. dh may have.
bool NeedsRex(Register r) {
  return model::BitSize(r) == OperandSize::Bits8 && !IsHighByte(r) && r != R::Al && r != R::Bl && r != R::Cl &&
         r != R::Dl;
}

bool IsRegisterOperandOf(const Instruction* i, std::size_t position, Register r) {
  return RegisterOf(OperandAt(i, position)) == r;
}

// Every base or index of t's family in the instruction's addresses is t itself, which s can stand
// for: a base rcx after a move into ecx still needs the move.
bool AddressesRenameable(const Instruction* i, Register t) {
  for (const OperandPtr& operand : i->Operands) {
    if (!IsMemoryOperand(operand.get())) continue;
    if (operand->Register != R::None && model::Overlaps(operand->Register, t) && operand->Register != t) return false;
    if (operand->Memory.Index != R::None && model::Overlaps(operand->Memory.Index, t) && operand->Memory.Index != t) {
      return false;
    }
  }
  return true;
}

}  // namespace

bool optimizer::intermediateInstructionPreservesForwardingRegisters(const Instruction* i, Register t, Register s) const {
  return !instructionReadsRegister(i, t) && !instructionClobbersRegister(i, t) && !instructionClobbersRegister(i, s);
}

std::optional<std::vector<std::size_t>> addressingTempOccurrences(const Instruction* i, Register t) {
  std::vector<std::size_t> positions;
  for (std::size_t k = 0; k < i->Operands.size(); ++k) {
    const Operand* operand = OperandAt(i, k);
    if (IsRegisterOperand(operand) && model::Overlaps(operand->Register, t)) return std::nullopt;
    if (IsMemoryOperand(operand) && (operand->Register == t || operand->Memory.Index == t)) positions.push_back(k);
  }
  return positions;
}

std::optional<optimizer::forwardingConsumer> optimizer::findRegisterTempForwardingConsumer(Register t, Register s,
                                                                                         OC move) {
  auto scan = cursor->Clone();
  for (int k = 1; k <= kConsumerScan; ++k) {
    Instruction* c = scan->Next();
    if (!c || !c->Labels.empty() || model::IsControlFlow(c->Operation)) return std::nullopt;
    const auto deadAfter = [&] { return !registerUsedBeforeClobber(t, k + 1); };
    const auto found = [&](std::vector<std::size_t> registers,
                           std::vector<std::size_t> addresses) -> std::optional<forwardingConsumer> {
      if (!AddressesRenameable(c, t)) return std::nullopt;
      // A movss between registers copies only the low 32 bits.
      if (move == OC::Movss && !SinglePrecision(c->Operation)) return std::nullopt;
      // No instruction that names ah .. dh can name a byte register that needs a REX prefix.
      if (NeedsRex(s)) {
        for (const OperandPtr& operand : c->Operands) {
          if (IsRegisterOperand(operand.get()) && IsHighByte(operand->Register)) return std::nullopt;
        }
      }
      return forwardingConsumer{c, std::move(registers), std::move(addresses)};
    };
    const std::size_t n = c->Operands.size();
    const auto isReg = [&](std::size_t p) { return IsRegisterOperand(OperandAt(c, p)); };
    const auto reg = [&](std::size_t p) { return RegisterOf(OperandAt(c, p)); };
    const auto addressUsesT = [&](std::size_t p) {
      const Operand* m = OperandAt(c, p);
      return IsMemoryOperand(m) && (m->Register == t || m->Memory.Index == t);
    };
    if (ForwardingArithmetic(c->Operation)) {
      const bool compare = isOneOf(c->Operation, {OC::Cmp, OC::Test, OC::Ucomisd, OC::Ucomiss});
      if (n == 3 && isReg(0) && isReg(1) && isReg(2)) {
        std::vector<std::size_t> positions;
        for (std::size_t p : {std::size_t{1}, std::size_t{2}}) {
          if (reg(p) == t) positions.push_back(p);
        }
        if (!positions.empty()) {
          if (reg(0) == t || deadAfter()) return found(std::move(positions), {});
          return std::nullopt;
        }
        if (intermediateInstructionPreservesForwardingRegisters(c, t, s)) continue;
        return std::nullopt;
      }
      if (n == 2 && isReg(0) && isReg(1)) {
        const Register a0 = reg(0), a1 = reg(1);
        if ((c->Operation == OC::Cmp || c->Operation == OC::Test) && a0 == t && a1 != t) {
          if (a1 == s || !deadAfter()) return std::nullopt;
          return found({0}, {});
        }
        if (a1 == t) {
          if (a0 == s || a0 == t || model::Overlaps(a0, t) || !deadAfter()) return std::nullopt;
          return found({1}, {});
        }
        if (intermediateInstructionPreservesForwardingRegisters(c, t, s)) continue;
        return std::nullopt;
      }
      if (n == 2 && IsMemoryOperand(OperandAt(c, 0)) && IsRegisterOperandOf(c, 1, t)) {
        if (!deadAfter()) return std::nullopt;
        return found({1}, addressUsesT(0) ? std::vector<std::size_t>{0} : std::vector<std::size_t>{});
      }
      if (n == 2 && compare && IsRegisterOperandOf(c, 0, t) && IsMemoryOperand(OperandAt(c, 1))) {
        if (!deadAfter()) return std::nullopt;
        return found({0}, addressUsesT(1) ? std::vector<std::size_t>{1} : std::vector<std::size_t>{});
      }
    }
    if (ForwardingAddressing(c->Operation)) {
      if (auto positions = addressingTempOccurrences(c, t); positions && !positions->empty()) {
        if (!deadAfter()) return std::nullopt;
        return found({}, std::move(*positions));
      }
    }
    if (!intermediateInstructionPreservesForwardingRegisters(c, t, s)) return std::nullopt;
  }
  return std::nullopt;
}

bool optimizer::optimizeRegisterTempForwarding(Instruction* m) {
  if (!isScalarRegisterMoveOpcode(m->Operation) || m->Operands.size() != 2 || !IsRegisterOperand(OperandAt(m, 0)) ||
      !IsRegisterOperand(OperandAt(m, 1))) {
    return false;
  }
  const Register t = RegisterOf(OperandAt(m, 0));
  const Register s = RegisterOf(OperandAt(m, 1));
  if (t == s) return false;
  if (!m->Labels.empty() && !cursor->Peek(1)) return false;
  auto consumer = findRegisterTempForwardingConsumer(t, s, m->Operation);
  if (!consumer) return false;
  Instruction* c = consumer->instruction;
  for (std::size_t p : consumer->registers) c->Operands[p] = model::NewRegisterOperand(s);
  // The operand may be shared with other instructions that address the same slot.
  for (std::size_t p : consumer->addresses) {
    OperandPtr address = cloneMemoryOperand(OperandAt(c, p));
    if (address->Register == t) address->Register = s;
    if (address->Memory.Index == t) address->Memory.Index = s;
    c->Operands[p] = std::move(address);
  }
  if (!m->Labels.empty()) transferLabelsToFollower(m);
  removeCurrent();
  ++result.RegisterTempForwardsEliminated;
  return true;
}

}  // namespace holvet::emitter::backend::x86_64::optimizer
