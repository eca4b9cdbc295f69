/* The demo game: starts like a game does (C-library environment, an exit handler), copies its
 * greeting on a second thread that it joins, uses a few of the runtime's C-library calls, and leaves
 * through the C library's exit with status 0. */
#include "orvex_guest.h"

ORVEX_IMPORT(void, init_env, (void), "bzQExy189ZI#libc");
ORVEX_IMPORT(int, libc_atexit, (void (*handler)(void)), "8G2LB+A3rzg#libc");
ORVEX_IMPORT(void*, libc_memcpy, (void* d, const void* s, size_t n), "Q3VBxCXhUHs#libc");
ORVEX_IMPORT(int, libc_memcmp, (const void* a, const void* b, size_t n), "DfivPArhucg#libc");
ORVEX_IMPORT(size_t, libc_strlen, (const char* s), "j4ViWNHEgww#libc");
ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");
ORVEX_IMPORT(int, thread_create, (void** thread, void* const* attr, void* (*entry)(void*), void* arg, const char* name),
             "6UgtwV+0zb4#libkernel");
ORVEX_IMPORT(int, thread_join, (void* thread, void** result), "onNY9Byn-W8#libkernel");

static const char greeting[] = "Hello from the orvex demo guest\n";
static char copy[sizeof greeting];

static void goodbye(void) {
    libc_memcpy.fn(copy, "bye", 4);
}

static void* copy_greeting(void* argument) {
    libc_memcpy.fn(copy, greeting, libc_strlen.fn(greeting) + 1);
    return argument;
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    init_env.fn();
    libc_atexit.fn(goodbye);
    void* worker = 0;
    void* result = 0;
    if (thread_create.fn(&worker, 0, copy_greeting, copy, "demo:copy") != 0 ||
        thread_join.fn(worker, &result) != 0 || result != copy) {
        libc_exit.fn(2);
    }
    libc_exit.fn(libc_memcmp.fn(copy, greeting, sizeof greeting) == 0 ? 0 : 1);
    guest_hang();
}
