// Wide integers in their frame slots, word by word, least significant first: carry chains for
// add, subtract and negate, the two-word product, the complement, casts to and from 64-bit
// integers and widenings, and comparisons. A top word only partly used is kept canonical: copies
// of the top bit (signed) or zeros (unsigned) above the width.
#include "holvet/emitter/backend/aarch64/internal.h"

namespace holvet::emitter::backend::aarch64 {

namespace {

using QOp = qi::Operation;
constexpr auto kGeneral = RegisterClass::GeneralPurpose;

// Returns null for a null type as well as for one that is not wide. Cast relies on this to tell
// its three directions apart; the other lowerings turn null into a refusal.
const ts::WideIntegerTypeDescriptor* WideOf(const TypeDescriptor* t) {
  return t && t->IsWideInteger() ? ts::AsInterface<ts::WideIntegerTypeDescriptor>(t) : nullptr;
}
// The size test limits casts to and from wide types to 8-byte integers; a narrower integer is
// refused.
bool Is64BitInteger(const TypeDescriptor* t) { return t && t->IsPrimitive() && t->IsIntegral() && t->Size() == 8; }

// The unused bits above the width in the top word.
std::int64_t Unused(const ts::WideIntegerTypeDescriptor* t) { return 64 * t->WordCount() - t->Width(); }

// The excluded list must name the base registers still needed for addressing and the scratches
// already picked. Leaving one out could let a later pick overwrite a live word or a slot's base.
AReg Scratch(OperationContext& context, std::initializer_list<AReg> excluded) {
  return X(acquireScratchExcluding(context, 64, kGeneral, excluded));
}

// Callers pass in extras the scratches they are working with, the loaded register among them.
// Inside a carry chain, the load and its addressing must not change the flags.
void LoadWord(boundaryEmitter& e, AReg reg, AReg base, std::int64_t offset, std::initializer_list<AReg> extras) {
  e.Append(Op::Ldr, {RegOp(reg), e.addressableMemoryOperand(base, 64, offset, extras)});
}
void StoreWord(boundaryEmitter& e, AReg reg, AReg base, std::int64_t offset, std::initializer_list<AReg> extras) {
  e.Append(Op::Str, {RegOp(reg), e.addressableMemoryOperand(base, 64, offset, extras)});
}

// x holds the chain's top word with its flags still set; y is free.
void FinishTopWordOfChain(OperationContext& context, boundaryEmitter& e, QOp operation,
                          const ts::WideIntegerTypeDescriptor* type, AReg x, AReg y, std::int64_t index) {
  // Ends the chain in one of two ways. A type that fills its top word reads overflow from the
  // flags; one that does not compares the word with its own re-extension. Either way x is left
  // holding the canonical word for the caller to store.
  const bool checked = context.CheckedArithmetic();
  const FailureReason reason =
      type->Signed() ? FailureReason::SignedArithmeticOverflow : FailureReason::UnsignedArithmeticWrap;
  // For a width of 100 in two words this is 28. Adding 1 to the largest i100, 2^99 - 1, leaves
  // 2^35 in the top word; shifting left and arithmetically right by 28 copies that bit upward, so
  // the two words differ and a checked add fails. Unchecked, the result wraps to -2^99.
  const std::int64_t k = Unused(type);
  if (k > 0) {
    e.Append(Op::Mov, {RegOp(y), RegOp(x)});
    e.Append(Op::Lsl, {RegOp(y), RegOp(y), ImmOp(k)});
    e.Append(type->Signed() ? Op::Asr : Op::Lsr, {RegOp(y), RegOp(y), ImmOp(k)});
    if (checked) {
      // With canonical operands the chain cannot overflow its words; a result beyond the width
      // shows as a top word that is not its own re-extension.
      e.Append(Op::Cmp, {RegOp(x), RegOp(y)});
      context.RuntimeFailureIfConditionNotMet(OperationCode("b.eq"), reason, index);
    }
    // Needed in unchecked code, where the word may be out of form; after a passed check the two
    // are equal already.
    e.Append(Op::Mov, {RegOp(x), RegOp(y)});
    return;
  }
  if (!checked) return;
  // These are the conditions for success, since the call fails when its condition is not met. On
  // this architecture an unsigned add succeeds with carry clear (lo), while a subtraction sets
  // carry when there was no borrow (hs), so the two must not be swapped.
  const char* success = type->Signed() ? "b.vc" : operation == QOp::Add ? "b.lo" : "b.hs";
  context.RuntimeFailureIfConditionNotMet(OperationCode(success), reason, index);
}

boundaryEmitter Frame(OperationContext& context, const Labels& labels, std::string_view note, std::int64_t index) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  return boundaryEmitter(unit, &context, labels, OperationLocation(unit, index, note), index);
}

// Computes the product modulo 2^128: the full product of the low words, plus both cross products
// added into the high word. The product of the high words would start at bit 128 and is left out.
// The low 128 bits are the same for signed and unsigned operands, so one sequence serves both.
void TwoWordMultiply(OperationContext& context, boundaryEmitter& e, const ts::WideIntegerTypeDescriptor* type,
                     const Home& first, const Home& second, const Home& result) {
  auto [o1, b1] = requireStackHome(first);
  auto [o2, b2] = requireStackHome(second);
  auto [oR, bR] = requireStackHome(result);
  const AReg f = Scratch(context, {b1, b2, bR});
  const AReg g = Scratch(context, {b1, b2, bR, f});
  const AReg h = Scratch(context, {b1, b2, bR, f, g});
  const AReg l = Scratch(context, {b1, b2, bR, f, g, h});
  LoadWord(e, f, b1, o1, {f, g, h, l});
  LoadWord(e, g, b2, o2, {f, g, h, l});
  // For -1 times -1 the low words give h = 1 and l = 2^64 - 2. Each cross product then adds 1, l
  // wraps to 0, and the result is 1.
  e.Append(Op::Mul, {RegOp(h), RegOp(f), RegOp(g)});
  e.Append(Op::Umulh, {RegOp(l), RegOp(f), RegOp(g)});
  // Only four scratches are used, so g is reloaded for each cross product, and f keeps the first
  // operand's low word until the first of them is done.
  LoadWord(e, g, b2, o2 + 8, {f, g, h, l});
  e.Append(Op::Mul, {RegOp(g), RegOp(f), RegOp(g)});
  e.Append(Op::Add, {RegOp(l), RegOp(l), RegOp(g)});
  LoadWord(e, f, b1, o1 + 8, {f, g, h, l});
  LoadWord(e, g, b2, o2, {f, g, h, l});
  e.Append(Op::Mul, {RegOp(g), RegOp(f), RegOp(g)});
  e.Append(Op::Add, {RegOp(l), RegOp(l), RegOp(g)});
  // Stored only after the last operand load, so the result may share a slot with either operand.
  StoreWord(e, h, bR, oR, {f, g, h, l});
  if (const std::int64_t k = Unused(type); k > 0) {
    // The sum fills the whole word, so bits above the width must be replaced by the sign or by
    // zeros to keep the canonical form.
    e.Append(Op::Lsl, {RegOp(l), RegOp(l), ImmOp(k)});
    e.Append(type->Signed() ? Op::Asr : Op::Lsr, {RegOp(l), RegOp(l), ImmOp(k)});
  }
  StoreWord(e, l, bR, oR + 8, {f, g, h, l});
}

class wideIntegerLowering final : public WideIntegerLowering {
 public:
  void Arithmetic(OperationContext& context, QOp operation, WideIntegerType type, const std::string& first,
                  const std::string& second, const std::string& result, const Labels& /*internal*/,
                  const Labels& labels, std::int64_t index) override {
    const auto* wide = WideOf(type);
    // The refusal must not return, because the descriptor is dereferenced right after it. The
    // other lowerings depend on the same.
    if (!wide) context.FailDataTypeNotSupportedForArithmeticOperation(type);
    if (operation == QOp::Multiply) {
      // Wider and checked products are the runtime's.
      if (wide->WordCount() != 2 || context.CheckedArithmetic()) {
        context.FailDataTypeNotSupportedForArithmeticOperation(type);
      }
      const Home x = context.ResolveTemporaryHome(first);
      const Home y = context.ResolveTemporaryHome(second);
      const Home z = context.ResolveTemporaryHome(result);
      boundaryEmitter e = Frame(context, labels, OperationName(operation), index);
      TwoWordMultiply(context, e, wide, x, y, z);
      return;
    }
    if (operation != QOp::Add && operation != QOp::Subtract) {
      context.FailDataTypeNotSupportedForArithmeticOperation(type);
    }
    // All three homes must be in the frame; a wide value has no register form here.
    auto [o1, b1] = requireStackHome(context.ResolveTemporaryHome(first));
    auto [o2, b2] = requireStackHome(context.ResolveTemporaryHome(second));
    auto [oR, bR] = requireStackHome(context.ResolveTemporaryHome(result));
    const AReg x = Scratch(context, {b1, b2, bR});
    const AReg y = Scratch(context, {b1, b2, bR, x});
    boundaryEmitter e = Frame(context, labels, OperationName(operation), index);
    const bool add = operation == QOp::Add;
    const std::int64_t n = wide->WordCount();
    // Both operand words are loaded before the result word at the same position is stored, so the
    // result may occupy exactly an operand's slot. No instruction that sets flags may be added
    // between two steps, or the carry is lost.
    for (std::int64_t j = 0; j < n; ++j) {
      LoadWord(e, x, b1, o1 + 8 * j, {x, y});
      LoadWord(e, y, b2, o2 + 8 * j, {x, y});
      // The first word starts the chain without a carry in; later words consume the one left by
      // the word before.
      const Op op = j == 0 ? (add ? Op::Adds : Op::Subs) : (add ? Op::Adcs : Op::Sbcs);
      e.Append(op, {RegOp(x), RegOp(x), RegOp(y)});
      if (j == n - 1) FinishTopWordOfChain(context, e, operation, wide, x, y, index);
      StoreWord(e, x, bR, oR + 8 * j, {x, y});
    }
  }

