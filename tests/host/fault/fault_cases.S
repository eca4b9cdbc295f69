// Instructions that fault, with known lengths, so a test handler can step over them.
    .text

// u64 case_read(const u64* address): 3-byte load.
    .globl case_read
case_read:
    movq (%rdi), %rax
    ret

// void case_write(u64* address, u64 value): 3-byte store.
    .globl case_write
case_write:
    movq %rsi, (%rdi)
    ret

// void case_execute(void* address): calls into memory that cannot run.
    .globl case_execute
case_execute:
    call *%rdi
    ret

// void case_breakpoint(void): a breakpoint at the function's first byte.
    .globl case_breakpoint
case_breakpoint:
    int3
    ret

// void case_illegal(void): 2-byte undefined instruction.
    .globl case_illegal
case_illegal:
    ud2
    ret

// u32 case_divide(u32 dividend, u32 divisor): 2-byte division.
    .globl case_divide
case_divide:
    movl %edi, %eax
    xorl %edx, %edx
    divl %esi
    ret

// void case_registers(u64 out[16]): every general register but rsp gets 0x1100 + its number, then
// a 3-byte load from rax (0x1100) faults; afterwards the registers as the handler left them are
// stored to out (rsp as 0).
    .globl case_registers
case_registers:
    pushq %rbx
    pushq %rbp
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    pushq %rdi
    movq $0x1100, %rax
    movq $0x1101, %rcx
    movq $0x1102, %rdx
    movq $0x1103, %rbx
    movq $0x1105, %rbp
    movq $0x1106, %rsi
    movq $0x1107, %rdi
    movq $0x1108, %r8
    movq $0x1109, %r9
    movq $0x110a, %r10
    movq $0x110b, %r11
    movq $0x110c, %r12
    movq $0x110d, %r13
    movq $0x110e, %r14
    movq $0x110f, %r15
    movq (%rax), %rax
    pushq %rax
    movq 8(%rsp), %rax
    popq 0(%rax)
    movq %rcx, 8(%rax)
    movq %rdx, 16(%rax)
    movq %rbx, 24(%rax)
    movq $0, 32(%rax)
    movq %rbp, 40(%rax)
    movq %rsi, 48(%rax)
    movq %rdi, 56(%rax)
    movq %r8, 64(%rax)
    movq %r9, 72(%rax)
    movq %r10, 80(%rax)
    movq %r11, 88(%rax)
    movq %r12, 96(%rax)
    movq %r13, 104(%rax)
    movq %r14, 112(%rax)
    movq %r15, 120(%rax)
    popq %rdi
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbp
    popq %rbx
    ret

    .section .note.GNU-stack, "", @progbits
