// The driver's phase order, stop rules, exit handler, purge and crash report, over fake
// subsystems.
#include "vorn/compiler/driver.h"

#include <archive.h>
#include <archive_entry.h>
#include <gtest/gtest.h>

#include <sstream>

#include "ostel/errors/errors.h"
#include "ostel/support/format.h"
#include "vorn/compiler/crash.h"
#include "vorn/compiler/parallel.h"
#include "vorn/compiler/paths.h"
#include "vorn/compiler/test_support.h"

namespace vorn::compiler {
namespace {

using ostel::errors::Component;
using ostel::errors::Severity;
using ostel::platform::Optimization;
using ostel::support::NewError;
using testing::ScratchDirectory;
using testing::WriteFile;

// The map is a function-local static, built once on the first call, so the returned reference
// stays valid for the rest of the process. Its single code, 2001, is the one Parse raises, and a
// diagnostic with another code would find no entry here.
const ostel::errors::FailureMap& TestFailures() {
  static const ostel::errors::FailureMap failures = {{2001, "something is wrong here"}};
  return failures;
}

// Records the phases that ran; each test arms the behaviour it exercises.
class FakeSubsystems : public PlaceholderSubsystems {
 public:
  // An empty list tells the driver that no phase is absent, so the runs below are judged as
  // complete ones. The placeholder base, used as it stands in the last test, ends in an error
  // instead.
  std::vector<std::string> Missing() const override { return {}; }

  // Fills the slots the driver has already sized, giving each unit its own error handler. The
  // optimization is copied here because parsing is the first phase, so it shows what the driver
  // settled before any phase ran.
  Error Parse(BinaryUnit& unit, std::ostream& writer) override {
    calls.push_back("parse");
    seenOptimization = unit.Optimization;
    for (auto& slot : unit.CompilationUnits) {
      slot = std::make_unique<CompilationUnit>();
      slot->ErrorHandler = ostel::errors::NewErrorHandler();
      if (diagnostic) {
        // The diagnostic goes only into the unit's handler while the phase itself still returns no
        // error. The driver can therefore learn of it only by asking the units, which is the path
        // the two severity tests exercise.
        slot->ErrorHandler->AppendError(
            ostel::errors::NewGeneralError(Component::Parser, TestFailures(), *diagnostic, 2001, nullptr));
      }
    }
    if (parsePanics) {
      // Two items give two workers: index 0 returns an empty outcome and index 1 panics. The
      // failure thus starts inside parallel rather than in Parse itself, and the expected message
      // names worker '1'.
      parallel<int>(std::vector<int>{0, 1}, [](std::size_t index, int) -> WorkerOutcome<int> {
        if (index == 1) ostel::support::RaisePanic(NewError("a worker broke"));
        return {};
      });
    }
    return nullptr;
  }
  Error Analyze(BinaryUnit&, std::ostream& writer, int pass) override {
    calls.push_back("analyze/" + std::to_string(pass));
    // The driver passes 1, 4 and 8, so the default failingPass of 0 matches none of them and no
    // pass fails unless a test sets it.
    if (pass == failingPass) {
      writer << "Failed to compile source 'x.vorn': compilation aborted\n";
      return NewError("compilation aborted");
    }
    return nullptr;
  }
  Error Generate(BinaryUnit&, std::ostream&) override {
    calls.push_back("generate");
    return nullptr;
  }
  Error Emit(BinaryUnit&, std::ostream&, bool) override {
    calls.push_back("emit");
    return nullptr;
  }
  Error Export(BinaryUnit& unit, std::ostream&) override {
    calls.push_back("export");
    // The folder comes from the first target path, so the path set must be filled and not empty
    // before an export. The crash test later expects this very file inside the bundle.
    WriteFile(toIntermediateBaseFilePath(unit.FilePathSet.TargetPathSet->front()).folder + "/x.010.diagnostics.txt",
              "diagnostics");
    return nullptr;
  }
  Error Link(BinaryUnit& unit, std::ostream&) override {
    calls.push_back("link");
    // The driver reads the kind and the path back from the unit after linking: they become
    // "program 'out/x'" in the completion line and the OutputPath of the result.
    unit.LinkConfiguration.OutputBinaryKind = ostel::platform::OutputKind::Program;
    unit.LinkConfiguration.OutputBinaryFilePath = "out/x";
    return nullptr;
  }

