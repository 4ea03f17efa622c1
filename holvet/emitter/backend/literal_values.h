// How a literal's value is read for the copy of a literal, the same on every target: as a signed
// or unsigned 64-bit integer, or as the integer of a wide-integer literal.
#pragma once

#include <cstdint>
#include <optional>

#include "ostel/typesystem/comptime.h"
#include "quarvel/intermediate/code.h"

namespace holvet::emitter::backend {

// A signed integer, or an unsigned one below 2^63.
std::optional<std::int64_t> LiteralSignedReading(const quarvel::intermediate::Value& value);
// An unsigned integer, or a signed one that is not negative.
std::optional<std::uint64_t> LiteralUnsignedReading(const quarvel::intermediate::Value& value);
// An integer of either kind, or a text in any base GMP reads (0x, 0 and decimal prefixes).
std::optional<mpz_class> LiteralWideInteger(const quarvel::intermediate::Value& value);

}  // namespace holvet::emitter::backend
