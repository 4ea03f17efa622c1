/* The integers unit's big integers: a sign and a magnitude of 64-bit limbs, least significant
   first, with no zero limb at the top (zero has no limbs and is never negative). Inputs are read
   leniently (zero limbs at the top are ignored, a negative zero is zero); results are always in
   that form. Results live in the result region; the values a pointer names (Parse's result,
   DivMod's quotient and remainder) grow in their limb list's own region. Division truncates
   towards zero and the remainder takes the dividend's sign; a zero divisor stops the program
   with the division-by-zero failure. */
#include <stdbool.h>
#include <stdlib.h>
#include <string.h>

#include "vorn_runtime.h"

typedef struct {
  bool negative;
  vorn_array limbs;
} vorn_bigint;

typedef unsigned __int128 u128;

/* A number being worked on: limbs in scratch memory (or borrowed from an argument). */
typedef struct {
  uint64_t *d;
  int64_t n;
  bool negative;
} num;

static _Noreturn void out_of_memory(void) { __vorn_runtime_failure_report(VORN_FAILURE_ALLOCATION, -1, NULL); }

static uint64_t *limbs_new(int64_t n) {
  if (n < 0 || n > INT64_MAX / 16) out_of_memory();
  uint64_t *d = calloc((size_t)(n > 0 ? n : 1), sizeof *d);
  if (d == NULL) out_of_memory();
  return d;
}

static int64_t trimmed(const uint64_t *d, int64_t n) {
  while (n > 0 && d[n - 1] == 0) --n;
  return n;
}

/* The argument as it stands, its limbs borrowed. */
static num view(const vorn_bigint *x) {
  num v;
  v.d = x->limbs.data;
  v.n = x->limbs.data != NULL && x->limbs.length > 0 ? trimmed(x->limbs.data, x->limbs.length) : 0;
  v.negative = x->negative && v.n > 0;
  return v;
}

/* The result value of a number, in the result region; frees the number's scratch limbs. */
static vorn_bigint made(num x) {
  vorn_bigint r;
  memset(&r, 0, sizeof r);
  int64_t n = trimmed(x.d, x.n);
  r.negative = x.negative && n > 0;
  if (n > 0) __vorn_dynamic_array_append_run(&r.limbs, 8, x.d, n, __vorn_result_head_address(), -1, NULL);
  free(x.d);
  return r;
}

/* Writes a number into a value a pointer names, growing its limbs in their own region (the plain
   heap for a list without one); frees the number's scratch limbs. */
static void store(vorn_bigint *target, num x) {
  int64_t n = trimmed(x.d, x.n);
  int64_t head = target->limbs.head != 0 ? target->limbs.head : VORN_PLAIN_HEAP;
  __vorn_dynamic_array_resize(&target->limbs, 8, n, head, -1, NULL);
  if (n > 0) memcpy(target->limbs.data, x.d, (size_t)n * sizeof *x.d);
  target->negative = x.negative && n > 0;
  free(x.d);
}

/* (high * 2^64 + low) / d for high < d, so that the quotient fits one limb, and its remainder:
   two steps of 32-bit digits, each estimated from the normalized divisor's top half and corrected
   at most twice. The runtime links no compiler support library, so 128-bit division is ours. */
static uint64_t divide_wide(uint64_t high, uint64_t low, uint64_t d, uint64_t *remainder) {
  const uint64_t b = UINT64_C(1) << 32;
  int s = __builtin_clzll(d);
  d <<= s;
  uint64_t d1 = d >> 32, d0 = d & 0xFFFFFFFFu;
  uint64_t u32 = s ? high << s | low >> (64 - s) : high;
  uint64_t u10 = low << s;
  uint64_t u1 = u10 >> 32, u0 = u10 & 0xFFFFFFFFu;
  uint64_t q1 = u32 / d1, rhat = u32 - q1 * d1;
  while (q1 >= b || q1 * d0 > b * rhat + u1) {
    --q1;
    rhat += d1;
    if (rhat >= b) break;
  }
  uint64_t u21 = u32 * b + u1 - q1 * d;
  uint64_t q0 = u21 / d1;
  rhat = u21 - q0 * d1;
  while (q0 >= b || q0 * d0 > b * rhat + u0) {
    --q0;
    rhat += d1;
    if (rhat >= b) break;
  }
  *remainder = (u21 * b + u0 - q0 * d) >> s;
  return q1 * b + q0;
}

