/* The spreads, the axis sums and the widening products of 8-bit matrices. Sums walk one fixed
   order so that a sum gives the same bits wherever it is written, checked or not: along the
   extent, blocks of 128 cells are each folded in ascending order, then the block results are
   combined pairwise, adjacent pairs level by level with an odd last one carried up. */
#include <math.h>
#include <string.h>

#include "floor/tensor_cells.h"
#include "vorn_runtime.h"

#define VORN_SUM_BLOCK 128

void __vorn_tensor_row_spread(int64_t esize, const void *source, void *result, int64_t rows, int64_t columns) {
  int64_t cells = vorn_tensor_cells(rows, columns, esize);
  if (cells == 0 || esize <= 0) return;
  size_t row_bytes = (size_t)(columns * esize);
  unsigned char *out = result;
  for (int64_t r = 0; r < rows; ++r) memmove(out + (size_t)r * row_bytes, source, row_bytes);
}

void __vorn_tensor_column_spread(int64_t esize, const void *source, void *result, int64_t rows, int64_t columns) {
  int64_t cells = vorn_tensor_cells(rows, columns, esize);
  if (cells == 0 || esize <= 0) return;
  const unsigned char *in = source;
  unsigned char *out = result;
  for (int64_t r = 0; r < rows; ++r)
    for (int64_t c = 0; c < columns; ++c) memcpy(out + (size_t)((r * columns + c) * esize), in + (size_t)(r * esize), (size_t)esize);
}

/* One fold of extent cells, stride apart, for each element type: plain integers add in unsigned
   (wrapping), checked ones stop on the first partial sum outside the range; plain floats keep IEEE
   results, checked ones stop on the first partial sum that is infinite or NaN. The pairwise tree
   is kept as a stack of subtree sums with their levels: merging equal levels as blocks arrive and
   the rest from the top at the end builds the same tree as pairing level by level. */
#define VORN_DEFINE_FOLD(name, T, add)                                                          \
  static T name(const T *cells, int64_t extent, int64_t stride, VORN_AT) {                     \
    T sums[64];                                                                                 \
    int levels[64];                                                                             \
    int depth = 0;                                                                              \
    for (int64_t start = 0; start < extent; start += VORN_SUM_BLOCK) {                          \
      int64_t end = start + VORN_SUM_BLOCK < extent ? start + VORN_SUM_BLOCK : extent;          \
      T block = cells[start * stride];                                                          \
      for (int64_t j = start + 1; j < end; ++j) block = add(block, cells[j * stride], source_reference, map); \
      sums[depth] = block;                                                                      \
      levels[depth++] = 0;                                                                      \
      while (depth > 1 && levels[depth - 1] == levels[depth - 2]) {                             \
        sums[depth - 2] = add(sums[depth - 2], sums[depth - 1], source_reference, map);         \
        ++levels[depth - 2];                                                                    \
        --depth;                                                                                \
      }                                                                                         \
    }                                                                                           \
    if (depth == 0) return 0;                                                                   \
    while (depth > 1) {                                                                         \
      sums[depth - 2] = add(sums[depth - 2], sums[depth - 1], source_reference, map);           \
      --depth;                                                                                  \
    }                                                                                           \
    return sums[0];                                                                             \
  }

static _Noreturn void fail_at(int32_t reason, VORN_AT) { __vorn_runtime_failure_report(reason, source_reference, map); }

