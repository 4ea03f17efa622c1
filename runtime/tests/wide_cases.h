/* The table of wide-kernel cases: run under every build by wide_check.c, and its expectations
   confirmed by GMP natively in wide_gmp_check.c. */
#ifndef VORN_WIDE_CASES_H
#define VORN_WIDE_CASES_H

#include <stdint.h>

#define WIDE_CASE_WORDS 4
#define ONES 0xFFFFFFFFFFFFFFFFull
#define TOP 0x8000000000000000ull

enum operation { MUL, DIV, MOD, SHL, SHR };

typedef struct {
  enum operation op;
  int64_t width, is_signed, checked;
  uint64_t x[WIDE_CASE_WORDS], y[WIDE_CASE_WORDS]; /* y[0] is the count of a shift */
  uint64_t expected[WIDE_CASE_WORDS];
} wide_case;

static const wide_case wide_cases[] = {
    /* (2^127 - 1) * 2 wraps to -2 at 128 bits signed. */
    {MUL, 128, 1, 0, {ONES, ~TOP}, {2, 0}, {ONES - 1, ONES}},
    /* -2^126 * 2 = -2^127 fits, checked. */
    {MUL, 128, 1, 1, {0, 0xC000000000000000ull}, {2, 0}, {0, TOP}},
    /* -1 * -1, checked. */
    {MUL, 128, 1, 1, {ONES, ONES}, {ONES, ONES}, {1, 0}},
    /* 2^64 * 2^64 = 2^128 at 192 bits unsigned. */
    {MUL, 192, 0, 1, {0, 1, 0}, {0, 1, 0}, {0, 0, 1}},
    /* (2^100 - 1) * 2 wraps at 100 bits unsigned: the bits above 100 stay 0. */
    {MUL, 100, 0, 0, {ONES, 0xFFFFFFFFFull}, {2, 0}, {ONES - 1, 0xFFFFFFFFFull}},
    /* -7 / 2 = -3 and -7 % 2 = -1 at 128 bits. */
    {DIV, 128, 1, 0, {(uint64_t)-7, ONES}, {2, 0}, {(uint64_t)-3, ONES}},
    {MOD, 128, 1, 0, {(uint64_t)-7, ONES}, {2, 0}, {ONES, ONES}},
    /* 7 / -2 = -3, 7 % -2 = 1. */
    {DIV, 128, 1, 0, {7, 0}, {(uint64_t)-2, ONES}, {(uint64_t)-3, ONES}},
    {MOD, 128, 1, 0, {7, 0}, {(uint64_t)-2, ONES}, {1, 0}},
    /* A two-word divisor: (2^191 + 5) / (2^64 + 1) at 192 bits unsigned. */
    {DIV, 192, 0, 0, {5, 0, TOP}, {1, 1, 0}, {TOP, 0x7FFFFFFFFFFFFFFFull, 0}},
    {MOD, 192, 0, 0, {5, 0, TOP}, {1, 1, 0}, {0x8000000000000005ull, 0, 0}},
    /* The signed minimum divided by 1. */
    {DIV, 128, 1, 0, {0, TOP}, {1, 0}, {0, TOP}},
    /* Shifts. */
    {SHL, 128, 0, 0, {1, 0}, {128}, {0, 0}},
    {SHL, 128, 0, 0, {1, 0}, {127}, {0, TOP}},
    {SHL, 128, 0, 0, {1, 0}, {(uint64_t)-1}, {0, 0}},
    {SHL, 100, 1, 0, {1, 0}, {99}, {0, ~0ull << 35}}, /* into the sign bit: the sign copies follow */
    {SHL, 192, 0, 0, {0x0123456789ABCDEFull, 0, 0}, {68}, {0, 0x123456789ABCDEF0ull, 0}},
    {SHR, 128, 1, 0, {(uint64_t)-8, ONES}, {200}, {ONES, ONES}},
    {SHR, 128, 1, 0, {(uint64_t)-8, ONES}, {2}, {(uint64_t)-2, ONES}},
    {SHR, 128, 0, 0, {0, TOP}, {127}, {1, 0}},
    {SHR, 128, 0, 0, {0, TOP}, {200}, {0, 0}},
    {SHR, 100, 1, 0, {0, ~0ull << 35}, {99}, {ONES, ONES}}, /* a 100-bit -2^99 shifted to -1 */
    {SHR, 192, 0, 0, {0, 0x123456789ABCDEF0ull, 0}, {68}, {0x0123456789ABCDEFull, 0, 0}},
};

#define WIDE_CASE_COUNT (sizeof wide_cases / sizeof wide_cases[0])

#endif
