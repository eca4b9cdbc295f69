#include "host/cpu_times.h"

#include <sys/resource.h>
#include <time.h>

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

int compat_thread_cpu_ns(uint64_t thread_id, uint64_t* cpu_ns) {
    // The kernel's clock id of one thread's scheduler time, as pthread_getcpuclockid makes it from
    // a thread id: the id inverted above three bits naming a per-thread (4) scheduler (2) clock.
    // The kernel refuses the clock of a thread outside this process.
    const clockid_t clock = static_cast<clockid_t>((~static_cast<clockid_t>(thread_id) << 3) | 6);
    timespec t{};
    if (thread_id == 0 || clock_gettime(clock, &t) != 0) {
        return -1;
    }
    *cpu_ns = static_cast<uint64_t>(t.tv_sec) * 1'000'000'000u + static_cast<uint64_t>(t.tv_nsec);
    return 0;
}
