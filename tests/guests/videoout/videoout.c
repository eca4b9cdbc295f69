/* Flips through video out and the graphics driver. The guest opens its port, adds a flip event to
 * a kernel event queue, registers one display buffer, flips it at the end of a command buffer (the
 * flip request of variant 0, which the GPU reaches as a flip marker) and then flips a black frame
 * from the CPU. Each flip's event must carry its flip argument, the buffer's label must read 0
 * once the black frame was flipped, and the flip status must show both flips. Exits with 100 when every check
 * passed, else with 200 plus the first failed check's number. */
#include "orvex_frame.h"

ORVEX_IMPORT(int, vo_event_data, (const struct frame_event* event, int64_t* data), "rWUTcKdkUzQ#libSceVideoOut");
ORVEX_IMPORT(int, vo_event_id, (const struct frame_event* event), "U2JJtSqNKZI#libSceVideoOut");
ORVEX_IMPORT(int, vo_label_address, (int32_t handle, volatile uint64_t** labels), "OcQybQejHEY#libSceVideoOut");

#define FLIP_EVENT 6
#define VIDEO_OUT_FILTER (-13)
#define EOP_FLIP_ARG 0x1234
#define BLANK_FLIP_ARG 0x5678

static uint32_t display_buffer[64 * 64] __attribute__((aligned(256)));
static uint32_t flip_dcb[FRAME_FLIP_REQUEST_WORDS];

/* The next flip event, waiting up to 5 seconds; its flip argument in `arg`. */
static int next_flip(int64_t queue, int64_t* arg) {
    struct frame_event event;
    int count = 0;
    uint32_t timeout = 5000000;
    if (frame_wait_equeue.fn(queue, &event, 1, &count, &timeout) != 0 || count != 1) return 0;
    if (event.filter != VIDEO_OUT_FILTER || event.ident != FLIP_EVENT) return 0;
    if (vo_event_id.fn(&event) != 0) return 0;
    return vo_event_data.fn(&event, arg) == 0;
}

static int run(void) {
    int64_t queue = 0;
    if (create_equeue.fn(&queue, "flips") != 0) return 201;
    const int handle = vo_open.fn(255, 0, 0, 0);
    if (handle != 1) return 202;
    if (vo_add_flip_event.fn(queue, handle, 0) != 0) return 203;

    struct frame_buffer_attribute attribute;
    vo_set_attribute.fn(&attribute, 0x80000000u, 0, 0, 64, 64, 64);
    void* addresses[] = {display_buffer};
    if (vo_register.fn(handle, 0, addresses, 1, &attribute) != 0) return 204;
    volatile uint64_t* labels = 0;
    if (vo_label_address.fn(handle, &labels) != 16) return 205;

    /* The flip request of variant 0 ends the command buffer. */
    struct pm4_buffer flip = {flip_dcb, 0};
    frame_flip_request(&flip);
    uint32_t* dcbs[] = {flip_dcb};
    const uint32_t sizes[] = {flip.used * 4};
    if (gnm_submit_and_flip.fn(1, dcbs, sizes, 0, 0, handle, 0, 1, EOP_FLIP_ARG) != 0) return 206;
    if (gnm_submit_done.fn() != 0) return 207;
    int64_t arg = 0;
    if (!next_flip(queue, &arg)) return 208;
    if (arg != EOP_FLIP_ARG) return 209;

    if (vo_submit_flip.fn(handle, -1, 1, BLANK_FLIP_ARG) != 0) return 210;
    if (!next_flip(queue, &arg)) return 211;
    if (arg != BLANK_FLIP_ARG) return 212;
    int released = 0;
    for (int i = 0; i < 1000 && !released; ++i) {
        released = labels[0] == 0;
        if (!released) kernel_usleep.fn(1000);
    }
    if (!released) return 213;

    struct frame_flip_status status;
    if (vo_flip_status.fn(handle, &status) != 0) return 214;
    if (status.count != 2 || status.flip_arg != BLANK_FLIP_ARG || status.current_buffer != -1) return 215;
    if (status.flip_pending_num != 0 || status.gc_queue_num != 0) return 216;
    return 100;
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    libc_exit.fn(run());
    guest_hang();
}
