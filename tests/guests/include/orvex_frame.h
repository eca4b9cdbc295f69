/* Guest programs that show frames: command-buffer packets, the display through video out, and the
 * draw state of guests that draw rectangles into a display buffer.
 *
 * A guest opens the display with `frame_open_display`, which registers two 1920x1080 linear
 * A8B8G8R8Srgb display buffers in direct memory (the GPU side sees only mapped memory), builds
 * its command buffer with the pm4_* writers, submits it with `frame_submit` (which waits until the
 * command processor has read it all) and shows a buffer with `frame_show`, which flips it again
 * after every flip event. A drawing guest starts each frame with `frame_target_state` and feeds
 * its stages vertices of `frame_corners` through `frame_vertex_sharp` and textures through
 * `frame_texture_sharps`. */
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

/* Colour target `slot` on a linear 8_8_8_8 surface of `width` x `height` texels read as `number`
 * (CB_NUMBER_SRGB or CB_NUMBER_UNORM), its 14-register block followed by the NOP with the target's
 * extent that the command processor requires after it. With a CMASK address the target has fast
 * clears to `clear_word`. */
#define CB_COLOR0_BASE 0xA318u
#define CB_FORMAT_8_8_8_8 10u
#define CB_NUMBER_UNORM 0u
#define CB_NUMBER_SRGB 6u
#define CB_FAST_CLEAR (1u << 13)
#define TILE_LINEAR_ALIGNED 8u
static inline void pm4_color_target_number(struct pm4_buffer* b, uint32_t slot, const void* surface,
                                           uint32_t width, uint32_t height, const void* cmask,
                                           uint32_t clear_word, uint32_t number) {
    const uint32_t values[14] = {
        (uint32_t)((uint64_t)(uintptr_t)surface >> 8),
        width / 8 - 1,
        width * height / 64 - 1,
        0,
        CB_FORMAT_8_8_8_8 << 2 | number << 8 | (cmask ? CB_FAST_CLEAR : 0),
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

/* The same on an 8_8_8_8 sRGB surface. */
static inline void pm4_color_target(struct pm4_buffer* b, uint32_t slot, const void* surface,
                                    uint32_t width, uint32_t height, const void* cmask,
                                    uint32_t clear_word) {
    pm4_color_target_number(b, slot, surface, width, height, cmask, clear_word, CB_NUMBER_SRGB);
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

struct frame_flip_status {
    uint64_t count;
    uint64_t process_time;
    uint64_t tsc;
    int64_t flip_arg;
    uint64_t submit_tsc;
    uint64_t reserved0;
    int32_t gc_queue_num;
    int32_t flip_pending_num;
    int32_t current_buffer;
    uint32_t reserved1;
};

ORVEX_IMPORT(int, vo_flip_status, (int32_t handle, struct frame_flip_status* status), "SbU3dwp80lQ#libSceVideoOut");
ORVEX_IMPORT(int, gnm_submit_and_flip,
             (uint32_t count, uint32_t* const* dcbs, const uint32_t* dcb_sizes, uint32_t* const* ccbs,
              const uint32_t* ccb_sizes, uint32_t handle, uint32_t index, uint32_t mode, int64_t arg),
             "xbxNatawohc#libSceGnmDriver");

/* Waits until the display has made `count` flips in all, each flip event waited for up to 30
 * seconds; 0, or 1 when the status could not be read and 2 when a flip did not come. */
static inline int frame_wait_flips(struct frame_display* display, uint64_t count) {
    for (;;) {
        struct frame_flip_status status;
        if (vo_flip_status.fn(display->handle, &status) != 0) return 1;
        if (status.count >= count) return 0;
        struct frame_event event;
        int got = 0;
        uint32_t timeout = 30000000;
        if (frame_wait_equeue.fn(display->queue, &event, 1, &got, &timeout) != 0 || got != 1) return 2;
    }
}

/* The 64-dword flip request that ends a command buffer flipped by `frame_submit_and_flip`: the
 * variant that only flips. */
#define FRAME_FLIP_REQUEST_WORDS 64
static inline void frame_flip_request(struct pm4_buffer* b) {
    pm4_put(b, 0xC03E1000u);
    pm4_put(b, 0x68750777u);
    for (int i = 2; i < FRAME_FLIP_REQUEST_WORDS; ++i) pm4_put(b, 0);
}

/* Submits `b`, which ends with a flip request, to flip display buffer `index` with `arg` once the
 * GPU has run it, and closes the frame's submissions; 0, or 1 when either call refused. */
static inline int frame_submit_and_flip(struct pm4_buffer* b, struct frame_display* display, int index,
                                        int64_t arg) {
    uint32_t* dcbs[] = {b->words};
    const uint32_t sizes[] = {b->used * 4};
    if (gnm_submit_and_flip.fn(1, dcbs, sizes, 0, 0, (uint32_t)display->handle, (uint32_t)index, 1 /* vsync */,
                               arg) != 0)
        return 1;
    return gnm_submit_done.fn() != 0 ? 1 : 0;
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

/* ---- Draw state ---- */

/* Registers (dword indices). */
#define PA_SC_SCREEN_SCISSOR_TL 0xA00Cu
#define DB_Z_INFO 0xA010u
#define DB_STENCIL_INFO 0xA011u
#define PA_SC_WINDOW_SCISSOR_TL 0xA081u
#define CB_TARGET_MASK 0xA08Eu
#define CB_SHADER_MASK 0xA08Fu
#define PA_SC_GENERIC_SCISSOR_TL 0xA090u
#define PA_SC_VPORT_SCISSOR_0_TL 0xA094u
#define PA_SC_VPORT_ZMIN_0 0xA0B4u
#define PA_CL_VPORT_XSCALE 0xA10Fu
#define SPI_PS_INPUT_CNTL_0 0xA191u
#define SPI_VS_OUT_CONFIG 0xA1B1u
#define SPI_PS_INPUT_ENA 0xA1B3u
#define SPI_PS_INPUT_ADDR 0xA1B4u
#define SPI_PS_IN_CONTROL 0xA1B6u
#define SPI_SHADER_POS_FORMAT 0xA1C3u
#define SPI_SHADER_Z_FORMAT 0xA1C4u
#define SPI_SHADER_COL_FORMAT 0xA1C5u
#define CB_BLEND0_CONTROL 0xA1E0u
#define DB_DEPTH_CONTROL 0xA200u
#define CB_COLOR_CONTROL 0xA202u
#define PA_CL_CLIP_CNTL 0xA204u
#define PA_SU_SC_MODE_CNTL 0xA205u
#define PA_CL_VTE_CNTL 0xA206u
#define PA_CL_VS_OUT_CNTL 0xA207u
#define VGT_SHADER_STAGES_EN 0xA2D5u
#define SPI_SHADER_PGM_LO_PS 0x2C08u
#define SPI_SHADER_PGM_RSRC1_PS 0x2C0Au
#define SPI_SHADER_USER_DATA_PS_0 0x2C0Cu
#define SPI_SHADER_PGM_LO_VS 0x2C48u
#define SPI_SHADER_PGM_RSRC1_VS 0x2C4Au
#define SPI_SHADER_USER_DATA_VS_0 0x2C4Cu
#define VGT_PRIMITIVE_TYPE 0xC242u

#define FRAME_TRIANGLE_LIST 4u
#define FRAME_TRIANGLE_STRIP 6u
#define FRAME_FULL_EXTENT (FRAME_WIDTH | FRAME_HEIGHT << 16)
#define FRAME_NO_WINDOW_OFFSET 0x80000000u
#define FRAME_ONE 0x3F800000u

static inline uint32_t frame_bits(float f) {
    union {
        float f;
        uint32_t u;
    } value = {f};
    return value.u;
}

/* `count` registers from `reg` of whichever block holds it. */
static inline void pm4_set(struct pm4_buffer* b, uint32_t reg, const uint32_t* values, uint32_t count) {
    const uint32_t opcode = reg >= PM4_UCONFIG_BASE  ? PM4_SET_UCONFIG_REG
                            : reg >= PM4_CONTEXT_BASE ? PM4_SET_CONTEXT_REG
                                                      : PM4_SET_SH_REG;
    const uint32_t base = reg >= PM4_UCONFIG_BASE  ? PM4_UCONFIG_BASE
                          : reg >= PM4_CONTEXT_BASE ? PM4_CONTEXT_BASE
                                                    : PM4_SH_BASE;
    pm4_set_regs(b, opcode, base, reg, values, count);
}

/* A rectangle in pixels: x0 and y0 inside it, x1 and y1 the first column and row past it. */
struct frame_rect {
    int x0, y0, x1, y1;
};

static const struct frame_rect frame_full_screen = {0, 0, FRAME_WIDTH, FRAME_HEIGHT};

/* Pixels to clip space. */
static inline float frame_clip_x(int x) { return (float)x / (FRAME_WIDTH / 2) - 1.0f; }
static inline float frame_clip_y(int y) { return (float)y / (FRAME_HEIGHT / 2) - 1.0f; }

/* The generic scissor, which cuts every draw after it. */
static inline void pm4_scissor(struct pm4_buffer* b, struct frame_rect r) {
    const uint32_t values[2] = {FRAME_NO_WINDOW_OFFSET | (uint32_t)r.x0 | (uint32_t)r.y0 << 16,
                                (uint32_t)r.x1 | (uint32_t)r.y1 << 16};
    pm4_set(b, PA_SC_GENERIC_SCISSOR_TL, values, 2);
}

/* What every draw into a display buffer shares: colour target 0 on `surface` with all channels
 * written and no blending, no depth, the viewport and every scissor over the whole buffer. */
static inline void frame_target_state(struct pm4_buffer* b, const void* surface) {
    pm4_color_target(b, 0, surface, FRAME_WIDTH, FRAME_HEIGHT, 0, 0);
    pm4_context(b, CB_TARGET_MASK, 0xF);
    pm4_context(b, CB_COLOR_CONTROL, 1u << 4 | 0xCCu << 16);
    pm4_context(b, CB_BLEND0_CONTROL, 0);
    pm4_context(b, DB_DEPTH_CONTROL, 0);
    pm4_context(b, DB_Z_INFO, 0);
    pm4_context(b, DB_STENCIL_INFO, 0);
    pm4_context(b, PA_CL_CLIP_CNTL, 1u << 19);
    pm4_context(b, PA_SU_SC_MODE_CNTL, 0);
    pm4_context(b, PA_CL_VTE_CNTL, 0x43F);
    pm4_context(b, VGT_SHADER_STAGES_EN, 0);
    const uint32_t screen[2] = {0, FRAME_FULL_EXTENT};
    pm4_set(b, PA_SC_SCREEN_SCISSOR_TL, screen, 2);
    const uint32_t window[2] = {FRAME_NO_WINDOW_OFFSET, FRAME_FULL_EXTENT};
    pm4_set(b, PA_SC_WINDOW_SCISSOR_TL, window, 2);
    pm4_set(b, PA_SC_VPORT_SCISSOR_0_TL, window, 2);
    pm4_scissor(b, frame_full_screen);
    const uint32_t depth_range[2] = {0, FRAME_ONE};
    pm4_set(b, PA_SC_VPORT_ZMIN_0, depth_range, 2);
    const uint32_t viewport[6] = {frame_bits(FRAME_WIDTH / 2), frame_bits(FRAME_WIDTH / 2),
                                  frame_bits(FRAME_HEIGHT / 2), frame_bits(FRAME_HEIGHT / 2), FRAME_ONE, 0};
    pm4_set(b, PA_CL_VPORT_XSCALE, viewport, 6);
    b->words[b->used++] = PM4_TYPE3(PM4_NUM_INSTANCES, 2);
    b->words[b->used++] = 1;
}

/* A vertex of the fetching vertex stage: the position in clip space, then the value the pixel
 * stage reads (texture x and y). */
struct frame_vertex {
    float position[4];
    float value[4];
};

#define FRAME_QUAD_VERTICES 4

/* The corners of `r` in strip order: top left, top right, bottom left, bottom right; texture
 * coordinates 0 to 1 across it. */
static inline void frame_corners(struct frame_vertex* v, struct frame_rect r) {
    const int xs[4] = {r.x0, r.x1, r.x0, r.x1};
    const int ys[4] = {r.y0, r.y0, r.y1, r.y1};
    for (int i = 0; i < 4; ++i) {
        v[i].position[0] = frame_clip_x(xs[i]);
        v[i].position[1] = frame_clip_y(ys[i]);
        v[i].position[2] = 0.0f;
        v[i].position[3] = 1.0f;
        v[i].value[0] = (float)(i & 1);
        v[i].value[1] = (float)(i >> 1);
        v[i].value[2] = 0.0f;
        v[i].value[3] = 1.0f;
    }
}

/* A V# over `count` vertices at `v`: 32_32_32_32 float records of 32 bytes. */
static inline void frame_vertex_sharp(uint32_t* sharp, const struct frame_vertex* v, uint32_t count) {
    const uint64_t at = (uint64_t)(uintptr_t)v;
    sharp[0] = (uint32_t)at;
    sharp[1] = (uint32_t)(at >> 32) | (uint32_t)sizeof(struct frame_vertex) << 16;
    sharp[2] = count;
    sharp[3] = 4u | 5u << 3 | 6u << 6 | 7u << 9 | 7u << 12 /* float */ | 14u << 15 /* 32_32_32_32 */;
}

/* A T# of the linear 8_8_8_8 2D texture of `width` x `height` texels at `texels` (rows `width`
 * texels apart) read as `number` (FRAME_TEXTURE_SRGB or FRAME_TEXTURE_UNORM), then a point-sampling
 * wrapping S#. */
#define FRAME_TEXTURE_UNORM 0u
#define FRAME_TEXTURE_SRGB 9u
static inline void frame_texture_sharps_number(uint32_t* sharps, const uint32_t* texels, uint32_t width,
                                               uint32_t height, uint32_t number) {
    const uint64_t at = (uint64_t)(uintptr_t)texels >> 8;
    sharps[0] = (uint32_t)at;
    sharps[1] = (uint32_t)(at >> 32) | 10u << 20 /* 8_8_8_8 */ | number << 26;
    sharps[2] = (width - 1) | (height - 1) << 14;
    sharps[3] = 4u | 5u << 3 | 6u << 6 | 7u << 9 | 8u << 20 /* linear aligned */ | 9u << 28 /* 2D */;
    sharps[4] = (width - 1) << 13;
    sharps[5] = sharps[6] = sharps[7] = 0;
    sharps[8] = sharps[9] = sharps[10] = sharps[11] = 0;
}

/* The same of an sRGB texture. */
static inline void frame_texture_sharps_sized(uint32_t* sharps, const uint32_t* texels, uint32_t width,
                                              uint32_t height) {
    frame_texture_sharps_number(sharps, texels, width, height, FRAME_TEXTURE_SRGB);
}

/* The same of a square texture of `size` x `size` texels. */
static inline void frame_texture_sharps(uint32_t* sharps, const uint32_t* texels, uint32_t size) {
    frame_texture_sharps_sized(sharps, texels, size, size);
}

#endif
