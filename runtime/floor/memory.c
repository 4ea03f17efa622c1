/* Heap cells, regions and their cleanup lists, the program region and the result region.

   Everything the runtime hands out (a cell, or the storage of a dynamic array or a string
   buffer) is one allocation: the block's record, the 16-byte header generated code reads for its
   dispose guards, then the zero-filled bytes. A hash table maps each handed-out address to its
   record, so that the runtime can tell what it made, and in which state, without ever reading
   memory beside a pointer it did not make.

   A region is a cleanup list: its head variable holds the top entry, each entry the next one
   down. Storage made in a region gets an entry on its list and is freed when the entry comes off,
   by a drain (__vorn_defer_pop), a result release or the end of the program. The plain heap has
   no list: its storage lives until the value holding it is released (__vorn_descriptors_release,
   a dispose) or the program ends.

   Storage also records the descriptor it was made for. When that descriptor is given a new value
   in the same region, and the generated code says nothing else sees its present storage, the
   value is written into that storage when it fits, and otherwise the storage is given back at
   once and its successor takes its place on the list: a variable reassigned in a loop then holds
   one block, not one per round. */
#define _GNU_SOURCE
#include <stdatomic.h>
#include <stddef.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

#include "floor/memory.h"

#if defined(VORN_MULTICORE)
#include <pthread.h>
#endif

volatile int __vorn_process_failing;

/* ---- the lock ------------------------------------------------------------------------------ */

#if defined(VORN_MULTICORE)
static pthread_mutex_t memory_mutex = PTHREAD_MUTEX_INITIALIZER;
void __vorn_memory_lock(void) { pthread_mutex_lock(&memory_mutex); }
void __vorn_memory_unlock(void) { pthread_mutex_unlock(&memory_mutex); }
#else
void __vorn_memory_lock(void) {}
void __vorn_memory_unlock(void) {}
#endif

/* ---- raw memory ---------------------------------------------------------------------------- */

/* Zero-filled bytes, NULL when there are none. Under the fixed arena everything, bookkeeping
   included, comes from the arena as chunks, each behind a 16-byte header that holds its size with
   a free bit and the size of the chunk below it. A chunk given back merges with free neighbours,
   gives the arena's top back when it reaches it, and otherwise waits on the list of the largest
   size class it holds. A request takes the first chunk of its own class or the next larger one
   that has any, split when what is left can be a chunk of its own, and is bumped off the top only
   when no list has one: memory given back serves any later request that fits, so a block that
   grows in steps reuses what it left. Classes are exact up to 1 KiB and four to an octave above. */
#if defined(VORN_FIXED_ARENA)
static unsigned char *arena_base, *arena_next, *arena_end;

#define ARENA_CHUNK_HEADER 16
#define ARENA_EXACT_CLASSES 64 /* 16, 32, ... 1024 bytes */
#define ARENA_CLASSES (ARENA_EXACT_CLASSES + 4 * 54)
#define ARENA_FREE ((uint64_t)1)
#define ARENA_CLASS_WORDS ((ARENA_CLASSES + 63) / 64)

/* A free chunk's payload holds its list links. */
typedef struct arena_links {
  unsigned char *next, *prev;
} arena_links;

static unsigned char *arena_lists[ARENA_CLASSES];
static uint64_t arena_listed[ARENA_CLASS_WORDS]; /* bit c: list c has a chunk */
static uint64_t arena_top_below;                 /* the size of the chunk just below the top */

/* The header words of the chunk whose payload is at p: its size (with the free bit) and the size
   of the chunk below, 0 for the bottom one. */
static uint64_t *arena_header(unsigned char *p) { return (uint64_t *)(p - ARENA_CHUNK_HEADER); }
static size_t arena_size(unsigned char *p) { return (size_t)(arena_header(p)[0] & ~ARENA_FREE); }

/* The class of a request and the bytes that class holds; ARENA_CLASSES when nothing can hold it. */
static size_t arena_class(size_t bytes, size_t *class_bytes) {
  if (bytes > ((size_t)1 << 62)) return ARENA_CLASSES;
  size_t n = bytes <= 16 ? 16 : (bytes + 15) & ~(size_t)15;
  if (n <= 16 * ARENA_EXACT_CLASSES) {
    *class_bytes = n;
    return n / 16 - 1;
  }
  unsigned octave = 63u - (unsigned)__builtin_clzll((unsigned long long)(n - 1)); /* 2^octave < n */
  size_t base = (size_t)1 << octave, quarter = base / 4;
  size_t step = (n - base + quarter - 1) / quarter; /* 1..4 */
  *class_bytes = base + step * quarter;
  return ARENA_EXACT_CLASSES + (octave - 10) * 4 + (step - 1);
}

