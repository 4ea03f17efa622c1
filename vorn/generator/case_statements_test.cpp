/*
 * Checks how case statements become intermediate instructions, at two levels. The first two tests
 * compile a whole program through Generated and read the shape of routine main. The others take
 * one statement, or just a type, from an AnalyzedProgram, call the generator on it directly and
 * inspect the instruction stream that grows in that object. Together they pin the linear label
 * tests, the single evaluation of the selector, the choice of a dispatch tree and the masked
 * patterns.
 */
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

// The label numbers depend on the drawing order. In the first case the end takes l1.1, the bodies
// l1.2 and l1.3, and the literal 1 takes l1.4, so the range's skip label is l1.5. With x = 2 the
// test 3 <= 2 fails and jumps to l1.5; with x = 4 both range tests hold and control reaches l1.3.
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
    // A program that failed to compile has no shape worth reading, so the assertion leaves the
    // test here with the error text.
    ASSERT_FALSE(g.err) << g.err->Text();
    EXPECT_THAT(testing::RoutineShape(g, "main"), ElementsAreArray(c.shape));
    g.ExpectContract();
  }
}

// With four labels, a selector lowered again for each test would show up as several calls in main.
TEST(CaseStatements, TheSelectorIsEvaluatedOnce) {
  Generated g("program p; var y : int32; function f() : int32; begin f := 1 end;\n"
              "begin case f() of 1: y := 1; 2: y := 2; 3: y := 3; 4: y := 4 end end.",
              ProgramOptions());
  ASSERT_FALSE(g.err) << g.err->Text();
  std::size_t calls = 0;
  // Only entries that are exactly "call" count, and only those of main, so the body of f adds
  // nothing.
  for (const auto& line : testing::RoutineShape(g, "main")) calls += line == "call" ? 1 : 0;
  EXPECT_EQ(calls, 1u);
  g.ExpectContract();
}

// On analyzed trees, where the analyzer has set the labels' bounds.
constexpr const char* kAnalyzed =
    "program p;\n"
    "type B8 = bitset[8]; B70 = bitset[70];\n"
    "var x, y : int32; u : uint8; b : B8; w : B70;\n";

std::size_t countOf(const std::vector<std::string>& operations, const char* name) {
  // std::count returns a signed number; the cast lets callers compare it with unsigned literals.
  return static_cast<std::size_t>(std::count(operations.begin(), operations.end(), name));
}

// The third case has three elements but four labels (1, 2, 5..7 and 9..20), so a count over
// elements would choose the linear tests and fail here.
TEST(CaseStatements, MoreThanThreeConstantLabelsGoThroughTheDispatchTreeAndThreeAreTestedOneByOne) {
  struct Case {
    const char* statement;
    bool dispatched;
  };
  const Case cases[] = {
      {"case x of 1: y := 1; 2: y := 2; 3: y := 3 else y := 0 end", false},
      {"case x of 1: y := 1; 2: y := 2; 3: y := 3; 4: y := 4 else y := 0 end", true},
      // Ranges and lists count label by label.
      {"case x of 1, 2: y := 1; 5..7: y := 2; 9..20: y := 3 else y := 0 end", true},
      // A masked pattern has no bounds: linear tests throughout.
      {"case u of 1: y := 1; 2: y := 2; 3: y := 3; 0b1???????: y := 4 else y := 0 end", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.statement);
    testing::AnalyzedProgram a(std::string(kAnalyzed) + "begin " + c.statement + " end.");
    auto* statement = dynamic_cast<ast::CaseStatement*>(a.Statement(0));
    ASSERT_NE(statement, nullptr);
    ast::Block* block = statement->CurrentBlock();
    // The dispatch lowering takes a selector that is already evaluated, so the selector is lowered
    // first and its address fetched from the expression result.
    statement->Selector()->Accept(a.G());
    const qi::Address* selector = a.G().loadExpressionResult();
    std::vector<std::string> bodies;
    // One body label per element, not per label: the case with 1, 2 and 5..7 and 9..20 gets three.
    for (std::size_t e = 0; e < statement->Elements().size(); ++e) bodies.push_back(block->UniqueName(U'l'));
    // The return value tells whether the tree was chosen; false means the labels must be tested
    // linearly.
    EXPECT_EQ(a.G().lowerCaseDispatchTree(block, statement, statement->Selector()->DataType(), selector, bodies),
              c.dispatched);
    // The whole statement either way.
    testing::AnalyzedProgram whole(std::string(kAnalyzed) + "begin " + c.statement + " end.");
    // The first program was given just the selector and perhaps a tree, without the bodies, so the
    // contract is checked on a second program lowered through the statement's own visit.
    whole.Statement(0)->Accept(whole.G());
    whole.ExpectContract();
  }
}

