/*
 * Takes composite types apart into a flat component list and builds new descriptors from a changed
 * list or from template bindings. appendComponents fixes the order of the list, and the Rebuild
 * functions index by that same order, so the two must change together. Arrays need an extra step:
 * dimensions that name a parameter are settled or renamed by RederiveDimensions, which reaches the
 * new arguments through a pair of lookups, whether they come from components or from bindings. New
 * descriptors are made in the arena, and the old ones are left as they were. The overlap test
 * walks the same component lists recursively.
 */
#include "ostel/typesystem/components.h"

#include <functional>
#include <limits>
#include <optional>

#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/enum.h"
#include "ostel/typesystem/primitive.h"
#include "ostel/typesystem/records.h"
#include "ostel/typesystem/set.h"
#include "ostel/typesystem/subrange.h"

namespace ostel::typesystem {

namespace {

using K = DataTypeKind;
using Components = std::vector<const TypeDescriptor*>;
using Dimensions = std::vector<ArrayDimensionSpecification>;
using Rebuilt = std::pair<const TypeDescriptor*, bool>;

// Entry i of the list; the unknown type for a missing entry or one past the end.
const TypeDescriptor* At(const Components& c, std::size_t i) { return i < c.size() ? OrUnknown(c[i]) : UnknownType(); }

// Gives exactly n entries even when c is shorter; the gaps are filled with the unknown type, so a
// rebuilt instance keeps its argument count.
Components Leading(const Components& c, std::size_t n) {
  Components out;
  out.reserve(n);
  for (std::size_t i = 0; i < n; ++i) out.push_back(At(c, i));
  return out;
}

const GenericTypeDescriptor* Parameter(const TypeDescriptor* t) { return GenericView(t); }

template <class Record>
std::size_t TypeArgumentCountOf(const TypeDescriptor* t) {
  const auto* r = dynamic_cast<const Record*>(t);
  return r ? r->TypeArguments().size() : 0;
}

// A type that gives no view as the concrete record adds nothing, so its count of leading type
// arguments comes out as 0.
template <class Record>
void AppendTypeArguments(const TypeDescriptor* t, Components& out) {
  if (const auto* r = RecordView<Record, Record>(t)) {
    out.insert(out.end(), r->TypeArguments().begin(), r->TypeArguments().end());
  }
}

// How the value-sourced dimensions of an array find their parameters.
struct DimensionLookups {
  // The value bound to a parameter, or nullopt when it is not bound to a value; only then is
  // rename asked.
  std::function<std::optional<std::int64_t>(const std::string&)> value;
  std::function<std::optional<std::string>(const std::string&)> rename;
  // Set when at least one argument is a value, which is what makes an expression dimension fail.
  bool valuesPresent = false;
};

bool FitsInt32(std::int64_t v) {
  return v >= std::numeric_limits<std::int32_t>::min() && v <= std::numeric_limits<std::int32_t>::max();
}

// Settles every dimension whose parameter has a value and renames those whose parameter was
// renamed. False when a settled dimension would be empty, or an expression dimension meets
// values it cannot be computed from; such a dimension stays as it was.
std::pair<Dimensions, bool> RederiveDimensions(TypeArena& arena, Dimensions dimensions, const AbiPtr& abi,
                                               const DimensionLookups& lookups) {
  // A failure does not stop the loop, so the list returned with false can mix settled and
  // unsettled dimensions. Callers must drop it, as the three here do.
  bool ok = true;
  for (auto& d : dimensions) {
    switch (d.ValueSourceRole) {
      case ValueSourceRole::Size:
      case ValueSourceRole::UpperBound: {
        std::optional<std::int64_t> value = lookups.value(d.ValueSource);
        if (!value) {
          // Still symbolic: only the parameter's name changes, and the role stays, so a later
          // binding can settle the dimension. A parameter with no entry at all is left alone.
          if (auto renamed = lookups.rename(d.ValueSource)) d.ValueSource = *renamed;
          break;
        }
        bool bySize = d.ValueSourceRole == ValueSourceRole::Size;
        // A size counts from 0, while an upper bound keeps the lower bound already in the
        // dimension. Size 4 gives 0..3; upper bound 10 over lower bound 1 gives 1..10 with size
        // 10.
        std::int64_t lower = bySize ? 0 : d.LowerBound;
        std::int64_t upper = *value;
        std::int64_t size = 0;
        // The order of the tests matters: the first one also stores value - 1 in upper, which the
        // later ones read. Size 0 gives upper -1, below lower 0, and is refused as empty. The
        // checked arithmetic refuses spans whose element count does not fit in 64 bits, such as a
        // negative lower bound with the largest upper bound.
        if ((bySize && __builtin_sub_overflow(*value, 1, &upper)) || upper < lower ||
            __builtin_sub_overflow(upper, lower, &size) || __builtin_add_overflow(size, 1, &size)) {
          ok = false;
          break;
        }
        const TypeDescriptor* base = OrUnknown(d.IndexType);
        // Takes the base of an existing subrange, so that the new index type is not a subrange of
        // the old one.
        if (const auto* s = AsInterface<SubrangeTypeDescriptor>(base); s && base->IsSubrange()) {
          base = OrUnknown(s->BaseType());
        }
        // Only upper-bound dimensions switch to Int32, and only when both ends fit; size
        // dimensions keep the base they had.
        if (!bySize && FitsInt32(lower) && FitsInt32(upper)) {
          base = NewPrimitiveTypeDescriptor(arena, PrimitiveDataType::Int32, abi);
        }
        d.IndexType = NewSubrangeTypeDescriptor(arena, "", base, lower, upper, base->Origin(), abi);
        d.LowerBound = lower;
        d.Size = size;
        // With the literal role and no source name, a later pass takes the default case and leaves
        // this dimension as it is.
        d.ValueSourceRole = ValueSourceRole::Literal;
        d.ValueSource.clear();
        break;
      }
      case ValueSourceRole::Expression:
        // Bindings that carry only types or renamed parameters leave the expression in place
        // without failing.
        if (lookups.valuesPresent) ok = false;
        break;
      default: break;
    }
  }
  return {std::move(dimensions), ok};
}

// Lookups over bindings by parameter name.
DimensionLookups BindingLookups(const TypeBindings& bindings) {
  // Both lambdas hold the bindings by reference, so the map must outlive the returned lookups.
  DimensionLookups lookups;
  lookups.value = [&bindings](const std::string& p) -> std::optional<std::int64_t> {
    auto it = bindings.find(p);
    if (it == bindings.end() || !IsValueArgumentType(it->second)) return std::nullopt;
    return ValueArgumentOf(it->second);
  };
  lookups.rename = [&bindings](const std::string& p) -> std::optional<std::string> {
    auto it = bindings.find(p);
    const auto* parameter = it == bindings.end() ? nullptr : Parameter(it->second);
    // A name bound to an ordinary type is neither a value nor a rename, and the dimension keeps
    // its source.
    if (!parameter) return std::nullopt;
    return parameter->ParameterName();
  };
  for (const auto& [name, bound] : bindings) lookups.valuesPresent |= IsValueArgumentType(bound);
  return lookups;
}

// Index types are compared by address, not by Equal. A dimension that was just settled has a new
// subrange and so counts as changed, as does one where only the parameter name differs.
bool SameDimensions(const Dimensions& a, const Dimensions& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (a[i].IndexType != b[i].IndexType || a[i].LowerBound != b[i].LowerBound || a[i].Size != b[i].Size ||
        a[i].ValueSourceRole != b[i].ValueSourceRole || a[i].ValueSource != b[i].ValueSource) {
      return false;
    }
  }
  return true;
}

// An empty template name with no type arguments makes a plain array; RebuildArray tells the two
// apart by the argument count. The instantiation is set before the pointer is handed out as const.
const arrayTypeDescriptor* MakeArray(TypeArena& arena, std::string templateName, Components typeArguments,
                                     std::string name, const TypeDescriptor* element, bool packed,
                                     DataTypeOrigin origin, const AbiPtr& abi, Dimensions dimensions,
                                     TensorClass tensorClass) {
  auto* a = arena.Make<arrayTypeDescriptor>(std::move(name), element, packed, origin, abi, std::move(dimensions));
  a->SetInstantiation(std::move(templateName), std::move(typeArguments), tensorClass);
  return a;
}

// For an instance, the first n components replace the type arguments and component n is the
// element. With old arguments T and N and new components int32, 4, int32, a dimension sized by N
// becomes 0..3 over int32 elements. A plain array has the element as component 0 and keeps its
// dimensions.
Rebuilt RebuildArray(TypeArena& arena, const arrayTypeDescriptor* old, const Components& components) {
  std::size_t n = old->TypeArguments().size();
  if (n == 0) {
    const auto* a = MakeArray(arena, "", {}, old->ArrayName(), At(components, 0), old->IsPacked(), old->Origin(),
                              old->Abi(), old->Dimensions(), old->TensorClass());
    ShedSettledShapeSpelling(a);
    return {a, true};
  }
  // A parameter of the old instance is found at its first position among the old type
  // arguments; the new component there says what became of it.
  auto replacement = [old, &components](const std::string& p) -> const TypeDescriptor* {
    const auto& arguments = old->TypeArguments();
    for (std::size_t i = 0; i < arguments.size(); ++i) {
      const auto* parameter = Parameter(arguments[i]);
      if (parameter && parameter->ParameterName() == p) return At(components, i);
    }
    return nullptr;
  };
  DimensionLookups lookups;
  lookups.value = [&replacement](const std::string& p) -> std::optional<std::int64_t> {
    const TypeDescriptor* r = replacement(p);
    if (!IsValueArgumentType(r)) return std::nullopt;
    return ValueArgumentOf(r);
  };
  lookups.rename = [&replacement](const std::string& p) -> std::optional<std::string> {
    const auto* parameter = Parameter(replacement(p));
    if (!parameter) return std::nullopt;
    return parameter->ParameterName();
  };
  Components leading = Leading(components, n);
  // Looks at all new arguments, including values that no dimension names, so one value is enough
  // to refuse an array with an expression dimension.
  for (const auto* c : leading) lookups.valuesPresent |= IsValueArgumentType(c);
  auto [dimensions, ok] = RederiveDimensions(arena, old->Dimensions(), old->Abi(), lookups);
  if (!ok) return {old, false};
  // Built in its own statement because the call below moves leading away, and arguments of one
  // call have no fixed order of evaluation.
  std::string name = instantiatedNameOver(old->TemplateName(), leading);
  return {MakeArray(arena, old->TemplateName(), std::move(leading), std::move(name), At(components, n), old->IsPacked(),
                    old->Origin(), old->Abi(), std::move(dimensions), old->TensorClass()),
          true};
}

Rebuilt RebuildStructure(TypeArena& arena, const structureTypeDescriptor* old, const Components& components) {
  std::size_t n = old->TypeArguments().size();
  // Without type arguments the structure itself comes back with false, whatever field types the
  // components hold.
  if (n == 0) return {old, false};
  std::vector<std::pair<std::string, const TypeDescriptor*>> fields;
  auto oldFields = old->Fields();
  fields.reserve(oldFields.size());
  for (std::size_t i = 0; i < oldFields.size(); ++i) {
    // Field types follow the type arguments: with two arguments and three fields, the fields read
    // components 2, 3 and 4. Names come from the old fields, as the component list carries types
    // only.
    fields.emplace_back(oldFields[i]->FieldName(), At(components, n + i));
  }
  Components leading = Leading(components, n);
  auto* s = MakeStructure(arena, instantiatedNameOver(old->TemplateName(), leading), fields, old->IsPacked(),
                          old->Origin(), old->Abi());
  s->SetInstantiation(old->TemplateName(), std::move(leading));
  return {s, true};
}

Rebuilt RebuildSet(TypeArena& arena, const setTypeDescriptor* old, const Components& components) {
  std::size_t n = old->TypeArguments().size();
  const TypeDescriptor* element = At(components, n);
  // The bounds are worked out again from the new element type; one that has no valid set domain
  // leaves the old set in place with false.
  auto [low, high, ok] = setDomainFor(element, RequireAbi(old->Abi()));
  if (!ok) return {old, false};
  Components leading = Leading(components, n);
  std::string name = n == 0 ? old->SetName() : instantiatedNameOver(old->TemplateName(), leading);
  auto* s = arena.Make<setTypeDescriptor>(std::move(name), element, low, high, old->Origin(), old->Abi());
  s->SetInstantiation(old->TemplateName(), std::move(leading));
  return {s, true};
}

Rebuilt RebuildFile(TypeArena& arena, const fileTypeDescriptor* old, const Components& components) {
  std::size_t n = old->TypeArguments().size();
  Components leading = Leading(components, n);
  std::string name = n == 0 ? old->FileName() : instantiatedNameOver(old->TemplateName(), leading);
  // Size and alignment are copied from the old file, so a new element type does not change the
  // layout. Capabilities are not a constructor argument and are carried over separately.
  auto* f =
      arena.Make<fileTypeDescriptor>(std::move(name), At(components, n), old->Origin(), old->Size(), old->Alignment());
  f->SetCapabilities(old->Capabilities());
  f->SetInstantiation(old->TemplateName(), std::move(leading));
  return {f, true};
}

Rebuilt RebuildStream(TypeArena& arena, const StreamTypeDescriptor* old, const Components& components) {
  const TypeDescriptor* domain = old->FailsDomain();
  // The list is one entry long for a stream without a failure domain. A single component therefore
  // keeps the old domain, while a second one replaces it, and the none domain removes it.
  if (components.size() > 1) domain = IsNoneDomain(At(components, 1)) ? nullptr : At(components, 1);
  auto* s = arena.Make<streamTypeDescriptor>(At(components, 0), domain, old->Origin(), old->Size(), old->Alignment());
  s->SetCapabilities(old->Capabilities());
  return {s, true};
}

// Looks for y inside x in one direction only. Equality is tested before the pointer cut, so a
// pointer type still matches itself. The cut also ends the walk for a record that reaches itself
// through a pointer.
bool Embeds(const TypeDescriptor* x, const TypeDescriptor* y) {
  if (!x || !y) return false;
  if (x->Equal(y)) return true;
  if (x->IsPointer() || IsDynamicArrayType(x)) return false;
  auto [components, typeArguments, ok] = componentsOf(x);
  // A type that cannot be taken apart counts as containing y, so the answer errs towards overlap.
  if (!ok) return true;
  // Type arguments are in this list too, so an instance with argument int32 matches int32 even
  // when no field has that type.
  for (const auto* c : components) {
    if (Embeds(c, y)) return true;
  }
  return false;
}

}  // namespace

