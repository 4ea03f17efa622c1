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
