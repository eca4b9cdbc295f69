/* The linked module's initialiser runs before the entry (exit 42 shows it did); `failing_init`
 * returns 3 for the refusal test, and `guest_return` returns from the entry. */
#include "orvex_guest.h"

ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");
ORVEX_IMPORT(void*, procparam, (void), "959qrazPIrg#libkernel");

extern uint32_t orvex_procparam[16];
static volatile int initialised;

int orvex_module_init(void) {
    initialised = 1;
    return 0;
}

int failing_init(void) { return 3; }

void guest_return(const struct orvex_entry_args* args, void (*exit_callback)(void)) {
    (void)args;
    exit_callback();
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    int status = initialised ? 42 : 10;
    if (procparam.fn() != orvex_procparam) status = 11;
    libc_exit.fn(status);
    guest_hang();
}
