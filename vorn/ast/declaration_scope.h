// The lexical scope of the syntax tree: an ordered list of declarations with an index by name,
// the generic declarations among them, and the symbol table into which the analyzer
// inserts the symbols it makes. Scopes nest; lookups go from the innermost scope outward.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ostel/support/identity_table.h"
#include "ostel/symbols/symbols.h"
#include "vorn/ast/scope.h"

namespace vorn::ast {

// Whether a scope of this process has ever listed a generic declaration. Until one has, no function
// has type parameters, of its own or from a block around it, and the questions about them need no
// walk up the tree. One flag for every unit and thread; it is set before a list holds the
// declaration and never cleared.
inline std::atomic<bool> someScopeListedGenerics{false};
inline bool SomeScopeListedGenerics() { return someScopeListedGenerics.load(std::memory_order_relaxed); }

class declarationScope final : public DeclarationScope {
 public:
  explicit declarationScope(declarationScope* outer);
  declarationScope(const declarationScope&) = delete;
  declarationScope& operator=(const declarationScope&) = delete;

  Error AppendDeclarations(const std::vector<ast::Declaration*>& declarations) override;
  const std::vector<ast::Declaration*>& DeclarationList() const override { return Declarations_; }
  std::vector<ast::GenericDeclaration*> GenericDeclarations() const override { return genericDeclarations; }
  bool HasGenericDeclarations() const override { return !genericDeclarations.empty(); }
  void InsertSymbol(const std::string& name, SymbolRef symbol) override;
  ast::Declaration* LookupDeclarationByNameCurrent(const std::string& name) const override;
  std::pair<SymbolRef, ast::DeclarationScope*> LookupSymbol(const std::string& name) override;
  SymbolRef LookupSymbolCurrent(const std::string& name) const override;
  ast::DeclarationScope* Parent() const override { return Outer; }
  Error PrependDeclarations(const std::vector<ast::Declaration*>& declarations) override;
  void Rehome(ast::DeclarationScope* outer) override;
  Error ReplaceDeclarations(const std::vector<ast::Declaration*>& declarations) override;
  std::pair<Resolution, ast::DeclarationScope*> ResolveName(const std::string& name) override;
  Resolution ResolveNameCurrent(const std::string& name) override;
  ast::DeclarationScope* Root() override;
  // Whoever takes the symbol scope may fill it, so the scope counts as holding symbols from then on,
  // and its symbols are looked up in that scope itself rather than in the name table.
  ostel::symbols::Scope* SymbolScope() override;

  // The last declaration of the list that holds the symbol, or none.
  ast::Declaration* LookupDeclarationBySymbolCurrent(const SymbolRef& symbol) const;
  // The scopes made inside this one, in order of creation or re-homing.
  const std::vector<declarationScope*>& InnerScopes() const { return Inner; }

  // The declaration ResolveName's answer holds, when that answer has a declaration: false when it
  // has none (a symbol alone or nothing), for the scope's owner may add to such answers. Also
  // whether the answer's symbol is a variable of the name itself. No answer is built, so no
  // symbol is shared for it.
  bool ResolveDeclaration(const std::string& name, std::uint64_t hash, ast::Declaration*& declaration,
                          bool& namesVariable);

  declarationScope* Outer;
  std::vector<declarationScope*> Inner;
  ostel::symbols::ScopePtr Scope;
  std::vector<ast::Declaration*> Declarations_;

 private:
  // 3028 for an entry the scope already holds or seen earlier in the list.
  Error validateDistinctDeclarations(const std::vector<ast::Declaration*>& declarations) const;
  void rebuildDeclarationIndexes();
  void indexDeclaration(ast::Declaration* declaration);

