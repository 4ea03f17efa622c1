// Arithmetic on machine integers and floats. Integer operands are loaded extended to their 32-bit
// view (8 and 16 bits) or at their width, computed in the width's view, checked as the safety
// settings ask, and stored at the type's width; a narrow result going into a register home is
// extended again there. Divisions are guarded in every build.
#include "holvet/emitter/backend/aarch64/internal.h"

namespace holvet::emitter::backend::aarch64 {

namespace {

using PD = ts::PrimitiveDataType;
using QOp = qi::Operation;
constexpr auto kGeneral = RegisterClass::GeneralPurpose;

// The register's view at the operation's width: 32 bits for 8, 16 and 32, else 64.
AReg V(AReg reg, std::int64_t w) { return w == 64 ? X(reg) : W(reg); }

// The same descriptor is passed as both the value's type and its transport type, so nothing is
// converted on the way in. A home the transport cannot load is reported as an unsupported type.
void Load(OperationContext& context, boundaryEmitter& e, const TypeDescriptor* type, AReg reg, const Home& home) {
  if (!emitLoadScalarAsTransportFromHome(e, type, type, reg, home)) {
    context.FailDataTypeNotSupportedForArithmeticOperation(type);
  }
}
void Store(OperationContext& context, boundaryEmitter& e, const TypeDescriptor* type, AReg reg, const Home& home) {
  if (!emitStoreScalarToHome(e, type, reg, home)) context.FailDataTypeNotSupportedForArithmeticOperation(type);
}

// The success argument is the branch taken when all is well: after a compare with 0, "b.ne"
// carries on for a nonzero value and fails otherwise. It reads the flags as they stand, so the
// instruction that sets them must come directly before this call.
void Guard(OperationContext& context, const char* success, FailureReason reason, std::int64_t index) {
  context.RuntimeFailureIfConditionNotMet(OperationCode(success), reason, index);
}
// The whole 64-bit register is handed over even for a narrow w, so the value must already be
// extended to 64 bits. A signed caller sign-extends first; for an unsigned one, writing the W view
// has already cleared the upper half.
void RangeCheck(OperationContext& context, AReg reg, std::int64_t w, bool isSigned, FailureReason reason,
                std::int64_t index) {
  if (isSigned) {
    context.RuntimeFailureIfSignedResultOutOfRange(toBackendRegister(X(reg)), static_cast<OperandSize>(w), reason,
                                                   index);
  } else {
    context.RuntimeFailureIfUnsignedResultOutOfRange(toBackendRegister(X(reg)), static_cast<OperandSize>(w), reason,
                                                     index);
  }
}

// The shift k of a division by 2^k whose dividend is known non-negative; 0 keeps the division (the
// modulo's mask must stay a 32-bit immediate).
std::int64_t UnbiasedDividendShift(OperationContext& context, QOp operation) {
  if (operation != QOp::Divide && operation != QOp::Modulo) return 0;
  // A shift of 0, a division by 1, reads the same as no shift at all and takes the ordinary path
  // with both operands loaded.
  const std::int64_t k = context.NonNegativeDividendShift();
  if (k <= 0 || k > 63) return 0;
  if (operation == QOp::Modulo && k >= 32) return 0;
  return k;
}

// Uses the label handed in at this position if there is one; otherwise it makes a name from the
// unit's own sequence, so two divisions in one unit do not share a branch target.
std::string InternalLabel(backend::AssemblyCodeUnit& unit, const Labels& internal, std::size_t i) {
  if (i < internal.size()) return internal[i];
  return "value." + std::to_string(unit.NextLabelSequence());
}

// Emits the two tests a signed division needs, because sdiv does not trap: a zero divisor gives 0
// and the minimum by -1 gives the minimum back. Zero fails at once. A divisor other than -1 jumps
// past the second test, a dividend other than the minimum leaves it one step later, and only the
// remaining pair falls into the overflow failure.
void SignedDivisionGuards(OperationContext& context, boundaryEmitter& e, AReg k, AReg l, std::int64_t w,
                          const Labels& internal, std::int64_t index) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  const std::string notMinimum = InternalLabel(unit, internal, 1);
  const std::string notMinusOne = InternalLabel(unit, internal, 2);
  e.Append(Op::Cmp, {RegOp(V(l, w)), ImmOp(0)});
  Guard(context, "b.ne", FailureReason::DivisionByZero, index);
  e.Append(Op::Cmp, {RegOp(V(l, w)), ImmOp(-1)});
  e.Append(Op::BNe, {LabelOp(notMinusOne)});
  // k and l are still needed by the division that follows, so the constant must go into a third
  // register.
  const AReg h = X(acquireScratchExcluding(context, 64, kGeneral, {k, l}));
  switch (w) {
    case 8:
      // Written to the full register but compared in the W view: the low half is 0xFFFFFF80, which
      // is how an int8 of -128 looks once sign-extended to 32 bits.
      e.Append(Op::Mov, {RegOp(h), ImmOp(-128)});
      break;
    case 16:
      e.Append(Op::Mov, {RegOp(h), ImmOp(-32768)});
      break;
    default:
      // The minimum is built as 1 shifted to the sign bit: for w = 32 the W view then reads
      // 0x80000000, and for w = 64 bit 63 alone is set.
      e.Append(Op::Mov, {RegOp(h), ImmOp(1)});
      e.Append(Op::Lsl, {RegOp(h), RegOp(h), ImmOp(w - 1)});
  }
  e.Append(Op::Cmp, {RegOp(V(k, w)), RegOp(V(h, w))});
  e.Append(Op::BNe, {LabelOp(notMinimum)});
  // The minimum by -1 does not fit, and its remainder is reported the same way.
  context.RuntimeFailure(FailureReason::SignedArithmeticOverflow, index);
  // Both ways around the failure meet here, and the nop gives the two labels an instruction to
  // stand on whatever is appended next.
  boundaryEmitter after(unit, &context, {notMinimum, notMinusOne}, nullptr, index);
  after.Append(Op::Nop, {});
}

// Works in place: x is loaded into k, y into l, the result replaces k, and k is stored at the end.
// The checks are emitted ahead of that store, so the result home is written only after they have
// passed.
void ArithmeticInteger(OperationContext& context, boundaryEmitter& e, QOp operation, const TypeDescriptor* type,
                       const Home& x, const Home& y, const Home& z, const Labels& internal, std::int64_t index) {
  const bool checked = context.CheckedArithmetic();
  const bool isSigned = type->IsSigned();
  const std::int64_t w = 8 * type->Size();
  // Sums, differences and products of 8 and 16 bit operands lose nothing in 32 bits: the largest,
  // 65535 * 65535 = 4294836225, is still below 2^32. That is why a narrow result can be computed
  // first and compared with its range afterwards, without using the flags.
  const bool narrow = w < 32;
  const FailureReason overflow =
      isSigned ? FailureReason::SignedArithmeticOverflow : FailureReason::UnsignedArithmeticWrap;
  auto [k, l] = acquireScratchPair(context, 64, kGeneral);
  Load(context, e, type, k, x);
  const std::int64_t shift = UnbiasedDividendShift(context, operation);
  // With a shift in use the divisor is never loaded, so l holds nothing meaningful and the shift
  // path must not read it.
  if (shift == 0) Load(context, e, type, l, y);
  const AReg kn = V(k, w), ln = V(l, w);
  // The guard of a narrow checked result: its 32-bit value against the type's range.
  auto narrowCheck = [&]() {
    if (!checked) return;
    // Writing the W view clears the upper half, so int8 1 - 2 would reach the range check as
    // 4294967295 and be refused. After the extension it is -1 and passes, while 100 + 100 = 200
    // still fails.
    if (isSigned) e.Append(Op::Sxtw, {RegOp(X(k)), RegOp(W(k))});
    RangeCheck(context, k, w, isSigned, overflow, index);
  };
  switch (operation) {
    case QOp::Add:
    case QOp::Subtract: {
      const bool add = operation == QOp::Add;
      if (checked && !narrow) {
        e.Append(add ? Op::Adds : Op::Subs, {RegOp(kn), RegOp(kn), RegOp(ln)});
        // Signed overflow shows in the V flag. For unsigned operands the carry means opposite
        // things: an add that wraps sets it, so "b.lo" is success, while a subtraction sets it
        // when there is no borrow, so "b.hs" is. For uint32, 5 - 3 sets the carry and passes; 3 -
        // 5 clears it and fails.
        Guard(context, isSigned ? "b.vc" : (add ? "b.lo" : "b.hs"), overflow, index);
      } else {
        e.Append(add ? Op::Add : Op::Sub, {RegOp(kn), RegOp(kn), RegOp(ln)});
        narrowCheck();
      }
      break;
    }
    case QOp::Multiply:
      if (checked && w == 32) {
        // The widening multiply keeps the full product in 64 bits, so 65536 * 65536 = 4294967296
        // is seen by the range check rather than cut to 0.
        e.Append(isSigned ? Op::Smull : Op::Umull, {RegOp(X(k)), RegOp(W(k)), RegOp(W(l))});
        RangeCheck(context, k, 32, isSigned, overflow, index);
      } else if (checked && w == 64) {
        // The high half of the product must be the sign fill (or zero) of the low half.
        const AReg h = X(acquireScratchExcluding(context, 64, kGeneral, {k, l}));
        // The high half must be taken before the next instruction, which overwrites k with the low
        // half.
        e.Append(isSigned ? Op::Smulh : Op::Umulh, {RegOp(h), RegOp(X(k)), RegOp(X(l))});
        e.Append(Op::Mul, {RegOp(X(k)), RegOp(X(k)), RegOp(X(l))});
        if (isSigned) {
          // The trailing operand is the shift text applied to k. For 2^32 * 2^31 the high half is
          // 0 but the low half has its top bit set, so its sign fill is -1 and the compare reports
          // overflow.
          e.Append(Op::Cmp, {RegOp(h), RegOp(X(k)), LabelOp("asr #63")});
        } else {
          e.Append(Op::Cmp, {RegOp(h), ImmOp(0)});
        }
        Guard(context, "b.eq", overflow, index);
      } else {
        e.Append(Op::Mul, {RegOp(kn), RegOp(kn), RegOp(ln)});
        narrowCheck();
      }
      break;
    case QOp::Divide:
    case QOp::Modulo:
      // The divisor is a power of two, so it cannot be zero, and the non-negative dividend makes a
      // plain shift round like a division: with shift 3, 100 / 8 is 100 >> 3 = 12 and the
      // remainder is 100 & 7 = 4. A negative dividend would round down instead of toward zero.
      if (shift > 0) {
        if (operation == QOp::Divide) {
          e.Append(Op::Lsr, {RegOp(kn), RegOp(kn), ImmOp(shift)});
        } else {
          e.Append(Op::And, {RegOp(kn), RegOp(kn), ImmOp((std::int64_t{1} << shift) - 1)});
        }
        break;
      }
      // A proven divisor drops both the zero test and the minimum by -1 test. Checked arithmetic
      // plays no part in this choice.
      if (!context.DivisorProvenSafe()) {
        if (isSigned) {
          SignedDivisionGuards(context, e, k, l, w, internal, index);
        } else {
          e.Append(Op::Cmp, {RegOp(ln), ImmOp(0)});
          Guard(context, "b.ne", FailureReason::DivisionByZero, index);
        }
      }
      if (operation == QOp::Divide) {
        e.Append(isSigned ? Op::Sdiv : Op::Udiv, {RegOp(kn), RegOp(kn), RegOp(ln)});
      } else {
        const AReg q = V(acquireScratchExcluding(context, 64, kGeneral, {k, l}), w);
        e.Append(isSigned ? Op::Sdiv : Op::Udiv, {RegOp(q), RegOp(kn), RegOp(ln)});
        // There is no remainder instruction, so it is k - q * l. For -7 and 3, q is -2 and the
        // result is -1, with the sign of the dividend. The quotient needs its own register because
        // k and l are both read again here.
        e.Append(Op::Msub, {RegOp(kn), RegOp(q), RegOp(ln), RegOp(kn)});
      }
      break;
    case QOp::And:
      e.Append(Op::And, {RegOp(kn), RegOp(kn), RegOp(ln)});
      break;
    case QOp::Or:
      e.Append(Op::Orr, {RegOp(kn), RegOp(kn), RegOp(ln)});
      break;
    case QOp::Xor:
      e.Append(Op::Eor, {RegOp(kn), RegOp(kn), RegOp(ln)});
      break;
    case QOp::ShiftLeft:
    case QOp::ShiftRight: {
      // The count is compared unsigned on its whole register, so a negative one counts as huge;
      // counts of 64 and more give 0, or the sign fill of a signed right shift.
      if (checked) {
        // Only the count is checked. Bits moved out at the top by a left shift are dropped without
        // a failure.
        e.Append(Op::Cmp, {RegOp(X(l)), ImmOp(w)});
        Guard(context, "b.lo", FailureReason::BitShiftOutOfRange, index);
      }
      if (operation == QOp::ShiftLeft) {
        e.Append(Op::Lsl, {RegOp(X(k)), RegOp(X(k)), RegOp(X(l))});
        // The register shift uses its count modulo 64, so a count of 64 would leave k unchanged;
        // the select puts zero there instead. The work is done in 64 bits so that an int32 shifted
        // by 40 also leaves a low half of 0.
        e.Append(Op::Cmp, {RegOp(X(l)), ImmOp(64)});
        e.Append(Op::Csel, {RegOp(X(k)), RegOp(X(k)), RegOp(AReg::Xzr), LabelOp("lo")});
      } else if (isSigned) {
        // The sign must reach bit 63 before a 64-bit shift, or zeros would move into the value. An
        // int32 of -8 shifted right by 40 then gives -1.
        if (w == 8) e.Append(Op::Sxtb, {RegOp(X(k)), RegOp(W(k))});
        if (w == 16) e.Append(Op::Sxth, {RegOp(X(k)), RegOp(W(k))});
        if (w == 32) e.Append(Op::Sxtw, {RegOp(X(k)), RegOp(W(k))});
        const AReg q = X(acquireScratchExcluding(context, 64, kGeneral, {k, l}));
        // The sign fill is taken before k is shifted. The asr between the compare and the select
        // does not touch the flags, so the select still sees the test of the count.
        e.Append(Op::Asr, {RegOp(q), RegOp(X(k)), ImmOp(63)});
        e.Append(Op::Cmp, {RegOp(X(l)), ImmOp(64)});
        e.Append(Op::Asr, {RegOp(X(k)), RegOp(X(k)), RegOp(X(l))});
        e.Append(Op::Csel, {RegOp(X(k)), RegOp(X(k)), RegOp(q), LabelOp("lo")});
      } else {
        // The zeros above the type's width come down with this shift, so k must have been loaded
        // zero-extended.
        e.Append(Op::Lsr, {RegOp(X(k)), RegOp(X(k)), RegOp(X(l))});
        e.Append(Op::Cmp, {RegOp(X(l)), ImmOp(64)});
        e.Append(Op::Csel, {RegOp(X(k)), RegOp(X(k)), RegOp(AReg::Xzr), LabelOp("lo")});
      }
      break;
    }
    default:
      context.FailUnrecognizedIntermediateCodeOperation(operation);
  }
  Store(context, e, type, k, z);
}

// Both operands are copied into scratch registers first, so the result may go straight into its
// register home even if that register is also the home of an operand.
void ArithmeticFloat(OperationContext& context, boundaryEmitter& e, QOp operation, const TypeDescriptor* type,
                     const Home& x, const Home& y, const Home& z, std::int64_t index) {
  const std::int64_t w = 8 * type->Size();
  const bool checked = context.CheckedArithmetic();
  auto [b, r] = acquireScratchPair(context, w, RegisterClass::FloatingPoint);
  b = registerWithSize(b, w);
  r = registerWithSize(r, w);
  Load(context, e, type, b, x);
  Load(context, e, type, r, y);
  AReg result = b;
  if (z.Kind == HomeKind::Register && IsFloating(requireRegister(z.Register))) {
    result = registerWithSize(requireRegister(z.Register), w);
  }
  Op op = Op::Fadd;
  switch (operation) {
    case QOp::Add:
      break;
    case QOp::Subtract:
      op = Op::Fsub;
      break;
    case QOp::Multiply:
      op = Op::Fmul;
      break;
    // Only a division gets here, since the caller has refused the other operations for floats. The
    // zero test is emitted before the fdiv, so a zero divisor is reported as such and not as a
    // non-finite result; without checked arithmetic the division follows IEEE rules.
    default:
      op = Op::Fdiv;
      if (checked) context.RuntimeFailureIfFloatingDivisorIsZero(toBackendRegister(r), static_cast<OperandSize>(w), index);
  }
  e.Append(op, {RegOp(result), RegOp(b), RegOp(r)});
  if (checked) context.RuntimeFailureIfFloatingResultNonFinite(toBackendRegister(result), static_cast<OperandSize>(w), index);
  // When the result was computed directly in its register home there is nothing left to store.
  if (result == b) Store(context, e, type, b, z);
}

bool IsFloatKind(PD kind) { return kind == PD::Float64 || kind == PD::Float32; }
bool IsSignedIntegerKind(PD kind) {
  return kind == PD::Int64 || kind == PD::Int32 || kind == PD::Int16 || kind == PD::Int8;
}

}  // namespace

