/* The host tensor kernels: elementwise arithmetic, products, dot products, transposes, gathers
   and reshapes over dense row-major cells, in a plain form and a checked form. The checked forms
   stop at the first failing cell in index order; the integer forms wrap (plain) or check each
   step of the accumulation in the element type (checked), without undefined behaviour. */
#include <math.h>
#include <string.h>

#include "vorn_runtime.h"

/* Computes dense row-major tensors of 32- and 64-bit integers and floats, and moves their cells by
   transpose, gather and reshape. The exported arithmetic entry points are thin: each picks a site,
   either the shared plain one or one built on the stack from the caller's position, and passes it
   with an element code to the elementwise pass or the batched product. A dot product is a product
   with one row and one column. The site's flag decides whether an overflow or a non-finite cell is
   reported or simply kept. Moving cells needs only their size in bytes, and a gather relies on its
   row ids having been checked beforehand by the separate guard. */
enum { CODE_I32 = 0, CODE_I64 = 1, CODE_F32 = 2, CODE_F64 = 3 };

/* The position of a checked call; absent for the plain forms, which never fail. */
typedef struct {
  /* When 0, the checked steps still run in the elementwise pass but let the wrapped or non-finite
     value through. */
  int checked;
  int64_t source_reference;
  const uint64_t *map;
} site;

/* The reference of -1 and the null map are never reported, since fail is reached only after the
   checked flag has been tested. */
static const site plain_site = {0, -1, NULL};

/* Control must not come back from the report: the callers have no recovery path and would
   otherwise go on to store the failing cell. */
static _Noreturn void fail(const site *at, int32_t reason) {
  __vorn_runtime_failure_report(reason, at->source_reference, at->map);
}

/* Wrapping integer steps: the arithmetic is done on the unsigned type of the same width. */
static int32_t add32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a + (uint32_t)b); }
/* Wraps at the low end too: INT32_MIN minus 1 gives INT32_MAX, and 0 minus INT32_MIN gives
   INT32_MIN again, which is what plain negation returns. */
static int32_t sub32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a - (uint32_t)b); }
/* Keeps the low 32 bits of the exact product, so 65536 times 65536 gives 0. */
static int32_t mul32(int32_t a, int32_t b) { return (int32_t)((uint32_t)a * (uint32_t)b); }
static int64_t add64(int64_t a, int64_t b) { return (int64_t)((uint64_t)a + (uint64_t)b); }
static int64_t sub64(int64_t a, int64_t b) { return (int64_t)((uint64_t)a - (uint64_t)b); }
static int64_t mul64(int64_t a, int64_t b) { return (int64_t)((uint64_t)a * (uint64_t)b); }

/* Checked integer steps: the wrapped value, after a stop when the exact one lies outside. */
#define CHECKED_STEP(name, type, exact, wrapped)                              \
  static type name(const site *at, type a, type b) {                          \
    type r;                                                                   \
    if (exact(a, b, &r) && at->checked) fail(at, VORN_FAILURE_SIGNED_OVERFLOW); \
    return wrapped(a, b);                                                     \
  }
/* The builtin judges overflow against the type of r, which is the element type. For 65536 times
   32768 the exact value is 2147483648, one past INT32_MAX: a checked site stops there, while a
   plain site returns the wrapped INT32_MIN. */
CHECKED_STEP(add32c, int32_t, __builtin_add_overflow, add32)
CHECKED_STEP(sub32c, int32_t, __builtin_sub_overflow, sub32)
CHECKED_STEP(mul32c, int32_t, __builtin_mul_overflow, mul32)
CHECKED_STEP(add64c, int64_t, __builtin_add_overflow, add64)
CHECKED_STEP(sub64c, int64_t, __builtin_sub_overflow, sub64)
CHECKED_STEP(mul64c, int64_t, __builtin_mul_overflow, mul64)

/* A floating cell of a checked kernel: NaN and infinities stop. */
static double finite_or_stop(const site *at, double value) {
  /* Float cells arrive here widened to double, which is exact and keeps NaN and infinity, so one
     function serves both widths. A float sum such as 3e38 + 3e38 has already become infinite in
     its own type by then and is caught, although a double could hold it. */
  if (at->checked) {
    if (isnan(value)) fail(at, VORN_FAILURE_FLOATING_INVALID);
    if (isinf(value)) fail(at, VORN_FAILURE_FLOATING_OVERFLOW);
  }
  return value;
}