  std::vector<std::string> calls;
  // Empty means that parsing records no diagnostic; a value is the severity given to every unit's
  // handler.
  std::optional<Severity> diagnostic;
  bool parsePanics = false;
  int failingPass = 0;
  Optimization seenOptimization{};
};

// Asks for compilation alone; a test that wants linking adds that option itself. The paths are
// relative, so a ScratchDirectory has to be in place before the driver runs.
DriverArguments CompileArguments(const std::string& sources = "x.vorn") {
  DriverArguments arguments;
  arguments.Options = DriverOption::Compile;
  arguments.Sources = sources;
  arguments.Build = "out";
  arguments.TargetPlatform = ostel::platform::HostPlatform().first;
  arguments.DisplayName = "Vorn Optimizing Compiler Version 7.5.0";
  return arguments;
}

bool Contains(const std::vector<std::string>& list, const std::string& item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// Lists the entry names in archive order, which the caller compares exactly. An archive that
// cannot be opened gives an empty list, so a missing bundle shows up as a failed comparison.
std::vector<std::string> BundleEntries(const std::string& path) {
  std::vector<std::string> names;
  archive* reader = archive_read_new();
  archive_read_support_filter_gzip(reader);
  archive_read_support_format_tar(reader);
  if (archive_read_open_filename(reader, path.c_str(), 10240) == ARCHIVE_OK) {
    archive_entry* entry = nullptr;
    while (archive_read_next_header(reader, &entry) == ARCHIVE_OK) names.emplace_back(archive_entry_pathname(entry));
  }
  // Stands outside the branch so that the reader is also freed when the open failed. The entry
  // belongs to the reader and is not freed separately; the names were copied into strings before
  // this.
  archive_read_free(reader);
  return names;
}

TEST(Driver, CompletesThroughEveryPhaseAndLinks) {
  ScratchDirectory scratch;
  WriteFile("x.vorn", "program x; begin end.");
  FakeSubsystems fake;
  std::ostringstream out;
  auto arguments = CompileArguments();
  arguments.Options |= DriverOption::Link;
  auto result = Driver(arguments, out, fake);
  ASSERT_FALSE(result.Err) << result.Err->Text();
  EXPECT_EQ(result.OutputPath, "out/x");
  // Comparing the whole list fixes the order, the three separate analysis passes, and the absence
  // of an export in a run without errors.
  EXPECT_EQ(fake.calls,
            (std::vector<std::string>{"parse", "analyze/1", "analyze/4", "analyze/8", "generate", "emit", "link"}));
  EXPECT_NE(
      out.str().find("Compiler driver completed with source 'x.vorn', assembly code 'out/x.s', and program 'out/x'\n"),
      std::string::npos)
      << out.str();
}

TEST(Driver, OptimizationReachesThePhasesResolved) {
  ScratchDirectory scratch;
  WriteFile("x.vorn", "");
  // Each given value gains one bit before the phases see it: 1 + 512 = 513, and 3252 + 256 = 3508.
  // Every pair gets a new fake, so no value carries over from the run before.
  for (auto [given, resolved] : {std::pair{1, 513}, std::pair{3252, 3508}}) {
    FakeSubsystems fake;
    std::ostringstream out;
    auto arguments = CompileArguments();
    arguments.Optimization = static_cast<Optimization>(given);
    (void)Driver(arguments, out, fake);
    EXPECT_EQ(static_cast<int>(fake.seenOptimization), resolved);
  }
}

TEST(Driver, PhaseErrorStopsThePipeline) {
  ScratchDirectory scratch;
  WriteFile("x.vorn", "");
  FakeSubsystems fake;
  fake.failingPass = 4;
  std::ostringstream out;
  auto result = Driver(CompileArguments(), out, fake);
  ASSERT_TRUE(result.Err);
  EXPECT_EQ(result.Err->Text(), "compilation aborted");
  // Pass 1 succeeds and pass 4 returns the error, so neither pass 8 nor generation or emission is
  // reached.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"parse", "analyze/1", "analyze/4"}));
  EXPECT_EQ(out.str().find("Compiler driver completed"), std::string::npos);
}

TEST(Driver, ErrorsNoPhaseStoppedOnSkipLinkAndAbort) {
  ScratchDirectory scratch;
  WriteFile("x.vorn", "");
  FakeSubsystems fake;
  // Parse returns success with this error recorded, so no phase return value stops the run. The
  // abort has to come from the driver's own look at the units.
  fake.diagnostic = Severity::Error;
  std::ostringstream out;
  auto arguments = CompileArguments();
  arguments.Options |= DriverOption::Link;
  auto result = Driver(arguments, out, fake);
  ASSERT_TRUE(result.Err);
  EXPECT_EQ(result.Err->Text(), "compilation aborted");
  EXPECT_EQ(result.OutputPath, "");
  EXPECT_FALSE(Contains(fake.calls, "link"));
  EXPECT_FALSE(Contains(fake.calls, "export")) << "errors alone force no export";
  // The completion line is still written here, although the result is an error. Link never ran, so
  // the output kind and path were never set and print as "none" and an empty name.
  EXPECT_NE(out.str().find("and none ''\n"), std::string::npos) << out.str();
}

TEST(Driver, FatalDiagnosticForcesTheExport) {
  ScratchDirectory scratch;
  WriteFile("x.vorn", "");
  FakeSubsystems fake;
  // Differs from the test above only in severity and in not asking for a link; that severity is
  // what brings in an export no option requested.
  fake.diagnostic = Severity::Fatal;
  std::ostringstream out;
  auto result = Driver(CompileArguments(), out, fake);
  ASSERT_TRUE(result.Err);
  EXPECT_EQ(result.Err->Text(), "compilation aborted");
  EXPECT_EQ(fake.calls.back(), "export");
}

TEST(Driver, InternalFailureOfAWorkerWritesTheCrashReport) {
  ScratchDirectory scratch;
  // The source sits in a subfolder to show two treatments of its path: the report keeps
  // "src/x.vorn", while the bundle stores it as source/x.vorn.
  WriteFile("src/x.vorn", "program x; begin end.");
  FakeSubsystems fake;
  fake.parsePanics = true;
  std::ostringstream out;
  auto result = Driver(CompileArguments("src/x.vorn"), out, fake);
  ASSERT_TRUE(result.Err);
  EXPECT_TRUE(ostel::support::Is(result.Err, InternalCompilerError()));
  // A reverse search limited to position 0 is a prefix test: it gives 0 only when the text starts
  // this way, and leaves whatever follows the worker's message open.
  EXPECT_EQ(result.Err->Text().rfind("internal compiler error: parallel worker '1' encountered a fatal error: a worker "
                                     "broke",
                                     0),
            0u)
      << result.Err->Text();
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"parse", "export"})) << "the representations are exported first";

