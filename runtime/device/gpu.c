/* The device floor: the routines generated code calls for tensors placed on the device. Each
   checks its input slots, gives its result slot a fresh block and launches a kernel through the
   driver; the kernels are the host floor's own loops, so device results equal host results bit for
   bit. */
#include "device/floor_blocks.h"

static const int64_t element_sizes[4] = {4, 8, 4, 8};

/* Codes outside 0 to 3 count as 8 bytes, so the table is not read past its end. */
static int64_t element_size(int64_t code) { return code >= 0 && code < 4 ? element_sizes[code] : 8; }

static vorn_device_block *input(void *const *slot) { return vorn_device_input(slot); }

static void *input_data(void *const *slot) { return vorn_device_block_data(input(slot)); }

static vorn_device_block *fresh(int64_t bytes) { return vorn_device_fresh(bytes); }

/* A fresh result block of bytes, stored into the result slot; gives its cells. */
static void *result_data(void **result, int64_t bytes) {
  /* The slot's earlier pointer is overwritten, not released, so a block it still owned must be
     released beforehand. */
  vorn_device_block *block = fresh(bytes);
  *result = block;
  return vorn_device_block_data(block);
}

/* The slot is cleared before the block is freed, so releasing the same slot again does nothing. A
   null or empty slot is accepted. */
void __vorn_gpu_release(void **slot) {
  if (slot == NULL || *slot == NULL) return;
  vorn_device_block *block = *slot;
  *slot = NULL;
  if (vorn_device_block_valid(block)) __vorn_driver_free(block);
}

/* With bytes at or below zero the destination still gets a valid block, one of size zero, and
   nothing is copied. */
void __vorn_gpu_to_device(const void *source, int64_t bytes, void **destination) {
  vorn_device_block *block = fresh(bytes);
  __vorn_driver_copy_to_device(block, source, bytes);
  *destination = block;
}

void __vorn_gpu_to_host(void *destination, void *const *source, int64_t bytes) {
  vorn_device_block *block = input(source);
  /* The request is cut to the block's size: asking for 64 bytes of a 48-byte block writes 48 and
     leaves the last 16 of the destination as they were. */
  if (bytes > block->bytes) bytes = block->bytes;
  __vorn_driver_copy_to_host(destination, block, bytes);
}

/* Ownership passes to destination and the value slot ends empty. Two different slots must not hold
   the same block here, since the release would free the block being moved. */
void __vorn_gpu_assign_moved(void **destination, void **value) {
  if (destination == value) return;
  void *moved = *value;
  *value = NULL;
  __vorn_gpu_release(destination);
  *destination = moved;
}

void __vorn_gpu_assign_copy(void **destination, void *const *source, int64_t bytes) {
  if (destination == source) return;
  vorn_device_block *from = input(source);
  if (bytes > from->bytes) bytes = from->bytes;
  /* The copy is complete before the old block is released, so a failed allocation stops with
     destination still holding its old block. */
  vorn_device_block *copy = fresh(bytes);
  __vorn_driver_copy_to_device(copy, vorn_device_block_data(from), bytes);
  __vorn_gpu_release(destination);
  *destination = copy;
}

/* The argument records of the launched kernels. */
typedef struct {
  int64_t code;
  const void *left, *right;
  void *result;
  int64_t batch, rows, inner, columns;
} product_launch;

static void product_kernel(const void *arguments) {
  const product_launch *p = arguments;
  /* Two extents share each word: batch 2 and rows 3 become 2 * 2^32 + 3. Rows and columns must
     therefore be non-negative and fit in 32 bits. */
  __vorn_tensor_product_batched(p->code, p->left, p->right, p->result, p->batch << 32 | p->rows,
                                p->inner << 32 | p->columns);
}

static void product(int64_t code, void *const *left, void *const *right, void **result, int64_t batch, int64_t rows,
                    int64_t inner, int64_t columns) {
  /* Both inputs are checked while the record is built. The result comes after, so an empty input
     slot stops with the result slot untouched. */
  product_launch p = {code, input_data(left), input_data(right), NULL, batch, rows, inner, columns};
  p.result = result_data(result, batch * rows * columns * element_size(code));
  /* The record lives on this stack frame, which works because the driver runs the kernel to its
     end before the launch returns. */
  __vorn_driver_launch(product_kernel, &p);
}

