/*
 * Compares planned as, ld and ar command lines word for word with expected lists, checks which
 * platforms and files are accepted or refused, then runs real children to test lookup, error texts
 * and termination. The planning tests start from ProgramRequest, alter a few fields and pass the
 * request through Plan, so they compare lists without starting a tool. The process tests use small
 * shell scripts in temporary directories. Some change PATH or the working directory, which belong
 * to the whole process, and restore them when done. Tests whose expected words hold only for a
 * native amd64 build are skipped on other hosts.
 */
#include "vorn/compiler/link/gnu.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "vorn/compiler/link/process.h"
#include "vorn/compiler/link/testing_test.h"

namespace vorn::compiler::link {
namespace {

using ostel::platform::OutputKind;
using ostel::platform::OutputModifier;
using Argv = std::vector<std::string>;
using testing::TempDir;
using testing::WriteFile;

// The two platforms the tests treat as supported. The refused platforms further down differ from
// them in profile, string encoding or binary interface, so a change here shifts what those cases
// prove.
constexpr TargetPlatform kAmd64{OperatingSystem::Linux, InstructionSetArchitecture::Amd64,
                                InstructionProfile::X86_64_SSE2, StringEncoding::Utf32,
                                ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV};
constexpr TargetPlatform kArm64{OperatingSystem::Linux, InstructionSetArchitecture::Arm64,
                                InstructionProfile::AArch64_V8, StringEncoding::Utf8,
                                ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64};

// Spreads the platform's fields into the positional parameters of PlanAssembleLink, so a test can
// pass one value and vary only the debug flag or the request.
Result<LinkPlan> Plan(const TargetPlatform& p, bool debug, const LinkRequest& request) {
  return PlanAssembleLink(p.OperatingSystem, p.InstructionSetArchitecture, p.InstructionProfile, p.StringEncoding,
                          p.ApplicationBinaryInterface, debug, request);
}

// A program of one unit with neither arena nor stack object.
LinkRequest ProgramRequest() {
  // The assembly and object sets pair up by index: "b/u.s" is assembled into "b/u.o". The arena
  // and stack fields keep their defaults, and the plan then holds no command for them.
  LinkRequest r;
  r.LinkerFlags = {"-lm"};
  r.RuntimeAssembly = "b/vorn-runtime.s";
  r.RuntimeObject = "b/vorn-runtime.o";
  r.StandardLibraryPath = "/x/vorn-stdlib-amd64.a";
  r.HolvetRuntimePath = "/x/vorn-holvet-rt-amd64.a";
  r.TargetAssemblySet = {"b/u.s"};
  r.TargetObjectSet = {"b/u.o"};
  r.OutputBinaryKind = OutputKind::Program;
  r.OutputBinaryName = "prog";
  r.OutputBinaryFilePath = "b/prog";
  return r;
}

// A skip in SetUp keeps the test body from running. The bodies expect bare tool names and the
// /usr/lib/x86_64-linux-gnu directory, which a cross build replaces with triple-prefixed names and
// another root.
class NativeAmd64 : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!hostMatchesTargetArchitecture(InstructionSetArchitecture::Amd64)) GTEST_SKIP() << "host is not amd64";
  }
};

