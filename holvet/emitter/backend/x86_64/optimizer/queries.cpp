// The questions every pattern asks: instruction shapes, the registers and memory an instruction
// reads and writes, whether a register is used again before it is overwritten, immediates and
// widths, and the two list edits. Where the rules cannot prove independence they answer that the
// instruction reads, overlaps, overwrites or uses.
#include <algorithm>
#include <limits>

#include "holvet/emitter/backend/backend.h"
#include "holvet/emitter/backend/optimizer/edits.h"
#include "holvet/emitter/backend/x86_64/optimizer/internal.h"

namespace holvet::emitter::backend::x86_64::optimizer {

namespace {

using OC = OperationCode;
using R = Register;

// Answers the patterns' questions in layers: operand shapes first, then what one instruction does
// to a register or memory location, then forward scans that combine those answers until a value is
// proved dead or the proof fails. Results depend on the optimizer's current cursor, block and
// function, and without block facts they fall back to the cautious side. Slot answers, label
// positions and the follower window are cached. List changes made through the helpers at the end
// raise an edit count, which is what makes the follower window refresh, so patterns should edit
// through them.
std::int64_t Bits(OperandSize size) { return static_cast<std::int64_t>(size); }
// Falls back to 0 when the model gives the register no size. ImplicitOperandWidth passes that on,
// and its callers then fail their test for at least 32 bits.
std::int64_t Width(Register r) {
  auto size = model::BitSize(r);
  return size ? Bits(*size) : 0;
}

// Operations whose first operand is only written.
bool WritesFirstOperandOnly(OC op) {
  // An operation left out costs only missed chances: its first operand counts as read and its
  // write does not end a scan. Listing one that merges with the old value would make a live
  // register look dead. Partial writes such as sete al may be listed, because writeCovers checks
  // the width separately.
  switch (op) {
    case OC::Mov: case OC::Movsxd: case OC::Movsx: case OC::Movzx: case OC::Lea:
    case OC::Sete: case OC::Setne: case OC::Setl: case OC::Setle: case OC::Setg: case OC::Setge:
    case OC::Setb: case OC::Setbe: case OC::Seta: case OC::Setae: case OC::Setz: case OC::Setnz:
    case OC::Setp: case OC::Setnp:
    case OC::Movsd: case OC::Movss: case OC::Movq: case OC::Movd:
    case OC::Vaddsd: case OC::Vaddss: case OC::Vsubsd: case OC::Vsubss: case OC::Vmulsd: case OC::Vmulss:
    case OC::Vdivsd: case OC::Vdivss:
      return true;
    default:
      return false;
  }
}

// Cmpsb stores nothing but is grouped with the moves, so instructionModifiesMemory answers true
// for it as well.
bool IsStringMove(OC op) { return isOneOf(op, {OC::Cmpsb, OC::Movsb, OC::Movsw, OC::Movsq}); }
bool HasRepPrefix(const Instruction* i) { return i->Prefix == OC::Rep || i->Prefix == OC::Repe; }
// For these a memory operand in first place is written without being read, unlike add [m], rax,
// which needs the old contents.
bool IsPureStoreOperation(OC op) { return op == OC::Mov || op == OC::Movsd || op == OC::Movss; }

bool TwoOperands(const Instruction* i) { return i->Operands.size() == 2; }

// The width an implicit rdx write of a multiply or divide leaves: its operand's.
std::int64_t ImplicitOperandWidth(const Instruction* i) {
  // Expects the one-operand form, where div ecx gives 32 and div byte [m] gives 8. With no
  // operand, or one that is neither register nor memory, it gives 0, and the write then counts as
  // not covering.
  if (i->Operands.empty()) return 0;
  const Operand* operand = i->Operands[0].get();
  if (IsRegisterOperand(operand)) return Width(operand->Register);
  if (IsMemoryOperand(operand)) return Bits(operand->Memory.Size);
  return 0;
}

// The label operands of a jump.
template <class Visit>
void ForEachLabel(const Instruction* i, Visit&& visit) {
  for (const OperandPtr& operand : i->Operands) {
    if (operand && operand->Kind == OperandKind::Label) visit(operand->Label);
  }
}

// The label of a guard stub as the jump names it (the local form once the unit is printed).
bool NamesGuardStub(const std::string& label) {
  // Strips the local prefix so that both spellings of a label reach the same test; the view refers
  // to the caller's string and must not outlive it.
  std::string_view text = label;
  if (text.starts_with(".L")) text.remove_prefix(2);
  return IsGuardStubLabel(text);
}

bool BranchesToGuardStub(const Instruction* i) {
  // An unconditional jump to a stub does not qualify. The scans treat a branch accepted here as a
  // side exit and go on with the fall-through path.
  if (!isConditionalJump(i->Operation)) return false;
  bool stub = false;
  ForEachLabel(i, [&](const std::string& label) { stub = stub || NamesGuardStub(label); });
  return stub;
}

// The registers that stand for their families, in the order a stub's reads are gathered.
constexpr R kFamilies[] = {R::Rsp, R::Rbp, R::Rax, R::Rbx, R::Rcx, R::Rdx, R::Rsi, R::Rdi, R::R8, R::R9,
                           R::R10, R::R11, R::R12, R::R13, R::R14, R::R15, R::Rip,
                           R::Xmm0, R::Xmm1, R::Xmm2, R::Xmm3, R::Xmm4, R::Xmm5, R::Xmm6, R::Xmm7,
                           R::Xmm8, R::Xmm9, R::Xmm10, R::Xmm11, R::Xmm12, R::Xmm13, R::Xmm14, R::Xmm15};

std::size_t Index(Register r) { return static_cast<std::size_t>(r); }

const backend::Register& BackendName(Register r) {
  return framework::BackendName<Register, model::kRegisterCount>(r, kRegisterModel);
}

}  // namespace

// ---- Shapes ----------------------------------------------------------------------------------

bool IsRegisterOperand(const Operand* operand) { return operand && operand->Kind == OperandKind::Register; }
bool IsMemoryOperand(const Operand* operand) { return operand && operand->Kind == OperandKind::Memory; }
bool IsImmediateOperand(const Operand* operand) { return operand && operand->Kind == OperandKind::Immediate; }
// Gives None for null, memory, immediate and label operands. Two operands that are no registers
// therefore compare equal, so a caller has to establish the shape of at least one side.
Register RegisterOf(const Operand* operand) { return IsRegisterOperand(operand) ? operand->Register : R::None; }
// A position past the end gives null, which the shape tests above accept and answer with false.
const Operand* OperandAt(const Instruction* i, std::size_t position) {
  return position < i->Operands.size() ? i->Operands[position].get() : nullptr;
}

// Private describes the form of the address alone: rsp or rbp plus an offset, with no index or
// symbol. The slot's address may still have escaped, which is what frameSlotAddressTaken answers.
bool isPrivateFrameMemoryLocation(const Operand* m) {
  return IsMemoryOperand(m) && m->Memory.Symbol.empty() && m->Memory.Index == R::None &&
         (m->Register == R::Rsp || m->Register == R::Rbp);
}

// A GOT slot and the object it points to are different locations, though they share the symbol.
bool sameMemoryLocation(const Operand* a, const Operand* b) {
  // Size is part of the identity, so dword [rbp-8] and qword [rbp-8] differ here although they
  // overlap. Indexed addresses are refused even when spelled alike. The comparison is of text: the
  // caller must know that the base register kept its value between the two instructions.
  return IsMemoryOperand(a) && IsMemoryOperand(b) && a->Memory.Index == R::None && b->Memory.Index == R::None &&
         a->Register == b->Register && a->Memory.Symbol == b->Memory.Symbol && a->Memory.Offset == b->Memory.Offset &&
         a->Memory.Size == b->Memory.Size && a->Relocation == b->Relocation;
}

bool memoryOperandReadsRegister(const Operand* m, Register r) {
  if (!IsMemoryOperand(m)) return false;
  // Overlap rather than equality, so [rax+8] counts as reading eax and al too.
  if (m->Register != R::None && model::Overlaps(m->Register, r)) return true;
  return m->Memory.Index != R::None && model::Overlaps(m->Memory.Index, r);
}

bool isConstPoolMemoryOperand(const Operand* m) {
  return IsMemoryOperand(m) && m->Register == R::Rip && !m->Memory.Symbol.empty();
}

bool loadAddressSurvivesLoad(const Instruction* load) {
  // False for mov rax, [rax+8]: once it has run, the same operand names a different place and
  // cannot be matched with later ones.
  return !memoryOperandReadsRegister(OperandAt(load, 1), RegisterOf(OperandAt(load, 0)));
}

bool isScalarRegisterMoveOpcode(OperationCode op) { return op == OC::Mov || op == OC::Movsd || op == OC::Movss; }

namespace {
bool RegisterFromMemory(const Instruction* i, OC op) {
  return i->Operation == op && TwoOperands(i) && IsRegisterOperand(OperandAt(i, 0)) && IsMemoryOperand(OperandAt(i, 1));
}
}  // namespace

bool isLoadFromMemory(const Instruction* i) { return RegisterFromMemory(i, OC::Mov); }
bool isMovsxdLoadFromMemory(const Instruction* i) { return RegisterFromMemory(i, OC::Movsxd); }
bool isMovsxLoadFromMemory(const Instruction* i) { return RegisterFromMemory(i, OC::Movsx); }
bool isMovzxLoadFromMemory(const Instruction* i) { return RegisterFromMemory(i, OC::Movzx); }
bool isSseLoadFromMemory(const Instruction* i) {
  // The opcode alone is not enough, so the destination must also be an xmm register.
  return (RegisterFromMemory(i, OC::Movsd) || RegisterFromMemory(i, OC::Movss)) &&
         model::IsSse(RegisterOf(OperandAt(i, 0)));
}
bool isStoreToMemory(const Instruction* i) {
  return i->Operation == OC::Mov && TwoOperands(i) && IsMemoryOperand(OperandAt(i, 0)) &&
         IsRegisterOperand(OperandAt(i, 1));
}
bool isStoreImmediateToMemory(const Instruction* i) {
  return i->Operation == OC::Mov && TwoOperands(i) && IsMemoryOperand(OperandAt(i, 0)) &&
         IsImmediateOperand(OperandAt(i, 1));
}
bool isSseStoreToMemory(const Instruction* i) {
  return (i->Operation == OC::Movsd || i->Operation == OC::Movss) && TwoOperands(i) &&
         IsMemoryOperand(OperandAt(i, 0)) && IsRegisterOperand(OperandAt(i, 1)) &&
         model::IsSse(RegisterOf(OperandAt(i, 1)));
}
bool isMovImmediateToRegister(const Instruction* i) {
  return (i->Operation == OC::Mov || i->Operation == OC::Movabs) && TwoOperands(i) &&
         IsRegisterOperand(OperandAt(i, 0)) && IsImmediateOperand(OperandAt(i, 1));
}
bool isConstPoolLoad(const Instruction* i) { return isLoadFromMemory(i) && isConstPoolMemoryOperand(OperandAt(i, 1)); }
bool isRedundantLoadSource(const Instruction* i) {
  return isLoadFromMemory(i) || isMovsxdLoadFromMemory(i) || isMovsxLoadFromMemory(i) || isMovzxLoadFromMemory(i) ||
         isSseLoadFromMemory(i);
}
bool isCompareOrTest(const Instruction* i) { return i->Operation == OC::Cmp || i->Operation == OC::Test; }
bool instructionHasMemoryOperand(const Instruction* i) {
  return std::any_of(i->Operands.begin(), i->Operands.end(), [](const OperandPtr& o) { return IsMemoryOperand(o.get()); });
}
bool isPushRegister(const Instruction* i) {
  return i->Operation == OC::Push && i->Operands.size() == 1 && IsRegisterOperand(OperandAt(i, 0));
}
bool isPopRegister(const Instruction* i) {
  return i->Operation == OC::Pop && i->Operands.size() == 1 && IsRegisterOperand(OperandAt(i, 0));
}

// A 32-bit self-move is no no-op: it clears the upper half of the register.
bool isRedundantRegisterMove(const Instruction* i) {
  if (!isScalarRegisterMoveOpcode(i->Operation) || !TwoOperands(i)) return false;
  const Operand* a = OperandAt(i, 0);
  const Operand* b = OperandAt(i, 1);
  if (!IsRegisterOperand(a) || !IsRegisterOperand(b) || a->Register != b->Register) return false;
  const Register r = a->Register;
  // Source and destination are the same xmm register, so the scalar move changes neither the low
  // lane nor the upper ones.
  if (model::IsSse(r)) return true;
  // Width decides for general registers: mov ax, ax and mov r9, r9 change nothing and qualify, mov
  // r9d, r9d does not. Registers outside these classes are refused.
  return model::IsGeneralPurpose(r) || model::IsStackPointer(r) || model::IsBasePointer(r) ? Width(r) != 32 : false;
}

bool isOneOf(OperationCode op, std::initializer_list<OperationCode> ops) {
  return std::find(ops.begin(), ops.end(), op) != ops.end();
}

bool hasTwoRegisterOperands(const Instruction* i) {
  return i->Operands.size() == 2 && IsRegisterOperand(OperandAt(i, 0)) && IsRegisterOperand(OperandAt(i, 1));
}

bool isPlainGeneral64(Register r) {
  return model::IsGeneralPurpose64(r) && model::Family(r) != R::Rsp && model::Family(r) != R::Rbp;
}

// Defined by exclusion: a control-flow operation added to the model counts as conditional, and
// thereby as a reader of flags, unless it is named here.
bool isConditionalJump(OperationCode op) { return model::IsControlFlow(op) && op != OC::Jmp && op != OC::Call && op != OC::Ret; }

bool writeCovers(Register written, Register r) {
  if (!model::Overlaps(written, r)) return false;
  // Upper lanes are not considered here; instructionCoversRegister deals with a written xmm
  // register before it would come to this function.
  if (model::IsSse(r)) return true;
  const auto isHigh = [](Register x) { return x == R::Ah || x == R::Bh || x == R::Ch || x == R::Dh; };
  // A write to ah replaces bits 8 to 15 and nothing else, so it covers ah alone.
  if (isHigh(written)) return written == r;
  // A 32-bit write clears the upper half and so counts as 64 bits: mov eax covers rax. A 16-bit
  // write does not cover eax, since 16 is below 64.
  const auto width = [](Register x) { return Width(x) == 32 ? std::int64_t{64} : Width(x); };
  // A write to al has the same width as ah but leaves it untouched, so a high byte needs a write
  // of at least 16 bits.
  if (isHigh(r)) return width(written) >= 16;
  return width(written) >= width(r);
}

bool instructionMentionsRegister(const Instruction* i, Register r) {
  // Sees written operands only. Implicit uses, such as rdx in a divide or rcx under a rep prefix,
  // are not mentions; instructionReadsRegister and instructionClobbersRegister handle those.
  for (const OperandPtr& operand : i->Operands) {
    if (IsRegisterOperand(operand.get()) && model::Overlaps(operand->Register, r)) return true;
    if (memoryOperandReadsRegister(operand.get(), r)) return true;
  }
  return false;
}

// ---- Register effects ------------------------------------------------------------------------

bool optimizer::callReadsRegisterAsArgument(Register r) const {
  return registers->callArguments.test(Index(model::Family(r)));
}

bool optimizer::isReturnValueRegister(Register r) const { return registers->results.test(Index(model::Family(r))); }
// Looks up the register itself, while the two queries above fold it to its family first. The
// answer for a narrow register thus depends on the set holding that very name; the ret case below
// passes the family.
bool optimizer::isRegisterCallerSaved(Register r) const { return registers->callerSaved.test(Index(r)); }
bool optimizer::isRegisterCalleeSaved(Register r) const { return registers->calleeSaved.test(Index(r)); }

bool optimizer::instructionReadsRegister(const Instruction* i, Register r) const {
  const auto& operands = i->Operands;
  // Operands after the first are sources. Zeroing with xor eax, eax therefore counts as a read of
  // eax, which can keep a value alive but not lose one.
  for (std::size_t k = 1; k < operands.size(); ++k) {
    if (IsRegisterOperand(operands[k].get()) && model::Overlaps(operands[k]->Register, r)) return true;
  }
  if (!operands.empty() && IsRegisterOperand(operands[0].get()) && model::Overlaps(operands[0]->Register, r) &&
      !WritesFirstOperandOnly(i->Operation)) {
    return true;
  }
  // Address registers are read even in a destination: mov [rax], rcx needs rax although it writes
  // to memory.
  for (const OperandPtr& operand : operands) {
    if (memoryOperandReadsRegister(operand.get(), r)) return true;
  }
  if (HasRepPrefix(i) && model::Overlaps(r, R::Rcx)) return true;
  const Register family = model::Family(r);
  // Reads that no operand shows, such as the dividend in rax and rdx under div rcx.
  switch (i->Operation) {
    case OC::Stosq: return family == R::Rax || family == R::Rdi;
    case OC::Cmpsb: case OC::Movsb: case OC::Movsw: case OC::Movsq: return family == R::Rsi || family == R::Rdi;
    case OC::Cqo: case OC::Mul: return family == R::Rax;
    case OC::Div: case OC::Idiv: return family == R::Rax || family == R::Rdx;
    case OC::Call: return callReadsRegisterAsArgument(r);
    // The caller reads the results, the failure code the epilogue leaves in r11d and every register
    // it expects kept; the return address is read through rsp.
    case OC::Ret:
      return isReturnValueRegister(r) || family == R::R11 || family == R::Rsp ||
             isRegisterCalleeSaved(family);
    default: return false;
  }
}

bool optimizer::instructionClobbersRegister(const Instruction* i, Register r) const {
  // True for any possible change, however small: mov al, 1 clobbers rax but does not cover it,
  // while mov eax, 1 does both. A first operand counts even when the operation only reads it, as
  // in cmp rax, 1. A call returns here at once, so it reports the caller-saved set and nothing
  // else.
  if (i->Operation == OC::Call) return isRegisterCallerSaved(r);
  if (!i->Operands.empty() && IsRegisterOperand(i->Operands[0].get()) && model::Overlaps(i->Operands[0]->Register, r)) {
    return true;
  }
  if (HasRepPrefix(i) && model::Overlaps(r, R::Rcx)) return true;
  const Register family = model::Family(r);
  switch (i->Operation) {
    case OC::Push: return family == R::Rsp;
    case OC::Pop: return family == R::Rsp;
    case OC::Stosq: return family == R::Rdi;
    case OC::Cmpsb: case OC::Movsb: case OC::Movsw: case OC::Movsq: return family == R::Rsi || family == R::Rdi;
    case OC::Cqo: return family == R::Rdx;
    case OC::Mul: case OC::Div: case OC::Idiv: return family == R::Rax || family == R::Rdx;
    case OC::Imul: return i->Operands.size() == 1 && (family == R::Rax || family == R::Rdx);
    default: return false;
  }
}

bool optimizer::instructionCoversRegister(const Instruction* i, Register r) const {
  // True when nothing of the old value is left afterwards, which does not mean that it went
  // unread: idiv rcx covers rax and rdx yet consumes both. A scan must therefore ask
  // instructionReadsRegister first.
  const Register family = model::Family(r);
  if (!i->Operands.empty() && IsRegisterOperand(i->Operands[0].get()) && WritesFirstOperandOnly(i->Operation)) {
    const Register written = i->Operands[0]->Register;
    if (model::IsSse(written)) {
      // A scalar move between xmm registers keeps the upper lanes; a load or a transfer from a
      // general register clears them, and a VEX operation writes all of them.
      const bool whole = i->Operation == OC::Movq || i->Operation == OC::Movd ||
                         ((i->Operation == OC::Movsd || i->Operation == OC::Movss) &&
                          IsMemoryOperand(OperandAt(i, 1))) ||
                         isOneOf(i->Operation, {OC::Vaddsd, OC::Vaddss, OC::Vsubsd, OC::Vsubss, OC::Vmulsd,
                                                OC::Vmulss, OC::Vdivsd, OC::Vdivss});
      if (whole && written == r) return true;
    } else if (writeCovers(written, r)) {
      return true;
    }
  }
  if (HasRepPrefix(i) && family == R::Rcx) return true;
  switch (i->Operation) {
    case OC::Stosq: return family == R::Rdi;
    case OC::Cmpsb: case OC::Movsb: case OC::Movsw: case OC::Movsq: return family == R::Rsi || family == R::Rdi;
    case OC::Cqo: return family == R::Rdx;
    // Pop is absent from WritesFirstOperandOnly, so its register is handled here with the same
    // width rule; a pop into memory covers nothing.
    case OC::Pop: return IsRegisterOperand(OperandAt(i, 0)) && writeCovers(i->Operands[0]->Register, r);
    // A byte or word multiply or divide leaves rdx, or the upper part of rax, as it was.
    case OC::Mul: case OC::Div: case OC::Idiv:
      return (family == R::Rax || family == R::Rdx) && ImplicitOperandWidth(i) >= 32;
    case OC::Imul:
      return i->Operands.size() == 1 && (family == R::Rax || family == R::Rdx) && ImplicitOperandWidth(i) >= 32;
    default: return false;
  }
}

// ---- Memory effects --------------------------------------------------------------------------

bool optimizer::frameSlotAddressTaken(const Operand* m) const {
  // Without facts the slot counts as exposed, which makes the patterns that rely on this answer
  // stand still.
  if (!facts || !IsMemoryOperand(m)) return true;
  const std::int32_t size = model::ByteSize(m->Memory.Size);
  const auto key = static_cast<std::uint64_t>(currentBlockID) * 0x9E3779B97F4A7C15ull ^
                   static_cast<std::uint64_t>(static_cast<std::uint32_t>(m->Memory.Offset)) * 31 ^
                   static_cast<std::uint64_t>(size) ^ (static_cast<std::uint64_t>(m->Register) << 40);
  // The key merely picks a place in the cache. Block, offset, size and base are all compared
  // before an answer is used, so two slots that land on the same place replace each other but do
  // not mix answers.
  slotAnswer& answer = slotAnswers[(key ^ (key >> 29)) % kSlotAnswers];
  if (answer.block != currentBlockID || answer.offset != m->Memory.Offset || answer.size != size ||
      answer.base != m->Register) {
    answer = {currentBlockID, m->Memory.Offset, size, m->Register,
              facts->FrameSlotAddressTaken(currentBlockID, m->Memory.Offset, size, BackendName(m->Register))};
  }
  return answer.taken;
}

bool optimizer::memoryLocationsOverlap(const Operand* a, const Operand* b) const {
  // Operands that are no memory overlap nothing, so callers can pass whatever operand an
  // instruction has.
  if (!IsMemoryOperand(a) || !IsMemoryOperand(b)) return false;
  // Different bases cannot be compared by offset. An rsp slot and an rbp slot may be the same
  // bytes, and two plain pointers may meet anywhere. A frame slot against a pointer collides only
  // if the slot's address was taken.
  if (a->Register != b->Register) {
    const bool aFrame = isPrivateFrameMemoryLocation(a);
    const bool bFrame = isPrivateFrameMemoryLocation(b);
    if (aFrame && bFrame) return true;
    if (aFrame) return frameSlotAddressTaken(a);
    if (bFrame) return frameSlotAddressTaken(b);
    return true;
  }
  if (a->Memory.Index != R::None || b->Memory.Index != R::None) return true;
  if (a->Memory.Symbol != b->Memory.Symbol) return false;
  // An address without a width (a lea) stands for everything reached through it.
  if (a->Memory.Size == OperandSize::None || b->Memory.Size == OperandSize::None) return true;
  // Half-open ranges in 64 bits, so that adding the size cannot overflow a 32-bit offset. Qword
  // [rbp-8] spans -8 to 0 and meets dword [rbp-4], which spans -4 to 0; qword [rbp-16] ends at -8
  // and does not. Equal bases are assumed to hold equal values, which callers check through
  // instructionInvalidatesMemoryLocation.
  const std::int64_t aStart = a->Memory.Offset;
  const std::int64_t bStart = b->Memory.Offset;
  const std::int64_t aEnd = aStart + model::ByteSize(a->Memory.Size);
  const std::int64_t bEnd = bStart + model::ByteSize(b->Memory.Size);
  return aStart < bEnd && bStart < aEnd;
}

bool optimizer::instructionReadsMemory(const Instruction* i, const Operand* m) const {
  const auto& operands = i->Operands;
  for (std::size_t k = 0; k < operands.size(); ++k) {
    if (!memoryLocationsOverlap(operands[k].get(), m)) continue;
    // A first operand is skipped only for plain stores; add [m], 1 reads what it changes. A lea of
    // the location counts as a read. Implicit reads by calls and string moves are not seen here
    // but make instructionModifiesMemory true, so a pattern that needs memory untouched must ask
    // both.
    if (k >= 1 || !IsPureStoreOperation(i->Operation)) return true;
  }
  return false;
}

bool optimizer::instructionModifiesMemory(const Instruction* i, const Operand* m) const {
  // Any first operand that overlaps counts, even in a cmp that merely reads it.
  if (!i->Operands.empty() && memoryLocationsOverlap(i->Operands[0].get(), m)) return true;
  if (i->Operation == OC::Stosq || IsStringMove(i->Operation) || i->Operation == OC::Call) return true;
  return HasRepPrefix(i);
}

// An address with an index changes with the index, whatever its base.
bool optimizer::instructionInvalidatesMemoryLocation(const Instruction* i, const Operand* m) const {
  if (!IsMemoryOperand(m)) return false;
  const Register base = m->Register;
  const bool baseMoves = base != R::None && base != R::Rip;
  // With no moving base and no index, as for a rip-relative address, no register write can change
  // what the operand names.
  if (!baseMoves && m->Memory.Index == R::None) return false;
  if (baseMoves && instructionClobbersRegister(i, base)) return true;
  return m->Memory.Index != R::None && instructionClobbersRegister(i, m->Memory.Index);
}

const labelIndex* optimizer::currentLabels() {
  if (!currentFunction || currentFunction->Blocks.empty()) return nullptr;
  // The index is kept for as long as the function stays the same and is not renumbered after
  // edits. A removal leaves a gap that preserves the order, and an instruction added later has no
  // position, which memoryLocationHasOtherUses treats as unknown.
  if (labels && labelsFunction == currentFunction) return labels.get();
  auto index = std::make_unique<labelIndex>();
  auto walk = currentFunction->Blocks.front()->CursorAtFirst->Clone();
  std::int64_t position = 0;
  std::vector<std::pair<std::string, Instruction*>> stubs;
  for (Instruction* at = walk->Current(); at && at != currentFunction->SentinelInstr; at = walk->Next()) {
    if (at->IsBlockBoundary()) continue;
    index->position.emplace(at, position);
    for (const std::string& label : at->Labels) {
      // The first occurrence of a label wins, as emplace keeps an existing entry.
      index->labels.emplace(label, position);
      if (NamesGuardStub(label)) stubs.emplace_back(label, at);
    }
    ++position;
  }
  // What a stub reads before it leaves for the runtime, which never returns: its instructions up to
  // its jump, and xmm0 where that jump enters the floating classifier. A stub that runs into
  // anything else reads everything.
  for (const auto& [label, first] : stubs) {
    RegisterSet reads;
    auto at = currentFunction->Blocks.front()->CursorAtFirst->Clone();
    while (at->Current() && at->Current() != first) at->Next();
    bool left = false;
    for (Instruction* s = at->Current(); s && s != currentFunction->SentinelInstr; s = at->Next()) {
      if (s->IsBlockBoundary()) continue;
      // Reads are gathered without regard to writes inside the stub, so a register the stub sets
      // before using still counts as needed by it.
      for (Register family : kFamilies) {
        if (instructionReadsRegister(s, family)) reads.set(Index(family));
      }
      if (s->Operation == OC::Jmp) {
        ForEachLabel(s, [&](const std::string& target) {
          std::string_view text = target;
          if (text == kFloatingClassifierLabel) reads.set(Index(R::Xmm0));
        });
        // Only a jump to a label counts as leaving. A jump through a register or memory keeps this
        // false, and the stub then reads everything.
        left = !s->Operands.empty() && s->Operands[0]->Kind == OperandKind::Label;
        break;
      }
      // A call, return or conditional jump before the final jump also ends the walk with left
      // still false.
      if (model::IsControlFlow(s->Operation)) break;
    }
    if (!left) reads.set();
    index->stubReads.emplace(label, reads);
  }
  labels = std::move(index);
  labelsFunction = currentFunction;
  return labels.get();
}

// Tells whether the taken side of the branch does without r. The jump must already have passed
// BranchesToGuardStub: labels of other kinds are ignored, so with no stub label the answer would
// be true. A stub missing from the index is taken to need r.
bool optimizer::guardStubLeaves(const Instruction* jump, Register r) {
  const labelIndex* index = currentLabels();
  if (!index) return false;
  bool leaves = true;
  ForEachLabel(jump, [&](const std::string& label) {
    if (!NamesGuardStub(label)) return;
    auto stub = index->stubReads.find(label);
    if (stub == index->stubReads.end() || stub->second.test(Index(model::Family(r)))) leaves = false;
  });
  return leaves;
}

bool optimizer::memoryLocationHasOtherUses(const Operand* m, std::int64_t skip) {
  // True means that the slot may still be read. Slots that are not private or whose address was
  // taken are given up at once, which is also why calls need no test in the scan below.
  if (!isPrivateFrameMemoryLocation(m) || frameSlotAddressTaken(m)) return true;
  const labelIndex* index = currentLabels();
  // Stays -1 when there is no index or the current instruction has no position. Every labelled
  // jump then counts as going back, and that early exit is also what keeps the lambda from using a
  // null index.
  std::int64_t asked = -1;
  if (index) {
    auto at = index->position.find(cursor->Current());
    if (at != index->position.end()) asked = at->second;
  }
  // A jump back to the instruction asked about, or before it, may run into a use of the slot that
  // the scan has already passed: a loop's head. A jump without a label may go anywhere.
  auto jumpsBack = [&](const Instruction* jump) {
    if (BranchesToGuardStub(jump)) return false;
    bool named = false;
    bool back = false;
    ForEachLabel(jump, [&](const std::string& label) {
      named = true;
      if (asked < 0) {
        back = true;
        return;
      }
      // With the question asked at position 10, a target at 7 goes back over code the scan has
      // passed, while a target at 15 lies ahead and the scan will come to it by itself.
      auto target = index->labels.find(label);
      if (target != index->labels.end() && target->second <= asked) back = true;
    });
    return back || !named;
  };
  auto clone = cursor->Clone();
  if (skip > 0) clone->Skip(skip);
  for (int examined = 0; examined < 256; ++examined, clone->Next()) {
    const Instruction* i = clone->Current();
    if (!i) return false;
    // Once the base register moves, later operands with the same text name other slots and can no
    // longer be compared.
    if (instructionInvalidatesMemoryLocation(i, m)) return true;
    if ((i->Operation == OC::Jmp || isConditionalJump(i->Operation)) && jumpsBack(i)) return true;
    for (std::size_t k = 0; k < i->Operands.size(); ++k) {
      if (!memoryLocationsOverlap(i->Operands[k].get(), m)) continue;
      // Writing the slot again is no use of its value, so the scan goes on past it.
      if (k == 0 && IsPureStoreOperation(i->Operation)) continue;
      return true;
    }
  }
  // After 256 instructions with more to come the question is open and counts as a use; if the list
  // ended, there was none.
  return clone->Valid();
}

// ---- Liveness scans --------------------------------------------------------------------------

scan optimizer::blockScan() const { return framework::BlockScan(cursor); }

namespace {
// The stack and frame pointers are never dead.
bool AlwaysUsed(Register r) { return model::Family(r) == R::Rsp || model::Family(r) == R::Rbp; }
}  // namespace

bool optimizer::registerLiveAtBlockExit(Register r) {
  if (!facts || AlwaysUsed(r)) return true;
  if (facts->RegisterLiveOutBlock(currentBlockID, BackendName(r))) return true;
  // Counts each death proved from block facts, so asking has an effect on the result and the
  // method cannot be const.
  ++result.BlockExitDeadnessProofs;
  return false;
}

// Starts skip instructions after the current one and returns false once r is proved dead. For rax,
// mov eax, 0 ends the scan with false, whereas mov al, 1 does not, because the upper bytes
// survive. Instructions in excluded do not count as overwriting r, but their reads still do.
bool optimizer::registerUsedBeforeClobberExcluding(Register r, std::int64_t skip, const InstructionSet* excluded) {
  if (AlwaysUsed(r)) return true;
  scan s = blockScan();
  if (skip > 0) s.cursor->Skip(skip);
  for (; s.cursor->Valid(); s.cursor->Next()) {
    const Instruction* i = s.cursor->Current();
    if (!i) return false;
    // A label ends what the scan can prove, so r counts as used even if the labelled instruction
    // overwrites it.
    if (!i->Labels.empty() || instructionReadsRegister(i, r)) return true;
    if (BranchesToGuardStub(i)) {
      // The failing side must not need r either; if it does not, the scan goes on along the
      // fall-through path.
      if (!guardStubLeaves(i, r)) return true;
      continue;
    }
    if (i->Operation == OC::Jmp || isConditionalJump(i->Operation)) {
      // The block facts describe the block's end, so they may be asked only when this jump is its
      // last instruction.
      if (!s.inBlock || framework::ScanHasFollower(s)) return true;
      return registerLiveAtBlockExit(r);
    }
    if (i->Operation == OC::Call) {
      // Argument registers were already caught by the read test. Other caller-saved registers do
      // not survive the call; the rest keep their value, so their scan goes on.
      if (isRegisterCallerSaved(r)) return false;
      continue;
    }
    if (i->Operation == OC::Ret) return isReturnValueRegister(r);
    if (instructionCoversRegister(i, r) && !(excluded && excluded->contains(i))) return false;
  }
  return s.inBlock ? registerLiveAtBlockExit(r) : false;
}

bool optimizer::registerReadBeforeClobberUntilBarrier(Register r, std::int64_t skip) const {
  auto clone = cursor->Clone();
  if (skip > 0) clone->Skip(skip);
  for (; clone->Valid(); clone->Next()) {
    const Instruction* i = clone->Current();
    if (!i) return false;
    // Weaker than the scan above: false also means that a label, jump or call came first, so it is
    // no proof that r is dead beyond that point. The read test precedes the barrier test, so a
    // labelled instruction that reads r still counts.
    if (instructionReadsRegister(i, r)) return true;
    if (!i->Labels.empty() || model::IsControlFlow(i->Operation) || instructionClobbersRegister(i, r)) return false;
  }
  return false;
}

bool readsFlags(OC op) {
  // The range test relies on the setcc operations standing together in the enumeration, from Sete
  // to Setnp.
  return isConditionalJump(op) || (op >= OC::Sete && op <= OC::Setnp) || op == OC::Cmovae || op == OC::Adc ||
         op == OC::Sbb;
}

// Sets every flag, or leaves them undefined, whatever its operands (a shift by a count in cl may
// leave them as they were, so shifts do not count).
bool setsFlags(OC op) {
  return isOneOf(op, {OC::Cmp, OC::Test, OC::Add, OC::Sub, OC::And, OC::Or, OC::Xor, OC::Neg, OC::Imul, OC::Mul,
                      OC::Div, OC::Idiv, OC::Ucomisd, OC::Ucomiss, OC::Cmpsb});
}

bool optimizer::flagsReadAfter(std::int64_t k) const {
  constexpr int kFlagsScan = 32;
  auto clone = cursor->Clone();
  // Steps to the k-th follower; the loop below moves on before it looks, so the first instruction
  // examined is the one after it.
  for (std::int64_t step = 0; step < k; ++step) clone->Next();
  for (int examined = 0; examined < kFlagsScan; ++examined) {
    const Instruction* i = clone->Next();
    if (!i) return false;
    // An unconditional jump counts as a reader because its target is not followed. Flags are not
    // carried across a call or return, so those end the scan as a new setting does.
    if (readsFlags(i->Operation) || i->Operation == OC::Jmp) return true;
    if (setsFlags(i->Operation) || i->Operation == OC::Call || i->Operation == OC::Ret) return false;
  }
  // Nothing decided within 32 instructions counts as read.
  return true;
}

// ---- Immediates and widths -------------------------------------------------------------------

std::optional<std::uint64_t> immediateToUint64(const elf::Value& v) {
  // Taken directly because values above the signed 64-bit range would not survive a signed detour.
  // Negative values come out as two's complement, so -1 gives all ones.
  if (const auto* x = v.If<std::uint64_t>()) return *x;
  auto signedValue = immediateToInt64(v);
  if (!signedValue) return std::nullopt;
  return static_cast<std::uint64_t>(*signedValue);
}

// Whether an instruction the immediate's type and value make encodes in 32 bits.
bool immediateFitsIn32Bits(const elf::Value& v) {
  constexpr std::int64_t low = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t high = std::numeric_limits<std::int32_t>::max();
  if (const auto* x = v.If<elf::Integer>()) return x->Value >= low && x->Value <= high;
  if (const auto* x = v.If<std::int64_t>()) return *x >= low && *x <= high;
  if (const auto* x = v.If<std::uint64_t>()) return *x <= static_cast<std::uint64_t>(high);
  // The limit is the signed one, since the processor sign-extends the field in 64-bit operations:
  // 4294967295 is refused although it has 32 bits.
  if (const auto* x = v.If<std::uint32_t>()) return *x <= static_cast<std::uint32_t>(high);
  return v.If<std::int8_t>() || v.If<std::int16_t>() || v.If<std::int32_t>() || v.If<std::uint8_t>() ||
         v.If<std::uint16_t>();
}

std::uint64_t immediateMask(std::int64_t size) {
  switch (size) {
    case 8: return 0xff;
    case 16: return 0xffff;
    case 32: return 0xffffffff;
    case 64: return ~std::uint64_t{0};
    // Zero marks a width that is not supported, and both extension helpers turn it into an empty
    // result.
    default: return 0;
  }
}

std::optional<std::uint64_t> memoryStoreImmediateBits(const elf::Value& v, std::int64_t size) {
  auto bits = immediateToUint64(v);
  if (!bits) return std::nullopt;
  // Gives the bits memory holds after the store: -1 to a byte leaves 0xff. For a qword, 0x80000000
  // becomes 0xffffffff80000000.
  switch (size) {
    case 8: case 16: case 32: return *bits & immediateMask(size);
    // The instruction holds 32 bits and sign-extends them.
    case 64: return static_cast<std::uint64_t>(static_cast<std::int64_t>(static_cast<std::int32_t>(*bits & 0xffffffff)));
    default: return std::nullopt;
  }
}

std::optional<std::int64_t> signExtendImmediate(std::uint64_t v, std::int64_t size) {
  const std::uint64_t mask = immediateMask(size);
  if (mask == 0) return std::nullopt;
  std::uint64_t value = v & mask;
  // With 0x8000 and 16 bits the shift by 15 finds the sign bit and the upper 48 bits are set,
  // giving -32768. At 64 bits there is nothing to extend.
  if (size < 64 && (value >> (size - 1)) & 1) value |= ~mask;
  return static_cast<std::int64_t>(value);
}

std::optional<std::uint64_t> zeroExtendImmediate(std::uint64_t v, std::int64_t size) {
  const std::uint64_t mask = immediateMask(size);
  if (mask == 0) return std::nullopt;
  return v & mask;
}

bool canForwardExtendLoad(Register source, Register destination, std::int64_t size, bool isSigned) {
  if (size == 0 || !model::IsGeneralPurpose(source) || !model::IsGeneralPurpose(destination)) return false;
  const std::int64_t width = Width(source);
  if (width != size || width >= Width(destination)) return false;
  // Zero-extension from 32 bits is left out because movzx takes only byte and word sources; the
  // signed form has movsxd for it.
  return isSigned ? (width == 8 || width == 16 || width == 32) : (width == 8 || width == 16);
}

// ---- New operands and list edits ---------------------------------------------------------------

OperandPtr cloneMemoryOperand(const Operand* m) { return cloneMemoryOperandWithSize(m, m->Memory.Size); }

OperandPtr cloneMemoryOperandWithSize(const Operand* m, OperandSize size) {
  // Makes a new object because instructions may share operands, and changing the old one would
  // alter the others. The argument must be a memory operand and not null. The relocation goes
  // along, as it is part of what the address means.
  auto copy = std::make_shared<Operand>();
  copy->Kind = OperandKind::Memory;
  copy->Register = m->Register;
  copy->Memory = m->Memory;
  copy->Memory.Size = size;
  copy->Relocation = m->Relocation;
  return copy;
}

OperandPtr newImmediate(std::int64_t value) { return model::NewImmediateOperand(elf::Value(value)); }

// At a block's end the rows go on to the next block's first instruction, so no inline-range marker
// is lost.
void optimizer::removed(const Cursor& at, const Instruction* instruction) {
  // Tells followers that its window is out of date, even if the cursor still stands on the same
  // instruction.
  ++edits;
  Instruction* follower = at.Valid() ? at.Current() : at.Peek(1);
  if (follower && !follower->IsBlockBoundary()) model::TransferLocationRows(instruction, follower);
}

Instruction* optimizer::removeCurrent() {
  Instruction* gone = cursor->Remove();
  if (gone) removed(*cursor, gone);
  return gone;
}

// The instruction must be the current one, as the follower is looked up from the cursor. Its
// labels go in front of the follower's own. On false nothing was moved, and the caller must keep
// the instruction or its labels would be lost.
bool optimizer::transferLabelsToFollower(Instruction* i) {
  Instruction* follower = nullptr;
  followers(&follower, 1);
  if (!follower) return false;
  std::vector<std::string> moved = i->Labels.ToVector();
  follower->Labels.prepend(moved);
  i->Labels.clear();
  return true;
}

// Most patterns look at one follower; the window is walked only as far as one asks.
void optimizer::followers(Instruction** out, int count) const {
  const Instruction* at = cursor->Current();
  // The window holds for one cursor position and one edit count; a change in either starts it
  // again from nothing.
  if (window.at != at || window.edits != edits) {
    window.found = 0;
    window.at = at;
    window.edits = edits;
  }
  const int wanted = std::min(count, kFollowerWindow);
  while (window.found < wanted) {
    // After the first null the remaining entries are null too, without asking the cursor again.
    Instruction* next = window.found > 0 && !window.next[window.found - 1] ? nullptr : cursor->Peek(window.found + 1);
    window.next[window.found++] = next;
  }
  for (int k = 0; k < count; ++k) out[k] = k < kFollowerWindow ? window.next[k] : nullptr;
}

// Counts forward for positive k, backward for negative k, and takes the current instruction for 0.
// It works on a clone and removes only if the instruction found there is the expected one, so a
// count made stale by an earlier edit returns false instead of deleting a neighbour.
bool optimizer::removeFollower(std::int64_t k, const Instruction* expected) {
  auto clone = cursor->Clone();
  for (std::int64_t step = 0; step < k; ++step) {
    if (!clone->Next()) return false;
  }
  for (std::int64_t step = 0; step > k; --step) {
    if (!clone->Previous()) return false;
  }
  if (clone->Current() != expected) return false;
  Instruction* gone = clone->Remove();
  if (!gone) return false;
  removed(*clone, gone);
  return true;
}

bool optimizer::removePreceding(std::int64_t k, const Instruction* expected) { return removeFollower(-k, expected); }

Instruction* optimizer::holdNew(OperationCode op, std::int64_t tokenStreamIndex,
                                std::initializer_list<OperandPtr> operands) {
  // Returns null when there is no unit to own the instruction, so callers must check. The unit
  // keeps ownership, and the result is not in the list until it is inserted.
  if (!unit) return nullptr;
  model::OperandList list;
  for (const OperandPtr& operand : operands) list.push_back(operand);
  return unit->Own(model::NewInstruction(op, {}, tokenStreamIndex, std::move(list)));
}

// Places the instruction before the k-th follower, or before the current one for 0. It checks the
// expected neighbour as removeFollower does; on false nothing was inserted and the edit count
// stays.
bool optimizer::insertBeforeFollower(int k, const Instruction* expected, Instruction* instruction) {
  auto clone = cursor->Clone();
  for (int step = 0; step < k; ++step) {
    if (!clone->Next()) return false;
  }
  if (clone->Current() != expected) return false;
  clone->InsertBefore(instruction);
  ++edits;
  return true;
}

void handOverToRealFollower(const Cursor& cursor, Instruction* i) { framework::HandOverToRealFollower(cursor, i); }

}  // namespace holvet::emitter::backend::x86_64::optimizer
