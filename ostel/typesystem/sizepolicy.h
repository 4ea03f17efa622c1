// The static size policy: the size limit of objects whose size is known at compile time, the
// byte size of static arrays, and the byte size of bit sequences stored in whole 64-bit words.
// Each operation answers a size and a flag; a false flag means no valid size exists (size 0).
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "ostel/typesystem/abi.h"
#include "ostel/typesystem/descriptor.h"

namespace ostel::typesystem {

// The largest static object, in bytes: the largest signed 32-bit number.
constexpr std::int64_t kStaticObjectSizeLimit = 2147483647;

using SizeResult = std::pair<std::int64_t, bool>;

// The byte size of bits stored in whole words of the ABI's uint64 (0 bits need none). The limit
// is not applied.
SizeResult bitSequenceByteSize(std::int64_t bits, const platform::Abi& abi);
// The byte size of one bit per value of low..high; an empty interval (high < low) needs none.
// The limit is not applied.
SizeResult ordinalBitSequenceByteSize(std::int64_t low, std::int64_t high, const platform::Abi& abi);

// The byte size of a static array; only the dimensions' sizes are read, and the element type's
// own size and alignment decide.
SizeResult StaticArrayByteSize(const TypeDescriptor* element, bool packed,
                               const std::vector<ArrayDimensionSpecification>& dimensions);
// bitSequenceByteSize with the flag true only for a size in 1..limit.
SizeResult StaticBitSequenceByteSize(std::int64_t bits, const platform::Abi& abi);
// ordinalBitSequenceByteSize with the flag true only for a size in 1..limit; false for high < low.
SizeResult StaticOrdinalBitSequenceByteSize(std::int64_t low, std::int64_t high, const platform::Abi& abi);

}  // namespace ostel::typesystem
