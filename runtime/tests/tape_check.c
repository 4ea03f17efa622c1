/* The recording tape, called as generated code calls it (with the position words): gradients
   derived by hand, every tensor and verb rule against central finite differences of a C forward
   computation, ids across windows, device and float32 cells, and the misuse stops. */
#include <math.h>

#include "device/vorn_device.h"
#include "tests/floor_test.h"
#include "vorn_runtime.h"

/* A site the failure report can name: token 7 of file 1 is line 3, column 9 of "grad.vorn". */
static const uint64_t site_entries[] = {7, 3, 9, 1};
/* Slots 0 and 2 hold addresses turned into integers, which C does not promise to accept in a
   static initializer, so main fills them before the checks run. */
static uint64_t site_map[5] = {0, 1, 0, 0, 0};
/* Expands to two arguments, the position word and the map. The word carries file 1 in its high
   half and token 7 in its low half, which the report turns into grad.vorn:3:9. */
#define SITE (((int64_t)1 << 32) | 7), site_map

#if defined(VORN_CHECK_FIXED_ARENA)
/* What the compiler's fixed-arena object defines. */
__attribute__((aligned(16))) unsigned char __vorn_arena[16 << 20];
/* The arena is 16 MiB, or 16777216 bytes. record_past_the_arena depends on this size, so a larger
   arena needs a larger tensor there. */
const int64_t __vorn_arena_size = sizeof __vorn_arena;
#endif
/* For calls in the misuse bodies that are expected to succeed. If one of them stopped, its report
   could not carry the position the check asks for, so the wrong stop would not pass. */
#define NO_SITE -1, NULL

/* The element code of float64 cells. The calls below also use 1 for int64 and 2 for float32. */
#define F64 3
/* Packs both sizes into one word: EXTENT(3, 1) is 0x300000001. The shift is done unsigned because
   a row count of 2^31 would overflow a signed word; columns must fit the low 32 bits. */
#define EXTENT(rows, columns) ((int64_t)((uint64_t)(rows) << 32 | (uint64_t)(columns)))

/* The comparison is written as a negated <= so that a NaN on either side counts as a failure. A
   tolerance of 0 asks for equality. */
#define CHECK_NEAR(actual, expected, tolerance)                                                          \
  do {                                                                                                   \
    double near_a = (actual), near_e = (expected);                                                      \
    if (!(fabs(near_a - near_e) <= (tolerance))) {                                                       \
      fprintf(stderr, "%s:%d: FAILED: %s is %.17g, expected %.17g\n", __FILE__, __LINE__, #actual, near_a, \
              near_e);                                                                                   \
      ++floor_test_failures;                                                                             \
    }                                                                                                    \
  } while (0)

/* A scalar operand as generated code registers it: the value in a fresh cell. */
static int64_t operand(int64_t id, double value) { return __vorn_tape_operand(id, &value, SITE); }
/* The caller supplies the result's value along with the operation code; the tape is handed the
   finished forward value. In the scalar checks 1 adds, 2 subtracts, 3 multiplies, 4 divides, and 5
   negates in the unary call. */
static int64_t binary(int64_t code, int64_t a, int64_t b, double value) {
  return __vorn_tape_binary(code, a, b, &value, SITE);
}
static double gradient(int64_t id) {
  /* Starting at -1 separates a call that writes nothing from one that writes a gradient of 0. */
  double g = -1;
  __vorn_tape_gradient(id, &g, SITE);
  return g;
}

static void check_scalar_rules(void) {
  /* y = a * b + a at a = 3, b = 4: dy/da = b + 1, dy/db = a. */
  __vorn_tape_begin(SITE);
  int64_t a = operand(0, 3), b = operand(0, 4);
  /* Ids are positive and rise in the order of recording, which leaves 0 free to mean no node. */
  CHECK(a > 0 && b > a);
  int64_t product = binary(3, a, b, 12);
  /* The value equals the one recorded for a, so the same id comes back and both uses of a add to
     one gradient. */
  int64_t again = operand(a, 3);
  CHECK_EQ_I64(again, a);
  int64_t y = binary(1, product, again, 15);
  __vorn_tape_end(SITE);
  CHECK_NEAR(gradient(a), 0.0, 0); /* before any walk */
  __vorn_tape_backward(y, SITE);
  /* The product contributes b = 4 and the sum contributes 1, giving 5. */
  CHECK_NEAR(gradient(a), 5.0, 0);
  CHECK_NEAR(gradient(b), 3.0, 0);
  CHECK_NEAR(gradient(y), 1.0, 0);
  /* Asking for the gradient of id 0 is allowed and gives 0; it is not a misuse stop. */
  CHECK_NEAR(gradient(0), 0.0, 0);
  /* A second walk clears first; a seed naming no node changes nothing. */
  __vorn_tape_backward(product, SITE);
  /* From the product alone da is b = 4; without the clearing it would be 5 + 4 = 9. The node y
     lies after the seed, is not reached, and so reads 0. */
  CHECK_NEAR(gradient(a), 4.0, 0);
  CHECK_NEAR(gradient(y), 0.0, 0);
  __vorn_tape_backward(0, SITE);
  __vorn_tape_backward(y + 1000, SITE);
  /* Neither seed names a node, so the gradients of the walk from product are still in place. */
  CHECK_NEAR(gradient(a), 4.0, 0);

  /* y = -a / b at a = 1, b = 2: dy/da = -1/b, dy/db = a/b^2. */
  __vorn_tape_begin(SITE);
  a = operand(0, 1);
  int64_t negated = __vorn_tape_unary(5, a, &(double){-1}, SITE);
  b = operand(0, 2);
  y = binary(4, negated, b, -0.5);
  __vorn_tape_end(SITE);
  __vorn_tape_backward(y, SITE);
  /* The quotient passes 1/2 to the negated node, and the negation turns it into -0.5. For b the
     rule gives -(-1)/2^2 = 0.25. */
  CHECK_NEAR(gradient(a), -0.5, 0);
  CHECK_NEAR(gradient(b), 0.25, 0);

  /* y = x * x - x: both operands one node, each contribution counted. */
  __vorn_tape_begin(SITE);
  int64_t x = operand(0, 5);
  int64_t square = binary(3, x, operand(x, 5), 25);
  y = binary(2, square, operand(x, 5), 20);
  __vorn_tape_end(SITE);
  __vorn_tape_backward(y, SITE);
  /* The square adds 5 once for each of its two operand slots and the subtraction takes 1 away: 5 +
     5 - 1 = 9. */
  CHECK_NEAR(gradient(x), 9.0, 0);
}

