/* The device floor's routines on blocks made through its header: each gives the host kernel's
   bits, the verbs and steps the bits of a plain C reference of the math routines, the
   assignments release what the destination held, a release of an empty slot does nothing, an
   empty input slot stops with nil_dereference and a target outside its row with
   index_out_of_range. */
#include <math.h>

#include "floor_test.h"
#include "device/vorn_device.h"
#include "vorn_runtime.h"

/* Uploads bytes from host memory into a slot that starts out NULL and hands the block to the
   caller. The caller has to give it up again through back, a release or a move, because main ends
   by requiring zero live blocks and zero live bytes. */
static void *on_device(const void *host, int64_t bytes) {
  void *slot = NULL;
  __vorn_gpu_to_device(host, bytes, &slot);
  return slot;
}

/* Downloads a result and gives its block up in one step. The check that the slot is NULL
   afterwards matters to the callers: they reuse one result slot for call after call, and it has to
   be empty again before the next verb fills it. */
static void back(void *host, void **slot, int64_t bytes) {
  __vorn_gpu_to_host(host, slot, bytes);
  __vorn_gpu_release(slot);
  CHECK(*slot == NULL);
}

/* Runs the same inputs through the host kernel and the device routine and compares the two results
   byte for byte. Code 3 selects double cells; main's other code, 2, selects float cells. */
