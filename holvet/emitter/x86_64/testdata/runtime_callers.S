/* Callers of the runtime unit's routines that set up what their register contract expects: a
   frame pointer in rbp, a level count in edi or r10d. */
        .text

/* void *call_follow(void *frame, int levels) */
        .globl call_follow
call_follow:
        push %rbp
        mov %rdi, %rbp
        mov %esi, %edi
        call rt.follow_static_link
        pop %rbp
        ret

/* void call_create(void *frame, int levels) */
        .globl call_create
call_create:
        push %rbp
        mov %rdi, %rbp
        mov %esi, %r10d
        call rt.create_static_link
        pop %rbp
        ret

/* void call_adopt(void *frame) */
        .globl call_adopt
call_adopt:
        push %rbp
        mov %rdi, %rbp
        call rt.adopt_root_frame
        pop %rbp
        ret

/* void call_root(void *frame) */
        .globl call_root
call_root:
        push %rbp
        mov %rdi, %rbp
        call rt.root_static_link
        pop %rbp
        ret

/* long compare_preserving(const void *a, const void *b, long count): rt.string_compare's answer,
   or -1 when it changed a register outside rax, rcx, rdx, rsi and rdi. */
        .globl compare_preserving
compare_preserving:
        push %rbx
        push %rbp
        push %r12
        push %r13
        push %r14
        push %r15
        movabs $0x1111111111111111, %rbx
        movabs $0x2222222222222222, %rbp
        movabs $0x3333333333333333, %r8
        movabs $0x4444444444444444, %r9
        movabs $0x5555555555555555, %r10
        movabs $0x6666666666666666, %r11
        movabs $0x7777777777777777, %r12
        movabs $0x0123456789abcdef, %r13
        mov %rsp, %r14
        call rt.string_compare
        movabs $0x1111111111111111, %r15
        cmp %r15, %rbx
        jne 1f
        movabs $0x2222222222222222, %r15
        cmp %r15, %rbp
        jne 1f
        movabs $0x3333333333333333, %r15
        cmp %r15, %r8
        jne 1f
        movabs $0x4444444444444444, %r15
        cmp %r15, %r9
        jne 1f
        movabs $0x5555555555555555, %r15
        cmp %r15, %r10
        jne 1f
        movabs $0x6666666666666666, %r15
        cmp %r15, %r11
        jne 1f
        movabs $0x7777777777777777, %r15
        cmp %r15, %r12
        jne 1f
        movabs $0x0123456789abcdef, %r15
        cmp %r15, %r13
        jne 1f
        cmp %rsp, %r14
        jne 1f
        movzx %al, %eax
        jmp 2f
1:      mov $-1, %rax
2:      pop %r15
        pop %r14
        pop %r13
        pop %r12
        pop %rbp
        pop %rbx
        ret

        .section .note.GNU-stack,"",@progbits
