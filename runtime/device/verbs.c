/* The device floor's verbs and optimizer steps: the math unit's row maps, normalizations, loss,
   element products and quotients and the in-place optimizer updates, and the image kernels on
   device blocks. Each checks its input slots before anything is written, gives a result slot a
   fresh block, and launches a kernel through the driver. A verb computes what the math routine of
   its name computes, operation for operation in the element type (float64 for element code 3,
   float32 otherwise), with the transcendental functions taken in float64 and rounded back as the
   routines do; the image kernels run the host floor's own code, so their results are the host's
   bit for bit. */
#include <math.h>

#include "device/floor_blocks.h"
#include "floor/tensor_cells.h"
/* The epsilon of the row normalizations: 2^-16. */
#define VORN_NORM_EPSILON (1.0 / 65536.0)

/* Code 3 alone has 8-byte cells here. The table in gpu.c differs: it also gives 8 bytes to code 1
   and to unknown codes, so the two are not interchangeable. */
static int64_t esize_of(int64_t code) { return code == 3 ? 8 : 4; }

/* The cells of an input slot's block, which must hold at least need cells of esize bytes: a block
   too small for the shape stops with tensor_extent_mismatch before anything is read. */
static void *cells(void *const *slot, int64_t esize, int64_t need) {
  /* The slot must hold a valid block even when need is 0. The division rounds down, so a 20-byte
     block counts as 2 cells of 8 bytes and a need of 3 stops. Dividing the block's size also
     avoids multiplying need by esize, which could overflow. */
  vorn_device_block *block = vorn_device_input(slot);
  if (vorn_device_block_bytes(block) / esize < need)
    __vorn_runtime_failure_report(VORN_FAILURE_TENSOR_EXTENT_MISMATCH, -1, NULL);
  return vorn_device_block_data(block);
}

/* A fresh result block of count cells in the result slot; gives its cells. */
static void *fresh_cells(void **result, int64_t count, int64_t esize) {
  /* An empty result still gets a block, of zero bytes, so later routines that read the slot find a
     valid one. */
  vorn_device_block *block = vorn_device_fresh(count > 0 ? count * esize : 0);
  *result = block;
  return vorn_device_block_data(block);
}

/* The math routines' scalar functions, by element type. */
static float exp_f32(float x) { return (float)exp((double)x); }
/* The float64 forms add nothing to the library call. They exist so that the macros below can paste
   a type suffix onto one name and get the right function for either element type. */
static double exp_f64(double x) { return exp(x); }
/* The logarithm is taken in float64 and rounded to float32 once, at the end. Calling the float32
   library function instead could change the last bit of a result. */
static float ln_f32(float x) { return (float)log((double)x); }
static double ln_f64(double x) { return log(x); }
static float sqrt_f32(float x) { return (float)sqrt((double)x); }
static double sqrt_f64(double x) { return sqrt(x); }
static float tanh_f32(float x) { return (float)tanh((double)x); }
static double tanh_f64(double x) { return tanh(x); }

/* Relu is Max(x, 0): x unless 0 is greater, so a NaN and -0 stay. Gelu by the tanh approximation;
   Silu x / (1 + e^-x). */
