/* Calls an import nothing implements straight from the entry: the trap's return offset is the entry
 * plus 15 (sub 4 bytes, mov 5, call 6). */
    .section .orvex_imports, "aw"
    .balign 8
catch_return:
    .quad 0
1:  .asciz "XKRegsFpEpk#libc"
    .fill 120 - (. - 1b), 1, 0

    .text
    .globl guest_start
    .hidden guest_start
guest_start:
    sub $8, %rsp
    mov $0xabcd, %edi
    call *catch_return(%rip)
    ud2

    .section .note.GNU-stack, "", @progbits
