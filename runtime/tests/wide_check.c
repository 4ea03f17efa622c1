/* The wide-integer kernels on the table of cases (whose expectations wide_gmp_check.c confirms
   with GMP), the same under every build, and their failures. */
#include "floor_test.h"
#include "vorn_runtime.h"

#include "tests/wide_cases.h"

#define MAX_WORDS WIDE_CASE_WORDS

/* Rounds up to whole 64-bit words: 100 and 128 bits take 2 words, 129 would take 3. */
static int64_t words_of(int64_t width) { return (width + 63) / 64; }

/* Only the operation, width and flags come from c. The operands are passed apart, so a caller can
   let r and x be the same storage or supply operands c does not hold. For a shift, y[0] is reread
   as signed, so (uint64_t)-1 arrives as a count of -1. */
static void run(const wide_case *c, uint64_t *r, const uint64_t *x, const uint64_t *y) {
  switch (c->op) {
    case MUL: __vorn_wide_mul(r, x, y, c->width, c->is_signed, c->checked); break;
    case DIV: __vorn_wide_divide(r, x, y, c->width, c->is_signed); break;
    case MOD: __vorn_wide_modulo(r, x, y, c->width, c->is_signed); break;
    case SHL: __vorn_wide_shift_left(r, x, (int64_t)y[0], c->width, c->is_signed, c->checked); break;
    case SHR: __vorn_wide_shift_right(r, x, (int64_t)y[0], c->width, c->is_signed, c->checked); break;
  }
}

static void check_table(void) {
  for (size_t i = 0; i < WIDE_CASE_COUNT; ++i) {
    const wide_case *c = &wide_cases[i];
    int64_t n = words_of(c->width);
    uint64_t r[MAX_WORDS] = {0};
    run(c, r, c->x, c->y);
    /* The result may be the first operand's storage. */
    uint64_t in_place[MAX_WORDS];
    /* The table is const, so the in-place run works on a copy. */
    memcpy(in_place, c->x, sizeof in_place);
    run(c, in_place, in_place, c->y);
    /* Only the n words of the width are compared; at 100 bits that includes the unused high bits
       of word 1, so their fill is checked too. */
    if (memcmp(r, c->expected, (size_t)n * 8) != 0 || memcmp(in_place, c->expected, (size_t)n * 8) != 0) {
      fprintf(stderr, "FAILED: wide case %zu gave", i);
      /* Most significant word first, so the output reads as one hexadecimal number. */
      for (int64_t w = n - 1; w >= 0; --w) fprintf(stderr, " %016llx", (unsigned long long)r[w]);
      fputc('\n', stderr);
      ++floor_test_failures;
    }
  }
  /* A 100-bit signed -1 has every bit of its top word set. */
  uint64_t minus_one[2], one[2] = {1, 0}, minus[2] = {ONES, ONES};
  __vorn_wide_mul(minus_one, one, minus, 100, 1, 1);
  CHECK(minus_one[0] == ONES && minus_one[1] == ONES);
}

typedef struct {
  enum operation op;
  int64_t width, is_signed, checked;
  uint64_t x[MAX_WORDS], y[MAX_WORDS];
} failing_case;

/* The operands in c stay zero because run takes them from f. r is never read: the failure message
   is what gets checked. */
static void run_failing(const void *argument) {
  const failing_case *f = argument;
  wide_case c = {f->op, f->width, f->is_signed, f->checked, {0}, {0}, {0}};
  uint64_t r[MAX_WORDS];
  run(&c, r, f->x, f->y);
}

static void check_failures(void) {
  static failing_case signed_overflow = {MUL, 128, 1, 1, {ONES, ~TOP}, {2, 0}};
  /* -2^127 * -1 = 2^127, one more than the signed maximum. */
  static failing_case signed_minimum_times_minus_one = {MUL, 128, 1, 1, {0, TOP}, {ONES, ONES}};
  static failing_case unsigned_wrap = {MUL, 128, 0, 1, {ONES, ONES}, {2, 0}};
  /* 2^99 * 2 = 2^100 still fits in two words, so the wrap shows only against the width, not as a
     carry out of the top word. */
  static failing_case unsigned_wrap_100 = {MUL, 100, 0, 1, {0, 1ull << 35}, {2, 0}};
  static failing_case by_zero = {DIV, 192, 0, 0, {5, 0, 0}, {0, 0, 0}};
  static failing_case modulo_by_zero = {MOD, 128, 1, 0, {5, 0}, {0, 0}};
  /* Division and modulo take no checked flag; these two must fail regardless. */
  static failing_case minimum_by_minus_one = {DIV, 128, 1, 0, {0, TOP}, {ONES, ONES}};
  /* The remainder would be 0, yet the failure expected is the same as for the quotient. */
  static failing_case minimum_modulo_minus_one = {MOD, 128, 1, 0, {0, TOP}, {ONES, ONES}};
  /* A count equal to the width is the first one out of range. Unchecked, the table expects 0 for
     the same shift. */
  static failing_case shift_by_width = {SHL, 128, 0, 1, {1, 0}, {128}};
  static failing_case shift_negative = {SHR, 128, 1, 1, {1, 0}, {(uint64_t)-1}};
  CHECK_FAILS_WITH(run_failing, &signed_overflow, "runtime failure: signed_arithmetic_overflow\n");
  CHECK_FAILS_WITH(run_failing, &signed_minimum_times_minus_one, "runtime failure: signed_arithmetic_overflow\n");
  CHECK_FAILS_WITH(run_failing, &unsigned_wrap, "runtime failure: unsigned_arithmetic_wrap\n");
  CHECK_FAILS_WITH(run_failing, &unsigned_wrap_100, "runtime failure: unsigned_arithmetic_wrap\n");
  CHECK_FAILS_WITH(run_failing, &by_zero, "runtime failure: division_by_zero\n");
  CHECK_FAILS_WITH(run_failing, &modulo_by_zero, "runtime failure: division_by_zero\n");
  CHECK_FAILS_WITH(run_failing, &minimum_by_minus_one, "runtime failure: signed_arithmetic_overflow\n");
  CHECK_FAILS_WITH(run_failing, &minimum_modulo_minus_one, "runtime failure: signed_arithmetic_overflow\n");
  CHECK_FAILS_WITH(run_failing, &shift_by_width, "runtime failure: bit_shift_out_of_range\n");
  CHECK_FAILS_WITH(run_failing, &shift_negative, "runtime failure: bit_shift_out_of_range\n");
}

int main(void) {
  __vorn_process_initialize();
  check_table();
  check_failures();
  return floor_test_failures == 0 ? 0 : 1;
}
