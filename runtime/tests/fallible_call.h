/* A call of a standard library unit's fallible function as generated code makes it: the failure
   word the function leaves in the failure register (r11d on x86-64, w15 on AArch64) is read by a
   small caller in assembly, which first fills that register with a pattern no function leaves. */
#ifndef VORN_TESTS_FALLIBLE_CALL_H
#define VORN_TESTS_FALLIBLE_CALL_H
#include <stdint.h>

#include "vorn_runtime.h"

#define OS_ERROR_WORD(code) ((int32_t)(VORN_OS_ERROR_DOMAIN_WORD | (code)))

/* Two result words, the register pair a record or a string comes back in. */
typedef struct {
  uint64_t first, second;
} pair;

/* Calls fn with four argument words and stores the failure word it leaves in *word. */
pair vorn_check_fallible_call(const void *fn, uint64_t a, uint64_t b, uint64_t c, uint64_t d, int32_t *word);
#if defined(__x86_64__)
__asm__(".text\n.globl vorn_check_fallible_call\n.type vorn_check_fallible_call,@function\n"
        "vorn_check_fallible_call:\n"
        "  push %r12\n  mov %r9, %r12\n  mov %rdi, %rax\n  mov %rsi, %rdi\n  mov %rdx, %rsi\n  mov %rcx, %rdx\n"
        "  mov %r8, %rcx\n  mov $0x5a5a5a5a, %r11d\n  call *%rax\n  mov %r11d, (%r12)\n  pop %r12\n  ret\n"
        ".size vorn_check_fallible_call, .-vorn_check_fallible_call\n");
#elif defined(__aarch64__)
__asm__(".text\n.globl vorn_check_fallible_call\n.type vorn_check_fallible_call,%function\n"
        "vorn_check_fallible_call:\n"
        "  stp x29, x30, [sp, #-32]!\n  mov x29, sp\n  str x19, [sp, #16]\n  mov x19, x5\n  mov x9, x0\n"
        "  mov x0, x1\n  mov x1, x2\n  mov x2, x3\n  mov x3, x4\n  mov w15, #0x5a5a\n  blr x9\n"
        "  str w15, [x19]\n  ldr x19, [sp, #16]\n  ldp x29, x30, [sp], #32\n  ret\n"
        ".size vorn_check_fallible_call, .-vorn_check_fallible_call\n");
#endif

#endif
