/* Runs every rewritable instruction kind many times over changing operands and exits with a
 * checksum of the results, so a rewritten run can be compared with a native one. */
#include "orvex_guest.h"

ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");

uint64_t isa_round(uint64_t x, uint64_t* buffer);
uint64_t isa_rare(uint64_t x);

static uint64_t buffer[8] __attribute__((aligned(32)));

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    uint64_t x = 0x9E3779B97F4A7C15ull, sum = 0;
    for (int i = 0; i < 1000; ++i) {
        x = x * 6364136223846793005ull + 1442695040888963407ull;
        sum = sum * 31 + isa_round(x, buffer);
        if ((i & 7) == 0) {
            sum ^= isa_rare(x);
        }
    }
    libc_exit.fn((int)((sum ^ (sum >> 32)) & 0x7FFFFFFF));
    guest_hang();
}