#define VORN_ROW_MAPS(T, S)                                                                               \
  static void row_map_##S(int64_t selector, const T *in, T *out, int64_t rows, int64_t columns) {        \
    for (int64_t i = 0; i < rows; ++i) {                                                                \
      const T *row = in + i * columns;                                                                  \
      T *to = out + i * columns;                                                                        \
      if (selector == 0) {                                                                              \
        T top = row[0], total = 0;                                                                      \
        for (int64_t j = 1; j < columns; ++j)                                                           \
          if (row[j] > top) top = row[j];                                                               \
        for (int64_t j = 0; j < columns; ++j) {                                                         \
          to[j] = exp_##S(row[j] - top);                                                                \
          total = total + to[j];                                                                        \
        }                                                                                               \
        for (int64_t j = 0; j < columns; ++j) to[j] = to[j] / total;                                    \
        continue;                                                                                       \
      }                                                                                                 \
      for (int64_t j = 0; j < columns; ++j) {                                                           \
        T x = row[j];                                                                                   \
        switch (selector) {                                                                             \
          case 1: to[j] = tanh_##S(x); break;                                                           \
          case 2: to[j] = (T)0 > x ? (T)0 : x; break;                                                   \
          case 3:                                                                                       \
            to[j] = (T)0.5 * x * ((T)1 + tanh_##S((T)0.7978845608028654 * (x + (T)0.044715 * x * x * x))); \
            break;                                                                                      \
          default: to[j] = x / ((T)1 + exp_##S(-x)); break;                                             \
        }                                                                                               \
      }                                                                                                 \
    }                                                                                                   \
  }

/* Per row: the mean and the biased variance folded in ascending order, then
   (x - mean) / sqrt(variance + eps) * gain + bias; RmsNorm x / sqrt(mean of squares + eps) * gain. */
#define VORN_NORMS(T, S)                                                                                \
  static void layernorm_##S(const T *in, const T *gain, const T *bias, T *out, int64_t rows, int64_t columns) { \
    const T n = (T)columns, epsilon = (T)VORN_NORM_EPSILON;                                             \
    for (int64_t i = 0; i < rows; ++i) {                                                                \
      const T *row = in + i * columns;                                                                  \
      T mean = 0, variance = 0;                                                                         \
      for (int64_t j = 0; j < columns; ++j) mean = mean + row[j];                                       \
      mean = mean / n;                                                                                  \
      for (int64_t j = 0; j < columns; ++j) {                                                           \
        T d = row[j] - mean;                                                                            \
        variance = variance + d * d;                                                                    \
      }                                                                                                 \
      variance = variance / n;                                                                          \
      for (int64_t j = 0; j < columns; ++j)                                                             \
        out[i * columns + j] = (row[j] - mean) / sqrt_##S(variance + epsilon) * gain[j] + bias[j];      \
    }                                                                                                   \
  }                                                                                                     \
  static void rmsnorm_##S(const T *in, const T *gain, T *out, int64_t rows, int64_t columns) {          \
    const T epsilon = (T)VORN_NORM_EPSILON;                                                             \
    for (int64_t i = 0; i < rows; ++i) {                                                                \
      const T *row = in + i * columns;                                                                  \
      T total = 0;                                                                                      \
      for (int64_t j = 0; j < columns; ++j) total = total + row[j] * row[j];                            \
      T scale = sqrt_##S(total / (T)columns + epsilon);                                                 \
      for (int64_t j = 0; j < columns; ++j) out[i * columns + j] = row[j] / scale * gain[j];            \
    }                                                                                                   \
  }

/* The mean over rows of ln(sum of e^(x - top)) - (x[target] - top), top the row's maximum; the
   targets were checked to lie in the row. */
#define VORN_CROSS_ENTROPY(T, S)                                                                        \
  static T cross_entropy_##S(const T *logits, const int64_t *targets, int64_t rows, int64_t columns) {  \
    T total = 0;                                                                                        \
    for (int64_t i = 0; i < rows; ++i) {                                                                \
      const T *row = logits + i * columns;                                                              \
      T top = row[0], sum = 0;                                                                          \
      for (int64_t j = 1; j < columns; ++j)                                                             \
        if (row[j] > top) top = row[j];                                                                 \
      for (int64_t j = 0; j < columns; ++j) sum = sum + exp_##S(row[j] - top);                          \
      total = total + (ln_##S(sum) - (row[targets[i]] - top));                                          \
    }                                                                                                   \
    return total / (T)rows;                                                                             \
  }

