#include "vorn/ast/declaration_scope.h"

#include <algorithm>
#include <typeinfo>

#include "ostel/support/text_hash.h"
#include "vorn/ast/block.h"
#include "vorn/ast/declarations.h"
#include "vorn/ast/statements.h"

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

// What a scope whose symbols live in its name table answers from the name's entry: the last
// declaration under the name and the symbol inserted under it, or the declaration's own symbol
// when none was inserted (the table keeps symbols only once the scope holds any). The entry's
// symbol is copied once, into the answer.
template <class Entry>
Resolution AnswerOf(const Entry& entry, bool holdsSymbols) {
  const SymbolRef* symbol = holdsSymbols && entry.Symbol ? &entry.Symbol : nullptr;
  if (entry.Declaration) return {entry.Declaration, symbol ? *symbol : entry.Declaration->Symbol()};
  if (symbol) return {nullptr, *symbol};
  return {};
}

void detach(std::vector<declarationScope*>& list, const declarationScope* scope) {
  auto it = std::find(list.begin(), list.end(), scope);
  if (it != list.end()) list.erase(it);
}

}  // namespace

// Inline: every name search probes each scope on its way.
inline const declarationScope::nameEntry* declarationScope::nameTable::Find(std::string_view name,
                                                                            std::uint64_t hash) const {
  if (slots_.empty()) return nullptr;
  const std::size_t mask = slots_.size() - 1;
  for (std::size_t at = hash & mask;; at = (at + 1) & mask) {
    const std::uint32_t slot = slots_[at];
    if (slot == 0) return nullptr;
    const nameEntry& entry = entries_[slot - 1];
    if (entry.Hash == hash && ostel::support::SameText(entry.Name, name)) return &entry;
  }
}

declarationScope::nameEntry& declarationScope::nameTable::Insert(std::string_view name, std::uint64_t hash) {
  if (const nameEntry* found = Find(name, hash)) return const_cast<nameEntry&>(*found);
  if ((entries_.size() + 1) * 2 > slots_.size()) Grow();
  const std::size_t mask = slots_.size() - 1;
  std::size_t at = hash & mask;
  while (slots_[at] != 0) at = (at + 1) & mask;
  entries_.push_back(nameEntry{hash, std::string(name), nullptr, nullptr});
  slots_[at] = static_cast<std::uint32_t>(entries_.size());
  return entries_.back();
}

void declarationScope::nameTable::ClearDeclarations() {
  for (nameEntry& entry : entries_) entry.Declaration = nullptr;
}

void declarationScope::nameTable::Grow() {
  std::vector<std::uint32_t> slots(slots_.empty() ? 8 : slots_.size() * 2, 0);
  const std::size_t mask = slots.size() - 1;
  for (std::size_t i = 0; i < entries_.size(); ++i) {
    std::size_t at = entries_[i].Hash & mask;
    while (slots[at] != 0) at = (at + 1) & mask;
    slots[at] = static_cast<std::uint32_t>(i + 1);
  }
  slots_ = std::move(slots);
}

namespace {

// The symbol scope beside a declaration scope is made when it is first handed out (SymbolScope),
// inside its outer scope's, which is made first when missing: until then the name tables hold
// everything, and most scopes never hand one out. A scope made inside one that has a symbol scope
// gets its own at once.
void makeSymbolScope(declarationScope* scope) {
  if (scope->Scope) return;
  ostel::symbols::Scope* outer = nullptr;
  if (scope->Outer) {
    makeSymbolScope(scope->Outer);
    outer = scope->Outer->Scope.get();
  }
  scope->Scope = ostel::symbols::NewScope(outer);
}

}  // namespace

declarationScope::declarationScope(declarationScope* outer)
    : Outer(outer), Scope(outer && outer->Scope ? ostel::symbols::NewScope(outer->Scope.get()) : nullptr) {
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
  const std::string name = declaration->IdentifierName();
  names_.Insert(name, ostel::support::HashText(name)).Declaration = declaration;
  hasNamedDeclarations_ = true;
  if (declaration->Kind() == NodeKind::GenericDeclaration) {
    genericDeclarations.push_back(static_cast<GenericDeclaration*>(declaration));
  }
}