static void check_ids_and_windows(void) {
  __vorn_tape_begin(SITE);
  int64_t a = operand(0, 2.5);
  /* A value changed behind the id, or -0 for 0, is a new leaf: the bits are compared. */
  int64_t changed = operand(a, 2.75);
  CHECK(changed != a && changed > a);
  int64_t zero = operand(0, 0.0);
  CHECK(operand(zero, -0.0) != zero);
  int64_t y = binary(3, a, changed, 6.875);
  __vorn_tape_end(SITE);
  __vorn_tape_backward(y, SITE);
  /* The two leaves are separate nodes, so each gets the other's value: 2.5 * 2.75 = 6.875, and the
     gradient of a is 2.75. Had they shared a node, the contributions would have been added
     together. */
  CHECK_NEAR(gradient(a), 2.75, 0);

  /* The next window discards the tape: its ids name no node and are never handed out again. */
  __vorn_tape_begin(SITE);
  CHECK_NEAR(gradient(a), 0.0, 0);
  /* The old id carries the same value as before, but its window is gone, so a new leaf is made.
     Its id lies above y because numbering continues across windows. */
  int64_t fresh = operand(a, 2.5);
  CHECK(fresh != a && fresh > y);
  int64_t doubled = binary(1, fresh, fresh, 5);
  __vorn_tape_end(SITE);
  __vorn_tape_backward(y, SITE); /* a stale seed: nothing */
  CHECK_NEAR(gradient(fresh), 0.0, 0);
  __vorn_tape_backward(doubled, SITE);
  /* Both slots of the sum hold the same node, so it collects 1 + 1. */
  CHECK_NEAR(gradient(fresh), 2.0, 0);
  CHECK_NEAR(gradient(a), 0.0, 0);

  /* A tensor operand with its node's values answers its id; a changed cell makes a leaf. */
  double v[3] = {1, 2, 3};
  __vorn_tape_begin(SITE);
  int64_t t = __vorn_tape_tensor_operand(0, v, F64, EXTENT(3, 1), SITE);
  CHECK_EQ_I64(__vorn_tape_tensor_operand(t, v, F64, EXTENT(3, 1), SITE), t);
  /* The array changes in place and its address stays the same, so the next call can notice only by
     comparing against values the tape kept for itself. */
  v[1] = 7;
  int64_t moved = __vorn_tape_tensor_operand(t, v, F64, EXTENT(3, 1), SITE);
  CHECK(moved != t);
  double sum = 11;
  int64_t s = __vorn_tape_unary(12, moved, &sum, SITE);
  __vorn_tape_end(SITE);
  __vorn_tape_backward(s, SITE);
  /* The array g is filled with 9 to show up cells that a gradient call fails to write. */
  double g[3] = {9, 9, 9}, ones[3] = {1, 1, 1}, zeros[3] = {0, 0, 0};
  __vorn_tape_tensor_gradient(moved, g, F64, EXTENT(3, 1), SITE);
  CHECK_BYTES(g, ones, sizeof g);
  /* The node t belongs to this window but does not lead to s, so its gradient is all zeros. Id 0
     below gives zeros too, and the byte comparison would reject -0.0. */
  __vorn_tape_tensor_gradient(t, g, F64, EXTENT(3, 1), SITE);
  CHECK_BYTES(g, zeros, sizeof g);
  __vorn_tape_tensor_gradient(0, g, F64, EXTENT(3, 1), SITE);
  CHECK_BYTES(g, zeros, sizeof g);
}

/* Sum(W x) for a 2x3 W and a 3-vector x: each row of dW is x, dx holds W's column sums; once in
   float64 and once in float32 cells. */
static void check_product_sum(void) {
  /* The rows give 0.5 - 2 + 6 = 4.5 and 2 - 5 + 12 = 9, summing to 13.5. These numbers are exact
     in float32 as well, which is why the comparisons below can use a tolerance of 0. */
  const double w[6] = {1, 2, 3, 4, 5, 6}, x[3] = {0.5, -1, 2};
  const float wf[6] = {1, 2, 3, 4, 5, 6}, xf[3] = {0.5f, -1, 2};
  /* The loop variable is the element code itself: 2 for the float32 pass and 3 for the float64
     pass. Every tensor call in a pass must be given cells of that type. */
  for (int code = 2; code <= 3; ++code) {
    const void *wd = code == 3 ? (const void *)w : (const void *)wf, *xd = code == 3 ? (const void *)x : (const void *)xf;
    double y[2] = {4.5, 9};
    float yf[2] = {4.5f, 9};
    const void *yd = code == 3 ? (const void *)y : (const void *)yf;
    __vorn_tape_begin(SITE);
    int64_t iw = __vorn_tape_tensor_operand(0, wd, code, EXTENT(2, 3), SITE);
    int64_t ix = __vorn_tape_tensor_operand(0, xd, code, EXTENT(3, 1), SITE);
    int64_t iy = __vorn_tape_tensor_binary(10, iw, ix, yd, code, EXTENT(2, 1), SITE);
    CHECK_EQ_I64(__vorn_tape_tensor_operand(iy, yd, code, EXTENT(2, 1), SITE), iy);
    /* The scalar sum is passed as a double in both passes, even when the tensor it sums holds
       float32 cells. */
    double total = 13.5;
    int64_t s = __vorn_tape_unary(12, iy, &total, SITE);
    __vorn_tape_end(SITE);
    __vorn_tape_backward(s, SITE);
    double gw[6], gx[3];
    float gwf[6], gxf[3];
    /* A gradient is written in the element type of its node, so the float32 pass needs float
       buffers. They are widened afterwards so that both passes share the comparisons. */
    if (code == 3) {
      __vorn_tape_tensor_gradient(iw, gw, code, EXTENT(2, 3), SITE);
      __vorn_tape_tensor_gradient(ix, gx, code, EXTENT(3, 1), SITE);
    } else {
      __vorn_tape_tensor_gradient(iw, gwf, code, EXTENT(2, 3), SITE);
      __vorn_tape_tensor_gradient(ix, gxf, code, EXTENT(3, 1), SITE);
      for (int i = 0; i < 6; ++i) gw[i] = gwf[i];
      for (int i = 0; i < 3; ++i) gx[i] = gxf[i];
    }
    /* The sum passes 1 to each cell of y, so every row of W's gradient is x, and x gets the column
       sums 1 + 4, 2 + 5 and 3 + 6. */
    for (int r = 0; r < 2; ++r)
      for (int c = 0; c < 3; ++c) CHECK_NEAR(gw[r * 3 + c], x[c], 0);
    for (int c = 0; c < 3; ++c) CHECK_NEAR(gx[c], w[c] + w[3 + c], 0);
  }
}

