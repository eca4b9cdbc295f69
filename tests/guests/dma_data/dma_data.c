/* DMA_DATA fills and copies of the guest's own direct memory through the graphics driver, the
 * command processor and the rasterizer: a fill, a copy, and a copy whose source and destination
 * overlap, followed by a WRITE_DATA marker. Once the marker has landed every result must be in memory.
 * Exits with 100 when every check passed, else with 200 plus the first failed check's number. */
#include "orvex_guest.h"

ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");
ORVEX_IMPORT(int, kernel_usleep, (uint32_t microseconds), "1jfXLRVzisc#libkernel");
ORVEX_IMPORT(int, submit,
             (uint32_t count, uint32_t* const* dcbs, const uint32_t* dcb_sizes, uint32_t* const* ccbs,
              const uint32_t* ccb_sizes),
             "zwY0YV91TTI#libSceGnmDriver");
ORVEX_IMPORT(int, submit_done, (void), "yvZ73uQUqrk#libSceGnmDriver");
ORVEX_IMPORT(int, direct_allocate,
             (int64_t search_start, int64_t search_end, size_t size, size_t alignment, int type, int64_t* offset),
             "rTXw65xmLIA#libkernel");
ORVEX_IMPORT(int, direct_map, (void** address, size_t size, int prot, int flags, int64_t offset, size_t alignment),
             "L-Q3LEjIbgA#libkernel");

#define PM4_TYPE3(opcode, words) (0xC0000000u | ((uint32_t)((words) - 2) << 16) | ((uint32_t)(opcode) << 8))
#define OP_WRITE_DATA 0x37
#define OP_DMA_DATA 0x50

#define SEL_MEMORY 0u
#define SEL_DATA 2u
#define PROT_READ_WRITE 3
#define AREA_BYTES 0x10000
#define FILL 0xF111F111u
#define MARKER 0x600Du

static uint32_t dcb[64];
static volatile uint32_t* area;
static volatile uint32_t marker;

static uint32_t lo(const volatile void* p) { return (uint32_t)(uintptr_t)p; }
static uint32_t hi(const volatile void* p) { return (uint32_t)((uint64_t)(uintptr_t)p >> 32); }

/* DMA_DATA of `bytes` from `src` (an address, or the fill value with SEL_DATA) to memory. */
static uint32_t dma(uint32_t* at, uint32_t src_sel, uint32_t src_lo, uint32_t src_hi,
                    const volatile void* dst, uint32_t bytes) {
    at[0] = PM4_TYPE3(OP_DMA_DATA, 7);
    at[1] = src_sel << 29 | SEL_MEMORY << 20;
    at[2] = src_lo;
    at[3] = src_hi;
    at[4] = lo(dst);
    at[5] = hi(dst);
    at[6] = bytes;
    return 7;
}

static uint32_t copy(uint32_t* at, const volatile void* src, const volatile void* dst, uint32_t bytes) {
    return dma(at, SEL_MEMORY, lo(src), hi(src), dst, bytes);
}

static int marker_landed(void) {
    for (int i = 0; i < 10000; ++i) {
        if (marker == MARKER) return 1;
        kernel_usleep.fn(1000);
    }
    return 0;
}

static int run(void) {
    int64_t offset = 0;
    void* mapped = 0;
    if (direct_allocate.fn(0, 0x100000000ll, AREA_BYTES, AREA_BYTES, 0, &offset) != 0 ||
        direct_map.fn(&mapped, AREA_BYTES, PROT_READ_WRITE, 0, offset, AREA_BYTES) != 0)
        return 4;
    area = (volatile uint32_t*)mapped;
    for (uint32_t i = 0; i < 32; ++i) area[i] = i;
    uint32_t d = 0;
    d += dma(dcb + d, SEL_DATA, FILL, 0, area, 16);
    d += copy(dcb + d, area, area + 16, 32);
    /* Overlapping by six words: the bytes move as a whole. */
    d += copy(dcb + d, area + 16, area + 18, 32);
    dcb[d++] = PM4_TYPE3(OP_WRITE_DATA, 5);
    dcb[d++] = 5u << 8;
    dcb[d++] = lo(&marker);
    dcb[d++] = hi(&marker);
    dcb[d++] = MARKER;

    uint32_t* dcbs[] = {dcb};
    const uint32_t dcb_sizes[] = {d * 4};
    if (submit.fn(1, dcbs, dcb_sizes, 0, 0) != 0) return 1;
    if (!marker_landed()) return 2;
    static const uint32_t expected[32] = {
        FILL, FILL, FILL, FILL, 4,    5,    6,    7,    8,    9, 10, 11, 12, 13, 14, 15,
        FILL, FILL, FILL, FILL, FILL, FILL, 4,    5,    6,    7, 26, 27, 28, 29, 30, 31,
    };
    for (uint32_t i = 0; i < 32; ++i) {
        if (area[i] != expected[i]) return 10 + (int)i;
    }
    if (submit_done.fn() != 0) return 3;
    return 0;
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    const int failed = run();
    libc_exit.fn(failed == 0 ? 100 : 200 + failed);
    guest_hang();
}