// The type is settled before the homes are resolved and the emitter is made, so a refused
// operation leaves no partial sequence. The internal labels serve only the signed division guards;
// the other labels and the location go to the emitter.
void lowerArithmetic(OperationContext& context, QOp operation, const TypeDescriptor* type, const qi::Address* left,
                     const qi::Address* right, const qi::Address* result, const Labels& internal,
                     const Labels& labels, std::int64_t index) {
  const auto* primitive = PrimitiveOf(type);
  // The next line reads through the pointer, so the code relies on this Fail call not returning.
  if (!primitive) context.FailDataTypeNotSupportedForArithmeticOperation(type);
  const PD kind = primitive->PrimitiveType();
  if (kind == PD::Bool || kind == PD::Unicode) context.FailDataTypeNotSupportedForArithmeticOperation(type);
  // A float has no remainder, bitwise or shift form here; nothing is appended for one.
  if (IsFloatKind(kind) && operation != QOp::Add && operation != QOp::Subtract && operation != QOp::Multiply &&
      operation != QOp::Divide) {
    context.FailDataTypeNotSupportedForArithmeticOperation(type);
  }
  const Home x = context.ResolveOperandHome(*left);
  const Home y = context.ResolveOperandHome(*right);
  const Home z = context.ResolveOperandHome(*result);
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  boundaryEmitter e(unit, &context, labels, OperationLocation(unit, index, OperationName(operation)), index);
  if (IsFloatKind(kind)) {
    ArithmeticFloat(context, e, operation, type, x, y, z, index);
  } else {
    ArithmeticInteger(context, e, operation, type, x, y, z, internal, index);
  }
}