/* The loop below handles SCALE in its default branch, so a new operation needs a case of its own
   there or it would silently multiply by the first right-hand cell. */
enum elementwise { ADD, SUBTRACT, NEGATE, SCALE };

/* One elementwise pass; right is the second operand (SCALE: the one-cell scalar), ignored for
   NEGATE. Each cell is read before its result is written, so the result may be an operand. */
#define ELEMENTWISE_LOOP(type, add, sub, mul, neg, store)                              \
  do {                                                                                 \
    const type *x = left;                                                              \
    const type *y = right;                                                             \
    type *r = result;                                                                  \
    for (int64_t i = 0; i < count; ++i) {                                              \
      type a = x[i];                                                                   \
      type v;                                                                          \
      switch (op) {                                                                    \
        case ADD: v = add(a, y[i]); break;                                             \
        case SUBTRACT: v = sub(a, y[i]); break;                                        \
        case NEGATE: v = neg(a); break;                                                \
        default: v = mul(a, y[0]); break;                                              \
      }                                                                                \
      r[i] = store(v);                                                                 \
    }                                                                                  \
  } while (0)

/* The loop macro picks up left, right, result, count and op by name from this function, and the
   step macros pick up at the same way, so renaming a parameter breaks them. Plain and checked
   calls share this one path and differ only in the site. On a checked stop the cells before the
   failing one have already been written to result. */
static void elementwise(const site *at, enum elementwise op, int64_t code, const void *left, const void *right,
                        void *result, int64_t count) {
  if (count <= 0) return;
/* These macros stay defined after the function ends, and product_one uses several of them with its
   own at parameter. */
#define I32_ADD(a, b) add32c(at, a, b)
#define I32_SUB(a, b) sub32c(at, a, b)
#define I32_MUL(a, b) mul32c(at, a, b)
/* Negation is a subtraction from zero so that the one value without a counterpart, the minimum, is
   caught by the same overflow test. */
#define I32_NEG(a) sub32c(at, 0, a)
#define I64_ADD(a, b) add64c(at, a, b)
#define I64_SUB(a, b) sub64c(at, a, b)
#define I64_MUL(a, b) mul64c(at, a, b)
#define I64_NEG(a) sub64c(at, 0, a)
#define F_ADD(a, b) ((a) + (b))
#define F_SUB(a, b) ((a) - (b))
#define F_MUL(a, b) ((a) * (b))
/* Unlike the integer form this is a true sign change: 0 - 0.0 would give +0.0, whereas this gives
   -0.0. */
#define F_NEG(a) (-(a))
#define KEEP(v) (v)
/* The cast back to float loses nothing, because v was a float before it was widened for the test. */
#define F32_STORE(v) ((float)finite_or_stop(at, (v)))
#define F64_STORE(v) (finite_or_stop(at, (v)))
  switch (code) {
    case CODE_I32: ELEMENTWISE_LOOP(int32_t, I32_ADD, I32_SUB, I32_MUL, I32_NEG, KEEP); break;
    case CODE_I64: ELEMENTWISE_LOOP(int64_t, I64_ADD, I64_SUB, I64_MUL, I64_NEG, KEEP); break;
    case CODE_F32: ELEMENTWISE_LOOP(float, F_ADD, F_SUB, F_MUL, F_NEG, F32_STORE); break;
    default: ELEMENTWISE_LOOP(double, F_ADD, F_SUB, F_MUL, F_NEG, F64_STORE); break;
  }
}

/* One product of (rows x inner) by (inner x columns), accumulated k = 0, 1, ... in the element
   type; a checked floating product checks each result cell. */
#define PRODUCT_LOOP(type, add, mul, store)                                                       \
  do {                                                                                            \
    const type *x = left;                                                                         \
    const type *y = right;                                                                        \
    type *r = result;                                                                             \
    for (int64_t i = 0; i < rows; ++i) {                                                          \
      for (int64_t j = 0; j < columns; ++j) {                                                     \
        type sum = 0;                                                                             \
        for (int64_t k = 0; k < inner; ++k) sum = add(sum, mul(x[i * inner + k], y[k * columns + j])); \
        r[i * columns + j] = store(sum);                                                          \
      }                                                                                           \
    }                                                                                             \
  } while (0)

