/* The generator and channel runtime: instances of stackful generators, channels fed by producer
   tasks, and select rounds, on the carriers, work queue and entry trampoline of the task runtime.

   A handle, an instance's or a channel's, is the address of the runtime's own stream record,
   whose kind tells the two apart; nothing beside a handle is ever read.

   An instance copies its argument words at the open and starts nothing. The first pull runs the
   body on a pooled thread, and from then on consumer and body alternate strictly: the puller
   hands its carrier token on with control and sleeps until the body emits or returns, and an
   emit hands the token back the same way. So a stackful body never runs beside its consumer,
   whatever the number of carriers. A close of a suspended instance resumes it in closing state:
   the delivery after its emit answers "cancelled", the body leaves through its cancelling exit,
   and the close waits for it to end.

   A channel takes an instance over and runs it as a producer task, queued for a carrier like a
   scheduled task; further producers may join it. Its elements wait in a ring; a buffer of 0 or
   less is a hand-over, where an emit waits until a consumer took its element. Every thread that
   pulls from a channel has a slot of its own, so consumers on different carriers never overwrite
   each other's element. A wait on a channel gives the token back while it sleeps.

   Everything lives under the task runtime's mutex, and every record goes onto a free list for
   reuse, since the fixed arena gives nothing back. */
#define _GNU_SOURCE
#include <pthread.h>
#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include "floor/memory.h"
#include "floor/tasks.h"
#include "vorn_runtime.h"

enum { stream_instance = 1, stream_channel = 2 };

struct vorn_channel;

/* A consumer thread's element slot of a channel. */
typedef struct vorn_channel_slot {
  vorn_thread *thread;
  unsigned char *bytes;
  size_t capacity;
  struct vorn_channel_slot *next;
} vorn_channel_slot;

typedef struct vorn_stream {
  /* Kept across reuse: the storage of the element slot of an instance or of the ring of a
     channel, and the condition variable, which is made once and never copied. */
  unsigned char *bytes;
  size_t capacity;
  pthread_cond_t changed;       /* an element came or went, a producer ended, or a close began */

  /* Cleared for each use, from here on. */
  int kind;
  size_t element_bytes;
  struct vorn_stream *next_free;

  /* An instance. */
  vorn_task *task;
  vorn_thread *body_thread;     /* the thread its body runs on, once started */
  vorn_thread *consumer_thread; /* the thread waiting for it to emit or end */
  int started, done, closing;
  int body_turn;                /* control is with the body */
  int has_element;
  int32_t failure;
  struct vorn_stream *channel;  /* the channel it produces into, if taken over */
  int fail_flag;
  struct vorn_stream *next_producer;

  /* A channel. */
  struct vorn_stream *producers;
  int64_t producers_live;       /* queued or running, not ended */
  int64_t ring_length;          /* elements the ring holds */
  int64_t head, count;
  int handover;
  uint64_t put_serial, taken_serial;
  int32_t channel_failure;
  int64_t waiters;
  vorn_channel_slot *slots;
} vorn_stream;

static vorn_stream *free_streams;
static vorn_channel_slot *free_slots;
static int64_t live_streams;

/* ---- records -------------------------------------------------------------------------------- */

/* Storage of at least the given bytes, zeroed; reused when the old storage is large enough. */
static unsigned char *storage_locked(unsigned char *old, size_t *capacity, size_t bytes) {
  if (bytes == 0) bytes = 16;
  if (old != NULL && *capacity >= bytes) {
    memset(old, 0, bytes);
    return old;
  }
  if (old != NULL) {
    __vorn_memory_lock();
    __vorn_raw_free(old);
    __vorn_memory_unlock();
  }
  *capacity = bytes;
  return __vorn_task_allocate(bytes);
}

static vorn_stream *stream_make_locked(int kind) {
  vorn_stream *s = free_streams;
  if (s != NULL) {
    free_streams = s->next_free;
  } else {
    s = __vorn_task_allocate(sizeof *s);
    pthread_cond_init(&s->changed, NULL);
  }
  memset(&s->kind, 0, sizeof *s - offsetof(vorn_stream, kind));
  s->kind = kind;
  ++live_streams;
  return s;
}

static void stream_free_locked(vorn_stream *s) {
  s->kind = 0;
  s->next_free = free_streams;
  free_streams = s;
  --live_streams;
}

static vorn_stream *instance_of(void *handle) {
  vorn_stream *s = handle;
  return s != NULL && s->kind == stream_instance ? s : NULL;
}

