/* The program's one recording tape: the nodes that tracked arithmetic, recorded verbs and the
   tape-recorded tensor intrinsics leave inside a window, the reverse walk from a scalar seed and
   the gradients it accumulates.

   Every record copies what it is given when it is called (a scalar, or a tensor's cells converted
   to float64, and its shape): generated code reuses its cells and temporaries in loops, so the
   tape never keeps an address. A node's id is its creation number over the whole run, so an id
   of a discarded tape names no node of the next one. Gradients are written lazily: a walk marks
   which nodes received a contribution, and a node's first contribution is stored rather than
   added, so nothing is cleared before a walk. Windows stand only in the program's body, outside
   concurrent blocks, so the tape is never shared between threads. */
#include <math.h>
#include <string.h>

#include "device/vorn_device.h"
#include "floor/memory.h"
#include "vorn_runtime.h"

/* A device result is written through the device floor's transfer, which gives the slot a fresh
   block; a program without device code links no device floor and never passes a device tag. */
#pragma weak __vorn_gpu_to_device

#define VORN_FAILURE_NIL_DEREFERENCE 9

enum {
  TAG_CODE = 3,
  TAG_DEVICE = 64,
  TAG_SHAPE_ARRAY = 128,
  SCALAR = -1, /* the element code of a scalar node */
  MAX_RANK = 32,
};

/* The epsilon of the normalizing verbs and of batch normalization: 2^-16. */
#define NORM_EPSILON (1.0 / 65536.0)

enum {
  NODE_SHAPE_ARRAY = 1, /* the shape is a rank and its sizes rather than an extent word */
  NODE_TOUCHED = 2,     /* the running walk gave it a contribution */
};

typedef struct {
  int32_t code;    /* the operation; 0 for a leaf */
  int8_t element;  /* element code of a tensor node; SCALAR for a scalar */
  uint8_t flags;
  int32_t rank;    /* with NODE_SHAPE_ARRAY */
  int64_t extent;  /* the extent word, without NODE_SHAPE_ARRAY */
  int64_t count;   /* cells */
  int64_t values;  /* first cell in the value store; the gradient at the same place */
  int64_t dims;    /* first size in the size store, with NODE_SHAPE_ARRAY */
  int64_t operands[3]; /* node indexes; -1 for none */
  int64_t fact;    /* the convolution's stride and padding, the pools' window */
} tape_node;

/* A block of the floor's bookkeeping memory that grows by doubling. */
typedef struct {
  unsigned char *data;
  size_t capacity, used; /* bytes */
} tape_store;

static tape_store nodes, values, sizes;
static double *gradients;
static size_t gradient_capacity; /* cells */
static int64_t next_id = 1, first_id = 1, node_count;
static int window_open, walked;

static _Noreturn void misuse(VORN_AT) {
  __vorn_runtime_failure_report(VORN_FAILURE_TAPE_MISUSE, source_reference, map);
}
static _Noreturn void out_of_memory(VORN_AT) {
  __vorn_runtime_failure_report(VORN_FAILURE_ALLOCATION, source_reference, map);
}

static void *raw_allocate(size_t bytes, VORN_AT) {
  __vorn_memory_lock();
  void *p = __vorn_raw_allocate(bytes);
  __vorn_memory_unlock();
  if (p == NULL) out_of_memory(source_reference, map);
  return p;
}
static void raw_free(void *p) {
  if (p == NULL) return;
  __vorn_memory_lock();
  __vorn_raw_free(p);
  __vorn_memory_unlock();
}

/* The byte offset of bytes more at the store's end. */
static size_t store_take(tape_store *s, size_t bytes, VORN_AT) {
  if (bytes > SIZE_MAX / 2 - s->used) out_of_memory(source_reference, map);
  size_t need = s->used + bytes;
  if (need > s->capacity) {
    size_t capacity = s->capacity < 4096 ? 4096 : s->capacity;
    while (capacity < need) capacity *= 2;
    unsigned char *fresh = raw_allocate(capacity, source_reference, map);
    if (s->used > 0) memcpy(fresh, s->data, s->used);
    raw_free(s->data);
    s->data = fresh;
    s->capacity = capacity;
  }
  size_t at = s->used;
  s->used = need;
  return at;
}

static tape_node *node_at(int64_t index) { return (tape_node *)nodes.data + index; }
static double *values_of(const tape_node *n) { return (double *)values.data + n->values; }
static const int64_t *dims_of(const tape_node *n) { return (const int64_t *)sizes.data + n->dims; }

/* The node an id names on the current tape, or NULL. */
static tape_node *node_of(int64_t id) {
  if (id < first_id || id - first_id >= node_count) return NULL;
  return node_at(id - first_id);
}
static int64_t id_of(int64_t index) { return first_id + index; }

/* An operand of a record: a node of the current tape, or a broken caller. */
static int64_t operand_index(int64_t id, VORN_AT) {
  if (node_of(id) == NULL) misuse(source_reference, map);
  return id - first_id;
}

static void require_window(VORN_AT) {
  if (!window_open) misuse(source_reference, map);
}

/* ---- shapes ----------------------------------------------------------------------------------- */

/* The shape of a tensor argument: an extent word (rows << 32 | columns) or, with the shape-array
   tag, the address of [rank, size 1, ..., size rank]. */