static void check_float_code(int64_t code) {
  const double left64[6] = {1.5, -2, 3.25, 4, 5, -6}, right64[6] = {7, 8.5, 9, -10, 11, 12};
  const float left32[6] = {1.5f, -2, 3.25f, 4, 5, -6}, right32[6] = {7, 8.5f, 9, -10, 11, 12};
  const void *left = code == 3 ? (const void *)left64 : (const void *)left32;
  const void *right = code == 3 ? (const void *)right64 : (const void *)right32;
  /* Six cells take 48 bytes as double and 24 as float, so both fit the 64-byte result buffers
     below. */
  const int64_t esize = code == 3 ? 8 : 4, bytes = 6 * esize;
  void *a = on_device(left, bytes), *b = on_device(right, bytes), *r = NULL;
  unsigned char host[64], device[64];
  /* Taken while a and b are held and r is empty, so the baseline includes the two inputs. The
     counts further down are relative to it. */
  const int64_t live = __vorn_driver_live_blocks();

  /* Elementwise: add, subtract, scale by a host cell, negate. */
  const double scalar64 = 2.5;
  const float scalar32 = 2.5f;
  const void *scalar = code == 3 ? (const void *)&scalar64 : (const void *)&scalar32;
  for (int64_t op = 0; op < 4; ++op) {
    switch (op) {
      case 0: __vorn_tensor_add(code, left, right, host, 6); break;
      case 1: __vorn_tensor_subtract(code, left, right, host, 6); break;
      case 2: __vorn_tensor_scale(code, left, scalar, host, 6); break;
      default: __vorn_tensor_negate(code, left, host, 6); break;
    }
    /* The operation sits above the low eight bits that hold the code: scaling doubles passes 3 | 2
       << 8 = 515. The second operand changes its meaning with it: for scale it is the address of a
       host cell, otherwise the address of a device slot. */
    __vorn_gpu_elementwise(code | op << 8, &a, op == 2 ? scalar : (const void *)&b, &r, 6);
    back(device, &r, bytes);
    CHECK_BYTES(device, host, (size_t)bytes);
  }

  /* 2x3 by 3x2, and two batches of 1x3 by 3x1. */
  if (code == 3) {
    /* The result is 2x2, so four cells are compared. Its first cell is 1.5 * 7 - 2 * 9 + 3.25 * 11
       = 28.25. */
    __vorn_tensor_product_f64(left, right, (double *)host, 2, 3, 2);
    __vorn_gpu_product_f64(&a, &b, &r, 2, 3, 2);
  } else {
    __vorn_tensor_product_f32(left, right, (float *)host, 2, 3, 2);
    __vorn_gpu_product_f32(&a, &b, &r, 2, 3, 2);
  }
  back(device, &r, 4 * esize);
  CHECK_BYTES(device, host, (size_t)(4 * esize));
  /* Batches, rows, inner extent and columns. The host kernel takes the same four numbers packed in
     pairs, the first of a pair in the upper 32 bits. One cell comes out per batch: 10.5 - 17 +
     29.25 = 22.75 and -40 + 55 - 72 = -57. */
  const int64_t facts[4] = {2, 1, 3, 1};
  __vorn_tensor_product_batched(code, left, right, host, (INT64_C(2) << 32) | 1, (INT64_C(3) << 32) | 1);
  __vorn_gpu_product_batched(code, &a, &b, &r, facts);
  back(device, &r, 2 * esize);
  CHECK_BYTES(device, host, (size_t)(2 * esize));

  /* Transposing moves cells without computing on them, so both sides take the cell size here
     instead of the code. */
  __vorn_tensor_transpose(esize, left, host, 2, 3);
  __vorn_gpu_transpose(esize, &a, &r, 2, 3);
  back(device, &r, bytes);
  CHECK_BYTES(device, host, (size_t)bytes);
  /* Two batches of 1x3 become two of 3x1. A single row keeps its linear order when transposed, so
     the expected bytes equal the input's. */
  __vorn_tensor_transpose_batched(esize, left, host, 2, 1, 3);
  __vorn_gpu_transpose_batched(esize, &a, &r, 2, 1, 3);
  back(device, &r, bytes);
  CHECK_BYTES(device, host, (size_t)bytes);

  /* Rows [2, 0] of the 3x2 table. */
  const int64_t ids[2] = {2, 0}, gather_facts[3] = {2, 2, 3};
  /* The expected cells are 5, -6, 1.5, -2: row 2 first, then row 0. The host kernel takes the cell
     size where the device routine takes the code, and the device's facts also carry the table's
     row count, 3. */
  __vorn_tensor_gather(esize, left, ids, host, 2, 2);
  __vorn_gpu_gather(code, &a, ids, &r, gather_facts);
  back(device, &r, 4 * esize);
  CHECK_BYTES(device, host, (size_t)(4 * esize));

  /* Reshaping leaves the cells as they are, so the input itself is the expected result. The block
     in a is read again below, so releasing the result must not take a's contents with it. */
  __vorn_gpu_reshape(&a, &r, bytes);
  back(device, &r, bytes);
  CHECK_BYTES(device, left, (size_t)bytes);

  /* The assignments release the destination's previous block. */
  void *d = on_device(right, bytes);
  /* The destination already holds a block. The count must end one above the baseline: the old
     block is gone, the copy has taken its place and a keeps its own. */
  __vorn_gpu_assign_copy(&d, &a, bytes);
  CHECK_EQ_I64(__vorn_driver_live_blocks(), live + 1);
  __vorn_gpu_to_host(device, &d, bytes);
  CHECK_BYTES(device, left, (size_t)bytes);
  void *moved = on_device(right, bytes);
  /* Before the move d and moved hold a block each, two above the baseline. The move releases d's
     old block and hands over the other, which leaves one and an empty source slot. */
  __vorn_gpu_assign_moved(&d, &moved);
  CHECK(moved == NULL);
  CHECK_EQ_I64(__vorn_driver_live_blocks(), live + 1);
  back(device, &d, bytes);
  CHECK_BYTES(device, right, (size_t)bytes);
  /* Releasing d brings the count back to the baseline, which shows that none of the calls above
     left a block behind. */
  CHECK_EQ_I64(__vorn_driver_live_blocks(), live);
  __vorn_gpu_release(&a);
  __vorn_gpu_release(&b);
}

/* The reference: the math routines written out once more, one loop per formula, in the element
   type with the transcendental functions taken in double. */
