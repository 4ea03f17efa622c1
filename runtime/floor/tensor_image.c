/* The image kernels over channels-first tensors [B, C, H, W]: convolution, pooling, batch
   normalization and the channel statistics. Each reads its shapes only from the facts block and
   its element type only from the element code; they exist for float32 and float64 cells, the
   float64 form for code 3 and the float32 form otherwise. Every sum runs in ascending order in the
   element type. */
#include <math.h>

#include "floor/tensor_cells.h"
#include "vorn_runtime.h"

/* The epsilon under batch normalization's square root: 2^-16. */
#define VORN_NORM_EPSILON (1.0 / 65536.0)

/* facts: B, Cin, H, W, Cout, kh, kw, stride, padding. Output cell (b, co, oh, ow) folds
   x(b, ci, oh * stride - padding + i, ow * stride - padding + j) * w(co, ci, i, j) over ci, i, j
   ascending, padded positions contributing nothing. */
#define VORN_CONV2D(T)                                                                                   \
  do {                                                                                                   \
    const T *in = x, *weights = w;                                                                       \
    T *out = result;                                                                                     \
    for (int64_t b = 0; b < batch; ++b)                                                                  \
      for (int64_t co = 0; co < cout; ++co)                                                              \
        for (int64_t oh = 0; oh < out_h; ++oh)                                                           \
          for (int64_t ow = 0; ow < out_w; ++ow) {                                                       \
            T sum = 0;                                                                                   \
            for (int64_t ci = 0; ci < cin; ++ci)                                                         \
              for (int64_t i = 0; i < kh; ++i) {                                                         \
                int64_t row = oh * stride - padding + i;                                                 \
                if (row < 0 || row >= height) continue;                                                  \
                for (int64_t j = 0; j < kw; ++j) {                                                       \
                  int64_t column = ow * stride - padding + j;                                            \
                  if (column < 0 || column >= width) continue;                                           \
                  sum += in[((b * cin + ci) * height + row) * width + column] *                          \
                         weights[((co * cin + ci) * kh + i) * kw + j];                                   \
                }                                                                                        \
              }                                                                                          \
            out[((b * cout + co) * out_h + oh) * out_w + ow] = sum;                                      \
          }                                                                                              \
  } while (0)

/* Each result cell is summed from x straight into its place, and later cells read the same inputs
   again, so result must not overlap x or w. With H = 5, kh = 3, stride 2 and padding 1, the
   windows start at rows -1, 1 and 3. Rows -1 and 5 fall outside the image and are skipped, which
   gives the same sum as an image bordered with zeros. */
void __vorn_tensor_conv2d(int64_t code, const void *x, const void *w, void *result, const int64_t *facts) {
  int64_t batch = facts[0], cin = facts[1], height = facts[2], width = facts[3], cout = facts[4], kh = facts[5],
          kw = facts[6], stride = facts[7], padding = facts[8];
  /* Must come before the extents are computed, because vorn_conv_extent divides by the stride.
     Returning here leaves result untouched. */
  if (stride < 1 || padding < 0) return;
  /* Used only to check that byte counts fit. The cells themselves are indexed through typed
     pointers, so any code other than 3 means 4-byte floats here as it does in the dispatch at the
     end. */
  int64_t esize = code == 3 ? 8 : 4;
  /* For size 5, kernel 3, stride 2 and padding 1 this gives (5 + 2 - 3) / 2 + 1 = 3. The division
     rounds down, so a last window that would run past the padded edge is not counted. */
  int64_t out_h = vorn_conv_extent(height, kh, stride, padding), out_w = vorn_conv_extent(width, kw, stride, padding);
  int64_t shape[] = {batch, cout, out_h, out_w}, input[] = {batch, cin, height, width}, stack[] = {cout, cin, kh, kw};
  /* Does two jobs: an empty input, weight stack or output returns before anything is written, and
     a shape too large for 64-bit byte counts stops the program. Once all three pass, the flattened
     indices in the loops stay below counts known to fit, so they need no checks of their own. */
  if (vorn_tensor_shape_cells(input, 4, esize) == 0 || vorn_tensor_shape_cells(stack, 4, esize) == 0 ||
      vorn_tensor_shape_cells(shape, 4, esize) == 0)
    return;
  /* The macro body picks up x, w, result and the extents above by name, so renaming one of those
     locals means changing the macro too. Its do/while (0) wrapper is what lets the semicolon stand
     before else. */
  if (code == 3) VORN_CONV2D(double); else VORN_CONV2D(float);
}

