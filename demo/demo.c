/* The demo game: starts like a game does (C-library environment, an exit handler), uses a few of the
 * runtime's C-library calls, and leaves through the C library's exit with status 0. */
#include "orvex_guest.h"

ORVEX_IMPORT(void, init_env, (void), "bzQExy189ZI#libc");
ORVEX_IMPORT(int, libc_atexit, (void (*handler)(void)), "8G2LB+A3rzg#libc");
ORVEX_IMPORT(void*, libc_memcpy, (void* d, const void* s, size_t n), "Q3VBxCXhUHs#libc");
ORVEX_IMPORT(int, libc_memcmp, (const void* a, const void* b, size_t n), "DfivPArhucg#libc");
ORVEX_IMPORT(size_t, libc_strlen, (const char* s), "j4ViWNHEgww#libc");
ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");

static const char greeting[] = "Hello from the orvex demo guest\n";
static char copy[sizeof greeting];

static void goodbye(void) {
    libc_memcpy.fn(copy, "bye", 4);
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    init_env.fn();
    libc_atexit.fn(goodbye);
    libc_memcpy.fn(copy, greeting, libc_strlen.fn(greeting) + 1);
    libc_exit.fn(libc_memcmp.fn(copy, greeting, sizeof greeting) == 0 ? 0 : 1);
    guest_hang();
}
