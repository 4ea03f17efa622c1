// Aggregate-literal arguments take their parameters' types, except at pointer parameters and
// beyond the parameter list.
#include <gtest/gtest.h>

#include "vorn/analyzer/testing_test.h"
#include "vorn/ast/walk.h"

namespace vorn::analyzer {
namespace {

namespace ts = ostel::typesystem;
using testing::Parse;
using testing::Unit;

// Analyses a small program, finds the call of take in its tree and wipes the types of the three
// literal arguments. It then calls the imposing function directly and looks at what each literal
// received.
TEST(AggregateLiteralArguments, TakeTheParameterTypeUnlessItIsAPointerOrMissing) {
  Unit unit = Parse(
      "program p; type Point = record x, y : int32; end; PP = pointer Point;"
      "procedure take(q : Point, r : PP); begin end;"
      "begin take((1, 2), (3, 4), (5, 6)) end.");
  // Checked before RunAll, so this covers parsing alone; the call deliberately passes three
  // arguments to two parameters.
  ASSERT_TRUE(unit.Codes().empty());
  unit.RunAll();
  ast::IdentifierUse* call = nullptr;
  (void)ast::Walk(unit.Root()->Statement(), ast::TraversalOrder::PreOrder, nullptr,
                  [&](ast::Node* node, const ast::WalkArgument&) {
                    if (node->Kind() == ast::NodeKind::IdentifierUse &&
                        static_cast<ast::IdentifierUse*>(node)->IdentifierName() == "take") {
                      call = static_cast<ast::IdentifierUse*>(node);
                    }
                  });
  ASSERT_NE(call, nullptr);
  ASSERT_EQ(call->Arguments().size(), 3u);
  std::vector<ast::AggregateLiteralExpression*> literals;
  for (ast::Expression* argument : call->Arguments()) {
    ASSERT_EQ(argument->Kind(), ast::NodeKind::AggregateLiteralExpression);
    literals.push_back(static_cast<ast::AggregateLiteralExpression*>(argument));
    // RunAll may already have typed the literals. Clearing them makes the expectations below
    // depend on the direct call alone.
    literals.back()->ClearResolvedDataType();
  }
  const TypeDescriptor* type = unit.Find("take")->DataType();
  // The cast below needs a real descriptor, so an unresolved procedure stops the test here.
  ASSERT_FALSE(IsUnknown(type));
  imposeAggregateLiteralArgumentContext(call, static_cast<const ts::FunctionTypeDescriptor*>(type));
  // Compares pointers: the literal must hold the very descriptor that Point declares, not an equal
  // one.
  EXPECT_EQ(literals[0]->ResolvedDataType(), unit.Find("Point")->DataType());
  EXPECT_TRUE(IsUnknown(literals[1]->ResolvedDataType()));
  EXPECT_TRUE(IsUnknown(literals[2]->ResolvedDataType()));
}

}  // namespace
}  // namespace vorn::analyzer