/* ---- magnitudes ---- */

static int compare_magnitudes(const uint64_t *a, int64_t an, const uint64_t *b, int64_t bn) {
  if (an != bn) return an < bn ? -1 : 1;
  for (int64_t i = an - 1; i >= 0; --i)
    if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
  return 0;
}

/* a + b into max(an, bn) + 1 fresh limbs. */
static num add_magnitudes(const uint64_t *a, int64_t an, const uint64_t *b, int64_t bn) {
  if (an < bn) {
    const uint64_t *t = a;
    a = b;
    b = t;
    int64_t tn = an;
    an = bn;
    bn = tn;
  }
  num r = {limbs_new(an + 1), an + 1, false};
  uint64_t carry = 0;
  for (int64_t i = 0; i < an; ++i) {
    u128 s = (u128)a[i] + (i < bn ? b[i] : 0) + carry;
    r.d[i] = (uint64_t)s;
    carry = (uint64_t)(s >> 64);
  }
  r.d[an] = carry;
  return r;
}

/* a - b for a >= b, into an fresh limbs. */
static num subtract_magnitudes(const uint64_t *a, int64_t an, const uint64_t *b, int64_t bn) {
  num r = {limbs_new(an), an, false};
  uint64_t borrow = 0;
  for (int64_t i = 0; i < an; ++i) {
    uint64_t y = i < bn ? b[i] : 0;
    uint64_t t = a[i] - y;
    uint64_t next = a[i] < y;
    r.d[i] = t - borrow;
    borrow = next | (t < borrow);
  }
  return r;
}

static num multiply_magnitudes(const uint64_t *a, int64_t an, const uint64_t *b, int64_t bn) {
  if (an == 0 || bn == 0) return (num){limbs_new(0), 0, false};
  if (an > INT64_MAX / 2 - bn) out_of_memory();
  num r = {limbs_new(an + bn), an + bn, false};
  for (int64_t i = 0; i < an; ++i) {
    uint64_t carry = 0;
    for (int64_t j = 0; j < bn; ++j) {
      u128 p = (u128)a[i] * b[j] + r.d[i + j] + carry;
      r.d[i + j] = (uint64_t)p;
      carry = (uint64_t)(p >> 64);
    }
    r.d[i + bn] = carry;
  }
  return r;
}

/* u / v and u % v for magnitudes with v non-zero and trimmed: the quotient into q (un - vn + 1
   limbs when un >= vn) and the remainder into rem (vn limbs), by long division with one limb of
   the quotient estimated per step from the divisor's top limbs, normalized so that its top bit is
   set, and corrected at most twice. */
