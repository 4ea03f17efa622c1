/*
 * Makes pointer descriptors, fills in forward pointers and handles the names pointers go by. A
 * descriptor's value type can be replaced after creation; it sits in an atomic, so a completed
 * forward pointer is seen through every reference already held. String builds the prefixed names
 * that the strip and test helpers take apart, while SurfaceSpelling gives the source form instead.
 */
#include "ostel/typesystem/pointer.h"

#include <atomic>

#include "ostel/typesystem/records.h"

namespace ostel::typesystem {

std::string pointerTypeDescriptor::String() const {
  // Alias is tested first, so it wins if both origin bits are set.
  if (HasOrigin(DataTypeOrigin::Alias)) return "als.ptr." + ValueType()->String();
  if (HasOrigin(DataTypeOrigin::Owning)) return "own.ptr." + ValueType()->String();
  return "ptr." + ValueType()->String();
}

bool pointerTypeDescriptor::Equal(const TypeDescriptor* other) const {
  if (other == this) return true;
  const auto* p = AsRecordOfKind<pointerTypeDescriptor>(other, DataTypeKind::Pointer);
  return p != nullptr && ValueType()->Equal(p->ValueType());
}

namespace {

bool HasPrefix(std::string_view name, std::string_view prefix) {
  return name.size() > prefix.size() && name.substr(0, prefix.size()) == prefix;
}

}  // namespace

const PointerTypeDescriptor* NewPointerTypeDescriptor(TypeArena& arena, const TypeDescriptor* valueType,
                                                      DataTypeOrigin origin, const AbiPtr& abi) {
  const auto& target = RequireAbi(abi);
  return arena.Make<pointerTypeDescriptor>(valueType, origin, target.PointerSize(), target.PointerAlignment());
}

// Works inward one pointer at a time: an alias pointer to a pointer to int32 reads "alias pointer
// pointer int32". An owning pointer is spelled as a plain one.
std::string SurfaceSpelling(const TypeDescriptor* t) {
  if (!t) return {};
  const auto* p = AsInterface<PointerTypeDescriptor>(t);
  if (!p || !t->IsPointer()) return t->String();
  std::string out = t->HasOrigin(DataTypeOrigin::Alias) ? "alias pointer " : "pointer ";
  return out + SurfaceSpelling(p->ValueType());
}

void CompleteForwardPointer(const TypeDescriptor* pointer, const TypeDescriptor* completed) {
  const auto* p = dynamic_cast<const pointerTypeDescriptor*>(pointer);
  if (!p) return;
  const TypeDescriptor* value = p->ValueType();
  // Testing for the incomplete kind keeps a pointer that already has its real value type from
  // being redirected by a later call.
  if (value && value->Kind() == DataTypeKind::Incomplete) p->Complete(OrUnknown(completed));
}

bool HasAliasPrefix(std::string_view name) { return HasPrefix(name, "als."); }
std::string StripAliasPrefix(std::string_view name) {
  return std::string(HasAliasPrefix(name) ? name.substr(4) : name);
}
bool HasOwningPrefix(std::string_view name) { return HasPrefix(name, "own."); }
std::string StripOwningPrefix(std::string_view name) {
  return std::string(HasOwningPrefix(name) ? name.substr(4) : name);
}
// "als.ptr.int32" does not pass, as its first prefix is another one. Strip the alias or owning
// prefix first, which leaves "ptr.int32", and then take the value type name.
bool IsPointerTypeName(std::string_view name) { return HasPrefix(name, "ptr."); }
std::string GetValueTypeNameFromPointerName(std::string_view name) {
  return std::string(name.substr(0, 4) == "ptr." ? name.substr(4) : name);
}

const TypeDescriptor* PointerStorageType(TypeArena& arena, const TypeDescriptor* t) {
  const auto* p = AsInterface<PointerTypeDescriptor>(t);
  // The view is tested before t is dereferenced for its kind.
  if (!p || !t->IsPointer()) return UnknownType();
  auto primitive = t->Size() == 4 ? PrimitiveDataType::Uint32 : PrimitiveDataType::Uint64;
  // Built directly from the pointer's own figures, so no ABI has to be passed in.
  return arena.Make<primitiveTypeDescriptor>(primitive, t->Size(), t->Alignment());
}

}  // namespace ostel::typesystem
