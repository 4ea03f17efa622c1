/* Stack overflow as a run-time failure. A frame chain deeper than a thread's stack runs into the
   guard region just below it; the fault that follows is reported as "stack_overflow" and ends the
   program with the failure exit status, instead of killing it with SIGSEGV. The fault is handled
   on an alternate signal stack of the thread's own, since its own stack is the one that is full.
   Any other fault keeps the action it had before, so a real crash still ends as one. */
#define _GNU_SOURCE
#include <pthread.h>
#include <signal.h>
#include <stdint.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include "vorn_runtime.h"

/* How far below the lowest address a stack may reach a fault still counts as running into it: at
   least the kernel's gap below a growing main stack, and a frame that did not fit touches that
   first. A thread's own guard pages widen it when they are larger. */
enum { minimum_guard_span = 1 << 20 };
enum { alternate_stack_bytes = 64 * 1024 };

/* The calling thread's guard region, [low, high); both 0 while the thread has none. Read by the
   fault handler, so the thread-local storage must be there without a lookup that could allocate. */
static _Thread_local uintptr_t guard_low __attribute__((tls_model("initial-exec")));
static _Thread_local uintptr_t guard_high __attribute__((tls_model("initial-exec")));

static struct sigaction previous_segv, previous_bus;
static pthread_key_t alternate_stack_key;
static pthread_once_t alternate_stack_key_once = PTHREAD_ONCE_INIT;

/* A thread's alternate stack outlives every signal it handles and goes when the thread ends. */
static void release_alternate_stack(void *stack) {
  stack_t off;
  memset(&off, 0, sizeof off);
  off.ss_flags = SS_DISABLE;
  (void)sigaltstack(&off, NULL);
  (void)munmap(stack, alternate_stack_bytes);
}

static void make_alternate_stack_key(void) { (void)pthread_key_create(&alternate_stack_key, release_alternate_stack); }

static void on_fault(int signal, siginfo_t *info, void *context) {
  (void)context;
  uintptr_t address = (uintptr_t)info->si_addr;
  if (info->si_code > 0 && address >= guard_low && address < guard_high) {
    /* The fault has no site: the frame that did not fit has no source position to name. */
    __vorn_runtime_failure_report(VORN_FAILURE_STACK_OVERFLOW, -1, NULL);
  }
  /* Not ours: the earlier action takes the fault again when the faulting instruction repeats, or
     at once for a signal that something sent. */
  (void)sigaction(signal, signal == SIGBUS ? &previous_bus : &previous_segv, NULL);
  if (info->si_code <= 0) (void)raise(signal);
}

int __vorn_stack_guard_thread_initialize(void) {
  pthread_attr_t attributes;
  if (pthread_getattr_np(pthread_self(), &attributes) != 0) return 0;
  void *base = NULL;
  size_t size = 0, guard = 0;
  int found = pthread_attr_getstack(&attributes, &base, &size) == 0;
  if (pthread_attr_getguardsize(&attributes, &guard) != 0) guard = 0;
  (void)pthread_attr_destroy(&attributes);
  if (!found || base == NULL) return 0;

  if (pthread_once(&alternate_stack_key_once, make_alternate_stack_key) != 0) return 0;
  void *stack = mmap(NULL, alternate_stack_bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK,
                     -1, 0);
  if (stack == MAP_FAILED) return 0;
  stack_t alternate;
  memset(&alternate, 0, sizeof alternate);
  alternate.ss_sp = stack;
  alternate.ss_size = alternate_stack_bytes;
  if (sigaltstack(&alternate, NULL) != 0 || pthread_setspecific(alternate_stack_key, stack) != 0) {
    (void)munmap(stack, alternate_stack_bytes);
    return 0;
  }

  uintptr_t low = (uintptr_t)base;
  uintptr_t span = guard > minimum_guard_span ? guard : minimum_guard_span;
  guard_low = low > span ? low - span : 0;
  guard_high = low;
  return 1;
}

void __vorn_stack_guard_initialize(void) {
  /* A limit raised by --stack-size is already in place, so the main thread's stack is measured
     with it. */
  if (!__vorn_stack_guard_thread_initialize()) return;
  struct sigaction action;
  memset(&action, 0, sizeof action);
  action.sa_sigaction = on_fault;
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  (void)sigaction(SIGSEGV, &action, &previous_segv);
  (void)sigaction(SIGBUS, &action, &previous_bus);
}
