// The overlay's font, the TrueType file ORVEX_FONT_FILE names, built into the program.
    .section .rodata
    .balign 16
    .global orvex_font_ttf
    .global orvex_font_ttf_end
orvex_font_ttf:
    .incbin ORVEX_FONT_FILE
orvex_font_ttf_end:
    .section .note.GNU-stack,"",@progbits
