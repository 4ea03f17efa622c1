// The questions every pattern asks: shapes of instructions and operands, what an instruction reads
// and writes, whether a value is still needed, and the list edits.
#include <limits>

#include "holvet/emitter/backend/aarch64/optimizer/internal.h"
#include "holvet/emitter/backend/optimizer/edits.h"

namespace holvet::emitter::backend::aarch64::optimizer {

namespace {

using R = Register;
using Op = OperationCode;

std::size_t Index(Register r) { return static_cast<std::size_t>(r); }

// The facts are keyed by the back end's own register type, so a model register is translated here
// before each question to them.
const backend::Register& BackendName(Register r) {
  return framework::BackendName<Register, model::kRegisterCount>(r, kRegisterModel);
}

bool IsLoadOperation(OperationCode op) { return model::IsLoad(op) || op == Op::Ldur; }

}  // namespace

// ---- Shapes ----------------------------------------------------------------------------------

bool IsRegisterOperand(const Operand* operand) { return operand && operand->Kind == OperandKind::Register; }
bool IsMemoryOperand(const Operand* operand) { return operand && operand->Kind == OperandKind::Memory; }
bool IsImmediateOperand(const Operand* operand) { return operand && operand->Kind == OperandKind::Immediate; }
bool IsLabelOperand(const Operand* operand) { return operand && operand->Kind == OperandKind::Label; }
// Yields None for a null operand or one of another kind. As sameFamily is false for None, callers
// can compare the result without checking the operand first.
Register RegisterOf(const Operand* operand) { return IsRegisterOperand(operand) ? operand->Register : R::None; }

// A position past the end gives null, which the operand predicates above accept, so shapes can be
// tested without checking the operand count.
const Operand* OperandAt(const Instruction* i, std::size_t position) {
  return i && position < i->Operands.size() ? i->Operands[position].get() : nullptr;
}

bool isOneOf(OperationCode op, std::initializer_list<OperationCode> ops) {
  for (OperationCode o : ops) {
    if (o == op) return true;
  }
  return false;
}

// True for two views of one register, such as w0 and x0. None is ruled out first, or two absent
// registers would count as the same one.
bool sameFamily(Register a, Register b) {
  return a != R::None && b != R::None && model::Family(a) == model::Family(b);
}

int registerBits(Register r) {
  auto bits = model::BitSize(r);
  return bits ? static_cast<int>(*bits) : 0;
}

bool isCall(const Instruction* i) { return i && (i->Operation == Op::Bl || i->Operation == Op::Blr); }
bool isControlFlow(const Instruction* i) { return i && model::IsControlFlow(i->Operation); }

// The count of exactly two operands leaves out pair loads and any other form with a further
// operand, so callers may take operand 0 as the destination and operand 1 as the address.
bool isPlainLoad(const Instruction* i) {
  return i && IsLoadOperation(i->Operation) && i->Operands.size() == 2 && IsRegisterOperand(OperandAt(i, 0)) &&
         IsMemoryOperand(OperandAt(i, 1));
}

bool isPlainStore(const Instruction* i) {
  return i && model::IsStore(i->Operation) && i->Operands.size() == 2 && IsRegisterOperand(OperandAt(i, 0)) &&
         IsMemoryOperand(OperandAt(i, 1));
}

// Only a constant offset from x29 or sp qualifies. With an index or a symbol the position in the
// frame could not be told from the operand alone.
bool isFrameSlot(const Operand* m) {
  return IsMemoryOperand(m) && m->Memory.Symbol.empty() && m->Memory.Index == R::None &&
         (m->Register == R::X29 || m->Register == R::Sp);
}

// Proves that two accesses are identical, size included; false does not mean they are disjoint,
// which is a question for memoryLocationsOverlap. Indexed operands are refused even when they look
// alike.
bool sameMemoryLocation(const Operand* a, const Operand* b) {
  if (!IsMemoryOperand(a) || !IsMemoryOperand(b)) return false;
  if (a->Memory.Index != R::None || b->Memory.Index != R::None) return false;
  return a->Register == b->Register && a->Memory.Symbol == b->Memory.Symbol && a->Memory.Offset == b->Memory.Offset &&
         a->Memory.Size == b->Memory.Size;
}

bool memoryOperandReadsRegister(const Operand* m, Register r) {
  if (!IsMemoryOperand(m)) return false;
  return sameFamily(m->Register, r) || (m->Memory.Index != R::None && sameFamily(m->Memory.Index, r));
}

bool isCompareOrTest(const Instruction* i) { return i && isOneOf(i->Operation, {Op::Cmp, Op::Fcmp, Op::Tst}); }

bool instructionHasMemoryOperand(const Instruction* i) {
  for (const OperandPtr& operand : i->Operands) {
    if (IsMemoryOperand(operand.get())) return true;
  }
  return false;
}

bool isRedundantRegisterMove(const Instruction* i) {
  if (!i || !isOneOf(i->Operation, {Op::Mov, Op::Fmov}) || i->Operands.size() != 2) return false;
  const Operand* d = OperandAt(i, 0);
  const Operand* s = OperandAt(i, 1);
  if (!IsRegisterOperand(d) || !IsRegisterOperand(s) || d->Register != s->Register) return false;
  // A 32-bit move clears the upper half of its register: only the 64-bit views and sp move
  // nothing. The back end reads a floating-point value only in the view that wrote it, so every
  // fmov onto itself is free to go.
  if (i->Operation == Op::Fmov) return true;
  return model::IsGeneralPurpose64(d->Register) || d->Register == R::Sp;
}

// A conditional branch to a guard stub leaves the main path only when the guard fires, so the
// scans below can carry on past it. An unconditional b is excluded because nothing after it is
// reached by falling through.
bool branchesToGuardStub(const Instruction* i) {
  if (!isControlFlow(i) || i->Operation == Op::B) return false;
  for (const OperandPtr& operand : i->Operands) {
    if (IsLabelOperand(operand.get()) && IsGuardStubLabel(operand->Label)) return true;
  }
  return false;
}

// Counts reads and writes alike, in any view, and also a register that appears only as the base or
// index of an address.
bool instructionMentionsRegister(const Instruction* i, Register r) {
  for (const OperandPtr& operand : i->Operands) {
    if (IsRegisterOperand(operand.get()) && sameFamily(operand->Register, r)) return true;
    if (memoryOperandReadsRegister(operand.get(), r)) return true;
  }
  return false;
}

OperandPtr cloneMemoryOperand(const Operand* m) { return cloneMemoryOperandWithSize(m, m->Memory.Size); }

// Works on a fresh copy, so changing the size leaves the instruction that holds m as it was.
OperandPtr cloneMemoryOperandWithSize(const Operand* m, OperandSize size) {
  auto copy = std::make_shared<Operand>(*m);
  copy->Memory.Size = size;
  return copy;
}

OperandPtr newImmediate(std::int32_t value) { return model::NewImmediateOperand(elf::Value(value)); }

void handOverToRealFollower(const Cursor& cursor, Instruction* i) { framework::HandOverToRealFollower(cursor, i); }

// ---- Register effects ------------------------------------------------------------------------

bool optimizer::isCallerSaved(Register r) const { return r != R::None && registers->callerSaved.test(Index(r)); }
bool optimizer::isCalleeSaved(Register r) const { return r != R::None && registers->calleeSaved.test(Index(r)); }

bool optimizer::callReadsRegisterAsArgument(Register r) const {
  return r != R::None && registers->callArguments.test(Index(model::Family(r)));
}

bool optimizer::isReturnValueRegister(Register r) const {
  return r != R::None && registers->results.test(Index(model::Family(r)));
}

// What the code after a ret may still rely on: results, callee-saved registers, the frame, link
// and stack registers, and x15. A write to one of these is not dead merely because the function
// ends.
bool optimizer::readByReturn(Register r) const {
  if (isReturnValueRegister(r) || isCalleeSaved(r)) return true;
  const Register family = model::Family(r);
  return family == R::X15 || family == R::X29 || family == R::X30 || family == R::Sp;
}

// The default takes operand 0 as a pure destination and looks for reads from operand 1 on; the
// cases in the switch are the exceptions. Registers inside a memory operand are read wherever the
// operand stands, so anyOperandReads tests those before it applies its starting position.
bool optimizer::instructionReadsRegister(const Instruction* i, Register r) const {
  auto operandInFamily = [&](std::size_t k) { return sameFamily(RegisterOf(OperandAt(i, k)), r); };
  auto anyOperandReads = [&](std::size_t from) {
    for (std::size_t k = 0; k < i->Operands.size(); ++k) {
      const Operand* operand = i->Operands[k].get();
      if (memoryOperandReadsRegister(operand, r)) return true;
      if (k >= from && IsRegisterOperand(operand) && sameFamily(operand->Register, r)) return true;
    }
    return false;
  };
  if (isPlainStore(i)) return operandInFamily(0) || memoryOperandReadsRegister(OperandAt(i, 1), r);
  switch (i->Operation) {
    case Op::Cmp:
    case Op::Fcmp:
    case Op::Tst: return anyOperandReads(0);
    case Op::Bl: return callReadsRegisterAsArgument(r);
    case Op::Blr: return callReadsRegisterAsArgument(r) || operandInFamily(0);
    // Jump tables branch through a register.
    case Op::Br:
    case Op::Cbz:
    case Op::Cbnz: return operandInFamily(0);
    case Op::Ret: return sameFamily(r, R::X30) || operandInFamily(0);
    // movk replaces 16 bits and keeps the rest, so its destination is also an input. Treating it
    // as a plain write would make the movz before it look dead.
    case Op::Movk:
      if (operandInFamily(0)) return true;
      return anyOperandReads(1);
    default: break;
  }
  // Any other store shape reads all its registers.
  if (model::IsStore(i->Operation)) return anyOperandReads(0);
  return anyOperandReads(1);
}

// A call counts as writing every caller-saved register, and x30 because bl and blr put the return
// address there. Stores, compares and branches have a source or a label as operand 0, so they must
// be ruled out before that operand is taken as the destination.
bool optimizer::instructionClobbersRegister(const Instruction* i, Register r) const {
  if (isCall(i)) return isCallerSaved(r) || sameFamily(r, R::X30);
  if (model::IsStore(i->Operation)) return false;
  if (isCompareOrTest(i) || isControlFlow(i)) return false;
  return sameFamily(RegisterOf(OperandAt(i, 0)), r);
}

// ---- Memory effects --------------------------------------------------------------------------

bool optimizer::memoryLocationsOverlap(const Operand* a, const Operand* b) const {
  if (!IsMemoryOperand(a) || !IsMemoryOperand(b)) return false;
  // With different base registers the offsets cannot be compared. Two frame slots, one from x29
  // and one from sp, may be the same bytes; a slot and some other pointer can meet only if the
  // slot's address was taken; two other pointers are assumed to meet.
  if (a->Register != b->Register) {
    const bool slotA = isFrameSlot(a);
    const bool slotB = isFrameSlot(b);
    if (slotA && slotB) return true;
    if (slotA) return frameSlotAddressTaken(a);
    if (slotB) return frameSlotAddressTaken(b);
    return true;
  }
  // The value of an index is unknown, so an indexed access may reach any offset from the shared
  // base.
  if (a->Memory.Index != R::None || b->Memory.Index != R::None) return true;
  if (a->Memory.Symbol != b->Memory.Symbol) return false;
  const std::int64_t startA = a->Memory.Offset;
  const std::int64_t startB = b->Memory.Offset;
  const std::int64_t endA = startA + model::ByteSize(a->Memory.Size);
  const std::int64_t endB = startB + model::ByteSize(b->Memory.Size);
  // The ranges are half-open. Eight bytes at -8 cover [-8, 0) and overlap four bytes at -4, [-4,
  // 0); four bytes at -12 cover [-12, -8) and only touch them, which is no overlap.
  return startA < endB && startB < endA;
}

bool optimizer::instructionReadsMemory(const Instruction* i, const Operand* m) const {
  if (isPlainStore(i)) return false;
  for (const OperandPtr& operand : i->Operands) {
    if (memoryLocationsOverlap(operand.get(), m)) return true;
  }
  return false;
}

// A call is taken to modify every location, even a frame slot whose address never left the
// function.
bool optimizer::instructionModifiesMemory(const Instruction* i, const Operand* m) const {
  if (isPlainStore(i)) return memoryLocationsOverlap(OperandAt(i, 1), m);
  return isCall(i);
}

// Asks whether the operand still names the same address after i, not whether the bytes there
// changed: a write to the base or the index makes the same text point elsewhere.
bool optimizer::instructionInvalidatesMemoryLocation(const Instruction* i, const Operand* m) const {
  if (!IsMemoryOperand(m) || m->Register == R::None) return false;
  if (instructionClobbersRegister(i, m->Register)) return true;
  return m->Memory.Index != R::None && instructionClobbersRegister(i, m->Memory.Index);
}

bool optimizer::frameSlotAddressTaken(const Operand* m) const {
  // Without facts each slot is assumed to be reachable through a pointer, which turns off the
  // rewrites that depend on the answer.
  if (!facts) return true;
  return facts->FrameSlotAddressTaken(currentBlockID, m->Memory.Offset, model::ByteSize(m->Memory.Size),
                                      BackendName(m->Register));
}

namespace {
// Whether the access a covers every byte of b (one base, symbol and no index).
bool covers(const Operand* a, const Operand* b) {
  if (a->Register != b->Register || a->Memory.Symbol != b->Memory.Symbol || a->Memory.Index != R::None ||
      b->Memory.Index != R::None) {
    return false;
  }
  const std::int64_t startA = a->Memory.Offset;
  const std::int64_t startB = b->Memory.Offset;
  // Eight bytes at -16 cover four bytes at -12, as both ranges end at -8. The reverse fails, since
  // -12 <= -16 is false.
  return startA <= startB && startB + model::ByteSize(b->Memory.Size) <= startA + model::ByteSize(a->Memory.Size);
}
}  // namespace

// Scans forward from the cursor, leaving out the first skip instructions, for anything that may
// still need the slot. The answer is true whenever the scan cannot tell, so false is the one a
// caller may use to drop a store. The cursor itself stays put because a clone does the walking.
bool optimizer::memoryLocationHasOtherUses(const Operand* m, std::int64_t skip) const {
  if (!isFrameSlot(m) || frameSlotAddressTaken(m)) return true;
  auto scan = cursor->Clone();
  for (std::int64_t k = 0; k < skip && scan->Valid(); ++k) scan->Next();
  for (int looked = 0; looked < 256 && scan->Valid(); ++looked, scan->Next()) {
    const Instruction* i = scan->Current();
    // The list's order is the path only up to a jump; a return ends the frame and its slots.
    if (i->Operation == Op::Ret) return false;
    if (isControlFlow(i) && !isCall(i) && !branchesToGuardStub(i)) return true;
    if (instructionInvalidatesMemoryLocation(i, m)) return true;
    for (const OperandPtr& operand : i->Operands) {
      // The base register used as a plain operand, as in mov x1, x29, may hand out an address from
      // which the slot can be reached.
      if (IsRegisterOperand(operand.get()) && sameFamily(operand->Register, m->Register)) return true;
    }
    // Only a store over all of the slot ends its use; one over part of it leaves the rest.
    if (isPlainStore(i) && memoryLocationsOverlap(OperandAt(i, 1), m)) return !covers(OperandAt(i, 1), m);
    for (const OperandPtr& operand : i->Operands) {
      if (memoryLocationsOverlap(operand.get(), m)) return true;
    }
  }
  // Running off the end of the list means no use was found. Stopping after 256 instructions with
  // more to come leaves the question open and counts as a use.
  return scan->Valid();
}

// ---- Liveness scans --------------------------------------------------------------------------

scan optimizer::blockScan() const { return framework::BlockScan(cursor); }

// Without facts the register is assumed live. A proof of deadness is counted in the result, so a
// call to this function is not free of side effects.
bool optimizer::registerLiveAtBlockExit(Register r) {
  if (!facts) return true;
  if (facts->RegisterLiveOutBlock(currentBlockID, BackendName(r))) return true;
  ++result.BlockExitDeadnessProofs;
  return false;
}

// Tells whether the value in r may still be read after the first skip instructions from the
// cursor. A write by an instruction in excluded does not end the scan, though its reads still
// count.
bool optimizer::registerUsedBeforeClobberExcluding(Register r, std::int64_t skip, const InstructionSet* excluded) {
  scan s = blockScan();
  for (std::int64_t k = 0; k < skip; ++k) {
    // A window that reaches past the block's end leaves the question open: the block's live-out
    // set speaks for the block's end, not for a point inside the next block.
    if (!s.cursor->Valid()) return true;
    s.cursor->Next();
  }
  for (; s.cursor->Valid(); s.cursor->Next()) {
    const Instruction* i = s.cursor->Current();
    // A label lets other paths join, so the scan stops there and assumes a use. Reads are tested
    // before clobbers: bl reads an argument register and also destroys it, and the read must win.
    if (!i->Labels.empty() || instructionReadsRegister(i, r)) return true;
    if (i->Operation == Op::Ret) return readByReturn(r);
    if (isCall(i)) {
      if (isCallerSaved(r)) return false;
    } else if (isControlFlow(i)) {
      if (branchesToGuardStub(i)) {
        // The floating-point classifier's stub reads the value it classifies.
        if (model::IsFloatingPoint(r)) return true;
        continue;
      }
      // A jump that is the last instruction of a known block can be answered from the block's
      // live-out set. In a plain stream, or with more instructions after it in the block, the
      // paths cannot be followed and the value counts as used.
      if (!s.inBlock || framework::ScanHasFollower(s)) return true;
      return registerLiveAtBlockExit(r);
    }
    if (instructionClobbersRegister(i, r) && !(excluded && excluded->contains(i))) return false;
  }
  // The end of a block passes the question to the facts; the end of an unblocked stream has no
  // successor, so the value is dead there.
  return s.inBlock ? registerLiveAtBlockExit(r) : false;
}

// ---- List edits ------------------------------------------------------------------------------

// At a block's end the rows go on to the next block's first instruction, so no inline-range marker
// is lost.
Instruction* removeAt(Cursor& at) {
  Instruction* gone = at.Remove();
  if (!gone) return nullptr;
  // Where removal leaves the cursor past the end of its range, Peek(1) looks further for an
  // instruction to take the location rows. A block boundary is passed over as a receiver.
  Instruction* follower = at.Valid() ? at.Current() : at.Peek(1);
  if (follower && !follower->IsBlockBoundary()) model::TransferLocationRows(gone, follower);
  return gone;
}

Instruction* optimizer::removeCurrent() { return removeAt(*cursor); }

// To be called before i is removed, while the cursor is still on it, or jumps to its labels would
// lose their target. Without a follower the labels stay where they are and false tells the caller
// to keep the instruction.
bool optimizer::transferLabelsToFollower(Instruction* i) {
  Instruction* follower = cursor->Peek(1);
  if (!follower) return false;
  std::vector<std::string> moved = i->Labels.ToVector();
  follower->Labels.prepend(moved);
  i->Labels.clear();
  return true;
}

}  // namespace holvet::emitter::backend::aarch64::optimizer
