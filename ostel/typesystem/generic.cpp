#include "ostel/typesystem/generic.h"

#include <algorithm>
#include <set>
#include <unordered_set>

#include "ostel/typesystem/components.h"
#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/enum.h"
#include "ostel/typesystem/records.h"

namespace ostel::typesystem {

namespace {

class genericTypeDescriptor final : public GenericTypeDescriptor {
 public:
  genericTypeDescriptor(std::string name, DataTypeCapability constraint, DataTypeOrigin origin)
      : GenericTypeDescriptor(DataTypeKind::Generic, origin, constraint), ParameterName_(std::move(name)) {}

  std::int64_t Alignment() const override { return 0; }
  std::int64_t Size() const override { return 0; }
  std::string String() const override { return ParameterName_; }
  bool Equal(const TypeDescriptor* other) const override {
    if (other == this) return true;
    const auto* g = dynamic_cast<const genericTypeDescriptor*>(other);
    return g != nullptr && g->ParameterName_ == ParameterName_ && g->Capabilities_ == Capabilities_;
  }
  DataTypeCapability Constraint() const override { return Capabilities_; }
  std::string ParameterName() const override { return ParameterName_; }

 private:
  std::string ParameterName_;
};

using NameSet = std::set<std::string>;

const GenericTypeDescriptor* Parameter(const TypeDescriptor* t) { return GenericView(t); }

bool Contains(const TypeDescriptor* t, NameSet& visited) {
  if (!t) return false;
  if (Parameter(t)) return true;
  if (!visited.insert(t->String()).second) return false;
  auto [components, typeArguments, ok] = componentsOf(t);
  for (const auto* c : components) {
    if (Contains(c, visited)) return true;
  }
  return false;
}

// The kinds whose descriptors have components (see components.h).
bool Composite(DataTypeKind kind) {
  switch (kind) {
    case DataTypeKind::Pointer:
    case DataTypeKind::Structure:
    case DataTypeKind::Array:
    case DataTypeKind::Set:
    case DataTypeKind::File:
    case DataTypeKind::DynamicArray:
    case DataTypeKind::ConformantArray:
    case DataTypeKind::Stream:
    case DataTypeKind::Tracked: return true;
    default: return false;
  }
}

// Composite descriptors met once: a short list searched in place, a hash set past that.
class seenTypes {
 public:
  void Clear() {
    few_.clear();
    many_.clear();
  }
  bool Insert(const TypeDescriptor* t) {
    if (many_.empty()) {
      if (std::find(few_.begin(), few_.end(), t) != few_.end()) return false;
      if (few_.size() < kFew) {
        few_.push_back(t);
        return true;
      }
      many_.insert(few_.begin(), few_.end());
    }
    return many_.insert(t).second;
  }