/* facts: B, C, H, W, k. Output [B, C, H div k, W div k], windows tiling at stride k, the trailing
   remainder dropped. The maximum of a window holding a NaN is NaN; the mean is the window's sum
   divided by k * k. */
#define VORN_POOL(T, average)                                                                        \
  do {                                                                                               \
    const T *in = x;                                                                                 \
    T *out = result;                                                                                 \
    for (int64_t plane = 0; plane < planes; ++plane)                                                 \
      for (int64_t oh = 0; oh < out_h; ++oh)                                                         \
        for (int64_t ow = 0; ow < out_w; ++ow) {                                                     \
          const T *window = in + (plane * height + oh * k) * width + ow * k;                         \
          T value = average ? 0 : window[0];                                                         \
          for (int64_t i = 0; i < k; ++i)                                                            \
            for (int64_t j = 0; j < k; ++j) {                                                        \
              T cell = window[i * width + j];                                                        \
              if (average) value += cell;                                                            \
              else if (cell != cell || cell > value) value = cell;                                   \
            }                                                                                        \
          if (average) value /= (T)(k * k);                                                          \
          out[(plane * out_h + oh) * out_w + ow] = value;                                            \
        }                                                                                            \
  } while (0)

/* Shared body of both poolings; average selects the mean, otherwise the maximum is taken. With H =
   W = 5 and k = 2 the output is 2 x 2 per plane, and the fifth row and column are never read. */
static void pool(int64_t code, const void *x, void *result, const int64_t *facts, int average) {
  int64_t height = facts[2], width = facts[3], k = facts[4];
  /* Guards the divisions by k below. */
  if (k < 1) return;
  int64_t esize = code == 3 ? 8 : 4;
  int64_t input[] = {facts[0], facts[1], height, width};
  /* Pooling never mixes images or channels, so B and C collapse into one count of independent H x
     W planes. */
  int64_t planes = vorn_tensor_cells(facts[0], facts[1], esize);
  int64_t out_h = height / k, out_w = width / k;
  /* A window larger than the image writes nothing. Past this point k is at most height and at most
     width, so k * k, the divisor of the mean, cannot exceed height * width. */
  if (vorn_tensor_shape_cells(input, 4, esize) == 0 || k > height || k > width) return;
  vorn_tensor_cells(k, k, esize);
  /* The maximum starts from the window's first cell, not from 0, so -5, -2, -7, -3 gives -2. NaN
     sticks in two steps: cell != cell lets it replace the value, and afterwards cell > value is
     false for every ordinary number, so 1, NaN, 3 ends as NaN. */
  if (code == 3) VORN_POOL(double, average); else VORN_POOL(float, average);
}

void __vorn_tensor_maxpool(int64_t code, const void *x, void *result, const int64_t *facts) {
  pool(code, x, result, facts, 0);
}

/* The sum is divided once, after the whole window has been added: 1, 2, 3, 6 with k = 2 gives 12 /
   4 = 3. */
void __vorn_tensor_avgpool(int64_t code, const void *x, void *result, const int64_t *facts) {
  pool(code, x, result, facts, 1);
}

/* The per-channel kernels below walk channel c's samples (b, h, w) in ascending order; n is
   B * H * W and a channel with n = 0 writes nothing. */