/* A device tensor goes by its slot: the record reads the block's cells. */
static void check_device_operand(void) {
  /* Lays out a block as the runtime expects it: a header with the tag and the byte size of the
     cells, here 12, then the cells. */
  struct {
    vorn_device_block header;
    float cells[3];
  } block = {{VORN_DEVICE_BLOCK_TAG, sizeof(float[3])}, {1.5f, -2, 4}};
  void *slot = &block;
  __vorn_tape_begin(SITE);
  /* Adding 64 to the element code marks a device tensor. The argument is then the address of the
     slot, which points to the block, and not the address of the cells. */
  int64_t x = __vorn_tape_tensor_operand(0, &slot, 2 + 64, EXTENT(3, 1), SITE);
  int64_t w = __vorn_tape_tensor_operand(0, (const float[3]){1, 2, 3}, 2, EXTENT(3, 1), SITE);
  CHECK_EQ_I64(__vorn_tape_tensor_operand(x, &slot, 2 + 64, EXTENT(3, 1), SITE), x);
  double dot = 9.5;
  int64_t y = __vorn_tape_binary(11, x, w, &dot, SITE);
  __vorn_tape_end(SITE);
  __vorn_tape_backward(y, SITE);
  float gw[3];
  __vorn_tape_tensor_gradient(w, gw, 2, EXTENT(3, 1), SITE);
  /* The gradient of a dot product in w is x. Finding the block's cells here shows that the record
     followed the slot to the right place: 1.5 - 4 + 12 = 9.5. */
  CHECK(gw[0] == 1.5f && gw[1] == -2 && gw[2] == 4);
}

/* ---- finite differences ----------------------------------------------------------------------- */

/* An argument of a case: a float64 tensor of up to four sizes (a vector is one column; rank 4
   goes by a shape array), a scalar, or a constant int64 tensor. */
enum { TENSOR, SCALAR, INDEXES };
typedef struct {
  int kind;
  int rank;
  int64_t sizes[4];
} argument;

/* Bounds the fixed arrays of check_case and loss_of. The largest tensor now is the first Conv2d
   result with 2 * 3 * 4 * 4 = 96 cells; a new case must keep each argument and its result within
   128. */
enum { MAX_CELLS = 128 };

/* One row of the table: which record call to make, with which arguments, and the forward function
   whose differences the gradients must match. The record number selects the call in check_case. */
typedef struct {
  const char *name;
  int64_t code;
  int record;     /* 119, 120, 124, 125 or 127 */
  int count;      /* arguments */
  argument arguments[3];
  argument result;
  int64_t facts[3]; /* the fact words of a ternary record, by position (0: an id) */
  int64_t indexes[8];
  void (*forward)(const double *const *in, const int64_t *indexes, double *out);
} tape_case;

static int64_t cells_of(const argument *a) {
  if (a->kind == SCALAR) return 1;
  int64_t cells = 1;
  for (int i = 0; i < a->rank; ++i) cells *= a->sizes[i];
  return cells;
}

/* Tag word and shape argument of an argument; shape arrays live in the given words. */
static int64_t tag_of(const argument *a) { return (a->kind == INDEXES ? 1 : F64) + (a->rank == 4 ? 128 : 0); }
/* For rank 4 this fills five words, the rank and then the sizes, and returns their address. The
   caller keeps the words alive while the shape is in use. A vector of 5 becomes EXTENT(5, 1) and
   leaves the words alone. */
static int64_t shape_of(const argument *a, int64_t *words) {
  if (a->rank == 4) {
    words[0] = 4;
    for (int i = 0; i < 4; ++i) words[i + 1] = a->sizes[i];
    return (int64_t)(uintptr_t)words;
  }
  return a->rank == 1 ? EXTENT(a->sizes[0], 1) : EXTENT(a->sizes[0], a->sizes[1]);
}

/* The forward computations, in float64, as the runtime kernels and the math verbs give them. */
static int64_t rows_of(const tape_case *c) { return c->arguments[0].sizes[0]; }
/* All sizes after the first count as columns, so a plain vector has one column and as many rows as
   cells. */
static int64_t columns_of(const tape_case *c) { return cells_of(&c->arguments[0]) / rows_of(c); }
/* The forward functions receive only cells, so they take sizes, code and facts from here.
   check_case must set it before the first forward call. */
static const tape_case *running;

static void f_add(const double *const *in, const int64_t *ix, double *out) {
  (void)ix;
  for (int64_t i = 0; i < cells_of(&running->result); ++i) out[i] = in[0][i] + in[1][i];
}
static void f_subtract(const double *const *in, const int64_t *ix, double *out) {
  (void)ix;
  for (int64_t i = 0; i < cells_of(&running->result); ++i) out[i] = in[0][i] - in[1][i];
}
static void f_negate(const double *const *in, const int64_t *ix, double *out) {
  (void)ix;
  for (int64_t i = 0; i < cells_of(&running->result); ++i) out[i] = -in[0][i];
}
static void f_scale(const double *const *in, const int64_t *ix, double *out) {
  (void)ix;
  for (int64_t i = 0; i < cells_of(&running->result); ++i) out[i] = in[0][i] * in[1][0];
}
static void f_product(const double *const *in, const int64_t *ix, double *out) {
  (void)ix;
  int64_t rows = running->arguments[0].sizes[0], inner = running->arguments[0].sizes[1];
  /* A vector on the right is a single column: a 3x2 matrix times a 2-vector gives 3 cells. */
  int64_t columns = running->arguments[1].rank == 1 ? 1 : running->arguments[1].sizes[1];
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t j = 0; j < columns; ++j) {
      double sum = 0;
      for (int64_t k = 0; k < inner; ++k) sum += in[0][i * inner + k] * in[1][k * columns + j];
      out[i * columns + j] = sum;
    }
}
static void f_dot(const double *const *in, const int64_t *ix, double *out) {
  (void)ix;
  out[0] = 0;
  for (int64_t i = 0; i < cells_of(&running->arguments[0]); ++i) out[0] += in[0][i] * in[1][i];
}
static void f_sum(const double *const *in, const int64_t *ix, double *out) {
  (void)ix;
  out[0] = 0;
  for (int64_t i = 0; i < cells_of(&running->arguments[0]); ++i) out[0] += in[0][i];
}
static void f_hadamard(const double *const *in, const int64_t *ix, double *out) {
  (void)ix;
  for (int64_t i = 0; i < cells_of(&running->result); ++i) out[i] = in[0][i] * in[1][i];
}
static void f_divide(const double *const *in, const int64_t *ix, double *out) {
  (void)ix;
  for (int64_t i = 0; i < cells_of(&running->result); ++i) out[i] = in[0][i] / in[1][i];
}
/* The tanh form of Gelu, not the one with the error function. The runtime's rule has to use the
   same form, as the two differ by more than the check tolerates. */
