/*
 * Parses small programs, copies subtrees with CloneSubtree and checks what a copy carries, what it
 * drops and what is refused. Source and copy are compared as text: Describe writes a node's own
 * parts and then its children, recursively, so one string comparison covers the tree. Equal text
 * says nothing about identity, so node addresses are gathered into sets and compared too, and
 * parent links are followed down the copy. Analysis state such as a lock chain or a literal's
 * value is set by hand before copying.
 */
#include "vorn/ast/clone.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>

#include "ostel/typesystem/structure.h"
#include "vorn/ast/source_test.h"

namespace vorn::ast {
namespace {

using ::testing::HasSubstr;
using ::testing::IsEmpty;
using testing::ParseUnit;
using testing::Source;

// Everything a copy must carry, node by node: kind, indexes, names, operators, marks, clauses and
// inline declarations, then the children in order.
std::string Describe(Node* node) {
  // An absent child still prints, so a copy that lost or moved an optional part differs in text
  // from its source.
  if (!node) return "-";
  std::string text = ast::String(node->Kind()) + "@" + std::to_string(node->Index());
  auto add = [&](const std::string& part) { text += " " + part; };
  if (auto* statement = dynamic_cast<Statement*>(node)) {
    add("end=" + std::to_string(statement->TokenStreamIndexEnd));
    if (statement->Synchronized()) add("synchronized");
  }
  if (auto* loop = AsNamedLoop(node); loop && !loop->Name().empty()) add("name=" + loop->Name());
  switch (node->Kind()) {
    case NodeKind::LiteralUse: {
      auto* literal = static_cast<LiteralUse*>(node);
      // The sign is held apart from the text, so both are printed; a copy that kept the digits but
      // lost the sign would otherwise read the same.
      add(literal->Literal_ + " hint=" + ast::String(literal->Hint_) + " sign=" + ast::String(literal->Sign_));
      break;
    }
    case NodeKind::IdentifierUse: {
      auto* use = static_cast<IdentifierUse*>(node);
      add(use->String() + " sign=" + ast::String(use->Sign()));
      for (const auto& name : use->TypeArgumentNames()) add("typearg=" + name);
      break;
    }
    case NodeKind::FieldPayload:
      add("." + static_cast<FieldPayload*>(node)->FieldName());
      break;
    case NodeKind::SetRangeElement:
      add("upper@" + std::to_string(static_cast<SetRangeElement*>(node)->IndexPair().second));
      break;
    case NodeKind::AggregateLiteralExpression:
      for (const auto& name : static_cast<AggregateLiteralExpression*>(node)->FieldNames()) add("field=" + name);
      break;
    case NodeKind::AssignmentStatement: {
      auto* assignment = static_cast<AssignmentStatement*>(node);
      add("consumption=" + std::to_string(static_cast<int>(assignment->Consumption())));
      if (assignment->InitializerBorn()) add("initializer");
      // The whole subtree of the buffer expression goes into the statement's text, so a difference
      // deep inside it shows as well.
      if (assignment->ScheduleBound()) add("buffer=" + Describe(assignment->BufferExpression()));
      break;
    }
    case NodeKind::CallStatement:
      add("consumption=" + std::to_string(static_cast<int>(static_cast<CallStatement*>(node)->Consumption())));
      break;
    case NodeKind::ForInStatement:
      add("consumption=" + std::to_string(static_cast<int>(static_cast<ForInStatement*>(node)->Consumption())));
      break;
    case NodeKind::SelectStatement:
      add("consumption=" + std::to_string(static_cast<int>(static_cast<SelectStatement*>(node)->Consumption())));
      break;
    case NodeKind::ForStatement:
      add("direction=" + std::to_string(static_cast<int>(static_cast<ForStatement*>(node)->Direction())));
      break;
    case NodeKind::LeaveStatement:
    case NodeKind::NextStatement: {
      auto* jump = static_cast<LoopJumpStatement*>(node);
      add("target=" + jump->Target() + "@" + std::to_string(jump->TargetIndex()));
      break;
    }
    case NodeKind::DeferStatement: {
      auto* defer = static_cast<DeferStatement*>(node);
      add("until=" + Describe(defer->Until()) + (defer->UntilProgram() ? " program" : ""));
      break;
    }
    case NodeKind::AllocationExpression: {
      auto* allocation = static_cast<AllocationExpression*>(node);
      // Describe accepts null, so a null count simply reads "count=-".
      add("count=" + Describe(allocation->Count()) + " until=" + Describe(allocation->Until()) +
          (allocation->UntilProgram() ? " program" : ""));
      break;
    }
    case NodeKind::CompoundStatement: {
      auto* compound = static_cast<CompoundStatement*>(node);
      if (compound->IsConcurrent()) add("concurrent");
      if (compound->IsTapeWindow()) add("tape");
      add("fail=" + std::to_string(static_cast<int>(compound->FailConsumption())));
      // Declarations are read from the scope when the statement has one and from the pending list
      // otherwise, so a source with a scope and a copy still without one can give the same text.
      const auto& declarations =
          compound->DeclarationScope_ ? compound->DeclarationScope_->Declarations() : compound->PendingDeclarations_;
      for (auto* declaration : declarations) {
        add("var " + declaration->IdentifierName() + ":" + declaration->DataTypeName() + "@" +
            std::to_string(declaration->Index()));
      }
      break;
    }
    default:
      // Kinds without a case above add their text only if they are categorized expressions; the
      // others are told apart by kind, indexes and children.
      if (dynamic_cast<CategorizedExpression*>(node)) add(node->String());
      break;
  }
  text += " [";
  // Order and nesting both change the text: leaves a and b side by side end as "[a [], b [], ]",
  // while b inside a ends as "[a [b [], ], ]".
  for (Node* child : node->Children()) text += Describe(child) + ", ";
  return text + "]";
}

// Null children are left out; otherwise two trees that both lack an optional part would seem to
// share a node.
void CollectNodes(Node* node, std::set<Node*>& nodes) {
  if (!node) return;
  nodes.insert(node);
  for (Node* child : node->Children()) CollectNodes(child, nodes);
}

// Every child of the copy is linked to the node that lists it.
void ExpectLinked(Node* node) {
  // The node passed in is not checked itself, because the root of a copy has no parent yet.
  for (Node* child : node->Children()) {
    if (!child) continue;
    EXPECT_EQ(child->Parent(), node) << Describe(child);
    ExpectLinked(child);
  }
}

// A form added to the cloner belongs here too, and in Describe if it carries more than its
// children. Ranges appear in case labels and set literals but not as an index like s[lo .. hi],
// whose payload is refused and would stop the whole copy.
constexpr std::string_view kEveryForm = R"(program p;
generator numbers(): stream of int64; begin emit(1) end;
begin
  x := 1;
  io.write(1, 2);
  if c then x := 1 else x := 2;
  outer: while c do leave outer when d;
  inner: for i := 10 downto 1 do next inner;
  for e in list do begin end on fail leave;
  named: repeat x := 1 until c;
  case x of 1, 2: f(); 3..4: g() else h() end;
  defer until program dispose p;
  fail e;
  schedule w(a) into s;
  s := schedule w(a) buffer 8;
  select on x in s do f(x); on timeout 5 do g() end on fail e do g();
  begin var t : int64; t := 1 end;
  concurrent f(); g() on fail continue end;
  tape y := f(x) end;
  synchronized x := 1;
  x := f() on fail use 7;
  f() on fail continue;
  f() on fail e do g(e);
  y := make of (K, List of V)(1);
  a.b[i, j] := value p;
  z := [1, 3..5];
  q := new List of int64 reserve 4 until program;
  r := (f: 1, g: -2);
  u := not (a and b) or odd k;
  w := address v as T;
  dot := m · n;
  flag := k in [1]
end.)";

TEST(Clone, CopiesEveryWrittenPartAndSharesNoNode) {
  Source source = ParseUnit(kEveryForm);
  // Asserted rather than expected, because the lines below follow pointers into the parsed tree.
  ASSERT_THAT(source.Codes(), IsEmpty());
  // The body statements are passed, not their blocks, since a block is refused. The generator's
  // body is a second root because emit occurs only there.
  for (Node* original : {static_cast<Node*>(source.Root()->Statement()),
                         static_cast<Node*>(source.Function("numbers")->Block()->Statement())}) {
    Node* copy = CloneSubtree(*source.arena, original, source.Root()->TypeRegistry());
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->Parent(), nullptr);
    // This alone would also hold if the source itself were returned, hence the address comparison
    // below.
    EXPECT_EQ(Describe(copy), Describe(original));
    std::set<Node*> before, after;
    CollectNodes(original, before);
    CollectNodes(copy, after);
    for (Node* node : after) EXPECT_FALSE(before.count(node)) << Describe(node);
    ExpectLinked(copy);
  }
}

