/* The task runtime, called the way generated code calls it: spawned entries, scope drains and
   settlements, failures, cancellation, deadlines, scope locks and parked calls, on one carrier
   (the single-core floors) and on eight (the multicore floor). Exits 0 when every check holds. */
#define _GNU_SOURCE
#include <errno.h>
#include <pthread.h>
#include <stdatomic.h>
#include <sys/syscall.h>

#include "tests/floor_test.h"
#include "tests/task_entry.h"
#include "vorn_runtime.h"

#if defined(VORN_CHECK_FIXED_ARENA)
/* What the compiler's fixed-arena object defines. */
__attribute__((aligned(16))) unsigned char __vorn_arena[4 << 20];
const int64_t __vorn_arena_size = sizeof __vorn_arena;
#endif

#if defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__)
#define SCALE_DOWN 10
#else
#define SCALE_DOWN 1
#endif

/* Spawns the body into the scope with up to four argument words and no gathered ones. */
static void spawn(int64_t *scope, task_body body, int64_t a, int64_t b, void *frame) {
  int64_t record[4] = {3 * 8, (int64_t)(intptr_t)body, a, b};
  __vorn_task_spawn((void *)check_task_entry, record, scope, frame);
}

static void scope_round(int64_t *scope) {
  __vorn_task_scope_drain(scope);
  __vorn_task_scope_settle(scope);
}

/* ---- the entry's view -------------------------------------------------------------------- */

typedef struct {
  char bytes[24];
} record24;

static _Atomic int entry_checks;

static int32_t look_at_arguments(int64_t *words, int32_t link, void *frame) {
  /* Words: the body, the expected frame, a plain word, the snapshot's address. */
  int ok = frame == (void *)(intptr_t)words[1] && link == 0 && words[2] == -5;
  const record24 *snapshot = (const record24 *)(intptr_t)words[3];
  ok = ok && memcmp(snapshot->bytes, "twenty-four bytes here!", 24) == 0;
  if (ok) atomic_fetch_add(&entry_checks, 1);
  return 9;
}

static void check_entry_view(void) {
  int64_t scope[8] = {0};
  int frame_marker;
  record24 value;
  memcpy(value.bytes, "twenty-four bytes here!", 24);
  /* n = 4, one gathered argument at position 3 of 24 bytes. */
  int64_t record[7] = {4 * 8 | (INT64_C(1) << 32), (int64_t)(intptr_t)look_at_arguments,
                       (int64_t)(intptr_t)&frame_marker, -5, (int64_t)(intptr_t)&value, 3, 24};
  __vorn_task_scope_set_owner(scope);
  __vorn_task_spawn((void *)check_task_entry, record, scope, &frame_marker);
  /* What the record and the snapshot hold after the spawn does not reach the task. */
  memset(record + 1, 0, 6 * sizeof record[0]);
  memset(value.bytes, 'x', sizeof value.bytes);
  scope_round(scope);
  CHECK_EQ_I64(atomic_load(&entry_checks), 1);
  CHECK_EQ_I64(__vorn_task_scope_take_error(scope), 9);
  CHECK_EQ_I64(__vorn_task_scope_take_error(scope), 0);
  /* Drains and settlements of records never made, or settled, do nothing. */
  int64_t never[8] = {0};
  scope_round(never);
  scope_round(scope);
  CHECK_EQ_I64(__vorn_task_scope_take_error(never), 0);
}

/* ---- one carrier: safepoints hand the token on, except inside a mark --------------------- */

#if !defined(VORN_CHECK_MULTICORE)
static int64_t plain_counter;
static int64_t inside_mark, moved_while_inside;

static int32_t count_with_safepoints(int64_t *words, int32_t link, void *frame) {
  (void)link;
  (void)frame;
  for (int64_t i = 1; i <= words[1]; ++i) {
    ++plain_counter;
    if (i % 100 == 0) __vorn_task_safepoint();
  }
  return 0;
}

static int32_t hold_a_mark(int64_t *words, int32_t link, void *frame) {
  (void)link;
  (void)frame;
  int64_t *owner = (int64_t *)(intptr_t)words[1];
  __vorn_task_scope_lock_acquire(owner, 1);
  inside_mark = 1;
  int64_t before = plain_counter;
  for (int i = 0; i < 50; ++i) __vorn_task_safepoint();
  moved_while_inside = plain_counter != before;
  inside_mark = 0;
  __vorn_task_scope_lock_release(owner);
  __vorn_task_safepoint();
  return 0;
}