static double gelu(double x) { return 0.5 * x * (1 + tanh(0.7978845608028654 * (x + 0.044715 * x * x * x))); }
static void f_map(const double *const *in, const int64_t *ix, double *out) {
  (void)ix;
  for (int64_t i = 0; i < cells_of(&running->result); ++i) {
    double x = in[0][i];
    /* Code 28, Silu, is handled by the default branch, so a new elementwise code needs a case of
       its own or it is computed as Silu. */
    switch (running->code) {
    case 14: case 21: out[i] = tanh(x); break;
    case 15: out[i] = exp(x); break;
    case 16: out[i] = log(x); break;
    case 17: out[i] = sqrt(x); break;
    case 26: out[i] = x > 0 ? x : 0; break;
    case 27: out[i] = gelu(x); break;
    default: out[i] = x / (1 + exp(-x)); break;
    }
  }
}
static void softmax_rows(const double *in, double *out, int64_t rows, int64_t columns) {
  for (int64_t r = 0; r < rows; ++r) {
    const double *x = in + r * columns;
    /* Subtracting the row's largest cell makes the largest exponent 0, so exp cannot overflow. The
       common factor cancels in the division: {1000, 999} becomes {1, exp(-1)} before scaling. */
    double top = x[0], total = 0;
    for (int64_t j = 1; j < columns; ++j) top = x[j] > top ? x[j] : top;
    for (int64_t j = 0; j < columns; ++j) total += out[r * columns + j] = exp(x[j] - top);
    for (int64_t j = 0; j < columns; ++j) out[r * columns + j] /= total;
  }
}
static void f_softmax(const double *const *in, const int64_t *ix, double *out) {
  (void)ix;
  /* Softmax treats the vector as one row. By rows_of and columns_of a vector of 5 would be five
     rows of one cell, and each output would be 1. */
  if (running->code == 18)
    softmax_rows(in[0], out, 1, cells_of(&running->arguments[0]));
  else
    softmax_rows(in[0], out, rows_of(running), columns_of(running));
}
static void f_transpose(const double *const *in, const int64_t *ix, double *out) {
  (void)ix;
  int64_t rows = rows_of(running), columns = columns_of(running);
  /* Cell (i, j) moves to (j, i), and an output row is as long as the input has rows. In the 2x3
     case cell (0, 1), at index 1, goes to index 2. */
  for (int64_t i = 0; i < rows; ++i)
    for (int64_t j = 0; j < columns; ++j) out[j * rows + i] = in[0][i * columns + j];
}
static void f_copy(const double *const *in, const int64_t *ix, double *out) {
  (void)ix;
  /* A reshape keeps the cells in row-major order, so only the sizes differ. */
  memcpy(out, in[0], (size_t)cells_of(&running->result) * sizeof(double));
}
static void f_layernorm(const double *const *in, const int64_t *ix, double *out) {
  (void)ix;
  int64_t rows = rows_of(running), columns = columns_of(running);
  for (int64_t r = 0; r < rows; ++r) {
    const double *x = in[0] + r * columns;
    double mean = 0, variance = 0;
    for (int64_t j = 0; j < columns; ++j) mean += x[j];
    mean /= (double)columns;
    for (int64_t j = 0; j < columns; ++j) variance += (x[j] - mean) * (x[j] - mean);
    /* The variance divides by the number of columns, not by one less. The 1.0 / 65536 below sits
       inside the root, so a constant row gives in[2] and not 0/0. The runtime's rule must place it
       the same way. */
    variance /= (double)columns;
    for (int64_t j = 0; j < columns; ++j)
      out[r * columns + j] = (x[j] - mean) / sqrt(variance + 1.0 / 65536) * in[1][j] + in[2][j];
  }
}
static void f_rmsnorm(const double *const *in, const int64_t *ix, double *out) {
  (void)ix;
  int64_t rows = rows_of(running), columns = columns_of(running);
  for (int64_t r = 0; r < rows; ++r) {
    const double *x = in[0] + r * columns;
    double squares = 0;
    for (int64_t j = 0; j < columns; ++j) squares += x[j] * x[j];
    /* Unlike LayerNorm, this neither subtracts a mean nor adds a shift; the same small term keeps
       an all-zero row from dividing by zero. */
    double scale = sqrt(squares / (double)columns + 1.0 / 65536);
    for (int64_t j = 0; j < columns; ++j) out[r * columns + j] = x[j] / scale * in[1][j];
  }
}
static void f_cross_entropy(const double *const *in, const int64_t *ix, double *out) {
  int64_t rows = rows_of(running), columns = columns_of(running);
  double p[MAX_CELLS];
  softmax_rows(in[0], p, rows, columns);
  out[0] = 0;
  /* The index of row r names the column whose probability counts, so each must lie below the
     column count. The case uses 2, 0 and 3 with four columns. */
  for (int64_t r = 0; r < rows; ++r) out[0] -= log(p[r * columns + ix[r]]);
  out[0] /= (double)rows;
}
static void f_gather(const double *const *in, const int64_t *ix, double *out) {
  int64_t columns = columns_of(running);
  /* An index may repeat. The case takes row 2 twice, so the gradient of that table row must add up
     two output rows, and a rule that overwrites would fail. */
  for (int64_t i = 0; i < running->arguments[1].sizes[0]; ++i)
    memcpy(out + i * columns, in[0] + ix[i] * columns, (size_t)columns * sizeof(double));
}
static void f_mse(const double *const *in, const int64_t *ix, double *out) {
  (void)ix;
  int64_t n = cells_of(&running->arguments[0]);
  out[0] = 0;
  for (int64_t i = 0; i < n; ++i) out[0] += (in[0][i] - in[1][i]) * (in[0][i] - in[1][i]);
  /* The mean runs over all cells, so the 2x3 case divides by 6 and not by its two rows. */
  out[0] /= (double)n;
}
static void f_conv2d(const double *const *in, const int64_t *ix, double *out) {
  (void)ix;
  const int64_t *x = running->arguments[0].sizes, *w = running->arguments[1].sizes, *o = running->result.sizes;
  /* One fact word carries the stride in its high half and the padding in its low half. With stride
     2 and padding 1, a side of 5 under a kernel of 3 gives (5 + 2 - 3) / 2 + 1 = 3. */
  int64_t stride = running->facts[2] >> 32, padding = running->facts[2] & 0xffffffff;
  for (int64_t b = 0; b < o[0]; ++b)
    for (int64_t co = 0; co < o[1]; ++co)
      for (int64_t oh = 0; oh < o[2]; ++oh)
        for (int64_t ow = 0; ow < o[3]; ++ow) {
          double sum = 0;
          for (int64_t ci = 0; ci < x[1]; ++ci)
            for (int64_t i = 0; i < w[2]; ++i)
              for (int64_t j = 0; j < w[3]; ++j) {
                int64_t row = oh * stride - padding + i, column = ow * stride - padding + j;
                /* Positions in the padding count as zero cells, so skipping them leaves the sum
                   right and avoids reading outside the input. */
                if (row < 0 || row >= x[2] || column < 0 || column >= x[3]) continue;
                sum += in[0][((b * x[1] + ci) * x[2] + row) * x[3] + column] * in[1][((co * x[1] + ci) * w[2] + i) * w[3] + j];
              }
          out[((b * o[1] + co) * o[2] + oh) * o[3] + ow] = sum;
        }
}
static void f_pool(const double *const *in, const int64_t *ix, double *out) {
  (void)ix;
  const int64_t *x = running->arguments[0].sizes, *o = running->result.sizes;
  /* The side k of the window is also its stride, so windows do not overlap. With k = 2 the 5x4
     MaxPool input gives 2x2; its fifth row is in no window and must get a zero gradient. */
  int64_t k = running->facts[2];
  for (int64_t plane = 0; plane < o[0] * o[1]; ++plane)
    for (int64_t oh = 0; oh < o[2]; ++oh)
      for (int64_t ow = 0; ow < o[3]; ++ow) {
        /* Batch and channel are folded into one plane number. For plane 0 with oh = ow = 1 in the
           5x4 case the window starts at (0 + 2) * 4 + 2 = 10. */
        const double *window = in[0] + (plane * x[2] + oh * k) * x[3] + ow * k;
        /* The maximum starts from a cell of the window, since a start of 0 would be wrong for a
           window of negative cells. */
        double value = running->code == 33 ? 0 : window[0];
        for (int64_t i = 0; i < k; ++i)
          for (int64_t j = 0; j < k; ++j) {
            double cell = window[i * x[3] + j];
            if (running->code == 33) value += cell;
            else if (cell > value) value = cell;
          }
        out[(plane * o[2] + oh) * o[3] + ow] = running->code == 33 ? value / (double)(k * k) : value;
      }
}
static void f_batchnorm(const double *const *in, const int64_t *ix, double *out) {
  (void)ix;
  const int64_t *x = running->arguments[0].sizes;
  /* Mean and variance are taken for each channel over the whole batch and all positions: in the
     case, n is 2 * 4 = 8 cells. Each input cell therefore affects every output of its channel. */
  int64_t plane = x[2] * x[3], n = x[0] * plane;
  for (int64_t c = 0; c < x[1]; ++c) {
    double mean = 0, variance = 0;
    for (int64_t b = 0; b < x[0]; ++b)
      for (int64_t p = 0; p < plane; ++p) mean += in[0][(b * x[1] + c) * plane + p];
    mean /= (double)n;
    for (int64_t b = 0; b < x[0]; ++b)
      for (int64_t p = 0; p < plane; ++p) {
        double d = in[0][(b * x[1] + c) * plane + p] - mean;
        variance += d * d;
      }
    variance /= (double)n;
    for (int64_t b = 0; b < x[0]; ++b)
      for (int64_t p = 0; p < plane; ++p) {
        int64_t cell = (b * x[1] + c) * plane + p;
        out[cell] = (in[0][cell] - mean) / sqrt(variance + 1.0 / 65536) * in[1][c] + in[2][c];
      }
  }
}

