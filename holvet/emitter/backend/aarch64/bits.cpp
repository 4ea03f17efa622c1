// Element e of a bit sequence is bit e - LowerBound, counted from the least significant bit of the
// first 64-bit word. Every element operation compares the element number with the sequence's
// element count (unsigned, so a negative number is outside too) before it touches a word: the
// generator plants membership tests and set constructors without guards of their own.
#include "holvet/emitter/backend/aarch64/bits.h"

namespace holvet::emitter::backend::aarch64 {

namespace {

constexpr auto kGeneral = RegisterClass::GeneralPurpose;

// The temporary's type as the context knows it; the element operations are not handed it.
const TypeDescriptor* TemporaryType(BitSequenceContext& context, const std::string& name, const char* fallback) {
  // A context that is not a full Context, a temporary without a type and one of unknown type all
  // fall back to the built-in type the caller names.
  if (auto* full = dynamic_cast<Context*>(&context)) {
    if (const TypeDescriptor* type = full->TemporaryDataType(name); type && !type->IsUnknown()) return type;
  }
  return context.TypeRegistry().BuiltInDataType(fallback);
}

// The zero-based element number in the register.
void ElementNumber(BitSequenceContext& context, boundaryEmitter& e, BitSequenceType type,
                   const TypeDescriptor* elementType, const std::string& element, AReg into) {
  // With a lower bound of 10, element 13 becomes number 3 and element 8 becomes -2. The number is
  // still unchecked here; callers compare it with the count before forming a word address from it.
  loadArrayIndexToRegister(context, e, elementType, context.ResolveTemporaryHome(element), into);
  normalizeArrayIndexLowerBound(e, into, type->LowerBound());
}

// cmp N, <element count>: lo holds for an element inside the sequence. A count above 4095 goes
// through the free register first.
void CompareWithCount(boundaryEmitter& e, BitSequenceType type, AReg number, AReg free) {
  // Bounds 10 and 109 give a count of 100, so numbers 0 to 99 pass. Read as unsigned, -2 is far
  // above 100, and one comparison covers both ends.
  const std::int64_t count = type->UpperBound() - type->LowerBound() + 1;
  // 4095 is the largest value that fits the unshifted 12-bit immediate of cmp. The free register
  // may be overwritten below, so it must not hold anything still needed.
  if (count >= 0 && count <= 4095) {
    e.Append(Op::Cmp, {RegOp(X(number)), ImmOp(count)});
    return;
  }
  loadImmediateIntegerLiteral(e, X(free), count);
  e.Append(Op::Cmp, {RegOp(X(number)), RegOp(X(free))});
}

void GuardInside(BitSequenceContext& context, boundaryEmitter& e, BitSequenceType type, AReg number, AReg free) {
  CompareWithCount(e, type, number, free);
  // The check reads the flags left by the comparison, so nothing that changes them may be emitted
  // in between.
  context.RuntimeFailureIfConditionNotMet(OperationCode("b.lo"), FailureReason::IndexOutOfRange, e.Index());
}

// The word is read, changed and written back through v, whose old value is lost. Setting a bit
// that is already set changes nothing, so repeated elements do no harm.
void OrMaskIntoWord(boundaryEmitter& e, AReg v, AReg w, AReg m) {
  e.Append(Op::Ldr, {RegOp(v), MemOp(w, 64, 0)});
  e.Append(Op::Orr, {RegOp(v), RegOp(v), RegOp(m)});
  e.Append(Op::Str, {RegOp(v), MemOp(w, 64, 0)});
}

// The pointer's value into the register: a mov from a register home, else a load.
void LoadPointer(boundaryEmitter& e, const Home& home, AReg into) {
  if (home.Kind == HomeKind::Register) {
    e.Append(Op::Mov, {RegOp(X(into)), RegOp(X(requireRegister(home.Register)))});
    return;
  }
  auto [offset, base] = requireStackHome(home);
  emitLoadRawIntegerChunk(e, 8, into, base, offset);
}

// Nothing is excluded here, so the methods below take this pair first and name it in their later
// requests.
std::pair<AReg, AReg> Pair(BitSequenceContext& context) {
  auto [a, b] = acquireScratchPair(context, 64, kGeneral);
  return {X(a), X(b)};
}
std::pair<AReg, AReg> PairExcluding(BitSequenceContext& context, std::initializer_list<AReg> excluded) {
  auto [a, b] = acquireScratchPairExcluding(context, 64, kGeneral, excluded);
  return {X(a), X(b)};
}
AReg One(BitSequenceContext& context, std::initializer_list<AReg> excluded) {
  return X(acquireScratchExcluding(context, 64, kGeneral, excluded));
}

// Holds no state: each method emits the code of one operation into the context's assembly unit.
// The element operations share one order: base address, element number, comparison with the count,
// then word address and mask. BitSetOne, BitSetRange and BitTestOne work on a sequence in its
// stack slot, while the two store methods write through a pointer held in the target temporary.
// Runs at a constant offset and whole-word operations are passed on to the lower functions.
class bitSequenceLowering final : public BitSequenceLowering {
 public:
  void BitClearAll(BitSequenceContext& context, BitSequenceType type, const std::string& target, const Labels& labels,
                   std::int64_t index) override {
    auto [offset, base] = requireStackHome(context.ResolveTemporaryHome(target));
    // Whole words are cleared, the unused bits above the width included: a 70-bit sequence of 16
    // bytes has all 128 bits zeroed. Operations that do not trim their results, such as
    // BitwiseWords, depend on those zeros.
    const std::int64_t size = type->Size();
    if (size < 0 || size % 8 != 0) context.FailInvalidBitSequenceByteSize(size, type);
    if (size == 0) return KeepBitLabels(context, labels, index);
    boundaryEmitter e(context.AssemblyCodeUnit(), &context, labels, BitOperationLocation(context, index, "bitClearAll"),
                      index);
    const std::int64_t words = size / 8;
    if (words <= 8) {
      // The zero register is the source, so the short form needs no scratch register.
      for (std::int64_t k = 0; k < words; ++k) emitStoreIntegerChunk(e, 8, AReg::Xzr, base, offset + 8 * k);
      return;
    }
    const AReg p = One(context, {base});
    const AReg n = One(context, {base, p});
    emitAddressOfStackSlot(e, p, base, offset);
    // The count is at least 9 here, which the loop needs because it stores once before it tests.
    loadImmediateIntegerLiteral(e, n, words);
    const std::string loop = NextBitLabel(context, "bit.clear.loop.");
    e.AppendDirect(Op::Str, {loop}, {RegOp(AReg::Xzr), MemOp(p, 64, 0)});
    e.AppendDirect(Op::Add, {}, {RegOp(p), RegOp(p), ImmOp(8)});
    e.AppendDirect(Op::Sub, {}, {RegOp(n), RegOp(n), ImmOp(1)});
    e.AppendDirect(Op::Cbnz, {}, {RegOp(n), LabelOp(loop)});
  }

