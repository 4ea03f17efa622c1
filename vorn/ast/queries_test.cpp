/*
 * Checks the questions asked of an expression tree and of a node's place in a unit: the storage
 * path an expression walks, the variable a destination names, and the function and loop around a
 * statement. The first tests work on loose nodes from one arena. The later ones hang nodes into a
 * small unit with nested functions, because name lookup needs parents and scopes to climb through.
 * The last two tests ask once, change a declaration, symbol or node, and ask again, comparing the
 * second answer with one worked out afresh.
 */
#include "vorn/ast/queries.h"

#include <gtest/gtest.h>

#include <functional>

#include "ostel/typesystem/structure.h"
#include "vorn/ast/block.h"
#include "vorn/ast/scope.h"
#include "vorn/ast/testing_test.h"

namespace vorn::ast {
namespace {

namespace ts = ostel::typesystem;
using ostel::errors::Component;
using testing::CodeOf;

// The smallest field descriptor that can serve as a bitrecord leaf: one bit at offset 0, of
// unknown type. An access path holds its address, not a copy, so an instance has to outlive the
// nodes that are asked about it.
class TestBitrecordField final : public ts::BitrecordField {
 public:
  ts::BitrecordFieldAccessMode AccessMode() const override { return {}; }
  std::int64_t BitOffset() const override { return 0; }
  std::int64_t BitWidth() const override { return 1; }
  const TypeDescriptor* DataType() const override { return ts::UnknownType(); }
  std::string FieldName() const override { return "flag"; }
  std::int64_t Order() const override { return 0; }
};

// Builders for single nodes. What they return has no place in a unit yet, so tests that need a
// name resolved must first hang the node below a body.
class QueryTest : public ::testing::Test {
 protected:
  QueryTest() : registry(testing::NewRegistry()) {}

  IdentifierUse* Use(const char* name, IdentifierKind kind = IdentifierKind::Variable) {
    return newIdentifierUse(arena, name, kind, UsageMode::Write, {}, LiteralSign::NoSign, 0);
  }
  Expression* Number() { return newLiteralUse(arena, "1", LiteralHint::Integer, LiteralSign::NoSign, 0); }
  // Builds operand.name with its field path already resolved to a single int32 field, whatever the
  // operand's own type is. The resolved path matters: a selection that has only the name is
  // refused by the path walk.
  Expression* Field(Expression* operand, const char* name) {
    auto* payload = newFieldPayload(arena, name, 0);
    payload->SetFieldPath({ts::NewStructureField(registry->Arena(), name, registry->BuiltInDataType("int32"))});
    return newSelectionOperation(arena, SelectionOperator::Field, operand, payload, 0);
  }
  Expression* Index(Expression* operand, Expression* index) {
    return newSelectionOperation(arena, SelectionOperator::Index, operand, newIndexPayload(arena, {index}, 0), 0);
  }
  // The bound expressions are both the literal 1 while the resolved bounds are 2 and 5, so a test
  // can tell which of the two a query reads.
  Expression* Slice(Expression* operand) {
    auto* range = newRangePayload(arena, Number(), Number(), 0);
    range->SetResolvedBounds(2, 5);
    return newSelectionOperation(arena, SelectionOperator::Slice, operand, range, 0);
  }
  Expression* Memory(MemoryOperator op, Expression* operand) { return newMemoryOperation(arena, op, operand, 0); }

  // Reduces a path to the kinds of its steps in order, so that its shape can be compared in one
  // assertion.
  static std::vector<AccessPathStepKind> Kinds(const ExpressionAccessPath& path) {
    std::vector<AccessPathStepKind> out;
    for (const auto& step : path.Steps) out.push_back(step.Kind);
    return out;
  }

