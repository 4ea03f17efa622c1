/* The task runtime: carriers, the work queue, task scopes with their drain, failures,
   cancellation and deadlines, the scope locks of synchronized marks, and parking.

   Tasks run on real threads. A thread runs program code only while it holds a carrier token:
   the single-core floors have one token, the multicore floors as many as the program asked for.
   Main holds one from the start. Tokens pass in arrival order, and only at the points where a
   thread may be suspended: a yield, a safepoint, a drain or a lock that has to wait, and a
   parked blocking call. Every hand-over goes through the runtime's mutex, so what the giver
   wrote is seen by the taker.

   A spawned task waits in the queue until a token is free, then runs on an idle pooled thread
   or on a new one, which it keeps to its end. The thread then gives back what the floor keeps
   per thread, hands the task's failure word to the scope, gives the token back and returns to
   the pool.

   The eight words of a task scope record belong to this file: word 0 holds the scope's state,
   word 1 the timed-out answer kept after the scope settles, word 2 the failure word kept after
   it settles until it is taken. The state is made by the first call that needs it and given
   back when the scope settles; a later call on the settled record makes it anew.

   The runtime allocates only from token holders, so the single-core floors need no memory lock;
   everything it makes goes onto free lists for reuse, since the fixed arena gives nothing back. */
#define _GNU_SOURCE
#include <errno.h>
#include <limits.h>
#include <pthread.h>
#include <stdatomic.h>
#include <stdbool.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <time.h>
#include <unistd.h>

#include "floor/memory.h"
#include "floor/tasks.h"
#include "vorn_runtime.h"

int64_t __vorn_task_carrier_count = 1;

/* Absent (a null address) unless the program was built with a stack size. */
extern const int64_t __vorn_stack_request __attribute__((weak));

/* Calls the entry with the frame as its frame pointer, a static-link operand of 0 and the
   argument words as its first argument, and answers the failure word the entry leaves in its
   failure register. The entry is the scheduling function's nested task body, so the frame it
   finds as its caller's is the lexical parent its static link names. */
VORN_HIDDEN int32_t __vorn_task_trampoline(void *entry, void *frame, int64_t *words);

#if defined(__x86_64__)
__asm__(
    ".text\n"
    ".globl __vorn_task_trampoline\n"
    ".hidden __vorn_task_trampoline\n"
    ".type __vorn_task_trampoline, @function\n"
    "__vorn_task_trampoline:\n"
    "  .cfi_startproc\n"
    "  pushq %rbp\n"
    "  .cfi_def_cfa_offset 16\n"
    "  .cfi_offset %rbp, -16\n"
    "  pushq %rbx\n"
    "  .cfi_def_cfa_offset 24\n"
    "  .cfi_offset %rbx, -24\n"
    "  subq $8, %rsp\n"
    "  .cfi_def_cfa_offset 32\n"
    "  movq %rdi, %rbx\n"
    "  movq %rsi, %rbp\n"
    "  movq %rdx, %rdi\n"
    "  xorl %r10d, %r10d\n"
    "  callq *%rbx\n"
    "  movl %r11d, %eax\n"
    "  addq $8, %rsp\n"
    "  .cfi_def_cfa_offset 24\n"
    "  popq %rbx\n"
    "  .cfi_def_cfa_offset 16\n"
    "  popq %rbp\n"
    "  .cfi_def_cfa_offset 8\n"
    "  ret\n"
    "  .cfi_endproc\n"
    ".size __vorn_task_trampoline, .-__vorn_task_trampoline\n");
#elif defined(__aarch64__)
__asm__(
    ".text\n"
    ".globl __vorn_task_trampoline\n"
    ".hidden __vorn_task_trampoline\n"
    ".type __vorn_task_trampoline, %function\n"
    ".p2align 2\n"
    "__vorn_task_trampoline:\n"
    "  .cfi_startproc\n"
    "  stp x29, x30, [sp, #-32]!\n"
    "  .cfi_def_cfa_offset 32\n"
    "  .cfi_offset x29, -32\n"
    "  .cfi_offset x30, -24\n"
    "  str x19, [sp, #16]\n"
    "  .cfi_offset x19, -16\n"
    "  mov x19, x0\n"
    "  mov x29, x1\n"
    "  mov x0, x2\n"
    "  mov w10, wzr\n"
    "  blr x19\n"
    "  mov w0, w15\n"
    "  ldr x19, [sp, #16]\n"
    "  ldp x29, x30, [sp], #32\n"
    "  .cfi_def_cfa_offset 0\n"
    "  ret\n"
    "  .cfi_endproc\n"
    ".size __vorn_task_trampoline, .-__vorn_task_trampoline\n");