/* PowInt: x to the n by squaring, in the element type. */
#define VORN_STEPS(T, S)                                                                                \
  static T power_##S(T x, int64_t n) {                                                                  \
    T base = x, r = 1;                                                                                  \
    for (int64_t k = n; k > 0; k /= 2) {                                                                \
      if (k % 2 != 0) r = r * base;                                                                     \
      base = base * base;                                                                               \
    }                                                                                                   \
    return r;                                                                                           \
  }                                                                                                     \
  /* block: alpha, beta1, beta2, epsilon, step, count, code[, decay]. */                                \
  static void adam_##S(T *w, const T *g, T *first, T *second, const double *block, int64_t count, int decayed) { \
    const T rate = (T)block[0], beta1 = (T)block[1], beta2 = (T)block[2], epsilon = (T)block[3];        \
    const int64_t step = (int64_t)block[4];                                                             \
    if (decayed) {                                                                                      \
      const T decay = (T)block[7];                                                                      \
      for (int64_t i = 0; i < count; ++i) w[i] = w[i] - rate * decay * w[i];                            \
    }                                                                                                   \
    for (int64_t i = 0; i < count; ++i) {                                                               \
      T gi = g[i];                                                                                      \
      first[i] = beta1 * first[i] + ((T)1 - beta1) * gi;                                                \
      second[i] = beta2 * second[i] + ((T)1 - beta2) * gi * gi;                                         \
      T m = first[i] / ((T)1 - power_##S(beta1, step));                                                 \
      T v = second[i] / ((T)1 - power_##S(beta2, step));                                                \
      w[i] = w[i] - rate * m / (sqrt_##S(v) + epsilon);                                                 \
    }                                                                                                   \
  }                                                                                                     \
  /* block: alpha, momentum, count, code. */                                                            \
  static void sgd_##S(T *w, const T *g, T *velocity, const double *block, int64_t count) {              \
    const T rate = (T)block[0], momentum = (T)block[1];                                                 \
    for (int64_t i = 0; i < count; ++i) {                                                               \
      velocity[i] = momentum * velocity[i] + g[i];                                                      \
      w[i] = w[i] - rate * velocity[i];                                                                 \
    }                                                                                                   \
  }                                                                                                     \
  /* block: the ceiling; element 1 receives the norm before clipping. */                                \
  static void clip_##S(T *g, double *block, int64_t count) {                                            \
    const T limit = (T)block[0];                                                                        \
    T total = 0;                                                                                        \
    for (int64_t i = 0; i < count; ++i) total = total + g[i] * g[i];                                    \
    T n = sqrt_##S(total);                                                                              \
    block[1] = (double)n;                                                                               \
    if (n > limit) {                                                                                    \
      T scale = limit / n;                                                                              \
      for (int64_t i = 0; i < count; ++i) g[i] = g[i] * scale;                                          \
    }                                                                                                   \
  }

/* Selector 0 of the row maps subtracts the row's maximum before the exponential, so the largest
   term is e^0 = 1 and finite input cannot overflow. A row of 1000 and 1000 gives 1 and 1, a total
   of 2 and results of 0.5 each, where e^1000 would be infinite. The maximum starts from the first
   cell of the row, so a row needs at least one column. */
VORN_ROW_MAPS(float, f32)
VORN_ROW_MAPS(double, f64)
VORN_NORMS(float, f32)
VORN_NORMS(double, f64)
VORN_CROSS_ENTROPY(float, f32)
VORN_CROSS_ENTROPY(double, f64)
VORN_STEPS(float, f32)
VORN_STEPS(double, f64)

/* One argument record serves every verb's kernel: the kernel reads the fields its verb sets. */
typedef struct {
  /* The optimizer steps and the element products and quotients have no row structure: they put
     their flat cell count in rows and leave columns at zero. The selector picks a variant within a
     kernel, such as the map, division, or weight decay. */
  int64_t code, selector, rows, columns;
  const void *a, *b, *c;
  /* For the optimizer steps, result is the weight block updated in place, and for clipping it is
     the gradient. Adam keeps its two moments in first and second, while the momentum step keeps
     its velocity in first. */
  void *result, *first, *second;
  /* The loss stores its target indices here. The image kernels reuse the field for their facts
     array, since both are host arrays of int64. */
  const int64_t *targets;
  /* Host memory with the step's settings. Clipping also writes to it, which is why the field is
     not const. */
  double *block;
} verb_launch;

