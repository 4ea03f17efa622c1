// The twelve primitive types and the implicit promotion rules between them.
#pragma once

#include <utility>

#include "ostel/typesystem/abi.h"
#include "ostel/typesystem/descriptor.h"

namespace ostel::typesystem {

// A new primitive descriptor (origin vorn, built-in) sized by the ABI. Descriptors of the same
// primitive are equal whatever their origin or size.
const PrimitiveTypeDescriptor* NewPrimitiveTypeDescriptor(TypeArena& arena, PrimitiveDataType primitive,
                                                          const AbiPtr& abi);

// Whether a value of source may silently become target (a missing type answers false).
bool CanImplicitlyPromote(const TypeDescriptor* source, const TypeDescriptor* target);
// Whether a value of source may be assigned to target (nil to any pointer, else promotion).
bool CanAssignWithImplicitPromotion(const TypeDescriptor* source, const TypeDescriptor* target);
// The type two operands of a binary operation meet in, and true; the unknown type and false when
// neither promotes into the other (no third type is searched for).
std::pair<const TypeDescriptor*, bool> ResolveCommonImplicitType(const TypeDescriptor* a, const TypeDescriptor* b);

}  // namespace ostel::typesystem
