/* The entry generated code would hand the task runtime, for the runtime's own tests: a routine
   per architecture that passes the copied words, the static-link operand and the frame pointer it
   was called with to a C body named by word 0, and answers the body's result in the failure
   register. */
#ifndef VORN_TESTS_TASK_ENTRY_H
#define VORN_TESTS_TASK_ENTRY_H

#include <stdint.h>

/* A task body: the copied words (word 0 names the body), the static-link operand and the frame
   pointer the entry was called with. Its answer is the failure word. */
typedef int32_t (*task_body)(int64_t *words, int32_t link, void *frame);

int32_t check_task_body(int64_t *words, int32_t link, void *frame);
int32_t check_task_body(int64_t *words, int32_t link, void *frame) {
  return ((task_body)(intptr_t)words[0])(words, link, frame);
}

/* The entry generated code would be: it hands what it was called with to the C body and answers
   the body's result in the failure register. */
void check_task_entry(void);
#if defined(__x86_64__)
__asm__(
    ".text\n"
    ".globl check_task_entry\n"
    ".type check_task_entry, @function\n"
    "check_task_entry:\n"
    "  movq %rbp, %rdx\n"
    "  movl %r10d, %esi\n"
    "  pushq %rbp\n"
    "  movq %rsp, %rbp\n"
    "  call check_task_body\n"
    "  movl %eax, %r11d\n"
    "  popq %rbp\n"
    "  ret\n"
    ".size check_task_entry, .-check_task_entry\n");
#elif defined(__aarch64__)
__asm__(
    ".text\n"
    ".globl check_task_entry\n"
    ".type check_task_entry, %function\n"
    ".p2align 2\n"
    "check_task_entry:\n"
    "  mov x2, x29\n"
    "  mov w1, w10\n"
    "  stp x29, x30, [sp, #-16]!\n"
    "  mov x29, sp\n"
    "  bl check_task_body\n"
    "  mov w15, w0\n"
    "  ldp x29, x30, [sp], #16\n"
    "  ret\n"
    ".size check_task_entry, .-check_task_entry\n");
#endif

#endif
