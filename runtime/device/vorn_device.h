/* The device floor's view of device memory and of the device driver it runs on.

   A device tensor variable is a slot: one pointer-sized word holding the handle of a device
   block, or 0. A block is a tag word and the byte count, then the tensor's cells. The driver here
   is a stand-in: it keeps device memory as host blocks within a fixed capacity, copies between
   host and device with plain copies, and runs a launched kernel on the host at once, so results
   equal the host kernels' bit for bit. No real device is used. */
#ifndef VORN_DEVICE_H
#define VORN_DEVICE_H

#include <stdint.h>

/* "VornDev\0": the tag word of a live device block. */
#define VORN_DEVICE_BLOCK_TAG UINT64_C(0x566F726E44657600)
#define VORN_DEVICE_BLOCK_HEADER_BYTES 16
/* The stand-in's device memory: 256 MiB of cells. */
#define VORN_DEVICE_CAPACITY_BYTES (INT64_C(256) << 20)

typedef struct {
  uint64_t tag;
  int64_t bytes;
} vorn_device_block;

static inline int vorn_device_block_valid(const vorn_device_block *block) {
  return block != 0 && block->tag == VORN_DEVICE_BLOCK_TAG;
}
static inline void *vorn_device_block_data(vorn_device_block *block) {
  return (unsigned char *)block + VORN_DEVICE_BLOCK_HEADER_BYTES;
}
static inline int64_t vorn_device_block_bytes(const vorn_device_block *block) { return block->bytes; }
/* The block a slot holds, or 0. */
static inline vorn_device_block *vorn_device_slot_block(void *const *slot) {
  return slot != 0 ? (vorn_device_block *)*slot : 0;
}

/* The driver. A block comes back zero-filled; 0 when the capacity would be exceeded. */
vorn_device_block *__vorn_driver_allocate(int64_t bytes);
void __vorn_driver_free(vorn_device_block *block);
void __vorn_driver_copy_to_device(vorn_device_block *block, const void *host, int64_t bytes);
void __vorn_driver_copy_to_host(void *host, const vorn_device_block *block, int64_t bytes);
/* Runs the kernel with its argument record; it has ended when the call returns. */
void __vorn_driver_launch(void (*kernel)(const void *arguments), const void *arguments);
/* The blocks allocated and not yet freed, and the bytes they hold. */
int64_t __vorn_driver_live_blocks(void);
int64_t __vorn_driver_live_bytes(void);

/* The device floor's routines, as generated code calls them: every tensor by the address of its
   slot. A routine that writes a result gives the result slot a fresh block without reading what
   it held. An input slot holding 0, or a block with a wrong tag, stops with nil_dereference; a
   full device memory with allocation_failure; an input block too small for the verb's shape with
   tensor_extent_mismatch. */
void __vorn_gpu_to_device(const void *source, int64_t bytes, void **destination);
void __vorn_gpu_to_host(void *destination, void *const *source, int64_t bytes);
/* Both release the destination's previous block; the move empties the value's slot. */
void __vorn_gpu_assign_moved(void **destination, void **value);
void __vorn_gpu_assign_copy(void **destination, void *const *source, int64_t bytes);
void __vorn_gpu_product_f32(void *const *left, void *const *right, void **result, int64_t rows, int64_t inner,
                            int64_t columns);
void __vorn_gpu_product_f64(void *const *left, void *const *right, void **result, int64_t rows, int64_t inner,
                            int64_t columns);
/* The word: the element code in bits 0-7, the operation in bits 8-9 (0 add, 1 subtract, 2 scale
   by the host cell at right, 3 negate). */
void __vorn_gpu_elementwise(int64_t word, void *const *left, const void *right, void **result, int64_t count);
void __vorn_gpu_transpose(int64_t esize, void *const *operand, void **result, int64_t rows, int64_t columns);
/* facts: batch, rows, inner, columns. */
void __vorn_gpu_product_batched(int64_t code, void *const *left, void *const *right, void **result,
                                const int64_t *facts);
void __vorn_gpu_transpose_batched(int64_t esize, void *const *operand, void **result, int64_t batch, int64_t rows,
                                  int64_t columns);
/* The host ids were guarded; facts: id count, table columns, table rows. */
void __vorn_gpu_gather(int64_t code, void *const *table, const int64_t *ids, void **result, const int64_t *facts);
void __vorn_gpu_reshape(void *const *operand, void **result, int64_t bytes);
/* The verbs, over rows x columns cells (a higher-rank tensor flattened to its last axis). The
   map's word: the element code in bits 0-7, the map above them (0 row softmax, 1 tanh, 2 relu,
   3 gelu, 4 silu). gain and bias hold one cell per column. */
void __vorn_gpu_matrix_map(int64_t word, void *const *input, void **result, int64_t rows, int64_t columns);
void __vorn_gpu_layernorm_f32(void *const *input, void *const *gain, void *const *bias, void **result, int64_t rows,
                              int64_t columns);
void __vorn_gpu_layernorm_f64(void *const *input, void *const *gain, void *const *bias, void **result, int64_t rows,
                              int64_t columns);
void __vorn_gpu_rmsnorm_f32(void *const *input, void *const *gain, void **result, int64_t rows, int64_t columns);
void __vorn_gpu_rmsnorm_f64(void *const *input, void *const *gain, void **result, int64_t rows, int64_t columns);
/* targets: one host class index per row; loss: a host cell. A target outside 0 .. columns - 1
   stops with index_out_of_range before the loss is written. */
void __vorn_gpu_crossentropy_f32(void *const *logits, const int64_t *targets, float *loss, int64_t rows,
                                 int64_t columns);
void __vorn_gpu_crossentropy_f64(void *const *logits, const int64_t *targets, double *loss, int64_t rows,
                                 int64_t columns);
void __vorn_gpu_hadamard(int64_t code, void *const *first, void *const *second, void **result, int64_t total);
void __vorn_gpu_divide(int64_t code, void *const *dividend, void *const *divisor, void **result, int64_t total);
/* The steps update the weight, moment and velocity blocks in place. Adam's block: alpha, beta1,
   beta2, epsilon, step, element count, element code, and AdamW's the decay after them; SGD's:
   alpha, momentum, element count, element code. Clipping reads the ceiling from block element 0
   and writes the norm before clipping into element 1. */
void __vorn_gpu_adam_step(void **weight, void *const *gradient, void **first, void **second, const double *block);
void __vorn_gpu_adamw_step(void **weight, void *const *gradient, void **first, void **second, const double *block);
void __vorn_gpu_sgd_step(void **weight, void *const *gradient, void **velocity, const double *block);
void __vorn_gpu_clip_grad_norm(int64_t code, void **gradient, double *block, int64_t count);
/* The image kernels, with the host kernels' facts blocks. */
void __vorn_gpu_conv2d(int64_t code, void *const *x, void *const *w, void **result, const int64_t *facts);
void __vorn_gpu_maxpool(int64_t code, void *const *x, void **result, const int64_t *facts);
void __vorn_gpu_avgpool(int64_t code, void *const *x, void **result, const int64_t *facts);
void __vorn_gpu_batchnorm(int64_t code, void *const *x, void *const *gain, void *const *bias, void **result,
                          const int64_t *facts);
/* Frees the slot's block and stores 0; a slot holding 0 is left alone. */
void __vorn_gpu_release(void **slot);

#endif
