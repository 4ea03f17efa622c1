// Memory copy propagation (integer and SSE), self-move removal, back-copy elimination, dead-store
// elimination, redundant flag producers, stack-adjust folding and push/pop elimination.
#include <functional>
#include <limits>

#include "holvet/emitter/backend/x86_64/optimizer/internal.h"

namespace holvet::emitter::backend::x86_64::optimizer {

namespace {

using OC = OperationCode;
// Both windows count instructions after the one under the cursor and size the local arrays that
// followers() fills. redirectLoads never looks past kCopyWindow, and storeOverwrittenWithinWindow
// cuts its argument down to kDeadStoreWindow.
constexpr int kCopyWindow = 8;
constexpr int kDeadStoreWindow = 4;

// A load of the register from dst's base, symbol and displacement at a width not above dst's: it
// reads (the low part of) what the copy stored.
bool isLoadFromTempLocation(const Instruction* c, const Operand* dst) {
  if (c->Operation != OC::Mov && c->Operation != OC::Movsxd && c->Operation != OC::Movsx && c->Operation != OC::Movzx) {
    return false;
  }
  if (c->Operands.size() != 2 || !IsRegisterOperand(OperandAt(c, 0))) return false;
  const Operand* m = OperandAt(c, 1);
  // Only base, symbol, displacement and relocation are compared below, so an index on either side
  // ends the match.
  if (!IsMemoryOperand(m) || m->Memory.Index != Register::None || dst->Memory.Index != Register::None) return false;
  if (m->Register != dst->Register || m->Memory.Symbol != dst->Memory.Symbol || m->Memory.Offset != dst->Memory.Offset ||
      m->Relocation != dst->Relocation) {
    return false;
  }
  // x86 is little-endian: after a qword copy, a dword load at the same address reads the low half,
  // which the source holds too. A wider load would also read bytes the copy never wrote.
  return m->Memory.Size != OperandSize::None && model::ByteSize(m->Memory.Size) <= model::ByteSize(dst->Memory.Size);
}

bool FrameSlotTaken(const optimizer& o, const Operand* m) {
  return isPrivateFrameMemoryLocation(m) && o.frameSlotAddressTaken(m);
}

// The signed amount an add or sub of an immediate moves rsp by.
std::optional<std::int64_t> stackAdjustment(const Instruction* i) {
  if ((i->Operation != OC::Add && i->Operation != OC::Sub) || i->Operands.size() != 2) return std::nullopt;
  if (RegisterOf(OperandAt(i, 0)) != Register::Rsp || !IsImmediateOperand(OperandAt(i, 1))) return std::nullopt;
  auto amount = immediateToInt64(OperandAt(i, 1)->Immediate);
  // The smallest 64-bit value has no positive counterpart, so negating it for a sub would
  // overflow.
  if (!amount || *amount == std::numeric_limits<std::int64_t>::min()) return std::nullopt;
  return i->Operation == OC::Add ? *amount : -*amount;
}

// The range is symmetric because foldStackAdjustments encodes the magnitude and picks add or sub
// by the sign; the magnitude of -2147483648 would not fit an int32.
bool stackAdjustmentFitsImmediate(std::int64_t v) { return v >= -2147483647 && v <= 2147483647; }

}  // namespace

// ---- Memory copy propagation -----------------------------------------------------------------

bool optimizer::optimizeIntegerCopyPattern(Instruction* l) {
  // Matches a load of r from src followed at once by a store of r to dst. Both stay in place; only
  // later loads of dst are pointed at src. A label on either would let a jump arrive with half of
  // the copy done.
  if (!l->Labels.empty() || !isLoadFromMemory(l)) return false;
  Instruction* s = nullptr;
  followers(&s, 1);
  if (!s || !s->Labels.empty() || !isStoreToMemory(s)) return false;
  const Register r = RegisterOf(OperandAt(l, 0));
  if (RegisterOf(OperandAt(s, 1)) != r) return false;
  const Operand* src = OperandAt(l, 1);
  const Operand* dst = OperandAt(s, 0);
  if (sameMemoryLocation(src, dst)) return false;
  // After a load such as mov rax, [rax+8] the same address text names another place, so src could
  // no longer be read through it.
  if (src->Register != Register::Rip && memoryOperandReadsRegister(src, r)) return false;
  if (FrameSlotTaken(*this, src) || FrameSlotTaken(*this, dst)) return false;
  // A store into part of the source changed the source: later loads could not read it instead.
  if (memoryLocationsOverlap(src, dst)) return false;
  // Follower 1 is the copy's own store, which writes dst and would end the walk at once, so the
  // search starts at 2.
  return redirectLoadsFromTemp(src, dst, 2);
}

bool optimizer::redirectLoadsFromTemp(const Operand* src, const Operand* dst, int start) {
  return redirectLoads(src, dst, start, [](const Instruction* c, const Operand* copy) -> std::optional<OperandSize> {
    if (!isLoadFromTempLocation(c, copy)) return std::nullopt;
    return OperandAt(c, 1)->Memory.Size;
  });
}

// Walks the followers from start while src and dst are known to hold the same value. The callback
// picks the loads to rewrite and gives the width each must keep. The result tells whether at least
// one load changed.
bool optimizer::redirectLoads(const Operand* src, const Operand* dst, int start,
                              const std::function<std::optional<OperandSize>(const Instruction*, const Operand*)>& reads) {
  Instruction* window[kCopyWindow];
  followers(window, kCopyWindow);
  bool redirected = false;
  for (int k = start; k <= kCopyWindow; ++k) {
    Instruction* c = window[k - 1];
    if (!c || !c->Labels.empty() || model::IsControlFlow(c->Operation)) break;
    // These tests come before the rewrite: once an address register or the source has changed, src
    // no longer stands for the copied value, even for this instruction.
    if (instructionInvalidatesMemoryLocation(c, src) || instructionInvalidatesMemoryLocation(c, dst) ||
        instructionModifiesMemory(c, src)) {
      break;
    }
    if (auto width = reads(c, dst)) {
      c->Operands[1] = cloneMemoryOperandWithSize(src, *width);
      ++result.MemoryCopiesEliminated;
      redirected = true;
    }
    // A write to dst leaves src intact but ends their equality, so it stops the walk only for the
    // instructions behind it.
    if (instructionModifiesMemory(c, dst)) break;
  }
  return redirected;
}

bool optimizer::optimizeSseCopyPattern(Instruction* l) {
  if (!l->Labels.empty() || !isSseLoadFromMemory(l)) return false;
  Instruction* s = nullptr;
  followers(&s, 1);
  // Demanding the same operation keeps the width equal on both sides. No address check like the
  // integer one is needed, as an xmm register cannot be the base of these addresses.
  if (!s || !s->Labels.empty() || s->Operation != l->Operation || !isSseStoreToMemory(s)) return false;
  if (RegisterOf(OperandAt(s, 1)) != RegisterOf(OperandAt(l, 0))) return false;
  const Operand* src = OperandAt(l, 1);
  const Operand* dst = OperandAt(s, 0);
  if (sameMemoryLocation(src, dst)) return false;
  if (FrameSlotTaken(*this, src) || FrameSlotTaken(*this, dst)) return false;
  if (memoryLocationsOverlap(src, dst)) return false;
  return redirectSseLoadsFromTemp(src, dst, l->Operation, 2);
}

bool optimizer::redirectSseLoadsFromTemp(const Operand* src, const Operand* dst, OperationCode op, int start) {
  return redirectLoads(src, dst, start, [op](const Instruction* c, const Operand* copy) -> std::optional<OperandSize> {
    if (c->Operation != op || !isSseLoadFromMemory(c) || !sameMemoryLocation(OperandAt(c, 1), copy)) return std::nullopt;
    return copy->Memory.Size;
  });
}

// ---- Moves -----------------------------------------------------------------------------------

bool optimizer::removeRedundantRegisterMove(Instruction* m) {
  if (!isRedundantRegisterMove(m)) return false;
  // A jump target must survive the removal, so a labelled move goes only if the next instruction
  // can take its labels.
  if (!m->Labels.empty() && !transferLabelsToFollower(m)) return false;
  ++result.RedundantMovsRemoved;
  removeCurrent();
  return true;
}

bool optimizer::optimizeBackCopy(Instruction* m) {
  if (!m->Labels.empty() || !hasTwoRegisterOperands(m)) return false;
  const Register a = RegisterOf(OperandAt(m, 0));
  const Register b = RegisterOf(OperandAt(m, 1));
  // A 32-bit move clears the upper half of its destination: after mov ecx, eax, the move mov eax,
  // ecx can still change rax. Only 64-bit moves are true no-ops here.
  if (m->Operation == OC::Mov && !model::IsGeneralPurpose64(a)) return false;
  const Instruction* p = cursor->Peek(-1);
  if (!p || p->Operation != m->Operation || !hasTwoRegisterOperands(p)) return false;
  // After mov rcx, rax both registers agree, so mov rax, rcx directly behind it changes nothing.
  if (RegisterOf(OperandAt(p, 0)) != b || RegisterOf(OperandAt(p, 1)) != a) return false;
  ++result.RedundantMovsRemoved;
  removeCurrent();
  return true;
}

// ---- Dead stores and flags -------------------------------------------------------------------

bool optimizer::removeDeadStore(Instruction* s) {
  if (!s->Labels.empty()) return false;
  if (!isStoreToMemory(s) && !isStoreImmediateToMemory(s) && !isSseStoreToMemory(s)) return false;
  const Operand* m = OperandAt(s, 0);
  if (FrameSlotTaken(*this, m)) return false;
  if (!storeOverwrittenWithinWindow(m, kDeadStoreWindow)) return false;
  ++result.DeadStoresRemoved;
  removeCurrent();
  return true;
}

// True only when a store to the same location is met before a label, control flow, a read of the
// location or a change of its address. With 1 and then 2 stored to [rbp-64], the first store is
// dead.
bool optimizer::storeOverwrittenWithinWindow(const Operand* m, int window) {
  Instruction* after[kDeadStoreWindow];
  const int n = std::min(window, kDeadStoreWindow);
  followers(after, n);
  for (int k = 0; k < n; ++k) {
    const Instruction* c = after[k];
    if (!c || !c->Labels.empty() || model::IsControlFlow(c->Operation)) return false;
    // The read test precedes the overwrite test, so an instruction that needs the old value keeps
    // the store alive.
    if (instructionInvalidatesMemoryLocation(c, m) || instructionReadsMemory(c, m)) return false;
    if ((isStoreToMemory(c) || isStoreImmediateToMemory(c) || isSseStoreToMemory(c)) &&
        sameMemoryLocation(OperandAt(c, 0), m)) {
      return true;
    }
    // A write that matches the location only in part may leave bytes of the earlier store visible.
    if (instructionModifiesMemory(c, m)) return false;
  }
  return false;
}

bool optimizer::removeRedundantFlagProducer(Instruction* c) {
  if (!isCompareOrTest(c) || !c->Labels.empty() || instructionHasMemoryOperand(c)) return false;
  Instruction* d = nullptr;
  followers(&d, 1);
  // The second compare or test sets the flags anew before anything can read the first one's. A
  // label on it does no harm, because control falls into it either way.
  if (!d || !isCompareOrTest(d)) return false;
  ++result.RedundantComparisonsRemoved;
  removeCurrent();
  return true;
}

// ---- Stack adjustments and push/pop ----------------------------------------------------------

// The adjustment after is removed through a clone of the cursor, so it goes also when it stands
// at the start of the next block, where the cursor cannot step. Nothing may read the flags the two
// left.
bool optimizer::foldStackAdjustments(Instruction* a) {
  if (!a->Labels.empty()) return false;
  auto d1 = stackAdjustment(a);
  if (!d1) return false;
  Instruction* b = nullptr;
  followers(&b, 1);
  if (!b || !b->Labels.empty()) return false;
  auto d2 = stackAdjustment(b);
  if (!d2) return false;
  std::int64_t s = 0;
  if (__builtin_add_overflow(*d1, *d2, &s)) return false;
  // The two adjustments set the flags: what reads them afterwards would read others.
  if (flagsReadAfter(1)) return false;
  // sub rsp, 8 and add rsp, 8 give -8 + 8 = 0, and both go. sub rsp, 32 and add rsp, 8 give -24,
  // and the first becomes sub rsp, 24.
  if (s == 0) {
    if (!removeFollower(1, b)) return false;
    removeCurrent();
  } else {
    if (!stackAdjustmentFitsImmediate(s)) return false;
    // The follower goes before the first adjustment is rewritten: if its removal is refused, the
    // untouched pair still moves rsp by the right total.
    if (!removeFollower(1, b)) return false;
    a->Operation = s < 0 ? OC::Sub : OC::Add;
    a->Operands[1] = model::NewImmediateOperand(elf::Value(static_cast<std::int32_t>(s < 0 ? -s : s)));
  }
  ++result.StackAdjustmentsFolded;
  return true;
}

bool optimizer::removePushPop(Instruction* p) {
  if (!p->Labels.empty() || !isPushRegister(p)) return false;
  Instruction* q = nullptr;
  followers(&q, 1);
  if (!q || !q->Labels.empty() || !isPopRegister(q)) return false;
  if (RegisterOf(OperandAt(q, 0)) != RegisterOf(OperandAt(p, 0))) return false;
  // The pop goes first because its removal can be refused; a pop left without its push would
  // unbalance the stack.
  if (!removeFollower(1, q)) return false;
  removeCurrent();
  ++result.RedundantPushPopRemoved;
  return true;
}

}  // namespace holvet::emitter::backend::x86_64::optimizer
