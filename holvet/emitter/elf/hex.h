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

// The eight lower-case digits of a 32-bit value at `out`, the highest first: each nibble is
// spread to a byte of its own and all eight are made letters or digits at once.
[[gnu::always_inline]] inline void PutEightHexDigits(char* out, std::uint32_t value) {
  std::uint64_t x = value;
  x = ((x & 0xffff0000u) << 16) | (x & 0xffffu);
  x = ((x & 0x0000ff000000ff00u) << 8) | (x & 0x000000ff000000ffu);
  x = ((x & 0x00f000f000f000f0u) << 4) | (x & 0x000f000f000f000fu);
  // A nibble above 9 carries into bit 4 once 6 is added: its letter lies 39 past its digit.
  const std::uint64_t letters = ((x + 0x0606060606060606u) >> 4) & 0x0101010101010101u;
  x += 0x3030303030303030u + letters * 0x27;
  // The lowest nibble is in the lowest byte; the text begins with the highest.
  x = __builtin_bswap64(x);
  std::memcpy(out, &x, 8);
}

// Writes "0x" and the value's lower-case digits, zero-padded to `width` digits (0: the fewest
// digits, at most 64), at `out`, which must have room for 66 bytes; gives the end of the text.
// Debug and data sections print millions, nearly all quads and longs of their full width: those
// are written eight digits at a time, the others a byte at a time.
inline char* PutHex(char* out, std::uint64_t value, int width) {
  if (width == 16) [[likely]] {
    out[0] = '0';
    out[1] = 'x';
    PutEightHexDigits(out + 2, static_cast<std::uint32_t>(value >> 32));
    PutEightHexDigits(out + 10, static_cast<std::uint32_t>(value));
    return out + 18;
  }
  if (width == 8 && value <= 0xffffffffu) {
    out[0] = '0';
    out[1] = 'x';
    PutEightHexDigits(out + 2, static_cast<std::uint32_t>(value));
    return out + 10;
  }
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
