// Sleeps of at least a given number of nanoseconds.
#pragma once

#include <cstdint>

// 0 only yields the processor; otherwise sleeps at least `nanoseconds`, whatever signals arrive.
void compat_sleep_ns(uint64_t nanoseconds);

// Asks the kernel for the finest timer slack on the calling thread, for threads that pace frames.
void host_sleep_lower_timer_slack();
