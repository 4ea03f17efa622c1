// Wide integer types: signed or unsigned integers of any bit width, stored as 64-bit words.
#pragma once

#include <cstdint>
#include <string>

#include "ostel/typesystem/abi.h"
#include "ostel/typesystem/descriptor.h"

namespace ostel::typesystem {

// Size: the bit-sequence byte size of the width (0 when it cannot be computed); alignment: the
// ABI's alignment of uint64. A signed type is negatable.
const WideIntegerTypeDescriptor* NewWideIntegerTypeDescriptor(TypeArena& arena, std::string name, std::int64_t width,
                                                              bool isSigned, DataTypeOrigin origin, const AbiPtr& abi);

// True for the primitives int64 and uint64.
bool IsWideIntegerBridgeType(const TypeDescriptor* t);

// Whether a value of source widens into the wide integer target: a narrower wide integer or an
// integral primitive whose signedness the target can hold.
bool CanWidenIntoWideInteger(const TypeDescriptor* source, const TypeDescriptor* target);

}  // namespace ostel::typesystem
