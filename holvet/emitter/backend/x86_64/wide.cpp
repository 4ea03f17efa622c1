// Wide integers word by word in their frame slots: carry chains for add, subtract and negate,
// the two-word multiply, complement, the comparisons, the conversions to and from 64-bit
// integers, and wide literals. The bits of the top word above the width always hold the sign
// fill (signed) or zero (unsigned), which byte-wise equality relies on.
#include <gmpxx.h>

#include "holvet/emitter/backend/literal_values.h"
#include "holvet/emitter/backend/x86_64/internal.h"
#include "holvet/emitter/backend/x86_64/value_support.h"
#include "holvet/emitter/backend/x86_64/values.h"
#include "holvet/emitter/backend/x86_64/x86_64.h"
#include "ostel/typesystem/comptime.h"

namespace holvet::emitter::backend::x86_64 {
namespace {

namespace ts = ostel::typesystem;
using Op = qi::Operation;
constexpr auto kQword = OperandSize::Qword;
constexpr auto kGeneral = RegisterClass::GeneralPurpose;

// A wide value's place in the frame. Word 0 is the least significant and higher words follow at
// rising addresses, so with Offset -32 word 1 is at -24.
struct Slot {
  std::int64_t Offset;
  Register Base;
  SelectorOperand Word(std::int64_t i) const { return Mem(Base, 64, Offset + 8 * i); }
};
// Wide values are handled in memory only, so the home has to be a stack home.
Slot SlotOf(const Home& home) {
  auto [offset, base] = requireStackHome(home);
  return {offset, base};
}

DirectiveOption Directive(backend::AssemblyCodeUnit& unit, const char* name, std::int64_t index) {
  return SourceLocation(unit, index, elf::Debugger::SourceLine, name);
}

// After the top word's instruction and before its store: brings rax back to the type's form and,
// when checked, fails for a result the width cannot hold.
void FinishTopWordOfChain(OperationContext& context, Emission& e, WideIntegerType type) {
  // For a 100-bit type in two words, bits is 128 and s is 28, so the top word carries 36 bits of
  // value.
  std::int64_t bits = 64 * type->WordCount();
  bool checked = context.CheckedArithmetic();
  FailureReason reason = type->Signed() ? FailureReason::SignedArithmeticOverflow : FailureReason::UnsignedArithmeticWrap;
  if (bits != type->Width()) {
    std::int64_t s = bits - type->Width();
    e.Append("mov", {Reg("rcx"), Reg("rax")});
    e.Append("shl", {Reg("rcx"), Imm32(s)});
    // Shifting up and back rebuilds the fill from the highest bit within the width: copies of the
    // sign for a signed type, zeros for an unsigned one.
    e.Append(type->Signed() ? Mnemonic("sar") : Mnemonic("shr"), {Reg("rcx"), Imm32(s)});
    if (checked) {
      // If rebuilding the fill changed the word, the result did not fit. Adding 1 to the largest
      // 100-bit unsigned value makes the top word 2^36, which the shifts turn into 0, so the
      // branch is not taken and the wrap is reported.
      e.Append("cmp", {Reg("rax"), Reg("rcx")});
      Guard(context, "je", reason, e.Index());
    }
    e.Append("mov", {Reg("rax"), Reg("rcx")});
  } else if (checked) {
    // With no spare bits the flags of the last add or subtract decide: overflow for signed, carry
    // for unsigned. Nothing that changes flags may come between that instruction and this guard.
    Guard(context, type->Signed() ? Mnemonic("jno") : Mnemonic("jae"), reason, e.Index());
  }
}

// Keeps the low 128 bits of the product: x0*y0 in full, plus x0*y1 and x1*y0 added into the upper
// word. x1*y1 would start at bit 128 and is left out. The low bits are the same for signed and
// unsigned operands, so only the final fill depends on signedness.
void TwoWordMultiply(Emission& e, WideIntegerType type, const Slot& x, const Slot& y, const Slot& z) {
  e.Append("mov", {Reg("rax"), x.Word(0)});
  e.Append("mov", {Reg("rcx"), y.Word(0)});
  // The one-operand form leaves the upper half of x0*y0 in rdx, which then collects the upper word
  // until the end.
  e.Append("mul", {Reg("rcx")});
  // The low words of x and y are read again after this store, so z must not share a slot with
  // either operand.
  e.Append("mov", {z.Word(0), Reg("rax")});
  e.Append("mov", {Reg("rax"), x.Word(0)});
  e.Append("mov", {Reg("rcx"), y.Word(1)});
  // The two-operand form leaves rdx alone; another one-operand multiply would overwrite the sum
  // being built there.
  e.Append("imul", {Reg("rax"), Reg("rcx")});
  e.Append("add", {Reg("rdx"), Reg("rax")});
  e.Append("mov", {Reg("rax"), x.Word(1)});
  e.Append("mov", {Reg("rcx"), y.Word(0)});
  e.Append("imul", {Reg("rax"), Reg("rcx")});
  e.Append("add", {Reg("rdx"), Reg("rax")});
  std::int64_t s = 128 - type->Width();
  if (s > 0) {
    e.Append("shl", {Reg("rdx"), Imm32(s)});
    // The sums may have spilled past the width, so the fill is restored without a check; checked
    // products are turned away before this point.
    e.Append(type->Signed() ? Mnemonic("sar") : Mnemonic("shr"), {Reg("rdx"), Imm32(s)});
  }
  e.Append("mov", {z.Word(1), Reg("rdx")});
}

// Gives nullptr for a null type as well as for one that is not wide, so callers can test the
// result alone.
const ts::WideIntegerTypeDescriptor* WideOf(const TypeDescriptor* t) {
  return t && t->IsWideInteger() ? ts::AsInterface<ts::WideIntegerTypeDescriptor>(t) : nullptr;
}
bool Is64BitInteger(const TypeDescriptor* t) { return t && t->IsPrimitive() && t->IsIntegral() && t->Size() == 8; }

}  // namespace

void LowerWideArithmetic(OperationContext& context, Op operation, WideIntegerType type, const std::string& first,
                         const std::string& second, const std::string& result, const Labels& labels,
                         std::int64_t index) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  if (operation != Op::Add && operation != Op::Subtract && operation != Op::Multiply) {
    // No return follows, here or at the other refusals, so the lowering relies on this call not
    // coming back.
    context.FailDataTypeNotSupportedForArithmeticOperation(type);
  }
  // Wider products, and every product that must be checked, are runtime calls the generator plants.
  if (operation == Op::Multiply && (type->WordCount() != 2 || context.CheckedArithmetic())) {
    context.FailDataTypeNotSupportedForArithmeticOperation(type);
  }
  Slot x = SlotOf(context.ResolveTemporaryHome(first));
  Slot y = SlotOf(context.ResolveTemporaryHome(second));
  Slot z = SlotOf(context.ResolveTemporaryHome(result));
  Emission e(unit, labels, Directive(unit, operation == Op::Add ? "add" : operation == Op::Subtract ? "subtract"
                                                                                                      : "multiply",
                                     index),
             index);
  if (operation == Op::Multiply) {
    TwoWordMultiply(e, type, x, y, z);
    return;
  }
  bool add = operation == Op::Add;
  // The carry has to survive from one word to the next. The moves in between leave the flags
  // alone, and FinishTopWordOfChain, which does change them, runs only after the last word.
  for (std::int64_t i = 0; i < type->WordCount(); ++i) {
    e.Append("mov", {Reg("rax"), x.Word(i)});
    e.Append("mov", {Reg("rcx"), y.Word(i)});
    e.Append(i == 0 ? (add ? Mnemonic("add") : Mnemonic("sub")) : (add ? Mnemonic("adc") : Mnemonic("sbb")), {Reg("rax"), Reg("rcx")});
    // Comes before the store, so a failing guard leaves the result's top word unwritten, though
    // the lower words are already stored.
    if (i == type->WordCount() - 1) FinishTopWordOfChain(context, e, type);
    e.Append("mov", {z.Word(i), Reg("rax")});
  }
}

