/* Draws every frame into display buffer 0 with GCN stages and flips it: a full-screen blue
 * rectangle, a red rectangle in the centre drawn with indices, a green rectangle cut by the
 * scissor, and a quad whose positions come from a V# sampling a 64x64 texture the CPU wrote in four
 * coloured quadrants. Draws are skipped while their pipelines compile, so after the first 120
 * frames the guest asks for a dump of the next one by creating /temp0/dump-next-frame. Exits with 9 after
 * 3600 frames, with 200 plus the failed step's number when a call fails. */
#include "orvex_frame.h"

#include "draw_colour_ps.h"
#include "draw_rect_vs.h"
#include "draw_texture_ps.h"

ORVEX_IMPORT(long, k_open, (const char* path, int flags, int mode), "1G3lF1Gg1k8#libkernel");
ORVEX_IMPORT(int, k_close, (int fd), "UK2Tl2DWUns#libkernel");

/* Registers (dword indices). */
#define PA_SC_SCREEN_SCISSOR_TL 0xA00Cu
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
#define DB_Z_INFO 0xA010u
#define DB_STENCIL_INFO 0xA011u
#define SPI_SHADER_PGM_LO_PS 0x2C08u
#define SPI_SHADER_PGM_RSRC1_PS 0x2C0Au
#define SPI_SHADER_USER_DATA_PS_0 0x2C0Cu
#define SPI_SHADER_PGM_LO_VS 0x2C48u
#define SPI_SHADER_PGM_RSRC1_VS 0x2C4Au
#define SPI_SHADER_USER_DATA_VS_0 0x2C4Cu
#define VGT_PRIMITIVE_TYPE 0xC242u

#define TRIANGLE_LIST 4u
#define TRIANGLE_STRIP 6u
#define FULL_EXTENT (FRAME_WIDTH | FRAME_HEIGHT << 16)
#define NO_WINDOW_OFFSET 0x80000000u

#define ONE 0x3F800000u

/* A vertex: the position in clip space, then the value the pixel stage reads (texture x and y). */
struct vertex {
    float position[4];
    float value[4];
};

struct rect {
    int x0, y0, x1, y1;
};

/* The regions the test checks, in pixels. */
static const struct rect full_screen = {0, 0, FRAME_WIDTH, FRAME_HEIGHT};
static const struct rect centre = {660, 340, 1260, 740};
static const struct rect cut = {100, 100, 600, 500};
static const struct rect scissor = {200, 150, 400, 350};
static const struct rect quad = {1400, 600, 1800, 1000};

#define TEXTURE_SIZE 64
/* The texture's quadrants, bytes in memory order R, G, B, A. */
static const uint32_t quadrant_colours[4] = {0xFF604020u, 0xFF00C0FFu, 0xFFFF8000u, 0xFF909090u};

/* Direct memory: vertices of the four draws at 0, indices at 0x1000, the texture at 0x2000. */
#define DATA_BYTES 0x10000u
#define VERTICES_PER_DRAW 4

static uint32_t dcb[1024];

/* Pixels to clip space. */
static float clip_x(int x) { return (float)x / (FRAME_WIDTH / 2) - 1.0f; }
static float clip_y(int y) { return (float)y / (FRAME_HEIGHT / 2) - 1.0f; }

/* The corners of `r` in strip order: top left, top right, bottom left, bottom right; texture
 * coordinates 0 to 1 across it. */
static void corners(struct vertex* v, struct rect r) {
    const int xs[4] = {r.x0, r.x1, r.x0, r.x1};
    const int ys[4] = {r.y0, r.y0, r.y1, r.y1};
    for (int i = 0; i < 4; ++i) {
        v[i].position[0] = clip_x(xs[i]);
        v[i].position[1] = clip_y(ys[i]);
        v[i].position[2] = 0.0f;
        v[i].position[3] = 1.0f;
        v[i].value[0] = (float)(i & 1);
        v[i].value[1] = (float)(i >> 1);
        v[i].value[2] = 0.0f;
        v[i].value[3] = 1.0f;
    }
}

static uint32_t bits(float f) {
    union {
        float f;
        uint32_t u;
    } value = {f};
    return value.u;
}

/* A V# over `count` vertices at `v`: 32_32_32_32 float records of 32 bytes. */
static void vertex_sharp(uint32_t* sharp, const struct vertex* v, uint32_t count) {
    const uint64_t at = (uint64_t)(uintptr_t)v;
    sharp[0] = (uint32_t)at;
    sharp[1] = (uint32_t)(at >> 32) | (uint32_t)sizeof(struct vertex) << 16;
    sharp[2] = count;
    sharp[3] = 4u | 5u << 3 | 6u << 6 | 7u << 9 | 7u << 12 /* float */ | 14u << 15 /* 32_32_32_32 */;
}

