/* A rewritten site whose relocated next instruction writes to address 0: the fault happens in the
 * site's stub. */
    .intel_syntax noprefix
    .text
    .globl guest_start
    .type guest_start, @function
guest_start:
    mov eax, -1
    lzcnt ecx, eax
    mov [rcx], eax
    call guest_hang

    .section .note.GNU-stack, "", @progbits