/* The record's pointers are untyped, so the code alone decides how the cells are read. It must
   agree with the element size used when the blocks were checked. */
static void row_map_kernel(const void *arguments) {
  const verb_launch *v = arguments;
  if (v->code == 3) row_map_f64(v->selector, v->a, v->result, v->rows, v->columns);
  else row_map_f32(v->selector, v->a, v->result, v->rows, v->columns);
}

void __vorn_gpu_matrix_map(int64_t word, void *const *input, void **result, int64_t rows, int64_t columns) {
  /* The low 8 bits of word are the element code and the rest selects the map: 0 normalizes
     exponentials over the row, 1 is tanh, 2 relu, 3 gelu and other values silu. For example, 0x203
     is relu on float64 cells. */
  verb_launch v = {.code = word & 0xff, .selector = word >> 8, .rows = rows, .columns = columns};
  const int64_t esize = esize_of(v.code), count = vorn_tensor_cells(rows, columns, esize);
  v.a = cells(input, esize, count);
  v.result = fresh_cells(result, count, esize);
  /* Without this guard a shape with rows but no columns would reach selector 0, which reads the
     first cell of a row before any column test. The result slot already holds its empty block by
     then. */
  if (count > 0) __vorn_driver_launch(row_map_kernel, &v);
}

static void layernorm_kernel(const void *arguments) {
  const verb_launch *v = arguments;
  /* A row of 1 and 3 has mean 2 and variance 1, so it becomes about -1 and 1 before gain and bias.
     The epsilon keeps the divisor above zero for a constant row: 5 and 5 has variance 0, its
     differences are 0, and the output is just the bias. */
  if (v->code == 3) layernorm_f64(v->a, v->b, v->c, v->result, v->rows, v->columns);
  else layernorm_f32(v->a, v->b, v->c, v->result, v->rows, v->columns);
}

static void layernorm(int64_t code, void *const *input, void *const *gain, void *const *bias, void **result,
                      int64_t rows, int64_t columns) {
  verb_launch v = {.code = code, .rows = rows, .columns = columns};
  const int64_t esize = esize_of(code), count = vorn_tensor_cells(rows, columns, esize);
  v.a = cells(input, esize, count);
  /* Gain and bias hold one cell per column and are shared by all rows: a 32 x 64 input needs 64
     cells in each. For an empty shape the need drops to 0, though both slots must still hold valid
     blocks. */
  v.b = cells(gain, esize, count > 0 ? columns : 0);
  v.c = cells(bias, esize, count > 0 ? columns : 0);
  /* Allocated after the three inputs pass their checks, so a missing or short block stops with the
     result slot unchanged. */
  v.result = fresh_cells(result, count, esize);
  if (count > 0) __vorn_driver_launch(layernorm_kernel, &v);
}

void __vorn_gpu_layernorm_f32(void *const *input, void *const *gain, void *const *bias, void **result, int64_t rows,
                              int64_t columns) {
  /* Code 2 takes the float32 path and code 3 the float64 path. The suffix of the public name fixes
     the element type, so these entry points need no code argument. */
  layernorm(2, input, gain, bias, result, rows, columns);
}

void __vorn_gpu_layernorm_f64(void *const *input, void *const *gain, void *const *bias, void **result, int64_t rows,
                              int64_t columns) {
  layernorm(3, input, gain, bias, result, rows, columns);
}

static void rmsnorm_kernel(const void *arguments) {
  const verb_launch *v = arguments;
  /* No mean is subtracted and there is no bias. A row of 3 and 4 has a mean square of 12.5, a
     scale of about 3.536 and outputs of about 0.849 and 1.131 before the gain. A row of zeros
     stays zero, because the epsilon keeps the scale above zero. */
  if (v->code == 3) rmsnorm_f64(v->a, v->b, v->result, v->rows, v->columns);
  else rmsnorm_f32(v->a, v->b, v->result, v->rows, v->columns);
}

