#include "vorn/ast/walk.h"

#include <gtest/gtest.h>

#include <map>
#include <sstream>

#include "vorn/ast/block.h"
#include "vorn/ast/testing_test.h"

namespace vorn::ast {
namespace {

using testing::CodeOf;

class WalkTest : public ::testing::Test {
 protected:
  WalkTest() {
    one = Literal("1");
    two = Literal("2");
    three = Literal("3");
    product = newArithmeticOperation(arena, ArithmeticOperator::Multiplication, one, two, 0);
    sum = newArithmeticOperation(arena, ArithmeticOperator::Addition, product, three, 0);
    names = {{one, "1"}, {two, "2"}, {three, "3"}, {product, "*"}, {sum, "+"}};
  }
  Expression* Literal(const char* text) {
    return newLiteralUse(arena, text, LiteralHint::Integer, LiteralSign::NoSign, 0);
  }
  // Walks with a visit function that records the names of the nodes it is called for.
  std::string Visited(Node* start, TraversalOrder order, const PrunePredicate& prune = nullptr, Error* err = nullptr) {
    std::string out;
    Error result = Walk(
        start, order, &out,
        [&](Node* node, const WalkArgument& argument) {
          *argument.As<std::string>() += names.count(node) ? names[node] : "?";
        },
        prune);
    if (err) *err = result;
    return out;
  }

  NodeArena arena;
  Expression *one, *two, *three;
  Expression *product, *sum;
  std::map<Node*, std::string> names;
};

TEST_F(WalkTest, Orders) {
  struct Case {
    TraversalOrder order;
    std::string want;
  } cases[] = {
      {TraversalOrder::PreOrder, "+*123"},
      {TraversalOrder::PostOrder, "12*3+"},
      {TraversalOrder::LevelOrder, "+*312"},
  };
  for (const auto& c : cases) {
    Error err;
    EXPECT_EQ(Visited(sum, c.order, nullptr, &err), c.want) << static_cast<int>(c.order);
    EXPECT_EQ(CodeOf(err), 0);
  }
}

TEST_F(WalkTest, ArgumentFaults) {
  auto nothing = [](Node*, const WalkArgument&) {};
  EXPECT_EQ(CodeOf(Walk(nullptr, TraversalOrder::PreOrder, nullptr, nothing)), kCannotTraverseNilNode);
  EXPECT_EQ(CodeOf(Walk(sum, TraversalOrder::PreOrder, nullptr, nullptr)), kTraversalRequiresVisitor);
  int state = 0;
  EXPECT_EQ(CodeOf(Walk(sum, TraversalOrder::PreOrder, &state, nullptr)), kTraversalRequiresVisitorInterface);
  // A context that is no Visitor is fine together with a visit function, which receives it.
  int calls = 0;
  ASSERT_EQ(CodeOf(Walk(sum, TraversalOrder::PostOrder, &state,
                        [&](Node*, const WalkArgument& argument) { calls += argument.As<int>() == &state; })),
            0);
  EXPECT_EQ(calls, 5);

  Error unknown;
  EXPECT_EQ(Visited(sum, static_cast<TraversalOrder>(4), nullptr, &unknown), "");
  EXPECT_EQ(CodeOf(unknown), kUnrecognizedTraversalOrder);
  EXPECT_NE(ostel::support::TextOf(unknown).find("order: 4"), std::string::npos);
}

TEST_F(WalkTest, InOrderNeedsTwoChildrenAtEveryNode) {
  Error err;
  // The leaves are reached after their parent passed the test, before anything is acted on.
  EXPECT_EQ(Visited(product, TraversalOrder::InOrder, nullptr, &err), "");
  EXPECT_EQ(CodeOf(err), kInOrderRequiresBinaryTree);
  // Pruning the leaves leaves a binary tree.
  auto leaves = [&](Node* node) { return node->Children().empty(); };
  EXPECT_EQ(Visited(sum, TraversalOrder::InOrder, leaves, &err), "*+");
  EXPECT_EQ(CodeOf(err), 0);
}

TEST_F(WalkTest, Pruning) {
  auto startNode = [&](Node* node) { return node == sum; };
  for (auto order :
       {TraversalOrder::PreOrder, TraversalOrder::InOrder, TraversalOrder::PostOrder, TraversalOrder::LevelOrder}) {
    Error err;
    EXPECT_EQ(Visited(sum, order, startNode, &err), "") << static_cast<int>(order);
    EXPECT_EQ(CodeOf(err), 0);
  }
  auto theProduct = [&](Node* node) { return node == product; };
  EXPECT_EQ(Visited(sum, TraversalOrder::PreOrder, theProduct), "+3");
  EXPECT_EQ(Visited(sum, TraversalOrder::PostOrder, theProduct), "3+");
  // Level order asks only about the start node.
  EXPECT_EQ(Visited(sum, TraversalOrder::LevelOrder, theProduct), "+*312");
}

TEST_F(WalkTest, AcceptWhenNoVisitFunctionIsGiven) {
  testing::RecordingVisitor visitor;
  ASSERT_EQ(CodeOf(Walk(sum, TraversalOrder::PreOrder, &visitor, nullptr)), 0);
  EXPECT_EQ(visitor.visited, (std::vector<NodeKind>{NodeKind::ArithmeticOperation, NodeKind::ArithmeticOperation,
                                                    NodeKind::LiteralUse, NodeKind::LiteralUse, NodeKind::LiteralUse}));
}

TEST_F(WalkTest, PrintDrawsTheTree) {
  std::ostringstream out;
  ASSERT_EQ(CodeOf(printAbstractSyntaxTree(sum, "", true, out)), 0);
  std::string leaf = one->String();
  EXPECT_EQ(out.str(),
            "+- addition\n"
            "   +- multiplication\n"
            "   |  +- " +
                leaf +
                "\n"
                "   |  +- " +
                two->String() +
                "\n"
                "   +- " +
                three->String() + "\n");

  auto registry = testing::NewRegistry();
  Block* root = prepareBlock(arena, nullptr, 0, 1);
  finishBlock(arena, root, {}, nullptr, registry.get());
  Block* inner = prepareBlock(arena, root, 1, 2);
  finishBlock(arena, inner, {}, nullptr, registry.get());
  std::ostringstream picture;
  ASSERT_EQ(CodeOf(inner->Print(picture)), 0);
  EXPECT_EQ(picture.str(), "+- block(id=2,depth=1)\n   +- compound statement\n");

  std::ostringstream broken;
  broken.setstate(std::ios::badbit);
  Error err = inner->Print(broken);
  EXPECT_EQ(CodeOf(err), kExportFailed);
  EXPECT_NE(ostel::support::As<ostel::errors::ComponentError>(err)->Unwrap(), nullptr);
}

}  // namespace
}  // namespace vorn::ast
