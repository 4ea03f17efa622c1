/* The process start-up: records the program's arena for the heap routines and hands over to the
   runtime floor. */
#include "vorn_runtime.h"

static unsigned char *arena_base;
static size_t arena_bytes;

void __vorn_process_initialize(void) {
  int64_t size = __vorn_arena_size;
  arena_base = __vorn_arena;
  arena_bytes = size > 0 ? (size_t)size : 0;
  __vorn_floor_initialize();
}

unsigned char *__vorn_heap_arena_base(void) { return arena_base; }

size_t __vorn_heap_arena_bytes(void) { return arena_bytes; }
