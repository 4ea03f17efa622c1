// Assembles, links, verifies and debugs a program whose debug sections the unit filled: the
// checks that the text is not only what we meant but what the assembler, the DWARF verifier and
// the debugger accept.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "holvet/emitter/debug/fake_registry_test.h"
#include "holvet/emitter/elf/readonly.h"
#include "ostel/typesystem/set.h"
#include "ostel/typesystem/tracked.h"

namespace holvet::emitter::debug {
namespace {

namespace fs = std::filesystem;
using ostel::platform::Optimization;
namespace ts = ostel::typesystem;

struct Run {
  // Stays -1 when the pipe cannot be opened or the child does not exit normally, so a check for 0
  // or 42 fails instead of passing by accident.
  int status = -1;
  std::string output;
};

// Runs a shell command line built only from the test's own paths, with stderr folded in.
Run Shell(const std::string& command) {
  // The redirection is appended to the end of the line, so in a chain such as "cd x && gdb y" it
  // covers the last command only.
  Run r;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (!pipe) return r;
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, pipe)) > 0) r.output.append(buffer, n);
  // pclose gives a wait status, not an exit code: a program that returns 42 must be decoded to 42,
  // and one killed by a signal has no exit code at all and yields -1.
  const int status = pclose(pipe);
  r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return r;
}

bool Have(const char* tool) { return Shell(std::string("command -v ") + tool + " >/dev/null").status == 0; }

// Makes one shell word of a path. Inside single quotes the shell leaves every character alone
// except the quote itself, so that one closes the string, adds an escaped quote and opens it
// again: a'b becomes 'a'\''b'.
std::string Quote(const std::string& path) {
  std::string out = "'";
  for (char c : path) {
    if (c == '\'') out += "'\\''";
    else out += c;
  }
  return out + "'";
}

constexpr const char* kSource =
    "// a test program\n"
    "func f(n: int64): int64\n"
    "  return n + 7\n"
    "end\n"
    "type rec = record a, b: int64 end\n"
    "program main\n"
    "  var r: rec\n"
    "  r.a := 7; r.b := 5\n"
    "  return p.f(35)\n"
    "end\n";

class AssembleTest : public testing::DebugUnitTest {
 protected:
  // The process id and the test's name keep parallel runs apart. Clearing the directory first
  // matters because a failed test leaves its files behind and process ids come round again.
  void SetUp() override {
    dir = fs::temp_directory_path() / ("vorn-debug-" + std::to_string(::getpid()) + "-" +
                                       ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir / "src");
    fs::create_directories(dir / "elsewhere");
  }
  void TearDown() override {
    // After a failure the assembly and object files stay on disk, so the failing command can be
    // repeated by hand.
    if (!HasFailure()) fs::remove_all(dir);
  }

  // The registry of the program above: main with a record variable at rbp-32, p.f with an int64
  // parameter at rbp-24.
  void Describe(const std::string& sourceName, bool withFunctions = true) {
    registry.table.CompilationUnit = sourceName;
    registry.table.CompilationDirectory = (dir / "src").string();
    auto i64 = Builtin("int64");
    auto i32 = Builtin("int32");
    auto rec = Record("rec", {{"a", i64}, {"b", i64}});
    for (const ts::TypeDescriptor* t : std::initializer_list<const ts::TypeDescriptor*>{i64, i32, rec}) {
      registry.table.DataTypes.push_back(t);
    }
    // These are tokens, not positions: 20 is the type name, 21 and 22 are its fields, and the
    // table of places below turns them into lines and columns.
    registry.table.UserDefinedTypeIndices["rec"] = 20;
    registry.table.StructureFieldIndices["rec"] = {{"a", 21}, {"b", 22}};
    const std::tuple<int, int, int> places[] = {{1, 6, 9}, {2, 2, 6}, {3, 2, 8}, {4, 7, 7}, {5, 3, 3},
                                                {6, 8, 3}, {7, 9, 3}, {20, 5, 6}, {21, 5, 19}, {22, 70000, 300}};
    for (auto [token, line, column] : places) registry.Put(1, token, line, column, "source line");
    // Goes with an Assembly call without text: there are then no function bodies or labels for a
    // function's description to refer to.
    if (!withFunctions) return;
    // main has to be added first, because CollidingNamesAssemble reaches it as the front of the
    // function list.
    auto main = registry.AddFunction("main", "main", FunctionType(i32), true, true, 1);
    registry.AddVariable(main, "r", rec, -32, 4);
    auto f = registry.AddFunction("p.f", "f", FunctionType(i64, {ts::NewFunctionParameter(types->Arena(), i64, ts::ParameterPassingMode::ByValue)}),
                                  false, false, 2);
    registry.AddParameter(f, "n", i64, -24, 3);
  }