TEST(Clone, StartsAnalysisStateAfresh) {
  Source source = ParseUnit("program p; begin synchronized x := a.f end.");
  ASSERT_THAT(source.Codes(), IsEmpty());
  // The casts rely on the shape of the source text above: a compound body whose first statement is
  // the assignment. Changing the text means changing them.
  auto* assignment =
      static_cast<AssignmentStatement*>(static_cast<CompoundStatement*>(source.Root()->Statement())->Statements()[0]);
  // Planted before the copy is made, so that the empty chain expected below proves it was dropped,
  // while the written synchronized mark has to survive.
  assignment->SetSharedLockChain({{1, true}});
  auto* copy =
      static_cast<AssignmentStatement*>(CloneSubtree(*source.arena, assignment, source.Root()->TypeRegistry()));
  EXPECT_TRUE(copy->Synchronized());
  EXPECT_TRUE(copy->SharedLockChain().empty());

  // A field payload keeps its name and index, not the analyzer's field path.
  auto* selection = static_cast<SelectionOperation*>(assignment->Expression());
  auto* payload = static_cast<FieldPayload*>(selection->Payload());
  const auto* registry = source.Root()->TypeRegistry();
  payload->SetLeaf(ostel::typesystem::NewStructureField(registry->Arena(), "f", registry->BuiltInDataType("int64")));
  auto* copiedPayload = static_cast<FieldPayload*>(static_cast<SelectionOperation*>(copy->Expression())->Payload());
  EXPECT_EQ(copiedPayload->FieldName(), "f");
  EXPECT_EQ(copiedPayload->Index(), payload->Index());
  EXPECT_TRUE(copiedPayload->FieldPath().empty());

  // A typed literal comes back untyped, with its text, hint and sign.
  NodeArena arena;
  auto* literal = newLiteralUse(arena, "5", LiteralHint::Integer, LiteralSign::NegativeSign, 3);
  // The value joins text and sign: "5" with a negative sign gives -5. The copy must keep those two
  // and lose the result.
  literal->Value_ = std::int64_t{-5};
  literal->DataType_ = registry->BuiltInDataType("int64");
  literal->Tried_ = true;
  auto* literalCopy = static_cast<LiteralUse*>(CloneSubtree(arena, literal, registry));
  EXPECT_EQ(literalCopy->Literal_, "5");
  EXPECT_EQ(literalCopy->Hint(), LiteralHint::Integer);
  EXPECT_EQ(literalCopy->Sign(), LiteralSign::NegativeSign);
  EXPECT_FALSE(literalCopy->Value_.has_value());
  // The untyped state is an unknown data type, not a null pointer, so it can be dereferenced here.
  EXPECT_TRUE(literalCopy->DataType_->IsUnknown());

  // With no children to copy, an empty compound must still yield a new node that keeps its index
  // pair, 4 and 9.
  auto* empty = newCompoundStatement(arena, {}, 4, 9);
  auto* emptyCopy = static_cast<CompoundStatement*>(CloneSubtree(arena, empty, registry));
  EXPECT_NE(emptyCopy, empty);
  EXPECT_TRUE(emptyCopy->Statements().empty());
  EXPECT_EQ(emptyCopy->IndexPair(), (IndexPair{4, 9}));
}

