// The lexical scope of the syntax tree: an ordered list of declarations with indexes by name and
// by symbol, the generic declarations among them, and the symbol table into which the analyzer
// inserts the symbols it makes. Scopes nest; lookups go from the innermost scope outward.
#pragma once

#include <memory>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "ostel/symbols/symbols.h"
#include "vorn/ast/scope.h"

namespace vorn::ast {

class declarationScope final : public DeclarationScope {
 public:
  explicit declarationScope(declarationScope* outer);
  declarationScope(const declarationScope&) = delete;
  declarationScope& operator=(const declarationScope&) = delete;

  Error AppendDeclarations(const std::vector<ast::Declaration*>& declarations) override;
  std::vector<ast::Declaration*> Declarations() const override { return Declarations_; }
  std::vector<ast::GenericDeclaration*> GenericDeclarations() const override { return genericDeclarations; }
  void InsertSymbol(const std::string& name, SymbolRef symbol) override;
  ast::Declaration* LookupDeclarationByNameCurrent(const std::string& name) const override;
  std::pair<SymbolRef, ast::DeclarationScope*> LookupSymbol(const std::string& name) override;
  SymbolRef LookupSymbolCurrent(const std::string& name) const override;
  ast::DeclarationScope* Parent() const override { return Outer; }
  Error PrependDeclarations(const std::vector<ast::Declaration*>& declarations) override;
  void RefreshDeclarationSymbol(ast::Declaration* declaration, const SymbolRef& old,
                                const SymbolRef& replacement) override;
  void Rehome(ast::DeclarationScope* outer) override;
  Error ReplaceDeclarations(const std::vector<ast::Declaration*>& declarations) override;
  std::pair<Resolution, ast::DeclarationScope*> ResolveName(const std::string& name) override;
  Resolution ResolveNameCurrent(const std::string& name) override;
  ast::DeclarationScope* Root() override;
  // Whoever takes the symbol scope may fill it, so the scope counts as holding symbols from then on.
  ostel::symbols::Scope* SymbolScope() override {
    holdsSymbols_ = true;
    return Scope.get();
  }

  // The declaration that holds the symbol in this scope, or none.
  ast::Declaration* LookupDeclarationBySymbolCurrent(const SymbolRef& symbol) const;
  // The scopes made inside this one, in order of creation or re-homing.
  const std::vector<declarationScope*>& InnerScopes() const { return Inner; }

  declarationScope* Outer;
  std::vector<declarationScope*> Inner;
  ostel::symbols::ScopePtr Scope;
  std::vector<ast::Declaration*> Declarations_;

 private:
  // 3028 for an entry already in `existing` (when given) or seen earlier in the list.
  static Error validateDistinctDeclarations(const std::vector<ast::Declaration*>& declarations,
                                            const std::unordered_set<const ast::Declaration*>* existing);
  void rebuildDeclarationIndexes();
  void indexDeclaration(ast::Declaration* declaration);

  std::unordered_map<std::string, ast::Declaration*> declarationsByName;
  std::unordered_map<const TreeSymbol*, ast::Declaration*> declarationsBySymbol;
  std::unordered_set<const ast::Declaration*> declarationMembershipSet;
  std::vector<ast::GenericDeclaration*> genericDeclarations;
  // False until a symbol is inserted: most scopes (those of compound statements without
  // declarations) never hold one, and a name search passes them without a lookup.
  bool holdsSymbols_ = false;
};

// A new scope inside `outer`, or a root scope when `outer` is none. The caller owns the scope;
// the outer scope only lists it. A scope of another implementation as `outer` is a broken
// invariant.
std::unique_ptr<declarationScope> newDeclarationScope(ast::DeclarationScope* outer);

// Lets every declaration of the scope, in list order, accept the visitor; nothing for none.
void WalkDeclarationScope(ast::DeclarationScope* scope, Visitor& visitor);
void walkDeclarationScope(ast::DeclarationScope* scope, Visitor& visitor);

}  // namespace vorn::ast
