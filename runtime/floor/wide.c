/* The wide-integer kernels that generated code calls for products, quotients, remainders and
   shifts of integers wider than 64 bits. A value of width w is ceil(w / 64) words, least
   significant first, and the bits of the top word above w copy the sign (signed) or are 0
   (unsigned); every result keeps that form. Results may share storage with operands, so each
   kernel computes into scratch words and stores last. Failures carry no source position. */
#include <stdlib.h>
#include <string.h>

#include "vorn_runtime.h"

/* Scratch words on the stack up to this many; wider values take a heap block. */
#define VORN_WIDE_STACK_WORDS 256

typedef unsigned __int128 vorn_u128;

static _Noreturn void fail(int32_t reason) { __vorn_runtime_failure_report(reason, -1, NULL); }

static int64_t word_count(int64_t width) { return (width + 63) / 64; }

/* Scratch of count words: the stack buffer when it is large enough, else a heap block. */
static uint64_t *scratch(uint64_t *stack, int64_t count) {
  if (count <= VORN_WIDE_STACK_WORDS) return stack;
  uint64_t *block = calloc((size_t)count, sizeof(uint64_t));
  if (block == NULL) fail(VORN_FAILURE_ALLOCATION);
  return block;
}

static void scratch_release(uint64_t *stack, uint64_t *words) {
  if (words != stack) free(words);
}

static int bit_at(const uint64_t *x, int64_t bit) { return (int)((x[bit / 64] >> (bit % 64)) & 1u); }

static int is_negative(const uint64_t *x, int64_t width, int64_t is_signed) {
  return is_signed && bit_at(x, width - 1);
}

/* Gives the top word its form: the bits above the width copy bit width - 1 or are cleared. */
static void normalize(uint64_t *x, int64_t width, int64_t is_signed) {
  int64_t used = width % 64;
  if (used == 0) return;
  uint64_t *top = &x[(width - 1) / 64];
  uint64_t mask = (1ull << used) - 1;
  if (is_signed && ((*top >> (used - 1)) & 1u)) {
    *top |= ~mask;
  } else {
    *top &= mask;
  }
}

static void negate(uint64_t *r, const uint64_t *x, int64_t n) {
  uint64_t carry = 1;
  for (int64_t i = 0; i < n; ++i) {
    uint64_t v = ~x[i] + carry;
    carry = carry && v == 0;
    r[i] = v;
  }
}

/* |x| into r (n words; the magnitude of the signed minimum, 2^(width-1), fits). */
static void magnitude(uint64_t *r, const uint64_t *x, int64_t n, int64_t width, int64_t is_signed) {
  if (is_negative(x, width, is_signed)) {
    negate(r, x, n);
  } else {
    memcpy(r, x, (size_t)n * sizeof(uint64_t));
  }
}

static int is_zero(const uint64_t *x, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    if (x[i] != 0) return 0;
  }
  return 1;
}

/* The number of significant bits of x (0 for zero). */
static int64_t bit_length(const uint64_t *x, int64_t n) {
  for (int64_t i = n - 1; i >= 0; --i) {
    if (x[i] != 0) return i * 64 + 64 - __builtin_clzll(x[i]);
  }
  return 0;
}

/* Whether x is the signed minimum of the width: only bit width - 1 (and the sign copies above). */
static int is_signed_minimum(const uint64_t *x, int64_t n, int64_t width) {
  int64_t top = (width - 1) / 64;
  for (int64_t i = 0; i < top; ++i) {
    if (x[i] != 0) return 0;
  }
  uint64_t expected = ~0ull << ((width - 1) % 64);
  (void)n;
  return x[top] == expected;
}

static int is_minus_one(const uint64_t *x, int64_t n) {
  for (int64_t i = 0; i < n; ++i) {
    if (x[i] != ~0ull) return 0;
  }
  return 1;
}

/* p (xn + yn words) = x * y. */
static void multiply_words(uint64_t *p, const uint64_t *x, int64_t xn, const uint64_t *y, int64_t yn) {
  memset(p, 0, (size_t)(xn + yn) * sizeof(uint64_t));
  for (int64_t i = 0; i < xn; ++i) {
    uint64_t carry = 0;
    if (x[i] == 0) continue;
    for (int64_t j = 0; j < yn; ++j) {
      vorn_u128 t = (vorn_u128)x[i] * y[j] + p[i + j] + carry;
      p[i + j] = (uint64_t)t;
      carry = (uint64_t)(t >> 64);
    }
    p[i + yn] = carry;
  }
}