static void divide_magnitudes(const uint64_t *u, int64_t un, const uint64_t *v, int64_t vn, num *q, num *rem) {
  if (un < vn) {
    *q = (num){limbs_new(0), 0, false};
    *rem = (num){limbs_new(un), un, false};
    if (un > 0) memcpy(rem->d, u, (size_t)un * sizeof *u);
    return;
  }
  *q = (num){limbs_new(un - vn + 1), un - vn + 1, false};
  *rem = (num){limbs_new(vn), vn, false};
  if (vn == 1) {
    uint64_t r = 0;
    for (int64_t i = un - 1; i >= 0; --i) q->d[i] = divide_wide(r, u[i], v[0], &r);
    rem->d[0] = r;
    return;
  }
  int shift = __builtin_clzll(v[vn - 1]);
  uint64_t *vv = limbs_new(vn), *uu = limbs_new(un + 1);
  for (int64_t i = vn - 1; i > 0; --i) vv[i] = shift ? v[i] << shift | v[i - 1] >> (64 - shift) : v[i];
  vv[0] = v[0] << shift;
  uu[un] = shift ? u[un - 1] >> (64 - shift) : 0;
  for (int64_t i = un - 1; i > 0; --i) uu[i] = shift ? u[i] << shift | u[i - 1] >> (64 - shift) : u[i];
  uu[0] = u[0] << shift;
  const u128 base = (u128)1 << 64;
  for (int64_t j = un - vn; j >= 0; --j) {
    /* The estimate from the top two limbs: at most one limb's worth, since the top limb never
       exceeds the divisor's. */
    u128 qhat, rhat;
    if (uu[j + vn] >= vv[vn - 1]) {
      qhat = base - 1;
      rhat = (u128)uu[j + vn - 1] + vv[vn - 1];
    } else {
      uint64_t r;
      qhat = divide_wide(uu[j + vn], uu[j + vn - 1], vv[vn - 1], &r);
      rhat = r;
    }
    while (rhat < base && qhat * vv[vn - 2] > (rhat << 64 | uu[j + vn - 2])) {
      --qhat;
      rhat += vv[vn - 1];
    }
    uint64_t carry = 0, borrow = 0;
    for (int64_t i = 0; i < vn; ++i) {
      u128 p = qhat * vv[i] + carry;
      carry = (uint64_t)(p >> 64);
      uint64_t low = (uint64_t)p, x = uu[i + j];
      uint64_t t = x - low;
      uint64_t next = x < low;
      uu[i + j] = t - borrow;
      borrow = next | (t < borrow);
    }
    uint64_t x = uu[j + vn];
    uint64_t t = x - carry;
    uint64_t next = x < carry;
    uu[j + vn] = t - borrow;
    borrow = next | (t < borrow);
    if (borrow) { /* the estimate was one too large: add the divisor back */
      --qhat;
      uint64_t c = 0;
      for (int64_t i = 0; i < vn; ++i) {
        u128 s = (u128)uu[i + j] + vv[i] + c;
        uu[i + j] = (uint64_t)s;
        c = (uint64_t)(s >> 64);
      }
      uu[j + vn] += c;
    }
    q->d[j] = (uint64_t)qhat;
  }
  for (int64_t i = 0; i < vn; ++i) rem->d[i] = shift ? uu[i] >> shift | uu[i + 1] << (64 - shift) : uu[i];
  free(vv);
  free(uu);
}

/* ---- signed operations ---- */

static num add(num a, num b) {
  if (a.negative == b.negative) {
    num r = add_magnitudes(a.d, a.n, b.d, b.n);
    r.negative = a.negative;
    return r;
  }
  if (compare_magnitudes(a.d, a.n, b.d, b.n) >= 0) {
    num r = subtract_magnitudes(a.d, a.n, b.d, b.n);
    r.negative = a.negative;
    return r;
  }
  num r = subtract_magnitudes(b.d, b.n, a.d, a.n);
  r.negative = b.negative;
  return r;
}

static void divide(num a, num b, num *q, num *r) {
  if (b.n == 0) __vorn_runtime_failure_report(VORN_FAILURE_DIVISION_BY_ZERO, -1, NULL);
  divide_magnitudes(a.d, a.n, b.d, b.n, q, r);
  q->negative = a.negative != b.negative;
  r->negative = a.negative;
}

static num from_integer(int64_t x) {
  num r = {limbs_new(1), 1, x < 0};
  r.d[0] = x < 0 ? (uint64_t)0 - (uint64_t)x : (uint64_t)x;
  return r;
}

