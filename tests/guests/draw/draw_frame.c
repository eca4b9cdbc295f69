/* Draws every frame into display buffer 0 with GCN stages and flips it: a full-screen blue
 * rectangle, a red rectangle in the centre drawn with indices, a green rectangle cut by the
 * scissor, and a quad whose positions come from a V# sampling a 64x64 texture the CPU wrote in four
 * coloured quadrants (draw_regions.h). Draws are skipped while their pipelines compile (a few
 * frames on the software driver), so after the first 40 frames the guest asks for a dump of the
 * next one by creating /temp0/dump-next-frame. Exits with 9 after 3600 frames, with 200 plus the failed step's number
 * when a call fails. */
#include "draw_regions.h"

ORVEX_IMPORT(long, k_open, (const char* path, int flags, int mode), "1G3lF1Gg1k8#libkernel");
ORVEX_IMPORT(int, k_close, (int fd), "UK2Tl2DWUns#libkernel");

static uint32_t dcb[1024];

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

    const struct regions r = regions_write(data);

    for (int frame = 0; frame < 3600; ++frame) {
        struct pm4_buffer b = {dcb, 0};
        build_frame(&b, &display, r.v, r.indices, r.texels);
        const int submitted = frame_submit(&b);
        if (submitted != 0) return 210 + submitted;
        if (frame == 40 && !request_dump()) return 213;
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
