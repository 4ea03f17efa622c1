#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "ostel/support/error.h"
#include "vorn/generator/generator_impl.h"
#include "vorn/generator/messages.h"
#include "vorn/generator/testing_test.h"

namespace vorn::generator {
namespace {

namespace qi = quarvel::intermediate;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using testing::Generated;
using testing::ProgramOptions;

TEST(ControlStatements, LabelsComeInTheirOrderAndNeverRepeatInABlock) {
  struct Case {
    const char* statement;
    std::vector<std::string> shape;
  };
  const std::vector<Case> cases = {
      {"if b then x := 1 else x := 2",
       {"loadVariable", "jumpNotEqual l1.1", "copyLiteral", "storeVariable", "jump l1.2", "l1.1:", "copyLiteral",
        "storeVariable", "l1.2:"}},
      {"if b then x := 1", {"loadVariable", "jumpNotEqual l1.1", "copyLiteral", "storeVariable", "l1.1:"}},
      // The head is also where next goes.
      {"while b do x := 1",
       {"l1.1:", "loadVariable", "jumpNotEqual l1.2", "copyLiteral", "storeVariable", "jump l1.1", "l1.2:"}},
      {"repeat x := 1 until b",
       {"l1.1:", "copyLiteral", "storeVariable", "l1.2:", "loadVariable", "jumpNotEqual l1.1", "l1.3:"}},
      {"begin while b do x := 1; while b do x := 2 end",
       // (the literal of the first body draws l1.3 from the same counter)
       {"l1.1:", "loadVariable", "jumpNotEqual l1.2", "copyLiteral", "storeVariable", "jump l1.1", "l1.2:", "l1.4:",
        "loadVariable", "jumpNotEqual l1.5", "copyLiteral", "storeVariable", "jump l1.4", "l1.5:"}},
      // next goes to the innermost loop's continue label, a named leave to its loop's exit.
      {"outer: while b do repeat next; leave outer until b",
       {"l1.1:", "loadVariable", "jumpNotEqual l1.2", "l1.3:", "jump l1.4", "jump l1.2", "l1.4:", "loadVariable",
        "jumpNotEqual l1.3", "l1.5:", "jump l1.1", "l1.2:"}},
      // A false guard jumps over the whole leave; an unnamed leave leaves the routine.
      {"while b do leave when b",
       {"l1.1:", "loadVariable", "jumpNotEqual l1.2", "loadVariable", "jumpNotEqual l1.3", "jump main_leave", "l1.3:",
        "jump l1.1", "l1.2:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    Generated g(std::string("program p; var b : bool; x : int32; begin ") + c.statement + " end.", ProgramOptions());
    ASSERT_FALSE(g.err) << g.err->Text();
    EXPECT_THAT(testing::RoutineShape(g, "main"), ElementsAreArray(c.shape));
    g.ExpectContract();
  }
}

TEST(ControlStatements, AnUnnamedLeaveInAFunctionGoesToItsOwnLeaveLabel) {
  Generated g("program p; var b : bool; procedure f(); begin leave end; begin end.", ProgramOptions());
  ASSERT_FALSE(g.err) << g.err->Text();
  EXPECT_THAT(testing::RoutineShape(g, "p.f"), ElementsAre("jump p.f_leave"));
}

TEST(ControlStatements, ALeaveOfAnOuterLoopDrainsTheScopesOpenedInsideIt) {
  Generated g(
      "program p; var b : bool;\n"
      "procedure f(); begin outer: while b do begin var s : string; begin s := \"a\"; leave outer end end end;\n"
      "begin end.",
      ProgramOptions());
  if (g.err) GTEST_SKIP() << "scoped variables of this kind stop: " << g.err->Text();
  auto lines = testing::RoutineShape(g, "p.f");
  auto leave = std::find(lines.begin(), lines.end(), "jump l2.2");
  ASSERT_NE(leave, lines.end());
  EXPECT_NE(std::find(lines.begin(), leave, "callRuntime"), leave) << "the scope is drained before the jump";
}

TEST(ControlStatements, ALoopJumpWithoutAGeneratingLoopIsABrokenInvariant) {
  testing::Unit unit("program p; begin next end.");
  auto made = NewGenerator(unit.Root(), unit.source.result.TokenHandler, ProgramOptions());
  try {
    (void)made->Generate();
    ADD_FAILURE() << "no internal error";
  } catch (const ostel::support::Panic& panic) {
    EXPECT_TRUE(ostel::errors::HasFailure(panic.Diagnostic(), {kLoopNotGenerating}));
  }
}

}  // namespace
}  // namespace vorn::generator

namespace vorn::generator {
namespace {

// The routine's shape with each runtime call's function number, so a window's mark (92) and its
// release (93) can be told from the concatenation's own call.
std::vector<std::string> ShapeWithRuntimeNumbers(testing::Generated& g) {
  namespace qi = quarvel::intermediate;
  std::vector<std::string> shape = testing::RoutineShape(g, "main");
  std::vector<std::string> numbers;
  for (const qi::Instruction* i : g.Instructions()) {
    if (i->Quadruple.Operation == qi::Operation::CallRuntime) {
      numbers.push_back("callRuntime " + std::to_string(*i->Quadruple.Arg1->Value.Integer()));
    }
  }
  std::size_t next = 0;
  for (std::string& line : shape) {
    if (line == "callRuntime" && next < numbers.size()) line = numbers[next++];
  }
  return shape;
}

TEST(ControlStatements, AConditionWithAResultWindowIsOneValueReleasedBeforeItsJump) {
  struct Case {
    const char* statement;
    bool windowed;
  };
  const std::vector<Case> cases = {
      {"if (s + t = u) and b then x := 1", true},
      {"while not (s + t = u) or b do x := 1", true},
      {"repeat x := 1 until (s + t = u) and b", true},
      // Nothing built in the result region: and short-circuits into jumps, no window.
      {"if (s = u) and b then x := 1", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    Generated g(std::string("program p; var b : bool; x : int32; s, t, u : string; begin ") + c.statement + " end.",
                ProgramOptions());
    ASSERT_FALSE(g.err) << g.err->Text();
    g.ExpectContract();
    const std::vector<std::string> shape = ShapeWithRuntimeNumbers(g);
    auto mark = std::find(shape.begin(), shape.end(), "callRuntime 92");
    auto release = std::find(shape.begin(), shape.end(), "callRuntime 93");
    auto firstJump = std::find_if(shape.begin(), shape.end(), [](const std::string& line) {
      return line.rfind("jumpEqual", 0) == 0 || line.rfind("jumpNotEqual", 0) == 0;
    });
    if (!c.windowed) {
      EXPECT_EQ(mark, shape.end()) << ::testing::PrintToString(shape);
      EXPECT_EQ(release, shape.end());
      continue;
    }
    ASSERT_NE(mark, shape.end()) << ::testing::PrintToString(shape);
    ASSERT_NE(release, shape.end());
    EXPECT_EQ(std::count(shape.begin(), shape.end(), "callRuntime 93"), 1);
    // The whole condition is computed first: the one jump on it comes right after the release,
    // so no operand of and, or or not jumps to the statement's label on its own.
    ASSERT_NE(firstJump, shape.end());
    EXPECT_LT(mark, release);
    auto jump = release + 1;
    ASSERT_NE(jump, shape.end());
    EXPECT_TRUE(jump->rfind("jumpNotEqual", 0) == 0) << *jump;
    const std::string target = jump->substr(jump->find(' ') + 1);
    for (auto line = shape.begin(); line != release; ++line) {
      EXPECT_EQ(line->find(" " + target), std::string::npos) << *line << " jumps to the statement's label early";
    }
  }
}

}  // namespace
}  // namespace vorn::generator
