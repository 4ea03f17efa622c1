// The hash and the compare of the compiler's open-addressing name tables: cheap on the short names
// a unit holds by the hundred thousand. The hash is good in every bit, so that a table may place by
// the low bits and tell names apart by the high ones.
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

// Two views of one text are often views of the same characters (a name asked for by the operand
// it was taken from): those match without reading the text.
// Short texts, as names mostly are, are compared without a library call: two overlapping loads
// cover any text of four to sixteen bytes.
inline bool SameText(std::string_view a, std::string_view b) {
  const std::size_t n = a.size();
  if (n != b.size()) return false;
  const char* p = a.data();
  const char* q = b.data();
  if (p == q) return true;
  auto load8 = [](const char* at) {
    std::uint64_t word;
    std::memcpy(&word, at, 8);
    return word;
  };
  auto load4 = [](const char* at) {
    std::uint32_t word;
    std::memcpy(&word, at, 4);
    return word;
  };
  if (n > 16) return std::memcmp(p, q, n) == 0;
  if (n >= 8) return load8(p) == load8(q) && load8(p + n - 8) == load8(q + n - 8);
  if (n >= 4) return load4(p) == load4(q) && load4(p + n - 4) == load4(q + n - 4);
  for (std::size_t i = 0; i < n; ++i) {
    if (p[i] != q[i]) return false;
  }
  return true;
}

}  // namespace ostel::support