static void rmsnorm(int64_t code, void *const *input, void *const *gain, void **result, int64_t rows,
                    int64_t columns) {
  verb_launch v = {.code = code, .rows = rows, .columns = columns};
  const int64_t esize = esize_of(code), count = vorn_tensor_cells(rows, columns, esize);
  v.a = cells(input, esize, count);
  /* One gain per column, shared by the rows, with the same relaxed need for an empty shape as in
     the layer normalization. */
  v.b = cells(gain, esize, count > 0 ? columns : 0);
  v.result = fresh_cells(result, count, esize);
  if (count > 0) __vorn_driver_launch(rmsnorm_kernel, &v);
}

void __vorn_gpu_rmsnorm_f32(void *const *input, void *const *gain, void **result, int64_t rows, int64_t columns) {
  rmsnorm(2, input, gain, result, rows, columns);
}

void __vorn_gpu_rmsnorm_f64(void *const *input, void *const *gain, void **result, int64_t rows, int64_t columns) {
  rmsnorm(3, input, gain, result, rows, columns);
}

static void cross_entropy_kernel(const void *arguments) {
  const verb_launch *v = arguments;
  /* The result is a single cell of the element type, not a row of cells. With two equal logits the
     sum of exponentials is 2 and the row's loss is ln 2, about 0.693, whichever target is chosen.
     Subtracting the maximum cancels out of the loss and keeps the exponentials from overflowing. */
  if (v->code == 3) *(double *)v->result = cross_entropy_f64(v->a, v->targets, v->rows, v->columns);
  else *(float *)v->result = cross_entropy_f32(v->a, v->targets, v->rows, v->columns);
}

/* The targets and the loss cell are host memory. A target outside the row stops before the loss
   is written. */
static void cross_entropy(int64_t code, void *const *logits, const int64_t *targets, void *loss, int64_t rows,
                          int64_t columns) {
  /* The result field takes the caller's loss pointer directly, so this verb allocates no device
     block. A negative row count is treated as zero. */
  verb_launch v = {.code = code, .rows = rows < 0 ? 0 : rows, .columns = columns, .targets = targets, .result = loss};
  const int64_t esize = esize_of(code);
  /* With rows but no columns the need is 0 and the size check passes. The target loop then stops
     the call, since no index can be below a column count of zero, and the kernel's read of the
     first cell is not reached. */
  v.a = cells(logits, esize, v.rows > 0 && columns > 0 ? vorn_tensor_cells(v.rows, columns, esize) : 0);
  /* The kernel indexes a row by its target with no test of its own, so the whole list is checked
     before the launch. With 10 columns, targets 0 to 9 pass and 10 stops. */
  for (int64_t i = 0; i < v.rows; ++i)
    if (targets[i] < 0 || targets[i] >= columns)
      __vorn_runtime_failure_report(VORN_FAILURE_INDEX_OUT_OF_RANGE, -1, NULL);
  __vorn_driver_launch(cross_entropy_kernel, &v);
}

void __vorn_gpu_crossentropy_f32(void *const *logits, const int64_t *targets, float *loss, int64_t rows,
                                 int64_t columns) {
  cross_entropy(2, logits, targets, loss, rows, columns);
}

void __vorn_gpu_crossentropy_f64(void *const *logits, const int64_t *targets, double *loss, int64_t rows,
                                 int64_t columns) {
  cross_entropy(3, logits, targets, loss, rows, columns);
}

/* The result is a fresh block, so it overlaps neither operand; the cells go in runs of 8, which
   the compiler turns into vector operations. */
#define VORN_PAIRWISE_RUN(op)                                                                          \
  do {                                                                                                 \
    for (; i + 8 <= count; i += 8)                                                                     \
      for (int64_t j = 0; j < 8; ++j) r[i + j] = a[i + j] op b[i + j];                                 \
    for (; i < count; ++i) r[i] = a[i] op b[i];                                                        \
  } while (0)
