/*
 * Checks two synthesis passes by parsing small programs and comparing the resulting tree with a
 * textual picture. The first pass turns variable initializers into assignments; the second adds
 * procedures that dispose of records owning others through pointers. Synthesized and Disposed each
 * parse a text, expect no diagnostics and run one pass on the root block, so a test that needs
 * several passes calls them itself, in order. Besides the pictures, the tests look at parents,
 * token indexes, kinds and block identifiers, which a picture does not show. The pictures are
 * compared as exact strings, so a change in how a node is printed shows up here as well.
 */
#include "vorn/ast/synthesis.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "vorn/ast/generics.h"
#include "vorn/ast/source_test.h"

namespace vorn::ast {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using testing::ParseUnit;
using testing::Picture;
using testing::Source;

// Uses EXPECT because gtest's ASSERT macros need a function returning void. A text that does not
// parse cleanly is thus reported, and the test still goes on with whatever tree was built.
Source Synthesized(std::string_view text) {
  Source source = ParseUnit(text);
  EXPECT_THAT(source.Codes(), IsEmpty()) << text;
  EXPECT_EQ(SynthesizeVariableInitializerAssignments(*source.arena, source.Root()), nullptr);
  return source;
}

// Gives null both when the name is not found and when it belongs to another kind of declaration.
// Callers dereference the result at once, so they must ask for a variable that exists.
VariableDeclaration* Variable(const Source& source, const std::string& name, Block* in = nullptr) {
  return dynamic_cast<VariableDeclaration*>(source.Find(name, in));
}

// ---- Initializers ----------------------------------------------------------------------------------

TEST(Initializers, BecomeAssignmentsInFrontOfTheBody) {
  // Here c has no initializer, so it adds no statement; a and b come first, in declaration order,
  // ahead of the written assignment.
  Source source = Synthesized("program p; var a : int64 := 1; b : int64 := 2; c : int64; begin c := a end.");
  EXPECT_EQ(Picture(source.Root()->Statement()), "compound statement[init[a 1] init[b 2] assignment[c a]]");
  // The expression has moved into the statement, so the declaration no longer holds it and the
  // value is assigned in one place.
  EXPECT_EQ(Variable(source, "a")->Initializer(), nullptr);
  EXPECT_EQ(Variable(source, "b")->Initializer(), nullptr);
  auto* first = static_cast<CompoundStatement*>(source.Root()->Statement())->Statements().front();
  // The new statement has no token of its own and carries the index of the variable it
  // initializes.
  EXPECT_EQ(first->Index(), Variable(source, "a")->Index());
  auto* target = static_cast<IdentifierUse*>(static_cast<AssignmentStatement*>(first)->Identifier());
  // Kind and usage are compared as whole flag sets, so an extra flag fails as surely as a missing
  // one.
  EXPECT_EQ(target->IdentifierKind(), IdentifierKind::Parameter | IdentifierKind::Variable);
  EXPECT_EQ(target->UsageMode(), UsageMode::Write | UsageMode::Left);
  EXPECT_EQ(first->Parent(), source.Root()->Statement());
}

// A variable declared among statements must be assigned at that point and not at the head of the
// block. In the second case t is set after x and y, and in the repeat body it is set again on each
// pass.
TEST(Initializers, InlineVariablesAreAssignedWhereTheyStand) {
  const struct {
    const char* body;
    const char* picture;
  } cases[] = {
      {"begin begin var t : int64 := 3; t := t + 1 end end",
       "compound statement[compound statement[init[t 3] assignment[t addition[t 1]]]]"},
      {"begin x := 1; y := 2; var t : int64 := 3; z := t end",
       "compound statement[assignment[x 1] assignment[y 2] init[t 3] assignment[z t]]"},
      {"begin repeat x := 1; var t : int64 := 2; y := t until c end",
       "compound statement[repeat statement[compound statement[assignment[x 1] init[t 2] assignment[y t]] c]]"},
  };
  for (const auto& c : cases) {
    // The variable g gives the outer block an initializer of its own, so each case mixes a
    // block-level one with an inline one.
    Source source = Synthesized(std::string("program p; var g : int64 := 9; ") + c.body + ".");
    std::string picture = Picture(source.Root()->Statement());
    // The block's own initializer stays first.
    std::string expected = std::string(c.picture);
    // Inserts the text right after the opening bracket. For the second case the picture then
    // starts with compound statement[init[g 9] assignment[x 1], the trailing space separating the
    // two entries.
    expected.insert(std::string("compound statement[").size(), "init[g 9] ");
    EXPECT_EQ(picture, expected) << c.body;
  }
}

TEST(Initializers, FunctionBodiesAndSingleStatementBodiesKeepTheirInitializers) {
  // The pass is started on the root block only, yet r is assigned inside the body of f, so nested
  // function blocks are reached too.
  Source function =
      Synthesized("program p; function f(): float64; var r : float64 := 0.5; begin f := r end; begin end.");
  EXPECT_EQ(Picture(function.Function("f")->Block()->Statement()), "compound statement[init[r 0.5] assignment[f r]]");

  // These bodies are not plain compound statements, so there is no list to put the initializer
  // into; the pass makes a new compound holding the initializer and then the old body.
  const struct {
    const char* source;
    const char* picture;
  } bodies[] = {
      {"program p; var x : int64 := 1; while x < 2 do f().",
       "compound statement[init[x 1] while statement[less[x 2] call statement[f()]]]"},
      // A concurrent body would run the initializer beside the other arms: it is wrapped instead.
      {"program p; var x : int64 := 1; procedure q(); begin end; concurrent f(); g() end.",
       "compound statement[init[x 1] compound statement[call statement[f()] call statement[g()]]]"},
  };
  for (const auto& c : bodies) {
    Source source = Synthesized(c.source);
    EXPECT_EQ(Picture(source.Root()->Statement()), c.picture) << c.source;
    auto* body = static_cast<CompoundStatement*>(source.Root()->Statement());
    // Wrapping changes two parent links: the new compound must point to the block and the old body
    // to the new compound. The old body comes last, which is why back() finds it.
    EXPECT_EQ(body->Parent(), source.Root());
    EXPECT_EQ(body->Statements().back()->Parent(), body);
  }
}

// ---- Dispose procedures ---------------------------------------------------------------------------

Source Disposed(std::string_view text) {
  // Neither initializers nor generic types are processed here. A program with instances of generic
  // records must run the type pass first, as one test below does by hand.
  Source source = ParseUnit(text);
  EXPECT_THAT(source.Codes(), IsEmpty()) << text;
  SynthesizeDisposeProcedures(*source.arena, source.Root());
  return source;
}

// Keeps the order in which the names are reported, which the callers compare. Searching backwards
// from position 0 can match only at the start, so this is a prefix test; a declaration in the
// program whose name begins with dispose would be listed too.
std::vector<std::string> DisposeNames(const Source& source) {
  std::vector<std::string> out;
  for (const auto& name : source.Names()) {
    if (name.rfind("dispose", 0) == 0) out.push_back(name);
  }
  return out;
}

TEST(DisposeProcedures, AreAuthoredForTheClosureOfOwners) {
  Source source = Disposed(
      "program p; type Node = record next : pointer Node; data : int64; end; "
      "List = record head : pointer Node; end; begin end.");
  // All subtree procedures come before all field procedures, and within each group Node comes
  // before List, as declared. Node qualifies through its own next pointer and List through head.
  EXPECT_THAT(DisposeNames(source),
              ElementsAre("disposeSubtree_Node", "disposeSubtree_List", "disposeFields_Node", "disposeFields_List"));

  FunctionDeclaration* subtree = source.Function("disposeSubtree_Node");
  ASSERT_NE(subtree, nullptr);
  // Everything sits behind the nil test on p. The subtree is opened, each owned field that is not
  // nil is handed to the procedure of its record, and p itself is disposed last, since its fields
  // are still read before that. The field data owns nothing and leaves no trace.
  EXPECT_EQ(Picture(subtree->Block()->Statement()),
            "compound statement[if statement[not equal[p nil] compound statement[beginDisposeSubtree[p] "
            "if statement[not equal[field[p .next] nil] call statement[disposeSubtree_Node(field[p .next])] "
            "compound statement[]] dispose[p]] compound statement[]]]");
  // The fields variant releases what p owns but neither opens a subtree nor disposes p itself.
  EXPECT_EQ(Picture(source.Function("disposeFields_List")->Block()->Statement()),
            "compound statement[if statement[not equal[p nil] compound statement[if statement[not equal[field[p "
            ".head] nil] call statement[disposeSubtree_Node(field[p .head])] compound statement[]]] compound "
            "statement[]]]");
  // The robustness test relies on this kind to leave these procedures out when it copies function
  // bodies.
  EXPECT_EQ(subtree->FunctionKind(), FunctionKind::System);
  ASSERT_EQ(subtree->Parameters().size(), 1u);
  ParameterDeclaration* p = subtree->Parameters().front();
  EXPECT_EQ(p->IdentifierName(), "p");
  EXPECT_EQ(p->DataTypeName(), "ptr.Node");
  EXPECT_EQ(p->ParameterKind(), ParameterKind::System);
  // The parameter hangs under the procedure's block, not directly under the function declaration.
  EXPECT_EQ(p->Parent(), subtree->Block());
  // With no source text of its own, the procedure takes the position of the record it serves.
  EXPECT_EQ(subtree->Index(), source.Find("Node")->Index());
  EXPECT_EQ(subtree->Parent(), source.Root());
}

// Only a plain pointer to a record makes an owner here: a field marked borrowed or owning, or a
// pointer to int64, yields no procedure. In the last case Tree comes first although Leaf is
// declared before it, because owners precede the records reached from them. Leaf is listed once
// despite two fields pointing to it, and has no fields procedure because it owns nothing.
TEST(DisposeProcedures, RecordsThatOwnNothingAndBorrowedPointers) {
  const struct {
    const char* types;
    std::vector<std::string> names;
  } cases[] = {
      {"", {}},
      {"Point = record x, y : int64; end;", {}},
      {"Node = record next : borrowed pointer Node; end;", {}},
      {"Node = record next : owning pointer Node; end;", {}},
      {"Cell = record v : pointer int64; end;", {}},
      // A generic template is no record of its own: only its instances are.
      {"Leaf = record v : int64; end; Box of T = record item : pointer Leaf; data : T; end;", {}},
      {"Leaf = record v : int64; end; Tree = record left, right : pointer Leaf; end;",
       {"disposeSubtree_Tree", "disposeSubtree_Leaf", "disposeFields_Tree"}},
  };
  for (const auto& c : cases) {
    // The type keyword is added only when there are declarations to follow it; with none, the
    // keyword alone would not parse cleanly.
    std::string text = std::string("program p; ") + (*c.types ? std::string("type ") + c.types : "") + " begin end.";
    Source source = Disposed(text);
    EXPECT_EQ(DisposeNames(source), c.names) << c.types;
  }
  Source tree =
      Disposed("program p; type Leaf = record v : int64; end; Tree = record left : pointer Leaf; end; begin end.");
  // A record reached from an owner but owning nothing is disposed without opening a subtree.
  EXPECT_EQ(Picture(tree.Function("disposeSubtree_Leaf")->Block()->Statement()),
            "compound statement[if statement[not equal[p nil] compound statement[dispose[p]] compound statement[]]]");
}

TEST(DisposeProcedures, TakeBlockIdentifiersAboveTheUnitsAndAreRecognisedByTheirParameter) {
  Source source = Disposed(
      "program p; type Node = record next : pointer Node; end; "
      "procedure walk(n : pointer Node); begin end; begin end.");
  std::int64_t parsed = source.Function("walk")->Block()->Id();
  std::int64_t subtree = source.Function("disposeSubtree_Node")->Block()->Id();
  std::int64_t fields = source.Function("disposeFields_Node")->Block()->Id();
  // Identifiers of synthesized blocks must not collide with those given out by the parser, so they
  // start above both the root and the written procedure. The fields procedure takes the very next
  // number.
  EXPECT_GT(subtree, parsed);
  EXPECT_GT(subtree, source.Root()->Id());
  EXPECT_EQ(fields, subtree + 1);

  // Give both parameters symbols, as the analyzer does, and ask about their uses.
  auto useOfParameter = [](FunctionDeclaration* function) {
    ParameterDeclaration* parameter = function->Parameters().front();
    // The use is recognised through the symbol of its parameter, so the symbol is set before the
    // question is asked; its type plays no part and stays null.
    parameter->SetSymbol(
        NewSymbol(parameter->IdentifierName(), EntryKind::Parameter, nullptr, ostel::errors::Component::Ast));
    Expression* found = nullptr;
    (void)Walk(function->Block()->Statement(), TraversalOrder::PreOrder, nullptr, [&](Node* node, const WalkArgument&) {
      // The walk does not stop at a match, so the check on found keeps the first use in pre-order.
      if (!found && node->Kind() == NodeKind::IdentifierUse &&
          static_cast<IdentifierUse*>(node)->IdentifierName() == parameter->IdentifierName()) {
        found = static_cast<Expression*>(node);
      }
    });
    return found;
  };
  Expression* synthesized = useOfParameter(source.Function("disposeSubtree_Node"));
  ASSERT_NE(synthesized, nullptr);
  EXPECT_TRUE(IsCompilerAuthoredParameterUse(synthesized));

  // The written parameter is also called p, like the synthesized one, so the name cannot be what
  // tells the two apart.
  Source written = ParseUnit("program p; procedure f(p : int64); begin g(p) end; begin end.");
  Expression* use = useOfParameter(written.Function("f"));
  ASSERT_NE(use, nullptr);
  EXPECT_FALSE(IsCompilerAuthoredParameterUse(use));
}

TEST(DisposeProcedures, CoverTheRecordsThatGenericInstantiationMade) {
  Source source = ParseUnit(
      "program p; type Node of T = record next : pointer Node of T; item : T; end; var n : Node of int64; "
      "begin end.");
  ASSERT_THAT(source.Codes(), IsEmpty());
  // Instantiation must come first: the template itself gets no procedures, and Node__int64 does
  // not exist until this call has run.
  ASSERT_EQ(SynthesizeGenericTypeInstantiations(*source.arena, source.Root()), nullptr);
  SynthesizeDisposeProcedures(*source.arena, source.Root());
  EXPECT_THAT(DisposeNames(source), ElementsAre("disposeSubtree_Node__int64", "disposeFields_Node__int64"));
  EXPECT_EQ(source.Function("disposeSubtree_Node__int64")->Parameters().front()->DataTypeName(), "ptr.Node__int64");
}

TEST(DisposeProcedures, OnlyTheRootBlockTakesPart) {
  Source source =
      ParseUnit("program p; procedure f(); type Node = record next : pointer Node; end; begin end; begin end.");
  Block* inner = source.Function("f")->Block();
  // The count is taken before the calls. Neither the inner block, the root nor null may add a
  // declaration: the record is local to f, so the pass over the root finds no owner either.
  std::size_t before = inner->DeclarationScope()->Declarations().size();
  SynthesizeDisposeProcedures(*source.arena, inner);
  SynthesizeDisposeProcedures(*source.arena, source.Root());
  SynthesizeDisposeProcedures(*source.arena, nullptr);
  EXPECT_EQ(inner->DeclarationScope()->Declarations().size(), before);
  EXPECT_THAT(DisposeNames(source), IsEmpty());
}

}  // namespace
}  // namespace vorn::ast