  // Handles three directions: wide to wide, 64-bit to wide, and wide to 64-bit. Pairs outside them
  // are refused before a home is resolved. Range checks are emitted only under CheckedCasts, and
  // the wide-to-wide case needs none because it accepts only exact widenings.
  void Cast(OperationContext& context, const TypeDescriptor* from, const TypeDescriptor* to,
            const std::string& source, const std::string& destination, const Labels& /*internal*/,
            const Labels& labels, std::int64_t index) override {
    const auto* s = WideOf(from);
    const auto* t = WideOf(to);
    // Between two wide types only copy and extend is exact: the same signedness and a target at
    // least as wide.
    const bool wideToWide = s && t && s->Signed() == t->Signed() && t->Width() >= s->Width();
    const bool toWide = !s && t && Is64BitInteger(from);
    const bool fromWide = s && !t && Is64BitInteger(to);
    if (!wideToWide && !toWide && !fromWide) context.FailDataTypesNotSupportedForConversionOperation(from, to);
    const Home xh = context.ResolveTemporaryHome(source);
    const Home zh = context.ResolveTemporaryHome(destination);
    if (wideToWide) {
      auto [oS, bS] = requireStackHome(xh);
      auto [oT, bT] = requireStackHome(zh);
      const AReg x = Scratch(context, {bS, bT});
      boundaryEmitter e = Frame(context, labels, "cast", index);
      for (std::int64_t j = 0; j < s->WordCount(); ++j) {
        LoadWord(e, x, bS, oS + 8 * j, {x});
        StoreWord(e, x, bT, oT + 8 * j, {x});
      }
      // After the copy x still holds the source's top word. That word is canonical, so its bit 63
      // is the sign even for a width such as 100, and shifting by 63 gives 0 or -1 for the added
      // words.
      if (t->WordCount() > s->WordCount()) {
        if (s->Signed()) {
          e.Append(Op::Asr, {RegOp(x), RegOp(x), ImmOp(63)});
        } else {
          loadImmediateIntegerLiteral(e, x, 0);
        }
        for (std::int64_t j = s->WordCount(); j < t->WordCount(); ++j) StoreWord(e, x, bT, oT + 8 * j, {x});
      }
      return;
    }
    if (toWide) {
      auto [oT, bT] = requireStackHome(zh);
      const AReg g = Scratch(context, {bT});
      const AReg h = Scratch(context, {bT, g});
      boundaryEmitter e = Frame(context, labels, "cast", index);
      if (!emitLoadScalarAsTransportFromHome(e, from, from, g, xh)) {
        context.FailDataTypesNotSupportedForConversionOperation(from, to);
      }
      const bool sourceSigned = from->IsSigned();
      // A signed source into an unsigned target is the only pairing that can be out of range here,
      // and only when negative.
      if (sourceSigned && !t->Signed() && context.CheckedCasts()) {
        e.Append(Op::Cmp, {RegOp(g), ImmOp(0)});
        context.RuntimeFailureIfConditionNotMet(OperationCode("b.ge"), FailureReason::CastOutOfRange, index);
      }
      // h is the fill for the words above the first: -1 for a negative signed source, otherwise 0.
      if (sourceSigned) {
        e.Append(Op::Asr, {RegOp(h), RegOp(g), ImmOp(63)});
      } else {
        loadImmediateIntegerLiteral(e, h, 0);
      }
      StoreWord(e, g, bT, oT, {g, h});
      const std::int64_t top = t->WordCount() - 1;
      // The top word is left out because it may have to be trimmed first. For an unchecked -1 into
      // an unsigned 100-bit target, k is 28 and the fill becomes 2^36 - 1, so the value reads
      // 2^100 - 1.
      for (std::int64_t j = 1; j < top; ++j) StoreWord(e, h, bT, oT + 8 * j, {g, h});
      // A negative source into an unsigned target keeps the type's form: the fill stops at the
      // width.
      if (const std::int64_t k = Unused(t); sourceSigned && !t->Signed() && k > 0) {
        e.Append(Op::Lsl, {RegOp(h), RegOp(h), ImmOp(k)});
        e.Append(Op::Lsr, {RegOp(h), RegOp(h), ImmOp(k)});
      }
      StoreWord(e, h, bT, oT + 8 * top, {g, h});
      return;
    }
    auto [oS, bS] = requireStackHome(xh);
    const AReg x = Scratch(context, {bS});
    boundaryEmitter e = Frame(context, labels, "cast", index);
    LoadWord(e, x, bS, oS, {x});
    // Without checks the upper words are ignored and the cast keeps just the low 64 bits.
    if (context.CheckedCasts()) {
      // Every upper word must be the fill the low word implies for the target: its sign for a
      // signed one from a signed source, zero otherwise.
      const AReg f = Scratch(context, {bS, x});
      const AReg d = Scratch(context, {bS, x, f});
      const AReg w = Scratch(context, {bS, x, f, d});
      // An unsigned source is never negative: its upper words must be zero, and into a signed
      // target its low word must read non-negative too (uint[128] 2^128 - 1 is not -1).
      const bool signedFill = to->IsSigned() && s->Signed();
      // For i128 to int64, -5 has a low word that implies a fill of -1, which its upper word
      // matches. 2^63 has the same implied fill but an upper word of 0, so it is refused.
      if (signedFill) {
        e.Append(Op::Asr, {RegOp(f), RegOp(x), ImmOp(63)});
      } else {
        loadImmediateIntegerLiteral(e, f, 0);
      }
      // This catches values the upper words cannot reveal: an unsigned 2^63 has only zeros above
      // its low word, yet would read as -2^63 in the target.
      if (to->IsSigned() && !s->Signed()) {
        e.Append(Op::Cmp, {RegOp(x), ImmOp(0)});
        context.RuntimeFailureIfConditionNotMet(OperationCode("b.ge"), FailureReason::CastOutOfRange, index);
      }
      // d gathers the differences of all the upper words, so a single branch after the loop
      // decides for any width. A word that equals the fill contributes 0.
      loadImmediateIntegerLiteral(e, d, 0);
      for (std::int64_t j = 1; j < s->WordCount(); ++j) {
        LoadWord(e, w, bS, oS + 8 * j, {x, f, d, w});
        e.Append(Op::Eor, {RegOp(w), RegOp(w), RegOp(f)});
        e.Append(Op::Orr, {RegOp(d), RegOp(d), RegOp(w)});
      }
      e.Append(Op::Cmp, {RegOp(d), ImmOp(0)});
      context.RuntimeFailureIfConditionNotMet(OperationCode("b.eq"), FailureReason::CastOutOfRange, index);
    }
    if (!emitStoreScalarToHome(e, to, x, zh)) context.FailDataTypesNotSupportedForConversionOperation(from, to);
  }

