/* Shows one frame through video out and the presenter. The guest registers two 1920x1080 linear
 * A8B8G8R8Srgb display buffers, fills the first on the CPU with a left half of (0x40, 0x80, 0xC0,
 * 0xFF) and a right half of (0xFF, 0, 0, 0xFF), flips it from the CPU and flips it again after each
 * flip event, so the window keeps showing it until the test closes the window. Exits with 9 when
 * no window close came within about a minute, with 200 plus the failed step's number when a call
 * fails. */
#include "orvex_frame.h"

/* Bytes in memory order R, G, B, A. */
#define LEFT_COLOUR 0xFFC08040u
#define RIGHT_COLOUR 0xFF0000FFu

static int run(void) {
    struct frame_display display;
    const int opened = frame_open_display(&display);
    if (opened != 0) return 200 + opened;
    for (int y = 0; y < FRAME_HEIGHT; ++y) {
        uint32_t* row = display.buffers[0] + y * FRAME_WIDTH;
        for (int x = 0; x < FRAME_WIDTH; ++x) row[x] = x < FRAME_WIDTH / 2 ? LEFT_COLOUR : RIGHT_COLOUR;
    }
    const int shown = frame_show(&display, 0);
    return shown == 0 ? 9 : 220 + shown;
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    libc_exit.fn(run());
    guest_hang();
}
