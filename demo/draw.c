/* What the demo's scenes draw with: the screen's two display buffers and command buffers taken in
 * turn, the stage records the graphics driver's builders take, and rectangles of colour. */
#include "draw.h"

#include "demo_colour_ps.h"
#include "demo_corner_vs.h"
#include "demo_fetch_vs.h"
#include "demo_nv12_ps.h"
#include "demo_texture_ps.h"

ORVEX_IMPORT(uint32_t, gnm_init_state, (uint32_t * cmdbuf, uint32_t size), "yb2cRhagD1I#libSceGnmDriver");
ORVEX_IMPORT(int, gnm_set_vs, (uint32_t * cmdbuf, uint32_t size, const uint32_t* regs, uint32_t modifier),
             "gAhCn6UiU4Y#libSceGnmDriver");
ORVEX_IMPORT(int, gnm_set_ps, (uint32_t * cmdbuf, uint32_t size, const uint32_t* regs), "bQVd5YzCal0#libSceGnmDriver");
ORVEX_IMPORT(int, gnm_draw_auto, (uint32_t * cmdbuf, uint32_t size, uint32_t count, uint32_t flags),
             "GGsn7jMTxw4#libSceGnmDriver");
ORVEX_IMPORT(int, gnm_draw_index,
             (uint32_t * cmdbuf, uint32_t size, uint32_t count, uint64_t indices, uint32_t flags, uint32_t type),
             "HlTPoZ-oY7Y#libSceGnmDriver");

/* The builders' reservations in dwords. */
#define VS_WORDS 29
#define PS_WORDS 40
#define DRAW_AUTO_WORDS 7
#define DRAW_INDEX_WORDS 10

#define DCB_WORDS 2048
static uint32_t dcbs[2][DCB_WORDS];

/* The stage records the builders take: the program address in 256-byte units, its upper bits,
 * the two resource words, then the stage's own registers. */
struct demo_stages demo_stages;

/* 16 VGPRs and 16 SGPRs. */
static void vertex_record(uint32_t* regs, const uint32_t* code) {
    regs[0] = (uint32_t)((uint64_t)(uintptr_t)code >> 8);
    regs[1] = 0;
    regs[2] = 3u | 1u << 6;
    regs[3] = 4u << 1; /* 4 user-data registers */
    regs[4] = 0;       /* SPI_VS_OUT_CONFIG: one parameter */
    regs[5] = 4;       /* SPI_SHADER_POS_FORMAT: position 0 of 4 components */
    regs[6] = 0;       /* PA_CL_VS_OUT_CNTL */
}

/* 16 VGPRs and `sgpr_blocks` times 8 SGPRs. */
static void pixel_record(uint32_t* regs, const uint32_t* code, uint32_t user_registers, uint32_t sgpr_blocks) {
    regs[0] = (uint32_t)((uint64_t)(uintptr_t)code >> 8);
    regs[1] = 0;
    regs[2] = 3u | (sgpr_blocks - 1) << 6;
    regs[3] = user_registers << 1;
    regs[4] = 0;    /* SPI_SHADER_Z_FORMAT */
    regs[5] = 9;    /* SPI_SHADER_COL_FORMAT: 32-bit ABGR */
    regs[6] = 2;    /* SPI_PS_INPUT_ENA: perspective centre */
    regs[7] = 2;    /* SPI_PS_INPUT_ADDR */
    regs[8] = 1;    /* SPI_PS_IN_CONTROL: one parameter */
    regs[9] = 0;    /* SPI_BARYC_CNTL */
    regs[10] = 0;   /* DB_SHADER_CONTROL */
    regs[11] = 0xF; /* CB_SHADER_MASK */
}

int demo_open_screen(struct demo_screen* screen) {
    vertex_record(demo_stages.corner_vs, demo_corner_vs);
    vertex_record(demo_stages.fetch_vs, demo_fetch_vs);
    pixel_record(demo_stages.colour_ps, demo_colour_ps, 4, 2);
    pixel_record(demo_stages.texture_ps, demo_texture_ps, 12, 2);
    pixel_record(demo_stages.nv12_ps, demo_nv12_ps, 2, 4);
    screen->flips = 0;
    return frame_open_display(&screen->display);
}

/* Reserves `words` for a builder. */
static uint32_t* reserve(struct pm4_buffer* b, uint32_t words) {
    uint32_t* at = b->words + b->used;
    b->used += words;
    return at;
}

int demo_begin_frame(struct demo_screen* screen, struct pm4_buffer* b) {
    /* The buffer and the command buffer this frame takes were the ones of two frames ago: free
     * once the last frame's flip took that one off the screen. */
    if (frame_wait_flips(&screen->display, screen->flips >= 2 ? screen->flips : 0) != 0) return 1;
    const unsigned slot = screen->flips & 1;
    b->words = dcbs[slot];
    b->used = gnm_init_state.fn(b->words, DCB_WORDS);
    if (b->used == 0) return 2;
    frame_target_state(b, screen->display.buffers[slot]);
    pm4_context(b, SPI_PS_INPUT_CNTL_0, 0);
    pm4_uconfig(b, VGT_PRIMITIVE_TYPE, FRAME_TRIANGLE_STRIP);
    return 0;
}

int demo_show_frame(struct demo_screen* screen, struct pm4_buffer* b) {
    frame_flip_request(b);
    const int slot = (int)(screen->flips & 1);
    if (frame_submit_and_flip(b, &screen->display, slot, screen->flips) != 0) return 1;
    ++screen->flips;
    return 0;
}

int demo_settle(struct demo_screen* screen) {
    return frame_wait_flips(&screen->display, screen->flips);
}

int demo_stages_of(struct pm4_buffer* b, const uint32_t* vs_regs, const uint32_t* ps_regs) {
    return gnm_set_vs.fn(reserve(b, VS_WORDS), VS_WORDS, vs_regs, 0) != 0 ||
           gnm_set_ps.fn(reserve(b, PS_WORDS), PS_WORDS, ps_regs) != 0;
}

void demo_rect_state(struct pm4_buffer* b, struct frame_rect r, const float* colour) {
    const uint32_t corners[4] = {frame_bits(frame_clip_x(r.x0)), frame_bits(frame_clip_y(r.y0)),
                                 frame_bits(frame_clip_x(r.x1)), frame_bits(frame_clip_y(r.y1))};
    pm4_set(b, SPI_SHADER_USER_DATA_VS_0, corners, 4);
    const uint32_t rgba[4] = {frame_bits(colour[0]), frame_bits(colour[1]), frame_bits(colour[2]), FRAME_ONE};
    pm4_set(b, SPI_SHADER_USER_DATA_PS_0, rgba, 4);
}

int demo_draw_auto(struct pm4_buffer* b, uint32_t count) {
    return gnm_draw_auto.fn(reserve(b, DRAW_AUTO_WORDS), DRAW_AUTO_WORDS, count, 0) != 0;
}

int demo_draw_index(struct pm4_buffer* b, const uint16_t* indices, uint32_t count) {
    pm4_put(b, PM4_TYPE3(PM4_INDEX_TYPE, 2));
    pm4_put(b, 0); /* 16-bit indices */
    return gnm_draw_index.fn(reserve(b, DRAW_INDEX_WORDS), DRAW_INDEX_WORDS, count, (uint64_t)(uintptr_t)indices, 0,
                             0) != 0;
}

void demo_colour_of(float* colour, unsigned r, unsigned g, unsigned b) {
    colour[0] = demo_linear(r);
    colour[1] = demo_linear(g);
    colour[2] = demo_linear(b);
}