static int32_t add_i32(int32_t a, int32_t b, VORN_AT) {
  (void)source_reference, (void)map;
  return (int32_t)((uint32_t)a + (uint32_t)b);
}
static int64_t add_i64(int64_t a, int64_t b, VORN_AT) {
  (void)source_reference, (void)map;
  return (int64_t)((uint64_t)a + (uint64_t)b);
}
static float add_f32(float a, float b, VORN_AT) {
  (void)source_reference, (void)map;
  return a + b;
}
static double add_f64(double a, double b, VORN_AT) {
  (void)source_reference, (void)map;
  return a + b;
}
static int32_t add_i32_checked(int32_t a, int32_t b, VORN_AT) {
  int32_t r;
  if (__builtin_add_overflow(a, b, &r)) fail_at(VORN_FAILURE_SIGNED_OVERFLOW, source_reference, map);
  return r;
}
static int64_t add_i64_checked(int64_t a, int64_t b, VORN_AT) {
  int64_t r;
  if (__builtin_add_overflow(a, b, &r)) fail_at(VORN_FAILURE_SIGNED_OVERFLOW, source_reference, map);
  return r;
}
#define VORN_FLOAT_CHECK(r)                                                       \
  do {                                                                            \
    if (isnan(r)) fail_at(VORN_FAILURE_FLOATING_INVALID, source_reference, map);  \
    if (isinf(r)) fail_at(VORN_FAILURE_FLOATING_OVERFLOW, source_reference, map); \
  } while (0)
static float add_f32_checked(float a, float b, VORN_AT) {
  float r = a + b;
  VORN_FLOAT_CHECK(r);
  return r;
}
static double add_f64_checked(double a, double b, VORN_AT) {
  double r = a + b;
  VORN_FLOAT_CHECK(r);
  return r;
}

VORN_DEFINE_FOLD(fold_i32, int32_t, add_i32)
VORN_DEFINE_FOLD(fold_i64, int64_t, add_i64)
VORN_DEFINE_FOLD(fold_f32, float, add_f32)
VORN_DEFINE_FOLD(fold_f64, double, add_f64)
VORN_DEFINE_FOLD(fold_i32_checked, int32_t, add_i32_checked)
VORN_DEFINE_FOLD(fold_i64_checked, int64_t, add_i64_checked)
VORN_DEFINE_FOLD(fold_f32_checked, float, add_f32_checked)
VORN_DEFINE_FOLD(fold_f64_checked, double, add_f64_checked)

/* Destination cell (o, i) = the fold of source cells (o, j, i), j = 0 .. extent - 1. */
#define VORN_AXIS_SUM(T, fold)                                                                  \
  do {                                                                                          \
    const T *in = operand;                                                                      \
    T *out = destination;                                                                       \
    for (int64_t o = 0; o < outer; ++o)                                                         \
      for (int64_t i = 0; i < inner; ++i)                                                       \
        out[o * inner + i] = fold(in + o * extent * inner + i, extent, inner, source_reference, map); \
  } while (0)

static void axis_sum(int64_t code, const void *operand, void *destination, int64_t outer, int64_t extent,
                     int64_t inner, int checked, VORN_AT) {
  int64_t esize = code == 0 || code == 2 ? 4 : 8;
  if (extent < 0) extent = 0;
  vorn_tensor_cells(vorn_tensor_cells(outer, extent, esize), inner, esize);
  if (vorn_tensor_cells(outer, inner, esize) == 0) return;
  switch (code) {
  case 0:
    if (checked) VORN_AXIS_SUM(int32_t, fold_i32_checked); else VORN_AXIS_SUM(int32_t, fold_i32);
    break;
  case 1:
    if (checked) VORN_AXIS_SUM(int64_t, fold_i64_checked); else VORN_AXIS_SUM(int64_t, fold_i64);
    break;
  case 2:
    if (checked) VORN_AXIS_SUM(float, fold_f32_checked); else VORN_AXIS_SUM(float, fold_f32);
    break;
  default:
    if (checked) VORN_AXIS_SUM(double, fold_f64_checked); else VORN_AXIS_SUM(double, fold_f64);
    break;
  }
}

void __vorn_tensor_axis_sum(int64_t code, const void *operand, void *destination, int64_t outer, int64_t extent,
                            int64_t inner) {
  axis_sum(code, operand, destination, outer, extent, inner, 0, -1, NULL);
}

void __vorn_tensor_axis_sum_checked(int64_t code, const void *operand, void *destination, int64_t outer,
                                    int64_t extent, int64_t inner, VORN_AT) {
  axis_sum(code, operand, destination, outer, extent, inner, 1, source_reference, map);
}