/* The largest class a free chunk of these bytes (at least 16, a multiple of 16) can serve. */
static size_t arena_list_of(size_t bytes) {
  size_t class_bytes = 0;
  size_t c = arena_class(bytes, &class_bytes);
  return class_bytes == bytes || c == 0 ? c : c - 1;
}

static void arena_list_push(unsigned char *p) {
  size_t c = arena_list_of(arena_size(p));
  arena_links links = {arena_lists[c], NULL};
  memcpy(p, &links, sizeof links);
  if (links.next != NULL) memcpy(links.next + offsetof(arena_links, prev), &p, sizeof p);
  arena_lists[c] = p;
  arena_listed[c / 64] |= (uint64_t)1 << (c % 64);
}

static void arena_list_remove(unsigned char *p) {
  size_t c = arena_list_of(arena_size(p));
  arena_links links;
  memcpy(&links, p, sizeof links);
  if (links.prev != NULL)
    memcpy(links.prev + offsetof(arena_links, next), &links.next, sizeof links.next);
  else
    arena_lists[c] = links.next;
  if (links.next != NULL) memcpy(links.next + offsetof(arena_links, prev), &links.prev, sizeof links.prev);
  if (arena_lists[c] == NULL) arena_listed[c / 64] &= ~((uint64_t)1 << (c % 64));
}

/* The first list from class c up that has a chunk; ARENA_CLASSES when none has. */
static size_t arena_listed_from(size_t c) {
  for (size_t w = c / 64; w < ARENA_CLASS_WORDS; ++w) {
    uint64_t bits = arena_listed[w];
    if (w == c / 64) bits &= ~(uint64_t)0 << (c % 64);
    if (bits != 0) return w * 64 + (size_t)__builtin_ctzll(bits);
  }
  return ARENA_CLASSES;
}

/* Tells the chunk above the one at p, when there is one, how large the one at p is now. */
static void arena_tell_above(unsigned char *p) {
  unsigned char *above = p + arena_size(p) + ARENA_CHUNK_HEADER;
  if (above <= arena_next) {
    if (above == arena_next)
      arena_top_below = arena_size(p);
    else
      arena_header(above)[1] = arena_size(p);
  }
}

static void *raw_allocate_uncleared(size_t bytes) {
  size_t class_bytes = 0;
  size_t c = arena_class(bytes, &class_bytes);
  if (c >= ARENA_CLASSES || arena_next == NULL) return NULL;
  size_t listed = arena_listed_from(c);
  if (listed < ARENA_CLASSES) {
    unsigned char *p = arena_lists[listed];
    arena_list_remove(p);
    size_t size = arena_size(p);
    if (size - class_bytes >= ARENA_CHUNK_HEADER + 16) {
      /* What is left becomes a free chunk of its own above the one handed out. */
      unsigned char *rest = p + class_bytes + ARENA_CHUNK_HEADER;
      arena_header(rest)[0] = (uint64_t)(size - class_bytes - ARENA_CHUNK_HEADER) | ARENA_FREE;
      arena_header(rest)[1] = class_bytes;
      arena_tell_above(rest);
      arena_list_push(rest);
      size = class_bytes;
    }
    arena_header(p)[0] = (uint64_t)size;
    return p;
  }
  if ((size_t)(arena_end - arena_next) < ARENA_CHUNK_HEADER + class_bytes) return NULL;
  unsigned char *p = arena_next + ARENA_CHUNK_HEADER;
  arena_header(p)[0] = (uint64_t)class_bytes;
  arena_header(p)[1] = arena_next == arena_base ? 0 : arena_top_below;
  arena_next = p + class_bytes;
  arena_top_below = class_bytes;
  return p;
}

static void *raw_allocate(size_t bytes) {
  void *p = raw_allocate_uncleared(bytes);
  if (p != NULL) memset(p, 0, bytes);
  return p;
}

