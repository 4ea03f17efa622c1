// A unit with debug information: line rows through the debug unit, the ".file" lines and the
// three DWARF sections, assembled by the real assembler.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>

#include "holvet/emitter/debug/fake_registry_test.h"
#include "holvet/emitter/x86_64/failures.h"
#include "holvet/emitter/x86_64/test_support.h"
#include "holvet/emitter/x86_64/unit.h"

namespace holvet::emitter::x86_64 {
namespace {

using holvet::emitter::debug::testing::DebugUnitTest;
using ostel::platform::AssemblySyntax;
using ostel::platform::OutputKind;
using Op = OperationCode;
using R = Register;

// Builds its configurations on the fixture's registry and type registry, so a test places its
// tokens and functions in the registry before it asks a unit for rows.
class UnitDebugTest : public DebugUnitTest {
 protected:
  // The file number is a parameter because it decides whether the unit can print: 1 matches the
  // positions the tests put in the registry, while 0 makes the print fail.
  AssemblyCodeUnitConfiguration Configuration(std::int64_t file, AssemblySyntax syntax) {
    AssemblyCodeUnitConfiguration c = testing::Configuration(OutputKind::Program, syntax);
    c.Optimization = ostel::platform::Optimization::Debug;
    // Only a raw pointer is handed over. The fixture keeps ownership, so the types have to outlive
    // each unit made from this configuration.
    c.TypeRegistry = types.get();
    // The trailing slash is deliberate input: the expected ".file" line names just "prog.vorn", so
    // the last path component has to be found in spite of it.
    c.SourcePath = "/src/prog.vorn/";
    c.FileIdentifier = file;
    return c;
  }
};

TEST_F(UnitDebugTest, WritesRowsFilesAndSections) {
  registry.Put(1, 4, 3, 1, "program main");
  registry.Put(1, 5, 4, 3, "x := 1");
  registry.AddFunction("main", "main", FunctionType(Builtin("int32")), true, true, 4);
  registry.table.SupplementFiles.push_back({2, "lib.vorn"});
  testing::Scratch dir;
  for (AssemblySyntax syntax : {AssemblySyntax::Intel, AssemblySyntax::Att}) {
    AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(Configuration(1, syntax), &registry);
    ASSERT_TRUE(unit->HasDebugInformation());
    // Token 9 was never put in the registry. The row still has to be ".loc 1 3 1", the position of
    // token 4, with which the function was registered. Deferring comes before the append because
    // the row belongs to the next instruction, here the push.
    unit->DeferDirective(unit->DeclarationLocation("main", 9, elf::Debugger::None, {}));
    Instruction* push = unit->Append(Op::Push, {"main"}, 4, NewRegisterOperand(R::Rbp));
    push->AppendDirective(std::make_shared<elf::Directive>(elf::NewTypeFunction("main")));
    push->AppendDirective(std::make_shared<elf::Directive>(elf::NewCfiStartProcedure()));
    unit->DeferDirective(unit->Location(5, elf::Debugger::PrologueEnd, {}));
    unit->Append(Op::Xor, {}, 5, NewRegisterOperand(R::Eax), NewRegisterOperand(R::Eax));
    unit->Append(Op::Pop, {}, 5, NewRegisterOperand(R::Rbp));
    Instruction* ret = unit->Append(Op::Ret, {}, 5);
    ret->AppendDirective(std::make_shared<elf::Directive>(elf::NewSizeStartEndLabel("main")));
    // Closes the procedure opened on the push; the assembler rejects a file that ends with an open
    // one.
    ret->AppendDirective(std::make_shared<elf::Directive>(elf::NewCfiEndProcedure()));
    // A negative token stands for no source position and yields a null row rather than an error.
    EXPECT_EQ(unit->Location(-1, elf::Debugger::None, {}), nullptr);

    std::ostringstream out;
    Error err = unit->Print(out);
    ASSERT_FALSE(err) << ostel::support::TextOf(err);
    const std::string text = out.str();
    // One search string covers both lines, so it also checks that the unit's own file comes
    // directly before the supplement file.
    EXPECT_NE(text.find("\n.file 1 \"prog.vorn\"\n.file 2 \"lib.vorn\"\n"), std::string::npos) << text;
    // The deferred row has to stand between the label and ".cfi_startproc", and the type
    // directive, though appended before the latter, must not come between them.
    EXPECT_NE(text.find("main:\n.loc 1 3 1\n.cfi_startproc\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\n.loc 1 4 3 prologue_end\n"), std::string::npos) << text;
    for (const char* section : {".section .debug_abbrev", ".section .debug_info", ".section .debug_str"}) {
      EXPECT_NE(text.find(section), std::string::npos) << section;
    }
    // The stack note has to close the output, after the debug sections too.
    EXPECT_TRUE(text.ends_with(".section .note.GNU-stack,\"\",@progbits\n"));
    // Printing again fills nothing twice.
    std::ostringstream again;
    ASSERT_FALSE(unit->Print(again));
    EXPECT_EQ(again.str(), text);
    // The print writes the information entries without keeping them; the structured export
    // still has them.
    std::ostringstream json;
    ASSERT_FALSE(unit->Export(0, json));
    const auto entries = ostel::support::Json::parse(json.str()).at("payload").at("debug_info_section").at("content");
    // The exported label keeps its colon, so the comparison includes it.
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(),
                            [](const auto& e) { return e.at("label") == ".Ldie_subprogram_main:"; }))
        << entries.dump();

