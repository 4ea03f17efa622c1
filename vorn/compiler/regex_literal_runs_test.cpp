// Regex literal calls over hand-built automata, compiled, linked and run in both encodings: the
// flag cases (a final state ends the scan, no start state, the end flags of an empty and a
// non-empty subject) and class 0, each without a pattern that happens to make it.
#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "vorn/compiler/contract_interop.h"
#include "vorn/compiler/driver.h"
#include "vorn/compiler/optimization.h"
#include "vorn/compiler/phases.h"
#include "vorn/compiler/test_support.h"
#include "vorn/generator/regex_calls.h"

namespace vorn::compiler {
namespace {

using regex::StateFlags;
using testing::RunProgram;
using testing::ScratchDirectory;
using testing::WriteFile;

// A machine over two classes: 0 (every code point but 'a') and 1 ('a').
regex::Machine Machine(std::vector<std::int16_t> table, std::vector<StateFlags> flags, std::int16_t atZero,
                       std::int16_t inside) {
  regex::Machine m;
  m.Classes = {{'a', 'a', 1}};
  m.ClassCount = 2;
  m.StateCount = static_cast<int>(flags.size());
  m.Table = std::move(table);
  m.Flags = std::move(flags);
  m.StartAtZero = atZero;
  m.StartInside = inside;
  return m;
}

constexpr StateFlags kAccepts = StateFlags::Match | StateFlags::MatchAtEnd | StateFlags::MatchAtEndOfEmpty;

// Each pattern text of the program below stands for the machine here, not for what it compiles to.
std::map<std::string, regex::Machine> HandBuilt() {
  return {
      // The start state accepts and is final: the scan stops there, before the 'a' it could take.
      {"q", Machine({-1, 1, -1, -1}, {kAccepts | StateFlags::Final, kAccepts}, 0, 0)},
      // The same without the final bit: the longer match wins.
      {"qq", Machine({-1, 1, -1, -1}, {kAccepts, kAccepts}, 0, 0)},
      // No start state at all.
      {"qqq", Machine({0, 0}, {kAccepts}, -1, -1)},
      // Accepts only at the end of a non-empty subject.
      {"qqqq", Machine({0, 0}, {StateFlags::MatchAtEnd}, 0, 0)},
      // Accepts only at the end of an empty subject.
      {"qqqqq", Machine({0, 0}, {StateFlags::MatchAtEndOfEmpty}, 0, 0)},
      // Class 0 leads to the accepting state, 'a' nowhere.
      {"q5", Machine({1, -1, -1, -1}, {StateFlags::None, kAccepts}, 0, 0)},
  };
}

constexpr const char* kProgram = R"(program hand;
imp WriteLn : std;
imp Matches, Count, Find, Match : regex;

procedure show(m : Match);
begin
  WriteLn("found %hhu at %lld..%lld", m.Found, m.Start, m.Stop)
end;

begin
  show(Find(0r"q", "aa"));
  show(Find(0r"qq", "aa"));
  WriteLn("%hhu %hhu %lld", Matches(0r"qqq", ""), Matches(0r"qqq", "a"), Count(0r"qqq", "aaa"));
  WriteLn("%hhu %hhu %lld", Matches(0r"qqqq", ""), Matches(0r"qqqq", "a"), Count(0r"qqqq", "aa"));
  show(Find(0r"qqqq", "aa"));
  WriteLn("%hhu %hhu", Matches(0r"qqqqq", ""), Matches(0r"qqqqq", "a"));
  show(Find(0r"q5", "aé5"))
end.
)";

constexpr const char* kPrinted =
    "found 1 at 0..0\n"
    "found 1 at 0..1\n"
    "0 0 0\n"
    "0 1 2\n"
    "found 1 at 0..2\n"
    "1 0\n"
    "found 1 at 1..2\n";

// The real phases, with the hand-built automata in the generator's table of patterns.
class HandBuiltAutomata final : public contractPhaseSubsystems {
 public:
  Error GenerateUnit(CompilationUnit& unit, const GenerationRequest& request) override {
    return RunGenerator(unit, request, [](generator::Generator& made) {
      auto& g = static_cast<generator::generator&>(made);
      for (auto& [text, machine] : HandBuilt()) {
        auto pattern = std::make_shared<generator::generator::regexPattern>();
        pattern->machine = std::move(machine);
        pattern->suffix = generator::regexTableSuffix(text);
        g.regexPatterns[text] = std::move(pattern);
      }
    });
  }
};

#if defined(__x86_64__) && defined(VORN_RUNTIME_ARCHIVE_DIRECTORY)
TEST(RegexLiteralRuns, HandBuiltAutomataRunAsTheirFlagsSayInBothEncodings) {
  ScratchDirectory scratch;
  WriteFile("hand.vorn", kProgram);
  for (auto encoding : {ostel::platform::StringEncoding::Utf32, ostel::platform::StringEncoding::Utf8}) {
    for (const char* level : {"O0", "O2"}) {
      SCOPED_TRACE(std::string(level) + (encoding == ostel::platform::StringEncoding::Utf8 ? " UTF-8" : " UTF-32"));
      HandBuiltAutomata subsystems;
      auto arguments = testing::PipelineArguments("hand.vorn", false);
      arguments.Options |= DriverOption::Link;
      arguments.Build = std::string("build-") + level + (encoding == ostel::platform::StringEncoding::Utf8 ? "-8" : "");
      arguments.TargetPlatform.StringEncoding = encoding;
      auto optimization = ParseOptimizationSpec(level);
      ASSERT_TRUE(optimization.Ok());
      arguments.Optimization = optimization.Value();
      arguments.StandardLibrary = std::string(VORN_RUNTIME_ARCHIVE_DIRECTORY) + "/vorn-stdlib-amd64.a";
      std::ostringstream out;
      const DriverResult result = Driver(arguments, out, subsystems);
      ASSERT_EQ(result.Err, nullptr) << ostel::support::TextOf(result.Err) << "\n" << out.str();
      const auto [status, printed] = RunProgram(result.OutputPath);
      EXPECT_EQ(status, 0) << printed;
      EXPECT_EQ(printed, kPrinted);
    }
  }
}
#endif

}  // namespace
}  // namespace vorn::compiler
