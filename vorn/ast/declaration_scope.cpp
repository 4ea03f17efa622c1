#include "vorn/ast/declaration_scope.h"

#include <algorithm>
#include <typeinfo>

#include "vorn/ast/declarations.h"

namespace vorn::ast {

using ostel::errors::Severity;

namespace {

declarationScope* asOwnScope(ast::DeclarationScope* scope) {
  if (!scope) return nullptr;
  auto* own = dynamic_cast<declarationScope*>(scope);
  if (!own) RaiseBrokenInvariant("a declaration scope of another implementation was given as outer scope");
  return own;
}

// Nearly every entry is a tree symbol itself; the exact type test spares those the cast's
// search of the class hierarchy. The test names the one concrete class the tree makes its
// symbols of (TreeSymbol is an interface and never an object's own type).
SymbolRef asTreeSymbol(ostel::symbols::EntryPtr entry) {
  if (entry && typeid(*entry) == typeid(ostel::symbols::symbol<AbstractSyntax>)) {
    return std::static_pointer_cast<TreeSymbol>(std::move(entry));
  }
  return std::dynamic_pointer_cast<TreeSymbol>(std::move(entry));
}

void detach(std::vector<declarationScope*>& list, const declarationScope* scope) {
  auto it = std::find(list.begin(), list.end(), scope);
  if (it != list.end()) list.erase(it);
}

}  // namespace

declarationScope::declarationScope(declarationScope* outer)
    : Outer(outer), Scope(ostel::symbols::NewScope(outer ? outer->Scope.get() : nullptr)) {
  // A use below the scope's owner now finds its names through this scope.
  ostel::symbols::NoteLookupChange();
  if (outer) outer->Inner.push_back(this);
}

std::unique_ptr<declarationScope> newDeclarationScope(ast::DeclarationScope* outer) {
  return std::make_unique<declarationScope>(asOwnScope(outer));
}

ast::DeclarationScope* declarationScope::Root() {
  declarationScope* at = this;
  while (at->Outer) at = at->Outer;
  return at;
}

Error declarationScope::validateDistinctDeclarations(const std::vector<ast::Declaration*>& declarations,
                                                     const std::unordered_set<const ast::Declaration*>* existing) {
  std::unordered_set<const ast::Declaration*> seen;
  seen.reserve(declarations.size());
  for (ast::Declaration* declaration : declarations) {
    if (!declaration) continue;
    if ((existing && existing->count(declaration)) || !seen.insert(declaration).second) {
      return AstError(Severity::Error, kDeclarationAddedTwiceToBlock, declaration->IdentifierName());
    }
  }
  return nullptr;
}

void declarationScope::indexDeclaration(ast::Declaration* declaration) {
  if (!declaration) return;
  declarationMembershipSet.insert(declaration);
  declarationsByName[declaration->IdentifierName()] = declaration;
  if (SymbolRef symbol = declaration->Symbol()) declarationsBySymbol[symbol.get()] = declaration;
  if (declaration->Kind() == NodeKind::GenericDeclaration) {
    genericDeclarations.push_back(static_cast<GenericDeclaration*>(declaration));
  }
}

void declarationScope::rebuildDeclarationIndexes() {
  declarationsByName = {};
  declarationsBySymbol = {};
  declarationMembershipSet = {};
  genericDeclarations.clear();
  declarationsByName.reserve(Declarations_.size());
  declarationMembershipSet.reserve(Declarations_.size());
  for (ast::Declaration* declaration : Declarations_) indexDeclaration(declaration);
}

Error declarationScope::ReplaceDeclarations(const std::vector<ast::Declaration*>& declarations) {
  if (auto err = validateDistinctDeclarations(declarations, nullptr)) return err;
  ostel::symbols::NoteLookupChange();
  Declarations_ = declarations;
  rebuildDeclarationIndexes();
  return nullptr;
}

Error declarationScope::AppendDeclarations(const std::vector<ast::Declaration*>& declarations) {
  if (declarations.empty()) return nullptr;
  if (auto err = validateDistinctDeclarations(declarations, &declarationMembershipSet)) return err;
  ostel::symbols::NoteLookupChange();
  for (ast::Declaration* declaration : declarations) {
    Declarations_.push_back(declaration);
    indexDeclaration(declaration);
  }
  return nullptr;
}

Error declarationScope::PrependDeclarations(const std::vector<ast::Declaration*>& declarations) {
  if (declarations.empty()) return nullptr;
  if (auto err = validateDistinctDeclarations(declarations, &declarationMembershipSet)) return err;
  ostel::symbols::NoteLookupChange();
  std::vector<ast::Declaration*> joined(declarations);
  joined.insert(joined.end(), Declarations_.begin(), Declarations_.end());
  Declarations_ = std::move(joined);
  rebuildDeclarationIndexes();
  return nullptr;
}

void declarationScope::InsertSymbol(const std::string& name, SymbolRef symbol) {
  holdsSymbols_ = true;
  Scope->Insert(name, std::move(symbol));
}

ast::Declaration* declarationScope::LookupDeclarationByNameCurrent(const std::string& name) const {
  auto it = declarationsByName.find(name);
  return it == declarationsByName.end() ? nullptr : it->second;
}

ast::Declaration* declarationScope::LookupDeclarationBySymbolCurrent(const SymbolRef& symbol) const {
  if (!symbol) return nullptr;
  auto it = declarationsBySymbol.find(symbol.get());
  return it == declarationsBySymbol.end() ? nullptr : it->second;
}

SymbolRef declarationScope::LookupSymbolCurrent(const std::string& name) const {
  if (!holdsSymbols_) return nullptr;
  return asTreeSymbol(Scope->LookupCurrent(name));
}

std::pair<SymbolRef, ast::DeclarationScope*> declarationScope::LookupSymbol(const std::string& name) {
  for (declarationScope* at = this; at; at = at->Outer) {
    if (SymbolRef symbol = at->LookupSymbolCurrent(name)) return {symbol, at};
  }
  return {nullptr, nullptr};
}

Resolution declarationScope::ResolveNameCurrent(const std::string& name) {
  if (!holdsSymbols_ && declarationsByName.empty()) return {};
  ast::Declaration* declaration = LookupDeclarationByNameCurrent(name);
  SymbolRef symbol = LookupSymbolCurrent(name);
  if (declaration) return {declaration, symbol ? std::move(symbol) : declaration->Symbol()};
  if (symbol) return {nullptr, std::move(symbol)};
  return {};
}

std::pair<Resolution, ast::DeclarationScope*> declarationScope::ResolveName(const std::string& name) {
  for (declarationScope* at = this; at; at = at->Outer) {
    Resolution found = at->ResolveNameCurrent(name);
    if (found.Declaration || found.Symbol) return {std::move(found), at};
  }
  return {{}, nullptr};
}

void declarationScope::RefreshDeclarationSymbol(ast::Declaration* declaration, const SymbolRef& old,
                                                const SymbolRef& replacement) {
  if (!declaration) return;
  if (old) {
    auto it = declarationsBySymbol.find(old.get());
    if (it != declarationsBySymbol.end() && it->second == declaration) declarationsBySymbol.erase(it);
  }
  if (replacement) declarationsBySymbol[replacement.get()] = declaration;
}

void declarationScope::Rehome(ast::DeclarationScope* outer) {
  declarationScope* target = asOwnScope(outer);
  // Moving a scope under itself or its own inner scopes would make the chain a cycle; the symbol
  // scopes refuse that move the same way, so both stay in step.
  for (declarationScope* at = target; at; at = at->Outer) {
    if (at == this) return;
  }
  ostel::symbols::NoteLookupChange();
  if (Outer) detach(Outer->Inner, this);
  Outer = nullptr;
  if (target) {
    Outer = target;
    target->Inner.push_back(this);
  }
  Scope->Rehome(target ? target->Scope.get() : nullptr);
}

void walkDeclarationScope(ast::DeclarationScope* scope, Visitor& visitor) {
  if (!scope) return;
  for (ast::Declaration* declaration : scope->Declarations()) {
    if (declaration) declaration->Accept(visitor);
  }
}

void WalkDeclarationScope(ast::DeclarationScope* scope, Visitor& visitor) { walkDeclarationScope(scope, visitor); }

}  // namespace vorn::ast