  std::string report = testing::ReadFile("out/export/crash-report.json");
  EXPECT_NE(report.find("\"kind\": \"internal_compiler_error\""), std::string::npos) << report;
  EXPECT_NE(report.find("\"phase\": \"compiling your program\""), std::string::npos);
  EXPECT_NE(report.find("\"sources\": [\n      \"src/x.vorn\"\n    ]"), std::string::npos) << report;
  // The export folder goes into the bundle whole, so the report and the file written by the fake's
  // Export are both there. This works only because both exist before the archive is packed.
  EXPECT_EQ(
      BundleEntries("out/vorn-crash-report.tar.gz"),
      (std::vector<std::string>{"vorn-crash-report/export/crash-report.json",
                                "vorn-crash-report/export/x.010.diagnostics.txt", "vorn-crash-report/source/x.vorn"}));
  std::string banner = out.str();
  EXPECT_NE(banner.find("internal compiler error: parallel worker '1'"), std::string::npos);
  EXPECT_NE(banner.find("  out/vorn-crash-report.tar.gz\n\n"), std::string::npos) << banner;
  EXPECT_NE(banner.find("Compiler stack at the failure:\n  "), std::string::npos);
}

TEST(Driver, CompilerCrashTokenFailsInEmission) {
  ScratchDirectory scratch;
  WriteFile("x.vorn", "");
  FakeSubsystems fake;
  std::ostringstream out;
  auto arguments = CompileArguments();
  // The fake keeps its defaults, so the token alone causes the failure. It is combined with
  // another optimization to show that it is recognised as one flag among several.
  arguments.Optimization = Optimization::CompilerCrash | Optimization::Release;
  auto result = Driver(arguments, out, fake);
  ASSERT_TRUE(result.Err);
  EXPECT_EQ(result.Err->Text(),
            "internal compiler error: the compiler_crash optimization token was named, which forces this failure");
  EXPECT_FALSE(Contains(fake.calls, "emit")) << "the failure comes before any emission worker";
}

TEST(Driver, CrashBannerWithoutArtifacts) {
  std::ostringstream out;
  // Called directly with a null first argument, as for a failure before any compilation exists.
  // The stack text has a blank line and stray spaces on purpose: the banner must drop the former,
  // trim the latter and indent each frame by two spaces.
  reportInternalCompilerError(nullptr, out, "reading the command line", NewError("boom"),
                              "frame one\n\n  frame two  \n");
  std::string banner = out.str();
  EXPECT_NE(banner.find("Please report it to " + std::string(ReportAddress()) + ", with the command line above.\n"),
            std::string::npos)
      << banner;
  EXPECT_NE(banner.find("Compiler stack at the failure:\n  frame one\n  frame two\n\n"), std::string::npos) << banner;
  EXPECT_EQ(banner.find("We would like to fix it"), std::string::npos);
}

