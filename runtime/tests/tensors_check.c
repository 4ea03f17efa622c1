/* The host tensor kernels against hand-computed tables, once per element code, and the checked
   kernels' failures with the position they were given. */
#include <math.h>

#include "floor_test.h"
#include "vorn_runtime.h"

/* Capacity of a block. make, cell and expect do not test against it, so counts passed to them must
   stay at 16 or below. */
#define CELLS 16

/* Bytes per element, indexed by code, for the kernels that only move cells and so take a size
   instead of a code. */
static const int64_t sizes[4] = {4, 8, 4, 8};

/* Cells of one element code, written from and read back as doubles. */
typedef union {
  /* All members start at the same address, so &block suits each kernel that takes a code. The code
     passed must be the one the block was made with, or the bytes are read as another type. */
  int32_t i32[CELLS];
  int64_t i64[CELLS];
  float f32[CELLS];
  double f64[CELLS];
} cells;

static cells make(int64_t code, const double *values, int n) {
  cells c;
  /* Cells from n on are zero, so the returned copy has no undefined contents. */
  memset(&c, 0, sizeof c);
  for (int i = 0; i < n; ++i) {
    switch (code) {
      case 0: c.i32[i] = (int32_t)values[i]; break;
      case 1: c.i64[i] = (int64_t)values[i]; break;
      case 2: c.f32[i] = (float)values[i]; break;
      default: c.f64[i] = values[i]; break;
    }
  }
  return c;
}

static double cell(int64_t code, const cells *c, int i) {
  switch (code) {
    case 0: return c->i32[i];
    case 1: return (double)c->i64[i];
    case 2: return c->f32[i];
    default: return c->f64[i];
  }
}

/* Stops at the first wrong cell, so a broken kernel gives one line and one count per call. The
   comparison is exact, which holds in all four types because the tables contain small whole
   numbers. */
static void expect(const char *what, int64_t code, const cells *c, const double *expected, int n) {
  for (int i = 0; i < n; ++i) {
    if (cell(code, c, i) != expected[i]) {
      fprintf(stderr, "FAILED: %s with code %lld: cell %d is %g, expected %g\n", what, (long long)code, i,
              cell(code, c, i), expected[i]);
      ++floor_test_failures;
      return;
    }
  }
}

/* The plain matrix products are separate functions per element type with typed pointers, unlike
   add or dot, so the code is turned into a call here. */
static void product_of_code(int64_t code, const cells *a, const cells *b, cells *r, int64_t rows, int64_t inner,
                            int64_t columns) {
  switch (code) {
    case 0: __vorn_tensor_product_i32(a->i32, b->i32, r->i32, rows, inner, columns); break;
    case 1: __vorn_tensor_product_i64(a->i64, b->i64, r->i64, rows, inner, columns); break;
    case 2: __vorn_tensor_product_f32(a->f32, b->f32, r->f32, rows, inner, columns); break;
    default: __vorn_tensor_product_f64(a->f64, b->f64, r->f64, rows, inner, columns); break;
  }
}

