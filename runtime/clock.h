// The console kernel's clocks and sleeps: process time and the time-stamp counter, the POSIX clocks
// with the console's clock ids, time of day and time zone. Game time stands still while the game is
// paused: every monotonic reading subtracts the paused time.
#pragma once

#include <cstdint>

#include "runtime/core_services.h"  // the process-time and time-stamp counters
#include "runtime/time.h"

// Guest time record of the clock calls.
struct GuestTimespec {
    int64_t seconds;
    int64_t nanoseconds;
};

inline constexpr int guest_clock_count = 20;

// ---- Host side ------------------------------------------------------------------------------------

// Reads guest clock `id` into `record`: 0, or a host errno value (EINVAL for ids the console does
// not offer, 1, 3 and 6, ids above 19 and a null record).
int runtime_clock_read(int id, GuestTimespec* record);

// ---- Guest-callable, in the order of the kernel unit's exports --------------------------------------

uint64_t process_time();
uint64_t process_time_counter();
uint64_t process_time_frequency();
uint64_t read_tsc();
uint64_t tsc_frequency();
int32_t kernel_clock_gettime(int32_t id, GuestTimespec* record);
int posix_clock_gettime(int32_t id, GuestTimespec* record);
int posix_clock_getres(int32_t id, GuestTimespec* record);
int32_t kernel_usleep(uint32_t microseconds);
int posix_usleep(uint32_t microseconds);
uint32_t posix_sleep(uint32_t seconds);
int posix_nanosleep(const GuestTimespec* request, GuestTimespec* remainder);
int32_t kernel_nanosleep(const GuestTimespec* request, GuestTimespec* remainder);
int32_t kernel_gettimezone(GuestTimezone* zone);
int32_t kernel_gettimeofday(GuestTimeval* time);
int64_t posix_time(int64_t* out);
