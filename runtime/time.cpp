/*
 * Answers the guest's time-of-day call from the host clock and finds that function by its import
 * name. The call reads the host clock once, then fills whichever output structures the caller
 * passed. No state is kept between calls.
 */
#include "runtime/time.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include <sys/time.h>

#include "host/time_zone.h"
#include "runtime/startup.h"

namespace {

struct Export {
    const char* name;
    void* function;
};

const Export exports[] = {
    {"n88vx3C5nW8#libkernel", reinterpret_cast<void*>(&guest_gettimeofday)},
};

} // namespace

int guest_gettimeofday(GuestTimeval* time, GuestTimezone* zone) {
    timeval now{};
    if (gettimeofday(&now, nullptr) != 0) {
        std::perror("STOP: host gettimeofday failed");
        std::fflush(nullptr);
        std::_Exit(exit_code_runtime_refusal);
    }
    if (zone != nullptr) {
        // The sign flips because the field counts westward: an offset of 3600 seconds gives -60
        // minutes.
        zone->minutes_west = static_cast<int32_t>(-(compat_utc_offset(now.tv_sec) / 60));
        zone->dst_type = 0;
    }
    if (time != nullptr) {
        time->seconds = now.tv_sec;
        time->microseconds = now.tv_usec;
    }
    return 0;
}

void* runtime_time_resolve(const char* key) {
    for (const Export& e : exports) {
        if (std::strcmp(e.name, key) == 0) {
            return e.function;
        }
    }
    return nullptr;
}
