// Hexadecimal and decimal spellings shared by the data and DWARF printers.
#pragma once

#include <cstdint>
#include <cstring>
#include <string>

namespace holvet::emitter::elf::detail {

// Every byte's two lower-case digits.
struct HexPairs {
  char text[2 * 256];
  constexpr HexPairs() : text() {
    for (int b = 0; b < 256; ++b) {
      text[2 * b] = "0123456789abcdef"[b >> 4];
      text[2 * b + 1] = "0123456789abcdef"[b & 0xf];
    }
  }
};
inline constexpr HexPairs kHexPairs{};

// Writes "0x" and the value's lower-case digits, zero-padded to `width` digits (0: the fewest
// digits, at most 64), at `out`, which must have room for 66 bytes; gives the end of the text.
// Debug and data sections print millions: the digits are written a byte at a time.
inline char* PutHex(char* out, std::uint64_t value, int width) {
  const int digits = (67 - __builtin_clzll(value | 1)) / 4;
  if (width > 64) width = 64;
  const int n = digits > width ? digits : width;
  out[0] = '0';
  out[1] = 'x';
  char* const first = out + 2;
  char* const end = first + n;
  char* p = end;
  for (; p - first >= 2; value >>= 8) {
    p -= 2;
    std::memcpy(p, kHexPairs.text + 2 * (value & 0xff), 2);
  }
  if (p != first) *--p = "0123456789abcdef"[value & 0xf];
  return end;
}

// Appends what PutHex writes.
inline void AppendHex(std::string& out, std::uint64_t value, int width) {
  char text[2 + 64];
  out.append(text, static_cast<std::size_t>(PutHex(text, value, width) - text));
}

inline std::string Hex(std::uint64_t value, int width) {
  std::string s;
  AppendHex(s, value, width);
  return s;
}

}  // namespace holvet::emitter::elf::detail