#else
#error "the task trampoline is written for x86-64 and AArch64"
#endif

/* ---- records -------------------------------------------------------------------------------- */

typedef struct vorn_scope {
  int64_t *record;
  /* The scope the owning task was spawned into, whose cancellation reaches this one's children
     too; none for a scope main owns. */
  struct vorn_scope *up;
  int64_t children;        /* spawned and not ended */
  int cancelled;
  int latched;             /* a child failed this round */
  int delivered;           /* the owner has been told of the latched failure */
  int32_t failure;
  int deadline_armed;
  int fired;
  int64_t deadline;        /* milliseconds of the monotonic clock */
  pthread_cond_t drained;  /* children reached 0, or the deadline fired */
  /* The readers-writer lock of the scope's shared cells: the writer bit or the number of
     readers. It is taken without the runtime's mutex; a waiter sleeps under it. */
  _Atomic uint64_t lock_word;
  _Atomic int64_t lock_waiters;
  pthread_cond_t lock_changed;
  struct vorn_scope *next_free;
} vorn_scope;

/* Word 1 of a settled record: the scope's deadline had fired. Word 2: a failure word kept for
   the take that follows the settlement, present when bit 32 is set. */
#define RECORD_TIMED_OUT INT64_C(1)
#define RECORD_WORD_KEPT (INT64_C(1) << 32)

pthread_mutex_t __vorn_task_mutex = PTHREAD_MUTEX_INITIALIZER;
static int started;
static int64_t free_tokens;
static vorn_queued *queue_head, *queue_tail;
static _Atomic int64_t queue_length;
static vorn_thread *idle_threads;
static vorn_task *free_tasks;
static vorn_scope *free_scopes;
static vorn_thread *free_threads;

static VORN_THREAD_LOCAL vorn_thread *self_thread;
static VORN_THREAD_LOCAL vorn_task *current_task;
/* Synchronized marks the thread is inside, counted by acquire and release. */
static VORN_THREAD_LOCAL int64_t mark_depth;

/* ---- failures ------------------------------------------------------------------------------ */

static _Noreturn void out_of_memory(void) { __vorn_runtime_failure_report(VORN_FAILURE_ALLOCATION, -1, NULL); }

static void *allocate(size_t bytes) {
  __vorn_memory_lock();
  void *p = __vorn_raw_allocate(bytes);
  __vorn_memory_unlock();
  if (p == NULL) out_of_memory();
  return p;
}

void *__vorn_task_allocate(size_t bytes) { return allocate(bytes); }

/* ---- the clock ----------------------------------------------------------------------------- */

static int64_t now_millis(void) {
  struct timespec t;
  if (clock_gettime(CLOCK_MONOTONIC, &t) != 0) return 0;
  return (int64_t)t.tv_sec * 1000 + t.tv_nsec / 1000000;
}

/* The clock a program reads counts from its start; deadlines are kept on the same clock. */
static int64_t program_start_millis;

__attribute__((constructor)) static void clock_start(void) { program_start_millis = now_millis(); }

int64_t __vorn_task_now_millis(void) { return now_millis() - program_start_millis; }

/* ---- threads and tokens -------------------------------------------------------------------- */

static void thread_prepare(vorn_thread *t) {
  pthread_condattr_t attributes;
  pthread_condattr_init(&attributes);
  pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
  pthread_cond_init(&t->wake, &attributes);
  pthread_condattr_destroy(&attributes);
}

static vorn_thread *thread_make_locked(void) {
  vorn_thread *t = free_threads;
  if (t != NULL) {
    free_threads = t->next_idle;
  } else {
    t = allocate(sizeof *t);
    thread_prepare(t);
  }
  t->queued.kind = VORN_QUEUED_THREAD;
  t->queued.next = NULL;
  t->granted = 0;
  t->holds_token = 0;
  t->work = NULL;
  t->next_idle = NULL;
  return t;
}

