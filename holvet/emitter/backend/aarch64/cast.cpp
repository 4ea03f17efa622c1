// Conversions between scalar types: integer to integer with the range and ordinal-domain checks,
// and the three conversions with a float side. Only checked casts test at run time; an unchecked
// float-to-integer conversion truncates into an intermediate integer, saturating at its bounds
// with NaN as 0, and keeps the target's low bits of it, as constant folding does.
#include <bit>
#include <cmath>

#include "holvet/emitter/backend/aarch64/internal.h"
#include "holvet/emitter/backend/physical/physical.h"

namespace holvet::emitter::backend::aarch64 {

namespace {

// Emits the code for one scalar conversion, from the source's home to the destination's. lowerCast
// is the entry: it resolves both types, refuses a pair unless each side is an integer or a float,
// and picks one of four helpers by the two kinds. Each helper takes scratch registers, loads,
// converts and stores. Run-time tests come before the store, so a failing cast leaves the
// destination unwritten. The context's Fail calls must not return, because the code after them
// uses the types as valid.
constexpr auto kGeneral = RegisterClass::GeneralPurpose;
constexpr auto kFloating = RegisterClass::FloatingPoint;

// The success argument names the condition for carrying on, not the one for failing. It reads the
// flags of the comparison emitted just before, so nothing that changes flags may come between.
void Guard(OperationContext& context, const char* success, FailureReason reason, std::int64_t index) {
  context.RuntimeFailureIfConditionNotMet(OperationCode(success), reason, index);
}

void Load(OperationContext& context, boundaryEmitter& e, const TypeDescriptor* type, AReg reg, const Home& home,
          const TypeDescriptor* other) {
  if (!emitLoadScalarAsTransportFromHome(e, type, type, reg, home)) {
    context.FailDataTypesNotSupportedForConversionOperation(type, other);
  }
}
void Store(OperationContext& context, boundaryEmitter& e, const TypeDescriptor* type, AReg reg, const Home& home,
           const TypeDescriptor* other) {
  if (!emitStoreScalarToHome(e, type, reg, home)) context.FailDataTypesNotSupportedForConversionOperation(other, type);
}

std::string InternalLabel(backend::AssemblyCodeUnit& unit, const Labels& internal, std::size_t i) {
  if (i < internal.size()) return internal[i];
  return "value." + std::to_string(unit.NextLabelSequence());
}

// The value, rebased by the low bound, read unsigned against the span: one comparison accepts
// exactly low <= value <= high.
void OrdinalDomainGuard(OperationContext& context, boundaryEmitter& e, AReg v, const OrdinalDomainCheckPlan& plan,
                        std::int64_t index) {
  // With Lower 1 and Upper 5 the span is 4: a value of 0 rebases to 2^64 - 1 and fails, while 5
  // rebases to 4 and passes. The rebased value gets its own register because v is stored later as
  // the result; with Lower 0, v itself is compared.
  AReg compared = v;
  if (plan.Lower != 0) {
    compared = X(acquireScratchExcluding(context, 64, kGeneral, {v}));
    if (plan.Lower >= 1 && plan.Lower <= 4095) {
      e.Append(Op::Sub, {RegOp(compared), RegOp(v), ImmOp(plan.Lower)});
    } else if (plan.Lower >= -4095 && plan.Lower <= -1) {
      e.Append(Op::Add, {RegOp(compared), RegOp(v), ImmOp(-plan.Lower)});
    } else {
      loadImmediateIntegerLiteral(e, compared, plan.Lower);
      e.Append(Op::Sub, {RegOp(compared), RegOp(v), RegOp(compared)});
    }
  }
  // Subtracting as unsigned keeps the widest domain defined: from -2^63 to 2^63 - 1 the span is
  // 2^64 - 1, where a signed subtraction would overflow.
  const std::uint64_t span = static_cast<std::uint64_t>(plan.Upper) - static_cast<std::uint64_t>(plan.Lower);
  if (span <= 4095) {
    e.Append(Op::Cmp, {RegOp(compared), ImmOp(static_cast<std::int64_t>(span))});
  } else {
    const AReg y = X(acquireScratchExcluding(context, 64, kGeneral, {v, compared}));
    loadImmediateIntegerLiteral(e, y, elf::Value(span));
    e.Append(Op::Cmp, {RegOp(compared), RegOp(y)});
  }
  Guard(context, "b.ls", FailureReason::OrdinalOutOfDomain, index);
  // Characters also exclude the surrogates 0xD800 to 0xDFFF, by the same rebasing with the sense
  // reversed: 0xDFFF becomes 0x7FF and fails, 0xE000 becomes 0x800 and passes, and 0xD7FF wraps to
  // a huge value and passes.
  if (plan.Character) {
    const AReg z = X(acquireScratchExcluding(context, 64, kGeneral, {v}));
    loadImmediateIntegerLiteral(e, z, 0xD800);
    e.Append(Op::Sub, {RegOp(z), RegOp(v), RegOp(z)});
    e.Append(Op::Cmp, {RegOp(z), ImmOp(0x800)});
    Guard(context, "b.hs", FailureReason::OrdinalOutOfDomain, index);
  }
}

// Copies the sign through all 64 bits, because the later tests read the X view. An int32 of -1
// held as 0xFFFFFFFF would otherwise read as 4294967295. A 64-bit value matches no case and stays
// as it is.
void SignExtendToWide(boundaryEmitter& e, AReg v, std::int64_t bits) {
  if (bits == 8) e.Append(Op::Sxtb, {RegOp(X(v)), RegOp(W(v))});
  if (bits == 16) e.Append(Op::Sxth, {RegOp(X(v)), RegOp(W(v))});
  if (bits == 32) e.Append(Op::Sxtw, {RegOp(X(v)), RegOp(W(v))});
}

void IntegerToInteger(OperationContext& context, boundaryEmitter& e, const TypeDescriptor* from,
                      const TypeDescriptor* to, const OrdinalDomainCheckPlan& plan, const Home& x, const Home& z,
                      std::int64_t index) {
  const std::int64_t ws = 8 * from->Size();
  const std::int64_t wt = 8 * to->Size();
  const bool sourceSigned = physical::IsSignedIntegerScalarType(from);
  const bool targetSigned = physical::IsSignedIntegerScalarType(to);
  const bool checked = context.CheckedCasts();
  const AReg v = X(acquireScratch(context, 64, kGeneral));
  Load(context, e, from, v, x, to);
  // An unchecked cast to the same or a narrower width needs only the low bits, which extension
  // would not change: int32 300 to uint8 is 0x12C and leaves 0x2C, which is 44.
  if (sourceSigned && (ws < wt || checked)) SignExtendToWide(e, v, ws);
  if (checked) {
    // A 64-bit value of the other signedness must first read alike in both: 2^64 - 3 is not -3.
    const bool signsDiffer = sourceSigned != targetSigned && (ws == 64 || wt == 64);
    // The domain test takes the place of the width test rather than adding to it, so the plan's
    // bounds must themselves fit the target type.
    if (plan.Check) {
      if (signsDiffer) {
        e.Append(Op::Cmp, {RegOp(v), ImmOp(0)});
        Guard(context, "b.ge", FailureReason::OrdinalOutOfDomain, index);
      }
      OrdinalDomainGuard(context, e, v, plan, index);
    } else if (wt < 64) {
      // A uint64 of 2^63 or more reads as a negative value that a narrow signed target could hold.
      if (targetSigned && !sourceSigned && ws == 64) {
        e.Append(Op::Cmp, {RegOp(v), ImmOp(0)});
        Guard(context, "b.ge", FailureReason::CastOutOfRange, index);
      }
      if (targetSigned) {
        context.RuntimeFailureIfSignedResultOutOfRange(toBackendRegister(v), static_cast<OperandSize>(wt),
                                                       FailureReason::CastOutOfRange, index);
      } else {
        context.RuntimeFailureIfUnsignedResultOutOfRange(toBackendRegister(v), static_cast<OperandSize>(wt),
                                                         FailureReason::CastOutOfRange, index);
      }
    } else if (sourceSigned != targetSigned) {
      // With a 64-bit target only a difference in signedness can lose a value, and one sign test
      // covers both directions: int8 -1 to uint64 is negative, and uint64 2^63 to int64 reads as
      // negative.
      e.Append(Op::Cmp, {RegOp(v), ImmOp(0)});
      Guard(context, "b.ge", FailureReason::CastOutOfRange, index);
    }
  }
  Store(context, e, to, v, z, from);
}

// No test is emitted even for checked casts, since an integer below 2^64 lies well inside the
// range of both float kinds. Precision can still be lost: 16777217 becomes 16777216 in float32
// under the default rounding.
void IntegerToFloat(OperationContext& context, boundaryEmitter& e, const TypeDescriptor* from,
                    const TypeDescriptor* to, const Home& x, const Home& z) {
  const std::int64_t ws = 8 * from->Size();
  const std::int64_t wt = 8 * to->Size();
  const AReg g = acquireScratch(context, 64, kGeneral);
  const AReg f = registerWithSize(acquireScratch(context, wt, kFloating), wt);
  Load(context, e, from, g, x, to);
  const bool sourceSigned = physical::IsSignedIntegerScalarType(from);
  // A narrower source is converted from its W view, where it is already extended. The instruction
  // has to match the signedness, or int32 -1 would convert as 4294967295.
  e.Append(sourceSigned ? Op::Scvtf : Op::Ucvtf, {RegOp(f), RegOp(ws == 64 ? X(g) : W(g))});
  Store(context, e, to, f, z, from);
}

// The float of the source's kind, loaded through its bit pattern.
void LoadFloatConstant(boundaryEmitter& e, AReg destination, AReg general, double value, std::int64_t bits) {
  if (bits == 32) {
    loadImmediateIntegerLiteral(e, W(general), elf::Value(std::bit_cast<std::uint32_t>(static_cast<float>(value))));
    e.Append(Op::Fmov, {RegOp(registerWithSize(destination, 32)), RegOp(W(general))});
  } else {
    loadImmediateIntegerLiteral(e, X(general), elf::Value(std::bit_cast<std::uint64_t>(value)));
    e.Append(Op::Fmov, {RegOp(registerWithSize(destination, 64)), RegOp(X(general))});
  }
}

// Whether the integer is exactly a value of the float kind.
bool Representable(std::uint64_t magnitude, std::int64_t bits) {
  const int mantissa = bits == 32 ? 24 : 53;
  if (magnitude == 0) return true;
  const int width = 64 - std::countl_zero(magnitude);
  if (width <= mantissa) return true;
  // An integer wider than the mantissa still fits if its surplus low bits are zero: for float32,
  // 2^24 + 2 has width 25 and a clear lowest bit and passes, while 2^24 + 1 does not.
  return (magnitude & ((std::uint64_t{1} << (width - mantissa)) - 1)) == 0;
}

// A checked cast tests for NaN, then the lower bound, then the upper bound, and converts last. The
// range tests see the value before truncation, so int8 refuses 127.5 although it would truncate to
// 127. Unchecked, only the conversion and the store remain.
void FloatToInteger(OperationContext& context, boundaryEmitter& e, const TypeDescriptor* from,
                    const TypeDescriptor* to, const Home& x, const Home& z, const Labels& internal,
                    std::int64_t index) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  const std::int64_t wf = 8 * from->Size();
  const std::int64_t wt = 8 * to->Size();
  const bool targetSigned = physical::IsSignedIntegerScalarType(to);
  auto [f, l] = acquireScratchPair(context, wf, kFloating);
  f = registerWithSize(f, wf);
  l = registerWithSize(l, wf);
  const AReg m = X(acquireScratch(context, 64, kGeneral));
  Load(context, e, from, f, x, to);
  const bool checked = context.CheckedCasts();
  std::string invalid, outOfRange, done;
  if (checked) {
    invalid = InternalLabel(unit, internal, 0);
    outOfRange = InternalLabel(unit, internal, 1);
    done = InternalLabel(unit, internal, 3);
    // Only a NaN compares unordered with itself.
    e.Append(Op::Fcmp, {RegOp(f), RegOp(f)});
    // This branch has to come before the range tests: an fcmp with a NaN also satisfies lt, so the
    // cast would report CastOutOfRange instead of CastInvalid.
    e.Append(Op::BVs, {LabelOp(invalid)});
    // The bounds are exact: the minimum is always a value of the float kind, and a maximum that is
    // not one is replaced by the next power of two, which the source must stay below.
    if (targetSigned) {
      LoadFloatConstant(e, l, m, -std::ldexp(1.0, static_cast<int>(wt - 1)), wf);
    } else {
      // Zero needs no constant load. Negative zero compares equal to it and passes, while -0.5
      // fails.
      e.Append(Op::Fmov, {RegOp(l), RegOp(wf == 32 ? AReg::Wzr : AReg::Xzr)});
    }
    e.Append(Op::Fcmp, {RegOp(f), RegOp(l)});
    e.Append(Op::BLt, {LabelOp(outOfRange)});
    const std::uint64_t maximum = targetSigned ? (std::uint64_t{1} << (wt - 1)) - 1
                                               : (wt == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << wt) - 1);
    // For int32 from float64 the bound is 2147483647 itself. Float32 has no such value, so there
    // the bound is 2^31 with ge, and the largest float32 below it, 2147483520, still fits.
    if (Representable(maximum, wf)) {
      LoadFloatConstant(e, l, m, static_cast<double>(maximum), wf);
      e.Append(Op::Fcmp, {RegOp(f), RegOp(l)});
      e.Append(Op::BGt, {LabelOp(outOfRange)});
    } else {
      LoadFloatConstant(e, l, m, std::ldexp(1.0, static_cast<int>(targetSigned ? wt - 1 : wt)), wf);
      e.Append(Op::Fcmp, {RegOp(f), RegOp(l)});
      e.Append(Op::BGe, {LabelOp(outOfRange)});
    }
  }
  // The intermediate integer: uint64 itself, int64 for int64, uint32 and unicode, int32 for the
  // narrower targets. The conversion saturates and gives 0 for a NaN.
  if (!targetSigned && wt == 64) {
    e.Append(Op::Fcvtzu, {RegOp(m), RegOp(f)});
  } else {
    // Unchecked, 1e10 to int8 saturates at 0x7FFFFFFF and leaves the low byte 0xFF, which is -1. A
    // uint32 target goes through int64, so -1.0 leaves 4294967295 rather than 0.
    e.Append(Op::Fcvtzs, {RegOp(wt == 64 || wt == 32 && !targetSigned ? m : W(m)), RegOp(f)});
  }
  if (checked) {
    e.Append(Op::B, {LabelOp(done)});
    {
      boundaryEmitter nan(unit, &context, {invalid}, nullptr, index);
      // The nop gives the label an instruction to stand on, since RuntimeFailure emits through the
      // context and not through this emitter.
      nan.Append(Op::Nop, {});
    }
    context.RuntimeFailure(FailureReason::CastInvalid, index);
    {
      boundaryEmitter range(unit, &context, {outOfRange}, nullptr, index);
      range.Append(Op::Nop, {});
    }
    context.RuntimeFailure(FailureReason::CastOutOfRange, index);
    boundaryEmitter join(unit, &context, {done}, nullptr, index);
    join.Append(Op::Nop, {});
    Store(context, join, to, m, z, from);
    return;
  }
  Store(context, e, to, m, z, from);
}