/* The plain form walks k outside j, so the inner loop runs along rows of both the right operand
   and the result; every cell still sums its products k = 0, 1, ... in order, starting from 0, so
   its value is the same operation for operation. */
#define PRODUCT_ROWS_LOOP(type, add, mul)                                                    \
  do {                                                                                       \
    const type *x = left;                                                                    \
    const type *y = right;                                                                   \
    for (int64_t i = 0; i < rows; ++i) {                                                     \
      type *row = (type *)result + i * columns;                                              \
      for (int64_t j = 0; j < columns; ++j) row[j] = 0;                                      \
      for (int64_t k = 0; k < inner; ++k) {                                                  \
        const type a = x[i * inner + k];                                                     \
        const type *from = y + k * columns;                                                  \
        for (int64_t j = 0; j < columns; ++j) row[j] = add(row[j], mul(a, from[j]));         \
      }                                                                                      \
    }                                                                                        \
  } while (0)

/* The result must not overlap either operand: cells of it are written while later cells still have
   to read the same rows and columns of the operands. */
static void product_one(const site *at, int64_t code, const void *left, const void *right, void *result, int64_t rows,
                        int64_t inner, int64_t columns) {
  /* The row-wise loop advances a whole row of cells together, so it would meet failures in a
     different order. The checked form therefore finishes one cell before starting the next, which
     makes the first failing cell in index order the one that stops. */
  if (!at->checked) {
    switch (code) {
      case CODE_I32: PRODUCT_ROWS_LOOP(int32_t, add32, mul32); break;
      case CODE_I64: PRODUCT_ROWS_LOOP(int64_t, add64, mul64); break;
      case CODE_F32: PRODUCT_ROWS_LOOP(float, F_ADD, F_MUL); break;
      default: PRODUCT_ROWS_LOOP(double, F_ADD, F_MUL); break;
    }
    return;
  }
  switch (code) {
    /* Each multiplication and each partial sum is tested, so a cell can stop although its final
       value would fit: products INT32_MAX, 1 and -1 sum to INT32_MAX, but the second addition
       already overflows. */
    case CODE_I32: PRODUCT_LOOP(int32_t, I32_ADD, I32_MUL, KEEP); break;
    case CODE_I64: PRODUCT_LOOP(int64_t, I64_ADD, I64_MUL, KEEP); break;
    /* Only the finished sum is tested. That is enough, since an infinite or NaN partial sum can
       never become finite again. The reason reported is that of the final value: partial results
       of opposite infinities end as NaN and are reported as invalid, not as overflow. */
    case CODE_F32: PRODUCT_LOOP(float, F_ADD, F_MUL, F32_STORE); break;
    default: PRODUCT_LOOP(double, F_ADD, F_MUL, F64_STORE); break;
  }
}

/* batch products laid one after another. */
static void product(const site *at, int64_t code, const void *left, const void *right, void *result, int64_t batch,
                    int64_t rows, int64_t inner, int64_t columns) {
  /* With any of these at zero there are no result cells, so nothing is written. */
  if (batch <= 0 || rows <= 0 || columns <= 0) return;
  /* An empty inner dimension still leaves rows times columns cells to fill, each with 0, so it
     does not return early. Clamping a negative value also keeps the operand strides below from
     running backwards. */
  if (inner < 0) inner = 0;
  /* Any code other than the two 4-byte ones counts as 8 bytes, matching the default branch of
     product_one, which treats unknown codes as double. */
  const size_t size = code == CODE_I32 || code == CODE_F32 ? 4 : 8;
  const unsigned char *x = left, *y = right;
  unsigned char *r = result;
  for (int64_t b = 0; b < batch; ++b) {
    product_one(at, code, x, y, r, rows, inner, columns);
    /* Strides are in bytes. For rows 2, inner 3, columns 4 and 4-byte cells, left moves on by 24
       bytes, right by 48 and result by 32. */
    x += (size_t)(rows * inner) * size;
    y += (size_t)(inner * columns) * size;
    r += (size_t)(rows * columns) * size;
  }
}

/* Treats left as a 1 by count row and right as a count by 1 column, so cell k of each is paired
   and exactly one result cell is written, even when count is zero or negative. */
