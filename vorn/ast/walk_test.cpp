/*
 * Tests the tree walk and the tree printer. The fixture builds the small tree (1*2)+3 by hand and
 * turns each walk into a string of node names, so that an order can be compared at a glance. The
 * source tests parse a larger program and check the iterative walks against a plain recursive one
 * built on Children(). A last test walks a very deep chain to show that pre- and post-order do not
 * use the C++ stack for depth.
 */
#include "vorn/ast/walk.h"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <vector>
#include <sstream>

#include "vorn/ast/block.h"
#include "vorn/ast/source_test.h"
#include "vorn/ast/testing_test.h"

namespace vorn::ast {
namespace {

using testing::CodeOf;

// The leading :: selects the gtest namespace, because plain testing in these tests names the
// helpers of vorn::ast.
class WalkTest : public ::testing::Test {
 protected:
  WalkTest() {
    one = Literal("1");
    two = Literal("2");
    three = Literal("3");
    // The product is the left child of the sum, so the tree is three levels deep on the left and
    // two on the right. That makes the four orders give different strings.
    product = newArithmeticOperation(arena, ArithmeticOperator::Multiplication, one, two, 0);
    sum = newArithmeticOperation(arena, ArithmeticOperator::Addition, product, three, 0);
    names = {{one, "1"}, {two, "2"}, {three, "3"}, {product, "*"}, {sum, "+"}};
  }
  Expression* Literal(const char* text) {
    return newLiteralUse(arena, text, LiteralHint::Integer, LiteralSign::NoSign, 0);
  }
  // Walks with a visit function that records the names of the nodes it is called for.
  std::string Visited(Node* start, TraversalOrder order, const PrunePredicate& prune = nullptr, Error* err = nullptr) {
    // The string itself is the walk's context: its address goes in as the argument and the visit
    // function gets it back with As<std::string>(), which needs exactly the pointer type that was
    // given. The result holds whatever was recorded before a failure, so a test can also check
    // that nothing was acted on.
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
  // Looked up with count first, since operator[] alone would insert an empty name for an unknown
  // node and hide it; such a node shows as "?".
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

// Each call breaks one condition and meets those checked before it, so the code returned belongs
// to that condition. The plain nullptr arguments become an absent context and an empty visit
// function.
TEST_F(WalkTest, ArgumentFaults) {
  auto nothing = [](Node*, const WalkArgument&) {};
  EXPECT_EQ(CodeOf(Walk(nullptr, TraversalOrder::PreOrder, nullptr, nothing)), kCannotTraverseNilNode);
  EXPECT_EQ(CodeOf(Walk(sum, TraversalOrder::PreOrder, nullptr, nullptr)), kTraversalRequiresVisitor);
  // An int pointer is present but yields no Visitor, which separates this fault from the one for
  // no argument at all.
  int state = 0;
  EXPECT_EQ(CodeOf(Walk(sum, TraversalOrder::PreOrder, &state, nullptr)), kTraversalRequiresVisitorInterface);
  // A context that is no Visitor is fine together with a visit function, which receives it.
  int calls = 0;
  ASSERT_EQ(CodeOf(Walk(sum, TraversalOrder::PostOrder, &state,
                        [&](Node*, const WalkArgument& argument) { calls += argument.As<int>() == &state; })),
            0);
  // Two operations and three literals make five nodes, and the comparison adds 1 for each one that
  // receives the same pointer.
  EXPECT_EQ(calls, 5);

  Error unknown;
  // The value 4 matches no case of the switch, so the walk falls through to the final error, whose
  // text carries the number.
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
  // The prune test runs before the child count is checked, so the leaves return success instead of
  // failing as non-binary. The product is acted on between its two skipped leaves, then the sum,
  // which gives "*+".
  EXPECT_EQ(Visited(sum, TraversalOrder::InOrder, leaves, &err), "*+");
  EXPECT_EQ(CodeOf(err), 0);
}

TEST_F(WalkTest, Pruning) {
  // In-order succeeds here as well, although the unpruned tree fails in that order: the start node
  // is skipped before its children are looked at.
  auto startNode = [&](Node* node) { return node == sum; };
  for (auto order :
       {TraversalOrder::PreOrder, TraversalOrder::InOrder, TraversalOrder::PostOrder, TraversalOrder::LevelOrder}) {
    Error err;
    EXPECT_EQ(Visited(sum, order, startNode, &err), "") << static_cast<int>(order);
    EXPECT_EQ(CodeOf(err), 0);
  }
  auto theProduct = [&](Node* node) { return node == product; };
  // Skipping the product also drops 1 and 2 below it, leaving only the sum and 3.
  EXPECT_EQ(Visited(sum, TraversalOrder::PreOrder, theProduct), "+3");
  EXPECT_EQ(Visited(sum, TraversalOrder::PostOrder, theProduct), "3+");
  // Level order asks only about the start node.
  EXPECT_EQ(Visited(sum, TraversalOrder::LevelOrder, theProduct), "+*312");
}

TEST_F(WalkTest, AcceptWhenNoVisitFunctionIsGiven) {
  testing::RecordingVisitor visitor;
  // With no visit function the walk calls Accept on each node, so the visitor records the kinds in
  // pre-order: sum, product, then the literals 1, 2 and 3.
  ASSERT_EQ(CodeOf(Walk(sum, TraversalOrder::PreOrder, &visitor, nullptr)), 0);
  EXPECT_EQ(visitor.visited, (std::vector<NodeKind>{NodeKind::ArithmeticOperation, NodeKind::ArithmeticOperation,
                                                    NodeKind::LiteralUse, NodeKind::LiteralUse, NodeKind::LiteralUse}));
}

TEST_F(WalkTest, PrintDrawsTheTree) {
  std::ostringstream out;
  ASSERT_EQ(CodeOf(printAbstractSyntaxTree(sum, "", true, out)), 0);
  std::string leaf = one->String();
  // The product is followed by a sibling, so its leaves are indented with a bar; the sum was
  // printed as last, so its children get three spaces only.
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
  // The picture below shows how the two numbers land: 1 is the depth and 2 the id. Only the inner
  // block is printed, not its parent.
  Block* inner = prepareBlock(arena, root, 1, 2);
  finishBlock(arena, inner, {}, nullptr, registry.get());
  std::ostringstream picture;
  ASSERT_EQ(CodeOf(inner->Print(picture)), 0);
  EXPECT_EQ(picture.str(), "+- block(id=2,depth=1)\n   +- compound statement\n");

  std::ostringstream broken;
  // A stream that is already bad makes the first write fail. Print must report its own export code
  // and still keep the underlying write error reachable through Unwrap.
  broken.setstate(std::ios::badbit);
  Error err = inner->Print(broken);
  EXPECT_EQ(CodeOf(err), kExportFailed);
  EXPECT_NE(ostel::support::As<ostel::errors::ComponentError>(err)->Unwrap(), nullptr);
}

// A program with the statement and expression kinds whose children are appended directly.
constexpr const char* kEveryShape = R"(program shapes;
type Point = record x, y : float64; end;
var total : int64;
    grid : array[0..3] of int64;
    where : Point;
procedure note(x : float64, y : int64);
begin
end;
function f(const a : int64, p : Point): float64;
var i : int64;
    acc : float64 := 0.0;
begin
  for i := 0 to 3 do
  begin
    acc := acc + p.x * 2.0;
    if (i mod 2 = 0) and not (acc > 10.0) then total := total + i shl 1 else note(acc, i);
  end;
  while total > 0 do total := total - 1;
  case total of
    0: acc := -1.0;
    1 .. 9, 12: acc := acc * 2.0
  else
    acc := total as float64
  end;
  repeat total := total - 1 until total <= a;
  f := acc + a
end;
begin
  grid[1] := 2;
  note(where.y, grid[1])
end.
)";

// The children of every node below, by the lists Children() gives, in pre- or post-order.
void ReferenceOrder(Node* node, bool pre, const PrunePredicate& prune, std::vector<Node*>& out) {
  // Asks about the start node too and before recording anything, as Walk does, so that pruned runs
  // can be compared directly.
  if (prune && prune(node)) return;
  if (pre) out.push_back(node);
  for (Node* child : node->Children()) {
    if (child) ReferenceOrder(child, pre, prune, out);
  }
  if (!pre) out.push_back(node);
}

// Post-order keeps the children of all open nodes in one list, so AppendChildren must add at the
// end and leave earlier entries alone. The marker put in first would be lost if a node kind
// cleared the list. Null entries are compared as well, because in-order counts them.
TEST(WalkSourceTest, AppendedChildrenAreTheChildListAfterWhatTheListHeld) {
  auto source = testing::ParseUnit(kEveryShape);
  ASSERT_TRUE(source.Codes().empty());
  std::vector<Node*> all;
  ReferenceOrder(source.Root(), true, nullptr, all);
  std::set<NodeKind> kinds;
  Node* marker = source.Root();
  for (Node* node : all) {
    kinds.insert(node->Kind());
    std::vector<Node*> appended{marker};
    node->AppendChildren(appended);
    std::vector<Node*> want{marker};
    for (Node* child : node->Children()) want.push_back(child);
    EXPECT_EQ(appended, want) << node->String();
  }
  // Guards the test itself: if the sample program stopped producing one of these kinds, its
  // AppendChildren would go unchecked without any other failure.
  for (NodeKind kind : {NodeKind::AssignmentStatement, NodeKind::CallStatement, NodeKind::ForStatement,
                        NodeKind::WhileStatement, NodeKind::RepeatStatement, NodeKind::IfStatement,
                        NodeKind::CaseStatement, NodeKind::CaseElement, NodeKind::CompoundStatement,
                        NodeKind::SelectionOperation, NodeKind::ArithmeticOperation, NodeKind::IdentifierUse,
                        NodeKind::LiteralUse, NodeKind::FieldPayload, NodeKind::IndexPayload, NodeKind::Block,
                        NodeKind::VariableDeclaration, NodeKind::FunctionDeclaration}) {
    EXPECT_EQ(kinds.count(kind), 1u) << String(kind);
  }
}

// Runs both orders with and without pruning. The empty predicate stands for no pruning, and the
// order of the nodes is compared as well as the set.
TEST(WalkSourceTest, PreAndPostOrderVisitWhatTheChildListsGiveInTheirOrder) {
  auto source = testing::ParseUnit(kEveryShape);
  ASSERT_TRUE(source.Codes().empty());
  const PrunePredicate none;
  const PrunePredicate functions = [](Node* node) { return node->Kind() == NodeKind::FunctionDeclaration; };
  for (bool pre : {true, false}) {
    for (const PrunePredicate* prune : {&none, &functions}) {
      std::vector<Node*> want;
      ReferenceOrder(source.Root(), pre, *prune, want);
      std::vector<Node*> got;
      ASSERT_EQ(CodeOf(Walk(source.Root(), pre ? TraversalOrder::PreOrder : TraversalOrder::PostOrder, nullptr,
                            [&](Node* node, const WalkArgument&) { got.push_back(node); }, *prune)),
                0);
      EXPECT_EQ(got, want) << (pre ? "pre-order" : "post-order") << (*prune ? ", pruned" : "");
    }
  }
}

TEST_F(WalkTest, DeepChainsAreWalkedWithoutRecursion) {
  // Deeper than the C++ stack of a recursive walk would allow.
  constexpr int kDepth = 200000;
  Expression* chain = Literal("0");
  // Each step puts the chain so far on the left and the same literal node on the right. The walk
  // does not detect sharing, so that one node is visited 200000 times; with the "0" at the bottom
  // this makes kDepth + 1 literals.
  for (int i = 0; i < kDepth; ++i) chain = newArithmeticOperation(arena, ArithmeticOperator::Addition, chain, one, 0);
  for (auto order : {TraversalOrder::PreOrder, TraversalOrder::PostOrder}) {
    std::int64_t operations = 0;
    std::int64_t literals = 0;
    Node* last = nullptr;
    ASSERT_EQ(CodeOf(Walk(chain, order, nullptr,
                          [&](Node* node, const WalkArgument&) {
                            (node->Kind() == NodeKind::LiteralUse ? literals : operations) += 1;
                            last = node;
                          })),
              0);
    EXPECT_EQ(operations, kDepth);
    EXPECT_EQ(literals, kDepth + 1);
    // The root comes last in post-order only; pre-order acts on it first and ends at a literal.
    EXPECT_EQ(last == chain, order == TraversalOrder::PostOrder);
  }
}

}  // namespace
}  // namespace vorn::ast