// Each case obtains its view before it appends anything, which is what keeps out unchanged on a
// false answer; a new case must keep that order.
bool appendComponents(const TypeDescriptor* t, std::vector<const TypeDescriptor*>& out, std::int64_t& typeArguments) {
  typeArguments = 0;
  if (!t) return true;
  auto kind = static_cast<std::int32_t>(t->Kind());
  // Has to come before the switch, whose default would report an unknown kind as a leaf. Tracked
  // is the upper limit, so a kind numbered after it is refused until this test is changed.
  if (kind < 0 || kind > static_cast<std::int32_t>(K::Tracked)) return false;
  const std::size_t start = out.size();
  // Counts from start because out may already hold a caller's entries. It must run after the type
  // arguments are appended and before the fields or the element.
  auto leading = [&] { typeArguments = static_cast<std::int64_t>(out.size() - start); };
  switch (t->Kind()) {
    case K::Pointer: {
      const auto* p = RecordView<pointerTypeDescriptor, PointerTypeDescriptor>(t);
      if (!p) return false;
      out.push_back(p->ValueType());
      return true;
    }
    case K::Structure: {
      const auto* s = RecordView<structureTypeDescriptor, StructureTypeDescriptor>(t);
      if (!s) return false;
      AppendTypeArguments<structureTypeDescriptor>(t, out);
      leading();
      // This test is what makes the static_cast below valid; other structure views go through the
      // interface.
      if (IsRecord<structureTypeDescriptor>(t)) {
        // The record's own list, without the copy Fields() makes.
        for (const auto* f : static_cast<const structureTypeDescriptor*>(t)->FieldRecords()) {
          out.push_back(f->DataType());
        }
      } else {
        for (const auto* f : s->Fields()) out.push_back(f->DataType());
      }
      return true;
    }
    case K::Array: {
      const auto* a = RecordView<arrayTypeDescriptor, ArrayTypeDescriptor>(t);
      if (!a) return false;
      AppendTypeArguments<arrayTypeDescriptor>(t, out);
      leading();
      out.push_back(a->ElementType());
      return true;
    }
    case K::Set: {
      const auto* s = RecordView<setTypeDescriptor, SetTypeDescriptor>(t);
      if (!s) return false;
      AppendTypeArguments<setTypeDescriptor>(t, out);
      leading();
      out.push_back(s->ElementType());
      return true;
    }
    case K::File: {
      const auto* f = AsInterface<FileTypeDescriptor>(t);
      if (!f) return false;
      AppendTypeArguments<fileTypeDescriptor>(t, out);
      leading();
      out.push_back(f->ElementType());
      return true;
    }
    case K::DynamicArray: {
      const auto* d = RecordView<dynamicArrayTypeDescriptor, DynamicArrayTypeDescriptor>(t);
      if (!d) return false;
      out.push_back(d->ElementType());
      return true;
    }
    case K::ConformantArray:
      // Two entries in a fixed order, element then bound; rebuiltWithComponents reads them back as
      // 0 and 1.
      out.push_back(ConformantArrayElementType(t));
      out.push_back(ConformantArrayBoundType(t));
      return true;
    case K::Stream: {
      const auto* s = AsInterface<StreamTypeDescriptor>(t);
      if (!s) return false;
      out.push_back(s->ElementType());
      // Appended only when present, so the list length tells RebuildStream whether a domain was
      // listed.
      if (s->FailsDomain()) out.push_back(s->FailsDomain());
      return true;
    }
    case K::Tracked: {
      const auto* tracked = AsInterface<TrackedTypeDescriptor>(t);
      if (!tracked) return false;
      out.push_back(tracked->InnerType());
      return true;
    }
    default: return true;
  }
}