TEST_F(NativeAmd64, DynamicProgramArgumentListsAtDebugAndRelease) {
  // One list serves both modes because the debug flag reaches only the assembler. Order matters to
  // ld: it takes archive members for symbols still undefined at that point, so the objects precede
  // the archives and -lc follows them. The start files enclose everything that gets linked.
  const Argv link{"ld", "--hash-style=gnu", "--build-id", "--eh-frame-hdr", "-m", "elf_x86_64", "-z", "relro",
                  "-pie", "-o", "b/prog", "/usr/lib/x86_64-linux-gnu/Scrt1.o", "/usr/lib/x86_64-linux-gnu/crti.o",
                  "b/u.o", "b/vorn-runtime.o", "-lm", "/x/vorn-stdlib-amd64.a", "/x/vorn-holvet-rt-amd64.a", "-lc",
                  "/usr/lib/x86_64-linux-gnu/crtn.o", "-dynamic-linker", "/lib64/ld-linux-x86-64.so.2"};
  auto debug = Plan(kAmd64, true, ProgramRequest());
  ASSERT_TRUE(debug.Ok()) << debug.Err()->Text();
  EXPECT_EQ(debug->Commands, (std::vector<Argv>{{"as", "--64", "-g", "-o", "b/vorn-runtime.o", "b/vorn-runtime.s"},
                                                {"as", "--64", "-g", "-o", "b/u.o", "b/u.s"},
                                                link}));
  // The release plan differs from the debug plan only by the absent -g in the two assembler
  // commands.
  auto release = Plan(kAmd64, false, ProgramRequest());
  ASSERT_TRUE(release.Ok());
  EXPECT_EQ(release->Commands, (std::vector<Argv>{{"as", "--64", "-o", "b/vorn-runtime.o", "b/vorn-runtime.s"},
                                                  {"as", "--64", "-o", "b/u.o", "b/u.s"},
                                                  link}));
}

TEST_F(NativeAmd64, OutputCommandsFollowTheRequest) {
  // Words that follow "ld" in each link case below, whatever the output; the ar case does not use
  // them.
  const Argv fixed{"--hash-style=gnu", "--build-id", "--eh-frame-hdr", "-m", "elf_x86_64", "-z", "relro"};
  const std::string lib = "/usr/lib/x86_64-linux-gnu/";
  // The directory depends on the compiler version installed on the host, so the expected value is
  // looked up instead of written out.
  const std::string support = gnuCompilerSupportRoot("x86_64-linux-gnu", false);
  // Takes head by value and appends to that copy, so the shared fixed list stays unchanged between
  // cases.
  auto with = [](Argv head, const Argv& middle, const Argv& tail) {
    head.insert(head.end(), middle.begin(), middle.end());
    head.insert(head.end(), tail.begin(), tail.end());
    return head;
  };
  // Each case edits a fresh request through change and states the complete final command, so an
  // extra, lost or moved word fails the comparison.
  struct Case {
    const char* name;
    std::function<void(LinkRequest&)> change;
    Argv expected;
  };
  // A static link uses crt1.o and names no program interpreter. The group makes ld search its
  // archives repeatedly until no new symbol resolves, which is needed when libc and libgcc refer
  // to each other. The first -lm comes from the request's flags, the second belongs to the group.
  const Case cases[] = {
      {"static",
       [](LinkRequest& r) { r.Static = true; },
       with({"ld"}, fixed,
            {"-static", "-o", "b/prog", lib + "crt1.o", lib + "crti.o", "b/u.o", "b/vorn-runtime.o", "-lm",
             "/x/vorn-stdlib-amd64.a", "/x/vorn-holvet-rt-amd64.a", "--start-group", "-lc", "-lm", "-L" + support,
             "-lgcc", "-lgcc_eh", "--end-group", lib + "crtn.o"})},
      {"strip then pie",
       [](LinkRequest& r) { r.Strip = true; },
       with({"ld"}, fixed,
            {"-s", "-pie", "-o", "b/prog", lib + "Scrt1.o", lib + "crti.o", "b/u.o", "b/vorn-runtime.o", "-lm",
             "/x/vorn-stdlib-amd64.a", "/x/vorn-holvet-rt-amd64.a", "-lc", lib + "crtn.o", "-dynamic-linker",
             "/lib64/ld-linux-x86-64.so.2"})},
      {"no pie",
       [](LinkRequest& r) { r.NoPie = true; },
       with({"ld"}, fixed,
            {"-o", "b/prog", lib + "crt1.o", lib + "crti.o", "b/u.o", "b/vorn-runtime.o", "-lm",
             "/x/vorn-stdlib-amd64.a", "/x/vorn-holvet-rt-amd64.a", "-lc", lib + "crtn.o", "-dynamic-linker",
             "/lib64/ld-linux-x86-64.so.2"})},
      {"shared object",
       [](LinkRequest& r) {
         // Kind and modifier together select a shared object. The soname is the last component of
         // the output path, so "b/libm1.so" gives "libm1.so". No start files and no interpreter
         // are expected, since this output is not a program.
         r.OutputBinaryKind = OutputKind::Library;
         r.OutputModifier = OutputModifier::Object;
         r.OutputBinaryFilePath = "b/libm1.so";
       },
       with({"ld"}, fixed,
            {"-shared", "-soname", "libm1.so", "-o", "b/libm1.so", "b/u.o", "b/vorn-runtime.o", "-lm",
             "/x/vorn-stdlib-amd64.a", "/x/vorn-holvet-rt-amd64.a", "-lc"})},
      {"static archive",
       [](LinkRequest& r) {
         // An archive is made by ar and not by ld, so the linker flags, the two runtime archives
         // and the C library all drop out; only the unit objects and the runtime object remain.
         r.OutputBinaryKind = OutputKind::Library;
         r.OutputModifier = OutputModifier::Archive;
         r.OutputBinaryFilePath = "b/m1.a";
       },
       {"ar", "rcs", "b/m1.a", "b/u.o", "b/vorn-runtime.o"}},
      {"arena and stack objects come first, empty entries vanish",
       [](LinkRequest& r) {
         // In the link the stack object precedes the arena object, the reverse of their order in
         // assembly. The flags "" and " " and the empty runtime path must leave no word behind,
         // because ld would take an empty argument as a file name.
         r.ArenaAssembly = "b/vorn-arena.s";
         r.ArenaObject = "b/vorn-arena.o";
         r.StackAssembly = "b/vorn-stack.s";
         r.StackObject = "b/vorn-stack.o";
         r.LinkerFlags = {"-lfoo", "", " ", "-lm"};
         r.HolvetRuntimePath = "";
       },
       with({"ld"}, fixed,
            {"-pie", "-o", "b/prog", lib + "Scrt1.o", lib + "crti.o", "b/vorn-stack.o", "b/vorn-arena.o", "b/u.o",
             "b/vorn-runtime.o", "-lfoo", "-lm", "/x/vorn-stdlib-amd64.a", "-lc", lib + "crtn.o",
             "-dynamic-linker", "/lib64/ld-linux-x86-64.so.2"})},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Built anew in each round so that one case's edits cannot reach the next.
    LinkRequest request = ProgramRequest();
    c.change(request);
    auto plan = Plan(kAmd64, true, request);
    ASSERT_TRUE(plan.Ok()) << plan.Err()->Text();
    // The link or archive command is the last of the plan; the assembler commands before it are
    // checked by other tests.
    EXPECT_EQ(plan->Commands.back(), c.expected);
  }
}

