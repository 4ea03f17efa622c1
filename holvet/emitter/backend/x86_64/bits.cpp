// Element e of a bit sequence is bit e - LowerBound, counted from the least significant bit of the
// first 64-bit word. Every element operation checks the element number against the sequence's
// element count (unsigned, so a negative number is outside too) before it touches a word.
#include "holvet/emitter/backend/x86_64/bits.h"

#include "holvet/emitter/backend/x86_64/internal.h"
#include "holvet/emitter/backend/x86_64/x86_64.h"
#include "ostel/typesystem/descriptor.h"

namespace holvet::emitter::backend::x86_64 {

namespace {

// Emits the x86-64 instructions that clear a bit sequence, set one element or a range, test an
// element and store a boolean into one. The element operations share a path: the sequence's
// address and the zero-based element number go into two scratch registers, the number is compared
// with the element count, and then rdx receives the word's address and rsi a one-bit mask. Other
// registers are used by name, so the scratch pair must not overlap rax, rcx, rdx, rsi or rdi, and
// the order of the helper calls matters.
struct Pair {
  Register S1, S2;
};

// The backend's scratch supplier marks nothing as taken and would hand out the same registers
// again, so a lowering asks once and keeps both.
Pair AcquirePair(BitSequenceContext& context) {
  auto [s1, s2] = context.AcquireScratchRegisterPair(OperandSize::Qword, RegisterClass::GeneralPurpose);
  return {s1, s2};
}

// The element's type, as the context knows the temporary; the element operations are not handed it.
const TypeDescriptor* TemporaryType(BitSequenceContext& context, const std::string& name,
                                    const TypeDescriptor* fallback) {
  // The type decides how the element is read: taken as the int64 fallback, a one-byte enum slot
  // would be read together with its neighbours.
  if (auto* full = ContextAs<Context>(context)) {
    if (const TypeDescriptor* type = full->TemporaryDataType(name); type && !type->IsUnknown()) return type;
  }
  return fallback;
}

const TypeDescriptor* Int64(BitSequenceContext& context) { return context.TypeRegistry().BuiltInDataType("int64"); }

// The zero-based element number in `into`.
void ElementNumber(BitSequenceContext& context, BitSequenceType type, const TypeDescriptor* elementType,
                   const std::string& element, const Register& into, std::int64_t index) {
  // For 10..200, element 12 becomes number 2. Element 9 becomes -1, which an unsigned comparison
  // sees as a huge number.
  context.LoadArrayIndexToRegister(elementType, context.ResolveTemporaryHome(element), into, index);
  context.NormalizeArrayIndexLowerBound(into, type->LowerBound(), index);
}

// cmp N, <element count>: below holds for an element inside the sequence. rdx is free here.
void CompareWithCount(Emission& e, BitSequenceType type, const Register& number) {
  // Both bounds belong to the sequence, so 10..200 has 191 elements, numbered 0 to 190.
  std::int64_t count = type->UpperBound() - type->LowerBound() + 1;
  if (FitsImmediate32(count)) {
    e.Append("cmp", {Reg(number), Imm32(count)});
  } else {
    e.Append("mov", {Reg("rdx"), Imm(count)});
    e.Append("cmp", {Reg(number), Reg("rdx")});
  }
}

void GuardInside(BitSequenceContext& context, Emission& e, BitSequenceType type, const Register& number) {
  // The guard reads the flags of this comparison, so nothing that changes flags may come between
  // them. jb names the condition that must hold; the emitted jump is its inverse, jae, to the
  // failure path.
  CompareWithCount(e, type, number);
  context.RuntimeFailureIfConditionNotMet(GuardBranchName("jb"), FailureReason::IndexOutOfRange, e.Index());
}

// rdx: the address of the word holding bit N; rsi: the mask of that bit; rcx clobbered.
void WordAddressAndMask(Emission& e, const Register& base, const Register& number) {
  // For number 70 the mask is 1 << (70 & 63) = 1 << 6, and the word lies (70 >> 6) * 8 = 8 bytes
  // past the base. The base is added last, so it must not be in rdx, rcx or rsi.
  e.Append("mov", {Reg("rdx"), Reg(number)});
  e.Append("mov", {Reg("rcx"), Reg("rdx")});
  e.Append("and", {Reg("rcx"), Imm8(63)});
  e.Append("mov", {Reg("rsi"), Imm8(1)});
  e.Append("shl", {Reg("rsi"), Reg("cl")});
  e.Append("shr", {Reg("rdx"), Imm8(6)});
  e.Append("imul", {Reg("rdx"), Reg("rdx"), Imm32(8)});
  e.Append("add", {Reg("rdx"), Reg(base)});
}

void OrMaskIntoWord(Emission& e) {
  e.Append("mov", {Reg("rdi"), Mem("rdx", 64, 0)});
  e.Append("or", {Reg("rdi"), Reg("rsi")});
  e.Append("mov", {Mem("rdx", 64, 0), Reg("rdi")});
}

std::string NewLabel(BitSequenceContext& context, const char* prefix) {
  return prefix + std::to_string(context.AssemblyCodeUnit().NextLabelSequence());
}

}  // namespace

void LowerBitClearAll(BitSequenceContext& context, BitSequenceType type, const std::string& target,
                      const Labels& labels, std::int64_t index) {
  auto [offset, base] = requireStackHome(context.ResolveTemporaryHome(target));
  std::int64_t size = type->Size();
  // An empty sequence emits nothing, not even its labels, since BeginOperation has not run yet.
  if (size == 0) return;
  // Clearing goes by whole words: with 12 bytes, size / 8 would give 1 and leave four bytes as
  // they were.
  if (size < 0 || size % 8 != 0) context.FailInvalidBitSequenceByteSize(size, type);
  Emission e = BeginOperation(context, "bitClearAll", labels, index);
  std::int64_t words = size / 8;
  if (words <= 8) {
    for (std::int64_t w = 0; w < words; ++w) e.Append("mov", {Mem(base, 64, offset + 8 * w), Imm32(0)});
    return;
  }
  Pair s = AcquirePair(context);
  e.Append("lea", {Reg(s.S1), Address(base, offset)});
  e.Append("mov", {Reg(s.S2), Imm32(words)});
  std::string loop = NewLabel(context, "bit.clear.loop.");
  e.AppendLabelled("mov", loop, {Mem(s.S1, 64, 0), Imm32(0)});
  e.Append("add", {Reg(s.S1), Imm8(8)});
  // The subtraction comes last because jne reads its flags. The count starts at nine or more, so
  // the body may run before the first check.
  e.Append("sub", {Reg(s.S2), Imm8(1)});
  e.AppendToFreshLabel("jne", loop);
}

void LowerBitSetOne(BitSequenceContext& context, BitSequenceType type, const std::string& target,
                    const std::string& element, const Labels& labels, std::int64_t index) {
  Emission e = BeginOperation(context, "bitSetOne", labels, index);
  auto [offset, base] = requireStackHome(context.ResolveTemporaryHome(target));
  Pair s = AcquirePair(context);
  e.Append("lea", {Reg(s.S1), Address(base, offset)});
  ElementNumber(context, type, TemporaryType(context, element, Int64(context)), element, s.S2, index);
  GuardInside(context, e, type, s.S2);
  WordAddressAndMask(e, s.S1, s.S2);
  OrMaskIntoWord(e);
}

void LowerBitSetRange(BitSequenceContext& context, BitSequenceType type, const std::string& target,
                      const TypeDescriptor* lowerType, const std::string& lower, const TypeDescriptor* upperType,
                      const std::string& upper, const Labels& internalLabels, const Labels& labels,
                      std::int64_t index) {
  const std::string& loop = internalLabels.at(0);
  const std::string& end = internalLabels.at(1);
  Emission e = BeginOperation(context, "bitSetRange", labels, index);
  auto [offset, base] = requireStackHome(context.ResolveTemporaryHome(target));
  Pair s = AcquirePair(context);
  e.Append("lea", {Reg(s.S1), Address(base, offset)});
  ElementNumber(context, type, lowerType, lower, s.S2, index);
  // Parks the lower number in rax so that S2 can take the upper one; loading the upper bound must
  // leave rax alone.
  e.Append("mov", {Reg("rax"), Reg(s.S2)});
  ElementNumber(context, type, upperType, upper, s.S2, index);
  // The comparison is signed because a number below the lower bound is negative here. In 10..200
  // the range 5..3 gives -5 and -7 and jumps past the guards, so an empty range does not fail even
  // outside the bounds.
  e.Append("cmp", {Reg("rax"), Reg(s.S2)});
  e.AppendToFreshLabel("jg", end);
  // A non-empty range lies inside when both of its ends do.
  GuardInside(context, e, type, Named("rax"));
  // Both guards run before the loop: 150..250 gives 140 and 240, and 240 fails against 191 before
  // a bit is set.
  GuardInside(context, e, type, s.S2);
  e.AppendLabelled("mov", loop, {Reg("rdx"), Reg("rax")});
  WordAddressAndMask(e, s.S1, Named("rax"));
  OrMaskIntoWord(e);
  // The two helpers write only rcx, rdx, rsi and rdi, so the counter in rax and the limit in S2
  // survive each pass. jle includes the upper element.
  e.Append("add", {Reg("rax"), Imm8(1)});
  e.Append("cmp", {Reg("rax"), Reg(s.S2)});
  e.AppendToFreshLabel("jle", loop);
  e.AppendLabelled("nop", end);
}

void LowerBitTestOne(BitSequenceContext& context, BitSequenceType type, const std::string& set,
                     const std::string& element, const std::string& result, const Labels& labels,
                     std::int64_t index) {
  Emission e = BeginOperation(context, "bitTestOne", labels, index);
  auto [offset, base] = requireStackHome(context.ResolveTemporaryHome(set));
  Home hr = context.ResolveTemporaryHome(result);
  Pair s = AcquirePair(context);
  e.Append("lea", {Reg(s.S1), Address(base, offset)});
  ElementNumber(context, type, TemporaryType(context, element, Int64(context)), element, s.S2, index);
  // An element outside the sequence is not in it: rdi stays 0 and no word is read.
  std::string outside = NewLabel(context, "bit.test.outside.");
  // Writing edi also clears the upper half of rdi. It has to happen before the jump to the outside
  // label, which skips the load.
  e.Append("mov", {Reg("edi"), Imm32(0)});
  CompareWithCount(e, type, s.S2);
  e.AppendToFreshLabel("jae", outside);
  WordAddressAndMask(e, s.S1, s.S2);
  e.Append("mov", {Reg("rdi"), Mem("rdx", 64, 0)});
  e.Append("and", {Reg("rdi"), Reg("rsi")});
  e.AppendLabelled("test", outside, {Reg("rdi"), Reg("rdi")});
  e.Append("setnz", {HomeOperand(hr, OperandSize::Byte)});
}

void LowerBitStoreOne(BitSequenceContext& context, BitSequenceType type, const std::string& target,
                      const std::string& element, const std::string& value, const Labels& labels,
                      std::int64_t index) {
  Emission e = BeginOperation(context, "bitStoreOne", labels, index);
  Home hp = context.ResolveTemporaryHome(target);
  Pair s = AcquirePair(context);
  // The target's home holds the sequence's address, so it is loaded with mov; the other operations
  // take the address of the home itself with lea.
  e.Append("mov", {Reg(s.S1), HomeOperand(hp, OperandSize::Qword)});
  ElementNumber(context, type, TemporaryType(context, element, Int64(context)), element, s.S2, index);
  GuardInside(context, e, type, s.S2);
  WordAddressAndMask(e, s.S1, s.S2);
  const TypeDescriptor* boolean = context.TypeRegistry().BuiltInDataType("bool");
  // The element number is no longer needed once rdx and rsi are set, so its register takes the
  // value. This load must leave both of them intact.
  context.LoadArrayIndexToRegister(TemporaryType(context, value, boolean), context.ResolveTemporaryHome(value), s.S2,
                                   index);
  // rdi ^ ((rdi ^ -v) & mask) changes only the masked bit, to v.
  e.Append("mov", {Reg("rdi"), Mem("rdx", 64, 0)});
  // The value must be 0 or 1, so that negation gives all zeros or all ones. With word 4, mask 2
  // and value 1, (-1 ^ 4) & 2 = 2 and 4 ^ 2 = 6; with word 6 and value 0, (0 ^ 6) & 2 = 2 and 6 ^
  // 2 = 4.
  e.Append("neg", {Reg(s.S2)});
  e.Append("xor", {Reg(s.S2), Reg("rdi")});
  e.Append("and", {Reg(s.S2), Reg("rsi")});
  e.Append("xor", {Reg("rdi"), Reg(s.S2)});
  e.Append("mov", {Mem("rdx", 64, 0), Reg("rdi")});
}

}  // namespace holvet::emitter::backend::x86_64