 private:
  static constexpr std::size_t kFew = 32;
  std::vector<const TypeDescriptor*> few_;
  std::unordered_set<const TypeDescriptor*> many_;
};

// Whether a parameter can be reached from t at all over the components, each descriptor taken
// once. The walk by printed names below only ever reaches a part of what this one does, so a
// false here is its answer too, found without printing a type; only a true needs that walk.
bool ReachesParameter(const TypeDescriptor* t) {
  if (!t) return false;
  if (Parameter(t)) return true;
  if (!Composite(t->Kind())) return false;
  // The walk calls nothing that walks again, so one list and one set per thread serve every
  // walk without being made anew.
  thread_local std::vector<const TypeDescriptor*> pending;
  thread_local seenTypes seen;
  pending.clear();
  std::int64_t typeArguments = 0;
  if (!appendComponents(t, pending, typeArguments) || pending.empty()) return false;
  seen.Clear();
  seen.Insert(t);
  while (!pending.empty()) {
    const TypeDescriptor* c = pending.back();
    pending.pop_back();
    if (!c) continue;
    if (Parameter(c)) return true;
    if (!Composite(c->Kind()) || !seen.Insert(c)) continue;
    appendComponents(c, pending, typeArguments);
  }
  return false;
}

bool Mentions(const TypeDescriptor* t, const std::string& name, NameSet& visited) {
  if (!t) return false;
  if (const auto* p = Parameter(t)) return p->ParameterName() == name;
  if (!visited.insert(t->String()).second) return false;
  if (const auto* a = AsInterface<ArrayTypeDescriptor>(t); a && t->IsArray()) {
    for (const auto& d : a->Dimensions()) {
      if (d.ValueSourceRole != ValueSourceRole::Literal && d.ValueSource == name) return true;
    }
  }
  auto [components, typeArguments, ok] = componentsOf(t);
  for (const auto* c : components) {
    if (Mentions(c, name, visited)) return true;
  }
  return false;
}

void Append(std::vector<TypeArgumentBinding>& out, std::vector<TypeArgumentBinding> more) {
  for (auto& b : more) out.push_back(std::move(b));
}

const TypeDescriptor* ArrayElement(const TypeDescriptor* t) {
  if (const auto* a = AsInterface<ArrayTypeDescriptor>(t); a && t->IsArray()) return a->ElementType();
  if (const auto* d = AsInterface<DynamicArrayTypeDescriptor>(t); d && IsDynamicArrayType(t)) return d->ElementType();
  return nullptr;
}

// The bindings that value-sourced dimensions of the pattern take from the concrete array.
void MatchDimensions(TypeArena& arena, const ArrayTypeDescriptor* pattern, bool patternHasTypeArguments,
                     const ArrayTypeDescriptor* concrete, std::vector<TypeArgumentBinding>& out) {
  auto p = pattern->Dimensions();
  auto c = concrete->Dimensions();
  if (p.size() != c.size()) return;
  DataTypeOrigin origin = concrete->Origin();
  for (std::size_t i = 0; i < p.size(); ++i) {
    const auto& pd = p[i];
    const auto& cd = c[i];
    if (cd.ValueSourceRole == ValueSourceRole::Literal && pd.ValueSourceRole == ValueSourceRole::Size) {
      out.push_back({pd.ValueSource, NewValueArgumentDescriptor(arena, cd.Size, origin), DataTypeCapability::None});
    } else if (cd.ValueSourceRole == ValueSourceRole::Literal && pd.ValueSourceRole == ValueSourceRole::UpperBound) {
      out.push_back({pd.ValueSource, NewValueArgumentDescriptor(arena, concrete->DimensionUpperBound(i), origin),
                     DataTypeCapability::None});
    } else if (cd.ValueSourceRole != ValueSourceRole::Literal && pd.ValueSourceRole != ValueSourceRole::Literal &&
               !patternHasTypeArguments) {
      // Both still generic: the pattern's parameter is renamed to the concrete one.
      out.push_back({pd.ValueSource, NewGenericTypeDescriptor(arena, cd.ValueSource, DataTypeCapability::None, origin),
                     DataTypeCapability::None});
    }
  }
}

// The (pattern, concrete) pairs met so far in one match. Matching is coinductive like structure
// equality: a pair met again counts as matched and adds nothing, so a pattern that reaches
// itself through a pointer (a list node) ends against a concrete type that does the same, and
// each pair is walked once however often it is reached.
using PairSet = std::set<std::pair<const TypeDescriptor*, const TypeDescriptor*>>;

std::vector<TypeArgumentBinding> Match(TypeArena& arena, const TypeDescriptor* pattern, const TypeDescriptor* concrete,
                                       PairSet& visited) {
  if (const auto* p = Parameter(pattern)) return {{p->ParameterName(), concrete, p->Constraint()}};
  if (!pattern || !concrete || !ContainsGenericParameter(pattern)) return {};
  if (!visited.insert({pattern, concrete}).second) return {};

  // A stream failing with a parameter binds it to the concrete failure domain, or to the none
  // domain when the concrete stream cannot fail.
  if (IsStreamType(pattern) && IsStreamType(concrete)) {
    const auto* ps = AsInterface<StreamTypeDescriptor>(pattern);
    const auto* cs = AsInterface<StreamTypeDescriptor>(concrete);
    const auto* failure = ps ? Parameter(ps->FailsDomain()) : nullptr;
    if (failure && cs) {
      auto out = Match(arena, ps->ElementType(), cs->ElementType(), visited);
      const TypeDescriptor* domain = cs->FailsDomain() ? cs->FailsDomain() : NoneDomainType();
      out.push_back({failure->ParameterName(), domain, failure->Constraint()});
      return out;
    }
  }

  // An open array parameter takes an array, a dynamic array, or a pointer to either.
  if (IsConformantArrayType(pattern)) {
    const TypeDescriptor* target = concrete;
    if (const auto* pointer = AsInterface<PointerTypeDescriptor>(concrete); pointer && concrete->IsPointer()) {
      target = pointer->ValueType();
    }
    if (const TypeDescriptor* element = ArrayElement(target)) {
      return Match(arena, ConformantArrayElementType(pattern), element, visited);
    }
  }

  if (pattern->Kind() != concrete->Kind()) return {};
  auto [pc, pn, pok] = componentsOf(pattern);
  auto [cc, cn, cok] = componentsOf(concrete);
  if (!pok || !cok) return {};
  auto patternStructural = static_cast<std::int64_t>(pc.size()) - pn;
  auto concreteStructural = static_cast<std::int64_t>(cc.size()) - cn;
  if (patternStructural <= 0 || patternStructural != concreteStructural) return {};

  std::vector<TypeArgumentBinding> out;
  out.reserve(2);
  if (pn > 0 && pn == cn) {
    for (std::int64_t i = 0; i < pn; ++i) Append(out, Match(arena, pc[i], cc[i], visited));
  }
  for (std::int64_t i = 0; i < patternStructural; ++i) {
    Append(out, Match(arena, pc[pn + i], cc[cn + i], visited));
  }
  const auto* pa = AsInterface<ArrayTypeDescriptor>(pattern);
  const auto* ca = AsInterface<ArrayTypeDescriptor>(concrete);
  if (pattern->IsArray() && pa && ca) MatchDimensions(arena, pa, pn > 0, ca, out);
  return out;
}

}  // namespace

const GenericTypeDescriptor* NewGenericTypeDescriptor(TypeArena& arena, std::string parameterName,
                                                      DataTypeCapability constraint, DataTypeOrigin origin) {
  return arena.Make<genericTypeDescriptor>(std::move(parameterName), constraint, origin);
}

bool ContainsGenericParameter(const TypeDescriptor* t) {
  if (!ReachesParameter(t)) return false;
  NameSet visited;
  return Contains(t, visited);
}

bool MentionsGenericParameter(const TypeDescriptor* t, const std::string& parameterName) {
  NameSet visited;
  return Mentions(t, parameterName, visited);
}

std::vector<TypeArgumentBinding> MatchTypeArguments(TypeArena& arena, const TypeDescriptor* pattern,
                                                    const TypeDescriptor* concrete) {
  PairSet visited;
  return Match(arena, pattern, concrete, visited);
}

const TypeDescriptor* substituteTypeArguments(TypeArena& arena, const TypeDescriptor* t, const TypeBindings& bindings,
                                              std::set<std::string>& inProgress) {
  if (!t) return t;
  if (const auto* p = Parameter(t)) {
    auto it = bindings.find(p->ParameterName());
    return it == bindings.end() ? t : it->second;
  }
  if (const auto* a = dynamic_cast<const arrayTypeDescriptor*>(t); a && a->TypeArguments().empty()) {
    if (const TypeDescriptor* deferred = deferredDimensionBinding(arena, a, bindings, inProgress)) return deferred;
  }
  auto [components, typeArguments, ok] = componentsOf(t);
  if (components.empty()) return t;
  // A type that contains itself is not expanded again while it is being substituted.
  std::string key = t->String();
  if (!inProgress.insert(key).second) return t;
  struct Release {
    std::set<std::string>& set;
    const std::string& key;
    ~Release() { set.erase(key); }
  } release{inProgress, key};

  bool changed = false;
  std::vector<const TypeDescriptor*> substituted;
  substituted.reserve(components.size());
  for (const auto* c : components) {
    const TypeDescriptor* s = substituteTypeArguments(arena, c, bindings, inProgress);
    if (!c || !c->Equal(s)) changed = true;
    substituted.push_back(s);
  }
  if (!changed) return t;
  auto [rebuilt, rebuiltOk] = rebuiltWithComponents(arena, t, substituted);
  return rebuiltOk ? rebuilt : t;
}

const TypeDescriptor* SubstituteTypeArguments(TypeArena& arena, const TypeDescriptor* t, const TypeBindings& bindings) {
  std::set<std::string> inProgress;
  return substituteTypeArguments(arena, t, bindings, inProgress);
}

}  // namespace ostel::typesystem
