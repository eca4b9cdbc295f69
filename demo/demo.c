/* The demo game: starts like a game does (C-library environment, an exit handler), copies its
 * greeting on a second thread that it joins and writes it to descriptor 1, reads message.txt from
 * its app0 tree (demo/app0, given with "--app0") and writes that too, and uses a few of the
 * runtime's C-library calls. When the app0 tree holds frames.txt it goes on as a GPU game and
 * draws the scene scene.txt names ("game" when there is none) that many frames; it leaves through
 * the C library's exit. */
#include <stdarg.h>

#include "demo.h"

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

/* ---- Status lines and app0 files ---- */

static char* put_text(char* at, char* end, const char* text) {
    while (*text && at < end) *at++ = *text++;
    return at;
}

static char* put_unsigned(char* at, char* end, unsigned long value) {
    char digits[24];
    int count = 0;
    do {
        digits[count++] = (char)('0' + value % 10);
        value /= 10;
    } while (value != 0);
    while (count > 0 && at < end) *at++ = digits[--count];
    return at;
}

void demo_say(const char* format, ...) {
    char line[256];
    char* at = line;
    char* const end = line + sizeof line - 1;
    va_list args;
    va_start(args, format);
    for (const char* f = format; *f && at < end; ++f) {
        if (*f == '%' && f[1] == '0' && f[2] == '8' && f[3] == 'x') {
            const unsigned value = va_arg(args, unsigned);
            for (int shift = 28; shift >= 0 && at < end; shift -= 4) *at++ = "0123456789abcdef"[value >> shift & 0xF];
            f += 3;
            continue;
        }
        if (*f != '%' || (f[1] != 'u' && f[1] != 'd' && f[1] != 's')) {
            *at++ = *f;
            continue;
        }
        ++f;
        if (*f == 'u') {
            at = put_unsigned(at, end, va_arg(args, unsigned));
        } else if (*f == 's') {
            at = put_text(at, end, va_arg(args, const char*));
        } else {
            const int value = va_arg(args, int);
            if (value < 0 && at < end) *at++ = '-';
            at = put_unsigned(at, end, value < 0 ? 0ul - (unsigned long)(long)value : (unsigned long)value);
        }
    }
    va_end(args);
    *at++ = '\n';
    file_write.fn(1, line, (size_t)(at - line));
}

long demo_read_app0(const char* name, char* text, unsigned long size) {
    char path[96] = "/app0/";
    char* const end = put_text(path + 6, path + sizeof path - 1, name);
    *end = 0;
    const long fd = file_open.fn(path, 0, 0);
    if (fd < 0) return -1;
    long length = file_read.fn((int)fd, text, size - 1);
    file_close.fn((int)fd);
    if (length < 0) length = 0;
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' ' ||
                          text[length - 1] == '\t'))
        --length;
    text[length] = 0;
    return length;
}

/* x^(1/5) for x in (0, 1] by Newton's method, in double so the float it rounds to is exact. */
static double fifth_root(double x) {
    double y = 1.0;
    for (int i = 0; i < 40; ++i) {
        const double y4 = y * y * y * y;
        y = (4.0 * y + x / y4) / 5.0;
    }
    return y;
}

float demo_linear(unsigned byte) {
    const double encoded = byte / 255.0;
    if (encoded <= 0.04045) return (float)(encoded / 12.92);
    const double base = (encoded + 0.055) / 1.055;
    const double root = fifth_root(base);
    /* base^2.4 = base^2 * (base^(1/5))^2 */
    return (float)(base * base * root * root);
}

/* ---- The CPU part ---- */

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

/* 0 when the greeting came back from the second thread and was written with the message. */
static int cpu_part(void) {
    void* worker = 0;
    void* result = 0;
    if (thread_create.fn(&worker, 0, copy_greeting, copy, "demo:copy") != 0 ||
        thread_join.fn(worker, &result) != 0 || result != copy) {
        return 2;
    }
    if (libc_memcmp.fn(copy, greeting, sizeof greeting) != 0 ||
        file_write.fn(1, copy, libc_strlen.fn(copy)) != (long)libc_strlen.fn(greeting)) {
        return 1;
    }
    return show_message() == 0 ? 0 : 3;
}

/* ---- The GPU part ---- */

static int same_text(const char* a, const char* b) {
    while (*a && *a == *b) ++a, ++b;
    return *a == *b;
}

/* Reads the frame count; 0 when the text is no decimal number. */
static unsigned parse_count(const char* text, int* valid) {
    unsigned value = 0;
    *valid = *text != 0;
    for (; *text; ++text) {
        if (*text < '0' || *text > '9' || value > 100000000u) {
            *valid = 0;
            return 0;
        }
        value = value * 10 + (unsigned)(*text - '0');
    }
    return value;
}

static int gpu_part(void) {
    char text[64];
    if (demo_read_app0("frames.txt", text, sizeof text) < 0) return 0;
    int valid = 0;
    const unsigned frames = parse_count(text, &valid);
    if (!valid) {
        demo_say("Demo: frames.txt holds no frame count: %s", text);
        return 4;
    }
    if (demo_read_app0("scene.txt", text, sizeof text) < 0 || same_text(text, "game")) {
        return demo_game_scene(frames);
    }
    if (same_text(text, "frame")) return demo_frame_scene(frames);
    demo_say("Demo: no scene named %s", text);
    return 4;
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    init_env.fn();
    libc_atexit.fn(goodbye);
    const int cpu = cpu_part();
    libc_exit.fn(cpu != 0 ? cpu : gpu_part());
    guest_hang();
}
