/* Prints the RFC 2822 local date text of the Unix epoch and of day 1 of the calendar on descriptor 1,
 * one line each (the refusal code in hex when refused), then exits 0. */
#include "orvex_guest.h"

ORVEX_IMPORT(long, k_write, (int fd, const void* data, size_t size), "4wSze92BhLI#libkernel");
ORVEX_IMPORT(int, format_local, (char* text, const uint64_t* tick), "AxHBk3eat04#libSceRtc");
ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");

static void print_text(uint64_t tick) {
    char text[72];
    int result = format_local.fn(text, &tick);
    if (result != 0) {
        const char digits[] = "0123456789abcdef";
        for (int i = 0; i < 8; ++i) text[i] = digits[((uint32_t)result >> (28 - 4 * i)) & 15];
        text[8] = 0;
    }
    size_t n = guest_strlen(text);
    text[n] = '\n';
    k_write.fn(1, text, n + 1);
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    print_text(62135596800000000ull);
    print_text(0);
    libc_exit.fn(0);
}
