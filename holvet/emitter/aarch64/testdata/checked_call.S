/* void checked_call(struct call_record *record): calls record->routine with x0-x2, x29 and x10
   taken from the record and every other register from x3 to x28, and d8-d15, holding a pattern of
   its own; x0-x29, sp and d8-d15 are written to record->before just before the call and to
   record->after just after it. The record's layout is runtime_callers.c's. */
/* Writes x0-x29, sp (through x0) and d8-d15 to the block at x30, in call_record's layout. */
        .macro store_registers
        .irp n, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29
        str x\n, [x30, #\n*8]
        .endr
        mov x0, sp
        str x0, [x30, #240]
        .irp k, 8, 9, 10, 11, 12, 13, 14, 15
        str d\k, [x30, #248+(\k-8)*8]
        .endr
        .endm

        .text
        .p2align 2
        .globl checked_call
        .type checked_call, %function
checked_call:
        stp x29, x30, [sp, #-16]!
        stp x19, x20, [sp, #-16]!
        stp x21, x22, [sp, #-16]!
        stp x23, x24, [sp, #-16]!
        stp x25, x26, [sp, #-16]!
        stp x27, x28, [sp, #-16]!
        stp d8, d9, [sp, #-16]!
        stp d10, d11, [sp, #-16]!
        stp d12, d13, [sp, #-16]!
        stp d14, d15, [sp, #-16]!
        /* After the call every register but x30 is under test: the record is found again here. */
        adrp x1, current_record
        str x0, [x1, :lo12:current_record]
        mov x30, x0
        ldr x1, [x30, #16]
        ldr x2, [x30, #24]
        ldr x29, [x30, #32]
        ldr x10, [x30, #40]
        .irp n, 3, 4, 5, 6, 7, 8, 9, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28
        ldr x\n, =(0xa5a5a5a500000000 + \n)
        .endr
        .irp k, 8, 9, 10, 11, 12, 13, 14, 15
        ldr d\k, =(0xd0d0d0d000000000 + \k)
        .endr
        /* The block before; x0 carries sp to it, and then the routine's input. */
        add x30, x30, #48
        store_registers
        ldr x0, [x30, #-40]
        str x0, [x30]
        ldr x30, [x30, #-48]
        blr x30
        adrp x30, current_record
        ldr x30, [x30, :lo12:current_record]
        add x30, x30, #360
        store_registers
        ldp d14, d15, [sp], #16
        ldp d12, d13, [sp], #16
        ldp d10, d11, [sp], #16
        ldp d8, d9, [sp], #16
        ldp x27, x28, [sp], #16
        ldp x25, x26, [sp], #16
        ldp x23, x24, [sp], #16
        ldp x21, x22, [sp], #16
        ldp x19, x20, [sp], #16
        ldp x29, x30, [sp], #16
        ret
        .size checked_call, . - checked_call
        .ltorg

        .bss
        .p2align 3
current_record:
        .zero 8

        .section .note.GNU-stack,"",%progbits
