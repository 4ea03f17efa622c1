/*
 * Reads a literal by the alternative its value holds, converting between signed and unsigned only
 * when the number is unchanged, and returns nothing otherwise.
 */
#include "holvet/emitter/backend/literal_values.h"

namespace holvet::emitter::backend {

std::optional<std::int64_t> LiteralSignedReading(const quarvel::intermediate::Value& value) {
  if (const auto* v = std::get_if<std::int64_t>(&value.data)) return *v;
  if (const auto* v = std::get_if<std::uint64_t>(&value.data)) {
    // 2^63 - 1 passes; 2^63 itself has no signed 64-bit counterpart and falls through to the empty
    // result.
    if (*v < (std::uint64_t{1} << 63)) return static_cast<std::int64_t>(*v);
  }
  return std::nullopt;
}

std::optional<std::uint64_t> LiteralUnsignedReading(const quarvel::intermediate::Value& value) {
  if (const auto* v = std::get_if<std::uint64_t>(&value.data)) return *v;
  if (const auto* v = std::get_if<std::int64_t>(&value.data)) {
    if (*v >= 0) return static_cast<std::uint64_t>(*v);
  }
  return std::nullopt;
}

std::optional<mpz_class> LiteralWideInteger(const quarvel::intermediate::Value& value) {
  if (const auto* v = std::get_if<std::int64_t>(&value.data)) return mpz_class(static_cast<long>(*v));
  if (const auto* v = std::get_if<std::uint64_t>(&value.data)) return mpz_class(static_cast<unsigned long>(*v));
  if (const std::string* text = value.Text()) {
    mpz_class parsed;
    // GMP returns 0 on success; text that is not a whole number in its base yields no value.
    if (parsed.set_str(*text, 0) == 0) return parsed;
  }
  return std::nullopt;
}

}  // namespace holvet::emitter::backend
