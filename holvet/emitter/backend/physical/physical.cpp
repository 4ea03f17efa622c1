/*
 * Answers type questions by reducing a type to a simpler reading and comparing the readings with
 * Equal. The compatibility test goes from identity and equality to strings, then to the static
 * host tensor reading, and last to the scalar the value is held as. The decay tests instead match
 * a pointer's value type against an array's element type. A reading that fails gives the unknown
 * type and false, so the flag must be tested before the type is used.
 */
#include "holvet/emitter/backend/physical/physical.h"

#include "ostel/typesystem/typesystem.h"

namespace holvet::emitter::backend::physical {

namespace ts = ostel::typesystem;

namespace {

bool IsPrimitiveOf(const TypeDescriptor* t, ts::PrimitiveDataType p) {
  const auto* primitive = t && t->IsPrimitive() ? ts::AsInterface<ts::PrimitiveTypeDescriptor>(t) : nullptr;
  return primitive && primitive->PrimitiveType() == p;
}

}  // namespace

std::pair<const TypeDescriptor*, bool> ResolveScalarType(const TypeDescriptor* type) {
  if (!type) return {ts::UnknownType(), false};
  if (!type->IsPrimitive()) {
    // An enum stored as uint8 resolves to uint8, and a subrange of int32 to int32.
    if (auto [storage, ok] = ts::OrdinalStorageType(type); ok) return {storage, true};
    return {ts::UnknownType(), false};
  }
  if (IsIntegerLikeScalarType(type) || type->IsFractional()) return {type, true};
  return {ts::UnknownType(), false};
}

bool IsIntegerLikeScalarType(const TypeDescriptor* type) {
  if (!type) return false;
  if (type->IsIntegral()) return true;
  return IsPrimitiveOf(type, ts::PrimitiveDataType::Bool) || IsPrimitiveOf(type, ts::PrimitiveDataType::Unicode);
}

bool IsSignedIntegerScalarType(const TypeDescriptor* type) { return type && type->IsIntegral() && type->IsSigned(); }

std::tuple<const TypeDescriptor*, std::int64_t, bool> staticHostTensorReading(const TypeDescriptor* type) {
  const auto* array = type && type->IsArray() ? ts::AsInterface<ts::ArrayTypeDescriptor>(type) : nullptr;
  if (!array || ts::TensorClassOf(type) == ts::TensorClass::Plain ||
      ts::PlacementClassOf(type) != ts::PlacementClass::Host) {
    return {ts::UnknownType(), 0, false};
  }
  // Only the product of the dimensions is kept, not the shape: sizes 2 and 3 give 6, as one
  // dimension of 6 does.
  std::int64_t count = 1;
  for (std::int64_t d = 0; d < array->DimensionCount(); ++d) count *= array->DimensionSize(d);
  return {array->ElementType(), count, true};
}

bool AreValueDataTypesCompatible(const TypeDescriptor* a, const TypeDescriptor* b) {
  // The operands of most loads and stores share one type record, and a type is compatible with
  // itself: that needs no virtual call.
  if (a && a == b) return true;
  // Two null types end here as incompatible, since the shortcut above asks for a non-null one.
  if (!a || !b) return false;
  if (a->Equal(b)) return true;
  if (a->IsBuiltInString() && b->IsBuiltInString()) return true;
  auto [ea, na, ta] = staticHostTensorReading(a);
  auto [eb, nb, tb] = staticHostTensorReading(b);
  if (ta && tb && ea && eb && ea->Equal(eb) && na == nb) return true;
  auto [sa, oka] = ResolveScalarType(a);
  auto [sb, okb] = ResolveScalarType(b);
  // Two types without a scalar both carry the unknown type, so the flags must hold before the
  // comparison counts.
  return oka && okb && sa->Equal(sb);
}

bool ArrayAddressDecaysToPointer(const TypeDescriptor* type, const TypeDescriptor* pointerType) {
  const auto* array = type && type->IsArray() ? ts::AsInterface<ts::ArrayTypeDescriptor>(type) : nullptr;
  const auto* pointer =
      pointerType && pointerType->IsPointer() ? ts::AsInterface<ts::PointerTypeDescriptor>(pointerType) : nullptr;
  if (!array || !pointer || !pointer->ValueType() || !array->ElementType()) return false;
  return pointer->ValueType()->Equal(array->ElementType());
}

bool PointerValueDecaysToElementPointer(const TypeDescriptor* a, const TypeDescriptor* b) {
  const auto* pa = a && a->IsPointer() ? ts::AsInterface<ts::PointerTypeDescriptor>(a) : nullptr;
  if (!pa || !b || !b->IsPointer()) return false;
  // Takes off one pointer level: a pointer to an array of int16 leaves the array, which is then
  // matched with b's value type. A null value type gives false there.
  return ArrayAddressDecaysToPointer(pa->ValueType(), b);
}

}  // namespace holvet::emitter::backend::physical