std::tuple<std::vector<const TypeDescriptor*>, std::int64_t, bool> componentsOf(const TypeDescriptor* t) {
  Components out;
  std::int64_t typeArguments = 0;
  if (!appendComponents(t, out, typeArguments)) return {Components{}, 0, false};
  return {std::move(out), typeArguments, true};
}

// A case whose cast fails breaks out to the common return, which hands back t with false. Most
// kinds need the concrete record, since they read data such as the ABI or the type arguments from
// it; pointers and streams need only the interface.
std::pair<const TypeDescriptor*, bool> rebuiltWithComponents(TypeArena& arena, const TypeDescriptor* t,
                                                             const std::vector<const TypeDescriptor*>& components) {
  if (!t) return {t, false};
  switch (t->Kind()) {
    case K::Pointer:
      if (const auto* p = AsInterface<PointerTypeDescriptor>(t)) {
        // The layout of the old pointer is kept, as it does not depend on the type pointed to.
        auto* rebuilt = arena.Make<pointerTypeDescriptor>(At(components, 0), p->Origin(), p->Size(), p->Alignment());
        rebuilt->SetCapabilities(p->Capabilities());
        return {rebuilt, true};
      }
      break;
    case K::DynamicArray:
      if (const auto* d = dynamic_cast<const dynamicArrayTypeDescriptor*>(t)) {
        auto* rebuilt = arena.Make<dynamicArrayTypeDescriptor>(d->ArrayName(), At(components, 0), d->Origin(),
                                                               d->Size(), d->Alignment(), d->TensorClass());
        rebuilt->SetCapabilities(d->Capabilities());
        return {rebuilt, true};
      }
      break;
    case K::Tracked:
      // Laid out again: a new inner type may differ in size and alignment from the old one.
      if (const auto* tracked = dynamic_cast<const trackedTypeDescriptor*>(t)) {
        auto* rebuilt = arena.Make<trackedTypeDescriptor>(At(components, 0), tracked->Origin(), tracked->Abi());
        rebuilt->SetCapabilities(tracked->Capabilities());
        return {rebuilt, true};
      }
      break;
    case K::ConformantArray:
      // The record behind this kind is a structureTypeDescriptor, used here only for its origin
      // and ABI; the layout is made anew from the two components.
      if (const auto* s = dynamic_cast<const structureTypeDescriptor*>(t)) {
        return {NewConformantArrayTypeDescriptor(arena, At(components, 0), At(components, 1), s->Origin(), s->Abi()),
                true};
      }
      break;
    case K::Stream:
      if (const auto* s = AsInterface<StreamTypeDescriptor>(t)) return RebuildStream(arena, s, components);
      break;
    case K::Set:
      if (const auto* s = dynamic_cast<const setTypeDescriptor*>(t)) return RebuildSet(arena, s, components);
      break;
    case K::File:
      if (const auto* f = dynamic_cast<const fileTypeDescriptor*>(t)) return RebuildFile(arena, f, components);
      break;
    case K::Structure:
      if (const auto* s = dynamic_cast<const structureTypeDescriptor*>(t)) {
        return RebuildStructure(arena, s, components);
      }
      break;
    case K::Array:
      if (const auto* a = dynamic_cast<const arrayTypeDescriptor*>(t)) return RebuildArray(arena, a, components);
      break;
    default: break;
  }
  return {t, false};
}

