/*
 * Implements the scope tree and the tables behind it. An insert goes through a hash index to a
 * place in the entry list, which keeps walks in first-insertion order while a lookup costs one
 * hash probe per scope. Outer scopes own inner ones through shared pointers; inner ones point back
 * with a plain pointer, which lookups follow outwards. Inserts and moves also advance the shared
 * lookup generation, so that answers remembered elsewhere are taken again.
 */
#include "ostel/symbols/symbols.h"

#include <algorithm>
#include <deque>
#include <unordered_map>

namespace ostel::symbols {

namespace {

// Indexed by the numeric value of EntryKind, so the order must follow the enum: 7 gives "data
// type".
constexpr std::string_view kEntryKindNames[] = {"temporary", "constant", "variable", "signature", "function",
                                                "procedure", "parameter", "data type", "variadic call"};

// The entries in first-insertion order, with a hash index from key to place.
struct symbolTable {
  std::vector<EntryPtr> Entries;
  // Holds positions, which stay valid because entries are appended or replaced in place, not
  // removed.
  std::unordered_map<std::string, std::size_t> Index;
};

class scope final : public Scope, public std::enable_shared_from_this<scope> {
 public:
  void Insert(const std::string& key, EntryPtr entry) override {
    if (!entry) return;
    NoteLookupChange();
    if (entry->DataType() == nullptr) entry->SetDataType(typesystem::UnknownType());
    if (entry->Key() != key) entry->SetKey(key);
    // The size before the append is the new entry's place. Inserting "b", "a", "b" uses places 0,
    // 1 and 0 again.
    auto [it, added] = SymbolTable.Index.try_emplace(key, SymbolTable.Entries.size());
    if (added) {
      SymbolTable.Entries.push_back(std::move(entry));
    } else {
      SymbolTable.Entries[it->second] = std::move(entry);
    }
  }

  std::vector<EntryPtr> IterateCurrent() const override { return SymbolTable.Entries; }

  std::vector<EntryPtr> Iterate() const override {
    std::vector<EntryPtr> out;
    AppendDepthFirst(out);
    return out;
  }

  std::vector<EntryPtr> IterateRoot(SearchOrder order) const override {
    const auto* root = static_cast<const scope*>(Root());
    if (order == SearchOrder::DepthFirst) return root->Iterate();
    std::vector<EntryPtr> out;
    std::deque<const scope*> queue{root};
    while (!queue.empty()) {
      const scope* s = queue.front();
      queue.pop_front();
      auto own = s->IterateCurrent();
      out.insert(out.end(), own.begin(), own.end());
      for (const auto& inner : s->Inner_) queue.push_back(inner.get());
    }
    return out;
  }

  std::pair<EntryPtr, const Scope*> Lookup(const std::string& key) const override {
    for (const scope* s = this; s != nullptr; s = s->Outer_) {
      if (EntryPtr e = s->LookupCurrent(key)) return {e, s};
    }
    return {nullptr, nullptr};
  }

  EntryPtr LookupCurrent(const std::string& key) const override {
    auto it = SymbolTable.Index.find(key);
    return it == SymbolTable.Index.end() ? nullptr : SymbolTable.Entries[it->second];
  }

  void Rehome(Scope* outer) override {
    // Kept alive while it moves: the former enclosing scope may hold the last reference.
    std::shared_ptr<scope> self = shared_from_this();
    NoteLookupChange();
    auto* target = dynamic_cast<scope*>(outer);
    // Moving a scope into its own subtree would make a cycle; such a move is ignored.
    if (target != nullptr && target->IsWithin(this)) return;
    if (Outer_ != nullptr) {
      auto& siblings = Outer_->Inner_;
      auto it = std::find(siblings.begin(), siblings.end(), self);
      if (it != siblings.end()) siblings.erase(it);
    }
    Outer_ = nullptr;
    // Attach appends, so a scope moved under its present parent goes to the end of the inner list.
    // With no target, self may be the last owner, and the scope then ends with this call.
    if (target != nullptr) target->Attach(self);
  }

  const Scope* Root() const override {
    const scope* s = this;
    while (s->Outer_ != nullptr) s = s->Outer_;
    return s;
  }

  Scope* Outer() const override { return Outer_; }

  std::vector<Scope*> Inner() const override {
    std::vector<Scope*> out;
    out.reserve(Inner_.size());
    for (const auto& s : Inner_) out.push_back(s.get());
    return out;
  }

  // True when this scope is the given scope or lies inside it.
  bool IsWithin(const scope* ancestor) const {
    for (const scope* s = this; s != nullptr; s = s->Outer_) {
      if (s == ancestor) return true;
    }
    return false;
  }

  // Does not detach from a former parent; the caller must have done so, or two scopes would list
  // the same inner one.
  void Attach(const std::shared_ptr<scope>& inner) {
    inner->Outer_ = this;
    Inner_.push_back(inner);
  }

 private:
  void AppendDepthFirst(std::vector<EntryPtr>& out) const {
    auto own = IterateCurrent();
    out.insert(out.end(), own.begin(), own.end());
    for (const auto& inner : Inner_) inner->AppendDepthFirst(out);
  }

  // Not owning: a shared pointer back to the owner would form a cycle and keep both alive.
  scope* Outer_ = nullptr;
  std::vector<std::shared_ptr<scope>> Inner_;
  symbolTable SymbolTable;
};

}  // namespace

std::string String(EntryKind kind) {
  auto v = static_cast<std::int64_t>(kind);
  // Checked before indexing, so a negative value or one from 9 up gives the empty text.
  if (v < 0 || v >= static_cast<std::int64_t>(std::size(kEntryKindNames))) return {};
  return std::string(kEntryKindNames[v]);
}

const errors::FailureMap& Failures() {
  static const errors::FailureMap map = {
      {kIllegalDataTypeChange, "illegal data type change for symbol %v: %v to %v"},
  };
  return map;
}

namespace detail {
void RaiseIllegalDataTypeChange(const std::string& name, const TypeDescriptor* stored, const TypeDescriptor* changed) {
  // OrUnknown lets a null descriptor be printed as the unknown type.
  errors::RaiseFatal(Component::Symbol, Failures(), kIllegalDataTypeChange, nullptr, name,
                     typesystem::OrUnknown(stored)->String(), typesystem::OrUnknown(changed)->String());
}
}  // namespace detail

ScopePtr NewScope(Scope* outer) {
  // Rehome calls shared_from_this, which needs the scope to be owned by a shared pointer.
  auto made = std::make_shared<scope>();
  if (auto* target = dynamic_cast<scope*>(outer)) target->Attach(made);
  return made;
}

}  // namespace ostel::symbols
