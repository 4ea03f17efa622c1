/*
 * Lowers single expressions and checks the instructions they produce for comparisons, logical
 * operators and branches on conditions. An Analyzed holds one program whose assignments are picked
 * by position from 0: Lower appends the code of that assignment's value to the shared stream and
 * returns its address, while Value gives the tree node itself. As the stream keeps growing, a test
 * that lowers several expressions looks at its end or remembers its earlier size. The last two
 * tests call the generator on nodes directly, one of them after changing operators in the tree.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/generator/analyzed_test.h"
#include "vorn/generator/messages.h"

namespace vorn::generator {
namespace {

using testing::Analyzed;
using testing::IntegerOf;
using testing::Last;
using testing::OperationsFrom;
using ::testing::ElementsAre;

// The declarations cover each path of the comparison lowering: integers, bools, full strings, a
// string part, a bitset of width 8 and a set over a subrange.
constexpr const char* kDeclarations =
    "program p;\n"
    "type B8 = bitset[8]; Digit = 0..9; Digits = set of Digit;\n"
    "var i, j : int32; d : Digit; k, m, n : bool; s, t : string; v : stringpart; b8 : B8; ds : Digits;\n";

std::string Program(const std::string& body) { return testing::ProgramOf(kDeclarations, body); }

// The instructions after the loads of the operands, as operation names.
std::vector<std::string> Without(std::vector<std::string> names, const std::string& dropped) {
  // std::remove only moves the kept names to the front, and erase then cuts the tail. The vector
  // is taken by value, so the caller's list stays whole.
  names.erase(std::remove(names.begin(), names.end(), dropped), names.end());
  return names;
}

TEST(Comparisons, OrdinalsAndStringEqualityAreOneInstruction) {
  Analyzed a(Program("k := i < j;\nk := s = t;\nk := s # t"));
  const qi::Address* less = a.Lower(0);
  EXPECT_EQ(a.Stream().back()->Quadruple.Operation, qi::Operation::Less);
  EXPECT_TRUE(a.Stream().back()->InternalLabels.empty());
  EXPECT_EQ(less->DataType->String(), "bool");
  for (std::size_t n : {1u, 2u}) {
    a.Lower(n);
    // Statement 1 is the equality and statement 2, written with #, the inequality; both must end
    // in a single instruction carrying two labels.
    EXPECT_EQ(a.Stream().back()->Quadruple.Operation, n == 1 ? qi::Operation::Equal : qi::Operation::NotEqual);
    EXPECT_EQ(a.Stream().back()->InternalLabels.size(), 2u);
  }
  a.ExpectContract();
}

TEST(Comparisons, StringOrderPassesBothLengthsToTheRuntime) {
  Analyzed a(Program("k := s < t"));
  a.Lower(0);
  auto stream = a.Stream();
  std::vector<std::int64_t> offsets;
  std::vector<const qi::Address*> arguments;
  for (auto* i : stream) {
    if (i->Quadruple.Operation == qi::Operation::LoadDynamicArrayField) offsets.push_back(IntegerOf(i->Quadruple.Arg2));
    if (i->Quadruple.Operation == qi::Operation::Argument) arguments.push_back(i->Quadruple.Arg1);
  }
  // Left data and length, right data and length, then the code unit size.
  EXPECT_THAT(offsets, ElementsAre(0, 8, 0, 8));
  ASSERT_EQ(arguments.size(), 5u);
  // The sequence ends with the runtime call, the literal 0 and the comparison, so the call is
  // third from the end.
  const auto* call = stream[stream.size() - 3];
  EXPECT_EQ(call->Quadruple.Operation, qi::Operation::CallRuntime);
  EXPECT_EQ(IntegerOf(call->Quadruple.Arg1), 48);
  const auto* compare = stream.back();
  EXPECT_EQ(compare->Quadruple.Operation, qi::Operation::Less);
  // The call's result must be the left operand; with the operands swapped, s < t would answer for
  // s > t.
  EXPECT_EQ(compare->Quadruple.Arg1, call->Quadruple.Result);
  EXPECT_EQ(IntegerOf(stream[stream.size() - 2]->Quadruple.Arg1), 0);
  a.ExpectContract();
}

// The first round compares a string part with a literal, whose length is known while lowering; the
// second compares it with a string variable, whose length is read from its field.
TEST(Comparisons, AStringWindowSettlesDifferentLengthsWithoutTheRuntime) {
  for (bool equal : {true, false}) {
    Analyzed a(Program(equal ? "k := v = \"h\xC3\xA9llo\"" : "k := v # t"));
    const qi::Address* result = a.Lower(0);
    auto stream = a.Stream();
    auto ops = a.Operations();
    // The lengths differ: jump over the runtime call to the constant answer.
    auto jump = std::find(ops.begin(), ops.end(), "jumpEqual");
    ASSERT_NE(jump, ops.end());
    // The instruction right before the first jump must be the comparison of the lengths, which the
    // checks below use to find both length addresses.
    EXPECT_EQ(*(jump - 1), "notEqual");
    auto call = std::find(ops.begin(), ops.end(), "callRuntime");
    ASSERT_NE(call, ops.end());
    EXPECT_GT(call, jump);
    EXPECT_EQ(IntegerOf(stream[call - ops.begin()]->Quadruple.Arg1), 99);
    // The stream closes with the constant answer and the end label, so the answer is second from
    // the end. It is false for = and true for #.
    const auto* answer = stream[stream.size() - 2];
    EXPECT_EQ(answer->Quadruple.Operation, qi::Operation::CopyLiteral);
    EXPECT_EQ(answer->Quadruple.Result, result);
    EXPECT_EQ(std::get<bool>(answer->Quadruple.Arg1->Value.data()), !equal);
    // The runtime compares the left length's worth of code units of the build's size.
    std::vector<const qi::Address*> arguments;
    for (auto* i : stream) {
      if (i->Quadruple.Operation == qi::Operation::Argument) arguments.push_back(i->Quadruple.Arg1);
    }
    ASSERT_EQ(arguments.size(), 4u);
    const auto* lengths = stream[jump - ops.begin() - 1];
    // The length passed to the runtime is the very address compared before, not a second load of
    // the field.
    EXPECT_EQ(arguments[2], lengths->Quadruple.Arg1);
    if (equal) {
      // A literal's length is its count of code points, known here.
      for (auto* i : stream) {
        // Finds the literal copied into the right length's temporary. The text has six bytes but
        // five code points, so counting bytes would give 6.
        if (i->Quadruple.Operation == qi::Operation::CopyLiteral && i->Quadruple.Result == lengths->Quadruple.Arg2) {
          EXPECT_EQ(IntegerOf(i->Quadruple.Arg1), 5);
        }
      }
    }
    a.ExpectContract();
  }
}

TEST(Comparisons, BitsetMembershipOfAVariableIsGuardedAndOfAConstantIsNot) {
  Analyzed a(Program("k := i in b8;\nk := 3 in b8;\nk := d in ds"));
  const qi::Address* guarded = a.Lower(0);
  auto ops = a.Operations();
  // The two jumps are the guards below 0 and from 8 upward. No boundsCheck may appear, as that
  // would make an outside position a failure instead of false.
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "jumpEqual"), 2);
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "boundsCheck"), 0);
  auto stream = a.Stream();
  const qi::Instruction* test = nullptr;
  for (auto* i : stream) {
    if (i->Quadruple.Operation == qi::Operation::BitTestOne) test = i;
  }
  ASSERT_NE(test, nullptr);
  EXPECT_EQ(test->Quadruple.Arg1->DataType->String(), "int32");  // the element as it came
  EXPECT_EQ(test->Quadruple.Result, guarded);
  // Outside the positions the answer is false, with no failure.
  EXPECT_EQ(stream[stream.size() - 2]->Quadruple.Operation, qi::Operation::CopyLiteral);
  EXPECT_FALSE(std::get<bool>(stream[stream.size() - 2]->Quadruple.Arg1->Value.data()));
  const std::size_t before = a.Stream().size();
  for (std::size_t n : {1u, 2u}) {
    a.Lower(n);
    EXPECT_EQ(a.Stream().back()->Quadruple.Operation, qi::Operation::BitTestOne);
  }
  // Statement 1 needs a literal for its 3 and both load variables, so those names are dropped from
  // the two lists. What the unguarded tests add is then exactly their two bit tests.
  EXPECT_EQ(Without(Without(a.Operations(), "loadVariable"), "copyLiteral").size(),
            Without(Without(std::vector<std::string>(ops.begin(), ops.begin() + before), "loadVariable"), "copyLiteral")
                    .size() +
                2);
  a.ExpectContract();
}

TEST(Logic, AndOfBoolsSkipsTheRightOperandAndXorIsEager) {
  Analyzed a(Program("k := m and n;\nk := m or n;\nk := m xor n"));
  const qi::Address* result = a.Lower(0);
  // When m is true the first jump passes over the constant to the load of n. When m is false
  // control falls into the copy of false and jumps to the end, so n is not loaded.
  EXPECT_THAT(a.Operations(), ElementsAre("loadVariable", "jumpEqual", "copyLiteral", "jump", "branchTarget",
                                          "loadVariable", "and", "branchTarget"));
  auto stream = a.Stream();
  EXPECT_FALSE(std::get<bool>(stream[2]->Quadruple.Arg1->Value.data()));
  EXPECT_EQ(stream[6]->Quadruple.Result, result);
  EXPECT_EQ(stream[6]->Quadruple.Arg1, stream[0]->Quadruple.Result);
  const std::size_t first = stream.size();
  a.Lower(1);
  auto ops = a.Operations();
  std::vector<std::string> orOps(ops.begin() + first, ops.end());
  // The mirror image of the and: a false m jumps on to the load of n, and a true m falls into the
  // constant answer.
  EXPECT_THAT(orOps, ElementsAre("loadVariable", "jumpNotEqual", "copyLiteral", "jump", "branchTarget", "loadVariable",
                                 "or", "branchTarget"));
  const std::size_t second = ops.size();
  a.Lower(2);
  ops = a.Operations();
  // Xor depends on both operands whatever the first one is, so there is nothing to skip and no
  // branch.
  EXPECT_THAT(std::vector<std::string>(ops.begin() + second, ops.end()),
              ElementsAre("loadVariable", "loadVariable", "xor"));
  EXPECT_TRUE(a.Stream().back()->InternalLabels.empty());
  a.ExpectContract();
}

// Integer and has no short cut: both operands are evaluated and the instruction carries three
// internal labels, whereas the xor of bools above has none.
TEST(Logic, IntegerOperationsAreEagerWithLabelsAndNotKeepsTheOperandsType) {
  Analyzed a(Program("i := i and j;\ni := not i;\nk := not k;\ni := i shl j"));
  a.Lower(0);
  EXPECT_EQ(a.Stream().back()->Quadruple.Operation, qi::Operation::And);
  EXPECT_EQ(a.Stream().back()->InternalLabels.size(), 3u);
  EXPECT_EQ(a.Lower(1)->DataType->String(), "int32");
  EXPECT_EQ(a.Lower(2)->DataType->String(), "bool");
  a.Lower(3);
  EXPECT_EQ(a.Stream().back()->Quadruple.Operation, qi::Operation::ShiftLeft);
  a.ExpectContract();
}

TEST(Logic, UnknownOperatorsAreInternalErrors) {
  Analyzed a(Program("k := i < j;\nk := m and n;\nk := not m"));
  auto* comparison = static_cast<ast::ComparisonOperation*>(a.Value(0));
  // The operator is overwritten in the analyzed tree, with a value that no case of the lowering's
  // switch handles, so the default raises the error.
  comparison->Operator_ = static_cast<ast::ComparisonOperator>(9);
  EXPECT_EQ(testing::InternalErrorOf([&] { comparison->Accept(a.G()); }), 11006);
  auto* logical = static_cast<ast::LogicalOperation*>(a.Value(1));
  // Not is a real operator but does not belong in a binary node, just as And below does not belong
  // in a unary one; each kind of node reports its own error number.
  logical->Operator_ = ast::LogicalOperator::Not;
  EXPECT_EQ(testing::InternalErrorOf([&] { logical->Accept(a.G()); }), 11007);
  auto* unary = static_cast<ast::UnaryLogicalOperation*>(a.Value(2));
  unary->Operator_ = ast::LogicalOperator::And;
  EXPECT_EQ(testing::InternalErrorOf([&] { unary->Accept(a.G()); }), 11008);
}

TEST(ConditionBranching, AndJumpsPastOnAFalseLeftAndNotFlipsTheSense) {
  Analyzed a(Program("k := m and n;\nk := not (m or n)"));
  // Jumping to X when m and n is false needs no combined value: either false operand jumps there
  // by itself, and falling through means both are true.
  a.G().branchOnCondition(a.Value(0), false, "X");
  auto stream = a.Stream();
  ASSERT_EQ(stream.size(), 4u);
  EXPECT_THAT(a.Operations(), ElementsAre("loadVariable", "jumpNotEqual", "loadVariable", "jumpNotEqual"));
  EXPECT_EQ(*stream[1]->Quadruple.Result->Value.Text(), "X");
  const std::size_t first = stream.size();
  // not (m or n) jumping when true: jump to X when both are false.
  a.G().branchOnCondition(a.Value(1), true, "X");
  auto ops = a.Operations();
  // With the sense flipped, a true m jumps to the local label at the end, past the jump to X, and
  // a false n jumps to X. So X is reached only with m and n both false, and no not instruction is
  // needed.
  EXPECT_THAT(std::vector<std::string>(ops.begin() + first, ops.end()),
              ElementsAre("loadVariable", "jumpEqual", "loadVariable", "jumpNotEqual", "branchTarget"));
  EXPECT_EQ(std::count(ops.begin(), ops.end(), "not"), 0);
  a.ExpectContract();
}

}  // namespace
}  // namespace vorn::generator
