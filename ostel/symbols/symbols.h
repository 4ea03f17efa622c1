// Symbols and scopes shared by every later stage: an entry (a key, a declared name, an entry
// kind and a data type), a symbol that adds the component owning it and a content record of the
// owner's choosing, and a tree of scopes whose tables keep their entries in insertion order.
//
// A scope tree belongs to one compilation unit and is changed by one thread at a time.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "ostel/errors/errors.h"
#include "ostel/typesystem/descriptor.h"

namespace ostel::symbols {

using errors::Component;
using typesystem::TypeDescriptor;

// A count that moves whenever a change anywhere may alter what a name lookup finds: an entry
// inserted or given its type, a scope made, moved or filled, a node moved in a tree. Whoever
// remembers a lookup's answer keeps the count it was taken at and looks again once the count has
// moved. One count for every thread, so that an answer taken before a change made on another
// thread is never trusted after it.
inline std::atomic<std::uint64_t> lookupGenerationCounter{1};
inline std::uint64_t LookupGeneration() { return lookupGenerationCounter.load(std::memory_order_relaxed); }
inline void NoteLookupChange() { lookupGenerationCounter.fetch_add(1, std::memory_order_relaxed); }

enum class EntryKind : std::int32_t {
  Temporary = 0,
  Constant = 1,
  Variable = 2,
  Signature = 3,
  Function = 4,
  Procedure = 5,
  Parameter = 6,
  DataType = 7,
  VariadicCall = 8,
};

// The kind's name; the empty text outside the table.
std::string String(EntryKind kind);

// The package's one message: a symbol's data type may only be set once, or again to an equal type.
constexpr errors::Failure kIllegalDataTypeChange = 501;
const errors::FailureMap& Failures();

// Anything a scope holds.
class Entry {
 public:
  virtual ~Entry() = default;
  virtual const TypeDescriptor* DataType() const = 0;
  virtual symbols::EntryKind EntryKind() const = 0;
  // The text under which the entry is stored in its table.
  virtual const std::string& Key() const = 0;
  // The declared name.
  virtual const std::string& Name() const = 0;
  // A missing type is taken as the unknown type. A type that is not yet known (missing or
  // unknown) may be set to anything; a known one only to an equal type, which keeps the stored
  // descriptor. Any other change is an internal failure (501).
  virtual void SetDataType(const TypeDescriptor* type) = 0;
  virtual void SetKey(std::string key) = 0;
};

// A symbol of one stage, carrying that stage's content record. The content is held by value:
// stages whose content is shared make T a pointer.
template <class T>
class Symbol : public Entry {
 public:
  virtual const T& Content() const = 0;
  virtual Component Owner() const = 0;
  virtual void SetContent(T content) = 0;
};

template <class T>
using SymbolPtr = std::shared_ptr<Symbol<T>>;

namespace detail {
[[noreturn]] void RaiseIllegalDataTypeChange(const std::string& name, const TypeDescriptor* stored,
                                             const TypeDescriptor* changed);
}  // namespace detail

// The rule of Entry::SetDataType over the type an entry stores, for every record that implements
// an entry.
inline void ChangeDataType(const std::string& name, const TypeDescriptor*& stored, const TypeDescriptor* type) {
  type = typesystem::OrUnknown(type);
  if (stored == nullptr || stored->Kind() == typesystem::DataTypeKind::Unknown) {
    if (stored != type) NoteLookupChange();
    stored = type;
    return;
  }
  if (type->Kind() == typesystem::DataTypeKind::Unknown || !type->Equal(stored)) {
    detail::RaiseIllegalDataTypeChange(name, stored, type);
  }
}

// The record behind an entry, over the interface it implements. Most entries are stored under
// their own name, so a key equal to the name is not kept a second time: a unit makes hundreds of
// thousands of symbols, and a long name would cost one more allocation each.
template <class Interface>
class entry : public Interface {
 public:
  // Key and name both the name.
  entry(std::string&& name, symbols::EntryKind kind, const TypeDescriptor* type)
      : Name_(std::move(name)), EntryKind_(kind), DataType_(type) {}
  entry(std::string&& key, std::string&& name, symbols::EntryKind kind, const TypeDescriptor* type)
      : Name_(std::move(name)), EntryKind_(kind), DataType_(type) {
    StoreKey(std::move(key));
  }

  const TypeDescriptor* DataType() const override { return DataType_; }
  symbols::EntryKind EntryKind() const override { return EntryKind_; }
  const std::string& Key() const override { return KeyIsName_ ? Name_ : Key_; }
  const std::string& Name() const override { return Name_; }
  void SetKey(std::string key) override { StoreKey(std::move(key)); }

  void SetDataType(const TypeDescriptor* type) override { ChangeDataType(Name_, DataType_, type); }

 private:
  void StoreKey(std::string&& key) {
    KeyIsName_ = key == Name_;
    if (KeyIsName_) {
      Key_.clear();
    } else {
      Key_ = std::move(key);
    }
  }