TEST_F(NativeAmd64, AssemblerCommandsRunRuntimeArenaStackThenUnits) {
  LinkRequest r = ProgramRequest();
  r.ArenaAssembly = "b/vorn-arena.s";
  r.ArenaObject = "b/vorn-arena.o";
  r.StackAssembly = "b/vorn-stack.s";
  r.StackObject = "b/vorn-stack.o";
  // Two units show that the units keep the order in which the request lists them.
  r.TargetAssemblySet = {"b/u.s", "b/v.s"};
  r.TargetObjectSet = {"b/u.o", "b/v.o"};
  auto plan = Plan(kAmd64, false, r);
  ASSERT_TRUE(plan.Ok());
  std::vector<std::string> order;
  // The source file is the last word of an assembler command, so back() identifies it. Writing i +
  // 1 < size() leaves out the final link command and also holds for an empty plan, where size() -
  // 1 would wrap around.
  for (std::size_t i = 0; i + 1 < plan->Commands.size(); ++i) order.push_back(plan->Commands[i].back());
  EXPECT_EQ(order, (Argv{"b/vorn-runtime.s", "b/vorn-arena.s", "b/vorn-stack.s", "b/u.s", "b/v.s"}));
}

TEST(GnuTargets, CrossTargetUsesTripleProgramsAndDirectories) {
  const bool hostAmd64 = hostMatchesTargetArchitecture(InstructionSetArchitecture::Amd64);
  // Picks the architecture the host does not have, so the test exercises a cross build on amd64
  // and arm64 hosts alike.
  const TargetPlatform foreign = hostAmd64 ? kArm64 : kAmd64;
  const std::string triple = hostAmd64 ? "aarch64-linux-gnu" : "x86_64-linux-gnu";
  auto d = resolveGnuBinUtilsTargetDescriptor(foreign.OperatingSystem, foreign.InstructionSetArchitecture,
                                              foreign.InstructionProfile, foreign.StringEncoding,
                                              foreign.ApplicationBinaryInterface);
  ASSERT_TRUE(d.Ok());
  EXPECT_TRUE(d->Cross);
  EXPECT_EQ(d->toolCommands(), (Argv{triple + "-as", triple + "-ld", triple + "-ar"}));
  EXPECT_EQ(d->PieStartObject, "/usr/" + triple + "/lib/Scrt1.o");
  EXPECT_EQ(d->libraryRoot(), "/usr/" + triple + "/lib");
  // The root is empty when no cross compiler support is installed, which is acceptable here. When
  // one is found, rfind with position 0 acts as a prefix test on the gcc-cross directory.
  if (!d->CompilerSupportRoot.empty()) {
    EXPECT_EQ(d->CompilerSupportRoot.rfind("/usr/lib/gcc-cross/" + triple + "/", 0), 0u) << d->CompilerSupportRoot;
  }
  // A cross build does not need the target's program interpreter on this host, but names it.
  Argv files = d->requiredFiles("s.a", "h.a", false, false);
  EXPECT_EQ(files, (Argv{"s.a", "h.a", d->InitObject, d->FiniObject, d->PieStartObject}));
  // The full arm64 plan is a cross plan only on an amd64 host. Its assembler command carries no
  // --64, unlike the amd64 one, and the interpreter path is the last word of the link command.
  if (hostAmd64) {
    EXPECT_EQ(d->DynamicLinker, "/lib/ld-linux-aarch64.so.1");
    auto plan = Plan(kArm64, false, ProgramRequest());
    ASSERT_TRUE(plan.Ok());
    EXPECT_EQ(plan->Commands.front(), (Argv{triple + "-as", "-o", "b/vorn-runtime.o", "b/vorn-runtime.s"}));
    EXPECT_EQ(plan->Commands.back().back(), "/lib/ld-linux-aarch64.so.1");
  }
}