/* The braces leave unused sizes at 0, so code that reads sizes must go by the rank. */
#define T1(n) {TENSOR, 1, {n}}
#define T2(r, c) {TENSOR, 2, {r, c}}
#define T4(a, b, c, d) {TENSOR, 4, {a, b, c, d}}
#define S {SCALAR, 0, {0}}

/* A row gives the name, code, record call, argument count, arguments, result, fact words, indexes
   and forward function. Result sizes are written by hand and must agree with what the forward
   function fills. For the pools, facts supply the second and third words of the ternary call,
   though only one argument is counted. */
static const tape_case cases[] = {
    {"add", 6, 124, 2, {T2(2, 3), T2(2, 3)}, T2(2, 3), {0}, {0}, f_add},
    {"subtract", 7, 124, 2, {T2(2, 3), T2(2, 3)}, T2(2, 3), {0}, {0}, f_subtract},
    {"negate", 8, 125, 1, {T2(2, 3)}, T2(2, 3), {0}, {0}, f_negate},
    {"scale by a tracked scalar", 9, 124, 2, {T2(2, 3), S}, T2(2, 3), {0}, {0}, f_scale},
    {"scale by a plain scalar", 36, 124, 2, {T1(4), S}, T1(4), {0}, {0}, f_scale},
    {"matrix product", 10, 124, 2, {T2(2, 3), T2(3, 4)}, T2(2, 4), {0}, {0}, f_product},
    {"matrix times vector", 10, 124, 2, {T2(3, 2), T1(2)}, T1(3), {0}, {0}, f_product},
    {"dot", 11, 119, 2, {T1(5), T1(5)}, S, {0}, {0}, f_dot},
    {"Sum", 12, 120, 1, {T2(2, 3)}, S, {0}, {0}, f_sum},
    {"Hadamard", 13, 124, 2, {T2(2, 3), T2(2, 3)}, T2(2, 3), {0}, {0}, f_hadamard},
    {"Tanh", 14, 125, 1, {T1(5)}, T1(5), {0}, {0}, f_map},
    {"Exp", 15, 125, 1, {T1(5)}, T1(5), {0}, {0}, f_map},
    {"Ln", 16, 125, 1, {T1(5)}, T1(5), {0}, {0}, f_map},
    {"Sqrt", 17, 125, 1, {T1(5)}, T1(5), {0}, {0}, f_map},
    {"Softmax", 18, 125, 1, {T1(5)}, T1(5), {0}, {0}, f_softmax},
    {"transpose", 19, 125, 1, {T2(2, 3)}, T2(3, 2), {0}, {0}, f_transpose},
    {"RowSoftmax", 20, 125, 1, {T2(2, 3)}, T2(2, 3), {0}, {0}, f_softmax},
    {"TanhMap", 21, 125, 1, {T2(2, 3)}, T2(2, 3), {0}, {0}, f_map},
    {"LayerNorm", 22, 127, 3, {T2(2, 4), T1(4), T1(4)}, T2(2, 4), {0}, {0}, f_layernorm},
    {"CrossEntropy", 23, 119, 2, {T2(3, 4), {INDEXES, 1, {3}}}, S, {0}, {2, 0, 3}, f_cross_entropy},
    {"gather", 24, 124, 2, {T2(3, 2), {INDEXES, 1, {4}}}, T2(4, 2), {0}, {2, 0, 2, 1}, f_gather},
    {"RmsNorm", 25, 124, 2, {T2(2, 4), T1(4)}, T2(2, 4), {0}, {0}, f_rmsnorm},
    {"Relu", 26, 125, 1, {T2(2, 3)}, T2(2, 3), {0}, {0}, f_map},
    {"Gelu", 27, 125, 1, {T2(2, 3)}, T2(2, 3), {0}, {0}, f_map},
    {"Silu", 28, 125, 1, {T2(2, 3)}, T2(2, 3), {0}, {0}, f_map},
    {"MseLoss", 29, 119, 2, {T2(2, 3), T2(2, 3)}, S, {0}, {0}, f_mse},
    {"reshape", 30, 125, 1, {T2(2, 3)}, T2(3, 2), {0}, {0}, f_copy},
    {"Conv2d", 31, 127, 2, {T4(2, 2, 4, 4), T4(3, 2, 3, 3)}, T4(2, 3, 4, 4), {0, 0, EXTENT(1, 1)}, {0}, f_conv2d},
    {"Conv2d with a stride", 31, 127, 2, {T4(1, 2, 5, 5), T4(2, 2, 3, 3)}, T4(1, 2, 3, 3), {0, 0, EXTENT(2, 1)}, {0},
     f_conv2d},
    {"MaxPool", 32, 127, 1, {T4(1, 2, 5, 4)}, T4(1, 2, 2, 2), {0, -1, 2}, {0}, f_pool},
    {"AvgPool", 33, 127, 1, {T4(2, 1, 4, 4)}, T4(2, 1, 2, 2), {0, -1, 2}, {0}, f_pool},
    {"BatchNorm", 34, 127, 3, {T4(2, 3, 2, 2), T1(3), T1(3)}, T4(2, 3, 2, 2), {0}, {0}, f_batchnorm},
    {"Divide", 35, 124, 2, {T2(2, 3), T2(2, 3)}, T2(2, 3), {0}, {0}, f_divide},
};

