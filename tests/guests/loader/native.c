/* Native bindings: the guest carries its own strlen and gettimeofday, a function nothing on the host
 * implements, and a data object. The runtime's strlen and the time unit's gettimeofday win over the
 * guest's; the others bind to the guest's own. Exits 40 plus one bit per binding that went the right
 * way (55 when all did). */
#include "orvex_guest.h"

static size_t own_strlen(const char* s) { (void)s; return 1000; }
static int own_catch_return(void) { return 7; }
static const int own_value = 99;
static int own_gettimeofday(void* time, void* zone) { (void)time; (void)zone; return 1234; }

ORVEX_NATIVE_FUNCTION(own_strlen, "j4ViWNHEgww#libc");
ORVEX_NATIVE_FUNCTION(own_catch_return, "XKRegsFpEpk#libc");
ORVEX_NATIVE_FUNCTION(own_gettimeofday, "n88vx3C5nW8#libkernel");
ORVEX_NATIVE_DATA(own_value, "Zz0Zz0Zz0Zz#libSceOrvexTest");

ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");
ORVEX_IMPORT(size_t, libc_strlen, (const char* s), "j4ViWNHEgww#libc");
ORVEX_IMPORT(int, catch_return, (void), "XKRegsFpEpk#libc");
ORVEX_IMPORT(int, time_of_day, (uint64_t* time, void* zone), "n88vx3C5nW8#libkernel");
ORVEX_DATA_IMPORT(const int, value, "Zz0Zz0Zz0Zz#libSceOrvexTest");

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    int status = 40;
    if (libc_strlen.fn("abc") == 3) status += 1;
    if (catch_return.fn() == 7) status += 2;
    if (*value.ptr == 99) status += 4;
    uint64_t now[2] = {0, 0};
    if (time_of_day.fn(now, 0) == 0 && now[0] != 0) status += 8;
    libc_exit.fn(status);
    guest_hang();
}