static vorn_stream *channel_of(void *handle) {
  vorn_stream *s = handle;
  return s != NULL && s->kind == stream_channel ? s : NULL;
}

int64_t __vorn_generator_live_count(void) {
  pthread_mutex_lock(&__vorn_task_mutex);
  int64_t count = live_streams;
  pthread_mutex_unlock(&__vorn_task_mutex);
  return count;
}

/* ---- instances ------------------------------------------------------------------------------ */

void *__vorn_generator_open(void *entry, const int64_t *words, void *frame) {
  uint64_t head = (uint64_t)words[0];
  uint64_t n = (head & 0xffffffffu) / 8;
  uint64_t g = head >> 32;
  if (g > n) g = n;
  int64_t element = words[1] > 0 ? words[1] : 0;
  vorn_task *task = __vorn_task_prepare(entry, frame, words + 2, n, words + 2 + n, g);
  pthread_mutex_lock(&__vorn_task_mutex);
  vorn_stream *s = stream_make_locked(stream_instance);
  s->element_bytes = (size_t)element;
  s->bytes = storage_locked(s->bytes, &s->capacity, (size_t)element);
  s->task = task;
  task->stream = s;
  pthread_mutex_unlock(&__vorn_task_mutex);
  return s;
}

/* Hands control and the caller's token to the body, and waits until the body gives them back by
   an emit or its end. */
static void run_body_locked(vorn_stream *s) {
  vorn_thread *self = __vorn_task_self_locked();
  int held = self->holds_token;
  self->holds_token = 0;
  s->consumer_thread = self;
  s->task->consumer = __vorn_task_current();
  s->body_turn = 1;
  if (!s->started) {
    s->started = 1;
    __vorn_task_start_locked(s->task);
  } else {
    s->body_thread->holds_token = held;
    pthread_cond_signal(&s->body_thread->wake);
  }
  while (s->body_turn) pthread_cond_wait(&self->wake, &__vorn_task_mutex);
  self->holds_token = held;
}

static int instance_pull_locked(vorn_stream *s) {
  if (s->done || s->closing) return 0;
  s->has_element = 0;
  run_body_locked(s);
  return s->has_element;
}

/* The calling thread's slot of a channel, made on its first use. */
static vorn_channel_slot *channel_slot_locked(vorn_stream *c) {
  vorn_thread *self = __vorn_task_self_locked();
  for (vorn_channel_slot *slot = c->slots; slot != NULL; slot = slot->next) {
    if (slot->thread == self) return slot;
  }
  vorn_channel_slot *slot = free_slots;
  if (slot != NULL) {
    free_slots = slot->next;
  } else {
    slot = __vorn_task_allocate(sizeof *slot);
  }
  slot->thread = self;
  slot->bytes = storage_locked(slot->bytes, &slot->capacity, c->element_bytes);
  slot->next = c->slots;
  c->slots = slot;
  return slot;
}

/* Sleeps until something changes on the channel, the token given back meanwhile and taken again
   once the condition holds, which the caller then checks again. */
static void channel_wait_locked(vorn_stream *c, int (*ready)(vorn_stream *, vorn_stream *), vorn_stream *producer) {
  vorn_thread *self = __vorn_task_self_locked();
  int held = __vorn_task_give_token_locked(self);
  ++c->waiters;
  while (!ready(c, producer)) pthread_cond_wait(&c->changed, &__vorn_task_mutex);
  --c->waiters;
  if (held) __vorn_task_take_token_locked(self);
}

static void channel_changed_locked(vorn_stream *c) {
  if (c->waiters > 0) pthread_cond_broadcast(&c->changed);
}

static int element_or_end(vorn_stream *c, vorn_stream *unused) {
  (void)unused;
  return c->count > 0 || c->producers_live == 0;
}

/* Moves the oldest element into the caller's slot when one waits. */
static int channel_take_locked(vorn_stream *c) {
  if (c->count == 0) return 0;
  vorn_channel_slot *slot = channel_slot_locked(c);
  memcpy(slot->bytes, c->bytes + (size_t)c->head * c->element_bytes, c->element_bytes);
  c->head = (c->head + 1) % c->ring_length;
  --c->count;
  ++c->taken_serial;
  channel_changed_locked(c);
  return 1;
}

static int channel_pull_locked(vorn_stream *c) {
  for (;;) {
    if (channel_take_locked(c)) return 1;
    if (c->producers_live == 0) return 0;
    channel_wait_locked(c, element_or_end, NULL);
  }
}

