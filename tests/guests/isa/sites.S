/* Sites of every rewritten kind, operand size and form: five-byte and longer instructions (jump),
 * four-byte ones followed by a plain instruction (relocate) and by a position-dependent one
 * (breakpoint). Flags the sites define are consumed right after them; flags they keep and vector
 * registers they do not name are checked across them. */
    .intel_syntax noprefix
    .text

/* rdi: x, rsi: 64-byte buffer aligned to 32. Returns the mix in rax. */
    .globl isa_round
    .type isa_round, @function
isa_round:
    push rbx
    push r12
    push r13
    mov rax, rdi
    mov r12, rdi
    ror r12, 17
    vmovq xmm7, rdi
    vinsertf128 ymm7, ymm7, xmm7, 1

    /* lzcnt and tzcnt */
    lzcnt rcx, rdi
    adc rax, rcx
    lzcnt ecx, edi
    lea rax, [rax + rcx * 2]
    lzcnt cx, di
    cmovz rcx, r12
    add rax, rcx
    shr rdi, 13
    lzcnt r13, rdi
    cmovc r13, r12
    add rax, r13
    tzcnt rcx, r12
    adc rax, rcx
    tzcnt edx, eax
    cmovc rdx, [rip + mix_constant]
    add rax, rdx
    tzcnt dx, ax
    cmovz rdx, r12
    add rax, rdx
    lzcnt ecx, eax
    jnc 1f
    add rax, r12
1:  add rax, rcx

    /* movbe loads and stores, with flags kept across them */
    mov [rsi], rax
    mov [rsi + 8], r12
    movbe ecx, [rsi]
    xor rax, rcx
    movbe rcx, [rsi + 8]
    add rax, rcx
    cmp rax, r12
    movbe dx, [rsi + 4]
    setb bl
    movzx ebx, bl
    add rax, rbx
    add rax, rdx
    movbe [rsi + 16], eax
    movbe [rsi + 24], rax
    movbe [rsi + 32], ax
    movbe [rsi + 40], r12d
    movbe [rsi], ecx
    jmp 2f
2:  xor rax, [rsi]
    xor rax, [rsi + 16]
    add rax, [rsi + 24]
    add rax, [rsi + 32]
    add rax, [rsi + 40]
    movbe rcx, [rip + mix_constant]
    xor rax, rcx
    mov edx, 1
    movbe ecx, [rsi + rdx * 8]
    add rax, rcx

    /* BMI1 */
    andn ecx, eax, r12d
    cmovz ecx, edi
    add rax, rcx
    andn rcx, rax, r12
    cmovs rcx, rdi
    add rax, rcx
    mov edx, 0x0B05
    bextr ecx, eax, edx
    add rax, rcx
    mov rdx, r12
    and edx, 0x4F7F
    bextr rcx, rax, rdx
    cmovz rcx, r12
    add rax, rcx
    bextr ecx, r12d, edx
    adc rax, rcx
    blsi ecx, eax
    adc rax, rcx
    blsi rcx, r12
    cmovs rcx, rdi
    add rax, rcx
    blsmsk ecx, r12d
    adc rax, rcx
    blsmsk rcx, rax
    cmovs rcx, r12
    add rax, rcx
    blsr ecx, eax
    cmovz ecx, edi
    add rax, rcx
    blsr rcx, r12
    adc rax, rcx
    blsr rcx, [rsi + 8]
    cmovc rcx, rdi
    add rax, rcx

    /* F16C: random halves and random floats, every rounding control, register and memory forms */
    vmovq xmm1, rax
    vmovq xmm2, r12
    vpunpcklqdq xmm1, xmm1, xmm2
    vcvtph2ps xmm0, xmm1
    vcvtph2ps ymm3, xmm1
    vcvtps2ph xmm2, xmm0, 0
    vcvtps2ph xmm4, ymm3, 3
    vcvtps2ph [rsi + 32], ymm3, 4
    vcvtph2ps ymm5, [rsi + 32]
    vmovq rcx, xmm2
    xor rax, rcx
    vpextrq rcx, xmm4, 1
    add rax, rcx
    vextractf128 xmm6, ymm5, 1
    vmovq rcx, xmm6
    add rax, rcx
    vmovq xmm8, rax
    vpinsrq xmm8, xmm8, r12, 1
    vcvtps2ph xmm9, xmm8, 0
    vcvtps2ph xmm10, xmm8, 1
    vcvtps2ph xmm11, xmm8, 2
    vcvtps2ph [rsi + 48], xmm8, 3
    vmovq rcx, xmm9
    add rax, rcx
    vmovq rcx, xmm10
    xor rax, rcx
    vmovq rcx, xmm11
    add rax, rcx
    add rax, [rsi + 48]

    /* the vector register held across every site, both halves */
    vmovq rcx, xmm7
    xor rax, rcx
    vextractf128 xmm6, ymm7, 1
    vmovq rcx, xmm6
    add rax, rcx
    vzeroupper
    pop r13
    pop r12
    pop rbx
    ret

/* Runs less often than isa_round, so the busiest sites stand apart. */
    .globl isa_rare
    .type isa_rare, @function
isa_rare:
    tzcnt rax, rdi
    blsr rdx, rdi
    add rax, rdx
    ret

    .section .rodata
    .balign 8
mix_constant:
    .quad 0x0123456789ABCDEF

    .section .note.GNU-stack, "", @progbits
