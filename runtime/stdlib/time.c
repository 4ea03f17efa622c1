/* The time unit of the standard library: the monotonic clock in nanoseconds and waiting. The unit
   has no strings, but like every unit its functions exist under both encodings' names. */
#define _POSIX_C_SOURCE 200809L
#include <errno.h>
#include <stdint.h>
#include <time.h>

#include "vorn_runtime.h"

int64_t time__Now__utf8(void);
int64_t time__Now(void);
int64_t time__Since__utf8(int64_t start);
int64_t time__Since(int64_t start);
void time__Sleep__utf8(int64_t duration);
void time__Sleep(int64_t duration);

static int64_t now(void) {
  struct timespec t;
  if (clock_gettime(CLOCK_MONOTONIC, &t) != 0) return 0;
  return (int64_t)t.tv_sec * 1000000000 + t.tv_nsec;
}

/* A start after now (a value Now never gave) answers 0 rather than a negative duration. */
static int64_t since(int64_t start) {
  int64_t passed;
  if (__builtin_sub_overflow(now(), start, &passed) || passed < 0) return 0;
  return passed;
}

/* Waits the whole duration, across interrupting signals; a duration of 0 or less returns at once.
   The task parks meanwhile, so a sibling runs. */
static void sleep_for(int64_t duration) {
  if (duration <= 0) return;
  struct timespec left = {(time_t)(duration / 1000000000), (long)(duration % 1000000000)};
  __vorn_task_park_enter();
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
  __vorn_task_park_leave();
}

int64_t time__Now__utf8(void) { return now(); }
int64_t time__Now(void) { return now(); }
int64_t time__Since__utf8(int64_t start) { return since(start); }
int64_t time__Since(int64_t start) { return since(start); }
void time__Sleep__utf8(int64_t duration) { sleep_for(duration); }
void time__Sleep(int64_t duration) { sleep_for(duration); }