typedef struct {
  int element;
  int device;
  int array;
  int32_t rank;
  int64_t extent;
  const int64_t *dims; /* sizes 1 .. rank at dims[1] .. dims[rank] */
  int64_t count;
} tape_shape;

static tape_shape shape_of(int64_t tag, int64_t shape, VORN_AT) {
  tape_shape s = {0};
  if ((tag & ~(int64_t)(TAG_CODE | TAG_DEVICE | TAG_SHAPE_ARRAY)) != 0) misuse(source_reference, map);
  s.element = (int)(tag & TAG_CODE);
  s.device = (tag & TAG_DEVICE) != 0;
  s.array = (tag & TAG_SHAPE_ARRAY) != 0;
  if (s.array) {
    s.dims = (const int64_t *)(uintptr_t)shape;
    if (s.dims == NULL || s.dims[0] < 1 || s.dims[0] > MAX_RANK) misuse(source_reference, map);
    s.rank = (int32_t)s.dims[0];
    s.count = 1;
    for (int32_t i = 1; i <= s.rank; ++i)
      if (s.dims[i] < 0 || __builtin_mul_overflow(s.count, s.dims[i], &s.count)) misuse(source_reference, map);
  } else {
    /* Each axis passed the generated guard: below 2^31. */
    int64_t rows = (int64_t)((uint64_t)shape >> 32), columns = (int64_t)((uint64_t)shape & 0xffffffffu);
    if (rows >= ((int64_t)1 << 31) || columns >= ((int64_t)1 << 31)) misuse(source_reference, map);
    s.extent = shape;
    s.count = rows * columns;
  }
  if (s.count > (int64_t)(SIZE_MAX / 16)) out_of_memory(source_reference, map);
  return s;
}

static int same_shape(const tape_node *n, const tape_shape *s) {
  if (n->element != s->element || n->count != s->count) return 0;
  if (((n->flags & NODE_SHAPE_ARRAY) != 0) != (s->array != 0)) return 0;
  if (!s->array) return n->extent == s->extent;
  return n->rank == s->rank && memcmp(dims_of(n) + 1, s->dims + 1, (size_t)s->rank * sizeof(int64_t)) == 0;
}

/* A tensor node read as a batch of matrices: the sizes before the last two multiplied into the
   batch; a node with an extent word is one matrix, a vector a column. */
typedef struct {
  int64_t batch, rows, columns;
} tape_matrix;

static tape_matrix matrix_of(const tape_node *n) {
  tape_matrix m = {1, 0, 0};
  if ((n->flags & NODE_SHAPE_ARRAY) == 0) {
    m.rows = (int64_t)((uint64_t)n->extent >> 32);
    m.columns = (int64_t)((uint64_t)n->extent & 0xffffffffu);
    return m;
  }
  const int64_t *d = dims_of(n);
  int32_t rank = n->rank;
  m.columns = d[rank];
  m.rows = rank >= 2 ? d[rank - 1] : 1;
  for (int32_t i = 1; i + 2 <= rank; ++i) m.batch *= d[i];
  return m;
}

/* The rows of a node read as one matrix: every size but the last. */
static tape_matrix rows_of(const tape_node *n) {
  tape_matrix m = matrix_of(n);
  m.rows *= m.batch;
  m.batch = 1;
  return m;
}

/* The four sizes of an image node [B, C, H, W]; 0 when the node is no rank-4 tensor. */
static int image_of(const tape_node *n, int64_t out[4]) {
  if ((n->flags & NODE_SHAPE_ARRAY) == 0 || n->rank != 4) return 0;
  memcpy(out, dims_of(n) + 1, 4 * sizeof(int64_t));
  return 1;
}

/* ---- making nodes ----------------------------------------------------------------------------- */

static int64_t node_make(int32_t code, int element, int64_t count, VORN_AT) {
  if ((size_t)count > SIZE_MAX / sizeof(double)) out_of_memory(source_reference, map);
  size_t at = store_take(&nodes, sizeof(tape_node), source_reference, map);
  size_t cells = store_take(&values, (size_t)count * sizeof(double), source_reference, map);
  tape_node *n = (tape_node *)(nodes.data + at);
  memset(n, 0, sizeof *n);
  n->code = code;
  n->element = (int8_t)element;
  n->count = count;
  n->values = (int64_t)(cells / sizeof(double));
  n->operands[0] = n->operands[1] = n->operands[2] = -1;
  ++next_id;
  return node_count++;
}

/* The cells of a tensor argument: its storage, or a device slot's block. */
static const void *cells_of(const void *data, const tape_shape *s, VORN_AT) {
  if (!s->device || s->count == 0) return data;
  vorn_device_block *block = vorn_device_slot_block((void *const *)data);
  if (!vorn_device_block_valid(block)) __vorn_runtime_failure_report(VORN_FAILURE_NIL_DEREFERENCE, -1, NULL);
  static const int64_t sizes_of_code[] = {4, 8, 4, 8};
  if (vorn_device_block_bytes(block) < s->count * sizes_of_code[s->element]) misuse(source_reference, map);
  return vorn_device_block_data(block);
}