  void Comparison(OperationContext& context, QOp operation, WideIntegerType type, const std::string& first,
                  const std::string& second, const std::string& result, const Labels& labels,
                  std::int64_t index) override {
    const auto* wide = WideOf(type);
    if (!wide) context.FailDataTypeNotSupportedForComparisonOperation(type);
    // The range test relies on the comparison operations being contiguous in the enumeration, from
    // Equal to GreaterEqual.
    if (operation < QOp::Equal || operation > QOp::GreaterEqual) {
      context.FailUnrecognizedIntermediateCodeOperation(operation);
    }
    const Home x = context.ResolveTemporaryHome(first);
    const Home y = context.ResolveTemporaryHome(second);
    const Home z = context.ResolveTemporaryHome(result);
    if (operation == QOp::Equal || operation == QOp::NotEqual) {
      boundaryEmitter e = Frame(context, labels, OperationName(operation), index);
      // Equality can be judged on the stored words because the canonical form gives each value a
      // single bit pattern.
      compareWordPayloads(context, e, operation, type->Size(), x, y, z, index);
      return;
    }
    // Every ordering is decided from left - right over all words.
    const bool swap = operation == QOp::LessEqual || operation == QOp::Greater;
    auto [o1, b1] = requireStackHome(swap ? y : x);
    auto [o2, b2] = requireStackHome(swap ? x : y);
    const AReg a = Scratch(context, {b1, b2});
    const AReg b = Scratch(context, {b1, b2, a});
    boundaryEmitter e = Frame(context, labels, OperationName(operation), index);
    for (std::int64_t j = 0; j < wide->WordCount(); ++j) {
      LoadWord(e, a, b1, o1 + 8 * j, {a, b});
      LoadWord(e, b, b2, o2 + 8 * j, {a, b});
      if (j == 0) {
        // cmp sets the same flags as a subtraction, so it can start the borrow chain. The
        // differences that sbcs leaves in a are not used.
        e.Append(Op::Cmp, {RegOp(a), RegOp(b)});
      } else {
        e.Append(Op::Sbcs, {RegOp(a), RegOp(a), RegOp(b)});
      }
    }
    const bool below = operation == QOp::Less || operation == QOp::Greater;
    // Less and Greater both ask whether the possibly swapped left side is below the right one; the
    // other two ask for the opposite. Signed types read sign against overflow, unsigned ones the
    // borrow.
    const char* condition = below ? (wide->Signed() ? "lt" : "lo") : (wide->Signed() ? "ge" : "hs");
    // The operand bases need no protection now, as the last load is done, but no instruction that
    // alters flags may come before the cset.
    const AReg c = Scratch(context, {a, b});
    e.Append(Op::Cset, {RegOp(W(c)), LabelOp(condition)});
    emitStoreIntegerChunkToHome(e, 1, W(c), z);
  }