  // A token without a row is reported as a test failure but yields an empty string, so the rest of
  // the assembly is still built and its errors show as well.
  std::string Row(Unit& unit, std::int64_t token, Debugger flags = Debugger::None) {
    auto row = unit.Location(token, flags);
    EXPECT_TRUE(row.has_value()) << token;
    return row ? row->String() + "\n" : "";
  }

  // The whole file: text (empty for the cross check), data, the three debug sections.
  std::string Assembly(const std::string& fileName, bool withText) {
    auto unit = MakeUnit(Optimization::Debug);
    std::ostringstream s;
    // The syntax line must stay first and on a line of its own, since the AArch64 test removes
    // everything up to the first newline. File number 1 is the one MakeUnit uses by default.
    s << elf::NewIntel().String() << "\n" << elf::NewFile(1, fileName).String() << "\n.text\n";
    if (withText) {
      unit.ActivateFunctionFile("main");
      // The stores fill r at the offset Describe gives it: a at rbp-32 gets 7 and b, eight bytes
      // on, gets 5 at rbp-24. Each .cfi line follows the instruction that changes the frame, so
      // the caller's frame can be found from any point in the body.
      s << elf::NewGlobal({"main"}).String() << "\n" << elf::NewTypeFunction("main").String() << "\nmain:\n"
        << Row(unit, 1) << "  .cfi_startproc\n  push rbp\n  .cfi_def_cfa_offset 16\n  .cfi_offset rbp, -16\n"
        << "  mov rbp, rsp\n  .cfi_def_cfa_register rbp\n  sub rsp, 32\n"
        << Row(unit, 6, Debugger::PrologueEnd) << "  mov qword ptr [rbp-32], 7\n  mov qword ptr [rbp-24], 5\n"
        << Row(unit, 7) << "  mov rdi, 35\n  call p.f\n"
        << Row(unit, 7, Debugger::EpilogueBegin) << "  leave\n  .cfi_def_cfa rsp, 8\n  ret\n  .cfi_endproc\n"
        << elf::NewSizeStartEndLabel("main").String() << "\n";
      unit.ActivateFunctionFile("p.f");
      // The argument is stored at rbp-24 before the prologue-end row. A breakpoint on the function
      // stops at that row, so with a later store the debugger would read n from an unwritten slot.
      s << elf::NewTypeFunction("p.f").String() << "\np.f:\n"
        << Row(unit, 2) << "  .cfi_startproc\n  push rbp\n  .cfi_def_cfa_offset 16\n  .cfi_offset rbp, -16\n"
        << "  mov rbp, rsp\n  .cfi_def_cfa_register rbp\n  sub rsp, 32\n  mov qword ptr [rbp-24], rdi\n"
        << Row(unit, 5, Debugger::PrologueEnd | Debugger::SourceLine) << "  mov rax, qword ptr [rbp-24]\n  add rax, 7\n"
        << Row(unit, 5, Debugger::EpilogueBegin) << "  leave\n  .cfi_def_cfa rsp, 8\n  ret\n  .cfi_endproc\n"
        << elf::NewSizeStartEndLabel("p.f").String() << "\n";
    }
    auto rodata = elf::NewSection<elf::ReadOnlyDataItem>({elf::DirectiveKind::Section, elf::DirectiveKind::RodataInt8},
                                                         {elf::SectionAttribute::Alloc, elf::SectionAttribute::Progbits},
                                                         3, 0, false);
    rodata.Append(elf::NewReadOnlyDataItem(elf::ReadOnlyDataKind::ReadOnlyInt64, false, {"k"}, std::int64_t{-1}));
    auto bss = elf::NewSection<elf::ReadOnlyDataItem>({elf::DirectiveKind::Section, elf::DirectiveKind::Bss},
                                                      {elf::SectionAttribute::AllocWrite, elf::SectionAttribute::Nobits},
                                                      3, 0, false);
    bss.Append(elf::NewReadOnlyDataItem(elf::ReadOnlyDataKind::ReadOnlyZeroFill, false, {"z1"}, elf::ZeroFill{1, 0}));
    bss.Append(elf::NewReadOnlyDataItem(elf::ReadOnlyDataKind::ReadOnlyZeroFill, false, {"z8"}, elf::ZeroFill{8, 3}));
    s << rodata.String() << bss.String();
    // The unit writes into the fixture's abbrev, info and str sections through the pointers
    // MakeUnit gave it, so all three updates have to run before those sections are printed below.
    unit.UpdateDebugAbbrevSection();
    unit.UpdateDebugInfoSection();
    unit.UpdateDebugStrSection();
    s << abbrev.String() << info.String() << str.String() << "\n";
    return s.str();
  }

