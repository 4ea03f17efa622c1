/*
 * Builds the array types whose length is not part of the type. A conformant array is a structure
 * record with the fields data, low and high that is then given its own kind, and its accessors
 * read the element and bound types back from those fields by name. A dynamic array is a handle of
 * fixed size with its own class, and a tensor class tells plain arrays from vectors and matrices.
 */
#include "ostel/typesystem/conformant.h"

#include "ostel/support/format.h"
#include "ostel/typesystem/pointer.h"
#include "ostel/typesystem/records.h"

namespace ostel::typesystem {

std::string dynamicArrayTypeDescriptor::String() const {
  // A given name wins over the spelling from the element, so a named vector does not show its
  // tensor class here.
  if (!ArrayName_.empty()) return ArrayName_;
  switch (TensorClass_) {
    case TensorClass::Vector: return "vector of " + ElementType_->String();
    case TensorClass::Matrix: return "matrix of " + ElementType_->String();
    default: return "array of " + ElementType_->String();
  }
}

bool dynamicArrayTypeDescriptor::Equal(const TypeDescriptor* other) const {
  if (other == this) return true;
  const auto* d = AsRecordOfKind<dynamicArrayTypeDescriptor>(other, DataTypeKind::DynamicArray);
  // Names are not compared: two arrays with different names are equal when tensor class and
  // element agree.
  return d != nullptr && d->TensorClass_ == TensorClass_ && ElementType_->Equal(d->ElementType_);
}

namespace {

// The named field of a conformant array's record; none for any other type.
const StructureField* ConformantField(const TypeDescriptor* t, std::string_view name) {
  if (!IsConformantArrayType(t)) return nullptr;
  return StructureFieldOf(t, name);
}

}  // namespace

const StructureTypeDescriptor* NewConformantArrayTypeDescriptor(TypeArena& arena, const TypeDescriptor* element,
                                                                const TypeDescriptor* boundType, DataTypeOrigin origin,
                                                                const AbiPtr& abi) {
  element = OrUnknown(element);
  boundType = OrUnknown(boundType);
  const TypeDescriptor* data = NewPointerTypeDescriptor(arena, element, origin, abi);
  // Fields are laid out in this order: with 8-byte pointers and int64 bounds, data is at 0, low at
  // 8 and high at 16, 24 bytes in all.
  auto* record = MakeStructure(arena, ConformantArrayTypeName(element),
                               {{"data", data}, {"low", boundType}, {"high", boundType}}, false, origin, abi);
  // ConformantField turns away types that are not conformant arrays, so without this change of
  // kind the accessors below would answer unknown.
  record->Rekind(DataTypeKind::ConformantArray);
  // Laid out at once, except over a missing bound type: the unknown type has no alignment, so
  // such a view can be named and inspected but has no layout, and asking for its size is the
  // internal failure it would be for any structure with such a field.
  if (!boundType->IsUnknown()) record->Size();
  return record;
}

std::string ConformantArrayTypeName(const TypeDescriptor* element) {
  return support::Format("conformant_array_of_%v", OrUnknown(element)->String());
}

const TypeDescriptor* ConformantArrayElementType(const TypeDescriptor* t) {
  const StructureField* data = ConformantField(t, "data");
  // A type that is no conformant array yields no data field, and the null passes through to the
  // unknown type.
  const auto* pointer = data ? RecordView<pointerTypeDescriptor, PointerTypeDescriptor>(data->DataType()) : nullptr;
  return pointer ? pointer->ValueType() : UnknownType();
}

const TypeDescriptor* ConformantArrayBoundType(const TypeDescriptor* t) {
  // Reading low is enough, as high is made with the same bound type.
  const StructureField* low = ConformantField(t, "low");
  return low ? low->DataType() : UnknownType();
}

const DynamicArrayTypeDescriptor* NewDynamicArrayTypeDescriptor(TypeArena& arena, std::string name,
                                                                const TypeDescriptor* element, DataTypeOrigin origin,
                                                                const AbiPtr& abi) {
  const auto& target = RequireAbi(abi);
  // The handle does not depend on the element: with 8-byte pointers it takes 4 * 8 = 32 bytes.
  return arena.Make<dynamicArrayTypeDescriptor>(std::move(name), element, origin, 4 * target.PointerSize(),
                                                target.PointerAlignment(), TensorClass::Plain);
}

const DynamicArrayTypeDescriptor* NewDynamicVectorTypeDescriptor(TypeArena& arena, std::string name,
                                                                 const TypeDescriptor* element, DataTypeOrigin origin,
                                                                 const AbiPtr& abi) {
  const auto& target = RequireAbi(abi);
  // Same layout as a plain dynamic array; the tensor class alone makes the two types unequal.
  return arena.Make<dynamicArrayTypeDescriptor>(std::move(name), element, origin, 4 * target.PointerSize(),
                                                target.PointerAlignment(), TensorClass::Vector);
}

bool IsDynamicStringArrayType(const TypeDescriptor* t) {
  const auto* d = AsInterface<DynamicArrayTypeDescriptor>(t);
  if (!d || !IsDynamicArrayType(t)) return false;
  const TypeDescriptor* element = d->ElementType();
  return element != nullptr && element->IsBuiltInString();
}

}  // namespace ostel::typesystem