  void Complement(OperationContext& context, WideIntegerType type, const std::string& source,
                  const std::string& result, const Labels& labels, std::int64_t index) override {
    const auto* wide = WideOf(type);
    if (!wide) context.FailDataTypeNotSupportedForUnaryArithmeticOperation(type);
    auto [oS, bS] = requireStackHome(context.ResolveTemporaryHome(source));
    auto [oR, bR] = requireStackHome(context.ResolveTemporaryHome(result));
    const AReg m = Scratch(context, {bS, bR});
    const AReg x = Scratch(context, {bS, bR, m});
    boundaryEmitter e = Frame(context, labels, OperationName(QOp::Not), index);
    // Kept in a register for the whole loop, so each word is inverted by an exclusive or with all
    // ones.
    loadImmediateIntegerLiteral(e, m, -1);
    const std::int64_t n = wide->WordCount();
    const std::int64_t k = Unused(wide);
    for (std::int64_t j = 0; j < n; ++j) {
      LoadWord(e, x, bS, oS + 8 * j, {m, x});
      e.Append(Op::Eor, {RegOp(x), RegOp(x), RegOp(m)});
      // Only unsigned types need this: inverting turns their zero padding into ones. In a signed
      // type the copies of the sign flip together with it and stay canonical. The complement of an
      // unsigned 100-bit 0 thus has 2^36 - 1 in its top word.
      if (j == n - 1 && !wide->Signed() && k > 0) {
        e.Append(Op::Lsl, {RegOp(x), RegOp(x), ImmOp(k)});
        e.Append(Op::Lsr, {RegOp(x), RegOp(x), ImmOp(k)});
      }
      StoreWord(e, x, bR, oR + 8 * j, {m, x});
    }
  }

