/* Dynamic arrays and matrices, and the descriptor layouts that let the runtime home and release
   the heap descriptors inside a value without knowing its type.

   Storage is written only when the runtime made it and it is large enough; anything else (a
   literal's elements, C data) is first copied into storage of the runtime's own. Storage records
   the descriptor it was made for. Storage that descriptor leaves behind, by growth, by a copy or
   a transfer into it, or by the allocation that supersedes it, is given back at once when it is
   still in the descriptor's region: no window or for-in loop may walk an array while it grows or
   is replaced, and a bitwise copy of the descriptor elsewhere (a by-value parameter's, a record's
   before its copies) is at another address and grows or is replaced in storage of its own. Other
   storage left behind is not freed: it goes with its region, or, on the plain heap, with the
   storage that replaced it. */
#include <string.h>

#include "floor/memory.h"

static _Noreturn void allocation_failure(int64_t source_reference, const uint64_t *map) {
  __vorn_runtime_failure_report(VORN_FAILURE_ALLOCATION, source_reference, map);
}

/* count × size in bytes, refusing negative counts and anything no allocation can hold. */
static int byte_count(int64_t count, int64_t size, size_t *bytes) {
  if (count < 0 || size < 0) return 0;
  uint64_t product;
  if (__builtin_mul_overflow((uint64_t)count, (uint64_t)size, &product)) return 0;
  if (product > (uint64_t)PTRDIFF_MAX) return 0;
  *bytes = (size_t)product;
  return 1;
}

static void remember(const vorn_block *b) {
  __vorn_storage_cached.data = b->data;
  __vorn_storage_cached.bytes = b->bytes;
  __vorn_storage_cached.generation = __vorn_release_generation();
}

/* Storage the runtime made at exactly this address, holding at least the bytes. A cell counts
   too: the back end's inline array allocation takes its elements from the region allocation.
   Locked. */
static vorn_block *writable(const void *data, size_t bytes) {
  vorn_block *b = __vorn_block_find(data);
  if (b == NULL || b->bytes < bytes || b->state == VORN_BLOCK_DISPOSED) return NULL;
  return b;
}

/* Gives the array writable room for `need` elements, growing in the region its head word names
   (an array without storage and with head word 0 takes the call's head first). With keep, the
   elements move along. The owner is the descriptor's own address, which a matrix's array view
   does not have. Storage the array moves away from that was its own is left in *retired, for the
   caller to give back once it has copied what it appends (which may lie in that storage). 0 when
   the room cannot be had. Locked. */
static int make_room(vorn_array *a, const void *owner, int64_t esize, int64_t need, int64_t head, int keep,
                     vorn_block **retired) {
  *retired = NULL;
  size_t need_bytes;
  if (!byte_count(need, esize, &need_bytes)) return 0;
  if (a->data != NULL && need <= a->capacity) {
    vorn_block *own = writable(a->data, need_bytes);
    if (own != NULL) {
      remember(own);
      return 1;
    }
  }
  if (a->data == NULL && need == 0) return 1;

  int64_t capacity = a->capacity > 0 ? a->capacity : 0;
  int64_t fresh = capacity > INT64_MAX / 2 ? INT64_MAX : capacity * 2;
  if (fresh < need) fresh = need;
  if (fresh < 4) fresh = 4;
  size_t bytes;
  if (!byte_count(fresh, esize, &bytes)) {
    fresh = need;
    bytes = need_bytes;
  }
  if (a->data == NULL && a->head == VORN_PROGRAM_REGION) a->head = head;
  vorn_block *old = a->data != NULL ? __vorn_block_find(a->data) : NULL;
  vorn_block *own = a->data != NULL ? __vorn_storage_owned(a->data, owner, a->head) : NULL;
  size_t moved = 0;
  if (keep && a->data != NULL && a->length > 0 && esize > 0) {
    moved = a->length < need ? (size_t)a->length * (size_t)esize : need_bytes;
    if (old != NULL && moved > old->bytes) moved = old->bytes;
  }
  vorn_block *b = __vorn_storage_make(a->head, bytes, a->data, moved);
  if (b == NULL && fresh != need) {
    fresh = need;
    b = __vorn_storage_make(a->head, need_bytes, a->data, moved);
  }
  if (b == NULL) return 0;
  b->owner = owner;
  if (own != NULL && own->list == b->list) {
    __vorn_storage_replace(own, b);
    *retired = own;
  } else if (old != NULL)
    __vorn_block_replaced(old, b);
  a->data = b->data;
  a->capacity = fresh;
  remember(b);
  return 1;
}

