/* The spread, axis sum, widening product and image kernels, called as generated code calls them:
   every element code, hand-computed results, the fixed fold order of sums, and the failures of the
   checked forms and of shapes too large to address. */
#include <math.h>

#include "tests/floor_test.h"
#include "vorn_runtime.h"

/* A site the failure report can name: token 7 of file 1 is line 3, column 9 of "grid.vorn". */
static const uint64_t site_entries[] = {7, 3, 9, 1};
/* Slots 0 and 2 hold addresses, which C does not accept as constant initializers for integers, so
   main stores them before any kernel receives the map. */
static uint64_t site_map[5] = {0, 1, 0, 0, 0};
/* Expands to two arguments, the position word and the map, so it must stand last in a call. File 1
   sits in the high 32 bits and token 7 in the low 32. Calls that pass -1, NULL instead expect a
   report without a position. */
#define SITE (((int64_t)1 << 32) | 7), site_map

/* Cell i of a block of the element type of code, as a double, and the other way. */
static double cell_get(int64_t code, const void *cells, int64_t i) {
  /* Codes 0 to 3 select int32, int64, float32 and float64; the default arm also takes whatever
     other code is passed. An int64 beyond 2^53 can lose low bits as a double, so the extreme
     integer sums below are compared without this helper. */
  switch (code) {
  case 0: return ((const int32_t *)cells)[i];
  case 1: return (double)((const int64_t *)cells)[i];
  case 2: return ((const float *)cells)[i];
  default: return ((const double *)cells)[i];
  }
}

/* The value must fit the element type, since converting an out-of-range double to an integer is
   undefined in C. The tables here hold small numbers. */
static void cell_set(int64_t code, void *cells, int64_t i, double value) {
  switch (code) {
  case 0: ((int32_t *)cells)[i] = (int32_t)value; break;
  case 1: ((int64_t *)cells)[i] = (int64_t)value; break;
  case 2: ((float *)cells)[i] = (float)value; break;
  default: ((double *)cells)[i] = value; break;
  }
}

static void fill(int64_t code, void *cells, const double *values, int64_t count) {
  for (int64_t i = 0; i < count; ++i) cell_set(code, cells, i, values[i]);
}

/* Compares with !=, without tolerance, so expected values must be exact in float32 as well, as 3.5
   or 13.5 are. A NaN cell fails whatever was expected. The arguments are evaluated repeatedly and
   must have no side effects. The loop carries on after a mismatch and counts each wrong cell. */
#define CHECK_CELLS(code, cells, expected, count)                                                     \
  do {                                                                                                \
    for (int64_t check_i = 0; check_i < (count); ++check_i)                                           \
      if (cell_get((code), (cells), check_i) != (expected)[check_i]) {                                \
        fprintf(stderr, "%s:%d: FAILED: code %lld cell %lld is %g, expected %g\n", __FILE__, __LINE__, \
                (long long)(code), (long long)check_i, cell_get((code), (cells), check_i),           \
                (expected)[check_i]);                                                                 \
        ++floor_test_failures;                                                                        \
      }                                                                                               \
  } while (0)

static void check_spreads(void) {
  /* Runs element sizes 1, 2, 4 and 8; the buffers are sized for 8, and smaller sizes use only
     their front. */
  for (int64_t esize = 1; esize <= 8; esize *= 2) {
    unsigned char source[4 * 8], out[12 * 8], expected[12 * 8];
    /* Bytes 1 to 32 are all distinct, so a cell that lands in the wrong place or is split shows up
       in the byte comparison. */
    for (int i = 0; i < 4 * 8; ++i) source[i] = (unsigned char)(i + 1);
    /* RowSpread of 4 cells into 3 rows: each row the 4 cells. */
    __vorn_tensor_row_spread(esize, source, out, 3, 4);
    for (int r = 0; r < 3; ++r) memcpy(expected + r * 4 * esize, source, (size_t)(4 * esize));
    CHECK_BYTES(out, expected, (size_t)(12 * esize));
    /* ColumnSpread of 4 cells into 3 columns: cell (r, c) is source cell r. */
    __vorn_tensor_column_spread(esize, source, out, 4, 3);
    /* The target is row-major with 3 columns. With esize 2, cell (1, 2) is cell 1 * 3 + 2 = 5, so
       bytes 10 and 11 receive source bytes 2 and 3. */
    for (int r = 0; r < 4; ++r)
      for (int c = 0; c < 3; ++c) memcpy(expected + (r * 3 + c) * esize, source + r * esize, (size_t)esize);
    CHECK_BYTES(out, expected, (size_t)(12 * esize));
  }
  /* A zero or negative extent writes nothing, even through null pointers. */
  static const int64_t empty[][2] = {{0, 4}, {3, 0}, {-1, 4}, {4, -5}, {INT64_MIN, INT64_MIN}};
  /* The last pair has a positive mathematical product of 2^126, so the sign of each extent has to
     be looked at before the two are multiplied. */
  for (size_t i = 0; i < sizeof empty / sizeof empty[0]; ++i) {
    __vorn_tensor_row_spread(8, NULL, NULL, empty[i][0], empty[i][1]);
    __vorn_tensor_column_spread(8, NULL, NULL, empty[i][0], empty[i][1]);
  }
}

