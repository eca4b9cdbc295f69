/* The test scene "frame": every frame the same picture, drawn into the display buffer the frame
 * owns with a command buffer of library calls and packets of its own and flipped with it: the
 * whole screen (40,80,160), a rectangle (250,200,20) drawn by index, a rectangle (10,220,90) cut
 * by the scissor, and a quad sampling a 64x64 texture of four quadrants (red, green, blue, white)
 * point-filtered. */
#include "demo.h"
#include "orvex_frame.h"

#include "demo_colour_ps.h"
#include "demo_corner_vs.h"
#include "demo_fetch_vs.h"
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

static const struct frame_rect centre = {480, 270, 1440, 810};
static const struct frame_rect cut = {40, 40, 700, 500};
static const struct frame_rect scissor = {100, 100, 300, 200};
static const struct frame_rect quad = {1680, 810, 1920, 1080};

#define TEXTURE_SIZE 64
/* The texture's quadrants, bytes in memory order R, G, B, A. */
static const uint32_t quadrant_colours[4] = {0xFF0000FFu, 0xFF00FF00u, 0xFFFF0000u, 0xFFFFFFFFu};

/* Direct memory: the quad's vertices at 0, the indices at 0x1000, the texture at 0x2000. */
#define DATA_BYTES 0x10000u

#define DCB_WORDS 2048
static uint32_t dcbs[2][DCB_WORDS];

/* The stage records the builders take: the program address in 256-byte units, its upper bits,
 * the two resource words, then the stage's own registers. 16 VGPRs and 16 SGPRs each. */
static uint32_t corner_vs_regs[7], fetch_vs_regs[7], colour_ps_regs[12], texture_ps_regs[12];

static void vertex_record(uint32_t* regs, const uint32_t* code) {
    regs[0] = (uint32_t)((uint64_t)(uintptr_t)code >> 8);
    regs[1] = 0;
    regs[2] = 3u | 1u << 6;
    regs[3] = 4u << 1; /* 4 user-data registers */
    regs[4] = 0;       /* SPI_VS_OUT_CONFIG: one parameter */
    regs[5] = 4;       /* SPI_SHADER_POS_FORMAT: position 0 of 4 components */
    regs[6] = 0;       /* PA_CL_VS_OUT_CNTL */
}

static void pixel_record(uint32_t* regs, const uint32_t* code, uint32_t user_registers) {
    regs[0] = (uint32_t)((uint64_t)(uintptr_t)code >> 8);
    regs[1] = 0;
    regs[2] = 3u | 1u << 6;
    regs[3] = user_registers << 1;
    regs[4] = 0;   /* SPI_SHADER_Z_FORMAT */
    regs[5] = 9;   /* SPI_SHADER_COL_FORMAT: 32-bit ABGR */
    regs[6] = 2;   /* SPI_PS_INPUT_ENA: perspective centre */
    regs[7] = 2;   /* SPI_PS_INPUT_ADDR */
    regs[8] = 1;   /* SPI_PS_IN_CONTROL: one parameter */
    regs[9] = 0;   /* SPI_BARYC_CNTL */
    regs[10] = 0;  /* DB_SHADER_CONTROL */
    regs[11] = 0xF; /* CB_SHADER_MASK */
}

/* What a frame reads besides its command buffer. */
struct scene {
    const struct frame_vertex* quad;
    const uint16_t* indices;
    const uint32_t* texels;
    float background[3], centre[3], cut[3];
};

/* Reserves `words` for a builder; it returns 0 when it wrote them. */
static uint32_t* reserve(struct pm4_buffer* b, uint32_t words) {
    uint32_t* at = b->words + b->used;
    b->used += words;
    return at;
}

static int stages(struct pm4_buffer* b, const uint32_t* vs_regs, const uint32_t* ps_regs) {
    return gnm_set_vs.fn(reserve(b, VS_WORDS), VS_WORDS, vs_regs, 0) != 0 ||
           gnm_set_ps.fn(reserve(b, PS_WORDS), PS_WORDS, ps_regs) != 0;
}

/* The corner stage's rectangle and the colour stage's colour. */
static void rectangle(struct pm4_buffer* b, struct frame_rect r, const float* colour) {
    const uint32_t corners[4] = {frame_bits(frame_clip_x(r.x0)), frame_bits(frame_clip_y(r.y0)),
                                 frame_bits(frame_clip_x(r.x1)), frame_bits(frame_clip_y(r.y1))};
    pm4_set(b, SPI_SHADER_USER_DATA_VS_0, corners, 4);
    const uint32_t rgba[4] = {frame_bits(colour[0]), frame_bits(colour[1]), frame_bits(colour[2]), FRAME_ONE};
    pm4_set(b, SPI_SHADER_USER_DATA_PS_0, rgba, 4);
}

