/* Writes to a data import that nothing implements: the write faults. */
#include "orvex_guest.h"

ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");
ORVEX_DATA_IMPORT(int, nothing, "Qq1Qq1Qq1Qq#libSceOrvexTest");

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    *nothing.ptr = 1;
    libc_exit.fn(5);
    guest_hang();
}
