/* System modules and app content through real import binding. The default entry walks the module
 * and app-content calls, checking each answer, and exits with 7 (another status names the first
 * wrong answer). The other entries end in the app content's stops. */
#include "orvex_guest.h"

ORVEX_IMPORT(int, load, (uint32_t id), "g8cM39EUZ6o#libSceSysmodule");
ORVEX_IMPORT(int, is_loaded, (uint32_t id), "fMP5NHUOaMk#libSceSysmodule");
ORVEX_IMPORT(int, unload, (uint32_t id), "eR2bZFAAU0Q#libSceSysmodule");
ORVEX_IMPORT(int, init, (const uint8_t* init_parameter, uint8_t* boot_parameter), "R9lA82OraNs#libSceAppContent");
ORVEX_IMPORT(int, param_int, (uint32_t id, int32_t* value), "99b82IKXpH4#libSceAppContent");
ORVEX_IMPORT(int, addon_list, (uint32_t label, void* list, uint32_t capacity, uint32_t* hits),
             "xnd8BJzAxmk#libSceAppContent");
ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");

#define NOT_LOADED ((int)0x805A1001u)
#define ID_ZERO ((int)0x805A1000u)
#define BAD_ARGUMENT ((int)0x80D90002u)
#define ALREADY ((int)0x80D90003u)

static uint8_t zeros[32];
static uint8_t boot[40];

static int first_failure(void) {
    if (load.fn(0) != ID_ZERO || is_loaded.fn(0) != ID_ZERO || unload.fn(0) != ID_ZERO) return 10;
    if (is_loaded.fn(0xB4) != NOT_LOADED || unload.fn(0xB4) != NOT_LOADED) return 11;
    if (load.fn(0x800B4) != 0 || is_loaded.fn(0xB4) != 0) return 12;  /* counts as module 0xB4 */
    if (load.fn(0x25) != 0 || is_loaded.fn(0x10025) != 0) return 13;
    uint8_t one_byte[32] = {0};
    one_byte[31] = 1;
    for (int i = 0; i < 40; ++i) boot[i] = 0xEE;
    if (init.fn(one_byte, boot) != BAD_ARGUMENT || boot[0] != 0xEE) return 14;
    if (init.fn(0, boot) != BAD_ARGUMENT) return 15;
    if (init.fn(zeros, boot) != 0 || boot[0] != 0 || boot[39] != 0) return 16;
    if (init.fn(zeros, boot) != ALREADY) return 17;
    int32_t sum = 0;
    for (uint32_t id = 0; id < 5; ++id) {
        int32_t value = -1;
        if (param_int.fn(id, &value) != 0) return 18;
        sum = sum * 16 + value;
    }
    if (sum != 0x13579) return 19; /* the profile holds 1, 3, 5, 7, 9 */
    int32_t value = 0;
    if (param_int.fn(5, &value) != BAD_ARGUMENT || param_int.fn(4, 0) != BAD_ARGUMENT) return 20;
    uint32_t hits = 99;
    if (addon_list.fn(0, 0, 0, &hits) != 0 || hits != 0) return 21;
    if (addon_list.fn(0, 0, 4, 0) != BAD_ARGUMENT) return 22;
    if (load.fn(0xB4) != 0 || unload.fn(0xB4) != 0) return 23;
    if (param_int.fn(4, &value) != 0 || value != 9) return 24; /* one reference left: still initialised */
    if (unload.fn(0xB4) != 0 || is_loaded.fn(0xB4) != NOT_LOADED) return 25;
    return 7;
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    libc_exit.fn(first_failure());
}

/* Unloading the last reference needs a new initialisation: a query after the next load stops. */
void query_after_unload(const struct orvex_entry_args* args, void (*exit_callback)(void)) {
    (void)args;
    (void)exit_callback;
    int32_t value = 0;
    load.fn(0xB4);
    init.fn(zeros, boot);
    unload.fn(0xB4);
    load.fn(0xB4);
    param_int.fn(0, &value);
    libc_exit.fn(1);
}

void load_without_profile(const struct orvex_entry_args* args, void (*exit_callback)(void)) {
    (void)args;
    (void)exit_callback;
    load.fn(0xB4);
    libc_exit.fn(1);
}

void init_before_load(const struct orvex_entry_args* args, void (*exit_callback)(void)) {
    (void)args;
    (void)exit_callback;
    init.fn(zeros, boot);
    libc_exit.fn(1);
}

void service_label(const struct orvex_entry_args* args, void (*exit_callback)(void)) {
    (void)args;
    (void)exit_callback;
    uint32_t hits = 0;
    load.fn(0xB4);
    init.fn(zeros, boot);
    addon_list.fn(1, 0, 0, &hits);
    libc_exit.fn(1);
}