  // Empty while the key is the name.
  std::string Key_;
  std::string Name_;
  symbols::EntryKind EntryKind_;
  bool KeyIsName_ = true;
  const TypeDescriptor* DataType_;
};

template <class T>
class symbol final : public entry<Symbol<T>> {
 public:
  symbol(std::string&& name, symbols::EntryKind kind, const TypeDescriptor* type, Component owner, T&& content)
      : entry<Symbol<T>>(std::move(name), kind, type), Owner_(owner), Content_(std::move(content)) {}
  symbol(std::string&& key, std::string&& name, symbols::EntryKind kind, const TypeDescriptor* type, Component owner,
         T&& content)
      : entry<Symbol<T>>(std::move(key), std::move(name), kind, type), Owner_(owner), Content_(std::move(content)) {}

  const T& Content() const override { return Content_; }
  Component Owner() const override { return Owner_; }
  void SetContent(T content) override { Content_ = std::move(content); }

 private:
  Component Owner_;
  T Content_;
};

// A symbol whose key and name are both the name; a missing data type becomes the unknown type.
template <class T>
SymbolPtr<T> NewSymbol(std::string name, EntryKind kind, const TypeDescriptor* type, Component owner, T content) {
  return std::make_shared<symbol<T>>(std::move(name), kind, typesystem::OrUnknown(type), owner, std::move(content));
}

// A copy with the same key, name, kind, data type, owner and a copy of the content; none for
// none.
template <class T>
SymbolPtr<T> NewSymbolFromSymbol(const Symbol<T>* s) {
  if (!s) return nullptr;
  return std::make_shared<symbol<T>>(std::string(s->Key()), std::string(s->Name()), s->EntryKind(),
                                     typesystem::OrUnknown(s->DataType()), s->Owner(), T(s->Content()));
}

// The same copy, stored under another key.
template <class T>
SymbolPtr<T> NewAliasSymbolFromSymbol(std::string key, const Symbol<T>* s) {
  if (!s) return nullptr;
  return std::make_shared<symbol<T>>(std::move(key), std::string(s->Name()), s->EntryKind(),
                                     typesystem::OrUnknown(s->DataType()), s->Owner(), T(s->Content()));
}

// For a function or procedure symbol, the copy under the key with entry kind signature; any other
// symbol is copied as by NewAliasSymbolFromSymbol.
template <class T>
SymbolPtr<T> NewSignatureSymbolFromFunctionSymbol(std::string key, const Symbol<T>* s) {
  if (!s) return nullptr;
  if (s->EntryKind() != EntryKind::Function && s->EntryKind() != EntryKind::Procedure) {
    return NewAliasSymbolFromSymbol(std::move(key), s);
  }
  return std::make_shared<symbol<T>>(std::move(key), std::string(s->Name()), EntryKind::Signature,
                                     typesystem::OrUnknown(s->DataType()), s->Owner(), T(s->Content()));
}

using EntryPtr = std::shared_ptr<Entry>;

// The orders in which a whole scope tree can be walked.
enum class SearchOrder : std::int32_t {
  // A scope's entries, then each enclosed scope's tree in attachment order.
  DepthFirst = 0,
  // All scopes of one depth, in attachment order, before those of the next.
  BreadthFirst = 1,
};

class Scope;
using ScopePtr = std::shared_ptr<Scope>;

// A scope: its own table of entries in first-insertion order, its enclosing scope and the
// scopes it encloses, which it owns.
class Scope {
 public:
  virtual ~Scope() = default;

  // Stores the entry under the key (setting the entry's key, and the unknown type when it has
  // none). A key already present keeps its first position; its entry is replaced.
  virtual void Insert(const std::string& key, EntryPtr entry) = 0;
  // The entries of this scope and of every scope it encloses, depth first.
  virtual std::vector<EntryPtr> Iterate() const = 0;
  // This scope's own entries in insertion order.
  virtual std::vector<EntryPtr> IterateCurrent() const = 0;
  // The entries of the whole tree this scope belongs to, from its root, in the given order.
  virtual std::vector<EntryPtr> IterateRoot(SearchOrder order) const = 0;
  // The entry of the key and the scope holding it: this scope first, then outwards; none and
  // no scope when no scope on the way holds the key.
  virtual std::pair<EntryPtr, const Scope*> Lookup(const std::string& key) const = 0;
  // The entry of this scope's own table, or none.
  virtual EntryPtr LookupCurrent(const std::string& key) const = 0;
  // Moves this scope under another scope, or makes it a root when none is given.
  virtual void Rehome(Scope* outer) = 0;
  // The outermost scope of the tree.
  virtual const Scope* Root() const = 0;

  // The enclosing scope; none for a root.
  virtual Scope* Outer() const = 0;
  // The enclosed scopes in the order they were attached.
  virtual std::vector<Scope*> Inner() const = 0;
};

// A scope with an empty table, attached to the end of outer's enclosed scopes when one is given.
// The enclosing scope keeps the new scope alive too.
ScopePtr NewScope(Scope* outer);

}  // namespace ostel::symbols
