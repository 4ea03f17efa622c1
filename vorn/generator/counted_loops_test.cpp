#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/generator/analyzed_test.h"

namespace vorn::generator {
namespace {

using testing::Analyzed;
using ::testing::ElementsAre;

constexpr const char* kDeclarations =
    "program p;\n"
    "var i, n : int32; b : uint8;\n";

std::string Program(const std::string& body) { return testing::ProgramOf(kDeclarations, body); }

// The operations of the lowered statement with the loads of plain operands left out.
std::vector<std::string> LoopShape(Analyzed& a) {
  a.Statement(0)->Accept(a.G());
  a.ExpectContract();
  return a.Operations();
}

TEST(CountedLoops, BoundsOnceThenEmptyRangeTestThenLastValueTestBeforeTheStep) {
  struct Case {
    const char* loop;
    const char* compare;
    const char* step;
  };
  for (const Case& c : {Case{"for i := 1 to n do n := i", "lessEqual", "add"},
                        Case{"for i := n downto 1 do n := i", "greaterEqual", "subtract"}}) {
    SCOPED_TRACE(c.loop);
    Analyzed a(Program(c.loop));
    auto ops = LoopShape(a);
    // Initial and final bound, the empty-range test, the first store, the head; the body's store,
    // then the continue label, the last-value test, the step, the jump back and the exit.
    const auto first = std::find(ops.begin(), ops.end(), c.compare);
    ASSERT_NE(first, ops.end());
    EXPECT_EQ(std::count(ops.begin(), ops.end(), c.compare), 1);
    EXPECT_EQ(*(first + 1), "jumpNotEqual");
    EXPECT_EQ(*(first + 2), "storeVariable");
    EXPECT_EQ(*(first + 3), "branchTarget");
    const std::vector<std::string> tail(ops.end() - 9, ops.end());
    EXPECT_THAT(tail, ElementsAre("branchTarget", "loadVariable", "equal", "jumpEqual", "copyLiteral", c.step,
                                  "storeVariable", "jump", "branchTarget"));
  }
}

}  // namespace
}  // namespace vorn::generator