static double cell_value(int element, const void *cells, int64_t i) {
  switch (element) {
  case 0: return ((const int32_t *)cells)[i];
  case 1: return (double)((const int64_t *)cells)[i];
  case 2: return ((const float *)cells)[i];
  default: return ((const double *)cells)[i];
  }
}

/* A new tensor node holding a copy of the argument's cells and shape. */
static int64_t tensor_node(int32_t code, const void *data, const tape_shape *s, VORN_AT) {
  const void *cells = cells_of(data, s, source_reference, map);
  int64_t index = node_make(code, s->element, s->count, source_reference, map);
  if (s->array) {
    size_t at = store_take(&sizes, (size_t)(s->rank + 1) * sizeof(int64_t), source_reference, map);
    memcpy(sizes.data + at, s->dims, (size_t)(s->rank + 1) * sizeof(int64_t));
    tape_node *n = node_at(index);
    n->flags |= NODE_SHAPE_ARRAY;
    n->rank = s->rank;
    n->dims = (int64_t)(at / sizeof(int64_t));
  } else {
    node_at(index)->extent = s->extent;
  }
  tape_node *n = node_at(index);
  double *out = values_of(n);
  if (s->count == 0)
    return index;
  if (s->element == 3)
    memcpy(out, cells, (size_t)s->count * sizeof(double));
  else
    for (int64_t i = 0; i < s->count; ++i) out[i] = cell_value(s->element, cells, i);
  return index;
}

static int64_t scalar_node(int32_t code, const double *cell, VORN_AT) {
  int64_t index = node_make(code, SCALAR, 1, source_reference, map);
  values_of(node_at(index))[0] = *cell;
  return index;
}

/* ---- what each operation takes ---------------------------------------------------------------- */

static int is_tensor(const tape_node *n) { return n->element != SCALAR; }
static int is_integer(const tape_node *n) { return n->element == 0 || n->element == 1; }
static int is_float_tensor(const tape_node *n) { return n->element == 2 || n->element == 3; }

/* The output size of a convolution along one axis; -1 when the window does not fit. */
static int64_t conv_extent(int64_t size, int64_t kernel, int64_t stride, int64_t padding) {
  int64_t padded = size + 2 * padding;
  if (size <= 0 || kernel <= 0 || padded < kernel) return -1;
  return (padded - kernel) / stride + 1;
}

/* The operand words of a ternary record that are facts rather than ids. */
static int operand_is_fact(int32_t code, int position) {
  return (code == 31 && position == 2) || ((code == 32 || code == 33) && position >= 1);
}

/* Whether the operands of a record fit its operation and its result, so that the walk never
   reads or writes outside a node. */
static int record_fits(int32_t code, const tape_node *result, const int64_t *operands, int count) {
  const tape_node *a = count > 0 ? node_at(operands[0]) : NULL;
  const tape_node *b = count > 1 && !operand_is_fact(code, 1) ? node_at(operands[1]) : NULL;
  const tape_node *c = count > 2 && !operand_is_fact(code, 2) ? node_at(operands[2]) : NULL;
  switch (code) {
  case 1: case 2: case 3: case 4:
    return count == 2 && !is_tensor(result) && !is_tensor(a) && !is_tensor(b);
  case 5:
    return count == 1 && !is_tensor(result) && !is_tensor(a);
  case 6: case 7: case 13: case 35:
    return count == 2 && is_tensor(result) && is_float_tensor(a) && b->element == a->element &&
           a->count == result->count && b->count == result->count;
  case 8: case 14: case 15: case 16: case 17: case 21: case 26: case 27: case 28:
    if (count != 1) return 0;
    if (!is_tensor(result)) return code != 8 && !is_tensor(a);
    return is_float_tensor(a) && a->count == result->count;
  case 9: case 36:
    return count == 2 && is_tensor(result) && is_float_tensor(a) && !is_tensor(b) && a->count == result->count;
  case 10: {
    if (count != 2 || !is_tensor(result) || !is_float_tensor(a) || b->element != a->element) return 0;
    tape_matrix l = matrix_of(a), r = matrix_of(b);
    if (l.columns != r.rows || (r.batch != 1 && r.batch != l.batch)) return 0;
    return result->count == l.batch * l.rows * r.columns;
  }
  case 11: case 29:
    return count == 2 && !is_tensor(result) && is_float_tensor(a) && b->element == a->element &&
           a->count == b->count;
  case 12:
    return count == 1 && !is_tensor(result) && is_float_tensor(a);
  case 18: case 19: case 20: case 30:
    return count == 1 && is_tensor(result) && is_float_tensor(a) && a->count == result->count;
  case 22: {
    if (count != 3 || !is_tensor(result) || !is_float_tensor(a) || b == NULL || c == NULL) return 0;
    tape_matrix m = rows_of(a);
    return b->element == a->element && c->element == a->element && b->count == m.columns &&
           c->count == m.columns && result->count == a->count;
  }
  case 23: {
    if (count != 2 || is_tensor(result) || !is_float_tensor(a) || !is_integer(b)) return 0;
    tape_matrix m = rows_of(a);
    if (b->count != m.rows || m.columns < 1) return 0;
    const double *targets = values_of(b);
    for (int64_t i = 0; i < b->count; ++i)
      if (!(targets[i] >= 0 && targets[i] < (double)m.columns)) return 0;
    return 1;
  }
  case 24: {
    if (count != 2 || !is_tensor(result) || !is_float_tensor(a) || !is_integer(b)) return 0;
    tape_matrix m = rows_of(a);
    const double *ids = values_of(b);
    for (int64_t i = 0; i < b->count; ++i)
      if (!(ids[i] >= 0 && ids[i] < (double)m.rows)) return 0;
    return result->count == b->count * m.columns;
  }
  case 25: {
    if (count != 2 || !is_tensor(result) || !is_float_tensor(a) || b->element != a->element) return 0;
    return b->count == rows_of(a).columns && result->count == a->count;
  }
  case 31: {
    int64_t x[4], w[4], y[4];
    if (count != 3 || b == NULL || !is_float_tensor(a) || b->element != a->element) return 0;
    if (!image_of(a, x) || !image_of(b, w) || !image_of(result, y)) return 0;
    int64_t stride = (int64_t)((uint64_t)operands[2] >> 32), padding = operands[2] & 0xffffffff;
    if (stride < 1 || w[1] != x[1]) return 0;
    return y[0] == x[0] && y[1] == w[0] && y[2] == conv_extent(x[2], w[2], stride, padding) &&
           y[3] == conv_extent(x[3], w[3], stride, padding);
  }
  case 32: case 33: {
    int64_t x[4], y[4], k = operands[2];
    if (count != 3 || operands[1] != -1 || !is_float_tensor(a) || k < 1) return 0;
    if (!image_of(a, x) || !image_of(result, y)) return 0;
    return y[0] == x[0] && y[1] == x[1] && y[2] == x[2] / k && y[3] == x[3] / k;
  }
  case 34: {
    int64_t x[4];
    if (count != 3 || b == NULL || c == NULL || !is_float_tensor(a) || !image_of(a, x)) return 0;
    return b->element == a->element && c->element == a->element && b->count == x[1] && c->count == x[1] &&
           result->count == a->count;
  }
  default:
    return 0;
  }
}

