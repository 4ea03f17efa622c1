/* The wide-integer kernels against GMP on many operands of many widths (native build only: GMP
   is linked by this test alone). Operands mix random words with the values where kernels go
   wrong: zero, one, minus one, the extremes and powers of two. */
#include <gmp.h>

#include "floor_test.h"
#include "tests/wide_cases.h"
#include "vorn_runtime.h"

#define MAX_WORDS 80

static uint64_t state = 0x9E3779B97F4A7C15ull;

static uint64_t next_random(void) {
  state ^= state << 13;
  state ^= state >> 7;
  state ^= state << 17;
  return state;
}

static int64_t words_of(int64_t width) { return (width + 63) / 64; }

/* Gives the top word its form for the width. */
static void normal_form(uint64_t *x, int64_t width, int is_signed) {
  int64_t used = width % 64;
  if (used == 0) return;
  uint64_t *top = &x[(width - 1) / 64];
  uint64_t mask = (1ull << used) - 1;
  if (is_signed && ((*top >> (used - 1)) & 1u)) *top |= ~mask;
  else *top &= mask;
}

/* An operand: random words, a short value, or one of the hard values. */
static void random_operand(uint64_t *x, int64_t width, int is_signed) {
  int64_t n = words_of(width);
  memset(x, 0, (size_t)n * 8);
  switch (next_random() % 8) {
    case 0: x[0] = next_random() % 3; if (next_random() & 1) memset(x, 0xFF, (size_t)n * 8); break; /* 0, 1, 2, -1 */
    case 1: x[(width - 1) / 64] = 1ull << ((width - 1) % 64); break; /* the minimum (signed), 2^(w-1) */
    case 2: memset(x, 0xFF, (size_t)n * 8); x[(width - 1) / 64] &= ~(1ull << ((width - 1) % 64)); break; /* maximum */
    case 3: { int64_t bit = (int64_t)(next_random() % (uint64_t)width); x[bit / 64] = 1ull << (bit % 64); break; }
    case 4: x[0] = next_random(); if (next_random() & 1) for (int64_t i = 1; i < n; ++i) x[i] = ~0ull; break;
    default: {
      int64_t used = 1 + (int64_t)(next_random() % (uint64_t)n);
      for (int64_t i = 0; i < used; ++i) x[i] = next_random();
      break;
    }
  }
  normal_form(x, width, is_signed);
}

static void to_mpz(mpz_t v, const uint64_t *x, int64_t width, int is_signed) {
  int64_t n = words_of(width);
  mpz_import(v, (size_t)n, -1, 8, 0, 0, x);
  if (is_signed && ((x[(width - 1) / 64] >> ((width - 1) % 64)) & 1u)) {
    mpz_t offset;
    mpz_init(offset);
    mpz_ui_pow_ui(offset, 2, (unsigned long)(64 * n));
    mpz_sub(v, v, offset);
    mpz_clear(offset);
  }
}

/* The width's normal form of v modulo 2^width. */
static void from_mpz(uint64_t *x, const mpz_t v, int64_t width, int is_signed) {
  int64_t n = words_of(width);
  mpz_t r;
  mpz_init(r);
  mpz_fdiv_r_2exp(r, v, (mp_bitcnt_t)width);
  memset(x, 0, (size_t)n * 8);
  mpz_export(x, NULL, -1, 8, 0, 0, r);
  normal_form(x, width, is_signed);
  mpz_clear(r);
}

/* Whether v lies in the width's range. */
static int fits(const mpz_t v, int64_t width, int is_signed) {
  mpz_t low, high;
  mpz_inits(low, high, NULL);
  if (is_signed) {
    mpz_ui_pow_ui(high, 2, (unsigned long)(width - 1));
    mpz_neg(low, high);
  } else {
    mpz_ui_pow_ui(high, 2, (unsigned long)width);
  }
  int inside = mpz_cmp(v, low) >= 0 && mpz_cmp(v, high) < 0;
  mpz_clears(low, high, NULL);
  return inside;
}

static int64_t mismatches;

static void compare(const char *what, const uint64_t *got, const uint64_t *expected, int64_t width, int is_signed) {
  int64_t n = words_of(width);
  if (memcmp(got, expected, (size_t)n * 8) == 0) return;
  if (++mismatches <= 10) {
    fprintf(stderr, "FAILED: %s at %lld bits, %s:", what, (long long)width, is_signed ? "signed" : "unsigned");
    for (int64_t w = n - 1; w >= 0; --w) fprintf(stderr, " %016llx", (unsigned long long)got[w]);
    fputc('\n', stderr);
  }
  ++floor_test_failures;
}

