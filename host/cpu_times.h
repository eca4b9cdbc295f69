// CPU time used so far by the calling thread, by another thread of this process, or by the whole
// process.
#pragma once

#include <cstdint>

// User and system time in microseconds; 0, or -1 when the host refuses.
int compat_cpu_times(int for_thread, uint64_t* user_us, uint64_t* system_us);

// User plus system time in nanoseconds of this process's thread with host thread id `thread_id`
// (as host_thread_id gives it); 0, or -1 when there is no such thread.
int compat_thread_cpu_ns(uint64_t thread_id, uint64_t* cpu_ns);
