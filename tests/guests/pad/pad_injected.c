/* Reads the pad until it shows cross held and the left stick fully right (what the test's injection
 * file holds), through real import binding. Exits 7, or 9 when that state did not come in 5 s. */
#include "orvex_guest.h"

ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");
ORVEX_IMPORT(int, kernel_usleep, (uint32_t microseconds), "1jfXLRVzisc#libkernel");
ORVEX_IMPORT(int, pad_init, (void), "hv1luiJrqQM#libScePad");
ORVEX_IMPORT(int, pad_open, (int user, int type, int index, const void* parameter), "xk0AcarP3V4#libScePad");
ORVEX_IMPORT(int, pad_read_state, (int handle, void* state), "YndgXqQVV7c#libScePad");

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    if (pad_init.fn() != 0) libc_exit.fn(10);
    const int handle = pad_open.fn(1, 0, 0, 0);
    if (handle != 1) libc_exit.fn(11);
    uint8_t state[120];
    for (int i = 0; i < 250; ++i) {
        if (pad_read_state.fn(handle, state) != 0) libc_exit.fn(12);
        const uint32_t buttons = state[0] | state[1] << 8 | (uint32_t)state[2] << 16 | (uint32_t)state[3] << 24;
        if (buttons == 0x4000 && state[4] == 255) libc_exit.fn(7);
        kernel_usleep.fn(20000);
    }
    libc_exit.fn(9);
}

/* Reads the pad until cross is held (Space on the keyboard); exits 7, or 9 after 30 s without. */
void read_until_cross(const struct orvex_entry_args* args, void (*exit_callback)(void)) {
    (void)args;
    (void)exit_callback;
    if (pad_init.fn() != 0 || pad_open.fn(1, 0, 0, 0) != 1) libc_exit.fn(10);
    uint8_t state[120];
    for (int i = 0; i < 1500; ++i) {
        if (pad_read_state.fn(1, state) != 0) libc_exit.fn(12);
        if (state[1] & 0x40) libc_exit.fn(7); /* 0x4000 */
        kernel_usleep.fn(20000);
    }
    libc_exit.fn(9);
}