TEST(GnuTargets, OnlyTheBaselineProfilesOnLinuxHaveATarget) {
  // The first two entries have a profile above the baseline, the third has no string encoding, and
  // the fourth pairs amd64 with the arm64 binary interface.
  const TargetPlatform unsupported[] = {
      {OperatingSystem::Linux, InstructionSetArchitecture::Amd64, InstructionProfile::X86_64_AVX2,
       StringEncoding::Utf32, ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV},
      {OperatingSystem::Linux, InstructionSetArchitecture::Arm64, InstructionProfile::AArch64_V9,
       StringEncoding::Utf8, ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64},
      {OperatingSystem::Linux, InstructionSetArchitecture::Amd64, InstructionProfile::X86_64_SSE2,
       StringEncoding::Unspecified, ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV},
      {OperatingSystem::Linux, InstructionSetArchitecture::Amd64, InstructionProfile::X86_64_SSE2,
       StringEncoding::Utf8, ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64},
  };
  for (const auto& p : unsupported) {
    SCOPED_TRACE(p.String());
    // Planning and host validation must refuse with the same text. Validation gives it although
    // "s.a" and "h.a" are only made-up names, so the platform is judged before the files.
    const std::string expected = "GNU binutils integration does not support target platform '" + p.String() + "'";
    auto plan = Plan(p, true, ProgramRequest());
    ASSERT_FALSE(plan.Ok());
    EXPECT_EQ(plan.Err()->Text(), expected);
    Error err = ValidateHostEnvironment(p, "s.a", "h.a", false, false);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Text(), expected);
  }
  // Here the platform is supported and the output kind is not, which has to produce its own
  // message.
  LinkRequest object = ProgramRequest();
  object.OutputBinaryKind = OutputKind::Object;
  auto plan = Plan(kAmd64, true, object);
  ASSERT_FALSE(plan.Ok());
  EXPECT_EQ(plan.Err()->Text(), "output binary kind '" + ostel::platform::String(OutputKind::Object) +
                                    "' is not supported");
}