/* Room for a call that copies nothing in from outside the array: the storage left goes at once. */
static int room_for(vorn_array *a, const void *owner, int64_t esize, int64_t need, int64_t head, int keep) {
  vorn_block *retired;
  int ok = make_room(a, owner, esize, need, head, keep, &retired);
  if (retired != NULL) __vorn_block_release(retired);
  return ok;
}

void __vorn_dynamic_array_append(vorn_array *a, int64_t esize, const void *element, int64_t head, VORN_AT) {
  int64_t n = a->length;
  const vorn_storage_cache *cache = &__vorn_storage_cached;
  uint64_t end;
  if (a->data != NULL && a->data == cache->data && n >= 0 && n < a->capacity &&
      !__builtin_mul_overflow((uint64_t)n + 1, (uint64_t)esize, &end) && end <= cache->bytes &&
      cache->generation == __vorn_release_generation()) {
    unsigned char *slot = (unsigned char *)a->data + (size_t)n * (size_t)esize;
    /* Fixed sizes let the compiler store the element directly. */
    switch (esize) {
      case 8: memcpy(slot, element, 8); break;
      case 4: memcpy(slot, element, 4); break;
      case 1: memcpy(slot, element, 1); break;
      case 16: memcpy(slot, element, 16); break;
      default: memcpy(slot, element, (size_t)esize); break;
    }
    a->length = n + 1;
    return;
  }
  if (n < 0 || n == INT64_MAX) allocation_failure(source_reference, map);
  __vorn_memory_lock();
  vorn_block *retired;
  int ok = make_room(a, a, esize, n + 1, head, 1, &retired);
  if (ok) {
    /* The element may be one of the array's own, in the storage it left. */
    unsigned char *slot = (unsigned char *)a->data + (size_t)n * (size_t)esize;
    if (element != NULL)
      memcpy(slot, element, (size_t)esize);
    else
      memset(slot, 0, (size_t)esize);
    a->length = n + 1;
  }
  if (retired != NULL) __vorn_block_release(retired);
  __vorn_memory_unlock();
  if (!ok) allocation_failure(source_reference, map);
}

void __vorn_dynamic_array_append_run(vorn_array *b, int64_t usize, const void *data, int64_t n, int64_t head,
                                     VORN_AT) {
  if (n == 0) return;
  int64_t length = b->length;
  size_t bytes;
  if (n < 0 || length < 0 || length > INT64_MAX - n || !byte_count(n, usize, &bytes))
    allocation_failure(source_reference, map);
  __vorn_memory_lock();
  vorn_block *retired;
  int ok = make_room(b, b, usize, length + n, head, 1, &retired);
  if (ok) {
    /* The run may be the array's own, in the storage it left. */
    unsigned char *to = (unsigned char *)b->data + (size_t)length * (size_t)usize;
    if (data != NULL)
      memmove(to, data, bytes);
    else
      memset(to, 0, bytes);
    b->length = length + n;
  }
  if (retired != NULL) __vorn_block_release(retired);
  __vorn_memory_unlock();
  if (!ok) allocation_failure(source_reference, map);
}

void __vorn_dynamic_array_reserve(vorn_array *a, int64_t esize, int64_t count, int64_t head, VORN_AT) {
  if (count <= a->capacity) return;
  __vorn_memory_lock();
  int ok = room_for(a, a, esize, count, head, 1);
  __vorn_memory_unlock();
  if (!ok) allocation_failure(source_reference, map);
}

