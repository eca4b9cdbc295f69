/* Reports a smashed stack through __stack_chk_fail. */
#include "orvex_guest.h"

ORVEX_IMPORT(void, stack_chk_fail, (void), "Ou3iL1abvng#libkernel");

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    stack_chk_fail.fn();
    guest_hang();
}