static void check_one_carrier(void) {
  int64_t scope[8] = {0};
  __vorn_task_scope_set_owner(scope);
  spawn(scope, count_with_safepoints, 100000, 0, NULL);
  spawn(scope, count_with_safepoints, 100000, 0, NULL);
  scope_round(scope);
  CHECK_EQ_I64(plain_counter, 200000);

  plain_counter = 0;
  spawn(scope, hold_a_mark, (int64_t)(intptr_t)scope, 0, NULL);
  spawn(scope, count_with_safepoints, 100000, 0, NULL);
  scope_round(scope);
  CHECK_EQ_I64(plain_counter, 100000);
  CHECK_EQ_I64(moved_while_inside, 0);
}

/* A task blocked in a read of a pipe gives the carrier to the sibling that writes to it. */
static int pipe_ends[2];
static int64_t read_count;
static int read_errno;

static int32_t read_the_pipe(int64_t *words, int32_t link, void *frame) {
  (void)words;
  (void)link;
  (void)frame;
  uint8_t buffer[8];
  read_count = __vorn_task_read(pipe_ends[0], buffer, sizeof buffer);
  errno = 0;
  (void)__vorn_task_read(-1, buffer, 1);
  read_errno = errno;
  return 0;
}

static int32_t write_the_pipe(int64_t *words, int32_t link, void *frame) {
  (void)words;
  (void)link;
  (void)frame;
  (void)__vorn_task_write(pipe_ends[1], (const uint8_t *)"hello", 5);
  return 0;
}

static void check_parked_read(void) {
  CHECK(pipe(pipe_ends) == 0);
  int64_t scope[8] = {0};
  __vorn_task_scope_set_owner(scope);
  spawn(scope, read_the_pipe, 0, 0, NULL);
  spawn(scope, write_the_pipe, 0, 0, NULL);
  scope_round(scope);
  CHECK_EQ_I64(read_count, 5);
  CHECK_EQ_I64(read_errno, EBADF);
  close(pipe_ends[0]);
  close(pipe_ends[1]);
}
#endif

/* ---- eight carriers: the scope locks --------------------------------------------------- */

#if defined(VORN_CHECK_MULTICORE)
static int64_t locked_counter, process_counter;

static int32_t locked_increments(int64_t *words, int32_t link, void *frame) {
  (void)link;
  (void)frame;
  int64_t *owner = (int64_t *)(intptr_t)words[1];
  int64_t *counter = (int64_t *)(intptr_t)words[2];
  for (int i = 0; i < 500 / SCALE_DOWN; ++i) {
    __vorn_task_scope_lock_acquire(owner, 1);
    ++*counter;
    __vorn_task_scope_lock_release(owner);
  }
  return 0;
}

static _Atomic int readers_inside, most_readers, writer_saw_reader, writer_done;

static int32_t read_together(int64_t *words, int32_t link, void *frame) {
  (void)link;
  (void)frame;
  int64_t *owner = (int64_t *)(intptr_t)words[1];
  __vorn_task_scope_lock_acquire(owner, 0);
  atomic_fetch_add(&readers_inside, 1);
  /* Wait (a bounded while) for the other reader to come in too, then stay a little, so that the
     writer started meanwhile has to wait for both. */
  for (int i = 0; i < 2000000 && atomic_load(&readers_inside) < 2; ++i) sched_yield();
  int inside = atomic_load(&readers_inside);
  int most = atomic_load(&most_readers);
  while (inside > most && !atomic_compare_exchange_weak(&most_readers, &most, inside)) {
  }
  for (int i = 0; i < 1000 && !atomic_load(&writer_done); ++i) sched_yield();
  atomic_fetch_sub(&readers_inside, 1);
  __vorn_task_scope_lock_release(owner);
  return 0;
}

static int32_t write_alone(int64_t *words, int32_t link, void *frame) {
  (void)link;
  (void)frame;
  int64_t *owner = (int64_t *)(intptr_t)words[1];
  __vorn_task_scope_lock_acquire(owner, 1);
  if (atomic_load(&readers_inside) != 0) atomic_store(&writer_saw_reader, 1);
  atomic_store(&writer_done, 1);
  __vorn_task_scope_lock_release(owner);
  return 0;
}

