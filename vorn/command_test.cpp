// The command line: parsing, checks, modes and help, in process over fake subsystems, and a few
// runs of the built binary.
#include "vorn/command.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <filesystem>
#include <sstream>

#include "vorn/compiler/test_support.h"

namespace vorn {
namespace {

using compiler::testing::ReadFile;
using compiler::testing::ScratchDirectory;
using compiler::testing::WriteFile;

// Stands in for the language server and the run mode and records what reached them. After a call
// of Main, a test reads served and run to learn which mode the command line chose. Everything not
// overridden here comes from the placeholder base.
class FakeSubsystems : public compiler::PlaceholderSubsystems {
 public:
  std::vector<std::string> Missing() const override { return {}; }
  // Leaves both streams untouched and returns a null error, which stands for success; the -lsp
  // case below expects exit code 0 from it.
  ostel::support::Error Serve(std::istream&, std::ostream&) override {
    served = true;
    return nullptr;
  }
  // Keeps a copy of the request, since the reference need not outlive the call. The 7 differs from
  // the codes 0, 1 and 2 expected elsewhere in process, so a test that sees 7 knows that Main
  // passed on the result of Run.
  compiler::RunOutcome Run(const compiler::RunRequest& request) override {
    run = request;
    return {7, nullptr};
  }
  bool served = false;
  // Stays empty until Run is called, so its mere presence tells whether run mode was entered.
  std::optional<compiler::RunRequest> run;
};

// The result of one command, either in process through Invoke or from the built binary through
// RunBinary. For a binary run whose status is not a normal exit, the code is -1.
struct Outcome {
  int code;
  std::string out;
  std::string err;
  // Without a newline, find returns npos and substr gives the whole text, so an empty error stream
  // yields an empty line.
  std::string FirstErrorLine() const { return err.substr(0, err.find('\n')); }
};

// Runs Main in process with an empty input, so a mode that reads it meets the end at once. The
// fake belongs to the caller, who can inspect its records afterwards.
Outcome Invoke(const std::vector<std::string>& arguments, FakeSubsystems& fake) {
  std::istringstream in;
  std::ostringstream out, err;
  int code = Main(arguments, in, out, err, fake);
  return {code, out.str(), err.str()};
}

// For tests that need no record of the subsystem calls; the fake is gone when this returns.
Outcome Invoke(const std::vector<std::string>& arguments) {
  FakeSubsystems fake;
  return Invoke(arguments, fake);
}

// Tests compare this as a prefix, with rfind(kBanner, 0) equal to 0, because a legal line and
// other output follow it. The newline is part of the match.
const std::string kBanner = "Vorn Optimizing Compiler Version 7.5.0\n";

// Each row gives a command line, its exit code and the first line on the error stream. Code 2
// marks arguments that do not parse, code 1 a later check. Rows also pin the order of checks: with
// -c but no -l, "-ext dynamic" is refused for its value, while "-ext shared" has a good value and
// so fails on the missing link option. "-om ARCHIVE" passes the value check in upper case, but "-q
// Semantic_Analysis" does not.
TEST(CommandLine, RefusedInvocations) {
  // The rows that name "nope.a" and "missing" depend on those paths not existing in the working
  // directory.
  ScratchDirectory scratch;
  // A complete compile command: -c alone is refused for lacking sources and a build directory, so
  // these five arguments let a row reach the check of the option it adds.
  const std::vector<std::string> compile = {"-c", "-s", "x.vorn", "-b", "o"};
  // Appends to a copy, so the base command stays the same for the next row. The added options come
  // last and would win over an earlier use of the same option.
  auto with = [&](std::vector<std::string> extra) {
    std::vector<std::string> all = compile;
    all.insert(all.end(), extra.begin(), extra.end());
    return all;
  };
  // The line is compared with the first error line alone; what follows it depends on the code and
  // is checked in the loop.
  struct Case {
    std::vector<std::string> arguments;
    int code;
    std::string line;
  } cases[] = {
      {{}, 1, "at least the compile or purge option must be set"},
      {{"--bogus"}, 2, "flag provided but not defined: -bogus"},
      {{"-ss", "abc"}, 2, R"(invalid value "abc" for flag -ss: parse error)"},
      {{"-ss", "0x8000000000000000"}, 2, R"(invalid value "0x8000000000000000" for flag -ss: value out of range)"},
      {{"-ss", "1__0"}, 2, R"(invalid value "1__0" for flag -ss: parse error)"},
      {{"-c=maybe"}, 2, R"(invalid boolean value "maybe" for -c: parse error)"},
      {{"-s"}, 2, "flag needs an argument: -s"},
      {{"---c"}, 2, "bad flag syntax: ---c"},
      {{"--build", "-c"},
       1,
       "the flag '--build' took '-c' as its value — a flag value never begins with '-', so the flag is missing its "
       "value and swallowed the next argument"},
      {{"--frame-budget", "-5"},
       1,
       "the flag '--frame-budget' took '-5' as its value — a flag value never begins with '-', so the flag is "
       "missing its value and swallowed the next argument"},
      {{"--stack-size", "-5"}, 1, "the stack size is a byte count and cannot be negative"},
      {{"-o="}, 1, "the flag '--o' was given an empty value; pass its value, or drop the flag to keep the default"},
      {{"-sl", "nope.a"},
       1,
       "the standard library 'nope.a' is not a readable archive file: --stdlib names one '.a' archive, not a "
       "directory or a missing path"},
      {{"-c", "--run", "x.vorn"},
       1,
       "the flag '-c' cannot be combined with '--run': the run mode owns compilation, linking, and the build "
       "directory, and combines only with --optimize, --stdlib, --memory-class, --tasking, --stack-size, and "
       "--remarks"},
      {{"-run", "x.vorn", "-b", "o"},
       1,
       "the flag '-b' cannot be combined with '--run': the run mode owns compilation, "
       "linking, and the build directory, and combines only with --optimize, "
       "--stdlib, --memory-class, --tasking, --stack-size, and --remarks"},
      {{"--", "x.vorn"}, 1, "at least the compile or purge option must be set"},
      {{"-pj", "missing", "--version"}, 1, "reading project file missing: open missing: no such file or directory"},
      {{"-c"}, 1, "compile requires source files and build directory"},
      {{"-l", "-s", "x", "-b", "y"}, 1, "link requires the compile option"},
      {with({"-np"}), 1, "no-pie requires the link option"},
      {with({"-st"}), 1, "static linking requires the link option"},
      {with({"-sp"}), 1, "strip requires the link option"},
      {with({"-ec"}), 1, "emit-contract requires the link option"},
      {with({"-om", "bogus"}), 1, "invalid value for output modifier"},
      {with({"-om", "ARCHIVE"}), 1, "output modifier requires the link option"},
      {with({"-ext", "dynamic"}), 1, "invalid value for external link profile"},
      {{"-ext", "shared"}, 1, "external link profile requires the link option"},
      {with({"-o", "O3"}), 1,
       "optimization level O3 is not supported: the transformations that would distinguish it from O2 — "
       "vectorization and loop unrolling — do not exist yet; use O2 for the full optimizing set"},
      {{"-o", "O2"}, 1, "optimize requires the compile option"},
      {with({"-q", "Semantic_Analysis"}), 1, "invalid value for quality gate"},
      {{"-q", "semantic_analysis"}, 1, "quality gate requires the compile option"},
      {with({"-pf", "linux,arm65"}), 1, "invalid value for target platform"},
      {with({"-pf", "linux,arm64"}), 1, "invalid target platform combination"},
      {with({"-pf", "darwin,utf-8"}), 1, "invalid target platform combination"},
      {{"-pf", "linux,utf-8"}, 1, "platform requires the compile option"},
      {with({"-mc", "hosted"}), 1, "the memory deployment class 'hosted' is spelled 'hosted-heap' since 7.5"},
      {with({"-tk", "single,2"}), 1, "tasking flavor 'single' does not accept a carrier count"},
      {with({"-asm", "gas"}), 1, "invalid value for assembly syntax"},
      {{"-asm", "att"}, 1, "assembly syntax requires the compile option"},
      {{"-exp"}, 1, "export requires the compile option"},
      {{"-vb"}, 1, "verbose reporting requires the compile option"},
      {{"-rm"},
       1,
       "remarks come from the analysis the compile runs, so the remarks option requires the compile option"},
      {{"-pr", "-p", "-b", "o"}, 1, "profile requires the compile option"},
      {{"-p"}, 1, "purge requires build directory"},
  };
  // Rows use non-fatal expectations, so one failing row does not hide the rest; the joined
  // arguments in each message tell which row it was.
  for (const auto& c : cases) {
    std::string shown;
    for (const auto& a : c.arguments) shown += a + " ";
    auto outcome = Invoke(c.arguments);
    EXPECT_EQ(outcome.code, c.code) << shown;
    EXPECT_EQ(outcome.FirstErrorLine(), c.line) << shown;
    // Without a newline, npos + 1 wraps to 0 and this is the whole error text, which then fails
    // the comparison with the help heading or the hint.
    std::string second = outcome.err.substr(outcome.err.find('\n') + 1);
    // A parse failure is followed by the help text and leaves the output empty, banner included.
    // Other refusals end with exactly one hint line, and their output is not compared here because
    // the banner may already be there.
    if (c.code == 2) {
      EXPECT_EQ(second.rfind("Usage of the compiler:\n", 0), 0u) << shown;
      EXPECT_EQ(outcome.out, "") << shown;
    } else {
      EXPECT_EQ(second, "run 'vorn --help' for the compiler's full flag surface\n") << shown;
    }
  }
}

TEST(CommandLine, BannerVersionAndHelp) {
  auto none = Invoke({});
  // The command is refused for having neither compile nor purge, yet the banner is printed before
  // that.
  EXPECT_EQ(none.out.rfind(kBanner, 0), 0u);
  EXPECT_EQ(std::count(none.out.begin(), none.out.end(), '\n'), 2) << "the banner and its legal line";

  // The version wins when both are given: the banner goes to the output and the error stream,
  // where help is written, stays empty.
  auto both = Invoke({"--version", "--help"});
  EXPECT_EQ(both.code, 0);
  EXPECT_EQ(both.err, "");
  EXPECT_EQ(both.out.rfind(kBanner, 0), 0u);

  // "bogus" is no valid platform, but the exit code is 0, so help is answered before option values
  // are checked.
  auto help = Invoke({"--help", "-pf", "bogus"});
  EXPECT_EQ(help.code, 0);
  EXPECT_EQ(help.err.rfind("Usage of the compiler:\n\nbuild and run:\n  -r   | --run                compile", 0), 0u);
  std::istringstream lines(help.err);
  std::string line;
  int entries = 0;
  while (std::getline(lines, line)) {
    // A line that begins an option has two spaces and then a dash. Wrapped help text continues
    // with more spaces, so it is not counted, though it still passes through the column checks
    // below.
    if (line.rfind("  -", 0) == 0) ++entries;
    // Group headings and blank lines have no indent and take no part in the column checks.
    if (line.rfind("  ", 0) != 0) continue;
    // Must be fatal: the next checks index positions 29 and 30, which a shorter line does not
    // have.
    ASSERT_GT(line.size(), 30u) << line;
    EXPECT_EQ(line[29], ' ') << line;
    EXPECT_NE(line[30], ' ') << "text starts in column 31: " << line;
    // Counts characters rather than bytes, so text outside ASCII is measured by what is shown.
    // With 30 columns before the text, a line is at most 118 wide.
    EXPECT_LE(ostel::support::RuneCount(line.substr(30)), 88u) << line;
  }
  // The same number that command.h states for Options(), so adding an option means changing both.
  EXPECT_EQ(entries, 32);
  // The leading newline ties each heading to the start of a line. The first group, "build and
  // run", is covered by the prefix check above.
  for (const char* group :
       {"\nlibraries and linkage:\n", "\ndeployment classes:\n", "\ndiagnostics and profiling:\n", "\ntooling:\n"}) {
    EXPECT_NE(help.err.find(group), std::string::npos) << group;
  }
}

// A prefix selects the base: "0x1_0" is 1 * 16 + 0 = 16, and "0o17" and the plain leading zero of
// "017" both give 1 * 8 + 7 = 15. The largest 64-bit value is accepted; one more,
// 0x8000000000000000, is refused as out of range in the table of refused invocations.
TEST(CommandLine, IntegerForms) {
  struct Case {
    const char* text;
    std::int64_t value;
  } cases[] = {{"0x1_0", 16}, {"1_000", 1000}, {"0o17", 15},
               {"017", 15},   {"0b101", 5},    {"-0x10", -16},
               {"+7", 7},     {"0", 0},        {"9223372036854775807", INT64_MAX}};
  for (const auto& c : cases) {
    auto [value, problem] = ParseIntegerOption(c.text);
    EXPECT_EQ(problem, "") << c.text;
    EXPECT_EQ(value, c.value) << c.text;
  }
  // Each text breaks one rule: no digits at all, a prefix without digits, an underscore not
  // between digits, an 8 after the octal zero, an exponent, and a second sign.
  for (const char* bad : {"", "0x", "_1", "1_", "08", "1e3", "--1"}) {
    EXPECT_EQ(ParseIntegerOption(bad).second, "parse error") << bad;
  }
}

// Arguments after the script belong to the program, even one like -c that the compiler knows. In
// the first row O2 is the value of -o, so script.vorn is the first free argument and becomes the
// script. One "--" right after the script is dropped and a second is kept: "--", "--", "b" reaches
// the program as "--", "b".
TEST(CommandLine, RunModeSplitsTheProgramsArguments) {
  ScratchDirectory scratch;
  struct Case {
    std::vector<std::string> arguments;
    std::string script;
    std::vector<std::string> program;
  } cases[] = {
      {{"-o", "O2", "script.vorn", "a", "-c"}, "script.vorn", {"a", "-c"}},
      {{"--run", "x.vorn", "--", "--link"}, "x.vorn", {"--link"}},
      {{"--run", "x.vorn", "-c"}, "x.vorn", {"-c"}},
      {{"-r=x.vorn", "--", "--", "b"}, "x.vorn", {"--", "b"}},
  };
  for (const auto& c : cases) {
    FakeSubsystems fake;
    auto outcome = Invoke(c.arguments, fake);
    // Fatal, because the lines below dereference the request.
    ASSERT_TRUE(fake.run) << c.arguments.front();
    EXPECT_EQ(outcome.code, 7);
    EXPECT_EQ(outcome.out, "") << "run mode prints no banner";
    EXPECT_EQ(fake.run->Script, c.script);
    EXPECT_EQ(fake.run->ProgramArguments, c.program);
  }
  // A fresh fake, so the request seen here cannot be left over from the rows above. Options before
  // a bare script still reach the run request.
  FakeSubsystems fake;
  Invoke({"-o", "O2", "script.vorn"}, fake);
  ASSERT_TRUE(fake.run);
  EXPECT_EQ(fake.run->Optimize, "O2");

  // The name lacks the .vorn ending, so the file has to exist before the call for the argument to
  // count as a script.
  WriteFile("plain-file", "");
  FakeSubsystems existing;
  Invoke({"plain-file"}, existing);
  ASSERT_TRUE(existing.run) << "an existing regular file is a script too";

  // No x.vorn is written here, so the result of the compilation is not asserted, just that Run was
  // not called.
  FakeSubsystems compileOnly;
  Invoke({"-c", "-s", "x.vorn", "-b", "out"}, compileOnly);
  EXPECT_FALSE(compileOnly.run) << "x.vorn is the value of -s";

  // The language server takes precedence over --run: the fake is served, no run request arrives,
  // and the null error becomes exit code 0.
  FakeSubsystems server;
  auto served = Invoke({"-lsp", "--run", "x.vorn"}, server);
  EXPECT_TRUE(server.served);
  EXPECT_FALSE(server.run);
  EXPECT_EQ(served.code, 0);
}

TEST(CommandLine, PlaceholderModesFailHonestly) {
  ScratchDirectory scratch;
  // The base class itself, not the fake, so the answers of the placeholders reach the user.
  compiler::PlaceholderSubsystems placeholders;
  std::istringstream in;
  std::ostringstream out, err;
  // This failure is a single line, without the hint to --help that the refusals of options carry.
  EXPECT_EQ(Main({"-lsp"}, in, out, err, placeholders), 1);
  EXPECT_EQ(err.str(), "the language server is not part of this build of the compiler yet\n");
  // A new stream, since err still holds the first message and the comparison below covers the
  // whole text.
  std::ostringstream err2;
  EXPECT_EQ(Main({"--run", "x.vorn"}, in, out, err2, placeholders), 1);
  EXPECT_EQ(err2.str(), "cannot run 'x.vorn': no such file\nrun 'vorn --help' for the compiler's full flag surface\n");
}

// No -s is given, so the source comes from the project file and is resolved against the directory
// of that file, not the working directory. The encoding there fills the part that -pf leaves open:
// "LINUX,ARM64" plus "utf-8" is reported in lower case as a full platform.
TEST(CommandLine, ProjectFileCompletesSourcesAndPlatform) {
  ScratchDirectory scratch;
  WriteFile("proj/x.vorn", "program x; begin end.");
  WriteFile("proj/vorn.project", R"({"sources": ["x.vorn"], "encoding": "utf-8"})");
  auto outcome = Invoke({"-c", "-b", "out", "-pj", "proj", "-pf", "LINUX,ARM64"});
  EXPECT_EQ(outcome.code, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("Compiling source '" + scratch.Path() +
                             "/proj/x.vorn' to assembly code for platform 'linux arm64 AArch64_V8 utf-8 "
                             "AArch64_ELF_GNU_AAPCS64'\n"),
            std::string::npos)
      << outcome.out;

  // Here -pj names a directory, and the message names the vorn.project inside it. The unknown key
  // "source" is an error rather than being ignored, so a misspelt key cannot silently drop the
  // sources.
  WriteFile("bad/vorn.project", R"({"source": []})");
  auto refused = Invoke({"-c", "-b", "out", "-pj", "bad"});
  EXPECT_EQ(refused.code, 1);
  EXPECT_EQ(refused.out, "") << "a project error ends the run before the banner";
  EXPECT_EQ(refused.FirstErrorLine(),
            R"(project file bad/vorn.project: unknown key "source" (valid keys: sources, encoding, contracts))");
}

// Purging is a command that needs no source file, and it succeeds although "out" does not exist
// yet, which makes it a small carrier for the profile options.
TEST(CommandLine, ProfilesOfTheCompilation) {
  ScratchDirectory scratch;
  auto written = Invoke({"-p", "-b", "out", "-cp", "cpu.txt", "-mp", "mem.txt"});
  EXPECT_EQ(written.code, 0) << written.err;
  // Compares just the heading, because the measurements after it differ from run to run.
  EXPECT_EQ(ReadFile("cpu.txt").rfind("cpu profile of the compilation\n", 0), 0u);
  EXPECT_EQ(ReadFile("mem.txt").rfind("heap profile of the compilation\n", 0), 0u);

  // A CPU profile that cannot be created fails the command with code 1. The comparison covers the
  // whole error text, so no hint to --help may follow.
  auto cpu = Invoke({"-p", "-b", "out", "-cp", "missing/cpu.txt"});
  EXPECT_EQ(cpu.code, 1);
  EXPECT_EQ(cpu.err, "cannot create CPU profile 'missing/cpu.txt': open missing/cpu.txt: no such file or directory\n");
  auto heap = Invoke({"-p", "-b", "out", "-mp", "missing/mem.txt"});
  EXPECT_EQ(heap.code, 0) << "a heap profile failure leaves the exit code alone";
  EXPECT_EQ(heap.err,
            "cannot create memory profile 'missing/mem.txt': open missing/mem.txt: no such file or directory\n");
}

// Runs the built binary in the working directory; stdout and stderr go to files.
Outcome RunBinary(const std::string& arguments) {
  // The binary's path is quoted for the shell, but the arguments are not: the shell splits them at
  // spaces, and a caller must quote what needs it. Each call overwrites both files, so they hold
  // the latest run.
  int status = std::system((std::string("'") + VORN_BINARY + "' " + arguments + " >stdout.txt 2>stderr.txt").c_str());
  // system returns a wait status, not an exit code, so it has to be decoded; -1 cannot be confused
  // with a real exit code. The texts are copied into the result and survive the next run.
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, ReadFile("stdout.txt"), ReadFile("stderr.txt")};
}

TEST(Binary, NoArgumentsAndUnknownOption) {
  ScratchDirectory scratch;
  auto none = RunBinary("");
  EXPECT_EQ(none.code, 1);
  EXPECT_EQ(none.out.rfind(kBanner, 0), 0u);
  EXPECT_EQ(
      none.err,
      "at least the compile or purge option must be set\nrun 'vorn --help' for the compiler's full flag surface\n");
  auto bogus = RunBinary("--bogus");
  EXPECT_EQ(bogus.code, 2);
  EXPECT_EQ(bogus.err.rfind("flag provided but not defined: -bogus\nUsage of the compiler:\n", 0), 0u);
}

TEST(Binary, SpecialSourceFilesAreRefusedAtOnce) {
  ScratchDirectory scratch;
  // Nobody writes to this FIFO, so opening it for reading in the usual way would block, while
  // /dev/zero would deliver bytes without end.
  ASSERT_EQ(::mkfifo("pipe.vorn", 0644), 0);
  for (std::string source : {"/dev/zero", "pipe.vorn"}) {
    // Bounded, so that a reader that blocks or reads without end fails the test instead of hanging it.
    int status = std::system(("timeout 10 '" + std::string(VORN_BINARY) + "' -c -s " + source +
                              " -b out >stdout.txt 2>stderr.txt")
                                 .c_str());
    ASSERT_TRUE(WIFEXITED(status));
    // timeout reports 124 when it has to stop the command, so a hang shows up here as a wrong
    // code.
    EXPECT_EQ(WEXITSTATUS(status), 1) << source;
    // The leading newline requires the message to start its own line, and ends_with below requires
    // it to be the last one.
    std::string line = "\nFailed to read source files: " + source + " is a " +
                       (source == "pipe.vorn" ? "FIFO" : "character device") + ", not a source file\n";
    std::string out = ReadFile("stdout.txt");
    EXPECT_TRUE(out.ends_with(line)) << out;
    // The refusal has to come before the build directory is created.
    EXPECT_FALSE(compiler::testing::Exists("out")) << source;
  }
}

// The project file, the standard library and the contract read beside it are refused at once
// when they name a device or a FIFO (also behind a symbolic link), before anything reads them.
TEST(Binary, SpecialProjectAndLibraryFilesAreRefusedAtOnce) {
  ScratchDirectory scratch;
  // A valid program, so that the special file named by the options is what gets refused.
  WriteFile("p.vorn", "program p;\nbegin\nend.\n");
  ASSERT_EQ(::mkfifo("pipe", 0644), 0);
  std::filesystem::create_directories("fifo-beside");
  std::filesystem::create_directories("zero-beside");
  // The archive is never opened without -l; its contract beside it is read as the imports settle.
  WriteFile("fifo-beside/vorn-stdlib-amd64.a", "!<arch>\n");
  // A regular file holding just the signature of an ar archive and no members, which is enough to
  // pass as an archive here; what is under test is the contract next to it.
  WriteFile("zero-beside/vorn-stdlib-amd64.a", "!<arch>\n");
  // The utf-32 in this name matches the encoding in the -pf option of the command below; with
  // another encoding the planted file would not be the one looked up.
  ASSERT_EQ(::mkfifo("fifo-beside/vorn-stdlib-utf-32.external", 0644), 0);
  // The expected message names the link but describes its target, a character device, so the check
  // has to follow the link.
  ASSERT_EQ(::symlink("/dev/zero", "zero-beside/vorn-stdlib-utf-32.external"), 0);
  const std::string beside = "Failed to resolve imported libraries: interop error 406: failed to load additional "
                             "library contracts from '";
  struct Case {
    std::string options, line;
  } cases[] = {
      {"-pj pipe", "reading project file pipe: pipe is a FIFO, not a project file"},
      {"-pj /dev/zero", "reading project file /dev/zero: /dev/zero is a character device, not a project file"},
      {"-sl pipe", "pipe is a FIFO, not a standard library archive"},
      {"-sl /dev/zero", "/dev/zero is a character device, not a standard library archive"},
      {"-sl fifo-beside/vorn-stdlib-amd64.a",
       beside + "fifo-beside/vorn-stdlib-utf-32.external': fifo-beside/vorn-stdlib-utf-32.external is a FIFO, not "
                "a contract file"},
      {"-sl zero-beside/vorn-stdlib-amd64.a",
       beside + "zero-beside/vorn-stdlib-utf-32.external': zero-beside/vorn-stdlib-utf-32.external is a character "
                "device, not a contract file"},
  };
  for (const auto& c : cases) {
    // Bounded, so that a reader that blocks or reads without end fails the test instead of hanging it.
    int status = std::system(("timeout 10 '" + std::string(VORN_BINARY) + "' -c -s p.vorn -b out -pf linux,amd64,utf-32 " +
                              c.options + " >stdout.txt 2>stderr.txt")
                                 .c_str());
    ASSERT_TRUE(WIFEXITED(status)) << c.options;
    EXPECT_EQ(WEXITSTATUS(status), 1) << c.options;
    // Joins both streams, so a row need not say which one carries its message.
    std::string said = ReadFile("stdout.txt") + ReadFile("stderr.txt");
    EXPECT_NE(said.find(c.line + "\n"), std::string::npos) << c.options << "\n" << said;
  }
}

// The nested export file shows that purging removes subdirectories too. The build directory itself
// must remain, because is_empty throws for a path that does not exist.
TEST(Binary, PurgeEmptiesTheBuildDirectory) {
  ScratchDirectory scratch;
  WriteFile("out/a.s", "x");
  WriteFile("out/export/a.010.tokens.json", "{}");
  auto purged = RunBinary("-p -b out");
  EXPECT_EQ(purged.code, 0) << purged.err;
  EXPECT_NE(purged.out.find("Cleaning build directory 'out'\n"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_empty("out"));
  // The parent of the working directory is not accepted for purging; the refusal goes to the
  // output and the exit code is 1.
  auto refused = RunBinary("-p -b ..");
  EXPECT_EQ(refused.code, 1);
  EXPECT_NE(refused.out.find("Refusing to purge build directory '..'"), std::string::npos) << refused.out;
}

// The timings appear in two places, as text on the output and as JSON in the build directory, and
// the "prepare" entry is looked for in both.
TEST(Binary, ProfileWritesTheTimingTable) {
  ScratchDirectory scratch;
  WriteFile("x.vorn", "program x; begin end.");
  auto profiled = RunBinary("-c -pr -s x.vorn -b out");
  EXPECT_NE(profiled.out.find("prepare"), std::string::npos) << profiled.out;
  EXPECT_NE(ReadFile("out/profile.json").find("\"path\": \"prepare\""), std::string::npos);
}

TEST(Binary, EveryLevelExportsTheSSAStagesOnlyWhenAsked) {
  ScratchDirectory scratch;
  // The variable is assigned before the branch and again inside it, so two values meet after the
  // if and the SSA form needs a phi there.
  WriteFile("x.vorn", "program x;\nvar i : int32;\nbegin\n  i := 2;\n  if i > 1 then\n    i := 3;\n  exit := i\nend.\n");
  for (const char* level : {"O0", "O1", "O2"}) {
    SCOPED_TRACE(level);
    auto exported = RunBinary(std::string("-c --export -s x.vorn -b out -o ") + level);
    ASSERT_EQ(exported.code, 0) << exported.out;
    for (const char* stage : {"090.ssa", "100.out-of-ssa"}) {
      for (const char* format : {"json", "txt"}) {
        EXPECT_TRUE(compiler::testing::Exists(std::string("out/export/x.") + stage + "." + format)) << stage;
      }
      // The index lists a stage by its name followed by two spaces and a parenthesis, so the match
      // cannot end inside a longer name.
      EXPECT_NE(ReadFile("out/export/index.txt").find(std::string("x.") + stage + "  ("), std::string::npos) << stage;
      EXPECT_NE(ReadFile("out/export/index.json").find(std::string("x.") + stage), std::string::npos) << stage;
    }
    // The phi merges versions #0 and #1 of one int32 variable. It is expected at O2 as well, so
    // the exported SSA still has the branch that constant values could decide.
    EXPECT_NE(ReadFile("out/export/x.090.ssa.txt").find("= phi 0: v1.1#0:int32, 1: v1.1#1:int32"), std::string::npos);
    // Uses another build directory, because "out" already holds an export directory from the run
    // above and would hide the difference.
    auto plain = RunBinary(std::string("-c -s x.vorn -b plain -o ") + level);
    ASSERT_EQ(plain.code, 0) << plain.out;
    EXPECT_FALSE(compiler::testing::Exists("plain/export"));
  }
}

TEST(Binary, CompilerCrashWritesTheReportAndBundle) {
  ScratchDirectory scratch;
  WriteFile("x.vorn", "program x; begin end.");
  // This value of -o forces an internal failure. No --export is given, yet the export files and
  // the bundle appear, so the crash path writes them itself.
  auto crashed = RunBinary("-c -s x.vorn -b out -o compiler_crash");
  // An internal error has its own exit code, apart from 1 for refused commands and 2 for arguments
  // that do not parse.
  EXPECT_EQ(crashed.code, 101);
  EXPECT_NE(crashed.out.find("internal compiler error: the compiler_crash optimization token was named, which forces "
                             "this failure\n"),
            std::string::npos)
      << crashed.out;
  EXPECT_TRUE(compiler::testing::Exists("out/export/crash-report.json"));
  int listed = std::system("tar tzf out/vorn-crash-report.tar.gz >listing.txt");
  // A zero status means that tar could read the whole archive. The listing is then compared
  // exactly, including the order of entries, so a new or renamed export stage before the failure
  // has to be entered in the list at its sorted place.
  EXPECT_EQ(listed, 0);
  // The representations that existed when the compiler failed are exported first and bundled.
  EXPECT_EQ(ReadFile("listing.txt"),
            "vorn-crash-report/export/crash-report.json\n"
            "vorn-crash-report/export/index.json\n"
            "vorn-crash-report/export/index.txt\n"
            "vorn-crash-report/export/x.000.build.json\n"
            "vorn-crash-report/export/x.020.tokens.json\n"
            "vorn-crash-report/export/x.020.tokens.txt\n"
            "vorn-crash-report/export/x.030.ast.json\n"
            "vorn-crash-report/export/x.030.ast.txt\n"
            "vorn-crash-report/export/x.040.quarvel.json\n"
            "vorn-crash-report/export/x.040.quarvel.txt\n"
            "vorn-crash-report/export/x.050.cfg.json\n"
            "vorn-crash-report/export/x.050.cfg.txt\n"
            "vorn-crash-report/export/x.060.dominance.json\n"
            "vorn-crash-report/export/x.060.dominance.txt\n"
            "vorn-crash-report/export/x.070.liveness.json\n"
            "vorn-crash-report/export/x.070.liveness.txt\n"
            "vorn-crash-report/export/x.090.ssa.json\n"
            "vorn-crash-report/export/x.090.ssa.txt\n"
            "vorn-crash-report/export/x.100.out-of-ssa.json\n"
            "vorn-crash-report/export/x.100.out-of-ssa.txt\n"
            "vorn-crash-report/export/x.110.placement.json\n"
            "vorn-crash-report/export/x.110.placement.txt\n"
            "vorn-crash-report/export/x.130.optimization.json\n"
            "vorn-crash-report/export/x.140.memory.json\n"
            "vorn-crash-report/source/x.vorn\n");
}

}  // namespace
}  // namespace vorn
