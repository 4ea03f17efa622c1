// Ordinal domains: the bounds, default value, membership, common type, assignability, indexing
// and storage primitive of ordinal types (integral primitives, bool, unicode, enumerations,
// error domains and subranges). Questions without an answer give a false flag; nothing fails
// loudly. A missing descriptor is treated like the unknown type.
#pragma once

#include <cstdint>
#include <tuple>
#include <utility>

#include "ostel/typesystem/descriptor.h"

namespace ostel::typesystem {

// The first type below t's subranges (t itself when it is none).
const TypeDescriptor* OrdinalBaseType(const TypeDescriptor* t);
// low, high and true; (0, 0, false) when t has no interval.
std::tuple<std::int64_t, std::int64_t, bool> OrdinalDomainBounds(const TypeDescriptor* t);
// The bound nearest to 0 when t's interval excludes 0, and true; (0, false) otherwise.
std::pair<std::int64_t, bool> DefaultOrdinalValue(const TypeDescriptor* t);
bool IsValueInOrdinalDomain(std::int64_t value, const TypeDescriptor* t);
std::pair<const TypeDescriptor*, bool> ResolveCommonOrdinalType(const TypeDescriptor* a, const TypeDescriptor* b);
bool CanAssignOrdinal(const TypeDescriptor* source, const TypeDescriptor* target);
bool CanIndexOrdinal(const TypeDescriptor* index, const TypeDescriptor* dimension);
// The primitive that stores t (following the base types of enumerations, error domains and
// subranges), and true.
std::pair<const PrimitiveTypeDescriptor*, bool> ordinalPrimitiveType(const TypeDescriptor* t);
std::pair<const TypeDescriptor*, bool> OrdinalStorageType(const TypeDescriptor* t);
// The primitive in which arithmetic on t is carried out; (uint64, false) without one.
std::pair<PrimitiveDataType, bool> OrdinalArithmeticPrimitive(const TypeDescriptor* t);
// The primitive in which t is linearized (any storage primitive but a float).
std::pair<const TypeDescriptor*, bool> OrdinalLinearizationType(const TypeDescriptor* t);
bool OrdinalLinearizationFitsInteger64(const TypeDescriptor* t);

}  // namespace ostel::typesystem