static void start_locked(void) {
  if (started) return;
  started = 1;
  int64_t carriers = 1;
#if defined(VORN_MULTICORE)
  carriers = __vorn_task_carrier_count;
#endif
  /* Main holds one token from the start. */
  free_tokens = carriers - 1;
}

/* The calling thread's record. A thread the runtime did not start is the program's main thread,
   which holds its token from the start. */
static vorn_thread *self_locked(void) {
  start_locked();
  if (self_thread == NULL) {
    self_thread = thread_make_locked();
    self_thread->holds_token = 1;
  }
  return self_thread;
}

vorn_thread *__vorn_task_self_locked(void) { return self_locked(); }

vorn_task *__vorn_task_current(void) { return current_task; }

static void enqueue_locked(vorn_queued *q) {
  q->next = NULL;
  if (queue_tail != NULL) {
    queue_tail->next = q;
  } else {
    queue_head = q;
  }
  queue_tail = q;
  atomic_fetch_add_explicit(&queue_length, 1, memory_order_relaxed);
}

static vorn_queued *dequeue_locked(void) {
  vorn_queued *q = queue_head;
  if (q == NULL) return NULL;
  queue_head = q->next;
  if (queue_head == NULL) queue_tail = NULL;
  atomic_fetch_sub_explicit(&queue_length, 1, memory_order_relaxed);
  return q;
}

static void *thread_main(void *argument);

static size_t thread_stack_bytes(void) {
  int64_t request = &__vorn_stack_request != NULL ? __vorn_stack_request : 0;
  size_t bytes = request > 0 ? (size_t)request : (size_t)8 << 20;
  long page = sysconf(_SC_PAGESIZE);
  if (page <= 0) page = 4096;
  if (bytes < (size_t)PTHREAD_STACK_MIN) bytes = (size_t)PTHREAD_STACK_MIN;
  return (bytes + (size_t)page - 1) / (size_t)page * (size_t)page;
}

/* Gives the task, which now holds a token, to an idle thread or to a new one. */
static void start_task_locked(vorn_task *task) {
  vorn_thread *t = idle_threads;
  if (t != NULL) {
    idle_threads = t->next_idle;
    t->work = task;
    pthread_cond_signal(&t->wake);
    return;
  }
  t = thread_make_locked();
  t->work = task;
  pthread_attr_t attributes;
  pthread_t thread;
  int made = pthread_attr_init(&attributes) == 0;
  if (made) {
    (void)pthread_attr_setdetachstate(&attributes, PTHREAD_CREATE_DETACHED);
    (void)pthread_attr_setstacksize(&attributes, thread_stack_bytes());
    made = pthread_create(&thread, &attributes, thread_main, t) == 0;
    (void)pthread_attr_destroy(&attributes);
  }
  if (!made) out_of_memory();
}

void __vorn_task_start_locked(vorn_task *task) { start_task_locked(task); }

/* Hands the free tokens to the head of the queue. */
static void grant_locked(void) {
  while (free_tokens > 0 && queue_head != NULL) {
    vorn_queued *q = dequeue_locked();
    --free_tokens;
    if (q->kind == VORN_QUEUED_THREAD) {
      vorn_thread *t = (vorn_thread *)q;
      t->granted = 1;
      pthread_cond_signal(&t->wake);
    } else {
      start_task_locked((vorn_task *)q);
    }
  }
}

/* Gives the caller's token back; answers whether it held one. */
static int give_token_locked(vorn_thread *t) {
  if (!t->holds_token) return 0;
  t->holds_token = 0;
  ++free_tokens;
  grant_locked();
  return 1;
}

/* Waits in the queue for a token. */
static void take_token_locked(vorn_thread *t) {
  t->granted = 0;
  enqueue_locked(&t->queued);
  grant_locked();
  while (!t->granted) pthread_cond_wait(&t->wake, &__vorn_task_mutex);
  t->granted = 0;
  t->holds_token = 1;
}

int __vorn_task_give_token_locked(vorn_thread *t) { return give_token_locked(t); }

void __vorn_task_take_token_locked(vorn_thread *t) { take_token_locked(t); }

void __vorn_task_queue_locked(vorn_task *task) {
  enqueue_locked(&task->queued);
  grant_locked();
}