void declarationScope::rebuildDeclarationIndexes() {
  names_.ClearDeclarations();
  hasNamedDeclarations_ = false;
  declarationMembershipSet = {};
  genericDeclarations.clear();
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
  // Only the new declarations are indexed (a function body takes its parameters after its own
  // declarations, so the list is not indexed twice). The indexes come out as a rebuild makes them,
  // because no declaration changes its name once it is in a scope: a name the scope declares
  // already stays with its declaration, which stands later in the list; of two new declarations of
  // a name the later one wins; new generics come first.
  std::vector<ast::GenericDeclaration*> generics;
  for (ast::Declaration* declaration : declarations) {
    if (!declaration) continue;
    const std::string name = declaration->IdentifierName();
    nameEntry& entry = names_.Insert(name, ostel::support::HashText(name));
    if (entry.Declaration == nullptr || !declarationMembershipSet.contains(entry.Declaration)) {
      entry.Declaration = declaration;
    }
    hasNamedDeclarations_ = true;
    if (declaration->Kind() == NodeKind::GenericDeclaration) {
      generics.push_back(static_cast<GenericDeclaration*>(declaration));
    }
  }
  for (ast::Declaration* declaration : declarations) {
    if (declaration) declarationMembershipSet.insert(declaration);
  }
  genericDeclarations.insert(genericDeclarations.begin(), generics.begin(), generics.end());
  return nullptr;
}

void declarationScope::InsertSymbol(const std::string& name, SymbolRef symbol) {
  holdsSymbols_ = true;
  // The symbol scope ignores an absent entry; so does the name table.
  if (!symbol) return;
  if (symbolScopeShared_) {
    names_.Insert(name, ostel::support::HashText(name)).Symbol = symbol;
    Scope->Insert(name, std::move(symbol));
    return;
  }
  // What the symbol scope's insert does to the entry, without its table of keys.
  ostel::symbols::NoteLookupChange();
  if (symbol->DataType() == nullptr) symbol->SetDataType(ostel::typesystem::UnknownType());
  if (!ostel::support::SameText(symbol->Key(), name)) symbol->SetKey(name);
  nameEntry& entry = names_.Insert(name, ostel::support::HashText(name));
  // A name keeps the place its first symbol gave it.
  if (!entry.Symbol) symbolOrder_.push_back(names_.IndexOf(entry));
  entry.Symbol = std::move(symbol);
}

ostel::symbols::Scope* declarationScope::SymbolScope() {
  makeSymbolScope(this);
  if (!symbolScopeShared_) {
    for (std::uint32_t index : symbolOrder_) {
      const nameEntry& entry = names_.At(index);
      Scope->Insert(entry.Name, entry.Symbol);
    }
    symbolOrder_ = {};
  }
  holdsSymbols_ = true;
  symbolScopeShared_ = true;
  return Scope.get();
}

ast::Declaration* declarationScope::LookupDeclarationByNameCurrent(const std::string& name) const {
  const nameEntry* entry = names_.Find(name, ostel::support::HashText(name));
  return entry != nullptr ? entry->Declaration : nullptr;
}

ast::Declaration* declarationScope::LookupDeclarationBySymbolCurrent(const SymbolRef& symbol) const {
  if (!symbol) return nullptr;
  // Only a rare question: a scan spares every symbol change the upkeep of an index.
  for (auto it = Declarations_.rbegin(); it != Declarations_.rend(); ++it) {
    if (*it != nullptr && (*it)->Symbol() == symbol) return *it;
  }
  return nullptr;
}

SymbolRef declarationScope::symbolHashed(std::string_view name, std::uint64_t hash) const {
  if (!holdsSymbols_) return nullptr;
  if (symbolScopeShared_) return asTreeSymbol(Scope->LookupCurrent(std::string(name)));
  const nameEntry* entry = names_.Find(name, hash);
  return entry != nullptr ? entry->Symbol : nullptr;
}

SymbolRef declarationScope::LookupSymbolCurrent(const std::string& name) const {
  return symbolHashed(name, ostel::support::HashText(name));
}

std::pair<SymbolRef, ast::DeclarationScope*> declarationScope::LookupSymbol(const std::string& name) {
  const std::uint64_t hash = ostel::support::HashText(name);
  for (declarationScope* at = this; at; at = at->Outer) {
    if (SymbolRef symbol = at->symbolHashed(name, hash)) return {symbol, at};
  }
  return {nullptr, nullptr};
}

Resolution declarationScope::resolveHashed(std::string_view name, std::uint64_t hash) {
  if (!holdsSymbols_ && !hasNamedDeclarations_) return {};
  const nameEntry* entry = names_.Find(name, hash);
  if (!symbolScopeShared_) return entry != nullptr ? AnswerOf(*entry, holdsSymbols_) : Resolution{};
  ast::Declaration* declaration = entry != nullptr ? entry->Declaration : nullptr;
  SymbolRef symbol = symbolHashed(name, hash);
  if (declaration) return {declaration, symbol ? std::move(symbol) : declaration->Symbol()};
  if (symbol) return {nullptr, std::move(symbol)};
  return {};
}

Resolution declarationScope::ResolveNameCurrent(const std::string& name) {
  return resolveHashed(name, ostel::support::HashText(name));
}