/* The first loop takes whole runs of 8 and the second the remainder: for a count of 19, i reaches
   16 and cells 16 to 18 go one by one. The choice between quotient and product is made once,
   outside the loops. The restrict on r promises that it overlaps neither input; a and b are only
   read, so they may be the same cells. */
#define VORN_PAIRWISE(T, S)                                                                            \
  static void pairwise_##S(int divide, const T *restrict a, const T *restrict b, T *restrict r, int64_t count) { \
    int64_t i = 0;                                                                                     \
    if (divide) VORN_PAIRWISE_RUN(/);                                                                  \
    else VORN_PAIRWISE_RUN(*);                                                                         \
  }

/* The operator is passed to the run macro as a bare token, so one loop body serves both
   operations. Division by zero follows floating-point rules and gives an infinity or NaN, with no
   stop. */
VORN_PAIRWISE(float, f32)
VORN_PAIRWISE(double, f64)

static void pairwise_kernel(const void *arguments) {
  const verb_launch *v = arguments;
  /* The selector arrives as the divide flag, and rows carries the flat cell count. */
  if (v->code == 3) pairwise_f64((int)v->selector, v->a, v->b, v->result, v->rows);
  else pairwise_f32((int)v->selector, v->a, v->b, v->result, v->rows);
}

static void pairwise(int64_t selector, int64_t code, void *const *first, void *const *second, void **result,
                     int64_t total) {
  /* A negative total becomes zero, which yields an empty result block and no launch. */
  verb_launch v = {.code = code, .selector = selector, .rows = total < 0 ? 0 : total};
  const int64_t esize = esize_of(code);
  vorn_tensor_cells(v.rows, 1, esize);
  v.a = cells(first, esize, v.rows);
  /* Both operands need the full count, as no operand is stretched to fit the other. A longer block
     is accepted and its extra cells are ignored. */
  v.b = cells(second, esize, v.rows);
  v.result = fresh_cells(result, v.rows, esize);
  if (v.rows > 0) __vorn_driver_launch(pairwise_kernel, &v);
}

void __vorn_gpu_hadamard(int64_t code, void *const *first, void *const *second, void **result, int64_t total) {
  pairwise(0, code, first, second, result, total);
}

void __vorn_gpu_divide(int64_t code, void *const *dividend, void *const *divisor, void **result, int64_t total) {
  /* The operand order matters here: the first block is divided by the second, cell by cell. */
  pairwise(1, code, dividend, divisor, result, total);
}

/* The optimizer steps update the blocks their slots hold in place. */
static void adam_kernel(const void *arguments) {
  const verb_launch *v = arguments;
  /* The weight travels in result and the gradient in a. With step 1, beta1 0.9, beta2 0.999 and a
     gradient of 2, the moments start from zero and become 0.2 and 0.004; divided by 0.1 and 0.001
     they give 2 and 4, so the weight moves by about the rate. The step must be at least 1: at 0
     both divisors would be 1 - 1 = 0. */
  if (v->code == 3) adam_f64(v->result, v->a, v->first, v->second, v->block, v->rows, (int)v->selector);
  else adam_f32(v->result, v->a, v->first, v->second, v->block, v->rows, (int)v->selector);
}

static void adam(int decayed, void **weight, void *const *gradient, void **first, void **second,
                 const double *block) {
  /* The count and the code travel as float64 values beside the settings, exact for whole numbers
     up to 2^53. The cast drops const only to fit the shared record, since this kernel just reads
     the block. Element 7, the decay, is read only when decayed is set, so the plain step needs 7
     elements and the decayed one 8. */
  verb_launch v = {.code = (int64_t)block[6], .selector = decayed, .rows = (int64_t)block[5],
                   .block = (double *)block};
  const int64_t esize = esize_of(v.code);
  if (v.rows < 0) v.rows = 0;
  /* All four blocks are checked before the launch, so a short moment block stops the step with the
     weight and the moments unchanged. */
  v.result = cells(weight, esize, v.rows);
  v.a = cells(gradient, esize, v.rows);
  v.first = cells(first, esize, v.rows);
  v.second = cells(second, esize, v.rows);
  if (v.rows > 0) __vorn_driver_launch(adam_kernel, &v);
}

