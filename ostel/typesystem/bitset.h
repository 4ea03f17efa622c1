// Bitset types: a fixed-width sequence of bits that the language treats as one value, stored
// in whole 64-bit words. Their compile-time constants are BitsetValue (bitsetvalue.h).
#pragma once

#include <cstdint>
#include <string>

#include "ostel/typesystem/abi.h"
#include "ostel/typesystem/descriptor.h"

namespace ostel::typesystem {

// Size: the width in whole words of the ABI's uint64, 0 for a width of 0 or below; alignment:
// the ABI's uint64's.
const BitsetTypeDescriptor* NewBitsetTypeDescriptor(TypeArena& arena, std::string name, std::int64_t width,
                                                    DataTypeOrigin origin, const AbiPtr& abi);

}  // namespace ostel::typesystem
