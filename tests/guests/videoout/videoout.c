/* Flips through video out and the graphics driver. The guest opens its port, adds a flip event to
 * a kernel event queue, registers one display buffer, flips it at the end of a command buffer (the
 * flip request of variant 0, which the GPU reaches as a flip marker) and then flips a black frame
 * from the CPU. Each flip's event must carry its flip argument, the buffer's label must read 0
 * once the black frame was flipped, and the flip status must show both flips. Exits with 100 when every check
 * passed, else with 200 plus the first failed check's number. */
#include "orvex_guest.h"

struct guest_event {
    uint64_t ident;
    int16_t filter;
    uint16_t flags;
    uint32_t fflags;
    uint64_t data;
    void* udata;
};

struct buffer_attribute {
    uint32_t words[8];
    uint64_t reserved;
};

struct flip_status {
    uint64_t count;
    uint64_t process_time;
    uint64_t tsc;
    int64_t flip_arg;
    uint64_t submit_tsc;
    uint64_t reserved0;
    int32_t gc_queue_num;
    int32_t flip_pending_num;
    int32_t current_buffer;
    uint32_t reserved1;
};

ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");
ORVEX_IMPORT(int, kernel_usleep, (uint32_t microseconds), "1jfXLRVzisc#libkernel");
ORVEX_IMPORT(int, create_equeue, (int64_t* queue, const char* name), "D0OdFMjp46I#libkernel");
ORVEX_IMPORT(int, wait_equeue, (int64_t queue, struct guest_event* events, int count, int* out, uint32_t* timeout),
             "fzyMKs9kim0#libkernel");

ORVEX_IMPORT(int, vo_open, (int32_t user, int32_t bus, int32_t index, const void* param),
             "Up36PTk687E#libSceVideoOut");
ORVEX_IMPORT(int, vo_add_flip_event, (int64_t queue, int32_t handle, void* user_data),
             "HXzjK9yI30k#libSceVideoOut");
ORVEX_IMPORT(void, vo_set_attribute,
             (struct buffer_attribute * attribute, uint32_t format, uint32_t tiling, uint32_t aspect,
              uint32_t width, uint32_t height, uint32_t pitch),
             "i6-sR91Wt-4#libSceVideoOut");
ORVEX_IMPORT(int, vo_register,
             (int32_t handle, int32_t start, void* const* addresses, int32_t count,
              const struct buffer_attribute* attribute),
             "w3BY+tAEiQY#libSceVideoOut");
ORVEX_IMPORT(int, vo_submit_flip, (int32_t handle, int32_t index, int32_t mode, int64_t arg),
             "U46NwOiJpys#libSceVideoOut");
ORVEX_IMPORT(int, vo_event_data, (const struct guest_event* event, int64_t* data), "rWUTcKdkUzQ#libSceVideoOut");
ORVEX_IMPORT(int, vo_event_id, (const struct guest_event* event), "U2JJtSqNKZI#libSceVideoOut");
ORVEX_IMPORT(int, vo_label_address, (int32_t handle, volatile uint64_t** labels), "OcQybQejHEY#libSceVideoOut");
ORVEX_IMPORT(int, vo_flip_status, (int32_t handle, struct flip_status* status), "SbU3dwp80lQ#libSceVideoOut");

ORVEX_IMPORT(int, submit_and_flip,
             (uint32_t count, uint32_t* const* dcbs, const uint32_t* dcb_sizes, uint32_t* const* ccbs,
              const uint32_t* ccb_sizes, uint32_t handle, uint32_t index, uint32_t mode, int64_t arg),
             "xbxNatawohc#libSceGnmDriver");
ORVEX_IMPORT(int, submit_done, (void), "yvZ73uQUqrk#libSceGnmDriver");

#define FLIP_EVENT 6
#define VIDEO_OUT_FILTER (-13)
#define EOP_FLIP_ARG 0x1234
#define BLANK_FLIP_ARG 0x5678

static uint32_t display_buffer[64 * 64] __attribute__((aligned(256)));
static uint32_t flip_dcb[64];

/* The next flip event, waiting up to 5 seconds; its flip argument in `arg`. */
static int next_flip(int64_t queue, int64_t* arg) {
    struct guest_event event;
    int count = 0;
    uint32_t timeout = 5000000;
    if (wait_equeue.fn(queue, &event, 1, &count, &timeout) != 0 || count != 1) return 0;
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

    struct buffer_attribute attribute;
    vo_set_attribute.fn(&attribute, 0x80000000u, 0, 0, 64, 64, 64);
    void* addresses[] = {display_buffer};
    if (vo_register.fn(handle, 0, addresses, 1, &attribute) != 0) return 204;
    volatile uint64_t* labels = 0;
    if (vo_label_address.fn(handle, &labels) != 16) return 205;

    /* The flip request of variant 0 ends the command buffer. */
    flip_dcb[0] = 0xC03E1000u;
    flip_dcb[1] = 0x68750777u;
    uint32_t* dcbs[] = {flip_dcb};
    const uint32_t sizes[] = {sizeof flip_dcb};
    if (submit_and_flip.fn(1, dcbs, sizes, 0, 0, handle, 0, 1, EOP_FLIP_ARG) != 0) return 206;
    if (submit_done.fn() != 0) return 207;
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

    struct flip_status status;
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
