// Copies a string literal through __vorn_string_copy as generated code calls it (six arguments in
// x0..x5, the failure position in x6 and x7) and exits with its fifth byte, '*' (42), when the
// copy is fresh storage of length 5 that ends with a zero byte; else 1, 2 or 3.
	.text
	.globl main
	.type main, %function
main:
	stp x29, x30, [sp, -32]!
	mov x29, sp
	bl __vorn_process_initialize
	str xzr, [x29, 16]
	str xzr, [x29, 24]
	add x0, x29, #16
	adrp x1, .Ltext
	add x1, x1, :lo12:.Ltext
	mov x2, #5
	mov x3, #1
	mov x4, #0
	mov x5, #1
	mov x6, #-1
	mov x7, #0
	bl __vorn_string_copy
	ldr x0, [x29, 16]
	adrp x1, .Ltext
	add x1, x1, :lo12:.Ltext
	mov w2, #1
	cmp x0, x1
	b.eq .Ldone
	mov w2, #2
	ldr x3, [x29, 24]
	cmp x3, #5
	b.ne .Ldone
	mov w2, #3
	ldrb w3, [x0, 5]
	cbnz w3, .Ldone
	ldrb w2, [x0, 4]
.Ldone:
	mov w0, w2
	ldp x29, x30, [sp], 32
	ret
	.size main, .-main
	.section .rodata
.Ltext:
	.asciz "vorn*"
	.section .note.GNU-stack,"",%progbits