// Returns null when there is nothing to replace: all dimensions are literal, they cannot be
// settled, or neither element nor dimensions change. Otherwise the result is a plain array without
// template name or arguments. Size N with N bound to 8 becomes a literal 0..7.
const TypeDescriptor* deferredDimensionBinding(TypeArena& arena, const arrayTypeDescriptor* array,
                                               const TypeBindings& bindings, std::set<std::string>& inProgress) {
  Dimensions old = array->Dimensions();
  bool valueSourced = false;
  for (const auto& d : old) valueSourced |= d.ValueSourceRole != ValueSourceRole::Literal;
  if (!valueSourced) return nullptr;
  // Works on a copy of old, which is still needed below to tell whether something changed. Running
  // it before the element substitution means a refused dimension ends the work early.
  auto [dimensions, ok] = RederiveDimensions(arena, old, array->Abi(), BindingLookups(bindings));
  if (!ok) return nullptr;
  // The caller's inProgress set is passed on, so the nested substitution continues with the same
  // record of names rather than a new one.
  const TypeDescriptor* element = substituteTypeArguments(arena, array->ElementType(), bindings, inProgress);
  if (element == array->ElementType() && SameDimensions(dimensions, old)) return nullptr;
  const auto* a = MakeArray(arena, "", {}, array->ArrayName(), element, array->IsPacked(), array->Origin(),
                            array->Abi(), std::move(dimensions), array->TensorClass());
  ShedSettledShapeSpelling(a);
  return a;
}