#define REFERENCE(T, S)                                                                                  \
  static T ref_exp_##S(T x) { return (T)exp((double)x); }                                                \
  static T ref_tanh_##S(T x) { return (T)tanh((double)x); }                                              \
  static T ref_sqrt_##S(T x) { return (T)sqrt((double)x); }                                              \
  static void ref_map_##S(int selector, const T *x, T *r, int rows, int columns) {                       \
    for (int i = 0; i < rows; ++i) {                                                                     \
      const T *a = x + i * columns;                                                                      \
      T *b = r + i * columns;                                                                            \
      T top = a[0], total = 0;                                                                           \
      for (int j = 0; j < columns; ++j) top = a[j] > top ? a[j] : top;                                   \
      for (int j = 0; j < columns; ++j) {                                                                \
        T v = a[j];                                                                                      \
        if (selector == 0) b[j] = ref_exp_##S(v - top), total += b[j];                                   \
        else if (selector == 1) b[j] = ref_tanh_##S(v);                                                  \
        else if (selector == 2) b[j] = v < 0 ? 0 : v;                                                    \
        else if (selector == 3)                                                                          \
          b[j] = (T)0.5 * v * (1 + ref_tanh_##S((T)0.7978845608028654 * (v + (T)0.044715 * v * v * v))); \
        else b[j] = v / (1 + ref_exp_##S(-v));                                                           \
      }                                                                                                  \
      if (selector == 0)                                                                                 \
        for (int j = 0; j < columns; ++j) b[j] /= total;                                                 \
    }                                                                                                    \
  }                                                                                                      \
  static void ref_norm_##S(int layer, const T *x, const T *g, const T *bias, T *r, int rows, int columns) { \
    const T eps = (T)1 / 65536;                                                                          \
    for (int i = 0; i < rows; ++i) {                                                                     \
      const T *a = x + i * columns;                                                                      \
      T mean = 0, spread = 0, squares = 0;                                                               \
      for (int j = 0; j < columns; ++j) mean += a[j], squares += a[j] * a[j];                            \
      mean /= (T)columns;                                                                                \
      for (int j = 0; j < columns; ++j) spread += (a[j] - mean) * (a[j] - mean);                         \
      spread /= (T)columns;                                                                              \
      T scale = ref_sqrt_##S(squares / (T)columns + eps);                                                \
      for (int j = 0; j < columns; ++j)                                                                  \
        r[i * columns + j] = layer ? (a[j] - mean) / ref_sqrt_##S(spread + eps) * g[j] + bias[j]         \
                                   : a[j] / scale * g[j];                                                \
    }                                                                                                    \
  }                                                                                                      \
  static T ref_loss_##S(const T *x, const int64_t *targets, int rows, int columns) {                     \
    T total = 0;                                                                                         \
    for (int i = 0; i < rows; ++i) {                                                                     \
      const T *a = x + i * columns;                                                                      \
      T top = a[0], sum = 0;                                                                             \
      for (int j = 0; j < columns; ++j) top = a[j] > top ? a[j] : top;                                   \
      for (int j = 0; j < columns; ++j) sum += ref_exp_##S(a[j] - top);                                  \
      total += (T)log((double)sum) - (a[targets[i]] - top);                                              \
    }                                                                                                    \
    return total / (T)rows;                                                                              \
  }                                                                                                      \
  /* Three Adam or AdamW steps, then three SGD steps, over n cells. */                                   \
  static void ref_steps_##S(int decayed, T *w, const T *g, T *m, T *v, T *sw, T *velocity, int n) {       \
    const T rate = (T)0.1, b1 = (T)0.9, b2 = (T)0.999, eps = (T)0.001, decay = (T)0.3;           \
    for (int step = 1; step <= 3; ++step) {                                                              \
      T p1 = 1, p2 = 1;                                                                                  \
      for (int k = 0; k < step; ++k) p1 *= b1, p2 *= b2;                                                 \
      for (int i = 0; i < n; ++i) {                                                                      \
        if (decayed) w[i] = w[i] - rate * decay * w[i];                                                  \
        m[i] = b1 * m[i] + (1 - b1) * g[i];                                                              \
        v[i] = b2 * v[i] + (1 - b2) * g[i] * g[i];                                                       \
        w[i] = w[i] - rate * (m[i] / (1 - p1)) / (ref_sqrt_##S(v[i] / (1 - p2)) + eps);                  \
        velocity[i] = (T)0.7 * velocity[i] + g[i];                                                       \
        sw[i] = sw[i] - rate * velocity[i];                                                              \
      }                                                                                                  \
    }                                                                                                    \
  }

