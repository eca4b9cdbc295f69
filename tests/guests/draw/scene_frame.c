/* Draws the scene pass of draw_scene.h, then the regions of draw_regions.h into display buffer 0,
 * every frame, and flips the buffer. Exits with 9 after 3600 frames, with 200 plus the failed
 * step's number when a call fails. */
#include "draw_scene.h"

static uint32_t dcb[1024];

static int run(void) {
    struct frame_display display;
    const int opened = frame_open_display(&display);
    if (opened != 0) return 200 + opened;
    char* data = frame_direct_memory(DATA_BYTES, DATA_BYTES);
    if (!data) return 210;
    char* scene = frame_direct_memory(SCENE_BYTES, 0x10000);
    if (!scene) return 211;

    const struct regions r = regions_write(data);
    write_camera((float*)(scene + SCENE_CAMERA_OFFSET));

    for (int frame = 0; frame < 3600; ++frame) {
        struct pm4_buffer b = {dcb, 0};
        scene_pass(&b, &display, scene, r.v);
        build_frame(&b, &display, r.v, r.indices, r.texels);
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