void __vorn_gpu_product_f32(void *const *left, void *const *right, void **result, int64_t rows, int64_t inner,
                            int64_t columns) {
  product(2, left, right, result, 1, rows, inner, columns);
}

void __vorn_gpu_product_f64(void *const *left, void *const *right, void **result, int64_t rows, int64_t inner,
                            int64_t columns) {
  product(3, left, right, result, 1, rows, inner, columns);
}

void __vorn_gpu_product_batched(int64_t code, void *const *left, void *const *right, void **result,
                                const int64_t *facts) {
  /* The facts are batch, rows, inner and columns, in that order. */
  product(code, left, right, result, facts[0], facts[1], facts[2], facts[3]);
}

typedef struct {
  int64_t code, operation;
  const void *left, *right;
  void *result;
  int64_t count;
} elementwise_launch;

static void elementwise_kernel(const void *arguments) {
  const elementwise_launch *e = arguments;
  switch (e->operation) {
    case 0: __vorn_tensor_add(e->code, e->left, e->right, e->result, e->count); break;
    case 1: __vorn_tensor_subtract(e->code, e->left, e->right, e->result, e->count); break;
    case 2: __vorn_tensor_scale(e->code, e->left, e->right, e->result, e->count); break;
    default: __vorn_tensor_negate(e->code, e->left, e->result, e->count); break;
  }
}

void __vorn_gpu_elementwise(int64_t word, void *const *left, const void *right, void **result, int64_t count) {
  /* The low 8 bits of word are the element code and bits 8 and 9 the operation: 0x203 is a scale
     of float64 cells. Negate ignores right in its kernel, yet right must still name a slot with a
     valid block. */
  elementwise_launch e = {word & 0xff, (word >> 8) & 3, input_data(left), NULL, NULL, count};
  /* A scale's scalar is a host cell; the other operations read a second device slot. */
  e.right = e.operation == 2 ? right : input_data((void *const *)right);
  e.result = result_data(result, count * element_size(e.code));
  __vorn_driver_launch(elementwise_kernel, &e);
}

typedef struct {
  int64_t esize;
  const void *operand;
  void *result;
  int64_t batch, rows, columns;
} transpose_launch;

static void transpose_kernel(const void *arguments) {
  const transpose_launch *t = arguments;
  __vorn_tensor_transpose_batched(t->esize, t->operand, t->result, t->batch, t->rows, t->columns);
}

void __vorn_gpu_transpose_batched(int64_t esize, void *const *operand, void **result, int64_t batch, int64_t rows,
                                  int64_t columns) {
  /* The element size arrives directly here, not as an element code. */
  transpose_launch t = {esize, input_data(operand), NULL, batch, rows, columns};
  t.result = result_data(result, batch * rows * columns * esize);
  __vorn_driver_launch(transpose_kernel, &t);
}

void __vorn_gpu_transpose(int64_t esize, void *const *operand, void **result, int64_t rows, int64_t columns) {
  __vorn_gpu_transpose_batched(esize, operand, result, 1, rows, columns);
}

typedef struct {
  int64_t esize;
  const void *table;
  const int64_t *ids;
  void *result;
  int64_t count, columns;
} gather_launch;

static void gather_kernel(const void *arguments) {
  const gather_launch *g = arguments;
  __vorn_tensor_gather(g->esize, g->table, g->ids, g->result, g->count, g->columns);
}

void __vorn_gpu_gather(int64_t code, void *const *table, const int64_t *ids, void **result, const int64_t *facts) {
  /* The ids stay in host memory and are passed through unchanged. The facts are the number of ids
     and the columns of a table row. */
  gather_launch g = {element_size(code), input_data(table), ids, NULL, facts[0], facts[1]};
  /* One table row per id: 5 ids of 16 float32 columns take 320 bytes. */
  g.result = result_data(result, facts[0] * facts[1] * g.esize);
  __vorn_driver_launch(gather_kernel, &g);
}

/* The cells keep their order and a block records no shape, so a reshape is a plain copy into a
   block the result owns. */
void __vorn_gpu_reshape(void *const *operand, void **result, int64_t bytes) {
  vorn_device_block *from = input(operand);
  if (bytes > from->bytes) bytes = from->bytes;
  vorn_device_block *copy = fresh(bytes);
  __vorn_driver_copy_to_device(copy, vorn_device_block_data(from), bytes);
  *result = copy;
}
