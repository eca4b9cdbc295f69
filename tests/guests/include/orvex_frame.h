/* Guest programs that show frames: command-buffer packets, and the display through video out.
 *
 * A guest opens the display with `frame_open_display`, which registers two 1920x1080 linear
 * A8B8G8R8Srgb display buffers in direct memory (the GPU side sees only mapped memory), builds
 * its command buffer with the pm4_* writers, submits it with `frame_submit` (which waits until the
 * command processor has read it all) and shows a buffer with `frame_show`, which flips it again
 * after every flip event. */
#ifndef ORVEX_FRAME_H
#define ORVEX_FRAME_H

#include "orvex_guest.h"

ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");
ORVEX_IMPORT(int, kernel_usleep, (uint32_t microseconds), "1jfXLRVzisc#libkernel");
ORVEX_IMPORT(int, create_equeue, (int64_t* queue, const char* name), "D0OdFMjp46I#libkernel");
ORVEX_IMPORT(int, direct_allocate,
             (int64_t search_start, int64_t search_end, size_t size, size_t alignment, int type, int64_t* offset),
             "rTXw65xmLIA#libkernel");
ORVEX_IMPORT(int, direct_map, (void** address, size_t size, int prot, int flags, int64_t offset, size_t alignment),
             "L-Q3LEjIbgA#libkernel");
ORVEX_IMPORT(int, gnm_submit,
             (uint32_t count, uint32_t* const* dcbs, const uint32_t* dcb_sizes, uint32_t* const* ccbs,
              const uint32_t* ccb_sizes),
             "zwY0YV91TTI#libSceGnmDriver");
ORVEX_IMPORT(int, gnm_submit_done, (void), "yvZ73uQUqrk#libSceGnmDriver");

/* ---- Packets ---- */

#define PM4_TYPE3(opcode, words) (0xC0000000u | ((uint32_t)((words) - 2) << 16) | ((uint32_t)(opcode) << 8))
#define PM4_NOP 0x10
#define PM4_INDEX_TYPE 0x2A
#define PM4_DRAW_INDEX_2 0x27
#define PM4_DRAW_INDEX_AUTO 0x2D
#define PM4_NUM_INSTANCES 0x2F
#define PM4_WRITE_DATA 0x37
#define PM4_DMA_DATA 0x50
#define PM4_SET_CONTEXT_REG 0x69
#define PM4_SET_SH_REG 0x76
#define PM4_SET_UCONFIG_REG 0x79

#define PM4_CONTEXT_BASE 0xA000u
#define PM4_SH_BASE 0x2C00u
#define PM4_UCONFIG_BASE 0xC000u

/* A command buffer being written. */
struct pm4_buffer {
    uint32_t* words;
    uint32_t used;
};

static inline uint32_t pm4_lo(const volatile void* p) { return (uint32_t)(uintptr_t)p; }
static inline uint32_t pm4_hi(const volatile void* p) { return (uint32_t)((uint64_t)(uintptr_t)p >> 32); }

static inline void pm4_put(struct pm4_buffer* b, uint32_t word) { b->words[b->used++] = word; }

/* `count` registers from `reg` (a dword index) of the block at `base`. */
static inline void pm4_set_regs(struct pm4_buffer* b, uint32_t opcode, uint32_t base, uint32_t reg,
                                const uint32_t* values, uint32_t count) {
    pm4_put(b, PM4_TYPE3(opcode, count + 2));
    pm4_put(b, reg - base);
    for (uint32_t i = 0; i < count; ++i) pm4_put(b, values[i]);
}
static inline void pm4_context(struct pm4_buffer* b, uint32_t reg, uint32_t value) {
    pm4_set_regs(b, PM4_SET_CONTEXT_REG, PM4_CONTEXT_BASE, reg, &value, 1);
}
static inline void pm4_sh(struct pm4_buffer* b, uint32_t reg, uint32_t value) {
    pm4_set_regs(b, PM4_SET_SH_REG, PM4_SH_BASE, reg, &value, 1);
}
static inline void pm4_uconfig(struct pm4_buffer* b, uint32_t reg, uint32_t value) {
    pm4_set_regs(b, PM4_SET_UCONFIG_REG, PM4_UCONFIG_BASE, reg, &value, 1);
}
/* A shader address register pair: the program's address in 256-byte units. */
static inline void pm4_program(struct pm4_buffer* b, uint32_t reg, const void* code) {
    const uint64_t at = (uint64_t)(uintptr_t)code >> 8;
    const uint32_t values[2] = {(uint32_t)at, (uint32_t)(at >> 32)};
    pm4_set_regs(b, PM4_SET_SH_REG, PM4_SH_BASE, reg, values, 2);
}