int __vorn_task_unqueue_locked(vorn_task *task) {
  vorn_queued *previous = NULL;
  for (vorn_queued *q = queue_head; q != NULL; previous = q, q = q->next) {
    if (q != &task->queued) continue;
    if (previous != NULL) {
      previous->next = q->next;
    } else {
      queue_head = q->next;
    }
    if (queue_tail == q) queue_tail = previous;
    atomic_fetch_sub_explicit(&queue_length, 1, memory_order_relaxed);
    return 1;
  }
  return 0;
}

/* ---- scopes -------------------------------------------------------------------------------- */

static vorn_scope *scope_make_locked(int64_t *record) {
  vorn_scope *s = free_scopes;
  if (s != NULL) {
    free_scopes = s->next_free;
  } else {
    s = allocate(sizeof *s);
    pthread_condattr_t attributes;
    pthread_condattr_init(&attributes);
    pthread_condattr_setclock(&attributes, CLOCK_MONOTONIC);
    pthread_cond_init(&s->drained, &attributes);
    pthread_condattr_destroy(&attributes);
    pthread_cond_init(&s->lock_changed, NULL);
  }
  s->record = record;
  s->up = current_task != NULL ? current_task->scope : NULL;
  s->children = 0;
  s->cancelled = s->latched = s->delivered = 0;
  s->failure = 0;
  /* A settled record keeps its timed-out answer until the next deadline is armed. */
  s->fired = (record[1] & RECORD_TIMED_OUT) != 0;
  s->deadline_armed = 0;
  s->deadline = 0;
  atomic_store_explicit(&s->lock_word, 0, memory_order_relaxed);
  atomic_store_explicit(&s->lock_waiters, 0, memory_order_relaxed);
  s->next_free = NULL;
  /* A lock reads the word without the mutex. */
  __atomic_store_n(&record[0], (int64_t)(intptr_t)s, __ATOMIC_RELEASE);
  return s;
}

/* The record's state; made anew when asked to make it and it has none. */
static vorn_scope *scope_of_locked(int64_t *record, int make) {
  if (record == NULL) return NULL;
  vorn_scope *s = (vorn_scope *)(intptr_t)__atomic_load_n(&record[0], __ATOMIC_ACQUIRE);
  if (s == NULL && make) s = scope_make_locked(record);
  return s;
}

static void fire_locked(vorn_scope *s) {
  s->fired = 1;
  s->deadline_armed = 0;
  s->cancelled = 1;
  pthread_cond_broadcast(&s->drained);
}

/* Whether the scope cancels its children now: cancelled, or its deadline has passed. */
static int scope_cancels_locked(vorn_scope *s, int64_t *now) {
  if (s->cancelled) return 1;
  if (!s->deadline_armed) return 0;
  if (*now < 0) *now = now_millis();
  if (*now < s->deadline) return 0;
  fire_locked(s);
  return 1;
}

/* Whether the calling task is cancelled: its instance or channel is closing, or its own scope,
   or any scope above it through the tasks that own them, cancels its children. A stackful
   generator body is cancelled with the task that pulls it. Main is never cancelled. */
static int caller_cancelled_locked(void) {
  int64_t now = -1;
  for (vorn_task *t = current_task; t != NULL; t = t->consumer) {
    if (t->closing) return 1;
    for (vorn_scope *s = t->scope; s != NULL; s = s->up) {
      if (scope_cancels_locked(s, &now)) return 1;
    }
  }
  return 0;
}

/* ---- tasks --------------------------------------------------------------------------------- */

static vorn_task *task_make_locked(size_t storage_bytes) {
  vorn_task *task = free_tasks;
  if (task != NULL) {
    free_tasks = task->next_free;
  } else {
    task = allocate(sizeof *task);
  }
  if (task->storage_bytes < storage_bytes) {
    __vorn_memory_lock();
    __vorn_raw_free(task->words);
    __vorn_memory_unlock();
    task->words = allocate(storage_bytes);
    task->storage_bytes = storage_bytes;
  }
  task->queued.kind = VORN_QUEUED_TASK;
  task->queued.next = NULL;
  task->scope = NULL;
  task->stream = NULL;
  task->consumer = NULL;
  task->closing = 0;
  task->next_free = NULL;
  return task;
}

void __vorn_task_free_locked(vorn_task *task) {
  task->scope = NULL;
  task->stream = NULL;
  task->consumer = NULL;
  task->next_free = free_tasks;
  free_tasks = task;
}