  // Declared before the arena and therefore destroyed after it, since nodes in the arena point at
  // types and fields that belong to this registry.
  std::unique_ptr<ts::TypeRegistry> registry;
  NodeArena arena;
};

using K = AccessPathStepKind;

// The tree for a.b[i].c has the selection of c outermost and a innermost, while the path must read
// the other way round: Field b, Index i, Field c.
TEST_F(QueryTest, AccessPathsListTheirStepsBaseFirst) {
  IdentifierUse* a = Use("a");
  Expression* i = Number();
  Expression* abic = Field(Index(Field(a, "b"), i), "c");
  auto [path, ok] = CollectExpressionAccessPath(abic);
  // The steps are read by position below, so a refused path has to end the test here.
  ASSERT_TRUE(ok);
  EXPECT_EQ(path.Base, a);
  EXPECT_EQ(Kinds(path), (std::vector<K>{K::Field, K::Index, K::Field}));
  EXPECT_EQ(path.Steps[0].FieldPath.front()->FieldName(), "b");
  EXPECT_EQ(path.Steps[1].IndexExpressions, std::vector<Expression*>{i});
  EXPECT_EQ(path.Steps[2].FieldPath.front()->FieldName(), "c");
  // One index step between field steps still leads to a root, here a; the refused shapes of the
  // next test mark the limits.
  EXPECT_EQ(IndexedFieldPlaceRoot(abic), std::make_pair(a, true));

  // (p.q)^: the dereference comes last and the root is p; p^.q: the root is the dereference.
  IdentifierUse* p = Use("p");
  auto [derefPath, derefOk] = CollectExpressionAccessPath(Memory(MemoryOperator::Dereference, Field(p, "q")));
  ASSERT_TRUE(derefOk);
  EXPECT_EQ(derefPath.Base, p);
  EXPECT_EQ(Kinds(derefPath), (std::vector<K>{K::Field, K::Dereference}));
  // Kept in a variable because the base is compared by node identity with the dereference itself.
  Expression* dereferenced = Memory(MemoryOperator::Dereference, Use("p"));
  auto [throughPath, throughOk] = CollectExpressionAccessPath(Field(dereferenced, "q"));
  ASSERT_TRUE(throughOk);
  EXPECT_EQ(throughPath.Base, dereferenced);
  EXPECT_EQ(Kinds(throughPath), std::vector<K>{K::Field});

  auto [slicePath, sliceOk] = CollectExpressionAccessPath(Slice(Use("s")));
  ASSERT_TRUE(sliceOk);
  EXPECT_EQ(slicePath.Steps[0].Kind, K::Slice);
  EXPECT_EQ(slicePath.Steps[0].SliceLowerBound, 2);
  EXPECT_EQ(slicePath.Steps[0].SliceUpperBound, 5);
  // A slice step carries both bound expressions beside the two resolved numbers.
  EXPECT_EQ(slicePath.Steps[0].IndexExpressions.size(), 2u);

  // Shapes that are no storage path.
  EXPECT_FALSE(CollectExpressionAccessPath(Number()).second);
  // Null is a permitted argument and answers like any other expression that is no path.
  EXPECT_FALSE(CollectExpressionAccessPath(nullptr).second);
  // The payload names the field x, but no field path was set on it, so there is no field to put
  // into a step.
  auto* bare = newSelectionOperation(arena, SelectionOperator::Field, Use("r"), newFieldPayload(arena, "x", 0), 0);
  EXPECT_FALSE(CollectExpressionAccessPath(bare).second);
}

// The field query wants at least one field step, only field steps, and a root that is a variable,
// a parameter or a dereference. It returns the root, the flattened fields and a success flag.
TEST_F(QueryTest, PlaceRoots) {
  IdentifierUse* a = Use("a", IdentifierKind::Parameter);
  // For a.b.c the flattened list is b, c, so index 1 is the innermost member.
  auto [root, fields, ok] = FieldPlaceRoot(Field(Field(a, "b"), "c"));
  ASSERT_TRUE(ok);
  EXPECT_EQ(root, a);
  ASSERT_EQ(fields.size(), 2u);
  EXPECT_EQ(fields[1]->FieldName(), "c");
  EXPECT_TRUE(std::get<2>(FieldPlaceRoot(Field(Memory(MemoryOperator::Dereference, Use("p")), "q"))));
  EXPECT_FALSE(std::get<2>(FieldPlaceRoot(Field(Use("k", IdentifierKind::Constant), "b"))));
  // A bare variable is a place, but without a field step this query refuses it.
  EXPECT_FALSE(std::get<2>(FieldPlaceRoot(Use("a"))));

  // A bitrecord leaf makes its own step, which does not flatten.
  TestBitrecordField flag;
  // Only the bitrecord leaf is set here, no field path; the leaf alone is enough to make the step.
  auto* payload = newFieldPayload(arena, "flag", 0);
  payload->SetBitrecordLeaf(&flag);
  auto* bits = newSelectionOperation(arena, SelectionOperator::Field, Use("r"), payload, 0);
  auto [bitPath, bitOk] = CollectExpressionAccessPath(bits);
  ASSERT_TRUE(bitOk);
  EXPECT_EQ(bitPath.Steps[0].Kind, K::BitrecordField);
  EXPECT_EQ(bitPath.Steps[0].BitrecordField, &flag);
  EXPECT_FALSE(std::get<2>(FieldPlaceRoot(bits)));

  // Each row departs in one way from the accepted a.b[i].c. The number of index steps must be
  // exactly one: a.b has none and a[1][1] has two, and both are refused.
  struct Case {
    const char* shape;
    Expression* expression;
  } refused[] = {
      {"two index steps", Index(Index(Use("a"), Number()), Number())},
      {"a slice step", Field(Slice(Use("a")), "b")},
      {"a dereference step", Index(Memory(MemoryOperator::Dereference, Use("a")), Number())},
      {"no index step", Field(Use("a"), "b")},
      {"a constant root", Index(Use("k", IdentifierKind::Constant), Number())},
  };
  // All rows share this assertion, so the printed shape is what tells which one failed.
  for (const auto& c : refused) EXPECT_FALSE(IndexedFieldPlaceRoot(c.expression).second) << c.shape;
}

// A unit with a global g, a function f with a local x and its result variable, and inside f a
// function h. Each body holds one compound statement for the statements of a test.
class DestinationTest : public QueryTest {
 protected:
  // The order matters: an outer block must exist before a body is nested in it, because Body reads
  // its depth. The depths come out as 0 for the root, 1 for f and 2 for h.
  DestinationTest() {
    root = prepareBlock(arena, nullptr, 0, 1);
    g = Variable("g", VariableKind::Local);
    f = Function("f", "int32");
    finishBlock(arena, root, {g, f}, nullptr, registry.get());
    // The member x is assigned while the declaration list is being built, so the block and the
    // tests share the same node.
    fBody = Body(root, f, 2, {x = Variable("x", VariableKind::Local)}, fStatements);
    h = Function("h", "");
    // h joins f's block after that block was finished, so it has to be appended; code 0 means that
    // no error came back.
    EXPECT_EQ(CodeOf(fBody->AppendDeclarations({h})), 0);
    hBody = Body(fBody, h, 3, {}, hStatements);
    // f's body has a result variable of its own, and its symbol bears the function's name. Inside
    // f the name f therefore means this variable and not the function.
    VariableDeclaration* result = fBody->ReturnVariable();
    result->SetSymbol(NewSymbol("f", EntryKind::Variable, registry->BuiltInDataType("int32"), Component::Ast));
  }
  // Makes a declaration with an int32 symbol but puts it into no scope; the caller does that by
  // listing or appending it.
  VariableDeclaration* Variable(const char* name, VariableKind kind) {
    auto* v = arena.Make<VariableDeclaration>(name);
    v->VariableKind_ = kind;
    v->SetSymbol(NewSymbol(name, EntryKind::Variable, registry->BuiltInDataType("int32"), Component::Ast));
    return v;
  }
  // Sets no symbol, since most tests only need the function as a border between activations. A
  // test that asks for the type of a function's name must set one itself.
  FunctionDeclaration* Function(const char* name, const char* returnType) {
    auto* function = arena.Make<FunctionDeclaration>(name);
    function->ReturnTypeName_ = returnType;
    function->FunctionKind_ = FunctionKind::Local;
    return function;
  }
  // Nests a new block one level below outer, which must not be null, and hands its empty compound
  // statement back through the reference. Tests add their statements to that compound later.
  Block* Body(Block* outer, FunctionDeclaration* function, std::int64_t id, std::vector<Declaration*> declarations,
              CompoundStatement*& statements) {
    Block* body = prepareBlock(arena, outer, outer->Depth() + 1, id);
    statements = newCompoundStatement(arena, {}, 0, 1);
    finishBlock(arena, body, declarations, statements, registry.get());
    // Ties the block to its function, so that climbing from a statement in the body arrives at the
    // function.
    function->SetBlock(arena, body);
    return body;
  }
  // Places the expression as the target of an assignment in the body.
  template <class E>
  E* In(CompoundStatement* statements, E* target) {
    // Hanging the target into the body gives it the parents that name lookup climbs through.
    // Prepending leaves earlier statements in place, so one test can call this repeatedly; the
    // target comes back with its own static type.
    statements->PrependStatements({newAssignmentStatement(arena, target, Number(), 0, 1)});
    return target;
  }

