/*
 * Sleeps until an absolute time on the monotonic clock, or just yields when asked for zero; a
 * separate call lowers the thread's timer slack.
 */
#include "host/sleep.h"

#include <cerrno>
#include <ctime>

#include <sched.h>
#include <sys/prctl.h>

void compat_sleep_ns(uint64_t nanoseconds) {
    if (nanoseconds == 0) {
        sched_yield();
        return;
    }
    // An absolute deadline keeps the total right when a signal interrupts the wait.
    timespec deadline{};
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // Whole seconds are carried over: 0.7 s on the clock plus a 1.5 s sleep gives 1'200'000'000 ns
    // here, so one more second and 200'000'000 ns.
    const uint64_t total_ns = static_cast<uint64_t>(deadline.tv_nsec) + nanoseconds % 1'000'000'000ull;
    deadline.tv_sec += static_cast<time_t>(nanoseconds / 1'000'000'000ull + total_ns / 1'000'000'000ull);
    deadline.tv_nsec = static_cast<long>(total_ns % 1'000'000'000ull);
    while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr) == EINTR) {
    }
}

void host_sleep_lower_timer_slack() {
    prctl(PR_SET_TIMERSLACK, 1UL, 0UL, 0UL, 0UL);
}
