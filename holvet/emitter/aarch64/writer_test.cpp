/*
 * Compares, character for character, the assembler text of AArch64 instructions and operands with
 * what is expected, and checks the refusals of operands that have no text. Small builders wrap the
 * model's factories so that a table row reads much like the instruction it makes. Whole
 * instructions are rendered through String() or AppendFormattedInstruction, single operands
 * through formatOperand. Fatal refusals are caught by Catch, which hands back their code and text,
 * while the error for a misplaced directive is an ordinary return value.
 */
#include <gtest/gtest.h>

#include "holvet/emitter/aarch64/failures.h"
#include "holvet/emitter/aarch64/test_support.h"
#include "holvet/emitter/aarch64/writer.h"

namespace holvet::emitter::aarch64 {
namespace {

using testing::Catch;
using Op = OperationCode;
using R = Register;
using S = OperandSize;
using Rel = elf::Relocation;

OperandPtr Reg(R r) { return NewRegisterOperand(r); }
// The argument keeps its C++ type on the way to elf::Value, which is why rows spell out
// std::int32_t{-8} or std::uint64_t{...}: each width, sign and bool is tried as itself.
template <class T>
OperandPtr Imm(T v) {
  return NewImmediateOperand(elf::Value(v));
}
// Also carries operand text that is no symbol: the condition "lt" of a csel and the "lsl #16" of a
// movk pass through as labels without a relocation and print unchanged.
OperandPtr Lab(const char* text, Rel relocation = Rel::None) { return NewRelocatedLabelOperand(text, relocation); }

// No labels and no directives, so the rendered text is the instruction line alone.
InstructionPtr I(Op op, OperandList operands = {}) { return NewInstruction(op, {}, -1, std::move(operands)); }

DirectivePtr Share(elf::Directive d) { return std::make_shared<elf::Directive>(std::move(d)); }

// The mnemonic is padded to 11 columns and followed by one space, after an indent of two. The
// padding stays when there are no operands, so "ret" ends in nine spaces.
TEST(Writer, RendersInstructionLines) {
  struct Case {
    InstructionPtr instruction;
    const char* text;
  };
  std::vector<Case> cases;
  auto add = [&cases](InstructionPtr i, const char* text) { cases.push_back({std::move(i), text}); };
  add(I(Op::Mov, {Reg(R::X1), Reg(R::X2)}), "  mov         x1, x2");
  add(I(Op::Ret), "  ret         ");
  add(I(Op::Mov, {Reg(R::W0), Imm(std::int32_t{-8})}), "  mov         w0, #-8");
  add(I(Op::Mov, {Reg(R::W0), Imm(true)}), "  mov         w0, #1");
  add(I(Op::Mov, {Reg(R::W0), Imm(false)}), "  mov         w0, #0");
  add(I(Op::Mov, {Reg(R::X0), Imm(std::uint64_t{18446744073709551615ULL})}), "  mov         x0, #18446744073709551615");
  // Written as a subtraction because 9223372036854775808 does not fit a signed 64-bit literal, and
  // the minus sign would be applied only after it.
  add(I(Op::Mov, {Reg(R::X0), Imm(std::int64_t{-9223372036854775807LL - 1})}), "  mov         x0, #-9223372036854775808");
  add(I(Op::Mov, {Reg(R::X0), Imm(elf::Integer{300})}), "  mov         x0, #300");
  add(I(Op::Fmov, {Reg(R::D1), Imm(1.5)}), "  fmov        d1, #1.5");
  add(I(Op::Fmov, {Reg(R::S2), Imm(-0.125)}), "  fmov        s2, #-0.125");
  // A whole floating-point value prints without a decimal point: 2.0 gives #2.
  add(I(Op::Fmov, {Reg(R::D1), Imm(2.0)}), "  fmov        d1, #2");
  // The index scale is printed as the shift that multiplies by it: 8 is lsl #3, 4 is lsl #2 and 2
  // is lsl #1. A scale of 1 prints no shift at all.
  add(I(Op::Ldr, {Reg(R::X0), NewIndexedMemoryOperand(R::X0, R::X1, 8, S::Bits64)}), "  ldr         x0, [x0, x1, lsl #3]");
  add(I(Op::Ldrh, {Reg(R::W0), NewIndexedMemoryOperand(R::X0, R::X1, 2, S::Bits16)}), "  ldrh        w0, [x0, x1, lsl #1]");
  add(I(Op::Ldr, {Reg(R::W0), NewIndexedMemoryOperand(R::X0, R::X1, 4, S::Bits32)}), "  ldr         w0, [x0, x1, lsl #2]");
  add(I(Op::Ldrb, {Reg(R::W0), NewIndexedMemoryOperand(R::X0, R::X1, 1, S::Bits8)}), "  ldrb        w0, [x0, x1]");
  // An offset beside a symbol joins it with its own sign, +8 here and -8 in the next row, and
  // takes no "#".
  add(I(Op::Ldr, {Reg(R::X0), NewMemoryOperand(R::X0, S::Bits64, "table", Rel::PageLo, std::int32_t{8})}),
      "  ldr         x0, [x0, :lo12:table+8]");
  add(I(Op::Ldr, {Reg(R::X0), NewMemoryOperand(R::X0, S::Bits64, "table", Rel::PageLo, std::int32_t{-8})}),
      "  ldr         x0, [x0, :lo12:table-8]");
  add(I(Op::Ldr, {Reg(R::X9), NewMemoryOperand(R::X9, S::Bits64, "sym", Rel::GotPageLo)}),
      "  ldr         x9, [x9, :got_lo12:sym]");
  add(I(Op::Str, {Reg(R::X30), NewMemoryOperand(R::Sp, S::Bits64)}), "  str         x30, [sp]");
  add(I(Op::Stur, {Reg(R::X0), NewMemoryOperand(R::X29, S::Bits64, std::int32_t{-8})}), "  stur        x0, [x29, #-8]");
  add(I(Op::Adrp, {Reg(R::X9), Lab("__vorn_root_frame", Rel::GotPage)}), "  adrp        x9, :got:__vorn_root_frame");
  add(I(Op::Adrp, {Reg(R::X0), Lab("table", Rel::PageHi)}), "  adrp        x0, table");
  add(I(Op::Add, {Reg(R::X0), Reg(R::X0), Lab("table", Rel::PageLo)}), "  add         x0, x0, :lo12:table");
  add(I(Op::Bl, {Lab("rt.follow_static_link.loop")}), "  bl          rt.follow_static_link.loop");
  add(I(Op::BNe, {Lab(".Lx")}), "  b.ne        .Lx");
  add(I(Op::Csel, {Reg(R::X0), Reg(R::X1), Reg(R::Xzr), Lab("lt")}), "  csel        x0, x1, xzr, lt");
  add(I(Op::Movk, {Reg(R::X0), Imm(std::int32_t{1}), Lab("lsl #16")}), "  movk        x0, #1, lsl #16");
  add(I(Op::Fmadd, {Reg(R::D0), Reg(R::D1), Reg(R::D2), Reg(R::D3)}), "  fmadd       d0, d1, d2, d3");
  add(I(Op::Sub, {Reg(R::Sp), Reg(R::Sp), Imm(std::int32_t{16})}), "  sub         sp, sp, #16");
  add(I(Op::Cmp, {Reg(R::Wzr), Reg(R::W3)}), "  cmp         wzr, w3");
  add(I(Op::Brk, {Imm(std::int32_t{0})}), "  brk         #0");
  // Prefix and operation share one padded column: "nop ret" fills 7 of the 11, while "fnmsub
  // fnmsub" already takes 13, so just the single separating space follows it.
  add(NewPrefixedInstruction(Op::Nop, Op::Ret, {}, -1, {}), "  nop ret     ");
  add(NewPrefixedInstruction(Op::Fnmsub, Op::Fnmsub, {}, -1, {Reg(R::D0)}), "  fnmsub fnmsub d0");
  add(NewBlockAnchor(), "  .block_anchor");
  // With neither labels nor directives, operation None leaves an empty string, not an empty line.
  add(I(Op::None), "");
  for (const Case& c : cases) EXPECT_EQ(c.instruction->String(), c.text) << c.text;
}

TEST(Writer, RefusesOperandsWithoutText) {
  // Sets the fields of a default Operand directly, so that a combination can be tried without
  // going through a factory.
  auto raw = [](auto edit) {
    auto operand = std::make_shared<Operand>();
    edit(*operand);
    return operand;
  };
  struct Case {
    OperandPtr operand;
    const char* text;
  };
  const Case cases[] = {
      {raw([](Operand& o) {
         // Register-offset addressing on AArch64 has no room for a displacement, so an index
         // together with offset 8 cannot be written.
         o.Kind = OperandKind::Memory;
         o.Register = R::X0;
         o.Memory.Index = R::X1;
         o.Memory.Offset = 8;
       }),
       "illegal displacement on register-offset memory operand"},
      {raw([](Operand& o) {
         // PageLo is a relocation a memory operand may carry, so the refusal here comes from the
         // symbol beside an index and not from the relocation.
         o.Kind = OperandKind::Memory;
         o.Register = R::X0;
         o.Memory.Index = R::X1;
         o.Memory.Symbol = "table";
         o.Relocation = Rel::PageLo;
       }),
       "illegal displacement on register-offset memory operand"},
      {raw([](Operand& o) {
         o.Kind = OperandKind::Memory;
         o.Register = R::X0;
         o.Memory.Index = R::X1;
         o.Memory.Scale = 16;
       }),
       "illegal memory operand index scale"},
      {NewMemoryOperand(R::X0, S::Bits64, "table"), "unprintable relocation on an AArch64 operand"},
      {NewMemoryOperand(R::X0, S::Bits64, "table", Rel::PageHi), "unprintable relocation on an AArch64 operand"},
      {NewMemoryOperand(R::X0, S::Bits64, "table", Rel::GotPage), "unprintable relocation on an AArch64 operand"},
      {raw([](Operand& o) {
         o.Kind = OperandKind::Label;
         o.Label = "x";
         o.Relocation = Rel::GotPcRel;
       }),
       "unprintable relocation on an AArch64 operand"},
      {raw([](Operand& o) {
         o.Kind = OperandKind::Immediate;
         o.Immediate = elf::Value("text");
       }),
       "illegal immediate value"},
  };
  for (const Case& c : cases) {
    auto raised = Catch([&] { (void)formatOperand(*c.operand); });
    // The code is the same for each row; the text after the common opening tells which rule
    // refused the operand.
    EXPECT_EQ(raised.code, kUnexpectedOutputBinaryKind) << c.text;
    EXPECT_EQ(raised.text, std::string("unexpected output binary kind for AArch64 assembly unit: ") + c.text);
  }
  // A kind outside the enumeration is not refused: it renders as empty text.
  auto odd = raw([](Operand& o) { o.Kind = static_cast<OperandKind>(7); });
  EXPECT_EQ(formatOperand(*odd), "");
}

// Directives are attached in a mixed order to show that the kind decides the place: .size is
// attached first and still prints after the instruction. Those sharing a place keep the order they
// were attached in, as .type before .local.
TEST(Writer, PlacesDirectivesAroundTheLine) {
  InstructionPtr first = NewInstruction(Op::Mov, {"f", "f.entry"}, -1, {Reg(R::X29), Reg(R::Sp)});
  first->AppendDirective(Share(elf::NewSizeCurrent("f")));
  first->AppendDirective(Share(elf::NewLocation(1, 3, 1, elf::Debugger::PrologueEnd)));
  first->AppendDirective(Share(elf::NewTypeFunction("f")));
  first->AppendDirective(Share(elf::NewCfiStartProcedure()));
  first->AppendDirective(Share(elf::NewCfiOffset("x29", -16)));
  first->AppendDirective(Share(elf::NewCfiEndProcedure()));
  // Belongs after the line because a CFI rule holds from the next address on, and x29 equals sp
  // only once the mov has run.
  first->AppendDirective(Share(elf::NewCfiDefCfaRegister("x29")));
  first->AppendDirective(Share(elf::NewLocal("f")));
  EXPECT_EQ(first->String(),
            ".type f, @function\n"
            ".local f\n"
            "f:\n"
            "f.entry:\n"
            ".loc 1 3 1 prologue_end\n"
            ".cfi_startproc\n"
            ".cfi_offset x29, -16\n"
            "  mov         x29, sp\n"
            ".size f, . - f\n"
            ".cfi_endproc\n"
            ".cfi_def_cfa_register x29");

  // Operation 0 writes its labels and directives only.
  InstructionPtr bare = NewInstruction(Op::None, {"L1"}, -1, {});
  EXPECT_EQ(bare->String(), "L1:");
  bare->AppendDirective(Share(elf::NewLocation(1, 4, 2, elf::Debugger::None)));
  bare->AppendDirective(Share(elf::NewSizeCurrent("g")));
  // The parts are joined by single line ends, so the absent instruction line leaves no blank line
  // between .loc and .size.
  EXPECT_EQ(bare->String(), "L1:\n.loc 1 4 2\n.size g, . - g");

  // A directive with no place is reported, never dropped silently.
  InstructionPtr nop = I(Op::Nop);
  nop->AppendDirective(Share(elf::NewFile(1, "a.vorn")));
  std::string text;
  TextSink sink(text, TextSink::Appending{});
  // Called directly instead of through String() because the returned error is what is being
  // checked.
  Error err = AppendFormattedInstruction(sink, *nop);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "invalid attribute for directive in AArch64 assembly unit: .file 1 \"a.vorn\"");
  EXPECT_EQ(sink.View(), "  nop         ");
}

TEST(Writer, RelocationPrefixes) {
  // An empty prefix does not make a relocation fit everywhere: None and PageHi are accepted here,
  // yet a memory operand with a symbol refuses both.
  EXPECT_EQ(relocationPrefix(Rel::None), "");
  EXPECT_EQ(relocationPrefix(Rel::PageHi), "");
  EXPECT_EQ(relocationPrefix(Rel::PageLo), ":lo12:");
  EXPECT_EQ(relocationPrefix(Rel::GotPage), ":got:");
  EXPECT_EQ(relocationPrefix(Rel::GotPageLo), ":got_lo12:");
  EXPECT_EQ(Catch([] { (void)relocationPrefix(Rel::GotPcRel); }).code, kUnexpectedOutputBinaryKind);
}

}  // namespace
}  // namespace holvet::emitter::aarch64
