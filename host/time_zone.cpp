/*
 * Takes the UTC offset that localtime_r reports for the given moment.
 */
#include "host/time_zone.h"

#include <ctime>

int64_t compat_utc_offset(int64_t when) {
    const time_t t = static_cast<time_t>(when);
    tm local{};
    if (localtime_r(&t, &local) == nullptr) {
        return 0;
    }
    return local.tm_gmtoff;
}