void __vorn_gpu_adam_step(void **weight, void *const *gradient, void **first, void **second, const double *block) {
  adam(0, weight, gradient, first, second, block);
}

void __vorn_gpu_adamw_step(void **weight, void *const *gradient, void **first, void **second, const double *block) {
  /* The decay shrinks the weights before the moment update and does not enter the gradient or the
     moments. With rate 0.1 and decay 0.01 a weight of 1 first becomes 0.999, and the usual step is
     then taken from there. */
  adam(1, weight, gradient, first, second, block);
}

static void sgd_kernel(const void *arguments) {
  const verb_launch *v = arguments;
  /* With momentum 0.9, a velocity of 1 and a gradient of 0.5, the new velocity is 1.4, and at rate
     0.1 the weight drops by 0.14. The velocity is updated first, so the weight moves by the new
     value. A momentum of 0 leaves the plain gradient step. */
  if (v->code == 3) sgd_f64(v->result, v->a, v->first, v->block, v->rows);
  else sgd_f32(v->result, v->a, v->first, v->block, v->rows);
}

void __vorn_gpu_sgd_step(void **weight, void *const *gradient, void **velocity, const double *block) {
  /* This block is laid out differently from Adam's: the count is element 2 and the code element 3.
     Passing one step's block to the other would misread both. */
  verb_launch v = {.code = (int64_t)block[3], .rows = (int64_t)block[2], .block = (double *)block};
  const int64_t esize = esize_of(v.code);
  if (v.rows < 0) v.rows = 0;
  v.result = cells(weight, esize, v.rows);
  v.a = cells(gradient, esize, v.rows);
  v.first = cells(velocity, esize, v.rows);
  /* With no cells there is nothing to update, so the launch is skipped once the slots have been
     checked. */
  if (v.rows > 0) __vorn_driver_launch(sgd_kernel, &v);
}

static void clip_kernel(const void *arguments) {
  const verb_launch *v = arguments;
  /* The norm covers all the cells together, so scaling keeps the gradient's direction. Cells 3 and
     4 with a ceiling of 1 have norm 5 and scale 0.2, and become 0.6 and 0.8, while element 1 of
     the block receives 5. A norm equal to the ceiling leaves the cells alone, and so does a NaN
     norm, because the comparison is false. */
  if (v->code == 3) clip_f64(v->result, v->block, v->rows);
  else clip_f32(v->result, v->block, v->rows);
}

void __vorn_gpu_clip_grad_norm(int64_t code, void **gradient, double *block, int64_t count) {
  verb_launch v = {.code = code, .rows = count < 0 ? 0 : count, .block = block};
  v.result = cells(gradient, esize_of(code), v.rows);
  /* Launched even for an empty gradient, unlike the optimizer steps: the kernel must still write
     the norm, 0 in that case, into element 1. The block therefore needs at least two elements. */
  __vorn_driver_launch(clip_kernel, &v);
}

/* The image kernels: the host floor's functions on the blocks' cells. */
static void conv2d_kernel(const void *arguments) {
  const verb_launch *v = arguments;
  /* The facts array travels in the targets field and is passed on whole, so it must stay valid
     until the launch returns. */
  __vorn_tensor_conv2d(v->code, v->a, v->b, v->result, v->targets);
}

