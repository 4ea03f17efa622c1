// The runtime unit: what it holds, that it assembles in both syntaxes, and that its routines keep
// their register contract when linked with the runtime floor and called from a small harness.
#include <gtest/gtest.h>

#include <set>
#include <sstream>

#include "holvet/emitter/x86_64/failures.h"
#include "holvet/emitter/x86_64/test_support.h"
#include "holvet/emitter/x86_64/unit.h"

namespace holvet::emitter::x86_64 {
namespace {

using testing::Catch;
using testing::Ran;
using testing::RunCommand;
using testing::Scratch;
using ostel::platform::AssemblySyntax;
using ostel::platform::OutputKind;
using ostel::platform::StringEncoding;

// Sets the runtime kind for both the binary and the compilation, which sends the unit's
// EnterSymbols into its Runtime case: routine names go in as global, the names they call or jump
// to as external.
AssemblyCodeUnitConfiguration RuntimeConfiguration(AssemblySyntax syntax, StringEncoding encoding, bool checked) {
  AssemblyCodeUnitConfiguration c = testing::Configuration(OutputKind::Runtime, syntax, encoding);
  c.CheckedHeap = checked;
  return c;
}

// Builds and prints a fresh unit on each call, so no state passes from one syntax or encoding to
// the next. No registry is given, hence no debug information, which AppendRuntime would refuse.
std::string PrintedRuntime(AssemblySyntax syntax, StringEncoding encoding, bool checked) {
  AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(RuntimeConfiguration(syntax, encoding, checked));
  unit->AppendRuntime();
  return testing::Printed(*unit);
}

// The 17 routines defined with or without the checked heap: six with a body of their own, from
// rt.create_static_link to rt.runtime_failure, and eleven that are a single jump. The order is
// free, since the test copies the names into a set.
const std::vector<std::string> kRoutines = {
    "rt.create_static_link", "rt.adopt_root_frame", "rt.root_static_link", "rt.follow_static_link",
    "rt.string_compare",     "rt.runtime_failure",  "rt.heap_allocate",    "rt.heap_deallocate",
    "rt.defer_program",      "rt.defer_push_cell",  "rt.defer_push_marker", "rt.defer_push_typed",
    "rt.defer_pop",          "rt.program_head",     "rt.defer_program_typed", "rt.region_allocate",
    "rt.region_allocate_program"};
// Expected only when checked is true, as AppendRuntime skips a jump marked CheckedHeap in a unit
// without the checked heap.
const std::vector<std::string> kCheckedRoutines = {"rt.region_allocate_checked", "rt.region_allocate_program_checked",
                                                   "rt.heap_allocate_checked", "rt.heap_deallocate_checked",
                                                   "rt.heap_enter_subtree_checked"};
// Names the unit uses but leaves undefined: a target for each of the eleven plain jumps, plus the
// failure report that is called and the root frame that is reached through the global offset
// table.
const std::vector<std::string> kTargets = {
    "__vorn_runtime_failure_report", "__vorn_root_frame", "__vorn_new", "__vorn_dispose", "__vorn_defer_program",
    "__vorn_defer_push_cell", "__vorn_defer_push_marker", "__vorn_defer_push_typed", "__vorn_defer_pop",
    "__vorn_program_head_address", "__vorn_defer_program_typed", "__vorn_region_allocate_cell",
    "__vorn_region_allocate_program_cell"};
const std::vector<std::string> kCheckedTargets = {
    "__vorn_region_allocate_cell_checked", "__vorn_region_allocate_program_cell_checked", "__vorn_new_checked",
    "__vorn_dispose_checked", "__vorn_enter_subtree_checked"};

// Assembles the four pairings of heap mode and encoding in both syntaxes. The symbol sets are
// compared for equality, so a missing routine and an unlisted one both fail.
TEST(Runtime, AssemblesWithEveryRoutineDefined) {
  Scratch dir;
  for (bool checked : {false, true}) {
    for (StringEncoding encoding : {StringEncoding::Utf8, StringEncoding::Utf32}) {
      // Indexed by the numeric value of the syntax, which relies on Intel and Att being 0 and 1.
      std::string code[2];
      for (AssemblySyntax syntax : {AssemblySyntax::Intel, AssemblySyntax::Att}) {
        dir.Write("rt.s", PrintedRuntime(syntax, encoding, checked));
        // objcopy cuts out the raw bytes of .text, so the later comparison of the two syntaxes
        // sees instruction encodings and not symbol tables or other sections.
        Ran as = RunCommand("as --64 -o " + dir.File("rt.o") + " " + dir.File("rt.s") + " && objcopy -O binary -j .text " +
                            dir.File("rt.o") + " " + dir.File("rt.bin"));
        ASSERT_EQ(as.status, 0) << as.output;
        code[static_cast<int>(syntax)] = dir.Read("rt.bin");
        Ran nm = RunCommand("nm " + dir.File("rt.o"));
        std::set<std::string> defined, undefined;
        std::istringstream lines(nm.output);
        std::string line;
        while (std::getline(lines, line)) {
          std::istringstream words(line);
          // Splits a line of nm at blanks. A defined symbol gives three fields (an address, T,
          // rt.defer_pop), while an undefined one has no address and gives two (U, __vorn_new).
          std::vector<std::string> fields{std::istream_iterator<std::string>(words), {}};
          if (fields.size() == 3 && fields[1] == "T") defined.insert(fields[2]);
          if (fields.size() == 2 && fields[0] == "U") undefined.insert(fields[1]);
        }
        std::set<std::string> routines(kRoutines.begin(), kRoutines.end());
        std::set<std::string> targets(kTargets.begin(), kTargets.end());
        // The assembler's own name for the table the GOTPCREL loads go through.
        targets.insert("_GLOBAL_OFFSET_TABLE_");
        if (checked) {
          routines.insert(kCheckedRoutines.begin(), kCheckedRoutines.end());
          targets.insert(kCheckedTargets.begin(), kCheckedTargets.end());
        }
        EXPECT_EQ(defined, routines) << nm.output;
        EXPECT_EQ(undefined, targets) << nm.output;
      }
      EXPECT_FALSE(code[0].empty());
      EXPECT_TRUE(code[0] == code[1]) << "the two syntaxes assemble differently";
    }
  }
}

// Pins exact text, padding blanks included, so a change to column widths or to the placing of the
// type and size directives shows up here even if the code still assembles.
TEST(Runtime, PrintedForms) {
  const std::string att = PrintedRuntime(AssemblySyntax::Att, StringEncoding::Utf8, false);
  EXPECT_NE(att.find(".type rt.create_static_link, @function\nrt.create_static_link:\n  movl        %r10d, %edi\n"),
            std::string::npos)
      << att;
  EXPECT_NE(att.find("  movq        __vorn_root_frame@GOTPCREL(%rip), %rax\n"), std::string::npos);
  const std::string intel = PrintedRuntime(AssemblySyntax::Intel, StringEncoding::Utf32, false);
  // The call goes from one routine into the middle of another. CreateStaticLink names the label
  // without a prefix; since that name is not in the unit's scope, it gains .L here and, as the
  // next check shows, at its definition too.
  EXPECT_NE(intel.find("  call        .Lrt.follow_static_link.loop\n"), std::string::npos) << intel;
  EXPECT_NE(intel.find("\n.Lrt.follow_static_link.loop:\n  cmp         edi, 0\n"), std::string::npos);
  EXPECT_NE(intel.find("  repe cmpsb  \n"), std::string::npos);
  EXPECT_NE(intel.find(".type rt.heap_allocate, @function\nrt.heap_allocate:\n  jmp         __vorn_new\n"
                       ".size rt.heap_allocate, . - rt.heap_allocate\n"),
            std::string::npos);
  EXPECT_NE(intel.find("  ud2         \n  jmp         .Lrt.runtime_failure.unexpected_return\n"
                       ".size rt.runtime_failure, . - rt.runtime_failure\n"),
            std::string::npos);
}

// A registry that knows nothing: enough to make a unit have debug information.
class EmptyRegistry final : public debugging::DebugInformation {
 public:
  void ActivateFunctionFile(const std::string&) override {}
  std::int64_t ActiveFile() const override { return 1; }
  void ResetActiveFile() override {}
  std::pair<std::int64_t, bool> FunctionTokenStreamIndex(const std::string&) const override { return {0, false}; }
  debugging::SourceCodeContext GetSourceCodeContext(std::int64_t) const override { return {}; }
  debugging::SourceCodePosition GetSourceCodePosition(std::int64_t) const override { return {}; }
  debugging::SourceCodePosition GetSourceCodePositionIn(std::int64_t, std::int64_t) const override { return {}; }
  debugging::DebugStringTable GetDebugStringTable() const override { return {}; }
};

TEST(Runtime, RefusesDebugInformation) {
  EmptyRegistry registry;
  auto configuration = RuntimeConfiguration(AssemblySyntax::Intel, StringEncoding::Utf8, false);
  configuration.Optimization = ostel::platform::Optimization::Debug;
  AssemblyCodeUnitPtr unit = NewAssemblyCodeUnit(configuration, &registry);
  // An assertion, because the refusal below means something only if the unit really has debug
  // information.
  ASSERT_TRUE(unit->HasDebugInformation());
  auto raised = Catch([&] { unit->AppendRuntime(); });
  EXPECT_EQ(raised.code, kDebugRuntimeNotSupported);
  EXPECT_EQ(raised.text, "debug optimization is not supported for runtime functions: debug");
  // AppendRuntime checks for debug information before it writes the first routine, so a refused
  // unit holds no partial runtime.
  EXPECT_EQ(unit->InstructionCount(), 0);

  // Without a registry the same bits give no debug information, and the routines are appended.
  AssemblyCodeUnitPtr plain = NewAssemblyCodeUnit(configuration);
  plain->AppendRuntime();
  EXPECT_GT(plain->InstructionCount(), 0);
}

TEST(Runtime, RoutinesKeepTheirContract) {
  Scratch dir;
  const std::string sources = X86_64_TEST_DATA;
  const std::string harness = std::string(EMITTER_TEST_DATA) + "/runtime_harness.c";
  const std::string floor = X86_64_FLOOR_ARCHIVE;
  struct Build {
    AssemblySyntax syntax;
    StringEncoding encoding;
    const char* mode;
  };
  // Three of the four pairings are run. Intel with Utf32 is left to the first test, which expects
  // its code bytes to equal those of Att.
  for (const Build& b : {Build{AssemblySyntax::Intel, StringEncoding::Utf8, "utf8"},
                         Build{AssemblySyntax::Att, StringEncoding::Utf8, "utf8"},
                         Build{AssemblySyntax::Att, StringEncoding::Utf32, "utf32"}}) {
    dir.Write("rt.s", PrintedRuntime(b.syntax, b.encoding, true));
    // rt.o stands before the archive because the linker takes from an archive the members that
    // fill names still undefined at that point.
    Ran build = RunCommand("as --64 -o " + dir.File("rt.o") + " " + dir.File("rt.s") + " && cc -std=c11 -O1 -o " +
                           dir.File("harness") + " " + harness + " " + sources +
                           "/runtime_callers.S " + dir.File("rt.o") + " " + floor);
    ASSERT_EQ(build.status, 0) << build.output;
    Ran run = RunCommand(dir.File("harness") + " " + b.mode);
    EXPECT_EQ(run.status, 0) << b.mode << ":\n" << run.output;
    EXPECT_EQ(run.output, "") << b.mode;
  }
  // Runs the harness left by the last round, Att with Utf32, as each build overwrites the same
  // file.
  Ran failure = RunCommand(dir.File("harness") + " failure");
  EXPECT_EQ(failure.status, 2);
  EXPECT_EQ(failure.output, "runtime failure: division_by_zero\n");
}

}  // namespace
}  // namespace holvet::emitter::x86_64