  // Computed as 0 minus the source in one borrow chain. Under checked arithmetic the signed
  // minimum fails, since its negation does not fit, and so does any nonzero unsigned value, since
  // it borrows.
  void Negate(OperationContext& context, WideIntegerType type, const std::string& source, const std::string& result,
              const Labels& /*internal*/, const Labels& labels, std::int64_t index) override {
    const auto* wide = WideOf(type);
    if (!wide) context.FailDataTypeNotSupportedForUnaryArithmeticOperation(type);
    auto [oS, bS] = requireStackHome(context.ResolveTemporaryHome(source));
    auto [oR, bR] = requireStackHome(context.ResolveTemporaryHome(result));
    const AReg x = Scratch(context, {bS, bR});
    const AReg y = Scratch(context, {bS, bR, x});
    boundaryEmitter e = Frame(context, labels, OperationName(QOp::Negate), index);
    const std::int64_t n = wide->WordCount();
    for (std::int64_t j = 0; j < n; ++j) {
      // Zero is reloaded for each word because the subtraction overwrites x. This happens in the
      // middle of the chain, so materializing the zero must not touch the flags.
      loadImmediateIntegerLiteral(e, x, 0);
      LoadWord(e, y, bS, oS + 8 * j, {x, y});
      e.Append(j == 0 ? Op::Subs : Op::Sbcs, {RegOp(x), RegOp(x), RegOp(y)});
      // Passed as Subtract because that is what the chain did; an unsigned type then takes carry
      // set, meaning no borrow, as success.
      if (j == n - 1) FinishTopWordOfChain(context, e, QOp::Subtract, wide, x, y, index);
      StoreWord(e, x, bR, oR + 8 * j, {x, y});
    }
  }
};

}  // namespace

std::unique_ptr<WideIntegerLowering> NewWideIntegerLowering() { return std::make_unique<wideIntegerLowering>(); }

}  // namespace holvet::emitter::backend::aarch64
