// The time unit: the guest's time of day.
#pragma once

#include <cstdint>

struct GuestTimeval {
    int64_t seconds;      // since 1970
    int64_t microseconds;
};

struct GuestTimezone {
    int32_t minutes_west; // of UTC
    int32_t dst_type;     // always 0
};

// gettimeofday: either pointer may be null. Returns 0; a host failure stops the process (code 21).
int guest_gettimeofday(GuestTimeval* time, GuestTimezone* zone);

// Host function for a console import name, or null.
void* runtime_time_resolve(const char* key);