// Tries structure, array, set and file in turn, each needing both the interface and the matching
// kind, and lays the instance out for the given abi. On false the pointer differs by case: a
// missing template or a refused set gives null, while a refused array or a leaf gives the template
// itself, so callers must test the flag.
std::pair<const TypeDescriptor*, bool> InstantiateTypeTemplate(TypeArena& arena, const TypeDescriptor* templateType,
                                                               const std::string& templateName,
                                                               const std::string& instanceName,
                                                               const std::vector<const TypeDescriptor*>& typeArguments,
                                                               const TypeBindings& bindings, const AbiPtr& abi) {
  if (!templateType) return {nullptr, false};
  auto substitute = [&](const TypeDescriptor* t) { return SubstituteTypeArguments(arena, t, bindings); };

  if (const auto* s = AsInterface<StructureTypeDescriptor>(templateType); s && templateType->IsStructure()) {
    std::vector<std::pair<std::string, const TypeDescriptor*>> fields;
    for (const auto* f : s->Fields()) fields.emplace_back(f->FieldName(), substitute(f->DataType()));
    auto* instance = MakeStructure(arena, instanceName, fields, s->IsPacked(), s->Origin(), abi);
    instance->SetInstantiation(templateName, typeArguments);
    return {instance, true};
  }
  if (const auto* a = AsInterface<ArrayTypeDescriptor>(templateType); a && templateType->IsArray()) {
    auto [dimensions, ok] = RederiveDimensions(arena, a->Dimensions(), abi, BindingLookups(bindings));
    if (!ok) return {templateType, false};
    const auto* record = dynamic_cast<const arrayTypeDescriptor*>(templateType);
    // An array known only through the interface has no tensor class to copy and is taken as plain.
    TensorClass tensorClass = record ? record->TensorClass() : TensorClass::Plain;
    return {MakeArray(arena, templateName, typeArguments, instanceName, substitute(a->ElementType()), a->IsPacked(),
                      a->Origin(), abi, std::move(dimensions), tensorClass),
            true};
  }
  if (const auto* s = AsInterface<SetTypeDescriptor>(templateType); s && templateType->IsSet()) {
    auto [instance, ok] = newInstantiatedSetTypeDescriptor(arena, templateName, typeArguments, instanceName,
                                                           substitute(s->ElementType()), s->Origin(), abi);
    if (!ok) return {nullptr, false};
    return {instance, true};
  }
  if (const auto* f = AsInterface<FileTypeDescriptor>(templateType); f && templateType->IsFile()) {
    const auto& target = RequireAbi(abi);
    auto* instance = arena.Make<fileTypeDescriptor>(instanceName, substitute(f->ElementType()), f->Origin(),
                                                    target.PointerSize(), target.PointerAlignment());
    instance->SetInstantiation(templateName, typeArguments);
    return {instance, true};
  }
  auto [components, n, ok] = componentsOf(templateType);
  // A parameter is a leaf with no components, so it needs its own test to be substituted.
  if (Parameter(templateType) || !components.empty()) return {substitute(templateType), true};
  return {templateType, false};
}