TEST(CaseStatements, AMaskedPatternIsAnAndWithThreeLabelsThenAnEqualityAndOverABitsetItsHalvesAreBitsets) {
  {
    testing::AnalyzedProgram a(std::string(kAnalyzed) + "begin case u of 0b1??0: y := 1 else y := 0 end end.");
    a.Statement(0)->Accept(a.G());
    a.ExpectContract();
    const auto stream = a.Stream();
    // The first And in the stream belongs to the pattern test, as nothing else in this program
    // uses one.
    auto conjunction = std::find_if(stream.begin(), stream.end(),
                                    [](const qi::Instruction* i) { return i->Quadruple.Operation == qi::Operation::And; });
    ASSERT_NE(conjunction, stream.end());
    EXPECT_EQ((*conjunction)->InternalLabels.size(), 3u);
    EXPECT_EQ((*(conjunction + 1))->Quadruple.Operation, qi::Operation::Equal);
    // The mask compares bits 0 and 3 and the bits above the written four (zero in the pattern); the
    // pattern wants 8.
    std::vector<std::uint64_t> constants;
    // Stopping at the And keeps out the literals of the two bodies, which come later in the
    // stream.
    for (auto it = stream.begin(); it != conjunction; ++it) {
      if ((*it)->Quadruple.Operation == qi::Operation::CopyLiteral) constants.push_back(static_cast<std::uint64_t>(*(*it)->Quadruple.Arg1->Value.Integer()));
    }
    // Over the eight bits of u the mask is 11111001, which is 249. The selector 10 (1010) gives 10
    // and 249 = 8 and matches; 24 gives 24 and does not, because of its bit 4.
    EXPECT_THAT(constants, ::testing::ElementsAre(249u, 8u));
  }
  for (const char* selector : {"b", "w"}) {
    SCOPED_TRACE(selector);
    // The pattern for b writes bits 6 and 0 of eight. The one for w has 70 digits and writes only
    // bit 69, which lies beyond the first 64-bit word.
    const std::string pattern = std::string(selector) == "b" ? "0b?1?????1" : "0b1" + std::string(69, '?');
    testing::AnalyzedProgram a(std::string(kAnalyzed) + "begin case " + selector + " of " + pattern +
                               ": y := 1 else y := 0 end end.");
    a.Statement(0)->Accept(a.G());
    a.ExpectContract();
    const auto operations = a.Operations();
    // Each half is built as a bitset constant: cleared, then its bits set.
    EXPECT_EQ(countOf(operations, "bitClearAll"), 2u);
    const auto stream = a.Stream();
    auto conjunction = std::find_if(stream.begin(), stream.end(),
                                    [](const qi::Instruction* i) { return i->Quadruple.Operation == qi::Operation::And; });
    ASSERT_NE(conjunction, stream.end());
    // Unlike the And over a scalar above, the one over a bitset carries no internal labels, and
    // its result has the selector's own type.
    EXPECT_TRUE((*conjunction)->InternalLabels.empty());
    EXPECT_EQ((*conjunction)->Quadruple.Result->DataType, a.Type(selector));
  }
}

TEST(CaseStatements, AHalfOfNoWidthOrWiderThanAWordIsZeroOverAScalar) {
  testing::AnalyzedProgram a(std::string(kAnalyzed) + "begin end.");
  const auto* type = a.Type("u");
  // These widths lie just outside 1 to 64. Both words passed in are nonzero, so a zero constant
  // can come only from the width.
  for (std::int64_t width : {0, 65}) {
    SCOPED_TRACE(width);
    const qi::Address* constant = a.G().materializeMaskedPatternConstant(a.Root(), type, {5u, 1u}, width, 1);
    // Both rounds append to the same stream, so the last literal copy is the one this round made;
    // the result address is compared to confirm it.
    const qi::Instruction* copy = testing::Last(a, qi::Operation::CopyLiteral);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Quadruple.Result, constant);
    EXPECT_EQ(copy->Quadruple.Arg1->Value.Integer(), 0);
  }
}

}  // namespace
}  // namespace vorn::generator