static void task_end_locked(vorn_task *task, int32_t word) {
  vorn_scope *s = task->scope;
  if (word != 0 && !s->latched) {
    /* The first failure is latched and cancels the running siblings; later ones are dropped. */
    s->latched = 1;
    s->delivered = 0;
    s->failure = word;
    s->cancelled = 1;
  }
  if (--s->children == 0) pthread_cond_broadcast(&s->drained);
  __vorn_task_free_locked(task);
}

static void *thread_main(void *argument) {
  vorn_thread *t = argument;
  (void)__vorn_stack_guard_thread_initialize();
  self_thread = t;
  pthread_mutex_lock(&__vorn_task_mutex);
  for (;;) {
    while (t->work == NULL) pthread_cond_wait(&t->wake, &__vorn_task_mutex);
    vorn_task *task = t->work;
    t->work = NULL;
    t->holds_token = 1;
    current_task = task;
    pthread_mutex_unlock(&__vorn_task_mutex);
    int32_t word = __vorn_task_trampoline(task->entry, task->frame, task->words);
    __vorn_result_release_to(0);
    pthread_mutex_lock(&__vorn_task_mutex);
    current_task = NULL;
    /* Idle before the token goes, so that the next queued task can take this thread. */
    t->next_idle = idle_threads;
    idle_threads = t;
    if (task->stream != NULL) {
      if (__vorn_generator_body_ended_locked(task, word, t)) (void)give_token_locked(t);
    } else {
      task_end_locked(task, word);
      (void)give_token_locked(t);
    }
  }
  return NULL;
}

/* Reads word 0 of a packed argument record: the argument count and the gathered count. */
static void argument_counts(const int64_t *record, uint64_t *n, uint64_t *g) {
  uint64_t head = (uint64_t)record[0];
  *n = (head & 0xffffffffu) / 8;
  *g = head >> 32;
  if (*g > *n) *g = *n;
}

static size_t round16(size_t bytes) { return (bytes + 15) & ~(size_t)15; }

vorn_task *__vorn_task_prepare(void *entry, void *frame, const int64_t *arguments, uint64_t n,
                               const int64_t *gathered, uint64_t g) {
  /* The words first, then each gathered snapshot at a 16-byte boundary. */
  size_t bytes = round16((size_t)n * 8);
  for (uint64_t j = 0; j < g; ++j) {
    int64_t position = gathered[2 * j];
    int64_t size = gathered[2 * j + 1];
    if (position < 0 || (uint64_t)position >= n || size < 0) continue;
    bytes += round16((size_t)size);
  }
  if (bytes == 0) bytes = 16;
  pthread_mutex_lock(&__vorn_task_mutex);
  (void)self_locked();
  vorn_task *task = task_make_locked(bytes);
  pthread_mutex_unlock(&__vorn_task_mutex);

  int64_t *words = task->words;
  if (n > 0) memcpy(words, arguments, (size_t)n * 8);
  unsigned char *copies = (unsigned char *)words + round16((size_t)n * 8);
  for (uint64_t j = 0; j < g; ++j) {
    int64_t position = gathered[2 * j];
    int64_t size = gathered[2 * j + 1];
    if (position < 0 || (uint64_t)position >= n || size < 0) continue;
    const void *snapshot = (const void *)(intptr_t)arguments[position];
    if (size > 0 && snapshot != NULL) memcpy(copies, snapshot, (size_t)size);
    words[position] = (int64_t)(intptr_t)copies;
    copies += round16((size_t)size);
  }
  task->entry = entry;
  task->frame = frame;
  return task;
}

void __vorn_task_spawn(void *entry, const int64_t *record, int64_t *scope, void *frame) {
  uint64_t n, g;
  argument_counts(record, &n, &g);
  vorn_task *task = __vorn_task_prepare(entry, frame, record + 1, n, record + 1 + n, g);
  pthread_mutex_lock(&__vorn_task_mutex);
  vorn_scope *s = scope_of_locked(scope, 1);
  task->scope = s;
  ++s->children;
  enqueue_locked(&task->queued);
  grant_locked();
  pthread_mutex_unlock(&__vorn_task_mutex);
}

/* ---- suspension points --------------------------------------------------------------------- */

