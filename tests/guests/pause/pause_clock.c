/* Guests of the control-directory tests. The default entry idles until the tool quits it (status 99
 * after a minute without). `measure_pause` waits for one pause to come and go and exits with the time
 * that process time lost against wall time, in tenths of a second; 98 when the monotonic clock (id 4)
 * disagrees with process time by more than 0.2 s, 99 when no pause came within 30 s. */
#include "orvex_guest.h"

struct guest_timespec {
    int64_t seconds;
    int64_t nanoseconds;
};

ORVEX_IMPORT(void, hard_exit, (int status), "6Z83sYWFlA8#libkernel");
ORVEX_IMPORT(int, kernel_usleep, (uint32_t microseconds), "1jfXLRVzisc#libkernel");
ORVEX_IMPORT(uint64_t, process_time, (void), "4J2sUJmuHZQ#libkernel");
ORVEX_IMPORT(int, clock_gettime, (int id, struct guest_timespec* record), "lLMT9vJAck0#libkernel");

static int64_t clock_us(int id) {
    struct guest_timespec t = {0, 0};
    clock_gettime.fn(id, &t);
    return t.seconds * 1000000 + t.nanoseconds / 1000;
}

ORVEX_ENTRY {
    (void)args;
    (void)exit_callback;
    for (int i = 0; i < 1200; ++i) kernel_usleep.fn(50000);
    hard_exit.fn(99);
}

void measure_pause(const struct orvex_entry_args* args, void (*exit_callback)(void)) {
    (void)args;
    (void)exit_callback;
    const int64_t wall_start = clock_us(0);
    const int64_t monotonic_start = clock_us(4);
    const int64_t process_start = (int64_t)process_time.fn();
    int64_t process_before = process_start;
    for (;;) {
        kernel_usleep.fn(50000);
        const int64_t wall = clock_us(0) - wall_start;
        const int64_t process = (int64_t)process_time.fn() - process_start;
        const int64_t monotonic = clock_us(4) - monotonic_start;
        const int64_t lag = wall - process;
        const int running = process - (process_before - process_start) > 25000;
        process_before = process + process_start;
        if (lag > 500000 && running) {
            const int64_t disagreement = monotonic - process;
            if (disagreement > 200000 || disagreement < -200000) hard_exit.fn(98);
            hard_exit.fn((int)(lag / 100000));
        }
        if (wall > 30000000) hard_exit.fn(99);
    }
}