/* A T# of the linear 8_8_8_8 sRGB 2D texture at `texels`, then a point-sampling wrapping S#. */
static void texture_sharps(uint32_t* sharps, const uint32_t* texels) {
    const uint64_t at = (uint64_t)(uintptr_t)texels >> 8;
    sharps[0] = (uint32_t)at;
    sharps[1] = (uint32_t)(at >> 32) | 10u << 20 /* 8_8_8_8 */ | 9u << 26 /* sRGB */;
    sharps[2] = (TEXTURE_SIZE - 1) | (TEXTURE_SIZE - 1) << 14;
    sharps[3] = 4u | 5u << 3 | 6u << 6 | 7u << 9 | 8u << 20 /* linear aligned */ | 9u << 28 /* 2D */;
    sharps[4] = (TEXTURE_SIZE - 1) << 13;
    sharps[5] = sharps[6] = sharps[7] = 0;
    sharps[8] = sharps[9] = sharps[10] = sharps[11] = 0;
}

static void set_many(struct pm4_buffer* b, uint32_t reg, const uint32_t* values, uint32_t count) {
    const uint32_t opcode = reg >= PM4_UCONFIG_BASE  ? PM4_SET_UCONFIG_REG
                            : reg >= PM4_CONTEXT_BASE ? PM4_SET_CONTEXT_REG
                                                      : PM4_SET_SH_REG;
    const uint32_t base = reg >= PM4_UCONFIG_BASE  ? PM4_UCONFIG_BASE
                          : reg >= PM4_CONTEXT_BASE ? PM4_CONTEXT_BASE
                                                    : PM4_SH_BASE;
    pm4_set_regs(b, opcode, base, reg, values, count);
}

static void scissor_to(struct pm4_buffer* b, struct rect r) {
    const uint32_t values[2] = {NO_WINDOW_OFFSET | (uint32_t)r.x0 | (uint32_t)r.y0 << 16,
                                (uint32_t)r.x1 | (uint32_t)r.y1 << 16};
    set_many(b, PA_SC_GENERIC_SCISSOR_TL, values, 2);
}

/* The state every draw shares: colour target 0 on display buffer 0, no depth, the viewport over
 * the whole buffer, and the vertex stage. */
static void common_state(struct pm4_buffer* b, const struct frame_display* display) {
    pm4_color_target(b, 0, display->buffers[0], FRAME_WIDTH, FRAME_HEIGHT, 0, 0);
    pm4_context(b, CB_TARGET_MASK, 0xF);
    pm4_context(b, CB_SHADER_MASK, 0xF);
    pm4_context(b, CB_COLOR_CONTROL, 1u << 4 | 0xCCu << 16);
    pm4_context(b, CB_BLEND0_CONTROL, 0);
    pm4_context(b, DB_DEPTH_CONTROL, 0);
    pm4_context(b, DB_Z_INFO, 0);
    pm4_context(b, DB_STENCIL_INFO, 0);
    pm4_context(b, PA_CL_CLIP_CNTL, 1u << 19);
    pm4_context(b, PA_SU_SC_MODE_CNTL, 0);
    pm4_context(b, PA_CL_VTE_CNTL, 0x43F);
    pm4_context(b, PA_CL_VS_OUT_CNTL, 0);
    pm4_context(b, VGT_SHADER_STAGES_EN, 0);
    const uint32_t screen[2] = {0, FULL_EXTENT};
    set_many(b, PA_SC_SCREEN_SCISSOR_TL, screen, 2);
    const uint32_t window[2] = {NO_WINDOW_OFFSET, FULL_EXTENT};
    set_many(b, PA_SC_WINDOW_SCISSOR_TL, window, 2);
    set_many(b, PA_SC_VPORT_SCISSOR_0_TL, window, 2);
    scissor_to(b, full_screen);
    const uint32_t depth_range[2] = {0, ONE};
    set_many(b, PA_SC_VPORT_ZMIN_0, depth_range, 2);
    const uint32_t viewport[6] = {bits(FRAME_WIDTH / 2), bits(FRAME_WIDTH / 2), bits(FRAME_HEIGHT / 2),
                                  bits(FRAME_HEIGHT / 2), ONE, 0};
    set_many(b, PA_CL_VPORT_XSCALE, viewport, 6);
    pm4_context(b, SPI_VS_OUT_CONFIG, 0);
    pm4_context(b, SPI_SHADER_POS_FORMAT, 4);
    pm4_context(b, SPI_SHADER_Z_FORMAT, 0);
    pm4_context(b, SPI_SHADER_COL_FORMAT, 9 /* 32-bit ABGR */);
    pm4_context(b, SPI_PS_INPUT_CNTL_0, 0);
    pm4_context(b, SPI_PS_INPUT_ENA, 2 /* perspective centre */);
    pm4_context(b, SPI_PS_INPUT_ADDR, 2);
    pm4_context(b, SPI_PS_IN_CONTROL, 1);
    pm4_program(b, SPI_SHADER_PGM_LO_VS, draw_rect_vs);
    /* 16 VGPRs and 16 SGPRs, 4 of them user data. */
    const uint32_t vs_resources[2] = {3u | 1u << 6, 4u << 1};
    set_many(b, SPI_SHADER_PGM_RSRC1_VS, vs_resources, 2);
    b->words[b->used++] = PM4_TYPE3(PM4_NUM_INSTANCES, 2);
    b->words[b->used++] = 1;
}

