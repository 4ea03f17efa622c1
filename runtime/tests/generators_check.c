/* The generator and channel runtime, called the way generated code calls it: instances pulled
   and closed, channels fed by producer tasks and read by several consumers, select rounds, and
   rebinding, on one carrier (the single-core floors) and on eight (the multicore floor). A body
   emits through the current slot and asks for the scope's events after each emit, as generated
   code does. Exits 0 when every check holds. */
#define _GNU_SOURCE
#include <pthread.h>
#include <sched.h>
#include <stdatomic.h>

#include "tests/floor_test.h"
#include "tests/task_entry.h"
#include "vorn_runtime.h"

#if defined(VORN_CHECK_FIXED_ARENA)
/* What the compiler's fixed-arena object defines. */
__attribute__((aligned(16))) unsigned char __vorn_arena[4 << 20];
const int64_t __vorn_arena_size = sizeof __vorn_arena;
#endif

/* Opens the body as an instance of int64 elements with up to three argument words after it. */
static void *open_body(task_body body, int64_t a, int64_t b, int64_t c) {
  int64_t words[6] = {4 * 8, 8, (int64_t)(intptr_t)body, a, b, c};
  return __vorn_generator_open((void *)check_task_entry, words, NULL);
}

/* Emits one element; answers whether the body is to leave (its instance or channel is closing). */
static int emit(int64_t value) {
  *(int64_t *)__vorn_generator_current_slot() = value;
  __vorn_generator_emit();
  return __vorn_task_scope_take(NULL) == 1;
}

static int64_t element(void *handle) { return *(int64_t *)__vorn_generator_slot(handle); }

/* ---- instances -------------------------------------------------------------------------- */

static _Atomic int body_runs, body_inside, overlaps, closings_seen, starts;

/* Emits from, from + 1, ..., to, then fails with the word. */
static int32_t count_up(int64_t *words, int32_t link, void *frame) {
  (void)link;
  (void)frame;
  atomic_fetch_add(&starts, 1);
  for (int64_t i = words[1]; i <= words[2]; ++i) {
    atomic_fetch_add(&body_inside, 1);
    atomic_fetch_add(&body_runs, 1);
    atomic_fetch_sub(&body_inside, 1);
    if (emit(i)) {
      atomic_fetch_add(&closings_seen, 1);
      return 0;
    }
  }
  return (int32_t)words[3];
}

static void check_instances(void) {
  int64_t words[6] = {4 * 8, 8, (int64_t)(intptr_t)count_up, 1, 5, 7};
  void *g = __vorn_generator_open((void *)check_task_entry, words, NULL);
  /* The open copied the words and started nothing. */
  memset(words, 0, sizeof words);
  for (int i = 0; i < 20; ++i) __vorn_task_yield();
  CHECK_EQ_I64(atomic_load(&starts), 0);
  int64_t sum = 0, pulls = 0;
  while (__vorn_generator_pull(g) != 0) {
    /* The body stands still while its consumer runs. */
    if (atomic_load(&body_inside) != 0) atomic_fetch_add(&overlaps, 1);
    CHECK_EQ_I64(atomic_load(&body_runs), pulls + 1);
    sum += element(g);
    ++pulls;
  }
  CHECK_EQ_I64(sum, 15);
  CHECK_EQ_I64(atomic_load(&overlaps), 0);
  /* A pull after the end answers 0, again and again; the failure word stays until the close. */
  CHECK_EQ_I64(__vorn_generator_pull(g), 0);
  CHECK_EQ_I64(__vorn_generator_pull(g), 0);
  CHECK_EQ_I64(__vorn_generator_channel(g), 7);
  CHECK_EQ_I64(__vorn_generator_channel(g), 7);
  __vorn_generator_close(g);

  /* Closing an instance that never started runs nothing. */
  atomic_store(&starts, 0);
  __vorn_generator_close(open_body(count_up, 1, 5, 0));
  CHECK_EQ_I64(atomic_load(&starts), 0);
  __vorn_generator_close(NULL);

  /* Closing a suspended one: the delivery after its emit answers "cancelled" and it leaves. */
  g = open_body(count_up, 1, 1000000, 0);
  CHECK(__vorn_generator_pull(g) != 0);
  CHECK(__vorn_generator_pull(g) != 0);
  CHECK_EQ_I64(element(g), 2);
  __vorn_generator_close(g);
  CHECK_EQ_I64(atomic_load(&closings_seen), 1);
  CHECK_EQ_I64(__vorn_generator_live_count(), 0);
}

/* A generator pulled by a task is cancelled with it. */
static _Atomic int inner_cancelled;

static int32_t emit_until_cancelled(int64_t *words, int32_t link, void *frame) {
  (void)words;
  (void)link;
  (void)frame;
  for (int64_t i = 0;; ++i) {
    if (emit(i)) {
      atomic_store(&inner_cancelled, 1);
      return 0;
    }
  }
}