static void dot(const site *at, int64_t code, const void *left, const void *right, void *result, int64_t count) {
  /* An empty product is 0, written as the cell's own zero. */
  product(at, code, left, right, result, 1, 1, count, 1);
}

void __vorn_tensor_product_f32(const float *left, const float *right, float *result, int64_t rows, int64_t inner,
                               int64_t columns) {
  product(&plain_site, CODE_F32, left, right, result, 1, rows, inner, columns);
}
void __vorn_tensor_product_f64(const double *left, const double *right, double *result, int64_t rows,
                               int64_t inner, int64_t columns) {
  product(&plain_site, CODE_F64, left, right, result, 1, rows, inner, columns);
}
void __vorn_tensor_product_i32(const int32_t *left, const int32_t *right, int32_t *result, int64_t rows,
                               int64_t inner, int64_t columns) {
  product(&plain_site, CODE_I32, left, right, result, 1, rows, inner, columns);
}
void __vorn_tensor_product_i64(const int64_t *left, const int64_t *right, int64_t *result, int64_t rows,
                               int64_t inner, int64_t columns) {
  product(&plain_site, CODE_I64, left, right, result, 1, rows, inner, columns);
}
void __vorn_tensor_add(int64_t code, const void *left, const void *right, void *result, int64_t count) {
  elementwise(&plain_site, ADD, code, left, right, result, count);
}
void __vorn_tensor_subtract(int64_t code, const void *left, const void *right, void *result, int64_t count) {
  elementwise(&plain_site, SUBTRACT, code, left, right, result, count);
}
/* The null right operand is never read, because the NEGATE case uses only the left cell. */
void __vorn_tensor_negate(int64_t code, const void *operand, void *result, int64_t count) {
  elementwise(&plain_site, NEGATE, code, operand, NULL, result, count);
}
/* The scalar is a pointer to one cell of the same element type as the tensor, not a value. */
void __vorn_tensor_scale(int64_t code, const void *tensor, const void *scalar, void *result, int64_t count) {
  elementwise(&plain_site, SCALE, code, tensor, scalar, result, count);
}
void __vorn_tensor_dot(int64_t code, const void *left, const void *right, void *result, int64_t count) {
  dot(&plain_site, code, left, right, result, count);
}

/* The site lives on this call's stack, which suffices because nothing keeps the pointer beyond the
   call. VORN_AT supplies the source_reference and map parameters used here. */
void __vorn_tensor_add_checked(int64_t code, const void *left, const void *right, void *result, int64_t count,
                               VORN_AT) {
  const site at = {1, source_reference, map};
  elementwise(&at, ADD, code, left, right, result, count);
}
void __vorn_tensor_subtract_checked(int64_t code, const void *left, const void *right, void *result,
                                    int64_t count, VORN_AT) {
  const site at = {1, source_reference, map};
  elementwise(&at, SUBTRACT, code, left, right, result, count);
}
void __vorn_tensor_negate_checked(int64_t code, const void *operand, void *result, int64_t count, VORN_AT) {
  const site at = {1, source_reference, map};
  elementwise(&at, NEGATE, code, operand, NULL, result, count);
}
void __vorn_tensor_scale_checked(int64_t code, const void *tensor, const void *scalar, void *result,
                                 int64_t count, VORN_AT) {
  const site at = {1, source_reference, map};
  elementwise(&at, SCALE, code, tensor, scalar, result, count);
}
/* Integer codes stop at the first overflowing multiplication or partial sum, while floating codes
   are tested once, on the final sum. */
void __vorn_tensor_dot_checked(int64_t code, const void *left, const void *right, void *result, int64_t count,
                               VORN_AT) {
  const site at = {1, source_reference, map};
  dot(&at, code, left, right, result, count);
}
void __vorn_tensor_product_i32_checked(const int32_t *left, const int32_t *right, int32_t *result, int64_t rows,
                                       int64_t inner, int64_t columns, VORN_AT) {
  const site at = {1, source_reference, map};
  product(&at, CODE_I32, left, right, result, 1, rows, inner, columns);
}
void __vorn_tensor_product_i64_checked(const int64_t *left, const int64_t *right, int64_t *result, int64_t rows,
                                       int64_t inner, int64_t columns, VORN_AT) {
  const site at = {1, source_reference, map};
  product(&at, CODE_I64, left, right, result, 1, rows, inner, columns);
}