  // The source type is not needed, since bitOffset already counts from the first bit of the
  // source.
  void BitLoadRange(BitSequenceContext& context, BitSequenceType type, const TypeDescriptor* /*sourceType*/,
                    const std::string& source, std::int64_t bitOffset, const std::string& result, const Labels& labels,
                    std::int64_t index) override {
    lowerBitLoadRange(context, type, source, bitOffset, result, labels, index);
  }

  void BitSetOne(BitSequenceContext& context, BitSequenceType type, const std::string& target,
                 const std::string& element, const Labels& labels, std::int64_t index) override {
    boundaryEmitter e(context.AssemblyCodeUnit(), &context, labels, BitOperationLocation(context, index, "bitSetOne"),
                      index);
    auto [offset, base] = requireStackHome(context.ResolveTemporaryHome(target));
    auto [a, i] = Pair(context);
    auto [w, m] = PairExcluding(context, {a, i});
    // None of the four registers was requested with base excluded, so the slot's address is formed
    // before the others are written.
    emitAddressOfStackSlot(e, a, base, offset);
    ElementNumber(context, e, type, TemporaryType(context, element, "int64"), element, i);
    // Until the next step gives it the word address, w is free to hold a large count. A number
    // outside the sequence fails here, before memory is touched.
    GuardInside(context, e, type, i, w);
    computeBitWordAddressAndMask(e, a, i, w, m);
    OrMaskIntoWord(e, One(context, {a, i, w, m}), w, m);
  }