  fs::path Write(const std::string& name, const std::string& text) {
    const fs::path path = dir / name;
    // The temporary stream is destroyed at the end of this statement, which flushes and closes the
    // file before a tool opens it.
    std::ofstream(path) << text;
    return path;
  }

  fs::path dir;
};

TEST_F(AssembleTest, LinksVerifiesAndDebugs) {
  if (!Have("as") || !Have("gcc")) GTEST_SKIP() << "binutils or gcc missing";
  Describe("prog.vorn");
  // The source goes into the compilation directory named by Describe, the place where the debugger
  // is expected to look for it.
  std::ofstream(dir / "src" / "prog.vorn") << kSource;
  const auto s = Write("prog.s", Assembly("prog.vorn", true));
  const auto o = dir / "prog.o";
  const auto as = Shell("as --64 -o " + Quote(o.string()) + " " + Quote(s.string()));
  ASSERT_EQ(as.status, 0) << as.output;

  // The verifier is optional: without it the readelf, link and run checks still count.
  if (Have("llvm-dwarfdump")) {
    const auto verify = Shell("llvm-dwarfdump --verify " + Quote(o.string()));
    EXPECT_EQ(verify.status, 0) << verify.output;
    EXPECT_TRUE(verify.output.ends_with("No errors.\n")) << verify.output;
  }
  const auto dump = Shell("readelf --debug-dump=info " + Quote(o.string()));
  EXPECT_NE(dump.output.find("DW_AT_main_subprogram"), std::string::npos) << dump.output;
  // This is the parameter n. It sits at rbp-24, and after the push the canonical frame address is
  // rbp+16, so measured from there the offset is -24 - 16 = -40.
  EXPECT_NE(dump.output.find("DW_OP_fbreg: -40"), std::string::npos) << dump.output;
  // Positions beyond a byte or a 16-bit word keep every digit.
  EXPECT_NE(dump.output.find("DW_AT_decl_line   : 70000"), std::string::npos) << dump.output;
  EXPECT_NE(dump.output.find("DW_AT_decl_column : 300"), std::string::npos) << dump.output;

  const auto exe = dir / "prog";
  const auto link = Shell("gcc -o " + Quote(exe.string()) + " " + Quote(o.string()));
  ASSERT_EQ(link.status, 0) << link.output;
  // main passes 35, p.f adds 7, and the sum in rax becomes the exit status.
  EXPECT_EQ(Shell(Quote(exe.string())).status, 42);

  if (!Have("gdb")) GTEST_SKIP() << "gdb missing";
  // Started from another directory, gdb cannot find prog.vorn by its bare name and has to join it
  // to the compilation directory. The options keep the user's init files and debuginfod out of the
  // result. "up" moves from p.f to main, whose frame holds r.
  const auto gdb = Shell("cd " + Quote((dir / "elsewhere").string()) +
                         " && gdb -nx -batch -iex 'set debuginfod enabled off' -ex 'break p.f' -ex run -ex 'info source' -ex up -ex 'print r' " +
                         Quote(exe.string()) + " </dev/null");
  // Some sandboxes forbid tracing; that says nothing about the debug sections, so the test is
  // skipped, not failed.
  if (gdb.output.find("ptrace") != std::string::npos) GTEST_SKIP() << "the debugger cannot trace here";
  EXPECT_NE(gdb.output.find("n=35"), std::string::npos) << gdb.output;
  EXPECT_NE(gdb.output.find("Located in " + (dir / "src" / "prog.vorn").string()), std::string::npos) << gdb.output;
  EXPECT_NE(gdb.output.find("{a = 7, b = 5}"), std::string::npos) << gdb.output;
}

