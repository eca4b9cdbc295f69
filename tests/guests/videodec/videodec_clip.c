/* The video decoder through real import binding. The default entry decodes /app0/clip.bin (u32 count,
 * then per packet u32 size, u64 pts and the bytes), flushes until no picture comes, writes each picture
 * to /temp0/out.bin (u64 pts, u64 attached value, u32 width, pitch and rows, then the NV12 bytes) and
 * exits 7; another status names the first failure. `decode_until_stopped` decodes the clip over and
 * over, creating /temp0/decoding after the first picture, until /app0/stop exists; it then creates
 * /temp0/stopped and idles until the game is quit. */
#include "orvex_guest.h"

ORVEX_IMPORT(long, k_open, (const char* path, int flags, int mode), "1G3lF1Gg1k8#libkernel");
ORVEX_IMPORT(long, k_read, (int fd, void* buffer, size_t size), "Cg4srZ6TKbU#libkernel");
ORVEX_IMPORT(long, k_write, (int fd, const void* data, size_t size), "4wSze92BhLI#libkernel");
ORVEX_IMPORT(int, k_close, (int fd), "UK2Tl2DWUns#libkernel");
ORVEX_IMPORT(int, kernel_usleep, (uint32_t microseconds), "1jfXLRVzisc#libkernel");
ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");
ORVEX_IMPORT(int, vd_query, (const void* config, void* info), "leCAscipfFY#libSceVideodec");
ORVEX_IMPORT(int, vd_create, (const void* config, const void* info, void* control), "qkgRiwHyheU#libSceVideodec");
ORVEX_IMPORT(int, vd_decode, (void* control, const void* input, const void* frame, void* picture),
             "q0W5GJMovMs#libSceVideodec");
ORVEX_IMPORT(int, vd_flush, (void* control, const void* frame, void* picture), "jeigLlKdp5I#libSceVideodec");
ORVEX_IMPORT(int, vd_delete, (void* control), "U0kpGF1cl90#libSceVideodec");

#define O_RDONLY 0
#define O_WRONLY 1
#define O_CREAT 0x200
#define O_TRUNC 0x400

static uint8_t clip[1 << 20];
static uint8_t frame[1 << 20];
static uint64_t config[5], info[7], control[3], input[6], frame_buffer[3], picture[14];

static long read_clip(void) {
    long fd = k_open.fn("/app0/clip.bin", O_RDONLY, 0);
    if (fd < 0) return -1;
    long total = 0, got;
    while ((got = k_read.fn((int)fd, clip + total, sizeof clip - total)) > 0) total += got;
    k_close.fn((int)fd);
    return total;
}

static int write_picture(int out) {
    const uint32_t* words = (const uint32_t*)picture;
    const uint32_t head[3] = {words[4], words[5], words[6]};
    if (k_write.fn(out, &picture[4], 16) != 16 || k_write.fn(out, head, 12) != 12) return 0;
    const size_t size = (size_t)head[1] * head[2] * 3 / 2;
    return k_write.fn(out, frame, size) == (long)size;
}

static int open_decoder(void) {
    config[0] = 40;
    info[0] = 56;
    control[0] = 24;
    frame_buffer[0] = 24;
    frame_buffer[1] = (uint64_t)frame;
    frame_buffer[2] = sizeof frame;
    picture[0] = 112;
    if (vd_query.fn(config, info) != 0) return 0;
    return vd_create.fn(config, info, control) == 0;
}

/* Decodes the clip once; `out` < 0 writes nothing. Returns the pictures delivered, or -1. */
static int decode_clip(int out) {
    uint32_t count;
    const uint8_t* at = clip;
    __builtin_memcpy(&count, at, 4);
    at += 4;
    int pictures = 0;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t size;
        uint64_t pts;
        __builtin_memcpy(&size, at, 4);
        __builtin_memcpy(&pts, at + 4, 8);
        input[1] = (uint64_t)(at + 12);
        input[2] = size;
        input[3] = pts;
        input[4] = pts;
        input[5] = 1000 + pts;
        at += 12 + size;
        if (vd_decode.fn(control, input, frame_buffer, picture) != 0) return -1;
        if ((uint32_t)picture[1] == 1) {
            if (out >= 0 && !write_picture(out)) return -1;
            ++pictures;
        }
    }
    for (;;) {
        if (vd_flush.fn(control, frame_buffer, picture) != 0) return -1;
        if ((uint32_t)picture[1] != 1) return pictures;
        if (out >= 0 && !write_picture(out)) return -1;
        ++pictures;
    }
}

static void touch(const char* path) {
    long fd = k_open.fn(path, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (fd >= 0) k_close.fn((int)fd);
}

static int exists(const char* path) {
    long fd = k_open.fn(path, O_RDONLY, 0);
    if (fd < 0) return 0;
    k_close.fn((int)fd);
    return 1;
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    if (read_clip() <= 0) libc_exit.fn(10);
    if (!open_decoder()) libc_exit.fn(11);
    long out = k_open.fn("/temp0/out.bin", O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (out < 0) libc_exit.fn(12);
    if (decode_clip((int)out) <= 0) libc_exit.fn(13);
    k_close.fn((int)out);
    if (vd_delete.fn(control) != 0 || vd_delete.fn(control) == 0) libc_exit.fn(14);
    libc_exit.fn(7);
}

void decode_until_stopped(const struct orvex_entry_args* args, void (*exit_callback)(void)) {
    (void)args;
    (void)exit_callback;
    if (read_clip() <= 0 || !open_decoder()) libc_exit.fn(10);
    for (int round = 0; !exists("/app0/stop"); ++round) {
        if (decode_clip(-1) <= 0) libc_exit.fn(13);
        if (round == 0) touch("/temp0/decoding");
    }
    touch("/temp0/stopped");
    for (int i = 0; i < 1200; ++i) kernel_usleep.fn(50000);
    libc_exit.fn(99);
}
