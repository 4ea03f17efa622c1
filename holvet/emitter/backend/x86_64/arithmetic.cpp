// Arithmetic on machine integers and floats: the operands are loaded into scratch registers,
// computed at 64 bits (integers) or in the first register of a float pair, checked as the safety
// settings ask, and stored back at the operation's width.
#include "holvet/emitter/backend/x86_64/internal.h"
#include "holvet/emitter/backend/x86_64/value_support.h"
#include "holvet/emitter/backend/x86_64/values.h"
#include "holvet/emitter/backend/x86_64/x86_64.h"

namespace holvet::emitter::backend::x86_64 {
namespace {

namespace ts = ostel::typesystem;
using PD = ts::PrimitiveDataType;
using Op = qi::Operation;

// Emits the x86-64 instructions for one arithmetic operation at a time. The entry points at the
// end refuse types they cannot handle, resolve the operands to homes, open an emission frame and
// choose a sequence by kind and width. Integer operands are sign- or zero-extended to 64 bits, so
// the same 64-bit instruction serves each width, and the closing store cuts the result back to w
// bits. Overflow and shift-count checks appear only in checked arithmetic, while an integer divide
// instruction is guarded unless its divisor is proven safe. A guard reads the flags of the
// instruction before it, so nothing that changes flags may come between them.
constexpr auto kQword = OperandSize::Qword;
constexpr auto kGeneral = RegisterClass::GeneralPurpose;

// Only the low w bits of A reach the home, and that is what wraps an unchecked result: int8 127 +
// 1 leaves 128 in A and the byte 0x80, read back as -128, in the home.
void Store(Emission& e, const Home& z, const Register& a, std::int64_t w) {
  e.Append("mov", {HomeAt(z, w), RegSized(a, w)});
}

// The shift count k that replaces a division by 2^k of a dividend proven non-negative; 0 when the
// division keeps its divide instruction (the modulo mask must fit a sign-extended 32-bit immediate).
std::int64_t UnbiasedDividendShift(OperationContext& context, Op operation) {
  if (operation != Op::Divide && operation != Op::Modulo) return 0;
  std::int64_t k = context.NonNegativeDividendShift();
  // Zero doubles as the answer for "no shift", so a divisor of 2^0 = 1 keeps its divide as well.
  // 63 is the largest count a 64-bit shift can take, because the processor looks at only six bits
  // of it.
  if (k <= 0 || k > 63) return 0;
  // For k = 31 the mask is 0x7fffffff and still fits. For k = 32 it would be 0xffffffff, which as
  // a sign-extended immediate is all ones and would leave the dividend unchanged.
  if (operation == Op::Modulo && k >= 32) return 0;
  return k;
}

// Shifts take their count in cl, so rcx is overwritten while A and B are both live; neither may be
// given that register.
std::pair<Register, Register> IntegerScratchPair(OperationContext& context, Op operation) {
  if (operation == Op::ShiftLeft || operation == Op::ShiftRight) {
    return context.AcquireScratchRegisterPairExcluding(kQword, kGeneral, {Named("rcx")});
  }
  // The multiply and divide sequences write rax and rdx while A or B is still needed, so they rely
  // on this pair lying outside those two registers.
  return context.AcquireScratchRegisterPair(kQword, kGeneral);
}

// Emits nothing when arithmetic is unchecked. The comparison is unsigned, so one test covers both
// ends: a count of -1 is a huge unsigned number and fails just as a count equal to w does.
void CheckShiftCount(OperationContext& context, Emission& e, const Register& b, std::int64_t w) {
  if (!context.CheckedArithmetic()) return;
  e.Append("cmp", {Reg(b), Imm32(w)});
  Guard(context, "jb", FailureReason::BitShiftOutOfRange, e.Index());
}

// Whatever is neither And nor Or comes out as xor, so callers must pass only the three bitwise
// codes.
Mnemonic BitwiseMnemonic(Op operation) {
  return operation == Op::And ? Mnemonic("and") : operation == Op::Or ? Mnemonic("or") : Mnemonic("xor");
}

// A count of 64 or more, a negative one included, takes the value prepared in B.
void ShiftTail(Emission& e, const Register& a, const Register& b) {
  // The shift itself uses the count modulo 64, so a count of 64 would leave A as it was. This
  // comparison sees the whole of rcx and replaces A afterwards. B has to be filled before the
  // call, since clearing it with xor would change the flags that cmovae reads.
  e.Append("cmp", {Reg("rcx"), Imm32(64)});
  e.Append("cmovae", {Reg(a), Reg(b)});
}

// Guards the two inputs on which idiv faults or the quotient does not fit: a zero divisor, and the
// type's minimum divided by -1. For int8 the latter is -128 / -1 = 128, above the highest value
// 127. These tests do not depend on the checked setting. Both operands must already be
// sign-extended to 64 bits.
void SignedDivisionGuards(OperationContext& context, Emission& e, const Register& a, const Register& b,
                          std::int64_t w, const std::string& l2, const std::string& l3) {
  e.Append("cmp", {Reg(b), Imm32(0)});
  Guard(context, "jne", FailureReason::DivisionByZero, e.Index());
  e.Append("cmp", {Reg(b), Imm32(-1)});
  // A divisor other than -1 cannot overflow, so it goes straight to the division and skips the
  // test of the dividend.
  e.AppendToFreshLabel("jne", l3);
  switch (w) {
    case 8:
      e.Append("cmp", {Reg(a), Imm32(-128)});
      break;
    case 16:
      e.Append("cmp", {Reg(a), Imm32(-32768)});
      break;
    case 32:
      e.Append("cmp", {Reg(a), Imm32(INT32_MIN)});
      break;
    default:
      // cmp has no 64-bit immediate, so the minimum goes through B, which is known to hold -1 at
      // this point.
      e.Append("movabs", {Reg(b), Imm(INT64_MIN)});
      e.Append("cmp", {Reg(a), Reg(b)});
      // Puts the divisor back for the idiv that follows. A mov leaves the flags alone, so the jne
      // below still sees the result of the comparison.
      e.Append("mov", {Reg(b), Imm32(-1)});
  }
  e.AppendToFreshLabel("jne", l2);
  // The quotient of the minimum by -1 does not fit, and the remainder of that pair is reported
  // the same way.
  context.RuntimeFailure(FailureReason::SignedArithmeticOverflow, e.Index());
  // Outside the frame (it defines both labels), appended as the frame's instructions are.
  Labels both{l2, l3};
  // Both jumps land here, past the failure, and on either path B holds the divisor.
  e.AppendOutside("nop", both, {});
}

// Zero is the only divisor to stop: an unsigned quotient is at most the dividend, so it fits the
// type.
void UnsignedDivisionGuard(OperationContext& context, Emission& e, const Register& b) {
  e.Append("cmp", {Reg(b), Imm32(0)});
  Guard(context, "jne", FailureReason::DivisionByZero, e.Index());
}

// Computes A = A op B on sign-extended operands. Below 64 bits the 64-bit sum, difference or
// product is exact, the largest product being (-2^31)^2 = 2^62, so overflow is found by testing
// the result's range. At 64 bits only the processor's overflow flag can tell.
void ArithmeticIntegerSigned(OperationContext& context, Emission& e, Op operation, const Home& x, const Home& y,
                             const Home& z, std::int64_t w, const Labels& internal) {
  auto [a, b] = IntegerScratchPair(context, operation);
  LoadExtended(e, a, x, w, true);
  std::int64_t k = UnbiasedDividendShift(context, operation);
  // The shift and mask forms take the divisor from k, so B is left unloaded for them and must not
  // be read on that path.
  if (k == 0) LoadExtended(e, b, y, w, true);
  bool checked = context.CheckedArithmetic();
  // The register by copy: clang before 16 cannot capture a structured binding.
  auto overflowCheck = [&, a = a] {
    if (!checked) return;
    if (w == 64) {
      Guard(context, "jno", FailureReason::SignedArithmeticOverflow, e.Index());
    } else {
      context.RuntimeFailureIfSignedResultOutOfRange(a, static_cast<OperandSize>(w),
                                                     FailureReason::SignedArithmeticOverflow, e.Index());
    }
  };
  switch (operation) {
    case Op::Add:
      e.Append("add", {Reg(a), Reg(b)});
      overflowCheck();
      break;
    case Op::Subtract:
      e.Append("sub", {Reg(a), Reg(b)});
      overflowCheck();
      break;
    case Op::Multiply:
      e.Append("imul", {Reg(a), Reg(b)});
      overflowCheck();
      break;
    case Op::Divide:
    case Op::Modulo:
      // For a non-negative dividend the shift and the mask equal division and remainder: with k =
      // 3, 29 gives 29 >> 3 = 3 and 29 & 7 = 5. The divisor is a known power of two, so no guard
      // is needed.
      if (k >= 1) {
        if (operation == Op::Divide) {
          e.Append("shr", {Reg(a), Imm32(k)});
        } else {
          e.Append("and", {Reg(a), Imm32((std::int64_t{1} << k) - 1)});
        }
        break;
      }
      if (!context.DivisorProvenSafe()) {
        backend::AssemblyCodeUnit& unit = e.Unit();
        // The second and third internal labels are used, so the caller has to supply at least
        // three for a guarded signed division.
        std::string l2 = InternalLabel(unit, internal, 1);
        std::string l3 = InternalLabel(unit, internal, 2);
        SignedDivisionGuards(context, e, a, b, w, l2, l3);
      }
      e.Append("mov", {Reg("rax"), Reg(a)});
      // idiv divides the 128-bit value rdx:rax, so rdx must hold copies of the dividend's sign; a
      // stale rdx would give a wrong quotient or a fault. The quotient comes back in rax and the
      // remainder in rdx.
      e.Append("cqo");
      e.Append("idiv", {Reg(b)});
      e.Append("mov", {Reg(a), operation == Op::Divide ? Reg("rax") : Reg("rdx")});
      break;
    case Op::And:
    case Op::Or:
    case Op::Xor:
      e.Append(BitwiseMnemonic(operation), {Reg(a), Reg(b)});
      break;
    case Op::ShiftLeft:
      CheckShiftCount(context, e, b, w);
      // The count must leave B first, because B is then reused for the value that replaces A when
      // the count is 64 or more.
      e.Append("mov", {Reg("rcx"), Reg(b)});
      e.Append("shl", {Reg(a), Reg("cl")});
      e.Append("xor", {Reg(b), Reg(b)});
      ShiftTail(e, a, b);
      break;
    case Op::ShiftRight:
      CheckShiftCount(context, e, b, w);
      e.Append("mov", {Reg("rcx"), Reg(b)});
      e.Append("mov", {Reg(b), Reg(a)});
      // Fills B with copies of the sign bit, the limit of an arithmetic right shift: -8 shifted by
      // 70 becomes -1, and 8 shifted by 70 becomes 0.
      e.Append("sar", {Reg(b), Imm32(63)});
      e.Append("sar", {Reg(a), Reg("cl")});
      ShiftTail(e, a, b);
      break;
    default:
      context.FailUnrecognizedIntermediateCodeOperation(operation);
  }
  Store(e, z, a, w);
}

// The unsigned counterpart works on zero-extended operands and needs no internal labels, since its
// single division guard has no inner jump.
void ArithmeticIntegerUnsigned(OperationContext& context, Emission& e, Op operation, const Home& x, const Home& y,
                               const Home& z, std::int64_t w) {
  auto [a, b] = IntegerScratchPair(context, operation);
  LoadExtended(e, a, x, w, false);
  LoadExtended(e, b, y, w, false);
  bool checked = context.CheckedArithmetic();
  switch (operation) {
    case Op::Add:
      e.Append("add", {Reg(a), Reg(b)});
      if (checked) {
        // At 64 bits a lost carry shows only in the carry flag. Narrower sums are exact in A, as
        // uint8 255 + 1 = 256, and are tested by range.
        if (w == 64) {
          Guard(context, "jae", FailureReason::UnsignedArithmeticWrap, e.Index());
        } else {
          context.RuntimeFailureIfUnsignedResultOutOfRange(a, static_cast<OperandSize>(w),
                                                           FailureReason::UnsignedArithmeticWrap, e.Index());
        }
      }
      break;
    case Op::Subtract:
      e.Append("sub", {Reg(a), Reg(b)});
      // One test serves each width: with zero-extended operands the 64-bit subtraction borrows
      // exactly when the first is less than the second.
      if (checked) Guard(context, "jae", FailureReason::UnsignedArithmeticWrap, e.Index());
      break;
    case Op::Multiply:
      if (!checked) {
        // The low 64 bits of a product are the same for signed and unsigned factors, so the
        // two-operand imul does here.
        e.Append("imul", {Reg(a), Reg(b)});
        break;
      }
      e.Append("mov", {Reg("rax"), Reg(a)});
      // mul leaves the full product in rdx:rax. Up to 32 bits it fits rax alone, as (2^32 - 1)^2
      // is below 2^64, so only the 64-bit case looks at rdx.
      e.Append("mul", {Reg(b)});
      switch (w) {
        case 8:
          e.Append("cmp", {Reg("rax"), Imm32(255)});
          Guard(context, "jbe", FailureReason::UnsignedArithmeticWrap, e.Index());
          break;
        case 16:
          e.Append("cmp", {Reg("rax"), Imm32(65535)});
          Guard(context, "jbe", FailureReason::UnsignedArithmeticWrap, e.Index());
          break;
        case 32:
          // 4294967295 does not fit a sign-extended 32-bit immediate. B is free after the
          // multiplication, and writing its low half clears the upper one.
          e.Append("mov", {RegSized(b, 32), Imm(4294967295)});
          e.Append("cmp", {Reg("rax"), Reg(b)});
          Guard(context, "jbe", FailureReason::UnsignedArithmeticWrap, e.Index());
          break;
        default:
          // The product fits 64 bits exactly when its high half is zero: 2^63 * 2 leaves 0 in rax
          // and 1 in rdx.
          e.Append("cmp", {Reg("rdx"), Imm32(0)});
          Guard(context, "je", FailureReason::UnsignedArithmeticWrap, e.Index());
      }
      e.Append("mov", {Reg(a), Reg("rax")});
      break;
    case Op::Divide:
    case Op::Modulo:
      if (!context.DivisorProvenSafe()) UnsignedDivisionGuard(context, e, b);
      e.Append("mov", {Reg("rax"), Reg(a)});
      // div takes rdx:rax as its dividend, so the high half must be cleared after A has been moved
      // to rax.
      e.Append("xor", {Reg("rdx"), Reg("rdx")});
      e.Append("div", {Reg(b)});
      e.Append("mov", {Reg(a), operation == Op::Divide ? Reg("rax") : Reg("rdx")});
      break;
    case Op::And:
    case Op::Or:
    case Op::Xor:
      e.Append(BitwiseMnemonic(operation), {Reg(a), Reg(b)});
      break;
    case Op::ShiftLeft:
    case Op::ShiftRight:
      CheckShiftCount(context, e, b, w);
      e.Append("mov", {Reg("rcx"), Reg(b)});
      e.Append(operation == Op::ShiftLeft ? Mnemonic("shl") : Mnemonic("shr"), {Reg(a), Reg("cl")});
      e.Append("xor", {Reg(b), Reg(b)});
      ShiftTail(e, a, b);
      break;
    default:
      context.FailUnrecognizedIntermediateCodeOperation(operation);
  }
  Store(e, z, a, w);
}

// Float arithmetic computes in F with the two-operand SSE2 forms, which every x86-64 processor
// runs, and moves F to the result's home at the end.
void ArithmeticFloat(OperationContext& context, Emission& e, const TypeDescriptor* type, Op operation, const Home& x,
                     const Home& y, const Home& z, std::int64_t w) {
  Mnemonic mnemonic = Mnemonic::Of(model::OperationCode::None);
  bool single = w == 32;
  switch (operation) {
    case Op::Add:
      mnemonic = single ? Mnemonic("addss") : Mnemonic("addsd");
      break;
    case Op::Subtract:
      mnemonic = single ? Mnemonic("subss") : Mnemonic("subsd");
      break;
    case Op::Multiply:
      mnemonic = single ? Mnemonic("mulss") : Mnemonic("mulsd");
      break;
    case Op::Divide:
      mnemonic = single ? Mnemonic("divss") : Mnemonic("divsd");
      break;
    default:
      // No float sequence exists for modulo or the bitwise and shift codes.
      context.FailDataTypeNotSupportedForArithmeticOperation(type);
  }
  const Mnemonic move = single ? Mnemonic("movss") : Mnemonic("movsd");
  auto size = static_cast<OperandSize>(w);
  auto [f, g] = context.AcquireScratchRegisterPair(size, RegisterClass::FloatingPoint);
  e.Append(move, {Reg(f), HomeAt(x, w)});
  e.Append(move, {Reg(g), HomeAt(y, w)});
  bool checked = context.CheckedArithmetic();
  // The divisor is tested before the division. Unchecked, dividing by zero simply yields the IEEE
  // infinity or NaN.
  if (operation == Op::Divide && checked) context.RuntimeFailureIfFloatingDivisorIsZero(g, size, e.Index());
  e.Append(mnemonic, {Reg(f), Reg(g)});
  if (checked) context.RuntimeFailureIfFloatingResultNonFinite(f, size, e.Index());
  e.Append(move, {HomeAt(z, w), Reg(f)});
}

// Flips the sign bit instead of subtracting from zero, because 0 - 0 would give +0 where negation
// must give -0. A finite value stays finite, so there is no check. The mask passes through a
// general register, as SSE registers take no immediates.
void NegateFloat(OperationContext& context, Emission& e, const Home& x, const Home& z, std::int64_t w) {
  bool single = w == 32;
  auto size = static_cast<OperandSize>(w);
  Register r = context.AcquireScratchRegister(kQword, kGeneral);
  auto [f, g] = context.AcquireScratchRegisterPair(size, RegisterClass::FloatingPoint);
  const Mnemonic move = single ? Mnemonic("movss") : Mnemonic("movsd");
  e.Append(move, {Reg(f), HomeAt(x, w)});
  if (single) {
    e.Append("mov", {RegSized(r, 32), Imm(2147483648)});
    e.Append("movd", {Reg(g), RegSized(r, 32)});
    e.Append("xorps", {Reg(f), Reg(g)});
  } else {
    e.Append("movabs", {Reg(r), NewImmediateOperand(elf::Value(std::uint64_t{9223372036854775808ULL}))});
    e.Append("movq", {Reg(g), Reg(r)});
    e.Append("xorpd", {Reg(f), Reg(g)});
  }
  e.Append(move, {HomeAt(z, w), Reg(f)});
}

}  // namespace

// The refusals come before anything is emitted and must not return, since the primitive type is
// used right after. Only signed integers receive the internal labels, for the jumps inside their
// division guards.
void LowerArithmetic(OperationContext& context, Op operation, const TypeDescriptor* type, const qi::Address* first,
                     const qi::Address* second, const qi::Address* result, const Labels& internalLabels,
                     const Labels& labels, std::int64_t index) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  const auto* primitive = PrimitiveOf(type);
  if (!primitive) context.FailDataTypeNotSupportedForArithmeticOperation(type);
  PD kind = primitive->PrimitiveType();
  if (kind == PD::Bool || kind == PD::Unicode) context.FailDataTypeNotSupportedForArithmeticOperation(type);
  Home x = context.ResolveOperandHome(*first);
  Home y = context.ResolveOperandHome(*second);
  Home z = context.ResolveOperandHome(*result);
  std::int64_t w = 8 * type->Size();
  Emission e = OperationFrame(unit, operation, labels, index);
  switch (kind) {
    case PD::Int64:
    case PD::Int32:
    case PD::Int16:
    case PD::Int8:
      ArithmeticIntegerSigned(context, e, operation, x, y, z, w, internalLabels);
      return;
    case PD::Float64:
    case PD::Float32:
      ArithmeticFloat(context, e, type, operation, x, y, z, w);
      return;
    // Whatever was neither refused above nor listed as signed or float is treated as unsigned, so
    // a new primitive kind would land here.
    default:
      ArithmeticIntegerUnsigned(context, e, operation, x, y, z, w);
  }
}