/* The documented fold: blocks of 128 folded in order, then adjacent pairs level by level. */
static float reference_fold(const float *cells, int64_t count) {
  /* Room for 64 blocks, or 8192 cells. The longest input here, 1100 cells, needs 9. */
  float sums[64];
  int64_t blocks = 0;
  for (int64_t start = 0; start < count; start += 128, ++blocks) {
    /* The block starts from its first cell rather than from 0, and the inner loop stops at 128
       cells or at the end of the input. For 1100 cells the ninth block holds the last 76. */
    float block = cells[start];
    for (int64_t j = start + 1; j < count && j < start + 128; ++j) block += cells[j];
    sums[blocks] = block;
  }
  /* Each pass halves the number of sums, rounding up: 9 blocks become 5, then 3, 2 and 1. */
  while (blocks > 1) {
    int64_t next = 0;
    /* Folding in place works because next is i / 2 and so never passes i: a slot is overwritten
       only once its old value has been read. */
    for (int64_t i = 0; i + 1 < blocks; i += 2) sums[next++] = sums[i] + sums[i + 1];
    /* An odd last sum moves up a level unchanged. Adding it to its neighbour instead would change
       the order and with it the rounding. */
    if (blocks % 2) sums[next++] = sums[blocks - 1];
    blocks = next;
  }
  /* With no cells no block was written, so sums[0] is not read. */
  return blocks ? sums[0] : 0.0f;
}