/* Colour target `slot` on a linear 8_8_8_8 sRGB surface of `width` x `height` texels, its
 * 14-register block followed by the NOP with the target's extent that the command processor
 * requires after it. With a CMASK address the target has fast clears to `clear_word`. */
#define CB_COLOR0_BASE 0xA318u
#define CB_FORMAT_8_8_8_8 10u
#define CB_NUMBER_SRGB 6u
#define CB_FAST_CLEAR (1u << 13)
#define TILE_LINEAR_ALIGNED 8u
static inline void pm4_color_target(struct pm4_buffer* b, uint32_t slot, const void* surface,
                                    uint32_t width, uint32_t height, const void* cmask,
                                    uint32_t clear_word) {
    const uint32_t values[14] = {
        (uint32_t)((uint64_t)(uintptr_t)surface >> 8),
        width / 8 - 1,
        width * height / 64 - 1,
        0,
        CB_FORMAT_8_8_8_8 << 2 | CB_NUMBER_SRGB << 8 | (cmask ? CB_FAST_CLEAR : 0),
        TILE_LINEAR_ALIGNED,
        0,
        (uint32_t)((uint64_t)(uintptr_t)cmask >> 8),
        0,
        0,
        0,
        clear_word,
        0,
        0,
    };
    pm4_set_regs(b, PM4_SET_CONTEXT_REG, PM4_CONTEXT_BASE, CB_COLOR0_BASE + 15 * slot, values, 14);
    pm4_put(b, PM4_TYPE3(PM4_NOP, 2));
    pm4_put(b, width | height << 16);
}

/* DMA_DATA filling `bytes` of memory at `dst` with `value`. */
static inline void pm4_fill(struct pm4_buffer* b, const volatile void* dst, uint32_t value, uint32_t bytes) {
    pm4_put(b, PM4_TYPE3(PM4_DMA_DATA, 7));
    pm4_put(b, 2u << 29); /* the source is the value, the destination memory */
    pm4_put(b, value);
    pm4_put(b, 0);
    pm4_put(b, pm4_lo(dst));
    pm4_put(b, pm4_hi(dst));
    pm4_put(b, bytes);
}

static inline void pm4_draw_auto(struct pm4_buffer* b, uint32_t vertices) {
    pm4_put(b, PM4_TYPE3(PM4_DRAW_INDEX_AUTO, 3));
    pm4_put(b, vertices);
    pm4_put(b, 2); /* indices generated */
}

/* 16-bit indices at `indices`. */
static inline void pm4_draw_indexed(struct pm4_buffer* b, const void* indices, uint32_t count) {
    pm4_put(b, PM4_TYPE3(PM4_INDEX_TYPE, 2));
    pm4_put(b, 0);
    pm4_put(b, PM4_TYPE3(PM4_DRAW_INDEX_2, 6));
    pm4_put(b, count);
    pm4_put(b, pm4_lo(indices));
    pm4_put(b, pm4_hi(indices));
    pm4_put(b, count);
    pm4_put(b, 0);
}

/* WRITE_DATA of `value` to `dst` once the packets before it have been read. */
static inline void pm4_write_marker(struct pm4_buffer* b, volatile uint32_t* dst, uint32_t value) {
    pm4_put(b, PM4_TYPE3(PM4_WRITE_DATA, 5));
    pm4_put(b, 5u << 8); /* memory, with confirmation */
    pm4_put(b, pm4_lo(dst));
    pm4_put(b, pm4_hi(dst));
    pm4_put(b, value);
}

/* ---- The display ---- */

struct frame_event {
    uint64_t ident;
    int16_t filter;
    uint16_t flags;
    uint32_t fflags;
    uint64_t data;
    void* udata;
};

struct frame_buffer_attribute {
    uint32_t words[8];
    uint64_t reserved;
};

ORVEX_IMPORT(int, frame_wait_equeue,
             (int64_t queue, struct frame_event* events, int count, int* out, uint32_t* timeout),
             "fzyMKs9kim0#libkernel");
ORVEX_IMPORT(int, vo_open, (int32_t user, int32_t bus, int32_t index, const void* param),
             "Up36PTk687E#libSceVideoOut");
ORVEX_IMPORT(int, vo_add_flip_event, (int64_t queue, int32_t handle, void* user_data),
             "HXzjK9yI30k#libSceVideoOut");
