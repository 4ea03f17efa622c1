/* What the floor's C tests share: checks that count failures, and a run of a function in a child
   whose standard error and exit status are checked (for the paths that end the process). */
#ifndef VORN_FLOOR_TEST_H
#define VORN_FLOOR_TEST_H

#define _GNU_SOURCE
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <unistd.h>

#include "tests/child.h"

static int floor_test_failures;

#define CHECK(condition)                                                          \
  do {                                                                            \
    if (!(condition)) {                                                           \
      fprintf(stderr, "%s:%d: FAILED: %s\n", __FILE__, __LINE__, #condition);     \
      ++floor_test_failures;                                                      \
    }                                                                             \
  } while (0)

#define CHECK_EQ_I64(actual, expected)                                                               \
  do {                                                                                               \
    long long floor_test_a = (long long)(actual), floor_test_e = (long long)(expected);              \
    if (floor_test_a != floor_test_e) {                                                              \
      fprintf(stderr, "%s:%d: FAILED: %s is %lld, expected %lld\n", __FILE__, __LINE__, #actual,     \
              floor_test_a, floor_test_e);                                                           \
      ++floor_test_failures;                                                                         \
    }                                                                                                \
  } while (0)

/* Whether bytes [0, size) of data equal the expected bytes. */
#define CHECK_BYTES(data, expected, size)                                                     \
  do {                                                                                        \
    if (memcmp((data), (expected), (size)) != 0) {                                            \
      fprintf(stderr, "%s:%d: FAILED: the bytes of %s differ\n", __FILE__, __LINE__, #data);  \
      ++floor_test_failures;                                                                  \
    }                                                                                         \
  } while (0)

/* Runs body(argument) in a child; its standard error goes to error (size bytes, terminated).
   Answers the child's exit status (128 plus the signal for one a signal ended), or -1 when it
   could not be started. */
static inline int floor_test_run_child(void (*body)(const void *), const void *argument, char *error, size_t size) {
  char output[4096];
  int status = -1;
  if (!run_in_child(body, argument, &status, output, sizeof output, error, size)) return -1;
  return status;
}

/* Checks that body(argument) ends the process with the failure status and that its report
   begins with the expected text. */
#define CHECK_FAILS_WITH(body, argument, expected_start)                                              \
  do {                                                                                                \
    char floor_test_error[1024];                                                                      \
    int floor_test_status = floor_test_run_child((body), (argument), floor_test_error,                \
                                                 sizeof floor_test_error);                            \
    if (floor_test_status != 2 || strncmp(floor_test_error, (expected_start), strlen(expected_start)) != 0) { \
      fprintf(stderr, "%s:%d: FAILED: %s gave status %d and '%s', expected 2 and '%s'\n", __FILE__,  \
              __LINE__, #body, floor_test_status, floor_test_error, (expected_start));                \
      ++floor_test_failures;                                                                          \
    }                                                                                                 \
  } while (0)

#endif