TEST(GnuTargets, CompilerSupportDirectoryIsTheHighestNumber) {
  // The version is the name of the directory holding libgcc.a and counts only when it is entirely
  // digits: "13" gives 13, while "abc", "12.2" and an empty name give 0.
  EXPECT_EQ(gnuCompilerSupportVersion("/usr/lib/gcc/x/13/libgcc.a"), 13);
  EXPECT_EQ(gnuCompilerSupportVersion("/usr/lib/gcc/x/abc/libgcc.a"), 0);
  EXPECT_EQ(gnuCompilerSupportVersion("/usr/lib/gcc/x/12.2/libgcc.a"), 0);
  EXPECT_EQ(gnuCompilerSupportVersion("/usr/lib/gcc/x//libgcc.a"), 0);

  TempDir base;
  EXPECT_EQ(gnuCompilerSupportRootIn(base.path()), "");
  // The names are compared as numbers: as text "9" would beat "13". "abc" counts as 0 and loses to
  // the numbered directories.
  for (const char* version : {"9", "12", "13", "abc"}) WriteFile(base / (std::string(version) + "/libgcc.a"), "");
  WriteFile(base / "14/README", "");  // no libgcc.a: not a candidate
  EXPECT_EQ(gnuCompilerSupportRootIn(base.path()), base / "13");
  // Equal numbers: the later name in lexical order wins.
  WriteFile(base / "013/libgcc.a", "");
  // Both "013" and "13" read as 13. In lexical order "013" comes first because '0' sorts before
  // '1', so "13" is still chosen.
  EXPECT_EQ(gnuCompilerSupportRootIn(base.path()), base / "13");
}

TEST(GnuTargets, StaticLinkWithoutLibgccNamesTheSearchedPattern) {
  gnuBinUtilsTargetDescriptor d = buildLinuxSystemVAmd64GnuBinUtilsTargetRegistration().Build(false);
  // Clearing the root imitates a host without libgcc, whatever is really installed.
  d.CompilerSupportRoot.clear();
  Argv files = d.requiredFiles("s.a", "h.a", true, true);
  // With no directory to name, the list holds the search pattern itself, so the user can see where
  // libgcc.a was expected. The last two arguments are no-pie and static, hence StartObject in
  // place of PieStartObject.
  EXPECT_EQ(files, (Argv{"s.a", "h.a", d.InitObject, d.FiniObject, d.libraryRoot() + "/libc.a",
                         "/usr/lib/gcc/x86_64-linux-gnu/*/libgcc.a", d.StartObject}));
  // A dynamic link needs neither libc.a nor libgcc.a, so the missing root does not matter; the
  // program interpreter is required instead.
  Argv dynamic = d.requiredFiles("s.a", "h.a", true, false);
  EXPECT_EQ(dynamic, (Argv{"s.a", "h.a", d.InitObject, d.FiniObject, d.DynamicLinker, d.StartObject}));
}

TEST(GnuTargets, CommandArgvDropsBlankEntriesOnly) {
  // Strings and nested lists are flattened into one argument list. Entries that are empty or all
  // blanks go, but " c " keeps its spaces, since it is one argument and not text to be split.
  // flagWords, in contrast, splits at blanks.
  EXPECT_EQ(commandArgv({"a", "", "  ", Argv{"b", "", " c ", "\t"}, "d"}), (Argv{"a", "b", " c ", "d"}));
  EXPECT_EQ(flagWords("  --64 \t -g "), (Argv{"--64", "-g"}));
  EXPECT_TRUE(flagWords("").empty());
}

// Sets PATH for one test and restores it.
class PathOverride {
 public:
  explicit PathOverride(const std::string& path) {
    // Copied into a string because the setenv call that follows may invalidate the pointer getenv
    // returned.
    if (const char* old = std::getenv("PATH")) saved_ = old;
    ::setenv("PATH", path.c_str(), 1);
  }
  // Running in the destructor restores PATH even when a failed ASSERT leaves the test early.
  ~PathOverride() { ::setenv("PATH", saved_.c_str(), 1); }

