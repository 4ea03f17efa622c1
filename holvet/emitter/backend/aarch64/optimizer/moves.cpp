// Register moves folded into the instruction that produced their source: the producer writes the
// move's destination directly, in straight-line code (also across branches to the cold failure
// stubs, whose reads are renamed with it) and at a labelled block head on every incoming path.
#include "holvet/emitter/backend/aarch64/optimizer/internal.h"

namespace holvet::emitter::backend::aarch64::optimizer {

namespace {

using Op = OperationCode;

// Neither register can stand in for an ordinary one: a result written to the zero register is
// lost, and many instructions cannot name the stack pointer as their destination. AdmitMove turns
// both away as source and as destination.
bool IsSpecial(Register r) { return model::IsStackPointer(r) || model::IsZeroRegister(r); }

// mov or fmov between two different ordinary registers of one class and width.
std::optional<std::pair<Register, Register>> AdmitMove(const Instruction* i) {
  // The pair comes back as destination first, source second, while the search functions below take
  // the source first. All of them are plain Register values, so a swap would compile without
  // complaint.
  if (!isOneOf(i->Operation, {Op::Mov, Op::Fmov}) || i->Operands.size() != 2) return std::nullopt;
  const Register d = RegisterOf(OperandAt(i, 0));
  const Register s = RegisterOf(OperandAt(i, 1));
  if (d == Register::None || s == Register::None || d == s || IsSpecial(d) || IsSpecial(s)) return std::nullopt;
  // An fmov between a general and a floating-point register copies bits across register files, and
  // the producer, say an fadd, cannot write its result to the other file.
  if (model::IsFloatingPoint(d) != model::IsFloatingPoint(s)) return std::nullopt;
  // This compares the move's own two registers. For `add x9, x2, x3` followed by `mov w12, w9`
  // both are 32 bits wide and pass here; the mismatch is caught in ProducesExactly, where x9 is
  // not w9.
  if (registerBits(d) == 0 || registerBits(d) != registerBits(s)) return std::nullopt;
  return std::pair{d, s};
}

// Bl is not listed, so phiHeadJumps records the label of a direct call as poisoned and not as a
// jump whose path could be walked backwards.
bool IsJump(const Instruction* i) {
  return i->Operation == Op::B || i->Operation == Op::Blr || i->Operation == Op::Br || i->Operation == Op::Cbz ||
         i->Operation == Op::Cbnz || model::Group(i->Operation) == model::OperationGroup::ConditionalBranch;
}

// Operand 0 is read by stores and compares and written by everything else.
bool OperandZeroIsSource(const Instruction* i) { return isPlainStore(i) || isCompareOrTest(i); }

// r's register operands become d.
void Rename(Instruction* i, Register r, Register d) {
  // Matches the exact register, so a w view or the base of a memory operand would be left behind
  // unrenamed. Callers first ask readsRegisterThroughPlainSourceOperandsOnly, which refuses such
  // instructions.
  for (OperandPtr& operand : i->Operands) {
    if (IsRegisterOperand(operand.get()) && operand->Register == r) operand = model::NewRegisterOperand(d);
  }
}

// The producer is the instruction that writes r as its operand 0 (movk only adds bits).
bool ProducesExactly(const Instruction* i, Register s) {
  // A register written in any other place, such as the second target of a load pair or the
  // clobbers of a call, fails the operand 0 test, because replacing operand 0 would not redirect
  // that write.
  return i->Operation != Op::Movk && RegisterOf(OperandAt(i, 0)) == s && !OperandZeroIsSource(i);
}

}  // namespace

// Tells whether Rename can redirect every read of r in this instruction. `str x9, [x29, #-8]`
// passes for x9, while `str w9, [x29, #-8]`, `ldr x0, [x9]` and `add x9, x9, #1` fail. An
// instruction that does not mention r passes too.
bool optimizer::readsRegisterThroughPlainSourceOperandsOnly(const Instruction* i, Register r) const {
  const bool zeroIsSource = OperandZeroIsSource(i);
  for (std::size_t k = 0; k < i->Operands.size(); ++k) {
    const Operand* operand = i->Operands[k].get();
    if (memoryOperandReadsRegister(operand, r)) return false;
    if (!IsRegisterOperand(operand) || !sameFamily(operand->Register, r)) continue;
    if (operand->Register != r) return false;
    if (k == 0 && !zeroIsSource) return false;
  }
  return true;
}

// Works on a rewound clone, so a scan from the start does not move the cursor of the pattern being
// tried.
std::unique_ptr<Cursor> optimizer::functionScanRange() const {
  auto scan = cursor->Clone();
  scan->First();
  return scan;
}

// The index is cached per function and not updated when a pattern edits code, so a caller that
// finds it stale asks for a rebuild. A rebuild replaces the object, which ends the use of
// references returned earlier.
phiHeadJumpIndex& optimizer::phiHeadJumps(bool rebuild) {
  if (phiHeadIndex && phiHeadIndexFunction == currentFunction && !rebuild) return *phiHeadIndex;
  auto index = std::make_shared<phiHeadJumpIndex>();
  for (auto walk = functionScanRange(); walk->Valid(); walk->Next()) {
    Instruction* i = walk->Current();
    for (const std::string& label : i->Labels) index->carriers.try_emplace(label, i);
    // A register jump may enter at any label the function has, through a table in data.
    if (i->Operation == Op::Br) index->indirect = true;
    for (const OperandPtr& operand : i->Operands) {
      if (!IsLabelOperand(operand.get())) continue;
      if (IsJump(i)) {
        // The clone stays at the jump while the walk goes on, so a later search can go back from
        // the jump to its producer or forward along its fall-through.
        index->jumps[operand->Label].push_back({std::shared_ptr<Cursor>(walk->Clone()), i});
      } else {
        index->poisoned.insert(operand->Label);
      }
    }
  }
  phiHeadIndex = std::move(index);
  phiHeadIndexFunction = currentFunction;
  return *phiHeadIndex;
}

Instruction* optimizer::instructionCarryingLabel(const std::string& label) {
  // Labels move when instructions are removed, so the cached carrier is believed only if it still
  // lists the label. Otherwise the index is rebuilt once, and a label still not found gives null.
  for (bool rebuild : {false, true}) {
    phiHeadJumpIndex& index = phiHeadJumps(rebuild);
    auto found = index.carriers.find(label);
    if (found != index.carriers.end()) {
      for (const std::string& carried : found->second->Labels) {
        if (carried == label) return found->second;
      }
    }
  }
  return nullptr;
}

std::optional<optimizer::producerAcrossGuards> optimizer::findRegisterProducerAcrossGuards(Register s, Register d) {
  producerAcrossGuards found;
  auto walk = cursor->Clone();
  // Walks back from the move to the instruction that writes s, collecting the guards it crosses
  // and the readers that need renaming. Running out of instructions gives nullopt.
  for (Instruction* i = walk->Previous(); i; i = walk->Previous()) {
    if (isControlFlow(i)) {
      // The guard must not itself read the registers whose values move.
      if (!i->Labels.empty() || !branchesToGuardStub(i) || instructionMentionsRegister(i, s) ||
          instructionMentionsRegister(i, d)) {
        return std::nullopt;
      }
      found.guards.push_back(i);
      continue;
    }
    // This test comes before those for labels and for d, because the producer itself may carry a
    // label or read d: `add x9, x12, #1` followed by `mov x12, x9` becomes `add x12, x12, #1`,
    // which reads x12 before writing it.
    if (instructionClobbersRegister(i, s)) {
      if (!ProducesExactly(i, s)) return std::nullopt;
      found.producer = i;
      return found;
    }
    // Another path can enter at a label with s set by a different producer, which would not be
    // retargeted.
    if (!i->Labels.empty()) return std::nullopt;
    if (instructionReadsRegister(i, s)) {
      if (!readsRegisterThroughPlainSourceOperandsOnly(i, s)) return std::nullopt;
      found.readers.push_back(i);
    }
    // After the change d holds the new value from the producer onwards, so a read in between would
    // see it too early and a write in between would destroy it.
    if (instructionReadsRegister(i, d) || instructionClobbersRegister(i, d)) return std::nullopt;
  }
  return std::nullopt;
}

std::optional<std::vector<Instruction*>> optimizer::guardStubReadersToRename(const std::vector<Instruction*>& guards,
                                                                            Register s, Register d) {
  // An empty list means that no stub needs renaming, whereas nullopt forbids the whole change; the
  // caller has to keep the two apart.
  std::vector<Instruction*> readers;
  for (const Instruction* guard : guards) {
    for (const OperandPtr& operand : guard->Operands) {
      if (!IsLabelOperand(operand.get()) || !IsGuardStubLabel(operand->Label)) continue;
      // The check and the renaming both stop at the stub's first instruction, so this depends on
      // stubs that use s nowhere further down. With s = d5 and d = d9, `fmov d0, d5` becomes `fmov
      // d0, d9`.
      Instruction* first = instructionCarryingLabel(operand->Label);
      if (!first) return std::nullopt;
      // At the guard d now holds s's value: the stub must not read d.
      if (instructionReadsRegister(first, d)) return std::nullopt;
      if (instructionReadsRegister(first, s)) {
        if (!readsRegisterThroughPlainSourceOperandsOnly(first, s)) return std::nullopt;
        readers.push_back(first);
      }
      // The floating-point classifier the stub branches to reads d0 unless the stub's first
      // instruction moves the value there.
      if ((sameFamily(s, Register::D0) || sameFamily(d, Register::D0)) &&
          !instructionClobbersRegister(first, Register::D0)) {
        return std::nullopt;
      }
    }
  }
  return readers;
}

bool optimizer::optimizeRedundantRegisterMoveDeadSource(Instruction* i) {
  // A labelled move can be reached by jumps that bring their own producers;
  // optimizePhiHeadStagingElimination handles that form.
  if (!i->Labels.empty()) return false;
  auto move = AdmitMove(i);
  if (!move) return false;
  const auto [d, s] = *move;
  auto found = findRegisterProducerAcrossGuards(s, d);
  // s is no longer written after the change, so nothing behind the move may still read it. This
  // and the stub check come before the first edit, so a refusal leaves the code as it was.
  if (!found || registerUsedBeforeClobber(s, 1)) return false;
  auto stubReaders = guardStubReadersToRename(found->guards, s, d);
  if (!stubReaders) return false;
  found->producer->Operands[0] = model::NewRegisterOperand(d);
  for (Instruction* reader : found->readers) Rename(reader, s, d);
  for (Instruction* reader : *stubReaders) Rename(reader, s, d);
  removeCurrent();
  ++result.DeadSourceRegisterMovesEliminated;
  return true;
}

// Stricter than the search across guards: any control flow or any read of s in between ends it,
// since no readers are collected for renaming. It moves the walker passed in, so callers hand over
// a clone.
Instruction* optimizer::findRegisterProducerWithGuardAt(Cursor& walk, Register s, Register d) const {
  for (Instruction* i = walk.Previous(); i; i = walk.Previous()) {
    if (isControlFlow(i)) return nullptr;
    if (instructionClobbersRegister(i, s)) {
      if (!ProducesExactly(i, s)) return nullptr;
      return i;
    }
    if (!i->Labels.empty() || instructionReadsRegister(i, s) || instructionReadsRegister(i, d) ||
        instructionClobbersRegister(i, d)) {
      return nullptr;
    }
  }
  return nullptr;
}

// Answers true when in doubt: a label or a further jump counts as a use, because the paths beyond
// it are not followed. Reads are tested before clobbers, since `add x9, x9, #1` needs the old
// value first.
bool optimizer::registerUsedBeforeClobberBehindTransfer(const Cursor& walker, Register r) const {
  auto walk = walker.Clone();
  for (const Instruction* i = walk->Next(); i; i = walk->Next()) {
    if (!i->Labels.empty() || instructionReadsRegister(i, r)) return true;
    if (i->Operation == Op::Ret) return readByReturn(r);
    if (isCall(i)) {
      // A call may overwrite a caller-saved register, so its old value cannot be wanted
      // afterwards. A callee-saved one survives the call and the walk goes on.
      if (isCallerSaved(r)) return false;
    } else if (isControlFlow(i)) {
      return true;
    }
    if (instructionClobbersRegister(i, r)) return false;
  }
  return false;
}

// Returns nullopt when some way into the head may be unknown. An empty list is a valid answer and
// means that the head is reached by falling through alone.
std::optional<std::vector<phiHeadPredecessor>> optimizer::collectPhiHeadJumpPredecessors(const Instruction* head) {
  phiHeadJumpIndex& index = phiHeadJumps();
  if (index.indirect) return std::nullopt;
  std::vector<phiHeadPredecessor> predecessors;
  for (const std::string& label : head->Labels) {
    if (index.poisoned.contains(label)) return std::nullopt;
    auto jumps = index.jumps.find(label);
    if (jumps == index.jumps.end()) continue;
    predecessors.insert(predecessors.end(), jumps->second.begin(), jumps->second.end());
  }
  return predecessors;
}

bool optimizer::optimizePhiHeadStagingElimination(Instruction* i) {
  if (i->Labels.empty()) return false;
  auto move = AdmitMove(i);
  // An instruction has to follow the move, since it inherits the move's labels.
  if (!move || !cursor->Peek(1)) return false;
  const auto [d, s] = *move;
  // The fall-through predecessor.
  const Instruction* before = cursor->Peek(-1);
  if (!before || isOneOf(before->Operation, {Op::B, Op::Br, Op::Ret})) return false;
  auto walk = cursor->Clone();
  Instruction* first = findRegisterProducerWithGuardAt(*walk, s, d);
  if (!first) return false;
  InstructionSet producers = {first};
  if (registerUsedBeforeClobberExcluding(s, 1, &producers)) return false;
  auto predecessors = collectPhiHeadJumpPredecessors(i);
  if (!predecessors) return false;
  for (const phiHeadPredecessor& jump : *predecessors) {
    const Instruction* j = jump.transfer;
    // A labelled jump can itself be entered from elsewhere, past the producer found above it. A
    // jump such as `cbz x9, L2` would test a register that the producer no longer writes.
    if (!j->Labels.empty() || instructionReadsRegister(j, s) || instructionReadsRegister(j, d)) return false;
    auto back = jump.walker->Clone();
    Instruction* producer = findRegisterProducerWithGuardAt(*back, s, d);
    if (!producer) return false;
    // Behind a conditional jump the path falls through with the producer's new target written:
    // neither register may be read there.
    if (j->Operation != Op::B &&
        (registerUsedBeforeClobberBehindTransfer(*jump.walker, s) ||
         registerUsedBeforeClobberBehindTransfer(*jump.walker, d))) {
      return false;
    }
    producers.insert(producer);
  }
  // Asked again now that the set holds the producers of all paths and not just that of the
  // fall-through.
  if (registerUsedBeforeClobberExcluding(s, 1, &producers)) return false;
  // The edits start here, after every path has been accepted. Retargeting some producers and not
  // others would leave d unset on the remaining paths once the move is gone.
  for (const Instruction* producer : producers) {
    const_cast<Instruction*>(producer)->Operands[0] = model::NewRegisterOperand(d);
  }
  // The labels must move before the instruction is removed, or jumps to L2 would lose their
  // target; afterwards they land on the instruction behind the move.
  if (!transferLabelsToFollower(i)) return false;
  removeCurrent();
  ++result.PhiStagingMovesEliminated;
  return true;
}

}  // namespace holvet::emitter::backend::aarch64::optimizer
