// Comparisons that store a boolean byte: integers compared at 64 bits after extension, floats
// with unordered results reading as false (notEqual as true), strings by length and then through
// the runtime's content compare, sets and bitsets byte by byte.
#include "holvet/emitter/backend/x86_64/internal.h"
#include "holvet/emitter/backend/x86_64/value_support.h"
#include "holvet/emitter/backend/x86_64/values.h"
#include "holvet/emitter/backend/x86_64/x86_64.h"
#include "ostel/platform/runtime.h"

namespace holvet::emitter::backend::x86_64 {
namespace {

namespace ts = ostel::typesystem;
using PD = ts::PrimitiveDataType;
using Op = qi::Operation;

constexpr auto kQword = OperandSize::Qword;
constexpr auto kGeneral = RegisterClass::GeneralPurpose;


// Picks the instruction that turns the flags into a byte. Signed and unsigned orderings read
// different flags: 0xFF against 1 in a byte is less when read as -1 and greater when read as 255.
// The default case stands for greaterEqual, which holds because LowerComparison has already
// refused anything outside the six comparisons.
Mnemonic SetInstruction(Op operation, bool isSigned) {
  switch (operation) {
    case Op::Equal:
      return "sete";
    case Op::NotEqual:
      return "setne";
    case Op::Less:
      return isSigned ? Mnemonic("setl") : Mnemonic("setb");
    case Op::LessEqual:
      return isSigned ? Mnemonic("setle") : Mnemonic("setbe");
    case Op::Greater:
      return isSigned ? Mnemonic("setg") : Mnemonic("seta");
    default:
      return isSigned ? Mnemonic("setge") : Mnemonic("setae");
  }
}

// Widening both operands by their own signedness lets a single 64-bit compare serve every integer
// width.
void ComparisonInteger(OperationContext& context, Emission& e, Op operation, const Home& x, const Home& y,
                       const Home& z, std::int64_t w, bool isSigned) {
  auto [s1, s2] = context.AcquireScratchRegisterPair(kQword, kGeneral);
  LoadExtended(e, s1, x, w, isSigned);
  LoadExtended(e, s2, y, w, isSigned);
  e.Append("cmp", {Reg(s1), Reg(s2)});
  // Reads the flags of the compare just above, so nothing that changes flags may come between the
  // two.
  e.Append(SetInstruction(operation, isSigned), {HomeAt(z, 8)});
}

// Loads both operands, compares them once and derives the byte from the flags. A NaN on either
// side sets the zero, parity and carry flags together, and the choice of instructions below
// follows from that.
void ComparisonFloat(OperationContext& context, Emission& e, Op operation, const Home& x, const Home& y,
                     const Home& z, std::int64_t w) {
  bool single = w == 32;
  auto [f1, f2] = context.AcquireScratchRegisterPair(static_cast<OperandSize>(w), RegisterClass::FloatingPoint);
  const Mnemonic move = single ? Mnemonic("movss") : Mnemonic("movsd");
  const Mnemonic compare = single ? Mnemonic("ucomiss") : Mnemonic("ucomisd");
  e.Append(move, {Reg(f1), HomeAt(x, w)});
  e.Append(move, {Reg(f2), HomeAt(y, w)});
  // Swapping less and lessEqual leaves only above and above-or-equal to ask, which an unordered
  // pair never satisfies.
  if (operation == Op::Less || operation == Op::LessEqual) {
    e.Append(compare, {Reg(f2), Reg(f1)});
  } else {
    e.Append(compare, {Reg(f1), Reg(f2)});
  }
  switch (operation) {
    case Op::Equal:
    case Op::NotEqual: {
      // The zero flag alone cannot tell equal from unordered, so a second byte holds the parity
      // answer. For NaN against NaN, equal computes 1 and 0 = 0, and notEqual computes 0 or 1 = 1.
      Register t = Sized(context.AcquireScratchRegister(kQword, kGeneral), 8);
      bool equal = operation == Op::Equal;
      e.Append(equal ? Mnemonic("sete") : Mnemonic("setne"), {HomeAt(z, 8)});
      e.Append(equal ? Mnemonic("setnp") : Mnemonic("setp"), {Reg(t)});
      // Must follow both set instructions, because and and or overwrite the flags they read.
      e.Append(equal ? Mnemonic("and") : Mnemonic("or"), {HomeAt(z, 8), Reg(t)});
      return;
    }
    case Op::Less:
    case Op::Greater:
      // For 1 < 2 the swapped compare asks whether 2 is above 1, which gives 1.
      e.Append("seta", {HomeAt(z, 8)});
      return;
    default:
      e.Append("setae", {HomeAt(z, 8)});
  }
}

// Both operands must live on the stack, since length and data pointer are read as separate fields
// at offsets from the home.
void ComparisonString(OperationContext& context, Emission& e, Op operation, const Home& x, const Home& y,
                      const Home& z, const Labels& internal) {
  auto [xOffset, xBase] = requireStackHome(x);
  auto [yOffset, yBase] = requireStackHome(y);
  StringFields fields = StringFieldsOf(context.TypeRegistry());
  auto [s1, s2] = context.AcquireScratchRegisterPair(kQword, kGeneral);
  backend::AssemblyCodeUnit& unit = e.Unit();
  std::string l0 = InternalLabel(unit, internal, 0);
  std::string l1 = InternalLabel(unit, internal, 1);
  Register lengthX = Sized(s1, fields.LengthBits);
  Register lengthY = Sized(s2, fields.LengthBits);
  e.Append("mov", {Reg(lengthX), Mem(xBase, fields.LengthBits, xOffset + fields.LengthOffset)});
  e.Append("mov", {Reg(lengthY), Mem(yBase, fields.LengthBits, yOffset + fields.LengthOffset)});
  // Compares whole registers even if the length field is 32 bits wide; a 32-bit load clears the
  // upper half, so no stale bits take part.
  e.Append("cmp", {Reg(s1), Reg(s2)});
  // Skips the call when the lengths differ, so the runtime only sees strings of one common length.
  e.AppendToFreshLabel("jne", l0);
  e.Append("mov", {RegSized(Named("rdi"), fields.DataBits), Mem(xBase, fields.DataBits, xOffset + fields.DataOffset)});
  e.Append("mov", {RegSized(Named("rsi"), fields.DataBits), Mem(yBase, fields.DataBits, yOffset + fields.DataOffset)});
  // Either length would do, as they are equal here. s1 has to keep its value through the two
  // pointer loads above.
  e.Append("mov", {Reg("rdx"), Reg(s1)});
  e.AppendToFreshLabel("call",
                       std::string(ostel::platform::GetRuntimeLabel(ostel::platform::RuntimeFunction::StringCompare)));
  bool equal = operation == Op::Equal;
  // The runtime answers 1 for equal contents, so notEqual flips the low bit. This relies on the
  // answer being exactly 0 or 1.
  if (!equal) e.Append("xor", {Reg("eax"), Imm32(1)});
  e.Append("mov", {HomeAt(z, 8), Reg("al")});
  e.AppendToFreshLabel("jmp", l1);
  // Strings of different lengths are never equal.
  e.AppendLabelled("mov", l0, {HomeAt(z, 8), Imm32(equal ? 0 : 1)});
  // Gives the end label an instruction to stand on, where both paths meet.
  e.AppendLabelled("nop", l1);
}

void ComparisonSet(OperationContext& context, Emission& e, Op operation, const TypeDescriptor* type, const Home& x,
                   const Home& y, const Home& z) {
  std::int64_t size = type->Size();
  bool equal = operation == Op::Equal;
  // Two empty sets are equal. The case cannot go through the loop below: with a count of zero
  // cmpsb never runs and leaves the flags as they were, so the result would be arbitrary.
  if (size == 0) {
    e.Append("mov", {HomeAt(z, 8), Imm32(equal ? 1 : 0)});
    return;
  }
  if (size < 0) context.FailInvalidSetByteSizeForComparisonOperation(size);
  auto [xOffset, xBase] = requireStackHome(x);
  auto [yOffset, yBase] = requireStackHome(y);
  e.Append("lea", {Reg("rsi"), Mem(xBase, 64, xOffset)});
  e.Append("lea", {Reg("rdi"), Mem(yBase, 64, yOffset)});
  e.Append("mov", {Reg("rcx"), Imm32(size)});
  // cmpsb walks in the direction given by the direction flag, and the addresses point at the first
  // byte, so it has to go upwards.
  e.Append("cld");
  // Stops at the first differing byte or when rcx reaches zero. Either way the zero flag tells
  // whether the last pair matched, and thus whether all did.
  e.AppendPrefixed("repe", "cmpsb");
  e.Append(equal ? Mnemonic("sete") : Mnemonic("setne"), {HomeAt(z, 8)});
}

}  // namespace

// Checks the operation and type, finds the three homes and hands over to the routine for the type.
// Strings, sets and bitsets accept only equal and notEqual.
void LowerComparison(OperationContext& context, Op operation, const TypeDescriptor* type, const qi::Address* first,
                     const qi::Address* second, const qi::Address* result, const Labels& internalLabels,
                     const Labels& labels, std::int64_t index) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  // The range test depends on the six comparisons being adjacent in the enumeration, from Equal to
  // GreaterEqual.
  if (operation < Op::Equal || operation > Op::GreaterEqual) context.FailUnrecognizedIntermediateCodeOperation(operation);
  if (!type) context.FailDataTypeNotSupportedForComparisonOperation(type);
  Home x = context.ResolveOperandHome(*first);
  Home y = context.ResolveOperandHome(*second);
  Home z = context.ResolveOperandHome(*result);
  bool ordering = operation != Op::Equal && operation != Op::NotEqual;
  if (type->IsBuiltInString()) {
    // Refused before the frame is opened, so no instruction is emitted for an ordering of strings.
    if (ordering) context.FailComparisonOperationNotSupportedForDataType(operation, type);
    Emission e = OperationFrame(unit, operation, labels, index);
    ComparisonString(context, e, operation, x, y, z, internalLabels);
    return;
  }
  if (type->IsSet() || type->IsBitset()) {
    if (ordering) context.FailComparisonOperationNotSupportedForDataType(operation, type);
    Emission e = OperationFrame(unit, operation, labels, index);
    ComparisonSet(context, e, operation, type, x, y, z);
    return;
  }
  const auto* primitive = PrimitiveOf(type);
  if (!primitive) context.FailDataTypeNotSupportedForComparisonOperation(type);
  // Size counts bytes, while the loads take a width in bits.
  std::int64_t w = 8 * type->Size();
  Emission e = OperationFrame(unit, operation, labels, index);
  switch (primitive->PrimitiveType()) {
    case PD::Int64:
    case PD::Int32:
    case PD::Int16:
    case PD::Int8:
    case PD::Unicode:
      ComparisonInteger(context, e, operation, x, y, z, w, true);
      return;
    case PD::Float64:
    case PD::Float32:
      ComparisonFloat(context, e, operation, x, y, z, w);
      return;
    // Primitives not listed above, the unsigned integers among them, are compared as unsigned.
    default:
      ComparisonInteger(context, e, operation, x, y, z, w, false);
  }
}

}  // namespace holvet::emitter::backend::x86_64