static void check_axis_sums(void) {
  /* [2, 3] = 1 2 3 / 4 5 6 in every element type and form. */
  static const double matrix[] = {1, 2, 3, 4, 5, 6};
  /* The input is outer * extent * inner cells and the middle extent is summed away, leaving outer
     * inner results. For {1, 2, 3} result j is cell j plus cell 3 + j, so the first is 1 + 4 = 5;
     for {2, 3, 1} it is 1 + 2 + 3 = 6. */
  static const struct {
    int64_t outer, extent, inner, cells;
    double expected[3];
  } forms[] = {
      {1, 6, 1, 1, {21}},        /* whole */
      {1, 2, 3, 3, {5, 7, 9}},   /* axis 0 */
      {2, 3, 1, 2, {6, 15}},     /* axis 1 */
      {2, 0, 3, 6, {0, 0, 0}},   /* an empty extent sums to 0 */
  };
  for (int64_t code = 0; code < 4; ++code)
    for (size_t f = 0; f < sizeof forms / sizeof forms[0]; ++f)
      for (int checked = 0; checked < 2; ++checked) {
        /* Sized for 6 float64 or int64 cells, which also holds the 6 zeros that the empty form
           writes. */
        unsigned char in[6 * 8], out[6 * 8];
        fill(code, in, matrix, 6);
        if (checked)
          __vorn_tensor_axis_sum_checked(code, in, out, forms[f].outer, forms[f].extent, forms[f].inner, SITE);
        else
          __vorn_tensor_axis_sum(code, in, out, forms[f].outer, forms[f].extent, forms[f].inner);
        /* The table stores at most 3 expected values, so of the 6 results of the empty form the
           first 3 are compared. */
        CHECK_CELLS(code, out, forms[f].expected, forms[f].cells > 3 ? 3 : forms[f].cells);
      }

  /* The fold order shows in float32 rounding: every length around the block edges gives the
     reference's bits, plain and checked, also along an inner stride of 2. */
  static float cells[1100], strided[2200];
  /* 16777216 is 2^24, where neighbouring float32 values are 2 apart. Adding 1.25 there rounds to
     2^24 + 2, so the small cells lose different amounts depending on the order in which they are
     added. */
  for (int i = 0; i < 1100; ++i) cells[i] = (i % 3 == 0) ? 16777216.0f : (float)(i % 7) + 0.25f;
  /* Both interleaved lanes carry the same cells, so a sum with inner 2 must give the same bits
     twice. */
  for (int i = 0; i < 1100; ++i) strided[2 * i] = strided[2 * i + 1] = cells[i];
  /* 127, 128 and 129 lie around the first block edge. 385 is three blocks plus a single cell, 640
     is five full blocks and so leaves an odd sum to carry, and 1100 ends in a partial block. */
  static const int64_t lengths[] = {1, 127, 128, 129, 256, 385, 640, 1100};
  for (size_t l = 0; l < sizeof lengths / sizeof lengths[0]; ++l) {
    float expected = reference_fold(cells, lengths[l]), plain, checked, pair[2];
    __vorn_tensor_axis_sum(2, cells, &plain, 1, lengths[l], 1);
    __vorn_tensor_axis_sum_checked(2, cells, &checked, 1, lengths[l], 1, SITE);
    __vorn_tensor_axis_sum(2, strided, pair, 1, lengths[l], 2);
    /* memcmp asks for identical bits, so a different fold order cannot hide within a tolerance. */
    CHECK(memcmp(&plain, &expected, sizeof plain) == 0);
    CHECK(memcmp(&checked, &expected, sizeof checked) == 0);
    CHECK(memcmp(&pair[0], &expected, sizeof plain) == 0 && memcmp(&pair[1], &expected, sizeof plain) == 0);
  }

  /* Plain integer sums wrap. */
  int32_t wide32[] = {INT32_MAX, INT32_MAX}, sum32;
  __vorn_tensor_axis_sum(0, wide32, &sum32, 1, 2, 1);
  /* 2 * (2^31 - 1) is 2^32 - 2, which is -2 modulo 2^32. */
  CHECK_EQ_I64(sum32, -2);
  int64_t wide64[] = {INT64_MAX, 1}, sum64;
  __vorn_tensor_axis_sum(1, wide64, &sum64, 1, 2, 1);
  CHECK(sum64 == INT64_MIN);
}

/* The parameter is there to fit CHECK_FAILS_WITH, which main hands this function with NULL. The
   two cells sum to 2^32 - 2, above the int32 range, and SITE makes the report end in
   grid.vorn:3:9. */
static void sum_i32_overflow(const void *unused) {
  (void)unused;
  int32_t cells[] = {INT32_MAX, INT32_MAX}, sum;
  __vorn_tensor_axis_sum_checked(0, cells, &sum, 1, 2, 1, SITE);
}

/* INT64_MIN + -1 is one below the range. The report names the same failure as for sums that are
   too high, here without a position. */
static void sum_i64_underflow(const void *unused) {
  (void)unused;
  int64_t cells[] = {INT64_MIN, -1}, sum;
  __vorn_tensor_axis_sum_checked(1, cells, &sum, 1, 2, 1, -1, NULL);
}

/* Both cells are finite, but 2e308 is above the largest double of about 1.8e308, so the infinity
   arises in the sum itself. */
static void sum_f64_overflow(const void *unused) {
  (void)unused;
  double cells[] = {1e308, 1e308}, sum;
  __vorn_tensor_axis_sum_checked(3, cells, &sum, 1, 2, 1, SITE);
}

/* The NaN is already in the input and sits in the middle, so it must be noticed beyond the first
   cell. It is expected to be reported as invalid, not as overflow. */
static void sum_f32_invalid(const void *unused) {
  (void)unused;
  float cells[] = {1.0f, NAN, 2.0f}, sum;
  __vorn_tensor_axis_sum_checked(2, cells, &sum, 1, 3, 1, -1, NULL);
}

/* The cell count is 2^64, which wraps to 0 in 64 bits. A count taken without an overflow check
   would look like an empty block and would not fail. */
static void sum_too_large(const void *unused) {
  (void)unused;
  int64_t sum;
  __vorn_tensor_axis_sum(1, NULL, &sum, INT64_C(1) << 32, INT64_C(1) << 32, 1);
}