 private:
  std::string saved_;
};

// The mode matters as much as the content: LookPath passes over a file that the process may not
// execute.
void WriteScript(const std::string& path, const std::string& body) {
  WriteFile(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

TEST(HostValidation, ReportsTheOperatingSystemToolsAndFilesInThatOrder) {
  TargetPlatform darwin = kAmd64;
  darwin.OperatingSystem = OperatingSystem::Darwin;
  // The archives do not exist either, yet only the platform is reported, so the operating system
  // is checked first.
  Error err = ValidateHostEnvironment(darwin, "s.a", "h.a", false, false);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "target platform 'darwin amd64' is not supported, expected 'linux " +
                             std::string(ostel::platform::HostArchitectureName()) + "'");

  const TargetPlatform native = hostMatchesTargetArchitecture(InstructionSetArchitecture::Amd64) ? kAmd64 : kArm64;
  {
    // An empty directory as the whole PATH hides all tools. The archives are missing as well, but
    // the message lists only tools, so these are checked before files.
    TempDir empty;
    PathOverride path(empty.path());
    err = ValidateHostEnvironment(native, "/missing/s.a", "/missing/h.a", false, false);
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Text(), "required toolchain components for the compiler are missing: as, ld, ar");
  }
  // The real PATH is back once the block ends, so the tools are found and the check gets as far as
  // the two absent archives. This needs as, ld and ar on the host.
  err = ValidateHostEnvironment(native, "/missing/s.a", "/missing/h.a", false, false);
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(),
            "required libraries for the compiler are missing or have path related issues: /missing/s.a, /missing/h.a");

  TempDir archives;
  WriteFile(archives / "s.a", "");
  WriteFile(archives / "h.a", "");
  // Empty archives suffice because only their presence is checked. All four combinations must
  // pass, so the host needs the static libraries as well as the dynamic ones.
  for (bool staticLink : {false, true}) {
    for (bool noPie : {false, true}) {
      Error ok = ValidateHostEnvironment(native, archives / "s.a", archives / "h.a", noPie, staticLink);
      // The streamed text is evaluated only when the expectation fails, that is, when there is an
      // error to read from.
      EXPECT_FALSE(ok) << ok->Text();
    }
  }
}

TEST(ToolProcess, ToolsAreFoundOnAbsoluteSearchPathEntriesOnly) {
  TempDir here;
  TempDir tools;
  WriteScript(here / "as", "exit 0\n");
  WriteScript(tools / "ld", "exit 0\n");
  // The working directory is saved because chdir affects the whole process, later tests included.
  char previous[4096];
  ASSERT_NE(::getcwd(previous, sizeof previous), nullptr);
  ASSERT_EQ(::chdir(here.path().c_str()), 0);
  {
    // The search path has three entries: ".", an empty one and the tools directory. A shell would
    // take the first two as the working directory, where "as" lies, but LookPath must skip both
    // and still reach "ld" in the third.
    PathOverride path(".::" + tools.path());
    EXPECT_FALSE(LookPath("as").Ok());
    auto ld = LookPath("ld");
    ASSERT_TRUE(ld.Ok());
    EXPECT_EQ(ld.Value(), tools / "ld");
  }
  ASSERT_EQ(::chdir(previous), 0);
}

TEST(ToolProcess, AFailingToolIsReportedWithItsOwnOutput) {
  TempDir tools;
  // The script writes to both streams, so the expected text shows that they share one capture in
  // the order written.
  WriteScript(tools / "as", "echo 'line one'\necho 'line two' >&2\nexit 1\n");
  // The fake "as" shadows the real one because its directory comes first; the system directories
  // keep the other tools reachable.
  PathOverride path(tools.path() + ":/usr/bin:/bin");
  if (!hostMatchesTargetArchitecture(InstructionSetArchitecture::Amd64)) GTEST_SKIP() << "host is not amd64";
  Error err = AssembleLink(kAmd64.OperatingSystem, kAmd64.InstructionSetArchitecture, kAmd64.InstructionProfile,
                           kAmd64.StringEncoding, kAmd64.ApplicationBinaryInterface, true, ProgramRequest());
  ASSERT_TRUE(err);
  // The output "line one\nline two\n" appears without its line breaks, so the two lines run
  // together in the message.
  EXPECT_EQ(err->Text(), "failed to execute command 'as': line oneline two (exit status 1)");
}