/* Results are compared by their bytes, so the order of operations and the rounding to the element
   type in these formulas are part of the expected value; regrouping a sum can change its last bit.
   Softmax and the loss subtract the row's largest cell first, so the largest exponent is 0 and exp
   cannot overflow. */
REFERENCE(float, f32)
REFERENCE(double, f64)

/* Six cells of code 2 or 3 from doubles. */
static void cells_of(int64_t code, const double *from, int n, void *to) {
  /* Going through double lets one table of literals serve both element types; for float each value
     is rounded once, here. The target must have room for n cells of the chosen size. */
  for (int i = 0; i < n; ++i) {
    if (code == 3) ((double *)to)[i] = from[i];
    else ((float *)to)[i] = (float)from[i];
  }
}

/* Compares the math verbs with the reference routines, or with values worked out by hand. The
   three inputs uploaded at the top are read by the blocks that follow and released at the very
   end, so a verb that changed one of them would upset the later comparisons. */
static void check_verbs(int64_t code) {
  const int64_t esize = code == 3 ? 8 : 4;
  /* The negative zero is there on purpose to the checks below: a byte comparison tells it from 0,
     so the sign of zero has to survive the maps, products and quotients as well. */
  const double x64[6] = {0.5, -1.25, 3, -0.0, 2.75, -4.5}, gain64[3] = {1.5, -0.5, 2}, bias64[3] = {0.25, 0, -1};
  unsigned char x[48], gain[24], bias[24], host[48], device[48];
  cells_of(code, x64, 6, x);
  cells_of(code, gain64, 3, gain);
  cells_of(code, bias64, 3, bias);
  void *dx = on_device(x, 6 * esize), *dg = on_device(gain, 3 * esize), *db = on_device(bias, 3 * esize), *r = NULL;

  /* The five maps over 2 rows of 3, and over 3 rows of 2 (a flattened [3, 1, 2] tensor). */
  for (int selector = 0; selector < 5; ++selector)
    for (int rows = 2; rows <= 3; ++rows) {
      /* The column count is 6 / rows, so 2 rows have 3 columns and 3 rows have 2; the same six
         cells are regrouped and the row-wise softmax gives different results. */
      if (code == 3) ref_map_f64(selector, (const double *)x, (double *)host, rows, 6 / rows);
      else ref_map_f32(selector, (const float *)x, (float *)host, rows, 6 / rows);
      /* The selector is packed above the low eight bits, so selector 4 on doubles is 3 + 4 * 256 =
         1027. */
      __vorn_gpu_matrix_map(code + selector * 256, &dx, &r, rows, 6 / rows);
      back(device, &r, 6 * esize);
      CHECK_BYTES(device, host, (size_t)(6 * esize));
    }

  /* Relu by hand: a negative cell becomes 0, -0 and the positive cells stay. */
  const double relu64[6] = {0.5, 0, 3, -0.0, 2.75, 0};
  cells_of(code, relu64, 6, host);
  /* Negative zero passes through because -0.0 < 0 is false, so the cell is taken unchanged and its
     sign bit must still be set. */
  __vorn_gpu_matrix_map(code + 2 * 256, &dx, &r, 2, 3);
  back(device, &r, 6 * esize);
  CHECK_BYTES(device, host, (size_t)(6 * esize));

  for (int layer = 0; layer < 2; ++layer) {
    /* Gain and bias have three cells, one per column, and apply to both rows. With layer 0 the
       reference computes the root mean square form, which ignores the bias; the device routine for
       it takes none. */
    if (code == 3) ref_norm_f64(layer, (const double *)x, (const double *)gain, (const double *)bias, (double *)host, 2, 3);
    else ref_norm_f32(layer, (const float *)x, (const float *)gain, (const float *)bias, (float *)host, 2, 3);
    if (layer) (code == 3 ? __vorn_gpu_layernorm_f64 : __vorn_gpu_layernorm_f32)(&dx, &dg, &db, &r, 2, 3);
    else (code == 3 ? __vorn_gpu_rmsnorm_f64 : __vorn_gpu_rmsnorm_f32)(&dx, &dg, &r, 2, 3);
    back(device, &r, 6 * esize);
    CHECK_BYTES(device, host, (size_t)(6 * esize));
  }

  /* The loss of 2 rows of 3 with targets 2 and 0, and of 3 rows of 2. */
  for (int rows = 2; rows <= 3; ++rows) {
    /* One target per row, each a column index: with 3 columns 2 is the last valid one, with 2
       columns 1 is. The arrays live until the end of the loop body, which covers both uses. */
    const int64_t *targets = rows == 2 ? (const int64_t[]){2, 0} : (const int64_t[]){1, 0, 1};
    if (code == 3) {
      /* The loss is written to a host cell, so there is no slot to bring back. It starts at -1,
         which a cross-entropy cannot be, so a call that writes nothing fails the comparison. */
      double loss = -1, expected = ref_loss_f64((const double *)x, targets, rows, 6 / rows);
      __vorn_gpu_crossentropy_f64(&dx, targets, &loss, rows, 6 / rows);
      CHECK_BYTES(&loss, &expected, sizeof loss);
    } else {
      float loss = -1, expected = ref_loss_f32((const float *)x, targets, rows, 6 / rows);
      __vorn_gpu_crossentropy_f32(&dx, targets, &loss, rows, 6 / rows);
      CHECK_BYTES(&loss, &expected, sizeof loss);
    }
  }
  /* Equal logits: the loss is ln 3 for any target. */
  const double flat64[3] = {2, 2, 2};
  unsigned char flat[24];
  cells_of(code, flat64, 3, flat);
  void *dflat = on_device(flat, 3 * esize);
  double flat_loss = 0;
  float flat_loss32 = 0;
  const int64_t last[1] = {2};
  if (code == 3) __vorn_gpu_crossentropy_f64(&dflat, last, &flat_loss, 1, 3);
  else __vorn_gpu_crossentropy_f32(&dflat, last, &flat_loss32, 1, 3), flat_loss = flat_loss32;
  /* This compares against the formula instead of the reference, so a tolerance is needed: the
     float result widened to double does not match log(3.0) to the last bit. */
  CHECK(fabs(flat_loss - log(3.0)) < 1e-6);
  __vorn_gpu_release(&dflat);

  /* Products and quotients over six cells. */
  for (int divide = 0; divide < 2; ++divide) {
    /* Pairs cell i with cell 5 - i, which puts the negative zero on both sides: cell 2 divides 3
       by -0.0 and gives negative infinity, cell 3 divides -0.0 by 3 and gives -0.0. The float
       branch rounds the operands first, as the uploaded cells are. */
    for (int i = 0; i < 6; ++i) {
      double a = x64[i], b = x64[5 - i];
      if (code == 3) ((double *)host)[i] = divide ? a / b : a * b;
      else ((float *)host)[i] = divide ? (float)a / (float)b : (float)a * (float)b;
    }
    unsigned char reversed[48];
    double reversed64[6];
    for (int i = 0; i < 6; ++i) reversed64[i] = x64[5 - i];
    cells_of(code, reversed64, 6, reversed);
    void *dr = on_device(reversed, 6 * esize);
    (divide ? __vorn_gpu_divide : __vorn_gpu_hadamard)(code, &dx, &dr, &r, 6);
    back(device, &r, 6 * esize);
    CHECK_BYTES(device, host, (size_t)(6 * esize));
    __vorn_gpu_release(&dr);
  }

  /* Three steps of Adam and of AdamW, and three SGD steps with momentum 0.7, in place. */
  for (int decayed = 0; decayed < 2; ++decayed) {
    const double w64[6] = {1, -2, 0.5, 3, -0.25, 0}, zero64[6] = {0};
    unsigned char w[48], m[48], v[48], sw[48], velocity[48], zero[48];
    cells_of(code, w64, 6, w);
    cells_of(code, w64, 6, sw);
    cells_of(code, zero64, 6, zero);
    memcpy(m, zero, sizeof m);
    memcpy(v, zero, sizeof v);
    memcpy(velocity, zero, sizeof velocity);
    /* The reference runs all three steps at once and overwrites the weights, moments and velocity
       in place. From here on these buffers hold the expected final state, not the starting one. */
    if (code == 3) ref_steps_f64(decayed, (double *)w, (const double *)x, (double *)m, (double *)v, (double *)sw, (double *)velocity, 6);
    else ref_steps_f32(decayed, (float *)w, (const float *)x, (float *)m, (float *)v, (float *)sw, (float *)velocity, 6);
    unsigned char start[48];
    /* The starting weights are built anew because w and sw have just been advanced by the
       reference; uploading those would start the device three steps ahead. */
    cells_of(code, w64, 6, start);
    void *dw = on_device(start, 6 * esize);
    void *dm = on_device(zero, 6 * esize), *dv = on_device(zero, 6 * esize);
    void *dsw = on_device(start, 6 * esize), *dvel = on_device(zero, 6 * esize);
    /* Counted after the five uploads. The steps have to update their blocks in place, so the same
       number must come out after the loop. */
    const int64_t live = __vorn_driver_live_blocks();
    for (int step = 1; step <= 3; ++step) {
      /* Rate, two betas, epsilon, step, cell count, code and decay. Steps count from 1, since the
         correction divides by 1 - beta^step, which is 0 at step 0. In the first step cell 0 goes
         from 1 to about 0.9002 with Adam; AdamW first shrinks it to 0.97 and ends near 0.8702.
         Adam receives the decay too but must not apply it. */
      const double adam[8] = {0.1, 0.9, 0.999, 0.001, step, 6, (double)code, 0.3};
      /* Rate, momentum, cell count and code. For cell 0 with gradient 0.5 the velocity runs 0.5,
         0.85, 1.095 and the weight 0.95, 0.865, 0.7555. */
      const double sgd[4] = {0.1, 0.7, 6, (double)code};
      (decayed ? __vorn_gpu_adamw_step : __vorn_gpu_adam_step)(&dw, &dx, &dm, &dv, adam);
      __vorn_gpu_sgd_step(&dsw, &dx, &dvel, sgd);
    }
    CHECK_EQ_I64(__vorn_driver_live_blocks(), live);
    back(device, &dw, 6 * esize);
    CHECK_BYTES(device, w, (size_t)(6 * esize));
    /* The moments and the velocity are compared as well as the weights, because an error in them
       would carry over into later steps. */
    back(device, &dm, 6 * esize);
    CHECK_BYTES(device, m, (size_t)(6 * esize));
    back(device, &dv, 6 * esize);
    CHECK_BYTES(device, v, (size_t)(6 * esize));
    back(device, &dsw, 6 * esize);
    CHECK_BYTES(device, sw, (size_t)(6 * esize));
    back(device, &dvel, 6 * esize);
    CHECK_BYTES(device, velocity, (size_t)(6 * esize));
  }

  /* Clipping [3, 4] (norm 5) to 1 scales by 1/5; to 10 and a zero gradient stay as they are. */
  const double clip_cases[3][4] = {{3, 4, 1, 5}, {3, 4, 10, 5}, {0, 0, 1, 0}};
  for (int c = 0; c < 3; ++c) {
    unsigned char g[16], expected[16];
    cells_of(code, clip_cases[c], 2, g);
    void *dgrad = on_device(g, 2 * esize);
    /* The first cell carries the limit in and the second receives the norm. It starts at -1, which
       no norm can be, so an unwritten result is caught. */
    double block[2] = {clip_cases[c][2], -1};
    __vorn_gpu_clip_grad_norm(code, &dgrad, block, 2);
    CHECK(block[1] == clip_cases[c][3]);
    back(device, &dgrad, 2 * esize);
    if (code == 3) {
      const double scale = c == 0 ? 1.0 / 5 : 1;
      /* The factor is computed first and then multiplied in, which is not the same as dividing: in
         double 3 * (1.0 / 5) is 0.6000000000000001 while 3.0 / 5 is 0.6. The comparison is by
         bytes, so the expected value has to follow that order. */
      memcpy(expected, (double[2]){clip_cases[c][0] * scale, clip_cases[c][1] * scale}, 16);
    } else {
      const float limit = (float)clip_cases[c][2], scale = limit / 5.0f;
      float e[2] = {(float)clip_cases[c][0], (float)clip_cases[c][1]};
      if (c == 0) e[0] *= scale, e[1] *= scale;
      memcpy(expected, e, 8);
    }
    CHECK_BYTES(device, expected, (size_t)(2 * esize));
  }

  __vorn_gpu_release(&dx);
  __vorn_gpu_release(&dg);
  __vorn_gpu_release(&db);
}

