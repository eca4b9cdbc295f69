/* The sync benchmark's guest: one loop per operation the benchmark times, calling its imports
 * through the bound slots `count` times. Its entry is sync_loop, which the benchmark calls directly
 * on as many host threads as it measures. Returns the number of failed calls. */
#include "orvex_guest.h"

struct guest_time {
    int64_t seconds;
    int64_t nanoseconds;
};

ORVEX_IMPORT(int, mutex_lock, (uint64_t * mutex), "9UK1vLZQft4#libkernel");
ORVEX_IMPORT(int, mutex_unlock, (uint64_t * mutex), "tn3VlD0hG60#libkernel");
ORVEX_IMPORT(int, rwlock_read, (uint64_t * lock), "Ox9i0c7L5w0#libkernel");
ORVEX_IMPORT(int, rwlock_unlock, (uint64_t * lock), "+L98PIbGttk#libkernel");
ORVEX_IMPORT(uint64_t, read_tsc, (void), "-2IRUCO--PM#libkernel");
ORVEX_IMPORT(int, clock_gettime, (int id, struct guest_time* time), "lLMT9vJAck0#libkernel");

enum { LOOP_MUTEX, LOOP_READ_TSC, LOOP_CLOCK_GETTIME, LOOP_MIXED, LOOP_RWLOCK };

/* What one thread works on: its own mutex and rwlock word. */
struct sync_objects {
    uint64_t mutex;
    uint64_t rwlock;
};

#define GUEST_CLOCK_MONOTONIC 4

__attribute__((visibility("default"))) uint64_t sync_loop(uint64_t loop, uint64_t count,
                                                          struct sync_objects* objects) {
    uint64_t failures = 0;
    uint64_t last = 0;
    struct guest_time time;
    for (uint64_t i = 0; i < count; ++i) {
        switch (loop) {
        case LOOP_MUTEX:
            failures += mutex_lock.fn(&objects->mutex) != 0;
            failures += mutex_unlock.fn(&objects->mutex) != 0;
            break;
        case LOOP_READ_TSC: {
            const uint64_t now = read_tsc.fn();
            failures += now < last;
            last = now;
            break;
        }
        case LOOP_CLOCK_GETTIME:
            failures += clock_gettime.fn(GUEST_CLOCK_MONOTONIC, &time) != 0;
            break;
        case LOOP_RWLOCK:
            failures += rwlock_read.fn(&objects->rwlock) != 0;
            failures += rwlock_unlock.fn(&objects->rwlock) != 0;
            break;
        default:
            failures += mutex_lock.fn(&objects->mutex) != 0;
            failures += mutex_unlock.fn(&objects->mutex) != 0;
            last = read_tsc.fn();
            failures += rwlock_read.fn(&objects->rwlock) != 0;
            failures += rwlock_unlock.fn(&objects->rwlock) != 0;
            break;
        }
    }
    (void)last;
    return failures;
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    guest_hang();
}
