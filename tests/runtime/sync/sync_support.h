// Helpers of the sync tests: console codes built from console error numbers, deadlines, and
// polling for another thread to reach a state.
#pragma once

#include <chrono>
#include <cstdint>
#include <ctime>
#include <functional>
#include <thread>

#include "runtime/mutex.h"

namespace sync_test {

// The console's error numbers (BSD numbering), never the host's.
enum : int32_t {
    C_EPERM = 1,
    C_EDEADLK = 11,
    C_ENOMEM = 12,
    C_EBUSY = 16,
    C_EINVAL = 22,
    C_EAGAIN = 35,
    C_ETIMEDOUT = 60,
};

inline int32_t console_code(int32_t number) {
    return number == 0 ? 0 : static_cast<int32_t>(0x80020000u | static_cast<uint32_t>(number));
}

inline guest_timespec realtime_in(std::chrono::milliseconds delay) {
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    const int64_t nanoseconds = now.tv_nsec + static_cast<int64_t>(delay.count()) * 1000000;
    return {now.tv_sec + nanoseconds / 1000000000, nanoseconds % 1000000000};
}

// Polls `condition` for up to 10 s.
inline bool eventually(const std::function<bool()>& condition) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < end) {
        if (condition()) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return condition();
}

} // namespace sync_test
