/* A moving scene the way a game draws it for the temporal upscaler: a G-buffer pass into five
 * 1920x1080 8_8_8_8 UNORM targets over a 32-bit float depth target, drawn by a pixel stage that
 * reads an 864-byte camera block (a still camera), with a background and a quad that moves
 * sideways a little every frame; then the HUD on target 0, the frame target (a yellow bar along the
 * top, a magenta box at the bottom right); then a display pass that samples the frame target over
 * the whole of display buffer 0, drawn as UNORM. Flips buffer 0 after each frame; exits with 9 after
 * 3600 frames, with 200 plus the failed step's number when a call fails. */
#include "draw_scene.h"

/* The scene's colours, each a block of constants the pixel stage reads (dwords 100 to 103). */
static const float background_colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
static const float quad_colour[4] = {0.75f, 0.25f, 0.125f, 1.0f};

/* The quad at frame 0; it moves right by 4 pixels a frame, 236 at most, then starts again. */
static const struct frame_rect quad_start = {400, 300, 800, 700};
#define QUAD_STEP 4
#define QUAD_STEPS 60

static const struct frame_rect hud_bar = {0, 0, 1920, 90};
static const struct frame_rect hud_box = {1500, 900, 1800, 1020};

#define TARGET_BYTES (FRAME_WIDTH * FRAME_HEIGHT * 4u)
#define TARGETS 5u
/* Direct memory of the scene: the five colour targets (target 0 the frame target), the depth
 * target, then the two constant blocks. */
#define SCENE_DEPTH (TARGETS * TARGET_BYTES)
#define SCENE_BLOCKS (SCENE_DEPTH + TARGET_BYTES)
#define SCENE_ALL (SCENE_BLOCKS + 2u * CAMERA_FLOATS * 4u)

/* Vertices: the full screen, the quad (rewritten each frame), the HUD's bar and box. */
#define V_FULL 0
#define V_QUAD 1
#define V_BAR 2
#define V_BOX 3

static uint32_t dcb[2048];

static void constants_of(struct pm4_buffer* b, const float* block) {
    uint32_t sharp[4];
    constant_sharp(sharp, block, CAMERA_FLOATS * 4);
    pm4_set(b, SPI_SHADER_USER_DATA_PS_0, sharp, 4);
}

/* The G-buffer pass: five UNORM targets and the depth target, the background under the camera
 * block, then the quad under a block that holds its colour but no camera. */
static void gbuffer_pass(struct pm4_buffer* b, char* scene, const float* camera, const float* quad_block,
                         const struct frame_vertex* v) {
    target_state(b, scene);
    for (uint32_t slot = 0; slot < TARGETS; ++slot) {
        pm4_color_target_number(b, slot, scene + slot * TARGET_BYTES, FRAME_WIDTH, FRAME_HEIGHT, 0, 0,
                                CB_NUMBER_UNORM);
    }
    pm4_context(b, CB_TARGET_MASK, 0xFFFFFu);
    pm4_context(b, CB_SHADER_MASK, 0xFFFFFu);
    pm4_context(b, SPI_SHADER_COL_FORMAT, 0x99999u /* 32-bit ABGR each */);

    depth_target(b, scene + SCENE_DEPTH, FRAME_WIDTH, FRAME_HEIGHT);

    pm4_program(b, SPI_SHADER_PGM_LO_PS, draw_gbuffer_ps);
    const uint32_t resources[2] = {3u | 1u << 6, 4u << 1};
    pm4_set(b, SPI_SHADER_PGM_RSRC1_PS, resources, 2);
    pm4_uconfig(b, VGT_PRIMITIVE_TYPE, FRAME_TRIANGLE_STRIP);
    vertices_of(b, v + V_FULL * FRAME_QUAD_VERTICES);
    constants_of(b, camera);
    pm4_draw_auto(b, 4);
    vertices_of(b, v + V_QUAD * FRAME_QUAD_VERTICES);
    constants_of(b, quad_block);
    pm4_draw_auto(b, 4);
}

