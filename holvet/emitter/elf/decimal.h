// Decimal numbers written straight into room the caller has made (at most 20 bytes).
#pragma once

#include <cstdint>
#include <cstring>

namespace holvet::emitter::elf {

namespace detail {

inline constexpr char kDecimalPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// A value below 10^8 in its own number of digits.
[[gnu::always_inline]] inline char* PutShortDecimal(char* out, std::uint32_t u) {
  const int digits = u < 10 ? 1 : u < 100 ? 2 : u < 1000 ? 3 : u < 10000 ? 4 : u < 100000 ? 5
                   : u < 1000000 ? 6 : u < 10000000 ? 7 : 8;
  char* p = out + digits;
  while (u >= 100) {
    const std::uint32_t pair = (u % 100) * 2;
    u /= 100;
    *--p = kDecimalPairs[pair + 1];
    *--p = kDecimalPairs[pair];
  }
  if (u >= 10) {
    *--p = kDecimalPairs[u * 2 + 1];
    *--p = kDecimalPairs[u * 2];
  } else {
    *--p = static_cast<char>('0' + u);
  }
  return out + digits;
}

// A value below 10^8 as exactly eight digits, leading zeros kept: four pairs, without a loop.
[[gnu::always_inline]] inline void PutEightDigits(char* out, std::uint32_t u) {
  const std::uint32_t high = u / 10000;
  const std::uint32_t low = u % 10000;
  std::memcpy(out, kDecimalPairs + (high / 100) * 2, 2);
  std::memcpy(out + 2, kDecimalPairs + (high % 100) * 2, 2);
  std::memcpy(out + 4, kDecimalPairs + (low / 100) * 2, 2);
  std::memcpy(out + 6, kDecimalPairs + (low % 100) * 2, 2);
}

// A value of nine digits or more: the leading part in its own digits, then each lower group of
// eight in full.
[[gnu::noinline]] inline char* PutLongDecimal(char* out, std::uint64_t magnitude) {
  const std::uint64_t upper = magnitude / 100000000;
  const auto last = static_cast<std::uint32_t>(magnitude % 100000000);
  if (upper < 100000000) {
    out = PutShortDecimal(out, static_cast<std::uint32_t>(upper));
  } else {
    out = PutShortDecimal(out, static_cast<std::uint32_t>(upper / 100000000));
    PutEightDigits(out, static_cast<std::uint32_t>(upper % 100000000));
    out += 8;
  }
  PutEightDigits(out, last);
  return out + 8;
}

}  // namespace detail

// The value's decimal text at `out`; gives the end of what was written. Nearly every number of
// an assembly text (a line, a column, a frame offset, a small constant) has at most eight digits:
// those are written two digits at a time from a table; a longer one (a 64-bit constant) by
// groups of eight out of line.
[[gnu::always_inline]] inline char* PutDecimal(char* out, std::int64_t value) {
  std::uint64_t magnitude = static_cast<std::uint64_t>(value);
  if (value < 0) {
    *out++ = '-';
    magnitude = 0 - magnitude;
  }
  if (magnitude >= 100000000) [[unlikely]] return detail::PutLongDecimal(out, magnitude);
  return detail::PutShortDecimal(out, static_cast<std::uint32_t>(magnitude));
}

}  // namespace holvet::emitter::elf
