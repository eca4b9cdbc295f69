/* The module initialiser calls an import nothing implements, before the entry has run. */
#include "orvex_guest.h"

ORVEX_IMPORT(int, catch_return, (uint64_t argument), "XKRegsFpEpk#libc");

int orvex_module_init(void) {
    return catch_return.fn(0x1234) + 1;  /* not a tail call: the caller is the module */
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    guest_hang();
}
