/*
 * Checks symbols and scopes through their public functions, on small trees built by hand. The
 * fixture supplies an arena and an ABI for making type descriptors, and a short way to make
 * symbols. Copies are compared with their originals for key, name, kind and content; refused type
 * changes are checked by catching the raised panic and reading its diagnostic. The scope tests
 * read many results as lists of keys, which shows both what a table holds and in which order.
 */
#include "ostel/symbols/symbols.h"

#include <gtest/gtest.h>

#include "ostel/platform/abi.h"
#include "ostel/typesystem/primitive.h"

namespace ostel::symbols {
namespace {

using typesystem::PrimitiveDataType;

// A content record held by value, as the syntax tree's is.
struct Content {
  std::string FlatName;
  int Value = 0;
};

class Symbols : public ::testing::Test {
 protected:
  typesystem::TypeArena arena;
  typesystem::AbiPtr abi = platform::NewAbi(platform::ApplicationBinaryInterface::X86_64_ELF_GNU_SystemV);
  const TypeDescriptor* Prim(PrimitiveDataType p) { return typesystem::NewPrimitiveTypeDescriptor(arena, p, abi); }
  // Without a type, NewSymbol stores the unknown type, which a test may still set to a known one.
  SymbolPtr<Content> Make(std::string name, EntryKind kind = EntryKind::Variable, const TypeDescriptor* type = nullptr) {
    return NewSymbol<Content>(std::move(name), kind, type, Component::Ast, Content{"flat", 7});
  }
};

// Reads the key from the entry, not from the table, so an entry stored under two keys shows its
// latest key twice.
std::vector<std::string> Keys(const std::vector<EntryPtr>& entries) {
  std::vector<std::string> out;
  for (const auto& e : entries) out.push_back(e->Key());
  return out;
}

TEST_F(Symbols, EntryKindNames) {
  EXPECT_EQ(String(EntryKind::Temporary), "temporary");
  EXPECT_EQ(String(EntryKind::Constant), "constant");
  EXPECT_EQ(String(EntryKind::DataType), "data type");
  EXPECT_EQ(String(EntryKind::VariadicCall), "variadic call");
  EXPECT_EQ(String(static_cast<EntryKind>(9)), "");
}

TEST_F(Symbols, NewSymbolAndCopies) {
  // A procedure, because only functions and procedures turn into signatures below.
  auto s = Make("x", EntryKind::Procedure);
  EXPECT_EQ(s->Key(), "x");
  EXPECT_EQ(s->Name(), "x");
  EXPECT_TRUE(typesystem::IsUnknownType(s->DataType()));
  EXPECT_EQ(s->Owner(), Component::Ast);
  EXPECT_EQ(s->Content().Value, 7);

  auto copy = NewSymbolFromSymbol<Content>(s.get());
  // The content is held by value, so changing the copy must leave the original's "flat" in place.
  copy->SetContent(Content{"other", 1});
  EXPECT_EQ(s->Content().FlatName, "flat");
  EXPECT_EQ(copy->EntryKind(), EntryKind::Procedure);

  auto alias = NewAliasSymbolFromSymbol<Content>("lib.x", s.get());
  EXPECT_EQ(alias->Key(), "lib.x");
  EXPECT_EQ(alias->Name(), "x");

  auto signature = NewSignatureSymbolFromFunctionSymbol<Content>("sig", s.get());
  EXPECT_EQ(signature->EntryKind(), EntryKind::Signature);
  EXPECT_EQ(signature->Key(), "sig");
  // The temporary symbol lives until the end of this statement, long enough to be copied.
  auto variable = NewSignatureSymbolFromFunctionSymbol<Content>("v", Make("y").get());
  EXPECT_EQ(variable->EntryKind(), EntryKind::Variable);
  EXPECT_EQ(variable->Key(), "v");
  EXPECT_EQ(NewSymbolFromSymbol<Content>(nullptr), nullptr);
  EXPECT_EQ(NewSignatureSymbolFromFunctionSymbol<Content>("k", nullptr), nullptr);

  // Content held by reference: the copy shares what the pointer points to.
  int shared = 1;
  auto byReference = NewSymbol<int*>("r", EntryKind::Temporary, nullptr, Component::Intermediate, &shared);
  EXPECT_EQ(NewSymbolFromSymbol<int*>(byReference.get())->Content(), &shared);
}

// The key is kept apart from the name only while the two differ.
TEST_F(Symbols, KeyFollowsEverySetKey) {
  auto s = Make("a.long.name.beyond.the.short.string.buffer");
  const std::string name = s->Name();
  s->SetKey("k");
  EXPECT_EQ(s->Key(), "k");
  // Same text as the name again: the separate key is cleared and Key answers from the name.
  s->SetKey(name);
  EXPECT_EQ(s->Key(), name);
  // An empty key is a key of its own, so emptiness cannot stand for "same as the name"; a flag
  // records that.
  s->SetKey("");
  EXPECT_EQ(s->Key(), "");
  EXPECT_EQ(s->Name(), name);

  // The symbol has the empty key at this point; the alias takes its key from the argument instead.
  auto alias = NewAliasSymbolFromSymbol<Content>("other", s.get());
  auto copy = NewSymbolFromSymbol<Content>(alias.get());
  EXPECT_EQ(copy->Key(), "other");
  auto back = NewAliasSymbolFromSymbol<Content>(name, alias.get());
  EXPECT_EQ(back->Key(), name);

  // An entry inserted under another key takes that key, and again its own name.
  auto root = NewScope(nullptr);
  root->Insert("elsewhere", s);
  EXPECT_EQ(s->Key(), "elsewhere");
  EXPECT_EQ(root->LookupCurrent("elsewhere"), s);
  root->Insert(name, s);
  EXPECT_EQ(s->Key(), name);
  // Both places hold the same entry, whose key is now the name, so the name is listed twice though
  // the first place is still indexed as "elsewhere".
  EXPECT_EQ(Keys(root->IterateCurrent()), (std::vector<std::string>{name, name}));
}

TEST_F(Symbols, DataTypeChanges) {
  auto s = Make("x", EntryKind::Variable, Prim(PrimitiveDataType::Int32));
  const TypeDescriptor* stored = s->DataType();
  s->SetDataType(Prim(PrimitiveDataType::Int32));
  EXPECT_EQ(s->DataType(), stored);

  auto raised = [&](const TypeDescriptor* type) -> std::string {
    try {
      s->SetDataType(type);
    } catch (const support::Panic& panic) {
      EXPECT_TRUE(errors::HasFailure(panic.Diagnostic(), {kIllegalDataTypeChange}));
      EXPECT_TRUE(errors::FromComponent(panic.Diagnostic(), Component::Symbol));
      EXPECT_TRUE(errors::HasSeverity(panic.Diagnostic(), errors::Severity::Fatal));
      return support::As<errors::ComponentError>(panic.Diagnostic())->Message();
    }
    // Reached when nothing was raised; the empty text then fails the comparison with the expected
    // message.
    return "";
  };
  EXPECT_EQ(raised(Prim(PrimitiveDataType::Int64)), "illegal data type change for symbol x: int32 to int64");
  EXPECT_EQ(raised(typesystem::UnknownType()), "illegal data type change for symbol x: int32 to unknown");
  // Null is turned into the unknown type before the check, so the message matches the one above.
  EXPECT_EQ(raised(nullptr), "illegal data type change for symbol x: int32 to unknown");
  EXPECT_EQ(s->DataType(), stored);

  auto open = Make("y");
  open->SetDataType(Prim(PrimitiveDataType::Bool));
  EXPECT_EQ(open->DataType()->String(), "bool");
}

TEST_F(Symbols, InsertKeepsFirstPositionAndLastEntry) {
  auto root = NewScope(nullptr);
  auto first = Make("b");
  auto second = Make("b2");
  root->Insert("b", first);
  root->Insert("a", Make("a"));
  root->Insert("b", second);
  auto entries = root->IterateCurrent();
  EXPECT_EQ(Keys(entries), (std::vector<std::string>{"b", "a"}));
  // "b" took place 0 and "a" place 1, and the second insert of "b" reuses 0.
  EXPECT_EQ(entries[0], second);
  EXPECT_EQ(second->Key(), "b");
  EXPECT_EQ(second->Name(), "b2");
  EXPECT_TRUE(NewScope(nullptr)->IterateCurrent().empty());
}

TEST_F(Symbols, LookupGoesOutwards) {
  auto outer = NewScope(nullptr);
  auto inner = NewScope(outer.get());
  auto outerX = Make("x");
  auto innerX = Make("x");
  outer->Insert("x", outerX);
  outer->Insert("only_outer", Make("only_outer"));
  inner->Insert("x", innerX);
  auto [hit, holder] = inner->Lookup("x");
  EXPECT_EQ(hit, innerX);
  EXPECT_EQ(holder, inner.get());
  auto [far, farHolder] = inner->Lookup("only_outer");
  EXPECT_NE(far, nullptr);
  EXPECT_EQ(farHolder, outer.get());
  EXPECT_EQ(inner->Lookup("none"), std::make_pair(EntryPtr{}, static_cast<const Scope*>(nullptr)));
  // LookupCurrent does not go outwards, though Lookup found this key from the same scope.
  EXPECT_EQ(inner->LookupCurrent("only_outer"), nullptr);
}

TEST_F(Symbols, RehomeAndWholeTreeIteration) {
  auto root = NewScope(nullptr);
  root->Insert("r", Make("r"));
  auto a = NewScope(root.get());
  a->Insert("a", Make("a"));
  auto b = NewScope(root.get());
  b->Insert("b", Make("b"));
  auto a1 = NewScope(a.get());
  a1->Insert("a1", Make("a1"));
  EXPECT_EQ(a1->Root(), root.get());
  // Depth first finishes a and its a1 before b; breadth first takes both scopes of depth one, a
  // and b, before a1.
  EXPECT_EQ(Keys(a1->IterateRoot(SearchOrder::DepthFirst)), (std::vector<std::string>{"r", "a", "a1", "b"}));
  EXPECT_EQ(Keys(a1->IterateRoot(SearchOrder::BreadthFirst)), (std::vector<std::string>{"r", "a", "b", "a1"}));
  EXPECT_EQ(Keys(a->Iterate()), (std::vector<std::string>{"a", "a1"}));

  a->Rehome(nullptr);
  EXPECT_EQ(a->Outer(), nullptr);
  EXPECT_EQ(a->Root(), a.get());
  EXPECT_EQ(root->Inner(), (std::vector<Scope*>{b.get()}));
  a->Rehome(b.get());
  EXPECT_EQ(a->Outer(), b.get());
  EXPECT_EQ(b->Inner(), (std::vector<Scope*>{a.get()}));
  // The scope a1 moved along with a: its search now passes a and reaches b.
  EXPECT_EQ(a1->Lookup("b").second, b.get());
  // Into its own subtree: ignored.
  a->Rehome(a1.get());
  EXPECT_EQ(a->Outer(), b.get());
}

TEST_F(Symbols, EnclosingScopeKeepsInnerScopesAlive) {
  auto root = NewScope(nullptr);
  // The temporary shared pointer is gone after this line, so root's list is the only owner and
  // keeps the plain pointer valid.
  Scope* inner = NewScope(root.get()).get();
  inner->Insert("k", Make("k"));
  EXPECT_EQ(root->Iterate().size(), 1u);
}

}  // namespace
}  // namespace ostel::symbols