void __vorn_wide_mul(uint64_t *r, const uint64_t *x, const uint64_t *y, int64_t width, int64_t is_signed,
                     int64_t checked) {
  if (width <= 0) return;
  int64_t n = word_count(width);
  uint64_t stack[VORN_WIDE_STACK_WORDS];
  uint64_t *work = scratch(stack, 4 * n);
  uint64_t *a = work, *b = work + n, *p = work + 2 * n;
  if (!checked) {
    /* The low words of the product of the two's-complement words are the product modulo 2^width
       for either signedness. */
    multiply_words(p, x, n, y, n);
  } else {
    int negative = is_negative(x, width, is_signed) != is_negative(y, width, is_signed);
    magnitude(a, x, n, width, is_signed);
    magnitude(b, y, n, width, is_signed);
    multiply_words(p, a, n, b, n);
    int64_t bits = bit_length(p, 2 * n);
    int fits;
    if (!is_signed) {
      fits = bits <= width;
    } else {
      fits = bits < width; /* at most 2^(width-1) - 1 */
      if (!fits && negative && bits == width) {
        /* A negative product may be -2^(width-1) itself. */
        int64_t top = (width - 1) / 64;
        fits = p[top] == 1ull << ((width - 1) % 64);
        for (int64_t i = 0; fits && i < top; ++i) fits = p[i] == 0;
      }
    }
    if (!fits) {
      scratch_release(stack, work);
      fail(is_signed ? VORN_FAILURE_SIGNED_OVERFLOW : VORN_FAILURE_UNSIGNED_WRAP);
    }
    if (negative) negate(p, p, n);
  }
  normalize(p, width, is_signed);
  memcpy(r, p, (size_t)n * sizeof(uint64_t));
  scratch_release(stack, work);
}

/* The quotient of the two-word value (high, low) by d, with high < d so that it fits one word; the
   remainder goes to *remainder. Done in 32-bit digits, because a 128-bit division by the compiler
   calls a helper of its support library, and programs are linked without that library. */
static uint64_t divide_two_words(uint64_t high, uint64_t low, uint64_t d, uint64_t *remainder) {
  const uint64_t base = 1ull << 32;
  int shift = __builtin_clzll(d);
  d <<= shift;
  uint64_t d1 = d >> 32, d0 = d & 0xffffffffull;
  uint64_t top = shift == 0 ? high : (high << shift) | (low >> (64 - shift));
  uint64_t bottom = low << shift;
  uint64_t b1 = bottom >> 32, b0 = bottom & 0xffffffffull;

  uint64_t q1 = top / d1, r = top % d1;
  while (q1 >= base || q1 * d0 > ((r << 32) | b1)) {
    --q1;
    r += d1;
    if (r >= base) break;
  }
  uint64_t middle = (top << 32 | b1) - q1 * d;

  uint64_t q0 = middle / d1;
  r = middle % d1;
  while (q0 >= base || q0 * d0 > ((r << 32) | b0)) {
    --q0;
    r += d1;
    if (r >= base) break;
  }
  uint64_t rest = (middle << 32 | b0) - q0 * d;
  *remainder = rest >> shift;
  return q1 << 32 | q0;
}

/* q = a / b and m = a % b for magnitudes of n words (b not zero); q and m may be NULL. */
static void divide_magnitudes(uint64_t *q, uint64_t *m, const uint64_t *a, const uint64_t *b, int64_t n,
                              uint64_t *rem /* n + 1 words of scratch */) {
  int64_t divisor_bits = bit_length(b, n);
  if (q != NULL) memset(q, 0, (size_t)n * sizeof(uint64_t));
  if (divisor_bits <= 64) {
    /* One-word divisor: a word at a time. */
    uint64_t d = b[0], carry = 0;
    for (int64_t i = n - 1; i >= 0; --i) {
      uint64_t quotient = divide_two_words(carry, a[i], d, &carry);
      if (q != NULL) q[i] = quotient;
    }
    if (m != NULL) {
      memset(m, 0, (size_t)n * sizeof(uint64_t));
      m[0] = carry;
    }
    return;
  }
  /* Shift and subtract, one bit of the dividend at a time. */
  memset(rem, 0, (size_t)(n + 1) * sizeof(uint64_t));
  for (int64_t bit = bit_length(a, n) - 1; bit >= 0; --bit) {
    uint64_t in = (uint64_t)bit_at(a, bit);
    for (int64_t i = 0; i <= n; ++i) {
      uint64_t out = rem[i] >> 63;
      rem[i] = (rem[i] << 1) | in;
      in = out;
    }
    int at_least = 1;
    if (rem[n] == 0) {
      for (int64_t i = n - 1; i >= 0; --i) {
        if (rem[i] != b[i]) {
          at_least = rem[i] > b[i];
          break;
        }
      }
    }
    if (at_least) {
      uint64_t borrow = 0;
      for (int64_t i = 0; i <= n; ++i) {
        uint64_t bi = i < n ? b[i] : 0;
        uint64_t v = rem[i] - bi - borrow;
        borrow = rem[i] < bi || (rem[i] - bi) < borrow;
        rem[i] = v;
      }
      if (q != NULL) q[bit / 64] |= 1ull << (bit % 64);
    }
  }
  if (m != NULL) memcpy(m, rem, (size_t)n * sizeof(uint64_t));
}

