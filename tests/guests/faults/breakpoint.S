/* A breakpoint that no rewrite put there, as the entry's first instruction. */
    .text
    .globl guest_start
    .type guest_start, @function
guest_start:
    int3
    call guest_hang

    .section .note.GNU-stack, "", @progbits