int64_t __vorn_generator_pull(void *handle) {
  int64_t answer = 0;
  pthread_mutex_lock(&__vorn_task_mutex);
  vorn_stream *s = handle;
  if (instance_of(s) != NULL && s->channel == NULL) {
    answer = instance_pull_locked(s);
  } else if (channel_of(s) != NULL) {
    answer = channel_pull_locked(s);
  }
  pthread_mutex_unlock(&__vorn_task_mutex);
  return answer;
}

void *__vorn_generator_slot(void *handle) {
  void *slot = NULL;
  pthread_mutex_lock(&__vorn_task_mutex);
  if (instance_of(handle) != NULL) {
    slot = ((vorn_stream *)handle)->bytes;
  } else if (channel_of(handle) != NULL) {
    slot = channel_slot_locked(handle)->bytes;
  }
  pthread_mutex_unlock(&__vorn_task_mutex);
  return slot;
}

void *__vorn_generator_current_slot(void) {
  vorn_task *task = __vorn_task_current();
  return task != NULL && task->stream != NULL ? task->stream->bytes : NULL;
}

static int room_or_closing(vorn_stream *c, vorn_stream *producer) {
  return c->count < c->ring_length || c->closing || producer->closing;
}

/* A producer's emit: the element goes into the ring, waiting for room; a hand-over waits until
   a consumer took it. A closing channel takes nothing more. */
static void channel_emit_locked(vorn_stream *p) {
  vorn_stream *c = p->channel;
  while (!room_or_closing(c, p)) channel_wait_locked(c, room_or_closing, p);
  if (c->closing || p->closing) return;
  int64_t at = (c->head + c->count) % c->ring_length;
  memcpy(c->bytes + (size_t)at * c->element_bytes, p->bytes, c->element_bytes);
  ++c->count;
  uint64_t serial = ++c->put_serial;
  channel_changed_locked(c);
  if (!c->handover) return;
  /* Elements are taken in the order they were put: this one is gone once as many were taken. */
  while (c->taken_serial < serial && !c->closing && !p->closing) {
    vorn_thread *self = __vorn_task_self_locked();
    int held = __vorn_task_give_token_locked(self);
    ++c->waiters;
    while (c->taken_serial < serial && !c->closing && !p->closing) {
      pthread_cond_wait(&c->changed, &__vorn_task_mutex);
    }
    --c->waiters;
    if (held) __vorn_task_take_token_locked(self);
  }
}

void __vorn_generator_emit(void) {
  vorn_task *task = __vorn_task_current();
  if (task == NULL || task->stream == NULL) return;
  vorn_stream *s = task->stream;
  pthread_mutex_lock(&__vorn_task_mutex);
  if (s->channel != NULL) {
    channel_emit_locked(s);
  } else if (!s->closing) {
    /* Control and the token go back to the consumer until the next pull or the close. */
    vorn_thread *self = __vorn_task_self_locked();
    s->body_thread = self;
    s->has_element = 1;
    s->body_turn = 0;
    self->holds_token = 0;
    pthread_cond_signal(&s->consumer_thread->wake);
    while (!s->body_turn) pthread_cond_wait(&self->wake, &__vorn_task_mutex);
    self->holds_token = 1;
  }
  pthread_mutex_unlock(&__vorn_task_mutex);
}

int __vorn_generator_body_ended_locked(vorn_task *task, int32_t word, vorn_thread *t) {
  vorn_stream *s = task->stream;
  s->done = 1;
  s->failure = word;
  vorn_stream *c = s->channel;
  if (c != NULL) {
    if (s->fail_flag && word != 0 && c->channel_failure == 0) c->channel_failure = word;
    --c->producers_live;
    channel_changed_locked(c);
    return 1;
  }
  s->has_element = 0;
  s->body_turn = 0;
  t->holds_token = 0;
  pthread_cond_signal(&s->consumer_thread->wake);
  return 0;
}

int32_t __vorn_generator_channel(void *handle) {
  int32_t word = 0;
  pthread_mutex_lock(&__vorn_task_mutex);
  if (instance_of(handle) != NULL) {
    vorn_stream *s = handle;
    word = s->done ? s->failure : 0;
  } else if (channel_of(handle) != NULL) {
    word = ((vorn_stream *)handle)->channel_failure;
  }
  pthread_mutex_unlock(&__vorn_task_mutex);
  return word;
}

static void instance_free_locked(vorn_stream *s) {
  if (s->task != NULL) __vorn_task_free_locked(s->task);
  s->task = NULL;
  stream_free_locked(s);
}

