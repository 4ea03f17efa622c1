// Decimal numbers written straight into room the caller has made (at most 20 bytes).
#pragma once

#include <charconv>
#include <cstdint>

namespace holvet::emitter::elf {

// The value's decimal text at `out`; gives the end of what was written. Nearly every number of
// an assembly text (a line, a column, a frame offset, a small constant) has at most eight digits:
// those are written two digits at a time from a table, anything longer by to_chars.
[[gnu::always_inline]] inline char* PutDecimal(char* out, std::int64_t value) {
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) {
    *out++ = '-';
    magnitude = 0 - magnitude;
  }
  if (magnitude >= 100000000) [[unlikely]] return std::to_chars(out, out + 20, magnitude).ptr;
  static constexpr char kPairs[] =
      "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
      "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
      "8081828384858687888990919293949596979899";
  auto u = static_cast<std::uint32_t>(magnitude);
  const int digits = u < 10 ? 1 : u < 100 ? 2 : u < 1000 ? 3 : u < 10000 ? 4 : u < 100000 ? 5
                   : u < 1000000 ? 6 : u < 10000000 ? 7 : 8;
  char* p = out + digits;
  while (u >= 100) {
    const std::uint32_t pair = (u % 100) * 2;
    u /= 100;
    *--p = kPairs[pair + 1];
    *--p = kPairs[pair];
  }
  if (u >= 10) {
    *--p = kPairs[u * 2 + 1];
    *--p = kPairs[u * 2];
  } else {
    *--p = static_cast<char>('0' + u);
  }
  return out + digits;
}

}  // namespace holvet::emitter::elf