/* Links a new result node to its operands, after the checks. */
static int64_t finish_record(int32_t code, int64_t index, const int64_t *ids, int count, VORN_AT) {
  int64_t operands[3] = {-1, -1, -1};
  for (int i = 0; i < count; ++i)
    operands[i] = operand_is_fact(code, i) ? ids[i] : operand_index(ids[i], source_reference, map);
  tape_node *n = node_at(index);
  if (!record_fits(code, n, operands, count)) misuse(source_reference, map);
  memcpy(n->operands, operands, sizeof operands);
  if (code == 31 || code == 32 || code == 33) {
    n->fact = operands[2];
    n->operands[2] = -1;
    if (code != 31) n->operands[1] = -1;
  }
  return id_of(index);
}

/* ---- windows and records ---------------------------------------------------------------------- */

void __vorn_tape_begin(VORN_AT) {
  if (window_open) misuse(source_reference, map);
  nodes.used = values.used = sizes.used = 0;
  node_count = 0;
  first_id = next_id;
  walked = 0;
  window_open = 1;
}

void __vorn_tape_end(VORN_AT) {
  if (!window_open) misuse(source_reference, map);
  window_open = 0;
}

int64_t __vorn_tape_operand(int64_t id, const double *cell, VORN_AT) {
  require_window(source_reference, map);
  const tape_node *n = node_of(id);
  if (n != NULL && !is_tensor(n) && memcmp(values_of(n), cell, sizeof(double)) == 0) return id;
  return id_of(scalar_node(0, cell, source_reference, map));
}

int64_t __vorn_tape_binary(int64_t code, int64_t first, int64_t second, const double *cell, VORN_AT) {
  require_window(source_reference, map);
  int64_t ids[2] = {first, second};
  return finish_record((int32_t)code, scalar_node((int32_t)code, cell, source_reference, map), ids, 2,
                       source_reference, map);
}

int64_t __vorn_tape_unary(int64_t code, int64_t operand, const double *cell, VORN_AT) {
  require_window(source_reference, map);
  return finish_record((int32_t)code, scalar_node((int32_t)code, cell, source_reference, map), &operand, 1,
                       source_reference, map);
}

int64_t __vorn_tape_tensor_operand(int64_t id, const void *data, int64_t tag, int64_t shape, VORN_AT) {
  require_window(source_reference, map);
  tape_shape s = shape_of(tag, shape, source_reference, map);
  const tape_node *n = node_of(id);
  if (n != NULL) {
    if (!same_shape(n, &s)) misuse(source_reference, map);
    const void *cells = cells_of(data, &s, source_reference, map);
    const double *held = values_of(n);
    int64_t i = 0;
    if (s.element == 3) {
      if (s.count == 0 || memcmp(held, cells, (size_t)s.count * sizeof(double)) == 0) return id;
    } else {
      for (; i < s.count; ++i) {
        double v = cell_value(s.element, cells, i);
        if (memcmp(&v, held + i, sizeof v) != 0) break;
      }
      if (i == s.count) return id;
    }
  }
  return id_of(tensor_node(0, data, &s, source_reference, map));
}

int64_t __vorn_tape_tensor_binary(int64_t code, int64_t first, int64_t second, const void *data, int64_t tag,
                                  int64_t shape, VORN_AT) {
  require_window(source_reference, map);
  tape_shape s = shape_of(tag, shape, source_reference, map);
  int64_t ids[2] = {first, second};
  return finish_record((int32_t)code, tensor_node((int32_t)code, data, &s, source_reference, map), ids, 2,
                       source_reference, map);
}

