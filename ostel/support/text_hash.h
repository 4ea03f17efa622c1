// The hash of the compiler's open-addressing name tables: cheap on the short names a unit holds
// by the hundred thousand, and good in every bit, so that a table may place by the low bits and
// tell names apart by the high ones.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace ostel::support {

inline std::uint64_t HashText(std::string_view text) {
  std::uint64_t hash = 0x9e3779b97f4a7c15ull ^ text.size();
  const char* p = text.data();
  std::size_t n = text.size();
  for (; n >= 8; p += 8, n -= 8) {
    std::uint64_t word;
    std::memcpy(&word, p, 8);
    hash = (hash ^ word) * 0xff51afd7ed558ccdull;
    hash ^= hash >> 29;
  }
  std::uint64_t word = 0;
  for (std::size_t i = 0; i < n; ++i) word |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  hash = (hash ^ word) * 0xff51afd7ed558ccdull;
  hash ^= hash >> 32;
  hash *= 0xc4ceb9fe1a85ec53ull;
  return hash ^ (hash >> 29);
}

}  // namespace ostel::support