TEST(Driver, PurgeWithoutCompileCleansAndEnds) {
  ScratchDirectory scratch;
  WriteFile("out/stale.s", "x");
  WriteFile("out/export/x.010.diagnostics.json", "{}");
  FakeSubsystems fake;
  std::ostringstream out;
  DriverArguments arguments;
  arguments.Options = DriverOption::Purge;
  arguments.Build = "out";
  arguments.Sources = "";
  // An empty source list names the working directory, which a purge-only run never reads.
  auto result = Driver(arguments, out, fake);
  ASSERT_FALSE(result.Err) << result.Err->Text();
  EXPECT_EQ(out.str(), "Cleaning build directory 'out'\n");
  // A missing path would not count as empty, so this also shows that the purge removes the
  // contents, the export subfolder included, but keeps the build directory itself.
  EXPECT_TRUE(std::filesystem::is_empty("out"));
  EXPECT_TRUE(fake.calls.empty());
}

TEST(Driver, PurgeRefusesDirectoriesHoldingTheUsersFiles) {
  ScratchDirectory scratch;
  WriteFile("proj/x.vorn", "");
  WriteFile("proj/keep.txt", "precious");
  // Each case trips one refusal from inside the scratch directory: "proj" holds the source, ".."
  // is a parent, the scratch path is the current directory itself, and "users" is a parent of the
  // home directory set below.
  struct Case {
    std::string build;
    std::string sources;
    std::string reason;
  } cases[] = {
      {"proj", "proj/x.vorn", "it holds the source file 'proj/x.vorn'"},
      {"..", "proj/x.vorn", "it is the current directory or one of its parents"},
      {scratch.Path(), "proj/x.vorn", "it is the current directory or one of its parents"},
      {"users", "proj/x.vorn", "it is the home directory or one of its parents"},
  };
  WriteFile("users/me/notes.txt", "mine");
  const char* previousHome = std::getenv("HOME");
  // The value is copied before HOME is changed, because setenv may invalidate the text getenv
  // returned. Afterwards the old pointer serves only as a null test.
  std::string savedHome = previousHome != nullptr ? previousHome : "";
  ::setenv("HOME", (scratch.Path() + "/users/me").c_str(), 1);
  for (const auto& c : cases) {
    FakeSubsystems fake;
    std::ostringstream out;
    DriverArguments arguments;
    arguments.Options = DriverOption::Purge;
    arguments.Build = c.build;
    arguments.Sources = c.sources;
    auto result = Driver(arguments, out, fake);
    ASSERT_TRUE(result.Err) << c.build;
    EXPECT_EQ(out.str(), "Refusing to purge build directory '" + c.build + "': " + c.reason + "\n");
  }
  // Checked after all the cases, so a refusal that printed its message but still deleted something
  // would be caught here.
  EXPECT_EQ(testing::ReadFile("proj/keep.txt"), "precious");
  EXPECT_EQ(testing::ReadFile("users/me/notes.txt"), "mine");
  // An unset HOME and an empty one both leave savedHome empty; only the null pointer tells them
  // apart, and it decides between setting and unsetting.
  if (previousHome != nullptr) {
    ::setenv("HOME", savedHome.c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

TEST(Driver, PathFailuresStopBeforeAnyPhase) {
  ScratchDirectory scratch;
  WriteFile("x.vorn", "");
  // A regular file placed where the second case expects its build directory, so the path exists
  // but cannot serve as one.
  WriteFile("file", "");
  struct Case {
    std::string sources;
    std::string build;
    std::string line;
  } cases[] = {
      {"missing.vorn", "out", "Failed to read source files: stat missing.vorn: no such file or directory\n"},
      {"x.vorn", "file", "Failed to ensure write access to build path 'file': build path is not a directory\n"},
  };
  for (const auto& c : cases) {
    FakeSubsystems fake;
    std::ostringstream out;
    auto arguments = CompileArguments(c.sources);
    arguments.Build = c.build;
    auto result = Driver(arguments, out, fake);
    ASSERT_TRUE(result.Err);
    // The single line must be the whole output, which rules out a completion line or a crash
    // banner after a path failure.
    EXPECT_EQ(out.str(), c.line);
    EXPECT_TRUE(fake.calls.empty());
  }
}

TEST(Driver, PlaceholderPhasesClaimNoAssemblyCode) {
  ScratchDirectory scratch;
  WriteFile("x.vorn", "");
  // Used without the fake's overrides, so its own account of the missing phases reaches the
  // driver, which then reports that no assembly was written and returns an error.
  PlaceholderSubsystems placeholders;
  std::ostringstream out;
  auto result = Driver(CompileArguments(), out, placeholders);
  ASSERT_TRUE(result.Err);
  EXPECT_EQ(out.str().find("Compiler driver completed"), std::string::npos);
  EXPECT_NE(out.str().find("no assembly code was written"), std::string::npos);
}

}  // namespace
}  // namespace vorn::compiler
