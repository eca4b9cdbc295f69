/* Command buffers through the graphics driver and the command processor. The guest builds a DCB
 * with the driver's builders and a semaphore signal, submits it, closes the frame, and waits until
 * the GPU thread has written the semaphore and submissions are allowed again. It then asks for a
 * flip on a video-out handle that names no port (refused, the buffer left as it was), rings a
 * mapped compute queue and reads the GPU clock under the library's second name. Exits with 100
 * when every check passed, else with 200 plus the first failed check's number. */
#include "orvex_guest.h"

ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");
ORVEX_IMPORT(int, kernel_usleep, (uint32_t microseconds), "1jfXLRVzisc#libkernel");

ORVEX_IMPORT(uint32_t, init_hardware_state, (uint32_t * cmd, uint32_t size), "Idffwf3yh8s#libSceGnmDriver");
ORVEX_IMPORT(int, push_marker, (uint32_t * cmd, uint32_t size, const char* text), "W1Etj-jlW7Y#libSceGnmDriver");
ORVEX_IMPORT(int, pop_marker, (uint32_t * cmd, uint32_t size), "7qZVNgEu+SY#libSceGnmDriver");
ORVEX_IMPORT(int, submit,
             (uint32_t count, uint32_t* const* dcbs, const uint32_t* dcb_sizes, uint32_t* const* ccbs,
              const uint32_t* ccb_sizes),
             "zwY0YV91TTI#libSceGnmDriver");
ORVEX_IMPORT(int, submit_and_flip,
             (uint32_t count, uint32_t* const* dcbs, const uint32_t* dcb_sizes, uint32_t* const* ccbs,
              const uint32_t* ccb_sizes, uint32_t handle, uint32_t index, uint32_t mode, int64_t arg),
             "xbxNatawohc#libSceGnmDriver");
ORVEX_IMPORT(int, submit_done, (void), "yvZ73uQUqrk#libSceGnmDriver");
ORVEX_IMPORT(int, submits_allowed, (void), "b08AgtPlHPg#libSceGnmDriver");
ORVEX_IMPORT(int, map_compute_queue,
             (uint32_t pipe, uint32_t queue, uint64_t ring, uint32_t size, uint32_t* read_ptr),
             "29oKvKXzEZo#libSceGnmDriver");
ORVEX_IMPORT(void, ding_dong, (uint32_t vqid, uint32_t next), "bX5IbRvECXk#libSceGnmDriver");
ORVEX_IMPORT(uint64_t, gpu_clock, (void), "Fwvh++m9IQI#libSceGnmGetGpuCoreClockFrequency");

#define PM4_TYPE3(opcode, words) (0xC0000000u | ((uint32_t)((words) - 2) << 16) | ((uint32_t)(opcode) << 8))
#define OP_NOP 0x10
#define OP_MEM_SEMAPHORE 0x39
#define SEMAPHORE_SIGNAL (6u << 29)
#define SEMAPHORE_SET_ONE (1u << 20)

static uint32_t dcb[512];
static uint32_t flip_dcb[64];
static volatile uint64_t semaphore __attribute__((aligned(8)));
static uint32_t ring[64] __attribute__((aligned(256)));
static uint32_t read_ptr = 0xFFFFFFFFu;

/* Polls `done` every millisecond for up to 10 seconds. */
static int wait_until(int (*done)(void)) {
    for (int i = 0; i < 10000; ++i) {
        if (done()) return 1;
        kernel_usleep.fn(1000);
    }
    return 0;
}

static int semaphore_written(void) { return semaphore == 1; }
static int allowed(void) { return submits_allowed.fn() == 1; }

static int run(void) {
    uint32_t at = init_hardware_state.fn(dcb, 256);
    if (at == 0 || at > 256) return 201;
    if (push_marker.fn(dcb + at, 9, "orvex") != 0) return 202;
    at += 9;
    const uint64_t address = (uint64_t)(uintptr_t)&semaphore;
    dcb[at++] = PM4_TYPE3(OP_MEM_SEMAPHORE, 3);
    dcb[at++] = (uint32_t)address;
    dcb[at++] = (uint32_t)(address >> 32 & 0xFF) | SEMAPHORE_SIGNAL | SEMAPHORE_SET_ONE;
    if (pop_marker.fn(dcb + at, 6) != 0) return 203;
    at += 6;

    uint32_t* dcbs[] = {dcb};
    const uint32_t sizes[] = {at * 4};
    if (submits_allowed.fn() != 1) return 204;
    /* The frame is closed at once, most likely while the GPU thread still runs the DCB: then
     * submissions stay held back until its GpuIdle. */
    if (submit.fn(1, dcbs, sizes, 0, 0) != 0) return 205;
    if (submit_done.fn() != 0) return 206;
    if (!wait_until(semaphore_written)) return 207;
    if (!wait_until(allowed)) return 208;

    /* A flip request on a handle that names no port. */
    flip_dcb[0] = 0xC03E1000u;
    flip_dcb[1] = 0x68750777u;
    uint32_t* flip_dcbs[] = {flip_dcb};
    const uint32_t flip_sizes[] = {sizeof flip_dcb};
    if (submit_and_flip.fn(1, flip_dcbs, flip_sizes, 0, 0, 2, 0, 0, 0) != (int)0x8029000B) return 209;
    if (flip_dcb[0] != 0xC03E1000u || flip_dcb[1] != 0x68750777u) return 210;

    /* A compute ring with one Nop. */
    if (map_compute_queue.fn(0, 0, (uint64_t)(uintptr_t)ring, 64, &read_ptr) != 1) return 211;
    if (read_ptr != 0) return 212;
    ring[0] = PM4_TYPE3(OP_NOP, 4);
    ding_dong.fn(1, 4);

    if (gpu_clock.fn() != 800000000u) return 213;
    if (submit_done.fn() != 0) return 214;
    return 100;
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    libc_exit.fn(run());
    guest_hang();
}
