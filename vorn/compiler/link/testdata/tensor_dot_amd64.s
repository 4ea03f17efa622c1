# Calls a checked tensor kernel as the compiler's code does: the dot product of two int64 vectors
# (five arguments; the source reference goes in r9, the map's address in the first stack slot)
# into a one-cell array, and exits with the cell, 42.
	.text
	.globl main
	.type main, @function
main:
	push %rbp
	mov %rsp, %rbp
	sub $16, %rsp
	call __vorn_process_initialize@PLT
	# __vorn_tensor_dot_checked(int64 code, left, right, cell, 2, source reference, map)
	mov $1, %rdi
	lea .Lleft(%rip), %rsi
	lea .Lright(%rip), %rdx
	lea -8(%rbp), %rcx
	mov $2, %r8
	sub $16, %rsp
	movabs $4294967303, %r9
	lea .Lrt_runtime_failure_map(%rip), %rax
	mov %rax, 0(%rsp)
	call __vorn_tensor_dot_checked@PLT
	add $16, %rsp
	mov -8(%rbp), %rax
	leave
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
	.section .note.GNU-stack,"",@progbits