static int32_t pull_until_cancelled(int64_t *words, int32_t link, void *frame) {
  (void)words;
  (void)link;
  (void)frame;
  /* The consumer never asks for its events: the body hears of the cancellation and ends. */
  void *g = open_body(emit_until_cancelled, 0, 0, 0);
  while (__vorn_generator_pull(g) != 0) __vorn_task_safepoint();
  __vorn_generator_close(g);
  return 0;
}

static void check_cancelled_consumer(void) {
  int64_t scope[8] = {0};
  __vorn_task_scope_set_owner(scope);
  int64_t record[2] = {1 * 8, (int64_t)(intptr_t)pull_until_cancelled};
  __vorn_task_spawn((void *)check_task_entry, record, scope, NULL);
  for (int i = 0; i < 50; ++i) __vorn_task_yield();
  __vorn_task_scope_cancel(scope);
  __vorn_task_scope_drain(scope);
  __vorn_task_scope_settle(scope);
  CHECK_EQ_I64(atomic_load(&inner_cancelled), 1);
  CHECK_EQ_I64(__vorn_generator_live_count(), 0);
}

/* ---- channels --------------------------------------------------------------------------- */

static _Atomic int64_t emitted;

/* Emits base + 1, ..., base + count, counting each before it is handed over. */
static int32_t produce(int64_t *words, int32_t link, void *frame) {
  (void)link;
  (void)frame;
  for (int64_t i = 1; i <= words[2]; ++i) {
    atomic_fetch_add(&emitted, 1);
    if (emit(words[1] + i)) {
      atomic_fetch_add(&closings_seen, 1);
      return 0;
    }
  }
  return (int32_t)words[3];
}

/* Gives the producers time to run as far as they can: yields on one carrier, sleeps a little on
   several. */
static void let_producers_run(void) {
  for (int i = 0; i < 200; ++i) {
    __vorn_task_yield();
    sched_yield();
  }
}

static void check_channel_order(int64_t buffer) {
  atomic_store(&emitted, 0);
  void *c = __vorn_channel_start(open_body(produce, 0, 10, 0), buffer, 8, 1);
  __vorn_channel_attach(c, open_body(produce, 1000, 10, 5), 1);
  /* A full buffer holds its producers up: each waits with one element in hand. */
  let_producers_run();
  int64_t most = (buffer > 0 ? buffer : 1) + 2;
  CHECK(atomic_load(&emitted) <= most);
  int64_t last[2] = {0, 1000}, count = 0;
  while (__vorn_generator_pull(c) != 0) {
    int64_t value = element(c);
    int which = value > 1000;
    CHECK(value == last[which] + 1);
    last[which] = value;
    ++count;
  }
  CHECK_EQ_I64(count, 20);
  CHECK_EQ_I64(__vorn_generator_pull(c), 0);
  /* The first producer failure is the channel's. */
  CHECK_EQ_I64(__vorn_generator_channel(c), 5);
  __vorn_generator_close(c);
}

#define SHARED_ELEMENTS 10000
static _Atomic unsigned char seen[SHARED_ELEMENTS + 1];
static _Atomic int64_t shared_sum, doubled;

static int32_t consume(int64_t *words, int32_t link, void *frame) {
  (void)link;
  (void)frame;
  void *c = (void *)(intptr_t)words[1];
  int64_t sum = 0;
  while (__vorn_generator_pull(c) != 0) {
    int64_t value = element(c);
    if (value < 1 || value > SHARED_ELEMENTS || atomic_exchange(&seen[value], 1) != 0) {
      atomic_fetch_add(&doubled, 1);
    }
    sum += value;
    __vorn_task_safepoint();
  }
  atomic_fetch_add(&shared_sum, sum);
  return 0;
}

static void check_shared_consumers(void) {
  void *c = __vorn_channel_start(open_body(produce, 0, SHARED_ELEMENTS / 2, 0), 16, 8, 0);
  __vorn_channel_attach(c, open_body(produce, SHARED_ELEMENTS / 2, SHARED_ELEMENTS / 2, 0), 0);
  int64_t scope[8] = {0};
  __vorn_task_scope_set_owner(scope);
  int64_t record[3] = {2 * 8, (int64_t)(intptr_t)consume, (int64_t)(intptr_t)c};
  for (int i = 0; i < 3; ++i) __vorn_task_spawn((void *)check_task_entry, record, scope, NULL);
  __vorn_task_scope_drain(scope);
  __vorn_task_scope_settle(scope);
  CHECK_EQ_I64(atomic_load(&shared_sum), (int64_t)SHARED_ELEMENTS * (SHARED_ELEMENTS + 1) / 2);
  CHECK_EQ_I64(atomic_load(&doubled), 0);
  __vorn_generator_close(c);
}

