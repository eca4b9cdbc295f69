/* The demo game: starts like a game does (C-library environment, an exit handler), copies its
 * greeting on a second thread that it joins and writes it to descriptor 1, reads message.txt from
 * its app0 tree (demo/app0, given with "--app0") and writes that too, uses a few of the runtime's
 * C-library calls, and leaves through the C library's exit with status 0. */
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
ORVEX_IMPORT(long, file_open, (const char* path, int flags, int mode), "1G3lF1Gg1k8#libkernel");
ORVEX_IMPORT(long, file_read, (int fd, void* buffer, size_t size), "Cg4srZ6TKbU#libkernel");
ORVEX_IMPORT(long, file_write, (int fd, const void* data, size_t size), "4wSze92BhLI#libkernel");
ORVEX_IMPORT(int, file_close, (int fd), "UK2Tl2DWUns#libkernel");

static const char greeting[] = "Hello from the orvex demo guest\n";
static char copy[sizeof greeting];
static char message[256];

static void goodbye(void) {
    libc_memcpy.fn(copy, "bye", 4);
}

static void* copy_greeting(void* argument) {
    libc_memcpy.fn(copy, greeting, libc_strlen.fn(greeting) + 1);
    return argument;
}

/* Writes the game's message file to descriptor 1; 0 when it was there and all of it was written. */
static int show_message(void) {
    const long fd = file_open.fn("/app0/message.txt", 0, 0);
    if (fd < 0) {
        return 1;
    }
    const long length = file_read.fn((int)fd, message, sizeof message);
    file_close.fn((int)fd);
    return length > 0 && file_write.fn(1, message, (size_t)length) == length ? 0 : 1;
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
    if (libc_memcmp.fn(copy, greeting, sizeof greeting) != 0 ||
        file_write.fn(1, copy, libc_strlen.fn(copy)) != (long)libc_strlen.fn(greeting)) {
        libc_exit.fn(1);
    }
    libc_exit.fn(show_message() == 0 ? 0 : 3);
    guest_hang();
}
