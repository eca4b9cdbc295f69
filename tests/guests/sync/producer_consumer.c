/* A producer and a consumer on two guest threads, passing the values 1 to 200 through a four-slot
 * ring guarded by a statically initialised guest mutex and two condition variables (one created,
 * one static). The producer uses the console calls, the consumer the POSIX ones. The producer then
 * signals a semaphore the main thread waits on, and the main thread takes a read lock on a static
 * rwlock. Exits with a checksum of the values in the order received (below 200) when every call
 * succeeded, else with 200 plus the number of the first failed check. */
#include "orvex_guest.h"

typedef void* (*entry_fn)(void*);

ORVEX_IMPORT(int, sce_create, (void** thread, void* const* attr, entry_fn entry, void* arg, const char* name),
             "6UgtwV+0zb4#libkernel");
ORVEX_IMPORT(int, sce_join, (void* thread, void** result), "onNY9Byn-W8#libkernel");
ORVEX_IMPORT(int, mutex_lock, (uint64_t* mutex), "9UK1vLZQft4#libkernel");
ORVEX_IMPORT(int, mutex_unlock, (uint64_t* mutex), "tn3VlD0hG60#libkernel");
ORVEX_IMPORT(int, cond_init, (uint64_t* cond, const uint64_t* attr, const char* name), "2Tb92quprl0#libkernel");
ORVEX_IMPORT(int, cond_wait, (uint64_t* cond, uint64_t* mutex), "WKAXJ4XBPQ4#libkernel");
ORVEX_IMPORT(int, cond_signal, (uint64_t* cond), "kDh-NfxgMtE#libkernel");
ORVEX_IMPORT(int, posix_lock, (uint64_t* mutex), "7H0iTOciTLo#libScePosix");
ORVEX_IMPORT(int, posix_unlock, (uint64_t* mutex), "2Z+PpY6CaJg#libScePosix");
ORVEX_IMPORT(int, posix_wait, (uint64_t* cond, uint64_t* mutex), "Op8TBGY5KHg#libScePosix");
ORVEX_IMPORT(int, posix_signal, (uint64_t* cond), "2MOy+rUfuhQ#libScePosix");
ORVEX_IMPORT(int, sema_create, (uint32_t* id, const char* name, uint32_t attr, int init, int max, const void* opt),
             "188x57JYp0g#libkernel");
ORVEX_IMPORT(int, sema_wait, (uint32_t id, int need, uint32_t* timeout), "Zxa0VhQVTsk#libkernel");
ORVEX_IMPORT(int, sema_signal, (uint32_t id, int count), "4czppHBiriw#libkernel");
ORVEX_IMPORT(int, sema_delete, (uint32_t id), "R1Jvn8bSCW8#libkernel");
ORVEX_IMPORT(int, rw_read, (uint64_t* lock), "Ox9i0c7L5w0#libkernel");
ORVEX_IMPORT(int, rw_unlock, (uint64_t* lock), "+L98PIbGttk#libkernel");
ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");

#define VALUES 200
#define SLOTS 4

static uint64_t ring_mutex;  /* static initialiser: created by the first lock */
static uint64_t not_empty;   /* static initialiser: created by the first use */
static uint64_t not_full;    /* created by cond_init */
static uint64_t rwlock;
static uint32_t done_sema;
static int ring[SLOTS];
static int head, fill;

static void* producer(void* arg) {
    (void)arg;
    for (int value = 1; value <= VALUES; ++value) {
        if (mutex_lock.fn(&ring_mutex) != 0) return (void*)1;
        while (fill == SLOTS) {
            if (cond_wait.fn(&not_full, &ring_mutex) != 0) return (void*)2;
        }
        ring[(head + fill) % SLOTS] = value;
        ++fill;
        if (cond_signal.fn(&not_empty) != 0) return (void*)3;
        if (mutex_unlock.fn(&ring_mutex) != 0) return (void*)4;
    }
    return sema_signal.fn(done_sema, 1) == 0 ? 0 : (void*)5;
}

static int run(void) {
    if (cond_init.fn(&not_full, 0, "not full") != 0) return 201;
    if (sema_create.fn(&done_sema, "done", 0, 0, 1, 0) != 0) return 202;
    void* thread = 0;
    if (sce_create.fn(&thread, 0, producer, 0, "producer") != 0) return 203;
    int checksum = 0;
    for (int received = 0; received < VALUES; ++received) {
        if (posix_lock.fn(&ring_mutex) != 0) return 204;
        while (fill == 0) {
            if (posix_wait.fn(&not_empty, &ring_mutex) != 0) return 205;
        }
        const int value = ring[head];
        head = (head + 1) % SLOTS;
        --fill;
        if (posix_signal.fn(&not_full) != 0) return 206;
        if (posix_unlock.fn(&ring_mutex) != 0) return 207;
        checksum = (checksum * 31 + value) % 199;
    }
    if (sema_wait.fn(done_sema, 1, 0) != 0) return 208;
    void* result = (void*)-1;
    if (sce_join.fn(thread, &result) != 0 || result != 0) return 209;
    if (sema_delete.fn(done_sema) != 0) return 210;
    if (rw_read.fn(&rwlock) != 0 || rw_unlock.fn(&rwlock) != 0) return 211;
    if (posix_unlock.fn(&ring_mutex) != 1) return 212; /* not the owner: EPERM */
    return checksum;
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    libc_exit.fn(run());
    guest_hang();
}
