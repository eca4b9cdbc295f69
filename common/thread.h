// Host thread names and priorities.
#pragma once

#include <pthread.h>
#include <string>

namespace Common {

enum class ThreadPriority : unsigned {
    Low = 0,
    Normal = 1,
    High = 2,
    VeryHigh = 3,
    Critical = 4,
};

// The host keeps at most 15 bytes of a name; longer names are cut there (never inside a UTF-8
// character). Failures are ignored.
void SetCurrentThreadName(const char* name);
void SetThreadName(pthread_t thread, const char* name);
// The calling thread's name; "<unknown name>" when it cannot be queried.
std::string GetCurrentThreadName();

// Failures (raising a priority needs privileges on this host) are ignored.
void SetCurrentThreadPriority(ThreadPriority priority);
// Background work that must never compete with the game: the idle scheduling class, else the
// lowest nice value.
void SetCurrentThreadIdle();
// Accepted for callers that ask for a realtime period; does nothing.
void SetCurrentThreadRealtime(long long period_ns);

} // namespace Common
