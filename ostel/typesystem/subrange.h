// Subrange types: an ordinal base type restricted to the values from a lower to an upper bound,
// stored exactly like the base type. The bounds are kept as given.
#pragma once

#include <cstdint>
#include <string>

#include "ostel/typesystem/abi.h"
#include "ostel/typesystem/descriptor.h"

namespace ostel::typesystem {

// Size and alignment are the base type's (0 for an unknown base); the ABI takes no part.
const SubrangeTypeDescriptor* NewSubrangeTypeDescriptor(TypeArena& arena, std::string name,
                                                        const TypeDescriptor* baseType, std::int64_t lowerBound,
                                                        std::int64_t upperBound, DataTypeOrigin origin,
                                                        const AbiPtr& abi);

}  // namespace ostel::typesystem