/* GMP's value of a shift of a by count at the width: 0 or the sign fill out of range. */
static void shifted(mpz_t c, const mpz_t a, int64_t count, int64_t width, int left) {
  if (count < 0 || count >= width) {
    mpz_set_si(c, !left && mpz_sgn(a) < 0 ? -1 : 0);
  } else if (left) {
    mpz_mul_2exp(c, a, (mp_bitcnt_t)count);
  } else {
    mpz_fdiv_q_2exp(c, a, (mp_bitcnt_t)count); /* floor: the arithmetic shift of a signed value */
  }
}

static void check_width(int64_t width, int is_signed, int rounds) {
  uint64_t x[MAX_WORDS], y[MAX_WORDS], r[MAX_WORDS], expected[MAX_WORDS];
  mpz_t a, b, c, m;
  mpz_inits(a, b, c, m, NULL);
  for (int round = 0; round < rounds; ++round) {
    random_operand(x, width, is_signed);
    random_operand(y, width, is_signed);
    to_mpz(a, x, width, is_signed);
    to_mpz(b, y, width, is_signed);

    mpz_mul(c, a, b);
    from_mpz(expected, c, width, is_signed);
    __vorn_wide_mul(r, x, y, width, is_signed, 0);
    compare("product", r, expected, width, is_signed);
    if (fits(c, width, is_signed)) {
      __vorn_wide_mul(r, x, y, width, is_signed, 1);
      compare("checked product", r, expected, width, is_signed);
    }

    /* m = the signed minimum; the minimum divided by -1 fails (wide_check.c). */
    mpz_ui_pow_ui(m, 2, (unsigned long)(width - 1));
    mpz_neg(m, m);
    int overflowing = is_signed && mpz_cmp_si(b, -1) == 0 && mpz_cmp(a, m) == 0;
    if (mpz_sgn(b) != 0 && !overflowing) {
      mpz_tdiv_q(c, a, b);
      from_mpz(expected, c, width, is_signed);
      __vorn_wide_divide(r, x, y, width, is_signed);
      compare("quotient", r, expected, width, is_signed);
      mpz_tdiv_r(c, a, b);
      from_mpz(expected, c, width, is_signed);
      __vorn_wide_modulo(r, x, y, width, is_signed);
      compare("remainder", r, expected, width, is_signed);
    }

    int64_t count = (int64_t)(next_random() % (uint64_t)(width + 4)) - 2;
    shifted(c, a, count, width, 1);
    from_mpz(expected, c, width, is_signed);
    __vorn_wide_shift_left(r, x, count, width, is_signed, 0);
    compare("left shift", r, expected, width, is_signed);
    shifted(c, a, count, width, 0);
    from_mpz(expected, c, width, is_signed);
    __vorn_wide_shift_right(r, x, count, width, is_signed, 0);
    compare("right shift", r, expected, width, is_signed);
  }
  mpz_clears(a, b, c, m, NULL);
}

/* The table that wide_check.c runs everywhere: its expectations are GMP's. */
static void check_table_against_gmp(void) {
  mpz_t a, b, c;
  mpz_inits(a, b, c, NULL);
  for (size_t i = 0; i < WIDE_CASE_COUNT; ++i) {
    const wide_case *t = &wide_cases[i];
    int is_signed = (int)t->is_signed;
    uint64_t expected[MAX_WORDS] = {0};
    to_mpz(a, t->x, t->width, is_signed);
    to_mpz(b, t->y, t->width, is_signed);
    switch (t->op) {
      case MUL: mpz_mul(c, a, b); break;
      case DIV: mpz_tdiv_q(c, a, b); break;
      case MOD: mpz_tdiv_r(c, a, b); break;
      case SHL: shifted(c, a, (int64_t)t->y[0], t->width, 1); break;
      case SHR: shifted(c, a, (int64_t)t->y[0], t->width, 0); break;
    }
    from_mpz(expected, c, t->width, is_signed);
    if (memcmp(expected, t->expected, (size_t)words_of(t->width) * 8) != 0) {
      fprintf(stderr, "FAILED: table case %zu does not hold GMP's value\n", i);
      ++floor_test_failures;
    }
  }
  mpz_clears(a, b, c, NULL);
}

int main(void) {
  __vorn_process_initialize();
  check_table_against_gmp();
  static const int64_t widths[] = {65, 100, 127, 128, 129, 191, 192, 256, 1000};
  for (size_t i = 0; i < sizeof widths / sizeof widths[0]; ++i) {
    check_width(widths[i], 1, 3000);
    check_width(widths[i], 0, 3000);
  }
  /* Wider than the kernels' stack scratch. */
  check_width(5000, 1, 40);
  check_width(5000, 0, 40);
  return floor_test_failures == 0 ? 0 : 1;
}
