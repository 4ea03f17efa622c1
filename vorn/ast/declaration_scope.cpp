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

// 3028: the declaration is in the scope already, or twice in the list given.
Error addedTwice(const ast::Declaration* declaration) {
  return AstError(Severity::Error, kDeclarationAddedTwiceToBlock, declaration->IdentifierName());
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

void declarationScope::nameTable::Reserve(std::size_t count) {
  if (count == 0) return;
  entries_.reserve(count);
  std::size_t slots = slots_.empty() ? 8 : slots_.size();
  while (count * 2 > slots) slots *= 2;
  if (slots != slots_.size()) rehash(slots);
}

void declarationScope::nameTable::Grow() { rehash(slots_.empty() ? 8 : slots_.size() * 2); }

void declarationScope::nameTable::rehash(std::size_t slotCount) {
  std::vector<std::uint32_t> slots(slotCount, 0);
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

Error declarationScope::validateDistinctDeclarations(const std::vector<ast::Declaration*>& declarations) const {
  const auto& existing = declarationMembershipSet;
  // Most lists checked here are a routine's few parameters: comparing them pairwise costs less
  // than a set made for them.
  constexpr std::size_t kPairwiseCheck = 8;
  if (declarations.size() <= kPairwiseCheck) {
    for (auto it = declarations.begin(); it != declarations.end(); ++it) {
      if (!*it) continue;
      if (existing.Contains(*it) || std::find(declarations.begin(), it, *it) != it) return addedTwice(*it);
    }
    return nullptr;
  }
  membershipSet seen;
  seen.Reserve(declarations.size());
  for (ast::Declaration* declaration : declarations) {
    if (!declaration) continue;
    if (existing.Contains(declaration) || !seen.Insert(declaration)) return addedTwice(declaration);
  }
  return nullptr;
}

// The name and generic indexes; the membership set is the caller's.
void declarationScope::indexDeclaration(ast::Declaration* declaration) {
  if (!declaration) return;
  const std::string name = declaration->IdentifierName();
  names_.Insert(name, ostel::support::HashText(name)).Declaration = declaration;
  hasNamedDeclarations_ = true;
  if (declaration->Kind() == NodeKind::GenericDeclaration) {
    someScopeListedGenerics.store(true, std::memory_order_relaxed);
    genericDeclarations.push_back(static_cast<GenericDeclaration*>(declaration));
  }
}

void declarationScope::rebuildDeclarationIndexes() {
  names_.ClearDeclarations();
  names_.Reserve(Declarations_.size());
  hasNamedDeclarations_ = false;
  genericDeclarations.clear();
  for (ast::Declaration* declaration : Declarations_) indexDeclaration(declaration);
}

Error declarationScope::ReplaceDeclarations(const std::vector<ast::Declaration*>& declarations) {
  // The new membership set is the check that no declaration comes twice, so one set is made, not
  // two; a refused list leaves the scope as it was.
  membershipSet members;
  members.Reserve(declarations.size());
  for (ast::Declaration* declaration : declarations) {
    if (declaration && !members.Insert(declaration)) return addedTwice(declaration);
  }
  ostel::symbols::NoteLookupChange();
  Declarations_ = declarations;
  declarationMembershipSet = std::move(members);
  rebuildDeclarationIndexes();
  return nullptr;
}

Error declarationScope::AppendDeclarations(const std::vector<ast::Declaration*>& declarations) {
  if (declarations.empty()) return nullptr;
  if (auto err = validateDistinctDeclarations(declarations)) return err;
  ostel::symbols::NoteLookupChange();
  for (ast::Declaration* declaration : declarations) {
    Declarations_.push_back(declaration);
    if (declaration) declarationMembershipSet.Insert(declaration);
    indexDeclaration(declaration);
  }
  return nullptr;
}

Error declarationScope::PrependDeclarations(const std::vector<ast::Declaration*>& declarations) {
  if (declarations.empty()) return nullptr;
  if (auto err = validateDistinctDeclarations(declarations)) return err;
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
    if (entry.Declaration == nullptr || !declarationMembershipSet.Contains(entry.Declaration)) {
      entry.Declaration = declaration;
    }
    hasNamedDeclarations_ = true;
    if (declaration->Kind() == NodeKind::GenericDeclaration) {
      generics.push_back(static_cast<GenericDeclaration*>(declaration));
    }
  }
  for (ast::Declaration* declaration : declarations) {
    if (declaration) declarationMembershipSet.Insert(declaration);
  }
  if (!generics.empty()) someScopeListedGenerics.store(true, std::memory_order_relaxed);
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

// Forced inline, as the walk below: a name search calls it for every scope on its way, and most of
// those hold nothing.
[[gnu::always_inline]] inline bool declarationScope::answerHashed(std::string_view name, std::uint64_t hash,
                                                                  answerInPlace& answer) {
  if (!holdsSymbols_ && !hasNamedDeclarations_) return false;
  const nameEntry* entry = names_.Find(name, hash);
  if (symbolScopeShared_) {
    // The symbol scope may hold entries the name table never saw.
    SymbolRef symbol = symbolHashed(name, hash);
    if (entry == nullptr || entry->Declaration == nullptr) {
      if (!symbol) return false;
      answer.Declaration = nullptr;
    } else {
      answer.Declaration = entry->Declaration;
    }
    answer.Looked = std::move(symbol);
    answer.Symbol = answer.Looked ? &answer.Looked : &answer.Declaration->Symbol();
    return true;
  }
  if (entry == nullptr) return false;
  // The table keeps symbols only once the scope holds any.
  const SymbolRef* inserted = holdsSymbols_ && entry->Symbol ? &entry->Symbol : nullptr;
  if (entry->Declaration == nullptr) {
    if (inserted == nullptr) return false;
    answer.Declaration = nullptr;
    answer.Symbol = inserted;
    return true;
  }
  answer.Declaration = entry->Declaration;
  answer.Symbol = inserted != nullptr ? inserted : &entry->Declaration->Symbol();
  return true;
}

[[gnu::always_inline]] inline declarationScope* declarationScope::answerOnChain(std::string_view name,
                                                                                std::uint64_t hash,
                                                                                answerInPlace& answer) {
  // Most scopes on the way hold nothing or not the name: those are passed without an answer made.
  for (declarationScope* at = this; at; at = at->Outer) {
    if (at->answerHashed(name, hash, answer)) return at;
  }
  return nullptr;
}

Resolution declarationScope::answerInPlace::Take() {
  if (!HasSymbol()) return {Declaration, nullptr};
  if (Symbol == &Looked) return {Declaration, std::move(Looked)};
  return {Declaration, *Symbol};
}

Resolution declarationScope::resolveHashed(std::string_view name, std::uint64_t hash) {
  answerInPlace answer;
  return answerHashed(name, hash, answer) ? answer.Take() : Resolution{};
}

Resolution declarationScope::ResolveNameCurrent(const std::string& name) {
  return resolveHashed(name, ostel::support::HashText(name));
}

std::pair<Resolution, ast::DeclarationScope*> declarationScope::ResolveName(const std::string& name) {
  answerInPlace answer;
  declarationScope* at = answerOnChain(name, ostel::support::HashText(name), answer);
  if (at == nullptr) return {{}, nullptr};
  return {answer.Take(), at};
}

namespace {

// Whether the symbol is a variable named as the use that found it (a function's return variable).
bool namesVariableOf(const TreeSymbol* symbol, const std::string& name) {
  return symbol->EntryKind() == EntryKind::Variable && ostel::support::SameText(symbol->Name(), name);
}

}  // namespace

bool declarationScope::ResolveDeclaration(const std::string& name, std::uint64_t hash,
                                          ast::Declaration*& declaration, bool& namesVariable) {
  answerInPlace answer;
  if (answerOnChain(name, hash, answer) == nullptr || answer.Declaration == nullptr) return false;
  const bool hasSymbol = answer.HasSymbol();
  declaration = hasSymbol ? answer.Declaration : nullptr;
  namesVariable = hasSymbol && namesVariableOf(answer.Symbol->get(), name);
  return true;
}

ast::Declaration* ResolveUseDeclaration(ScopeOwner* owner, const std::string& name, std::uint64_t hash,
                                        bool& namesVariable) {
  namesVariable = false;
  if (declarationScope* scope = owner->AnsweringScope()) {
    ast::Declaration* declaration = nullptr;
    if (scope->ResolveDeclaration(name, hash, declaration, namesVariable)) return declaration;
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