void __vorn_gpu_conv2d(int64_t code, void *const *x, void *const *w, void **result, const int64_t *facts) {
  const int64_t esize = esize_of(code);
  /* The result takes its first extent from x and its second from the number of kernels in w,
     facts[4]. The last two start at zero and stay so when facts[7] is below 1 or facts[8] is
     negative, so the extent helper is not called with such values. */
  int64_t shape[4] = {facts[0], facts[4], 0, 0};
  if (facts[7] >= 1 && facts[8] >= 0) {
    shape[2] = vorn_conv_extent(facts[2], facts[5], facts[7], facts[8]);
    shape[3] = vorn_conv_extent(facts[3], facts[6], facts[7], facts[8]);
  }
  /* The two operands share facts[1], so the second extents of x and w agree by construction. Each
     operand's block is then checked against its own four extents. */
  const int64_t input[4] = {facts[0], facts[1], facts[2], facts[3]}, stack[4] = {facts[4], facts[1], facts[5], facts[6]};
  verb_launch v = {.code = code, .targets = facts};
  v.a = cells(x, esize, vorn_tensor_shape_cells(input, 4, esize));
  v.b = cells(w, esize, vorn_tensor_shape_cells(stack, 4, esize));
  /* Sized from the computed shape, after both operands have passed. The kernel gets only the facts
     and works from those, so the extents computed here must match the ones it uses. */
  v.result = fresh_cells(result, vorn_tensor_shape_cells(shape, 4, esize), esize);
  __vorn_driver_launch(conv2d_kernel, &v);
}

static void pool_kernel(const void *arguments) {
  const verb_launch *v = arguments;
  /* The two pools take the same arguments, so the selector is all that separates them. */
  if (v->selector) __vorn_tensor_avgpool(v->code, v->a, v->result, v->targets);
  else __vorn_tensor_maxpool(v->code, v->a, v->result, v->targets);
}

static void pool(int average, int64_t code, void *const *x, void **result, const int64_t *facts) {
  const int64_t esize = esize_of(code), k = facts[4];
  /* The window size k divides the last two extents, rounding down: 7 x 7 with k = 2 gives 3 x 3. A
     k below 1 yields extents of 0, which avoids a division by zero here. */
  int64_t shape[4] = {facts[0], facts[1], k >= 1 ? facts[2] / k : 0, k >= 1 ? facts[3] / k : 0};
  verb_launch v = {.code = code, .selector = average, .targets = facts};
  /* The first four facts are the shape of x, so the array itself can serve as the shape. The
     window size follows them as the fifth. */
  v.a = cells(x, esize, vorn_tensor_shape_cells(facts, 4, esize));
  v.result = fresh_cells(result, vorn_tensor_shape_cells(shape, 4, esize), esize);
  __vorn_driver_launch(pool_kernel, &v);
}

void __vorn_gpu_maxpool(int64_t code, void *const *x, void **result, const int64_t *facts) {
  /* The 0 selects the maximum and the 1 in the routine below the average. The size checks and the
     result shape are common to both. */
  pool(0, code, x, result, facts);
}

void __vorn_gpu_avgpool(int64_t code, void *const *x, void **result, const int64_t *facts) {
  pool(1, code, x, result, facts);
}

static void batchnorm_kernel(const void *arguments) {
  const verb_launch *v = arguments;
  /* Gain and bias travel in b and c, as they do for the layer normalization, and the shape goes in
     targets. */
  __vorn_tensor_batchnorm(v->code, v->a, v->b, v->c, v->result, v->targets);
}

void __vorn_gpu_batchnorm(int64_t code, void *const *x, void *const *gain, void *const *bias, void **result,
                          const int64_t *facts) {
  const int64_t esize = esize_of(code);
  verb_launch v = {.code = code, .targets = facts};
  const int64_t count = vorn_tensor_shape_cells(facts, 4, esize);
  v.a = cells(x, esize, count);
  /* Gain and bias have one cell per index of the second extent, not one per column: a shape of 8,
     3, 32, 32 needs 24,576 cells in x but only 3 in each of these. An empty shape needs none. */
  v.b = cells(gain, esize, count > 0 ? facts[1] : 0);
  v.c = cells(bias, esize, count > 0 ? facts[1] : 0);
  /* The result has the shape of x, so the count already computed sizes it too. It is allocated
     last, after the three input slots are checked. */
  v.result = fresh_cells(result, count, esize);
  __vorn_driver_launch(batchnorm_kernel, &v);
}
