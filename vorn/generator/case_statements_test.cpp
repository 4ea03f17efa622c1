#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/generator/generator_impl.h"
#include "vorn/generator/testing_test.h"

namespace vorn::generator {
namespace {

namespace qi = quarvel::intermediate;
using ::testing::ElementsAreArray;
using testing::Generated;
using testing::ProgramOptions;

TEST(CaseStatements, LinearTestsInSourceOrderThenTheNoMatchPathAndTheBodies) {
  struct Case {
    const char* statement;
    std::vector<std::string> shape;
  };
  // The end label is l1.1, the bodies' l1.2 and l1.3; literals draw labels from the same counter.
  const std::vector<Case> cases = {
      {"case x of 1: y := 1; 3..5: y := 2 else y := 3 end",
       {"loadVariable",
        // 1: one equality.
        "copyLiteral", "equal", "jumpEqual l1.2",
        // 3..5: a selector below 3 skips the high comparison.
        "copyLiteral", "lessEqual", "jumpNotEqual l1.5", "copyLiteral", "lessEqual", "jumpEqual l1.3", "l1.5:",
        // No match: the else statement, then the end.
        "copyLiteral", "storeVariable", "jump l1.1",
        "l1.2:", "copyLiteral", "storeVariable", "jump l1.1", "l1.3:", "copyLiteral", "storeVariable", "jump l1.1",
        "l1.1:"}},
      {"case x of 1, 2: y := 1 end",
       {"loadVariable", "copyLiteral", "equal", "jumpEqual l1.2", "copyLiteral", "equal", "jumpEqual l1.2",
        "jump l1.1", "l1.2:", "copyLiteral", "storeVariable", "jump l1.1", "l1.1:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    Generated g(std::string("program p; var x : int32; y : int32; begin ") + c.statement + " end.", ProgramOptions());
    ASSERT_FALSE(g.err) << g.err->Text();
    EXPECT_THAT(testing::RoutineShape(g, "main"), ElementsAreArray(c.shape));
    g.ExpectContract();
  }
}

TEST(CaseStatements, TheSelectorIsEvaluatedOnce) {
  Generated g("program p; var y : int32; function f() : int32; begin f := 1 end;\n"
              "begin case f() of 1: y := 1; 2: y := 2; 3: y := 3; 4: y := 4 end end.",
              ProgramOptions());
  ASSERT_FALSE(g.err) << g.err->Text();
  std::size_t calls = 0;
  for (const auto& line : testing::RoutineShape(g, "main")) calls += line == "call" ? 1 : 0;
  EXPECT_EQ(calls, 1u);
  g.ExpectContract();
}

}  // namespace
}  // namespace vorn::generator