static void raw_free(void *given) {
  if (given == NULL) return;
  unsigned char *p = given;
  size_t size = arena_size(p);
  unsigned char *above = p + size + ARENA_CHUNK_HEADER;
  if (above < arena_next && (arena_header(above)[0] & ARENA_FREE) != 0) {
    arena_list_remove(above);
    size += ARENA_CHUNK_HEADER + arena_size(above);
  }
  unsigned char *start = p - ARENA_CHUNK_HEADER;
  if (start != arena_base) {
    unsigned char *below = start - arena_header(p)[1];
    if ((arena_header(below)[0] & ARENA_FREE) != 0) {
      arena_list_remove(below);
      size += ARENA_CHUNK_HEADER + arena_size(below);
      p = below;
      start = p - ARENA_CHUNK_HEADER;
    }
  }
  if (p + size == arena_next) {
    /* The top: the arena takes it back. The chunk below, if any, is in use. */
    arena_top_below = arena_header(p)[1];
    arena_next = start;
    return;
  }
  arena_header(p)[0] = (uint64_t)size | ARENA_FREE;
  arena_tell_above(p);
  arena_list_push(p);
}
#else
static void *raw_allocate(size_t bytes) { return calloc(1, bytes == 0 ? 1 : bytes); }

/* For blocks whose bytes the caller fills itself. */
static void *raw_allocate_uncleared(size_t bytes) { return malloc(bytes == 0 ? 1 : bytes); }

/* Large storage gets pages of its own, which the kernel may back with huge pages: a growing
   array then takes a few faults per megabytes instead of one per page. The pages arrive zeroed. */
#define MAPPED_BLOCK_BYTES ((size_t)4 << 20)