/* The image kernels on the device give the host kernels' bits. */
static void check_images(int64_t code) {
  const int64_t esize = code == 3 ? 8 : 4;
  double ramp64[50];
  /* The values run from -2 to 2.5 in steps of 0.75 and are exact in float too. A period of 7 does
     not divide the row width of 5, so neighbouring rows differ. */
  for (int i = 0; i < 50; ++i) ramp64[i] = (i % 7) * 0.75 - 2;
  unsigned char x[400], w[400], host[400], device[400];
  cells_of(code, ramp64, 50, x);
  /* Starting three cells in leaves 47 to read, which stays inside the ramp; 36 of them serve as
     the kernels. */
  cells_of(code, ramp64 + 3, 50 - 3, w);
  /* A [1, 2, 5, 5] image by [2, 2, 3, 3] kernels, stride 2, padding 1: [1, 2, 3, 3]. */
  const int64_t conv[9] = {1, 2, 5, 5, 2, 3, 3, 2, 1};
  void *dx = on_device(x, 50 * esize), *dw = on_device(w, 36 * esize), *r = NULL;
  __vorn_tensor_conv2d(code, x, w, host, conv);
  __vorn_gpu_conv2d(code, &dx, &dw, &r, conv);
  /* Checks the size of the block itself; comparing the first 18 cells would not notice a block
     that is too large. */
  CHECK_EQ_I64(vorn_device_block_bytes(*(vorn_device_block **)&r), 18 * esize);
  back(device, &r, 18 * esize);
  CHECK_BYTES(device, host, (size_t)(18 * esize));
  /* Pools of k 2 over [1, 2, 5, 5]: [1, 2, 2, 2], the last row and column dropped. */
  const int64_t pool[5] = {1, 2, 5, 5, 2};
  for (int average = 0; average < 2; ++average) {
    (average ? __vorn_tensor_avgpool : __vorn_tensor_maxpool)(code, x, host, pool);
    (average ? __vorn_gpu_avgpool : __vorn_gpu_maxpool)(code, &dx, &r, pool);
    CHECK_EQ_I64(vorn_device_block_bytes(*(vorn_device_block **)&r), 8 * esize);
    back(device, &r, 8 * esize);
    CHECK_BYTES(device, host, (size_t)(8 * esize));
  }
  /* Batch normalization of [2, 1, 5, 5] with one gain and bias. */
  const int64_t channels[4] = {2, 1, 5, 5};
  /* The offset is in bytes because w is a byte buffer. The gain is its first cell, 0.25, and the
     bias its second, 1. */
  void *dg = on_device(w, esize), *db = on_device(w + esize, esize);
  __vorn_tensor_batchnorm(code, x, w, w + esize, host, channels);
  __vorn_gpu_batchnorm(code, &dx, &dg, &db, &r, channels);
  back(device, &r, 50 * esize);
  CHECK_BYTES(device, host, (size_t)(50 * esize));
  __vorn_gpu_release(&dx);
  __vorn_gpu_release(&dw);
  __vorn_gpu_release(&dg);
  __vorn_gpu_release(&db);
}

