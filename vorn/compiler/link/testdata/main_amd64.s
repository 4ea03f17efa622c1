# A program's entry as the compiler emits it: start the runtime, then return 42.
	.text
	.globl main
	.type main, @function
main:
	push %rbp
	mov %rsp, %rbp
	call __vorn_process_initialize@PLT
	mov $42, %eax
	pop %rbp
	ret
	.size main, .-main
	.section .note.GNU-stack,"",@progbits