/* 2^62 cells still fit an int64; only the multiplication by 8 bytes per cell, giving 2^65, goes
   out of range. The size in bytes must therefore be checked as well as the count. */
static void spread_too_large(const void *unused) {
  (void)unused;
  __vorn_tensor_row_spread(8, NULL, NULL, INT64_C(1) << 31, INT64_C(1) << 31);
}

static void check_widening_products(void) {
  /* [2, 3] by [3, 2] with negative entries, as a matrix and (first column) as a vector. */
  int8_t a[] = {-1, 2, -3, 4, -128, 6}, b[] = {7, -8, -9, 10, 11, 127};
  /* Row by column: -58, -353, 1246 and -550. The -128 in a also shows that the lowest int8 is
     widened with its sign before multiplying. */
  int32_t product[4], expected[] = {-1 * 7 + 2 * -9 + -3 * 11, -1 * -8 + 2 * 10 + -3 * 127,
                                    4 * 7 + -128 * -9 + 6 * 11, 4 * -8 + -128 * 10 + 6 * 127};
  __vorn_tensor_product_i8(a, b, product, 2, 3, 2);
  CHECK(memcmp(product, expected, sizeof expected) == 0);
  /* Cleared so that the checked kernel cannot pass on the results the plain one left behind. */
  memset(product, 0, sizeof product);
  __vorn_tensor_product_i8_checked(a, b, product, 2, 3, 2, SITE);
  CHECK(memcmp(product, expected, sizeof expected) == 0);
  /* This is the first column of b, so the two results must be expected[0] and expected[2], the
     first column of the full product. */
  int8_t column[] = {7, -9, 11};
  int32_t vector[2];
  __vorn_tensor_product_i8(a, column, vector, 2, 3, 1);
  CHECK(vector[0] == expected[0] && vector[1] == expected[2]);

  /* uint8 cells are read unsigned: 255 * 255 + 1 * 2. */
  uint8_t ua[] = {255, 1}, ub[] = {255, 2};
  int32_t u;
  __vorn_tensor_product_u8(ua, ub, &u, 1, 2, 1);
  /* 65025 + 2 = 65027. Read as signed bytes, 255 would be -1 and the result 1 + 2 = 3. */
  CHECK_EQ_I64(u, 65027);
  __vorn_tensor_product_u8_checked(ua, ub, &u, 1, 2, 1, SITE);
  CHECK_EQ_I64(u, 65027);
}

/* Rows wider than the kernels' runs of lanes, with a ragged tail: every form against a cell-by-cell
   walk over the same int8 and uint8 cells. */
static void check_wide_widening_products(void) {
  /* 37 is odd, so a run of 2, 4, 8, 16 or 32 lanes always leaves columns over; after one run of 32
     there are 5. */
  enum { m = 3, k = 5, n = 37 };
  int8_t a[m * k], b[k * n];
  uint8_t ua[m * k], ub[k * n];
  /* The remainder is shifted by -128 for int8, so both types get values from their whole range: i
     = 0 gives -128, and i = 7 gives 259 % 256 - 128 = -125. */
  for (int i = 0; i < m * k; ++i) a[i] = (int8_t)(i * 37 % 256 - 128), ua[i] = (uint8_t)(i * 53 % 256);
  for (int i = 0; i < k * n; ++i) b[i] = (int8_t)(i * 91 % 256 - 128), ub[i] = (uint8_t)(i * 29 % 256);
  int32_t expected[m * n], uexpected[m * n], product[m * n];
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < n; ++j) {
      int32_t sum = 0, usum = 0;
      /* The bytes are promoted to int before they are multiplied. Five products of at most 65025
         stay far below 2^31, so this reference cannot overflow. */
      for (int p = 0; p < k; ++p) sum += a[i * k + p] * b[p * n + j], usum += ua[i * k + p] * ub[p * n + j];
      expected[i * n + j] = sum, uexpected[i * n + j] = usum;
    }
  __vorn_tensor_product_i8(a, b, product, m, k, n);
  CHECK_BYTES(product, expected, sizeof expected);
  __vorn_tensor_product_i8_checked(a, b, product, m, k, n, SITE);
  CHECK_BYTES(product, expected, sizeof expected);
  __vorn_tensor_product_u8(ua, ub, product, m, k, n);
  CHECK_BYTES(product, uexpected, sizeof uexpected);
  __vorn_tensor_product_u8_checked(ua, ub, product, m, k, n, SITE);
  CHECK_BYTES(product, uexpected, sizeof uexpected);
}

