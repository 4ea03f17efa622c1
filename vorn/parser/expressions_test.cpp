// Expressions: precedence, prefixes, literals, aggregates, set constructors, selections and calls.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/parser/testing_test.h"

namespace vorn::parser {
namespace {

using testing::Parsed;
using testing::ParseStatements;
using testing::Show;

// Rows are brace-initialized in field order, so swapping the first two fields would still compile
// and silently exchange input and expected picture.
struct ExpressionCase {
  std::string expression;
  std::string picture;  // of the value, "-" when there is none
  // Codes in the order they are reported. Trees compares the whole list, so an empty one demands a
  // parse without diagnostics; Diagnostics reads only the first entry and needs at least one.
  std::vector<int> codes;
};

// The value of "y := <expression>"; the statement is dropped when the value is missing.
std::pair<std::string, std::vector<int>> Value(const std::string& expression) {
  Parsed p = ParseStatements("y := " + expression);
  auto* statement = testing::OnlyStatement(p);
  std::string picture = "-";
  // A null statement or one of another kind leaves "-" in place. The kind check is also what makes
  // the downcast below valid.
  if (statement && statement->Kind() == ast::NodeKind::AssignmentStatement) {
    picture = Show(static_cast<ast::AssignmentStatement*>(statement)->Expression());
  }
  // Codes are returned even when no assignment survived, so a row such as "()" can expect both "-"
  // and 2035.
  return {picture, p.Codes()};
}

TEST(Expressions, Trees) {
  // Operands nest inside brackets, so a picture shows the grouping. "a or b and c xor d" gives
  // xor[or[a and[b c]] d]: "and" binds tighter, while "or" and "xor" share a level and group from
  // the left. A sign is applied before a following index, so "-a[i]" indexes negate[-a], and plain
  // parentheses as in "(a)" leave no node.
  const ExpressionCase cases[] = {
      {"-5", "-5", {}},
      {"+2.5", "+2.5", {}},
      {"-x", "negate[-x]", {}},
      {"-nil", "negate[]", {}},
      {"a + b * c - d", "subtraction[addition[a multiplication[b c]] d]", {}},
      {"a or b and c xor d", "xor[or[a and[b c]] d]", {}},
      {"not a = b", "not[equal[a b]]", {}},
      {"not not a", "not[not[a]]", {}},
      {"odd x", "odd[x]", {}},
      {"a in s", "in[a s]", {}},
      {"a shl 2 mod 3", "modulo[shl[a 2] 3]", {}},
      {"u \xC2\xB7 v", "dot product[u v]", {}},
      {"x as T as U", "cast[cast[x T] U]", {}},
      {"(a)", "a", {}},
      {"((a + b))", "addition[a b]", {}},
      {"(a, b)", "aggregate literal expression[a b]", {}},
      {"(f: 1, g: 2)", "aggregate literal expression[1 2]", {}},
      {"[]", "set constructor expression[]", {}},
      {"[1, 3..5]", "set constructor expression[set value element[1] set range element[3 5]]", {}},
      {"a[1, 2]", "index[a index payload[1 2]]", {}},
      {"a[1..3]", "slice[a range payload[1 3]]", {}},
      {"-a[i]", "index[negate[-a] index payload[i]]", {}},
      {"value p.f", "field[dereference[p] .f]", {}},
      {"address a.f[i]", "address of[index[field[a .f] index payload[i]]]", {}},
      {"f(a, )", "f(a)", {}},
      {"f()", "f()", {}},
      {"io.read(x)", "io.read(x)", {}},
      {"new Node", "allocate[Node]", {}},
      {"new List of int64 reserve 4 until program", "allocate[List of int64]", {}},
      {"'a'", "a", {}},
  };
  for (const auto& c : cases) {
    auto [picture, codes] = Value(c.expression);
    EXPECT_EQ(picture, c.picture) << c.expression;
    EXPECT_EQ(codes, c.codes) << c.expression;
  }
}

TEST(Expressions, Diagnostics) {
  // Here the picture records what survives the error. "a + b +" keeps addition[a b], whereas "a
  // or" loses the whole statement and shows "-".
  const ExpressionCase cases[] = {
      {"a < b < c", "less[a b]", {2037}},
      {"()", "-", {2035}},
      {"[1, ]", "set constructor expression[set value element[1]]", {2035}},
      {"[1 .. ]", "set constructor expression[]", {2035}},
      {"a[1 .. ]", "index[a index payload[1]]", {2035}},
      {"a[1", "index[a index payload[1]]", {2032}},
      {"x as 5", "-", {2008}},
      {"a or", "-", {2035}},
      {"a + b +", "addition[a b]", {2035}},
      {"f of T", "f()", {2029}},
      {"(a", "a", {2030}},
      {"a.", "a", {2065}},
      {"a.(", "a", {2008}},
      {"new 5", "-", {2008}},
      {"new begin", "-", {2065}},
  };
  for (const auto& c : cases) {
    auto [picture, codes] = Value(c.expression);
    EXPECT_EQ(picture, c.picture) << c.expression;
    // Calling front() on an empty vector is undefined, so this check must abort; it leaves the
    // test body at once and skips the remaining rows.
    ASSERT_FALSE(codes.empty()) << c.expression;
    // Follow-up codes after the first are deliberately not compared.
    EXPECT_EQ(codes.front(), c.codes.front()) << c.expression;
  }
}

TEST(Expressions, SecondComparisonIsReportedAtItsOperator) {
  Parsed p = ParseStatements("y := a < b < c");
  // Tokens: program p ; begin y := a < b < c
  ASSERT_FALSE(p.Positions().empty());
  // Counting tokens from zero, "program" is 0, "y" is 4, the first "<" is 7 and the second is 9.
  EXPECT_EQ(p.Positions().front(), 9);
}

TEST(Expressions, NamesCarryTheirUse) {
  Parsed p = ParseStatements("y := address a + value b + f(c)");
  auto* assignment = static_cast<ast::AssignmentStatement*>(testing::OnlyStatement(p));
  ASSERT_NE(assignment, nullptr);
  auto* target = static_cast<ast::IdentifierUse*>(assignment->Identifier());
  EXPECT_EQ(target->UsageMode(), ast::UsageMode::Left | ast::UsageMode::Write);
  // Addition groups from the left, so the outer node holds "address a + value b" on its left and
  // "f(c)" on its right. The unchecked casts below rely on that shape.
  auto* sum = static_cast<ast::ArithmeticOperation*>(assignment->Expression());
  auto* inner = static_cast<ast::ArithmeticOperation*>(sum->Left());
  auto* address = static_cast<ast::MemoryOperation*>(inner->Left());
  EXPECT_EQ(static_cast<ast::IdentifierUse*>(address->Operand())->UsageMode(),
            ast::UsageMode::Left | ast::UsageMode::Address);
  auto* through = static_cast<ast::MemoryOperation*>(inner->Right());
  EXPECT_EQ(static_cast<ast::IdentifierUse*>(through->Operand())->UsageMode(),
            ast::UsageMode::Left | ast::UsageMode::Dereference | ast::UsageMode::Read);
  auto* call = static_cast<ast::IdentifierUse*>(sum->Right());
  EXPECT_EQ(call->IdentifierKind(), ast::IdentifierKind::Signature | ast::IdentifierKind::Function);
}

TEST(Expressions, TypeArgumentsOfCalls) {
  Parsed p = ParseStatements("y := make of (K, List of V)(1)");
  auto* assignment = static_cast<ast::AssignmentStatement*>(testing::OnlyStatement(p));
  ASSERT_NE(assignment, nullptr);
  auto* call = static_cast<ast::IdentifierUse*>(assignment->Expression());
  // The first parenthesized list holds types and the second, "(1)", the call's arguments. "List of
  // V" must stay one name, and the matcher checks both order and count.
  EXPECT_THAT(call->TypeArgumentNames(), ::testing::ElementsAre("K", "List of V"));
  // A case selector followed by "of" is a plain name.
  EXPECT_TRUE(ParseStatements("case x of 1: f() end").Codes().empty());
}

}  // namespace
}  // namespace vorn::parser
