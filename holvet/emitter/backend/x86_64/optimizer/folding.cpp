// Temporaries folded into the operations that read them: the second operand of an arithmetic
// operation loaded from its frame home is read from memory, from the constant it was stored from
// or from the constant pool; a floating literal reaches its SSE register without a trip through
// memory; boolean operations on byte literals store their result; and a compare reads one operand
// from memory.
#include <algorithm>
#include <array>
#include <span>

#include "holvet/emitter/backend/x86_64/optimizer/internal.h"

namespace holvet::emitter::backend::x86_64::optimizer {

namespace {

using OC = OperationCode;
using R = Register;

constexpr int kFlagScan = 16;

bool Plain(const Instruction* i) { return i && i->Labels.empty() && !model::IsControlFlow(i->Operation); }
bool Unlabelled(const Instruction* i) { return i && i->Labels.empty(); }

std::int64_t Bits(OperandSize size) { return static_cast<std::int64_t>(size); }
std::int64_t Width(Register r) {
  auto size = model::BitSize(r);
  return size ? Bits(*size) : 0;
}
std::int64_t MemoryWidth(const Operand* m) { return Bits(m->Memory.Size); }

bool IsHighByte(Register r) { return r == R::Ah || r == R::Bh || r == R::Ch || r == R::Dh; }

// The register's family at the width: the register itself when it has that width (ah stays ah,
// where the family's byte form would be al).
std::optional<Register> AtWidth(Register r, OperandSize size) {
  if (model::BitSize(r) == size) return r;
  return model::WithSize(r, size);
}

// The value an instruction that writes `bits` into a register of the width leaves in all 64 bits:
// a 32-bit write clears the upper half; narrower writes keep what the register held, which the
// caller rules out by asking that the write cover every register it reads back.
std::uint64_t RegisterValue(std::uint64_t bits, std::int64_t width) {
  return width >= 64 ? bits : bits & immediateMask(width);
}

// The value as a store of the width's immediate encodes it: sign-extended from the width, and for
// 64 bits only a value that fits 32.
std::optional<std::int64_t> StorableImmediate(std::uint64_t value, std::int64_t width) {
  auto v = signExtendImmediate(value, width);
  if (!v || *v < INT32_MIN || *v > INT32_MAX) return std::nullopt;
  return v;
}

std::uint64_t Apply(OC op, std::uint64_t a, std::uint64_t b) {
  switch (op) {
    case OC::And: return a & b;
    case OC::Or: return a | b;
    default: return a ^ b;
  }
}

// A byte store of an immediate: the stored bits.
std::optional<std::uint64_t> ByteLiteralStore(const Instruction* i) {
  if (!i || !isStoreImmediateToMemory(i) || MemoryWidth(OperandAt(i, 0)) != 8) return std::nullopt;
  return memoryStoreImmediateBits(OperandAt(i, 1)->Immediate, 8);
}

// A zero-extending load of exactly the location, which must not be addressed through the
// register the load writes.
Register MovzxOf(const Instruction* i, const Operand* location) {
  if (!Plain(i) || !isMovzxLoadFromMemory(i) || !sameMemoryLocation(OperandAt(i, 1), location)) return R::None;
  return RegisterOf(OperandAt(i, 0));
}

// The store of the folded value: its width's mask must exist, its address must not use the
// registers the fold stops writing.
bool FoldedStoreAddressFree(const Operand* u, std::initializer_list<Register> written) {
  for (Register r : written) {
    if (memoryOperandReadsRegister(u, r)) return false;
  }
  return immediateMask(MemoryWidth(u)) != 0;
}

// op r1, r2 and the store of r1 that end both literal foldings: the store's address, or none.
const Operand* LiteralFoldTail(const Instruction* operation, const Instruction* store, OC op, Register r1,
                               Register r2) {
  if (!Plain(operation) || operation->Operation != op || !hasTwoRegisterOperands(operation) ||
      RegisterOf(OperandAt(operation, 0)) != r1 || RegisterOf(OperandAt(operation, 1)) != r2) {
    return nullptr;
  }
  if (!Unlabelled(store) || !isStoreToMemory(store) || RegisterOf(OperandAt(store, 1)) != r1) return nullptr;
  return OperandAt(store, 0);
}

// mov, sign-extending or zero-extending: the kind of a compare's load.
enum class loadKind { none, plain, signExtending, zeroExtending };

struct compareLoad {
  Register destination = R::None;
  const Operand* memory = nullptr;
  std::int64_t width = 0;
  loadKind kind = loadKind::none;
};

compareLoad compareLoadInfo(const Instruction* i) {
  if (!Unlabelled(i) || i->Operands.size() != 2) return {};
  loadKind kind = loadKind::none;
  if (isLoadFromMemory(i)) kind = loadKind::plain;
  if (isMovsxdLoadFromMemory(i) || isMovsxLoadFromMemory(i)) kind = loadKind::signExtending;
  if (isMovzxLoadFromMemory(i)) kind = loadKind::zeroExtending;
  if (kind == loadKind::none || !loadAddressSurvivesLoad(i)) return {};
  const Operand* m = OperandAt(i, 1);
  return {RegisterOf(OperandAt(i, 0)), m, MemoryWidth(m), kind};
}

bool EqualityCondition(OC op) {
  return isOneOf(op, {OC::Je, OC::Jne, OC::Sete, OC::Setne, OC::Setz, OC::Setnz});
}
bool UnsignedCondition(OC op) {
  return isOneOf(op, {OC::Jb, OC::Jbe, OC::Ja, OC::Jae, OC::Setb, OC::Setbe, OC::Seta, OC::Setae});
}

bool MovsdLoad(const Instruction* i) { return i->Operation == OC::Movsd && isSseLoadFromMemory(i); }
bool MovsdStore(const Instruction* i) { return i->Operation == OC::Movsd && isSseStoreToMemory(i); }
bool MovssLoad(const Instruction* i) { return i->Operation == OC::Movss && isSseLoadFromMemory(i); }
bool MovssStore(const Instruction* i) { return i->Operation == OC::Movss && isSseStoreToMemory(i); }

}  // namespace

// ---- Arithmetic ------------------------------------------------------------------------------

bool optimizer::optimizeBinaryTempLoadFolding(Instruction* i, OperationCode op) {
  return optimizeBinaryTempLoadFoldingWith(i, op, {isLoadFromMemory, isStoreToMemory}, true, true);
}

bool optimizer::optimizeBinaryTempLoadFoldingWith(Instruction* i0, OperationCode op, foldingTests tests,
                                                  bool immediate, bool constPool) {
  if (!Plain(i0) || !tests.load(i0)) return false;
  Instruction* next[3];
  followers(next, 3);
  Instruction* i1 = next[0];
  Instruction* i2 = next[1];
  Instruction* i3 = next[2];
  if (!Plain(i1) || !tests.load(i1) || !Plain(i2) || i2->Operation != op || !Plain(i3) || !tests.store(i3)) {
    return false;
  }
  const Register g = RegisterOf(OperandAt(i0, 0));
  const Register h = RegisterOf(OperandAt(i1, 0));
  // Loaded over the first, the second would be what the operation reads twice.
  if (model::Overlaps(g, h)) return false;
  const std::size_t n = i2->Operands.size();
  if (n != 2 && n != 3) return false;
  for (const OperandPtr& operand : i2->Operands) {
    if (!IsRegisterOperand(operand.get())) return false;
  }
  if (RegisterOf(OperandAt(i2, 0)) != g || RegisterOf(OperandAt(i2, n - 1)) != h) return false;
  if (n == 3 && RegisterOf(OperandAt(i2, 1)) != g) return false;
  if (RegisterOf(OperandAt(i3, 1)) != g || !sameMemoryLocation(OperandAt(i3, 0), OperandAt(i0, 1))) return false;
  if (registerUsedBeforeClobber(h, 4)) return false;
  if (immediate && tryFoldBinaryTempImmediate(i1, i2, op)) return true;
  if (constPool && tryFoldBinaryTempConstPool(i1, i2)) return true;
  const Operand* b = OperandAt(i1, 1);
  if (memoryOperandReadsRegister(b, h)) return false;
  i2->Operands[n - 1] = cloneMemoryOperand(b);
  if (constPool && isConstPoolMemoryOperand(b)) ++result.ConstPoolTempFoldsOptimized;
  if (!removeFollower(1, i1)) return false;
  ++result.ArithmeticTempLoadsOptimized;
  return true;
}

bool optimizer::tryFoldBinaryTempImmediate(Instruction* load, Instruction* operation, OperationCode op) {
  Instruction* store = cursor->Peek(-1);
  const Operand* b = OperandAt(load, 1);
  if (!Unlabelled(store) || !isStoreImmediateToMemory(store) || !sameMemoryLocation(OperandAt(store, 0), b)) {
    return false;
  }
  if (!isOneOf(op, {OC::And, OC::Or, OC::Xor, OC::Add, OC::Sub, OC::Imul})) return false;
  const elf::Value& value = OperandAt(store, 1)->Immediate;
  const std::int64_t width = MemoryWidth(b);
  if (width == 64 && !immediateFitsIn32Bits(value)) return false;
  const auto bits = memoryStoreImmediateBits(value, width);
  if (!bits) return false;
  const auto immediate = signExtendImmediate(*bits, width);
  if (!immediate) return false;
  operation->Operands[operation->Operands.size() - 1] = newImmediate(*immediate);
  if (!removeFollower(1, load)) return false;
  // The first load may read the slot too, so the search starts at it.
  if (!memoryLocationHasOtherUses(b, 0)) removePreceding(1, store);
  ++result.ArithmeticTempLoadsOptimized;
  return true;
}

bool optimizer::tryFoldBinaryTempConstPool(Instruction* load, Instruction* operation) {
  Instruction* store = cursor->Peek(-1);
  Instruction* pool = cursor->Peek(-2);
  const Operand* b = OperandAt(load, 1);
  if (!Plain(store) || !isStoreToMemory(store) || !sameMemoryLocation(OperandAt(store, 0), b)) return false;
  // Exactly the register stored: a 64-bit constant stored through its lower half must not become a
  // 64-bit operand of a 32-bit operation.
  const Register c = RegisterOf(OperandAt(store, 1));
  if (!Plain(pool) || !isConstPoolLoad(pool) || RegisterOf(OperandAt(pool, 0)) != c) return false;
  const Operand* constant = OperandAt(pool, 1);
  operation->Operands[operation->Operands.size() - 1] = cloneMemoryOperand(constant);
  if (!removeFollower(1, load)) return false;
  if (!memoryLocationHasOtherUses(b, 0) && removePreceding(1, store) && !registerUsedBeforeClobber(c, 0)) {
    removePreceding(1, pool);
  }
  ++result.ArithmeticTempLoadsOptimized;
  return true;
}

bool optimizer::optimizeFloatTempLoadFolding(Instruction* i) {
  // Each operation reads its memory operand at its own precision, so the loads and the store must
  // move that precision too.
  static constexpr OC kDouble[] = {OC::Vaddsd, OC::Vsubsd, OC::Vmulsd, OC::Vdivsd};
  static constexpr OC kSingle[] = {OC::Vaddss, OC::Vsubss, OC::Vmulss, OC::Vdivss};
  const bool single = i->Operation == OC::Movss;
  if (!single && i->Operation != OC::Movsd) return false;
  const foldingTests tests = single ? foldingTests{MovssLoad, MovssStore} : foldingTests{MovsdLoad, MovsdStore};
  for (OC op : single ? std::span<const OC>(kSingle) : std::span<const OC>(kDouble)) {
    if (optimizeBinaryTempLoadFoldingWith(i, op, tests, false, false)) return true;
  }
  return false;
}

bool optimizer::optimizeFloatLiteralTempFolding(Instruction* i0) {
  if (!Unlabelled(i0) || !isMovImmediateToRegister(i0)) return false;
  const Register a = RegisterOf(OperandAt(i0, 0));
  Instruction* next[5];
  followers(next, 5);
  Instruction* store = next[0];
  if (!Plain(store) || !isStoreToMemory(store)) return false;
  const Register b = RegisterOf(OperandAt(store, 1));
  if (!model::Overlaps(a, b)) return false;
  const Operand* t = OperandAt(store, 0);
  // The SSE load that reads the temporary, the move that replaces it and the operations that
  // consume it, by the temporary's width.
  struct literalFold {
    OC load, move;
    std::array<OC, 4> consumers;
  };
  static constexpr literalFold kSingle = {OC::Movss, OC::Movd, {OC::Addss, OC::Subss, OC::Mulss, OC::Divss}};
  static constexpr literalFold kDouble = {OC::Movsd, OC::Movq, {OC::Addsd, OC::Subsd, OC::Mulsd, OC::Divsd}};
  const std::int64_t width = MemoryWidth(t);
  if (width != 32 && width != 64) return false;
  const literalFold& row = width == 32 ? kSingle : kDouble;
  const OC load = row.load;
  // The move reads the stored register, which has the temporary's width.
  if (Width(b) != MemoryWidth(t)) return false;
  const auto loads = [&](const Instruction* x) {
    return Plain(x) && x->Operation == load && isSseLoadFromMemory(x) && sameMemoryLocation(OperandAt(x, 1), t);
  };
  // A cast pair: the temporary loaded into an xmm register and stored straight back.
  const bool pair = loads(next[1]) && Plain(next[2]) && next[2]->Operation == load && isSseStoreToMemory(next[2]) &&
                    sameMemoryLocation(OperandAt(next[2], 0), t) &&
                    RegisterOf(OperandAt(next[2], 1)) == RegisterOf(OperandAt(next[1], 0));
  const int n = pair ? 4 : 2;
  Instruction* reload = next[n - 1];
  Instruction* consumer = next[n];
  if (!loads(reload)) return false;
  const Register g = RegisterOf(OperandAt(reload, 0));
  if (!Plain(consumer) || std::find(row.consumers.begin(), row.consumers.end(), consumer->Operation) == row.consumers.end() || !hasTwoRegisterOperands(consumer) ||
      RegisterOf(OperandAt(consumer, 1)) != g) {
    return false;
  }
  for (int k = 0; k < n - 1; ++k) {
    if (!Plain(next[k]) || instructionClobbersRegister(next[k], a)) return false;
  }
  reload->Operation = row.move;
  reload->Operands = {model::NewRegisterOperand(g), model::NewRegisterOperand(b)};
  ++result.ArithmeticTempLoadsOptimized;
  ++result.ConstPoolTempFoldsOptimized;
  if (memoryLocationHasOtherUses(t, n + 2)) return true;
  // The pair's register keeps the temporary's value while it may be read.
  if (pair) {
    const Register x = RegisterOf(OperandAt(next[1], 0));
    if (x != g && registerUsedBeforeClobber(x, n)) return true;
    if (!removeFollower(3, next[2]) || !removeFollower(2, next[1])) return true;
  }
  removeFollower(1, store);
  return true;
}

// ---- Booleans --------------------------------------------------------------------------------

bool optimizer::flagReadersOnly(std::int64_t k, bool unsignedAllowed) const {
  auto scan = cursor->Clone();
  scan->Skip(k);
  for (int examined = 0; examined < kFlagScan; ++examined, scan->Next()) {
    const Instruction* i = scan->Current();
    if (!i) return true;
    if (readsFlags(i->Operation) && !EqualityCondition(i->Operation) &&
        !(unsignedAllowed && UnsignedCondition(i->Operation))) {
      return false;
    }
    if (setsFlags(i->Operation) || isOneOf(i->Operation, {OC::Jmp, OC::Call, OC::Ret})) return true;
  }
  return false;
}

bool optimizer::storeBooleanFold(Instruction* store, std::int64_t value,
                                 std::initializer_list<std::pair<int, Instruction*>> removed, bool removeFirst) {
  store->Operands[1] = newImmediate(value);
  for (const auto& [k, instruction] : removed) {
    if (instruction && !removeFollower(k, instruction)) return false;
  }
  if (removeFirst) {
    removeCurrent();
  } else {
    cursor->Next();
  }
  ++result.BooleanTempLoadsOptimized;
  return true;
}

bool optimizer::optimizeBooleanImmediateOpFolding(Instruction* i0, OperationCode op) {
  const auto n = ByteLiteralStore(i0);
  if (!n) return false;
  Instruction* next[3];
  followers(next, 3);
  Instruction* i1 = next[0];
  Instruction* i2 = next[1];
  Instruction* i3 = next[2];
  if (!Unlabelled(i1) || !isMovImmediateToRegister(i1)) return false;
  const auto v = immediateToUint64(OperandAt(i1, 1)->Immediate);
  const Register r = RegisterOf(OperandAt(i1, 0));
  const Operand* t = OperandAt(i0, 0);
  if (!v || !model::IsGeneralPurpose(r) || memoryOperandReadsRegister(t, r)) return false;
  if (!Plain(i2) || i2->Operation != op || i2->Operands.size() != 2 || !sameMemoryLocation(OperandAt(i2, 1), t)) {
    return false;
  }
  const Register r2 = RegisterOf(OperandAt(i2, 0));
  if (r2 == R::None || !model::Overlaps(r2, r) || IsHighByte(r2)) return false;
  if (!Unlabelled(i3) || !isStoreToMemory(i3)) return false;
  const Register r3 = RegisterOf(OperandAt(i3, 1));
  const Operand* u = OperandAt(i3, 0);
  // The mov must leave every bit the store reads, and the operation's flags must go unread.
  if (!model::Overlaps(r3, r) || !writeCovers(r, r3) || !writeCovers(r, r2)) return false;
  if (!FoldedStoreAddressFree(u, {r}) || registerUsedBeforeClobber(r, 4) || flagsReadAfter(2)) return false;
  // The operation combines the low bits of the register with the byte and keeps the others.
  const std::uint64_t held = RegisterValue(*v, Width(r));
  const std::uint64_t low = immediateMask(Width(r2));
  const std::uint64_t combined = (held & ~low) | (Apply(op, held & low, *n) & low);
  const auto value = StorableImmediate(combined & immediateMask(Width(r3)), MemoryWidth(u));
  if (!value) return false;
  const bool otherUses = memoryLocationHasOtherUses(t, 4);
  return storeBooleanFold(i3, *value, {{2, i2}, {1, i1}}, i0->Labels.empty() && !otherUses);
}

bool optimizer::optimizeBooleanLiteralSingleTempFolding(Instruction* i0, OperationCode op) {
  const auto n = ByteLiteralStore(i0);
  if (!n) return false;
  Instruction* next[4];
  followers(next, 4);
  const Operand* t = OperandAt(i0, 0);
  const Register r1 = MovzxOf(next[0], t);
  const Register r2 = MovzxOf(next[1], t);
  if (r1 == R::None || r2 == R::None) return false;
  const Operand* u = LiteralFoldTail(next[2], next[3], op, r1, r2);
  if (!u || !FoldedStoreAddressFree(u, {r1, r2}) || flagsReadAfter(3)) return false;
  if (registerUsedBeforeClobber(r1, 5) || registerUsedBeforeClobber(r2, 5)) return false;
  // A value combined with itself.
  const std::uint64_t combined = op == OC::Xor ? 0 : *n;
  const auto value = StorableImmediate(combined & immediateMask(MemoryWidth(u)), MemoryWidth(u));
  if (!value) return false;
  const bool otherUses = memoryLocationHasOtherUses(t, 5);
  return storeBooleanFold(next[3], *value, {{3, next[2]}, {2, next[1]}, {1, next[0]}},
                          i0->Labels.empty() && !otherUses);
}

bool optimizer::optimizeBooleanLiteralTempFolding(Instruction* i0, OperationCode op) {
  const auto s1 = ByteLiteralStore(i0);
  if (!s1) return false;
  Instruction* next[5];
  followers(next, 5);
  // A jump to the second store would pass over the first, whose bits the fold uses.
  const auto s2 = Unlabelled(next[0]) ? ByteLiteralStore(next[0]) : std::nullopt;
  if (!s2) return false;
  const Operand* t1 = OperandAt(i0, 0);
  const Operand* t2 = OperandAt(next[0], 0);
  if (memoryLocationsOverlap(t1, t2)) return false;
  const Register r1 = MovzxOf(next[1], t1);
  const Register r2 = MovzxOf(next[2], t2);
  if (r1 == R::None || r2 == R::None || model::Overlaps(r1, r2)) return false;
  const Operand* u = LiteralFoldTail(next[3], next[4], op, r1, r2);
  if (!u || !FoldedStoreAddressFree(u, {r1, r2}) || flagsReadAfter(4)) return false;
  if (registerUsedBeforeClobber(r1, 6) || registerUsedBeforeClobber(r2, 6)) return false;
  const auto value = StorableImmediate(Apply(op, *s1, *s2) & immediateMask(MemoryWidth(u)), MemoryWidth(u));
  if (!value) return false;
  const bool firstUsed = memoryLocationHasOtherUses(t1, 6);
  const bool secondUsed = memoryLocationHasOtherUses(t2, 6);
  return storeBooleanFold(next[4], *value,
                          {{4, next[3]}, {3, next[2]}, {2, next[1]}, {1, secondUsed ? nullptr : next[0]}},
                          i0->Labels.empty() && !firstUsed);
}

bool optimizer::optimizeBooleanBinaryTempLoadFolding(Instruction* i0, OperationCode op) {
  if (!Unlabelled(i0) || !isMovzxLoadFromMemory(i0)) return false;
  Instruction* next[2];
  followers(next, 2);
  Instruction* i1 = next[0];
  Instruction* i2 = next[1];
  if (!Unlabelled(i1) || !isMovzxLoadFromMemory(i1)) return false;
  const Register r1 = RegisterOf(OperandAt(i0, 0));
  const Register r2 = RegisterOf(OperandAt(i1, 0));
  if (model::Overlaps(r1, r2)) return false;
  if (!Plain(i2) || i2->Operation != op || !hasTwoRegisterOperands(i2) || RegisterOf(OperandAt(i2, 0)) != r1 ||
      RegisterOf(OperandAt(i2, 1)) != r2) {
    return false;
  }
  const Operand* t2 = OperandAt(i1, 1);
  // Read at the narrow width, the operation keeps the bits above it as the first load left them:
  // an or or xor with the zeroes above the second operand would too, an and would clear them, so
  // it needs a first load no wider than the second. Only the sign flag changes.
  if (op == OC::And && MemoryWidth(OperandAt(i0, 1)) > MemoryWidth(t2)) return false;
  const auto narrow = AtWidth(r1, t2->Memory.Size);
  if (!narrow || memoryOperandReadsRegister(t2, r2) || registerUsedBeforeClobber(r2, 3)) return false;
  if (!flagReadersOnly(3, false)) return false;
  i2->Operands[0] = model::NewRegisterOperand(*narrow);
  i2->Operands[1] = cloneMemoryOperand(t2);
  if (!removeFollower(1, i1)) return false;
  ++result.BooleanTempLoadsOptimized;
  return true;
}

// ---- Compares --------------------------------------------------------------------------------

bool optimizer::optimizeCmpTempLoadFolding(Instruction* i0) {
  const compareLoad first = compareLoadInfo(i0);
  if (first.kind == loadKind::none || first.width == 0) return false;
  Instruction* next[2];
  followers(next, 2);
  const compareLoad second = next[0] ? compareLoadInfo(next[0]) : compareLoad{};
  // Narrowed, a pair of other kinds would compare other values.
  if (second.kind != first.kind || second.width != first.width) return false;
  if (model::Overlaps(first.destination, second.destination)) return false;
  Instruction* compare = next[1];
  if (!Unlabelled(compare) || compare->Operation != OC::Cmp || !hasTwoRegisterOperands(compare) ||
      RegisterOf(OperandAt(compare, 0)) != first.destination ||
      RegisterOf(OperandAt(compare, 1)) != second.destination) {
    return false;
  }
  const auto narrow = AtWidth(first.destination, first.memory->Memory.Size);
  if (!narrow || registerUsedBeforeClobber(second.destination, 3)) return false;
  // Zero-extended values compare as their narrow forms only without their signs.
  if (first.kind == loadKind::zeroExtending && Width(first.destination) > first.width && !flagReadersOnly(3, true)) {
    return false;
  }
  compare->Operands[0] = model::NewRegisterOperand(*narrow);
  compare->Operands[1] = cloneMemoryOperand(second.memory);
  if (!removeFollower(1, next[0])) return false;
  ++result.CompareTempLoadsOptimized;
  return true;
}

bool optimizer::optimizeCmpSingleTempLoadFolding(Instruction* i0) {
  if (!Unlabelled(i0) || !isLoadFromMemory(i0)) return false;
  const Operand* m = OperandAt(i0, 1);
  if (m->Memory.Size == OperandSize::None) return false;
  const Register r = RegisterOf(OperandAt(i0, 0));
  Instruction* compare = nullptr;
  followers(&compare, 1);
  if (!Unlabelled(compare) || compare->Operation != OC::Cmp || !hasTwoRegisterOperands(compare)) return false;
  const Register x = RegisterOf(OperandAt(compare, 0));
  const Register y = RegisterOf(OperandAt(compare, 1));
  // Compared with itself, the register would still be read once its load is gone.
  if ((x == r) == (y == r)) return false;
  const auto other = AtWidth(x == r ? y : x, m->Memory.Size);
  if (!other || registerUsedBeforeClobber(r, 2)) return false;
  if (x == r) {
    compare->Operands = {cloneMemoryOperand(m), model::NewRegisterOperand(*other)};
  } else {
    compare->Operands = {model::NewRegisterOperand(*other), cloneMemoryOperand(m)};
  }
  removeCurrent();
  ++result.CompareTempLoadsOptimized;
  return true;
}

// Both forms start with a zero-extending load: registered under mov and movsxd they never act.
// Where they do, the narrow compare keeps only equality and unsigned conditions.
bool optimizer::optimizeCmpImmediateTempLoadFolding(Instruction* i0) {
  if (!Unlabelled(i0) || !isMovzxLoadFromMemory(i0) || !loadAddressSurvivesLoad(i0)) return false;
  const Register r = RegisterOf(OperandAt(i0, 0));
  const Operand* m = OperandAt(i0, 1);
  Instruction* compare = nullptr;
  followers(&compare, 1);
  if (!Unlabelled(compare) || compare->Operation != OC::Cmp || compare->Operands.size() != 2 ||
      !IsImmediateOperand(OperandAt(compare, 1))) {
    return false;
  }
  const Register x = RegisterOf(OperandAt(compare, 0));
  const auto value = immediateToInt64(OperandAt(compare, 1)->Immediate);
  const std::int64_t width = MemoryWidth(m);
  if (x == R::None || IsHighByte(x) || !writeCovers(r, x) || Width(x) < width || !value || *value < 0 ||
      (width < 64 && *value > static_cast<std::int64_t>(immediateMask(width)))) {
    return false;
  }
  const auto immediate = signExtendImmediate(static_cast<std::uint64_t>(*value), width);
  if (!immediate || registerUsedBeforeClobber(r, 2) || !flagReadersOnly(2, true)) return false;
  compare->Operands = {cloneMemoryOperand(m), newImmediate(*immediate)};
  removeCurrent();
  ++result.CompareTempLoadsOptimized;
  return true;
}

bool optimizer::optimizeTestTempLoadFolding(Instruction* i0) {
  if (!Unlabelled(i0) || !isMovzxLoadFromMemory(i0) || !loadAddressSurvivesLoad(i0)) return false;
  const Register r = RegisterOf(OperandAt(i0, 0));
  const Operand* m = OperandAt(i0, 1);
  Instruction* test = nullptr;
  followers(&test, 1);
  if (!Unlabelled(test) || test->Operation != OC::Test || !hasTwoRegisterOperands(test)) return false;
  const Register x = RegisterOf(OperandAt(test, 0));
  if (RegisterOf(OperandAt(test, 1)) != x || IsHighByte(x) || !writeCovers(r, x) || Width(x) < MemoryWidth(m)) {
    return false;
  }
  if (registerUsedBeforeClobber(r, 2) || !flagReadersOnly(2, true)) return false;
  test->Operation = OC::Cmp;
  test->Operands = {cloneMemoryOperand(m), newImmediate(0)};
  removeCurrent();
  ++result.CompareTempLoadsOptimized;
  return true;
}

}  // namespace holvet::emitter::backend::x86_64::optimizer