static void resize(vorn_array *a, const void *owner, int64_t esize, int64_t length, int64_t head,
                   int64_t source_reference, const uint64_t *map) {
  if (length < 0) allocation_failure(source_reference, map);
  int64_t old = a->length > 0 ? a->length : 0;
  if (length > old) {
    __vorn_memory_lock();
    int ok = room_for(a, owner, esize, length, head, 1);
    __vorn_memory_unlock();
    if (!ok) allocation_failure(source_reference, map);
    memset((unsigned char *)a->data + (size_t)old * (size_t)esize, 0, (size_t)(length - old) * (size_t)esize);
  }
  a->length = length;
}

void __vorn_dynamic_array_resize(vorn_array *a, int64_t esize, int64_t length, int64_t head, VORN_AT) {
  resize(a, a, esize, length, head, source_reference, map);
}

void __vorn_dynamic_array_fit_for_overwrite(vorn_array *dest, int64_t esize, int64_t length, int64_t head,
                                            VORN_AT) {
  if (length < 0) allocation_failure(source_reference, map);
  __vorn_memory_lock();
  int ok = room_for(dest, dest, esize, length, head, 0);
  __vorn_memory_unlock();
  if (!ok) allocation_failure(source_reference, map);
  dest->length = length;
}

/* The allocation stored next replaces the array. */
void __vorn_dynamic_array_supersede(vorn_array *dest) {
  __vorn_memory_lock();
  vorn_block *own = __vorn_storage_owned(dest->data, dest, dest->head);
  if (own != NULL) __vorn_storage_give_back(own);
  __vorn_memory_unlock();
  memset(dest, 0, sizeof *dest);
}

/* An independent copy of the source's elements in head's region, made for the descriptor at
   owner. Storage made for that descriptor in that region is written in place when it has room,
   and otherwise given back for storage with room to grow. Without reuse (the copy of a descriptor
   into itself, whose storage is the source's after a bitwise store), and from the present storage
   itself, the copy is always fresh. */
static vorn_array copy_of(const vorn_array *src, const void *owner, const void *present, int reuse, int64_t esize,
                          int64_t head, int64_t source_reference, const uint64_t *map) {
  vorn_array copy = {NULL, 0, 0, head};
  int64_t n = src->length;
  size_t bytes;
  if (!byte_count(n, esize, &bytes)) allocation_failure(source_reference, map);
  __vorn_memory_lock();
  vorn_block *own = reuse && src->data != present ? __vorn_storage_owned(present, owner, head) : NULL;
  vorn_block *b;
  if (own != NULL && bytes <= own->bytes) {
    if (bytes != 0) {
      if (src->data != NULL)
        memmove(own->data, src->data, bytes);
      else
        memset(own->data, 0, bytes);
    }
    b = own;
  } else if (own != NULL) {
    b = __vorn_storage_renew(own, __vorn_storage_grown(bytes, own->bytes), src->data,
                             src->data != NULL ? bytes : 0);
  } else if (n == 0) {
    __vorn_memory_unlock();
    return copy;
  } else {
    b = __vorn_storage_make(head, bytes, src->data, src->data != NULL ? bytes : 0);
    if (b != NULL) b->owner = owner;
  }
  __vorn_memory_unlock();
  if (b == NULL) allocation_failure(source_reference, map);
  copy.data = b->data;
  copy.length = n;
  copy.capacity = esize > 0 ? (int64_t)(b->bytes / (size_t)esize) : n;
  return copy;
}

void __vorn_dynamic_array_copy(vorn_array *dest, const vorn_array *src, int64_t esize, int64_t head, VORN_AT) {
  *dest = copy_of(src, dest, dest->data, dest != src, esize, head, source_reference, map);
}