static void hand_over_locked(void) {
  vorn_thread *t = self_locked();
  if (queue_head == NULL || !t->holds_token) return;
  (void)give_token_locked(t);
  take_token_locked(t);
}

void __vorn_task_yield(void) {
  pthread_mutex_lock(&__vorn_task_mutex);
  hand_over_locked();
  pthread_mutex_unlock(&__vorn_task_mutex);
}

void __vorn_task_safepoint(void) {
  /* Inside a mark the token stays: a sibling would enter its own mark over the same cells. */
  if (mark_depth > 0) return;
  if (atomic_load_explicit(&queue_length, memory_order_relaxed) == 0) return;
  __vorn_task_yield();
}

/* Whether the parked call gave a token back, which it then takes again. */
static VORN_THREAD_LOCAL int parked_token;

void __vorn_task_park_enter(void) {
  pthread_mutex_lock(&__vorn_task_mutex);
  parked_token = give_token_locked(self_locked());
  pthread_mutex_unlock(&__vorn_task_mutex);
}

void __vorn_task_park_leave(void) {
  int error = errno;
  if (parked_token) {
    pthread_mutex_lock(&__vorn_task_mutex);
    take_token_locked(self_locked());
    pthread_mutex_unlock(&__vorn_task_mutex);
    parked_token = 0;
  }
  errno = error;
}

/* ---- scope calls --------------------------------------------------------------------------- */

void __vorn_task_scope_set_owner(int64_t *record) {
  pthread_mutex_lock(&__vorn_task_mutex);
  (void)self_locked();
  (void)scope_of_locked(record, 1);
  pthread_mutex_unlock(&__vorn_task_mutex);
}

void __vorn_task_own_scope(int64_t *record) {
  pthread_mutex_lock(&__vorn_task_mutex);
  vorn_scope *s = scope_of_locked(record, 1);
  s->up = current_task != NULL ? current_task->scope : NULL;
  pthread_mutex_unlock(&__vorn_task_mutex);
}

/* Waits until the scope's children have ended, its token given back meanwhile. A deadline that
   passes while it waits fires: the children are cancelled and the wait goes on. */
static void drain_locked(vorn_scope *s) {
  if (s->children == 0) return;
  vorn_thread *t = self_locked();
  int held = give_token_locked(t);
  while (s->children > 0) {
    if (s->deadline_armed) {
      int64_t deadline = s->deadline;
      if (now_millis() >= deadline) {
        fire_locked(s);
        continue;
      }
      struct timespec until = {(time_t)(deadline / 1000), (long)(deadline % 1000) * 1000000};
      (void)pthread_cond_timedwait(&s->drained, &__vorn_task_mutex, &until);
    } else {
      pthread_cond_wait(&s->drained, &__vorn_task_mutex);
    }
  }
  if (held) take_token_locked(t);
}

void __vorn_task_scope_drain(int64_t *record) {
  pthread_mutex_lock(&__vorn_task_mutex);
  vorn_scope *s = scope_of_locked(record, 0);
  if (s != NULL) drain_locked(s);
  pthread_mutex_unlock(&__vorn_task_mutex);
}

void __vorn_task_scope_cancel(int64_t *record) {
  pthread_mutex_lock(&__vorn_task_mutex);
  vorn_scope *s = scope_of_locked(record, 0);
  if (s != NULL) s->cancelled = 1;
  pthread_mutex_unlock(&__vorn_task_mutex);
}

void __vorn_task_scope_settle(int64_t *record) {
  pthread_mutex_lock(&__vorn_task_mutex);
  vorn_scope *s = scope_of_locked(record, 0);
  if (s != NULL) {
    /* Its children reference the state: a settlement never comes before they end. */
    drain_locked(s);
    record[1] = s->fired ? RECORD_TIMED_OUT : 0;
    record[2] = s->latched ? (RECORD_WORD_KEPT | (int64_t)(uint32_t)s->failure) : 0;
    __atomic_store_n(&record[0], 0, __ATOMIC_RELEASE);
    s->record = NULL;
    s->next_free = free_scopes;
    free_scopes = s;
  }
  pthread_mutex_unlock(&__vorn_task_mutex);
}

