// Calls a checked tensor kernel as the compiler's code does: the dot product of two int64 vectors
// (five arguments in x0-x4, the source reference in x5, the map's address in x6) into a one-cell
// array, and exits with the cell, 42.
	.text
	.globl main
	.type main, %function
main:
	stp x29, x30, [sp, -32]!
	mov x29, sp
	bl __vorn_process_initialize
	// __vorn_tensor_dot_checked(int64 code, left, right, cell, 2, source reference, map)
	mov x0, #1
	adrp x1, .Lleft
	add x1, x1, :lo12:.Lleft
	adrp x2, .Lright
	add x2, x2, :lo12:.Lright
	add x3, x29, #16
	mov x4, #2
	movz x5, #7
	movk x5, #1, lsl #32
	adrp x6, .Lrt_runtime_failure_map
	add x6, x6, :lo12:.Lrt_runtime_failure_map
	bl __vorn_tensor_dot_checked
	ldr x0, [x29, 16]
	ldp x29, x30, [sp], 32
	ret
	.size main, .-main

	.section .rodata
	.balign 8
.Lleft:
	.quad 4, 5
.Lright:
	.quad 3, 6
.Lpath:
	.asciz "tensor_dot.vorn"
	.balign 8
.Lentries:
	.quad 7, 3, 9, 1
.Lrt_runtime_failure_map:
	.quad .Lpath, 1, .Lentries, 0, 0
	.section .note.GNU-stack,"",%progbits
