# Copies a string literal through __vorn_string_copy as generated code calls it (six arguments in
# rdi..r9, the failure position on the stack) and exits with its fifth byte, '*' (42), when the
# copy is fresh storage of length 5 that ends with a zero byte; else 1, 2 or 3.
	.text
	.globl main
	.type main, @function
main:
	push %rbp
	mov %rsp, %rbp
	sub $16, %rsp
	call __vorn_process_initialize@PLT
	movq $0, -16(%rbp)
	movq $0, -8(%rbp)
	lea -16(%rbp), %rdi
	lea .Ltext(%rip), %rsi
	mov $5, %edx
	mov $1, %ecx
	xor %r8d, %r8d
	mov $1, %r9d
	sub $16, %rsp
	movabs $-1, %rax
	mov %rax, 0(%rsp)
	movq $0, 8(%rsp)
	call __vorn_string_copy@PLT
	add $16, %rsp
	mov -16(%rbp), %rax
	lea .Ltext(%rip), %rcx
	mov $1, %edx
	cmp %rcx, %rax
	je .Ldone
	mov $2, %edx
	cmpq $5, -8(%rbp)
	jne .Ldone
	mov $3, %edx
	cmpb $0, 5(%rax)
	jne .Ldone
	movzbl 4(%rax), %edx
.Ldone:
	mov %edx, %eax
	leave
	ret
	.size main, .-main
	.section .rodata
.Ltext:
	.asciz "vorn*"
	.section .note.GNU-stack,"",@progbits