  // One entry per name the scope has held: the last declaration of the list under that name and
  // the symbol last inserted under it. A search outward hashes its name once and probes each scope
  // on the way with that hash, instead of hashing the text twice in every scope.
  struct nameEntry {
    std::uint64_t Hash = 0;
    std::string Name;
    ast::Declaration* Declaration = nullptr;
    SymbolRef Symbol;
  };
  class nameTable {
   public:
    // The name's entry, or null.
    const nameEntry* Find(std::string_view name, std::uint64_t hash) const;
    // The name's entry, made empty when the name has none yet.
    nameEntry& Insert(std::string_view name, std::uint64_t hash);
    // Forgets every entry's declaration; the symbols stay.
    void ClearDeclarations();
    // Room for this many entries in all, so that inserting up to them neither moves the entries nor
    // rehashes: a scope's declarations are indexed all at once.
    void Reserve(std::size_t count);
    nameEntry& At(std::uint32_t index) { return entries_[index]; }
    std::uint32_t IndexOf(const nameEntry& entry) const { return static_cast<std::uint32_t>(&entry - entries_.data()); }

   private:
    void Grow();
    // Spreads the entries over this many slots (a power of two above twice the entries).
    void rehash(std::size_t slots);
    // Entry index plus one per slot, zero for an empty slot; the capacity is a power of two.
    std::vector<std::uint32_t> slots_;
    std::vector<nameEntry> entries_;
  };
  // A scope's answer for a name, read where the scope keeps it: nothing is shared until an
  // answer is built of it. Symbol points at the symbol inserted under the name, else at the
  // declaration's own (which may be none); Looked keeps one looked up in a shared symbol scope.
  struct answerInPlace {
    ast::Declaration* Declaration = nullptr;
    const SymbolRef* Symbol = nullptr;
    SymbolRef Looked;
    bool HasSymbol() const { return Symbol != nullptr && *Symbol; }
    Resolution Take();
  };
  // Whether this scope answers the name (with a declaration, a symbol or both), and the answer
  // when it does; the answer is left as it was when it does not.
  bool answerHashed(std::string_view name, std::uint64_t hash, answerInPlace& answer);
  // The first scope from this one outward that answers the name, and its answer; none if none.
  declarationScope* answerOnChain(std::string_view name, std::uint64_t hash, answerInPlace& answer);
  Resolution resolveHashed(std::string_view name, std::uint64_t hash);
  SymbolRef symbolHashed(std::string_view name, std::uint64_t hash) const;

  nameTable names_;
  // Whether any declaration has been indexed by name since the indexes were last rebuilt.
  bool hasNamedDeclarations_ = false;
  // True once the symbol scope was handed out: it may hold entries the name table never saw.
  // Until then the symbol scope stays empty (nothing else reads it) and the table's entries that
  // hold a symbol, in the order their names first got one, are what it would hold.
  bool symbolScopeShared_ = false;
  std::vector<std::uint32_t> symbolOrder_;
  // The listed declarations, in an open table: a hash node each would be an allocation per
  // declaration, made again whenever the list is replaced and freed one by one with the tree.
  using membershipSet = ostel::support::IdentitySet<ast::Declaration>;
  membershipSet declarationMembershipSet;
  std::vector<ast::GenericDeclaration*> genericDeclarations;
  // False until a symbol is inserted: most scopes (those of compound statements without
  // declarations) never hold one, and a name search passes them without a lookup.
  bool holdsSymbols_ = false;
};

// A new scope inside `outer`, or a root scope when `outer` is none. The caller owns the scope;
// the outer scope only lists it. A scope of another implementation as `outer` is a broken
// invariant.
std::unique_ptr<declarationScope> newDeclarationScope(ast::DeclarationScope* outer);

// The declaration an identifier use of the name under the owner denotes, as the owner's
// ResolveName would answer it: none when the answer has no symbol. Also whether that symbol is a
// variable of the name itself. The search an identifier use makes once for itself, with the
// name's hash at hand: it goes straight to the owner's answering scope when the owner has one and
// the answer has a declaration, and asks the owner otherwise.
ast::Declaration* ResolveUseDeclaration(ScopeOwner* owner, const std::string& name, std::uint64_t hash,
                                        bool& namesVariable);

// Lets every declaration of the scope, in list order, accept the visitor; nothing for none.
void WalkDeclarationScope(ast::DeclarationScope* scope, Visitor& visitor);
void walkDeclarationScope(ast::DeclarationScope* scope, Visitor& visitor);

}  // namespace vorn::ast
