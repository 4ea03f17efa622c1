/*
 * Builds statement nodes by hand and checks the contract they share as tree nodes: which children
 * they list and in what order, how a child list is written back, and what a refused change leaves
 * behind. Children() yields a flat list whose length depends on the optional parts present, and
 * SetChildren expects a list of that same shape. ReplaceChild swaps one entry, links the new node
 * to the statement and clears the old node's parent. The factories fill many absent parts with
 * placeholders, so several tests pass null on purpose and look at what was put in its place.
 * Errors are compared as codes, with 0 for success.
 */
#include "vorn/ast/statements.h"

#include <gtest/gtest.h>

#include "vorn/ast/testing_test.h"

namespace vorn::ast {
namespace {

using testing::CodeOf;
using testing::RaisedFailure;

// Supplies the type registry, the arena that nodes are made in, and short builders for common
// nodes. Google Test constructs a new fixture for each test, so no node or type carries over from
// one test to another.
class StatementTest : public ::testing::Test {
 protected:
  StatementTest() : registry(testing::NewRegistry()) {}

  // The default index suits tests that don't look at token positions.
  Expression* Number(const char* text, std::int64_t index = 0) {
    return newLiteralUse(arena, text, LiteralHint::Integer, LiteralSign::NoSign, index);
  }
  // The use is marked as a plain read, which tells it apart from the loop placeholders with their
  // Write or Right modes.
  IdentifierUse* Name(const char* name) {
    return newIdentifierUse(arena, name, IdentifierKind::Variable, UsageMode::Read, {}, LiteralSign::NoSign, 0);
  }
  // A compound without statements, covering the single token at index. As an else part it counts
  // as no else clause.
  Statement* Empty(std::int64_t index = 0) { return newCompoundStatement(arena, {}, index, index + 1); }
  // Reduces statements to their first token index, so that a merged order can be compared as plain
  // numbers.
  std::vector<std::int64_t> Indexes(const std::vector<Statement*>& statements) {
    std::vector<std::int64_t> out;
    for (auto* s : statements) out.push_back(s->Index());
    return out;
  }

