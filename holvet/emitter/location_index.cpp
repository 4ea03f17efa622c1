/*
 * Decides whether two texts are equal, comparing lengths first and then choosing the byte
 * comparison by length.
 */
#include "holvet/emitter/location_index.h"

#include <cstring>

namespace holvet::emitter::location_index_detail {

// Two overlapping loads cover any text of four to sixteen bytes.
bool SameText(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  auto load8 = [](const char* at) {
    std::uint64_t word;
    // Copying avoids an unaligned or wrongly typed read, since the text may start at any address.
    std::memcpy(&word, at, 8);
    return word;
  };
  auto load4 = [](const char* at) {
    std::uint32_t word;
    std::memcpy(&word, at, 4);
    return word;
  };
  if (n > 16) return std::memcmp(p, q, n) == 0;
  // For n = 11 the loads cover bytes 0-7 and 3-10.
  if (n >= 8) return load8(p) == load8(q) && load8(p + n - 8) == load8(q + n - 8);
  if (n >= 4) return load4(p) == load4(q) && load4(p + n - 4) == load4(q + n - 4);
  // Empty texts skip the loop and compare equal.
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

}  // namespace holvet::emitter::location_index_detail
