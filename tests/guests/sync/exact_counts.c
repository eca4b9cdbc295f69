/* Eight guest threads, each doing 1,000,000 rounds of calls on its own mutex, condition variable,
 * rwlock and semaphore and the counted memset, all at once; every 1024th round also times out a
 * condition wait and a semaphore wait. The exit report must hold the exact sums. Exits 0 when every
 * call gave its expected result, else with the number of the first failed check. */
#include "orvex_guest.h"

typedef void* (*entry_fn)(void*);

ORVEX_IMPORT(int, thread_create, (void** thread, void* const* attr, entry_fn entry, void* arg, const char* name),
             "6UgtwV+0zb4#libkernel");
ORVEX_IMPORT(int, thread_join, (void* thread, void** result), "onNY9Byn-W8#libkernel");
ORVEX_IMPORT(int, mutex_lock, (uint64_t * mutex), "9UK1vLZQft4#libkernel");
ORVEX_IMPORT(int, mutex_unlock, (uint64_t * mutex), "tn3VlD0hG60#libkernel");
ORVEX_IMPORT(int, cond_signal, (uint64_t * cond), "kDh-NfxgMtE#libkernel");
ORVEX_IMPORT(int, cond_timedwait, (uint64_t * cond, uint64_t* mutex, uint32_t microseconds), "BmMjYxmew1w#libkernel");
ORVEX_IMPORT(int, rwlock_read, (uint64_t * lock), "Ox9i0c7L5w0#libkernel");
ORVEX_IMPORT(int, rwlock_write, (uint64_t * lock), "mqdNorrB+gI#libkernel");
ORVEX_IMPORT(int, rwlock_unlock, (uint64_t * lock), "+L98PIbGttk#libkernel");
ORVEX_IMPORT(int, sema_create, (uint32_t * id, const char* name, uint32_t attr, int init, int max, const void* opt),
             "188x57JYp0g#libkernel");
ORVEX_IMPORT(int, sema_wait, (uint32_t id, int need, uint32_t* timeout), "Zxa0VhQVTsk#libkernel");
ORVEX_IMPORT(int, sema_signal, (uint32_t id, int count), "4czppHBiriw#libkernel");
ORVEX_IMPORT(int, sema_poll, (uint32_t id, int need), "12wOHk8ywb0#libkernel");
ORVEX_IMPORT(int, sema_delete, (uint32_t id), "R1Jvn8bSCW8#libkernel");
ORVEX_IMPORT(void*, libc_memset, (void* destination, int value, size_t size), "8zTFvBIAIN8#libc");
ORVEX_IMPORT(void, libc_exit, (int status), "uMei1W9uyNo#libc");

#define THREADS 8
#define ROUNDS 1000000
#define TIMED_OUT ((int)0x8002003Cu)

struct worker {
    uint64_t mutex; /* statically initialised: created by the first lock */
    uint64_t cond;
    uint64_t rwlock;
    uint32_t sema;
    uint8_t scratch[16];
} __attribute__((aligned(64)));

static struct worker workers[THREADS];

static uint64_t rounds(struct worker* w) {
    for (uint32_t i = 0; i < ROUNDS; ++i) {
        if (mutex_lock.fn(&w->mutex) != 0) return 1;
        if ((i & 1023) == 0 && cond_timedwait.fn(&w->cond, &w->mutex, 0) != TIMED_OUT) return 2;
        if (cond_signal.fn(&w->cond) != 0) return 3;
        if (mutex_unlock.fn(&w->mutex) != 0) return 4;
        if (((i & 1) ? rwlock_write.fn(&w->rwlock) : rwlock_read.fn(&w->rwlock)) != 0) return 5;
        if (rwlock_unlock.fn(&w->rwlock) != 0) return 6;
        if (sema_signal.fn(w->sema, 1) != 0 || sema_poll.fn(w->sema, 1) != 0) return 7;
        uint32_t no_wait = 0;
        if ((i & 1023) == 0 && sema_wait.fn(w->sema, 1, &no_wait) != TIMED_OUT) return 8;
        libc_memset.fn(w->scratch, (int)i, sizeof w->scratch);
    }
    return 0;
}

static void* run_worker(void* arg) {
    return (void*)rounds(arg);
}

static int run(void) {
    void* threads[THREADS];
    for (int t = 0; t < THREADS; ++t) {
        if (sema_create.fn(&workers[t].sema, "counts", 0, 0, 1, 0) != 0) return 100 + t;
    }
    for (int t = 0; t < THREADS; ++t) {
        if (thread_create.fn(&threads[t], 0, run_worker, &workers[t], "counts") != 0) return 110 + t;
    }
    for (int t = 0; t < THREADS; ++t) {
        void* result = (void*)-1;
        if (thread_join.fn(threads[t], &result) != 0) return 120 + t;
        if (result != 0) return 130 + (int)(uint64_t)result;
    }
    for (int t = 0; t < THREADS; ++t) {
        if (sema_delete.fn(workers[t].sema) != 0) return 140 + t;
    }
    return 0;
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    libc_exit.fn(run());
    guest_hang();
}