/* row[j] += factor * across[j] for every j, wrapping. A function of its own so that the row and the
   operand are known not to overlap, and in runs of sixteen so that the loop vectorises at the
   optimization level the floor is built with. */
#define VORN_ADD_ROW(T)                                                                                 \
  static void add_row_##T(uint32_t *restrict row, const T *restrict across, int32_t factor, int64_t n) { \
    int64_t j = 0;                                                                                      \
    for (; j + 16 <= n; j += 16)                                                                        \
      for (int lane = 0; lane < 16; ++lane)                                                             \
        row[j + lane] += (uint32_t)(factor * (int32_t)across[j + lane]);                                \
    for (; j < n; ++j) row[j] += (uint32_t)(factor * (int32_t)across[j]);                               \
  }
VORN_ADD_ROW(int8_t)
VORN_ADD_ROW(uint8_t)

/* result (m x n, int32) = a (m x k) times b (k x n), every cell's products accumulated k = 0, 1, ...
   in int32: wrapping in the plain forms, stopping at the first accumulation outside int32 in the
   checked ones. The loops run i, p, j, so the innermost one walks a row of b and a row of the result
   and the plain form vectorises; each cell still sees its products in ascending p, so the checked
   form stops exactly when some cell's running sum leaves int32, as a cell-by-cell walk would. */
#define VORN_WIDENING_PRODUCT(T)                                                                  \
  do {                                                                                            \
    int64_t cells = vorn_tensor_cells(m, n, 4);                                                   \
    vorn_tensor_cells(m, k, 1);                                                                   \
    vorn_tensor_cells(k, n, 1);                                                                   \
    if (cells == 0) return;                                                                       \
    if (k < 0) k = 0;                                                                             \
    const T *left = a;                                                                            \
    const T *right = b;                                                                           \
    for (int64_t i = 0; i < m; ++i) {                                                             \
      int32_t *row = result + i * n;                                                              \
      for (int64_t j = 0; j < n; ++j) row[j] = 0;                                                 \
      for (int64_t p = 0; p < k; ++p) {                                                           \
        int32_t factor = (int32_t)left[i * k + p];                                                \
        const T *across = right + p * n;                                                          \
        if (checked) {                                                                            \
          for (int64_t j = 0; j < n; ++j)                                                         \
            if (__builtin_add_overflow(row[j], factor * (int32_t)across[j], &row[j]))             \
              fail_at(VORN_FAILURE_SIGNED_OVERFLOW, source_reference, map);                       \
        } else {                                                                                  \
          add_row_##T((uint32_t *)row, across, factor, n);                                       \
        }                                                                                         \
      }                                                                                           \
    }                                                                                             \
  } while (0)

static void product_i8(const int8_t *a, const int8_t *b, int32_t *result, int64_t m, int64_t k, int64_t n,
                       int checked, VORN_AT) {
  VORN_WIDENING_PRODUCT(int8_t);
}

static void product_u8(const uint8_t *a, const uint8_t *b, int32_t *result, int64_t m, int64_t k, int64_t n,
                       int checked, VORN_AT) {
  VORN_WIDENING_PRODUCT(uint8_t);
}

void __vorn_tensor_product_i8(const int8_t *a, const int8_t *b, int32_t *result, int64_t m, int64_t k, int64_t n) {
  product_i8(a, b, result, m, k, n, 0, -1, NULL);
}

void __vorn_tensor_product_u8(const uint8_t *a, const uint8_t *b, int32_t *result, int64_t m, int64_t k,
                              int64_t n) {
  product_u8(a, b, result, m, k, n, 0, -1, NULL);
}

void __vorn_tensor_product_i8_checked(const int8_t *a, const int8_t *b, int32_t *result, int64_t m, int64_t k,
                                      int64_t n, VORN_AT) {
  product_i8(a, b, result, m, k, n, 1, source_reference, map);
}

void __vorn_tensor_product_u8_checked(const uint8_t *a, const uint8_t *b, int32_t *result, int64_t m, int64_t k,
                                      int64_t n, VORN_AT) {
  product_u8(a, b, result, m, k, n, 1, source_reference, map);
}