  void BitSetRange(BitSequenceContext& context, BitSequenceType type, const std::string& target,
                   const TypeDescriptor* lowerType, const std::string& lower, const TypeDescriptor* upperType,
                   const std::string& upper, const Labels& internalLabels, const Labels& labels,
                   std::int64_t index) override {
    // Entry 0 marks the loop head and entry 1 the exit; at() throws when the caller supplies fewer
    // than two labels.
    const std::string& loop = internalLabels.at(0);
    const std::string& end = internalLabels.at(1);
    boundaryEmitter e(context.AssemblyCodeUnit(), &context, labels, BitOperationLocation(context, index, "bitSetRange"),
                      index);
    auto [offset, base] = requireStackHome(context.ResolveTemporaryHome(target));
    auto [a, i] = Pair(context);
    auto [b, w] = PairExcluding(context, {a, i});
    const AReg m = One(context, {a, i, b, w});
    emitAddressOfStackSlot(e, a, base, offset);
    ElementNumber(context, e, type, lowerType, lower, b);
    // The lower number moves to i, because b is used again for the upper one.
    e.Append(Op::Mov, {RegOp(i), RegOp(b)});
    ElementNumber(context, e, type, upperType, upper, b);
    // The comparison is signed because neither number has been checked yet and either may be
    // negative. An empty range leaves before the guards: for a sequence of 0 to 9, the range 20 to
    // 15 sets nothing and does not fail.
    e.Append(Op::Cmp, {RegOp(i), RegOp(b)});
    e.Append(Op::BGt, {LabelOp(end)});
    // A non-empty range lies inside when both of its ends do.
    GuardInside(context, e, type, i, w);
    GuardInside(context, e, type, b, w);
    const AReg v = One(context, {a, i, b, w, m});
    // A second emitter carries the loop label, so that the backward branch lands on the address
    // and mask computation and not on the setup above.
    boundaryEmitter head(context.AssemblyCodeUnit(), &context, {loop}, nullptr, index);
    // Address and mask are rebuilt for each element, so a and i must come through this call
    // unchanged. The numbers 62 to 65 set two bits in word 0 and then two in word 1.
    computeBitWordAddressAndMask(head, a, i, w, m);
    OrMaskIntoWord(e, v, w, m);
    e.Append(Op::Add, {RegOp(i), RegOp(i), ImmOp(1)});
    e.Append(Op::Cmp, {RegOp(i), RegOp(b)});
    e.Append(Op::BLe, {LabelOp(loop)});
    // The nop gives the exit label an instruction to stand on.
    e.AppendDirect(Op::Nop, {end}, {});
  }

  void BitStoreOne(BitSequenceContext& context, BitSequenceType type, const std::string& target,
                   const std::string& element, const std::string& value, const Labels& labels,
                   std::int64_t index) override {
    boundaryEmitter e(context.AssemblyCodeUnit(), &context, labels, BitOperationLocation(context, index, "bitStoreOne"),
                      index);
    const Home pointer = context.ResolveTemporaryHome(target);
    auto [p, i] = Pair(context);
    auto [w, m] = PairExcluding(context, {p, i});
    // The target temporary contains the address of the sequence, so it is loaded, where BitSetOne
    // computes the address of a slot.
    LoadPointer(e, pointer, p);
    ElementNumber(context, e, type, TemporaryType(context, element, "int64"), element, i);
    GuardInside(context, e, type, i, w);
    computeBitWordAddressAndMask(e, p, i, w, m);
    const AReg v = One(context, {p, i, w, m});
    const AReg t = One(context, {p, i, w, m, v});
    // The value must arrive as 0 or 1, because the negation below spreads it over the whole
    // register.
    loadArrayIndexToRegister(context, e, TemporaryType(context, value, "bool"), context.ResolveTemporaryHome(value), t);
    // v ^ ((v ^ -t) & mask) changes only the masked bit, to t.
    e.Append(Op::Ldr, {RegOp(v), MemOp(w, 64, 0)});
    // Negation makes 1 all ones and leaves 0 as it is. With v = 1010, mask 0100 and t = 1 in
    // binary, the masked difference is 0100 and v becomes 1110; with mask 0010 and t = 0 the
    // difference is 0010 and v becomes 1000.
    e.Append(Op::Neg, {RegOp(t), RegOp(t)});
    e.Append(Op::Eor, {RegOp(t), RegOp(v), RegOp(t)});
    e.Append(Op::And, {RegOp(t), RegOp(t), RegOp(m)});
    e.Append(Op::Eor, {RegOp(v), RegOp(v), RegOp(t)});
    e.Append(Op::Str, {RegOp(v), MemOp(w, 64, 0)});
  }

  void BitStoreRange(BitSequenceContext& context, BitSequenceType type, const std::string& target,
                     std::int64_t bitOffset, const std::string& value, const Labels& labels,
                     std::int64_t index) override {
    lowerBitStoreRange(context, type, target, bitOffset, value, labels, index);
  }