TEST(ToolProcess, OutcomesOfChildren) {
  // cat ends at once because standard input is /dev/null; with an inherited terminal it would wait
  // for typing.
  CommandOutcome ok = RunCommand({"sh", "-c", "cat; echo done"});  // an empty standard input
  EXPECT_FALSE(ok.Err);
  EXPECT_EQ(ok.Output, "done\n");

  // A descriptor the compiler opened without close-on-exec does not reach the tool.
  int open = ::dup(STDOUT_FILENO);
  CommandOutcome fds =
      RunCommand({"sh", "-c", "test -e /proc/$$/fd/" + std::to_string(open) + " && echo leaked || echo kept"});
  ::close(open);
  EXPECT_EQ(fds.Output, "kept\n");

  CommandOutcome killed = RunCommand({"sh", "-c", "kill -KILL $$"});
  ASSERT_TRUE(killed.Err);
  EXPECT_EQ(killed.Err->Text(), "signal: SIGKILL");

  // The lookup fails before any process is created, so the message is that of LookPath and not an
  // exit status.
  CommandOutcome missing = RunCommand({"vorn-no-such-tool"});
  ASSERT_TRUE(missing.Err);
  EXPECT_EQ(missing.Err->Text(), "executable file 'vorn-no-such-tool' not found in the search path");

  TempDir dir;
  WriteFile(dir / "not-executable", "#!/bin/sh\n");
  // A name with a slash is taken as written, so the file is found but refused for lack of execute
  // permission.
  CommandOutcome refused = RunCommand({dir / "not-executable"});
  ASSERT_TRUE(refused.Err);
  EXPECT_EQ(refused.Err->Text(), "'" + (dir / "not-executable") + "' is not an executable file");
}

// The tool ends when the process that started it dies.
TEST(ToolProcess, ChildReceivesSigtermWhenTheCompilerDies) {
  TempDir dir;
  const std::string pidFile = dir / "pid";
  // A forked process plays the compiler, so that it can be killed without ending the test program.
  pid_t compiler = ::fork();
  ASSERT_GE(compiler, 0);
  if (compiler == 0) {
    // The pid is written to a temporary name and then renamed, so the polling loop cannot read a
    // half-written number. exec keeps the process id, so the pid of the shell is also that of
    // sleep.
    RunCommand({"sh", "-c", "echo $$ > " + pidFile + ".tmp && mv " + pidFile + ".tmp " + pidFile + "; exec sleep 30"});
    ::_exit(0);
  }
  // One deadline of 10 seconds covers both waits. It is shorter than the 30-second sleep, so the
  // tool cannot pass the test by simply finishing.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  std::string pidText;
  while ((pidText = testing::ReadFile(pidFile)).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(pidText.empty());
  const pid_t tool = static_cast<pid_t>(std::stol(pidText));
  ::kill(compiler, SIGKILL);
  ::waitpid(compiler, nullptr, 0);
  // Gone, or a zombie waiting for whoever adopted it.
  auto ended = [&] {
    std::string stat = testing::ReadFile("/proc/" + std::to_string(tool) + "/stat");
    if (stat.empty()) return true;
    // The state letter follows the command name in parentheses, and that name may itself contain
    // ')', so the last one is sought. In "123 (sleep) Z 1" it is at index 10 and the state at
    // index 12.
    auto close = stat.rfind(')');
    return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
  };
  while (!ended() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(ended());
  // Does not leave the sleeping tool behind when the expectation has failed.
  if (!ended()) ::kill(tool, SIGKILL);
}

}  // namespace
}  // namespace vorn::compiler::link
