/* Bit counts and scans over bitsets: 64-bit words, bit p in word p / 64 at position p % 64. */
#include "vorn_runtime.h"

/* Counted by halves, quarters and bytes: the compiler's population-count builtin calls a helper
   of its support library on processors without the instruction, and programs are linked without
   that library. */
static int64_t ones_in(uint64_t x) {
  x = x - ((x >> 1) & 0x5555555555555555ull);
  x = (x & 0x3333333333333333ull) + ((x >> 2) & 0x3333333333333333ull);
  x = (x + (x >> 4)) & 0x0f0f0f0f0f0f0f0full;
  return (int64_t)((x * 0x0101010101010101ull) >> 56);
}

int64_t __vorn_bits_count(const uint64_t *bits, int64_t words) {
  int64_t count = 0;
  for (int64_t i = 0; i < words; ++i) count += ones_in(bits[i]);
  return count;
}

/* The first p in max(start, 0)..width - 1 whose bit is 1 when invert is 0 (is 0 when invert is
   all ones), else width. */
static int64_t next_bit(const uint64_t *bits, int64_t width, int64_t start, uint64_t invert) {
  if (start < 0) start = 0;
  if (width <= 0 || start >= width) return width < 0 ? 0 : width;
  int64_t word = start / 64;
  int64_t last = (width - 1) / 64;
  uint64_t current = (bits[word] ^ invert) & (~0ull << (start % 64));
  for (;;) {
    if (current != 0) {
      int64_t p = word * 64 + __builtin_ctzll(current);
      return p < width ? p : width;
    }
    if (++word > last) return width;
    current = bits[word] ^ invert;
  }
}

int64_t __vorn_bits_next_one(const uint64_t *bits, int64_t width, int64_t start) {
  return next_bit(bits, width, start, 0);
}

int64_t __vorn_bits_next_zero(const uint64_t *bits, int64_t width, int64_t start) {
  return next_bit(bits, width, start, ~0ull);
}