void LowerWideNegate(OperationContext& context, WideIntegerType type, const std::string& operand,
                     const std::string& result, const Labels& labels, std::int64_t index) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  Slot x = SlotOf(context.ResolveTemporaryHome(operand));
  Slot z = SlotOf(context.ResolveTemporaryHome(result));
  Emission e(unit, labels, Directive(unit, "negate", index), index);
  for (std::int64_t i = 0; i < type->WordCount(); ++i) {
    // A mov and not the shorter xor, which would clear the borrow that the next sbb needs.
    e.Append("mov", {Reg("rax"), Imm32(0)});
    e.Append("mov", {Reg("rcx"), x.Word(i)});
    e.Append(i == 0 ? Mnemonic("sub") : Mnemonic("sbb"), {Reg("rax"), Reg("rcx")});
    if (i == type->WordCount() - 1) FinishTopWordOfChain(context, e, type);
    e.Append("mov", {z.Word(i), Reg("rax")});
  }
}

void LowerWideComplement(OperationContext& context, WideIntegerType type, const std::string& operand,
                         const std::string& result, const Labels& labels, std::int64_t index) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  Slot x = SlotOf(context.ResolveTemporaryHome(operand));
  Slot z = SlotOf(context.ResolveTemporaryHome(result));
  Emission e(unit, labels, Directive(unit, "not", index), index);
  std::int64_t s = 64 * type->WordCount() - type->Width();
  for (std::int64_t i = 0; i < type->WordCount(); ++i) {
    e.Append("mov", {Reg("rax"), x.Word(i)});
    // The immediate is sign-extended to 64 bits, so all bits flip. For a signed type that also
    // turns the old sign fill into the correct new one.
    e.Append("xor", {Reg("rax"), Imm32(-1)});
    // Flipping an unsigned top word turns its zero fill into ones, so the bits above the width are
    // cleared again.
    if (i == type->WordCount() - 1 && !type->Signed() && s > 0) {
      e.Append("shl", {Reg("rax"), Imm32(s)});
      e.Append("shr", {Reg("rax"), Imm32(s)});
    }
    e.Append("mov", {z.Word(i), Reg("rax")});
  }
}