static void *raw_map(size_t bytes) {
  void *p = mmap(NULL, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return NULL;
#if defined(MADV_HUGEPAGE)
  (void)madvise(p, bytes, MADV_HUGEPAGE);
#endif
  return p;
}

static void raw_free(void *p) { free(p); }
#endif

void *__vorn_raw_allocate(size_t bytes) { return raw_allocate(bytes); }
void __vorn_raw_free(void *p) { raw_free(p); }

/* ---- the record of blocks ------------------------------------------------------------------ */

/* Open addressing with linear probing and backward-shift deletion; never more than half full. */
static vorn_block **table;
static size_t table_capacity, table_count;
static size_t held_bytes, peak_bytes;
static uint64_t next_serial = 1;
_Atomic uint64_t __vorn_release_count = 1;

VORN_THREAD_LOCAL vorn_storage_cache __vorn_storage_cached;

static size_t slot_of(const void *data, size_t capacity) {
  uint64_t h = (uint64_t)(uintptr_t)data >> 4;
  h *= UINT64_C(0x9E3779B97F4A7C15);
  return (size_t)(h >> 17) & (capacity - 1);
}

/* A fixed arena may be as small as 16 bytes: its table starts small. */
#if defined(VORN_FIXED_ARENA)
#define FIRST_TABLE_CAPACITY 32
#else
#define FIRST_TABLE_CAPACITY 1024
#endif

static int table_grow(void) {
  size_t capacity = table_capacity == 0 ? FIRST_TABLE_CAPACITY : table_capacity * 2;
  vorn_block **fresh = raw_allocate(capacity * sizeof *fresh);
  if (fresh == NULL) return 0;
  for (size_t i = 0; i < table_capacity; ++i) {
    vorn_block *b = table[i];
    if (b == NULL) continue;
    size_t s = slot_of(b->data, capacity);
    while (fresh[s] != NULL) s = (s + 1) & (capacity - 1);
    fresh[s] = b;
  }
  raw_free(table);
  table = fresh;
  table_capacity = capacity;
  return 1;
}

static int table_insert(vorn_block *b) {
  if ((table_count + 1) * 2 > table_capacity && !table_grow()) return 0;
  size_t s = slot_of(b->data, table_capacity);
  while (table[s] != NULL) s = (s + 1) & (table_capacity - 1);
  table[s] = b;
  ++table_count;
  return 1;
}

vorn_block *__vorn_block_find(const void *data) {
  if (data == NULL || table_count == 0) return NULL;
  size_t s = slot_of(data, table_capacity);
  while (table[s] != NULL) {
    if (table[s]->data == data) return table[s];
    s = (s + 1) & (table_capacity - 1);
  }
  return NULL;
}

static void table_remove(vorn_block *b) {
  size_t mask = table_capacity - 1;
  size_t s = slot_of(b->data, table_capacity);
  while (table[s] != b) {
    if (table[s] == NULL) return;
    s = (s + 1) & mask;
  }
  table[s] = NULL;
  --table_count;
  /* Shift the rest of the probe run back so that no later look-up stops at the hole. */
  size_t hole = s;
  for (size_t i = (s + 1) & mask; table[i] != NULL; i = (i + 1) & mask) {
    size_t home = slot_of(table[i]->data, table_capacity);
    int movable = hole <= i ? (home <= hole || home > i) : (home <= hole && home > i);
    if (movable) {
      table[hole] = table[i];
      table[i] = NULL;
      hole = i;
    }
  }
}

/* The record takes a multiple of 16 bytes, so that the header and the data stay 16-aligned. */
#define RECORD_BYTES ((sizeof(vorn_block) + 15) & ~(size_t)15)
#define BLOCK_OVERHEAD (RECORD_BYTES + VORN_CELL_HEADER_BYTES)

static void block_raw_free(vorn_block *b) {
#if !defined(VORN_FIXED_ARENA)
  if (b->mapped) {
    munmap(b, BLOCK_OVERHEAD + b->bytes);
    return;
  }
#endif
  raw_free(b);
}

/* A new block whose bytes start with a copy of the prefix and are zero after it. */
static vorn_block *block_make_from(size_t bytes, uint8_t kind, const void *prefix, size_t prefix_bytes) {
  if (bytes > (size_t)PTRDIFF_MAX - BLOCK_OVERHEAD) return NULL;
  if (prefix_bytes > bytes) prefix_bytes = bytes;
  unsigned char *raw;
#if !defined(VORN_FIXED_ARENA)
  if (BLOCK_OVERHEAD + bytes >= MAPPED_BLOCK_BYTES) {
    raw = raw_map(BLOCK_OVERHEAD + bytes);
    if (raw == NULL) return NULL;
    if (prefix_bytes != 0) memcpy(raw + BLOCK_OVERHEAD, prefix, prefix_bytes);
  } else
#endif
  if (prefix_bytes == 0) {
    raw = raw_allocate(BLOCK_OVERHEAD + bytes);
    if (raw == NULL) return NULL;
  } else {
    raw = raw_allocate_uncleared(BLOCK_OVERHEAD + bytes);
    if (raw == NULL) return NULL;
    memset(raw, 0, BLOCK_OVERHEAD);
    memcpy(raw + BLOCK_OVERHEAD, prefix, prefix_bytes);
    memset(raw + BLOCK_OVERHEAD + prefix_bytes, 0, bytes - prefix_bytes);
  }
  vorn_block *b = (vorn_block *)raw;
#if !defined(VORN_FIXED_ARENA)
  b->mapped = BLOCK_OVERHEAD + bytes >= MAPPED_BLOCK_BYTES;
#endif
  b->data = raw + BLOCK_OVERHEAD;
  b->bytes = bytes;
  b->serial = next_serial++;
  b->owner = NULL;
  b->kind = kind;
  b->state = VORN_BLOCK_LIVE;
  uint64_t *header = (uint64_t *)(b->data - VORN_CELL_HEADER_BYTES);
  header[1] = (uint64_t)bytes;
  if (!table_insert(b)) {
    block_raw_free(b);
    return NULL;
  }
  held_bytes += BLOCK_OVERHEAD + bytes;
  if (held_bytes > peak_bytes) peak_bytes = held_bytes;
  return b;
}

static vorn_block *block_make(size_t bytes, uint8_t kind) { return block_make_from(bytes, kind, NULL, 0); }

static void block_free(vorn_block *b) {
  table_remove(b);
  held_bytes -= BLOCK_OVERHEAD + b->bytes;
  if (__vorn_storage_cached.data == b->data) __vorn_storage_cached.data = NULL;
  atomic_fetch_add_explicit(&__vorn_release_count, 1, memory_order_relaxed);
  block_raw_free(b);
}

void __vorn_block_release(vorn_block *b) {
  while (b != NULL) {
    vorn_block *left = b->left;
    block_free(b);
    b = left;
  }
}

void __vorn_block_replaced(vorn_block *older, vorn_block *newer) {
  if (older == NULL || older->list != NULL || older->state != VORN_BLOCK_LIVE) return;
  /* The newer block's own chain goes first, so the chain stays one list. */
  vorn_block **end = &newer->left;
  while (*end != NULL) end = &(*end)->left;
  *end = older;
  older->state = VORN_BLOCK_LEFT;
}

/* ---- cleanup lists ------------------------------------------------------------------------- */

enum {
  ENTRY_NONE,      /* a fresh entry before its kind is set */
  ENTRY_BLOCK,     /* storage or a cell made in the region */
  ENTRY_CELL,      /* an owned cell, disposed at the drain */
  ENTRY_LAYOUT,    /* an owned cell whose descriptors are released first */
  ENTRY_MARKER,    /* answers its marker */
  ENTRY_TYPED,     /* answers its marker and hands its cell over */
  ENTRY_PROCEDURE, /* a program-end procedure with its cell */
};

typedef struct vorn_entry {
  struct vorn_entry *next;  /* the entry below */
  struct vorn_entry *above; /* the entry above, NULL for the top one */
  int64_t depth; /* position in the list: 1 for the bottom entry */
  int kind;
  int64_t marker;
  void *cell;
  uint64_t serial; /* of the owned cell's block, 0 when the cell is not the runtime's */
  vorn_block *block;
  const int64_t *layout;
  int64_t runs;
  void (*procedure)(void *);
} vorn_entry;

static int64_t program_head;
static VORN_THREAD_LOCAL int64_t result_head;
static vorn_entry *spare_entries;

/* The list a head value names, NULL for the plain heap. */
static int64_t *list_of(int64_t head) {
  if (head == VORN_PROGRAM_REGION) return &program_head;
  if (head == VORN_PLAIN_HEAP) return NULL;
  return (int64_t *)(intptr_t)head;
}

static vorn_entry *top_of(const int64_t *list) { return (vorn_entry *)(intptr_t)*list; }

static vorn_entry *entry_push(int64_t *list, int kind) {
  vorn_entry *e = spare_entries;
  if (e != NULL) {
    spare_entries = e->next;
    memset(e, 0, sizeof *e);
  } else {
    e = raw_allocate(sizeof *e);
    if (e == NULL) return NULL;
  }
  vorn_entry *top = top_of(list);
  e->next = top;
  if (top != NULL) top->above = e;
  e->depth = top != NULL ? top->depth + 1 : 1;
  e->kind = kind;
  *list = (int64_t)(intptr_t)e;
  return e;
}

static void entry_recycle(vorn_entry *e) {
  e->next = spare_entries;
  spare_entries = e;
}

/* Takes an entry out of its list wherever it stands. The entries above keep their depths: an entry
   pushed later may then share a depth with one below a result mark, and stays when a release
   goes back to the mark, which keeps it longer but never frees it early. */
static void entry_unlink(int64_t *list, vorn_entry *e) {
  if (e->above != NULL)
    e->above->next = e->next;
  else
    *list = (int64_t)(intptr_t)e->next;
  if (e->next != NULL) e->next->above = e->above;
  entry_recycle(e);
}

vorn_block *__vorn_storage_make(int64_t head, size_t bytes, const void *prefix, size_t prefix_bytes) {
  vorn_block *b = block_make_from(bytes, VORN_BLOCK_STORAGE, prefix, prefix_bytes);
  if (b == NULL) return NULL;
  int64_t *list = list_of(head);
  if (list != NULL) {
    vorn_entry *e = entry_push(list, ENTRY_BLOCK);
    if (e == NULL) {
      block_free(b);
      return NULL;
    }
    e->block = b;
    b->list = list;
    b->entry = e;
  }
  return b;
}

int __vorn_block_move(vorn_block *b, int64_t head) {
  int64_t *list = list_of(head);
  if (b->list == list) return 1;
  if (list != NULL) {
    vorn_entry *e = entry_push(list, ENTRY_BLOCK);
    if (e == NULL) return 0;
    e->block = b;
  }
  if (b->entry != NULL) entry_unlink(b->list, b->entry);
  b->list = list;
  b->entry = list != NULL ? top_of(list) : NULL;
  return 1;
}

vorn_block *__vorn_storage_owned(const void *data, const void *owner, int64_t head) {
  if (data == NULL || owner == NULL) return NULL;
  vorn_block *b = __vorn_block_find(data);
  if (b == NULL || b->kind != VORN_BLOCK_STORAGE || b->state != VORN_BLOCK_LIVE || b->walking) return NULL;
  if (b->owner != owner || b->list != list_of(head)) return NULL;
  return b;
}

size_t __vorn_storage_grown(size_t need, size_t present) {
  size_t twice = present <= (size_t)PTRDIFF_MAX / 2 ? present * 2 : need;
  return twice > need ? twice : need;
}

void __vorn_storage_give_back(vorn_block *b) {
  if (b->entry != NULL) entry_unlink(b->list, b->entry);
  b->entry = NULL;
  __vorn_block_release(b);
}

vorn_block *__vorn_storage_renew(vorn_block *old, size_t bytes, const void *prefix, size_t prefix_bytes) {
  const unsigned char *p = prefix;
  int inside = prefix_bytes != 0 && p >= old->data && p < old->data + old->bytes;
  int64_t *list = old->list;
  vorn_entry *e = old->entry;
  const void *owner = old->owner;
  /* Given back first, so that its memory can serve the new block, unless the prefix is read
     from it. */
  if (!inside) {
    old->entry = NULL;
    __vorn_block_release(old);
  }
  vorn_block *b = block_make_from(bytes, VORN_BLOCK_STORAGE, prefix, prefix_bytes);
  if (b == NULL) {
    if (!inside && e != NULL) entry_unlink(list, e);
    return NULL;
  }
  if (inside) {
    old->entry = NULL;
    __vorn_block_release(old);
  }
  b->list = list;
  b->entry = e;
  b->owner = owner;
  if (e != NULL) e->block = b;
  return b;
}

void __vorn_storage_replace(vorn_block *old, vorn_block *newer) {
  if (newer->list != old->list) return;
  if (newer->entry != NULL) entry_unlink(newer->list, newer->entry);
  newer->entry = old->entry;
  if (newer->entry != NULL) newer->entry->block = newer;
  old->entry = NULL;
}

size_t __vorn_memory_held_bytes(void) { return held_bytes; }
size_t __vorn_memory_peak_bytes(void) { return peak_bytes; }
void __vorn_memory_peak_restart(void) { peak_bytes = held_bytes; }

/* Disposes a cell the runtime made: plain-heap cells are freed, region cells wait for their
   region. A retired (checked-disposed) cell stays as it is. */
static void cell_dispose(vorn_block *b) {
  if (b->state == VORN_BLOCK_DISPOSED) return;
  if (b->list == NULL && b->state != VORN_BLOCK_LEFT) {
    __vorn_block_release(b);
    return;
  }
  if (b->list != NULL) {
    uint64_t *header = (uint64_t *)(b->data - VORN_CELL_HEADER_BYTES);
    header[0] = VORN_DEAD_MARKER;
    b->state = VORN_BLOCK_DISPOSED;
  }
}

/* The block an entry owns, when it is still the one that was registered. */
static vorn_block *entry_cell(const vorn_entry *e) {
  if (e->serial == 0) return NULL;
  vorn_block *b = __vorn_block_find(e->cell);
  return b != NULL && b->serial == e->serial ? b : NULL;
}

/* Releases what an owned entry holds. Locked. */
static void entry_release(vorn_entry *e) {
  switch (e->kind) {
    case ENTRY_BLOCK:
      if (e->block != NULL) __vorn_block_release(e->block);
      break;
    case ENTRY_CELL:
    case ENTRY_LAYOUT: {
      vorn_block *b = entry_cell(e);
      if (b == NULL) break;
      if (e->kind == ENTRY_LAYOUT && b->state != VORN_BLOCK_DISPOSED)
        __vorn_descriptors_release_locked(b->data, e->layout, e->runs);
      cell_dispose(b);
      break;
    }
    default:
      break;
  }
}

/* Pops one entry off the list and releases what it owns; the entry is copied into *popped.
   Answers 0 when the list is empty. Locked. */
static int pop_one(int64_t *list, vorn_entry *popped) {
  vorn_entry *e = top_of(list);
  if (e == NULL) return 0;
  *list = (int64_t)(intptr_t)e->next;
  if (e->next != NULL) e->next->above = NULL;
  *popped = *e;
  entry_release(e);
  entry_recycle(e);
  return 1;
}

static void push_owned(int64_t head, int kind, void *cell, const int64_t *layout, int64_t runs) {
  __vorn_memory_lock();
  int64_t *list = list_of(head);
  vorn_block *b = __vorn_block_find(cell);
  if (list != NULL && b != NULL && b->kind == VORN_BLOCK_CELL) {
    vorn_entry *e = entry_push(list, kind);
    if (e != NULL) {
      e->cell = cell;
      e->serial = b->serial;
      e->layout = layout;
      e->runs = runs;
    }
  }
  __vorn_memory_unlock();
}

void __vorn_defer_push_cell(int64_t head, void *cell) { push_owned(head, ENTRY_CELL, cell, NULL, 0); }

void __vorn_defer_push_cell_layout(int64_t head, void *cell, const int64_t *layout, int64_t runs) {
  push_owned(head, ENTRY_LAYOUT, cell, layout, runs);
}

void __vorn_defer_program(void *cell) { push_owned(VORN_PROGRAM_REGION, ENTRY_CELL, cell, NULL, 0); }

void __vorn_defer_program_layout(void *cell, const int64_t *layout, int64_t runs) {
  push_owned(VORN_PROGRAM_REGION, ENTRY_LAYOUT, cell, layout, runs);
}

void __vorn_defer_push_marker(int64_t head, int64_t marker, VORN_AT) {
  __vorn_memory_lock();
  int64_t *list = list_of(head);
  vorn_entry *e = list != NULL ? entry_push(list, ENTRY_MARKER) : NULL;
  if (e != NULL) e->marker = marker;
  __vorn_memory_unlock();
  if (list != NULL && e == NULL)
    __vorn_runtime_failure_report(VORN_FAILURE_ALLOCATION, source_reference, map);
}

void __vorn_defer_push_typed(int64_t head, int64_t marker, void *cell) {
  __vorn_memory_lock();
  int64_t *list = list_of(head);
  vorn_entry *e = list != NULL ? entry_push(list, ENTRY_TYPED) : NULL;
  if (e != NULL) {
    e->marker = marker;
    e->cell = cell;
  }
  __vorn_memory_unlock();
}

void __vorn_defer_program_typed(void *cell, void (*procedure)(void *)) {
  __vorn_memory_lock();
  vorn_entry *e = entry_push(&program_head, ENTRY_PROCEDURE);
  if (e != NULL) {
    e->cell = cell;
    e->procedure = procedure;
  }
  __vorn_memory_unlock();
}

int64_t __vorn_defer_pop(int64_t head, int64_t *slot) {
  int64_t *list = list_of(head);
  if (list == NULL) return 0;
  for (;;) {
    vorn_entry popped;
    __vorn_memory_lock();
    int any = pop_one(list, &popped);
    __vorn_memory_unlock();
    if (!any) return 0;
    if (popped.kind == ENTRY_PROCEDURE && popped.procedure != NULL) popped.procedure(popped.cell);
    if (slot == NULL) continue;
    if (popped.kind == ENTRY_MARKER) return popped.marker;
    if (popped.kind == ENTRY_TYPED) {
      *slot = (int64_t)(intptr_t)popped.cell;
      return popped.marker;
    }
  }
}

int64_t __vorn_program_head_address(void) { return (int64_t)(intptr_t)&program_head; }

/* ---- the result region --------------------------------------------------------------------- */

int64_t __vorn_result_head_address(void) { return (int64_t)(intptr_t)&result_head; }

int64_t __vorn_result_mark_position(void) {
  vorn_entry *top = top_of(&result_head);
  return top != NULL ? top->depth : 0;
}

void __vorn_result_release_to(int64_t mark) {
  __vorn_memory_lock();
  for (;;) {
    vorn_entry *top = top_of(&result_head);
    if (top == NULL || top->depth <= mark) break;
    vorn_entry popped;
    pop_one(&result_head, &popped);
  }
  __vorn_memory_unlock();
}

/* ---- cells --------------------------------------------------------------------------------- */

static void *cell_new(int64_t head, int64_t size) {
  if (size < 0) return NULL;
  __vorn_memory_lock();
  vorn_block *b = block_make((size_t)size, VORN_BLOCK_CELL);
  int64_t *list = list_of(head);
  if (b != NULL && list != NULL) {
    vorn_entry *e = entry_push(list, ENTRY_BLOCK);
    if (e == NULL) {
      block_free(b);
      b = NULL;
    } else {
      e->block = b;
      b->list = list;
      b->entry = e;
    }
  }
  __vorn_memory_unlock();
  return b != NULL ? b->data : NULL;
}

void *__vorn_new(int64_t size) { return cell_new(VORN_PLAIN_HEAP, size); }
void *__vorn_new_checked(int64_t size) { return cell_new(VORN_PLAIN_HEAP, size); }
void *__vorn_region_allocate_cell(int64_t head, int64_t size) { return cell_new(head, size); }
void *__vorn_region_allocate_cell_checked(int64_t head, int64_t size) { return cell_new(head, size); }
void *__vorn_region_allocate_program_cell(int64_t size) { return cell_new(VORN_PROGRAM_REGION, size); }
void *__vorn_region_allocate_program_cell_checked(int64_t size) { return cell_new(VORN_PROGRAM_REGION, size); }

void __vorn_dispose(void *cell) {
  if (cell == NULL) return;
  __vorn_memory_lock();
  vorn_block *b = __vorn_block_find(cell);
  if (b != NULL && b->kind == VORN_BLOCK_CELL) cell_dispose(b);
  __vorn_memory_unlock();
}

int64_t __vorn_dispose_checked(void *cell) {
  if (cell == NULL) return 1;
  int64_t status = 1;
  __vorn_memory_lock();
  vorn_block *b = __vorn_block_find(cell);
  if (b == NULL || b->kind != VORN_BLOCK_CELL) {
    status = 2;
  } else if (b->state == VORN_BLOCK_DISPOSED) {
    status = 0;
  } else {
    uint64_t *header = (uint64_t *)(b->data - VORN_CELL_HEADER_BYTES);
    header[0] = VORN_DEAD_MARKER;
    b->state = VORN_BLOCK_DISPOSED;
  }
  __vorn_memory_unlock();
  return status;
}

int64_t __vorn_enter_subtree_checked(void *cell) {
  if (cell == NULL) return 1;
  int64_t status = 1;
  __vorn_memory_lock();
  vorn_block *b = __vorn_block_find(cell);
  if (b != NULL && b->kind == VORN_BLOCK_CELL) {
    if (b->state == VORN_BLOCK_DISPOSED)
      status = 2;
    else if (b->state == VORN_BLOCK_ENTERED)
      status = 0;
    else
      b->state = VORN_BLOCK_ENTERED;
  }
  __vorn_memory_unlock();
  return status;
}

void __vorn_memory_reset(void *address, int64_t size) {
  if (address != NULL && size > 0) memset(address, 0, (size_t)size);
}

/* ---- program end --------------------------------------------------------------------------- */

static int program_ended;

/* The C library's registration of exit handlers. atexit itself would need the __dso_handle of the
   compiler's start files, which a program linked by the link step does not carry; a null handle
   names the main program. */
extern int __cxa_atexit(void (*handler)(void *), void *argument, void *dso_handle);

/* After "main" returns: the program region's registrations, last first, then everything the
   runtime still holds. Not after a runtime failure. */
static void program_end(void *unused) {
  (void)unused;
  if (__vorn_process_failing || program_ended) return;
  program_ended = 1;
  while (__vorn_defer_pop(VORN_PROGRAM_REGION, NULL) != 0) {
  }
  __vorn_result_release_to(0);
  /* The rest goes back to the C heap. Not from the arena, which is the program's own, and not under
     the multicore floor, whose carriers may still be running while the process exits. */
#if !defined(VORN_FIXED_ARENA) && !defined(VORN_MULTICORE)
  __vorn_memory_lock();
  for (size_t i = 0; i < table_capacity; ++i) {
    if (table[i] != NULL) block_raw_free(table[i]);
  }
  raw_free(table);
  table = NULL;
  table_capacity = table_count = 0;
  while (spare_entries != NULL) {
    vorn_entry *e = spare_entries;
    spare_entries = e->next;
    raw_free(e);
  }
  __vorn_storage_cached.data = NULL;
  atomic_fetch_add_explicit(&__vorn_release_count, 1, memory_order_relaxed);
  __vorn_memory_unlock();
#endif
}

void __vorn_memory_initialize(void) {
#if defined(VORN_FIXED_ARENA)
  arena_next = __vorn_heap_arena_base();
  arena_end = arena_next != NULL ? arena_next + __vorn_heap_arena_bytes() : NULL;
  /* Keep every handed-out block 16-aligned even if the arena is not. */
  if (arena_next != NULL) {
    uintptr_t misalign = (uintptr_t)arena_next & 15;
    if (misalign != 0) arena_next += 16 - misalign;
    if (arena_next > arena_end) arena_next = arena_end;
  }
  arena_base = arena_next;
  arena_top_below = 0;
  memset(arena_lists, 0, sizeof arena_lists);
  memset(arena_listed, 0, sizeof arena_listed);
#endif
  static int registered;
  if (!registered) {
    registered = 1;
    __cxa_atexit(program_end, NULL, NULL);
  }
}