// The value stays in one register, viewed at the two widths. Narrowing is not tested under checked
// casts either: a float64 of 1e300 becomes infinity in float32.
void FloatToFloat(OperationContext& context, boundaryEmitter& e, const TypeDescriptor* from,
                  const TypeDescriptor* to, const Home& x, const Home& z) {
  const std::int64_t ws = 8 * from->Size();
  const std::int64_t wt = 8 * to->Size();
  const AReg h = acquireScratch(context, 64, kFloating);
  Load(context, e, from, registerWithSize(h, ws), x, to);
  if (ws != wt) e.Append(Op::Fcvt, {RegOp(registerWithSize(h, wt)), RegOp(registerWithSize(h, ws))});
  Store(context, e, to, registerWithSize(h, wt), z, from);
}

}  // namespace

void lowerCast(OperationContext& context, const TypeDescriptor* from, const TypeDescriptor* to,
               const qi::Address* source, const qi::Address* destination, const Labels& internal,
               const Labels& labels, std::int64_t index) {
  auto [fromScalar, fromFound] = physical::ResolveScalarType(from);
  auto [toScalar, toFound] = physical::ResolveScalarType(to);
  if (!fromFound || !toFound) context.FailDataTypesNotSupportedForConversionOperation(from, to);
  const OrdinalDomainCheckPlan plan = OrdinalDomainCheckPlanForCastTarget(to);
  const bool fromInteger = physical::IsIntegerLikeScalarType(fromScalar);
  const bool toInteger = physical::IsIntegerLikeScalarType(toScalar);
  const bool fromFloat = fromScalar->IsFractional();
  const bool toFloat = toScalar->IsFractional();
  if (!(fromInteger || fromFloat) || !(toInteger || toFloat)) {
    context.FailDataTypesNotSupportedForConversionOperation(fromScalar, toScalar);
  }
  const Home x = context.ResolveOperandHome(*source);
  const Home z = context.ResolveOperandHome(*destination);
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  boundaryEmitter e(unit, &context, labels, OperationLocation(unit, index, "cast"), index);
  if (fromInteger && toInteger) {
    IntegerToInteger(context, e, fromScalar, toScalar, plan, x, z, index);
  } else if (fromInteger) {
    IntegerToFloat(context, e, fromScalar, toScalar, x, z);
  } else if (toInteger) {
    FloatToInteger(context, e, fromScalar, toScalar, x, z, internal, index);
  } else {
    FloatToFloat(context, e, fromScalar, toScalar, x, z);
  }
}

}  // namespace holvet::emitter::backend::aarch64
