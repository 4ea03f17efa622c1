// A program's entry as the compiler emits it: start the runtime, adopt the root frame and take the
// static link from it, compare two equal strings and allocate a cell through the runtime unit,
// then return 42 (1 when a routine gave another answer).
	.text
	.globl main
	.type main, %function
main:
	stp x29, x30, [sp, -16]!
	mov x29, sp
	// The frame's static-link slot sits at [x29, #-8], above sp.
	sub sp, sp, #16
	bl __vorn_process_initialize
	bl rt.adopt_root_frame
	str xzr, [x29, #-8]
	bl rt.root_static_link
	ldur x0, [x29, #-8]
	cmp x0, x29
	b.ne 1f
	adrp x0, left
	add x0, x0, :lo12:left
	adrp x1, right
	add x1, x1, :lo12:right
	mov x2, #2
	bl rt.string_compare
	cmp w0, #1
	b.ne 1f
	mov x0, #16
	bl rt.heap_allocate
	cbz x0, 1f
	mov w0, #42
	b 2f
1:	mov w0, #1
2:	mov sp, x29
	ldp x29, x30, [sp], 16
	ret
	.size main, .-main

	.section .rodata
	.p2align 2
left:	.word 0x61, 0x20ac
right:	.word 0x61, 0x20ac
	.section .note.GNU-stack,"",%progbits
