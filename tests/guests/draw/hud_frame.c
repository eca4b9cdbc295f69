/* Draws a frame the way a game composes its HUD: the scene pass of draw_scene.h, then the HUD into
 * a 1920x1080 8_8_8_8 sRGB frame target that is not a display buffer (a full-screen blue rectangle
 * and a yellow one of half the size in the centre), then a display pass that samples the frame
 * target over the whole of display buffer 0. Draws `FRAMES_DRAWN` such frames, flipping buffer 0
 * after each, and then only flips it until 3600 flips were made; exits with 9 then, with 200 plus
 * the failed step's number when a call fails. HUD_CAMERA 0 leaves the scene's block without a camera. */
#include "draw_scene.h"

/* 0 builds the game without a camera: its constant block is not one the GPU side recognises. */
#ifndef HUD_CAMERA
#define HUD_CAMERA 1
#endif

/* Two frames: the second finds the output-size images the first made. */
#define FRAMES_DRAWN 2
#define FLIPS 3600

static const struct frame_rect hud_centre = {480, 270, 1440, 810};

static uint32_t dcb[1024];

/* The HUD: both rectangles into the frame target `hud`, over `v` (the full screen's corners, then
 * the centre's). */
static void hud_pass(struct pm4_buffer* b, const void* hud, const struct frame_vertex* v) {
    target_state(b, hud);
    pm4_uconfig(b, VGT_PRIMITIVE_TYPE, FRAME_TRIANGLE_STRIP);
    vertices_of(b, v);
    colour_stage(b, 0.0f, 0.0f, 1.0f);
    pm4_draw_auto(b, 4);
    vertices_of(b, v + FRAME_QUAD_VERTICES);
    colour_stage(b, 1.0f, 1.0f, 0.0f);
    pm4_draw_auto(b, 4);
}

/* The display pass: the frame target sampled over the whole display buffer. */
static void display_pass(struct pm4_buffer* b, const struct frame_display* display, const uint32_t* hud,
                         const struct frame_vertex* v) {
    common_state(b, display);
    pm4_uconfig(b, VGT_PRIMITIVE_TYPE, FRAME_TRIANGLE_STRIP);
    vertices_of(b, v);
    texture_stage(b, hud, FRAME_WIDTH, FRAME_HEIGHT);
    pm4_draw_auto(b, 4);
}

static int run(void) {
    struct frame_display display;
    const int opened = frame_open_display(&display);
    if (opened != 0) return 200 + opened;
    struct frame_vertex* v = frame_direct_memory(DATA_BYTES, DATA_BYTES);
    if (!v) return 210;
    char* scene = frame_direct_memory(SCENE_BYTES, 0x10000);
    if (!scene) return 211;
    uint32_t* hud = frame_direct_memory(FRAME_BUFFER_BYTES, FRAME_BUFFER_BYTES);
    if (!hud) return 212;

    frame_corners(v, frame_full_screen);
    frame_corners(v + FRAME_QUAD_VERTICES, hud_centre);
    write_camera((float*)(scene + SCENE_CAMERA_OFFSET));
#if !HUD_CAMERA
    ((float*)(scene + SCENE_CAMERA_OFFSET))[0] = 1.0f;
#endif

    for (int frame = 0; frame < FRAMES_DRAWN; ++frame) {
        struct pm4_buffer b = {dcb, 0};
        scene_pass(&b, &display, scene, v);
        hud_pass(&b, hud, v);
        display_pass(&b, &display, hud, v);
        const int submitted = frame_submit(&b);
        if (submitted != 0) return 213 + submitted;
        const int flipped = frame_flip(&display, 0, frame);
        if (flipped != 0) return 220 + flipped;
    }
    for (int flip = FRAMES_DRAWN; flip < FLIPS; ++flip) {
        const int flipped = frame_flip(&display, 0, flip);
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
