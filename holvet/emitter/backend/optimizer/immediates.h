// How a peephole pattern reads an instruction's immediate, the same on every target.
#pragma once

#include <cstdint>
#include <optional>

#include "holvet/emitter/elf/value.h"

namespace holvet::emitter::backend::optimizer {

// The immediate as a signed 64-bit integer: any integer or boolean kind, an unsigned one only
// below 2^63; nothing for any other kind.
std::optional<std::int64_t> immediateToInt64(const elf::Value& v);

}  // namespace holvet::emitter::backend::optimizer
