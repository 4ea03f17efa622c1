// Run mode over a fake compile step whose "program" is a small shell script written into the
// run's build directory: staging, the driver's arguments, held-back output, exit codes, signals
// and the removal of the temporary directory.
#include "vorn/compiler/run_mode.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <regex>
#include <sstream>
#include <thread>

#include "ostel/support/format.h"
#include "vorn/compiler/link/step.h"
#include "vorn/compiler/test_support.h"

namespace vorn::compiler {
namespace {

using ostel::platform::Optimization;
using ostel::support::MakeError;
using ostel::support::NewError;
using testing::ReadFile;
using testing::ScratchDirectory;
using testing::WriteFile;

// A compile step that records what it was given and, unless told otherwise, "links" a shell
// script with the given body into the build directory.
struct FakeCompile {
  // Shell commands that become the fake program; its exit status is what the run should answer.
  std::string programBody = "exit 0";
  // Written to the driver's writer before the outcome is decided, so it is there for failed
  // compilations too.
  std::string progress;
  Error err;
  // When false, and err is null, the step reports success with an empty output path.
  bool producesProgram = true;
  // Stays empty if the step was never called, which is how tests prove that a run failed before
  // compiling.
  std::optional<DriverArguments> seen;
  // Noted during the step, because the build directory is gone once the run returns.
  bool buildExisted = false;
  // The first source's text, read during the step for the same reason: a script from standard
  // input lives in the temporary directory.
  std::string compiledText;

  // The returned function keeps a pointer to this object, so the object must outlive the run.
  RunCompileStep Step() {
    return [this](const DriverArguments& arguments, std::ostream& writer) -> DriverResult {
      seen = arguments;
      buildExisted = std::filesystem::is_directory(arguments.Build);
      // Sources may be a comma-separated list; the part before the first comma is read. Without a
      // comma, find gives npos and substr takes the whole string.
      compiledText = ReadFile(arguments.Sources.substr(0, arguments.Sources.find(',')));
      writer << progress;
      // An error takes precedence over producesProgram, and no script is written.
      if (err) return {"", err};
      if (!producesProgram) return {};
      std::string program = arguments.Build + "/script";
      // The first line lets the system start the file directly through /bin/sh. The file also
      // needs the execute permission set next.
      WriteFile(program, "#!/bin/sh\n" + programBody + "\n");
      ::chmod(program.c_str(), 0755);
      return {program, nullptr};
    };
  }
};

RunRequest ScriptRequest(std::string script) {
  RunRequest request;
  request.Script = std::move(script);
  return request;
}

// Every test works in a scratch directory whose "tmp" is the system's temporary directory, so
// what a run leaves behind there can be seen.
class RunModeTest : public ::testing::Test {
 protected:
  // Relative names such as "tmp" and "s.vorn" land under scratch_.Path() because the scratch
  // directory is the working directory during a test.
  void SetUp() override {
    std::filesystem::create_directory("tmp");
    // The value is copied into previousTmp_ before setenv runs, since the pointer from getenv need
    // not survive a change to the environment.
    const char* previous = std::getenv("TMPDIR");
    if (previous != nullptr) previousTmp_ = previous;
    ::setenv("TMPDIR", (scratch_.Path() + "/tmp").c_str(), 1);
    WriteFile("s.vorn", "program s; begin end.");
  }
  // A variable that was not set before is removed again instead of being left empty.
  void TearDown() override {
    if (previousTmp_) {
      ::setenv("TMPDIR", previousTmp_->c_str(), 1);
    } else {
      ::unsetenv("TMPDIR");
    }
  }

  // What runs left in the temporary directory.
  std::vector<std::string> Leftovers() const {
    std::vector<std::string> names;
    // Lists whatever is there, under any name, so a leftover build directory shows up however it
    // is called.
    for (const auto& entry : std::filesystem::directory_iterator(scratch_.Path() + "/tmp")) {
      names.push_back(entry.path().filename().string());
    }
    return names;
  }

