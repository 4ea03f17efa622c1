// Which scalar type a value is moved and computed as, and when values of two types may be moved
// into each other. Every function is pure: it reads type descriptors and nothing else.
#pragma once

#include <cstdint>
#include <tuple>
#include <utility>

#include "ostel/typesystem/descriptor.h"

namespace holvet::emitter::backend::physical {

using ostel::typesystem::TypeDescriptor;

// The scalar a value of the type is held as: the storage primitive of an ordinal type, or an
// integer-like or fractional primitive itself; the unknown type and false for anything else.
std::pair<const TypeDescriptor*, bool> ResolveScalarType(const TypeDescriptor* type);

// Integral types, bool and unicode.
bool IsIntegerLikeScalarType(const TypeDescriptor* type);
bool IsSignedIntegerScalarType(const TypeDescriptor* type);

// Equal types, two built-in strings, two host tensors of equal elements and count, or two types
// held as the same scalar.
bool AreValueDataTypesCompatible(const TypeDescriptor* a, const TypeDescriptor* b);

// An array whose element type is the pointer's value type.
bool ArrayAddressDecaysToPointer(const TypeDescriptor* type, const TypeDescriptor* pointerType);
// A pointer to an array standing where a pointer to its element is expected.
bool PointerValueDecaysToElementPointer(const TypeDescriptor* a, const TypeDescriptor* b);

// A static host tensor's element type and element count, and true; false for a dynamic tensor,
// a device-placed tensor and every other type.
std::tuple<const TypeDescriptor*, std::int64_t, bool> staticHostTensorReading(const TypeDescriptor* type);

}  // namespace holvet::emitter::backend::physical