static void vertices_of(struct pm4_buffer* b, const struct vertex* v) {
    uint32_t sharp[4];
    vertex_sharp(sharp, v, VERTICES_PER_DRAW);
    set_many(b, SPI_SHADER_USER_DATA_VS_0, sharp, 4);
}

static void colour_stage(struct pm4_buffer* b, float r, float g, float bl) {
    pm4_program(b, SPI_SHADER_PGM_LO_PS, draw_colour_ps);
    const uint32_t resources[2] = {3u | 1u << 6, 4u << 1};
    set_many(b, SPI_SHADER_PGM_RSRC1_PS, resources, 2);
    const uint32_t colour[4] = {bits(r), bits(g), bits(bl), ONE};
    set_many(b, SPI_SHADER_USER_DATA_PS_0, colour, 4);
}

static void texture_stage(struct pm4_buffer* b, const uint32_t* texels) {
    pm4_program(b, SPI_SHADER_PGM_LO_PS, draw_texture_ps);
    const uint32_t resources[2] = {3u | 1u << 6, 12u << 1};
    set_many(b, SPI_SHADER_PGM_RSRC1_PS, resources, 2);
    uint32_t sharps[12];
    texture_sharps(sharps, texels);
    set_many(b, SPI_SHADER_USER_DATA_PS_0, sharps, 12);
}

static void build_frame(struct pm4_buffer* b, const struct frame_display* display, const struct vertex* v,
                        const uint16_t* indices, const uint32_t* texels) {
    common_state(b, display);
    /* The whole buffer blue. */
    vertices_of(b, v);
    colour_stage(b, 0.0f, 0.0f, 1.0f);
    pm4_uconfig(b, VGT_PRIMITIVE_TYPE, TRIANGLE_STRIP);
    pm4_draw_auto(b, 4);
    /* Red in the centre, two triangles by index. */
    vertices_of(b, v + VERTICES_PER_DRAW);
    colour_stage(b, 1.0f, 0.0f, 0.0f);
    pm4_uconfig(b, VGT_PRIMITIVE_TYPE, TRIANGLE_LIST);
    pm4_draw_indexed(b, indices, 6);
    /* Green, cut by the scissor. */
    vertices_of(b, v + 2 * VERTICES_PER_DRAW);
    colour_stage(b, 0.0f, 1.0f, 0.0f);
    scissor_to(b, scissor);
    pm4_uconfig(b, VGT_PRIMITIVE_TYPE, TRIANGLE_STRIP);
    pm4_draw_auto(b, 4);
    scissor_to(b, full_screen);
    /* The textured quad. */
    vertices_of(b, v + 3 * VERTICES_PER_DRAW);
    texture_stage(b, texels);
    pm4_draw_auto(b, 4);
}

/* Creates the file the presenter takes as the request to dump the next frame. */
static int request_dump(void) {
    const long fd = k_open.fn("/temp0/dump-next-frame", 0x0201 /* write-only, create */, 0666);
    if (fd < 0) return 0;
    k_close.fn((int)fd);
    return 1;
}

static int run(void) {
    struct frame_display display;
    const int opened = frame_open_display(&display);
    if (opened != 0) return 200 + opened;
    char* data = frame_direct_memory(DATA_BYTES, DATA_BYTES);
    if (!data) return 210;

    struct vertex* v = (struct vertex*)data;
    corners(v, full_screen);
    corners(v + VERTICES_PER_DRAW, centre);
    corners(v + 2 * VERTICES_PER_DRAW, cut);
    corners(v + 3 * VERTICES_PER_DRAW, quad);
    uint16_t* indices = (uint16_t*)(data + 0x1000);
    static const uint16_t order[6] = {0, 1, 2, 2, 1, 3};
    for (int i = 0; i < 6; ++i) indices[i] = order[i];
    uint32_t* texels = (uint32_t*)(data + 0x2000);
    for (int y = 0; y < TEXTURE_SIZE; ++y) {
        for (int x = 0; x < TEXTURE_SIZE; ++x) {
            texels[y * TEXTURE_SIZE + x] =
                quadrant_colours[(y >= TEXTURE_SIZE / 2) * 2 + (x >= TEXTURE_SIZE / 2)];
        }
    }

    for (int frame = 0; frame < 3600; ++frame) {
        struct pm4_buffer b = {dcb, 0};
        build_frame(&b, &display, v, indices, texels);
        const int submitted = frame_submit(&b);
        if (submitted != 0) return 210 + submitted;
        if (frame == 120 && !request_dump()) return 213;
        const int flipped = frame_flip(&display, 0, frame);
        if (flipped != 0) return 220 + flipped;
    }
    return 9;
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    libc_exit.fn(run());
    guest_hang();
}