void lowerUnaryArithmetic(OperationContext& context, QOp operation, const TypeDescriptor* type,
                          const qi::Address* operand, const qi::Address* result, const Labels& labels,
                          std::int64_t index) {
  const auto* primitive = PrimitiveOf(type);
  if (!primitive) context.FailDataTypeNotSupportedForUnaryArithmeticOperation(type);
  const PD kind = primitive->PrimitiveType();
  switch (operation) {
    case QOp::Odd:
    case QOp::Not:
      if (!type->IsIntegral()) context.FailDataTypeNotSupportedForUnaryArithmeticOperation(type);
      break;
    case QOp::Negate:
      // An unsigned type is refused outright rather than wrapped.
      if (!IsSignedIntegerKind(kind) && !IsFloatKind(kind)) {
        context.FailDataTypeNotSupportedForUnaryArithmeticOperation(type);
      }
      break;
    default:
      context.FailUnrecognizedIntermediateCodeOperation(operation);
  }
  const Home x = context.ResolveOperandHome(*operand);
  const Home z = context.ResolveOperandHome(*result);
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  boundaryEmitter e(unit, &context, labels, OperationLocation(unit, index, OperationName(operation)), index);
  const std::int64_t w = 8 * type->Size();
  if (operation == QOp::Negate && IsFloatKind(kind)) {
    const AReg f = registerWithSize(acquireScratch(context, w, RegisterClass::FloatingPoint), w);
    Load(context, e, type, f, x);
    // Flipping the sign of a float cannot overflow, so no check follows even in a checked build.
    e.Append(Op::Fneg, {RegOp(f), RegOp(f)});
    Store(context, e, type, f, z);
    return;
  }
  if (operation == QOp::Odd) {
    const AReg d = acquireScratch(context, 64, kGeneral);
    Load(context, e, type, d, x);
    // The lowest bit decides for any width, so the W view is enough even for 64 bits: 7 gives 1,
    // and so does -3. The answer is stored as one byte, not at the operand's width.
    e.Append(Op::And, {RegOp(W(d)), RegOp(W(d)), ImmOp(1)});
    emitStoreIntegerChunkToHome(e, 1, W(d), z);
    return;
  }
  if (operation == QOp::Not) {
    auto [a, b] = acquireScratchPair(context, 64, kGeneral);
    Load(context, e, type, a, x);
    // Exclusive or with all ones inverts every bit of the register, and the store keeps only the
    // type's width: a uint8 of 5 becomes 250.
    e.Append(Op::Mov, {RegOp(X(b)), ImmOp(-1)});
    e.Append(Op::Eor, {RegOp(X(a)), RegOp(X(a)), RegOp(X(b))});
    Store(context, e, type, a, z);
    return;
  }
  const bool checked = context.CheckedArithmetic();
  const AReg k = acquireScratch(context, 64, kGeneral);
  Load(context, e, type, k, x);
  if (checked && w >= 32) {
    // Only the minimum sets the V flag here: negating -2147483648 as an int32 gives the same value
    // back.
    e.Append(Op::Negs, {RegOp(V(k, w)), RegOp(V(k, w))});
    Guard(context, "b.vc", FailureReason::SignedArithmeticOverflow, index);
  } else {
    e.Append(Op::Neg, {RegOp(V(k, w)), RegOp(V(k, w))});
    if (checked) {
      // In 32 bits an int8 of -128 negates to 128 without overflow, and the range check refuses
      // it. The extension is needed for the other sign: 5 becomes -5, whose upper half would
      // otherwise be zero.
      e.Append(Op::Sxtw, {RegOp(X(k)), RegOp(W(k))});
      RangeCheck(context, k, w, true, FailureReason::SignedArithmeticOverflow, index);
    }
  }
  Store(context, e, type, k, z);
}

}  // namespace holvet::emitter::backend::aarch64