ORVEX_IMPORT(void, vo_set_attribute,
             (struct frame_buffer_attribute * attribute, uint32_t format, uint32_t tiling, uint32_t aspect,
              uint32_t width, uint32_t height, uint32_t pitch),
             "i6-sR91Wt-4#libSceVideoOut");
ORVEX_IMPORT(int, vo_register,
             (int32_t handle, int32_t start, void* const* addresses, int32_t count,
              const struct frame_buffer_attribute* attribute),
             "w3BY+tAEiQY#libSceVideoOut");
ORVEX_IMPORT(int, vo_submit_flip, (int32_t handle, int32_t index, int32_t mode, int64_t arg),
             "U46NwOiJpys#libSceVideoOut");

#define FRAME_WIDTH 1920
#define FRAME_HEIGHT 1080
/* One display buffer's bytes rounded up to 2 MiB. */
#define FRAME_BUFFER_BYTES 0x800000u
#define FRAME_PROT_READ_WRITE 3

struct frame_display {
    int64_t queue;
    int32_t handle;
    uint32_t* buffers[2];
};

/* Maps `bytes` of direct memory aligned to `alignment`; null when that fails. */
static inline void* frame_direct_memory(size_t bytes, size_t alignment) {
    int64_t offset = 0;
    void* mapped = 0;
    if (direct_allocate.fn(0, 0x100000000ll, bytes, alignment, 0, &offset) != 0 ||
        direct_map.fn(&mapped, bytes, FRAME_PROT_READ_WRITE, 0, offset, alignment) != 0)
        return 0;
    return mapped;
}

/* 0, or the number of the step that failed (1 to 4). */
static inline int frame_open_display(struct frame_display* display) {
    if (create_equeue.fn(&display->queue, "flips") != 0) return 1;
    display->handle = vo_open.fn(255, 0, 0, 0);
    if (display->handle != 1 || vo_add_flip_event.fn(display->queue, display->handle, 0) != 0) return 2;
    char* area = frame_direct_memory(2 * FRAME_BUFFER_BYTES, FRAME_BUFFER_BYTES);
    if (!area) return 3;
    display->buffers[0] = (uint32_t*)area;
    display->buffers[1] = (uint32_t*)(area + FRAME_BUFFER_BYTES);
    struct frame_buffer_attribute attribute;
    vo_set_attribute.fn(&attribute, 0x80002200u /* A8B8G8R8Srgb */, 1 /* linear */, 0, FRAME_WIDTH,
                        FRAME_HEIGHT, FRAME_WIDTH);
    void* addresses[] = {display->buffers[0], display->buffers[1]};
    if (vo_register.fn(display->handle, 0, addresses, 2, &attribute) != 0) return 4;
    return 0;
}

/* Submits `b` followed by a marker write and waits until the marker has landed; 0 or 1 (refused)
 * or 2 (the marker never landed). */
static inline int frame_submit(struct pm4_buffer* b) {
    static volatile uint32_t marker;
    marker = 0;
    pm4_write_marker(b, &marker, 0x600D);
    uint32_t* dcbs[] = {b->words};
    const uint32_t sizes[] = {b->used * 4};
    if (gnm_submit.fn(1, dcbs, sizes, 0, 0) != 0) return 1;
    for (int i = 0; i < 20000 && marker != 0x600D; ++i) kernel_usleep.fn(1000);
    if (marker != 0x600D) return 2;
    return gnm_submit_done.fn() != 0 ? 1 : 0;
}

/* Flips display buffer `index` with `arg` and waits for its flip event: 0, or 1 when the flip was
 * refused and 2 when the event did not come within 30 seconds (a loaded machine's software driver
 * can take seconds over the first frame). */
static inline int frame_flip(struct frame_display* display, int index, int64_t arg) {
    if (vo_submit_flip.fn(display->handle, index, 1 /* vsync */, arg) != 0) return 1;
    struct frame_event event;
    int count = 0;
    uint32_t timeout = 30000000;
    if (frame_wait_equeue.fn(display->queue, &event, 1, &count, &timeout) != 0 || count != 1 ||
        event.filter != -13 /* video out */ || event.ident != 6 /* flip */)
        return 2;
    return 0;
}

/* Flips display buffer `index` and again after each flip event, 3600 times; 0 after them all, else
 * what the failed flip returned. */
static inline int frame_show(struct frame_display* display, int index) {
    for (int flip = 0; flip < 3600; ++flip) {
        const int flipped = frame_flip(display, index, flip);
        if (flipped != 0) return flipped;
    }
    return 0;
}

#endif