/* The shift is done unsigned so that a set top bit is not smeared downwards; the result always
   lies between 0 and 4294967295. */
static int64_t high_half(int64_t word) { return (int64_t)((uint64_t)word >> 32); }
static int64_t low_half(int64_t word) { return (int64_t)((uint64_t)word & 0xffffffffu); }

/* Four sizes travel in two words: rows_word holds batch above rows, and columns_word holds inner
   above columns. A rows_word of 0x0000000200000003 means 2 batches of 3 rows. The unpacked sizes
   are never negative, but zeros are possible and are handled in product. */
void __vorn_tensor_product_batched(int64_t code, const void *left, const void *right, void *result,
                                   int64_t rows_word, int64_t columns_word) {
  product(&plain_site, code, left, right, result, high_half(rows_word), low_half(rows_word),
          high_half(columns_word), low_half(columns_word));
}
/* Batches run in order, so the failure reported belongs to the earliest failing batch. */
void __vorn_tensor_product_batched_checked(int64_t code, const void *left, const void *right, void *result,
                                           int64_t rows_word, int64_t columns_word, VORN_AT) {
  const site at = {1, source_reference, map};
  product(&at, code, left, right, result, high_half(rows_word), low_half(rows_word), high_half(columns_word),
          low_half(columns_word));
}

/* Cells are copied as opaque blocks of esize bytes, so any element type works. The result must not
   overlap the operand, since cells are written to places whose old contents may not have been read
   yet. */
void __vorn_tensor_transpose_batched(int64_t esize, const void *operand, void *result, int64_t batch, int64_t rows,
                                     int64_t columns) {
  if (batch <= 0 || rows <= 0 || columns <= 0 || esize <= 0) return;
  const unsigned char *x = operand;
  unsigned char *r = result;
  const size_t size = (size_t)esize;
  for (int64_t b = 0; b < batch; ++b) {
    for (int64_t i = 0; i < rows; ++i) {
      /* The result has rows cells in each of its rows. With rows 2 and columns 3, the cell at row
         0, column 2 moves from index 2 to index 2 * 2 + 0 = 4. */
      for (int64_t j = 0; j < columns; ++j) memcpy(r + (size_t)(j * rows + i) * size, x + (size_t)(i * columns + j) * size, size);
    }
    /* A matrix and its transpose have the same number of cells, so both pointers advance by the
       same amount. */
    x += (size_t)(rows * columns) * size;
    r += (size_t)(rows * columns) * size;
  }
}

void __vorn_tensor_transpose(int64_t esize, const void *operand, void *result, int64_t rows, int64_t columns) {
  __vorn_tensor_transpose_batched(esize, operand, result, 1, rows, columns);
}

/* Meant to run before the gather, which uses ids as they are. It walks them in order and reports
   the first one outside 0 to rows - 1; with rows 0 every id fails, and with count 0 nothing is
   tested. */
void __vorn_tensor_gather_guard(const int64_t *ids, int64_t count, int64_t rows, VORN_AT) {
  for (int64_t i = 0; i < count; ++i) {
    if (ids[i] < 0 || ids[i] >= rows) __vorn_runtime_failure_report(VORN_FAILURE_INDEX_OUT_OF_RANGE, source_reference, map);
  }
}

/* Copies whole table rows in the order of ids, so a repeated id simply repeats its row. Each id
   must already be known to lie within the table, and the result must not overlap it. */
void __vorn_tensor_gather(int64_t esize, const void *table, const int64_t *ids, void *result, int64_t count,
                          int64_t columns) {
  if (count <= 0 || columns <= 0 || esize <= 0) return;
  const size_t row = (size_t)(columns * esize);
  for (int64_t i = 0; i < count; ++i) {
    /* With 4 columns of 4-byte cells a row is 16 bytes, so id 2 in first place copies table bytes
       32 to 47 to result bytes 0 to 15. */
    memcpy((unsigned char *)result + (size_t)i * row, (const unsigned char *)table + (size_t)ids[i] * row, row);
  }
}

/* Dense row-major cells keep their order when the shape changes, so only the total count matters.
   memmove allows the result to overlap the operand or be the same buffer. */
void __vorn_tensor_reshape(int64_t esize, const void *operand, void *result, int64_t count) {
  if (count <= 0 || esize <= 0) return;
  memmove(result, operand, (size_t)(count * esize));
}