int32_t __vorn_task_scope_take(int64_t *record) {
  int32_t event = 0;
  pthread_mutex_lock(&__vorn_task_mutex);
  if (caller_cancelled_locked()) {
    event = 1;
  } else {
    vorn_scope *s = scope_of_locked(record, 0);
    if (s != NULL && s->latched && !s->delivered) {
      s->delivered = 1;
      event = 2;
    }
  }
  pthread_mutex_unlock(&__vorn_task_mutex);
  return event;
}

int32_t __vorn_task_scope_take_error(int64_t *record) {
  int32_t word = 0;
  pthread_mutex_lock(&__vorn_task_mutex);
  vorn_scope *s = scope_of_locked(record, 0);
  if (s != NULL) {
    if (s->latched) word = s->failure;
    s->latched = 0;
    s->failure = 0;
  } else if (record != NULL && (record[2] & RECORD_WORD_KEPT) != 0) {
    word = (int32_t)(uint32_t)record[2];
    record[2] = 0;
  }
  pthread_mutex_unlock(&__vorn_task_mutex);
  return word;
}

bool __vorn_task_cancelled(void) {
  pthread_mutex_lock(&__vorn_task_mutex);
  int cancelled = caller_cancelled_locked();
  pthread_mutex_unlock(&__vorn_task_mutex);
  return cancelled != 0;
}

void __vorn_task_scope_deadline(int64_t *record, int64_t budget) {
  pthread_mutex_lock(&__vorn_task_mutex);
  vorn_scope *s = scope_of_locked(record, 1);
  record[1] = 0;
  s->fired = 0;
  if (budget <= 0) {
    fire_locked(s);
  } else {
    int64_t now = now_millis();
    s->deadline = budget > INT64_MAX - now ? INT64_MAX : now + budget;
    s->deadline_armed = 1;
  }
  pthread_mutex_unlock(&__vorn_task_mutex);
}

bool __vorn_task_scope_timed_out(int64_t *record) {
  int fired = 0;
  pthread_mutex_lock(&__vorn_task_mutex);
  vorn_scope *s = scope_of_locked(record, 0);
  if (s != NULL) {
    int64_t now = -1;
    (void)scope_cancels_locked(s, &now);
    fired = s->fired;
  } else if (record != NULL) {
    fired = (record[1] & RECORD_TIMED_OUT) != 0;
  }
  pthread_mutex_unlock(&__vorn_task_mutex);
  return fired != 0;
}

/* ---- scope locks --------------------------------------------------------------------------- */

#if defined(VORN_MULTICORE)
enum { reason_unknown = 0 };

static _Noreturn void fail_with(int32_t reason, const char *message) {
  __vorn_runtime_failure_report_message(reason, -1, NULL, message);
}

/* The lock of depth-0 owners outside a program's main unit: the whole process. */
static vorn_scope process_scope = {.drained = PTHREAD_COND_INITIALIZER, .lock_changed = PTHREAD_COND_INITIALIZER};

#define LOCK_WRITER (UINT64_C(1) << 62)

/* The locks the thread holds, by record, each with how often it took it. */
typedef struct {
  const int64_t *record;
  vorn_scope *scope;
  int write;
  int64_t count;
} held_lock;

enum { held_lock_limit = 64, lock_spin_rounds = 64 };
static VORN_THREAD_LOCAL held_lock held_locks[held_lock_limit];
static VORN_THREAD_LOCAL int held_lock_count;

static held_lock *held_of(const int64_t *record) {
  for (int i = held_lock_count - 1; i >= 0; --i) {
    if (held_locks[i].record == record) return &held_locks[i];
  }
  return NULL;
}

static void spin_pause(void) {
#if defined(__x86_64__)
  __builtin_ia32_pause();
#elif defined(__aarch64__)
  __asm__ __volatile__("yield");
#endif
}

/* Sequentially consistent: a waiter's look after counting itself must see a release whose
   releaser saw no waiter. */
static int lock_free(vorn_scope *s, int write) {
  uint64_t word = atomic_load_explicit(&s->lock_word, memory_order_seq_cst);
  return write ? word == 0 : (word & LOCK_WRITER) == 0;
}

static int lock_try(vorn_scope *s, int write) {
  uint64_t word = atomic_load_explicit(&s->lock_word, memory_order_relaxed);
  for (;;) {
    if (write ? word != 0 : (word & LOCK_WRITER) != 0) return 0;
    uint64_t next = write ? LOCK_WRITER : word + 1;
    if (atomic_compare_exchange_weak_explicit(&s->lock_word, &word, next, memory_order_seq_cst,
                                              memory_order_relaxed)) {
      return 1;
    }
  }
}