static void upgrade_lock(const void *unused) {
  (void)unused;
  int64_t scope[8] = {0};
  __vorn_task_scope_set_owner(scope);
  __vorn_task_scope_lock_acquire(scope, 0);
  __vorn_task_scope_lock_acquire(scope, 1);
}

static void check_locks(void) {
  int64_t scope[8] = {0};
  __vorn_task_scope_set_owner(scope);
  const int tasks = 2000 / SCALE_DOWN;
  for (int i = 0; i < tasks; ++i) spawn(scope, locked_increments, (int64_t)(intptr_t)scope, (int64_t)(intptr_t)&locked_counter, NULL);
  /* Depth 0 outside a program's main unit: the process's lock. */
  for (int i = 0; i < tasks / 10; ++i) spawn(scope, locked_increments, 0, (int64_t)(intptr_t)&process_counter, NULL);
  scope_round(scope);
  CHECK_EQ_I64(locked_counter, (int64_t)tasks * (500 / SCALE_DOWN));
  CHECK_EQ_I64(process_counter, (int64_t)(tasks / 10) * (500 / SCALE_DOWN));

  spawn(scope, read_together, (int64_t)(intptr_t)scope, 0, NULL);
  spawn(scope, read_together, (int64_t)(intptr_t)scope, 0, NULL);
  for (int i = 0; i < 2000000 && atomic_load(&readers_inside) < 2; ++i) sched_yield();
  spawn(scope, write_alone, (int64_t)(intptr_t)scope, 0, NULL);
  scope_round(scope);
  CHECK_EQ_I64(atomic_load(&writer_done), 1);
  CHECK_EQ_I64(atomic_load(&most_readers), 2);
  CHECK_EQ_I64(atomic_load(&writer_saw_reader), 0);

  /* The holder takes its own lock again at once, a read inside a write too. */
  __vorn_task_scope_lock_acquire(scope, 1);
  __vorn_task_scope_lock_acquire(scope, 1);
  __vorn_task_scope_lock_acquire(scope, 0);
  __vorn_task_scope_lock_release(scope);
  __vorn_task_scope_lock_release(scope);
  __vorn_task_scope_lock_release(scope);
  __vorn_task_scope_settle(scope);

  CHECK_FAILS_WITH(upgrade_lock, NULL, "runtime failure: unknown: scope lock upgrade from read to write\n");
}
#endif

/* ---- cancellation, failures and deadlines ------------------------------------------------ */

static _Atomic int grandchild_ended, child_ended;

static int32_t grandchild_loop(int64_t *words, int32_t link, void *frame) {
  (void)words;
  (void)link;
  (void)frame;
  for (;;) {
    __vorn_task_safepoint();
    if (__vorn_task_scope_take(NULL) != 0) break;
  }
  atomic_store(&grandchild_ended, 1);
  return 0;
}

static int32_t child_loop(int64_t *words, int32_t link, void *frame) {
  (void)words;
  (void)link;
  int64_t own[8] = {0};
  __vorn_task_scope_set_owner(own);
  __vorn_task_own_scope(own);
  spawn(own, grandchild_loop, 0, 0, frame);
  for (;;) {
    __vorn_task_safepoint();
    if (__vorn_task_scope_take(own) != 0) break;
  }
  CHECK(__vorn_task_cancelled());
  __vorn_task_scope_cancel(own);
  scope_round(own);
  atomic_store(&child_ended, 1);
  return 0;
}

static int32_t fail_with_word(int64_t *words, int32_t link, void *frame) {
  (void)link;
  (void)frame;
  return (int32_t)words[1];
}

static _Atomic int sibling_cancelled;

static int32_t wait_for_cancel(int64_t *words, int32_t link, void *frame) {
  (void)words;
  (void)link;
  (void)frame;
  for (;;) {
    __vorn_task_yield();
    if (__vorn_task_scope_take(NULL) == 1) break;
  }
  atomic_store(&sibling_cancelled, 1);
  return 0;
}

