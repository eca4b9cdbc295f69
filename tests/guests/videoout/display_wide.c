/* Flips a display buffer of 3840 x 1 texels: fitted into the window by its aspect ratio, the frame
 * slot would be less than a pixel high. The guest registers the buffer (linear A8B8G8R8Srgb), fills
 * its left half white and its right half red on the CPU and flips it 30 times from the CPU, each
 * time waiting for its flip event. Exits with 0 after the last flip, with 200 plus the failed
 * step's number when a call fails. */
#include "orvex_frame.h"

#define WIDE_WIDTH 3840
#define FLIPS 30

static int run(void) {
    struct frame_display display;
    if (create_equeue.fn(&display.queue, "flips") != 0) return 201;
    display.handle = vo_open.fn(255, 0, 0, 0);
    if (display.handle != 1 || vo_add_flip_event.fn(display.queue, display.handle, 0) != 0) return 202;
    uint32_t* buffer = frame_direct_memory(0x10000, 0x10000);
    if (!buffer) return 203;
    for (int x = 0; x < WIDE_WIDTH; ++x) buffer[x] = x < WIDE_WIDTH / 2 ? 0xFFFFFFFFu : 0xFF0000FFu;
    struct frame_buffer_attribute attribute;
    vo_set_attribute.fn(&attribute, 0x80002200u /* A8B8G8R8Srgb */, 1 /* linear */, 0, WIDE_WIDTH, 1,
                        WIDE_WIDTH);
    void* addresses[] = {buffer};
    if (vo_register.fn(display.handle, 0, addresses, 1, &attribute) != 0) return 204;
    for (int flip = 0; flip < FLIPS; ++flip) {
        if (frame_flip(&display, 0, flip) != 0) return 205;
    }
    return 0;
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    libc_exit.fn(run());
    guest_hang();
}