int64_t __vorn_tape_tensor_unary(int64_t code, int64_t operand, const void *data, int64_t tag, int64_t shape,
                                 VORN_AT) {
  require_window(source_reference, map);
  tape_shape s = shape_of(tag, shape, source_reference, map);
  return finish_record((int32_t)code, tensor_node((int32_t)code, data, &s, source_reference, map), &operand, 1,
                       source_reference, map);
}

int64_t __vorn_tape_tensor_ternary(int64_t word, int64_t first, int64_t second, int64_t third, const void *data,
                                   int64_t shape, VORN_AT) {
  require_window(source_reference, map);
  if (word < 0) misuse(source_reference, map);
  int32_t code = (int32_t)(word >> 8);
  tape_shape s = shape_of(word & 255, shape, source_reference, map);
  int64_t ids[3] = {first, second, third};
  return finish_record(code, tensor_node(code, data, &s, source_reference, map), ids, 3, source_reference, map);
}

/* ---- the walk --------------------------------------------------------------------------------- */

/* The gradient cells of a node for a contribution. The first contribution of a walk finds them
   cleared unless it says it writes every cell itself (fresh is then set, and it stores instead of
   adding). */
static double *gradient_for(tape_node *n, int *fresh) {
  double *g = gradients + n->values;
  if ((n->flags & NODE_TOUCHED) == 0) {
    n->flags |= NODE_TOUCHED;
    if (fresh != NULL) {
      *fresh = 1;
      return g;
    }
    memset(g, 0, (size_t)n->count * sizeof(double));
  } else if (fresh != NULL) {
    *fresh = 0;
  }
  return g;
}

/* Adds scale * source to the node's gradient, cell by cell. */
static void add_scaled(tape_node *n, const double *source, double scale) {
  int fresh;
  double *g = gradient_for(n, &fresh);
  int64_t count = n->count;
  if (fresh && scale == 1.0)
    memcpy(g, source, (size_t)count * sizeof(double));
  else if (fresh)
    for (int64_t i = 0; i < count; ++i) g[i] = scale * source[i];
  else if (scale == 1.0)
    for (int64_t i = 0; i < count; ++i) g[i] += source[i];
  else
    for (int64_t i = 0; i < count; ++i) g[i] += scale * source[i];
}

/* Adds the same value to every cell of the node's gradient. */
static void add_constant(tape_node *n, double value) {
  int fresh;
  double *g = gradient_for(n, &fresh);
  if (fresh)
    for (int64_t i = 0; i < n->count; ++i) g[i] = value;
  else
    for (int64_t i = 0; i < n->count; ++i) g[i] += value;
}

static double gelu_slope(double x) {
  const double a = 0.7978845608028654, b = 0.044715;
  double t = tanh(a * (x + b * x * x * x));
  return 0.5 * (1 + t) + 0.5 * x * (1 - t * t) * a * (1 + 3 * b * x * x);
}

static double silu_slope(double x) {
  double s = 1 / (1 + exp(-x));
  return s * (1 + x * (1 - s));
}

/* The slope of an elementwise one-operand operation at x, whose value there is y. */
static double unary_slope(int32_t code, double x, double y) {
  switch (code) {
  case 14: case 21: return 1 - y * y;
  case 15: return y;
  case 16: return 1 / x;
  case 17: return 0.5 / y;
  case 26: return x > 0 ? 1 : 0;
  case 27: return gelu_slope(x);
  default: return silu_slope(x);
  }
}

/* (x - mean) / sqrt(variance + eps) over count cells: the normalized cells into xhat and the
   inverse deviation answered. */
static double normalize(const double *x, int64_t count, double *xhat) {
  double mean = 0, variance = 0;
  for (int64_t i = 0; i < count; ++i) mean += x[i];
  mean /= (double)count;
  for (int64_t i = 0; i < count; ++i) {
    double d = x[i] - mean;
    variance += d * d;
  }
  variance /= (double)count;
  double inverse = 1 / sqrt(variance + NORM_EPSILON);
  for (int64_t i = 0; i < count; ++i) xhat[i] = (x[i] - mean) * inverse;
  return inverse;
}

/* dx for a normalization whose normalized cells are xhat, given dxhat: inverse * (dxhat -
   mean(dxhat) - xhat * mean(dxhat * xhat)), added to the count cells of dx. */
static void normalize_back(const double *xhat, const double *dxhat, int64_t count, double inverse, double *dx) {
  double mean = 0, mixed = 0;
  for (int64_t i = 0; i < count; ++i) {
    mean += dxhat[i];
    mixed += dxhat[i] * xhat[i];
  }
  mean /= (double)count;
  mixed /= (double)count;
  for (int64_t i = 0; i < count; ++i) dx[i] += inverse * (dxhat[i] - mean - xhat[i] * mixed);
}

/* Scratch cells for the walk's row-wise rules: three runs of count. */
static double *scratch_cells(size_t count, double **held, size_t *capacity, VORN_AT) {
  if (count > *capacity) {
    raw_free(*held);
    if (count > SIZE_MAX / (3 * sizeof(double))) out_of_memory(source_reference, map);
    *held = raw_allocate(3 * count * sizeof(double), source_reference, map);
    *capacity = count;
  }
  return *held;
}
static double *scratch;
static size_t scratch_capacity;