  // Declared before the arena, so it is destroyed after it: members are destroyed in reverse order
  // of declaration.
  std::unique_ptr<testing::ts::TypeRegistry> registry;
  NodeArena arena;
};

// An assignment lists two children by itself, three with a default expression and four with a
// failure handler. A buffer expression never adds to the count.
TEST_F(StatementTest, AssignmentChildrenFollowItsClause) {
  auto* fresh = newAssignmentStatement(arena, Name("a"), Number("1"), 3, 5);
  EXPECT_EQ(fresh->Children().size(), 2u);
  EXPECT_EQ(fresh->Index(), 3);
  // The second index is the token after the statement, so 3 and 5 cover tokens 3 and 4.
  EXPECT_EQ(fresh->IndexPair(), (IndexPair{3, 5}));
  EXPECT_EQ(fresh->String(), "assignment");

  auto* withDefault = newAssignmentStatement(arena, Name("a"), Number("1"), 0, 1);
  auto* fallback = Number("0");
  withDefault->SetConsumption(ConsumptionKind::ConsumptionUse, fallback);
  ASSERT_EQ(withDefault->Children().size(), 3u);
  EXPECT_EQ(withDefault->Children()[2], fallback);

  auto* leave = newAssignmentStatement(arena, Name("a"), Number("1"), 0, 1);
  // A missing default leaves no null slot in the list; the count stays at two.
  leave->SetConsumption(ConsumptionKind::ConsumptionLeave, nullptr);
  EXPECT_EQ(leave->Children().size(), 2u);

  auto* handled = newAssignmentStatement(arena, Name("a"), Number("1"), 0, 1);
  auto* binding = Name("e");
  auto* handler = Empty();
  handled->SetOnFailHandler(binding, handler);
  auto children = handled->Children();
  ASSERT_EQ(children.size(), 4u);
  EXPECT_EQ(children[2], binding);
  EXPECT_EQ(children[3], handler);
  auto* newHandler = Empty();
  // The new list must have the shape Children() returned: target, value, binding, handler. The
  // binding is passed again so that only the handler changes.
  ASSERT_EQ(CodeOf(handled->SetChildren({children[0], children[1], binding, newHandler})), 0);
  EXPECT_EQ(handled->HandlerStatement(), newHandler);

  auto* scheduled = newAssignmentStatement(arena, Name("s"), Name("g"), 0, 1);
  auto* buffer = Number("8");
  // The buffer gets the statement as its parent but stays out of the child list. That is why two
  // nodes are enough for SetChildren below, and why the buffer survives that call.
  scheduled->SetScheduleBound(buffer);
  EXPECT_EQ(buffer->Parent(), scheduled);
  EXPECT_EQ(scheduled->Children().size(), 2u);
  EXPECT_EQ(CodeOf(scheduled->SetChildren({Name("t"), Name("h")})), 0);
  EXPECT_EQ(scheduled->BufferExpression(), buffer);
  // Having the statement as parent is not enough for ReplaceChild; the node must be one of the
  // listed children.
  EXPECT_EQ(CodeOf(scheduled->ReplaceChild(buffer, Number("9"))), kUnrecognizedChildNode);
}

TEST_F(StatementTest, AssignmentReplacesOneChildWhereItStands) {
  auto* target = Name("a");
  auto* value = Number("1");
  auto* fallback = Number("0");
  auto* withDefault = newAssignmentStatement(arena, target, value, 0, 1);
  withDefault->SetConsumption(ConsumptionKind::ConsumptionUse, fallback);
  auto* otherTarget = Name("b");
  auto* otherValue = Number("2");
  auto* otherFallback = Number("3");
  ASSERT_EQ(CodeOf(withDefault->ReplaceChild(target, otherTarget)), 0);
  ASSERT_EQ(CodeOf(withDefault->ReplaceChild(value, otherValue)), 0);
  ASSERT_EQ(CodeOf(withDefault->ReplaceChild(fallback, otherFallback)), 0);
  EXPECT_EQ(withDefault->Children(), (std::vector<Node*>{otherTarget, otherValue, otherFallback}));
  for (Node* child : withDefault->Children()) EXPECT_EQ(child->Parent(), withDefault);
  // Nodes that were swapped out no longer point at the statement.
  for (Node* gone : std::vector<Node*>{target, value, fallback}) EXPECT_EQ(gone->Parent(), nullptr);
  // A statement for a value is refused and changes nothing; a node that is no child is unknown.
  EXPECT_EQ(CodeOf(withDefault->ReplaceChild(otherValue, Empty())), kIncompatibleChildTypes);
  // Null is refused like a node of the wrong type; it doesn't clear the slot.
  EXPECT_EQ(CodeOf(withDefault->ReplaceChild(otherValue, nullptr)), kIncompatibleChildTypes);
  EXPECT_EQ(otherValue->Parent(), withDefault);
  // The old value was replaced by otherValue above, so it is now unknown to the statement.
  EXPECT_EQ(CodeOf(withDefault->ReplaceChild(value, Number("4"))), kUnrecognizedChildNode);
  EXPECT_EQ(withDefault->Children(), (std::vector<Node*>{otherTarget, otherValue, otherFallback}));

  // The handler's parts are replaced too, and the value keeps the handler linked.
  auto* handled = newAssignmentStatement(arena, Name("a"), Number("1"), 0, 1);
  auto* binding = Name("e");
  handled->SetOnFailHandler(binding, Empty());
  auto* handler = Empty();
  ASSERT_EQ(CodeOf(handled->ReplaceChild(handled->HandlerStatement(), handler)), 0);
  EXPECT_EQ(handled->HandlerStatement(), handler);
  auto* replaced = Number("5");
  ASSERT_EQ(CodeOf(handled->ReplaceChild(handled->Expression(), replaced)), 0);
  EXPECT_EQ(handled->Children(), (std::vector<Node*>{handled->Identifier(), replaced, binding, handler}));
  for (Node* child : handled->Children()) EXPECT_EQ(child->Parent(), handled);
}

TEST_F(StatementTest, SimpleStatements) {
  auto* call = newCallStatement(arena, Name("f"), 0, 1);
  // A call without a handler has one child, its function. A list of two is refused before anything
  // is written, so the function is still f.
  EXPECT_EQ(CodeOf(call->SetChildren({Name("g"), Name("h")})), kChildCountMismatch);
  EXPECT_EQ(call->Function()->IdentifierName(), "f");

  // An empty target name means the innermost loop. Without a guard there is no child, so the empty
  // list is the matching one for SetChildren.
  auto* leave = newLeaveStatement(arena, "", 0, nullptr, 0, 1);
  EXPECT_TRUE(leave->Children().empty());
  EXPECT_EQ(CodeOf(leave->SetChildren({})), 0);
  auto* guarded = newNextStatement(arena, "outer", 4, Number("1"), 0, 1);
  auto* guard = Number("2");
  // The guard is the only child; the loop name and its index are plain data, not nodes.
  ASSERT_EQ(CodeOf(guarded->SetChildren({guard})), 0);
  EXPECT_EQ(guarded->When(), guard);

  auto* owner = Name("main");
  auto* deferred = newDeferStatement(arena, Empty(), owner, false, 0, 1);
  EXPECT_EQ(deferred->Children().size(), 1u);
  // Like the buffer of an assignment, the until name is parented to the statement but is no child,
  // so ReplaceChild doesn't know it.
  EXPECT_EQ(owner->Parent(), deferred);
  EXPECT_EQ(CodeOf(deferred->ReplaceChild(owner, Name("x"))), kUnrecognizedChildNode);
  EXPECT_EQ(deferred->String(), "defer");
  EXPECT_EQ(newDisposeStatement(arena, Name("p"), 0, 1)->String(), "dispose");
  // The emit statement has no String of its own, so this text comes from the base class.
  EXPECT_EQ(newEmitStatement(arena, Name("p"), 0, 1)->String(), "emit statement");

  std::vector<SharedLockLink> chain = {{1, true}};
  call->SetSharedLockChain(chain);
  // An empty chain must still overwrite an earlier one. SetSharedLockChain skips the store only
  // when the chain is empty and no shared part exists yet; testing for emptiness alone would keep
  // the link set above.
  call->SetSharedLockChain({});
  EXPECT_TRUE(call->SharedLockChain().empty());
  // A call needs its function: null raises a failure here, whereas the branch and loop factories
  // put in placeholders.
  EXPECT_EQ(RaisedFailure([&] { newCallStatement(arena, nullptr, 0, 1); }), -1);
}

TEST_F(StatementTest, BranchesGetPlaceholders) {
  // The missing condition becomes a bool literal false at token 7, and the missing else part an
  // empty compound over the statement's own range, 7 to 9.
  auto* bare = newIfStatement(arena, nullptr, Empty(), nullptr, registry.get(), 7, 9);
  EXPECT_FALSE(bare->HasElseClause());
  ASSERT_EQ(bare->ElseStatement()->Kind(), NodeKind::CompoundStatement);
  EXPECT_EQ(bare->ElseStatement()->IndexPair(), (IndexPair{7, 9}));
  EXPECT_EQ(bare->ElseStatement()->Parent(), bare);
  ASSERT_EQ(bare->Condition()->Kind(), NodeKind::LiteralUse);
  auto* condition = static_cast<LiteralUse*>(bare->Condition());
  EXPECT_EQ(ValueString(condition->Value()), "false");
  EXPECT_EQ(condition->DataType()->String(), "bool");
  EXPECT_EQ(condition->Index(), 7);

  // An empty else part passed in explicitly looks the same as the placeholder, so it counts as no
  // else clause too.
  EXPECT_FALSE(newIfStatement(arena, Number("1"), Empty(), Empty(), registry.get(), 0, 1)->HasElseClause());
  // The check looks one level deep: this compound holds one statement, so it counts, although that
  // statement is itself empty.
  auto* body = newCompoundStatement(arena, {Empty()}, 0, 1);
  EXPECT_TRUE(newIfStatement(arena, Number("1"), Empty(), body, registry.get(), 0, 1)->HasElseClause());
  EXPECT_TRUE(newIfStatement(arena, Number("1"), Empty(), newLeaveStatement(arena, "", 0, nullptr, 0, 1),
                             registry.get(), 0, 1)
                  ->HasElseClause());

  auto* loop = newWhileStatement(arena, nullptr, nullptr, registry.get(), 0, 1);
  EXPECT_EQ(loop->Children()[0]->Kind(), NodeKind::LiteralUse);
  // A repeat loop lists its body before its condition, the reverse of a while loop.
  auto* repeat = newRepeatStatement(arena, Empty(), nullptr, registry.get(), 0, 1);
  EXPECT_EQ(repeat->Children()[0]->Kind(), NodeKind::CompoundStatement);
  EXPECT_EQ(repeat->Children()[1]->Kind(), NodeKind::LiteralUse);

  auto* count = newForStatement(arena, nullptr, nullptr, nullptr, ForDirection::ForDirectionDownto, nullptr,
                                registry.get(), 0, 1);
  ASSERT_EQ(count->ControlVariable()->Kind(), NodeKind::IdentifierUse);
  EXPECT_EQ(count->ControlVariable()->IdentifierName(), "");
  // The placeholder variable is marked as written, since the loop assigns to it.
  EXPECT_EQ(count->ControlVariable()->UsageMode(), UsageMode::Write | UsageMode::Left);
  EXPECT_EQ(count->Direction(), ForDirection::ForDirectionDownto);
  // Absent bounds get an int32 type, unlike the bool of an absent condition.
  EXPECT_EQ(count->InitialExpression()->DataType()->String(), "int32");
}

TEST_F(StatementTest, ForReplacesABoundWhereItStands) {
  auto* variable = Name("i");
  auto* first = Number("1");
  auto* last = Number("9");
  auto* body = Empty();
  auto* loop = newForStatement(arena, variable, first, last, ForDirection::ForDirectionTo, body, registry.get(), 0, 1);
  auto* lower = Number("2");
  auto* upper = Number("8");
  // The final bound goes first, so a swap at position 2 is checked before the one at position 1.
  ASSERT_EQ(CodeOf(loop->ReplaceChild(last, upper)), 0);
  ASSERT_EQ(CodeOf(loop->ReplaceChild(first, lower)), 0);
  EXPECT_EQ(loop->Children(), (std::vector<Node*>{variable, lower, upper, body}));
  for (Node* child : loop->Children()) EXPECT_EQ(child->Parent(), loop);
  for (Node* gone : std::vector<Node*>{first, last}) EXPECT_EQ(gone->Parent(), nullptr);
  // A statement for a bound is refused and changes nothing; a node that is no child is unknown;
  // the variable and the body are still replaced.
  EXPECT_EQ(CodeOf(loop->ReplaceChild(upper, Empty())), kIncompatibleChildTypes);
  EXPECT_EQ(CodeOf(loop->ReplaceChild(lower, nullptr)), kIncompatibleChildTypes);
  EXPECT_EQ(upper->Parent(), loop);
  EXPECT_EQ(CodeOf(loop->ReplaceChild(first, Number("3"))), kUnrecognizedChildNode);
  auto* otherVariable = Name("j");
  auto* otherBody = Empty();
  ASSERT_EQ(CodeOf(loop->ReplaceChild(variable, otherVariable)), 0);
  ASSERT_EQ(CodeOf(loop->ReplaceChild(body, otherBody)), 0);
  EXPECT_EQ(loop->Children(), (std::vector<Node*>{otherVariable, lower, upper, otherBody}));
  for (Node* child : loop->Children()) EXPECT_EQ(child->Parent(), loop);
}

TEST_F(StatementTest, CasesAndTheirLabels) {
  auto* one = Number("1");
  auto* three = Number("3");
  auto* five = Number("5");
  auto* statement = Empty();
  // The first label is a single value with a null High, the second the range 3..5. The null High
  // is skipped in the child list, which leaves 1, 3, 5 and the statement.
  auto* element = newCaseElement(arena, {{one}, {three, five}}, statement, registry.get(), 0, 1);
  EXPECT_EQ(element->Children(), (std::vector<Node*>{one, three, five, statement}));
  // Labels() returns a copy, so this snapshot must not see the bounds recorded next; callers have
  // to ask again.
  auto before = element->Labels();
  element->SetLabelBounds(1, 3, 5);
  EXPECT_FALSE(before[1].BoundsKnown);
  auto after = element->Labels();
  EXPECT_TRUE(after[1].BoundsKnown);
  EXPECT_EQ(after[1].HighValue, 5);
  // With two labels the valid positions are 0 and 1, so 2 raises a failure.
  EXPECT_EQ(RaisedFailure([&] { element->SetLabelBounds(2, 0, 0); }), -1);

  auto* low = Number("4");
  auto* high = Number("6");
  // The flat list is dealt out by the labels' existing shape: one node for the single value, two
  // for the range, and the last for the statement.
  ASSERT_EQ(CodeOf(element->SetChildren({one, low, high, statement})), 0);
  EXPECT_EQ(element->Labels()[1].Low, low);
  EXPECT_EQ(element->Labels()[1].High, high);

  // One child replaced where it stands, whichever position it holds; a statement for a bound is
  // refused and changes nothing.
  auto* lower = Number("2");
  ASSERT_EQ(CodeOf(element->ReplaceChild(one, lower)), 0);
  auto* upper = Number("7");
  ASSERT_EQ(CodeOf(element->ReplaceChild(high, upper)), 0);
  auto* body = Empty();
  ASSERT_EQ(CodeOf(element->ReplaceChild(statement, body)), 0);
  EXPECT_EQ(element->Children(), (std::vector<Node*>{lower, low, upper, body}));
  for (Node* child : element->Children()) EXPECT_EQ(child->Parent(), element);
  for (Node* gone : std::vector<Node*>{one, high, statement}) EXPECT_EQ(gone->Parent(), nullptr);
  EXPECT_EQ(CodeOf(element->ReplaceChild(low, Empty())), kIncompatibleChildTypes);
  EXPECT_EQ(low->Parent(), element);
  EXPECT_EQ(CodeOf(element->ReplaceChild(one, Number("8"))), kUnrecognizedChildNode);
  EXPECT_EQ(element->Children(), (std::vector<Node*>{lower, low, upper, body}));

  // Without labels the element gets one placeholder label with no High, and the null statement is
  // filled in as well, which makes two children.
  auto* unlabeled = newCaseElement(arena, {}, nullptr, registry.get(), 0, 1);
  ASSERT_EQ(unlabeled->Labels().size(), 1u);
  EXPECT_EQ(unlabeled->Labels()[0].High, nullptr);
  EXPECT_EQ(unlabeled->Children().size(), 2u);

  auto* second = newCaseElement(arena, {{Number("2")}}, Empty(), registry.get(), 0, 1);
  auto* selection = newCaseStatement(arena, nullptr, {element, second}, nullptr, registry.get(), 0, 1);
  auto children = selection->Children();
  // Selector, two elements and else part make four. The placeholder else part is listed even
  // though HasElseClause() is false.
  ASSERT_EQ(children.size(), 4u);
  EXPECT_FALSE(selection->HasElseClause());
  // Elements may change places, and the element list follows the order given.
  ASSERT_EQ(CodeOf(selection->SetChildren({children[0], second, element, children[3]})), 0);
  EXPECT_EQ(selection->Elements(), (std::vector<CaseElement*>{second, element}));
}

TEST_F(StatementTest, ForInLoops) {
  auto* loop = newForInStatement(arena, nullptr, nullptr, nullptr, 0, 1);
  EXPECT_EQ(loop->Children().size(), 3u);
  // The cast relies on the placeholder container being an identifier use; it is marked as a value
  // that is read.
  EXPECT_EQ(static_cast<IdentifierUse*>(loop->Container())->UsageMode(), UsageMode::Read | UsageMode::Right);
  auto* binding = Name("e");
  // Setting the handler also sets the consumption kind, and the binding and handler follow the
  // three fixed children.
  loop->SetOnFailHandler(binding, Empty());
  auto children = loop->Children();
  ASSERT_EQ(children.size(), 5u);
  EXPECT_EQ(children[3], binding);
  EXPECT_EQ(loop->Consumption(), ConsumptionKind::ConsumptionHandler);
  // The named loop is the same object seen through its base class, so a name set here shows on the
  // loop itself.
  NamedLoop* named = AsNamedLoop(loop);
  ASSERT_NE(named, nullptr);
  EXPECT_EQ(named->Name(), "");
  named->SetName("outer", 3);
  EXPECT_EQ(loop->Name(), "outer");
  EXPECT_EQ(AsNamedLoop(Empty()), nullptr);
}

TEST_F(StatementTest, CompoundStatements) {
  auto* empty = newCompoundStatement(arena, {}, 0, 1);
  EXPECT_TRUE(empty->Children().empty());
  EXPECT_EQ(CodeOf(empty->SetChildren({})), 0);

  auto* s1 = Empty(1);
  auto* s2 = Empty(2);
  auto* concurrent = newCompoundStatement(arena, {s1, s2}, 0, 1);
  concurrent->SetConcurrent();
  auto* binding = Name("e");
  auto* handler = Empty(3);
  concurrent->SetFailConsumption(ConsumptionKind::ConsumptionHandler, binding, handler);
  EXPECT_EQ(concurrent->Children(), (std::vector<Node*>{s1, s2, binding, handler}));
  auto* s3 = Empty(4);
  auto* handler2 = Empty(5);
  // With a handler set, the last two nodes are the binding and the handler, and those before them
  // become the statements.
  ASSERT_EQ(CodeOf(concurrent->SetChildren({s3, s1, binding, handler2})), 0);
  EXPECT_EQ(concurrent->Statements(), (std::vector<Statement*>{s3, s1}));
  EXPECT_EQ(concurrent->FailHandler(), handler2);
  // Changing to a kind without a handler drops both handler nodes from the child list.
  concurrent->SetFailConsumption(ConsumptionKind::ConsumptionContinue, nullptr, nullptr);
  EXPECT_EQ(concurrent->Children().size(), 2u);

  auto* merged = newCompoundStatement(arena, {Empty(10), Empty(30)}, 0, 1);
  auto* given = Empty(10);
  // Merging 5, 10, 40 into 10, 30 gives 5, 10, 10, 30, 40. The existing 10 wins the tie, so the
  // given one lands at position 2.
  merged->InsertStatementsInSourceOrder({Empty(5), given, Empty(40)});
  EXPECT_EQ(Indexes(merged->Statements()), (std::vector<std::int64_t>{5, 10, 10, 30, 40}));
  EXPECT_EQ(merged->Statements()[2], given);
  EXPECT_EQ(given->Parent(), merged);

  auto* c = Empty(3);
  auto* prepended = newCompoundStatement(arena, {c}, 0, 1);
  auto* a = Empty(1);
  auto* b = Empty(2);
  // The group keeps its own order in front of c; it isn't reversed by being inserted one at a
  // time.
  prepended->PrependStatements({a, b});
  EXPECT_EQ(prepended->Statements(), (std::vector<Statement*>{a, b, c}));
  EXPECT_EQ(a->Parent(), prepended);

  auto* variable = arena.Make<VariableDeclaration>("v");
  // No block encloses this compound, so it has no scope yet; the declaration waits in the pending
  // list without a parent.
  prepended->AdoptDeclarations({variable});
  EXPECT_EQ(variable->Parent(), nullptr);
  EXPECT_EQ(prepended->PendingDeclarations_.size(), 1u);
  EXPECT_EQ(searchScopeOwner(a), nullptr);
}

TEST_F(StatementTest, SelectAndSchedule) {
  std::vector<SelectArm> arms = {{Name("x"), Name("s1"), Empty()}, {Name("y"), Name("s2"), Empty()}};
  // Two arms of three nodes each, the timeout expression and its body make eight. The null timeout
  // body is replaced by an empty compound over 4 to 8.
  auto* select = newSelectStatement(arena, arms, Number("100"), nullptr, 4, 8);
  ASSERT_EQ(select->Children().size(), 8u);
  ASSERT_NE(select->TimeoutBody(), nullptr);
  EXPECT_EQ(select->TimeoutBody()->IndexPair(), (IndexPair{4, 8}));
  EXPECT_EQ(select->TimeoutBody()->Parent(), select);
  select->SetOnFailHandler(Name("e"), Empty());
  auto children = select->Children();
  ASSERT_EQ(children.size(), 10u);
  // Arms() returns a reference to the statement's own list, so this view must show what
  // SetChildren writes later.
  auto& armsView = select->Arms();
  auto* body = Empty();
  // Position 2 is the body of the first arm, after its binding and stream.
  children[2] = body;
  ASSERT_EQ(CodeOf(select->SetChildren(children)), 0);
  EXPECT_EQ(armsView[0].Body, body);

  auto* start = newScheduleStatement(arena, Name("task"), 0, 1);
  EXPECT_EQ(start->Children().size(), 1u);
  // The target is optional and becomes a child only once it is set.
  start->SetInto(Name("target"));
  EXPECT_EQ(start->Children().size(), 2u);
  EXPECT_EQ(start->String(), "start statement");
}

}  // namespace
}  // namespace vorn::ast
