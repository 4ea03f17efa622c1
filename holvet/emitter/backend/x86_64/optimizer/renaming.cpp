// Register renaming around moves: a temporary copied from another register is read from that
// register by its one consumer; a register copied into another and dead after the copy is written
// into the other by its producer; and the copy at the head of a block that every way into the
// block prepares is made by each of those ways.
#include "holvet/emitter/backend/backend.h"
#include "holvet/emitter/backend/x86_64/optimizer/internal.h"

namespace holvet::emitter::backend::x86_64::optimizer {

namespace {

using OC = OperationCode;
using R = Register;

constexpr int kConsumerScan = 16;
// How far back a producer is looked for, and how far a jump's fall-through side is looked at.
constexpr int kProducerScan = 32;
constexpr int kFallThroughScan = 64;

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


// The producers whose destination may be renamed, for a move of the kind: a general register, or
// an xmm register at the move's precision (the lanes above it are nobody's).
bool ProducerRenameable(const Instruction* p, OC move) {
  const OC op = p->Operation;
  if (move == OC::Mov) {
    return isOneOf(op, {OC::Mov, OC::Movabs, OC::Movsxd, OC::Movsx, OC::Movzx, OC::Lea, OC::Movq, OC::Movd});
  }
  if (move == OC::Movsd) return isOneOf(op, {OC::Movsd, OC::Movq, OC::Vaddsd, OC::Vsubsd, OC::Vmulsd, OC::Vdivsd});
  return isOneOf(op, {OC::Movss, OC::Movd, OC::Vaddss, OC::Vsubss, OC::Vmulss, OC::Vdivss});
}

bool ProducerWritesExactly(const Instruction* p, Register s) { return RegisterOf(OperandAt(p, 0)) == s; }

bool IsStackOrFramePointer(Register r) { return model::IsStackPointer(r) || model::IsBasePointer(r); }

bool IsCompare(OC op) { return isOneOf(op, {OC::Cmp, OC::Test, OC::Ucomisd, OC::Ucomiss}); }

// The register-to-register move both renaming patterns start from: the destination and source,
// neither a stack or frame pointer nor ah .. dh.
std::optional<std::pair<Register, Register>> RenameableMove(const Instruction* m) {
  if (!isScalarRegisterMoveOpcode(m->Operation) || !hasTwoRegisterOperands(m)) return std::nullopt;
  const Register d = RegisterOf(OperandAt(m, 0));
  const Register s = RegisterOf(OperandAt(m, 1));
  if (d == s || IsStackOrFramePointer(d) || IsStackOrFramePointer(s) || IsHighByte(d) || IsHighByte(s)) {
    return std::nullopt;
  }
  return std::pair{d, s};
}

// Reads r where no operand shows it: string and rep instructions, cqo, the multiplies and
// divides, calls and returns.
bool ReadsImplicitly(const Instruction* i, Register r) {
  const Register family = model::Family(r);
  if ((i->Prefix == OC::Rep || i->Prefix == OC::Repe) && family == R::Rcx) return true;
  switch (i->Operation) {
    case OC::Stosq: return family == R::Rax || family == R::Rdi;
    case OC::Cmpsb: case OC::Movsb: case OC::Movsw: case OC::Movsq: return family == R::Rsi || family == R::Rdi;
    case OC::Cqo: case OC::Mul: return family == R::Rax;
    case OC::Imul: return i->Operands.size() == 1 && family == R::Rax;
    case OC::Div: case OC::Idiv: return family == R::Rax || family == R::Rdx;
    case OC::Call: case OC::Ret: return true;
    default: return false;
  }
}

// Every operand that shows s names it exactly as a source (a compare's first operand is one), no
// address uses it, it is no shift count, and nothing reads it implicitly.
bool ReadsThroughPlainSourceOperandsOnly(const Instruction* i, Register s) {
  if (ReadsImplicitly(i, s)) return false;
  const bool compare = IsCompare(i->Operation);
  const bool shift = isOneOf(i->Operation, {OC::Shl, OC::Shr, OC::Sar});
  for (std::size_t k = 0; k < i->Operands.size(); ++k) {
    const Operand* operand = OperandAt(i, k);
    if (memoryOperandReadsRegister(operand, s)) return false;
    if (!IsRegisterOperand(operand) || !model::Overlaps(operand->Register, s)) continue;
    if (operand->Register != s || (k == 0 && !compare) || (k == 1 && shift)) return false;
  }
  return true;
}

// Whether s can be renamed to d in the instruction: a byte register that needs a REX prefix never
// stands beside ah .. dh.
bool RenameEncodable(const Instruction* i, Register d) {
  if (!NeedsRex(d)) return true;
  for (const OperandPtr& operand : i->Operands) {
    if (IsRegisterOperand(operand.get()) && IsHighByte(operand->Register)) return false;
  }
  return true;
}

void RenameRegisterSourceOperands(Instruction* i, Register s, Register d) {
  for (OperandPtr& operand : i->Operands) {
    if (IsRegisterOperand(operand.get()) && operand->Register == s) operand = model::NewRegisterOperand(d);
  }
}

template <class Visit>
void ForEachLabelOperand(const Instruction* i, Visit&& visit) {
  for (const OperandPtr& operand : i->Operands) {
    if (operand && operand->Kind == OperandKind::Label) visit(operand->Label);
  }
}

bool IsGuardLabel(const std::string& label) {
  std::string_view text = label;
  if (text.starts_with(".L")) text.remove_prefix(2);
  return IsGuardStubLabel(text);
}

bool IsJump(OC op) { return op == OC::Jmp || isConditionalJump(op); }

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

// ---- Dead-source renaming -------------------------------------------------------------------

std::optional<optimizer::producerSearch> optimizer::findRegisterProducerAcrossGuards(Register s, Register d) const {
  const OC move = cursor->Current()->Operation;
  producerSearch found;
  auto walk = cursor->Clone();
  for (int examined = 0; examined < kProducerScan; ++examined) {
    Instruction* x = walk->Previous();
    if (!x) return std::nullopt;
    if (model::IsControlFlow(x->Operation)) {
      bool guard = false;
      ForEachLabelOperand(x, [&](const std::string& label) { guard = guard || IsGuardLabel(label); });
      // Only a branch to a stub, which never comes back, is passed.
      if (!x->Labels.empty() || !isConditionalJump(x->Operation) || !guard) return std::nullopt;
      found.guards.push_back(x);
      continue;
    }
    // A compare only reads its first operand.
    if (instructionClobbersRegister(x, s) && !IsCompare(x->Operation)) {
      if (!ProducerRenameable(x, move) || !RenameEncodable(x, d)) return std::nullopt;
      found.producer = x;
      return found;
    }
    if (!x->Labels.empty()) return std::nullopt;
    if (instructionReadsRegister(x, d) || instructionClobbersRegister(x, d)) return std::nullopt;
    if (instructionReadsRegister(x, s)) {
      if (!ReadsThroughPlainSourceOperandsOnly(x, s) || !RenameEncodable(x, d)) return std::nullopt;
      found.readers.push_back(x);
    }
  }
  return std::nullopt;
}

std::unique_ptr<Cursor> optimizer::functionScanRange() const {
  if (!currentFunction || currentFunction->Blocks.empty()) return nullptr;
  // A clone of the block cursor is bounded by the function; its first is the function's first.
  auto scan = cursor->Clone();
  scan->First();
  return scan;
}

std::optional<std::vector<Instruction*>> optimizer::guardStubReadersToRename(const std::vector<Instruction*>& guards,
                                                                             Register s, Register d) const {
  std::vector<Instruction*> readers;
  if (guards.empty()) return readers;
  std::unordered_set<std::string> stubs;
  for (const Instruction* g : guards) {
    ForEachLabelOperand(g, [&](const std::string& label) {
      if (IsGuardLabel(label)) stubs.insert(label);
    });
  }
  auto scan = functionScanRange();
  if (!scan) return std::nullopt;
  // Each stub's first instruction, and no instruction but the crossed branches naming a stub.
  std::unordered_map<std::string, std::unique_ptr<Cursor>> starts;
  for (Instruction* i = scan->Current(); i; i = scan->Next()) {
    for (const std::string& label : i->Labels) {
      if (stubs.contains(label)) starts.emplace(label, scan->Clone());
    }
    bool foreign = false;
    ForEachLabelOperand(i, [&](const std::string& label) { foreign = foreign || stubs.contains(label); });
    if (foreign && std::find(guards.begin(), guards.end(), i) == guards.end()) return std::nullopt;
  }
  if (starts.size() != stubs.size()) return std::nullopt;
  // Up to its first transfer, a stub reads s only where it can read d instead, and never d.
  for (auto& [label, at] : starts) {
    for (Instruction* i = at->Current(); i; i = at->Next()) {
      if (instructionReadsRegister(i, d) || instructionClobbersRegister(i, s)) return std::nullopt;
      if (model::IsControlFlow(i->Operation)) {
        bool classifies = false;
        ForEachLabelOperand(i, [&](const std::string& target) { classifies = classifies || target == kFloatingClassifierLabel; });
        if (classifies && (model::Overlaps(s, R::Xmm0) || model::Overlaps(d, R::Xmm0))) return std::nullopt;
        if (instructionReadsRegister(i, s)) return std::nullopt;
        break;
      }
      if (instructionReadsRegister(i, s)) {
        if (!ReadsThroughPlainSourceOperandsOnly(i, s) || !RenameEncodable(i, d)) return std::nullopt;
        if (std::find(readers.begin(), readers.end(), i) == readers.end()) readers.push_back(i);
      }
    }
  }
  return readers;
}

bool optimizer::optimizeRedundantRegisterMoveDeadSource(Instruction* m) {
  if (!m->Labels.empty()) return false;
  const auto move = RenameableMove(m);
  if (!move) return false;
  const auto [d, s] = *move;
  const auto search = findRegisterProducerAcrossGuards(s, d);
  if (!search || !ProducerWritesExactly(search->producer, s)) return false;
  if (registerUsedBeforeClobber(s, 1)) return false;
  const auto stubReaders = guardStubReadersToRename(search->guards, s, d);
  if (!stubReaders) return false;
  search->producer->Operands[0] = model::NewRegisterOperand(d);
  for (Instruction* reader : search->readers) RenameRegisterSourceOperands(reader, s, d);
  for (Instruction* reader : *stubReaders) RenameRegisterSourceOperands(reader, s, d);
  removeCurrent();
  ++result.DeadSourceRegisterMovesEliminated;
  return true;
}

// ---- Phi-head staging ------------------------------------------------------------------------

Instruction* optimizer::findRegisterProducerWithGuardAt(const Cursor& at, Register s, Register d, OC move) const {
  auto walk = at.Clone();
  for (int examined = 0; examined < kProducerScan; ++examined) {
    Instruction* x = walk->Previous();
    if (!x || model::IsControlFlow(x->Operation)) return nullptr;
    if (instructionClobbersRegister(x, s) && !IsCompare(x->Operation)) {
      return ProducerRenameable(x, move) && ProducerWritesExactly(x, s) && RenameEncodable(x, d) ? x : nullptr;
    }
    if (!x->Labels.empty() || instructionReadsRegister(x, s) || instructionReadsRegister(x, d) ||
        instructionClobbersRegister(x, d)) {
      return nullptr;
    }
  }
  return nullptr;
}

const phiHeadIndex* optimizer::phiHeadJumps() {
  if (phiHead && phiHeadIndexFunction == currentFunction && phiHeadIndexEdits == edits) return phiHead.get();
  auto scan = functionScanRange();
  if (!scan) return nullptr;
  auto index = std::make_shared<phiHeadIndex>();
  for (Instruction* i = scan->Current(); i; i = scan->Next()) {
    const bool jump = IsJump(i->Operation);
    bool named = false;
    for (const OperandPtr& operand : i->Operands) {
      if (!operand) continue;
      if (operand->Kind == OperandKind::Label) {
        named = true;
        if (jump) {
          index->jumps[operand->Label].push_back({scan->Clone(), i});
        } else {
          index->poisoned.insert(operand->Label);
        }
      }
      // An address of a label, as a lea takes it.
      if (operand->Kind == OperandKind::Memory && !operand->Memory.Symbol.empty()) {
        index->poisoned.insert(operand->Memory.Symbol);
      }
    }
    if (jump && !named) index->everyLabelPoisoned = true;
  }
  phiHead = std::move(index);
  phiHeadIndexFunction = currentFunction;
  phiHeadIndexEdits = edits;
  return phiHead.get();
}

bool optimizer::registerUsedBeforeClobberBehindTransfer(const Cursor& atJump, Register r) const {
  auto walk = atJump.Clone();
  for (int examined = 0; examined < kFallThroughScan; ++examined) {
    const Instruction* i = walk->Next();
    if (!i) return false;
    if (!i->Labels.empty() || instructionReadsRegister(i, r) || IsJump(i->Operation)) return true;
    if (i->Operation == OC::Ret) return isReturnValueRegister(r);
    if (i->Operation == OC::Call) {
      if (isRegisterCallerSaved(r)) return false;
      continue;
    }
    if (instructionCoversRegister(i, r)) return false;
  }
  return true;
}

bool optimizer::optimizePhiHeadStagingElimination(Instruction* m) {
  if (m->Labels.empty()) return false;
  const auto move = RenameableMove(m);
  if (!move) return false;
  const auto [d, s] = *move;
  // Entered by falling through as well, and with a follower to take the labels.
  const Instruction* previous = cursor->Peek(-1);
  if (!cursor->Peek(1) || !previous || previous->Operation == OC::Jmp || previous->Operation == OC::Ret) return false;
  Instruction* fallThrough = findRegisterProducerWithGuardAt(*cursor, s, d, m->Operation);
  if (!fallThrough) return false;
  InstructionSet producers = {fallThrough};
  if (registerUsedBeforeClobberExcluding(s, 1, &producers)) return false;
  const phiHeadIndex* index = phiHeadJumps();
  if (!index || index->everyLabelPoisoned) return false;
  std::vector<Instruction*> rewritten = {fallThrough};
  for (const std::string& label : m->Labels) {
    if (index->poisoned.contains(label)) return false;
    auto jumps = index->jumps.find(label);
    if (jumps == index->jumps.end()) continue;
    for (const phiHeadPredecessor& j : jumps->second) {
      const Instruction* jump = j.transfer;
      if (!jump->Labels.empty() || instructionReadsRegister(jump, s) || instructionReadsRegister(jump, d)) {
        return false;
      }
      Instruction* producer = findRegisterProducerWithGuardAt(*j.walker, s, d, m->Operation);
      if (!producer) return false;
      // Past a conditional jump the producer's new destination is seen too.
      if (jump->Operation != OC::Jmp && (registerUsedBeforeClobberBehindTransfer(*j.walker, s) ||
                                         registerUsedBeforeClobberBehindTransfer(*j.walker, d))) {
        return false;
      }
      if (producers.insert(producer).second) rewritten.push_back(producer);
    }
  }
  if (registerUsedBeforeClobberExcluding(s, 1, &producers)) return false;
  for (Instruction* producer : rewritten) producer->Operands[0] = model::NewRegisterOperand(d);
  if (!transferLabelsToFollower(m)) return false;
  removeCurrent();
  ++result.PhiStagingMovesEliminated;
  return true;
}

}  // namespace holvet::emitter::backend::x86_64::optimizer