/* Adds the contributions of one node to its operands. */
static void step_back(tape_node *n, VORN_AT) {
  const double *g = gradients + n->values, *y = values_of(n);
  tape_node *a = n->operands[0] >= 0 ? node_at(n->operands[0]) : NULL;
  tape_node *b = n->operands[1] >= 0 ? node_at(n->operands[1]) : NULL;
  tape_node *c = n->operands[2] >= 0 ? node_at(n->operands[2]) : NULL;
  const double *av = a != NULL ? values_of(a) : NULL, *bv = b != NULL ? values_of(b) : NULL;
  switch (n->code) {
  case 1: case 2: case 3: case 4: {
    double x = av[0], z = bv[0], s = g[0];
    double da = n->code == 3 ? s * z : n->code == 4 ? s / z : s;
    double db = n->code == 1 ? s : n->code == 2 ? -s : n->code == 3 ? s * x : -s * x / (z * z);
    gradient_for(a, NULL)[0] += da;
    gradient_for(b, NULL)[0] += db;
    break;
  }
  case 5: case 8:
    add_scaled(a, g, -1.0);
    break;
  case 6: case 7:
    add_scaled(a, g, 1.0);
    add_scaled(b, g, n->code == 6 ? 1.0 : -1.0);
    break;
  case 9: case 36: {
    double s = bv[0], total = 0;
    double *ga = gradient_for(a, NULL);
    for (int64_t i = 0; i < n->count; ++i) {
      ga[i] += g[i] * s;
      total += g[i] * av[i];
    }
    gradient_for(b, NULL)[0] += total;
    break;
  }
  case 10: {
    /* C = A B batch by batch: dA += G Bt, dB += At G. */
    tape_matrix l = matrix_of(a), r = matrix_of(b);
    int64_t rows = l.rows, inner = l.columns, columns = r.columns;
    double *ga = gradient_for(a, NULL), *gb = gradient_for(b, NULL);
    for (int64_t batch = 0; batch < l.batch; ++batch) {
      const double *A = av + batch * rows * inner, *G = g + batch * rows * columns;
      const double *B = bv + (r.batch == 1 ? 0 : batch * inner * columns);
      double *dA = ga + batch * rows * inner, *dB = gb + (r.batch == 1 ? 0 : batch * inner * columns);
      for (int64_t i = 0; i < rows; ++i) {
        const double *gi = G + i * columns;
        for (int64_t p = 0; p < inner; ++p) {
          const double *bp = B + p * columns;
          double sum = 0;
          for (int64_t j = 0; j < columns; ++j) sum += gi[j] * bp[j];
          dA[i * inner + p] += sum;
        }
        for (int64_t p = 0; p < inner; ++p) {
          double x = A[i * inner + p];
          double *dbp = dB + p * columns;
          for (int64_t j = 0; j < columns; ++j) dbp[j] += x * gi[j];
        }
      }
    }
    break;
  }
  case 11: {
    double s = g[0];
    double *ga = gradient_for(a, NULL), *gb = gradient_for(b, NULL);
    for (int64_t i = 0; i < a->count; ++i) {
      ga[i] += s * bv[i];
      gb[i] += s * av[i];
    }
    break;
  }
  case 12:
    add_constant(a, g[0]);
    break;
  case 13: case 35: {
    double *ga = gradient_for(a, NULL), *gb = gradient_for(b, NULL);
    for (int64_t i = 0; i < n->count; ++i) {
      if (n->code == 13) {
        ga[i] += g[i] * bv[i];
        gb[i] += g[i] * av[i];
      } else {
        ga[i] += g[i] / bv[i];
        gb[i] -= g[i] * av[i] / (bv[i] * bv[i]);
      }
    }
    break;
  }
  case 14: case 15: case 16: case 17: case 21: case 26: case 27: case 28: {
    double *ga = gradient_for(a, NULL);
    for (int64_t i = 0; i < n->count; ++i) ga[i] += g[i] * unary_slope(n->code, av[i], y[i]);
    break;
  }
  case 18: case 20: {
    tape_matrix m = rows_of(a);
    int64_t rows = n->code == 18 ? 1 : m.rows, columns = n->code == 18 ? n->count : m.columns;
    double *ga = gradient_for(a, NULL);
    for (int64_t r = 0; r < rows; ++r) {
      const double *yr = y + r * columns, *gr = g + r * columns;
      double mixed = 0;
      for (int64_t j = 0; j < columns; ++j) mixed += gr[j] * yr[j];
      for (int64_t j = 0; j < columns; ++j) ga[r * columns + j] += yr[j] * (gr[j] - mixed);
    }
    break;
  }
  case 19: {
    /* The result is the transpose of each operand matrix: operand (i, j) is result (j, i). */
    tape_matrix m = matrix_of(a);
    double *ga = gradient_for(a, NULL);
    for (int64_t batch = 0; batch < m.batch; ++batch) {
      int64_t base = batch * m.rows * m.columns;
      for (int64_t i = 0; i < m.rows; ++i)
        for (int64_t j = 0; j < m.columns; ++j) ga[base + i * m.columns + j] += g[base + j * m.rows + i];
    }
    break;
  }
  case 22: case 25: {
    /* Per row: LayerNorm y = xhat * gain + bias; RmsNorm y = x / rms * gain. */
    tape_matrix m = rows_of(a);
    const double *gain = bv;
    double *ga = gradient_for(a, NULL), *gg = gradient_for(b, NULL);
    double *gc = c != NULL ? gradient_for(c, NULL) : NULL;
    double *xhat = scratch_cells((size_t)m.columns, &scratch, &scratch_capacity, source_reference, map);
    double *dxhat = xhat + m.columns;
    for (int64_t r = 0; r < m.rows; ++r) {
      const double *x = av + r * m.columns, *gr = g + r * m.columns;
      if (n->code == 22) {
        double inverse = normalize(x, m.columns, xhat);
        for (int64_t j = 0; j < m.columns; ++j) {
          dxhat[j] = gr[j] * gain[j];
          gg[j] += gr[j] * xhat[j];
          gc[j] += gr[j];
        }
        normalize_back(xhat, dxhat, m.columns, inverse, ga + r * m.columns);
      } else {
        double squares = 0, mixed = 0;
        for (int64_t j = 0; j < m.columns; ++j) squares += x[j] * x[j];
        double rms = sqrt(squares / (double)m.columns + NORM_EPSILON);
        for (int64_t j = 0; j < m.columns; ++j) {
          mixed += gr[j] * gain[j] * x[j];
          gg[j] += gr[j] * x[j] / rms;
        }
        double cube = rms * rms * rms * (double)m.columns;
        for (int64_t j = 0; j < m.columns; ++j) ga[r * m.columns + j] += gr[j] * gain[j] / rms - x[j] * mixed / cube;
      }
    }
    break;
  }
  case 23: {
    /* The mean over rows of -ln softmax(row)[target]. */
    tape_matrix m = rows_of(a);
    const double *targets = bv;
    double *ga = gradient_for(a, NULL), s = g[0] / (double)m.rows;
    for (int64_t r = 0; r < m.rows; ++r) {
      const double *x = av + r * m.columns;
      double top = x[0], total = 0;
      for (int64_t j = 1; j < m.columns; ++j)
        if (x[j] > top) top = x[j];
      for (int64_t j = 0; j < m.columns; ++j) total += exp(x[j] - top);
      int64_t target = (int64_t)targets[r];
      for (int64_t j = 0; j < m.columns; ++j)
        ga[r * m.columns + j] += s * (exp(x[j] - top) / total - (j == target ? 1 : 0));
    }
    break;
  }
  case 24: {
    tape_matrix m = rows_of(a);
    const double *ids = bv;
    double *ga = gradient_for(a, NULL);
    for (int64_t i = 0; i < b->count; ++i) {
      double *row = ga + (int64_t)ids[i] * m.columns;
      for (int64_t j = 0; j < m.columns; ++j) row[j] += g[i * m.columns + j];
    }
    break;
  }
  case 29: {
    double s = 2 * g[0] / (double)a->count;
    double *ga = gradient_for(a, NULL), *gb = gradient_for(b, NULL);
    for (int64_t i = 0; i < a->count; ++i) {
      double d = s * (av[i] - bv[i]);
      ga[i] += d;
      gb[i] -= d;
    }
    break;
  }
  case 30:
    add_scaled(a, g, 1.0);
    break;
  case 31: {
    int64_t x[4], w[4], o[4];
    image_of(a, x), image_of(b, w), image_of(n, o);
    int64_t stride = (int64_t)((uint64_t)n->fact >> 32), padding = n->fact & 0xffffffff;
    double *gx = gradient_for(a, NULL), *gw = gradient_for(b, NULL);
    for (int64_t batch = 0; batch < o[0]; ++batch)
      for (int64_t co = 0; co < o[1]; ++co)
        for (int64_t oh = 0; oh < o[2]; ++oh)
          for (int64_t ow = 0; ow < o[3]; ++ow) {
            double s = g[((batch * o[1] + co) * o[2] + oh) * o[3] + ow];
            for (int64_t ci = 0; ci < x[1]; ++ci)
              for (int64_t i = 0; i < w[2]; ++i) {
                int64_t row = oh * stride - padding + i;
                if (row < 0 || row >= x[2]) continue;
                for (int64_t j = 0; j < w[3]; ++j) {
                  int64_t column = ow * stride - padding + j;
                  if (column < 0 || column >= x[3]) continue;
                  int64_t xi = ((batch * x[1] + ci) * x[2] + row) * x[3] + column;
                  int64_t wi = ((co * x[1] + ci) * w[2] + i) * w[3] + j;
                  gx[xi] += s * bv[wi];
                  gw[wi] += s * av[xi];
                }
              }
          }
    break;
  }
  case 32: case 33: {
    int64_t x[4], o[4], k = n->fact;
    image_of(a, x), image_of(n, o);
    double *gx = gradient_for(a, NULL);
    for (int64_t plane = 0; plane < o[0] * o[1]; ++plane)
      for (int64_t oh = 0; oh < o[2]; ++oh)
        for (int64_t ow = 0; ow < o[3]; ++ow) {
          double s = g[(plane * o[2] + oh) * o[3] + ow];
          int64_t base = (plane * x[2] + oh * k) * x[3] + ow * k;
          if (n->code == 33) {
            for (int64_t i = 0; i < k; ++i)
              for (int64_t j = 0; j < k; ++j) gx[base + i * x[3] + j] += s / (double)(k * k);
            continue;
          }
          /* The cell the forward maximum took: the first greatest, or the last NaN. */
          int64_t best = base;
          double top = av[base];
          for (int64_t i = 0; i < k; ++i)
            for (int64_t j = 0; j < k; ++j) {
              double cell = av[base + i * x[3] + j];
              if (cell != cell || cell > top) {
                top = cell;
                best = base + i * x[3] + j;
              }
            }
          gx[best] += s;
        }
    break;
  }
  case 34: {
    int64_t x[4];
    image_of(a, x);
    int64_t plane = x[2] * x[3], samples = x[0] * plane;
    if (samples == 0) break;
    double *gx = gradient_for(a, NULL), *gg = gradient_for(b, NULL), *gc = gradient_for(c, NULL);
    double *xhat = scratch_cells((size_t)samples, &scratch, &scratch_capacity, source_reference, map);
    double *dxhat = xhat + samples;
    for (int64_t ch = 0; ch < x[1]; ++ch) {
      /* The channel's samples gathered in (b, h, w) order into dxhat, normalized into xhat. */
      for (int64_t batch = 0; batch < x[0]; ++batch)
        memcpy(dxhat + batch * plane, av + (batch * x[1] + ch) * plane, (size_t)plane * sizeof(double));
      double inverse = normalize(dxhat, samples, xhat);
      for (int64_t batch = 0; batch < x[0]; ++batch)
        for (int64_t p = 0; p < plane; ++p) {
          int64_t cell = (batch * x[1] + ch) * plane + p, at = batch * plane + p;
          dxhat[at] = g[cell] * bv[ch];
          gg[ch] += g[cell] * xhat[at];
          gc[ch] += g[cell];
        }
      double *dx = dxhat + samples;
      memset(dx, 0, (size_t)samples * sizeof(double));
      normalize_back(xhat, dxhat, samples, inverse, dx);
      for (int64_t batch = 0; batch < x[0]; ++batch)
        for (int64_t p = 0; p < plane; ++p) gx[(batch * x[1] + ch) * plane + p] += dx[batch * plane + p];
    }
    break;
  }
  default:
    break;
  }
}

