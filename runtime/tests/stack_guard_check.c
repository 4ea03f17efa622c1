/* The stack guard, as a compiled program meets it after the start-up: a recursion without end
   on the main thread, and on a thread prepared through the seam for threads started later, ends
   with the stack_overflow report and the failure status; a write to an unmapped address still
   dies of SIGSEGV. Exits 0 when every check holds. */
#include <pthread.h>
#include <signal.h>

#include "tests/floor_test.h"
#include "vorn_runtime.h"

/* Never reached: it only keeps the compiler from seeing a recursion without end. */
static volatile uint64_t depth_limit = UINT64_MAX;
static volatile uint64_t sink;
/* In the first page, which is never mapped, and far from any stack. */
static volatile uintptr_t unmapped_address = 64;

__attribute__((noinline)) static uint64_t descend(uint64_t depth) {
  volatile uint64_t frame[32];
  frame[0] = depth;
  if (depth == depth_limit) return 0;
  uint64_t below = descend(depth + 1);
  return below + frame[0];
}

static void overflow_on_main(const void *unused) {
  (void)unused;
  sink = descend(0);
}

static void *overflow_thread(void *unused) {
  (void)unused;
  if (!__vorn_stack_guard_thread_initialize()) {
    fputs("the thread could not be prepared\n", stderr);
    _exit(3);
  }
  sink = descend(0);
  return NULL;
}

static void overflow_on_thread(const void *unused) {
  (void)unused;
  pthread_t thread;
  if (pthread_create(&thread, NULL, overflow_thread, NULL) != 0) _exit(4);
  (void)pthread_join(thread, NULL);
}

static void write_to_unmapped(const void *unused) {
  (void)unused;
  *(volatile int *)unmapped_address = 1;
}

int main(void) {
  __vorn_process_initialize();

  /* The whole report: the fault has no site to name. */
  char error[1024];
  CHECK(floor_test_run_child(overflow_on_main, NULL, error, sizeof error) == 2 &&
        strcmp(error, "runtime failure: stack_overflow\n") == 0);
  CHECK(floor_test_run_child(overflow_on_thread, NULL, error, sizeof error) == 2 &&
        strcmp(error, "runtime failure: stack_overflow\n") == 0);

  /* Any other fault is not disguised. */
  /* Any other fault keeps its earlier action: the default one, or the address sanitizer's report
     in a sanitized build. */
  int status = floor_test_run_child(write_to_unmapped, NULL, error, sizeof error);
  CHECK(strstr(error, "runtime failure") == NULL);
#if defined(__SANITIZE_ADDRESS__)
  (void)status;
  CHECK(strstr(error, "AddressSanitizer: SEGV") != NULL);
#else
  CHECK(status == 128 + SIGSEGV);
#endif

  return floor_test_failures == 0 ? 0 : 1;
}