static void check_code(int64_t code) {
  /* The same six cells serve as vectors of 6, as 2 x 3 or 3 x 2 matrices, and as batches,
     depending on the extents given to the kernel. */
  const double left[6] = {1, 2, 3, 4, 5, 6}, right[6] = {7, 8, 9, 10, 11, 12};
  cells a = make(code, left, 6), b = make(code, right, 6), r;

  const double sum[6] = {8, 10, 12, 14, 16, 18}, difference[6] = {-6, -6, -6, -6, -6, -6};
  const double negation[6] = {-1, -2, -3, -4, -5, -6}, scaled[6] = {3, 6, 9, 12, 15, 18};
  __vorn_tensor_add(code, &a, &b, &r, 6);
  expect("add", code, &r, sum, 6);
  __vorn_tensor_subtract(code, &a, &b, &r, 6);
  expect("subtract", code, &r, difference, 6);
  __vorn_tensor_negate(code, &a, &r, 6);
  expect("negate", code, &r, negation, 6);
  const double three = 3;
  /* The factor is passed by address as a cell of the element type, so it has to be built with the
     same code as the block. */
  cells s = make(code, &three, 1);
  __vorn_tensor_scale(code, &a, &s, &r, 6);
  expect("scale", code, &r, scaled, 6);
  /* The result may be an operand. */
  r = a;
  /* r starts as a copy of a and is both left operand and result, so each cell must be read before
     it is overwritten. */
  __vorn_tensor_add(code, &r, &b, &r, 6);
  expect("add in place", code, &r, sum, 6);
  /* These calls should succeed, so they pass no position. They must give the same cells as the
     plain forms. */
  __vorn_tensor_add_checked(code, &a, &b, &r, 6, -1, NULL);
  expect("add checked", code, &r, sum, 6);
  __vorn_tensor_subtract_checked(code, &a, &b, &r, 6, -1, NULL);
  expect("subtract checked", code, &r, difference, 6);
  __vorn_tensor_negate_checked(code, &a, &r, 6, -1, NULL);
  expect("negate checked", code, &r, negation, 6);
  __vorn_tensor_scale_checked(code, &a, &s, &r, 6, -1, NULL);
  expect("scale checked", code, &r, scaled, 6);

  const double dot[1] = {1 * 7 + 2 * 8 + 3 * 9};
  /* A dot product writes a single cell; with 3 elements it is 7 + 16 + 27 = 50. */
  __vorn_tensor_dot(code, &a, &b, &r, 3);
  expect("dot", code, &r, dot, 1);
  __vorn_tensor_dot_checked(code, &a, &b, &r, 3, -1, NULL);
  expect("dot checked", code, &r, dot, 1);

  /* [[1,2,3],[4,5,6]] x [[7,8],[9,10],[11,12]]; and the matrix times the vector [7,8,9]. */
  const double product[4] = {58, 64, 139, 154}, matrix_vector[2] = {50, 122};
  /* Extents are rows, inner and columns. The first cell is 1 * 7 + 2 * 9 + 3 * 11 = 58. */
  product_of_code(code, &a, &b, &r, 2, 3, 2);
  expect("product", code, &r, product, 4);
  /* With one column only the first three cells of b are used, as the vector 7, 8, 9; the second
     row gives 28 + 40 + 54 = 122. */
  product_of_code(code, &a, &b, &r, 2, 3, 1);
  expect("matrix times vector", code, &r, matrix_vector, 2);
  /* The checked matrix products called here are the two integer ones; the floating codes skip this
     step. */
  if (code == 0) {
    __vorn_tensor_product_i32_checked(a.i32, b.i32, r.i32, 2, 3, 2, -1, NULL);
    expect("product checked", code, &r, product, 4);
  } else if (code == 1) {
    __vorn_tensor_product_i64_checked(a.i64, b.i64, r.i64, 2, 3, 2, -1, NULL);
    expect("product checked", code, &r, product, 4);
  }

  /* Two batches of [1x3] by [3x1]: [1,2,3].[7,9,11] and [4,5,6].[8,10,12]. */
  const double batched[2] = {58, 154};
  const double batch_right_values[6] = {7, 9, 11, 8, 10, 12};
  cells batch_right = make(code, batch_right_values, 6);
  /* Four extents travel in two words: 2 batches above an outer extent of 1, then the inner extent
     3 above the other outer extent of 1. Batch 0 is 1 * 7 + 2 * 9 + 3 * 11 = 58, and batch 1 is 4
     * 8 + 5 * 10 + 6 * 12 = 154. */
  __vorn_tensor_product_batched(code, &a, &batch_right, &r, (INT64_C(2) << 32) | 1, (INT64_C(3) << 32) | 1);
  expect("batched product", code, &r, batched, 2);
  __vorn_tensor_product_batched_checked(code, &a, &batch_right, &r, (INT64_C(2) << 32) | 1, (INT64_C(3) << 32) | 1,
                                        -1, NULL);
  expect("batched product checked", code, &r, batched, 2);

  const int64_t esize = sizes[code];
  /* Result cell (c, r) is source cell (r, c), so the columns 1 4, 2 5 and 3 6 become rows. */
  const double transposed[6] = {1, 4, 2, 5, 3, 6}, batch_transposed[6] = {1, 2, 3, 4, 5, 6};
  __vorn_tensor_transpose(esize, &a, &r, 2, 3);
  expect("transpose", code, &r, transposed, 6);
  /* Two batches of a 3x1 column become two 1x3 rows: the same cells. */
  __vorn_tensor_transpose_batched(esize, &a, &r, 2, 3, 1);
  expect("batched transpose", code, &r, batch_transposed, 6);

  /* Rows [2, 0] of [[1,2],[3,4],[5,6]]. */
  const int64_t ids[2] = {2, 0};
  const double gathered[4] = {5, 6, 1, 2};
  /* The guard gets the number of rows, 3; the gather call below does not, so it cannot test the
     ids itself. The guard therefore has to come first. */
  __vorn_tensor_gather_guard(ids, 2, 3, -1, NULL);
  __vorn_tensor_gather(esize, &a, ids, &r, 2, 2);
  expect("gather", code, &r, gathered, 4);
  /* Cleared so that the reshape is judged by the cells it copies, not by what gather left in r. */
  memset(&r, 0, sizeof r);
  __vorn_tensor_reshape(esize, &a, &r, 6);
  expect("reshape", code, &r, left, 6);
}

