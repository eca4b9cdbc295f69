/* Labels, fences and interrupts through the graphics driver and the command processor. The guest
 * submits a draw command buffer with a constant command buffer beside it: the constant engine
 * dumps what it wrote to its RAM, the draw engine waits for it, a WRITE_DATA and two end-of-pipe
 * label writes follow, with a wait on the first label between them, and the second raises the
 * end-of-pipe interrupt, which arrives as a graphics-core event on the guest's event queue. It then
 * maps a compute ring, hands it a packet cut by the ring's end in two doorbells, and waits for the
 * RELEASE_MEM interrupt of the ring's pipe. Exits with 100 when every check passed, else with 200
 * plus the first failed check's number. */
#include "orvex_guest.h"

struct guest_event {
    uint64_t ident;
    int16_t filter;
    uint16_t flags;
    uint32_t fflags;
    uint64_t data;
    void* udata;
};

ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");
ORVEX_IMPORT(int, kernel_usleep, (uint32_t microseconds), "1jfXLRVzisc#libkernel");
ORVEX_IMPORT(int, create_equeue, (int64_t * queue, const char* name), "D0OdFMjp46I#libkernel");
ORVEX_IMPORT(int, wait_equeue, (int64_t queue, struct guest_event* events, int count, int* out, uint32_t* timeout),
             "fzyMKs9kim0#libkernel");
ORVEX_IMPORT(int, add_eq_event, (int64_t queue, uint64_t id, void* udata), "b0xyllnVY-I#libSceGnmDriver");
ORVEX_IMPORT(int, submit,
             (uint32_t count, uint32_t* const* dcbs, const uint32_t* dcb_sizes, uint32_t* const* ccbs,
              const uint32_t* ccb_sizes),
             "zwY0YV91TTI#libSceGnmDriver");
ORVEX_IMPORT(int, submit_done, (void), "yvZ73uQUqrk#libSceGnmDriver");
ORVEX_IMPORT(int, submits_allowed, (void), "b08AgtPlHPg#libSceGnmDriver");
ORVEX_IMPORT(int, map_compute_queue,
             (uint32_t pipe, uint32_t queue, uint64_t ring, uint32_t size, uint32_t* read_ptr),
             "29oKvKXzEZo#libSceGnmDriver");
ORVEX_IMPORT(void, ding_dong, (uint32_t vqid, uint32_t next), "bX5IbRvECXk#libSceGnmDriver");

#define PM4_TYPE3(opcode, words) (0xC0000000u | ((uint32_t)((words) - 2) << 16) | ((uint32_t)(opcode) << 8))
#define OP_NOP 0x10
#define OP_WRITE_DATA 0x37
#define OP_WAIT_REG_MEM 0x3C
#define OP_EVENT_WRITE_EOP 0x47
#define OP_RELEASE_MEM 0x49
#define OP_WRITE_CONST_RAM 0x81
#define OP_DUMP_CONST_RAM 0x83
#define OP_INCREMENT_CE_COUNTER 0x84
#define OP_INCREMENT_DE_COUNTER 0x85
#define OP_WAIT_ON_CE_COUNTER 0x86

#define GFX_EOP 64
#define COMPUTE_PIPE 2
#define FILTER_GRAPHICS_CORE (-14)
#define RING_WORDS 64

static uint32_t dcb[64];
static uint32_t ccb[16];
static volatile uint32_t written;
static volatile uint64_t first_label;
static volatile uint64_t second_label;
static volatile uint32_t dumped[2];
static uint32_t ring[RING_WORDS] __attribute__((aligned(256)));
static volatile uint32_t ring_written;
static volatile uint32_t released;
static volatile uint32_t read_ptr = 0xFFFFFFFFu;

static uint32_t lo(const volatile void* p) { return (uint32_t)(uintptr_t)p; }
static uint32_t hi(const volatile void* p) { return (uint32_t)((uint64_t)(uintptr_t)p >> 32); }

/* WRITE_DATA of one word to memory (destination select 5). */
static uint32_t write_data(uint32_t* at, const volatile void* target, uint32_t value) {
    at[0] = PM4_TYPE3(OP_WRITE_DATA, 5);
    at[1] = 5u << 8;
    at[2] = lo(target);
    at[3] = hi(target);
    at[4] = value;
    return 5;
}

/* End-of-pipe write of one word (data select 1), interrupt select 2 when `interrupt`. */
static uint32_t end_of_pipe(uint32_t* at, const volatile void* label, uint32_t value, int interrupt) {
    at[0] = PM4_TYPE3(OP_EVENT_WRITE_EOP, 6);
    at[1] = 0x504;
    at[2] = lo(label);
    at[3] = (hi(label) & 0xFFFF) | (interrupt ? 2u << 24 : 0) | 1u << 29;
    at[4] = value;
    at[5] = 0;
    return 6;
}

/* Waits for one graphics-core event of `id` on `queue`, for up to 5 seconds. */
static int wait_event(int64_t queue, uint64_t id) {
    struct guest_event event = {0};
    int out = 0;
    uint32_t timeout = 5000000;
    if (wait_equeue.fn(queue, &event, 1, &out, &timeout) != 0 || out != 1) return 0;
    return event.ident == id && event.filter == FILTER_GRAPHICS_CORE && event.data == id;
}