typedef struct {
  /* plane is H * W and samples is batch * plane, the n each channel's moments divide by. For B =
     2, C = 3, H = 4, W = 5 they are 20 and 40. A channels value of 0 is the signal to do nothing:
     the kernels loop up to it and need no separate test. */
  int64_t batch, channels, plane, samples;
} vorn_channels;

/* The shape from facts B, C, H, W, or channels 0 when nothing is to be written. */
static vorn_channels channel_shape(const int64_t *facts, int64_t esize) {
  vorn_channels shape = {facts[0], facts[1], vorn_tensor_cells(facts[2], facts[3], esize), 0};
  shape.samples = vorn_tensor_cells(shape.batch, shape.plane, esize);
  /* Called for its check alone: samples * channels is the tensor's full cell count, and the
     program stops here if its bytes do not fit. That bounds every index VORN_CHANNEL_CELL can
     form. */
  vorn_tensor_cells(shape.samples, shape.channels, esize);
  /* Without this, a tensor with channels but no samples would reach the moments and divide by
     zero. */
  if (shape.samples == 0 || shape.channels <= 0) shape.channels = 0;
  return shape;
}

/* Offset of sample s of image b in channel c, where s runs over the flattened H x W plane. With 3
   channels and a plane of 20, channel 1, image 1, sample 4 is (1 * 3 + 1) * 20 + 4 = 84. It reads
   a variable named shape, which must be in scope wherever it is used. */
#define VORN_CHANNEL_CELL(c, b, s) (((b) * shape.channels + (c)) * shape.plane + (s))

/* The mean and the biased variance of channel c, each folded in ascending order. */
#define VORN_DEFINE_CHANNEL_MOMENTS(name, T)                                                     \
  static void name(const T *in, vorn_channels shape, int64_t c, T *mean, T *variance) {          \
    T sum = 0;                                                                                   \
    for (int64_t b = 0; b < shape.batch; ++b)                                                    \
      for (int64_t s = 0; s < shape.plane; ++s) sum += in[VORN_CHANNEL_CELL(c, b, s)];           \
    T m = sum / (T)shape.samples;                                                                \
    *mean = m;                                                                                   \
    if (variance == 0) return;                                                                   \
    T squares = 0;                                                                               \
    for (int64_t b = 0; b < shape.batch; ++b)                                                    \
      for (int64_t s = 0; s < shape.plane; ++s) {                                                \
        T d = in[VORN_CHANNEL_CELL(c, b, s)] - m;                                                \
        squares += d * d;                                                                        \
      }                                                                                          \
    *variance = squares / (T)shape.samples;                                                      \
  }

/* The variance takes a second pass because it needs the finished mean; a null variance pointer
   skips that pass. Samples 1, 2, 3, 6 give mean 3 and variance (4 + 1 + 0 + 9) / 4 = 3.5. Callers
   must ensure samples is not 0, which channel_shape does by setting channels to 0. */
VORN_DEFINE_CHANNEL_MOMENTS(moments_f32, float)
VORN_DEFINE_CHANNEL_MOMENTS(moments_f64, double)

/* Writes the C-cell vector of channel means (variance 0) or biased variances (variance 1). */
#define VORN_CHANNEL_STAT(T, moments)                                                            \
  do {                                                                                           \
    T *out = result;                                                                             \
    for (int64_t c = 0; c < shape.channels; ++c) {                                               \
      T mean, spread;                                                                            \
      moments((const T *)x, shape, c, &mean, variance ? &spread : 0);                            \
      out[c] = variance ? spread : mean;                                                         \
    }                                                                                            \
  } while (0)

static void channel_stat(int64_t code, const void *x, void *result, const int64_t *facts, int variance) {
  vorn_channels shape = channel_shape(facts, code == 3 ? 8 : 4);
  /* When only means are wanted, spread is never set, and the same variance flag that passes the
     null pointer also keeps it from being read. */
  if (code == 3) VORN_CHANNEL_STAT(double, moments_f64); else VORN_CHANNEL_STAT(float, moments_f32);
}

