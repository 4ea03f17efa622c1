// Hexadecimal and decimal spellings shared by the data and DWARF printers.
#pragma once

#include <cstdint>
#include <string>

namespace holvet::emitter::elf::detail {

// "0x" and the value's lower-case digits, zero-padded to `width` digits (0: the fewest digits).
inline void AppendHex(std::string& out, std::uint64_t value, int width) {
  char digits[16];
  int n = 0;
  do {
    digits[n++] = "0123456789abcdef"[value & 0xf];
    value >>= 4;
  } while (value != 0);
  out += "0x";
  for (int i = n; i < width; ++i) out += '0';
  while (n > 0) out += digits[--n];
}

inline std::string Hex(std::uint64_t value, int width) {
  std::string s;
  AppendHex(s, value, width);
  return s;
}

}  // namespace holvet::emitter::elf::detail
