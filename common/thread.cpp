/*
 * Sets the names and scheduling weight of host threads through Linux calls. Names are trimmed to
 * the host limit first, and priorities become nice values, where a lower number means more
 * processor time.
 */
#include "common/thread.h"

#include <cstring>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

namespace Common {

namespace {

constexpr size_t kMaxNameBytes = 15;

std::string HostName(const char* name) {
    // Looking one byte past the limit tells a name that fits exactly from one that is too long.
    size_t length = strnlen(name, kMaxNameBytes + 1);
    if (length > kMaxNameBytes) {
        length = kMaxNameBytes;
        // Back up over continuation bytes so that no character is cut in half.
        while (length > 0 && (static_cast<unsigned char>(name[length]) & 0xC0) == 0x80) {
            // With 14 ASCII bytes and then a two-byte character, byte 15 is a continuation byte,
            // so the cut moves back to 14.
            --length;
        }
    }
    return std::string(name, length);
}

int NiceValue(ThreadPriority priority) {
    switch (priority) {
    case ThreadPriority::Low:
        return 5;
    case ThreadPriority::High:
        return -5;
    case ThreadPriority::VeryHigh:
        return -10;
    case ThreadPriority::Critical:
        return -15;
    case ThreadPriority::Normal:
    default:
        return 0;
    }
}

} // namespace

void SetThreadName(pthread_t thread, const char* name) {
    // pthread_setname_np rejects an overlong name instead of shortening it, hence the trimming.
    pthread_setname_np(thread, HostName(name).c_str());
}

void SetCurrentThreadName(const char* name) {
    SetThreadName(pthread_self(), name);
}

std::string GetCurrentThreadName() {
    char buffer[kMaxNameBytes + 1] = {};
    if (pthread_getname_np(pthread_self(), buffer, sizeof(buffer)) != 0) {
        return "<unknown name>";
    }
    return buffer;
}

void SetCurrentThreadPriority(ThreadPriority priority) {
    // On this host a thread's nice value is its own: the thread id selects it.
    setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), NiceValue(priority));
}

void SetCurrentThreadIdle() {
    const sched_param param{};
    // Thread id 0 means the caller, and SCHED_IDLE requires the zero priority in `param`.
    if (sched_setscheduler(0, SCHED_IDLE, &param) != 0) {
        setpriority(PRIO_PROCESS, static_cast<id_t>(gettid()), 19);
    }
}

void SetCurrentThreadRealtime(long long) {}

} // namespace Common
