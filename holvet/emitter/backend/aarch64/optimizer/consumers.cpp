// Values copied into a scratch register for one consumer: a register copy is read from its source
// instead, and a small constant becomes the consumer's immediate.
#include <map>

#include "holvet/emitter/backend/aarch64/optimizer/internal.h"

namespace holvet::emitter::backend::aarch64::optimizer {

namespace {

using Op = OperationCode;

// The positions an operation reads as plain register sources.
const std::vector<std::size_t>* SourceOperandPositions(Op op) {
  static const std::vector<std::size_t> arithmetic = {1, 2};
  static const std::vector<std::size_t> compare = {0, 1};
  static const std::vector<std::size_t> fused = {1, 2, 3};
  switch (op) {
    case Op::Add:
    case Op::Sub:
    case Op::Mul:
    case Op::And:
    case Op::Orr:
    case Op::Eor:
    case Op::Fadd:
    case Op::Fsub:
    case Op::Fmul:
    case Op::Fdiv: return &arithmetic;
    case Op::Cmp:
    case Op::Tst:
    case Op::Fcmp: return &compare;
    case Op::Fmadd:
    case Op::Fmsub:
    case Op::Fnmsub: return &fused;
    default: return nullptr;
  }
}

bool IsMemoryOperation(Op op) { return model::IsLoad(op) || op == Op::Ldur || model::IsStore(op); }

// The operand position that may hold a 12-bit immediate, with the operand count of that form.
std::optional<std::pair<std::size_t, std::size_t>> ImmediateOperandPosition(Op op) {
  switch (op) {
    case Op::Add:
    case Op::Sub: return std::pair<std::size_t, std::size_t>{2, 3};
    case Op::Cmp: return std::pair<std::size_t, std::size_t>{1, 2};
    default: return std::nullopt;
  }
}

bool IsSpecial(Register r) { return model::IsStackPointer(r) || model::IsZeroRegister(r); }

// The memory operands whose base or index is t; none when another operand names t's family.
std::optional<std::vector<std::size_t>> AddressingTempOccurrences(const Instruction* i, Register t) {
  std::vector<std::size_t> positions;
  for (std::size_t k = 0; k < i->Operands.size(); ++k) {
    const Operand* operand = i->Operands[k].get();
    if (IsRegisterOperand(operand) && sameFamily(operand->Register, t)) return std::nullopt;
    if (!IsMemoryOperand(operand)) continue;
    const bool base = sameFamily(operand->Register, t);
    const bool index = operand->Memory.Index != Register::None && sameFamily(operand->Memory.Index, t);
    if ((base && operand->Register != t) || (index && operand->Memory.Index != t)) return std::nullopt;
    if (base || index) positions.push_back(k);
  }
  return positions;
}

}  // namespace

bool optimizer::optimizeRegisterTempForwarding(Instruction* i) {
  if (!isOneOf(i->Operation, {Op::Mov, Op::Fmov}) || i->Operands.size() != 2) return false;
  const Register t = RegisterOf(OperandAt(i, 0));
  const Register s = RegisterOf(OperandAt(i, 1));
  if (t == Register::None || s == Register::None || t == s) return false;
  if (model::IsFloatingPoint(t) != model::IsFloatingPoint(s)) return false;
  // The assembler takes none of these where a general register is read.
  if (IsSpecial(s) || IsSpecial(t)) return false;
  if (!i->Labels.empty() && !cursor->Peek(1)) return false;
  for (int position = 1;; ++position) {
    Instruction* c = cursor->Peek(position);
    if (!c || !c->Labels.empty() || isControlFlow(c)) return false;
    if (const auto* sources = SourceOperandPositions(c->Operation)) {
      std::vector<std::size_t> collected;
      for (std::size_t k : *sources) {
        if (k < c->Operands.size() && RegisterOf(OperandAt(c, k)) == t) collected.push_back(k);
      }
      if (!collected.empty()) {
        if (!instructionClobbersRegister(c, t) && registerUsedBeforeClobber(t, position + 1)) return false;
        for (std::size_t k : collected) c->Operands[k] = model::NewRegisterOperand(s);
        break;
      }
    } else if (IsMemoryOperation(c->Operation)) {
      auto occurrences = AddressingTempOccurrences(c, t);
      if (occurrences && !occurrences->empty()) {
        if (registerUsedBeforeClobber(t, position + 1)) return false;
        for (std::size_t k : *occurrences) {
          OperandPtr address = cloneMemoryOperand(OperandAt(c, k));
          if (address->Register == t) address->Register = s;
          if (address->Memory.Index == t) address->Memory.Index = s;
          c->Operands[k] = address;
        }
        break;
      }
    }
    if (instructionReadsRegister(c, t) || instructionClobbersRegister(c, t) || instructionClobbersRegister(c, s)) {
      return false;
    }
  }
  if (!i->Labels.empty()) transferLabelsToFollower(i);
  removeCurrent();
  ++result.RegisterTempForwardsEliminated;
  return true;
}

bool optimizer::optimizeConstantImmediateFusion(Instruction* i) {
  if (i->Operation != Op::Movz || i->Operands.size() != 2 || !IsRegisterOperand(OperandAt(i, 0)) ||
      !IsImmediateOperand(OperandAt(i, 1))) {
    return false;
  }
  const Register r = RegisterOf(OperandAt(i, 0));
  Instruction* next = cursor->Peek(1);
  // Only a whole constant: a movk of the register adds bits to it.
  if (next && next->Operation == Op::Movk && sameFamily(RegisterOf(OperandAt(next, 0)), r)) return false;
  auto n = immediateToInt64(OperandAt(i, 1)->Immediate);
  if (!n || *n < 0 || *n > 4095) return false;
  for (int position = 1;; ++position) {
    Instruction* c = cursor->Peek(position);
    if (!c || !c->Labels.empty() || isControlFlow(c)) return false;
    auto at = ImmediateOperandPosition(c->Operation);
    if (at && at->first < c->Operands.size() && RegisterOf(OperandAt(c, at->first)) == r) {
      if (c->Operands.size() != at->second) return false;
      for (std::size_t k : *SourceOperandPositions(c->Operation)) {
        if (k == at->first) continue;
        const Register other = RegisterOf(OperandAt(c, k));
        // No form takes the zero register beside an immediate.
        if (other == r || model::IsZeroRegister(other)) return false;
      }
      if (!instructionClobbersRegister(c, r) && registerUsedBeforeClobber(r, position + 1)) return false;
      const OperandPtr immediate = model::NewImmediateOperand(elf::Value(*n));
      if (!i->Labels.empty() && position == 1) {
        i->Operation = c->Operation;
        model::OperandList operands;
        for (std::size_t k = 0; k < c->Operands.size(); ++k) {
          operands.push_back(k == at->first ? immediate : c->Operands[k]);
        }
        i->Operands = std::move(operands);
        removeFollower(1);
        cursor->Next();
      } else {
        if (!i->Labels.empty() && !transferLabelsToFollower(i)) return false;
        c->Operands[at->first] = immediate;
        removeCurrent();
      }
      ++result.ConstantImmediateFusions;
      return true;
    }
    if (instructionReadsRegister(c, r) || instructionClobbersRegister(c, r)) return false;
  }
}

}  // namespace holvet::emitter::backend::aarch64::optimizer
