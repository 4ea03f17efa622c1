/*
 * Tests the link step by running Link on a Fixture whose runtime text, tools and contract emission
 * are fakes, so no assembler or linker is started. The runtime, arena and stack files are really
 * written, into a temporary directory owned by the fixture, and are read back from there. Tests
 * start from a unit that links as a program, change what they are about, and then compare the
 * returned error, the printed text, the paths left in the unit and the recorded requests.
 */
#include "vorn/compiler/link/step.h"

#include <gtest/gtest.h>

#include <sstream>

#include "ostel/profiling/profiling.h"
#include "vorn/compiler/link/testing_test.h"

namespace vorn::compiler::link {
namespace {

using ostel::platform::OutputKind;
using ostel::platform::OutputModifier;
using testing::ReadFile;
using testing::TempDir;

// A step whose back end and tools are fakes that record what they were given.
struct Fixture {
  // The directory goes away with the fixture, so files have to be read back while the fixture is
  // still alive.
  TempDir dir;
  LinkUnit unit;
  LinkServices services;
  std::vector<LinkRequest> requests;
  // Holds the debug argument of the latest Assemble call, and stays false if there was none.
  bool assembledDebug = false;
  // Counts the emitter calls, so a test can tell "not called" from "called and succeeded".
  int contracts = 0;
  std::ostringstream out;

  // Sets up a plain program link that succeeds as it stands, so an error in a test comes from what
  // that test changed.
  Fixture() {
    unit.TargetPlatform = {ostel::platform::OperatingSystem::Linux, ostel::platform::InstructionSetArchitecture::Amd64,
                           ostel::platform::InstructionProfile::X86_64_SSE2, ostel::platform::StringEncoding::Utf32,
                           ostel::platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV};
    unit.BuildDirectory = dir.path();
    unit.CompilationUnitCount = 1;
    unit.OutputBinaryKind = OutputKind::Program;
    unit.OutputBinaryName = "prog";
    unit.RuntimeAssembly = dir / "vorn-runtime.s";
    unit.RuntimeObject = dir / "vorn-runtime.o";
    unit.TargetAssemblySet = {dir / "prog.s"};
    unit.TargetObjectSet = {dir / "prog.o"};
    unit.FlagsLinkerFloor = {"-lm"};
    unit.StandardLibraryPath = "/lib/vorn-stdlib-amd64.a";
    unit.HolvetRuntimePath = "/lib/vorn-holvet-rt-amd64.a";
    // Ignores its arguments and returns a fixed text, which tests look for on disk to see whether
    // the runtime unit was written.
    services.Runtime = [](const ostel::platform::TargetPlatform&, ostel::platform::AssemblySyntax,
                          const std::string&, const std::string&, bool) -> Result<std::string> {
      return std::string("# runtime\n");
    };
    // The fakes capture this fixture's address, so a copied Fixture would still record into the
    // original one. Tests that need the same configuration copy only the unit.
    services.Assemble = [this](const ostel::platform::TargetPlatform&, bool debug, const LinkRequest& request) {
      // Stored by value, because the request is a local of Link and ends with it.
      requests.push_back(request);
      assembledDebug = debug;
      // An empty Error means success, which is why tests expect a successful Run to be false.
      return Error();
    };
    services.EmitLibraryContract = [this] {
      ++contracts;
      return Error();
    };
  }

