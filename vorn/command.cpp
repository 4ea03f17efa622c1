/*
 * Turns a command line into one of three jobs: serving an editor, running a script, or compiling.
 * The arguments are first split, so that what follows a script goes to the script's program; the
 * rest fills a flag set built on the option table. Run() then makes the checks shared by the jobs
 * and picks one. For a compilation, compile() translates flags into option bits and typed
 * arguments and refuses those whose required option is missing, all before the driver starts. The
 * exit code is 2 for unreadable flags, 1 for a refusal and 101 for an internal compiler error.
 */
#include "vorn/command.h"

#include <fcntl.h>
#include <malloc.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <limits>

#include "ostel/platform/platform.h"
#include "ostel/support/files.h"
#include "ostel/support/format.h"
#include "vorn/compiler/classes.h"
#include "vorn/compiler/driver.h"
#include "vorn/compiler/optimization.h"
#include "vorn/compiler/paths.h"
#include "vorn/compiler/project.h"
#include "ostel/support/text.h"

#ifndef VORN_COMMIT_HASH
#define VORN_COMMIT_HASH ""
#endif

namespace vorn {

using compiler::DriverOption;
using ostel::platform::AssemblySyntax;
using ostel::platform::Optimization;
using ostel::platform::OutputModifier;
using ostel::platform::QualityGate;
using ostel::platform::TargetPlatform;
using ostel::support::Error;
using ostel::support::Format;
using ostel::support::NewError;

namespace {

constexpr std::string_view kBuildAndRun = "build and run";
constexpr std::string_view kLibraries = "libraries and linkage";
constexpr std::string_view kDeployment = "deployment classes";
constexpr std::string_view kDiagnostics = "diagnostics and profiling";
constexpr std::string_view kTooling = "tooling";

// Parsing, value storage and the help text all work from this table. A row's position is also the
// position of its value in a FlagSet. One map holds the short and the long names together, so a
// name has to be unique across both columns. Within a group, the help lists rows in the order they
// stand here.
constexpr OptionSpec kOptionTable[] = {
    {kBuildAndRun, "r", "run", ValueKind::Text,
     "compile and immediately execute a single source file like a script ('-' reads the source from standard "
     "input); everything after the file belongs to the program"},
    {kBuildAndRun, "c", "compile", ValueKind::Boolean, "compile source code files to assembly files"},
    {kBuildAndRun, "l", "link", ValueKind::Boolean, "link object files to create the output program or library"},
    {kBuildAndRun, "s", "source", ValueKind::Text, "source code files separated by commas"},
    {kBuildAndRun, "b", "build", ValueKind::Text, "build directory for all generated files"},
    {kBuildAndRun, "pf", "platform", ValueKind::Text, "specify target platform for the compiled code"},
    {kBuildAndRun, "o", "optimize", ValueKind::Text,
     "apply optimization algorithms during compilation (levels O0, O1, O2 name debug, release with the standard "
     "passes, and release with the full set)"},
    {kBuildAndRun, "pj", "project", ValueKind::Text,
     "path to a vorn.project file (or the directory holding one) supplying the compilation's sources, encoding, and "
     "external contracts; explicit flags override its entries"},
    {kBuildAndRun, "p", "purge", ValueKind::Boolean, "purge build directory before compiling"},
    {kLibraries, "om", "output-modifier", ValueKind::Text, "specify output modifier for the library output kind"},
    {kLibraries, "ext", "external", ValueKind::Text, "select external library static or shared link profile"},
    {kLibraries, "xc", "external-contract", ValueKind::Text,
     "path to an external library contract (vorn.external file or the directory holding it) to consume; overrides "
     "the source-directory lookup"},
    {kLibraries, "ec", "emit-contract", ValueKind::Boolean,
     "emit the library's interop contract (vorn.external) beside its archive during linking"},
    {kLibraries, "sl", "stdlib", ValueKind::Text, "specify standard library path"},
    {kLibraries, "np", "no-pie", ValueKind::Boolean, "disable position independent executable output"},
    {kLibraries, "st", "static", ValueKind::Boolean,
     "link the program wholly statically, so it needs no libc on the machine that runs it"},
    {kLibraries, "sp", "strip", ValueKind::Boolean,
     "strip the symbol table from the linked program or shared object; a build keeps every function's name "
     "otherwise"},
    {kDeployment, "mc", "memory-class", ValueKind::Text,
     "select the memory deployment class plug-in (hosted-heap, fixed-arena); resolves the matching standard library "
     "archive"},
    {kDeployment, "tk", "tasking", ValueKind::Text,
     "select the tasking flavor (single, multicore[,carriers]); multicore plants the scope-lock protocol and fixes "
     "the carrier pool at compile time"},
    {kDeployment, "ss", "stack-size", ValueKind::Integer,
     "give the program this many bytes of stack: the frame ceiling admits frames up to this size and the program "
     "raises its own stack limit before main runs (default: the platform's 8 MiB stack)"},
    {kDeployment, "fb", "frame-budget", ValueKind::Integer,
     "warn when a function's stack frame exceeds this many bytes (default 1048576); frames no default stack can "
     "hold are always errors"},
    {kDiagnostics, "asm", "assembly", ValueKind::Text, "specify assembly syntax for emitted assembly code"},
    {kDiagnostics, "exp", "export", ValueKind::Boolean, "export intermediate representations to build directory"},
    {kDiagnostics, "q", "quality", ValueKind::Text,
     "quality gate test runs for root cause analysis of internal compiler errors"},
    {kDiagnostics, "vb", "verbose", ValueKind::Boolean,
     "report the per-source optimization statistics: what each pass folded, inlined, forwarded, elided and "
     "declined"},
    {kDiagnostics, "rm", "remarks", ValueKind::Boolean,
     "report the compiler's remarks: hints from its own knowledge about your code - be careful here, or do it "
     "another way - never gating the build and spoken only when asked for"},
    {kDiagnostics, "pr", "profile", ValueKind::Boolean,
     "measure per-phase and per-pass compile time; prints a timing table and writes profile.json to the build "
     "directory"},
    {kDiagnostics, "cp", "cpu-profile", ValueKind::Text, "write CPU profile of the compilation to the specified file"},
    {kDiagnostics, "mp", "mem-profile", ValueKind::Text,
     "write memory profile of the compilation to the specified file"},
    {kTooling, "lsp", "language-server", ValueKind::Boolean,
     "run as a language server speaking the Language Server Protocol over standard input and output"},
    {kTooling, "h", "help", ValueKind::Boolean, "print help message"},
    {kTooling, "v", "version", ValueKind::Boolean, "print version information"},
};

// The help prints the groups in this order, and a row whose group is not listed here does not show
// up in it.
constexpr std::string_view kGroups[] = {kBuildAndRun, kLibraries, kDeployment, kDiagnostics, kTooling};

// The names that may be given together with run mode.
constexpr std::string_view kRunModeOptions[] = {"r",  "run",          "o",  "optimize", "sl", "stdlib",
                                                "mc", "memory-class", "tk", "tasking",  "ss", "stack-size",
                                                "rm", "remarks"};

constexpr std::string_view kHint = "run 'vorn --help' for the compiler's full flag surface";
constexpr std::string_view kLegalNotice =
    "Copyright the Vorn authors. This compiler comes with no warranty, to the extent permitted by law.";

// Empty pieces are kept: "a,,b" gives "a", "" and "b", and an empty text gives one empty piece.
// The callers in this file compare each piece with known words, so an empty one is refused there
// as an invalid value.
std::vector<std::string> SplitCommas(std::string_view text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    auto comma = text.find(',', start);
    out.emplace_back(text.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (comma == std::string_view::npos) return out;
    start = comma + 1;
  }
}

// Accepts only the listed spellings, so "yes" and "tRUE" are refused. On refusal the value is left
// as it was.
bool ParseBoolText(std::string_view text, bool& value) {
  for (std::string_view t : {"1", "t", "T", "TRUE", "true", "True"}) {
    // The comma expression stores the value and then returns true for success, not the value
    // itself.
    if (text == t) return value = true, true;
  }
  for (std::string_view f : {"0", "f", "F", "FALSE", "false", "False"}) {
    if (text == f) return value = false, true;
  }
  return false;
}

// Underscores only between digits, or between a base prefix and a digit.
bool UnderscoreOk(std::string_view s) {
  // Remembers the kind of the last character: '^' for the start, '0' for a digit or base prefix,
  // '_' for an underscore, '!' for anything else.
  char saw = '^';
  std::size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  auto lower = [](char c) { return static_cast<char>(c | 0x20); };
  // The prefix counts as a digit, so "0x_1f" passes. The letters a to f count as digits only after
  // the hexadecimal prefix.
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if ((s[i] >= '0' && s[i] <= '9') || (hex && lower(s[i]) >= 'a' && lower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      // Refuses "_1", where nothing precedes the underscore, and "1__0", where another underscore
      // does.
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  // An underscore at the very end, as in "10_", has no digit after it.
  return saw != '_';
}

}  // namespace

std::span<const OptionSpec> Options() { return kOptionTable; }

// Reads a signed 64-bit number in base 2, 8, 10 or 16, chosen by its prefix, and gives the number
// with an empty problem text, or 0 with the problem. For example, "0x1F" gives 1 * 16 + 15 = 31
// and "-0b101" gives -5. Callers have to look at the text, since 0 is also a valid number.
std::pair<std::int64_t, std::string> ParseIntegerOption(std::string_view text) {
  const std::string syntax = "parse error";
  const std::string range = "value out of range";
  std::string_view s = text;
  if (s.empty()) return {0, syntax};
  bool negative = false;
  if (s[0] == '+' || s[0] == '-') {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  if (s.empty()) return {0, syntax};
  unsigned base = 10;
  if (s[0] == '0') {
    // A prefix needs at least one character after it. A bare "0x" therefore takes the octal
    // branch, where 'x' is no digit, and ends as a parse error. Setting bit 0x20 makes the test
    // accept upper-case prefixes too.
    char next = s.size() >= 3 ? static_cast<char>(s[1] | 0x20) : '\0';
    if (next == 'b') {
      base = 2;
      s.remove_prefix(2);
    } else if (next == 'o') {
      base = 8;
      s.remove_prefix(2);
    } else if (next == 'x') {
      base = 16;
      s.remove_prefix(2);
    } else {
      // A plain leading zero means octal: "010" is 8 and "09" is a parse error. A lone "0" leaves
      // no digits to read and gives 0.
      base = 8;
      s.remove_prefix(1);
    }
  }
  // The magnitude is gathered unsigned and the sign applied at the end, because the magnitude of
  // the smallest signed number, 2^63, does not fit a signed 64-bit integer.
  std::uint64_t value = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned digit;
    if (c == '_') {
      // Underscores add nothing to the value. Whether they stand in permitted places is judged
      // once, after the loop, on the whole text with its sign and prefix.
      underscores = true;
      continue;
    } else if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') {
      digit = static_cast<unsigned>((c | 0x20) - 'a' + 10);
    } else {
      return {0, syntax};
    }
    // Letters up to 'z' become 10 to 35, so one comparison refuses every digit that is too large
    // for the base.
    if (digit >= base) return {0, syntax};
    // Tests before multiplying, as the product could wrap around. In base 10, after
    // 1844674407370955161 a digit 5 still fits and gives the largest unsigned value, while a digit
    // 6 lowers the bound to 1844674407370955160 and is refused.
    if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / base) return {0, range};
    value = value * base + digit;
  }
  if (underscores && !UnderscoreOk(text)) return {0, syntax};
  // The negative side reaches one further than the positive: "-9223372036854775808" is accepted,
  // the same digits without the sign are out of range.
  constexpr std::uint64_t limit = std::uint64_t{1} << 63;
  if (!negative && value >= limit) return {0, range};
  if (negative && value > limit) return {0, range};
  // The magnitude 2^63 has no positive signed counterpart to negate, so the smallest number is
  // returned directly.
  if (negative)
    return {value == limit ? std::numeric_limits<std::int64_t>::min() : -static_cast<std::int64_t>(value), ""};
  return {static_cast<std::int64_t>(value), ""};
}

// Both names of an option lead to the same index, so "-o" and "--optimize" fill the same slot, and
// a value given by one can be read by the other.
FlagSet::FlagSet() : values_(std::size(kOptionTable)) {
  for (std::size_t i = 0; i < std::size(kOptionTable); ++i) {
    names_.emplace(std::string(kOptionTable[i].shortName), i);
    names_.emplace(std::string(kOptionTable[i].longName), i);
  }
}

// Unlike the getters below, this accepts a name that is not in the table and gives null for it.
const OptionSpec* FlagSet::Lookup(std::string_view name) const {
  auto it = names_.find(name);
  return it == names_.end() ? nullptr : &kOptionTable[it->second];
}

// The name must be in the table, as the result of the search is used without a test. Callers pass
// literal option names, or names that parsing has already accepted.
std::size_t FlagSet::indexOf(std::string_view name) const { return names_.find(name)->second; }
bool FlagSet::Bool(std::string_view name) const { return values_[indexOf(name)].boolean; }
const std::string& FlagSet::Text(std::string_view name) const { return values_[indexOf(name)].text; }
std::int64_t FlagSet::Integer(std::string_view name) const { return values_[indexOf(name)].integer; }
// Leaves the record of given flags alone. A value filled in from a project or from a bare script
// is therefore not treated as typed by the user in the checks that go through Actual().
void FlagSet::SetText(std::string_view name, std::string value) { values_[indexOf(name)].text = std::move(value); }

// Gives the value as text for the checks on given flags. Booleans and integers print as something,
// so only a text option can come out empty.
std::string FlagSet::Printed(std::string_view name) const {
  std::size_t i = indexOf(name);
  switch (kOptionTable[i].kind) {
    case ValueKind::Boolean:
      return values_[i].boolean ? "true" : "false";
    case ValueKind::Text:
      return values_[i].text;
    case ValueKind::Integer:
      return std::to_string(values_[i].integer);
  }
  return "";
}

// Gives the names as they were typed, so a flag given in both spellings appears under both.
// Whoever compares these names has to know the short and the long form.
std::vector<std::string> FlagSet::Actual() const {
  std::vector<std::string> out;
  for (const auto& [name, index] : actual_) out.push_back(name);
  return out;
}

// Reads the flag at position i and moves i past it and its value. It sets done when the flags end,
// and gives a message when the flag cannot be read.
std::optional<std::string> FlagSet::parseOne(const std::vector<std::string>& arguments, std::size_t& i, bool& done) {
  const std::string& s = arguments[i];
  // A word without a dash, or a lone "-", ends the flags and is not consumed.
  if (s.size() < 2 || s[0] != '-') {
    done = true;
    return std::nullopt;
  }
  std::size_t minuses = 1;
  if (s[1] == '-') {
    minuses = 2;
    if (s.size() == 2) {
      // The "--" separator ends the flags as well, but is itself consumed.
      ++i;
      done = true;
      return std::nullopt;
    }
  }
  std::string name = s.substr(minuses);
  // Refuses forms such as "---x" and "-=v", in which no name follows the dashes.
  if (name.empty() || name[0] == '-' || name[0] == '=') return "bad flag syntax: " + s;
  ++i;
  bool hasValue = false;
  std::string value;
  // Only the first equals sign separates, so "--build=a=b" gives the value "a=b".
  if (auto equals = name.find('='); equals != std::string::npos) {
    value = name.substr(equals + 1);
    hasValue = true;
    name = name.substr(0, equals);
  }
  auto found = names_.find(name);
  if (found == names_.end()) return "flag provided but not defined: -" + name;
  std::size_t index = found->second;
  Value& slot = values_[index];
  switch (kOptionTable[index].kind) {
    case ValueKind::Boolean:
      // A boolean takes a value only after an equals sign and leaves the next argument alone.
      // flagTakesNextToken() has to follow the same rule, or the split would disagree with the
      // parse.
      if (hasValue) {
        bool parsed = false;
        if (!ParseBoolText(value, parsed)) {
          return Format("invalid boolean value %q for -%s: %v", value, name, "parse error");
        }
        slot.boolean = parsed;
      } else {
        slot.boolean = true;
      }
      break;
    case ValueKind::Text:
    case ValueKind::Integer:
      // The next argument is taken whatever it looks like, even when it begins with a dash.
      // flagWithSwallowedValue() looks for that case once parsing is over.
      if (!hasValue && i < arguments.size()) {
        value = arguments[i++];
        hasValue = true;
      }
      if (!hasValue) return "flag needs an argument: -" + name;
      if (kOptionTable[index].kind == ValueKind::Text) {
        slot.text = value;
      } else {
        auto [number, problem] = ParseIntegerOption(value);
        if (!problem.empty()) return Format("invalid value %q for flag -%s: %v", value, name, problem);
        slot.integer = number;
      }
      break;
  }
  // Reached only when the value was accepted. A repeated flag overwrites its slot, so the last
  // value given holds.
  actual_[name] = index;
  return std::nullopt;
}

// Ends at the first problem, at the first argument that is not a flag, or at the end of the list.
// Flags read before a problem keep their values.
std::optional<std::string> FlagSet::Parse(const std::vector<std::string>& arguments) {
  std::size_t i = 0;
  bool done = false;
  while (i < arguments.size() && !done) {
    if (auto problem = parseOne(arguments, i, done)) return problem;
  }
  return std::nullopt;
}

// Tells the splitter whether the argument after a flag is that flag's value. "--optimize" takes
// the next one, "--optimize=O2" carries its own and "--static" takes none. An unknown flag counts
// as taking none and is left for the parser to report.
bool flagTakesNextToken(std::string_view token, const FlagSet& flags) {
  if (token.find('=') != std::string_view::npos) return false;
  while (!token.empty() && token.front() == '-') token.remove_prefix(1);
  const OptionSpec* option = flags.Lookup(token);
  return option != nullptr && option->kind != ValueKind::Boolean;
}

// The extension alone is enough, even if no such file exists, so that a mistyped script is still
// treated as a script. Any other name has to be an existing regular file, which keeps directories
// out.
bool isBareRunScript(const std::string& argument) {
  if (argument.ends_with(".vorn")) return true;
  struct stat info {};
  return ::stat(argument.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

namespace {

// A first program argument "--" is dropped, once.
std::vector<std::string> trimRunSeparator(std::vector<std::string> programArguments) {
  if (!programArguments.empty() && programArguments.front() == "--") programArguments.erase(programArguments.begin());
  return programArguments;
}

}  // namespace

// Separates the compiler's arguments from those of the script's program before any flag is parsed.
// Given "-o O2 hello.vorn -- x", "-o" claims "O2", the script is found at index 2, the compiler
// gets "-o O2" and the program gets "x". Without a script, everything belongs to the compiler.
RunSplit splitRunArguments(const std::vector<std::string>& arguments, const FlagSet& flags) {
  RunSplit split;
  // Cuts the list at the given end, with the program's part starting right there and losing one
  // leading separator.
  auto compilerUpTo = [&](std::size_t end) {
    split.compilerArguments.assign(arguments.begin(), arguments.begin() + static_cast<std::ptrdiff_t>(end));
    split.programArguments = trimRunSeparator(
        std::vector<std::string>(arguments.begin() + static_cast<std::ptrdiff_t>(end), arguments.end()));
  };
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--") break;
    if (argument == "--run" || argument == "-r") {
      // With nothing after the run flag there is no script to split at. The list goes to the
      // parser whole, which reports the missing argument.
      if (i + 1 >= arguments.size()) break;
      // The flag and its script both stay with the compiler, hence two past the flag. The script
      // is not examined, so "-", meaning standard input, gets through.
      compilerUpTo(i + 2);
      return split;
    }
    // The lengths 6 and 3 are those of "--run=" and "-r=" themselves, so a flag with nothing after
    // the equals sign does not split the list here.
    if ((argument.starts_with("--run=") && argument.size() > 6) ||
        (argument.starts_with("-r=") && argument.size() > 3)) {
      compilerUpTo(i + 1);
      return split;
    }
    if (argument.empty() || argument[0] != '-') {
      if (!isBareRunScript(argument)) break;
      compilerUpTo(i);
      split.bareScript = argument;
      // The cut above left the script at the head of the program's arguments. They are built again
      // from one further on, which also lets a separator right after the script be dropped.
      split.programArguments = trimRunSeparator(
          std::vector<std::string>(arguments.begin() + static_cast<std::ptrdiff_t>(i) + 1, arguments.end()));
      return split;
    }
    // Steps over the value of a flag, so that in "--source a.vorn" the file is not mistaken for a
    // script to run.
    if (flagTakesNextToken(argument, flags)) ++i;
  }
  split.compilerArguments = arguments;
  split.programArguments.clear();
  return split;
}

void PrintHelp(std::ostream& writer) {
  std::size_t shortWidth = 0, longWidth = 0;
  for (const auto& option : kOptionTable) {
    shortWidth = std::max(shortWidth, option.shortName.size());
    longWidth = std::max(longWidth, option.longName.size());
  }
  // The longest names have 3 and 17 characters, which leaves 88 columns for the text. The indent
  // is 30, because the dashes, the bar and the spaces around the names take 10 more. The names
  // together have to stay below 108, or this unsigned subtraction wraps around.
  const std::size_t lineWidth = 108 - shortWidth - longWidth;
  const std::string indent(shortWidth + longWidth + 10, ' ');
  writer << "Usage of the compiler:\n";
  for (auto group : kGroups) {
    writer << "\n" << group << ":\n";
    for (const auto& option : kOptionTable) {
      if (option.group != group) continue;
      std::vector<std::string> lines;
      std::string current;
      std::size_t start = 0;
      std::string_view help = option.help;
      // Breaks the text greedily at white space: a word joins the current line if it fits with one
      // space before it, otherwise it starts the next. A word longer than the width gets a line to
      // itself and is not cut.
      while (start < help.size()) {
        while (start < help.size() && std::isspace(static_cast<unsigned char>(help[start]))) ++start;
        std::size_t end = start;
        while (end < help.size() && !std::isspace(static_cast<unsigned char>(help[end]))) ++end;
        // Only white space was left, so there is no further word.
        if (end == start) break;
        std::string word(help.substr(start, end - start));
        start = end;
        if (current.empty()) {
          current = word;
        } else if (ostel::support::RuneCount(current) + 1 + ostel::support::RuneCount(word) <= lineWidth) {
          current += " " + word;
        } else {
          lines.push_back(current);
          current = word;
        }
      }
      // Adds the unfinished last line, and an empty one for an option without text, so that
      // front() below has something to give.
      if (!current.empty() || lines.empty()) lines.push_back(current);
      std::string shortName(option.shortName), longName(option.longName);
      shortName.resize(shortWidth, ' ');
      longName.resize(longWidth, ' ');
      writer << "  -" << shortName << " | --" << longName << "  " << lines.front() << "\n";
      for (std::size_t k = 1; k < lines.size(); ++k) writer << indent << lines[k] << "\n";
    }
  }
}

namespace {

// Carries the state of one invocation. The streams and subsystems are borrowed and must outlive
// it. Run() fills the split and the flags before the other methods read them.
class Command {
 public:
  Command(std::istream& input, std::ostream& output, std::ostream& errors, compiler::Subsystems& subsystems)
      : input_(input), output_(output), errors_(errors), subsystems_(subsystems) {}

  int Run(const std::vector<std::string>& arguments);

 private:
  // Prints the message and the hint; gives the exit code 1 that ends the run.
  int fail(std::string_view message) {
    // Messages go to the error stream, so standard output keeps only the regular output.
    errors_ << message << "\n" << kHint << "\n";
    return 1;
  }
  int failRun(std::string_view message) { return fail(message); }

  std::optional<std::string> explicitlyEmptyFlagName() const;
  std::optional<std::pair<std::string, std::string>> flagWithSwallowedValue() const;
  std::optional<std::string> rejectedRunFlagName() const;
  int compile();
  ostel::support::Result<TargetPlatform> parsePlatform(std::string_view text);

  std::istream& input_;
  std::ostream& output_;
  std::ostream& errors_;
  compiler::Subsystems& subsystems_;
  FlagSet flags_;
  RunSplit split_;
};

// Catches cases such as "--stdlib=", often left by an empty shell variable, where the flag was
// typed but its value is empty. Looking at the slot alone could not tell this from a flag that was
// not given.
std::optional<std::string> Command::explicitlyEmptyFlagName() const {
  for (const auto& name : flags_.Actual()) {
    if (flags_.Printed(name).empty()) return name;
  }
  return std::nullopt;
}

// Finds a flag that took another flag as its value. In "--build --link" the build directory
// becomes "--link" and linking is not switched on. A negative number given to an integer option is
// caught here too.
std::optional<std::pair<std::string, std::string>> Command::flagWithSwallowedValue() const {
  for (const auto& name : flags_.Actual()) {
    // The script is exempt, because "-" is a valid value there and stands for standard input.
    if (name == "r" || name == "run") continue;
    std::string value = flags_.Printed(name);
    if (!value.empty() && value.front() == '-') return std::make_pair(name, value);
  }
  return std::nullopt;
}

// Compares the names as typed, which is why the permitted list holds both spellings of each
// option. It gives the first name that is not permitted, for the message.
std::optional<std::string> Command::rejectedRunFlagName() const {
  for (const auto& name : flags_.Actual()) {
    bool allowed = false;
    for (auto permitted : kRunModeOptions) allowed = allowed || permitted == name;
    if (!allowed) return name;
  }
  return std::nullopt;
}

// Reads words such as "linux,amd64,utf-8" in whatever order and letter case they come. A later
// word of the same sort replaces an earlier one.
ostel::support::Result<TargetPlatform> Command::parsePlatform(std::string_view text) {
  using namespace ostel::platform;
  TargetPlatform platform;
  for (const auto& raw : SplitCommas(text)) {
    std::string item = ostel::support::AsciiLower(raw);
    if (item == "linux") {
      platform.OperatingSystem = OperatingSystem::Linux;
    } else if (item == "darwin") {
      platform.OperatingSystem = OperatingSystem::Darwin;
    } else if (item == "amd64") {
      platform.InstructionSetArchitecture = InstructionSetArchitecture::Amd64;
    } else if (item == "arm64") {
      platform.InstructionSetArchitecture = InstructionSetArchitecture::Arm64;
    } else if (item == "utf-32") {
      platform.StringEncoding = StringEncoding::Utf32;
    } else if (item == "utf-8") {
      platform.StringEncoding = StringEncoding::Utf8;
    } else {
      return NewError("invalid value for target platform");
    }
  }
  // "darwin" is a known word but not a supported target, so it gets this message rather than the
  // one for an invalid value. The string encoding has no default here and has to be named.
  if (platform.OperatingSystem != OperatingSystem::Linux || platform.StringEncoding == StringEncoding::Unspecified) {
    return NewError("invalid target platform combination");
  }
  // The instruction profile and the binary interface cannot be chosen by the user; they follow
  // from the architecture.
  if (platform.InstructionSetArchitecture == InstructionSetArchitecture::Amd64) {
    platform.InstructionProfile = InstructionProfile::X86_64_SSE2;
    platform.ApplicationBinaryInterface = ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV;
  } else {
    platform.InstructionProfile = InstructionProfile::AArch64_V8;
    platform.ApplicationBinaryInterface = ApplicationBinaryInterface::AArch64_ELF_GNU_AAPCS64;
  }
  return platform;
}

// Splits, parses, checks the shared values, then picks the job. The language server is looked for
// first, then a script, and a compilation is what remains.
int Command::Run(const std::vector<std::string>& arguments) {
  // The flag set is still empty at this point and serves only to tell which flags take a value.
  split_ = splitRunArguments(arguments, flags_);
  if (auto problem = flags_.Parse(split_.compilerArguments)) {
    errors_ << *problem << "\n";
    PrintHelp(errors_);
    return 2;
  }
  // A bare script is stored as if given with --run, so the code below has a single case to handle.
  if (split_.bareScript) flags_.SetText("run", *split_.bareScript);

  // Comes before the check for swallowed values, which would otherwise answer "-4096" with a
  // message about a missing value.
  if (flags_.Integer("stack-size") < 0) return fail("the stack size is a byte count and cannot be negative");
  if (auto name = explicitlyEmptyFlagName()) {
    return fail(Format("the flag '--%v' was given an empty value; pass its value, or drop the flag to keep the default",
                       *name));
  }
  if (auto swallowed = flagWithSwallowedValue()) {
    return fail(
        Format("the flag '--%v' took '%v' as its value — a flag value never begins with '-', so the flag is "
               "missing its value and swallowed the next argument",
               swallowed->first, swallowed->second));
  }
  if (const auto& stdlib = flags_.Text("stdlib"); !stdlib.empty()) {
    struct stat info {};
    bool found = ::stat(stdlib.c_str(), &info) == 0;
    if (found) {
      // A special file gets its own message here, before the general one below.
      if (Error err = ostel::support::RefuseSpecialFile(stdlib, info.st_mode, "standard library archive")) {
        return fail(err->Text());
      }
    }
    // The file information means something only if stat succeeded, so that is tested first.
    if (!found || !S_ISREG(info.st_mode)) {
      return fail(
          Format("the standard library '%v' is not a readable archive file: --stdlib names one '.a' archive, "
                 "not a directory or a missing path",
                 stdlib));
    }
  }

  if (flags_.Bool("language-server")) {
    if (Error err = subsystems_.Serve(input_, output_)) {
      errors_ << err->Text() << "\n";
      return 1;
    }
    return 0;
  }
  if (!flags_.Text("run").empty()) {
    // The check uses only flags that were typed, so it covers whatever stands before the script
    // and not the program's own arguments.
    if (auto name = rejectedRunFlagName()) {
      return failRun(
          Format("the flag '-%v' cannot be combined with '--run': the run mode owns compilation, linking, "
                 "and the build directory, and combines only with --optimize, --stdlib, --memory-class, "
                 "--tasking, --stack-size, and --remarks",
                 *name));
    }
    compiler::RunRequest request;
    request.Script = flags_.Text("run");
    request.ProgramArguments = split_.programArguments;
    request.Optimize = flags_.Text("optimize");
    request.StandardLibrary = flags_.Text("stdlib");
    request.MemoryClass = flags_.Text("memory-class");
    request.Tasking = flags_.Text("tasking");
    request.StackSize = flags_.Integer("stack-size");
    request.DisplayName = compiler::DriverDisplayName(VORN_COMMIT_HASH);
    request.Remarks = flags_.Bool("remarks");
    auto outcome = subsystems_.Run(request);
    // An error of the run itself ends with code 1. Otherwise the exit code of the run becomes that
    // of the compiler, so a script can be used like any other command.
    if (outcome.Err) return failRun(outcome.Err->Text());
    return outcome.ExitCode;
  }
  return compile();
}

// Writes a coarse profile of the process: its CPU time and wall time, and, for the heap, what the
// allocator holds.
class Profiles {
 public:
  explicit Profiles(std::ostream& errors) : errors_(errors) {}
  // Closes the file if StopCpu() was not reached, in which case no figures are written to it.
  ~Profiles() {
    if (cpu_ != nullptr) std::fclose(cpu_);
  }

  // Creates or empties the file and gives null on failure. The close-on-exec flag keeps programs
  // started during the compilation from inheriting the descriptor.
  static std::FILE* Create(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return nullptr;
    std::FILE* file = ::fdopen(fd, "w");
    // Without a stream nothing owns the descriptor, so it has to be closed by hand.
    if (file == nullptr) ::close(fd);
    return file;
  }

  bool StartCpu(const std::string& path) {
    // Kept because StopCpu() needs the path for its message.
    cpuPath_ = path;
    cpu_ = Create(path);
    if (cpu_ == nullptr) {
      errors_ << Format("cannot create CPU profile '%v': %v\n", path, compiler::SystemError("open", path, errno));
      return false;
    }
    // The measurements start only once the file exists, so creating it is not counted.
    started_ = std::chrono::steady_clock::now();
    ::getrusage(RUSAGE_SELF, &startUsage_);
    return true;
  }

  void WriteHeap(const std::string& path) {
    std::FILE* file = Create(path);
    if (file == nullptr) {
      errors_ << Format("cannot create memory profile '%v': %v\n", path, compiler::SystemError("open", path, errno));
      return;
    }
    // A snapshot of the allocator at the time of the call, not a record of the whole run. The peak
    // resident size below is the one figure that looks back.
    struct mallinfo2 info = ::mallinfo2();
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // Linux reports the peak resident size in units of 1024 bytes, hence the factor.
    int written = std::fprintf(file,
                               "heap profile of the compilation\n"
                               "arena bytes          %zu\n"
                               "mapped bytes         %zu\n"
                               "allocated bytes      %zu\n"
                               "free bytes           %zu\n"
                               "peak resident bytes  %ld\n",
                               info.arena, info.hblkhd, info.uordblks, info.fordblks, usage.ru_maxrss * 1024L);
    // Flushing here brings out errors that buffering would otherwise delay until the file is
    // closed, so they are reported as write errors. The file is closed below in either case.
    if (written < 0 || std::fflush(file) != 0) {
      errors_ << Format("cannot write memory profile '%v': %v\n", path, compiler::SystemError("write", path, errno));
    }
    if (std::fclose(file) != 0) {
      errors_ << Format("cannot close memory profile '%v': %v\n", path, compiler::SystemError("close", path, errno));
    }
  }

  void StopCpu() {
    if (cpu_ == nullptr) return;
    rusage usage{};
    ::getrusage(RUSAGE_SELF, &usage);
    // The microsecond part may be negative and the sum is still right: from 1.9 s to 3.1 s it is 2
    // - 0.8 = 1.2 s.
    auto seconds = [](const timeval& a, const timeval& b) {
      return static_cast<double>(b.tv_sec - a.tv_sec) + static_cast<double>(b.tv_usec - a.tv_usec) / 1e6;
    };
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - started_).count();
    std::fprintf(cpu_,
                 "cpu profile of the compilation\nwall seconds    %.6f\nuser seconds    %.6f\nsystem seconds  %.6f\n",
                 wall, seconds(startUsage_.ru_utime, usage.ru_utime), seconds(startUsage_.ru_stime, usage.ru_stime));
    if (std::fclose(cpu_) != 0) {
      errors_ << Format("cannot close CPU profile '%v': %v\n", cpuPath_,
                        compiler::SystemError("close", cpuPath_, errno));
    }
    // Marks the file as closed, so that neither a second call nor the destructor closes it again.
    cpu_ = nullptr;
  }

 private:
  std::ostream& errors_;
  std::FILE* cpu_ = nullptr;
  std::string cpuPath_;
  std::chrono::steady_clock::time_point started_;
  rusage startUsage_{};
};

// Fills gaps from the project file, answers version and help, then turns each flag into driver
// arguments. The order of the checks decides which message the user sees when several things are
// wrong. Nothing is measured or built until all of them have passed.
int Command::compile() {
  using namespace ostel::platform;
  DriverOption options{};
  // A copy, because the project's encoding may be added to it while the flag itself stays as
  // typed.
  std::string platformText = flags_.Text("platform");

  if (const auto& projectPath = flags_.Text("project"); !projectPath.empty()) {
    auto loaded = compiler::LoadProject(projectPath);
    if (!loaded.Ok()) return fail(loaded.Err()->Text());
    const auto& project = loaded.Value();
    // The project fills only what the command line left empty, so explicit flags win.
    if (flags_.Text("source").empty()) flags_.SetText("source", project.SourceList());
    if (flags_.Text("external-contract").empty()) flags_.SetText("external-contract", project.ContractList());
    std::string encoding = project.Encoding.empty() ? "utf-32" : project.Encoding;
    if (platformText.empty()) {
      auto [host, known] = HostPlatform();
      // Builds the same text a user could have typed, for instance "linux,amd64,utf-32", so that
      // parsePlatform() handles both origins alike.
      if (!known) return fail("cannot derive a default platform from this host architecture; specify --platform");
      platformText = "linux," + String(host.InstructionSetArchitecture) + "," + encoding;
    } else if (ostel::support::AsciiLower(platformText).find("utf") == std::string::npos) {
      platformText += "," + encoding;
    }
  }

  output_ << compiler::DriverDisplayName(VORN_COMMIT_HASH) << "\n" << kLegalNotice << "\n";
  // Version is answered before help, so when both are given only the name and the legal notice
  // appear.
  if (flags_.Bool("version")) return 0;
  if (flags_.Bool("help")) {
    PrintHelp(errors_);
    return 0;
  }

  const bool compileOn = flags_.Bool("compile");
  const bool linkOn = flags_.Bool("link");
  // These refer to the flag slots themselves, so the sources include those the project filled in
  // above.
  const std::string& source = flags_.Text("source");
  const std::string& build = flags_.Text("build");
  if (compileOn) {
    if (source.empty() || build.empty()) return fail("compile requires source files and build directory");
    options |= DriverOption::Compile;
  }
  if (linkOn) {
    // Linking always implies compiling from here on, so the options below that depend on linking
    // need to test for linking only.
    if (!compileOn) return fail("link requires the compile option");
    options |= DriverOption::Link;
  }
  struct LinkBit {
    std::string_view name;
    DriverOption bit;
    std::string_view message;
  };
  for (const LinkBit& entry :
       {LinkBit{"no-pie", DriverOption::NoPie, "no-pie requires the link option"},
        LinkBit{"static", DriverOption::Static, "static linking requires the link option"},
        LinkBit{"strip", DriverOption::Strip, "strip requires the link option"},
        LinkBit{"emit-contract", DriverOption::EmitContract, "emit-contract requires the link option"}}) {
    if (!flags_.Bool(entry.name)) continue;
    // The first entry in the list that was given without linking decides the message.
    if (!linkOn) return fail(entry.message);
    options |= entry.bit;
  }

  compiler::DriverArguments arguments;
  if (const auto& text = flags_.Text("output-modifier"); !text.empty()) {
    auto value = ostel::support::ValueOf(OutputModifierNames(), ostel::support::AsciiLower(text));
    // A value is judged before the option it depends on, so a misspelled value is reported even
    // when linking is off as well.
    if (!value) return fail("invalid value for output modifier");
    if (!linkOn) return fail("output modifier requires the link option");
    arguments.OutputModifier = *value;
    options |= DriverOption::OutputModifierGiven;
  }
  if (const auto& text = flags_.Text("external"); !text.empty()) {
    std::string name = ostel::support::AsciiLower(text);
    if (name != "static" && name != "shared") return fail("invalid value for external link profile");
    if (!linkOn) return fail("external link profile requires the link option");
    arguments.ExternalLinkProfile =
        name == "shared" ? compiler::ExternalLinkProfile::Shared : compiler::ExternalLinkProfile::Static;
  }
  // Stands unless --optimize replaces it. The option bit set below tells the driver the two cases
  // apart.
  arguments.Optimization = Optimization::Debug;
  if (const auto& text = flags_.Text("optimize"); !text.empty()) {
    auto parsed = compiler::ParseOptimizationSpec(text);
    if (!parsed.Ok()) return fail(parsed.Err()->Text());
    if (!compileOn) return fail("optimize requires the compile option");
    arguments.Optimization = parsed.Value();
    options |= DriverOption::OptimizeGiven;
  }
  if (const auto& text = flags_.Text("quality"); !text.empty()) {
    QualityGate gate = QualityGate::NoQualityGates;
    for (const auto& item : SplitCommas(text)) {
      // This word adds nothing and does not clear what other words set: together with
      // "semantic_analysis" the result is semantic analysis. Unlike the platform words, these are
      // matched in lower case only.
      if (item == "no_quality_gates") continue;
      if (item == "semantic_analysis") {
        gate |= QualityGate::SemanticAnalysis;
      } else if (item == "intermediate_code") {
        gate |= QualityGate::IntermediateCode;
      } else {
        return fail("invalid value for quality gate");
      }
    }
    if (!compileOn) return fail("quality gate requires the compile option");
    arguments.QualityGate = gate;
    options |= DriverOption::QualityGateGiven;
  }
  if (!platformText.empty()) {
    auto parsed = parsePlatform(platformText);
    if (!parsed.Ok()) return fail(parsed.Err()->Text());
    if (!compileOn) return fail("platform requires the compile option");
    arguments.TargetPlatform = parsed.Value();
    options |= DriverOption::PlatformGiven;
  } else {
    // With no platform from either the flag or a project, the host is the target and the option
    // bit stays unset.
    auto [host, known] = HostPlatform();
    if (!known) return fail("cannot derive a default platform from this host architecture; specify --platform");
    arguments.TargetPlatform = host;
  }
  if (const auto& text = flags_.Text("memory-class"); !text.empty()) {
    auto spec = compiler::ParseMemoryClassSpec(text);
    if (spec.Err) return fail(spec.Err->Text());
    arguments.MemoryClass = spec.Class;
    arguments.ArenaBytes = spec.ArenaBytes;
  }
  if (const auto& text = flags_.Text("tasking"); !text.empty()) {
    auto spec = compiler::ParseTaskingSpec(text);
    if (spec.Err) return fail(spec.Err->Text());
    arguments.TaskingClass = spec.Class;
    arguments.CarrierCount = spec.Carriers;
  }
  // Needs the final architecture, memory class and tasking class, so it has to follow the blocks
  // that set them. It runs in every compilation, also when none of these flags were given.
  if (Error err = compiler::VerifyMulticoreArchive(flags_.Text("stdlib"),
                                                   String(arguments.TargetPlatform.InstructionSetArchitecture),
                                                   arguments.MemoryClass, arguments.TaskingClass)) {
    errors_ << err->Text() << "\n";
    return 1;
  }
  if (const auto& text = flags_.Text("assembly"); !text.empty()) {
    auto value = ostel::support::ValueOf(AssemblySyntaxNames(), ostel::support::AsciiLower(text));
    if (!value) return fail("invalid value for assembly syntax");
    if (!compileOn) return fail("assembly syntax requires the compile option");
    arguments.AssemblySyntax = *value;
    options |= DriverOption::AssemblySyntaxGiven;
  }
  struct CompileBit {
    std::string_view name;
    DriverOption bit;
    std::string_view message;
  };
  for (const CompileBit& entry :
       {CompileBit{"export", DriverOption::Export, "export requires the compile option"},
        CompileBit{"verbose", DriverOption::Verbose, "verbose reporting requires the compile option"},
        CompileBit{"remarks", DriverOption::Remarks,
                   "remarks come from the analysis the compile runs, so the remarks option requires the compile "
                   "option"},
        CompileBit{"profile", DriverOption::Profile, "profile requires the compile option"}}) {
    if (!flags_.Bool(entry.name)) continue;
    if (!compileOn) return fail(entry.message);
    options |= entry.bit;
  }
  if (flags_.Bool("purge")) {
    if (build.empty()) return fail("purge requires build directory");
    options |= DriverOption::Purge;
  }
  // Purging alone is a complete job; without it, there has to be something to compile.
  if (!compileOn && !flags_.Bool("purge")) return fail("at least the compile or purge option must be set");

  Profiles profiles(errors_);
  const std::string& cpuProfile = flags_.Text("cpu-profile");
  // Starting only now means that a refused command line neither creates nor empties a profile
  // file.
  if (!cpuProfile.empty() && !profiles.StartCpu(cpuProfile)) return 1;

  arguments.Options = options;
  arguments.Sources = source;
  arguments.Build = build;
  arguments.StandardLibrary = flags_.Text("stdlib");
  arguments.ExternalContracts = flags_.Text("external-contract");
  arguments.FrameBudget = flags_.Integer("frame-budget");
  arguments.StackSize = flags_.Integer("stack-size");
  arguments.DisplayName = compiler::DriverDisplayName(VORN_COMMIT_HASH);
  auto result = compiler::Driver(arguments, output_, subsystems_);
  int code = 0;
  // A separate code lets scripts tell a failure inside the compiler from errors in the user's
  // sources or options.
  if (result.Err) code = ostel::support::Is(result.Err, compiler::InternalCompilerError()) ? 101 : 1;

  // Both reports are written whatever the driver's result, so a failed compilation can be profiled
  // too. Trouble with writing them is reported but does not change the exit code.
  if (const auto& memProfile = flags_.Text("mem-profile"); !memProfile.empty()) profiles.WriteHeap(memProfile);
  profiles.StopCpu();
  return code;
}

}  // namespace

int Main(const std::vector<std::string>& arguments, std::istream& input, std::ostream& output, std::ostream& errors,
         compiler::Subsystems& subsystems) {
  // A new object for every call, so no flags carry over from one invocation to the next within the
  // same process.
  Command command(input, output, errors, subsystems);
  return command.Run(arguments);
}

}  // namespace vorn
