/*
 * Checks the printed names and families of the enumerations, the rules for replacing children, the
 * searches up the tree, visitor dispatch and the arena's order of destruction. The child list
 * tests build small trees in a fixture's arena, call SetChildren or ReplaceChild, and then look at
 * both the returned code and the links, because a refused change must leave the tree as it was.
 * The search tests first link root block, function, inner block and body, since the answers come
 * from the parent links.
 */
#include "vorn/ast/node.h"

#include <gtest/gtest.h>

#include "vorn/ast/block.h"
#include "vorn/ast/testing_test.h"

namespace vorn::ast {
namespace {

using testing::CodeOf;
using testing::RaisedFailure;

TEST(Enumerations, PrintByTheirTables) {
  struct Case {
    std::string got;
    std::string want;
  };
  // Several of these enumerations are bit sets, printed as the names of their set bits joined by a
  // bar: 6 is 2 + 4 and gives "parameter|variable", 65 is 64 + 1 and gives "read|right". Values
  // without a name print as an empty string, also a negative one; an unnamed bit beside a named
  // one is left out, as in variable kind 12, which is 8 + 4 and prints just "local".
  Case cases[] = {
      {String(static_cast<IdentifierKind>(127)), "constant|parameter|variable|signature|function|procedure|data type"},
      {String(static_cast<IdentifierKind>(6)), "parameter|variable"},
      {String(static_cast<UsageMode>(65)), "read|right"},
      {String(static_cast<UsageMode>(34)), "write|left"},
      {String(static_cast<NodeKind>(20)), "binary operation"},
      {String(static_cast<NodeKind>(53)), "start statement"},
      {String(static_cast<NodeKind>(51)), ""},
      {String(static_cast<NodeKind>(58)), ""},
      {String(static_cast<NodeKind>(-1)), ""},
      {String(static_cast<ArithmeticOperator>(8)), ""},
      {String(LogicalOperator::Not), "not"},
      {String(static_cast<VariableKind>(8)), ""},
      {String(static_cast<VariableKind>(12)), "local"},
      {String(static_cast<ConstantKind>(0)), ""},
      {String(static_cast<FunctionKind>(6)), "local|generic instantiation"},
      {String(static_cast<PayloadKind>(3)), ""},
      {String(OperatorCategory::Contextual), "contextual"},
      {String(LiteralHint::FloatingPoint), "floating-point"},
      {String(static_cast<DataTypeKind>(9)), "system|generic-instantiation"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want);
}

// checkChildren compares these families, so a changed entry changes which replacements a node
// accepts. The two set elements differ, None against TypeExpression, and a number outside the
// enumeration falls back to None.
TEST(Enumerations, EveryKindHasAFamily) {
  EXPECT_EQ(CategoryOf(NodeKind::SetValueElement), NodeCategory::None);
  EXPECT_EQ(CategoryOf(NodeKind::SetRangeElement), NodeCategory::TypeExpression);
  EXPECT_EQ(CategoryOf(NodeKind::CaseElement), NodeCategory::Statement);
  EXPECT_EQ(CategoryOf(NodeKind::BitrecordFieldDeclaration), NodeCategory::Declaration);
  EXPECT_EQ(CategoryOf(static_cast<NodeKind>(99)), NodeCategory::None);
}

class ChildListTest : public ::testing::Test {
 protected:
  // Each call makes a new node, so two literals with the same text are still different children.
  Expression* Literal(const char* text) {
    return newLiteralUse(arena, text, LiteralHint::Integer, LiteralSign::NoSign, 1);
  }
  // GoogleTest makes a new fixture for each test, so nodes last until the end of their test and
  // are not shared between tests.
  NodeArena arena;
};

TEST_F(ChildListTest, CountMismatchNamesBothLengthsAndChangesNothing) {
  auto* left = Literal("1");
  auto* right = Literal("2");
  auto* sum = newArithmeticOperation(arena, ArithmeticOperator::Addition, left, right, 0);
  // Two children against three: the sizes are compared before any entry, so the families of the
  // new literals play no part.
  Error err = sum->SetChildren({Literal("3"), Literal("4"), Literal("5")});
  EXPECT_EQ(CodeOf(err), kChildCountMismatch);
  EXPECT_TRUE(ostel::errors::HasSeverity(err, ostel::errors::Severity::Error));
  EXPECT_TRUE(ostel::errors::FromComponent(err, ostel::errors::Component::Ast));
  EXPECT_NE(err->Text().find("expected 2, got 3"), std::string::npos) << err->Text();
  EXPECT_EQ(sum->Left(), left);
  EXPECT_EQ(left->Parent(), sum);
}

TEST_F(ChildListTest, FamiliesMustMatchPositionByPosition) {
  auto registry = testing::NewRegistry();
  auto* statement = newCompoundStatement(arena, {}, 0, 0);
  auto* condition = Literal("1");
  auto* branch = newIfStatement(arena, condition, nullptr, nullptr, registry.get(), 0, 1);

  // A statement where an expression stands.
  Error err = branch->SetChildren({statement, branch->ThenStatement(), branch->ElseStatement()});
  EXPECT_EQ(CodeOf(err), kIncompatibleChildTypes);
  EXPECT_NE(err->Text().find("CompoundStatement"), std::string::npos) << err->Text();
  EXPECT_EQ(branch->Condition(), condition);
  EXPECT_EQ(condition->Parent(), branch);
  // The refused statement has no parent either, as links move after the whole list has passed.
  EXPECT_EQ(statement->Parent(), nullptr);

  // A declaration where a type expression stands.
  auto* type = arena.Make<DataTypeDeclarationNode>("T");
  // Gives the declaration a present child, so that the field below is compared by family with a
  // type expression instead of failing on the count.
  type->SetTypeExpression(newRecordTypeExpression(arena, {}, false, 0));
  auto* field = arena.Make<RecordFieldDeclaration>("f");
  EXPECT_EQ(CodeOf(type->SetChildren({field})), kIncompatibleChildTypes);

  // A statement where a declaration stands.
  auto* record = newRecordTypeExpression(arena, {arena.Make<RecordFieldDeclaration>("g")}, false, 0);
  EXPECT_EQ(CodeOf(record->SetChildren({statement})), kIncompatibleChildTypes);
}

TEST_F(ChildListTest, AbsentEntriesMatchOnlyAbsentEntries) {
  // The selection is made without a base; its child list still keeps a place for it, as a null
  // first entry.
  auto* selection = newSelectionOperation(arena, SelectionOperator::Index, nullptr,
                                          newIndexPayload(arena, {Literal("1")}, 0), 0);
  auto children = selection->Children();
  // Must hold before the entries are read by index.
  ASSERT_EQ(children.size(), 2u);
  EXPECT_EQ(children[0], nullptr);
  auto* payload = newIndexPayload(arena, {Literal("2")}, 0);
  // Null over null and payload over payload both pass, and CodeOf gives 0 for success.
  EXPECT_EQ(CodeOf(selection->SetChildren({nullptr, payload})), 0);
  EXPECT_EQ(selection->Payload(), payload);
  EXPECT_EQ(payload->Parent(), selection);
  // The first position is still empty, so a present literal there is refused although an
  // expression could stand in it.
  EXPECT_EQ(CodeOf(selection->SetChildren({Literal("3"), payload})), kIncompatibleChildTypes);
}

TEST_F(ChildListTest, ReplaceChildGoesByIdentity) {
  auto* left = Literal("1");
  auto* right = Literal("2");
  auto* sum = newArithmeticOperation(arena, ArithmeticOperator::Addition, left, right, 0);

  // Same text as the left operand but another node: the search compares pointers, so it is not
  // found.
  auto* lookalike = Literal("1");
  Error err = sum->ReplaceChild(lookalike, Literal("9"));
  EXPECT_EQ(CodeOf(err), kUnrecognizedChildNode);
  // The severity is fatal, yet the error is returned like any other and the test goes on.
  EXPECT_TRUE(ostel::errors::HasSeverity(err, ostel::errors::Severity::Fatal));

  auto* replacement = Literal("7");
  ASSERT_EQ(CodeOf(sum->ReplaceChild(left, replacement)), 0);
  EXPECT_EQ(sum->Left(), replacement);
  EXPECT_EQ(replacement->Parent(), sum);
  // The replaced child is detached, not destroyed; the arena still holds it.
  EXPECT_EQ(left->Parent(), nullptr);
}

TEST_F(ChildListTest, FailedReplacementLeavesTheLinks) {
  auto* condition = Literal("1");
  auto* branch = newIfStatement(arena, condition, nullptr, nullptr, nullptr, 0, 1);
  auto* statement = newCompoundStatement(arena, {}, 0, 0);
  // The condition is found, so this passes the identity search and fails in SetChildren, on the
  // family. The swap was made in a copy of the child list, which is why the branch still has its
  // condition.
  EXPECT_EQ(CodeOf(branch->ReplaceChild(condition, statement)), kIncompatibleChildTypes);
  EXPECT_EQ(condition->Parent(), branch);
  EXPECT_EQ(statement->Parent(), nullptr);
  EXPECT_EQ(branch->Condition(), condition);
}

TEST_F(ChildListTest, AChildMovedToAnEarlierPositionKeepsItsLink) {
  auto* first = Literal("1");
  auto* second = Literal("2");
  auto* sum = newArithmeticOperation(arena, ArithmeticOperator::Addition, first, second, 0);
  // Shows why all old links are cleared before new ones are set. Done position by position, the
  // first step would clear `first` and link `second`, and the second step would clear `second`
  // again, leaving it without a parent.
  ASSERT_EQ(CodeOf(sum->SetChildren({second, first})), 0);
  EXPECT_EQ(first->Parent(), sum);
  EXPECT_EQ(second->Parent(), sum);
  EXPECT_EQ(sum->Left(), second);
}

TEST_F(ChildListTest, BlockSearch) {
  auto registry = testing::NewRegistry();
  Block* root = prepareBlock(arena, nullptr, 0, 1);
  finishBlock(arena, root, {}, nullptr, registry.get());
  Block* inner = prepareBlock(arena, root, 1, 2);
  auto* body = newCompoundStatement(arena, {}, 0, 0);
  finishBlock(arena, inner, {}, body, registry.get());
  auto* function = arena.Make<FunctionDeclaration>("f");
  // Together with SetBlock below this completes the chain from body to inner block, function and
  // root block, which the searches climb.
  ASSERT_EQ(CodeOf(root->AppendDeclarations({function})), 0);
  function->SetBlock(arena, inner);
  // The search starts above the inner block and passes over the function, which is not a block.
  EXPECT_EQ(inner->CurrentBlock(), root);
  EXPECT_EQ(root->CurrentBlock(), nullptr);
  EXPECT_EQ(body->CurrentBlock(), inner);
  EXPECT_EQ(searchBlock(body, BlockSearchMode::RootBlock), root);
  EXPECT_EQ(body->Depth(), 1);
  EXPECT_EQ(Literal("1")->CurrentBlock(), nullptr);
  // The value 5 is no mode of the search, so the walk climbs past both blocks and finds nothing.
  EXPECT_EQ(searchBlock(body, static_cast<BlockSearchMode>(5)), nullptr);

  // Scope owners: a block answers itself; a compound statement below a block gets its own scope
  // on the first request; a detached node finds none.
  EXPECT_EQ(searchScopeOwner(inner), static_cast<ScopeOwner*>(inner));
  EXPECT_EQ(AsScopeOwner(body), static_cast<ScopeOwner*>(body));
  EXPECT_EQ(searchScopeOwner(body), static_cast<ScopeOwner*>(body));
  // Guards the next line, which reads through the pointer.
  ASSERT_NE(body->DeclarationScope(), nullptr);
  EXPECT_EQ(body->DeclarationScope()->Parent(), inner->DeclarationScope());
  auto* detached = newCompoundStatement(arena, {}, 0, 0);
  EXPECT_EQ(searchScopeOwner(detached), nullptr);
  EXPECT_EQ(detached->DeclarationScope(), nullptr);
  EXPECT_EQ(searchScopeOwner(Literal("1")), nullptr);
  EXPECT_EQ(RegistryOf(body), registry.get());
}

TEST_F(ChildListTest, RegistryFollowsAMoveToAnotherUnit) {
  auto first = testing::NewRegistry();
  auto second = testing::NewRegistry();
  Block* rootA = prepareBlock(arena, nullptr, 0, 1);
  finishBlock(arena, rootA, {}, nullptr, first.get());
  Block* rootB = prepareBlock(arena, nullptr, 0, 2);
  finishBlock(arena, rootB, {}, nullptr, second.get());
  Block* inner = prepareBlock(arena, rootA, 1, 3);
  auto* body = newCompoundStatement(arena, {}, 0, 0);
  finishBlock(arena, inner, {}, body, first.get());
  auto* function = arena.Make<FunctionDeclaration>("f");
  ASSERT_EQ(CodeOf(rootA->AppendDeclarations({function})), 0);
  function->SetBlock(arena, inner);
  auto* literal = Literal("1");
  // Sets the parent link without entering the literal in the body's child list; the link is enough
  // for a search that goes upward.
  Adopt(body, literal);
  // Asked twice in one unit, then again once the function has moved to the other unit: the
  // answer follows the move and does not come from the first unit's earlier answer.
  EXPECT_EQ(RegistryOf(literal), first.get());
  EXPECT_EQ(RegistryOf(body), first.get());
  // The function's link alone is changed, yet the answers for the literal and the body below it
  // must change too.
  function->SetParent(rootB);
  EXPECT_EQ(RegistryOf(literal), second.get());
  EXPECT_EQ(RegistryOf(body), second.get());
  // Without a parent the function is cut off from both root blocks, so no registry can be reached.
  function->SetParent(nullptr);
  EXPECT_EQ(RegistryOf(literal), nullptr);
}

TEST(Visitor, AcceptCallsTheSlotOfTheKind) {
  NodeArena arena;
  testing::RecordingVisitor visitor;
  auto* literal = newLiteralUse(arena, "1", LiteralHint::Integer, LiteralSign::NoSign, 0);
  auto* constant = newConstantDeclaration(arena, "c", literal, ConstantKind::Local, 0);
  auto* parameter = arena.Make<ParameterDeclaration>("p");
  auto* function = arena.Make<FunctionDeclaration>("f");
  std::vector<Node*> nodes = {
      literal,
      constant,
      constant->View(arena),
      parameter,
      function,
      function->View(arena),
      newAllocationExpression(arena, literal, nullptr, nullptr, false, 0),
      newScheduleStatement(arena, newIdentifierUse(arena, "t", IdentifierKind::Procedure, UsageMode::Execute, {},
                                                   LiteralSign::NoSign, 0),
                           0, 0),
  };
  for (Node* node : nodes) node->Accept(visitor);
  // Eight nodes are visited but seven records are expected: the parameter leaves none. The
  // constant's view is recorded under the constant's own kind, while the function's view is
  // recorded as a signature.
  std::vector<NodeKind> want = {NodeKind::LiteralUse,          NodeKind::ConstantDeclaration,
                                NodeKind::ConstantDeclaration, NodeKind::FunctionDeclaration,
                                NodeKind::SignatureDeclaration, NodeKind::AllocationExpression,
                                NodeKind::ScheduleStatement};
  EXPECT_EQ(visitor.visited, want);
}

// The arena ends every object it made, the last made first, across the chunks its finalizers
// are kept in: an empty arena, one short of a chunk, a full chunk, one more and over two chunks.
TEST(Arena, EndsEveryObjectLastFirst) {
  // The destructor writes the id down, which makes the type need a finalizer and shows the order
  // in which objects end.
  struct recorded {
    int id;
    std::vector<int>* ended;
    ~recorded() { ended->push_back(id); }
  };
  const int chunk = static_cast<int>(NodeArena::kFinalizerChunk);
  for (int count : {0, chunk - 1, chunk, chunk + 1, 2 * chunk + 808}) {
    // Must outlive the arena, whose end writes into it; hence the inner scope, which destroys the
    // arena before the list is checked.
    std::vector<int> ended;
    {
      NodeArena arena;
      for (int i = 0; i < count; ++i) {
        arena.Make<int>(i);  // trivially destructible: no finalizer
        arena.Make<recorded>(i, &ended);
      }
      // Both kinds of object count, with or without a finalizer, so each round adds two.
      EXPECT_EQ(arena.Count(), static_cast<std::size_t>(2 * count));
    }
    // Checks the size first, so that the loop stays within the list; an object ended twice or left
    // out would show here.
    ASSERT_EQ(ended.size(), static_cast<std::size_t>(count)) << count;
    // With three objects, for example, the ids would have to be 2, 1, 0.
    for (int i = 0; i < count; ++i) ASSERT_EQ(ended[i], count - 1 - i) << count;
  }
}

}  // namespace
}  // namespace vorn::ast