/* Quotient (remainder 0) or remainder (1): truncated toward zero, the remainder taking the
   dividend's sign. */
static void divide(uint64_t *r, const uint64_t *x, const uint64_t *y, int64_t width, int64_t is_signed,
                   int remainder) {
  if (width <= 0) return;
  int64_t n = word_count(width);
  uint64_t stack[VORN_WIDE_STACK_WORDS];
  uint64_t *work = scratch(stack, 4 * n + 1);
  uint64_t *a = work, *b = work + n, *out = work + 2 * n, *rem = work + 3 * n;
  magnitude(b, y, n, width, is_signed);
  if (is_zero(b, n)) {
    scratch_release(stack, work);
    fail(VORN_FAILURE_DIVISION_BY_ZERO);
  }
  if (is_signed && is_minus_one(y, n) && is_signed_minimum(x, n, width)) {
    scratch_release(stack, work);
    fail(VORN_FAILURE_SIGNED_OVERFLOW);
  }
  magnitude(a, x, n, width, is_signed);
  int negative;
  if (remainder) {
    divide_magnitudes(NULL, out, a, b, n, rem);
    negative = is_negative(x, width, is_signed);
  } else {
    divide_magnitudes(out, NULL, a, b, n, rem);
    negative = is_negative(x, width, is_signed) != is_negative(y, width, is_signed);
  }
  if (negative) negate(out, out, n);
  normalize(out, width, is_signed);
  memcpy(r, out, (size_t)n * sizeof(uint64_t));
  scratch_release(stack, work);
}

void __vorn_wide_divide(uint64_t *r, const uint64_t *x, const uint64_t *y, int64_t width, int64_t is_signed) {
  divide(r, x, y, width, is_signed, 0);
}

void __vorn_wide_modulo(uint64_t *r, const uint64_t *x, const uint64_t *y, int64_t width, int64_t is_signed) {
  divide(r, x, y, width, is_signed, 1);
}

/* A count outside 0..width - 1 fails under checked, else gives 0 or the sign fill. */
static int shift_in_range(int64_t count, int64_t width, int64_t checked) {
  if (count >= 0 && count < width) return 1;
  if (checked) fail(VORN_FAILURE_SHIFT_OUT_OF_RANGE);
  return 0;
}

void __vorn_wide_shift_left(uint64_t *r, const uint64_t *x, int64_t count, int64_t width, int64_t is_signed,
                            int64_t checked) {
  if (width <= 0) return;
  int64_t n = word_count(width);
  if (!shift_in_range(count, width, checked)) {
    memset(r, 0, (size_t)n * sizeof(uint64_t));
    return;
  }
  int64_t words = count / 64, bits = count % 64;
  /* From the top down, so that r may be x. */
  for (int64_t i = n - 1; i >= 0; --i) {
    int64_t from = i - words;
    uint64_t v = 0;
    if (from >= 0) {
      v = x[from] << bits;
      if (bits != 0 && from >= 1) v |= x[from - 1] >> (64 - bits);
    }
    r[i] = v;
  }
  normalize(r, width, is_signed);
}

void __vorn_wide_shift_right(uint64_t *r, const uint64_t *x, int64_t count, int64_t width, int64_t is_signed,
                             int64_t checked) {
  if (width <= 0) return;
  int64_t n = word_count(width);
  uint64_t fill = is_negative(x, width, is_signed) ? ~0ull : 0;
  if (!shift_in_range(count, width, checked)) {
    for (int64_t i = 0; i < n; ++i) r[i] = fill;
    return;
  }
  int64_t words = count / 64, bits = count % 64;
  /* From the bottom up, so that r may be x; the words above the top copy the fill, which the
     normal form already holds in the top word's upper bits. */
  for (int64_t i = 0; i < n; ++i) {
    int64_t from = i + words;
    uint64_t low = from < n ? x[from] : fill;
    uint64_t high = from + 1 < n ? x[from + 1] : fill;
    r[i] = bits == 0 ? low : (low >> bits) | (high << (64 - bits));
  }
  normalize(r, width, is_signed);
}
