// Accurate sleeps and frame pacing over the host's monotonic clock.
#pragma once

#include <chrono>

#include "common/types.h"

namespace Common {

// Nanoseconds on the host's monotonic clock.
inline u64 SteadyNanoseconds() {
    return static_cast<u64>(std::chrono::duration_cast<std::chrono::nanoseconds>(
                                std::chrono::steady_clock::now().time_since_epoch())
                                .count());
}

// Sleeps for `duration` (returns at once for zero or less). `remaining`, when given, receives the part
// of the duration not slept. An alertable sleep ends early when a signal arrives. True when the full
// duration passed.
bool AccurateSleep(std::chrono::nanoseconds duration, std::chrono::nanoseconds* remaining = nullptr,
                   bool alertable = false);

// Holds a loop that calls Start at the top and End at the bottom of every iteration to one iteration
// per interval on average: time an iteration leaves unused is slept at the next Start, an overrun is
// paid back by not sleeping.
class AccurateTimer {
public:
    explicit AccurateTimer(std::chrono::nanoseconds interval);

    void Start();
    void End();

    // Time owed to the interval: positive when the loop ran faster than it.
    std::chrono::nanoseconds Owed() const { return total; }

private:
    std::chrono::nanoseconds target_interval;
    std::chrono::nanoseconds total{0};
    std::chrono::steady_clock::time_point start;
};

} // namespace Common