/* The failing calls, each in a child: an empty or foreign slot at every verb's inputs, a target
   outside its row, a block smaller than the shape. */
static void fail_verb(const void *argument) {
  const int which = *(const int *)argument;
  static const double cells[6] = {1, 2, 3, 4, 5, 6};
  /* Zeroed host memory standing in for a slot's block. A slot that points at something other than
     a device block is expected to stop the same way as an empty one. */
  uint64_t foreign_cell[4] = {0};
  void *full = on_device(cells, sizeof cells), *empty = NULL, *foreign = foreign_cell, *r = NULL;
  double block[8] = {0.1, 0.9, 0.99, 1e-8, 1, 6, 3, 0.1}, loss = 0;
  /* The facts serve three verbs: the first four numbers are the shape [1, 1, 2, 3], matching the
     six cells, the fifth is the pool's window, and convolution reads all nine. Target 7 lies
     outside a row of 3; the case with a single row does not reach it. */
  const int64_t targets[2] = {1, 7}, facts[9] = {1, 1, 2, 3, 1, 1, 1, 1, 0};
  switch (which) {
    case 0: __vorn_gpu_matrix_map(3, &empty, &r, 2, 3); break;
    case 1: __vorn_gpu_layernorm_f64(&full, &full, &empty, &r, 1, 3); break;
    case 2: __vorn_gpu_rmsnorm_f64(&full, &foreign, &r, 2, 3); break;
    case 3: __vorn_gpu_crossentropy_f64(&empty, targets, &loss, 1, 3); break;
    case 4: __vorn_gpu_hadamard(3, &full, &empty, &r, 6); break;
    case 5: __vorn_gpu_divide(3, &foreign, &full, &r, 6); break;
    case 6: __vorn_gpu_adam_step(&full, &full, &full, &empty, block); break;
    case 7: __vorn_gpu_adamw_step(&empty, &full, &full, &full, block); break;
    case 8: __vorn_gpu_sgd_step(&full, &full, &empty, block); break;
    case 9: __vorn_gpu_clip_grad_norm(3, &foreign, block, 6); break;
    case 10: __vorn_gpu_conv2d(3, &full, &empty, &r, facts); break;
    case 11: __vorn_gpu_maxpool(3, &empty, &r, facts); break;
    case 12: __vorn_gpu_batchnorm(3, &full, &empty, &full, &r, facts); break;
    case 13: loss = -1; __vorn_gpu_crossentropy_f64(&full, targets, &loss, 2, 3); break;
    /* A 3 by 3 shape needs nine cells and the block has six. The default case asks for seven in
       the same way. */
    case 14: __vorn_gpu_matrix_map(3, &full, &r, 3, 3); break;
    default: __vorn_gpu_sgd_step(&full, &full, &full, (double[4]){0.1, 0.9, 7, 3}); break;
  }
}