void LowerWideComparison(OperationContext& context, Op operation, WideIntegerType type, const std::string& first,
                         const std::string& second, const std::string& result, const Labels& labels,
                         std::int64_t index) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  // The range test depends on the comparison operations being adjacent in the enumeration, from
  // Equal to GreaterEqual.
  if (operation < Op::Equal || operation > Op::GreaterEqual) context.FailUnrecognizedIntermediateCodeOperation(operation);
  Home xh = context.ResolveTemporaryHome(first);
  Home yh = context.ResolveTemporaryHome(second);
  Home zh = context.ResolveTemporaryHome(result);
  Slot x = SlotOf(xh);
  Slot y = SlotOf(yh);
  SelectorOperand z = HomeOperand(zh, OperandSize::Byte);
  Emission e(unit, labels, Directive(unit, qi::String(operation).c_str(), index), index);
  if (operation == Op::Equal || operation == Op::NotEqual) {
    e.Append("lea", {Reg("rsi"), Mem(x.Base, 64, x.Offset)});
    e.Append("lea", {Reg("rdi"), Mem(y.Base, 64, y.Offset)});
    // cmpsb compares all of the type's bytes, including fill bits. The count must not be zero, or
    // the flags read by sete would be left over from earlier code.
    e.Append("mov", {Reg("rcx"), Imm32(type->Size())});
    e.Append("cld");
    e.AppendPrefixed("repe", "cmpsb");
    e.Append(operation == Op::Equal ? Mnemonic("sete") : Mnemonic("setne"), {z});
    return;
  }
  // After the chain the zero flag describes only the last word, so conditions that need it, such
  // as setle or setg, cannot be used. Swapping the operands avoids them: x <= y becomes y >= x,
  // and x > y becomes y < x.
  bool swap = operation == Op::LessEqual || operation == Op::Greater;
  const Slot& p = swap ? y : x;
  const Slot& q = swap ? x : y;
  for (std::int64_t i = 0; i < type->WordCount(); ++i) {
    e.Append("mov", {Reg("rax"), p.Word(i)});
    e.Append("mov", {Reg("rcx"), q.Word(i)});
    // Works as a full subtraction whose difference is dropped; the borrow passes upward, and the
    // top word's flags then order the whole values.
    e.Append(i == 0 ? Mnemonic("cmp") : Mnemonic("sbb"), {Reg("rax"), Reg("rcx")});
  }
  bool strict = operation == Op::Less || operation == Op::Greater;
  // Strict comparisons ask whether p - q went below zero, the others whether it did not, with
  // signed or unsigned conditions to match the type.
  e.Append(strict ? (type->Signed() ? Mnemonic("setl") : Mnemonic("setb")) : (type->Signed() ? Mnemonic("setge") : Mnemonic("setae")), {z});
}