TEST_F(AssembleTest, DataAndDebugSectionsAssembleForAArch64) {
  if (!Have("aarch64-linux-gnu-as")) GTEST_SKIP() << "no AArch64 assembler";
  Describe("prog.vorn", false);
  auto text = Assembly("prog.vorn", false);
  // The AArch64 assembler reads no Intel syntax line.
  text.erase(0, text.find('\n') + 1);
  const auto s = Write("cross.s", text);
  const auto r = Shell("aarch64-linux-gnu-as -o " + Quote((dir / "cross.o").string()) + " " + Quote(s.string()));
  EXPECT_EQ(r.status, 0) << r.output;
}

// Names whose labels collide, a cycle of pointers and a tracked variable still give a file the
// assembler and the verifier accept.
TEST_F(AssembleTest, CollidingNamesAssemble) {
  if (!Have("as")) GTEST_SKIP() << "binutils missing";
  Describe("prog.vorn");
  auto i8 = Builtin("int8");
  auto anonymous = ts::NewSetTypeDescriptor(types->Arena(), "", i8, 0, 7, ts::DataTypeOrigin::Vorn, types->Abi());
  // The second set's name is the label-safe spelling of the first one's, so two different types
  // ask for the same label.
  auto named = ts::NewSetTypeDescriptor(types->Arena(), elf::toLabelSafeName(anonymous->String()), i8, 0, 7,
                                        ts::DataTypeOrigin::UserDefined, types->Abi());
  auto sub = Record("subprogram_main", {{"x", i8}});
  auto producer = Record("producer", {{"y", i8}});
  // The two pointers form the cycle P to Q to P. Only P enters the table, so Q is reached through
  // P's value type, and a walk that did not remember visited types would never end.
  testing::NamedPointer p("P"), q("Q");
  p.target = &q;
  q.target = &p;
  for (const ts::TypeDescriptor* t : std::initializer_list<const ts::TypeDescriptor*>{i8, anonymous, named, sub, producer, &p}) {
    registry.table.DataTypes.push_back(t);
  }
  auto tracked = ts::NewTrackedTypeDescriptor(types->Arena(), Builtin("int32"), ts::DataTypeOrigin::Vorn, types->Abi());
  registry.AddVariable(registry.table.Functions.front(), "t", tracked, -40, 4);
  const auto s = Write("names.s", Assembly("prog.vorn", true));
  const auto o = dir / "names.o";
  const auto as = Shell("as --64 -o " + Quote(o.string()) + " " + Quote(s.string()));
  ASSERT_EQ(as.status, 0) << as.output;
  if (Have("llvm-dwarfdump")) {
    const auto verify = Shell("llvm-dwarfdump --verify " + Quote(o.string()));
    EXPECT_TRUE(verify.output.ends_with("No errors.\n")) << verify.output;
  }
}

TEST_F(AssembleTest, QuotedPathsKeepTheirName) {
  if (!Have("as")) GTEST_SKIP() << "binutils missing";
  // Both the quote and the backslash need an escape inside an assembler string. The name travels
  // two ways, through the .file line and through the compile unit's name, so the line table and
  // the string section are searched separately.
  const std::string name = "a\"b\\c.vorn";
  Describe(name);
  const auto s = Write("quoted.s", Assembly(name, true));
  const auto o = dir / "quoted.o";
  const auto as = Shell("as --64 -o " + Quote(o.string()) + " " + Quote(s.string()));
  ASSERT_EQ(as.status, 0) << as.output;
  const auto line = Shell("readelf --debug-dump=line " + Quote(o.string()));
  EXPECT_NE(line.output.find(name), std::string::npos) << line.output;
  const auto info = Shell("readelf --debug-dump=str " + Quote(o.string()));
  EXPECT_NE(info.output.find("a\"b\\c.vorn"), std::string::npos) << info.output;
}

}  // namespace
}  // namespace holvet::emitter::debug
