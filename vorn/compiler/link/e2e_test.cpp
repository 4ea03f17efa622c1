// Links hand-written programs through the whole link step with the real tools and the stand-in
// runtime archives, and runs them.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "holvet/emitter/aarch64/unit.h"
#include "vorn/compiler/link/gnu.h"
#include "vorn/compiler/link/process.h"
#include "vorn/compiler/link/step.h"
#include "vorn/compiler/link/testing_test.h"

namespace vorn::compiler::link {
namespace {

using ostel::platform::OutputKind;
using ostel::platform::OutputModifier;
using testing::TempDir;
using testing::WriteFile;

// Each program test here links a ready-made assembly program into a real executable, runs it and
// takes exit status 42 as proof that the pieces fit. A Build row picks the target and link mode,
// LinkProgram turns it into a LinkUnit, checks the host and calls Link, and ExitOf runs the
// resulting path and gives its status as text. The library test fills its own LinkUnit and
// inspects the products with binary tools instead of running them. Program links get a fresh
// TempDir each, while the library links share one on purpose. Tests skip when the host or the
// cross tools don't suit.
constexpr TargetPlatform kAmd64{OperatingSystem::Linux, InstructionSetArchitecture::Amd64,
                                InstructionProfile::X86_64_SSE2, StringEncoding::Utf32,
                                ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV};
constexpr TargetPlatform kArm64{OperatingSystem::Linux, InstructionSetArchitecture::Arm64,
                                InstructionProfile::AArch64_V8, StringEncoding::Utf32,
                                ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64};

const std::string kArchives = VORN_RUNTIME_ARCHIVE_DIRECTORY;
const std::string kTestdata = VORN_LINK_TESTDATA;

// The runtime unit until the back end writes it: no routines, a non-executable stack.
Result<std::string> EmptyRuntime(const TargetPlatform&, ostel::platform::AssemblySyntax, const std::string&,
                                 const std::string&, bool) {
  // GNU ld can take an object without this section as a request for an executable stack, which
  // would upset the GNU_STACK check on the amd64 programs.
  return std::string("\t.section .note.GNU-stack,\"\",%progbits\n");
}

// The AArch64 runtime unit as the back end prints it.
Result<std::string> Arm64Runtime(const TargetPlatform& platform, ostel::platform::AssemblySyntax syntax,
                                 const std::string& sourcePath, const std::string& driverDisplayName,
                                 bool checkedHeap) {
  holvet::emitter::aarch64::AssemblyCodeUnitConfiguration configuration;
  configuration.OutputBinaryKind = OutputKind::Runtime;
  configuration.OutputCompilationKind = OutputKind::Runtime;
  configuration.TargetPlatform = platform;
  configuration.AssemblySyntax = syntax;
  configuration.SourcePath = sourcePath;
  configuration.DriverDisplayName = driverDisplayName;
  configuration.CheckedHeap = checkedHeap;
  auto unit = holvet::emitter::aarch64::NewAssemblyCodeUnit(configuration);
  // AppendRuntime has to come before Print, which renders what the unit holds by then. A print
  // error becomes the result, so partial text is never handed on as a runtime unit.
  unit->AppendRuntime();
  std::ostringstream text;
  if (Error err = unit->Print(text)) return err;
  return text.str();
}

// One row of a test table, filled by position, so the order of the fields matters. The isa string
// builds the file names and picks the runtime writer, while platform goes to the link step; the
// two must name the same target.
struct Build {
  std::string isa;
  TargetPlatform platform;
  bool fixedArena = false;
  bool staticLink = false;
  std::int64_t stackSize = 0;
  // Stem of the test program: "transfer" with isa "amd64" reads transfer_amd64.s.
  std::string source = "main";
};

// Links testdata/<source>_<isa>.s as program "answer" in the directory; the output path, or an
// error after printing the step's output.
Result<std::string> LinkProgram(const TempDir& dir, const Build& build) {
  LinkUnit unit;
  unit.TargetPlatform = build.platform;
  unit.BuildDirectory = dir.path();
  unit.CompilationUnitCount = 1;
  unit.FixedArena = build.fixedArena;
  unit.Static = build.staticLink;
  unit.StackSizeBytes = build.stackSize;
  unit.FlagsLinkerFloor = {"-lm"};
  unit.RuntimeAssembly = dir / "vorn-runtime.s";
  unit.RuntimeObject = dir / "vorn-runtime.o";
  unit.StandardLibraryPath = kArchives + "/vorn-stdlib-" + build.isa + ".a";
  // The fixed-arena choice must reach both the unit's flag and this name: with it, amd64 uses
  // vorn-holvet-rt-fixedarena-amd64.a, without it vorn-holvet-rt-amd64.a.
  unit.HolvetRuntimePath =
      kArchives + "/vorn-holvet-rt-" + (build.fixedArena ? "fixedarena-" : "") + build.isa + ".a";
  // copy_file throws when the destination exists, so a directory can serve only one call. Whatever
  // the source is called, the copy is answer.s, which keeps the assembly, object and program names
  // fixed.
  std::filesystem::copy_file(kTestdata + "/" + build.source + "_" + build.isa + ".s", dir / "answer.s");
  unit.TargetAssemblySet = {dir / "answer.s"};
  unit.TargetObjectSet = {dir / "answer.o"};
  unit.OutputBinaryKind = OutputKind::Program;
  unit.OutputBinaryName = "answer";

  // Runs before Link so that an unsuitable host or archive is reported as its own error instead of
  // as a failing tool.
  if (Error err = ValidateHostEnvironment(build.platform, unit.StandardLibraryPath, unit.HolvetRuntimePath, false,
                                          build.staticLink)) {
    return err;
  }
  LinkServices services;
  services.Runtime = build.isa == "arm64" ? Arm64Runtime : EmptyRuntime;
  std::ostringstream out;
  if (Error err = Link(unit, services, out)) {
    // The stream is local and the returned error doesn't include its text, so the step's output is
    // printed here before it is lost.
    std::printf("%s", out.str().c_str());
    return err;
  }
  // Nothing above sets this path; it is filled in during Link and is meaningful only after that
  // succeeded.
  return unit.OutputBinaryFilePath;
}

// "exit status 42" for a program that returned 42.
std::string ExitOf(const std::vector<std::string>& argv) {
  // A non-zero exit arrives as an error whose text is the status, so 42 is an error here and
  // success has to be spelled out. Any other run error also comes back as text and simply fails
  // the comparison.
  CommandOutcome run = RunCommand(argv);
  return run.Err ? run.Err->Text() : "exit status 0";
}

TEST(LinkEndToEnd, Amd64ProgramsExitWithTheirStatus) {
  if (!hostMatchesTargetArchitecture(InstructionSetArchitecture::Amd64)) GTEST_SKIP() << "host is not amd64";
  // The rows cover dynamic and static links, with and without the fixed arena. Both arena rows
  // also ask for a stack size: 16 * 1024 * 1024 = 16777216 bytes in the dynamic one, 65536 in the
  // static one.
  const Build builds[] = {
      {"amd64", kAmd64},
      {"amd64", kAmd64, true, false, 16 * 1024 * 1024},
      {"amd64", kAmd64, false, true},
      {"amd64", kAmd64, true, true, 65536},
  };
  for (const auto& build : builds) {
    SCOPED_TRACE(std::string(build.staticLink ? "static" : "dynamic") + (build.fixedArena ? " fixed-arena" : ""));
    TempDir dir;
    auto program = LinkProgram(dir, build);
    ASSERT_TRUE(program.Ok()) << program.Err()->Text();
    EXPECT_EQ(ExitOf({program.Value()}), "exit status 42");
    // Every object the link step writes marks its stack non-executable, so the program's is too.
    CommandOutcome headers = RunCommand({"readelf", "-lW", program.Value()});
    // The check is made only when readelf ran successfully, so a host without it still passes on
    // the exit status.
    if (!headers.Err) {
      auto stack = headers.Output.find("GNU_STACK");
      ASSERT_NE(stack, std::string::npos) << headers.Output;
      // Cuts from GNU_STACK to the end of its line, so that the flags of other segments can't
      // match. The -W option keeps each header on one line; wrapped output would put the flags on
      // the next.
      auto line = headers.Output.substr(stack, headers.Output.find('\n', stack) - stack);
      EXPECT_EQ(line.find("RWE"), std::string::npos) << line;
    }
    CommandOutcome file = RunCommand({"file", program.Value()});
    if (!file.Err) {
      // Compares both ways: a static build must be reported as statically linked, and a dynamic
      // one must not.
      EXPECT_EQ(file.Output.find("statically linked") != std::string::npos, build.staticLink) << file.Output;
    }
  }
}

TEST(LinkEndToEnd, Arm64ProgramsRunUnderTheEmulator) {
  if (!hostMatchesTargetArchitecture(InstructionSetArchitecture::Amd64)) GTEST_SKIP() << "host is not amd64";
  for (const char* tool : {"aarch64-linux-gnu-as", "aarch64-linux-gnu-ld", "aarch64-linux-gnu-ar", "qemu-aarch64"}) {
    if (!LookPath(tool).Ok()) GTEST_SKIP() << tool << " not found: the AArch64 end-to-end test needs the cross tools";
  }
  // Only the standard library archive is probed; it stands for the whole AArch64 set.
  if (!std::filesystem::exists(kArchives + "/vorn-stdlib-arm64.a")) {
    GTEST_SKIP() << "no AArch64 stand-in archives (aarch64-linux-gnu-gcc was missing at configure time)";
  }
  const Build builds[] = {
      {"arm64", kArm64},
      {"arm64", kArm64, false, true},
      {"arm64", kArm64, true, true, 1 << 20},
  };
  for (const auto& build : builds) {
    SCOPED_TRACE(std::string(build.staticLink ? "static" : "dynamic") + (build.fixedArena ? " fixed-arena" : ""));
    TempDir dir;
    auto program = LinkProgram(dir, build);
    ASSERT_TRUE(program.Ok()) << program.Err()->Text();
    // The -L prefix is where the emulator looks for the AArch64 loader and shared libraries, which
    // the dynamic row needs.
    EXPECT_EQ(ExitOf({"qemu-aarch64", "-L", "/usr/aarch64-linux-gnu", program.Value()}), "exit status 42");
  }
}

// The callers of the array transfer (five arguments), of the string copy (six) and of a checked
// tensor kernel (five) place their arguments and the failure position as the back ends do; each
// exits with 42 when the runtime did its work.
TEST(LinkEndToEnd, RuntimeCallersWithFailurePositionsLinkAndRun) {
  if (!hostMatchesTargetArchitecture(InstructionSetArchitecture::Amd64)) GTEST_SKIP() << "host is not amd64";
  const char* const callers[] = {"transfer", "string_copy", "tensor_dot"};
  for (const char* caller : callers) {
    for (bool staticLink : {false, true}) {
      SCOPED_TRACE(std::string(caller) + (staticLink ? " amd64 static" : " amd64 dynamic"));
      TempDir dir;
      // Three callers in two link modes make six amd64 programs, each from its own source file,
      // such as string_copy_amd64.s.
      auto program = LinkProgram(dir, {"amd64", kAmd64, false, staticLink, 0, caller});
      ASSERT_TRUE(program.Ok()) << program.Err()->Text();
      EXPECT_EQ(ExitOf({program.Value()}), "exit status 42");
    }
  }
  // The amd64 callers have already run at this point, so a skip leaves out only the AArch64 half.
  for (const char* tool : {"aarch64-linux-gnu-as", "aarch64-linux-gnu-ld", "aarch64-linux-gnu-ar", "qemu-aarch64"}) {
    if (!LookPath(tool).Ok()) GTEST_SKIP() << tool << " not found: the AArch64 caller needs the cross tools";
  }
  if (!std::filesystem::exists(kArchives + "/vorn-stdlib-arm64.a")) GTEST_SKIP() << "no AArch64 stand-in archives";
  for (const char* caller : callers) {
    SCOPED_TRACE(std::string(caller) + " arm64");
    TempDir dir;
    auto program = LinkProgram(dir, {"arm64", kArm64, false, false, 0, caller});
    ASSERT_TRUE(program.Ok()) << program.Err()->Text();
    EXPECT_EQ(ExitOf({"qemu-aarch64", "-L", "/usr/aarch64-linux-gnu", program.Value()}), "exit status 42");
  }
}

TEST(LinkEndToEnd, LibrariesAsSharedObjectAndAsArchiveWithoutStaleMembers) {
  if (!hostMatchesTargetArchitecture(InstructionSetArchitecture::Amd64)) GTEST_SKIP() << "host is not amd64";
  TempDir dir;
  // Makes a unit with one global function that returns 7. Nothing calls it; it only gives each
  // object a distinct symbol.
  auto unitText = [](const std::string& name) {
    return "\t.text\n\t.globl " + name + "\n" + name + ":\n\tmov $7, %eax\n\tret\n" +
           "\t.section .note.GNU-stack,\"\",@progbits\n";
  };
  WriteFile(dir / "a.s", unitText("m1__a"));
  WriteFile(dir / "b.s", unitText("m1__b"));

  // Each call links into the same directory, so objects and outputs of earlier calls are still
  // there for the next one. The assembly and object lists are filled in step, one pair for each
  // unit.
  auto linkLibrary = [&](OutputModifier modifier, std::vector<std::string> units) {
    LinkUnit unit;
    unit.TargetPlatform = kAmd64;
    unit.BuildDirectory = dir.path();
    unit.CompilationUnitCount = units.size();
    unit.FlagsLinkerFloor = {"-lm"};
    unit.RuntimeAssembly = dir / "vorn-runtime.s";
    unit.RuntimeObject = dir / "vorn-runtime.o";
    unit.StandardLibraryPath = kArchives + "/vorn-stdlib-amd64.a";
    unit.HolvetRuntimePath = kArchives + "/vorn-holvet-rt-amd64.a";
    for (const auto& u : units) {
      unit.TargetAssemblySet.push_back(dir / (u + ".s"));
      unit.TargetObjectSet.push_back(dir / (u + ".o"));
    }
    unit.OutputBinaryKind = OutputKind::Library;
    unit.OutputModifier = modifier;
    unit.OutputBinaryName = "m1";
    LinkServices services;
    services.Runtime = EmptyRuntime;
    std::ostringstream out;
    Error err = Link(unit, services, out);
    // A fatal assertion can't be used in a lambda that returns a value, so a failed link is
    // recorded and the path is returned anyway.
    EXPECT_FALSE(err) << out.str();
    return unit.OutputBinaryFilePath;
  };

  std::string shared = linkLibrary(OutputModifier::Object, {"a", "b"});
  EXPECT_EQ(shared, dir / "m1.so");
  CommandOutcome soname = RunCommand({"readelf", "-d", shared});
  // The soname must be the bare file name, without the build directory that the output path
  // carries.
  EXPECT_NE(soname.Output.find("[m1.so]"), std::string::npos) << soname.Output;

  std::string archive = linkLibrary(OutputModifier::Archive, {"a", "b"});
  EXPECT_EQ(RunCommand({"ar", "t", archive}).Output, "a.o\nb.o\nvorn-runtime.o\n");
  // Links the same library again with one unit fewer while the old archive and b.o are still in
  // the directory. Adding to the existing archive would keep b.o as a member, so the shorter
  // listing shows that it was built afresh. The path is the same as before, hence the unused
  // result.
  linkLibrary(OutputModifier::Archive, {"a"});
  EXPECT_EQ(RunCommand({"ar", "t", archive}).Output, "a.o\nvorn-runtime.o\n");
}

}  // namespace
}  // namespace vorn::compiler::link
