#include "vorn/analyzer/body_uses.h"

#include <gtest/gtest.h>

#include "vorn/ast/block.h"
#include "vorn/ast/testing_test.h"

namespace vorn::analyzer {
namespace {

ast::IdentifierUse* Name(ast::NodeArena& arena, const char* name) {
  return ast::newIdentifierUse(arena, name, ast::IdentifierKind::Variable, ast::UsageMode::Read, {},
                               ast::LiteralSign::NoSign, 0);
}

// Every identifier use of the lists, in the order ForEachUse gives them.
std::vector<ast::IdentifierUse*> UsesOf(const bodyUses& lists) {
  std::vector<ast::IdentifierUse*> uses;
  lists.ForEachUse([&](ast::IdentifierUse* use) { uses.push_back(use); });
  return uses;
}

// The lists a step leaves are the ones a fresh walk gives, as long as the body stands still; a
// body changed meanwhile is walked afresh, and a taken entry is gone.
TEST(KeptBodyUsesTest, HandsOnListsOnlyWhileTheBodyStandsStill) {
  ast::NodeArena arena;
  auto* target = Name(arena, "a");
  auto* value = Name(arena, "b");
  auto* assignment = ast::newAssignmentStatement(arena, target, value, 0, 1);
  auto* body = ast::newCompoundStatement(arena, {assignment}, 0, 1);

  keptBodyUses kept;
  const bodyUses& first = kept.Of(body);
  EXPECT_EQ(first.assignments, (std::vector<ast::AssignmentStatement*>{assignment}));
  EXPECT_EQ(UsesOf(first), (std::vector<ast::IdentifierUse*>{target, value}));
  EXPECT_EQ(&kept.Of(body), &first);
  EXPECT_EQ(UsesOf(kept.Take(body)), (std::vector<ast::IdentifierUse*>{target, value}));

  (void)kept.Of(body);
  auto* replacement = Name(arena, "c");
  ASSERT_EQ(assignment->ReplaceChild(value, replacement), nullptr);
  EXPECT_EQ(UsesOf(kept.Take(body)), (std::vector<ast::IdentifierUse*>{target, replacement}));
  EXPECT_EQ(UsesOf(kept.Of(body)), (std::vector<ast::IdentifierUse*>{target, replacement}));

  // Lists put back are handed on while the body stands still, and dropped once it has changed.
  bodyUses taken = kept.Take(body);
  taken.calls.push_back(target);  // a mark that only the kept entry carries
  kept.PutBack(body, taken);
  EXPECT_EQ(kept.Of(body).calls, (std::vector<ast::IdentifierUse*>{target}));
  taken = kept.Take(body);
  ASSERT_EQ(assignment->ReplaceChild(replacement, value), nullptr);
  kept.PutBack(body, taken);
  EXPECT_TRUE(kept.Of(body).calls.empty());
  EXPECT_EQ(UsesOf(kept.Of(body)), (std::vector<ast::IdentifierUse*>{target, value}));
}

// The nodes list is the body's statements, identifier uses and memory operations in pre-order,
// each marked when it sits below a loop, whose body runs again (the loop itself is not). The
// other expressions are left out, but not what they hold.
TEST(KeptBodyUsesTest, ListsTheReadKindsInPreOrderWithTheirRepetition) {
  ast::NodeArena arena;
  auto* b = Name(arena, "b");
  auto* address = ast::newMemoryOperation(arena, ast::MemoryOperator::AddressOf, Name(arena, "x"), 0);
  auto* sum = ast::newArithmeticOperation(
      arena, ast::ArithmeticOperator::Addition, b,
      ast::newLiteralUse(arena, "1", ast::LiteralHint::Integer, ast::LiteralSign::NoSign, 0), 0);
  auto* a = Name(arena, "a");
  auto* first = ast::newAssignmentStatement(arena, a, sum, 0, 1);
  auto* second = ast::newAssignmentStatement(arena, Name(arena, "p"), address, 0, 1);
  auto* condition = Name(arena, "c");
  auto* inner = ast::newAssignmentStatement(arena, Name(arena, "d"), Name(arena, "e"), 2, 3);
  auto* loop = ast::newWhileStatement(arena, condition, inner, nullptr, 2, 4);
  auto* body = ast::newCompoundStatement(arena, {first, second, loop}, 0, 4);

  const bodyUses uses = collectBodyUses(body);
  std::vector<ast::Node*> expected{body, first, a, b, second, second->Identifier(), address, address->Operand(), loop,
                                   condition, inner};
  inner->AppendChildren(expected);
  ASSERT_EQ(uses.nodes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(uses.nodes[i].node, expected[i]) << i;
    EXPECT_EQ(uses.nodes[i].kind, expected[i]->Kind()) << i;
    // The loop's condition and body follow it, from position 9 on.
    EXPECT_EQ(uses.nodes[i].repeated, i >= 9) << i;
  }
}

// The kinds whose fields the walk reads itself (branches, loops, calls with a failure handler) list
// their children in the order of their own child lists, as any other node does.
TEST(KeptBodyUsesTest, StatementsReadFromTheirFieldsKeepTheirChildOrder) {
  ast::NodeArena arena;
  auto assign = [&](const char* to, const char* from) {
    return ast::newAssignmentStatement(arena, Name(arena, to), Name(arena, from), 0, 1);
  };
  auto* branch = ast::newIfStatement(arena, Name(arena, "c"), assign("a", "b"), assign("d", "e"), nullptr, 0, 1);
  auto* counted = ast::newForStatement(arena, Name(arena, "i"), Name(arena, "lo"), Name(arena, "hi"),
                                       ast::ForDirection::ForDirectionTo, assign("f", "i"), nullptr, 0, 1);
  auto* each = ast::newForInStatement(arena, Name(arena, "x"), Name(arena, "xs"), assign("g", "x"), 0, 1);
  each->SetOnFailHandler(Name(arena, "failure"), assign("h", "failure"));
  auto* call = ast::newCallStatement(arena, Name(arena, "run"), 0, 1);
  call->SetOnFailHandler(Name(arena, "fault"), assign("k", "fault"));
  auto* loop = ast::newWhileStatement(arena, Name(arena, "w"), assign("m", "n"), nullptr, 0, 1);
  ast::Statement* body = ast::newCompoundStatement(arena, {branch, counted, each, call, loop}, 0, 1);

  // What a walk through each node's own child list lists, in pre-order.
  std::vector<ast::Node*> expected;
  std::vector<ast::Node*> pending{body};
  while (!pending.empty()) {
    ast::Node* node = pending.back();
    pending.pop_back();
    if (node == nullptr) continue;
    if (ast::CategoryOf(node->Kind()) == ast::NodeCategory::Statement ||
        node->Kind() == ast::NodeKind::IdentifierUse) {
      expected.push_back(node);
    }
    const std::vector<ast::Node*> children = node->Children();
    pending.insert(pending.end(), children.rbegin(), children.rend());
  }

  const bodyUses uses = collectBodyUses(body);
  ASSERT_EQ(uses.nodes.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) EXPECT_EQ(uses.nodes[i].node, expected[i]) << i;
}

// A walk from a block lists none of its nodes, yet still gives every use, in pre-order.
TEST(KeptBodyUsesTest, GivesTheUsesOfABlockItListsNoNodesOf) {
  ast::NodeArena arena;
  const auto registry = ast::testing::NewRegistry();
  auto* a = Name(arena, "a");
  auto* b = Name(arena, "b");
  auto* c = Name(arena, "c");
  auto* sum = ast::newArithmeticOperation(arena, ast::ArithmeticOperator::Addition, b, c, 0);
  ast::Statement* statement = ast::newCompoundStatement(arena, {ast::newAssignmentStatement(arena, a, sum, 0, 1)}, 0, 1);
  ast::Block* block = ast::prepareBlock(arena, nullptr, 0, 1);
  ast::finishBlock(arena, block, {}, statement, registry.get());

  const bodyUses uses = collectBodyUses(block);
  EXPECT_TRUE(uses.nodes.empty());
  EXPECT_EQ(UsesOf(uses), (std::vector<ast::IdentifierUse*>{a, b, c}));
  // From its statement, the same uses come from the nodes.
  const bodyUses fromStatement = collectBodyUses(statement);
  EXPECT_FALSE(fromStatement.nodes.empty());
  EXPECT_EQ(UsesOf(fromStatement), (std::vector<ast::IdentifierUse*>{a, b, c}));
}

}  // namespace
}  // namespace vorn::analyzer