    dir.Write("debug.s", text);
    testing::Ran as = testing::RunCommand("as --64 -o " + dir.File("debug.o") + " " + dir.File("debug.s"));
    EXPECT_EQ(as.status, 0) << as.output;
    // The verifier is optional: where the command is not found, the assembler's exit status is the
    // last check.
    if (testing::RunCommand("command -v llvm-dwarfdump").status == 0) {
      testing::Ran verify = testing::RunCommand("llvm-dwarfdump --verify " + dir.File("debug.o"));
      EXPECT_EQ(verify.status, 0) << verify.output;
    }
  }
}

// The rows handed out as values are the rows handed out shared, in the same order of calls.
TEST_F(UnitDebugTest, GivesTheSameRowsAsValues) {
  registry.Put(1, 4, 3, 1, "program main");
  registry.Put(1, 5, 4, 3, "x := 1");
  registry.AddFunction("main", "main", FunctionType(Builtin("int32")), true, true, 4);
  // Two units over one registry receive the same calls in step, so a row that depended on earlier
  // calls would still have to match.
  AssemblyCodeUnitPtr shared = NewAssemblyCodeUnit(Configuration(1, AssemblySyntax::Intel), &registry);
  AssemblyCodeUnitPtr valued = NewAssemblyCodeUnit(Configuration(1, AssemblySyntax::Intel), &registry);
  DirectivePtr declaration = shared->DeclarationLocation("main", 9, elf::Debugger::None, {"prologue"});
  std::optional<elf::Directive> declarationValue =
      valued->DeclarationLocationValue("main", 9, elf::Debugger::None, {"prologue"});
  ASSERT_TRUE(declaration && declarationValue);
  EXPECT_EQ(declarationValue->String(), declaration->String());
  for (auto [token, flags] : {std::pair{5, elf::Debugger::SourceLine}, std::pair{5, elf::Debugger::PrologueEnd},
                              std::pair{-1, elf::Debugger::None}}) {
    DirectivePtr row = shared->Location(token, flags, {"copyLiteral"});
    std::optional<elf::Directive> value = valued->LocationValue(token, flags, {"copyLiteral"});
    // Compares absence first: for token -1 both sides are true, and the text comparison below is
    // skipped because there is nothing to dereference.
    ASSERT_EQ(row == nullptr, !value.has_value()) << token;
    if (row) EXPECT_EQ(value->String(), row->String());
  }
}

// File number 0 makes the ".file" directive invalid, which must surface as an export failure.
TEST_F(UnitDebugTest, RefusesAUnitWithoutItsFile) {
  AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(Configuration(0, AssemblySyntax::Intel), &registry);
  unit->Append(Op::Ret, {}, -1);
  std::ostringstream out;
  Error err = unit->Print(out);
  ASSERT_TRUE(ostel::errors::HasFailure(err, {kExportFailed}));
  // The outer error carries the failure kind; the directive's own message is one level down, hence
  // the unwrap.
  EXPECT_EQ(ostel::support::TextOf(err->Unwrap()), "invalid attribute for directive: .file 0 \"prog.vorn\"");
  // The failure has to come before the first byte reaches the stream, so a caller is not left with
  // partial assembly.
  EXPECT_TRUE(out.str().empty());
}

}  // namespace
}  // namespace holvet::emitter::x86_64