/* Counts and extents of 0 touch nothing, even with null pointers. */
static void check_empty(void) {
  for (int64_t code = 0; code < 4; ++code) {
    __vorn_tensor_add(code, NULL, NULL, NULL, 0);
    __vorn_tensor_subtract_checked(code, NULL, NULL, NULL, 0, -1, NULL);
    __vorn_tensor_negate(code, NULL, NULL, 0);
    __vorn_tensor_scale(code, NULL, NULL, NULL, 0);
    /* Both packed words are 0, so batches, rows, inner extent and columns are all empty. */
    __vorn_tensor_product_batched(code, NULL, NULL, NULL, 0, 0);
    __vorn_tensor_transpose(sizes[code], NULL, NULL, 0, 0);
    /* Here the number of ids is 0 while the row width is 3: one zero extent is enough to make the
       call do nothing. */
    __vorn_tensor_gather(sizes[code], NULL, NULL, NULL, 0, 3);
    __vorn_tensor_reshape(sizes[code], NULL, NULL, 0);
  }
  __vorn_tensor_product_f64(NULL, NULL, NULL, 0, 0, 0);
  __vorn_tensor_gather_guard(NULL, 0, 0, -1, NULL);
  /* An empty dot product is 0. */
  double zero = 5;
  /* The cell starts at 5, so reading 0 proves that the kernel wrote the empty sum. */
  __vorn_tensor_dot(3, NULL, NULL, &zero, 0);
  CHECK(zero == 0);
}

/* Plain integer kernels wrap; floating ones follow IEEE 754. */
static void check_wrapping(void) {
  int32_t a[2] = {INT32_MAX, INT32_MIN}, b[2] = {1, 1}, r[2];
  __vorn_tensor_add(0, a, b, r, 2);
  /* INT32_MAX + 1 wraps to INT32_MIN, while the second cell is an ordinary sum within range. */
  CHECK(r[0] == INT32_MIN && r[1] == INT32_MIN + 1);
  __vorn_tensor_negate(0, a, r, 2);
  /* -INT32_MIN would be 2^31, which int32 cannot hold, so it wraps back to itself. */
  CHECK(r[0] == -INT32_MAX && r[1] == INT32_MIN);
  int64_t x[1] = {INT64_MAX}, y[1] = {2}, z[1];
  __vorn_tensor_product_i64(x, y, z, 1, 1, 1);
  /* (2^63 - 1) * 2 is 2^64 - 2, which is -2 modulo 2^64. */
  CHECK(z[0] == -2);
  double big[1] = {1e308}, inf[1];
  __vorn_tensor_add(3, big, big, inf, 1);
  /* 2e308 is beyond the largest double. The plain form stores the infinity and carries on, where
     the checked form reports a failure. */
  CHECK(isinf(inf[0]));
}

