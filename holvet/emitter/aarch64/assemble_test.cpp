// Units filled by hand, printed and given to the AArch64 assembler, linker and emulator: every
// operation code in the operand shapes the selectors use, data in every section, a unit with debug
// information checked by the DWARF verifier and a debugger, and the stack the linked program gets.
#include <gtest/gtest.h>

#include <unistd.h>

#include <set>
#include <sstream>

#include "holvet/emitter/aarch64/test_support.h"
#include "holvet/emitter/aarch64/unit.h"
#include "holvet/emitter/debug/fake_registry_test.h"

namespace holvet::emitter::aarch64 {
namespace {

using ostel::platform::OutputKind;
using testing::Printed;
using testing::Ran;
using testing::RunCommand;
using testing::Scratch;
using Op = OperationCode;
using R = Register;
using S = OperandSize;
using Rel = elf::Relocation;
using K = elf::ReadOnlyDataKind;

// The binutils of the target, beside its assembler.
std::string Tool(const std::string& name) {
  std::string as = AARCH64_AS;
  // Drops the last two characters, so the assembler's path has to end in "as": a path ending in
  // "gnu-as" becomes "gnu-" and then "gnu-objcopy".
  return as.substr(0, as.size() - 2) + name;
}

OperandPtr Reg(R r) { return NewRegisterOperand(r); }
OperandPtr Imm(std::int32_t v) { return NewImmediateOperand(elf::Value(v)); }
// Besides real labels this carries text that must be printed as written, such as "lsl #16" for a
// shift or "eq" for a condition.
OperandPtr Lab(const char* text, Rel relocation = Rel::None) { return NewRelocatedLabelOperand(text, relocation); }
OperandPtr Mem(R base, S size, std::int32_t offset = 0) { return NewMemoryOperand(base, size, offset); }

// Instructions hold their directives through shared pointers, while the elf builders return plain
// values.
DirectivePtr Share(elf::Directive d) { return std::make_shared<elf::Directive>(std::move(d)); }

// Every operation 1-83 at least once, over every register class, immediates, shift and condition
// texts, memory operands with offset, symbol and index, and relocated labels; no literal-pool load.
void FillEveryOperation(AssemblyCodeUnit& unit) {
  // The assembler must accept each line as a single instruction, which limits the values. The
  // scale of an indexed operand equals its access width, 8 with Bits64 and 2 with Bits16. 1.5 can
  // be encoded as an fmov immediate and 255 as a logical one. The first entry also matters by
  // position, because it receives the label "func".
  std::vector<std::pair<Op, OperandList>> lines = {
      {Op::Mov, {Reg(R::X0), Reg(R::X1)}},
      {Op::Mov, {Reg(R::W0), Imm(5)}},
      {Op::Mov, {Reg(R::X29), Reg(R::Sp)}},
      {Op::Movz, {Reg(R::X0), Imm(1), Lab("lsl #16")}},
      {Op::Movk, {Reg(R::X0), Imm(2), Lab("lsl #32")}},
      {Op::Adrp, {Reg(R::X0), Lab("table", Rel::PageHi)}},
      {Op::Adrp, {Reg(R::X9), Lab("sym", Rel::GotPage)}},
      {Op::Fmov, {Reg(R::D0), NewImmediateOperand(elf::Value(1.5))}},
      {Op::Fmov, {Reg(R::D1), Reg(R::X2)}},
      {Op::Fmov, {Reg(R::S1), Reg(R::W2)}},
      {Op::Add, {Reg(R::X0), Reg(R::X1), Imm(4)}},
      {Op::Add, {Reg(R::X0), Reg(R::X0), Lab("table", Rel::PageLo)}},
      {Op::Add, {Reg(R::X0), Reg(R::X1), Reg(R::X2), Lab("lsl #2")}},
      {Op::Adds, {Reg(R::X0), Reg(R::X1), Reg(R::X2)}},
      {Op::Adcs, {Reg(R::X0), Reg(R::X1), Reg(R::X2)}},
      {Op::Sub, {Reg(R::Sp), Reg(R::Sp), Imm(16)}},
      {Op::Subs, {Reg(R::W0), Reg(R::W1), Imm(1)}},
      {Op::Sbcs, {Reg(R::X0), Reg(R::X1), Reg(R::X2)}},
      {Op::Cmp, {Reg(R::X0), Imm(0)}},
      {Op::Cmp, {Reg(R::W1), Reg(R::W2)}},
      {Op::Neg, {Reg(R::X0), Reg(R::X1)}},
      {Op::Negs, {Reg(R::W0), Reg(R::W1)}},
      {Op::Mul, {Reg(R::X0), Reg(R::X1), Reg(R::X2)}},
      {Op::Sdiv, {Reg(R::X0), Reg(R::X1), Reg(R::X2)}},
      {Op::Udiv, {Reg(R::W0), Reg(R::W1), Reg(R::W2)}},
      {Op::Msub, {Reg(R::X0), Reg(R::X1), Reg(R::X2), Reg(R::X3)}},
      {Op::Fmadd, {Reg(R::D0), Reg(R::D1), Reg(R::D2), Reg(R::D3)}},
      {Op::Fmsub, {Reg(R::S0), Reg(R::S1), Reg(R::S2), Reg(R::S3)}},
      {Op::Fnmsub, {Reg(R::D0), Reg(R::D1), Reg(R::D2), Reg(R::D3)}},
      {Op::Smull, {Reg(R::X0), Reg(R::W1), Reg(R::W2)}},
      {Op::Umull, {Reg(R::X0), Reg(R::W1), Reg(R::W2)}},
      {Op::Smulh, {Reg(R::X0), Reg(R::X1), Reg(R::X2)}},
      {Op::Umulh, {Reg(R::X0), Reg(R::X1), Reg(R::X2)}},
      {Op::Fadd, {Reg(R::D0), Reg(R::D1), Reg(R::D2)}},
      {Op::Fsub, {Reg(R::S0), Reg(R::S1), Reg(R::S2)}},
      {Op::Fmul, {Reg(R::D0), Reg(R::D1), Reg(R::D2)}},
      {Op::Fdiv, {Reg(R::D0), Reg(R::D1), Reg(R::D2)}},
      {Op::Fneg, {Reg(R::D0), Reg(R::D1)}},
      {Op::Fsqrt, {Reg(R::S0), Reg(R::S1)}},
      {Op::Fcmp, {Reg(R::D0), Reg(R::D1)}},
      {Op::Fcmp, {Reg(R::D0), NewImmediateOperand(elf::Value(0.0))}},
      {Op::Fcvt, {Reg(R::S0), Reg(R::D1)}},
      {Op::Scvtf, {Reg(R::D0), Reg(R::X1)}},
      {Op::Ucvtf, {Reg(R::S0), Reg(R::W1)}},
      {Op::Fcvtzs, {Reg(R::X0), Reg(R::D1)}},
      {Op::Fcvtzu, {Reg(R::W0), Reg(R::S1)}},
      {Op::Ldr, {Reg(R::X0), Mem(R::X29, S::Bits64, -8)}},
      {Op::Ldr, {Reg(R::Q0), Mem(R::X1, S::Bits128)}},
      {Op::Ldr, {Reg(R::H0), Mem(R::X1, S::Bits16)}},
      {Op::Ldr, {Reg(R::B0), Mem(R::X1, S::Bits8, 1)}},
      {Op::Ldr, {Reg(R::X0), NewIndexedMemoryOperand(R::X0, R::X1, 8, S::Bits64)}},
      {Op::Ldr, {Reg(R::X0), NewMemoryOperand(R::X0, S::Bits64, "table", Rel::PageLo, std::int32_t{8})}},
      {Op::Ldr, {Reg(R::X9), NewMemoryOperand(R::X9, S::Bits64, "sym", Rel::GotPageLo)}},
      {Op::Ldrb, {Reg(R::W0), Mem(R::X1, S::Bits8)}},
      {Op::Ldrh, {Reg(R::W0), Mem(R::X1, S::Bits16, 2)}},
      {Op::Ldrsb, {Reg(R::X0), Mem(R::X1, S::Bits8)}},
      {Op::Ldrsh, {Reg(R::W0), NewIndexedMemoryOperand(R::X1, R::X2, 2, S::Bits16)}},
      {Op::Ldrsw, {Reg(R::X0), Mem(R::X1, S::Bits32, 4)}},
      {Op::Ldur, {Reg(R::X0), Mem(R::X29, S::Bits64, -16)}},
      {Op::Str, {Reg(R::D0), Mem(R::Sp, S::Bits64, 8)}},
      {Op::Str, {Reg(R::Q1), Mem(R::Sp, S::Bits128, 16)}},
      {Op::Strb, {Reg(R::Wzr), Mem(R::X1, S::Bits8)}},
      {Op::Strh, {Reg(R::W0), NewIndexedMemoryOperand(R::X1, R::X2, 2, S::Bits16)}},
      {Op::Stur, {Reg(R::W0), Mem(R::X29, S::Bits32, -4)}},
      {Op::B, {Lab("L")}},
      {Op::Bl, {Lab("func")}},
      {Op::Blr, {Reg(R::X16)}},
      {Op::Br, {Reg(R::X17)}},
  };
  // Walks the conditional branches by number, so BEq to BVc must stay one unbroken run of the
  // enumeration. A code inserted between them is picked up here and raises the count checked at
  // the end.
  for (int op = static_cast<int>(Op::BEq); op <= static_cast<int>(Op::BVc); ++op) lines.push_back({Op(op), {Lab("L")}});
  std::vector<std::pair<Op, OperandList>> tail = {
      {Op::Cbz, {Reg(R::W0), Lab("L")}},
      {Op::Cbnz, {Reg(R::X0), Lab("L")}},
      {Op::And, {Reg(R::X0), Reg(R::X1), Imm(255)}},
      {Op::And, {Reg(R::W0), Reg(R::W1), Reg(R::W2)}},
      {Op::Orr, {Reg(R::X0), Reg(R::Xzr), Reg(R::X1)}},
      {Op::Eor, {Reg(R::W0), Reg(R::W0), Imm(1)}},
      {Op::Tst, {Reg(R::W0), Imm(1)}},
      {Op::Lsl, {Reg(R::X0), Reg(R::X1), Imm(3)}},
      {Op::Lsr, {Reg(R::W0), Reg(R::W1), Reg(R::W2)}},
      {Op::Asr, {Reg(R::X0), Reg(R::X1), Imm(63)}},
      {Op::Cset, {Reg(R::W0), Lab("eq")}},
      {Op::Csel, {Reg(R::X0), Reg(R::X1), Reg(R::X2), Lab("ne")}},
      {Op::Sxtb, {Reg(R::X0), Reg(R::W1)}},
      {Op::Sxth, {Reg(R::W0), Reg(R::W1)}},
      {Op::Sxtw, {Reg(R::X0), Reg(R::W1)}},
      {Op::Uxtb, {Reg(R::W0), Reg(R::W1)}},
      {Op::Uxth, {Reg(R::W0), Reg(R::W1)}},
      {Op::Ret, {}},
      {Op::Brk, {Imm(0)}},
      {Op::Nop, {}},
  };
  // The operands are shared pointers, so this copies pointers and not the operands themselves.
  lines.insert(lines.end(), tail.begin(), tail.end());
  std::set<Op> seen;
  bool first = true;
  for (auto& [op, operands] : lines) {
    std::vector<std::string> labels;
    if (first) labels = {"func"};
    // Cbz occurs once in the list, so L is defined once. A second Cbz line would define the label
    // twice and the assembler would refuse the text.
    if (op == Op::Cbz) labels = {"L"};
    first = false;
    // There is no source behind these lines, so the token index is -1. The operands are moved out
    // of the list, which is not read again after the loop.
    unit.AppendInstruction(op, std::move(labels), -1, std::move(operands));
    seen.insert(op);
  }
  // The first list holds 52 different codes, the branch loop must add 12 and the tail holds 19,
  // which makes 83. Repeated codes such as the several Mov and Ldr shapes count once, so a new
  // operation needs both a line above and a new total here.
  EXPECT_EQ(seen.size(), 83u);
}

// Adds one item of each of ten read-only data kinds, with the value shape that kind takes. Some
// items name labels from elsewhere in the unit, so FillEveryOperation has to fill the same unit.
void FillEverySection(AssemblyCodeUnit& unit) {
  unit.AppendReadOnlyDataItem(K::ReadOnlyUtf32String, false, {"wide"}, elf::Value(std::string("hi")));
  unit.AppendReadOnlyDataItem(K::ReadOnlyUtf8String, false, {"text"}, elf::Value(std::string("hi")));
  // 2 to the power 40 does not fit in 32 bits, so a value cut to a smaller width would be wrong.
  unit.AppendReadOnlyDataItem(K::ReadOnlyInt64, false, {"big"}, elf::Value(std::uint64_t{1} << 40));
  // A descriptor pairs the label of the characters with their length: "text" is the item above,
  // and its "hi" has 2 characters.
  unit.AppendReadOnlyDataItem(K::ReadOnlyStringDescriptor, false, {"text.desc"},
                              elf::ValueList{elf::Value(std::string("text")), elf::Value(std::uint64_t{2})});
  // L is the label FillEveryOperation puts on its Cbz line, and the table entry has to follow it
  // into its local form.
  unit.AppendReadOnlyDataItem(K::ReadOnlyJumpTable, false, {"jumps"}, elf::ValueList{elf::Value(std::string("L"))});
  // An integer and a single-precision float share this item because both are 4 bytes wide.
  unit.AppendReadOnlyDataItem(K::ReadOnlyInt32, false, {"words"},
                              elf::ValueList{elf::Value(std::int32_t{-7}), elf::Value(1.5f)});
  unit.AppendReadOnlyDataItem(K::ReadOnlyInt16, false, {"halves"}, elf::ValueList{elf::Value(std::int16_t{-2})});
  // 200 lies outside the signed byte range of -128 to 127, so it tests the unsigned reading.
  unit.AppendReadOnlyDataItem(K::ReadOnlyInt8, false, {"bytes"}, elf::ValueList{elf::Value(std::uint8_t{200})});
  // Zero fill is given by a size and not by contents, which is why it can go to .bss.
  unit.AppendReadOnlyDataItem(K::ReadOnlyZeroFill, false, {"cells"}, elf::Value(std::uint64_t{32}));
  elf::DataImage image;
  image.Bytes = std::vector<std::uint8_t>(16, 1);
  // The fixup refers to func, the label of the first instruction, so the image holds an address as
  // well as plain bytes.
  image.Fixups = {{8, "func", 4}};
  // The exponent is a power of two: 3 asks for an alignment of 8 bytes, the size of an address on
  // this target.
  image.AlignmentExponent = 3;
  // This is the one item added with true, and its name also stands in the GlobalNames of the test
  // below.
  unit.AppendReadOnlyDataItem(K::ReadOnlyDataImage, true, {"image"}, elf::Value(image));
}

TEST(Assemble, EveryOperationAndSection) {
  AssemblyCodeUnitConfiguration configuration = testing::Configuration(OutputKind::Library);
  configuration.GlobalNames = {"func", "image"};
  AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(configuration);
  FillEveryOperation(*unit);
  FillEverySection(*unit);
  const std::string text = Printed(*unit);
  Scratch dir;
  dir.Write("every.s", text);
  // The labels "table" and "sym" are defined nowhere in the unit. The assembler leaves them as
  // relocations, so the object can be assembled but is not linked. objcopy then writes the raw
  // bytes of .text alone, whose size can be compared with the printed lines.
  Ran as = RunCommand(std::string(AARCH64_AS) + " -o " + dir.File("every.o") + " " + dir.File("every.s") + " && " +
                      Tool("objcopy") + " -O binary -j .text " + dir.File("every.o") + " " + dir.File("every.bin"));
  ASSERT_EQ(as.status, 0) << as.output << "\n" << text;
  // Every instruction line is one 4-byte instruction: no literal pool, no pseudo-instruction.
  std::istringstream lines(text.substr(text.find(".section .text")));
  std::size_t instructions = 0;
  // Instruction lines are recognised by their indent of two spaces, and labels have none. The scan
  // runs from the .text header to the end of the print, so the count holds as long as nothing else
  // after that header is indented this way.
  for (std::string line; std::getline(lines, line);) instructions += line.starts_with("  ");
  // A line the assembler expanded into two instructions would add 4 bytes the count does not have,
  // and a literal pool would add its constants.
  EXPECT_EQ(dir.Read("every.bin").size(), 4 * instructions);
  for (const char* section : {".rodata.str4.4", ".rodata.str1.1", ".rodata.int8.8", ".data.rel.ro.strdesc",
                              ".data.rel.ro.jumptable", ".rodata.int4.4", ".rodata.int2.2", ".rodata.int1.1", ".data",
                              ".bss"}) {
    // The comma closes the section name. Without it, ".section .data" would also be found in
    // ".section .data.rel.ro.strdesc", and a missing .data section would go unnoticed.
    EXPECT_NE(text.find(std::string(".section ") + section + ","), std::string::npos) << section;
  }
  // The jump table and the branches name the label in its local form.
  EXPECT_NE(text.find(".quad .LL"), std::string::npos) << text;
}

// Brings in the fake source registry, the type registry and the helpers that build types, under a
// suite name of its own.
class AssembleDebugTest : public debug::testing::DebugUnitTest {};

// A program with line rows: verified by the DWARF checker, listed by readelf, and stopped at by the
// debugger on one of its source lines when linked and run under the emulator.
TEST_F(AssembleDebugTest, LineRowsReachTheDebugger) {
  registry.Put(1, 4, 3, 1, "program main");
  registry.Put(1, 5, 4, 3, "x := 1");
  registry.Put(1, 6, 5, 3, "end");
  registry.AddFunction("main", "main", FunctionType(Builtin("int32")), true, true, 4);
  AssemblyCodeUnitConfiguration configuration = testing::Configuration(OutputKind::Program);
  configuration.Optimization = ostel::platform::Optimization::Debug;
  configuration.TypeRegistry = types.get();
  configuration.SourcePath = "/src/prog.vorn";
  AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(configuration, &registry);
  // Both the registry argument and the settings above feed the debug information. Without it the
  // later checks would fail with far less telling messages.
  ASSERT_TRUE(unit->HasDebugInformation());
  // A location is deferred before the instruction it describes is appended, so this row belongs to
  // the sub that follows. The same order is kept for tokens 5 and 6.
  unit->DeferDirective(unit->DeclarationLocation("main", 4, elf::Debugger::None, {}));
  // The frame is 16 bytes although one 4-byte variable is stored, because AArch64 requires the
  // stack pointer to stay 16-byte aligned when memory is accessed through it.
  Instruction* entry = unit->Append(Op::Sub, {"main"}, 4, Reg(R::Sp), Reg(R::Sp), Imm(16));
  entry->AppendDirective(Share(elf::NewTypeFunction("main")));
  // Opens the call frame record that the directive on the ret closes; the assembler rejects one
  // without the other.
  entry->AppendDirective(Share(elf::NewCfiStartProcedure()));
  // Marks the first address after the frame is set up, which is where a debugger prefers to stop
  // on entering a function.
  unit->DeferDirective(unit->Location(5, elf::Debugger::PrologueEnd, {}));
  unit->Append(Op::Mov, {}, 5, Reg(R::W0), Imm(7));
  // Writes bytes 8 to 11 of the 16-byte frame.
  unit->Append(Op::Str, {}, 5, Reg(R::W0), Mem(R::Sp, S::Bits32, 8));
  unit->DeferDirective(unit->Location(6, elf::Debugger::None, {}));
  // Clears the 7 left in w0, so main returns 0.
  unit->Append(Op::Mov, {}, 6, Reg(R::W0), Imm(0));
  unit->Append(Op::Add, {}, 6, Reg(R::Sp), Reg(R::Sp), Imm(16));
  Instruction* ret = unit->Append(Op::Ret, {}, 6);
  // The size is measured from the main label to this point, so it has to hang on the last
  // instruction of the function.
  ret->AppendDirective(Share(elf::NewSizeStartEndLabel("main")));
  ret->AppendDirective(Share(elf::NewCfiEndProcedure()));
  const std::string text = Printed(*unit);

  Scratch dir;
  dir.Write("prog.s", text);
  Ran as = RunCommand(std::string(AARCH64_AS) + " -o " + dir.File("prog.o") + " " + dir.File("prog.s"));
  ASSERT_EQ(as.status, 0) << as.output << "\n" << text;
  // The verifier comes with llvm, which the install script installs; a host without it checks the
  // rest.
  if (!std::string(AARCH64_DWARFDUMP).empty()) {
    Ran verify = RunCommand(std::string(AARCH64_DWARFDUMP) + " --verify " + dir.File("prog.o"));
    EXPECT_EQ(verify.status, 0) << verify.output;
  }
  // The rows of tokens 4, 5 and 6 are source lines 3, 4 and 5.
  Ran lines = RunCommand(Tool("readelf") + " --debug-dump=decodedline " + dir.File("prog.o"));
  ASSERT_EQ(lines.status, 0) << lines.output;
  // Several rows can share a line, so a set is compared and repeats do not matter.
  std::set<std::string> rows;
  std::istringstream table(lines.output);
  for (std::string line; std::getline(table, line);) {
    std::istringstream words(line);
    std::string file, number;
    // In the decoded table a row starts with the file name followed by the line number. Headings
    // and blank lines fail this test and are passed over. The "-" expected below is what readelf
    // prints in place of a number on the row that ends the sequence.
    if (words >> file >> number && file == "prog.vorn") rows.insert(number);
  }
  EXPECT_EQ(rows, (std::set<std::string>{"3", "4", "5", "-"})) << lines.output;

  // The assembler, verifier and row checks have already run by now, so a host without the debugger
  // loses just the live session.
  if (std::string(AARCH64_DEBUGGER).empty()) GTEST_SKIP() << "gdb-multiarch was not found at configure time";
  // Linked statically, so the emulator needs no directory of target libraries to start it.
  Ran link = RunCommand(std::string(AARCH64_CC) + " -static -o " + dir.File("prog") + " " + dir.File("prog.o"));
  ASSERT_EQ(link.status, 0) << link.output;
  // Derives a port between 20000 and 39999 from the process id, so that test processes running
  // side by side seldom meet: id 45678 gives 25678.
  const std::string port = std::to_string(20000 + ::getpid() % 20000);
  // The emulator starts in the background and holds the program until a debugger connects; the
  // one-second sleep gives it time to open the port. Its output is discarded, so the session text
  // comes from the debugger. The 60-second limits keep a lost connection from hanging the test,
  // and the final kill ends the held program.
  Ran session = RunCommand("(timeout 60 " + std::string(AARCH64_EMULATOR) + " -g " + port + " " + dir.File("prog") +
                           " >/dev/null 2>&1 &) ; sleep 1; timeout 60 " + AARCH64_DEBUGGER +
                           " -batch -nx -ex 'target remote localhost:" + port + "' -ex 'break prog.vorn:4' -ex continue "
                           "-ex 'info line' -ex kill " + dir.File("prog"));
  // Judged by the text and not by the exit status. Stopping in main shows that the line was
  // resolved to an address the program really reaches.
  EXPECT_NE(session.output.find("Breakpoint 1, main"), std::string::npos) << session.output;
  EXPECT_NE(session.output.find("Line 4 of \"prog.vorn\""), std::string::npos) << session.output;
}

// Every object the printed units make marks its stack non-executable, so the program's is too.
TEST(Assemble, LinkedProgramsKeepTheStackNonExecutable) {
  // The runtime is printed as a unit of its own and linked as a second object, so the stack
  // marking of both kinds of unit is tested.
  AssemblyCodeUnitPtr runtime = NewAssemblyCodeUnit(testing::Configuration(OutputKind::Runtime));
  runtime->AppendRuntime();
  AssemblyCodeUnitPtr program = NewAssemblyCodeUnit(testing::Configuration(OutputKind::Program));
  // The smallest main that succeeds: it puts 0 in w0 and returns.
  Instruction* main = program->Append(Op::Mov, {"main"}, -1, Reg(R::W0), Imm(0));
  main->AppendDirective(Share(elf::NewTypeFunction("main")));
  program->Append(Op::Ret, {}, -1);
  Scratch dir;
  dir.Write("rt.s", Printed(*runtime));
  dir.Write("main.s", Printed(*program));
  const std::string archives = AARCH64_RUNTIME_DIRECTORY;
  // The order on the link line counts: the linker takes from an archive what earlier inputs still
  // need, so the objects come before the archives.
  Ran link = RunCommand(std::string(AARCH64_AS) + " -o " + dir.File("rt.o") + " " + dir.File("rt.s") + " && " +
                        AARCH64_AS + " -o " + dir.File("main.o") + " " + dir.File("main.s") + " && " + AARCH64_CC +
                        " -o " + dir.File("prog") + " " + dir.File("main.o") + " " + dir.File("rt.o") + " " +
                        archives + "/vorn-holvet-rt-arm64.a " + archives + "/vorn-stdlib-arm64.a -lm");
  ASSERT_EQ(link.status, 0) << link.output;
  Ran headers = RunCommand(Tool("readelf") + " -lW " + dir.File("prog"));
  const std::size_t stack = headers.output.find("GNU_STACK");
  // Without this check a missing header would make the position npos, and the line cut out below
  // would be meaningless.
  ASSERT_NE(stack, std::string::npos) << headers.output;
  const std::string line = headers.output.substr(stack, headers.output.find('\n', stack) - stack);
  // readelf prints the flags as RW for a plain stack and RWE for an executable one.
  EXPECT_EQ(line.find("RWE"), std::string::npos) << line;
  // This program is linked dynamically, so -L tells the emulator where to find the target's loader
  // and libraries.
  Ran run = RunCommand(std::string(AARCH64_EMULATOR) + " -L /usr/aarch64-linux-gnu " + dir.File("prog"));
  EXPECT_EQ(run.status, 0) << run.output;
}

}  // namespace
}  // namespace holvet::emitter::aarch64
