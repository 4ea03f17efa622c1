// A program's entry as the compiler emits it: start the runtime, then return 42.
	.text
	.globl main
	.type main, %function
main:
	stp x29, x30, [sp, -16]!
	mov x29, sp
	bl __vorn_process_initialize
	mov w0, #42
	ldp x29, x30, [sp], 16
	ret
	.size main, .-main
	.section .note.GNU-stack,"",%progbits