/* The truncated power: a negative exponent gives 1 / x^-e rounded towards zero. */
static num power(num x, int64_t e) {
  if (e < 0) {
    if (x.n == 0) __vorn_runtime_failure_report(VORN_FAILURE_DIVISION_BY_ZERO, -1, NULL);
    if (x.n == 1 && x.d[0] == 1) {
      num one = from_integer(1);
      one.negative = x.negative && (e & 1);
      return one;
    }
    return (num){limbs_new(0), 0, false};
  }
  num result = from_integer(1);
  result.negative = x.negative && (e & 1);
  if (x.n == 0) {
    result.d[0] = e == 0;
    return result;
  }
  /* No storage holds a power of more than 2^40 bits: stop before squaring towards it. */
  if (!(x.n == 1 && x.d[0] == 1) && e > (INT64_C(1) << 40) / (x.n * 64)) out_of_memory();
  num square = {limbs_new(x.n), x.n, false};
  memcpy(square.d, x.d, (size_t)x.n * sizeof *x.d);
  bool negative = result.negative;
  while (e > 0) {
    if (e & 1) {
      num t = multiply_magnitudes(result.d, trimmed(result.d, result.n), square.d, square.n);
      free(result.d);
      result = t;
    }
    e >>= 1;
    if (e > 0) {
      num t = multiply_magnitudes(square.d, square.n, square.d, square.n);
      free(square.d);
      square = t;
      square.n = trimmed(square.d, square.n);
    }
  }
  free(square.d);
  result.negative = negative;
  return result;
}

/* ---- text ---- */

#define CHUNK_TEN UINT64_C(10000000000000000000) /* 10^19: the most decimal digits in one limb */

/* The decimal digits with a leading minus, as code units of the size u. */
static vorn_string text(num x, int64_t u) {
  int64_t n = x.n;
  /* Each limb gives fewer than 20 digits. */
  char *digits = malloc((size_t)(n + 1) * 20 + 2);
  uint64_t *work = limbs_new(n);
  if (digits == NULL) out_of_memory();
  if (n > 0) memcpy(work, x.d, (size_t)n * sizeof *work);
  int64_t length = 0;
  char *end = digits + (n + 1) * 20 + 1;
  char *p = end;
  do {
    uint64_t chunk = 0;
    for (int64_t i = n - 1; i >= 0; --i) work[i] = divide_wide(chunk, work[i], CHUNK_TEN, &chunk);
    n = trimmed(work, n);
    for (int k = 0; k < 19 && (n > 0 || chunk > 0 || k == 0); ++k) {
      *--p = (char)('0' + chunk % 10);
      chunk /= 10;
    }
  } while (n > 0);
  if (x.negative) *--p = '-';
  length = end - p;
  vorn_string s;
  if (u == 4) {
    uint32_t *wide = malloc((size_t)length * 4 + 4);
    if (wide == NULL) out_of_memory();
    for (int64_t i = 0; i < length; ++i) wide[i] = (unsigned char)p[i];
    s = __vorn_stringpart_to_string(wide, length, 4, __vorn_result_head_address(), -1, NULL);
    free(wide);
  } else {
    s = __vorn_stringpart_to_string(p, length, 1, __vorn_result_head_address(), -1, NULL);
  }
  free(work);
  free(digits);
  return s;
}

/* An optional sign and one or more decimal digits, nothing else; false leaves the target as it
   was. */
