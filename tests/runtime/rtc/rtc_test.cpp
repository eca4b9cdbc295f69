/*
 * Checks the runtime's calendar calls: conversions between date records, microsecond ticks and
 * Unix times, weekdays, and date text in the host's time zone. Fixed tables pin the edges of years
 * 1 to 9999 and the order in which bad fields are reported, and a seeded random run covers the
 * ground between them. Outputs are preset to marker values in several tests, so a refused call
 * that still writes shows up. The zone tests put a TZ string in force before they call anything
 * that works in local time.
 */
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include <gtest/gtest.h>

#include "runtime/rtc.h"
#include "tests/support/scoped_time_zone.h"

namespace {

using orvex::test::ScopedTimeZone;

// The calls return int32_t, so each code is cast to its negative signed form here and compares
// directly with a result.
constexpr int32_t BAD_YEAR = static_cast<int32_t>(0x80B50008u);
constexpr int32_t BAD_MONTH = static_cast<int32_t>(0x80B50009u);
constexpr int32_t BAD_DAY = static_cast<int32_t>(0x80B5000Au);
constexpr int32_t BAD_HOUR = static_cast<int32_t>(0x80B5000Bu);
constexpr int32_t BAD_MINUTE = static_cast<int32_t>(0x80B5000Cu);
constexpr int32_t BAD_SECOND = static_cast<int32_t>(0x80B5000Du);
constexpr int32_t BAD_MICROSECOND = static_cast<int32_t>(0x80B5000Eu);
constexpr int32_t NULL_POINTER = static_cast<int32_t>(0x80B50002u);
constexpr int32_t NEGATIVE_TIME = static_cast<int32_t>(0x80B50003u);

// Renders a whole record as one string, so a single comparison covers all seven fields and a
// failure prints both dates in full.
std::string Text(const rtc_date_time& t) {
    char s[64];
    std::snprintf(s, sizeof s, "%04u-%02u-%02u %02u:%02u:%02u.%06u", t.year, t.month, t.day, t.hour, t.minute,
                  t.second, t.microsecond);
    return s;
}

TEST(Rtc, RecordsAreCheckedInOrderAndAFailedCallLeavesItsOutputAlone) {
    // Fields run year, month, day, hour, minute, second, microsecond. Apart from the row that
    // breaks every field, a failing row has one bad field, so its code can only come from that
    // check. 1900 divides by 100 but not by 400 and has no 29 February; 2000 has one.
    struct Case {
        rtc_date_time t;
        int32_t result;
    } cases[] = {
        {{2000, 2, 29, 0, 0, 0, 0}, 0},
        {{1900, 2, 29, 0, 0, 0, 0}, BAD_DAY},
        {{2001, 2, 29, 0, 0, 0, 0}, BAD_DAY},
        {{0, 1, 1, 0, 0, 0, 0}, BAD_YEAR},
        {{10000, 1, 1, 0, 0, 0, 0}, BAD_YEAR},
        {{0, 13, 0, 24, 60, 60, 1000000}, BAD_YEAR},  // the first failure wins
        {{2020, 13, 1, 0, 0, 0, 0}, BAD_MONTH},
        {{2020, 0, 1, 0, 0, 0, 0}, BAD_MONTH},
        {{2020, 4, 31, 0, 0, 0, 0}, BAD_DAY},
        {{2020, 4, 0, 0, 0, 0, 0}, BAD_DAY},
        {{2020, 4, 30, 24, 0, 0, 0}, BAD_HOUR},
        {{2020, 4, 30, 23, 60, 0, 0}, BAD_MINUTE},
        {{2020, 4, 30, 23, 59, 60, 0}, BAD_SECOND},
        {{2020, 4, 30, 23, 59, 59, 1000000}, BAD_MICROSECOND},
        {{9999, 12, 31, 23, 59, 59, 999999}, 0},
    };
    for (const Case& c : cases) {
        // Marker values: both must still be there after a refused call.
        uint64_t tick = 0xAAAA;
        int64_t unix_time = 0x5555;
        EXPECT_EQ(rtc_get_tick(&c.t, &tick), c.result) << Text(c.t);
        EXPECT_EQ(rtc_get_time_t(&c.t, &unix_time), c.result) << Text(c.t);
        if (c.result != 0) {
            EXPECT_EQ(tick, 0xAAAAu);
            EXPECT_EQ(unix_time, 0x5555);
        }
    }
    // A null is refused on the input side and on the output side alike.
    uint64_t tick = 0;
    EXPECT_EQ(rtc_get_tick(nullptr, &tick), NULL_POINTER);
    EXPECT_EQ(rtc_set_tick(nullptr, &tick), NULL_POINTER);
    EXPECT_EQ(rtc_current_tick(nullptr), NULL_POINTER);
    EXPECT_EQ(rtc_utc_to_local(&tick, nullptr), NULL_POINTER);
    EXPECT_EQ(rtc_rfc2822_local(nullptr, &tick), NULL_POINTER);
}

TEST(Rtc, TicksAndRecordsConvertBothWays) {
    // Ticks count microseconds from the start of year 1. Adding 59 days to 1 January 2000 passes
    // 31 days of January and 28 of February and lands on 29 February.
    struct Case {
        uint64_t tick;
        const char* text;
    } cases[] = {
        {0, "0001-01-01 00:00:00.000000"},
        {rtc_epoch_tick, "1970-01-01 00:00:00.000000"},
        {rtc_epoch_tick - 1, "1969-12-31 23:59:59.999999"},
        {63082281600000000ull, "2000-01-01 00:00:00.000000"},
        {63082281600000000ull + 59 * 86400000000ull, "2000-02-29 00:00:00.000000"},
        {315537897599999999ull, "9999-12-31 23:59:59.999999"},
    };
    for (const Case& c : cases) {
        rtc_date_time t{};
        // The record is the first argument of rtc_set_tick and its output; the tick is read
        // through the second.
        ASSERT_EQ(rtc_set_tick(&t, &c.tick), 0);
        EXPECT_EQ(Text(t), c.text);
        uint64_t back = 0;
        ASSERT_EQ(rtc_get_tick(&t, &back), 0) << c.text;
        EXPECT_EQ(back, c.tick) << c.text;
    }
    EXPECT_EQ(rtc_tick_resolution(), 1000000u);
}

TEST(Rtc, RandomValidRecordsSurviveGetTickThenSetTick) {
    // The fixed seed makes every run draw the same records, so a failure can be repeated.
    std::mt19937_64 random(7);
    for (int i = 0; i < 20000; ++i) {
        rtc_date_time t{};
        t.year = static_cast<uint16_t>(1 + random() % 9999);
        t.month = static_cast<uint16_t>(1 + random() % 12);
        // The day's upper limit depends on year and month, so both are drawn first. In April
        // days[3] is 30, and 1 + random() % 30 gives 1 to 30.
        const bool leap = t.year % 400 == 0 || (t.year % 4 == 0 && t.year % 100 != 0);
        const int days[12] = {31, leap ? 29 : 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
        t.day = static_cast<uint16_t>(1 + random() % days[t.month - 1]);
        t.hour = static_cast<uint16_t>(random() % 24);
        t.minute = static_cast<uint16_t>(random() % 60);
        t.second = static_cast<uint16_t>(random() % 60);
        t.microsecond = static_cast<uint32_t>(random() % 1000000);
        uint64_t tick = 0;
        ASSERT_EQ(rtc_get_tick(&t, &tick), 0) << Text(t);
        rtc_date_time back{};
        ASSERT_EQ(rtc_set_tick(&back, &tick), 0);
        // ASSERT ends the test at the first mismatch instead of reporting up to 20000 of them.
        ASSERT_EQ(Text(back), Text(t));
    }
}

TEST(Rtc, DayOfWeek) {
    // Monday is 1: 1 January of year 1 was a Monday, and 1 January 1970, a Thursday, gives 4.
    // Errors share the return value and are told apart by being negative.
    EXPECT_EQ(rtc_day_of_week(1, 1, 1), 1);
    EXPECT_EQ(rtc_day_of_week(1970, 1, 1), 4);
    EXPECT_EQ(rtc_day_of_week(2000, 2, 29), 2);
    EXPECT_EQ(rtc_day_of_week(9999, 12, 31), 5);
    EXPECT_EQ(rtc_day_of_week(2000, 2, -1), BAD_DAY);
    EXPECT_EQ(rtc_day_of_week(-5, 2, 1), BAD_YEAR);
    EXPECT_EQ(rtc_day_of_week(2000, 14, 1), BAD_MONTH);
}

TEST(Rtc, UnixTimes) {
    // Starts at -7 so that the 0 expected below must have been written by the call.
    int64_t unix_time = -7;
    // A date before 1970 is no error here: it succeeds and yields 0.
    rtc_date_time before{1969, 12, 31, 23, 59, 59, 0};
    EXPECT_EQ(rtc_get_time_t(&before, &unix_time), 0);
    EXPECT_EQ(unix_time, 0);
    // The fraction is dropped, not rounded: 1.999999 seconds after the epoch gives 1.
    rtc_date_time after{1970, 1, 1, 0, 0, 1, 999999};
    EXPECT_EQ(rtc_get_time_t(&after, &unix_time), 0);
    EXPECT_EQ(unix_time, 1);
    // The refused negative time below must leave this record as it is.
    rtc_date_time t{1, 1, 1, 0, 0, 0, 0};
    EXPECT_EQ(rtc_set_time_t(&t, -1), NEGATIVE_TIME);
    EXPECT_EQ(Text(t), "0001-01-01 00:00:00.000000");
    // 951782400 seconds are 11016 days: 10957 up to 1 January 2000, then 59 more.
    EXPECT_EQ(rtc_set_time_t(&t, 951782400), 0);
    EXPECT_EQ(Text(t), "2000-02-29 00:00:00.000000");
}

TEST(Rtc, LocalTimeFollowsTheHostZone) {
    struct Zone {
        const char* tz;
        // Positive means east of UTC, the reverse of the TZ string, where EST5 is five hours
        // behind.
        int64_t offset_seconds;
        const char* epoch_text;
    } zones[] = {
        {"UTC0", 0, "Thu, 01 Jan 1970 00:00:00 +0000"},
        {"EST5", -5 * 3600, "Wed, 31 Dec 1969 19:00:00 -0500"},
        {"IST-5:30", 5 * 3600 + 1800, "Thu, 01 Jan 1970 05:30:00 +0530"},
        {"SEC0:00:30", -30, "Wed, 31 Dec 1969 23:59:30 +0000"},  // under a minute west keeps '+'
        {"WMN0:01", -60, "Wed, 31 Dec 1969 23:59:00 -0001"},
    };
    for (const Zone& z : zones) {
        ScopedTimeZone zone(z.tz);
        // 10000 days after the epoch. The zones name no summer time, so their offset is the same
        // on any date.
        const uint64_t utc = rtc_epoch_tick + 86400000000ull * 10000;
        uint64_t local = 0, back = 0;
        ASSERT_EQ(rtc_utc_to_local(&utc, &local), 0);
        // The unsigned difference wraps for zones west of UTC; the cast turns it back into a
        // negative offset.
        EXPECT_EQ(static_cast<int64_t>(local - utc), z.offset_seconds * 1000000) << z.tz;
        ASSERT_EQ(rtc_local_to_utc(&local, &back), 0);
        EXPECT_EQ(back, utc) << z.tz;
        char text[64];
        ASSERT_EQ(rtc_rfc2822_local(text, &rtc_epoch_tick), 0);
        EXPECT_STREQ(text, z.epoch_text);

        // Both show local wall time, the clock to the zone's whole minutes; the reads may lie a
        // second apart and on either side of midnight.
        rtc_date_time now_local{}, now_clock{};
        ASSERT_EQ(rtc_current_local(&now_local), 0);
        // The division drops seconds: for SEC0:00:30 it passes 0, so this clock shows UTC while
        // local time is 30 seconds behind.
        ASSERT_EQ(rtc_current_clock(&now_clock, static_cast<int32_t>(z.offset_seconds / 60)), 0);
        const auto seconds_of_day = [](const rtc_date_time& t) {
            return int64_t{t.hour} * 3600 + t.minute * 60 + t.second;
        };
        // The remainder keeps the sign of the offset, -30 for SEC0:00:30, and is taken out of the
        // gap below.
        const int64_t below_a_minute = z.offset_seconds % 60;
        int64_t gap = (seconds_of_day(now_local) - seconds_of_day(now_clock) - below_a_minute) % 86400;
        // Folds the gap into half a day either way. With local time read at 23:59:59 and the clock
        // at 00:00:00, 86399 becomes -1.
        gap = gap > 43200 ? gap - 86400 : (gap < -43200 ? gap + 86400 : gap);
        EXPECT_LE(std::abs(gap), 2) << z.tz;
    }
}

TEST(Rtc, DateTextOutsideYearsOneTo9999IsRefusedAndTheBufferLeftAlone) {
    ScopedTimeZone zone("EST5");
    const uint64_t first_hours = 3600ull * 1000000;  // 0001-01-01 01:00 UTC is still year 0 at -5 hours
    const uint64_t late = 315537897599999999ull;      // 9999-12-31 23:59:59.999999 UTC
    char text[64];
    std::memset(text, 'x', sizeof text);
    // 01:00 less five hours falls before the first day of year 1.
    EXPECT_EQ(rtc_rfc2822_local(text, &first_hours), BAD_YEAR);
    EXPECT_EQ(text[0], 'x');
    ASSERT_EQ(rtc_rfc2822_local(text, &late), 0);
    EXPECT_STREQ(text, "Fri, 31 Dec 9999 18:59:59 -0500");

    // The first zone object is still alive here; the two are destroyed in reverse order, this one
    // first.
    ScopedTimeZone east("IST-5:30");
    std::memset(text, 'x', sizeof text);
    EXPECT_EQ(rtc_rfc2822_local(text, &late), BAD_YEAR);
    EXPECT_EQ(text[0], 'x');
    // Adding 5:30 to the largest tick in 64 bits would wrap to 05:29:59 on 1 January of year 1,
    // which looks like a valid date, so the range has to be checked without trusting that sum.
    const uint64_t far = ~0ull;
    EXPECT_EQ(rtc_rfc2822_local(text, &far), BAD_YEAR);
}

} // namespace