/* The position the test passes: token 11 of file 1 in a one-entry map. */
static const char unit_path[] = "tensors.vorn";
static const uint64_t entries[] = {11, 4, 7, 1};
static uint64_t position_map[5];
/* Stands for the last two parameters of a checked kernel: file 1 in the high half and token 11 in
   the low half, then the map. */
#define AT ((INT64_C(1) << 32) | 11), position_map

typedef struct {
  /* Selects the case in run_failing. Some kinds fix their own element type or use none, and for
     those code is ignored. */
  int kind;
  int64_t code;
} failing;

/* GUARD_NEGATIVE has no label in run_failing and reaches the default arm, so a new kind without
   its own label would run the negative id test. */
enum { ADD_OVERFLOW, SUBTRACT_OVERFLOW, NEGATE_OVERFLOW, SCALE_OVERFLOW, DOT_OVERFLOW, PRODUCT32, PRODUCT64,
       BATCHED, FLOAT_INVALID, FLOAT_INFINITE, DOT_INFINITE, GUARD_HIGH, GUARD_NEGATIVE };

/* Builds the operands for one case and makes the single call that should fail. All data is local,
   so the cases do not affect one another. */
static void run_failing(const void *argument) {
  const failing *f = argument;
  int64_t i64[3] = {INT64_MAX, 1, 0}, r64[3] = {0};
  int32_t i32[3] = {INT32_MAX, 2, 0}, r32[3] = {0};
  /* Only code 0 picks the int32 blocks. The floating kinds do not use these pointers and bring
     their own arrays. */
  void *left = f->code == 0 ? (void *)i32 : (void *)i64;
  void *out = f->code == 0 ? (void *)r32 : (void *)r64;
  int64_t second64[3] = {1, 1, 0};
  int32_t second32[3] = {1, 1, 0};
  void *right = f->code == 0 ? (void *)second32 : (void *)second64;
  switch (f->kind) {
    case ADD_OVERFLOW: __vorn_tensor_add_checked(f->code, left, right, out, 2, AT); break;
    /* INT_MIN - 1 in either width; right supplies the 1. */
    case SUBTRACT_OVERFLOW: {
      int64_t low64[1] = {INT64_MIN};
      int32_t low32[1] = {INT32_MIN};
      __vorn_tensor_subtract_checked(f->code, f->code == 0 ? (void *)low32 : (void *)low64, right, out, 1, AT);
      break;
    }
    case NEGATE_OVERFLOW: {
      int64_t low64[1] = {INT64_MIN};
      int32_t low32[1] = {INT32_MIN};
      __vorn_tensor_negate_checked(f->code, f->code == 0 ? (void *)low32 : (void *)low64, out, 1, AT);
      break;
    }
    /* The largest value times 2. The count is 1, so only that cell is scaled. */
    case SCALE_OVERFLOW: {
      int64_t two64[1] = {2};
      int32_t two32[1] = {2};
      __vorn_tensor_scale_checked(f->code, left, f->code == 0 ? (void *)two32 : (void *)two64, out, 1, AT);
      break;
    }
    /* The largest value times itself, so the multiplication overflows before anything is added. */
    case DOT_OVERFLOW: __vorn_tensor_dot_checked(f->code, left, left, out, 1, AT); break;
    case PRODUCT32: __vorn_tensor_product_i32_checked(i32, i32, r32, 1, 1, 1, AT); break;
    case PRODUCT64: __vorn_tensor_product_i64_checked(i64, i64, r64, 1, 1, 1, AT); break;
    case BATCHED: __vorn_tensor_product_batched_checked(f->code, left, left, out, (INT64_C(1) << 32) | 1,
                                                        (INT64_C(1) << 32) | 1, AT); break;
    /* Infinity minus infinity is NaN, which is reported as invalid and not as overflow. */
    case FLOAT_INVALID: {
      double inf[1] = {INFINITY}, r[1];
      float finf[1] = {INFINITY}, fr[1];
      if (f->code == 3) __vorn_tensor_subtract_checked(3, inf, inf, r, 1, AT);
      else __vorn_tensor_subtract_checked(2, finf, finf, fr, 1, AT);
      break;
    }
    /* The first cell stays finite in both calls, so the failure comes from the second: 1e308 *
       1e308 for float64, and 3e38 + 3e38 for float32, whose limit is about 3.4e38. */
    case FLOAT_INFINITE: {
      double big[2] = {1, 1e308}, r[2];
      float fbig[2] = {1, 3e38f}, fr[2];
      if (f->code == 3) __vorn_tensor_scale_checked(3, big, &big[1], r, 2, AT);
      else __vorn_tensor_add_checked(2, fbig, &fbig[0], fr, 2, AT);
      break;
    }
    /* 1e200 * 1e200 is 1e400, so a product is already infinite before the sum. */
    case DOT_INFINITE: {
      double big[2] = {1e200, 1e200}, r[1];
      __vorn_tensor_dot_checked(3, big, big, r, 2, AT);
      break;
    }
    /* Valid ids are 0 to 2. The first id passes and the second equals the bound, so the guard must
       look at every id and exclude the bound itself. */
    case GUARD_HIGH: {
      const int64_t ids[2] = {0, 3};
      __vorn_tensor_gather_guard(ids, 2, 3, AT);
      break;
    }
    default: {
      const int64_t ids[1] = {-1};
      __vorn_tensor_gather_guard(ids, 1, 3, AT);
      break;
    }
  }
}