TEST(Clone, RefusesKindsItCannotCopy) {
  Source source = ParseUnit("program p; type T = (a, b); begin x := s[lo .. hi] + 1 end.");
  ASSERT_THAT(source.Codes(), IsEmpty());
  const auto* registry = source.Root()->TypeRegistry();
  // Yields the panic's message, or an empty string when the copy succeeds; the empty string
  // contains none of the expected texts, so a kind that becomes cloneable fails its line below.
  auto refusal = [&](Node* node) -> std::string {
    try {
      CloneSubtree(*source.arena, node, registry);
    } catch (const ostel::support::Panic& panic) {
      return panic.what();
    }
    return "";
  };
  Statement* body = source.Root()->Statement();
  // The compound and the assignment can be copied; the refusal comes from the index range nested
  // inside, which shows that one such node anywhere below refuses the whole subtree.
  EXPECT_THAT(refusal(body), HasSubstr("node kind range payload is not yet cloneable"));
  EXPECT_THAT(refusal(source.Root()), HasSubstr("node kind block is not yet cloneable"));
  EXPECT_THAT(refusal(source.Type("T")), HasSubstr("node kind data type declaration"));
  EXPECT_THAT(refusal(source.Type("T")->TypeExpression()), HasSubstr("node kind enum type expression"));
}

}  // namespace
}  // namespace vorn::ast