static bool parse(vorn_string s, int64_t u, vorn_bigint *target) {
  int64_t length = (int64_t)s.length, i = 0;
  const uint8_t *bytes = s.data;
  const uint32_t *wide = s.data;
#define UNIT(k) (u == 4 ? wide[k] : (uint32_t)bytes[k])
  bool negative = false;
  if (length > 0 && (UNIT(0) == '-' || UNIT(0) == '+')) {
    negative = UNIT(0) == '-';
    i = 1;
  }
  if (i == length) return false;
  for (int64_t k = i; k < length; ++k)
    if (UNIT(k) < '0' || UNIT(k) > '9') return false;
  /* Under utf-8 every unit read is an ASCII digit, so units and code points agree. */
  num r = {limbs_new((length - i) / 19 + 1), 0, negative};
  int64_t capacity = (length - i) / 19 + 1;
  while (i < length) {
    uint64_t chunk = 0, scale = 1;
    for (int k = 0; k < 19 && i < length; ++k, ++i) {
      chunk = chunk * 10 + (UNIT(i) - '0');
      scale *= 10;
    }
    uint64_t carry = chunk;
    for (int64_t k = 0; k < r.n; ++k) {
      u128 p = (u128)r.d[k] * scale + carry;
      r.d[k] = (uint64_t)p;
      carry = (uint64_t)(p >> 64);
    }
    if (carry != 0 && r.n < capacity) r.d[r.n++] = carry;
  }
#undef UNIT
  store(target, r);
  return true;
}

/* ---- the unit's functions ---- */

vorn_bigint integers__FromInteger(int64_t x) { return made(from_integer(x)); }

int32_t integers__Compare(vorn_bigint a, vorn_bigint b) {
  num x = view(&a), y = view(&b);
  if (x.negative != y.negative) return x.negative ? -1 : 1;
  int c = compare_magnitudes(x.d, x.n, y.d, y.n);
  return x.negative ? -c : c;
}

vorn_bigint integers__Add(vorn_bigint a, vorn_bigint b) { return made(add(view(&a), view(&b))); }

vorn_bigint integers__Subtract(vorn_bigint a, vorn_bigint b) {
  num y = view(&b);
  y.negative = !y.negative && y.n > 0;
  return made(add(view(&a), y));
}

vorn_bigint integers__Multiply(vorn_bigint a, vorn_bigint b) {
  num x = view(&a), y = view(&b);
  num r = multiply_magnitudes(x.d, x.n, y.d, y.n);
  r.negative = x.negative != y.negative;
  return made(r);
}

void integers__DivMod(vorn_bigint a, vorn_bigint b, vorn_bigint *quotient, vorn_bigint *remainder) {
  num q, r;
  divide(view(&a), view(&b), &q, &r);
  if (quotient != NULL) store(quotient, q); else free(q.d);
  if (remainder != NULL) store(remainder, r); else free(r.d);
}

vorn_bigint integers__Divide(vorn_bigint a, vorn_bigint b) {
  num q, r;
  divide(view(&a), view(&b), &q, &r);
  free(r.d);
  return made(q);
}

vorn_bigint integers__Modulo(vorn_bigint a, vorn_bigint b) {
  num q, r;
  divide(view(&a), view(&b), &q, &r);
  free(q.d);
  return made(r);
}

vorn_bigint integers__Pow(vorn_bigint x, int64_t exponent) { return made(power(view(&x), exponent)); }

vorn_string integers__Text(vorn_bigint x) { return text(view(&x), 4); }
vorn_string integers__Text__utf8(vorn_bigint x) { return text(view(&x), 1); }
bool integers__Parse(vorn_string s, vorn_bigint *result) { return parse(s, 4, result); }
bool integers__Parse__utf8(vorn_string s, vorn_bigint *result) { return parse(s, 1, result); }

/* The utf-8 platform's names of the functions that read no text. */
#define VORN_UTF8_ALIAS(name) extern __typeof__(name) name##__utf8 __attribute__((alias(#name)));
VORN_UTF8_ALIAS(integers__FromInteger)
VORN_UTF8_ALIAS(integers__Compare)
VORN_UTF8_ALIAS(integers__Add)
VORN_UTF8_ALIAS(integers__Subtract)
VORN_UTF8_ALIAS(integers__Multiply)
VORN_UTF8_ALIAS(integers__DivMod)
VORN_UTF8_ALIAS(integers__Divide)
VORN_UTF8_ALIAS(integers__Modulo)
VORN_UTF8_ALIAS(integers__Pow)