static void check_cancellation(void) {
  int64_t top[8] = {0};
  __vorn_task_scope_set_owner(top);
  spawn(top, child_loop, 0, 0, NULL);
  for (int i = 0; i < 20; ++i) __vorn_task_yield();
  CHECK(!__vorn_task_cancelled());
  __vorn_task_scope_cancel(top);
  scope_round(top);
  CHECK_EQ_I64(atomic_load(&child_ended), 1);
  CHECK_EQ_I64(atomic_load(&grandchild_ended), 1);

  /* The first failure is latched and cancels the sibling; the owner hears of it once. */
  spawn(top, wait_for_cancel, 0, 0, NULL);
  spawn(top, fail_with_word, 7, 0, NULL);
  spawn(top, fail_with_word, 8, 0, NULL);
  int32_t event = 0;
  for (int i = 0; i < 1000000 && event == 0; ++i) {
    __vorn_task_yield();
    event = __vorn_task_scope_take(top);
  }
  CHECK_EQ_I64(event, 2);
  CHECK_EQ_I64(__vorn_task_scope_take(top), 0);
  scope_round(top);
  CHECK_EQ_I64(atomic_load(&sibling_cancelled), 1);
  int32_t word = __vorn_task_scope_take_error(top);
  CHECK(word == 7 || word == 8);
  CHECK_EQ_I64(__vorn_task_scope_take_error(top), 0);
}

static int32_t loop_until_cancelled(int64_t *words, int32_t link, void *frame) {
  (void)words;
  (void)link;
  (void)frame;
  for (;;) {
    __vorn_task_safepoint();
    if (__vorn_task_scope_take(NULL) == 1) return 0;
  }
}

static int32_t end_at_once(int64_t *words, int32_t link, void *frame) {
  (void)words;
  (void)link;
  (void)frame;
  return 0;
}

static void check_deadlines(void) {
  int64_t scope[8] = {0};
  __vorn_task_scope_set_owner(scope);
  __vorn_task_scope_deadline(scope, 30);
  spawn(scope, loop_until_cancelled, 0, 0, NULL);
  scope_round(scope);
  CHECK(__vorn_task_scope_timed_out(scope));

  /* A second round on the settled record: spawns and locks work, the answer stays. */
  spawn(scope, end_at_once, 0, 0, NULL);
  __vorn_task_scope_lock_acquire(scope, 1);
  __vorn_task_scope_lock_release(scope);
  scope_round(scope);
  CHECK(__vorn_task_scope_timed_out(scope));
  __vorn_task_scope_deadline(scope, 100000);
  CHECK(!__vorn_task_scope_timed_out(scope));
  spawn(scope, end_at_once, 0, 0, NULL);
  scope_round(scope);
  CHECK(!__vorn_task_scope_timed_out(scope));

  /* A budget of 0 fires at once. */
  __vorn_task_scope_deadline(scope, 0);
  CHECK(__vorn_task_scope_timed_out(scope));
  __vorn_task_scope_settle(scope);
}

/* ---- many short tasks on a few threads --------------------------------------------------- */

static pthread_mutex_t seen_mutex = PTHREAD_MUTEX_INITIALIZER;
static long seen_threads[64];
static int seen_count, seen_overflow;
static _Atomic int64_t short_runs;

static int32_t note_thread(int64_t *words, int32_t link, void *frame) {
  (void)words;
  (void)link;
  (void)frame;
  long id = (long)syscall(SYS_gettid);
  pthread_mutex_lock(&seen_mutex);
  int known = 0;
  for (int i = 0; i < seen_count; ++i) known |= seen_threads[i] == id;
  if (!known) {
    if (seen_count < 64) {
      seen_threads[seen_count++] = id;
    } else {
      seen_overflow = 1;
    }
  }
  pthread_mutex_unlock(&seen_mutex);
  atomic_fetch_add(&short_runs, 1);
  return 0;
}

static void check_pooled_threads(void) {
  int64_t scope[8] = {0};
  __vorn_task_scope_set_owner(scope);
  const int64_t count = 100000 / SCALE_DOWN;
  for (int64_t i = 0; i < count; ++i) {
    spawn(scope, note_thread, 0, 0, NULL);
    /* Drained in rounds, so that the queue's tasks are not all waiting at once. */
    if (i % 1000 == 999) __vorn_task_scope_drain(scope);
  }
  scope_round(scope);
  CHECK_EQ_I64(atomic_load(&short_runs), count);
  CHECK(!seen_overflow);
  CHECK(seen_count <= __vorn_task_carrier_count + 1);
}

int main(void) {
  __vorn_process_initialize();
#if defined(VORN_CHECK_MULTICORE)
  __vorn_task_carriers_configure(8);
#endif
  check_entry_view();
#if defined(VORN_CHECK_MULTICORE)
  check_locks();
#else
  check_one_carrier();
  check_parked_read();
#endif
  check_cancellation();
  check_deadlines();
  check_pooled_threads();
  return floor_test_failures == 0 ? 0 : 1;
}