/* Polls `done` every millisecond for up to 10 seconds. */
static int wait_until(int (*done)(void)) {
    for (int i = 0; i < 10000; ++i) {
        if (done()) return 1;
        kernel_usleep.fn(1000);
    }
    return 0;
}

static int allowed(void) { return submits_allowed.fn() == 1; }
static int first_span_read(void) { return read_ptr == RING_WORDS - 2; }
/* The read pointer moves past a packet after it ran: the interrupt comes first. */
static int second_span_read(void) { return read_ptr == 10; }

static int graphics(int64_t queue) {
    uint32_t c = 0;
    ccb[c++] = PM4_TYPE3(OP_WRITE_CONST_RAM, 4);
    ccb[c++] = 0x100;
    ccb[c++] = 0xC0FFEE;
    ccb[c++] = 0xBEEF;
    ccb[c++] = PM4_TYPE3(OP_INCREMENT_CE_COUNTER, 2);
    ccb[c++] = 0;
    ccb[c++] = PM4_TYPE3(OP_DUMP_CONST_RAM, 5);
    ccb[c++] = 0x100;
    ccb[c++] = 2;
    ccb[c++] = lo(dumped);
    ccb[c++] = hi(dumped);

    uint32_t d = 0;
    dcb[d++] = PM4_TYPE3(OP_WAIT_ON_CE_COUNTER, 2);
    dcb[d++] = 0;
    dcb[d++] = PM4_TYPE3(OP_INCREMENT_DE_COUNTER, 2);
    dcb[d++] = 0;
    d += write_data(dcb + d, &written, 0x1234);
    d += end_of_pipe(dcb + d, &first_label, 0xE0E0, 0);
    /* Equal (function 3) on memory (bit 4), full mask. */
    dcb[d++] = PM4_TYPE3(OP_WAIT_REG_MEM, 7);
    dcb[d++] = 0x13;
    dcb[d++] = lo(&first_label);
    dcb[d++] = hi(&first_label);
    dcb[d++] = 0xE0E0;
    dcb[d++] = 0xFFFFFFFFu;
    dcb[d++] = 10;
    d += end_of_pipe(dcb + d, &second_label, 0x5EED, 1);

    uint32_t* dcbs[] = {dcb};
    const uint32_t dcb_sizes[] = {d * 4};
    uint32_t* ccbs[] = {ccb};
    const uint32_t ccb_sizes[] = {c * 4};
    if (add_eq_event.fn(queue, GFX_EOP, 0) != 0) return 1;
    if (submit.fn(1, dcbs, dcb_sizes, ccbs, ccb_sizes) != 0) return 2;
    if (!wait_event(queue, GFX_EOP)) return 3;
    if (dumped[0] != 0xC0FFEE || dumped[1] != 0xBEEF) return 4;
    if (written != 0x1234) return 5;
    if (first_label != 0xE0E0) return 6;
    if (second_label != 0x5EED) return 7;
    if (submit_done.fn() != 0) return 8;
    if (!wait_until(allowed)) return 9;
    return 0;
}

static int compute(int64_t queue) {
    const int vqid = map_compute_queue.fn(COMPUTE_PIPE, 0, (uint64_t)(uintptr_t)ring, RING_WORDS,
                                          (uint32_t*)&read_ptr);
    if (vqid != 1) return 11;
    if (add_eq_event.fn(queue, COMPUTE_PIPE, 0) != 0) return 12;
    /* A filler up to two words before the ring's end. */
    ring[0] = PM4_TYPE3(OP_NOP, RING_WORDS - 2);
    ding_dong.fn(vqid, RING_WORDS - 2);
    if (!wait_until(first_span_read)) return 13;

    /* A WRITE_DATA across the ring's end, then a RELEASE_MEM of one word raising the pipe's
     * interrupt (interrupt select 2). */
    uint32_t packet[5];
    write_data(packet, &ring_written, 0xAB);
    ring[RING_WORDS - 2] = packet[0];
    ring[RING_WORDS - 1] = packet[1];
    ring[0] = packet[2];
    ring[1] = packet[3];
    ring[2] = packet[4];
    uint32_t r = 3;
    ring[r++] = PM4_TYPE3(OP_RELEASE_MEM, 7);
    ring[r++] = 0x504;
    ring[r++] = 2u << 24 | 1u << 29;
    ring[r++] = lo(&released);
    ring[r++] = hi(&released);
    ring[r++] = 0x77;
    ring[r++] = 0;
    ding_dong.fn(vqid, r);
    if (!wait_event(queue, COMPUTE_PIPE)) return 14;
    if (ring_written != 0xAB) return 15;
    if (released != 0x77) return 16;
    if (r != 10 || !wait_until(second_span_read)) return 17;
    return 0;
}

static int run(void) {
    int64_t queue = 0;
    if (create_equeue.fn(&queue, "cp fences") != 0) return 201;
    const int failed_graphics = graphics(queue);
    if (failed_graphics != 0) return 200 + failed_graphics;
    const int failed_compute = compute(queue);
    if (failed_compute != 0) return 200 + failed_compute;
    return 100;
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    libc_exit.fn(run());
    guest_hang();
}
