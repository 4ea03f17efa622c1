/* The device floor's routines on blocks made through its header: each gives the host kernel's
   bits, the assignments release what the destination held, a release of an empty slot does
   nothing, and an empty input slot stops with nil_dereference. */
#include "floor_test.h"
#include "device/vorn_device.h"
#include "vorn_runtime.h"

static void *on_device(const void *host, int64_t bytes) {
  void *slot = NULL;
  __vorn_gpu_to_device(host, bytes, &slot);
  return slot;
}

static void back(void *host, void **slot, int64_t bytes) {
  __vorn_gpu_to_host(host, slot, bytes);
  __vorn_gpu_release(slot);
  CHECK(*slot == NULL);
}

static void check_float_code(int64_t code) {
  const double left64[6] = {1.5, -2, 3.25, 4, 5, -6}, right64[6] = {7, 8.5, 9, -10, 11, 12};
  const float left32[6] = {1.5f, -2, 3.25f, 4, 5, -6}, right32[6] = {7, 8.5f, 9, -10, 11, 12};
  const void *left = code == 3 ? (const void *)left64 : (const void *)left32;
  const void *right = code == 3 ? (const void *)right64 : (const void *)right32;
  const int64_t esize = code == 3 ? 8 : 4, bytes = 6 * esize;
  void *a = on_device(left, bytes), *b = on_device(right, bytes), *r = NULL;
  unsigned char host[64], device[64];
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
    __vorn_gpu_elementwise(code | op << 8, &a, op == 2 ? scalar : (const void *)&b, &r, 6);
    back(device, &r, bytes);
    CHECK_BYTES(device, host, (size_t)bytes);
  }

  /* 2x3 by 3x2, and two batches of 1x3 by 3x1. */
  if (code == 3) {
    __vorn_tensor_product_f64(left, right, (double *)host, 2, 3, 2);
    __vorn_gpu_product_f64(&a, &b, &r, 2, 3, 2);
  } else {
    __vorn_tensor_product_f32(left, right, (float *)host, 2, 3, 2);
    __vorn_gpu_product_f32(&a, &b, &r, 2, 3, 2);
  }
  back(device, &r, 4 * esize);
  CHECK_BYTES(device, host, (size_t)(4 * esize));
  const int64_t facts[4] = {2, 1, 3, 1};
  __vorn_tensor_product_batched(code, left, right, host, (INT64_C(2) << 32) | 1, (INT64_C(3) << 32) | 1);
  __vorn_gpu_product_batched(code, &a, &b, &r, facts);
  back(device, &r, 2 * esize);
  CHECK_BYTES(device, host, (size_t)(2 * esize));

  __vorn_tensor_transpose(esize, left, host, 2, 3);
  __vorn_gpu_transpose(esize, &a, &r, 2, 3);
  back(device, &r, bytes);
  CHECK_BYTES(device, host, (size_t)bytes);
  __vorn_tensor_transpose_batched(esize, left, host, 2, 1, 3);
  __vorn_gpu_transpose_batched(esize, &a, &r, 2, 1, 3);
  back(device, &r, bytes);
  CHECK_BYTES(device, host, (size_t)bytes);

  /* Rows [2, 0] of the 3x2 table. */
  const int64_t ids[2] = {2, 0}, gather_facts[3] = {2, 2, 3};
  __vorn_tensor_gather(esize, left, ids, host, 2, 2);
  __vorn_gpu_gather(code, &a, ids, &r, gather_facts);
  back(device, &r, 4 * esize);
  CHECK_BYTES(device, host, (size_t)(4 * esize));

  __vorn_gpu_reshape(&a, &r, bytes);
  back(device, &r, bytes);
  CHECK_BYTES(device, left, (size_t)bytes);

  /* The assignments release the destination's previous block. */
  void *d = on_device(right, bytes);
  __vorn_gpu_assign_copy(&d, &a, bytes);
  CHECK_EQ_I64(__vorn_driver_live_blocks(), live + 1);
  __vorn_gpu_to_host(device, &d, bytes);
  CHECK_BYTES(device, left, (size_t)bytes);
  void *moved = on_device(right, bytes);
  __vorn_gpu_assign_moved(&d, &moved);
  CHECK(moved == NULL);
  CHECK_EQ_I64(__vorn_driver_live_blocks(), live + 1);
  back(device, &d, bytes);
  CHECK_BYTES(device, right, (size_t)bytes);
  CHECK_EQ_I64(__vorn_driver_live_blocks(), live);
  __vorn_gpu_release(&a);
  __vorn_gpu_release(&b);
}

static void read_empty_slot(const void *argument) {
  (void)argument;
  void *empty = NULL, *r = NULL;
  __vorn_gpu_elementwise(3, &empty, &empty, &r, 1);
}

static void exhaust(const void *argument) {
  (void)argument;
  void *r = NULL;
  __vorn_gpu_to_device(NULL, VORN_DEVICE_CAPACITY_BYTES + 1, &r);
}

int main(void) {
  check_float_code(2);
  check_float_code(3);
  CHECK_EQ_I64(__vorn_driver_live_blocks(), 0);
  CHECK_EQ_I64(__vorn_driver_live_bytes(), 0);
  void *empty = NULL;
  __vorn_gpu_release(&empty);
  CHECK(empty == NULL);
  CHECK_FAILS_WITH(read_empty_slot, NULL, "runtime failure: nil_dereference");
  CHECK_FAILS_WITH(exhaust, NULL, "runtime failure: allocation_failure");
  return floor_test_failures == 0 ? 0 : 1;
}
