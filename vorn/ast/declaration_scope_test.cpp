#include "vorn/ast/declaration_scope.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>

#include "ostel/support/text_hash.h"
#include "vorn/ast/block.h"
#include "vorn/ast/testing_test.h"

namespace vorn::ast {
namespace {

using ostel::errors::Component;
using testing::CodeOf;

class ScopeTest : public ::testing::Test {
 protected:
  VariableDeclaration* Variable(const char* name) { return arena.Make<VariableDeclaration>(name); }
  SymbolRef Symbol(const char* name) { return NewSymbol(name, EntryKind::Variable, nullptr, Component::Ast); }

  NodeArena arena;
};

TEST_F(ScopeTest, RepeatedNodesAreRefusedAndNothingIsAdded) {
  auto outer = newDeclarationScope(nullptr);
  auto* a = Variable("a");
  auto* b = Variable("b");
  Error err = outer->AppendDeclarations({a, b, a});
  EXPECT_EQ(CodeOf(err), kDeclarationAddedTwiceToBlock);
  EXPECT_NE(ostel::support::TextOf(err).find(": a"), std::string::npos);
  EXPECT_TRUE(outer->Declarations().empty());
  EXPECT_EQ(outer->LookupDeclarationByNameCurrent("b"), nullptr);

  ASSERT_EQ(CodeOf(outer->AppendDeclarations({a})), 0);
  EXPECT_EQ(CodeOf(outer->AppendDeclarations({a})), kDeclarationAddedTwiceToBlock);
  EXPECT_EQ(CodeOf(outer->PrependDeclarations({b, a})), kDeclarationAddedTwiceToBlock);
  EXPECT_EQ(outer->Declarations().size(), 1u);
  EXPECT_EQ(CodeOf(outer->ReplaceDeclarations({b, b})), kDeclarationAddedTwiceToBlock);
  EXPECT_EQ(outer->Declarations(), std::vector<Declaration*>{a});
  // Identity decides, not the name.
  EXPECT_EQ(CodeOf(outer->AppendDeclarations({Variable("a")})), 0);
}

// Short lists and long ones are checked in different ways; both refuse a repeat in the list or
// of a held declaration, wherever it stands, and leave the scope as it was.
TEST_F(ScopeTest, RepeatsAreRefusedInShortAndLongLists) {
  for (std::size_t size : {std::size_t{2}, std::size_t{7}, std::size_t{8}, std::size_t{20}}) {
    SCOPED_TRACE(size);
    auto scope = newDeclarationScope(nullptr);
    Declaration* held = Variable("held");
    ASSERT_EQ(CodeOf(scope->AppendDeclarations({held})), 0);
    std::vector<Declaration*> list;
    for (std::size_t i = 0; i < size; ++i) list.push_back(Variable("v"));
    list.insert(list.begin() + 1, nullptr);
    ASSERT_EQ(CodeOf(scope->AppendDeclarations(list)), 0);
    ASSERT_EQ(CodeOf(scope->ReplaceDeclarations({held})), 0);

    auto withLast = [&](Declaration* last) {
      std::vector<Declaration*> repeated(list.begin(), list.end() - 1);
      repeated.push_back(last);
      return repeated;
    };
    for (Declaration* repeat : {list.front(), held}) {
      const bool ofHeld = repeat == held;
      EXPECT_EQ(CodeOf(scope->AppendDeclarations(withLast(repeat))), kDeclarationAddedTwiceToBlock) << ofHeld;
      EXPECT_EQ(CodeOf(scope->PrependDeclarations(withLast(repeat))), kDeclarationAddedTwiceToBlock) << ofHeld;
      EXPECT_EQ(CodeOf(scope->ReplaceDeclarations(withLast(repeat))), ofHeld ? 0 : kDeclarationAddedTwiceToBlock);
      if (ofHeld) {
        ASSERT_EQ(CodeOf(scope->ReplaceDeclarations({held})), 0);
      }
    }
    EXPECT_EQ(scope->Declarations(), std::vector<Declaration*>{held});
    EXPECT_EQ(scope->LookupDeclarationByNameCurrent("v"), nullptr);
  }
}

TEST_F(ScopeTest, TheLastDeclarationOfANameInListOrderWins) {
  auto scope = newDeclarationScope(nullptr);
  auto* first = Variable("x");
  auto* second = Variable("x");
  ASSERT_EQ(CodeOf(scope->AppendDeclarations({first, second})), 0);
  EXPECT_EQ(scope->LookupDeclarationByNameCurrent("x"), second);
  ASSERT_EQ(CodeOf(scope->PrependDeclarations({Variable("x")})), 0);
  EXPECT_EQ(scope->LookupDeclarationByNameCurrent("x"), second);
  EXPECT_EQ(scope->Declarations().size(), 3u);

  auto* generic = arena.Make<GenericDeclaration>("T");
  ASSERT_EQ(CodeOf(scope->PrependDeclarations({generic})), 0);
  EXPECT_EQ(scope->GenericDeclarations(), std::vector<GenericDeclaration*>{generic});
  // Of two new declarations of a name the later one wins; new generics stand before the held ones.
  auto* y = Variable("y");
  auto* laterY = Variable("y");
  auto* u = arena.Make<GenericDeclaration>("U");
  ASSERT_EQ(CodeOf(scope->PrependDeclarations({y, u, laterY})), 0);
  EXPECT_EQ(scope->LookupDeclarationByNameCurrent("y"), laterY);
  EXPECT_EQ(scope->LookupDeclarationByNameCurrent("x"), second);
  EXPECT_EQ(scope->GenericDeclarations(), (std::vector<GenericDeclaration*>{u, generic}));
}

// The flag that spares the questions about type parameters their walk is one per process, so each
// way of listing a generic declaration is tried in a process of its own, which starts with it down.
TEST(GenericsFlagTest, EveryWayOfListingAGenericRaisesTheFlagAndNoOtherDeclarationDoes) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  using listing = Error (*)(declarationScope&, Declaration*);
  const struct {
    const char* way;
    listing list;
  } ways[] = {
      {"append", [](declarationScope& scope, Declaration* d) { return scope.AppendDeclarations({d}); }},
      {"prepend", [](declarationScope& scope, Declaration* d) { return scope.PrependDeclarations({d}); }},
      {"replace", [](declarationScope& scope, Declaration* d) { return scope.ReplaceDeclarations({d}); }},
  };
  for (const auto& way : ways) {
    EXPECT_EXIT(
        {
          NodeArena arena;
          auto scope = newDeclarationScope(nullptr);
          const bool downAtFirst = !SomeScopeListedGenerics();
          const bool listedPlain = way.list(*scope, arena.Make<VariableDeclaration>("v")) == nullptr;
          const bool downAfterPlain = !SomeScopeListedGenerics();
          const bool listedGeneric = way.list(*scope, arena.Make<GenericDeclaration>("T")) == nullptr;
          std::exit(downAtFirst && listedPlain && downAfterPlain && listedGeneric && SomeScopeListedGenerics() ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "")
        << way.way;
  }
}

TEST_F(ScopeTest, LookupsGoOutwardAndTheInnermostScopeWins) {
  auto outer = newDeclarationScope(nullptr);
  auto inner = newDeclarationScope(outer.get());
  EXPECT_EQ(inner->Parent(), outer.get());
  EXPECT_EQ(inner->Root(), outer.get());
  EXPECT_EQ(outer->InnerScopes(), std::vector<declarationScope*>{inner.get()});
  EXPECT_EQ(inner->SymbolScope()->Outer(), outer->SymbolScope());

  auto* n = Variable("n");
  SymbolRef own = Symbol("n");
  n->Symbol_ = own;
  ASSERT_EQ(CodeOf(outer->AppendDeclarations({n})), 0);
  SymbolRef shadow = Symbol("n");
  inner->InsertSymbol("n", shadow);

  auto [found, where] = inner->ResolveName("n");
  EXPECT_EQ(found.Declaration, nullptr);
  EXPECT_EQ(found.Symbol, shadow);
  EXPECT_EQ(where, inner.get());
  // A declared name whose symbol was never inserted answers with the declaration's own symbol.
  Resolution current = outer->ResolveNameCurrent("n");
  EXPECT_EQ(current.Declaration, n);
  EXPECT_EQ(current.Symbol, own);
  EXPECT_EQ(outer->LookupSymbol("n").first, nullptr);
  EXPECT_EQ(inner->LookupSymbol("n").second, inner.get());
  EXPECT_EQ(outer->LookupDeclarationBySymbolCurrent(own), n);
  EXPECT_EQ(inner->ResolveName("missing").second, nullptr);

  // Cut off from its outer scope, the inner scope finds nothing of it.
  outer->InsertSymbol("o", Symbol("o"));
  EXPECT_NE(inner->LookupSymbol("o").first, nullptr);
  inner->Rehome(nullptr);
  EXPECT_EQ(inner->Root(), inner.get());
  EXPECT_EQ(inner->Parent(), nullptr);
  EXPECT_TRUE(outer->InnerScopes().empty());
  EXPECT_EQ(inner->LookupSymbol("o").first, nullptr);
  EXPECT_EQ(inner->ResolveName("o").first.Symbol, nullptr);
  EXPECT_EQ(inner->SymbolScope()->Outer(), nullptr);

  // Moved under another scope, it looks there; a move under itself is refused.
  auto other = newDeclarationScope(nullptr);
  other->InsertSymbol("p", Symbol("p"));
  inner->Rehome(other.get());
  EXPECT_NE(inner->LookupSymbol("p").first, nullptr);
  other->Rehome(inner.get());
  EXPECT_EQ(other->Parent(), nullptr);
}

TEST_F(ScopeTest, SymbolScopesMadeLateSitInsideTheirOuterOnes) {
  auto root = newDeclarationScope(nullptr);
  auto a = newDeclarationScope(root.get());
  auto b = newDeclarationScope(a.get());
  // Asked for deep inside, each scope on the way out has one, inside its outer scope's.
  EXPECT_EQ(b->SymbolScope()->Outer(), a->SymbolScope());
  EXPECT_EQ(a->SymbolScope()->Outer(), root->SymbolScope());
  EXPECT_EQ(root->SymbolScope()->Outer(), nullptr);
  auto late = newDeclarationScope(b.get());
  EXPECT_EQ(late->SymbolScope()->Outer(), b->SymbolScope());
  // Moved between a tree that has them and one that has none yet, either way.
  auto other = newDeclarationScope(nullptr);
  auto moved = newDeclarationScope(other.get());
  moved->Rehome(a.get());
  EXPECT_EQ(moved->SymbolScope()->Outer(), a->SymbolScope());
  auto fresh = newDeclarationScope(nullptr);
  b->Rehome(fresh.get());
  EXPECT_EQ(b->SymbolScope()->Outer(), fresh->SymbolScope());
  EXPECT_EQ(late->SymbolScope()->Outer(), b->SymbolScope());
  fresh->InsertSymbol("f", Symbol("f"));
  EXPECT_EQ(late->LookupSymbol("f").second, fresh.get());
  EXPECT_EQ(moved->LookupSymbol("f").first, nullptr);
}

TEST_F(ScopeTest, SymbolsInsertedBeforeTheSymbolScopeIsTakenAreFoundAndKeepTheirPlaces) {
  auto outer = newDeclarationScope(nullptr);
  auto inner = newDeclarationScope(outer.get());
  auto* x = Variable("x");
  ASSERT_EQ(CodeOf(inner->AppendDeclarations({x})), 0);
  SymbolRef b = Symbol("b");
  SymbolRef a = NewSymbol("alpha", EntryKind::Variable, nullptr, Component::Ast);
  outer->InsertSymbol("b", b);
  outer->InsertSymbol("a", a);
  EXPECT_EQ(a->Key(), "a");
  EXPECT_EQ(a->Name(), "alpha");
  SymbolRef replacement = Symbol("b");
  outer->InsertSymbol("b", replacement);
  outer->InsertSymbol("none", nullptr);
  EXPECT_EQ(inner->ResolveName("b").first.Symbol, replacement);
  EXPECT_EQ(inner->ResolveName("x").first.Declaration, x);
  EXPECT_EQ(inner->LookupSymbol("a").second, outer.get());
  EXPECT_EQ(outer->LookupSymbolCurrent("none"), nullptr);
  EXPECT_EQ(inner->ResolveName("none").second, nullptr);
  // A new list drops the old names' declarations, not the symbols of the scope.
  inner->InsertSymbol("y", Symbol("y"));
  ASSERT_EQ(CodeOf(inner->ReplaceDeclarations({})), 0);
  EXPECT_EQ(inner->LookupDeclarationByNameCurrent("x"), nullptr);
  EXPECT_EQ(inner->ResolveName("x").second, nullptr);
  EXPECT_NE(inner->ResolveNameCurrent("y").Symbol, nullptr);
  // Many names in one scope.
  std::vector<SymbolRef> many;
  for (int i = 0; i < 100; ++i) {
    many.push_back(Symbol("n"));
    outer->InsertSymbol("n" + std::to_string(i), many.back());
  }
  for (int i = 0; i < 100; ++i) ASSERT_EQ(inner->LookupSymbol("n" + std::to_string(i)).first, many[i]);
  // Taken, the symbol scope holds every symbol under its key, in the order the keys first came.
  auto entries = outer->SymbolScope()->IterateCurrent();
  ASSERT_EQ(entries.size(), 102u);
  EXPECT_EQ(entries[0], replacement);
  EXPECT_EQ(entries[1], a);
  EXPECT_EQ(entries[101], many[99]);
  outer->InsertSymbol("c", Symbol("c"));
  EXPECT_EQ(outer->SymbolScope()->IterateCurrent().size(), 103u);
  EXPECT_NE(inner->LookupSymbol("c").first, nullptr);
}

TEST_F(ScopeTest, LookupBySymbolFollowsTheDeclarationsSymbols) {
  auto scope = newDeclarationScope(nullptr);
  auto* a = Variable("a");
  auto* b = Variable("b");
  SymbolRef old = Symbol("a");
  a->Symbol_ = old;
  ASSERT_EQ(CodeOf(scope->AppendDeclarations({a, b})), 0);
  EXPECT_EQ(scope->LookupDeclarationBySymbolCurrent(old), a);
  SymbolRef fresh = Symbol("a");
  a->Symbol_ = fresh;
  EXPECT_EQ(scope->LookupDeclarationBySymbolCurrent(old), nullptr);
  EXPECT_EQ(scope->LookupDeclarationBySymbolCurrent(fresh), a);
  EXPECT_EQ(scope->LookupDeclarationBySymbolCurrent(nullptr), nullptr);
  // Through the declaration itself, once it is in a tree.
  Block* block = prepareBlock(arena, nullptr, 0, 1);
  auto* c = Variable("c");
  ASSERT_EQ(CodeOf(block->AppendDeclarations({c})), 0);
  SymbolRef set = Symbol("c");
  c->SetSymbol(set);
  EXPECT_EQ(static_cast<declarationScope*>(block->DeclarationScope())->LookupDeclarationBySymbolCurrent(set), c);
}

TEST_F(ScopeTest, CompoundStatementsAnswerForTheBlockUntilTheyDeclare) {
  auto registry = testing::NewRegistry();
  Block* block = prepareBlock(arena, nullptr, 0, 1);
  auto* compound = newCompoundStatement(arena, {}, 0, 0);
  auto* outerVariable = Variable("v");
  finishBlock(arena, block, {outerVariable}, compound, registry.get());
  block->AddSymbol("s", Symbol("s"));

  EXPECT_EQ(compound->ResolveNameCurrent("v").Declaration, outerVariable);
  EXPECT_EQ(compound->SearchDeclarationByNameCurrent("v"), outerVariable);
  EXPECT_NE(compound->SearchSymbolCurrent("s"), nullptr);
  ASSERT_NE(compound->DeclarationScope(), nullptr);
  EXPECT_EQ(compound->DeclarationScope()->Parent(), block->DeclarationScope());

  auto* local = Variable("w");
  ASSERT_EQ(CodeOf(compound->AppendDeclarations({local})), 0);
  EXPECT_EQ(local->Parent(), compound);
  EXPECT_EQ(compound->ResolveNameCurrent("v").Declaration, nullptr);
  EXPECT_EQ(compound->ResolveNameCurrent("w").Declaration, local);
  EXPECT_EQ(compound->SearchSymbolCurrent("s"), nullptr);
  // The full lookup still reaches the block, pointer types included.
  EXPECT_EQ(compound->ResolveName("v").Declaration, outerVariable);
  block->AddSymbol("R", NewSymbol("R", EntryKind::DataType, registry->BuiltInDataType("int8"), Component::Ast));
  EXPECT_NE(compound->SearchSymbol("ptr.R"), nullptr);
}

TEST_F(ScopeTest, PendingDeclarationsMoveIntoTheScopeWhenItIsMade) {
  auto registry = testing::NewRegistry();
  auto* compound = newCompoundStatement(arena, {}, 0, 0);
  auto* adopted = Variable("a");
  compound->AdoptDeclarations({adopted});
  // Under no block there is no scope; what is added waits instead of being dropped.
  EXPECT_EQ(compound->DeclarationScope(), nullptr);
  auto* appended = Variable("b");
  EXPECT_EQ(CodeOf(compound->AppendDeclarations({appended})), 0);
  EXPECT_EQ(compound->ResolveName("a").Declaration, nullptr);
  EXPECT_EQ(adopted->Parent(), nullptr);

  Block* block = prepareBlock(arena, nullptr, 0, 1);
  finishBlock(arena, block, {}, compound, registry.get());
  ASSERT_NE(compound->DeclarationScope(), nullptr);
  EXPECT_EQ(compound->DeclarationScope()->Declarations(), (std::vector<Declaration*>{adopted, appended}));
  EXPECT_EQ(adopted->Parent(), compound);
  EXPECT_TRUE(compound->PendingDeclarations_.empty());
  EXPECT_EQ(adopted->CurrentBlock(), block);
}

// The search an identifier use makes for itself gives what its owner's lookup gives: the
// declaration when the answer has a symbol, and whether that symbol is a variable of the name.
TEST_F(ScopeTest, AUsesSearchAnswersAsItsOwnersLookup) {
  auto registry = testing::NewRegistry();
  Block* block = prepareBlock(arena, nullptr, 0, 1);
  auto* compound = newCompoundStatement(arena, {}, 0, 0);
  auto* inserted = Variable("inserted");
  auto* own = Variable("own");
  own->Symbol_ = Symbol("own");
  auto* bare = Variable("bare");
  auto* renamed = Variable("renamed");
  finishBlock(arena, block, {inserted, own, bare, renamed}, compound, registry.get());
  block->AddSymbol("inserted", Symbol("inserted"));
  block->AddSymbol("renamed", NewSymbol("other", EntryKind::Variable, nullptr, Component::Ast));
  block->AddSymbol("lone", Symbol("lone"));
  block->AddSymbol("R", NewSymbol("R", EntryKind::DataType, registry->BuiltInDataType("int8"), Component::Ast));
  auto* local = Variable("local");
  ASSERT_EQ(CodeOf(compound->AppendDeclarations({local})), 0);
  compound->AddSymbol("local", NewSymbol("local", EntryKind::Constant, nullptr, Component::Ast));
  // A symbol alone in the inner scope hides the block's declaration of the name.
  compound->AddSymbol("own", Symbol("own"));

  const std::vector<std::string> names{"inserted", "own", "bare", "renamed", "lone", "ptr.R", "missing", "local"};
  auto check = [&](ScopeOwner* owner, const char* where) {
    for (const std::string& name : names) {
      SCOPED_TRACE(std::string(where) + " " + name);
      bool namesVariable = true;
      Declaration* found = ResolveUseDeclaration(owner, name, ostel::support::HashText(name), namesVariable);
      Resolution expected = owner->ResolveName(name);
      EXPECT_EQ(found, expected.Symbol ? expected.Declaration : nullptr);
      EXPECT_EQ(namesVariable, expected.Symbol && expected.Symbol->EntryKind() == EntryKind::Variable &&
                                   expected.Symbol->Name() == name);
    }
  };
  check(block, "block");
  check(compound, "compound");
  bool namesVariable = false;
  EXPECT_EQ(ResolveUseDeclaration(block, "inserted", ostel::support::HashText("inserted"), namesVariable), inserted);
  EXPECT_TRUE(namesVariable);
  EXPECT_EQ(ResolveUseDeclaration(block, "own", ostel::support::HashText("own"), namesVariable), own);
  EXPECT_EQ(ResolveUseDeclaration(compound, "own", ostel::support::HashText("own"), namesVariable), nullptr);
  EXPECT_EQ(ResolveUseDeclaration(compound, "bare", ostel::support::HashText("bare"), namesVariable), nullptr);
  // Once the block's symbol scope is handed out, its symbols are read from there.
  ASSERT_NE(block->DeclarationScope()->SymbolScope(), nullptr);
  check(block, "shared block");
  check(compound, "compound over a shared block");
}

// An outermost declaration memo that saw nothing but parent links moved on its own thread hands
// its answers on, and a use asks again once anything else changed, under it or after it.
TEST_F(ScopeTest, AMemoHandsItsAnswersOnAcrossNothingButLinksItsOwnThreadMoved) {
  enum class Under { OwnLink, OwnLinkAndScope, OwnLinkAndOtherThreadsLink };
  struct row {
    const char* Name;
    Under DuringMemo;
    bool ScopeChangedAfter;
    bool AnswerKept;
  };
  const row rows[] = {
      {"own links only", Under::OwnLink, false, true},
      {"a scope changed after the memo", Under::OwnLink, true, false},
      {"a scope changed under the memo", Under::OwnLinkAndScope, false, false},
      {"a link moved on another thread", Under::OwnLinkAndOtherThreadsLink, false, false},
  };
  auto registry = testing::NewRegistry();
  for (const row& r : rows) {
    SCOPED_TRACE(r.Name);
    Block* block = prepareBlock(arena, nullptr, 0, 1);
    auto* use = newIdentifierUse(arena, "j", IdentifierKind::Variable, UsageMode::Read, {}, LiteralSign::NoSign, 0);
    auto* target = newIdentifierUse(arena, "i", IdentifierKind::Variable, UsageMode::Write, {}, LiteralSign::NoSign, 0);
    auto* compound = newCompoundStatement(arena, {newAssignmentStatement(arena, target, use, 0, 0)}, 0, 0);
    auto* j = Variable("j");
    j->Symbol_ = Symbol("j");
    finishBlock(arena, block, {j}, compound, registry.get());
    ASSERT_EQ(use->Declaration(), j);
    // Of no tree: moving it puts no use under another owner.
    auto* loose = newLiteralUse(arena, "1", LiteralHint::Integer, LiteralSign::NoSign, 0);
    {
      DeclarationMemo memo;
      loose->SetParent(compound);
      // A symbol alone in the compound statement hides the block's declaration.
      if (r.DuringMemo == Under::OwnLinkAndScope) compound->AddSymbol("j", Symbol("j"));
      if (r.DuringMemo == Under::OwnLinkAndOtherThreadsLink) std::thread([use] { use->SetParent(nullptr); }).join();
    }
    if (r.ScopeChangedAfter) compound->AddSymbol("j", Symbol("j"));
    // Cleared in place, which no remembered answer is told of: a search from here on finds nothing.
    j->Symbol_ = nullptr;
    EXPECT_EQ(use->Declaration(), r.AnswerKept ? j : nullptr);
  }
}

TEST_F(ScopeTest, WalkDeclarationScopeVisitsInListOrder) {
  auto scope = newDeclarationScope(nullptr);
  auto* literal = newLiteralUse(arena, "1", LiteralHint::Integer, LiteralSign::NoSign, 0);
  ASSERT_EQ(CodeOf(scope->AppendDeclarations(
                {newConstantDeclaration(arena, "c", literal, ConstantKind::Local, 0), Variable("v")})),
            0);
  testing::RecordingVisitor visitor;
  WalkDeclarationScope(scope.get(), visitor);
  WalkDeclarationScope(nullptr, visitor);
  EXPECT_EQ(visitor.visited, (std::vector<NodeKind>{NodeKind::ConstantDeclaration, NodeKind::VariableDeclaration}));
}

}  // namespace
}  // namespace vorn::ast