/* 33,026 products of 255 * 255 pass 2^31 - 1; the plain form wraps. */
enum { long_inner = 33026 };
/* Shared by the wrapping and the failing test. Each fills it with 255 itself, so neither depends
   on the other having run. 33,026 is the smallest count that overflows: 33,025 products give
   2,147,450,625, still below 2^31 - 1. */
static uint8_t long_row[long_inner];

static void check_widening_wrap(void) {
  memset(long_row, 255, sizeof long_row);
  int32_t r;
  __vorn_tensor_product_u8(long_row, long_row, &r, 1, long_inner, 1);
  /* The expected value is computed in 64 bits and then cut to its low 32: 2,147,515,650 becomes
     -2,147,451,646. */
  CHECK_EQ_I64(r, (int32_t)(uint32_t)((uint64_t)65025 * long_inner));
}

static void widening_overflow(const void *unused) {
  (void)unused;
  memset(long_row, 255, sizeof long_row);
  int32_t r;
  __vorn_tensor_product_u8_checked(long_row, long_row, &r, 1, long_inner, 1, SITE);
}

/* Each product is -128 * 127 = -16256, about a quarter of 255 * 255 in size. Four times long_inner
   would end at -2,147,482,624, still within int32; five times reaches -2,684,353,280. The arrays
   are static because of their size, which keeps them off the stack. */
static void widening_negative_overflow(const void *unused) {
  (void)unused;
  static int8_t left[long_inner * 5], right[long_inner * 5];
  memset(left, -128, sizeof left);
  memset(right, 127, sizeof right);
  int32_t r;
  __vorn_tensor_product_i8_checked(left, right, &r, 1, (int64_t)sizeof left, 1, -1, NULL);
}

static void check_conv2d(void) {
  static const double ramp[] = {1, 2, 3, 4, 5, 6, 7, 8, 9}, ones[] = {1, 1, 1, 1};
  /* An output side is (3 + 2 * padding - 2) / stride + 1, rounded down before adding 1. Stride 2
     with padding 1 gives 2 x 2: the first window covers only cell 1, the next 2 + 3 = 5, then 4 +
     7 = 11 and 5 + 6 + 8 + 9 = 28. */
  static const struct {
    int64_t stride, padding, cells;
    double expected[4];
  } cases[] = {
      {1, 0, 4, {12, 16, 24, 28}},
      {2, 1, 4, {1, 5, 11, 28}}, /* padded positions contribute nothing */
      {2, 0, 1, {12}},
  };
  /* Only the two floating codes are run through the image kernels. */
  for (int64_t code = 2; code < 4; ++code)
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
      unsigned char x[9 * 8], w[4 * 8], out[5 * 8];
      fill(code, x, ramp, 9);
      fill(code, w, ones, 4);
      double sentinel = -99;
      /* The sentinel sits just past the last result, which is why out has 5 cells for at most 4
         results. It must survive the call. */
      cell_set(code, out, cases[c].cells, sentinel);
      /* In order: batches, input channels, image height and width, output channels, kernel height
         and width, stride, padding. */
      int64_t facts[] = {1, 1, 3, 3, 1, 2, 2, cases[c].stride, cases[c].padding};
      __vorn_tensor_conv2d(code, x, w, out, facts);
      CHECK_CELLS(code, out, cases[c].expected, cases[c].cells);
      CHECK(cell_get(code, out, cases[c].cells) == sentinel);
    }
  /* Two input channels and two output channels: the stack is [Cout, Cin, kh, kw]. */
  double x[] = {1, 2, 3, 4, 10, 20, 30, 40}, w[] = {1, 0, 0, 0, 0, 0, 0, 1, /* co 0 */ 0, 1, 0, 0, 1, 0, 0, 0};
  /* Output 0 takes cell 1 of the first channel and 40 of the second; output 1 takes 2 and 10.
     Reading the stack with its two channel axes swapped would give 21 and 14 instead of 41 and 12. */
  double out[2];
  int64_t facts[] = {1, 2, 2, 2, 2, 2, 2, 1, 0};
  __vorn_tensor_conv2d(3, x, w, out, facts);
  CHECK(out[0] == 1 + 40 && out[1] == 2 + 10);
}