void LowerWideCast(OperationContext& context, const TypeDescriptor* from, const TypeDescriptor* to,
                   const std::string& source, const std::string& destination, const Labels& labels,
                   std::int64_t index) {
  backend::AssemblyCodeUnit& unit = context.AssemblyCodeUnit();
  const auto* s = WideOf(from);
  const auto* t = WideOf(to);
  // Between two wide types only copy and extend is exact: the same signedness and a target at
  // least as wide.
  bool wideToWide = s && t && s->Signed() == t->Signed() && t->Width() >= s->Width();
  bool toWide = !s && t && Is64BitInteger(from);
  bool fromWide = s && !t && Is64BitInteger(to);
  if (!wideToWide && !toWide && !fromWide) context.FailDataTypesNotSupportedForConversionOperation(from, to);
  Home xh = context.ResolveTemporaryHome(source);
  Home zh = context.ResolveTemporaryHome(destination);
  DirectiveOption directive = Directive(unit, "cast", index);
  if (wideToWide) {
    Slot x = SlotOf(xh);
    Slot z = SlotOf(zh);
    Emission e(unit, labels, std::move(directive), index);
    for (std::int64_t i = 0; i < s->WordCount(); ++i) {
      e.Append("mov", {Reg("rax"), x.Word(i)});
      e.Append("mov", {z.Word(i), Reg("rax")});
    }
    // rax still holds the source's top word here, so its sign bit yields the fill for the added
    // words. With equal word counts the copied top word already carries the right fill.
    if (t->WordCount() > s->WordCount()) {
      if (s->Signed()) {
        e.Append("sar", {Reg("rax"), Imm32(63)});
      } else {
        e.Append("mov", {Reg("rax"), Imm32(0)});
      }
      for (std::int64_t i = s->WordCount(); i < t->WordCount(); ++i) e.Append("mov", {z.Word(i), Reg("rax")});
    }
    return;
  }
  if (toWide) {
    Slot z = SlotOf(zh);
    bool sourceSigned = from->IsSigned();
    Emission e(unit, labels, std::move(directive), index);
    e.Append("mov", {Reg("rax"), HomeOperand(xh, kQword)});
    // Only a negative source can be out of range here. test clears the overflow flag, so jge
    // passes for zero and above.
    if (sourceSigned && !t->Signed() && context.CheckedCasts()) {
      e.Append("test", {Reg("rax"), Reg("rax")});
      Guard(context, "jge", FailureReason::CastOutOfRange, index);
    }
    e.Append("mov", {Reg("rcx"), Reg("rax")});
    if (sourceSigned) {
      e.Append("sar", {Reg("rcx"), Imm32(63)});
    } else {
      e.Append("mov", {Reg("rcx"), Imm32(0)});
    }
    e.Append("mov", {z.Word(0), Reg("rax")});
    std::int64_t top = t->WordCount() - 1;
    std::int64_t unused = 64 * t->WordCount() - t->Width();
    // The middle words take the full fill; only the top word may have to be cut to the width.
    for (std::int64_t i = 1; i < top; ++i) e.Append("mov", {z.Word(i), Reg("rcx")});
    if (top >= 1) {
      // An unchecked negative source into an unsigned target keeps the type's form: the fill
      // stops at the width.
      if (sourceSigned && !t->Signed() && unused > 0) {
        // For -1 into a 100-bit unsigned target, unused is 28 and the top word becomes 2^36 - 1,
        // so the stored value is 2^100 - 1.
        e.Append("shl", {Reg("rcx"), Imm32(unused)});
        e.Append("shr", {Reg("rcx"), Imm32(unused)});
      }
      e.Append("mov", {z.Word(top), Reg("rcx")});
    }
    return;
  }
  Slot x = SlotOf(xh);
  Emission e(unit, labels, std::move(directive), index);
  e.Append("mov", {Reg("rax"), x.Word(0)});
  if (context.CheckedCasts()) {
    // rax holds the low word and rcx is needed for each upper word, so g and h have to be
    // registers other than these two.
    auto [g, h] = context.AcquireScratchRegisterPair(kQword, kGeneral);
    // Every upper word must be the fill the low word implies: its sign for a signed source into a
    // signed target, zero otherwise. An unsigned source is never negative, so into a signed target
    // its low word must read non-negative too (uint[128] 2^128 - 1 is not -1).
    if (to->IsSigned() && s->Signed()) {
      // For the signed value 2^63 into int64, the low word reads negative and g becomes all ones
      // while the upper word is 0. They differ, so the cast fails.
      e.Append("mov", {Reg(g), Reg("rax")});
      e.Append("sar", {Reg(g), Imm32(63)});
    } else {
      e.Append("mov", {Reg(g), Imm32(0)});
    }
    if (to->IsSigned() && !s->Signed()) {
      e.Append("test", {Reg("rax"), Reg("rax")});
      Guard(context, "jge", FailureReason::CastOutOfRange, index);
    }
    // h collects the differences of all upper words, so one guard after the loop covers any word
    // count. It ends at zero only if every word equals the fill.
    e.Append("mov", {Reg(h), Imm32(0)});
    for (std::int64_t i = 1; i < s->WordCount(); ++i) {
      e.Append("mov", {Reg("rcx"), x.Word(i)});
      e.Append("xor", {Reg("rcx"), Reg(g)});
      e.Append("or", {Reg(h), Reg("rcx")});
    }
    e.Append("test", {Reg(h), Reg(h)});
    Guard(context, "je", FailureReason::CastOutOfRange, index);
  }
  // Without checked casts this simply keeps the low 64 bits.
  e.Append("mov", {HomeOperand(zh, kQword), Reg("rax")});
}