void __vorn_dynamic_matrix_copy(vorn_matrix *dest, const vorn_matrix *src, int64_t esize, int64_t head, VORN_AT) {
  vorn_array from = {src->data, src->length, src->capacity, src->head};
  int64_t columns = src->columns;
  vorn_array copy = copy_of(&from, dest, dest->data, dest != src, esize, head, source_reference, map);
  dest->data = copy.data;
  dest->length = copy.length;
  dest->capacity = copy.capacity;
  dest->head = copy.head;
  dest->columns = columns;
}

void __vorn_dynamic_matrix_resize(vorn_matrix *m, int64_t esize, int64_t rows, int64_t cols, int64_t head,
                                  VORN_AT) {
  int64_t length;
  if (rows < 0 || cols < 0 || __builtin_mul_overflow(rows, cols, &length)) allocation_failure(source_reference, map);
  vorn_array a = {m->data, m->length, m->capacity, m->head};
  resize(&a, m, esize, length, head, source_reference, map);
  m->data = a.data;
  m->length = a.length;
  m->capacity = a.capacity;
  m->head = a.head;
  m->columns = cols;
}

void __vorn_dynamic_array_transfer(vorn_array *dest, const vorn_array *src, int64_t esize, int64_t head,
                                   int64_t source_head, VORN_AT) {
  (void)source_head; /* the runtime's own record says which region the storage is in */
  vorn_array from = *src;
  if (from.data == NULL) {
    __vorn_memory_lock();
    vorn_block *own = dest != src ? __vorn_storage_owned(dest->data, dest, head) : NULL;
    if (own != NULL) __vorn_storage_give_back(own);
    __vorn_memory_unlock();
    vorn_array empty = {NULL, 0, 0, head};
    *dest = empty;
    return;
  }
  size_t bytes;
  if (!byte_count(from.capacity > from.length ? from.capacity : from.length, esize, &bytes))
    allocation_failure(source_reference, map);
  __vorn_memory_lock();
  vorn_block *b = writable(from.data, bytes);
  int moved = b != NULL && b->state == VORN_BLOCK_LIVE && __vorn_block_move(b, head);
  if (moved) {
    /* What the destination held before is its own no more. */
    vorn_block *own = dest->data != from.data ? __vorn_storage_owned(dest->data, dest, head) : NULL;
    if (own != NULL) __vorn_storage_give_back(own);
    b->owner = dest;
  }
  __vorn_memory_unlock();
  if (moved) {
    from.head = head;
    *dest = from;
    return;
  }
  *dest = copy_of(&from, dest, dest->data, dest != src, esize, head, source_reference, map);
}

/* ---- descriptor layouts -------------------------------------------------------------------- */

/* The descriptor at index i of a run, as its words. */
static int64_t *descriptor_at(void *value, const int64_t *run, int64_t i) {
  return (int64_t *)((unsigned char *)value + run[0] + i * run[2]);
}

static void home(void *value, const int64_t *layout, int64_t runs, int64_t head) {
  for (int64_t r = 0; r < runs; ++r) {
    const int64_t *run = layout + VORN_LAYOUT_RUN_WORDS * r;
    for (int64_t i = 0; i < run[1]; ++i) {
      int64_t *d = descriptor_at(value, run, i);
      if (d[0] == 0) d[3] = head;
    }
  }
}

void __vorn_descriptors_home(void *value, const int64_t *layout, int64_t runs, int64_t head) {
  if (value != NULL && layout != NULL) home(value, layout, runs, head);
}

void __vorn_descriptors_home_elements(vorn_array *a, int64_t esize, const int64_t *layout, int64_t runs) {
  size_t bytes;
  if (a->data == NULL || layout == NULL || !byte_count(a->length, esize, &bytes) || a->length == 0) return;
  __vorn_memory_lock();
  int own = writable(a->data, bytes) != NULL;
  __vorn_memory_unlock();
  if (!own) return;
  for (int64_t j = 0; j < a->length; ++j) home((unsigned char *)a->data + j * esize, layout, runs, a->head);
}

/* Frees the plain-heap storage a descriptor owns and zeroes it. Region storage waits for its
   region; storage a walk is still inside is freed by that walk. Locked. */