  // The nodes belong to the arena; these are plain pointers which the constructor fills.
  Block *root, *fBody, *hBody;
  VariableDeclaration *g, *x;
  FunctionDeclaration *f, *h;
  CompoundStatement *fStatements, *hStatements;
};

TEST_F(DestinationTest, LocalsOfTheCurrentActivation) {
  IdentifierUse* local = In(fStatements, Use("x"));
  // Makes sure the lookup itself worked, so that the answers below speak about the queries and not
  // about an unresolved name.
  ASSERT_EQ(local->Declaration(), x);
  EXPECT_EQ(destinationVariableUse(local), local);
  EXPECT_EQ(DeclaringScopeOfDestination(local), static_cast<ScopeOwner*>(fBody));
  EXPECT_TRUE(IsCurrentActivationLocalUse(local));
  Expression* address = In(fStatements, Memory(MemoryOperator::AddressOf, Use("x")));
  EXPECT_TRUE(IsAddressOfCurrentActivationLocal(address));
  EXPECT_FALSE(IsAddressOfResultVariable(address));

  // From the nested function, x belongs to another activation.
  IdentifierUse* outer = In(hStatements, Use("x"));
  // Without this check the null answers below could just as well come from a name that was not
  // found.
  ASSERT_EQ(outer->Declaration(), x);
  // The plain query stops at the border of the current function, while the AtAnyDepth form goes on
  // to f's x. The scope queries differ in the same way.
  EXPECT_EQ(destinationVariableUse(outer), nullptr);
  EXPECT_EQ(destinationVariableUseAtAnyDepth(outer), outer);
  EXPECT_EQ(DeclaringScopeOfDestination(outer), nullptr);
  EXPECT_EQ(DeclaringScopeOfDestinationAtAnyDepth(outer), static_cast<ScopeOwner*>(fBody));
  EXPECT_FALSE(IsCurrentActivationLocalUse(outer));
  EXPECT_FALSE(IsAddressOfCurrentActivationLocal(In(hStatements, Memory(MemoryOperator::AddressOf, Use("x")))));

  // A variable of the unit's root block never yields a scope.
  IdentifierUse* global = In(fStatements, Use("g"));
  // The use itself is still returned; only the question for its scope comes back empty.
  EXPECT_EQ(destinationVariableUseAtAnyDepth(global), global);
  EXPECT_EQ(DeclaringScopeOfDestinationAtAnyDepth(global), nullptr);

  // Only plain variables of a field path are destinations.
  EXPECT_EQ(destinationVariableUse(In(fStatements, Field(Use("x"), "c"))) != nullptr, true);
  EXPECT_EQ(destinationVariableUse(In(fStatements, Index(Use("x"), Number()))), nullptr);
  // The kind must be exactly Variable. This use does name the local x, but a test for the Variable
  // bit alone would wrongly accept the combined kind.
  EXPECT_EQ(destinationVariableUse(In(fStatements, Use("x", IdentifierKind::Variable | IdentifierKind::Parameter))),
            nullptr);
  // A name without a declaration has no variable to return.
  EXPECT_EQ(destinationVariableUse(In(fStatements, Use("unknown"))), nullptr);
}

// The result variable is a variable of f's own body, so it would pass as a local unless it were
// excluded explicitly.
TEST_F(DestinationTest, TheResultVariableIsNoDestination) {
  IdentifierUse* result = In(fStatements, Use("f"));
  ASSERT_EQ(result->Declaration(), fBody->ReturnVariable());
  EXPECT_EQ(destinationVariableUseAtAnyDepth(result), nullptr);
  EXPECT_FALSE(IsCurrentActivationLocalUse(result));
  // The result query accepts the bare use as well as its address and a field of it, which is wider
  // than its name suggests.
  EXPECT_TRUE(IsAddressOfResultVariable(result));
  EXPECT_TRUE(IsAddressOfResultVariable(In(fStatements, Memory(MemoryOperator::AddressOf, Use("f")))));
  Expression* field = In(fStatements, Field(Use("f"), "c"));
  EXPECT_EQ(destinationVariableUse(field), nullptr);
  EXPECT_TRUE(IsAddressOfResultVariable(field));
  EXPECT_FALSE(IsAddressOfResultVariable(In(fStatements, Use("x"))));
}

TEST_F(DestinationTest, EnclosingFunctionsAndLoops) {
  // In f: while "outer" do repeat (named "inner") <statement> until ...; inside the repeat body a
  // nested function k whose body has a statement of its own.
  auto* statement = newAssignmentStatement(arena, Use("x"), Number(), 0, 1);
  auto* repeatBody = newCompoundStatement(arena, {statement}, 0, 1);
  auto* repeat = newRepeatStatement(arena, repeatBody, Number(), registry.get(), 0, 1);
  repeat->SetName("inner", 0);
  auto* whileBody = newCompoundStatement(arena, {repeat}, 0, 1);
  auto* loop = newWhileStatement(arena, Number(), whileBody, registry.get(), 0, 1);
  loop->SetName("outer", 0);
  fStatements->PrependStatements({loop});

  EXPECT_EQ(EnclosingLoop(statement), repeat);
  // Asked about a loop, the query gives the next loop outwards and not the loop itself.
  EXPECT_EQ(EnclosingLoop(repeat), loop);
  EXPECT_EQ(ResolveLoopTarget(statement, "outer"), loop);
  EXPECT_EQ(ResolveLoopTarget(statement, "inner"), repeat);
  // A label that no enclosing loop bears gives null, not the nearest loop.
  EXPECT_EQ(ResolveLoopTarget(statement, "elsewhere"), nullptr);
  EXPECT_EQ(EnclosingLoop(loop), nullptr);

  FunctionDeclaration* k = Function("k", "");
  // Adopting a declaration is what gives the repeat body a declaration scope of its own, as the
  // next check confirms.
  repeatBody->AdoptDeclarations({k});
  ASSERT_NE(repeatBody->DeclarationScope(), nullptr);
  CompoundStatement* kStatements = nullptr;
  // k is declared in the repeat body, but its block is nested directly in f's block and so has
  // depth 2, like h's.
  Body(fBody, k, 4, {}, kStatements);
  auto* inside = newAssignmentStatement(arena, Use("x"), Number(), 0, 1);
  kStatements->PrependStatements({inside});
  // k lies inside both loops, yet a statement in k belongs to another activation, so the search
  // must end at k's border rather than reach the loops of f.
  EXPECT_EQ(ResolveLoopTarget(inside, "outer"), nullptr);
  EXPECT_EQ(EnclosingLoop(inside), nullptr);

  EXPECT_EQ(NearestEnclosingFunction(inside), k);
  EXPECT_EQ(NearestEnclosingFunction(statement), f);
  // The query starts from any node, here a compound statement, and finds the innermost function.
  EXPECT_EQ(NearestEnclosingFunction(hStatements), h);
  // g stands in the root block, outside every function.
  EXPECT_EQ(NearestEnclosingFunction(g), nullptr);
}

// A use remembers its declaration and an operation its type; each change below must leave them
// what a fresh search and a fresh typing give.
using RememberedAnswerTest = DestinationTest;

TEST_F(RememberedAnswerTest, AnswersFollowEveryChangeTheyRead) {
  // The yardstick: it searches the scopes directly and does not go through the answer the use
  // remembers.
  auto fresh = [](IdentifierUse* use) -> Declaration* {
    ScopeOwner* owner = searchScopeOwner(use);
    return owner ? owner->ResolveName(use->IdentifierName()).Declaration : nullptr;
  };
  // Each change is the only one between two questions: made ready before the first.
  auto* shadow = Variable("x", VariableKind::Local);
  IdentifierUse* use = In(hStatements, Use("x"));
  Node* statement = use->Parent();
  // This question also makes the use remember x; without it there would be no stale answer for the
  // next change to expose.
  ASSERT_EQ(use->Declaration(), x);

  // A declaration of the name nearer the use shadows the one found.
  ASSERT_EQ(CodeOf(hBody->AppendDeclarations({shadow})), 0);
  EXPECT_EQ(use->Declaration(), shadow);
  EXPECT_EQ(use->Declaration(), fresh(use));

  // Moved out of h, the use finds f's x again.
  hStatements->Statements().clear();
  fStatements->PrependStatements({static_cast<Statement*>(statement)});
  // The lookup climbs parents, so moving the statement counts only if its parent was changed along
  // with the list.
  ASSERT_EQ(statement->Parent(), fStatements);
  EXPECT_EQ(use->Declaration(), x);
  EXPECT_EQ(use->Declaration(), fresh(use));

  // A bare symbol inserted under the name in a nearer scope hides the global declaration.
  IdentifierUse* global = In(hStatements, Use("g"));
  ASSERT_EQ(global->Declaration(), g);
  // The symbol has neither a type nor a declaration. The nearest scope that knows the name still
  // decides, so the answer becomes null and does not fall back to g.
  hBody->AddSymbol("g", NewSymbol("g", EntryKind::Variable, nullptr, Component::Ast));
  EXPECT_EQ(global->Declaration(), nullptr);
  EXPECT_EQ(global->Declaration(), fresh(global));

  // Giving a symbol its type changes no search's answer, but every type made of it, even under a
  // memo of types.
  auto* y = arena.Make<VariableDeclaration>("y");
  y->VariableKind_ = VariableKind::Local;
  // The symbol starts without a type, so y and every sum made with it are of unknown type at
  // first.
  y->SetSymbol(NewSymbol("y", EntryKind::Variable, nullptr, Component::Ast));
  ASSERT_EQ(CodeOf(fBody->AppendDeclarations({y})), 0);
  IdentifierUse* typed = Use("y");
  auto* sum = newArithmeticOperation(arena, ArithmeticOperator::Addition, typed, Number(), 0);
  hStatements->PrependStatements({newAssignmentStatement(arena, Use("x"), sum, 0, 1)});
  // Stays in force to the end of the test, so the types asked for below are remembered across the
  // change.
  TypeMemo types;
  ASSERT_EQ(typed->Declaration(), y);
  EXPECT_TRUE(typed->DataType()->IsUnknown());
  EXPECT_TRUE(sum->DataType()->IsUnknown());
  // Only y's symbol is touched. The sum y + 1 must lose its remembered unknown type too, although
  // nothing in its own node changed.
  y->Symbol()->SetDataType(registry->BuiltInDataType("int32"));
  EXPECT_EQ(typed->Declaration(), y);
  EXPECT_EQ(typed->DataType(), registry->BuiltInDataType("int32"));
  EXPECT_FALSE(sum->DataType()->IsUnknown());
}

TEST_F(RememberedAnswerTest, EverySetterATypeIsMadeOfForgetsTheTypesRememberedAbove) {
  // Each case: an expression whose type is made of what one setter holds, under a negation (its
  // type is its operand's), and the change. Asked under a memo before and after the change, the
  // negation must answer what a typing without a memo gives after it; nothing between the two
  // questions moves the lookup generation, so only the setter can make the memo forget.
  const TypeDescriptor* int64 = registry->BuiltInDataType("int64");
  // Gives f a function type, which the case about the usage mode needs in order to have a type to
  // start from.
  f->SetSymbol(NewSymbol("f", EntryKind::Function, registry->EntryPointFunctionType(), Component::Ast));
  TestBitrecordField flag;
  struct Case {
    const char* what;
    Expression* typed;
    std::function<void()> change;
  };
  std::vector<Case> cases;
  // Makes the use and ties it into the stored change, so that the loop below can run every case
  // without knowing its node.
  auto use = [&](const char* what, const char* name, IdentifierKind kind, std::function<void(IdentifierUse*)> change) {
    IdentifierUse* made = Use(name, kind);
    cases.push_back({what, made, [made, change] { change(made); }});
  };
  const auto variable = IdentifierKind::Variable;
  use("kind", "x", variable | IdentifierKind::Parameter, [](IdentifierUse* u) { u->SetIdentifierKind(IdentifierKind::Variable); });
  use("mode", "f", IdentifierKind::Function, [](IdentifierUse* u) { u->SetUsageMode(UsageMode::Read | UsageMode::Right); });
  use("name", "x", variable, [](IdentifierUse* u) { u->SetIdentifierName("nowhere"); });
  use("instantiated return type", "x", variable, [&](IdentifierUse* u) { u->SetInstantiatedReturnType(int64); });
  use("resolved type reference", "x", variable, [&](IdentifierUse* u) { u->SetResolvedTypeReference(int64); });
  auto* literal = static_cast<LiteralUse*>(Number());
  cases.push_back({"literal value", literal, [&, literal] { literal->SetValue(std::int64_t{1}, int64); }});
  auto* predefined = static_cast<LiteralUse*>(Number());
  cases.push_back({"predefined value", predefined, [&, predefined] { predefined->SetPredefinedValue(std::int64_t{1}, int64); }});
  auto* aggregate = newAggregateLiteralExpression(arena, {Number()}, {}, 0);
  cases.push_back({"aggregate type", aggregate, [&, aggregate] { aggregate->SetResolvedDataType(int64); }});
  // This aggregate starts out typed, because clearing shows an effect only if there is a type to
  // lose.
  auto* typedAggregate = newAggregateLiteralExpression(arena, {Number()}, {}, 0);
  typedAggregate->SetResolvedDataType(int64);
  cases.push_back({"aggregate type cleared", typedAggregate, [typedAggregate] { typedAggregate->ClearResolvedDataType(); }});
  auto* set = newSetConstructorExpression(arena, {}, 0);
  cases.push_back({"set constructor type", set, [&, set] { set->SetResolvedDataType(int64); }});
  auto* typedSet = newSetConstructorExpression(arena, {}, 0);
  typedSet->SetResolvedDataType(int64);
  cases.push_back({"set constructor type cleared", typedSet, [typedSet] { typedSet->ClearResolvedDataType(); }});
  auto field = [&](const char* what, std::function<void(FieldPayload*)> change) {
    // The change acts on the payload and not on the selection, so forgetting has to pass from the
    // payload to the node above it.
    auto* selection = static_cast<SelectionOperation*>(Field(Use("x"), "c"));
    auto* payload = static_cast<FieldPayload*>(selection->Payload());
    cases.push_back({what, selection, [payload, change] { change(payload); }});
  };
  field("field leaf", [&](FieldPayload* p) { p->SetLeaf(ts::NewStructureField(registry->Arena(), "c", int64)); });
  field("field path", [](FieldPayload* p) { p->SetFieldPath({}); });
  field("bitrecord leaf", [&](FieldPayload* p) { p->SetBitrecordLeaf(&flag); });
  auto* range = newRangePayload(arena, Number(), Number(), 0);
  auto* slice = newSelectionOperation(arena, SelectionOperator::Slice, Use("x"), range, 0);
  cases.push_back({"slice type", slice, [&, range] { range->SetResolvedDataType(int64); }});
  // The longest way up in this table: the change is made on the allocated use, whose type makes
  // the allocation's type, which in turn makes the negation's.
  IdentifierUse* allocated = Use("x");
  auto* allocation = newAllocationExpression(arena, allocated, nullptr, nullptr, false, 0);
  cases.push_back({"allocated type", allocation, [&, allocated] { allocated->SetResolvedTypeReference(int64); }});

  for (const Case& c : cases) {
    auto* negation = newUnaryArithmeticOperation(arena, ArithmeticOperator::Negate, c.typed, 0);
    // Placed in f's body so that the names x and f can be found; that it stands as an assignment
    // target plays no part here.
    In(fStatements, negation);
    // A first search may make a scope on demand, which moves the generation: asked once before.
    negation->DataType();
    std::string before, remembered;
    {
      // The memo covers the first question, the change and the second question. It ends with this
      // block, so the typing after it has no memo to read from.
      TypeMemo types;
      before = negation->DataType()->String();
      c.change();
      remembered = negation->DataType()->String();
    }
    const std::string fresh = negation->DataType()->String();
    // Guards the case itself: if the change left the type as it was, a stale answer would pass the
    // next check unnoticed.
    EXPECT_NE(before, fresh) << c.what << ": the change must alter the type";
    // The actual check. The types are compared by their text, so equal types that are separate
    // objects count as equal.
    EXPECT_EQ(remembered, fresh) << c.what;
  }
}

}  // namespace
}  // namespace vorn::ast