std::pair<Resolution, ast::DeclarationScope*> declarationScope::ResolveName(const std::string& name) {
  const std::uint64_t hash = ostel::support::HashText(name);
  for (declarationScope* at = this; at; at = at->Outer) {
    // Most scopes on the way hold nothing or not the name: those are passed without an answer
    // made and dropped.
    if (!at->holdsSymbols_ && !at->hasNamedDeclarations_) continue;
    Resolution found;
    if (at->symbolScopeShared_) {
      found = at->resolveHashed(name, hash);
    } else if (const nameEntry* entry = at->names_.Find(name, hash)) {
      found = AnswerOf(*entry, at->holdsSymbols_);
    } else {
      continue;
    }
    if (found.Declaration || found.Symbol) return {std::move(found), at};
  }
  return {{}, nullptr};
}

namespace {

// Whether the symbol is a variable named as the use that found it (a function's return variable).
bool namesVariableOf(const TreeSymbol* symbol, const std::string& name) {
  return symbol->EntryKind() == EntryKind::Variable && ostel::support::SameText(symbol->Name(), name);
}

}  // namespace

bool declarationScope::ResolveDeclaration(const std::string& name, std::uint64_t hash,
                                          ast::Declaration*& declaration, bool& namesVariable) {
  for (declarationScope* at = this; at; at = at->Outer) {
    if (!at->holdsSymbols_ && !at->hasNamedDeclarations_) continue;
    if (at->symbolScopeShared_) {
      Resolution found = at->resolveHashed(name, hash);
      if (!found.Declaration && !found.Symbol) continue;
      if (!found.Declaration) return false;
      declaration = found.Symbol ? found.Declaration : nullptr;
      namesVariable = found.Symbol && namesVariableOf(found.Symbol.get(), name);
      return true;
    }
    const nameEntry* entry = at->names_.Find(name, hash);
    if (entry == nullptr) continue;
    // The answer AnswerOf would give, read in place.
    const TreeSymbol* symbol = at->holdsSymbols_ && entry->Symbol ? entry->Symbol.get() : nullptr;
    if (!entry->Declaration) {
      if (symbol) return false;
      continue;
    }
    if (!symbol) symbol = entry->Declaration->Symbol().get();
    declaration = symbol ? entry->Declaration : nullptr;
    namesVariable = symbol && namesVariableOf(symbol, name);
    return true;
  }
  return false;
}

ast::Declaration* ResolveUseDeclaration(ScopeOwner* owner, const std::string& name, std::uint64_t hash,
                                        bool& namesVariable) {
  namesVariable = false;
  // Both owners of the tree's own scopes answer from their scope first and add to an answer only
  // when it has no declaration (a block's pointer types made on demand).
  ast::DeclarationScope* scope = owner->DeclarationScope();
  const Node* node = owner->OwnerNode();
  const bool plainOwner = node->Kind() == NodeKind::CompoundStatement || typeid(*node) == typeid(blockNode);
  if (plainOwner && scope != nullptr && typeid(*scope) == typeid(declarationScope)) {
    ast::Declaration* declaration = nullptr;
    if (static_cast<declarationScope*>(scope)->ResolveDeclaration(name, hash, declaration, namesVariable)) {
      return declaration;
    }
    namesVariable = false;
  }
  Resolution found = owner->ResolveName(name);
  if (!found.Symbol) return nullptr;
  namesVariable = namesVariableOf(found.Symbol.get(), name);
  return found.Declaration;
}

void declarationScope::Rehome(ast::DeclarationScope* outer) {
  declarationScope* target = asOwnScope(outer);
  // Moving a scope under itself or its own inner scopes would make the chain a cycle; the symbol
  // scopes refuse that move the same way, so both stay in step.
  for (declarationScope* at = target; at; at = at->Outer) {
    if (at == this) return;
  }
  ostel::symbols::NoteLookupChange();
  // A scope without a symbol scope makes it inside its outer scope's when asked; one that has it
  // moves it along, into the new outer scope's.
  if (Scope && target) makeSymbolScope(target);
  if (Outer) detach(Outer->Inner, this);
  Outer = nullptr;
  if (target) {
    Outer = target;
    target->Inner.push_back(this);
  }
  if (Scope) Scope->Rehome(target ? target->Scope.get() : nullptr);
}

void walkDeclarationScope(ast::DeclarationScope* scope, Visitor& visitor) {
  if (!scope) return;
  for (ast::Declaration* declaration : scope->Declarations()) {
    if (declaration) declaration->Accept(visitor);
  }
}

void WalkDeclarationScope(ast::DeclarationScope* scope, Visitor& visitor) { walkDeclarationScope(scope, visitor); }

}  // namespace vorn::ast
