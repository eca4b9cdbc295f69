/*
 * Sleeps until absolute deadlines on the monotonic clock and paces loops with a running balance of
 * time. Start sleeps off a positive balance and End adds what the iteration left over or overran.
 */
#include "common/timer.h"

#include <cerrno>
#include <sys/prctl.h>
#include <time.h>

namespace Common {

using Clock = std::chrono::steady_clock;

namespace {

timespec Deadline(std::chrono::nanoseconds duration) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    // At 0.9 s past a second, a sleep of 1.3 s makes `total` 1.2 s: one second is carried and 0.2
    // s stay as nanoseconds.
    const long long total = now.tv_nsec + duration.count() % 1'000'000'000;
    return {now.tv_sec + static_cast<time_t>(duration.count() / 1'000'000'000 + total / 1'000'000'000),
            static_cast<long>(total % 1'000'000'000)};
}

} // namespace

bool AccurateSleep(std::chrono::nanoseconds duration, std::chrono::nanoseconds* remaining, bool alertable) {
    const auto t0 = Clock::now();
    bool fired = true;
    if (duration.count() > 0) {
        const timespec deadline = Deadline(duration);
        for (;;) {
            // The deadline is absolute, so a retry after a signal does not lengthen the sleep.
            const int rc = clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &deadline, nullptr);
            if (rc == 0) {
                break;
            }
            if (rc != EINTR || alertable) {
                fired = false;
                break;
            }
        }
    }
    if (remaining) {
        const auto left = duration - (Clock::now() - t0);
        *remaining = left.count() > 0 ? left : std::chrono::nanoseconds{0};
    }
    return fired;
}

AccurateTimer::AccurateTimer(std::chrono::nanoseconds interval) : target_interval{interval} {}

void AccurateTimer::Start() {
    // Pacing threads want their wake-ups on time rather than batched with others.
    thread_local const bool slack_lowered = prctl(PR_SET_TIMERSLACK, 1000UL, 0, 0, 0) == 0;
    (void)slack_lowered;
    const auto t = Clock::now();
    if (total.count() > 0) {
        AccurateSleep(total);
    }
    start = Clock::now();
    // Charges the time really slept: 4 ms owed but 4.1 ms slept leaves -0.1 ms.
    total -= start - t;
}

void AccurateTimer::End() {
    // With a 16 ms interval, a 10 ms iteration adds 6 ms and a 20 ms one takes 4 ms away.
    total += start + target_interval - Clock::now();
}

} // namespace Common