static int draw_auto(struct pm4_buffer* b, uint32_t count) {
    return gnm_draw_auto.fn(reserve(b, DRAW_AUTO_WORDS), DRAW_AUTO_WORDS, count, 0) != 0;
}

/* The frame into `target`; 0, or the number of the builder call that refused. */
static int build_frame(struct pm4_buffer* b, const struct scene* s, const void* target) {
    b->used = gnm_init_state.fn(b->words, DCB_WORDS);
    if (b->used == 0) return 1;
    frame_target_state(b, target);
    pm4_context(b, SPI_PS_INPUT_CNTL_0, 0);
    pm4_uconfig(b, VGT_PRIMITIVE_TYPE, FRAME_TRIANGLE_STRIP);
    if (stages(b, corner_vs_regs, colour_ps_regs)) return 2;
    rectangle(b, frame_full_screen, s->background);
    if (draw_auto(b, 4)) return 3;
    rectangle(b, centre, s->centre);
    pm4_put(b, PM4_TYPE3(PM4_INDEX_TYPE, 2));
    pm4_put(b, 0); /* 16-bit indices */
    if (gnm_draw_index.fn(reserve(b, DRAW_INDEX_WORDS), DRAW_INDEX_WORDS, 4, (uint64_t)(uintptr_t)s->indices, 0,
                          0) != 0)
        return 4;
    pm4_scissor(b, scissor);
    rectangle(b, cut, s->cut);
    if (draw_auto(b, 4)) return 5;
    pm4_scissor(b, frame_full_screen);
    if (stages(b, fetch_vs_regs, texture_ps_regs)) return 6;
    uint32_t sharp[4];
    frame_vertex_sharp(sharp, s->quad, FRAME_QUAD_VERTICES);
    pm4_set(b, SPI_SHADER_USER_DATA_VS_0, sharp, 4);
    uint32_t sharps[12];
    frame_texture_sharps(sharps, s->texels, TEXTURE_SIZE);
    pm4_set(b, SPI_SHADER_USER_DATA_PS_0, sharps, 12);
    if (draw_auto(b, 4)) return 7;
    frame_flip_request(b);
    return 0;
}

static void colour_of(float* colour, unsigned r, unsigned g, unsigned bl) {
    colour[0] = demo_linear(r);
    colour[1] = demo_linear(g);
    colour[2] = demo_linear(bl);
}

static int prepare(struct scene* s) {
    char* data = frame_direct_memory(DATA_BYTES, DATA_BYTES);
    if (!data) return 0;
    struct frame_vertex* v = (struct frame_vertex*)data;
    frame_corners(v, quad);
    uint16_t* indices = (uint16_t*)(data + 0x1000);
    for (uint16_t i = 0; i < 4; ++i) indices[i] = i;
    uint32_t* texels = (uint32_t*)(data + 0x2000);
    for (int y = 0; y < TEXTURE_SIZE; ++y) {
        for (int x = 0; x < TEXTURE_SIZE; ++x) {
            texels[y * TEXTURE_SIZE + x] = quadrant_colours[(y >= TEXTURE_SIZE / 2) * 2 + (x >= TEXTURE_SIZE / 2)];
        }
    }
    s->quad = v;
    s->indices = indices;
    s->texels = texels;
    colour_of(s->background, 40, 80, 160);
    colour_of(s->centre, 250, 200, 20);
    colour_of(s->cut, 10, 220, 90);
    vertex_record(corner_vs_regs, demo_corner_vs);
    vertex_record(fetch_vs_regs, demo_fetch_vs);
    pixel_record(colour_ps_regs, demo_colour_ps, 4);
    pixel_record(texture_ps_regs, demo_texture_ps, 12);
    return 1;
}

int demo_frame_scene(unsigned frames) {
    struct frame_display display;
    const int opened = frame_open_display(&display);
    if (opened != 0) return 10 + opened;
    struct scene s;
    if (!prepare(&s)) return 15;
    unsigned frame = 0;
    for (; frames == 0 || frame < frames; ++frame) {
        /* The buffer and the command buffer this frame takes were the ones of two frames ago:
         * free once the last frame's flip took that one off the screen. */
        if (frame_wait_flips(&display, frame >= 2 ? frame : 0) != 0) return 20;
        const int slot = (int)(frame & 1);
        struct pm4_buffer b = {dcbs[slot], 0};
        const int built = build_frame(&b, &s, display.buffers[slot]);
        if (built != 0) return 20 + built;
        if (frame_submit_and_flip(&b, &display, slot, frame) != 0) return 30;
        if (frame + 1 == 120) demo_say("Demo: frame 120");
    }
    if (frame_wait_flips(&display, frame) != 0) return 31;
    demo_say("Demo: %u frames drawn", frame);
    return 0;
}
