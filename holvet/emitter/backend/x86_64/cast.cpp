// Conversions between scalar types: integer to integer with the range and ordinal-domain checks,
// and the three conversions with a float side. Only checked casts test at run time.
#include <bit>
#include <cmath>

#include "holvet/emitter/backend/physical/physical.h"
#include "holvet/emitter/backend/x86_64/internal.h"
#include "holvet/emitter/backend/x86_64/value_support.h"
#include "holvet/emitter/backend/x86_64/values.h"
#include "holvet/emitter/backend/x86_64/x86_64.h"

namespace holvet::emitter::backend::x86_64 {
namespace {

constexpr auto kQword = OperandSize::Qword;
constexpr auto kGeneral = RegisterClass::GeneralPurpose;
constexpr auto kFloating = RegisterClass::FloatingPoint;

SelectorOperand Unsigned(std::uint64_t value) { return ImmediateOp(elf::Value(value)); }
bool FitsImmediate32(std::int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// A bound or span outside the sign-extended 32-bit range goes through rdx, a work register no
// lowering holds a value in across a cast, so the scratch demand stays two registers.
void EmitOrdinalDomainGuard(OperationContext& context, Emission& e, const Register& s,
                            const OrdinalDomainCheckPlan& plan) {
  Register v = s;
  if (plan.Lower != 0) {
    v = context.AcquireScratchRegisterExcluding(kQword, kGeneral, {s});
    e.Append("mov", {Reg(v), Reg(s)});
    if (FitsImmediate32(plan.Lower)) {
      e.Append("sub", {Reg(v), Imm32(plan.Lower)});
    } else {
      e.Append("movabs", {Reg("rdx"), Imm(plan.Lower)});
      e.Append("sub", {Reg(v), Reg("rdx")});
    }
  }
  std::int64_t span = static_cast<std::int64_t>(static_cast<std::uint64_t>(plan.Upper) -
                                                static_cast<std::uint64_t>(plan.Lower));
  if (FitsImmediate32(span)) {
    e.Append("cmp", {Reg(v), Imm32(span)});
  } else {
    e.Append("movabs", {Reg("rdx"), Imm(span)});
    e.Append("cmp", {Reg(v), Reg("rdx")});
  }
  // One unsigned comparison accepts exactly Lower <= value <= Upper.
  Guard(context, "jbe", FailureReason::OrdinalOutOfDomain, e.Index());
  if (plan.Character) {
    Register g = context.AcquireScratchRegisterExcluding(kQword, kGeneral, {s});
    e.Append("mov", {Reg(g), Reg(s)});
    e.Append("sub", {Reg(g), Imm32(0xD800)});
    e.Append("cmp", {Reg(g), Imm32(0x800)});
    Guard(context, "jae", FailureReason::OrdinalOutOfDomain, e.Index());
  }
}

void CastIntegerToInteger(OperationContext& context, Emission& e, const TypeDescriptor* from,
                          const TypeDescriptor* to, const OrdinalDomainCheckPlan& plan, const Home& x, const Home& z) {
  std::int64_t ws = 8 * from->Size();
  std::int64_t wt = 8 * to->Size();
  bool sourceSigned = physical::IsSignedIntegerScalarType(from);
  bool targetSigned = physical::IsSignedIntegerScalarType(to);
  Register s = context.AcquireScratchRegister(kQword, kGeneral);
  LoadExtended(e, s, x, ws, sourceSigned);
  if (context.CheckedCasts()) {
    if (plan.Check) {
      // The extended value alone cannot tell 2^64 - 3 from -3 when the signedness differs at 64
      // bits, so the value must first be one the target's storage type reads alike.
      if (sourceSigned != targetSigned && (ws == 64 || wt == 64)) {
        e.Append("test", {Reg(s), Reg(s)});
        Guard(context, "jge", FailureReason::OrdinalOutOfDomain, e.Index());
      }
      EmitOrdinalDomainGuard(context, e, s, plan);
    } else if (wt < 64) {
      // A uint64 of 2^63 or more reads as a negative 64-bit value that a narrow signed target
      // could hold, so it must be refused before the range check.
      if (targetSigned && !sourceSigned && ws == 64) {
        e.Append("test", {Reg(s), Reg(s)});
        Guard(context, "jge", FailureReason::CastOutOfRange, e.Index());
      }
      if (targetSigned) {
        context.RuntimeFailureIfSignedResultOutOfRange(s, static_cast<OperandSize>(wt), FailureReason::CastOutOfRange,
                                                       e.Index());
      } else {
        context.RuntimeFailureIfUnsignedResultOutOfRange(s, static_cast<OperandSize>(wt),
                                                         FailureReason::CastOutOfRange, e.Index());
      }
    } else if (sourceSigned != targetSigned) {
      e.Append("test", {Reg(s), Reg(s)});
      Guard(context, "jge", FailureReason::CastOutOfRange, e.Index());
    }
  }
  e.Append("mov", {HomeAt(z, wt), RegSized(s, wt)});
}

void CastIntegerToFloat(OperationContext& context, Emission& e, const TypeDescriptor* from, const TypeDescriptor* to,
                        const Home& x, const Home& z, const std::string& l0, const std::string& l1) {
  std::int64_t ws = 8 * from->Size();
  bool single = to->Size() == 4;
  const Mnemonic cvt = single ? Mnemonic("cvtsi2ss") : Mnemonic("cvtsi2sd");
  auto [s1, s2] = context.AcquireScratchRegisterPair(kQword, kGeneral);
  Register f = context.AcquireScratchRegister(kQword, kFloating);
  bool sourceSigned = physical::IsSignedIntegerScalarType(from);
  if (sourceSigned || ws < 64) {
    // A zero-extended value below 2^63 converts exactly as a signed one.
    LoadExtended(e, s1, x, ws, sourceSigned);
    e.Append(cvt, {Reg(f), Reg(s1)});
  } else {
    e.Append("mov", {Reg(s1), HomeAt(x, 64)});
    e.Append("movabs", {Reg(s2), Unsigned(0x8000000000000000ULL)});
    e.Append("cmp", {Reg(s1), Reg(s2)});
    e.AppendToFreshLabel("jae", l0);
    e.Append(cvt, {Reg(f), Reg(s1)});
    e.AppendToFreshLabel("jmp", l1);
    e.AppendLabelled("nop", l0);
    // Half the value with its lowest bit kept sticky rounds as the whole value would.
    e.Append("mov", {Reg(s2), Reg(s1)});
    e.Append("shr", {Reg(s2), Imm32(1)});
    e.Append("and", {Reg(s1), Imm32(1)});
    e.Append("or", {Reg(s2), Reg(s1)});
    e.Append(cvt, {Reg(f), Reg(s2)});
    e.Append(single ? Mnemonic("addss") : Mnemonic("addsd"), {Reg(f), Reg(f)});
    e.AppendLabelled("nop", l1);
  }
  e.Append(single ? Mnemonic("movss") : Mnemonic("movsd"), {HomeAt(z, single ? 32 : 64), Reg(f)});
}

// The exact value in the source's float kind, loaded as its bit pattern.
void LoadFloatConstant(Emission& e, const Register& g, const Register& n, double value, bool single) {
  if (single) {
    e.Append("mov", {RegSized(g, 32), Imm(std::bit_cast<std::uint32_t>(static_cast<float>(value)))});
    e.Append("movd", {Reg(n), RegSized(g, 32)});
  } else {
    e.Append("movabs", {Reg(g), Unsigned(std::bit_cast<std::uint64_t>(value))});
    e.Append("movq", {Reg(n), Reg(g)});
  }
}

// Whether the integer is exactly a value of the float kind.
bool Representable(std::uint64_t magnitude, bool single) {
  int mantissa = single ? 24 : 53;
  if (magnitude == 0) return true;
  int bits = 64 - std::countl_zero(magnitude);
  if (bits <= mantissa) return true;
  return (magnitude & ((std::uint64_t{1} << (bits - mantissa)) - 1)) == 0;
}

void CastFloatToInteger(OperationContext& context, Emission& e, const TypeDescriptor* from, const TypeDescriptor* to,
                        const Home& x, const Home& z, const Labels& internal) {
  backend::AssemblyCodeUnit& unit = e.Unit();
  std::string l0 = InternalLabel(unit, internal, 0);
  std::string l1 = InternalLabel(unit, internal, 1);
  std::string l2 = InternalLabel(unit, internal, 2);
  std::string l3 = InternalLabel(unit, internal, 3);
  bool single = !(from->IsFractional() && from->Size() == 8);
  std::int64_t wt = 8 * to->Size();
  bool targetSigned = physical::IsSignedIntegerScalarType(to);
  const Mnemonic ucomi = single ? Mnemonic("ucomiss") : Mnemonic("ucomisd");
  const Mnemonic cvtt = single ? Mnemonic("cvttss2si") : Mnemonic("cvttsd2si");
  auto [c, d] = context.AcquireScratchRegisterPair(kQword, kGeneral);
  auto [m, n] = context.AcquireScratchRegisterPair(kQword, kFloating);
  e.Append(single ? Mnemonic("movss") : Mnemonic("movsd"), {Reg(m), HomeAt(x, single ? 32 : 64)});
  bool checked = context.CheckedCasts();
  if (checked) {
    // Only a NaN compares unordered with itself.
    e.Append(ucomi, {Reg(m), Reg(m)});
    e.AppendToFreshLabel("jb", l0);
    // The bounds are exact: a maximum the float kind cannot hold is replaced by the next power
    // of two, which the source must stay below.
    double lower = targetSigned ? -std::ldexp(1.0, static_cast<int>(wt - 1)) : 0.0;
    LoadFloatConstant(e, d, n, lower, single);
    e.Append(ucomi, {Reg(m), Reg(n)});
    e.AppendToFreshLabel("jb", l1);
    std::uint64_t maximum = targetSigned ? (std::uint64_t{1} << (wt - 1)) - 1
                                         : (wt == 64 ? ~std::uint64_t{0} : (std::uint64_t{1} << wt) - 1);
    if (Representable(maximum, single)) {
      LoadFloatConstant(e, d, n, static_cast<double>(maximum), single);
      e.Append(ucomi, {Reg(m), Reg(n)});
      e.AppendToFreshLabel("ja", l1);
    } else {
      LoadFloatConstant(e, d, n, std::ldexp(1.0, static_cast<int>(targetSigned ? wt - 1 : wt)), single);
      e.Append(ucomi, {Reg(m), Reg(n)});
      e.AppendToFreshLabel("jae", l1);
    }
  }
  bool unsigned64 = !targetSigned && wt == 64;
  if (unsigned64) {
    LoadFloatConstant(e, d, n, std::ldexp(1.0, 63), single);
    e.Append(ucomi, {Reg(m), Reg(n)});
    e.AppendToFreshLabel("jae", l2);
    e.Append(cvtt, {Reg(c), Reg(m)});
    if (!checked) {
      // Below 2^63 only a negative source, an infinity or a NaN converts to a negative value, and
      // each of them is 0.
      e.Append("test", {Reg(c), Reg(c)});
      e.AppendToFreshLabel("jge", l3);
      e.Append("xor", {RegSized(c, 32), RegSized(c, 32)});
    }
    e.AppendToFreshLabel("jmp", l3);
    e.AppendLabelled("nop", l2);
    e.Append(single ? Mnemonic("subss") : Mnemonic("subsd"), {Reg(m), Reg(n)});
    e.Append(cvtt, {Reg(c), Reg(m)});
    e.Append("movabs", {Reg(d), Unsigned(0x8000000000000000ULL)});
    e.Append("add", {Reg(c), Reg(d)});
    if (!checked) {
      // From 2^64 up the second conversion gives the indefinite value, 2^63, and the sum wraps to
      // 0, which no source in range gives: it saturates to 2^64 - 1.
      e.Append("cmp", {Reg(c), Imm32(1)});
      e.Append("sbb", {Reg(d), Reg(d)});
      e.Append("or", {Reg(c), Reg(d)});
    }
  } else {
    // Truncation into the intermediate integer the target's low bits are kept from: int64 itself,
    // uint32 a signed 64-bit one, the others a signed 32-bit one.
    std::int64_t intermediate = wt == 64 || (wt == 32 && !targetSigned) ? 64 : 32;
    Register r = intermediate == 64 ? c : Sized(c, 32);
    e.Append(cvtt, {Reg(r), Reg(m)});
    if (!checked) {
      // The conversion answers a NaN and every source out of range with the intermediate's
      // minimum, which is also the right answer for a source at or below it. Only the minimum
      // overflows when one is taken from it, so no other value pays more than that test.
      e.Append("cmp", {Reg(r), Imm32(1)});
      e.AppendToFreshLabel("jno", l3);
      // Only a NaN compares unordered with itself.
      e.Append(ucomi, {Reg(m), Reg(m)});
      e.AppendToFreshLabel("jb", l0);
      e.Append(single ? Mnemonic("xorps") : Mnemonic("xorpd"), {Reg(n), Reg(n)});
      e.Append(ucomi, {Reg(m), Reg(n)});
      e.AppendToFreshLabel("jbe", l3);
      // Above the range: the complement of the minimum is the maximum.
      e.Append("xor", {Reg(r), Imm32(-1)});
      e.AppendToFreshLabel("jmp", l3);
      e.AppendLabelled("nop", l0);
      e.Append("xor", {Reg(r), Reg(r)});
    }
  }
  if (checked) {
    e.AppendToFreshLabel("jmp", l3);
    e.AppendLabelled("nop", l0);
    context.RuntimeFailure(FailureReason::CastInvalid, e.Index());
    e.AppendLabelled("nop", l1);
    context.RuntimeFailure(FailureReason::CastOutOfRange, e.Index());
  }
  e.AppendLabelled("nop", l3);
  e.Append("mov", {HomeAt(z, wt), RegSized(c, wt)});
}

void CastFloatToFloat(OperationContext& context, Emission& e, const TypeDescriptor* from, const TypeDescriptor* to,
                      const Home& x, const Home& z) {
  bool sourceSingle = from->Size() == 4;
  bool targetSingle = to->Size() == 4;
  Register f = context.AcquireScratchRegister(kQword, kFloating);
  e.Append(sourceSingle ? Mnemonic("movss") : Mnemonic("movsd"), {Reg(f), HomeAt(x, sourceSingle ? 32 : 64)});
  if (sourceSingle != targetSingle) e.Append(sourceSingle ? Mnemonic("cvtss2sd") : Mnemonic("cvtsd2ss"), {Reg(f), Reg(f)});
  e.Append(targetSingle ? Mnemonic("movss") : Mnemonic("movsd"), {HomeAt(z, targetSingle ? 32 : 64), Reg(f)});
}

}  // namespace

void LowerCast(OperationContext& context, const TypeDescriptor* from, const TypeDescriptor* to,
               const qi::Address* source, const qi::Address* destination, const Labels& internalLabels,
               const Labels& labels, std::int64_t index) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  auto [fromScalar, fromFound] = physical::ResolveScalarType(from);
  auto [toScalar, toFound] = physical::ResolveScalarType(to);
  if (!fromFound || !toFound) context.FailDataTypesNotSupportedForConversionOperation(from, to);
  OrdinalDomainCheckPlan plan = OrdinalDomainCheckPlanForCastTarget(to);
  Home x = context.ResolveOperandHome(*source);
  Home z = context.ResolveOperandHome(*destination);
  bool fromInteger = physical::IsIntegerLikeScalarType(fromScalar);
  bool toInteger = physical::IsIntegerLikeScalarType(toScalar);
  bool fromFloat = fromScalar->IsFractional();
  bool toFloat = toScalar->IsFractional();
  if (!(fromInteger || fromFloat) || !(toInteger || toFloat)) {
    context.FailDataTypesNotSupportedForConversionOperation(fromScalar, toScalar);
  }
  Emission e = NotedFrame(unit, "cast", labels, index);
  if (fromInteger && toInteger) {
    CastIntegerToInteger(context, e, fromScalar, toScalar, plan, x, z);
  } else if (fromInteger) {
    CastIntegerToFloat(context, e, fromScalar, toScalar, x, z, InternalLabel(unit, internalLabels, 0),
                       InternalLabel(unit, internalLabels, 1));
  } else if (toInteger) {
    CastFloatToInteger(context, e, fromScalar, toScalar, x, z, internalLabels);
  } else {
    CastFloatToFloat(context, e, fromScalar, toScalar, x, z);
  }
}

}  // namespace holvet::emitter::backend::x86_64
