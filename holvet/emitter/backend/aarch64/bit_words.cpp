// Whole-word operations on bit sequences: and, or and xor word by word, the complement with the
// last word's bits above the width cleared, and the transfer of a run of bits at a constant offset
// out of a sequence into a bitset and back. Up to eight words are unrolled; longer ones loop.
#include "holvet/emitter/backend/aarch64/bits.h"

#include "ostel/errors/errors.h"

namespace holvet::emitter::backend::aarch64 {

namespace {

constexpr auto kGeneral = RegisterClass::GeneralPurpose;
// Sequences of up to 64 bytes are handled inline at fixed offsets; from nine words on, the loops
// use moving pointers and a counter register instead.
constexpr std::int64_t kUnrolledWords = 8;

// The number of words, or 0 for an empty sequence; any other size is refused.
std::int64_t WordsOf(BitSequenceContext& context, BitSequenceType type) {
  // A size of 24 bytes gives 3 words. The empty sequence returns before the check, and callers
  // must deal with that 0 before they compute an index such as words - 1.
  const std::int64_t size = type->Size();
  if (size == 0) return 0;
  if (size < 0 || size % 8 != 0) context.FailInvalidBitSequenceByteSize(size, type);
  return size / 8;
}

// Both bounds belong to the sequence, hence the + 1: bounds 3 and 70 give a width of 68 bits,
// which takes two words.
std::int64_t WidthOf(BitSequenceType type) { return type->UpperBound() - type->LowerBound() + 1; }

// The exclusion list must name every register whose value is still needed once the new one is
// written; a register left out may be handed out again.
AReg One(BitSequenceContext& context, std::initializer_list<AReg> excluded) {
  return X(acquireScratchExcluding(context, 64, kGeneral, excluded));
}

void Load(boundaryEmitter& e, AReg into, AReg base, std::int64_t offset) {
  emitLoadRawIntegerChunk(e, 8, into, base, offset);
}
void Store(boundaryEmitter& e, AReg from, AReg base, std::int64_t offset) {
  emitStoreIntegerChunk(e, 8, from, base, offset);
}

// Clears the register's bits above the last word's `used` bits.
void TrimTail(boundaryEmitter& e, AReg x, std::int64_t used) {
  // A full word needs no trimming, so the shift amounts stay between 1 and 63. With used = 6 the
  // word goes left and then right by 58, which pushes out bits 6 to 63 and brings zeros back in.
  if (used >= 64 || used <= 0) return;
  e.Append(Op::Lsl, {RegOp(x), RegOp(x), ImmOp(64 - used)});
  e.Append(Op::Lsr, {RegOp(x), RegOp(x), ImmOp(64 - used)});
}

// neg and sub 1: the bitwise complement.
void Complement(boundaryEmitter& e, AReg x) {
  // In two's complement -x - 1 equals ~x: 5 becomes -5 and then -6. The order matters, because
  // subtracting first would turn 5 into 4 and then -4.
  e.Append(Op::Neg, {RegOp(x), RegOp(x)});
  e.Append(Op::Sub, {RegOp(x), RegOp(x), ImmOp(1)});
}

// Copies the words, complemented when asked, from [sb + so] to [db + od], and clears the last
// word's bits above `used`: unrolled up to eight words, a counted loop above, after which the last
// word stored is trimmed in place.
void CopyWords(BitSequenceContext& context, boundaryEmitter& e, AReg sb, std::int64_t so, AReg db, std::int64_t od,
               std::int64_t words, std::int64_t used, bool complement) {
  if (words <= kUnrolledWords) {
    const AReg x = One(context, {sb, db});
    for (std::int64_t k = 0; k < words; ++k) {
      // Each word is finished in x before it is stored, so in this branch one slot can be both
      // source and destination.
      Load(e, x, sb, so + 8 * k);
      if (complement) Complement(e, x);
      // Trimming has to follow the complement, which turns the zeros above the width into ones.
      if (k == words - 1) TrimTail(e, x, used);
      Store(e, x, db, od + 8 * k);
    }
    return;
  }
  const AReg ps = One(context, {sb, db});
  const AReg pd = One(context, {sb, db, ps});
  const AReg n = One(context, {sb, db, ps, pd});
  const AReg x = One(context, {ps, pd, n});
  emitAddressOfStackSlot(e, ps, sb, so);
  emitAddressOfStackSlot(e, pd, db, od);
  // The loop tests its counter at the bottom. That works because at least nine words get here; a
  // count of 0 would wrap around at the first sub.
  loadImmediateIntegerLiteral(e, n, words);
  const std::string loop = NextBitLabel(context, "bit.word.loop.");
  e.AppendDirect(Op::Ldr, {loop}, {RegOp(x), MemOp(ps, 64, 0)});
  if (complement) {
    e.AppendDirect(Op::Neg, {}, {RegOp(x), RegOp(x)});
    e.AppendDirect(Op::Sub, {}, {RegOp(x), RegOp(x), ImmOp(1)});
  }
  e.AppendDirect(Op::Str, {}, {RegOp(x), MemOp(pd, 64, 0)});
  e.AppendDirect(Op::Add, {}, {RegOp(ps), RegOp(ps), ImmOp(8)});
  e.AppendDirect(Op::Add, {}, {RegOp(pd), RegOp(pd), ImmOp(8)});
  e.AppendDirect(Op::Sub, {}, {RegOp(n), RegOp(n), ImmOp(1)});
  e.AppendDirect(Op::Cbnz, {}, {RegOp(n), LabelOp(loop)});
  if (used < 64 && used > 0) {
    const std::int64_t last = od + 8 * (words - 1);
    Load(e, x, db, last);
    TrimTail(e, x, used);
    Store(e, x, db, last);
  }
}

Op WordOperation(qi::Operation operation) {
  switch (operation) {
    case qi::Operation::And: return Op::And;
    case qi::Operation::Or: return Op::Orr;
    case qi::Operation::Xor: return Op::Eor;
    default: break;
  }
  // The analyzer refuses shifts of sets and bitsets, so no program reaches this.
  static const ostel::errors::FailureMap kText = {{0, "bit-sequence word operation received unsupported operation %v"}};
  ostel::errors::RaiseFatal(ostel::errors::Component::Emitter, kText, 0, nullptr, qi::String(operation));
}

// The bitset a range is stored from: the context knows the temporary's type, the operation is not
// handed it.
BitSequenceType ValueBitset(BitSequenceContext& context, BitSequenceType target, const std::string& value) {
  const TypeDescriptor* type = nullptr;
  // Only a full Context can tell a temporary's type. With another kind of context, a missing type
  // or a type that is not a bitset, the failure below is raised; the target type is passed just
  // for that report.
  if (auto* full = dynamic_cast<Context*>(&context)) type = full->TemporaryDataType(value);
  const auto* bitset = type && type->IsBitset() ? ts::AsInterface<ts::BitSequenceDescriptor>(type) : nullptr;
  if (!bitset) context.FailIncompatibleDataTypesForMemoryOperation(target, type);
  return bitset;
}

}  // namespace

void lowerBitwiseWords(BitSequenceContext& context, qi::Operation operation, BitSequenceType type,
                       const std::string& first, const std::string& second, const std::string& result,
                       const Labels& labels, std::int64_t index) {
  // The operation is mapped before anything is emitted, so an unsupported one raises without
  // leaving a partial instruction sequence behind.
  const Op op = WordOperation(operation);
  auto [o1, b1] = requireStackHome(context.ResolveTemporaryHome(first));
  auto [o2, b2] = requireStackHome(context.ResolveTemporaryHome(second));
  auto [oR, bR] = requireStackHome(context.ResolveTemporaryHome(result));
  const std::int64_t words = WordsOf(context, type);
  // There is nothing to compute for an empty sequence, but code elsewhere may jump to its labels,
  // so they still have to be placed.
  if (words == 0) return KeepBitLabels(context, labels, index);
  boundaryEmitter e(context.AssemblyCodeUnit(), &context, labels,
                    BitOperationLocation(context, index, OperationName(operation)), index);
  if (words <= kUnrolledWords) {
    const AReg x = One(context, {b1, b2, bR});
    const AReg y = One(context, {b1, b2, bR, x});
    // No trimming is needed here: where both operands hold zeros above the width, and, or and xor
    // give zeros there too.
    for (std::int64_t k = 0; k < words; ++k) {
      Load(e, x, b1, o1 + 8 * k);
      // Both operands are read before the store, so the result may share its slot with either of
      // them.
      Load(e, y, b2, o2 + 8 * k);
      e.Append(op, {RegOp(x), RegOp(x), RegOp(y)});
      Store(e, x, bR, oR + 8 * k);
    }
    return;
  }
  const AReg p1 = One(context, {b1, b2, bR});
  const AReg p2 = One(context, {b1, b2, bR, p1});
  const AReg pR = One(context, {b1, b2, bR, p1, p2});
  const AReg n = One(context, {b1, b2, bR, p1, p2, pR});
  // The bases can be left out of this list, since they are last read when the three addresses are
  // formed, before the loop first writes x or y.
  const AReg x = One(context, {p1, p2, pR, n});
  const AReg y = One(context, {p1, p2, pR, n, x});
  emitAddressOfStackSlot(e, p1, b1, o1);
  emitAddressOfStackSlot(e, p2, b2, o2);
  emitAddressOfStackSlot(e, pR, bR, oR);
  loadImmediateIntegerLiteral(e, n, words);
  const std::string loop = NextBitLabel(context, "bit.word.loop.");
  e.AppendDirect(Op::Ldr, {loop}, {RegOp(x), MemOp(p1, 64, 0)});
  e.AppendDirect(Op::Ldr, {}, {RegOp(y), MemOp(p2, 64, 0)});
  e.AppendDirect(op, {}, {RegOp(x), RegOp(x), RegOp(y)});
  e.AppendDirect(Op::Str, {}, {RegOp(x), MemOp(pR, 64, 0)});
  e.AppendDirect(Op::Add, {}, {RegOp(p1), RegOp(p1), ImmOp(8)});
  e.AppendDirect(Op::Add, {}, {RegOp(p2), RegOp(p2), ImmOp(8)});
  e.AppendDirect(Op::Add, {}, {RegOp(pR), RegOp(pR), ImmOp(8)});
  // This sub leaves the flags alone; cbnz tests the counter register itself, so no cmp is needed.
  e.AppendDirect(Op::Sub, {}, {RegOp(n), RegOp(n), ImmOp(1)});
  e.AppendDirect(Op::Cbnz, {}, {RegOp(n), LabelOp(loop)});
}

void lowerBitwiseComplement(BitSequenceContext& context, BitSequenceType type, const std::string& source,
                            const std::string& result, const Labels& labels, std::int64_t index) {
  auto [os, bs] = requireStackHome(context.ResolveTemporaryHome(source));
  auto [od, bd] = requireStackHome(context.ResolveTemporaryHome(result));
  const std::int64_t words = WordsOf(context, type);
  if (words == 0) return KeepBitLabels(context, labels, index);
  // A width of 70 in 2 words leaves 6 bits in use in the last word.
  const std::int64_t used = WidthOf(type) - 64 * (words - 1);
  boundaryEmitter e(context.AssemblyCodeUnit(), &context, labels, BitOperationLocation(context, index, "not"), index);
  CopyWords(context, e, bs, os, bd, od, words, used, true);
}

void lowerBitLoadRange(BitSequenceContext& context, BitSequenceType type, const std::string& source,
                       std::int64_t bitOffset, const std::string& result, const Labels& labels, std::int64_t index) {
  auto [os, bs] = requireStackHome(context.ResolveTemporaryHome(source));
  auto [od, bd] = requireStackHome(context.ResolveTemporaryHome(result));
  const std::int64_t words = WordsOf(context, type);
  if (words == 0) return KeepBitLabels(context, labels, index);
  const std::int64_t width = WidthOf(type);
  const std::int64_t used = width - 64 * (words - 1);
  // Offset 70 and width 100 give two result words, 36 used bits, firstWord 1, shift 6 and lastWord
  // 2. Result word 0 joins source word 1 shifted right by 6 with source word 2 shifted left by 58;
  // result word 1 is source word 2 shifted right by 6 and cut to 36 bits. The offset is taken to
  // be zero or greater.
  const std::int64_t firstWord = bitOffset / 64;
  const std::int64_t shift = bitOffset % 64;
  const std::int64_t lastWord = (bitOffset + width - 1) / 64;
  const std::int64_t m = os + 8 * firstWord;
  boundaryEmitter e(context.AssemblyCodeUnit(), &context, labels, BitOperationLocation(context, index, "bitLoadRange"),
                    index);
  // An aligned run is a plain copy. It must not reach the code below, where a shift of 0 would ask
  // for a left shift by 64, beyond the immediate range of 0 to 63.
  if (shift == 0) {
    CopyWords(context, e, bs, m, bd, od, words, used, false);
    return;
  }
  const AReg x = One(context, {bs, bd});
  const AReg y = One(context, {bs, bd, x});
  // This path has no loop form: instructions are emitted for each word whatever the count.
  for (std::int64_t k = 0; k < words; ++k) {
    Load(e, x, bs, m + 8 * k);
    e.Append(Op::Lsr, {RegOp(x), RegOp(x), ImmOp(shift)});
    // The next source word only while it still holds bits of the slice.
    if (firstWord + k + 1 <= lastWord) {
      Load(e, y, bs, m + 8 * k + 8);
      e.Append(Op::Lsl, {RegOp(y), RegOp(y), ImmOp(64 - shift)});
      e.Append(Op::Orr, {RegOp(x), RegOp(x), RegOp(y)});
    }
    if (k == words - 1) TrimTail(e, x, used);
    Store(e, x, bd, od + 8 * k);
  }
}

void lowerBitStoreRange(BitSequenceContext& context, BitSequenceType type, const std::string& target,
                        std::int64_t bitOffset, const std::string& value, const Labels& labels, std::int64_t index) {
  BitSequenceType bitset = ValueBitset(context, type, value);
  const Home pointer = context.ResolveTemporaryHome(target);
  auto [ov, bv] = requireStackHome(context.ResolveTemporaryHome(value));
  // The width comes from the value's type, not from the target's.
  const std::int64_t width = WidthOf(bitset);
  if (width <= 0) return KeepBitLabels(context, labels, index);
  const std::int64_t words = bitset->Size() / 8;
  boundaryEmitter e(context.AssemblyCodeUnit(), &context, labels, BitOperationLocation(context, index, "bitStoreRange"),
                    index);
  // The target temporary holds a pointer, so a stack home is read for its content rather than
  // having its own address taken.
  const AReg p = One(context, {bv});
  if (pointer.Kind == HomeKind::Register) {
    e.Append(Op::Mov, {RegOp(p), RegOp(X(requireRegister(pointer.Register)))});
  } else {
    auto [offset, base] = requireStackHome(pointer);
    Load(e, p, base, offset);
  }
  const AReg x = One(context, {bv, p});
  const AReg y = One(context, {bv, p, x});
  const AReg z = One(context, {bv, p, x, y});
  const AReg k = One(context, {bv, p, x, y, z});
  // Offset 70 and width 100 give first 1, last 2, r 6 and c 41: bits 0 to 5 of word 1 and bits 42
  // to 63 of word 2 must survive.
  const std::int64_t first = bitOffset / 64;
  const std::int64_t last = (bitOffset + width - 1) / 64;
  const std::int64_t r = bitOffset % 64;
  const std::int64_t c = (bitOffset + width - 1) % 64;
  for (std::int64_t j = first; j <= last; ++j) {
    const std::int64_t d = j - first;
    const std::int64_t q = ov + 8 * d;
    // A target word combines value word d moved up by r with the top r bits of value word d - 1. A
    // run may touch one word more than the value has; then d equals words and only the carried
    // bits remain. 64 bits at offset 60 touch words 0 and 1, and word 1 receives the value shifted
    // right by 4.
    if (d < words) {
      Load(e, x, bv, q);
      if (r != 0) e.Append(Op::Lsl, {RegOp(x), RegOp(x), ImmOp(r)});
    }
    if (r != 0 && d > 0 && d - 1 < words) {
      Load(e, y, bv, q - 8);
      e.Append(Op::Lsr, {RegOp(y), RegOp(y), ImmOp(64 - r)});
      if (d < words) {
        e.Append(Op::Orr, {RegOp(x), RegOp(x), RegOp(y)});
      } else {
        e.Append(Op::Mov, {RegOp(x), RegOp(y)});
      }
    }
    const bool lowPartial = r != 0 && j == first;
    const bool highPartial = j == last && c != 63;
    // A word wholly inside the range is overwritten without being read first.
    if (!lowPartial && !highPartial) {
      Store(e, x, p, 8 * j);
      continue;
    }
    // The bits of the word outside the range are kept.
    loadImmediateIntegerLiteral(e, k, -1);
    // The range starts and ends inside one word: offset 4 and width 8 give r 4 and c 11, so k
    // covers bits 0 to 3 and 12 to 63. Here y is free for the second mask, because the first word
    // takes no carry.
    if (lowPartial && highPartial) {
      e.Append(Op::Lsr, {RegOp(k), RegOp(k), ImmOp(64 - r)});
      loadImmediateIntegerLiteral(e, y, -1);
      e.Append(Op::Lsl, {RegOp(y), RegOp(y), ImmOp(c + 1)});
      e.Append(Op::Orr, {RegOp(k), RegOp(k), RegOp(y)});
    } else if (lowPartial) {
      e.Append(Op::Lsr, {RegOp(k), RegOp(k), ImmOp(64 - r)});
    } else {
      e.Append(Op::Lsl, {RegOp(k), RegOp(k), ImmOp(c + 1)});
    }
    Load(e, z, p, 8 * j);
    // The mask clears the range and the or fills it. Since x itself is not masked, the value's
    // bits above its width must already be zero, or they would spill into the neighbouring bits.
    e.Append(Op::And, {RegOp(z), RegOp(z), RegOp(k)});
    e.Append(Op::Orr, {RegOp(z), RegOp(z), RegOp(x)});
    Store(e, z, p, 8 * j);
  }
}

}  // namespace holvet::emitter::backend::aarch64
