// Calls the runtime as the compiler's code does: copies two literal elements into the result
// region, transfers them to the plain heap (five arguments in x0-x4, the source reference in x5,
// the map's address in x6), releases the result window and exits with the sum of the transferred
// elements, 42.
	.text
	.globl main
	.type main, %function
main:
	stp x29, x30, [sp, -128]!
	mov x29, sp
	bl __vorn_process_initialize
	bl __vorn_result_mark_position
	str x0, [x29, 16]
	bl __vorn_result_head_address
	str x0, [x29, 24]
	// the literal {elements, 2, 2, 0} at 32, the copy at 64, the destination at 96
	adrp x0, .Lelements
	add x0, x0, :lo12:.Lelements
	mov x1, #2
	stp x0, x1, [x29, 32]
	stp x1, xzr, [x29, 48]
	stp xzr, xzr, [x29, 96]
	stp xzr, xzr, [x29, 112]
	// __vorn_dynamic_array_copy(copy, literal, 8, result head, source reference, map)
	add x0, x29, #64
	add x1, x29, #32
	mov x2, #8
	ldr x3, [x29, 24]
	movz x4, #7
	movk x4, #1, lsl #32
	adrp x5, .Lrt_runtime_failure_map
	add x5, x5, :lo12:.Lrt_runtime_failure_map
	bl __vorn_dynamic_array_copy
	// __vorn_dynamic_array_transfer(destination, copy, 8, plain heap, result head, ...)
	add x0, x29, #96
	add x1, x29, #64
	mov x2, #8
	mov x3, #1
	ldr x4, [x29, 24]
	movz x5, #7
	movk x5, #1, lsl #32
	adrp x6, .Lrt_runtime_failure_map
	add x6, x6, :lo12:.Lrt_runtime_failure_map
	bl __vorn_dynamic_array_transfer
	ldr x0, [x29, 16]
	bl __vorn_result_release_to
	ldr x1, [x29, 96]
	ldp x2, x3, [x1]
	add x0, x2, x3
	ldp x29, x30, [sp], 128
	ret
	.size main, .-main

	.section .rodata
	.balign 8
.Lelements:
	.quad 40, 2
.Lpath:
	.asciz "transfer.vorn"
	.balign 8
.Lentries:
	.quad 7, 3, 9, 1
.Lrt_runtime_failure_map:
	.quad .Lpath, 1, .Lentries, 0, 0
	.section .note.GNU-stack,"",%progbits