static void check_close_with_blocked_producers(void) {
  atomic_store(&closings_seen, 0);
  void *c = __vorn_channel_start(open_body(produce, 0, INT64_MAX, 0), 3, 8, 0);
  __vorn_channel_attach(c, open_body(produce, 0, INT64_MAX, 0), 0);
  CHECK(__vorn_generator_pull(c) != 0);
  let_producers_run();
  __vorn_generator_close(c);
  CHECK_EQ_I64(atomic_load(&closings_seen), 2);
  /* A producer still queued when its channel closes never runs. */
  atomic_store(&starts, 0);
  int64_t words[6] = {4 * 8, 8, (int64_t)(intptr_t)count_up, 1, 5, 0};
  c = __vorn_channel_start(NULL, 0, 8, 0);
  CHECK_EQ_I64(__vorn_generator_pull(c), 0);
  __vorn_generator_close(c);
#if !defined(VORN_CHECK_MULTICORE)
  c = __vorn_channel_start(__vorn_generator_open((void *)check_task_entry, words, NULL), 0, 8, 0);
  __vorn_generator_close(c);
  CHECK_EQ_I64(atomic_load(&starts), 0);
#else
  (void)words;
#endif
  CHECK_EQ_I64(__vorn_generator_live_count(), 0);
}

/* ---- select rounds ---------------------------------------------------------------------- */

static _Atomic int go;

/* Waits for the go, then emits base + 1, ..., base + 3, counting each once it is buffered. */
static int32_t produce_on_go(int64_t *words, int32_t link, void *frame) {
  (void)link;
  (void)frame;
  while (!atomic_load(&go)) {
    __vorn_task_yield();
    sched_yield();
  }
  for (int64_t i = 1; i <= 3; ++i) {
    if (emit(words[1] + i)) return 0;
    atomic_fetch_add(&emitted, 1);
  }
  return 0;
}

static void check_select(void) {
  atomic_store(&emitted, 0);
  atomic_store(&starts, 0);
  void *a = __vorn_channel_start(open_body(produce_on_go, 0, 0, 0), 4, 8, 0);
  void *b = __vorn_channel_start(open_body(produce_on_go, 10, 0, 0), 4, 8, 0);
  void *g = open_body(count_up, 100, 101, 0);
  int64_t round[5] = {4, 0, (int64_t)(intptr_t)a, (int64_t)(intptr_t)b, (int64_t)(intptr_t)g};
  int64_t channels[3] = {2, (int64_t)(intptr_t)a, (int64_t)(intptr_t)b};
  /* Nothing buffered yet: not ready, not ended. */
  CHECK_EQ_I64(__vorn_select_round(channels), -2);
  atomic_store(&go, 1);
  for (int i = 0; i < 10000000 && atomic_load(&emitted) < 6; ++i) {
    __vorn_task_yield();
    sched_yield();
  }
  CHECK_EQ_I64(atomic_load(&emitted), 6);
  /* The first ready arm wins, and the instance arm after it is not pulled. */
  CHECK_EQ_I64(__vorn_select_round(round), 1);
  CHECK_EQ_I64(element(a), 1);
  int64_t reversed[4] = {3, (int64_t)(intptr_t)b, (int64_t)(intptr_t)a, (int64_t)(intptr_t)g};
  CHECK_EQ_I64(__vorn_select_round(reversed), 0);
  CHECK_EQ_I64(element(b), 11);
  CHECK_EQ_I64(atomic_load(&starts), 0);
  /* Until every arm has ended: the channels' four, then the instance's two. */
  int64_t sum = 0, answer;
  while ((answer = __vorn_select_round(round)) != -1) {
    if (answer == -2) {
      __vorn_task_yield();
      continue;
    }
    void *handle = (void *)(intptr_t)round[1 + answer];
    sum += element(handle);
  }
  CHECK_EQ_I64(sum, 2 + 3 + 12 + 13 + 100 + 101);
  int64_t empty[1] = {0};
  CHECK_EQ_I64(__vorn_select_round(empty), -1);
  __vorn_generator_close(a);
  __vorn_generator_close(b);
  __vorn_generator_close(g);
}

/* ---- rebinding -------------------------------------------------------------------------- */

static void check_rebinds(void) {
  void *s = NULL;
  int64_t most = 0;
  for (int i = 0; i < 10000; ++i) {
    /* As the generated code rebinds: close what the variable holds, open, then pull. */
    __vorn_generator_close(s);
    s = open_body(count_up, i, i + 5, 0);
    CHECK(__vorn_generator_pull(s) != 0);
    int64_t live = __vorn_generator_live_count();
    if (live > most) most = live;
  }
  CHECK_EQ_I64(element(s), 9999);
  __vorn_generator_close(s);
  CHECK_EQ_I64(most, 1);
  CHECK_EQ_I64(__vorn_generator_live_count(), 0);
}

int main(void) {
  __vorn_process_initialize();
#if defined(VORN_CHECK_MULTICORE)
  __vorn_task_carriers_configure(8);
#endif
  check_instances();
  check_cancelled_consumer();
  check_channel_order(0);
  check_channel_order(3);
  check_shared_consumers();
  check_close_with_blocked_producers();
  check_select();
  check_rebinds();
  int64_t before = __vorn_task_now_millis();
  CHECK(before >= 0);
  return floor_test_failures == 0 ? 0 : 1;
}
