/* Writes to a data import that nothing implements, three calls deep, keeping frame pointers so the
 * report can walk back through the guest's frames (the leaf keeps none). */
#pragma GCC optimize("no-omit-frame-pointer", "no-optimize-sibling-calls")
#include "orvex_guest.h"

ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");
ORVEX_DATA_IMPORT(int, unbound, "Ff4Ff4Ff4Ff#libSceOrvexTest");

__attribute__((noinline)) static void store(int* target, int value) {
    *(volatile int*)target = value;
    __asm__ volatile("" ::: "memory");
}

__attribute__((noinline)) static void update(int value) {
    store(unbound.ptr, value + 1);
    __asm__ volatile("" ::: "memory");
}

__attribute__((noinline)) static void apply(int value) {
    update(value * 2);
    __asm__ volatile("" ::: "memory");
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    apply(1);
    libc_exit.fn(5);
    guest_hang();
}
