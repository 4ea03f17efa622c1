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

static inline size_t floor_test_read_all(int fd, char *buffer, size_t size) {
  size_t used = 0;
  ssize_t n;
  while (used + 1 < size && (n = read(fd, buffer + used, size - 1 - used)) > 0) used += (size_t)n;
  buffer[used] = '\0';
  return used;
}

/* Runs body(argument) in a child; its standard error goes to error (size bytes, terminated).
   Answers the child's exit status, or -1 when it did not exit. */
static inline int floor_test_run_child(void (*body)(void *), void *argument, char *error, size_t size) {
  int pipe_fds[2];
  if (pipe(pipe_fds) != 0) return -1;
  fflush(stdout);
  fflush(stderr);
  pid_t child = fork();
  if (child == 0) {
    close(pipe_fds[0]);
    dup2(pipe_fds[1], STDERR_FILENO);
    body(argument);
    fflush(stderr);
    _exit(0);
  }
  close(pipe_fds[1]);
  floor_test_read_all(pipe_fds[0], error, size);
  close(pipe_fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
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
