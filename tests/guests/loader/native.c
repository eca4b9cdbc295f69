/* Native bindings: the guest carries its own strlen, a function nothing on the host implements, and
 * a data object. The host's strlen wins over the guest's; the others bind to the guest's own.
 * Exits 40 plus one bit per binding that went the right way (47 when all did). */
#include "orvex_guest.h"

static size_t own_strlen(const char* s) { (void)s; return 1000; }
static int own_catch_return(void) { return 7; }
static const int own_value = 99;

ORVEX_NATIVE_FUNCTION(own_strlen, "j4ViWNHEgww#libc");
ORVEX_NATIVE_FUNCTION(own_catch_return, "XKRegsFpEpk#libc");
ORVEX_NATIVE_DATA(own_value, "Zz0Zz0Zz0Zz#libSceOrvexTest");

ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");
ORVEX_IMPORT(size_t, libc_strlen, (const char* s), "j4ViWNHEgww#libc");
ORVEX_IMPORT(int, catch_return, (void), "XKRegsFpEpk#libc");
ORVEX_DATA_IMPORT(const int, value, "Zz0Zz0Zz0Zz#libSceOrvexTest");

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    int status = 40;
    if (libc_strlen.fn("abc") == 3) status |= 1;
    if (catch_return.fn() == 7) status |= 2;
    if (*value.ptr == 99) status |= 4;
    libc_exit.fn(status);
    guest_hang();
}