static void check_verb_failures(void) {
  /* The numbers stand in an array because the child's body takes a pointer; each call gets the
     address of its own number. */
  static const int calls[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  /* Cases 0 to 12 each have one empty or foreign slot among otherwise usable arguments, so the
     failure can be put down to that slot. */
  for (int i = 0; i < 13; ++i) CHECK_FAILS_WITH(fail_verb, &calls[i], "runtime failure: nil_dereference");
  CHECK_FAILS_WITH(fail_verb, &calls[13], "runtime failure: index_out_of_range");
  CHECK_FAILS_WITH(fail_verb, &calls[14], "runtime failure: tensor_extent_mismatch");
  CHECK_FAILS_WITH(fail_verb, &calls[15], "runtime failure: tensor_extent_mismatch");
}

static void read_empty_slot(const void *argument) {
  (void)argument;
  void *empty = NULL, *r = NULL;
  __vorn_gpu_elementwise(3, &empty, &empty, &r, 1);
}

static void exhaust(const void *argument) {
  (void)argument;
  void *r = NULL;
  /* Asks for one byte more than the device's capacity. The source is NULL, so the request has to
     be refused before anything is copied. */
  __vorn_gpu_to_device(NULL, VORN_DEVICE_CAPACITY_BYTES + 1, &r);
}

int main(void) {
  check_float_code(2);
  check_float_code(3);
  for (int64_t code = 2; code <= 3; ++code) {
    check_verbs(code);
    check_images(code);
  }
  check_verb_failures();
  /* The failing calls above ran in children, so what is counted here is what the checks in this
     process left behind, which must be nothing. */
  CHECK_EQ_I64(__vorn_driver_live_blocks(), 0);
  CHECK_EQ_I64(__vorn_driver_live_bytes(), 0);
  void *empty = NULL;
  __vorn_gpu_release(&empty);
  CHECK(empty == NULL);
  CHECK_FAILS_WITH(read_empty_slot, NULL, "runtime failure: nil_dereference");
  CHECK_FAILS_WITH(exhaust, NULL, "runtime failure: allocation_failure");
  return floor_test_failures == 0 ? 0 : 1;
}
