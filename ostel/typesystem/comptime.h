// The compile-time integer: an integer of unlimited precision that exists only while compiling
// (its descriptor is ComptimeIntegerType()), and the helpers that move such values to and from
// wide integers.
#pragma once

#include <gmpxx.h>

#include <any>
#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "ostel/typesystem/descriptor.h"

namespace ostel::typesystem {

// A compile-time integer constant travelling as a value of any type.
struct ComptimeIntegerValue {
  std::shared_ptr<const mpz_class> Value;
};

// The integer a value stands for, and true: a signed or unsigned machine integer gives a new
// integer of its value; a ComptimeIntegerValue gives its own Value (the same object), true only
// when it holds one. Anything else gives none and false.
std::pair<std::shared_ptr<const mpz_class>, bool> LiteralIntegerValue(const std::any& value);

// Whether v fits the wide integer type (false when either is missing).
bool ComptimeIntegerFitsWideInteger(const mpz_class* v, const WideIntegerTypeDescriptor* t);

// The type's word count of 64-bit words of v, least significant first, in two's complement over
// all the words; a value that does not fit is truncated. All zero for a missing v.
std::vector<std::uint64_t> ComptimeIntegerWords(const mpz_class* v, const WideIntegerTypeDescriptor* t);

}  // namespace ostel::typesystem
