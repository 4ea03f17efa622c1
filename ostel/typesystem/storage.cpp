#include "ostel/typesystem/storage.h"

#include "ostel/typesystem/conformant.h"
#include "ostel/typesystem/records.h"

namespace ostel::typesystem {

namespace {

using K = DataTypeKind;

template <class Predicate>
bool AnyField(const StructureTypeDescriptor* s, Predicate predicate) {
  if (IsRecord<structureTypeDescriptor>(s)) {
    // The record's own list, without the copy Fields() makes.
    for (const auto* f : static_cast<const structureTypeDescriptor*>(s)->FieldRecords()) {
      if (predicate(f->DataType())) return true;
    }
    return false;
  }
  for (const auto* f : s->Fields()) {
    if (predicate(f->DataType())) return true;
  }
  return false;
}

// Whether the type can be a record or an array descriptor: records are made under the structure
// kind and renamed only to the conformant view and the three string kinds.
bool HasParts(const TypeDescriptor* t) {
  switch (t->Kind()) {
    case K::Structure:
    case K::Array:
    case K::String:
    case K::StringBuffer:
    case K::StringPart:
    case K::ConformantArray: return true;
    default: return false;
  }
}

}  // namespace

bool IsAggregateType(const TypeDescriptor* t) {
  if (!t) return false;
  switch (t->Kind()) {
    case K::Structure:
    case K::Array:
    case K::Set:
    case K::Bitset:
    case K::Bitrecord:
    case K::DynamicArray:
    case K::ConformantArray:
    case K::WideInteger: return true;
    default: return false;
  }
}

bool IsBitSequenceType(const TypeDescriptor* t) {
  return t && (t->IsSet() || t->IsBitset() || t->IsBitrecord());
}

bool IsOwnedStringType(const TypeDescriptor* t) {
  return t && t->IsBuiltInString() && t->Kind() != K::StringPart;
}

bool CarriesPointer(const TypeDescriptor* t) {
  if (!t) return false;
  if (t->IsPointer()) return true;
  if (t->IsStructure()) {
    const auto* s = RecordView<structureTypeDescriptor, StructureTypeDescriptor>(t);
    return s && AnyField(s, CarriesPointer);
  }
  if (t->IsArray()) {
    const auto* a = RecordView<arrayTypeDescriptor, ArrayTypeDescriptor>(t);
    return a && CarriesPointer(a->ElementType());
  }
  if (IsDynamicArrayType(t)) {
    const auto* d = RecordView<dynamicArrayTypeDescriptor, DynamicArrayTypeDescriptor>(t);
    return d && CarriesPointer(d->ElementType());
  }
  if (IsConformantArrayType(t)) return CarriesPointer(ConformantArrayElementType(t));
  return false;
}

bool CarriesHeapStorage(const TypeDescriptor* t) {
  if (!t) return false;
  if (t->Kind() == K::DynamicArray || t->Kind() == K::StringBuffer) return true;
  if (t->Kind() == K::ConformantArray) return false;
  // Only records (and the string records under their own kinds) and arrays have parts; asking the
  // kind first spares the interface casts for every scalar, which is nearly every type asked about.
  if (!HasParts(t)) return false;
  if (const auto* s = RecordView<structureTypeDescriptor, StructureTypeDescriptor>(t)) return AnyField(s, CarriesHeapStorage);
  if (const auto* a = RecordView<arrayTypeDescriptor, ArrayTypeDescriptor>(t)) return CarriesHeapStorage(a->ElementType());
  return false;
}

bool CarriesStringStorage(const TypeDescriptor* t) {
  if (!t) return false;
  if (IsOwnedStringType(t)) return true;
  if (t->Kind() == K::StringPart || t->Kind() == K::DynamicArray || t->Kind() == K::ConformantArray) return false;
  if (!HasParts(t)) return false;
  if (const auto* s = RecordView<structureTypeDescriptor, StructureTypeDescriptor>(t)) return AnyField(s, CarriesStringStorage);
  if (const auto* a = RecordView<arrayTypeDescriptor, ArrayTypeDescriptor>(t)) return CarriesStringStorage(a->ElementType());
  return false;
}

}  // namespace ostel::typesystem