void LowerUnaryArithmetic(OperationContext& context, Op operation, const TypeDescriptor* type,
                          const qi::Address* operand, const qi::Address* result, const Labels& /*internalLabels*/,
                          const Labels& labels, std::int64_t index) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  const auto* primitive = PrimitiveOf(type);
  if (!primitive) context.FailDataTypeNotSupportedForUnaryArithmeticOperation(type);
  Home x = context.ResolveOperandHome(*operand);
  Home z = context.ResolveOperandHome(*result);
  std::int64_t w = 8 * type->Size();
  PD kind = primitive->PrimitiveType();
  switch (operation) {
    case Op::Odd: {
      if (!type->IsIntegral()) context.FailDataTypeNotSupportedForUnaryArithmeticOperation(type);
      Emission e = OperationFrame(unit, operation, labels, index);
      Register a = context.AcquireScratchRegister(kQword, kGeneral);
      LoadExtended(e, a, x, w, false);
      // The low bit does not depend on signedness or width, so -3 is odd however it was extended.
      // The answer is written as one byte, whatever the operand's width.
      e.Append("test", {Reg(a), Imm32(1)});
      e.Append("setnz", {HomeAt(z, 8)});
      return;
    }
    case Op::Negate: {
      bool isSignedInteger = kind == PD::Int64 || kind == PD::Int32 || kind == PD::Int16 || kind == PD::Int8;
      bool isFloat = kind == PD::Float64 || kind == PD::Float32;
      if (!isSignedInteger && !isFloat) context.FailDataTypeNotSupportedForUnaryArithmeticOperation(type);
      Emission e = OperationFrame(unit, operation, labels, index);
      if (isFloat) {
        NegateFloat(context, e, x, z, w);
        return;
      }
      Register a = context.AcquireScratchRegister(kQword, kGeneral);
      LoadExtended(e, a, x, w, true);
      // Negation overflows only for the type's minimum. At 64 bits neg sets the overflow flag for
      // it; an int8 -128 becomes 128 in A and fails the range test.
      e.Append("neg", {Reg(a)});
      if (context.CheckedArithmetic()) {
        if (w == 64) {
          Guard(context, "jno", FailureReason::SignedArithmeticOverflow, index);
        } else {
          context.RuntimeFailureIfSignedResultOutOfRange(a, static_cast<OperandSize>(w),
                                                         FailureReason::SignedArithmeticOverflow, index);
        }
      }
      Store(e, z, a, w);
      return;
    }
    case Op::Not: {
      if (!type->IsIntegral()) context.FailDataTypeNotSupportedForUnaryArithmeticOperation(type);
      Emission e = OperationFrame(unit, operation, labels, index);
      Register a = context.AcquireScratchRegister(kQword, kGeneral);
      LoadExtended(e, a, x, w, false);
      // The immediate is sign-extended to 64 ones, so all of A is inverted and the store keeps w
      // bits: uint8 5 becomes 250.
      e.Append("xor", {Reg(a), Imm32(-1)});
      Store(e, z, a, w);
      return;
    }
    default:
      context.FailUnrecognizedIntermediateCodeOperation(operation);
  }
}