/* result holds C cells, one per channel, not a tensor of x's shape. It is left untouched when
   there are no samples. */
void __vorn_tensor_channel_mean(int64_t code, const void *x, void *result, const int64_t *facts) {
  channel_stat(code, x, result, facts, 0);
}

/* Divides by n, not n - 1, so a channel with a single finite sample has variance 0 instead of a
   division by zero. */
void __vorn_tensor_channel_variance(int64_t code, const void *x, void *result, const int64_t *facts) {
  channel_stat(code, x, result, facts, 1);
}

/* y = (x - mean) / sqrt(variance + 2^-16) * gain[c] + bias[c], the training form. */
#define VORN_BATCHNORM(T, moments, root)                                                          \
  do {                                                                                            \
    const T *in = x, *g = gain, *t = bias;                                                        \
    T *out = result;                                                                              \
    for (int64_t c = 0; c < shape.channels; ++c) {                                                \
      T mean, variance;                                                                           \
      moments(in, shape, c, &mean, &variance);                                                    \
      T deviation = root(variance + (T)VORN_NORM_EPSILON);                                        \
      for (int64_t b = 0; b < shape.batch; ++b)                                                   \
        for (int64_t s = 0; s < shape.plane; ++s) {                                               \
          int64_t cell = VORN_CHANNEL_CELL(c, b, s);                                              \
          out[cell] = (in[cell] - mean) / deviation * g[c] + t[c];                                \
        }                                                                                         \
    }                                                                                             \
  } while (0)

/* Statistics come from x itself on every call and are not handed back. Samples 1 and 3 have mean 2
   and variance 1, so with gain 2 and bias 5 they become about 3 and 7. Because the mean runs over
   all images, changing one image can change the output of the others. */
void __vorn_tensor_batchnorm(int64_t code, const void *x, const void *gain, const void *bias, void *result,
                             const int64_t *facts) {
  vorn_channels shape = channel_shape(facts, code == 3 ? 8 : 4);
  /* The epsilon keeps the divisor above zero: a channel whose cells all equal its mean has
     variance 0 and deviation 2^-8, so every cell comes out as the bias instead of NaN. A channel's
     moments are complete before any of its cells is written, an order that must hold if result and
     x are the same buffer. */
  if (code == 3) VORN_BATCHNORM(double, moments_f64, sqrt); else VORN_BATCHNORM(float, moments_f32, sqrtf);
}

/* y = x * s[c] + t[c], the inference form. */
#define VORN_CHANNEL_SCALE(T)                                                                     \
  do {                                                                                            \
    const T *in = x, *scale = s, *shift = t;                                                      \
    T *out = result;                                                                              \
    for (int64_t b = 0; b < shape.batch; ++b)                                                     \
      for (int64_t c = 0; c < shape.channels; ++c)                                                \
        for (int64_t p = 0; p < shape.plane; ++p) {                                               \
          int64_t cell = VORN_CHANNEL_CELL(c, b, p);                                              \
          out[cell] = in[cell] * scale[c] + shift[c];                                             \
        }                                                                                         \
  } while (0)

/* Fixed statistics fold into the two vectors as s = gain / deviation and t = bias - mean * s. Mean
   2, deviation 1, gain 2 and bias 5 give s = 2 and t = 1, which again sends 1 to 3 and 3 to 7. No
   moments are taken, so each image's output is independent of the rest of the batch. */
void __vorn_tensor_channel_scale(int64_t code, const void *x, const void *s, const void *t, void *result,
                                 const int64_t *facts) {
  vorn_channels shape = channel_shape(facts, code == 3 ? 8 : 4);
  /* With no per-channel pass to make first, the loops go image, channel, sample, which visits the
     cells in memory order. Each output cell depends only on the input cell at the same index and
     its channel's s and t. */
  if (code == 3) VORN_CHANNEL_SCALE(double); else VORN_CHANNEL_SCALE(float);
}