/* Distinct values away from 0, so that Relu and the pools stay off their kinks and ties. */
static double sample(int64_t code, int argument, int64_t i) {
  double v = sin(1.7 * (double)(i + 1) + 0.9 * argument) * 1.3 + 0.01 * (double)i;
  /* The step of the differences is 1e-5, so a cell at least 0.05 from zero stays on its side of
     the Relu kink. A value of -0.04 moves to 0.16. */
  if (fabs(v) < 0.05) v += 0.2;
  /* Ln, Sqrt and the divisor need cells well away from zero; this puts them at 0.5 or above. */
  if (code == 16 || code == 17 || (code == 35 && argument == 1)) v = fabs(v) + 0.5;
  return v;
}

/* The loss the check differentiates: the scalar result, or the result's cells weighted. */
static double loss_of(const tape_case *c, double *const *in, const double *weights) {
  double out[MAX_CELLS];
  c->forward((const double *const *)in, c->indexes, out);
  if (c->result.kind == SCALAR) return out[0];
  double total = 0;
  /* The weights must not all be equal: a softmax row sums to 1, so its plain sum would have a zero
     gradient and the check would prove little. */
  for (int64_t i = 0; i < cells_of(&c->result); ++i) total += out[i] * weights[i];
  return total;
}

/* Records the case as generated code would, then the weighted loss, walks back from the loss and
   compares each argument's gradient with central differences of the forward computation. */