static void check_failures(void) {
  /* The map must be complete before the loop below, as every case passes it through AT. */
  position_map[0] = (uint64_t)(uintptr_t)unit_path;
  position_map[1] = 1;
  position_map[2] = (uint64_t)(uintptr_t)entries;
  static const char overflow[] = "runtime failure: signed_arithmetic_overflow at tensors.vorn:4:7\n";
  static const char invalid[] = "runtime failure: floating_arithmetic_invalid at tensors.vorn:4:7\n";
  static const char infinite[] = "runtime failure: floating_arithmetic_overflow at tensors.vorn:4:7\n";
  static const char outside[] = "runtime failure: index_out_of_range at tensors.vorn:4:7\n";
  static const struct {
    failing f;
    const char *report;
  } cases[] = {
      {{ADD_OVERFLOW, 0}, overflow},      {{ADD_OVERFLOW, 1}, overflow},      {{SUBTRACT_OVERFLOW, 0}, overflow},
      {{SUBTRACT_OVERFLOW, 1}, overflow}, {{NEGATE_OVERFLOW, 0}, overflow},   {{NEGATE_OVERFLOW, 1}, overflow},
      {{SCALE_OVERFLOW, 0}, overflow},    {{SCALE_OVERFLOW, 1}, overflow},    {{DOT_OVERFLOW, 0}, overflow},
      {{DOT_OVERFLOW, 1}, overflow},      {{PRODUCT32, 0}, overflow},         {{PRODUCT64, 1}, overflow},
      {{BATCHED, 0}, overflow},           {{BATCHED, 1}, overflow},           {{FLOAT_INVALID, 2}, invalid},
      {{FLOAT_INVALID, 3}, invalid},      {{FLOAT_INFINITE, 2}, infinite},    {{FLOAT_INFINITE, 3}, infinite},
      {{DOT_INFINITE, 3}, infinite},      {{GUARD_HIGH, 0}, outside},         {{GUARD_NEGATIVE, 0}, outside},
  };
  /* Each report must match in full, including the position, so a kernel that fails for the wrong
     reason is caught too. */
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) CHECK_FAILS_WITH(run_failing, &cases[i].f, cases[i].report);
}

int main(void) {
  for (int64_t code = 0; code < 4; ++code) check_code(code);
  check_empty();
  check_wrapping();
  check_failures();
  /* The individual mismatches have already been printed; the exit status only says whether there
     were any. */
  return floor_test_failures == 0 ? 0 : 1;
}
