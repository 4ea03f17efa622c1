// What the writers print must assemble, in both syntaxes, to the same machine code.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "holvet/emitter/x86_64/test_support.h"
#include "holvet/emitter/x86_64/unit.h"

namespace holvet::emitter::x86_64 {
namespace {

using testing::Ran;
using testing::RunCommand;
using testing::Scratch;
using ostel::platform::AssemblySyntax;
using ostel::platform::OutputKind;
using Op = OperationCode;
using R = Register;
using S = OperandSize;
using K = elf::ReadOnlyDataKind;

using testing::Configuration;

OperandPtr Reg(R r) { return NewRegisterOperand(r); }
OperandPtr Imm(std::int32_t v) { return NewImmediateOperand(elf::Value(v)); }
OperandPtr Mem(R base, S size, std::int32_t offset = 0) { return NewMemoryOperand(base, size, offset); }
// The address is base + index * scale + offset, so (Rbp, Rcx, 8, Bits64, -64) reads eight bytes at
// rbp + rcx * 8 - 64. R::None as the base leaves the base out.
OperandPtr Indexed(R base, R index, std::int32_t scale, S size, std::int32_t offset) {
  return NewIndexedMemoryOperand(base, index, scale, size, offset);
}
OperandPtr Label(const std::string& label) { return NewLabelOperand(label); }

// Fills a unit with every operation code 1-113 in the operand shapes the selectors use, and one
// data item of every section; gives the operations it appended.
std::set<Op> FillFixture(AssemblyCodeUnit& unit) {
  // Filled as instructions are appended, so the caller can check that no code was left out. Go
  // through the two lambdas below; an instruction appended straight to the unit is not counted.
  std::set<Op> used;
  // Gives back the appended instruction so that a directive can be hung on it, as the first Push
  // and the last Ret do.
  auto a = [&](Op op, std::vector<OperandPtr> operands, std::vector<std::string> labels = {}) {
    used.insert(op);
    return unit.AppendInstruction(op, std::move(labels), -1, std::move(operands));
  };
  // One call covers two codes, and both are recorded. Rep and Repe enter the set only by this way.
  auto prefixed = [&](Op prefix, Op op) {
    used.insert(prefix);
    used.insert(op);
    unit.AppendPrefixedInstruction(prefix, op, {}, -1, {});
  };
  // These operands are shared by many instructions below. The two slots do not overlap: slot64
  // covers rbp-8 to rbp-1, slot32 covers rbp-12 to rbp-9.
  const OperandPtr slot64 = Mem(R::Rbp, S::Bits64, -8);
  const OperandPtr slot32 = Mem(R::Rbp, S::Bits32, -12);
  // No item here defines extern_cell. That is enough for the assembler, which leaves an undefined
  // symbol to the linker, and the fixture is never linked or run. For the same reason its pushes
  // need not balance and Ud2 may stand in the middle.
  const OperandPtr got = NewMemoryOperand(R::Rip, S::Bits64, "extern_cell", elf::Relocation::GotPcRel);
  // Defines the label that the direct Call and the data image's fixup name further down. The size
  // directive for the same symbol hangs on the closing Ret, after the whole body.
  a(Op::Push, {Reg(R::Rbp)}, {"fixture"})->AppendDirective(
      std::make_shared<elf::Directive>(elf::NewTypeFunction("fixture")));
  a(Op::Mov, {Reg(R::Rbp), Reg(R::Rsp)});
  a(Op::Sub, {Reg(R::Rsp), Imm(64)});
  a(Op::Nop, {});
  a(Op::Push, {Imm(7)});
  a(Op::Push, {slot64});
  a(Op::Pop, {Reg(R::R12)});
  a(Op::Pop, {Reg(R::Rax)});
  a(Op::Cmp, {Reg(R::Rax), Reg(R::Rbx)});
  a(Op::Cmp, {Reg(R::R9d), Imm(-1)});
  // With memory and an immediate no register tells the width, so the operand's size must reach the
  // text: Intel syntax writes it before the address, AT&T as a suffix of the mnemonic.
  a(Op::Cmp, {Mem(R::Rdi, S::Bits8), Imm(0)});
  a(Op::Cmp, {Reg(R::Ax), Mem(R::Rsi, S::Bits16, 2)});
  a(Op::Test, {Reg(R::Rdx), Reg(R::Rdx)});
  a(Op::Test, {Reg(R::Sil), Reg(R::Dil)});
  a(Op::Cld, {});
  a(Op::Std, {});
  a(Op::Cld, {});
  prefixed(Op::Rep, Op::Stosq);
  prefixed(Op::Repe, Op::Cmpsb);
  prefixed(Op::Rep, Op::Movsb);
  a(Op::Stosq, {});
  a(Op::Cmpsb, {});
  a(Op::Mov, {Reg(R::Eax), Imm(1)});
  a(Op::Mov, {slot64, Reg(R::Rax)});
  a(Op::Mov, {Reg(R::R8w), Reg(R::R9w)});
  a(Op::Mov, {Reg(R::R12b), Reg(R::Al)});
  // Ah and Bh can't be encoded together with a REX prefix, while Spl and Bpl on the next line need
  // one: without it their register numbers mean Ah and Ch. The two kinds therefore can't be mixed
  // in one instruction.
  a(Op::Mov, {Reg(R::Ah), Reg(R::Bh)});
  a(Op::Mov, {Reg(R::Spl), Reg(R::Bpl)});
  a(Op::Mov, {Mem(R::Rax, S::Bits8), Imm(5)});
  a(Op::Mov, {Mem(R::Rax, S::Bits16, 2), Imm(-2)});
  a(Op::Mov, {Mem(R::Rax, S::Bits32, 4), Imm(70000)});
  // A 64-bit store takes a 32-bit immediate that the processor sign-extends, so -70000 fits. Wider
  // values need Movabs into a register.
  a(Op::Mov, {Mem(R::Rax, S::Bits64, 8), Imm(-70000)});
  a(Op::Mov, {Reg(R::Rcx), Indexed(R::Rbp, R::Rcx, 8, S::Bits64, -64)});
  a(Op::Mov, {Reg(R::Rdx), NewIndexedMemoryOperand(R::Rax, R::Rcx, 1, S::Bits64)});
  a(Op::Mov, {Reg(R::Rdx), Indexed(R::None, R::Rcx, 8, S::Bits64, 16)});
  unit.appendGotAddressLoad(R::R11, "extern_cell", {}, -1);
  a(Op::Mov, {Reg(R::R15d), Mem(R::R13, S::Bits32, 1024)});
  // The two ends of the 64-bit range: the largest unsigned value, then the smallest signed one.
  // The latter is written as a subtraction because 9223372036854775808 does not fit a signed
  // literal.
  a(Op::Movabs, {Reg(R::Rax), NewImmediateOperand(elf::Value(std::uint64_t{18446744073709551615ULL}))});
  a(Op::Movabs, {Reg(R::R10), NewImmediateOperand(elf::Value(std::int64_t{-9223372036854775807LL - 1}))});
  a(Op::Movsxd, {Reg(R::Rax), slot32});
  a(Op::Movsxd, {Reg(R::R8), Reg(R::R9d)});
  // The source width shows only in the operand's size here. AT&T syntax puts both widths into the
  // mnemonic, Intel syntax marks the memory operand.
  a(Op::Movsx, {Reg(R::Eax), Mem(R::Rdi, S::Bits8)});
  a(Op::Movsx, {Reg(R::Rax), Mem(R::Rdi, S::Bits16)});
  a(Op::Movsx, {Reg(R::Rcx), Reg(R::Dl)});
  a(Op::Movsx, {Reg(R::Ax), Reg(R::Cl)});
  a(Op::Movzx, {Reg(R::Eax), Mem(R::Rsi, S::Bits16)});
  a(Op::Movzx, {Reg(R::R10d), Reg(R::R11b)});
  a(Op::Movzx, {Reg(R::Rax), Mem(R::Rsi, S::Bits8, 3)});
  // Lea computes an address and reads nothing, so its memory operand carries no size.
  a(Op::Lea, {Reg(R::Rax), Mem(R::Rbp, S::None, -8)});
  a(Op::Lea, {Reg(R::Rcx), Indexed(R::Rax, R::Rdx, 4, S::None, 16)});
  a(Op::Lea, {Reg(R::Rdi), NewMemoryOperand(R::Rip, S::None, "data_table")});
  a(Op::Lea, {Reg(R::Rsi), NewMemoryOperand(R::Rip, S::None, "data_table", std::int32_t{8})});
  // The jumps come before the Nop that carries their label, so each is a forward reference. The
  // jump table among the data items names the same label.
  for (Op jump : {Op::Jmp, Op::Je, Op::Jne, Op::Jo, Op::Jno, Op::Jl, Op::Jle, Op::Jg, Op::Jge, Op::Jb, Op::Jbe, Op::Ja,
                  Op::Jae}) {
    a(jump, {Label("target")});
  }
  a(Op::Nop, {}, {"target"});
  // The sixteen low byte registers without Spl and Bpl. The loop below takes them in turn and
  // starts again after the fourteenth.
  const R bytes[] = {R::Al, R::Bl, R::Cl, R::Dl, R::Sil, R::Dil, R::R8b, R::R9b,
                     R::R10b, R::R11b, R::R12b, R::R13b, R::R14b, R::R15b};
  int next = 0;
  // Relies on the set-on-condition codes being numbered without a gap from Sete to Setnp; a code
  // of another kind put between them would be appended with a single byte register.
  for (int op = static_cast<int>(Op::Sete); op <= static_cast<int>(Op::Setnp); ++op) {
    a(Op(op), {Reg(bytes[next++ % 14])});
  }
  a(Op::Sete, {Mem(R::Rbp, S::Bits8, -1)});
  a(Op::Cmovae, {Reg(R::Rax), Reg(R::Rbx)});
  a(Op::Cmovae, {Reg(R::Ecx), slot32});
  a(Op::Neg, {Reg(R::Rax)});
  a(Op::Neg, {slot64});
  a(Op::And, {Reg(R::Eax), Imm(255)});
  a(Op::Or, {Reg(R::Rax), Reg(R::Rbx)});
  a(Op::Or, {slot64, Imm(1)});
  a(Op::Xor, {Reg(R::Eax), Reg(R::Eax)});
  a(Op::Cqo, {});
  a(Op::Add, {Reg(R::Rsp), Imm(16)});
  a(Op::Add, {Reg(R::R15), Mem(R::Rbx, S::Bits64, 8)});
  a(Op::Add, {Mem(R::Rbx, S::Bits32, 8), Reg(R::R14d)});
  a(Op::Adc, {Reg(R::Rdx), Imm(0)});
  a(Op::Sub, {Reg(R::Rsp), Imm(32)});
  a(Op::Sbb, {Reg(R::Rax), Reg(R::Rax)});
  a(Op::Mul, {Reg(R::Rcx)});
  a(Op::Mul, {slot64});
  a(Op::Imul, {Reg(R::Rax), Reg(R::Rbx)});
  a(Op::Imul, {Reg(R::Rax), Reg(R::Rbx), Imm(10)});
  a(Op::Imul, {Reg(R::Ecx), slot32});
  a(Op::Div, {Reg(R::Rcx)});
  a(Op::Idiv, {Mem(R::Rbp, S::Bits64, -16)});
  a(Op::Idiv, {Reg(R::R8d)});
  a(Op::Shr, {Reg(R::Rax), Reg(R::Cl)});
  a(Op::Shl, {Reg(R::Rdx), Imm(3)});
  a(Op::Sar, {Reg(R::Eax), Imm(1)});
  // The width is the destination's 32 bits, not the 8 bits of Cl, which only holds the count. A
  // suffix taken from the last operand would be wrong here.
  a(Op::Shl, {Mem(R::Rbp, S::Bits32, -4), Reg(R::Cl)});
  a(Op::Call, {Label("fixture")});
  // Indirect calls and jumps, through a register or memory, need a star before the operand in AT&T
  // syntax and none in Intel syntax.
  a(Op::Call, {Reg(R::Rax)});
  a(Op::Call, {got});
  a(Op::Jmp, {Reg(R::R11)});
  a(Op::Jmp, {Mem(R::Rax, S::Bits64, 8)});
  a(Op::Ud2, {});
  a(Op::Ucomisd, {Reg(R::Xmm0), Reg(R::Xmm1)});
  a(Op::Ucomiss, {Reg(R::Xmm2), Mem(R::Rbp, S::Bits32, -4)});
  a(Op::Movsd, {Reg(R::Xmm0), slot64});
  a(Op::Movsd, {slot64, Reg(R::Xmm1)});
  a(Op::Movsd, {Reg(R::Xmm2), Reg(R::Xmm3)});
  a(Op::Movss, {Reg(R::Xmm8), NewMemoryOperand(R::Rip, S::Bits32, "float_cell")});
  a(Op::Movq, {Reg(R::Rax), Reg(R::Xmm0)});
  a(Op::Movq, {Reg(R::Xmm15), Reg(R::Rcx)});
  a(Op::Movd, {Reg(R::Eax), Reg(R::Xmm0)});
  a(Op::Movd, {Reg(R::Xmm1), Reg(R::Ecx)});
  a(Op::Movups, {Reg(R::Xmm0), Mem(R::Rsi, S::Bits128)});
  a(Op::Movups, {Mem(R::Rdi, S::Bits128, 16), Reg(R::Xmm0)});
  a(Op::Movaps, {Reg(R::Xmm1), Reg(R::Xmm2)});
  a(Op::Movupd, {Reg(R::Xmm3), Mem(R::Rsi, S::Bits128, 32)});
  a(Op::Movapd, {Reg(R::Xmm4), Reg(R::Xmm5)});
  a(Op::Movsb, {});
  a(Op::Movsw, {});
  a(Op::Movsq, {});
  a(Op::Xorpd, {Reg(R::Xmm0), Reg(R::Xmm0)});
  a(Op::Xorps, {Reg(R::Xmm9), Reg(R::Xmm10)});
  for (Op arithmetic : {Op::Addsd, Op::Subsd, Op::Mulsd, Op::Divsd, Op::Sqrtsd}) {
    a(arithmetic, {Reg(R::Xmm0), Reg(R::Xmm1)});
    a(arithmetic, {Reg(R::Xmm2), slot64});
  }
  for (Op arithmetic : {Op::Addss, Op::Subss, Op::Mulss, Op::Divss, Op::Sqrtss}) {
    a(arithmetic, {Reg(R::Xmm0), Reg(R::Xmm1)});
    a(arithmetic, {Reg(R::Xmm2), slot32});
  }
  // Three different registers make the operand order visible: AT&T syntax lists the sources in
  // reverse, and a swapped pair would change the encoding.
  for (Op vector : {Op::Vaddsd, Op::Vsubsd, Op::Vmulsd, Op::Vdivsd}) {
    a(vector, {Reg(R::Xmm0), Reg(R::Xmm1), Reg(R::Xmm2)});
    a(vector, {Reg(R::Xmm3), Reg(R::Xmm4), slot64});
  }
  for (Op vector : {Op::Vaddss, Op::Vsubss, Op::Vmulss, Op::Vdivss}) {
    a(vector, {Reg(R::Xmm0), Reg(R::Xmm1), Reg(R::Xmm2)});
    a(vector, {Reg(R::Xmm3), Reg(R::Xmm4), slot32});
  }
  a(Op::Cvtsi2sd, {Reg(R::Xmm0), Reg(R::Rax)});
  a(Op::Cvtsi2sd, {Reg(R::Xmm0), Reg(R::Eax)});
  // With a memory source the integer's width is not told by the Xmm register, so slot64 and slot32
  // must print differently.
  a(Op::Cvtsi2sd, {Reg(R::Xmm1), slot64});
  a(Op::Cvtsi2sd, {Reg(R::Xmm1), slot32});
  a(Op::Cvtsi2ss, {Reg(R::Xmm2), Reg(R::Ecx)});
  a(Op::Cvtsi2ss, {Reg(R::Xmm2), slot32});
  a(Op::Cvtsi2ss, {Reg(R::Xmm3), slot64});
  a(Op::Cvttsd2si, {Reg(R::Rax), Reg(R::Xmm0)});
  // The two widths are independent: a 64-bit double is read and a 32-bit integer is written. The
  // general register gives the integer's width.
  a(Op::Cvttsd2si, {Reg(R::Eax), slot64});
  a(Op::Cvttss2si, {Reg(R::Eax), Reg(R::Xmm1)});
  a(Op::Cvttss2si, {Reg(R::Rax), slot32});
  a(Op::Cvtsd2ss, {Reg(R::Xmm0), Reg(R::Xmm1)});
  a(Op::Cvtsd2ss, {Reg(R::Xmm0), slot64});
  a(Op::Cvtss2sd, {Reg(R::Xmm1), Reg(R::Xmm2)});
  a(Op::Cvtss2sd, {Reg(R::Xmm1), slot32});
  for (Op fused : {Op::Vfmadd231sd, Op::Vfnmadd231sd, Op::Vfmadd213sd, Op::Vfmsub213sd, Op::Vfmsub231sd}) {
    a(fused, {Reg(R::Xmm0), Reg(R::Xmm1), Reg(R::Xmm2)});
    a(fused, {Reg(R::Xmm3), Reg(R::Xmm4), slot64});
  }
  for (Op fused : {Op::Vfmadd231ss, Op::Vfnmadd231ss, Op::Vfmadd213ss, Op::Vfmsub231ss, Op::Vfmsub213ss}) {
    a(fused, {Reg(R::Xmm0), Reg(R::Xmm1), Reg(R::Xmm2)});
    a(fused, {Reg(R::Xmm3), Reg(R::Xmm4), slot32});
  }
  a(Op::Mov, {Reg(R::Rsp), Reg(R::Rbp)});
  a(Op::Pop, {Reg(R::Rbp)});
  a(Op::Ret, {})->AppendDirective(std::make_shared<elf::Directive>(elf::NewSizeCurrent("fixture")));

  // The data items lie outside .text, so they take no part in the byte comparison. They still have
  // to assemble without a message, and they define labels the code refers to, such as data_table
  // and float_cell.
  unit.AppendReadOnlyDataItem(K::ReadOnlyUtf32String, false, {"s32"}, elf::Value("héllo"));
  unit.AppendReadOnlyDataItem(K::ReadOnlyUtf8String, false, {"s8"}, elf::Value("héllo"));
  unit.AppendReadOnlyDataItem(K::ReadOnlyInt64, false, {"i64"},
                              elf::ValueList{elf::Value(std::int64_t{-1}), elf::Value(std::uint64_t{7})});
  // The count 5 is in code points: the accented letter takes two bytes, so the UTF-8 text is 6
  // bytes long.
  unit.AppendReadOnlyDataItem(K::ReadOnlyStringDescriptor, false, {"s8.desc"},
                              elf::ValueList{elf::Value("s8"), elf::Value(std::uint64_t{5})});
  unit.AppendReadOnlyDataItem(K::ReadOnlyJumpTable, false, {"table"}, elf::ValueList{elf::Value("target")});
  unit.AppendReadOnlyDataItem(K::ReadOnlyInt32, false, {"i32"}, elf::ValueList{elf::Value(std::int32_t{-5})});
  unit.AppendReadOnlyDataItem(K::ReadOnlyInt16, false, {"i16"}, elf::ValueList{elf::Value(std::int16_t{300})});
  // 200 is above the signed 8-bit maximum of 127, so this item also covers an unsigned value.
  unit.AppendReadOnlyDataItem(K::ReadOnlyInt8, false, {"i8"}, elf::ValueList{elf::Value(std::uint8_t{200})});
  unit.AppendReadOnlyDataItem(K::ReadOnlyZeroFill, true, {"float_cell"}, elf::Value(std::uint64_t{8}));
  elf::DataImage image;
  image.Bytes.assign(24, 1);
  image.Fixups.push_back({8, "fixture", 0});
  image.AlignmentExponent = 3;
  unit.AppendReadOnlyDataItem(K::ReadOnlyDataImage, true, {"data_table"}, elf::Value(image));
  return used;
}

using testing::Printed;

// Assembles the text and gives the bytes of its .text section.
std::string AssembleText(const Scratch& dir, const std::string& stem, const std::string& text) {
  dir.Write(stem + ".s", text);
  // The checks in this function are EXPECTs because an ASSERT returns without a value and can't be
  // used in a function that gives a string.
  Ran as = RunCommand("as --64 -o " + dir.File(stem + ".o") + " " + dir.File(stem + ".s"));
  EXPECT_EQ(as.status, 0) << stem << ":\n" << as.output;
  // The assembler exits with 0 after a mere warning, so its output must be empty too.
  EXPECT_EQ(as.output, "") << stem;
  // Copies the raw section contents only, without headers, symbols or relocations, which leaves
  // just the encoded bytes to compare.
  Ran copy = RunCommand("objcopy -O binary -j .text " + dir.File(stem + ".o") + " " + dir.File(stem + ".bin"));
  EXPECT_EQ(copy.status, 0) << copy.output;
  return dir.Read(stem + ".bin");
}

TEST(Assembler, BothSyntaxesGiveTheSameMachineCode) {
  Scratch dir;
  std::string code[2];
  for (AssemblySyntax syntax : {AssemblySyntax::Intel, AssemblySyntax::Att}) {
    AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(Configuration(OutputKind::Library, syntax));
    std::set<Op> used = FillFixture(*unit);
    // Codes are taken to run from 1 to 113. When one is added, this bound must grow with it, and
    // FillFixture must append the new operation.
    for (int op = 1; op <= 113; ++op) EXPECT_TRUE(used.contains(Op(op))) << Mnemonic(Op(op));
    const std::string stem = syntax == AssemblySyntax::Intel ? "intel" : "att";
    // The syntax's enum value is the index, so the two values must be 0 and 1.
    code[static_cast<int>(syntax)] = AssembleText(dir, stem, Printed(*unit));
  }
  // Two empty sections would compare equal; the least size rules that out.
  EXPECT_GT(code[0].size(), 500u);
  // Compared inside EXPECT_TRUE so that a failure prints this message and not two strings of
  // machine code.
  EXPECT_TRUE(code[0] == code[1]) << "the .text sections differ";
}

TEST(Assembler, LinkedProgramHasANonExecutableStack) {
  Scratch dir;
  for (AssemblySyntax syntax : {AssemblySyntax::Intel, AssemblySyntax::Att}) {
    AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(Configuration(OutputKind::Program, syntax));
    // Clears eax, main's return value, so the run at the end of the loop must exit with 0.
    unit->Append(Op::Xor, {"main"}, -1, Reg(R::Eax), Reg(R::Eax));
    unit->Append(Op::Ret, {}, -1);
    dir.Write("main.s", Printed(*unit));
    Ran build = RunCommand("as --64 -o " + dir.File("main.o") + " " + dir.File("main.s") + " && cc -o " + dir.File("main") +
                    " " + dir.File("main.o"));
    ASSERT_EQ(build.status, 0) << build.output;
    // The linker reports an executable stack as a warning and still succeeds, so the status alone
    // would not show it.
    EXPECT_EQ(build.output.find("executable stack"), std::string::npos) << build.output;
    // The wide format keeps each program header on one line, so the flags stand on the line that
    // names GNU_STACK.
    Ran headers = RunCommand("readelf -lW " + dir.File("main"));
    std::istringstream lines(headers.output);
    std::string line, stack;
    while (std::getline(lines, line)) {
      if (line.find("GNU_STACK") != std::string::npos) stack = line;
    }
    ASSERT_FALSE(stack.empty()) << headers.output;
    // The spaces matter: an executable stack shows as RWE, which " RW " does not match.
    EXPECT_NE(stack.find(" RW "), std::string::npos) << stack;
    EXPECT_EQ(RunCommand(dir.File("main")).status, 0);
  }
}

}  // namespace
}  // namespace holvet::emitter::x86_64