static void check_case(const tape_case *c) {
  /* Must come first, because the forward calls below and those inside loss_of read the case
     through it. */
  running = c;
  double cells[3][MAX_CELLS], weights[MAX_CELLS], out[MAX_CELLS];
  double *in[3] = {cells[0], cells[1], cells[2]};
  /* Rows 0 to 2 hold the argument shapes and row 3 the result shape. They last through the
     gradient calls, which pass the shapes again. */
  int64_t words[4][5], index_cells[8];
  for (int a = 0; a < c->count; ++a)
    for (int64_t i = 0; i < cells_of(&c->arguments[a]); ++i) cells[a][i] = sample(c->code, a, i);
  for (int64_t i = 0; i < cells_of(&c->result); ++i) weights[i] = 0.5 + 0.25 * (double)(i % 5);
  memcpy(index_cells, c->indexes, sizeof index_cells);

  __vorn_tape_begin(SITE);
  int64_t ids[3] = {0, 0, 0};
  for (int a = 0; a < c->count; ++a) {
    const argument *arg = &c->arguments[a];
    if (arg->kind == SCALAR)
      ids[a] = __vorn_tape_operand(0, cells[a], SITE);
    else
      ids[a] = __vorn_tape_tensor_operand(0, arg->kind == INDEXES ? (const void *)index_cells : cells[a],
                                          tag_of(arg), shape_of(arg, words[a]), SITE);
  }
  /* A nonzero fact takes the place of the id in the same position, so Conv2d sends its packed
     stride and padding as the third word. A zero leaves the id, or 0 where there is no operand. */
  for (int a = 0; a < 3; ++a)
    if (c->facts[a] != 0) ids[a] = c->facts[a];
  /* The result comes from the C forward function, so the check covers the tape's derivative rules
     and not the kernels that compute the values in a real program. */
  c->forward((const double *const *)in, c->indexes, out);
  int64_t result_tag = tag_of(&c->result), result_shape = shape_of(&c->result, words[3]), y;
  switch (c->record) {
  case 119: y = __vorn_tape_binary(c->code, ids[0], ids[1], out, SITE); break;
  case 120: y = __vorn_tape_unary(c->code, ids[0], out, SITE); break;
  case 124: y = __vorn_tape_tensor_binary(c->code, ids[0], ids[1], out, result_tag, result_shape, SITE); break;
  case 125: y = __vorn_tape_tensor_unary(c->code, ids[0], out, result_tag, result_shape, SITE); break;
  default:
    /* The ternary call has no code argument of its own: the code goes above the low eight bits of
       the tag. For Conv2d that is 31 * 256 + 131 = 8067. */
    y = __vorn_tape_tensor_ternary(result_tag + c->code * 256, ids[0], ids[1], ids[2], out, result_shape, SITE);
    break;
  }
  /* A walk has to start at a scalar, as tensor_seed shows below. A tensor result is therefore
     reduced to the weighted total that loss_of computes. */
  int64_t seed = y;
  if (c->result.kind != SCALAR) {
    int64_t again = __vorn_tape_tensor_operand(y, out, result_tag, result_shape, SITE);
    CHECK_EQ_I64(again, y);
    int64_t w = __vorn_tape_tensor_operand(0, weights, F64, EXTENT(cells_of(&c->result), 1), SITE);
    double total = loss_of(c, in, weights);
    /* The weighted loss as a dot product of the result's cells read as one vector. */
    int64_t flat = __vorn_tape_tensor_unary(30, again, out, F64, EXTENT(cells_of(&c->result), 1), SITE);
    seed = __vorn_tape_binary(11, flat, w, &total, SITE);
  }
  __vorn_tape_end(SITE);
  __vorn_tape_backward(seed, SITE);

  for (int a = 0; a < c->count; ++a) {
    const argument *arg = &c->arguments[a];
    /* Indexes are integers with nothing to differentiate, and a position taken over by a fact
       holds no id. */
    if (arg->kind == INDEXES || c->facts[a] != 0) continue;
    double g[MAX_CELLS];
    if (arg->kind == SCALAR)
      __vorn_tape_gradient(ids[a], g, SITE);
    else
      __vorn_tape_tensor_gradient(ids[a], g, tag_of(arg), shape_of(arg, words[a]), SITE);
    for (int64_t i = 0; i < cells_of(arg); ++i) {
      /* Each cell is moved both ways and then restored, so that the other cells are checked at the
         original point. Central differences have an error of order h^2, against order h for a
         one-sided step. */
      const double h = 1e-5, kept = cells[a][i];
      cells[a][i] = kept + h;
      double up = loss_of(c, in, weights);
      cells[a][i] = kept - h;
      double down = loss_of(c, in, weights);
      cells[a][i] = kept;
      double expected = (up - down) / (2 * h);
      /* The allowance is absolute near zero and relative for large gradients: for an expected 9 it
         is 1e-5. The negated form also catches a NaN. */
      if (!(fabs(g[i] - expected) <= 1e-6 * (1 + fabs(expected)))) {
        fprintf(stderr, "FAILED: %s: argument %d cell %lld has gradient %.12g, differences give %.12g\n", c->name,
                a, (long long)i, g[i], expected);
        ++floor_test_failures;
      }
    }
  }
}

/* ---- misuse ----------------------------------------------------------------------------------- */

static void record_outside_window(const void *unused) {
  (void)unused;
  /* Each body in this section runs in a child process and is expected to stop at its single call
     with SITE. */
  double v = 1;
  __vorn_tape_operand(0, &v, SITE);
}
static void record_after_end(const void *unused) {
  (void)unused;
  double v = 1;
  __vorn_tape_begin(NO_SITE);
  int64_t a = __vorn_tape_operand(0, &v, NO_SITE);
  __vorn_tape_end(NO_SITE);
  /* The id still names a node after the end, but recording needs an open window. Walks and
     gradient reads are made after the end, as the checks above do. */
  __vorn_tape_binary(1, a, a, &v, SITE);
}
static void begin_twice(const void *unused) {
  (void)unused;
  __vorn_tape_begin(NO_SITE);
  __vorn_tape_begin(SITE);
}
static void end_without_begin(const void *unused) {
  (void)unused;
  __vorn_tape_end(SITE);
}
/* A dynamic vector resized between its record and its gradient. */
static void gradient_of_resized(const void *unused) {
  (void)unused;
  /* Both arrays have four cells, so the larger size asked for below still lies within them, and
     only the mismatch with the three recorded cells is wrong. */
  double v[4] = {1, 2, 3, 4}, total = 6, g[4];
  __vorn_tape_begin(NO_SITE);
  int64_t x = __vorn_tape_tensor_operand(0, v, F64, EXTENT(3, 1), NO_SITE);
  int64_t s = __vorn_tape_unary(12, x, &total, NO_SITE);
  __vorn_tape_end(NO_SITE);
  __vorn_tape_backward(s, NO_SITE);
  __vorn_tape_tensor_gradient(x, g, F64, EXTENT(4, 1), SITE);
}
static void operand_of_resized(const void *unused) {
  (void)unused;
  double v[4] = {1, 2, 3, 4};
  __vorn_tape_begin(NO_SITE);
  int64_t x = __vorn_tape_tensor_operand(0, v, F64, EXTENT(3, 1), NO_SITE);
  /* Changed values under a live id make a new leaf, as check_ids_and_windows shows, but a changed
     size stops. */
  __vorn_tape_tensor_operand(x, v, F64, EXTENT(4, 1), SITE);
}
static void gradient_of_other_element(const void *unused) {
  (void)unused;
  double v[3] = {1, 2, 3};
  float g[3];
  __vorn_tape_begin(NO_SITE);
  int64_t x = __vorn_tape_tensor_operand(0, v, F64, EXTENT(3, 1), NO_SITE);
  __vorn_tape_end(NO_SITE);
  /* The sizes agree and only the element code differs, 2 against the recorded 3, so this isolates
     the type check. */
  __vorn_tape_tensor_gradient(x, g, 2, EXTENT(3, 1), SITE);
}
static void scalar_gradient_of_tensor(const void *unused) {
  (void)unused;
  double v[3] = {1, 2, 3}, g;
  __vorn_tape_begin(NO_SITE);
  int64_t x = __vorn_tape_tensor_operand(0, v, F64, EXTENT(3, 1), NO_SITE);
  __vorn_tape_end(NO_SITE);
  __vorn_tape_gradient(x, &g, SITE);
}
static void tensor_seed(const void *unused) {
  (void)unused;
  double v[3] = {1, 2, 3};
  __vorn_tape_begin(NO_SITE);
  int64_t x = __vorn_tape_tensor_operand(0, v, F64, EXTENT(3, 1), NO_SITE);
  __vorn_tape_end(NO_SITE);
  /* A tensor has no single derivative to start from, so the seed must be a scalar node. A seed
     that names no node is ignored instead. */
  __vorn_tape_backward(x, SITE);
}
/* Records whose operands do not fit the operation: the walk would read past a node. */
static void sum_of_unequal_shapes(const void *unused) {
  (void)unused;
  double v[4] = {1, 2, 3, 4}, out[4];
  __vorn_tape_begin(NO_SITE);
  int64_t a = __vorn_tape_tensor_operand(0, v, F64, EXTENT(3, 1), NO_SITE);
  int64_t b = __vorn_tape_tensor_operand(0, v, F64, EXTENT(4, 1), NO_SITE);
  /* The result size agrees with b but not with a. The stop is expected at the record, before any
     walk could read a fourth cell from the three of a. */
  __vorn_tape_tensor_binary(6, a, b, out, F64, EXTENT(4, 1), SITE);
}
static void product_of_unequal_inner(const void *unused) {
  (void)unused;
  double v[6] = {1, 2, 3, 4, 5, 6}, out[6];
  __vorn_tape_begin(NO_SITE);
  int64_t a = __vorn_tape_tensor_operand(0, v, F64, EXTENT(2, 3), NO_SITE);
  int64_t b = __vorn_tape_tensor_operand(0, v, F64, EXTENT(2, 3), NO_SITE);
  /* The left operand has 3 columns and the right one 2 rows, so the inner sizes do not meet. */
  __vorn_tape_tensor_binary(10, a, b, out, F64, EXTENT(2, 3), SITE);
}
static void operand_naming_no_node(const void *unused) {
  (void)unused;
  double v = 1;
  __vorn_tape_begin(NO_SITE);
  int64_t a = __vorn_tape_operand(0, &v, NO_SITE);
  /* The id a + 5 has not been handed out. Here that is a misuse, while a seed or an operand
     registration with such an id is accepted. */
  __vorn_tape_binary(3, a, a + 5, &v, SITE);
}
static void gather_past_the_table(const void *unused) {
  (void)unused;
  double table[4] = {1, 2, 3, 4}, out[4];
  /* The table has two rows, so 0 and 1 are valid and 2 is the first index past it. */
  int64_t ids[2] = {1, 2};
  __vorn_tape_begin(NO_SITE);
  int64_t t = __vorn_tape_tensor_operand(0, table, F64, EXTENT(2, 2), NO_SITE);
  int64_t i = __vorn_tape_tensor_operand(0, ids, 1, EXTENT(2, 1), NO_SITE);
  __vorn_tape_tensor_binary(24, t, i, out, F64, EXTENT(2, 2), SITE);
}
static void axis_too_large(const void *unused) {
  (void)unused;
  double v = 1;
  __vorn_tape_begin(NO_SITE);
  /* 2^31 is one more than a signed 32-bit size can hold. Only one cell stands behind the pointer,
     so the size must be refused before any cells are copied. */
  __vorn_tape_tensor_operand(0, &v, F64, EXTENT(INT64_C(1) << 31, 1), SITE);
}
static void unknown_code(const void *unused) {
  (void)unused;
  double v = 1;
  __vorn_tape_begin(NO_SITE);
  int64_t a = __vorn_tape_operand(0, &v, NO_SITE);
  /* Code 36 is the highest in the case table, so 37 is the next number. A new operation with this
     code has to move the test on. */
  __vorn_tape_binary(37, a, a, &v, SITE);
}

