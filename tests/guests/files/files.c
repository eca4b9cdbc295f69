/* Guest file calls through the real loader: reads a file from /app0, writes a file under /temp0 and
 * reads it back, lists a directory, reads a file of an extra mount and one under sound/, stats what
 * it wrote, and checks the refusals of /app0 writes and ".." paths. Exits with 100 + the checksum
 * modulo 100 when every check held, else with the number of the first failed check. The checksum
 * is the sum of every byte read from files plus, per listed entry, its type and its name's bytes. */
#include "orvex_guest.h"

ORVEX_IMPORT(long, k_open, (const char* path, int flags, int mode), "1G3lF1Gg1k8#libkernel");
ORVEX_IMPORT(long, k_read, (int fd, void* buffer, size_t size), "Cg4srZ6TKbU#libkernel");
ORVEX_IMPORT(long, k_write, (int fd, const void* data, size_t size), "4wSze92BhLI#libkernel");
ORVEX_IMPORT(long, k_lseek, (int fd, long offset, int whence), "oib76F-12fk#libkernel");
ORVEX_IMPORT(int, k_close, (int fd), "UK2Tl2DWUns#libkernel");
ORVEX_IMPORT(int, k_getdents, (int fd, char* buffer, int size, long* position), "taRWhTJFTgE#libkernel");
ORVEX_IMPORT(int, k_fstat, (int fd, void* record), "kBwCPsYX-m4#libkernel");
ORVEX_IMPORT(int, k_mkdir, (const char* path, int mode), "1-LFLmRFxxM#libkernel");
ORVEX_IMPORT(long, posix_write, (int fd, const void* data, size_t size), "FxVZqBAA7ks#libkernel");
ORVEX_IMPORT(int*, error_location, (void), "9BcDykPmo1I#libkernel");
ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");

#define O_RDONLY 0
#define O_WRONLY 1
#define O_RDWR 2
#define O_CREAT 0x200
#define O_TRUNC 0x400

static char buffer[8192];
static char readback[8192];
static unsigned long checksum;

static void say(const char* text) {
    k_write.fn(1, text, guest_strlen(text));
}

static void add_bytes(const char* data, long count) {
    for (long i = 0; i < count; ++i) checksum += (unsigned char)data[i];
}

/* The whole file at `path` into `out`, or -1. */
static long read_file(const char* path, char* out, size_t size) {
    const long fd = k_open.fn(path, O_RDONLY, 0);
    if (fd < 3) return -1;
    const long n = k_read.fn((int)fd, out, size);
    if (k_close.fn((int)fd) != 0) return -1;
    return n;
}

static int run(void) {
    const long greeting = read_file("/app0/greeting.txt", buffer, sizeof buffer);
    if (greeting <= 0) return 1;
    add_bytes(buffer, greeting);

    if (k_mkdir.fn("/temp0/out", 0777) != 0) return 2;
    const long fd = k_open.fn("/temp0/out/copy.txt", O_RDWR | O_CREAT | O_TRUNC, 0666);
    if (fd < 3) return 3;
    if (k_write.fn((int)fd, buffer, (size_t)greeting) != greeting) return 4;
    if (k_lseek.fn((int)fd, 0, 0) != 0) return 5;
    const long back = k_read.fn((int)fd, readback, sizeof readback);
    if (back != greeting) return 6;
    for (long i = 0; i < back; ++i) {
        if (readback[i] != buffer[i]) return 7;
    }
    add_bytes(readback, back);
    unsigned char record[120];
    if (k_fstat.fn((int)fd, record) != 0) return 8;
    long size;
    __builtin_memcpy(&size, record + 72, sizeof size);
    if (size != greeting || (record[8] | record[9] << 8) != 0x81A4) return 9;
    if (k_close.fn((int)fd) != 0) return 10;

    const long dir = k_open.fn("/app0/list", O_RDONLY, 0);
    if (dir < 3) return 11;
    long position = -1;
    const int listed = k_getdents.fn((int)dir, buffer, 4096, &position);
    if (listed <= 0 || position != 0) return 12;
    int entries = 0;
    for (int at = 0; at < listed; ++entries) {
        const unsigned short length = (unsigned short)((unsigned char)buffer[at + 4] | (unsigned char)buffer[at + 5] << 8);
        checksum += (unsigned char)buffer[at + 6];
        add_bytes(buffer + at + 8, (unsigned char)buffer[at + 7]);
        if (length == 0) return 13;
        at += length;
    }
    if (entries != 4 || k_getdents.fn((int)dir, buffer, 4096, 0) != 0) return 14;
    if (k_close.fn((int)dir) != 0) return 15;

    const long mounted = read_file("/extra/mounted.txt", buffer, sizeof buffer);
    if (mounted <= 0) return 16;
    add_bytes(buffer, mounted);
    const long sound = read_file("sound/voice.bin", buffer, sizeof buffer);
    if (sound <= 0) return 17;
    add_bytes(buffer, sound);

    if (k_open.fn("/app0/greeting.txt", O_WRONLY, 0) != (long)(int)0x8002001E) return 18;
    if (k_open.fn("/temp0/../app0/greeting.txt", O_RDONLY, 0) != (long)(int)0x8002000D) return 19;
    if (k_close.fn(1) != 0) return 20;
    if (posix_write.fn(1023, "x", 1) != -1 || *error_location.fn() != 9) return 21;
    return 0;
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    say("files guest: start\n");
    const int failed = run();
    say(failed ? "files guest: a check failed\n" : "files guest: done\n");
    libc_exit.fn(failed ? failed : 100 + (int)(checksum % 100));
    guest_hang();
}