void __vorn_tape_backward(int64_t seed, VORN_AT) {
  tape_node *s = node_of(seed);
  if (s == NULL) return;
  if (is_tensor(s)) misuse(source_reference, map);
  size_t cells = values.used / sizeof(double);
  if (cells > gradient_capacity) {
    raw_free(gradients);
    gradients = raw_allocate(cells * sizeof(double), source_reference, map);
    gradient_capacity = cells;
  }
  for (int64_t i = 0; i < node_count; ++i) node_at(i)->flags &= (uint8_t)~NODE_TOUCHED;
  walked = 1;
  gradient_for(s, NULL)[0] = 1;
  for (int64_t i = seed - first_id; i >= 0; --i) {
    tape_node *n = node_at(i);
    if ((n->flags & NODE_TOUCHED) != 0 && n->code != 0) step_back(n, source_reference, map);
  }
}

/* The gradient cells of a node after the walk, or NULL when it received none. */
static const double *gradient_of(const tape_node *n) {
  if (!walked || (n->flags & NODE_TOUCHED) == 0) return NULL;
  return gradients + n->values;
}

void __vorn_tape_gradient(int64_t id, double *cell, VORN_AT) {
  const tape_node *n = node_of(id);
  if (n != NULL && is_tensor(n)) misuse(source_reference, map);
  const double *g = n != NULL ? gradient_of(n) : NULL;
  *cell = g != NULL ? g[0] : 0.0;
}

