// Register-level helpers of the jump-buffer test: a saved point with known callee-saved registers,
// and a deeper frame that clobbers all of them before it jumps back.
    .text

// uint64_t callee_saved_round_trip(OrvexJumpBuffer* buffer, void (*deeper)(OrvexJumpBuffer*),
//                                  uint64_t* seen, const uint8_t* vectors)
// Sets rbx, rbp, r12..r15 to 0x11.., 0x22.., ... 0x66.. and xmm6..xmm15 from `vectors` (160 bytes),
// saves a point, calls `deeper`, which must jump back, and stores what the registers hold after the
// jump: seen[0..5] the six general registers, seen[6..25] xmm6..xmm15, seen[26] MXCSR at the save,
// seen[27] MXCSR after the jump, seen[28] and seen[29] the x87 control word likewise. Returns the
// value the saved point received.
    .globl callee_saved_round_trip
    .type callee_saved_round_trip, @function
    .p2align 4
callee_saved_round_trip:
    .cfi_startproc
    pushq %rbx
    pushq %rbp
    pushq %r12
    pushq %r13
    pushq %r14
    pushq %r15
    subq $24, %rsp                  // aligned again; slots: seen, deeper, buffer
    movq %rdx, 0(%rsp)
    movq %rsi, 8(%rsp)
    movq %rdi, 16(%rsp)
    movdqu 0(%rcx), %xmm6
    movdqu 16(%rcx), %xmm7
    movdqu 32(%rcx), %xmm8
    movdqu 48(%rcx), %xmm9
    movdqu 64(%rcx), %xmm10
    movdqu 80(%rcx), %xmm11
    movdqu 96(%rcx), %xmm12
    movdqu 112(%rcx), %xmm13
    movdqu 128(%rcx), %xmm14
    movdqu 144(%rcx), %xmm15
    stmxcsr 208(%rdx)
    fnstcw 224(%rdx)
    movabsq $0x1111111111111111, %rbx
    movabsq $0x2222222222222222, %rbp
    movabsq $0x3333333333333333, %r12
    movabsq $0x4444444444444444, %r13
    movabsq $0x5555555555555555, %r14
    movabsq $0x6666666666666666, %r15
    call orvex_setjmp
    testl %eax, %eax
    jnz 1f
    movq 16(%rsp), %rdi
    call *8(%rsp)
    ud2                             // `deeper` never returns
1:
    movq 0(%rsp), %rdx
    movq %rbx, 0(%rdx)
    movq %rbp, 8(%rdx)
    movq %r12, 16(%rdx)
    movq %r13, 24(%rdx)
    movq %r14, 32(%rdx)
    movq %r15, 40(%rdx)
    movdqu %xmm6, 48(%rdx)
    movdqu %xmm7, 64(%rdx)
    movdqu %xmm8, 80(%rdx)
    movdqu %xmm9, 96(%rdx)
    movdqu %xmm10, 112(%rdx)
    movdqu %xmm11, 128(%rdx)
    movdqu %xmm12, 144(%rdx)
    movdqu %xmm13, 160(%rdx)
    movdqu %xmm14, 176(%rdx)
    movdqu %xmm15, 192(%rdx)
    stmxcsr 216(%rdx)
    fnstcw 232(%rdx)
    movl %eax, %eax
    addq $24, %rsp
    popq %r15
    popq %r14
    popq %r13
    popq %r12
    popq %rbp
    popq %rbx
    ret
    .cfi_endproc
    .size callee_saved_round_trip, .-callee_saved_round_trip

// void clobber_and_jump(OrvexJumpBuffer* buffer): a frame of its own, every callee-saved register,
// xmm6..xmm15, the MXCSR rounding and the x87 precision changed, then orvex_longjmp(buffer, 5).
    .globl clobber_and_jump
    .type clobber_and_jump, @function
    .p2align 4
clobber_and_jump:
    .cfi_startproc
    subq $72, %rsp
    movabsq $0xDEADBEEFDEADBEEF, %rax
    movq %rax, %rbx
    movq %rax, %rbp
    movq %rax, %r12
    movq %rax, %r13
    movq %rax, %r14
    movq %rax, %r15
    movq %rax, 0(%rsp)              // deeper frames write their own stack
    pcmpeqd %xmm6, %xmm6
    pcmpeqd %xmm7, %xmm7
    pcmpeqd %xmm8, %xmm8
    pcmpeqd %xmm9, %xmm9
    pcmpeqd %xmm10, %xmm10
    pcmpeqd %xmm11, %xmm11
    pcmpeqd %xmm12, %xmm12
    pcmpeqd %xmm13, %xmm13
    pcmpeqd %xmm14, %xmm14
    pcmpeqd %xmm15, %xmm15
    stmxcsr 8(%rsp)
    xorl $0x6000, 8(%rsp)           // another rounding mode
    ldmxcsr 8(%rsp)
    fnstcw 16(%rsp)
    xorw $0x0300, 16(%rsp)          // another precision
    fldcw 16(%rsp)
    movl $5, %esi
    call orvex_longjmp
    ud2
    .cfi_endproc
    .size clobber_and_jump, .-clobber_and_jump

    .section .note.GNU-stack,"",@progbits