void LowerWideIntegerLiteral(LiteralContext& context, const TypeDescriptor* type, const qi::Value& value,
                             const Home& home, const Labels& labels, const DirectiveOption& directive,
                             std::int64_t index) {
  const auto* wide = WideOf(type);
  const std::optional<mpz_class> integer = backend::LiteralWideInteger(value);
  // The tests run in this order because the last one dereferences both earlier results. The words
  // below are built only for a value that fits the type.
  if (!wide || !integer || !ts::ComptimeIntegerFitsWideInteger(&*integer, wide)) {
    context.FailLiteralValueNotRepresentableForCopyLiteralOperation(value, type);
  }
  Slot z = SlotOf(home);
  std::vector<std::uint64_t> words = ts::ComptimeIntegerWords(&*integer, wide);
  Emission e(context.AssemblyCodeUnit(), labels, directive, index);
  for (std::size_t i = 0; i < words.size(); ++i) {
    Register s = context.AcquireScratchRegister(kQword, kGeneral);
    // x86-64 cannot store a 64-bit immediate directly to memory, so each word passes through a
    // scratch register, which is free again after the store.
    e.Append("movabs", {Reg(s), NewImmediateOperand(elf::Value(words[i]))});
    e.Append("mov", {z.Word(static_cast<std::int64_t>(i)), Reg(s)});
  }
}

}  // namespace holvet::emitter::backend::x86_64
