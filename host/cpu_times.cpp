#include "host/cpu_times.h"

#include <sys/resource.h>

namespace {

uint64_t microseconds(const timeval& t) {
    return static_cast<uint64_t>(t.tv_sec) * 1'000'000u + static_cast<uint64_t>(t.tv_usec);
}

} // namespace

int compat_cpu_times(int for_thread, uint64_t* user_us, uint64_t* system_us) {
    rusage usage{};
    if (getrusage(for_thread ? RUSAGE_THREAD : RUSAGE_SELF, &usage) != 0) {
        return -1;
    }
    *user_us = microseconds(usage.ru_utime);
    *system_us = microseconds(usage.ru_stime);
    return 0;
}
