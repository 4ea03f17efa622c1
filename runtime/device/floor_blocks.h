/* What the device floor's routines share: the checked block of an input slot and a fresh block
   for a result. Nothing here is called by generated code. */
#ifndef VORN_DEVICE_FLOOR_BLOCKS_H
#define VORN_DEVICE_FLOOR_BLOCKS_H

#include "device/vorn_device.h"
#include "vorn_runtime.h"

#define VORN_FAILURE_NIL_DEREFERENCE 9

/* The block of an input slot; stops with nil_dereference when the slot holds none. */
static inline vorn_device_block *vorn_device_input(void *const *slot) {
  vorn_device_block *block = vorn_device_slot_block(slot);
  if (!vorn_device_block_valid(block)) __vorn_runtime_failure_report(VORN_FAILURE_NIL_DEREFERENCE, -1, NULL);
  return block;
}

/* A zero-filled block of bytes; stops with allocation_failure when the device memory is full. */
static inline vorn_device_block *vorn_device_fresh(int64_t bytes) {
  vorn_device_block *block = __vorn_driver_allocate(bytes < 0 ? 0 : bytes);
  if (block == NULL) __vorn_runtime_failure_report(VORN_FAILURE_ALLOCATION, -1, NULL);
  return block;
}

#endif