static void check_pools(void) {
  double ramp[25];
  for (int i = 0; i < 25; ++i) ramp[i] = i + 1;
  /* There are (size / k) squared results, rounded down per side. For size 5 and k 2 the first
     window is 1, 2, 6, 7, with maximum 7 and mean 4. A window larger than the image gives no
     results. */
  static const struct {
    int64_t size, k, cells;
    double max[4], mean[4];
  } cases[] = {
      {4, 2, 4, {6, 8, 14, 16}, {3.5, 5.5, 11.5, 13.5}},
      {5, 2, 4, {7, 9, 17, 19}, {4, 6, 14, 16}}, /* the last row and column are dropped */
      {4, 4, 1, {16}, {8.5}},
      {3, 4, 0, {0}, {0}},
  };
  for (int64_t code = 2; code < 4; ++code)
    for (size_t c = 0; c < sizeof cases / sizeof cases[0]; ++c) {
      unsigned char x[25 * 8], out[5 * 8];
      fill(code, x, ramp, cases[c].size * cases[c].size);
      int64_t facts[] = {1, 1, cases[c].size, cases[c].size, cases[c].k};
      /* Set once and checked after both pools. In the case without results it lies in cell 0, so
         it shows that nothing at all was written. */
      cell_set(code, out, cases[c].cells, -99);
      __vorn_tensor_maxpool(code, x, out, facts);
      CHECK_CELLS(code, out, cases[c].max, cases[c].cells);
      __vorn_tensor_avgpool(code, x, out, facts);
      CHECK_CELLS(code, out, cases[c].mean, cases[c].cells);
      CHECK(cell_get(code, out, cases[c].cells) == -99);
    }
  /* A NaN anywhere in a window gives NaN, first cell or later; other windows keep their maximum. */
  for (int position = 0; position < 4; ++position) {
    /* A 2 x 4 image with two windows: 1, 2, 3, 4 on the left and four 9s on the right. */
    float x[8] = {1, 2, 9, 9, 3, 4, 9, 9}, out[2];
    /* Walks the left window: position 3 is row 1, column 1, index 5. Comparisons with NaN are
       false, so a maximum built on > alone would miss a NaN that comes after the first cell. */
    x[(position / 2) * 4 + position % 2] = NAN;
    int64_t facts[] = {1, 1, 2, 4, 2};
    __vorn_tensor_maxpool(2, x, out, facts);
    CHECK(isnan(out[0]) && out[1] == 9);
  }
}

static void check_channels(void) {
  /* [2, 2, 1, 2]: batch 0 has channel 0 = 1 2, channel 1 = 10 20; batch 1 has 3 4 and 30 40. */
  static const double image[] = {1, 2, 10, 20, 3, 4, 30, 40};
  /* Statistics run over all batches and positions of a channel. Channel 0 has 1, 2, 3, 4: mean 2.5
     and variance (2.25 + 0.25 + 0.25 + 2.25) / 4 = 1.25, divided by the count and not by the count
     less one. */
  static const double mean[] = {2.5, 25}, variance[] = {1.25, 125};
  static const double s[] = {2, -1}, t[] = {0.5, 100};
  /* Each cell is x * s + t with the values of its channel: 1 * 2 + 0.5 = 2.5 and 10 * -1 + 100 =
     90. */
  static const double scaled[] = {2.5, 4.5, 90, 80, 6.5, 8.5, 70, 60};
  int64_t facts[] = {2, 2, 1, 2};
  for (int64_t code = 2; code < 4; ++code) {
    unsigned char x[8 * 8], out[8 * 8], sv[2 * 8], tv[2 * 8], gain[2 * 8], bias[2 * 8];
    fill(code, x, image, 8);
    __vorn_tensor_channel_mean(code, x, out, facts);
    CHECK_CELLS(code, out, mean, 2);
    __vorn_tensor_channel_variance(code, x, out, facts);
    CHECK_CELLS(code, out, variance, 2);
    fill(code, sv, s, 2);
    fill(code, tv, t, 2);
    __vorn_tensor_channel_scale(code, x, sv, tv, out, facts);
    CHECK_CELLS(code, out, scaled, 8);
    /* Standardized over each channel with the biased variance, then gain and bias. */
    fill(code, gain, s, 2);
    fill(code, bias, t, 2);
    __vorn_tensor_batchnorm(code, x, gain, bias, out, facts);
    for (int i = 0; i < 8; ++i) {
      /* Two cells per channel and two channels per batch: i = 6 gives 3 % 2, channel 1. */
      int c = (i / 2) % 2;
      /* The formula leaves out the kernel's epsilon, so the results agree only within a relative
         tolerance, which is wider for float32. */
      double expected = (image[i] - mean[c]) / sqrt(variance[c]) * s[c] + t[c];
      double tolerance = code == 3 ? 1e-4 : 1e-3;
      CHECK(fabs(cell_get(code, out, i) - expected) <= tolerance * fabs(expected));
    }
    /* A constant channel has variance 0: the epsilon keeps it finite, giving the bias. */
    static const double flat[] = {5, 5, 1, 3, 5, 5, 1, 3};
    fill(code, x, flat, 8);
    __vorn_tensor_batchnorm(code, x, gain, bias, out, facts);
    /* Every deviation in channel 0 is 0, so gain adds nothing and the result is exactly the bias.
       Cell 5 checks the same channel in batch 1. */
    CHECK(cell_get(code, out, 0) == 0.5 && cell_get(code, out, 5) == 0.5);
  }
  /* A channel with no samples writes nothing. */
  int64_t empty[] = {0, 2, 1, 2};
  /* With 0 batches a mean would be 0 / 0. The cells must keep -99, and the null inputs must not be
     read. */
  double out[2] = {-99, -99};
  __vorn_tensor_channel_mean(3, NULL, out, empty);
  __vorn_tensor_batchnorm(3, NULL, NULL, NULL, out, empty);
  CHECK(out[0] == -99 && out[1] == -99);
}

