// CPU time used so far by the calling thread or by the whole process.
#pragma once

#include <cstdint>

// User and system time in microseconds; 0, or -1 when the host refuses.
int compat_cpu_times(int for_thread, uint64_t* user_us, uint64_t* system_us);
