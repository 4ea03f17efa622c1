#include <gtest/gtest.h>

#include "vorn/ast/ast.h"

namespace vorn::ast {
namespace {

// The kind table says what a cross cast says, for expressions and for nodes of the other families
// (a set range element is listed among the type expressions and is neither).
TEST(KindClasses, ExpressionKindsAgreeWithTheClasses) {
  NodeArena arena;
  Expression* literal = newLiteralUse(arena, "1", LiteralHint::Integer, LiteralSign::NoSign, 0);
  Expression* use = newIdentifierUse(arena, "x", IdentifierKind::Variable, UsageMode::Read, {}, LiteralSign::NoSign, 0);
  Expression* cast = newConversionOperation(arena, ConversionOperator::Cast, literal, use, 0);
  std::vector<Node*> nodes = {literal, use, cast, newFieldPayload(arena, "f", 0),
                              newCompoundStatement(arena, {}, 0, 0)};
  for (Node* node : nodes) {
    EXPECT_EQ(IsExpressionKind(node->Kind()), dynamic_cast<Expression*>(node) != nullptr) << String(node->Kind());
    if (auto* expression = dynamic_cast<Expression*>(node)) {
      EXPECT_EQ(ChildAs<Expression>(node, false), expression);
    } else {
      EXPECT_ANY_THROW(ChildAs<Expression>(node, false));
    }
  }
  EXPECT_FALSE(IsExpressionKind(NodeKind::SetRangeElement));
  EXPECT_FALSE(IsExpressionKind(static_cast<NodeKind>(kNodeKindCount)));
}

}  // namespace
}  // namespace vorn::ast
