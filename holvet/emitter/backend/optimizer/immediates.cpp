/*
 * Probes the value for one stored type after another and widens the first match to a signed 64-bit
 * integer.
 */
#include "holvet/emitter/backend/optimizer/immediates.h"

#include <limits>

namespace holvet::emitter::backend::optimizer {

std::optional<std::int64_t> immediateToInt64(const elf::Value& v) {
  // The pointer tells whether a bool is held, so a stored false yields 0, not an empty result.
  if (const auto* b = v.If<bool>()) return *b ? 1 : 0;
  if (const auto* x = v.If<std::int8_t>()) return *x;
  if (const auto* x = v.If<std::int16_t>()) return *x;
  if (const auto* x = v.If<std::int32_t>()) return *x;
  if (const auto* x = v.If<std::int64_t>()) return *x;
  if (const auto* x = v.If<elf::Integer>()) return x->Value;
  if (const auto* x = v.If<std::uint8_t>()) return *x;
  if (const auto* x = v.If<std::uint16_t>()) return *x;
  if (const auto* x = v.If<std::uint32_t>()) return *x;
  if (const auto* x = v.If<std::uint64_t>()) {
    // The cast below would turn 2^63 negative, so it gives nothing, while 2^63 - 1 still passes.
    if (*x > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(*x);
  }
  return std::nullopt;
}

}  // namespace holvet::emitter::backend::optimizer
