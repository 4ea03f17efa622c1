/* What the floor's image, sum and spread kernels share: cell and byte counts of a shape, computed
   in 64 bits. A negative extent counts as 0; a count whose bytes do not fit in 64 bits stops the
   program with allocation_failure before anything is written. Nothing here is called by generated
   code. */
#ifndef VORN_FLOOR_TENSOR_CELLS_H
#define VORN_FLOOR_TENSOR_CELLS_H

#include <stdint.h>

#include "vorn_runtime.h"

/* a * b cells, each of esize bytes. */
static inline int64_t vorn_tensor_cells(int64_t a, int64_t b, int64_t esize) {
  if (a <= 0 || b <= 0) return 0;
  int64_t cells, bytes;
  if (__builtin_mul_overflow(a, b, &cells) || __builtin_mul_overflow(cells, esize, &bytes))
    __vorn_runtime_failure_report(VORN_FAILURE_ALLOCATION, -1, NULL);
  return cells;
}

/* The cells of an extent list, each of esize bytes. */
static inline int64_t vorn_tensor_shape_cells(const int64_t *extents, int count, int64_t esize) {
  int64_t cells = 1;
  for (int i = 0; i < count; ++i) cells = vorn_tensor_cells(cells, extents[i], esize);
  return cells;
}

/* The output extent of a convolution along one axis; 0 when the window does not fit. */
static inline int64_t vorn_conv_extent(int64_t size, int64_t kernel, int64_t stride, int64_t padding) {
  int64_t padded = size + 2 * padding;
  if (size <= 0 || kernel <= 0 || padded < kernel) return 0;
  return (padded - kernel) / stride + 1;
}

#endif
