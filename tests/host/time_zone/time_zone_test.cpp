/*
 * Sets TZ for one lookup at a time and compares the offset in seconds east of UTC.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "host/time_zone.h"

namespace {

int64_t offset_in(const char* zone, int64_t when) {
    setenv("TZ", zone, 1);
    // The C library rereads TZ here; the second call below drops the zone again.
    tzset();
    const int64_t offset = compat_utc_offset(when);
    unsetenv("TZ");
    tzset();
    return offset;
}

TEST(HostUtcOffset, ZonesAndDaylightSaving) {
    constexpr int64_t january_2024 = 1704067200; // 2024-01-01 00:00 UTC
    constexpr int64_t july_2024 = 1719792000;    // 2024-07-01 00:00 UTC
    const char* central_europe = "CET-1CEST,M3.5.0,M10.5.0/3";
    EXPECT_EQ(offset_in("UTC0", july_2024), 0);
    // POSIX zone strings count westward, so UTC-1 lies east and gives +3600.
    EXPECT_EQ(offset_in("UTC-1", january_2024), 3600);
    EXPECT_EQ(offset_in("EST5", january_2024), -5 * 3600);
    EXPECT_EQ(offset_in(central_europe, january_2024), 3600);
    EXPECT_EQ(offset_in(central_europe, july_2024), 7200);
}

} // namespace