/* The HUD on the frame target, drawn as UNORM and without depth. */
static void hud_pass(struct pm4_buffer* b, const void* frame_target, const struct frame_vertex* v) {
    target_state(b, frame_target);
    pm4_color_target_number(b, 0, frame_target, FRAME_WIDTH, FRAME_HEIGHT, 0, 0, CB_NUMBER_UNORM);
    pm4_uconfig(b, VGT_PRIMITIVE_TYPE, FRAME_TRIANGLE_STRIP);
    vertices_of(b, v + V_BAR * FRAME_QUAD_VERTICES);
    colour_stage(b, 1.0f, 1.0f, 0.0f);
    pm4_draw_auto(b, 4);
    vertices_of(b, v + V_BOX * FRAME_QUAD_VERTICES);
    colour_stage(b, 1.0f, 0.0f, 1.0f);
    pm4_draw_auto(b, 4);
}

/* The frame target sampled as UNORM over the whole of display buffer 0, drawn as UNORM. */
static void display_pass(struct pm4_buffer* b, const struct frame_display* display, const uint32_t* frame_target,
                         const struct frame_vertex* v) {
    common_state(b, display);
    pm4_color_target_number(b, 0, display->buffers[0], FRAME_WIDTH, FRAME_HEIGHT, 0, 0, CB_NUMBER_UNORM);
    pm4_uconfig(b, VGT_PRIMITIVE_TYPE, FRAME_TRIANGLE_STRIP);
    vertices_of(b, v + V_FULL * FRAME_QUAD_VERTICES);
    pm4_program(b, SPI_SHADER_PGM_LO_PS, draw_texture_ps);
    const uint32_t resources[2] = {3u | 1u << 6, 12u << 1};
    pm4_set(b, SPI_SHADER_PGM_RSRC1_PS, resources, 2);
    uint32_t sharps[12];
    frame_texture_sharps_number(sharps, frame_target, FRAME_WIDTH, FRAME_HEIGHT, FRAME_TEXTURE_UNORM);
    pm4_set(b, SPI_SHADER_USER_DATA_PS_0, sharps, 12);
    pm4_draw_auto(b, 4);
}

static void colour_block(float* block, const float* colour) {
    for (uint32_t i = 0; i < CAMERA_FLOATS; ++i) block[i] = 0.0f;
    for (int i = 0; i < 4; ++i) block[100 + i] = colour[i];
}

static int run(void) {
    struct frame_display display;
    const int opened = frame_open_display(&display);
    if (opened != 0) return 200 + opened;
    struct frame_vertex* v = frame_direct_memory(DATA_BYTES, DATA_BYTES);
    if (!v) return 210;
    char* scene = frame_direct_memory((SCENE_ALL + 0xFFFFFu) & ~0xFFFFFu, 0x100000);
    if (!scene) return 211;
    float* camera = (float*)(scene + SCENE_BLOCKS);
    float* quad_block = camera + CAMERA_FLOATS;

    write_camera(camera);
    for (int i = 0; i < 4; ++i) camera[100 + i] = background_colour[i];
    colour_block(quad_block, quad_colour);
    frame_corners(v + V_FULL * FRAME_QUAD_VERTICES, frame_full_screen);
    frame_corners(v + V_BAR * FRAME_QUAD_VERTICES, hud_bar);
    frame_corners(v + V_BOX * FRAME_QUAD_VERTICES, hud_box);

    for (int frame = 0; frame < 3600; ++frame) {
        const int dx = QUAD_STEP * (frame % QUAD_STEPS);
        const struct frame_rect moved = {quad_start.x0 + dx, quad_start.y0, quad_start.x1 + dx, quad_start.y1};
        frame_corners(v + V_QUAD * FRAME_QUAD_VERTICES, moved);
        struct pm4_buffer b = {dcb, 0};
        gbuffer_pass(&b, scene, camera, quad_block, v);
        hud_pass(&b, scene, v);
        display_pass(&b, &display, (const uint32_t*)scene, v);
        const int submitted = frame_submit(&b);
        if (submitted != 0) return 212 + submitted;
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