#if defined(VORN_CHECK_FIXED_ARENA)
/* A tape larger than the arena stops at the record that needs the room. */
static void record_past_the_arena(const void *unused) {
  (void)unused;
  /* 3 << 20 cells of 8 bytes are 24 MiB, more than the 16 MiB arena, so this single record cannot
     fit. The source comes from calloc and takes nothing from the arena. */
  int64_t cells = 3 << 20;
  double *v = calloc((size_t)cells, sizeof(double));
  __vorn_tape_begin(NO_SITE);
  __vorn_tape_tensor_operand(0, v, F64, EXTENT(cells, 1), SITE);
}
#endif

int main(void) {
  /* The runtime is set up before the first tape call, and the site map is completed before a
     misuse body can need it for its report. */
  __vorn_process_initialize();
  site_map[0] = (uint64_t)(uintptr_t) "grad.vorn";
  site_map[2] = (uint64_t)(uintptr_t)site_entries;
  check_scalar_rules();
  check_ids_and_windows();
  check_product_sum();
  check_device_operand();
  /* check_case opens a window for each row, which discards the nodes of the row before, so the
     cases do not depend on each other. */
  for (size_t i = 0; i < sizeof cases / sizeof cases[0]; ++i) check_case(&cases[i]);
  static const struct {
    void (*body)(const void *);
    const char *name;
  } misuses[] = {
      {record_outside_window, "a record outside a window"},
      {record_after_end, "a record after the window's end"},
      {begin_twice, "a begin inside a window"},
      {end_without_begin, "an end without a window"},
      {gradient_of_resized, "the gradient of a resized vector"},
      {operand_of_resized, "an operand of a resized vector"},
      {gradient_of_other_element, "a gradient of another element type"},
      {scalar_gradient_of_tensor, "a scalar gradient of a tensor"},
      {tensor_seed, "a tensor seed"},
      {sum_of_unequal_shapes, "a sum of unequal shapes"},
      {product_of_unequal_inner, "a product of unequal inner sizes"},
      {operand_naming_no_node, "an operand naming no node"},
      {gather_past_the_table, "a gather past the table"},
      {axis_too_large, "an axis of 2^31"},
      {unknown_code, "an unknown operation"},
  };
  for (size_t i = 0; i < sizeof misuses / sizeof misuses[0]; ++i) {
    char error[1024];
    int status = floor_test_run_child(misuses[i].body, NULL, error, sizeof error);
    /* Both the exit status 2 and the whole message must match, so a crash, a different failure
       kind or a stop at a NO_SITE call is reported as a failure. */
    if (status != 2 || strcmp(error, "runtime failure: tape_misuse at grad.vorn:3:9\n") != 0) {
      fprintf(stderr, "FAILED: %s gave status %d and '%s'\n", misuses[i].name, status, error);
      ++floor_test_failures;
    }
  }
#if defined(VORN_CHECK_FIXED_ARENA)
  /* Running out of room is reported as allocation_failure, not as tape_misuse, so it is checked
     apart from the table. */
  CHECK_FAILS_WITH(record_past_the_arena, NULL, "runtime failure: allocation_failure at grad.vorn:3:9\n");
#endif
  if (floor_test_failures != 0) {
    fprintf(stderr, "%d checks failed\n", floor_test_failures);
    return 1;
  }
  return 0;
}
