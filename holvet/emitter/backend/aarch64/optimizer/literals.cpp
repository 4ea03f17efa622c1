// Literal-pool values parked in temporary frame slots: a literal stored to a slot and reloaded for a
// store is stored straight from its register, a small literal reloaded for an add, sub or cmp
// becomes the immediate, and an and, orr or eor of two parked literals is folded into one literal.
//
// Each rewrite removes register writes (the reloads, and the literal loads with their temp stores),
// so each asks that the registers it no longer writes are not read afterwards, and that a reload
// gives back exactly the literal the slot was given.
#include <limits>

#include "holvet/emitter/backend/aarch64/optimizer/internal.h"

namespace holvet::emitter::backend::aarch64::optimizer {

namespace {

using Op = OperationCode;

std::optional<int> DigitOf(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return std::nullopt;
}

struct literalLoad {
  Register reg = Register::None;
  std::string_view text;
};

// ldr r, =text.
std::optional<literalLoad> LiteralPoolLoad(const Instruction* i) {
  if (!i || i->Operation != Op::Ldr || i->Operands.size() != 2) return std::nullopt;
  const Register r = RegisterOf(OperandAt(i, 0));
  const Operand* label = OperandAt(i, 1);
  if (!model::IsGeneralPurpose64(r) && !model::IsGeneralPurpose32(r)) return std::nullopt;
  if (!IsLabelOperand(label) || !label->Label.starts_with("=")) return std::nullopt;
  return literalLoad{r, label->Label};
}

bool IsSignExtendingLoad(Op op) { return isOneOf(op, {Op::Ldrsb, Op::Ldrsh, Op::Ldrsw}); }

// A store whose slot keeps the whole register, and a load that gives the whole slot back.
bool StoresWholeRegister(const Instruction* store) {
  return isPlainStore(store) && isOneOf(store->Operation, {Op::Str, Op::Stur}) &&
         static_cast<int>(OperandAt(store, 1)->Memory.Size) == registerBits(RegisterOf(OperandAt(store, 0)));
}
bool LoadsWholeRegister(const Instruction* load) {
  return isPlainLoad(load) && isOneOf(load->Operation, {Op::Ldr, Op::Ldur}) &&
         static_cast<int>(OperandAt(load, 1)->Memory.Size) == registerBits(RegisterOf(OperandAt(load, 0)));
}

// Whether a reload of the slot, which a store of the literal n filled, gives n back: a byte or
// halfword slot keeps only the low bits, which the reload extends.
bool ReloadGives(std::int64_t n, const Operand* slot, Op reload) {
  const int bits = static_cast<int>(slot->Memory.Size);
  if (bits == 32 || bits == 64) return true;
  if (bits != 8 && bits != 16) return false;
  const int kept = IsSignExtendingLoad(reload) ? bits - 1 : bits;
  return n >= 0 && n < (std::int64_t{1} << kept);
}

// The literal of a literal-pool load as "=" and its decimal value, cut to the register's width.
std::string LiteralText(std::int64_t value, Register r) {
  if (registerBits(r) == 32) return "=" + std::to_string(static_cast<std::uint32_t>(value));
  return "=" + std::to_string(value);
}

}  // namespace

std::optional<std::int64_t> parseSignedInteger(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const bool negative = text.front() == '-';
  if (negative) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t base = 10;
  if (text.size() > 1 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    text.remove_prefix(2);
    if (text.empty()) return std::nullopt;
  }
  std::uint64_t value = 0;
  for (char c : text) {
    auto digit = DigitOf(c);
    if (!digit || static_cast<std::uint64_t>(*digit) >= base) return std::nullopt;
    // A text that needs more than 64 bits is no literal of ours.
    if (value > (std::numeric_limits<std::uint64_t>::max() - static_cast<std::uint64_t>(*digit)) / base) {
      return std::nullopt;
    }
    value = value * base + static_cast<std::uint64_t>(*digit);
  }
  // The bit pattern is the value: 0xFFFFFFFFFFFFFFFF is -1.
  if (negative) value = ~value + 1;
  return static_cast<std::int64_t>(value);
}

std::optional<std::int64_t> parseLiteralPoolImmediate(std::string_view text) {
  if (text.empty() || text.front() != '=') return std::nullopt;
  const std::string_view s = text.substr(1);
  const bool hex = s.size() >= 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
  for (std::size_t k = 0; k < s.size(); ++k) {
    const char c = s[k];
    const bool passes = (c >= '0' && c <= '9') || (c == '-' && k == 0) || ((c == 'x' || c == 'X') && k == 1 && hex) ||
                        (hex && k >= 2 && DigitOf(c));
    if (!passes) return std::nullopt;
  }
  return parseSignedInteger(s);
}

bool optimizer::optimizeLiteralPropagationPattern(Instruction* i) {
  auto literal = LiteralPoolLoad(i);
  if (!literal || !i->Labels.empty()) return false;
  const Register a = literal->reg;
  Instruction* store = cursor->Peek(1);
  Instruction* reload = cursor->Peek(2);
  Instruction* last = cursor->Peek(3);
  for (const Instruction* w : {store, reload, last}) {
    if (!w || !w->Labels.empty()) return false;
  }
  if (!isPlainStore(store) || RegisterOf(OperandAt(store, 0)) != a) return false;
  const Operand* t = OperandAt(store, 1);
  if (!isFrameSlot(t) || !isPlainLoad(reload) || !sameMemoryLocation(OperandAt(reload, 1), t)) return false;
  const Register c = RegisterOf(OperandAt(reload, 0));
  if (!isPlainStore(last) || RegisterOf(OperandAt(last, 0)) != c) return false;
  if (registerBits(a) == 0 || registerBits(a) != registerBits(c)) return false;
  // The reload must give the literal back whole.
  if (!StoresWholeRegister(store) || !LoadsWholeRegister(reload)) return false;
  if (c != a) {
    // c no longer receives the literal: nothing may read it afterwards, the final store's address
    // included.
    if (memoryOperandReadsRegister(OperandAt(last, 1), c) || registerUsedBeforeClobber(c, 4)) return false;
  }
  const bool otherUses = memoryLocationHasOtherUses(t, 4);
  last->Operands[0] = model::NewRegisterOperand(a);
  removeFollower(2);
  if (!otherUses) removeFollower(1);
  while (cursor->Valid() && cursor->Current() != last) cursor->Next();
  ++result.LiteralPropagationsOptimized;
  return true;
}

std::optional<optimizer::parkedLiteral> optimizer::parkedLiteralBefore(const Operand* slot) {
  Instruction* literalLoad = cursor->Peek(-2);
  Instruction* store = cursor->Peek(-1);
  if (!literalLoad || !store || !literalLoad->Labels.empty() || !store->Labels.empty()) return std::nullopt;
  auto literal = LiteralPoolLoad(literalLoad);
  if (!literal || !isPlainStore(store) || RegisterOf(OperandAt(store, 0)) != literal->reg) return std::nullopt;
  if (!sameMemoryLocation(OperandAt(store, 1), slot)) return std::nullopt;
  auto n = parseLiteralPoolImmediate(literal->text);
  if (!n || *n < 0 || *n > 4095) return std::nullopt;
  return parkedLiteral{literalLoad, store, literal->reg, *n};
}

bool optimizer::foldParkedLiteral(Instruction* consumer, std::size_t position, std::int64_t usesFrom) {
  Instruction* reload = cursor->Peek(1);
  const Register b = RegisterOf(OperandAt(reload, 0));
  const Operand* t = OperandAt(reload, 1);
  if (!model::IsGeneralPurpose64(b) && !model::IsGeneralPurpose32(b)) return false;
  auto parked = parkedLiteralBefore(t);
  if (!parked || !ReloadGives(parked->value, t, reload->Operation)) return false;
  // The reload no longer writes b (the consumer at +2 is its last reader), and the literal load,
  // when it goes, no longer writes g.
  if (registerUsedBeforeClobber(b, 3)) return false;
  const bool otherUses = memoryLocationHasOtherUses(t, usesFrom);
  if (!otherUses) {
    if (sameFamily(parked->reg, b)) {
      // The reload wrote g's family again: only the trigger reads it in between.
      if (instructionReadsRegister(cursor->Current(), parked->reg)) return false;
    } else {
      const InstructionSet reloadGoes = {reload};
      if (registerUsedBeforeClobberExcluding(parked->reg, 0, &reloadGoes)) return false;
    }
  }
  consumer->Operands[position] = model::NewImmediateOperand(elf::Value(parked->value));
  removeFollower(1);
  if (!otherUses) {
    auto at = cursor->Clone();
    at->Previous();
    removeAt(*at);
    auto first = cursor->Clone();
    first->Previous();
    removeAt(*first);
  }
  return true;
}

bool optimizer::optimizeArithmeticTempLoadFolding(Instruction* i) {
  if (!i->Labels.empty() || !isPlainLoad(i) || !isOneOf(i->Operation, {Op::Ldr, Op::Ldur})) return false;
  const Register a = RegisterOf(OperandAt(i, 0));
  const Operand* m = OperandAt(i, 1);
  if (m->Memory.Index != Register::None || (!model::IsGeneralPurpose64(a) && !model::IsGeneralPurpose32(a))) {
    return false;
  }
  Instruction* reload = cursor->Peek(1);
  Instruction* op = cursor->Peek(2);
  Instruction* store = cursor->Peek(3);
  for (const Instruction* w : {reload, op, store}) {
    if (!w || !w->Labels.empty()) return false;
  }
  if (!isPlainLoad(reload) || !isFrameSlot(OperandAt(reload, 1))) return false;
  const Register b = RegisterOf(OperandAt(reload, 0));
  if (!isOneOf(op->Operation, {Op::Add, Op::Sub}) || op->Operands.size() != 3) return false;
  if (RegisterOf(OperandAt(op, 0)) != a || RegisterOf(OperandAt(op, 1)) != a || RegisterOf(OperandAt(op, 2)) != b) {
    return false;
  }
  if (!isPlainStore(store) || RegisterOf(OperandAt(store, 0)) != a || !sameMemoryLocation(OperandAt(store, 1), m)) {
    return false;
  }
  // b is gone from the sum and from the store's address; a must not be the slot's base.
  if (sameFamily(a, b) || memoryOperandReadsRegister(m, b) || memoryOperandReadsRegister(OperandAt(reload, 1), a)) {
    return false;
  }
  if (!foldParkedLiteral(op, 2, 4)) return false;
  ++result.ArithmeticTempLoadsOptimized;
  return true;
}

bool optimizer::optimizeCompareTempLoadFolding(Instruction* i) {
  if (!i->Labels.empty() || !isPlainLoad(i)) return false;
  const Register a = RegisterOf(OperandAt(i, 0));
  // cmp takes no zero register beside an immediate.
  if (!model::IsGeneralPurpose64(a) && !model::IsGeneralPurpose32(a)) return false;
  Instruction* reload = cursor->Peek(1);
  Instruction* compare = cursor->Peek(2);
  for (const Instruction* w : {reload, compare}) {
    if (!w || !w->Labels.empty()) return false;
  }
  if (!isPlainLoad(reload) || !isFrameSlot(OperandAt(reload, 1))) return false;
  const Register b = RegisterOf(OperandAt(reload, 0));
  if (compare->Operation != Op::Cmp || compare->Operands.size() != 2 || RegisterOf(OperandAt(compare, 0)) != a ||
      RegisterOf(OperandAt(compare, 1)) != b) {
    return false;
  }
  if (sameFamily(a, b) || memoryOperandReadsRegister(OperandAt(reload, 1), a)) return false;
  if (!foldParkedLiteral(compare, 1, 3)) return false;
  ++result.CompareTempLoadsOptimized;
  return true;
}

bool optimizer::optimizeBooleanLiteralTempFolding(Instruction* i) {
  auto first = LiteralPoolLoad(i);
  if (!first || !i->Labels.empty()) return false;
  Instruction* w[8] = {i};
  for (int k = 1; k < 8; ++k) {
    w[k] = cursor->Peek(k);
    if (!w[k] || !w[k]->Labels.empty()) return false;
  }
  const Register a = first->reg;
  auto second = LiteralPoolLoad(w[2]);
  if (!second) return false;
  const Register b = second->reg;
  // Both literals go through their slots whole, so the reloads give them back.
  if (!StoresWholeRegister(w[1]) || RegisterOf(OperandAt(w[1], 0)) != a) return false;
  if (!StoresWholeRegister(w[3]) || RegisterOf(OperandAt(w[3], 0)) != b) return false;
  const Operand* s1 = OperandAt(w[1], 1);
  const Operand* s2 = OperandAt(w[3], 1);
  if (!isFrameSlot(s1) || !isFrameSlot(s2) || memoryLocationsOverlap(s1, s2)) return false;
  if (!LoadsWholeRegister(w[4]) || !sameMemoryLocation(OperandAt(w[4], 1), s1)) return false;
  if (!LoadsWholeRegister(w[5]) || !sameMemoryLocation(OperandAt(w[5], 1), s2)) return false;
  const Register c = RegisterOf(OperandAt(w[4], 0));
  const Register d = RegisterOf(OperandAt(w[5], 0));
  const Instruction* op = w[6];
  if (!isOneOf(op->Operation, {Op::And, Op::Orr, Op::Eor}) || op->Operands.size() != 3) return false;
  if (RegisterOf(OperandAt(op, 0)) != c || RegisterOf(OperandAt(op, 1)) != c || RegisterOf(OperandAt(op, 2)) != d) {
    return false;
  }
  if (!isPlainStore(w[7]) || RegisterOf(OperandAt(w[7], 0)) != c) return false;
  if (registerBits(a) != registerBits(c) || sameFamily(c, d)) return false;
  auto l1 = parseLiteralPoolImmediate(first->text);
  auto l2 = parseLiteralPoolImmediate(second->text);
  if (!l1 || !l2) return false;
  if (memoryLocationHasOtherUses(s1, 8) || memoryLocationHasOtherUses(s2, 8)) return false;
  // Afterwards a holds the folded value and b, c and d what they held before the window: the
  // final store's address must read none of them, and nothing after it may read one whose value
  // differs (c's own family ends with the folded value either way).
  const Operand* destination = OperandAt(w[7], 1);
  for (Register r : {a, b, c, d}) {
    if (memoryOperandReadsRegister(destination, r)) return false;
  }
  for (Register r : {a, b, d, c}) {
    if (sameFamily(r, c)) continue;
    if (registerUsedBeforeClobber(r, 8)) return false;
  }
  if (!sameFamily(a, c) && registerUsedBeforeClobber(c, 8)) return false;
  std::int64_t v = 0;
  switch (op->Operation) {
    case Op::And: v = *l1 & *l2; break;
    case Op::Orr: v = *l1 | *l2; break;
    default: v = *l1 ^ *l2; break;
  }
  i->Operands[1] = model::NewLabelOperand(LiteralText(v, a));
  w[7]->Operands[0] = model::NewRegisterOperand(a);
  for (int k = 6; k >= 1; --k) removeFollower(k);
  ++result.BooleanTempLoadsOptimized;
  return true;
}

}  // namespace holvet::emitter::backend::aarch64::optimizer
