/* What the task runtime shares with the generator and channel runtime: the records of queued
   tasks and pooled threads, the runtime's mutex and the token hand-over. Nothing here is part of
   the interface generated code calls; every function is hidden. Functions marked "locked" expect
   the caller to hold the task mutex. */
#ifndef VORN_FLOOR_TASKS_H
#define VORN_FLOOR_TASKS_H

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

#include "floor/memory.h"

enum { VORN_QUEUED_THREAD = 1, VORN_QUEUED_TASK = 2 };

/* What waits in the token queue: a thread that gave its token back, or a task not started yet. */
typedef struct vorn_queued {
  int kind;
  struct vorn_queued *next;
} vorn_queued;

struct vorn_scope;
struct vorn_stream;

typedef struct vorn_task {
  vorn_queued queued; /* first: the queue holds its address */
  void *entry;
  void *frame;
  int64_t *words;     /* the copied argument words, then the copied snapshots */
  size_t storage_bytes;
  struct vorn_scope *scope; /* the scope it was spawned into; none for a generator body */
  /* The instance whose body this is, or none for a scheduled task. */
  struct vorn_stream *stream;
  /* A stackful body runs for the task that pulled it last: that task's cancellation is its own. */
  struct vorn_task *consumer;
  int closing;        /* its instance or channel is being closed: it counts as cancelled */
  struct vorn_task *next_free;
} vorn_task;

typedef struct vorn_thread {
  vorn_queued queued;
  pthread_cond_t wake;
  int granted;         /* a token was handed to it while it waited */
  int holds_token;
  vorn_task *work;     /* the task handed to it while it stood idle */
  struct vorn_thread *next_idle;
} vorn_thread;

VORN_HIDDEN extern pthread_mutex_t __vorn_task_mutex;

/* Bookkeeping memory; an allocation failure stops the program. */
VORN_HIDDEN void *__vorn_task_allocate(size_t bytes);

/* The calling thread's record (main's made on first use). Locked. */
VORN_HIDDEN vorn_thread *__vorn_task_self_locked(void);
/* The task or generator body the calling thread runs; none on main. */
VORN_HIDDEN vorn_task *__vorn_task_current(void);

/* A task record for the entry with copies of the n argument words and of the g snapshots their
   (position, size) pairs name. Takes the mutex itself. */
VORN_HIDDEN vorn_task *__vorn_task_prepare(void *entry, void *frame, const int64_t *arguments, uint64_t n,
                                           const int64_t *gathered, uint64_t g);
VORN_HIDDEN void __vorn_task_free_locked(vorn_task *task);

/* Runs a task that already holds a token on an idle pooled thread or on a new one. Locked. */
VORN_HIDDEN void __vorn_task_start_locked(vorn_task *task);
/* Queues a task for a token, first come first served. Locked. */
VORN_HIDDEN void __vorn_task_queue_locked(vorn_task *task);
/* Takes a task that has not started out of the queue; answers whether it was there. Locked. */
VORN_HIDDEN int __vorn_task_unqueue_locked(vorn_task *task);

/* Gives the thread's token back (answers whether it held one), and waits for one. Locked. */
VORN_HIDDEN int __vorn_task_give_token_locked(vorn_thread *t);
VORN_HIDDEN void __vorn_task_take_token_locked(vorn_thread *t);

/* A generator body has returned on thread t with its failure word. Answers whether the thread
   gives its token back to the queue; otherwise the token passed on with control. Locked. */
VORN_HIDDEN int __vorn_generator_body_ended_locked(vorn_task *task, int32_t word, vorn_thread *t);

#endif
