/* How a standard library unit written in C fails with posix.OsError as a Vorn function does: it
   leaves its 32-bit failure word (0 on success) in r11d on x86-64 and in w15 on AArch64, which no
   C function can set. So each fallible function is a C body, which records the word in a
   per-thread cell of its unit, and a small entry in assembly that calls the body with its
   arguments untouched, then moves the word the unit's take function hands back into that
   register, keeping the body's result registers. */
#ifndef VORN_STDLIB_OS_FAILURE_H
#define VORN_STDLIB_OS_FAILURE_H
#include <errno.h>
#include <stdint.h>

#include "vorn_runtime.h"

/* The failure word of an errno value (0 counts as EIO: a failure always names something). */
static inline int32_t vorn_os_failure_word(int error) {
  return VORN_OS_ERROR_DOMAIN_WORD | __vorn_os_error_code(error != 0 ? error : EIO);
}

/* A unit's failure cell and what its bodies use of it: fail(error) records an errno value's word,
   checked(result) fails on a negated errno value from a std function and passes the result on,
   and TAKE, which the entries call, hands the word over and clears the cell. */
#define VORN_OS_FAILURE_UNIT(take)                                                          \
  static _Thread_local int32_t failure_word;                                                \
  __attribute__((visibility("hidden"))) int32_t take(void);                                 \
  __attribute__((visibility("hidden"))) int32_t take(void) {                                \
    int32_t word = failure_word;                                                            \
    failure_word = 0;                                                                       \
    return word;                                                                            \
  }                                                                                         \
  static void fail(int error) { failure_word = vorn_os_failure_word(error); }               \
  static inline int64_t checked(int64_t result) {                                           \
    if (result < 0) fail((int)-result);                                                     \
    return result;                                                                          \
  }

/* NAME calls BODY after PRELUDE (x86-64 only: instructions run at entry, where the return
   address is at the stack top), then loads the word TAKE returns into the failure register. */
#if defined(__x86_64__)
#define VORN_FALLIBLE_ENTRY_WITH(name, body, take, prelude)                                                    \
  __asm__(".pushsection .text\n.globl " #name "\n.type " #name ",@function\n.p2align 4\n" #name ":\n"        \
          prelude "  sub $24, %rsp\n  call " #body "\n  mov %rax, (%rsp)\n  mov %rdx, 8(%rsp)\n"            \
          "  call " #take "\n  mov %eax, %r11d\n  mov (%rsp), %rax\n  mov 8(%rsp), %rdx\n"                    \
          "  add $24, %rsp\n  ret\n.size " #name ", .-" #name "\n.popsection\n");
#elif defined(__aarch64__)
#define VORN_FALLIBLE_ENTRY_WITH(name, body, take, prelude)                                                    \
  __asm__(".pushsection .text\n.globl " #name "\n.type " #name ",%function\n.p2align 2\n" #name ":\n"        \
          "  stp x29, x30, [sp, #-32]!\n  mov x29, sp\n  bl " #body "\n  stp x0, x1, [sp, #16]\n"             \
          "  bl " #take "\n  mov w15, w0\n  ldp x0, x1, [sp, #16]\n"                                          \
          "  ldp x29, x30, [sp], #32\n  ret\n.size " #name ", .-" #name "\n.popsection\n");
#else
#error "the standard library knows the failure register of x86-64 and AArch64 only"
#endif

#define VORN_FALLIBLE_ENTRY(name, body, take) VORN_FALLIBLE_ENTRY_WITH(name, body, take, "")

#endif
