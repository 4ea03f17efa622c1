/* The runtime floor's start-up. Each variant of the floor archive is this source built for one
   memory class and one tasking class (VORN_FIXED_ARENA, VORN_MULTICORE). */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <unistd.h>

#include "floor/memory.h"
#include "vorn_runtime.h"

/* Absent (a null address) unless the program was built with a stack size. */
extern const int64_t __vorn_stack_request __attribute__((weak));

/* Raises the soft stack limit to the requested size; the main thread's stack grows up to that
   limit. A request above the hard limit gets the hard limit, and a request below the current
   limit leaves it alone. */
static void apply_stack_request(void) {
  if (&__vorn_stack_request == NULL) return;
  int64_t request = __vorn_stack_request;
  if (request <= 0) return;
  struct rlimit limit;
  if (getrlimit(RLIMIT_STACK, &limit) != 0) return;
  rlim_t wanted = (rlim_t)request;
  if (limit.rlim_max != RLIM_INFINITY && wanted > limit.rlim_max) wanted = limit.rlim_max;
  if (limit.rlim_cur != RLIM_INFINITY && limit.rlim_cur < wanted) {
    limit.rlim_cur = wanted;
    (void)setrlimit(RLIMIT_STACK, &limit);
  }
}

void __vorn_floor_initialize(void) {
#if defined(VORN_FIXED_ARENA)
  if (__vorn_arena_size <= 0) {
    static const char text[] =
        "runtime failure: the program was built for the fixed-arena memory class but carries no arena\n";
    fflush(stdout);
    (void)!write(STDERR_FILENO, text, sizeof text - 1);
    exit(VORN_RUNTIME_FAILURE_EXIT_STATUS);
  }
#endif
  apply_stack_request();
  __vorn_stack_guard_initialize();
  __vorn_memory_initialize();
}
