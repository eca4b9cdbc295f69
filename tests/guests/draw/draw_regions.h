/* The regions the draw guests show in display buffer 0, and the state and stages they draw them
 * with: a full-screen blue rectangle, a red rectangle in the centre drawn with indices, a green
 * rectangle cut by the scissor, and a quad whose positions come from a V# sampling a 64x64 texture
 * the CPU wrote in four coloured quadrants. */
#ifndef DRAW_REGIONS_H
#define DRAW_REGIONS_H

#include "orvex_frame.h"

#include "draw_colour_ps.h"
#include "draw_rect_vs.h"
#include "draw_texture_ps.h"

/* The regions the test checks, in pixels. */
static const struct frame_rect centre = {660, 340, 1260, 740};
static const struct frame_rect cut = {100, 100, 600, 500};
static const struct frame_rect scissor = {200, 150, 400, 350};
static const struct frame_rect quad = {1400, 600, 1800, 1000};

#define TEXTURE_SIZE 64
/* The texture's quadrants, bytes in memory order R, G, B, A. */
static const uint32_t quadrant_colours[4] = {0xFF604020u, 0xFF00C0FFu, 0xFFFF8000u, 0xFF909090u};

/* Direct memory: vertices of the four draws at 0, indices at 0x1000, the texture at 0x2000. */
#define DATA_BYTES 0x10000u

/* The state every draw shares: a 1920x1080 target on `surface`, and the vertex stage. */
static inline void target_state(struct pm4_buffer* b, const void* surface) {
    frame_target_state(b, surface);
    pm4_context(b, CB_SHADER_MASK, 0xF);
    pm4_context(b, PA_CL_VS_OUT_CNTL, 0);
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
    pm4_set(b, SPI_SHADER_PGM_RSRC1_VS, vs_resources, 2);
}

/* The same with display buffer 0 as the target. */
static inline void common_state(struct pm4_buffer* b, const struct frame_display* display) {
    target_state(b, display->buffers[0]);
}

static inline void vertices_of(struct pm4_buffer* b, const struct frame_vertex* v) {
    uint32_t sharp[4];
    frame_vertex_sharp(sharp, v, FRAME_QUAD_VERTICES);
    pm4_set(b, SPI_SHADER_USER_DATA_VS_0, sharp, 4);
}

static inline void colour_stage(struct pm4_buffer* b, float r, float g, float bl) {
    pm4_program(b, SPI_SHADER_PGM_LO_PS, draw_colour_ps);
    const uint32_t resources[2] = {3u | 1u << 6, 4u << 1};
    pm4_set(b, SPI_SHADER_PGM_RSRC1_PS, resources, 2);
    const uint32_t colour[4] = {frame_bits(r), frame_bits(g), frame_bits(bl), FRAME_ONE};
    pm4_set(b, SPI_SHADER_USER_DATA_PS_0, colour, 4);
}

/* Samples the `width` x `height` 8_8_8_8 sRGB texture at `texels`. */
static inline void texture_stage(struct pm4_buffer* b, const uint32_t* texels, uint32_t width, uint32_t height) {
    pm4_program(b, SPI_SHADER_PGM_LO_PS, draw_texture_ps);
    const uint32_t resources[2] = {3u | 1u << 6, 12u << 1};
    pm4_set(b, SPI_SHADER_PGM_RSRC1_PS, resources, 2);
    uint32_t sharps[12];
    frame_texture_sharps_sized(sharps, texels, width, height);
    pm4_set(b, SPI_SHADER_USER_DATA_PS_0, sharps, 12);
}

static inline void build_frame(struct pm4_buffer* b, const struct frame_display* display, const struct frame_vertex* v,
                        const uint16_t* indices, const uint32_t* texels) {
    common_state(b, display);
    /* The whole buffer blue. */
    vertices_of(b, v);
    colour_stage(b, 0.0f, 0.0f, 1.0f);
    pm4_uconfig(b, VGT_PRIMITIVE_TYPE, FRAME_TRIANGLE_STRIP);
    pm4_draw_auto(b, 4);
    /* Red in the centre, two triangles by index. */
    vertices_of(b, v + FRAME_QUAD_VERTICES);
    colour_stage(b, 1.0f, 0.0f, 0.0f);
    pm4_uconfig(b, VGT_PRIMITIVE_TYPE, FRAME_TRIANGLE_LIST);
    pm4_draw_indexed(b, indices, 6);
    /* Green, cut by the scissor. */
    vertices_of(b, v + 2 * FRAME_QUAD_VERTICES);
    colour_stage(b, 0.0f, 1.0f, 0.0f);
    pm4_scissor(b, scissor);
    pm4_uconfig(b, VGT_PRIMITIVE_TYPE, FRAME_TRIANGLE_STRIP);
    pm4_draw_auto(b, 4);
    pm4_scissor(b, frame_full_screen);
    /* The textured quad. */
    vertices_of(b, v + 3 * FRAME_QUAD_VERTICES);
    texture_stage(b, texels, TEXTURE_SIZE, TEXTURE_SIZE);
    pm4_draw_auto(b, 4);
}

/* The vertices, indices and texels of the regions, written into the `DATA_BYTES` at `data`. */
struct regions {
    const struct frame_vertex* v;
    const uint16_t* indices;
    const uint32_t* texels;
};

static inline struct regions regions_write(char* data) {
    struct frame_vertex* v = (struct frame_vertex*)data;
    frame_corners(v, frame_full_screen);
    frame_corners(v + FRAME_QUAD_VERTICES, centre);
    frame_corners(v + 2 * FRAME_QUAD_VERTICES, cut);
    frame_corners(v + 3 * FRAME_QUAD_VERTICES, quad);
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
    const struct regions written = {v, indices, texels};
    return written;
}

#endif
