/* Links against the standard library and a runtime floor archive the way a compiled program
   does and checks the start-up and the failure report. Built twice: for the hosted heap with a
   stack request, and for the fixed arena with an arena. Exits 0 when every check holds. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/child.h"
#include "vorn_runtime.h"

#if defined(VORN_CHECK_MISSING_ARENA)
/* A fixed-arena floor in a program without an arena object: the start-up must refuse to go on. */
int main(void) {
  __vorn_process_initialize();
  return 0;
}
#else

#if defined(VORN_CHECK_FIXED_ARENA)
/* What the compiler's fixed-arena object defines. */
__attribute__((aligned(16))) unsigned char __vorn_arena[4096];
const int64_t __vorn_arena_size = 4096;
#else
/* What the compiler's stack-request object defines. */
const int64_t __vorn_stack_request = 64 * 1024 * 1024;
#endif

static int failures;

static void check(int condition, const char *what) {
  if (!condition) {
    fprintf(stderr, "FAILED: %s\n", what);
    ++failures;
  }
}

typedef struct {
  int32_t reason;
  int64_t reference;
  const uint64_t *map;
  const char *message;
} report_case;

static void report_in_child(const void *argument) {
  const report_case *c = argument;
  printf("output before the failure");
  if (c->message != NULL) __vorn_runtime_failure_report_message(c->reason, c->reference, c->map, c->message);
  __vorn_runtime_failure_report(c->reason, c->reference, c->map);
}

/* Runs the report in a child; checks the exit status and both texts. */
static void check_report(int32_t reason, int64_t reference, const uint64_t *map, const char *message,
                         const char *expected_error) {
  report_case c = {reason, reference, map, message};
  char output[512], error[512];
  int status;
  if (!run_in_child(report_in_child, &c, &status, output, sizeof output, error, sizeof error)) {
    check(0, "child process");
    return;
  }
  check(status == VORN_RUNTIME_FAILURE_EXIT_STATUS, "failure exit status");
  check(strcmp(output, "output before the failure") == 0, "buffered output kept at a failure");
  if (strcmp(error, expected_error) != 0) {
    fprintf(stderr, "FAILED: report text '%s', expected '%s'\n", error, expected_error);
    ++failures;
  }
}

int main(void) {
  struct rlimit before;
  getrlimit(RLIMIT_STACK, &before);
  __vorn_process_initialize();

#if defined(VORN_CHECK_FIXED_ARENA)
  check(__vorn_heap_arena_base() == __vorn_arena, "arena base is the program's arena");
  check(__vorn_heap_arena_bytes() == 4096, "arena size is the program's arena size");
#else
  check(__vorn_heap_arena_bytes() == 0, "hosted heap has no arena");
  struct rlimit after;
  getrlimit(RLIMIT_STACK, &after);
  rlim_t wanted = (rlim_t)__vorn_stack_request;
  if (before.rlim_max != RLIM_INFINITY && wanted > before.rlim_max) wanted = before.rlim_max;
  check(after.rlim_cur == RLIM_INFINITY || after.rlim_cur >= wanted, "stack request raises the stack limit");
#endif

  static const char unit_path[] = "main.vorn";
  static const char other_path[] = "lib/other.vorn";
  const uint64_t entries[] = {7, 3, 9, 2, 11, 4, 1, 1};
  const uint64_t files[] = {(uint64_t)(uintptr_t)unit_path, (uint64_t)(uintptr_t)other_path};
  const uint64_t map[] = {(uint64_t)(uintptr_t)unit_path, 2, (uint64_t)(uintptr_t)entries, 2,
                          (uint64_t)(uintptr_t)files};
  const uint64_t empty_map[] = {(uint64_t)(uintptr_t)unit_path, 0, 0, 0, 0};

  check_report(1, ((int64_t)2 << 32) | 7, map, NULL, "runtime failure: division_by_zero at lib/other.vorn:3:9\n");
  check_report(1, ((int64_t)1 << 32) | 11, map, NULL, "runtime failure: division_by_zero at main.vorn:4:1\n");
  check_report(14, ((int64_t)1 << 32) | 11, map, "x > 0",
               "runtime failure: assertion_failed at main.vorn:4:1: x > 0\n");
  check_report(12, ((int64_t)1 << 32) | 99, map, NULL, "runtime failure: index_out_of_range in main.vorn\n");
  check_report(9, -1, empty_map, NULL, "runtime failure: nil_dereference in main.vorn\n");
  check_report(24, ((int64_t)1 << 32) | 11, map, NULL, "runtime failure: tensor_extent_mismatch at main.vorn:4:1\n");
  check_report(99, -1, NULL, NULL, "runtime failure: unknown\n");

  check(__vorn_task_carrier_count == 1, "one task carrier until the program asks");
  __vorn_task_carriers_configure(4);
  check(__vorn_task_carrier_count == 4, "the configured carrier count is kept");
  __vorn_task_carriers_configure(0);
  check(__vorn_task_carrier_count == sysconf(_SC_NPROCESSORS_ONLN), "a carrier count of 0 is one per processor");
  __vorn_task_carriers_configure(-3);
  check(__vorn_task_carrier_count == 1, "a negative carrier count is one carrier");

  return failures == 0 ? 0 : 1;
}
#endif
