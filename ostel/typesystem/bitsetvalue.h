// Compile-time bit set constants: 64-bit words, least significant first, and a width in bits
// (bit i lives in word i / 64 at position i mod 64).
#pragma once

#include <cstdint>
#include <vector>

namespace ostel::typesystem {

struct BitsetValue {
  std::vector<std::uint64_t> Words;
  std::int64_t Width = 0;

  // True when every word is 0; the width is not consulted.
  bool IsZero() const {
    for (std::uint64_t w : Words) {
      if (w != 0) return false;
    }
    return true;
  }

  // Equal widths, word counts and words.
  bool operator==(const BitsetValue& other) const = default;
};

}  // namespace ostel::typesystem
