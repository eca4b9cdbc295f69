/* Exits 42 through the C library's exit once its imports and relocations check out: a pointer table
 * (image-relative relocations), the stack canary, the libc marker and the program name (data
 * imports), and exit handlers that register more handlers while they run (each handler counts one
 * memset, so the exit report shows that all three ran). */
#include "orvex_guest.h"

ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");
ORVEX_IMPORT(void, init_env, (void), "bzQExy189ZI#libc");
ORVEX_IMPORT(int, libc_atexit, (void (*handler)(void)), "8G2LB+A3rzg#libc");
ORVEX_IMPORT(int, cxa_atexit, (void (*handler)(void*), void* argument, void* module), "tsvEmnenz48#libc");
ORVEX_IMPORT(size_t, libc_strlen, (const char* s), "j4ViWNHEgww#libc");
ORVEX_IMPORT(void*, libc_memset, (void* d, int c, size_t n), "8zTFvBIAIN8#libc");
ORVEX_DATA_IMPORT(const uint64_t, stack_guard, "f7uOxY9mM1U#libkernel");
ORVEX_DATA_IMPORT(const uint64_t, need_libc_internal, "ZT4ODD2Ts9o#libSceLibcInternal");
ORVEX_DATA_IMPORT(const char* const, progname, "djxxOmW6-aw#libkernel");

static const char* const words[] = {"orvex", "guest"};
static char scratch[16];

static void handler_late(void) { libc_memset.fn(scratch, 1, sizeof scratch); }
static void handler_first(void) { libc_memset.fn(scratch, 2, sizeof scratch); }
static void handler_cxa(void* argument) {
    libc_memset.fn(argument, 3, sizeof scratch);
    libc_atexit.fn(handler_late);
}

ORVEX_ENTRY {
    int status = 42;
    if (args->argc != 1 || libc_strlen.fn(args->argv[0]) != 15 || args->argv[1] != 0) status = 10;
    if (libc_strlen.fn(words[0]) + libc_strlen.fn(words[1]) != 10) status = 11;
    if (*stack_guard.ptr == 0 || (*stack_guard.ptr & 0xFF) != 0) status = 12;
    if (*need_libc_internal.ptr != 1) status = 13;
    if (libc_strlen.fn(*progname.ptr) != 9) status = 14;
    if (libc_atexit.fn(handler_first) != 0 || cxa_atexit.fn(handler_cxa, scratch, 0) != 0) status = 15;
    init_env.fn();
    (void)exit_callback;
    libc_exit.fn(status);
    guest_hang();
}
