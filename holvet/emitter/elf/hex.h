// Hexadecimal and decimal spellings shared by the data and DWARF printers.
#pragma once

#include <cstdint>
#include <string>

namespace holvet::emitter::elf::detail {

// "0x" and the value's lower-case digits, zero-padded to `width` digits (0: the fewest digits).
inline void AppendHex(std::string& out, std::uint64_t value, int width) {
  // Written from the end of a buffer, then appended at once: debug sections print millions.
  char text[2 + 64];
  char* end = text + sizeof text;
  char* p = end;
  int n = 0;
  do {
    *--p = "0123456789abcdef"[value & 0xf];
    value >>= 4;
    ++n;
  } while (value != 0);
  if (width > 64) width = 64;
  for (; n < width; ++n) *--p = '0';
  *--p = 'x';
  *--p = '0';
  out.append(p, static_cast<std::size_t>(end - p));
}

inline std::string Hex(std::uint64_t value, int width) {
  std::string s;
  AppendHex(s, value, width);
  return s;
}

}  // namespace holvet::emitter::elf::detail
