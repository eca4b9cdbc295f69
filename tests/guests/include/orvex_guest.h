/* Guest programs: freestanding position-independent C that orvex loads and runs as the game.
 *
 * A guest declares each console import it calls by its key; the boot-image writer finds the
 * records and binds their slots through relocations of kind 1 (functions) or 2 (data):
 *
 *   ORVEX_IMPORT(int, sce_exit, (int status), "uMei1W9uyNo#libc");
 *   ORVEX_DATA_IMPORT(unsigned long, stack_guard, "f7uOxY9mM1U#libkernel");
 *   ...
 *   sce_exit.fn(*stack_guard.ptr != 0);
 *
 * Native bindings (the guest's own implementation of an import, used when the host has none):
 *
 *   ORVEX_NATIVE_FUNCTION(my_strlen, "j4ViWNHEgww#libc");
 *
 * The entry is `guest_start`; the runtime calls it with the argument block and an exit callback.
 * Records are per translation unit, so one key may be declared in several files.
 */
#ifndef ORVEX_GUEST_H
#define ORVEX_GUEST_H

#include <stddef.h>
#include <stdint.h>

#define ORVEX_GUEST_RECORD __attribute__((used, aligned(8)))

#define ORVEX_IMPORT(ret, name, params, key)                                                      \
    static struct {                                                                               \
        ret (*volatile fn) params;                                                                \
        char key_[120];                                                                           \
    } name __attribute__((section(".orvex_imports"))) ORVEX_GUEST_RECORD = {0, key}

#define ORVEX_DATA_IMPORT(type, name, key)                                                        \
    static struct {                                                                               \
        type* volatile ptr;                                                                       \
        char key_[120];                                                                           \
    } name __attribute__((section(".orvex_data_imports"))) ORVEX_GUEST_RECORD = {0, key}

#define ORVEX_NATIVE_RECORD(symbol, kind, key)                                                    \
    static const struct {                                                                         \
        const void* impl;                                                                         \
        uint64_t kind_;                                                                           \
        char key_[112];                                                                           \
    } orvex_native_##symbol __attribute__((section(".orvex_native"))) ORVEX_GUEST_RECORD = {      \
        (const void*)&symbol, kind, key}

#define ORVEX_NATIVE_FUNCTION(symbol, key) ORVEX_NATIVE_RECORD(symbol, 1, key)
#define ORVEX_NATIVE_DATA(symbol, key) ORVEX_NATIVE_RECORD(symbol, 2, key)

/* What the entry receives: the argument count, then the argument vector ending with null. */
struct orvex_entry_args {
    uint64_t argc;
    const char* argv[2];
};

#define ORVEX_ENTRY void guest_start(const struct orvex_entry_args* args, void (*exit_callback)(void))
ORVEX_ENTRY;

/* Freestanding helpers from support/guest_rt.c. */
size_t guest_strlen(const char* s);
void guest_hang(void) __attribute__((noreturn));

#endif
