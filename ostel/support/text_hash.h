// The hash of the compiler's open-addressing name tables: cheap on the short names a unit holds
// by the hundred thousand, and good in every bit, so that a table may place by the low bits and
// tell names apart by the high ones.
#pragma once

#include <bit>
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
  // The last bytes as a little-endian word. Two overlapping loads (or three single bytes) give the
  // same word as a loop over the bytes: a byte read twice lands in the same place.
  std::uint64_t word = 0;
  if constexpr (std::endian::native == std::endian::little) {
    if (n >= 4) {
      std::uint32_t low, high;
      std::memcpy(&low, p, 4);
      std::memcpy(&high, p + n - 4, 4);
      word = std::uint64_t{low} | (std::uint64_t{high} << (8 * (n - 4)));
    } else if (n > 0) {
      auto byte = [&](std::size_t i) { return std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i); };
      word = byte(0) | byte(n / 2) | byte(n - 1);
    }
  } else {
    for (std::size_t i = 0; i < n; ++i) word |= std::uint64_t{static_cast<unsigned char>(p[i])} << (8 * i);
  }
  hash = (hash ^ word) * 0xff51afd7ed558ccdull;
  hash ^= hash >> 32;
  hash *= 0xc4ceb9fe1a85ec53ull;
  return hash ^ (hash >> 29);
}

}  // namespace ostel::support
