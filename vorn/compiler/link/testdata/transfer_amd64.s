# Calls the runtime as the compiler's code does: copies two literal elements into the result
# region, transfers them to the plain heap (five arguments: the source reference goes in r9, the
# map's address in the first stack slot), releases the result window and exits with the sum of
# the transferred elements, 42.
	.text
	.globl main
	.type main, @function
main:
	push %rbp
	mov %rsp, %rbp
	sub $112, %rsp
	call __vorn_process_initialize@PLT
	call __vorn_result_mark_position@PLT
	mov %rax, -8(%rbp)
	call __vorn_result_head_address@PLT
	mov %rax, -16(%rbp)
	# the literal {elements, 2, 2, 0} at -48, the copy at -80, the destination at -112
	lea .Lelements(%rip), %rax
	mov %rax, -48(%rbp)
	movq $2, -40(%rbp)
	movq $2, -32(%rbp)
	movq $0, -24(%rbp)
	movq $0, -112(%rbp)
	movq $0, -104(%rbp)
	movq $0, -96(%rbp)
	movq $0, -88(%rbp)
	# __vorn_dynamic_array_copy(copy, literal, 8, result head, source reference, map)
	lea -80(%rbp), %rdi
	lea -48(%rbp), %rsi
	mov $8, %rdx
	mov -16(%rbp), %rcx
	movabs $4294967303, %r8
	lea .Lrt_runtime_failure_map(%rip), %r9
	call __vorn_dynamic_array_copy@PLT
	# __vorn_dynamic_array_transfer(destination, copy, 8, plain heap, result head, ...)
	lea -112(%rbp), %rdi
	lea -80(%rbp), %rsi
	mov $8, %rdx
	mov $1, %rcx
	mov -16(%rbp), %r8
	sub $16, %rsp
	movabs $4294967303, %r9
	lea .Lrt_runtime_failure_map(%rip), %rax
	mov %rax, 0(%rsp)
	call __vorn_dynamic_array_transfer@PLT
	add $16, %rsp
	mov -8(%rbp), %rdi
	call __vorn_result_release_to@PLT
	mov -112(%rbp), %rcx
	mov (%rcx), %rax
	add 8(%rcx), %rax
	leave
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
	.section .note.GNU-stack,"",@progbits