  void BitTestOne(BitSequenceContext& context, BitSequenceType type, const std::string& set,
                  const std::string& element, const std::string& result, const Labels& labels,
                  std::int64_t index) override {
    boundaryEmitter e(context.AssemblyCodeUnit(), &context, labels, BitOperationLocation(context, index, "bitTestOne"),
                      index);
    auto [offset, base] = requireStackHome(context.ResolveTemporaryHome(set));
    const Home home = context.ResolveTemporaryHome(result);
    auto [a, i] = Pair(context);
    auto [w, m] = PairExcluding(context, {a, i});
    emitAddressOfStackSlot(e, a, base, offset);
    ElementNumber(context, e, type, TemporaryType(context, element, "int64"), element, i);
    const AReg v = One(context, {a, i, w, m});
    const AReg r = One(context, {a, i, w, m, v});
    // An element outside the sequence is not in it: r stays 0 and no word is read.
    const std::string outside = NextBitLabel(context, "bit.test.outside.");
    // The answer has to be 0 before the branch, since the outside path goes straight to the store.
    // Writing the 32-bit form also clears the upper half of r.
    e.Append(Op::Mov, {RegOp(W(r)), ImmOp(0)});
    // GuardInside is not used here, because a membership test answers false for an outside element
    // where the set and store operations fail.
    CompareWithCount(e, type, i, w);
    e.Append(Op::BHs, {LabelOp(outside)});
    computeBitWordAddressAndMask(e, a, i, w, m);
    e.Append(Op::Ldr, {RegOp(v), MemOp(w, 64, 0)});
    e.Append(Op::Tst, {RegOp(v), RegOp(m)});
    e.Append(Op::Cset, {RegOp(W(r)), LabelOp("ne")});
    // Both paths meet at this store, so the result is written whether or not a word was read.
    boundaryEmitter store(context.AssemblyCodeUnit(), &context, {outside}, nullptr, index);
    emitStoreIntegerChunkToHome(store, 1, r, home);
  }

  void BitwiseComplement(BitSequenceContext& context, BitSequenceType type, const std::string& operand,
                         const std::string& result, const Labels& labels, std::int64_t index) override {
    lowerBitwiseComplement(context, type, operand, result, labels, index);
  }

  void BitwiseWords(BitSequenceContext& context, qi::Operation operation, BitSequenceType type,
                    const std::string& first, const std::string& second, const std::string& result,
                    const Labels& labels, std::int64_t index) override {
    lowerBitwiseWords(context, operation, type, first, second, result, labels, index);
  }
};

}  // namespace

model::DirectivePtr BitOperationLocation(BitSequenceContext& context, std::int64_t index, std::string_view name) {
  return OperationLocation(context.AssemblyCodeUnit(), index, name);
}

void KeepBitLabels(BitSequenceContext& context, const Labels& labels, std::int64_t index) {
  // Without labels nothing is emitted; otherwise a single nop carries them, so that jumps to an
  // operation that needs no code still have a target.
  if (labels.empty()) return;
  boundaryEmitter e(context.AssemblyCodeUnit(), &context, labels, nullptr, index);
  e.Append(Op::Nop, {});
}

// The number comes from the assembly unit's label sequence, which keeps apart the labels of
// several loops that share a prefix.
std::string NextBitLabel(BitSequenceContext& context, const char* prefix) {
  return prefix + std::to_string(context.AssemblyCodeUnit().NextLabelSequence());
}

// Leaves a and i unchanged and overwrites w and m, so the four must be different registers.
// Nothing is range-checked here. Number 70 gives bit 6, so m becomes 64, and w becomes a + 8, the
// second word.
void computeBitWordAddressAndMask(boundaryEmitter& e, AReg a, AReg i, AReg w, AReg m) {
  e.Append(Op::And, {RegOp(X(m)), RegOp(X(i)), ImmOp(63)});
  // For a moment w holds the constant 1 that is shifted into the mask; its real value is computed
  // only afterwards.
  e.Append(Op::Mov, {RegOp(X(w)), ImmOp(1)});
  e.Append(Op::Lsl, {RegOp(X(m)), RegOp(X(w)), RegOp(X(m))});
  // Two shifts are needed to reach a word boundary: 80 >> 6 << 3 is 8, whereas 80 >> 3 alone would
  // give byte 10.
  e.Append(Op::Lsr, {RegOp(X(w)), RegOp(X(i)), ImmOp(6)});
  e.Append(Op::Lsl, {RegOp(X(w)), RegOp(X(w)), ImmOp(3)});
  e.Append(Op::Add, {RegOp(X(w)), RegOp(X(w)), RegOp(X(a))});
}

std::unique_ptr<BitSequenceLowering> NewBitSequenceLowering() { return std::make_unique<bitSequenceLowering>(); }

}  // namespace holvet::emitter::backend::aarch64