static void release_descriptor(int64_t *d, int buffer) {
  vorn_block *b = __vorn_block_find((void *)(intptr_t)d[0]);
  if (b != NULL && b->list == NULL && b->state == VORN_BLOCK_LIVE && !b->walking)
    __vorn_block_release(b);
  memset(d, 0, buffer ? sizeof(vorn_buffer) : sizeof(vorn_array));
}

/* One value being released: where the walk stands in its runs, and in the elements of the
   descriptor it is at. */
typedef struct {
  unsigned char *value;
  const int64_t *layout;
  int64_t runs;
  int64_t r, i;
  int stage;           /* 0 at a new descriptor, 1 walking its elements, 2 releasing it */
  vorn_block *storage; /* the storage whose elements are walked */
  int64_t j, limit;
} release_frame;

static release_frame *frames;
static size_t frame_capacity;

static int push_frame(size_t *depth, unsigned char *value, const int64_t *layout, int64_t runs) {
  if (*depth == frame_capacity) {
    size_t capacity = frame_capacity == 0 ? 64 : frame_capacity * 2;
    release_frame *fresh = __vorn_raw_allocate(capacity * sizeof *fresh);
    if (fresh == NULL) return 0;
    if (frames != NULL) memcpy(fresh, frames, frame_capacity * sizeof *fresh);
    __vorn_raw_free(frames);
    frames = fresh;
    frame_capacity = capacity;
  }
  release_frame f = {value, layout, runs, 0, 0, 0, NULL, 0, 0};
  frames[(*depth)++] = f;
  return 1;
}

/* Releases nested layouts first, with an explicit stack: data nested as deep as memory allows is
   released without using the C stack. Elements are only walked in storage the runtime made. */
void __vorn_descriptors_release_locked(void *value, const int64_t *table, int64_t runs) {
  if (value == NULL || table == NULL || runs <= 0) return;
  size_t depth = 0;
  if (!push_frame(&depth, value, table, runs)) return;
  while (depth > 0) {
    release_frame *f = &frames[depth - 1];
    if (f->r >= f->runs) {
      --depth;
      continue;
    }
    const int64_t *run = f->layout + VORN_LAYOUT_RUN_WORDS * f->r;
    if (f->i >= run[1]) {
      ++f->r;
      f->i = 0;
      continue;
    }
    int64_t *d = descriptor_at(f->value, run, f->i);
    int64_t nested = run[3], nested_runs = run[4], esize = run[5];
    if (f->stage == 0) {
      f->stage = 2;
      vorn_block *b = nested >= 0 && nested_runs > 0 && esize > 0 ? __vorn_block_find((void *)(intptr_t)d[0]) : NULL;
      /* Storage left behind by growth holds shallow copies of elements the newer storage owns:
         it is never walked. */
      if (b != NULL && b->state == VORN_BLOCK_LIVE && !b->walking) {
        int64_t limit = d[1] < 0 ? 0 : d[1];
        if ((uint64_t)limit > b->bytes / (uint64_t)esize) limit = (int64_t)(b->bytes / (uint64_t)esize);
        b->walking = 1;
        f->storage = b;
        f->j = 0;
        f->limit = limit;
        f->stage = 1;
      }
    }
    if (f->stage == 1) {
      if (f->j < f->limit) {
        unsigned char *element = f->storage->data + f->j * esize;
        ++f->j;
        if (!push_frame(&depth, element, table + VORN_LAYOUT_RUN_WORDS * nested, nested_runs)) f->j = f->limit;
        continue;
      }
      f->stage = 2;
    }
    if (f->storage != NULL) f->storage->walking = 0;
    f->storage = NULL;
    release_descriptor(d, esize == 0);
    f->stage = 0;
    ++f->i;
  }
}

void __vorn_descriptors_release(void *value, const int64_t *layout, int64_t runs) {
  __vorn_memory_lock();
  __vorn_descriptors_release_locked(value, layout, runs);
  __vorn_memory_unlock();
}
