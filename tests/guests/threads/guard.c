/* Two guest threads on one guard of a function-local static: the first acquires it (1) and holds it
 * until the second is waiting; the second then sees the finished initialisation (0). Exits with
 * 10 * first + second, 10 when both answered as they should. */
#include "orvex_guest.h"

typedef void* (*entry_fn)(void*);

ORVEX_IMPORT(int, sce_create, (void** thread, void* const* attr, entry_fn entry, void* arg, const char* name),
             "6UgtwV+0zb4#libkernel");
ORVEX_IMPORT(int, sce_join, (void* thread, void** result), "onNY9Byn-W8#libkernel");
ORVEX_IMPORT(int, thread_yield, (void), "T72hz6ffq08#libkernel");
ORVEX_IMPORT(int, guard_acquire, (uint64_t* guard), "3GPpjQdAMTw#libc");
ORVEX_IMPORT(void, guard_release, (uint64_t* guard), "9rAeANT2tyE#libc");
ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");

static uint64_t guard;
static volatile int holding;
static volatile int waiting;

static void* first(void* arg) {
    (void)arg;
    const long got = guard_acquire.fn(&guard);
    __atomic_store_n(&holding, 1, __ATOMIC_RELEASE);
    while (!__atomic_load_n(&waiting, __ATOMIC_ACQUIRE)) thread_yield.fn();
    for (int i = 0; i < 1000; ++i) thread_yield.fn(); /* let the second reach the guard */
    if (got) guard_release.fn(&guard);
    return (void*)got;
}

static void* second(void* arg) {
    (void)arg;
    while (!__atomic_load_n(&holding, __ATOMIC_ACQUIRE)) thread_yield.fn();
    __atomic_store_n(&waiting, 1, __ATOMIC_RELEASE);
    return (void*)(long)guard_acquire.fn(&guard);
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    void* a;
    void* b;
    void* ra = 0;
    void* rb = 0;
    if (sce_create.fn(&a, 0, first, 0, "first") != 0 || sce_create.fn(&b, 0, second, 0, "second") != 0) {
        libc_exit.fn(1);
    }
    if (sce_join.fn(a, &ra) != 0 || sce_join.fn(b, &rb) != 0) libc_exit.fn(2);
    libc_exit.fn((int)(10 * (long)ra + (long)rb));
    guest_hang();
}