  // Runs with the fake step and with errors_ as the error stream. A request without a script gets
  // the "s.vorn" that SetUp wrote.
  RunOutcome RunWith(FakeCompile& fake, RunRequest request = {}, int input = STDIN_FILENO) {
    if (request.Script.empty()) request.Script = "s.vorn";
    RunContext context;
    context.Compile = fake.Step();
    context.Input = input;
    context.Errors = &errors_;
    // The qualified name is needed: inside a fixture, plain Run would find the member of that name
    // in testing::Test.
    return compiler::Run(request, context);
  }

  ScratchDirectory scratch_;
  // Empty when TMPDIR was not set before the test.
  std::optional<std::string> previousTmp_;
  // Collects over the runs of one test; a test that compares the output run by run must clear it
  // in between.
  std::ostringstream errors_;
};

TEST_F(RunModeTest, ProgramOutcomeBecomesTheExitCode) {
  struct Case {
    const char* name;
    std::string body;
    std::vector<std::string> arguments;
    int code;
  };
  // The signal rows expect 128 plus the number: 9 for SIGKILL gives 137, 15 for SIGTERM gives 143.
  // In the argument rows the script reaches its special status only if every comparison holds, and
  // ends with 1 otherwise, so 7 and 8 prove that spaces, "$(exit 5)" and ";" came through
  // untouched.
  const Case cases[] = {
      {"status 0", "exit 0", {}, 0},
      {"status 3", "exit 3", {}, 3},
      {"status 255", "exit 255", {}, 255},
      {"killed by SIGKILL", "kill -KILL $$", {}, 137},
      {"ended by SIGTERM", "kill -TERM $$", {}, 143},
      {"arguments passed as given",
       R"([ $# -eq 3 ] && [ "$1" = a ] && [ "$2" = -c ] && [ "$3" = "two words" ] && exit 7; exit 1)",
       {"a", "-c", "two words"},
       7},
      {"no shell reads the arguments",
       R"([ "$1" = '$(exit 5)' ] && [ "$2" = ';' ] && exit 8; exit 1)",
       {"$(exit 5)", ";"},
       8},
  };
  for (const auto& c : cases) {
    FakeCompile fake;
    fake.programBody = c.body;
    RunRequest request;
    request.ProgramArguments = c.arguments;
    auto outcome = RunWith(fake, request);
    EXPECT_EQ(outcome.Err, nullptr) << c.name << ": " << ostel::support::TextOf(outcome.Err);
    EXPECT_EQ(outcome.ExitCode, c.code) << c.name;
    // Together with the next check this shows that the directory was there during compilation and
    // gone after the run.
    EXPECT_TRUE(fake.buildExisted) << c.name;
    EXPECT_TRUE(Leftovers().empty()) << c.name;
  }
  // The stream is not cleared in the loop, so this one check covers the runs of all cases.
  EXPECT_EQ(errors_.str(), "") << "a clean compilation shows nothing of the compiler's";
}

TEST_F(RunModeTest, DriverGetsAHostBuildInTheTemporaryDirectory) {
  // The "classes" case asks for multicore tasking, which Run accepts only after
  // VerifyMulticoreArchive has passed. An empty file under the expected runtime archive name,
  // beside the standard library, is enough for that check.
  WriteFile("mc/" + HolvetRuntimeArchiveName(ostel::platform::String(hostRunPlatform()->InstructionSetArchitecture),
                                             MemoryClass::FixedArena, TaskingClass::Multicore),
            "");
  WriteFile("mc/vorn-stdlib.a", "");
  struct Case {
    const char* name;
    std::string optimize, standardLibrary, memory, tasking;
    bool remarks;
    DriverOption options;
    Optimization optimization;
    MemoryClass memoryClass;
    std::int64_t arenaBytes;
    TaskingClass taskingClass;
    std::int64_t carriers;
  };
  const auto compileAndLink = DriverOption::Compile | DriverOption::Link;
  // Each row after the first changes one option, or for "classes" the memory and tasking options
  // together, and repeats the defaults for the rest. "fixed-arena=4KB" must arrive as 4096 bytes
  // and "multicore,3" as three carriers.
  const Case cases[] = {
      {"defaults", "", "", "", "", false, compileAndLink, Optimization::Debug, MemoryClass::HostedHeap, 0,
       TaskingClass::Single, 0},
      {"optimize given", "O2", "", "", "", false, compileAndLink | DriverOption::OptimizeGiven,
       ostel::platform::kOptimizationO2, MemoryClass::HostedHeap, 0, TaskingClass::Single, 0},
      {"remarks", "", "", "", "", true, compileAndLink | DriverOption::Remarks, Optimization::Debug,
       MemoryClass::HostedHeap, 0, TaskingClass::Single, 0},
      {"classes", "", "mc/vorn-stdlib.a", "fixed-arena=4KB", "multicore,3", false, compileAndLink, Optimization::Debug,
       MemoryClass::FixedArena, 4096, TaskingClass::Multicore, 3},
  };
  for (const auto& c : cases) {
    FakeCompile fake;
    RunRequest request;
    request.Optimize = c.optimize;
    request.StandardLibrary = c.standardLibrary;
    request.MemoryClass = c.memory;
    request.Tasking = c.tasking;
    request.Remarks = c.remarks;
    request.StackSize = 65536;
    request.DisplayName = "Vorn Test Compiler";
    auto outcome = RunWith(fake, request);
    ASSERT_EQ(outcome.Err, nullptr) << c.name << ": " << ostel::support::TextOf(outcome.Err);
    // Must stop the test on failure, because the next line reads the optional.
    ASSERT_TRUE(fake.seen) << c.name;
    const auto& a = *fake.seen;
    EXPECT_EQ(a.Options, c.options) << c.name;
    EXPECT_EQ(a.Optimization, c.optimization) << c.name;
    EXPECT_EQ(a.MemoryClass, c.memoryClass) << c.name;
    EXPECT_EQ(a.ArenaBytes, c.arenaBytes) << c.name;
    EXPECT_EQ(a.TaskingClass, c.taskingClass) << c.name;
    EXPECT_EQ(a.CarrierCount, c.carriers) << c.name;
    EXPECT_EQ(a.Sources, scratch_.Path() + "/s.vorn") << c.name << ": compiled where it lies";
    // rfind with start position 0 can match only at the beginning, so a result of 0 means that the
    // path starts with this prefix. The rest of the name differs from run to run.
    EXPECT_EQ(a.Build.rfind(scratch_.Path() + "/tmp/vorn-run-", 0), 0u) << a.Build;
    EXPECT_EQ(a.StandardLibrary, c.standardLibrary);
    EXPECT_EQ(a.ExternalContracts, "");
    EXPECT_EQ(a.OutputModifier, ostel::platform::OutputModifier::None);
    EXPECT_EQ(a.ExternalLinkProfile, ExternalLinkProfile::Static);
    EXPECT_EQ(a.QualityGate, ostel::platform::QualityGate::NoQualityGates);
    EXPECT_EQ(a.AssemblySyntax, ostel::platform::AssemblySyntax::Intel);
    // The scratch directory has no project here, so the host's platform passes through with its
    // encoding unchanged.
    EXPECT_EQ(a.TargetPlatform, hostRunPlatform().Value());
    EXPECT_EQ(a.FrameBudget, 0);
    EXPECT_EQ(a.StackSize, 65536);
    EXPECT_EQ(a.DisplayName, "Vorn Test Compiler");
  }
  EXPECT_TRUE(Leftovers().empty());

  // A relative temporary directory still gives an absolute build directory.
  ::setenv("TMPDIR", "tmp", 1);
  FakeCompile fake;
  ASSERT_EQ(RunWith(fake).Err, nullptr);
  // The expected prefix is the scratch directory's full path although TMPDIR now says just "tmp".
  EXPECT_EQ(fake.seen->Build.rfind(scratch_.Path() + "/tmp/vorn-run-", 0), 0u) << fake.seen->Build;
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(RunModeTest, BadOptionsFailBeforeAnyDirectoryIsMade) {
  struct Case {
    std::string optimize, memory, tasking;
    std::string prefix;
  };
  // An empty prefix matches at position 0 of any text, so those two rows check that an error comes
  // but not its wording. The last row is a valid tasking choice that fails for want of the runtime
  // archive, as no standard library is given.
  const Case cases[] = {
      {"O9", "", "", "invalid value for optimization"},
      {"", "fixed-arenas", "", ""},
      {"", "", "many", ""},
      {"", "", "multicore", "the multicore tasking flavor requires the Holvet runtime archive"},
  };
  for (const auto& c : cases) {
    FakeCompile fake;
    RunRequest request;
    request.Optimize = c.optimize;
    request.MemoryClass = c.memory;
    request.Tasking = c.tasking;
    auto outcome = RunWith(fake, request);
    ASSERT_NE(outcome.Err, nullptr);
    EXPECT_EQ(outcome.ExitCode, 1);
    EXPECT_EQ(outcome.Err->Text().rfind(c.prefix, 0), 0u) << outcome.Err->Text();
    // Neither the compile step nor the temporary directory was reached.
    EXPECT_FALSE(fake.seen);
    EXPECT_TRUE(Leftovers().empty());
  }
}

TEST_F(RunModeTest, CompilerOutputIsHeldBackUnlessItMatters) {
  // The warning carries the optional line number and the remark does not, so both forms of the
  // prefix are covered. The failure text has neither keyword and must be shown because of the
  // error alone.
  const std::string warning = "Compiling source 's.vorn'\n3: analyzer warning 2041: unused variable 'x'\n";
  const std::string remark = "Compiling source 's.vorn'\nanalyzer remark 3001: loop unrolled\n";
  const std::string failure = "Compiling source 's.vorn'\n3: parser error 1026: unexpected end\n";
  // The code is 4 where the program ran, since its body ends with "exit 4", and otherwise the
  // run's own 1 or 101.
  struct Case {
    const char* name;
    std::string progress;
    Error err;
    bool producesProgram;
    int code;
    std::string error;  // Run's error text, empty for none
    std::string shown;
    bool ran;
  };
  const std::string noProgram =
      "the compilation produced no executable program; a source run as a script must be a 'program', not a "
      "'library'";
  // The two rows without a program differ in the shown text: plain progress stays hidden, while a
  // warning is shown before the error is returned. The library row wraps its error, so it is
  // recognised through the wrapping, and its output is not shown.
  const Case cases[] = {
      {"clean", "Compiling source 's.vorn'\n", nullptr, true, 4, "", "", true},
      {"warning", warning, nullptr, true, 4, "", warning, true},
      {"remark", remark, nullptr, true, 4, "", remark, true},
      {"compile error", failure, NewError("compilation aborted"), true, 1, "", failure, false},
      {"internal failure", "crash banner\n", MakeError("%w: %v", InternalCompilerError(), NewError("boom")), true, 101,
       "", "crash banner\n", false},
      {"library", "A library as output binary ...\n",
       MakeError("linking aborted: %w", link::LibraryOutputRequiresModifier()), true, 1, noProgram, "", false},
      {"no program", "Compiling source 's.vorn'\n", nullptr, false, 1, noProgram, "", false},
      {"no program after a warning", warning, nullptr, false, 1, noProgram, warning, false},
  };
  for (const auto& c : cases) {
    FakeCompile fake;
    // The marker goes to the scratch directory by full path, outside the build directory, so it
    // survives the cleanup and tells whether the program really ran.
    fake.programBody = "echo ran > " + scratch_.Path() + "/ran; exit 4";
    fake.progress = c.progress;
    fake.err = c.err;
    fake.producesProgram = c.producesProgram;
    // Both the collected output and the marker are reset, or one case would be judged by what the
    // previous one left. Removing a marker that is not there is no error.
    errors_.str("");
    std::filesystem::remove("ran");
    auto outcome = RunWith(fake);
    EXPECT_EQ(outcome.ExitCode, c.code) << c.name;
    // TextOf gives "<nil>" for a null error, so an empty expectation is translated to that.
    EXPECT_EQ(ostel::support::TextOf(outcome.Err), c.error.empty() ? "<nil>" : c.error) << c.name;
    EXPECT_EQ(errors_.str(), c.shown) << c.name;
    EXPECT_EQ(testing::Exists("ran"), c.ran) << c.name;
    EXPECT_TRUE(Leftovers().empty()) << c.name;
  }
}

TEST(RunModeOutput, WarningAndRemarkLinesAreRecognised) {
  // The pattern an error report's warning and remark lines follow.
  const std::regex pattern(R"((?:\d+:\s+)?\w+\s+(?:warning|remark)\s+\d+)");
  // Near misses dominate: a missing word before the keyword, a plural, a missing number, a hyphen
  // or colon where white space is needed, and text that ends right after the keyword.
  // "word\nwarning\n9\n" does match, because line breaks count as white space.
  const std::string cases[] = {
      "",
      "Compiling source 'x.vorn' to assembly code\n",
      "12: analyzer warning 2041: unused\n",
      "analyzer remark 3001: note\n",
      "parser error 1026: unexpected\n",
      "warning 2041 without a word before\n",
      "a warning without a number\n",
      "x warnings 5\n",
      "x remarks 5\n",
      "x \t warning \t 7\n",
      "word\nwarning\n9\n",
      "\nwarning 5\n",
      "trailing warning",
      "trailing warning ",
      "_ remark 0",
      "x-warning 1",
      "x warning1",
      "xwarning 1",
      "x: remark 1",
      "12:  parser   warning   2001",
  };
  for (const auto& text : cases) {
    // The regular expression serves as the reference for the hand-written scan, so new cases need
    // no expected value.
    EXPECT_EQ(holdsWarningOrRemark(text), std::regex_search(text, pattern)) << '"' << text << '"';
  }
  // Two fixed answers, so that the test does not rest on agreement with the pattern alone.
  EXPECT_TRUE(holdsWarningOrRemark("12: analyzer warning 2041: unused\n"));
  EXPECT_FALSE(holdsWarningOrRemark("12: parser error 1026\n"));
}

TEST_F(RunModeTest, ScriptsAreCheckedBeforeCompiling) {
  std::filesystem::create_directory("d");
  // The links cover three targets: a regular file, a directory and a name that does not exist.
  std::filesystem::create_symlink("s.vorn", "link.vorn");
  std::filesystem::create_symlink("d", "dirlink");
  std::filesystem::create_symlink("gone.vorn", "dangling.vorn");
  WriteFile("locked.vorn", "program l; begin end.");
  ::chmod("locked.vorn", 0);
  // The superuser may read a file whatever its permission bits, so for that user "locked.vorn" is
  // expected to be staged.
  const bool privileged = ::geteuid() == 0;
  struct Case {
    std::string script;
    std::string error;  // empty: staged
  };
  // "s.vorn/x" uses a regular file as a directory, an error that is neither a missing file nor a
  // denied one, and so gets the general message with the system's reason. The dangling link reads
  // like a missing file, because the check follows links.
  const Case cases[] = {
      {"s.vorn", ""},
      {"./link.vorn", ""},
      {"d", "cannot run 'd': not a regular file (a directory, device, or symlink to one)"},
      {"dirlink", "cannot run 'dirlink': not a regular file (a directory, device, or symlink to one)"},
      {"/dev/null", "cannot run '/dev/null': not a regular file (a directory, device, or symlink to one)"},
      {"nope.vorn", "cannot run 'nope.vorn': no such file"},
      {"dangling.vorn", "cannot run 'dangling.vorn': no such file"},
      {"s.vorn/x", "cannot read script 's.vorn/x': stat s.vorn/x: not a directory"},
      {"locked.vorn", privileged ? "" : "cannot run 'locked.vorn': the file is not readable (permission denied)"},
  };
  for (const auto& c : cases) {
    auto staged = stageRunScript(c.script, scratch_.Path() + "/tmp");
    EXPECT_EQ(ostel::support::TextOf(staged.Err), c.error.empty() ? "<nil>" : c.error) << c.script;
    if (c.error.empty()) {
      // Takes the name after the last slash; without a slash, npos plus one wraps to 0 and keeps
      // the whole name. For "./link.vorn" the expected path ends in "link.vorn": the "./" goes,
      // but the link is not replaced by its target.
      EXPECT_EQ(staged.CompilePath, scratch_.Path() + "/" + c.script.substr(c.script.rfind('/') + 1)) << c.script;
      EXPECT_EQ(staged.IdentityPath, staged.CompilePath) << c.script;
    }

    // The same script goes through a whole run, which must return the staging error unchanged and
    // never reach the compile step.
    FakeCompile fake;
    auto outcome = RunWith(fake, ScriptRequest(c.script));
    EXPECT_EQ(ostel::support::TextOf(outcome.Err), c.error.empty() ? "<nil>" : c.error) << c.script;
    EXPECT_EQ(outcome.ExitCode, c.error.empty() ? 0 : 1) << c.script;
    EXPECT_EQ(fake.seen.has_value(), c.error.empty()) << c.script;
    EXPECT_TRUE(Leftovers().empty()) << c.script;
  }
}

TEST_F(RunModeTest, ScriptFromStandardInput) {
  int pipe[2];
  ASSERT_EQ(::pipe(pipe), 0);
  const std::string text = "program fromstdin; begin end.\n";
  // The short text fits into the pipe's buffer, so this write does not block although nobody is
  // reading yet. Closing the write end afterwards gives the reader its end of input.
  ASSERT_EQ(::write(pipe[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
  ::close(pipe[1]);

  FakeCompile fake;
  auto outcome = RunWith(fake, ScriptRequest("-"), pipe[0]);
  ::close(pipe[0]);
  ASSERT_EQ(outcome.Err, nullptr) << outcome.Err->Text();
  ASSERT_TRUE(fake.seen);
  // The copy lies in the run's own build directory, not in the working directory.
  EXPECT_EQ(fake.seen->Sources, fake.seen->Build + "/stdin.vorn");
  EXPECT_EQ(fake.compiledText, text);
  EXPECT_TRUE(Leftovers().empty());

  // The file is written for the compiler to read, with the usual permissions.
  std::string directory = scratch_.Path() + "/tmp/staging";
  std::filesystem::create_directory(directory);
  // A pipe whose write end is closed at once stands for empty input.
  ASSERT_EQ(::pipe(pipe), 0);
  ::close(pipe[1]);
  // The mode asked for at creation is reduced by the umask, so it is fixed to 022 here to make the
  // expected 0644 independent of the environment.
  mode_t previous = ::umask(022);
  auto staged = stageRunScript("-", directory, pipe[0]);
  ::umask(previous);
  ::close(pipe[0]);
  ASSERT_EQ(staged.Err, nullptr);
  EXPECT_EQ(staged.CompilePath, directory + "/stdin.vorn");
  // The identity is in the working directory although the file is in the staging directory, so a
  // project is looked for where the user called the compiler.
  EXPECT_EQ(staged.IdentityPath, scratch_.Path() + "/stdin.vorn");
  struct stat info {};
  ASSERT_EQ(::stat(staged.CompilePath.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0644u);
  // Empty input is no staging error; it gives an empty file.
  EXPECT_EQ(info.st_size, 0);

  // Reading from descriptor -1 fails before the output file is opened, so the "stdin.vorn" left by
  // the call above does not get in the way.
  auto unreadable = stageRunScript("-", directory, -1);
  EXPECT_EQ(ostel::support::TextOf(unreadable.Err),
            "cannot read the script from standard input: read /dev/stdin: bad file descriptor");
}

TEST_F(RunModeTest, ProjectBesideTheScript) {
  WriteFile("p/lib.external", "{}");
  WriteFile("p/main.vorn", "program m; begin end.");
  WriteFile("p/other.vorn", "object o; end.");
  WriteFile("p/script.vorn", "program s; begin end.");
  WriteFile("p/vorn.project",
            R"({"sources": ["main.vorn", "other.vorn"], "encoding": "utf-8", "contracts": ["lib.external"]})");
  const std::string p = scratch_.Path() + "/p/";
  struct Case {
    std::string script;
    std::string sources;
  };
  // "script.vorn" is not among the project's sources and is compiled alone; "other.vorn" is, so
  // the whole list is compiled in the project's order, "main.vorn" first. The contract and the
  // encoding apply to both.
  const Case cases[] = {
      {"p/script.vorn", p + "script.vorn"},
      {"p/other.vorn", p + "main.vorn," + p + "other.vorn"},
  };
  for (const auto& c : cases) {
    FakeCompile fake;
    auto outcome = RunWith(fake, ScriptRequest(c.script));
    ASSERT_EQ(outcome.Err, nullptr) << outcome.Err->Text();
    EXPECT_EQ(fake.seen->Sources, c.sources);
    EXPECT_EQ(fake.seen->ExternalContracts, p + "lib.external");
    EXPECT_EQ(fake.seen->TargetPlatform.StringEncoding, ostel::platform::StringEncoding::Utf8);
  }

  // An encoding that the project reader does not know must fail the run before the compile step.
  WriteFile("p/vorn.project", R"({"encoding": "latin-1"})");
  FakeCompile fake;
  auto outcome = RunWith(fake, ScriptRequest("p/script.vorn"));
  ASSERT_NE(outcome.Err, nullptr);
  EXPECT_NE(outcome.Err->Text().find("unknown encoding"), std::string::npos) << outcome.Err->Text();
  EXPECT_FALSE(fake.seen);
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(RunModeTest, ProgramThatCannotStart) {
  FakeCompile fake;
  fake.producesProgram = false;
  RunContext context;
  context.Errors = &errors_;
  std::string program;
  // Writes a valid script but gives it mode 0644. Without an execute bit the system refuses to
  // start it, so the run fails after a successful compilation.
  context.Compile = [&](const DriverArguments& arguments, std::ostream&) -> DriverResult {
    program = arguments.Build + "/script";
    WriteFile(program, "#!/bin/sh\nexit 0\n");
    ::chmod(program.c_str(), 0644);
    return {program, nullptr};
  };
  auto outcome = compiler::Run(ScriptRequest("s.vorn"), context);
  EXPECT_EQ(outcome.ExitCode, 1);
  EXPECT_EQ(ostel::support::TextOf(outcome.Err),
            "cannot start the compiled program '" + program + "': permission denied");
  // The directory must also go when the child never started.
  EXPECT_TRUE(Leftovers().empty());
}

TEST_F(RunModeTest, PlaceholderPhasesFailTheRunWithTheDriversAccount) {
  PlaceholderSubsystems placeholders;
  RunContext context;
  context.Errors = &errors_;
  // Here the real driver is the compile step, over placeholder phases, so its own error and
  // progress text pass through the run.
  context.Compile = [&](const DriverArguments& arguments, std::ostream& writer) {
    return Driver(arguments, writer, placeholders);
  };
  auto outcome = compiler::Run(ScriptRequest("s.vorn"), context);
  // The failure is told on the error stream, not returned, so the caller has nothing more to
  // print.
  EXPECT_EQ(outcome.Err, nullptr);
  EXPECT_EQ(outcome.ExitCode, 1);
  EXPECT_NE(errors_.str().find("no assembly code was written, because the compiler's parse phase is not built yet"),
            std::string::npos)
      << errors_.str();
  EXPECT_TRUE(Leftovers().empty());
}

// A signal that reaches the compiler before the program starts removes the directory and ends
// the process with 128 plus its number.
TEST_F(RunModeTest, SignalDuringCompilationEndsTheRun) {
  // Runs in the separate process that EXPECT_EXIT creates, so the signal ends that process and not
  // the test program.
  auto runSignalled = [this](int signal) {
    RunContext context;
    context.Errors = &errors_;
    context.Compile = [signal](const DriverArguments& arguments, std::ostream&) -> DriverResult {
      // Gives the handler a directory that is not empty, as in a real compilation.
      WriteFile(arguments.Build + "/work.s", "");
      ::kill(::getpid(), signal);
      // Waits up to five seconds, 500 times 10 milliseconds, for the handler to end the process
      // from within the compile step.
      for (int i = 0; i < 500; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return {"", NewError("the signal was not handled")};
    };
    (void)compiler::Run(ScriptRequest("s.vorn"), context);
    // Reached only if the signal did not end the process. Status 0 then fails the expectation, and
    // _Exit skips destructors and exit handlers that belong to the parent's test.
    std::_Exit(0);
  };
  for (int signal : {SIGINT, SIGQUIT, SIGTERM, SIGHUP}) {
    // The expected codes are 130 for SIGINT, 131 for SIGQUIT, 143 for SIGTERM and 129 for SIGHUP.
    EXPECT_EXIT(runSignalled(signal), ::testing::ExitedWithCode(128 + signal), "") << "signal " << signal;
    EXPECT_TRUE(Leftovers().empty()) << "signal " << signal;
  }
}

// Signals that arrive while the program runs go on to it; the run ends as the program does.
TEST_F(RunModeTest, SignalsWhileTheProgramRunsAreForwarded) {
  // Lies outside the build directory, so the waiting thread knows its path before the run has made
  // that directory.
  const std::string ready = scratch_.Path() + "/ready";
  // The program notes that it is ready, then waits (at most five seconds) for SIGTERM, which it
  // answers with status 9; SIGINT it survives.
  const std::string body = "trap 'exit 9' TERM\ntrap '' INT\n: > " + ready +
                           "\ni=0\nwhile [ $i -lt 100 ]; do sleep 0.05; i=$((i+1)); done\nexit 1";
  // Runs the call while a thread signals the process once the program is ready, and ends the
  // process with the call's exit code.
  auto signalWhenReady = [ready](const std::function<RunOutcome()>& call) {
    std::thread signaller([ready] {
      // Waits until the program has set its traps. A signal sent earlier could end the shell with
      // its default action, and the run would answer 128 plus the number instead of 9.
      for (int i = 0; i < 500 && !testing::Exists(ready); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      ::kill(::getpid(), SIGINT);
      ::kill(::getpid(), SIGTERM);
    });
    // The call blocks on this thread until the program ends, which is why the signals have to come
    // from another one.
    auto outcome = call();
    signaller.join();
    // An error becomes 100, a status the program does not use, so it cannot pass for the expected
    // 9 or for the 1 of a program that got no SIGTERM.
    std::_Exit(outcome.Err ? 100 : outcome.ExitCode);
  };

  // The fake step lives in this function because the run calls it through a pointer; it stays
  // alive until the run has returned.
  auto throughRun = [&] {
    FakeCompile fake;
    fake.programBody = body;
    RunContext context;
    context.Errors = &errors_;
    context.Compile = fake.Step();
    return compiler::Run(ScriptRequest("s.vorn"), context);
  };
  // Status 9 shows two things: SIGINT did not end the compiler process or the program, and the
  // SIGTERM after it reached the program's trap.
  EXPECT_EXIT(signalWhenReady(throughRun), ::testing::ExitedWithCode(9), "");
  EXPECT_TRUE(Leftovers().empty());

  // Left in place, the marker would make the next signalling thread fire at once, before the
  // second program has set its traps.
  std::filesystem::remove(ready);
  WriteFile("program", "#!/bin/sh\n" + body + "\n");
  ::chmod("program", 0755);
  // executeRunProgram starts its own watch instead of taking over one from a compilation, so
  // forwarding is tested on that path too.
  auto directly = [&] { return executeRunProgram(scratch_.Path() + "/program", {}); };
  EXPECT_EXIT(signalWhenReady(directly), ::testing::ExitedWithCode(9), "");
}

TEST(RunModeHost, HostPlatformIsTheRunTarget) {
  auto [host, supported] = ostel::platform::HostPlatform();
  auto platform = hostRunPlatform();
  // Holds on both kinds of host: where the platform is not supported, an error is the expected
  // result.
  ASSERT_EQ(platform.Ok(), supported);
  if (supported) {
    EXPECT_EQ(platform.Value(), host);
  }
}

}  // namespace
}  // namespace vorn::compiler