/* The slow road: the token goes back while the thread sleeps until the lock is free, and the
   lock is taken only once the token is held again. A thread that took the lock first and then
   queued for a token would hold the lock through the whole queue: every token holder would spin
   on it, give its token back and start another queued task on another thread, and all of them
   would wait on that one tokenless holder. A releaser that sees no waiter wakes nobody, so the
   waiter counts itself before it looks once more. */
static void lock_wait(vorn_scope *s, int write) {
  pthread_mutex_lock(&__vorn_task_mutex);
  vorn_thread *t = self_locked();
  int held = t->holds_token;
  for (;;) {
    atomic_fetch_add_explicit(&s->lock_waiters, 1, memory_order_seq_cst);
    int taken = lock_try(s, write);
    if (!taken) {
      (void)give_token_locked(t);
      while (!lock_free(s, write)) pthread_cond_wait(&s->lock_changed, &__vorn_task_mutex);
    }
    atomic_fetch_sub_explicit(&s->lock_waiters, 1, memory_order_relaxed);
    if (taken) break;
    if (held) take_token_locked(t);
    if (lock_try(s, write)) break;
  }
  pthread_mutex_unlock(&__vorn_task_mutex);
}
#endif

void __vorn_task_scope_lock_acquire(int64_t *record, int64_t write) {
#if defined(VORN_MULTICORE)
  held_lock *h = held_of(record);
  if (h != NULL) {
    if (!h->write && write) fail_with(reason_unknown, "scope lock upgrade from read to write");
    ++h->count;
    ++mark_depth;
    return;
  }
  if (held_lock_count == held_lock_limit) fail_with(reason_unknown, "scope locks nested too deeply");
  vorn_scope *s = &process_scope;
  if (record != NULL) {
    s = (vorn_scope *)(intptr_t)__atomic_load_n(&record[0], __ATOMIC_ACQUIRE);
    if (s == NULL) {
      pthread_mutex_lock(&__vorn_task_mutex);
      (void)self_locked();
      s = scope_of_locked(record, 1);
      pthread_mutex_unlock(&__vorn_task_mutex);
    }
  }
  /* Marked statements are short: a few rounds with the token usually find the lock free, where
     giving the token back would start another thread for every waiter. */
  int taken = lock_try(s, write != 0);
  for (int round = 0; !taken && round < lock_spin_rounds; ++round) {
    for (int i = 0; i < 64 && !lock_free(s, write != 0); ++i) spin_pause();
    if (!lock_free(s, write != 0)) sched_yield();
    taken = lock_try(s, write != 0);
  }
  if (!taken) lock_wait(s, write != 0);
  held_locks[held_lock_count++] = (held_lock){record, s, write != 0, 1};
#else
  (void)record;
  (void)write;
#endif
  ++mark_depth;
}

void __vorn_task_scope_lock_release(int64_t *record) {
#if defined(VORN_MULTICORE)
  held_lock *h = held_of(record);
  if (h == NULL) return;
  if (mark_depth > 0) --mark_depth;
  if (--h->count > 0) return;
  vorn_scope *s = h->scope;
  int write = h->write;
  *h = held_locks[--held_lock_count];
  if (write) {
    atomic_fetch_and_explicit(&s->lock_word, ~LOCK_WRITER, memory_order_seq_cst);
  } else {
    atomic_fetch_sub_explicit(&s->lock_word, 1, memory_order_seq_cst);
  }
  if (atomic_load_explicit(&s->lock_waiters, memory_order_seq_cst) > 0) {
    pthread_mutex_lock(&__vorn_task_mutex);
    pthread_cond_broadcast(&s->lock_changed);
    pthread_mutex_unlock(&__vorn_task_mutex);
  }
#else
  (void)record;
  if (mark_depth > 0) --mark_depth;
#endif
}

/* ---- configuration ------------------------------------------------------------------------- */

void __vorn_task_carriers_configure(int64_t count) {
  if (count == 0) {
    long online = sysconf(_SC_NPROCESSORS_ONLN);
    count = online > 0 ? online : 1;
  }
  __vorn_task_carrier_count = count < 1 ? 1 : count;
}
