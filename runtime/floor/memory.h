/* What the floor's memory members share among themselves: the raw allocator, the lock, the record
   of every cell and storage block the runtime made, and the cleanup lists. Nothing here is part
   of the interface generated code calls; every function is hidden, and named __vorn_ so that the
   archives define no other global names. Functions marked "locked" expect the caller to hold the
   memory lock. */
#ifndef VORN_FLOOR_MEMORY_H
#define VORN_FLOOR_MEMORY_H

#include <stdatomic.h>
#include <stddef.h>
#include <stdint.h>

#include "vorn_runtime.h"

#define VORN_HIDDEN __attribute__((visibility("hidden")))

enum { VORN_BLOCK_CELL = 1, VORN_BLOCK_STORAGE = 2 };

enum {
  VORN_BLOCK_LIVE = 0,
  VORN_BLOCK_ENTERED = 1,  /* a subtree disposal has entered the cell */
  VORN_BLOCK_DISPOSED = 2, /* checked dispose: marked and retired, never handed out again */
  VORN_BLOCK_LEFT = 3,     /* plain-heap storage left behind by growth, owned by its successor */
};

struct vorn_entry;

/* One cell or storage block the runtime made. The record sits in front of the block's 16-byte
   header, in the same allocation; data is the address handed out. */
typedef struct vorn_block {
  unsigned char *data;
  size_t bytes;
  uint64_t serial;          /* unique per block, so that a stale cleanup entry never hits a newer block */
  int64_t *list;            /* the head variable of the region it belongs to; NULL on the plain heap */
  struct vorn_entry *entry; /* its entry on that list */
  struct vorn_block *left;  /* older plain-heap storage it replaced, released with it */
  const void *owner;        /* the descriptor a copy or a growth made it for; NULL when none */
  uint8_t kind, state;
  uint8_t walking; /* a descriptors release is walking its elements */
  uint8_t mapped;  /* pages of its own rather than the C heap's */
} vorn_block;

VORN_HIDDEN void __vorn_memory_lock(void);
VORN_HIDDEN void __vorn_memory_unlock(void);

/* The memory set-up of the start-up: the arena of the fixed-arena variants and the program-end
   release. */
VORN_HIDDEN void __vorn_memory_initialize(void);

/* Set by the failure report before it exits: program-end cleanups must not run then. */
VORN_HIDDEN extern volatile int __vorn_process_failing;

/* The record of what the runtime made at exactly this address, or NULL. Locked. */
VORN_HIDDEN vorn_block *__vorn_block_find(const void *data);

/* New storage in the region the head value names: a copy of the prefix, zeros after it. NULL
   when there is no memory. Locked. */
VORN_HIDDEN vorn_block *__vorn_storage_make(int64_t head, size_t bytes, const void *prefix, size_t prefix_bytes);

/* Frees a block and what it left behind, now. Locked. */
VORN_HIDDEN void __vorn_block_release(vorn_block *block);

/* Records that newer plain-heap storage replaced older: the older block is released with it.
   Region storage stays with its region instead. Locked. */
VORN_HIDDEN void __vorn_block_replaced(vorn_block *older, vorn_block *newer);

/* The storage the descriptor at owner holds at data, when the runtime may write a new value of
   that descriptor into it or give it back: the block was made for that very descriptor, is live,
   and belongs to the region the head value names. A descriptor copied bitwise elsewhere (a
   by-value parameter, a record stored before its copies) sits at another address, and the
   activations that could hold one have regions of their own, so neither finds it. NULL
   otherwise. Locked. */
VORN_HIDDEN vorn_block *__vorn_storage_owned(const void *data, const void *owner, int64_t head);

/* Replaces owned storage by a new block of the bytes in the same region, on the same cleanup
   entry, made for the same descriptor, starting with a copy of the prefix. The old block is given
   back first unless the prefix lies in it. NULL when there is no memory; the old block then stays
   only when the prefix lies in it. Locked. */
VORN_HIDDEN vorn_block *__vorn_storage_renew(vorn_block *old, size_t bytes, const void *prefix, size_t prefix_bytes);

/* Owned storage replaced by newer storage made in the same region: the newer block takes the old
   one's cleanup entry (and so its place among the result marks); the caller then gives the old
   one back with __vorn_block_release, once nothing it copies reads it. Nothing happens when the
   regions differ. Locked. */
VORN_HIDDEN void __vorn_storage_replace(vorn_block *old, vorn_block *newer);

/* Gives owned storage back: off its region's list and freed, with what it left behind. Locked. */
VORN_HIDDEN void __vorn_storage_give_back(vorn_block *block);

/* The room to give storage that grows past its block: twice the block, at least the need. */
VORN_HIDDEN size_t __vorn_storage_grown(size_t need, size_t present);

/* The runtime's account of what it holds: the bytes of every live block with its record and
   header, now and at most since the last restart of the peak. */
VORN_HIDDEN size_t __vorn_memory_held_bytes(void);
VORN_HIDDEN size_t __vorn_memory_peak_bytes(void);
VORN_HIDDEN void __vorn_memory_peak_restart(void);

/* Takes a block out of its region and puts it into the region the head value names; 0 when there
   is no memory to record the move (the block then stays where it was). Locked. */
VORN_HIDDEN int __vorn_block_move(vorn_block *block, int64_t head);

/* Zero-filled bookkeeping memory (from the arena in the fixed-arena variants), and its release. */
VORN_HIDDEN void *__vorn_raw_allocate(size_t bytes);
VORN_HIDDEN void __vorn_raw_free(void *p);

/* A storage block whose address was last found in the record, per thread: the append fast path
   writes into it without a look-up. */
typedef struct {
  const void *data;
  size_t bytes;
  uint64_t generation;
} vorn_storage_cache;
/* Programs link the floor statically, so its thread-locals take the initial-exec model: no call
   on the fast path. */
#define VORN_THREAD_LOCAL _Thread_local __attribute__((tls_model("initial-exec")))
VORN_HIDDEN extern VORN_THREAD_LOCAL vorn_storage_cache __vorn_storage_cached;
/* Counts the releases of storage; a cache entry older than the last release is not trusted. */
VORN_HIDDEN extern _Atomic uint64_t __vorn_release_count;
static inline uint64_t __vorn_release_generation(void) {
  return atomic_load_explicit(&__vorn_release_count, memory_order_relaxed);
}

/* The descriptors release of a value, with the lock held. */
VORN_HIDDEN void __vorn_descriptors_release_locked(void *value, const int64_t *layout, int64_t runs);

#endif
