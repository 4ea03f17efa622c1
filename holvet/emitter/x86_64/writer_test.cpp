/*
 * Holds the x86-64 writer to exact text in Intel and AT&T syntax, column padding included, and
 * checks the growing sink and the cache of finished lines that go with it. The small builders at
 * the top make operands and instructions, which the tests hand to the formatting functions.
 * Failures arrive in two ways: formatInstruction, formatOperand and formatOperation raise, and
 * Catch turns that into a code and a text, while AppendFormattedInstruction returns an Error that
 * tests true on failure. That function appends to the string it is given, so tests clear the
 * string between calls.
 */
#include <gtest/gtest.h>

#include "holvet/emitter/x86_64/failures.h"
#include "holvet/emitter/x86_64/test_support.h"
#include "holvet/emitter/x86_64/writer.h"

namespace holvet::emitter::x86_64 {
namespace {

using testing::Catch;
using Op = OperationCode;
using R = Register;
using S = OperandSize;

OperandPtr Reg(R r) { return NewRegisterOperand(r); }
template <class T>
OperandPtr Imm(T v) {
  return NewImmediateOperand(elf::Value(v));
}
// A size of S::None leaves the width unsaid: lea prints it as a bare [rbp-8], and instructions
// that need the width for their AT&T suffix refuse it.
OperandPtr Mem(R base, S size, std::int32_t offset = 0) { return NewMemoryOperand(base, size, offset); }

InstructionPtr I(Op op, std::vector<OperandPtr> operands) { return NewInstruction(op, {}, -1, std::move(operands)); }

std::string Line(const Instruction& instruction, AssemblySyntax syntax) { return formatInstruction(instruction, syntax); }

TEST(Writer, RendersBothSyntaxes) {
  struct Case {
    InstructionPtr instruction;
    const char* intel;
    const char* att;
  };
  std::vector<Case> cases;
  auto add = [&cases](InstructionPtr i, const char* intel, const char* att) {
    cases.push_back({std::move(i), intel, att});
  };
  // The mnemonic is padded to twelve columns after two spaces, and the padding stays when there
  // are no operands: ret is followed by nine spaces.
  add(I(Op::Ret, {}), "  ret         ", "  ret         ");
  add(I(Op::Mov, {Reg(R::Rax), Reg(R::Rbx)}), "  mov         rax, rbx", "  movq        %rbx, %rax");
  add(I(Op::Mov, {Reg(R::Rax), Mem(R::Rbp, S::Bits64, -8)}), "  mov         rax, qword ptr [rbp-8]",
      "  movq        -8(%rbp), %rax");
  // Widening moves carry two suffixes in AT&T: b for the source, taken from the memory operand's
  // size, then l for the 32-bit destination.
  add(I(Op::Movzx, {Reg(R::Eax), Mem(R::Rdi, S::Bits8)}), "  movzx       eax, byte ptr [rdi]",
      "  movzbl      (%rdi), %eax");
  add(I(Op::Movsx, {Reg(R::Rax), Reg(R::Cx)}), "  movsx       rax, cx", "  movswq      %cx, %rax");
  add(I(Op::Movsxd, {Reg(R::Rax), Reg(R::Ecx)}), "  movsxd      rax, ecx", "  movslq      %ecx, %rax");
  add(I(Op::Cqo, {}), "  cqo         ", "  cqto        ");
  add(I(Op::Call, {Reg(R::Rax)}), "  call        rax", "  call        *%rax");
  add(I(Op::Call, {NewLabelOperand("f")}), "  call        f", "  call        f");
  add(I(Op::Jmp, {Mem(R::Rax, S::Bits64, 8)}), "  jmp         qword ptr [rax+8]", "  jmp         *8(%rax)");
  add(NewPrefixedInstruction(Op::Repe, Op::Cmpsb, {}, -1, {}), "  repe cmpsb  ", "  repe cmpsb  ");
  add(I(Op::Push, {Imm(std::int32_t{5})}), "  push        5", "  push        $5");
  add(I(Op::Push, {Reg(R::Rbp)}), "  push        rbp", "  pushq       %rbp");
  add(I(Op::Lea, {Reg(R::Rax), Mem(R::Rbp, S::None, -8)}), "  lea         rax, [rbp-8]",
      "  leaq        -8(%rbp), %rax");
  add(I(Op::Lea, {Reg(R::Rax), NewIndexedMemoryOperand(R::Rax, R::Rcx, 1, S::None)}), "  lea         rax, [rax+rcx]",
      "  leaq        (%rax,%rcx,1), %rax");
  add(I(Op::Mov, {Reg(R::Rdx), NewIndexedMemoryOperand(R::Rbp, R::Rcx, 8, S::Bits64, std::int32_t{-8})}),
      "  mov         rdx, qword ptr [rbp+rcx*8-8]", "  movq        -8(%rbp,%rcx,8), %rdx");
  add(I(Op::Mov, {Reg(R::Rax), NewMemoryOperand(R::Rip, S::Bits64, "sym", elf::Relocation::GotPcRel)}),
      "  mov         rax, qword ptr [rip+sym@GOTPCREL]", "  movq        sym@GOTPCREL(%rip), %rax");
  add(I(Op::Lea, {Reg(R::Rax), NewMemoryOperand(R::Rip, S::None, "sym", std::int32_t{-8})}),
      "  lea         rax, [rip+sym-8]", "  leaq        sym-8(%rip), %rax");
  // From memory the integer's width shows only in the suffix, q for 64 bits and l for 32; from a
  // register, two cases on, the name already tells it and no suffix is printed.
  add(I(Op::Cvtsi2sd, {Reg(R::Xmm0), Mem(R::Rbp, S::Bits64, -8)}), "  cvtsi2sd    xmm0, qword ptr [rbp-8]",
      "  cvtsi2sdq   -8(%rbp), %xmm0");
  add(I(Op::Cvtsi2ss, {Reg(R::Xmm1), Mem(R::Rbp, S::Bits32, -4)}), "  cvtsi2ss    xmm1, dword ptr [rbp-4]",
      "  cvtsi2ssl   -4(%rbp), %xmm1");
  add(I(Op::Cvtsi2sd, {Reg(R::Xmm0), Reg(R::Rax)}), "  cvtsi2sd    xmm0, rax", "  cvtsi2sd    %rax, %xmm0");
  add(I(Op::Movabs, {Reg(R::Rax), Imm(std::uint64_t{18446744073709551615ULL})}),
      "  movabs      rax, 18446744073709551615", "  movabsq     $18446744073709551615, %rax");
  add(I(Op::Imul, {Reg(R::Rax), Reg(R::Rbx), Imm(std::int32_t{-3})}), "  imul        rax, rbx, -3",
      "  imulq       $-3, %rbx, %rax");
  add(I(Op::Vfmadd231sd, {Reg(R::Xmm0), Reg(R::Xmm1), Reg(R::Xmm2)}), "  vfmadd231sd xmm0, xmm1, xmm2",
      "  vfmadd231sd %xmm2, %xmm1, %xmm0");
  // At twelve letters this mnemonic fills its column, and one space must still part it from the
  // operands.
  add(I(Op::Vfnmadd231sd, {Reg(R::Xmm0), Reg(R::Xmm1), Reg(R::Xmm2)}), "  vfnmadd231sd xmm0, xmm1, xmm2",
      "  vfnmadd231sd %xmm2, %xmm1, %xmm0");
  add(I(Op::Sete, {Reg(R::Al)}), "  sete        al", "  sete        %al");
  add(I(Op::Mov, {Mem(R::Rax, S::Bits8), Imm(std::int8_t{-1})}), "  mov         byte ptr [rax], -1",
      "  movb        $-1, (%rax)");
  add(I(Op::Jne, {NewLabelOperand(".Lx")}), "  jne         .Lx", "  jne         .Lx");
  // With no base register the Intel form starts at the index, while AT&T keeps the comma that
  // marks the empty base.
  add(I(Op::Mov, {Reg(R::Rax), NewIndexedMemoryOperand(R::None, R::Rcx, 8, S::Bits64, std::int32_t{16})}),
      "  mov         rax, qword ptr [rcx*8+16]", "  movq        16(,%rcx,8), %rax");
  for (const Case& c : cases) {
    EXPECT_EQ(Line(*c.instruction, AssemblySyntax::Intel), c.intel);
    EXPECT_EQ(Line(*c.instruction, AssemblySyntax::Att), c.att);
  }
}

// In AT&T a memory source shows its width only through the suffix, so a width that is missing or
// that has no suffix for the operation must raise instead of printing a line the assembler could
// read another way.
TEST(Writer, AttRefusesWidthsItWouldGuess) {
  auto raw = [](Op op, OperandPtr destination) {
    return I(op, {std::move(destination), Mem(R::Rbp, S::None, -8)});
  };
  // The first three leave the size out. The last two give one with no such form: cvtsi2ss converts
  // 32-bit or 64-bit integers, not 16-bit ones, and movzx has no 32-bit source, since writing a
  // 32-bit register already clears the upper half.
  for (auto& instruction : {raw(Op::Cvtsi2sd, Reg(R::Xmm0)), raw(Op::Movzx, Reg(R::Eax)), raw(Op::Movsx, Reg(R::Rax)),
                            I(Op::Cvtsi2ss, {Reg(R::Xmm0), Mem(R::Rbp, S::Bits16, -8)}),
                            I(Op::Movzx, {Reg(R::Rax), Mem(R::Rbp, S::Bits32, -8)})}) {
    auto raised = Catch([&] { (void)formatInstruction(*instruction, AssemblySyntax::Att); });
    EXPECT_EQ(raised.code, kIllegalDisplacement) << instruction->String();
    EXPECT_NE(raised.text.find("[rbp-8]"), std::string::npos) << raised.text;
  }
}

TEST(Writer, FormatterFailures) {
  auto both = NewIndexedMemoryOperand(R::Rax, R::Rcx, 2, S::Bits64, "sym");
  EXPECT_EQ(Catch([&] { (void)formatOperand(*both, AssemblySyntax::Intel); }).code, kIllegalDisplacement);
  EXPECT_EQ(Catch([&] { (void)formatOperand(*both, AssemblySyntax::Att); }).code, kIllegalDisplacement);
  auto odd = std::make_shared<Operand>();
  odd->Kind = static_cast<OperandKind>(7);
  EXPECT_EQ(Catch([&] { (void)formatOperand(*odd, AssemblySyntax::Intel); }).code, kUnrecognizedOperandKind);
  EXPECT_EQ(Catch([] { (void)formatOperation(Op::Mov, {}, static_cast<AssemblySyntax>(2)); }).code,
            kUnrecognizedAssemblySyntax);
  auto relocated = NewLabelOperand("x");
  relocated->Relocation = elf::Relocation::GotPage;
  EXPECT_EQ(Catch([&] { (void)formatOperand(*relocated, AssemblySyntax::Att); }).code, kAArch64Relocation);
}

// Intel text writes registers and size words without a mark, so a symbol named rcx would be taken
// for the register. AT&T puts % before registers, which leaves the same name free, and the loop
// checks that too.
TEST(Writer, IntelRefusesSymbolsItWouldMisread) {
  for (const char* symbol : {"rcx", "RCX", "ptr", "qword", "xmm3", "fs", "offset", "shl", "R10D", "zmmword"}) {
    InstructionPtr call = I(Op::Call, {NewLabelOperand(symbol)});
    std::string text;
    Error err = AppendFormattedInstruction(text, *call, AssemblySyntax::Intel);
    ASSERT_TRUE(err) << symbol;
    EXPECT_NE(err->Text().find(symbol), std::string::npos);
    text.clear();
    EXPECT_FALSE(AppendFormattedInstruction(text, *call, AssemblySyntax::Att)) << symbol;
  }
  InstructionPtr load = I(Op::Mov, {Reg(R::Rax), NewMemoryOperand(R::Rip, S::Bits64, "byte")});
  std::string text;
  EXPECT_TRUE(AppendFormattedInstruction(text, *load, AssemblySyntax::Intel));
  // Near misses that must pass: a reserved word counts only when it is the whole name, so rcx1,
  // .Lrcx and even xmm3 with a trailing space are accepted.
  for (const char* symbol : {"rcx1", "main", ".Lrcx", "rt.string_compare", "l10.125", "r8_d", "rax.", "xmm3 "}) {
    text.clear();
    EXPECT_FALSE(AppendFormattedInstruction(text, *I(Op::Call, {NewLabelOperand(symbol)}), AssemblySyntax::Intel))
        << symbol;
  }
}

DirectivePtr Share(elf::Directive d) { return std::make_shared<elf::Directive>(std::move(d)); }

TEST(Writer, PlacesDirectivesAroundTheLine) {
  InstructionPtr push = NewInstruction(Op::Push, {"f"}, -1, {Reg(R::Rbp)});
  // The order of these calls differs from the order expected below: the writer places each
  // directive by its kind. This .loc is appended first yet prints after the push because it marks
  // the end of the prologue, while the plain .loc prints before it.
  push->AppendDirective(Share(elf::NewLocation(1, 3, 1, elf::Debugger::PrologueEnd)));
  push->AppendDirective(Share(elf::NewTypeFunction("f")));
  push->AppendDirective(Share(elf::NewCfiStartProcedure()));
  push->AppendDirective(Share(elf::NewLocation(1, 2, 1, elf::Debugger::None)));
  push->AppendDirective(Share(elf::NewSizeCurrent("f")));
  push->AppendDirective(Share(elf::NewCfiEndProcedure()));
  std::string text;
  EXPECT_FALSE(AppendFormattedInstruction(text, *push, AssemblySyntax::Intel));
  // The type goes before the label, the start of the procedure after it, the size and the end of
  // the procedure last, and the text ends with no line break.
  EXPECT_EQ(text,
            ".type f, @function\n"
            "f:\n"
            ".cfi_startproc\n"
            ".loc 1 2 1\n"
            "  push        rbp\n"
            ".loc 1 3 1 prologue_end\n"
            ".size f, . - f\n"
            ".cfi_endproc");

  // A directive with no place is reported, never dropped silently.
  InstructionPtr nop = NewInstruction(Op::Nop, {}, -1, {});
  nop->AppendDirective(Share(elf::NewGlobal({"g"})));
  text.clear();
  Error err = AppendFormattedInstruction(text, *nop, AssemblySyntax::Att);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "invalid attribute for directive: .global g");
}

// A sink over a caller's string and one over a buffer of its own keep every piece as they outgrow
// their room, whichever way the piece is put; a buffer handed over holds the text, and the sink
// goes on empty.
TEST(Writer, SinksKeepTheirTextAsTheyGrow) {
  std::string storage(3, '#');
  TextSink overString(storage, TextSink::Appending{});
  TextSink own(4);
  for (TextSink* sink : {&overString, &own}) {
    std::string made(sink->View());
    for (int i = 0; i < 200; ++i) {
      const std::string piece = "piece" + std::to_string(i);
      switch (i % 4) {
        case 0:
          *sink += piece;
          made += piece;
          break;
        case 1:
          *sink += ',';
          made += ',';
          break;
        case 2:
          sink->append(3, '-');
          made += "---";
          break;
        case 3: {
          // Writing in place takes three steps in this order: Room for the bytes, the copy, then
          // Advance by the same count to make them part of the text. The pointer is used at once,
          // since later growth may move the buffer.
          char* at = sink->Room(piece.size());
          std::memcpy(at, piece.data(), piece.size());
          sink->Advance(piece.size());
          made += piece;
          break;
        }
      }
      ASSERT_EQ(sink->View(), made) << i;
    }
  }
  // A copy, because the view points into the buffer that Take gives away.
  const std::string whole(own.View());
  std::unique_ptr<char[]> taken = own.Take(16);
  EXPECT_EQ(std::string_view(taken.get(), whole.size()), whole);
  EXPECT_TRUE(own.empty());
  EXPECT_EQ(own.Room(), 16u);
  own += "again";
  EXPECT_EQ(own.View(), "again");
}

// Lines whose keys fall in one set are kept side by side, each found with its own text; a third
// gives up the one kept first, and a line too long to keep changes nothing.
TEST(Writer, LineTextsShareASetUntilAThirdArrives) {
  auto lines = std::make_unique<LineTextCache>();
  auto key = [](std::uintptr_t word) { return LineTextCache::Key{{std::uintptr_t{1} << 17, word, 0, 0}}; };
  std::vector<LineTextCache::Key> keys = {key(8)};
  LineTextCache::Entry* const set = lines->Set(keys[0]);
  // Searches for keys that share the first key's set instead of assuming how words map to sets; it
  // ends once two more have been found.
  for (std::uintptr_t word = 16; keys.size() < 3; word += 8) {
    if (lines->Set(key(word)) == set) keys.push_back(key(word));
  }
  const std::string texts[] = {"  mov         rax, rbx", "  add         rax, 5", "  sub         rax, 5"};
  auto found = [&](std::size_t i) {
    const LineTextCache::Entry* entry = LineTextCache::Find(set, keys[i]);
    return entry ? std::string(entry->text, entry->size) : std::string("(none)");
  };
  LineTextCache::Keep(set, keys[0], texts[0].data(), texts[0].size());
  LineTextCache::Keep(set, keys[1], texts[1].data(), texts[1].size());
  EXPECT_EQ(found(0), texts[0]);
  EXPECT_EQ(found(1), texts[1]);
  // One character over the limit: this must leave both entries in place, so it is tried while the
  // set is full and before the third line pushes one out.
  const std::string tooLong(LineTextCache::kTextRoom + 1, 'x');
  LineTextCache::Keep(set, keys[2], tooLong.data(), tooLong.size());
  EXPECT_EQ(found(0), texts[0]);
  EXPECT_EQ(found(1), texts[1]);
  EXPECT_EQ(found(2), "(none)");
  LineTextCache::Keep(set, keys[2], texts[2].data(), texts[2].size());
  EXPECT_EQ(found(0), "(none)");
  EXPECT_EQ(found(1), texts[1]);
  EXPECT_EQ(found(2), texts[2]);
}

}  // namespace
}  // namespace holvet::emitter::x86_64