static int producers_ended(vorn_stream *c, vorn_stream *unused) {
  (void)unused;
  return c->producers_live == 0;
}

static void channel_close_locked(vorn_stream *c) {
  c->closing = 1;
  for (vorn_stream *p = c->producers; p != NULL; p = p->next_producer) {
    p->closing = 1;
    p->task->closing = 1;
    /* One that never started is dropped from the queue instead of run. */
    if (!p->done && __vorn_task_unqueue_locked(p->task)) {
      p->done = 1;
      --c->producers_live;
    }
  }
  if (c->waiters > 0) pthread_cond_broadcast(&c->changed);
  if (c->producers_live > 0) channel_wait_locked(c, producers_ended, NULL);
  while (c->producers != NULL) {
    vorn_stream *p = c->producers;
    c->producers = p->next_producer;
    instance_free_locked(p);
  }
  while (c->slots != NULL) {
    vorn_channel_slot *slot = c->slots;
    c->slots = slot->next;
    slot->next = free_slots;
    free_slots = slot;
  }
  stream_free_locked(c);
}

void __vorn_generator_close(void *handle) {
  if (handle == NULL) return;
  pthread_mutex_lock(&__vorn_task_mutex);
  vorn_stream *s = handle;
  if (instance_of(s) != NULL && s->channel == NULL) {
    if (s->started && !s->done) {
      s->closing = 1;
      s->task->closing = 1;
      run_body_locked(s);
      /* Emits of the leaving body return at once: it goes on until it ends. */
    }
    instance_free_locked(s);
  } else if (channel_of(s) != NULL) {
    channel_close_locked(s);
  }
  pthread_mutex_unlock(&__vorn_task_mutex);
}

/* ---- channels ------------------------------------------------------------------------------- */

/* Takes the instance over as a producer of the channel and queues its body for a carrier. An
   instance that already started, or a handle that is none, is left as it is. */
static void attach_locked(vorn_stream *c, vorn_stream *p, int64_t fail_flag) {
  if (instance_of(p) == NULL || p->started || p->channel != NULL) return;
  p->channel = c;
  p->fail_flag = fail_flag != 0;
  p->started = 1;
  p->next_producer = c->producers;
  c->producers = p;
  ++c->producers_live;
  __vorn_task_queue_locked(p->task);
}

void *__vorn_channel_start(void *instance, int64_t buffer, int64_t element_bytes, int64_t fail_flag) {
  pthread_mutex_lock(&__vorn_task_mutex);
  vorn_stream *c = stream_make_locked(stream_channel);
  c->handover = buffer <= 0;
  c->ring_length = buffer <= 0 ? 1 : buffer;
  c->element_bytes = element_bytes > 0 ? (size_t)element_bytes : 0;
  size_t bytes = (size_t)c->ring_length * c->element_bytes;
  if (c->element_bytes != 0 && bytes / c->element_bytes != (size_t)c->ring_length) {
    __vorn_runtime_failure_report(VORN_FAILURE_ALLOCATION, -1, NULL);
  }
  c->bytes = storage_locked(c->bytes, &c->capacity, bytes);
  attach_locked(c, instance_of(instance), fail_flag);
  pthread_mutex_unlock(&__vorn_task_mutex);
  return c;
}

void __vorn_channel_attach(void *channel, void *instance, int64_t fail_flag) {
  pthread_mutex_lock(&__vorn_task_mutex);
  vorn_stream *c = channel_of(channel);
  vorn_stream *p = instance_of(instance);
  if (c != NULL && !c->closing) {
    attach_locked(c, p, fail_flag);
  } else if (p != NULL && !p->started) {
    /* Nothing takes its elements: it never runs. */
    instance_free_locked(p);
  }
  pthread_mutex_unlock(&__vorn_task_mutex);
}

/* ---- select rounds -------------------------------------------------------------------------- */

int64_t __vorn_select_round(const int64_t *words) {
  int64_t count = words[0];
  int64_t answer = -1;
  pthread_mutex_lock(&__vorn_task_mutex);
  for (int64_t j = 0; j < count; ++j) {
    vorn_stream *s = (vorn_stream *)(intptr_t)words[1 + j];
    if (channel_of(s) != NULL) {
      if (channel_take_locked(s)) {
        answer = j;
        break;
      }
      if (s->producers_live > 0) answer = -2;
    } else if (instance_of(s) != NULL && s->channel == NULL) {
      if (instance_pull_locked(s)) {
        answer = j;
        break;
      }
    }
  }
  pthread_mutex_unlock(&__vorn_task_mutex);
  return answer;
}
