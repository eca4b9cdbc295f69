// The guest's time of day and the time unit's resolver.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "runtime/time.h"
#include "tests/support/scoped_time_zone.h"

namespace {

using orvex::test::ScopedTimeZone;

TEST(GuestGettimeofday, FillsTimeAndZone) {
    ScopedTimeZone zone("UTC-1"); // one hour east of UTC
    GuestTimeval tv{-1, -1};
    GuestTimezone tz{123, 456};
    // The same clock as the call's: time() reads a coarser one that may still show the second before.
    timespec before{}, after{};
    clock_gettime(CLOCK_REALTIME, &before);
    EXPECT_EQ(guest_gettimeofday(&tv, &tz), 0);
    clock_gettime(CLOCK_REALTIME, &after);
    EXPECT_GE(tv.seconds, before.tv_sec);
    EXPECT_LE(tv.seconds, after.tv_sec);
    EXPECT_GE(tv.microseconds, 0);
    EXPECT_LT(tv.microseconds, 1'000'000);
    EXPECT_EQ(tz.minutes_west, -60);
    EXPECT_EQ(tz.dst_type, 0);
}

TEST(GuestGettimeofday, NullPointersAreAllowed) {
    EXPECT_EQ(guest_gettimeofday(nullptr, nullptr), 0);
    ScopedTimeZone zone("EST5");
    GuestTimezone tz{};
    EXPECT_EQ(guest_gettimeofday(nullptr, &tz), 0);
    EXPECT_EQ(tz.minutes_west, 300);
}

TEST(TimeResolve, KnowsOnlyGettimeofday) {
    EXPECT_EQ(runtime_time_resolve("n88vx3C5nW8#libkernel"), reinterpret_cast<void*>(&guest_gettimeofday));
    EXPECT_EQ(runtime_time_resolve("n88vx3C5nW8"), nullptr);
    EXPECT_EQ(runtime_time_resolve("n88vx3C5nW8#libSceRtc"), nullptr);
    EXPECT_EQ(runtime_time_resolve(""), nullptr);
}

} // namespace