/* The image has 2^61 cells, which fit an int64, but at 8 bytes each they take 2^64 bytes, which
   wraps to 0. The other extents are small, so the image is what goes over the limit. */
static void image_too_large(const void *unused) {
  (void)unused;
  int64_t facts[] = {INT64_C(1) << 20, INT64_C(1) << 20, INT64_C(1) << 20, 2, 1, 1, 1, 1, 0};
  __vorn_tensor_conv2d(3, NULL, NULL, NULL, facts);
}

int main(void) {
  /* Both addresses must be in place before the first call that passes SITE, which comes in
     check_axis_sums. */
  site_map[0] = (uint64_t)(uintptr_t) "grid.vorn";
  site_map[2] = (uint64_t)(uintptr_t)site_entries;
  check_spreads();
  check_axis_sums();
  check_widening_products();
  check_wide_widening_products();
  check_widening_wrap();
  check_conv2d();
  check_pools();
  check_channels();
  /* The expected text shows which argument pair was passed: functions using SITE end in the
     position, and those passing -1, NULL stop after the failure name. The size failures come from
     plain kernels, which take no position. */
  CHECK_FAILS_WITH(sum_i32_overflow, NULL, "runtime failure: signed_arithmetic_overflow at grid.vorn:3:9\n");
  CHECK_FAILS_WITH(sum_i64_underflow, NULL, "runtime failure: signed_arithmetic_overflow\n");
  CHECK_FAILS_WITH(sum_f64_overflow, NULL, "runtime failure: floating_arithmetic_overflow at grid.vorn:3:9\n");
  CHECK_FAILS_WITH(sum_f32_invalid, NULL, "runtime failure: floating_arithmetic_invalid\n");
  CHECK_FAILS_WITH(widening_overflow, NULL, "runtime failure: signed_arithmetic_overflow at grid.vorn:3:9\n");
  CHECK_FAILS_WITH(widening_negative_overflow, NULL, "runtime failure: signed_arithmetic_overflow\n");
  CHECK_FAILS_WITH(sum_too_large, NULL, "runtime failure: allocation_failure\n");
  CHECK_FAILS_WITH(spread_too_large, NULL, "runtime failure: allocation_failure\n");
  CHECK_FAILS_WITH(image_too_large, NULL, "runtime failure: allocation_failure\n");
  /* Mismatches are only counted while the checks run, so one run reports them all before the exit
     status turns to 1. */
  if (floor_test_failures != 0) {
    fprintf(stderr, "%d checks failed\n", floor_test_failures);
    return 1;
  }
  return 0;
}
