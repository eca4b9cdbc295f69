/* Shows one frame through video out and the presenter. The guest registers two 1920x1080 linear
 * A8B8G8R8Srgb display buffers, fills the first on the CPU with a left half of (0x40, 0x80, 0xC0,
 * 0xFF) and a right half of (0xFF, 0, 0, 0xFF), flips it from the CPU and flips it again after each
 * flip event, so the window keeps showing it until the test closes the window. Exits with 9 when
 * no window close came within about a minute, with 200 plus the failed check's number when a call
 * fails. */
#include "orvex_guest.h"

struct guest_event {
    uint64_t ident;
    int16_t filter;
    uint16_t flags;
    uint32_t fflags;
    uint64_t data;
    void* udata;
};

struct buffer_attribute {
    uint32_t words[8];
    uint64_t reserved;
};

ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");
ORVEX_IMPORT(int, create_equeue, (int64_t* queue, const char* name), "D0OdFMjp46I#libkernel");
ORVEX_IMPORT(int, wait_equeue, (int64_t queue, struct guest_event* events, int count, int* out, uint32_t* timeout),
             "fzyMKs9kim0#libkernel");
ORVEX_IMPORT(int, direct_allocate,
             (int64_t search_start, int64_t search_end, size_t size, size_t alignment, int type, int64_t* offset),
             "rTXw65xmLIA#libkernel");
ORVEX_IMPORT(int, direct_map, (void** address, size_t size, int prot, int flags, int64_t offset, size_t alignment),
             "L-Q3LEjIbgA#libkernel");
ORVEX_IMPORT(int, vo_open, (int32_t user, int32_t bus, int32_t index, const void* param),
             "Up36PTk687E#libSceVideoOut");
ORVEX_IMPORT(int, vo_add_flip_event, (int64_t queue, int32_t handle, void* user_data),
             "HXzjK9yI30k#libSceVideoOut");
ORVEX_IMPORT(void, vo_set_attribute,
             (struct buffer_attribute * attribute, uint32_t format, uint32_t tiling, uint32_t aspect,
              uint32_t width, uint32_t height, uint32_t pitch),
             "i6-sR91Wt-4#libSceVideoOut");
ORVEX_IMPORT(int, vo_register,
             (int32_t handle, int32_t start, void* const* addresses, int32_t count,
              const struct buffer_attribute* attribute),
             "w3BY+tAEiQY#libSceVideoOut");
ORVEX_IMPORT(int, vo_submit_flip, (int32_t handle, int32_t index, int32_t mode, int64_t arg),
             "U46NwOiJpys#libSceVideoOut");

#define WIDTH 1920
#define HEIGHT 1080
#define A8B8G8R8_SRGB 0x80002200u
#define TILING_LINEAR 1u
#define FLIP_VSYNC 1
#define FLIP_EVENT 6
#define VIDEO_OUT_FILTER (-13)

/* Bytes in memory order R, G, B, A. */
#define LEFT_COLOUR 0xFFC08040u
#define RIGHT_COLOUR 0xFF0000FFu

#define PROT_READ_WRITE 3
/* One display buffer's bytes rounded up to 2 MiB. */
#define BUFFER_BYTES 0x800000u

static int wait_flip(int64_t queue) {
    struct guest_event event;
    int count = 0;
    uint32_t timeout = 5000000;
    if (wait_equeue.fn(queue, &event, 1, &count, &timeout) != 0 || count != 1) return 0;
    return event.filter == VIDEO_OUT_FILTER && event.ident == FLIP_EVENT;
}

static int run(void) {
    int64_t queue = 0;
    if (create_equeue.fn(&queue, "flips") != 0) return 201;
    const int handle = vo_open.fn(255, 0, 0, 0);
    if (handle != 1) return 202;
    if (vo_add_flip_event.fn(queue, handle, 0) != 0) return 203;

    /* Display buffers live in direct memory, which the GPU side sees mapped. */
    int64_t offset = 0;
    void* area = 0;
    if (direct_allocate.fn(0, 0x100000000ll, 2 * BUFFER_BYTES, BUFFER_BYTES, 0, &offset) != 0 ||
        direct_map.fn(&area, 2 * BUFFER_BYTES, PROT_READ_WRITE, 0, offset, BUFFER_BYTES) != 0)
        return 207;
    uint32_t* buffers[2] = {(uint32_t*)area, (uint32_t*)((char*)area + BUFFER_BYTES)};

    struct buffer_attribute attribute;
    vo_set_attribute.fn(&attribute, A8B8G8R8_SRGB, TILING_LINEAR, 0, WIDTH, HEIGHT, WIDTH);
    void* addresses[] = {buffers[0], buffers[1]};
    if (vo_register.fn(handle, 0, addresses, 2, &attribute) != 0) return 204;

    for (int y = 0; y < HEIGHT; ++y) {
        uint32_t* row = buffers[0] + y * WIDTH;
        for (int x = 0; x < WIDTH; ++x) row[x] = x < WIDTH / 2 ? LEFT_COLOUR : RIGHT_COLOUR;
    }
    for (int flip = 0; flip < 3600; ++flip) {
        if (vo_submit_flip.fn(handle, 0, FLIP_VSYNC, flip) != 0) return 205;
        if (!wait_flip(queue)) return 206;
    }
    return 9;
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    libc_exit.fn(run());
    guest_hang();
}
