/* Trophies and the user and system services through real import binding: unlocks trophy 3, checks
 * the user's name and the language, then idles while the control directory unlocks trophy 5 and
 * finally quits the game (status 99 after a minute without). Another status names a failure. */
#include "orvex_guest.h"

ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");
ORVEX_IMPORT(int, kernel_usleep, (uint32_t microseconds), "1jfXLRVzisc#libkernel");
ORVEX_IMPORT(int, trophy_context, (int32_t* context, int32_t user, uint32_t label, uint64_t options),
             "XbkjbobZlCY#libSceNpTrophy");
ORVEX_IMPORT(int, trophy_handle, (int32_t* handle), "q7U6tEAQf7c#libSceNpTrophy");
ORVEX_IMPORT(int, trophy_unlock, (int32_t context, int32_t handle, int32_t id, int32_t* platinum),
             "28xmRUFao68#libSceNpTrophy");
ORVEX_IMPORT(int, user_name, (int32_t user, char* buffer, uint64_t size), "1xxcMiGu2fo#libSceUserService");
ORVEX_IMPORT(int, system_param, (int32_t id, int32_t* value), "fZo48un7LK4#libSceSystemService");

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    int32_t context = 0, handle = 0, platinum = 0, language = 0;
    if (trophy_context.fn(&context, 1, 0, 0) != 0 || trophy_handle.fn(&handle) != 0 || handle != context + 1)
        libc_exit.fn(10);
    if (trophy_unlock.fn(context, handle, 3, &platinum) != 0 || platinum != -1) libc_exit.fn(11);
    char name[8];
    if (user_name.fn(1, name, sizeof name) != 0 || name[0] != 'P' || name[6] != 0) libc_exit.fn(12);
    if (system_param.fn(1, &language) != 0 || language != 9) libc_exit.fn(13);
    for (int i = 0; i < 1200; ++i) kernel_usleep.fn(50000);
    libc_exit.fn(99);
}
