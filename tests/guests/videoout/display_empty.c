/* Registers display buffers video out must refuse: one of 0 x 0 texels and one in a pixel format
 * nothing shows. Each registration must fail with the invalid-value code 0x80290001 and leave the
 * slot free, so that a flip of it is refused with the invalid-index code 0x8029000A; the game then
 * goes on with a blank flip and its flip event. Exits with 0 when every check passed, else with 200
 * plus the first failed check's number. */
#include "orvex_frame.h"

#define INVALID_VALUE ((int)0x80290001u)
#define INVALID_INDEX ((int)0x8029000Au)

static int run(void) {
    struct frame_display display;
    if (create_equeue.fn(&display.queue, "flips") != 0) return 201;
    display.handle = vo_open.fn(255, 0, 0, 0);
    if (display.handle != 1 || vo_add_flip_event.fn(display.queue, display.handle, 0) != 0) return 202;
    uint32_t* buffer = frame_direct_memory(0x10000, 0x10000);
    if (!buffer) return 203;
    void* addresses[] = {buffer};
    struct frame_buffer_attribute attribute;
    vo_set_attribute.fn(&attribute, 0x80002200u /* A8B8G8R8Srgb */, 1 /* linear */, 0, 0, 0, 0);
    if (vo_register.fn(display.handle, 0, addresses, 1, &attribute) != INVALID_VALUE) return 204;
    vo_set_attribute.fn(&attribute, 0x12345678u, 1 /* linear */, 0, 64, 64, 64);
    if (vo_register.fn(display.handle, 0, addresses, 1, &attribute) != INVALID_VALUE) return 205;
    if (vo_submit_flip.fn(display.handle, 0, 1, 0) != INVALID_INDEX) return 206;
    if (frame_flip(&display, -1, 7) != 0) return 207;
    return 0;
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    libc_exit.fn(run());
    guest_hang();
}
