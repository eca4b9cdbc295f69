/* The benchmark's guest: calls strlen through its bound import slot `count` times. Its entry is
 * import_loop, which the benchmark calls directly with the count. */
#include "orvex_guest.h"

ORVEX_IMPORT(size_t, libc_strlen, (const char* s), "j4ViWNHEgww#libc");

__attribute__((visibility("default"))) uint64_t import_loop(uint64_t count) {
    uint64_t total = 0;
    for (uint64_t i = 0; i < count; ++i) {
        total += libc_strlen.fn("");
    }
    return total;
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    guest_hang();
}