void ShedSettledShapeSpelling(const TypeDescriptor* array) {
  const auto* a = dynamic_cast<const arrayTypeDescriptor*>(array);
  if (!a) return;
  std::string name = a->ArrayName();
  // A name containing "__" is taken as an instance name, the form instantiatedNameOver builds, and
  // is kept.
  if (name.empty() || name.find("__") != std::string::npos || ContainsGenericParameter(a)) return;
  for (const auto& d : a->Dimensions()) {
    if (d.ValueSourceRole != ValueSourceRole::Literal) return;
  }
  // Changes the descriptor itself rather than a copy; both callers here pass an array they have
  // just made.
  a->ShedName();
}

// Embeds looks one way only, so both orders are asked. A null type on either side gives false.
bool TypeMayOverlapStorage(const TypeDescriptor* a, const TypeDescriptor* b) { return Embeds(a, b) || Embeds(b, a); }

std::string instantiatedNameOver(const std::string& templateName, const std::vector<const TypeDescriptor*>& arguments) {
  // The separator is written even when there are no arguments, so pair alone gives pair__, which
  // ShedSettledShapeSpelling still recognizes. A null argument is spelled as the unknown type.
  std::string out = templateName + "__";
  for (std::size_t i = 0; i < arguments.size(); ++i) {
    if (i > 0) out += "__";
    out += OrUnknown(arguments[i])->String();
  }
  return out;
}

}  // namespace ostel::typesystem