static void store_cells(int element, void *out, const double *g, int64_t count) {
  for (int64_t i = 0; i < count; ++i) {
    double v = g != NULL ? g[i] : 0.0;
    switch (element) {
    /* Integer tensors are constants: their gradient is 0. */
    case 0: ((int32_t *)out)[i] = 0; break;
    case 1: ((int64_t *)out)[i] = 0; break;
    case 2: ((float *)out)[i] = (float)v; break;
    default: ((double *)out)[i] = v; break;
    }
  }
}

void __vorn_tape_tensor_gradient(int64_t id, void *data, int64_t tag, int64_t shape, VORN_AT) {
  tape_shape s = shape_of(tag, shape, source_reference, map);
  const tape_node *n = node_of(id);
  if (n != NULL && !same_shape(n, &s)) misuse(source_reference, map);
  const double *g = n != NULL ? gradient_of(n) : NULL;
  if (!s.device) {
    store_cells(s.element, data, g, s.count);
    return;
  }
  if (__vorn_gpu_to_device == NULL) misuse(source_reference, map);
  static const int64_t sizes_of_code[] = {4, 8, 4, 8};
  int64_t bytes = s.count * sizes_of_code[s.element];
  void *host = raw_allocate((size_t)bytes, source_reference, map);
  store_cells(s.element, host, g, s.count);
  __vorn_gpu_to_device(host, bytes, (void **)data);
  raw_free(host);
}