  Error Run() { return Link(unit, services, out); }
};

// Each row breaks one rule of an otherwise valid unit and names the exact line that must be
// printed.
TEST(LinkStep, OutputOptionsAreCheckedBeforeAnythingIsWritten) {
  struct Case {
    const char* name;
    std::function<void(LinkUnit&)> change;
    std::string line;
  };
  const Case cases[] = {
      {"no output name", [](LinkUnit& u) { u.OutputBinaryName.clear(); },
       "Unexpected link configuration; cannot link output binary: linking aborted\n"},
      {"no units", [](LinkUnit& u) { u.CompilationUnitCount = 0; },
       "Unexpected link configuration; cannot link output binary: linking aborted\n"},
      {"unit errors", [](LinkUnit& u) { u.UnitsHaveErrors = true; },
       "Unexpected link configuration; cannot link output binary: linking aborted\n"},
      {"no-pie library",
       [](LinkUnit& u) {
         u.NoPie = true;
         u.OutputBinaryKind = OutputKind::Library;
         // The modifier makes this a valid library apart from the flag under test.
         u.OutputModifier = OutputModifier::Archive;
       },
       "Position independent executable flags require a program as output binary: linking aborted\n"},
      {"static library",
       [](LinkUnit& u) {
         u.Static = true;
         u.OutputBinaryKind = OutputKind::Library;
         // Object rather than Archive, again so that only the static flag is at odds with the
         // output kind.
         u.OutputModifier = OutputModifier::Object;
       },
       "Static linking requires a program as output binary: linking aborted\n"},
      {"stripped archive",
       [](LinkUnit& u) {
         u.Strip = true;
         u.OutputBinaryKind = OutputKind::Library;
         // Archive is the modifier that clashes with stripping; a stripped Object library is
         // accepted, as a later test shows.
         u.OutputModifier = OutputModifier::Archive;
       },
       "Stripping applies to a linked program or shared object, not to an archive: linking aborted\n"},
      {"modifier on a program", [](LinkUnit& u) { u.OutputModifier = OutputModifier::Object; },
       "Output modifier flags require a library as output binary: linking aborted\n"},
      {"object output kind", [](LinkUnit& u) { u.OutputBinaryKind = OutputKind::Object; },
       "Unexpected link configuration; cannot link output binary: linking aborted\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new fixture for every row keeps the changes and the printed text of one case out of the
    // next.
    Fixture f;
    c.change(f.unit);
    Error err = f.Run();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Text(), "linking aborted");
    // These refusals must stay distinguishable from the missing modifier, which callers recognise
    // by its own error object.
    EXPECT_FALSE(ostel::support::Is(err, LibraryOutputRequiresModifier()));
    // Comparing the whole output also proves that no progress line came before the refusal.
    EXPECT_EQ(f.out.str(), c.line);
    EXPECT_TRUE(f.requests.empty());
    // The path is still empty because every row fails before Link assigns it.
    EXPECT_TRUE(f.unit.OutputBinaryFilePath.empty());
  }
}

TEST(LinkStep, ALibraryWithoutModifierReturnsTheFixedError) {
  Fixture f;
  // Changing the kind alone is enough, since the modifier is None by default.
  f.unit.OutputBinaryKind = OutputKind::Library;
  Error err = f.Run();
  ASSERT_TRUE(err);
  EXPECT_TRUE(ostel::support::Is(err, LibraryOutputRequiresModifier()));
  EXPECT_EQ(err->Text(), "a library output requires one output modifier");
  EXPECT_EQ(f.out.str(),
            "A library as output binary requires one output modifier of 'archive' or 'object': linking aborted\n");
  // ReadFile gives an empty string for a file that does not exist, so this shows that the runtime
  // unit was not written.
  EXPECT_TRUE(ReadFile(f.unit.RuntimeAssembly).empty());
}

TEST(LinkStep, ProgramGetsArenaStackAndTheRequestInOrder) {
  Fixture f;
  f.unit.FixedArena = true;
  f.unit.StackSizeBytes = 65536;
  // Two bits at once: Debug has to reach the assemble call even though Checked is set beside it.
  f.unit.Optimization = ostel::platform::Optimization::Debug | ostel::platform::Optimization::Checked;
  f.unit.FlagsLinkerExternal = {"-lz"};
  f.unit.FlagsLinkerSdk = {"/lib/vorn-holvet-amd64.a", "-lpthread"};
  f.unit.DeviceLinkFlags = {"/lib/vorn-holvet-gpu-amd64.a", "-lcuda"};
  f.unit.UsesDeviceFloor = false;  // flags present but unused: left out
  auto timings = ostel::profiling::NewTimings();
  // The unit only borrows the timings, so their owner has to live until Run has returned.
  f.unit.Timings = timings.get();

  ASSERT_FALSE(f.Run()) << f.out.str();
  const auto& d = f.dir;
  EXPECT_EQ(f.unit.ArenaAssembly, d / "vorn-arena.s");
  EXPECT_EQ(f.unit.ArenaObject, d / "vorn-arena.o");
  EXPECT_EQ(f.unit.StackAssembly, d / "vorn-stack.s");
  EXPECT_EQ(f.unit.StackObject, d / "vorn-stack.o");
  EXPECT_EQ(f.unit.OutputBinaryFilePath, d / "prog");
  // No budget: the default arena of 1 MiB.
  EXPECT_NE(ReadFile(f.unit.ArenaAssembly).find("\t.zero 1048576\n"), std::string::npos);
  // The requested size appears in the file as given, in bytes.
  EXPECT_NE(ReadFile(f.unit.StackAssembly).find("\t.quad 65536\n"), std::string::npos);
  EXPECT_EQ(ReadFile(f.unit.RuntimeAssembly), "# runtime\n");

  // The whole text is compared to fix the order of the objects: runtime, arena, stack, the
  // program's own, and then the two library paths.
  EXPECT_EQ(f.out.str(), "Using standard library '/lib/vorn-stdlib-amd64.a'\n"
                         "Using Holvet runtime '/lib/vorn-holvet-rt-amd64.a'\n"
                         "Linking output '" + (d / "prog") + "' from object files '" + (d / "vorn-runtime.o") + "," +
                             (d / "vorn-arena.o") + "," + (d / "vorn-stack.o") + "," + (d / "prog.o") +
                             ",/lib/vorn-stdlib-amd64.a,/lib/vorn-holvet-rt-amd64.a'\n");
  ASSERT_EQ(f.requests.size(), 1u);
  const LinkRequest& r = f.requests.front();
  EXPECT_TRUE(f.assembledDebug);
  // External, SDK and floor flags in that order; neither device entry appears because
  // UsesDeviceFloor is false.
  EXPECT_EQ(r.LinkerFlags, (std::vector<std::string>{"-lz", "/lib/vorn-holvet-amd64.a", "-lpthread", "-lm"}));
  // Equal paths here show that the request was built after Link had set them in the unit.
  EXPECT_EQ(r.ArenaObject, f.unit.ArenaObject);
  EXPECT_EQ(r.StackObject, f.unit.StackObject);
  EXPECT_EQ(r.OutputBinaryFilePath, f.unit.OutputBinaryFilePath);
  EXPECT_EQ(r.TargetObjectSet, f.unit.TargetObjectSet);

  bool timed = false;
  // Looks through all entries instead of expecting exactly one, so further measurements would not
  // break the test.
  for (const auto& entry : timings->Entries()) timed |= entry.Path == "link";
  EXPECT_TRUE(timed);
}

// Calls linkRequest directly, as the flag order depends on the unit alone and needs no link.
TEST(LinkStep, DeviceFlagsGoBetweenTheSdkAndTheFloorFlags) {
  Fixture f;
  f.unit.FlagsLinkerExternal = {"-lz"};
  f.unit.FlagsLinkerSdk = {"sdk.a"};
  f.unit.DeviceLinkFlags = {"gpu.a", "-lcuda"};
  f.unit.UsesDeviceFloor = true;
  EXPECT_EQ(linkRequest(f.unit).LinkerFlags, (std::vector<std::string>{"-lz", "sdk.a", "gpu.a", "-lcuda", "-lm"}));
}

TEST(LinkStep, DeviceFloorIsRefusedUnderTheFixedArenaForEveryKind) {
  for (OutputKind kind : {OutputKind::Program, OutputKind::Library}) {
    Fixture f;
    f.unit.OutputBinaryKind = kind;
    // Without a modifier the library would be refused earlier, with the fixed error, and the
    // device check would not be reached.
    if (kind == OutputKind::Library) f.unit.OutputModifier = OutputModifier::Object;
    f.unit.FixedArena = true;
    f.unit.UsesDeviceFloor = true;
    Error err = f.Run();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Text(), "linking aborted");
    EXPECT_EQ(f.out.str(),
              "A device placement needs the hosted memory class: the fixed-arena class is the embedded story, and "
              "nothing device-side links into it - drop the '--memory-class fixed-arena' selection, or keep every "
              "tensor host-resident\n");
    // An empty path shows that the refusal came before the arena step, which assigns the path
    // before writing the file.
    EXPECT_TRUE(f.unit.ArenaAssembly.empty());
  }
}

TEST(LinkStep, LibrariesGetNoArenaOrStackAndTheirSuffix) {
  for (OutputModifier modifier : {OutputModifier::Archive, OutputModifier::Object}) {
    Fixture f;
    f.unit.OutputBinaryKind = OutputKind::Library;
    f.unit.OutputModifier = modifier;
    f.unit.OutputBinaryName = "m1";
    // The arena and stack settings are both given on purpose: for a library they must be ignored,
    // not refused.
    f.unit.FixedArena = true;
    f.unit.StackSizeBytes = 4096;
    f.unit.Strip = modifier == OutputModifier::Object;  // accepted for a shared object
    f.unit.HolvetRuntimePath.clear();
    ASSERT_FALSE(f.Run()) << f.out.str();
    EXPECT_EQ(f.unit.OutputBinaryFilePath, f.dir / (modifier == OutputModifier::Archive ? "m1.a" : "m1.so"));
    EXPECT_TRUE(f.unit.ArenaAssembly.empty());
    EXPECT_TRUE(f.unit.StackAssembly.empty());
    // The runtime unit is part of every output.
    EXPECT_EQ(ReadFile(f.unit.RuntimeAssembly), "# runtime\n");
    // An empty engine path prints no line but keeps its (empty) place in the list.
    EXPECT_EQ(f.out.str().find("Using Holvet runtime"), std::string::npos);
    // The list ends in "amd64.a," because the cleared Holvet path is still joined as an empty last
    // item.
    EXPECT_NE(f.out.str().find(",/lib/vorn-stdlib-amd64.a,'\n"), std::string::npos) << f.out.str();
    // EmitContract is false by default, so a library link alone must not call the emitter.
    EXPECT_EQ(f.contracts, 0);
  }
}

TEST(LinkStep, AFailedContractEmissionFailsTheLibraryBuild) {
  Fixture f;
  f.unit.OutputBinaryKind = OutputKind::Library;
  f.unit.OutputModifier = OutputModifier::Archive;
  f.unit.OutputBinaryName = "m1";
  f.unit.EmitContract = true;
  ASSERT_FALSE(f.Run());
  EXPECT_EQ(f.contracts, 1);
  EXPECT_NE(f.out.str().find("Emitted interop contract '" + (f.dir / "vorn.external") + "' for library 'm1'\n"),
            std::string::npos);

  Fixture g;
  // The copied unit still holds the first fixture's output path, so the path check below passes
  // only if Link sets it again. The target files also lie in the first directory, which does no
  // harm as the fake tools do not open them.
  g.unit = f.unit;
  g.unit.BuildDirectory = g.dir.path();
  g.unit.RuntimeAssembly = g.dir / "vorn-runtime.s";
  std::string pathSeen;
  // Reads the unit through a reference at the time of the call, because the path is assigned only
  // while Run is under way.
  g.services.EmitLibraryContract = [&] {
    pathSeen = g.unit.OutputBinaryFilePath;
    return ostel::support::NewError("registry missing");
  };
  Error err = g.Run();
  ASSERT_TRUE(err);
  EXPECT_EQ(err->Text(), "registry missing");
  // Cuts off the progress lines printed by the successful link, leaving just the failure line.
  EXPECT_EQ(g.out.str().substr(g.out.str().rfind("Failed")),
            "Failed to emit interop contract for library 'm1': registry missing\n");
  // The emission reads the output path the step set just before it.
  EXPECT_EQ(pathSeen, g.dir / "m1.a");

  // A program never writes a contract, whatever the option says.
  Fixture program;
  program.unit.EmitContract = true;
  ASSERT_FALSE(program.Run());
  EXPECT_EQ(program.contracts, 0);

  // A build without the emission in it cannot give the contract it was asked for.
  Fixture h;
  h.unit = f.unit;
  h.unit.BuildDirectory = h.dir.path();
  h.unit.RuntimeAssembly = h.dir / "vorn-runtime.s";
  // Assigning nullptr empties the std::function, which is how a build without the emission
  // presents itself to Link.
  h.services.EmitLibraryContract = nullptr;
  EXPECT_TRUE(h.Run());
  EXPECT_NE(h.out.str().find("Failed to emit interop contract for library 'm1': library contract emission is not "
                             "part of this build\n"),
            std::string::npos);
}

TEST(LinkStep, FailuresOfTheWritersAndTheToolsArePrintedAndReturned) {
  {
    Fixture f;
    // The parent directory does not exist, so writing the runtime unit, the first file of the
    // step, fails.
    f.unit.RuntimeAssembly = "/nonexistent-dir/vorn-runtime.s";
    Error err = f.Run();
    ASSERT_TRUE(err);
    EXPECT_EQ(f.out.str(), "Failed to persist runtime assembly code unit: " + err->Text() + "\n");
  }
  {
    Fixture f;
    f.unit.FixedArena = true;
    // Only the build directory is moved: the runtime path still lies in the temporary directory,
    // so that file is written and the arena file is the first to fail.
    f.unit.BuildDirectory = "/nonexistent-dir";
    Error err = f.Run();
    ASSERT_TRUE(err);
    EXPECT_EQ(err->Text(), "open /nonexistent-dir/vorn-arena.s: no such file or directory");
    EXPECT_EQ(f.out.str(), "Failed to persist fixed-arena object: " + err->Text() + "\n");
  }
  {
    Fixture f;
    // Fails in the tools' place, after the output path has been chosen, so the printed line can
    // name that path.
    f.services.Assemble = [](const ostel::platform::TargetPlatform&, bool, const LinkRequest&) {
      return ostel::support::NewError("failed to execute command 'ld': boom (exit status 1)");
    };
    Error err = f.Run();
    ASSERT_TRUE(err);
    // Searches instead of comparing everything, because progress lines have been printed before
    // the tools run.
    EXPECT_NE(f.out.str().find("Failed to link output '" + (f.dir / "prog") +
                               "': failed to execute command 'ld': boom (exit status 1)\n"),
              std::string::npos);
  }
}

}  // namespace
}  // namespace vorn::compiler::link