// Adds the offset unscaled, so it counts bytes, and without any overflow check: a negative offset
// moves backwards through ordinary wraparound.
void LowerPointerOffset(OperationContext& context, const TypeDescriptor* pointerType, const TypeDescriptor* offsetType,
                        const std::string& pointer, const std::string& offset, const std::string& destination,
                        const Labels& labels, std::int64_t index) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  Home x = context.ResolveTemporaryHome(pointer);
  Home y = context.ResolveTemporaryHome(offset);
  Home z = context.ResolveTemporaryHome(destination);
  // Both values are loaded at the pointer's width without extension, so an offset of another size
  // would be read wrongly.
  if (!pointerType || !offsetType || offsetType->Size() != pointerType->Size()) {
    context.FailDataTypeNotSupportedForArithmeticOperation(pointerType);
  }
  std::int64_t w = 8 * pointerType->Size();
  auto [p, q] = context.AcquireScratchRegisterPair(static_cast<OperandSize>(w), kGeneral);
  Emission e = OperationFrame(unit, Op::PointerOffset, labels, index);
  e.Append("mov", {Reg(p), HomeAt(x, w)});
  e.Append("mov", {Reg(q), HomeAt(y, w)});
  e.Append("add", {Reg(p), Reg(q)});
  e.Append("mov", {HomeAt(z, w), Reg(p)});
}

}  // namespace holvet::emitter::backend::x86_64
