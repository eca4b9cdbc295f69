/* The scene pass of the draw guests that feed the upscaler: what a game's G-buffer pass looks like
 * to the GPU side, five 256x256 colour targets over a 32-bit float depth target, drawn by a pixel
 * stage that reads an 864-byte constant block holding a camera (far plane 3000, scene size
 * 1920x1080, near 1 and far 100). The camera it finds lets the frame's display pass advance the
 * upscaler's frame. */
#ifndef DRAW_SCENE_H
#define DRAW_SCENE_H

#include "draw_regions.h"

#include "draw_gbuffer_ps.h"

#define DB_DEPTH_VIEW 0xA002u
#define DB_HTILE_DATA_BASE 0xA005u
#define DB_Z_READ_BASE 0xA012u
#define DB_Z_WRITE_BASE 0xA014u
#define DB_DEPTH_SIZE 0xA016u
#define DB_DEPTH_SLICE 0xA017u

#define Z_32_FLOAT 3u
#define Z_ENABLE (1u << 1)
#define Z_WRITE_ENABLE (1u << 2)
#define ZFUNC_ALWAYS (7u << 4)

#define SCENE_SIZE 256u
#define SCENE_TARGETS 5u
#define SCENE_TARGET_BYTES (SCENE_SIZE * SCENE_SIZE * 4u)
#define CAMERA_FLOATS 216u /* 864 bytes */

/* Direct memory of the scene: the colour targets, the depth target, then the camera block. */
#define SCENE_BYTES (2u << 20)
#define SCENE_DEPTH_OFFSET (SCENE_TARGETS * SCENE_TARGET_BYTES)
#define SCENE_CAMERA_OFFSET (SCENE_DEPTH_OFFSET + SCENE_TARGET_BYTES)

/* A camera block as the game binds it: the far-plane constant and its inverse, the scene's size,
 * an identity view, the projection and an identity inverse view; dwords 100 to 103 hold the colour
 * the scene pass draws. */
static inline void write_camera(float* c) {
    for (uint32_t i = 0; i < CAMERA_FLOATS; ++i) c[i] = 0.0f;
    c[0] = 3000.0f;
    c[1] = 1.0f / 3000.0f;
    c[4] = FRAME_WIDTH;
    c[5] = FRAME_HEIGHT;
    for (int row = 0; row < 3; ++row) {
        c[8 + row * 4 + row] = 1.0f;
        c[180 + row * 4 + row] = 1.0f;
    }
    c[52] = 1.2f;
    c[57] = 1.5f;
    c[62] = 100.0f / 99.0f;
    c[63] = -100.0f / 99.0f;
    c[100] = 0.5f;
    c[101] = 0.25f;
    c[102] = 0.75f;
    c[103] = 1.0f;
}

/* A V# over `bytes` of constants at `block`: no stride, 32-bit float records. */
static inline void constant_sharp(uint32_t* sharp, const float* block, uint32_t bytes) {
    const uint64_t at = (uint64_t)(uintptr_t)block;
    sharp[0] = (uint32_t)at;
    sharp[1] = (uint32_t)(at >> 32);
    sharp[2] = bytes;
    sharp[3] = 4u | 5u << 3 | 6u << 6 | 7u << 9 | 7u << 12 /* float */ | 4u << 15 /* 32 */;
}

/* A 32-bit float depth target of `width` x `height` on `surface`, which every draw writes. */
static inline void depth_target(struct pm4_buffer* b, const void* surface, uint32_t width, uint32_t height) {
    const uint32_t depth = (uint32_t)((uint64_t)(uintptr_t)surface >> 8);
    pm4_context(b, DB_Z_INFO, Z_32_FLOAT);
    pm4_context(b, DB_STENCIL_INFO, 0);
    pm4_context(b, DB_Z_READ_BASE, depth);
    pm4_context(b, DB_Z_WRITE_BASE, depth);
    pm4_context(b, DB_DEPTH_SIZE, (width / 8 - 1) | (height / 8 - 1) << 11);
    pm4_context(b, DB_DEPTH_SLICE, width * height / 64 - 1);
    pm4_context(b, DB_DEPTH_VIEW, 0);
    pm4_context(b, DB_HTILE_DATA_BASE, 0);
    pm4_context(b, DB_DEPTH_CONTROL, Z_ENABLE | Z_WRITE_ENABLE | ZFUNC_ALWAYS);
}

/* The scene pass: the regions' state, then the scene's targets, viewport and pixel stage over it,
 * and one full-viewport quad. */
static inline void scene_pass(struct pm4_buffer* b, const struct frame_display* display, char* scene,
                       const struct frame_vertex* quad) {
    common_state(b, display);
    for (uint32_t slot = 0; slot < SCENE_TARGETS; ++slot) {
        pm4_color_target(b, slot, scene + slot * SCENE_TARGET_BYTES, SCENE_SIZE, SCENE_SIZE, 0, 0);
    }
    pm4_context(b, CB_TARGET_MASK, 0xFFFFFu);
    pm4_context(b, CB_SHADER_MASK, 0xFFFFFu);
    pm4_context(b, SPI_SHADER_COL_FORMAT, 0x99999u /* 32-bit ABGR each */);

    depth_target(b, scene + SCENE_DEPTH_OFFSET, SCENE_SIZE, SCENE_SIZE);

    const uint32_t extent = SCENE_SIZE | SCENE_SIZE << 16;
    const uint32_t screen[2] = {0, extent};
    pm4_set(b, PA_SC_SCREEN_SCISSOR_TL, screen, 2);
    const uint32_t window[2] = {FRAME_NO_WINDOW_OFFSET, extent};
    pm4_set(b, PA_SC_WINDOW_SCISSOR_TL, window, 2);
    pm4_set(b, PA_SC_VPORT_SCISSOR_0_TL, window, 2);
    pm4_set(b, PA_SC_GENERIC_SCISSOR_TL, window, 2);
    const uint32_t viewport[6] = {frame_bits(SCENE_SIZE / 2), frame_bits(SCENE_SIZE / 2), frame_bits(SCENE_SIZE / 2),
                                  frame_bits(SCENE_SIZE / 2), FRAME_ONE, 0};
    pm4_set(b, PA_CL_VPORT_XSCALE, viewport, 6);

    vertices_of(b, quad);
    pm4_program(b, SPI_SHADER_PGM_LO_PS, draw_gbuffer_ps);
    const uint32_t resources[2] = {3u | 1u << 6, 4u << 1};
    pm4_set(b, SPI_SHADER_PGM_RSRC1_PS, resources, 2);
    uint32_t sharp[4];
    constant_sharp(sharp, (const float*)(scene + SCENE_CAMERA_OFFSET), CAMERA_FLOATS * 4);
    pm4_set(b, SPI_SHADER_USER_DATA_PS_0, sharp, 4);
    pm4_uconfig(b, VGT_PRIMITIVE_TYPE, FRAME_TRIANGLE_STRIP);
    pm4_draw_auto(b, 4);
}

#endif
