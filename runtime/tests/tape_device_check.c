/* The recording tape on device tensors made by the device floor: a record reads a slot's block,
   and a gradient gives its slot a fresh block holding the cells. */
#include "device/vorn_device.h"
#include "tests/floor_test.h"
#include "vorn_runtime.h"

#define EXTENT(rows, columns) ((int64_t)((uint64_t)(rows) << 32 | (uint64_t)(columns)))

int main(void) {
  const float host[3] = {1.5f, -2, 4};
  const float weights[3] = {1, 2, 3};
  void *x = NULL;
  __vorn_gpu_to_device(host, sizeof host, &x);
  __vorn_tape_begin(-1, NULL);
  int64_t ix = __vorn_tape_tensor_operand(0, &x, 2 + 64, EXTENT(3, 1), -1, NULL);
  int64_t iw = __vorn_tape_tensor_operand(0, weights, 2, EXTENT(3, 1), -1, NULL);
  double dot = 9.5;
  int64_t y = __vorn_tape_binary(11, ix, iw, &dot, -1, NULL);
  __vorn_tape_end(-1, NULL);
  __vorn_tape_backward(y, -1, NULL);

  /* The slot's earlier block is not read: it stays the caller's to release. */
  void *gradient = NULL, *earlier = NULL;
  __vorn_gpu_to_device(host, sizeof host, &earlier);
  gradient = earlier;
  __vorn_tape_tensor_gradient(ix, &gradient, 2 + 64, EXTENT(3, 1), -1, NULL);
  CHECK(gradient != NULL && gradient != earlier);
  float back[3] = {0};
  __vorn_gpu_to_host(back, &gradient, sizeof back);
  CHECK(back[0] == 1 && back[1] == 2 && back[2] == 3);
  /* No node: zeros. */
  void *none = NULL;
  __vorn_tape_tensor_gradient(0, &none, 3 + 64, EXTENT(3, 1), -1, NULL);
  double zeros[3] = {1, 1, 1};
  __vorn_gpu_to_host(zeros, &none, sizeof zeros);
  CHECK(zeros[0] == 0 && zeros[1] == 0 && zeros[2] == 0);
  __vorn_gpu_release(&x);
  __vorn_gpu_release(&gradient);
  __vorn_gpu_release(&earlier);
  __vorn_gpu_release(&none);
  CHECK_EQ_I64(__vorn_driver_live_blocks(), 0);
  if (floor_test_failures != 0) {
    fprintf(stderr, "%d checks failed\n", floor_test_failures);
    return 1;
  }
  return 0;
}
