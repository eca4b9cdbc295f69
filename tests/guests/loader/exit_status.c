/* Exits 42 through the C library's exit once its imports and relocations check out:
 * a pointer table (image-relative relocations), the stack canary and the libc marker (data imports). */
#include "orvex_guest.h"

ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");
ORVEX_IMPORT(size_t, libc_strlen, (const char* s), "j4ViWNHEgww#libc");
ORVEX_DATA_IMPORT(const uint64_t, stack_guard, "f7uOxY9mM1U#libkernel");
ORVEX_DATA_IMPORT(const uint64_t, need_libc_internal, "ZT4ODD2Ts9o#libSceLibcInternal");
ORVEX_DATA_IMPORT(const char* const, progname, "djxxOmW6-aw#libkernel");

static const char* const words[] = {"orvex", "guest"};

ORVEX_ENTRY {
    int status = 42;
    if (args->argc != 1 || libc_strlen.fn(args->argv[0]) != 15 || args->argv[1] != 0) status = 10;
    if (libc_strlen.fn(words[0]) + libc_strlen.fn(words[1]) != 10) status = 11;
    if (*stack_guard.ptr == 0 || (*stack_guard.ptr & 0xFF) != 0) status = 12;
    if (*need_libc_internal.ptr != 1) status = 13;
    if (libc_strlen.fn(*progname.ptr) != 9) status = 14;
    (void)exit_callback;
    libc_exit.fn(status);
    guest_hang();
}
