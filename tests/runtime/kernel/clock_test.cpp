// The kernel clocks: every guest clock id in both flavours, resolutions, sleeps, process time and the
// time-stamp counter, the time zone and the time of day. Nothing pauses in this program, so the
// monotonic ids read the host's monotonic clock unchanged.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

#include "runtime/clock.h"
#include "runtime/kernel_misc.h"
#include "runtime/thread.h"
#include "tests/support/scoped_time_zone.h"

namespace {

// Checks each guest clock call against the host clock behind it by reading the host before and
// after and requiring the guest's answer to lie between. clock_cases drives the id tests, ns()
// puts host and guest records on one nanosecond scale, and host_now() supplies the brackets and,
// for sleeps and counters, the elapsed time. The kernel flavour returns a negative code whose low
// bits hold the error, 0x16 being 22; the posix clock and nanosleep calls return -1 and leave 22
// in the runtime errno, which is zeroed first so that an older error cannot satisfy the check.
constexpr int32_t kernel_einval = static_cast<int32_t>(0x80020016u);

int64_t ns(const timespec& t) {
    // Widening the seconds first makes the multiplication run in 64 bits: 1 s and 5 ns become
    // 1'000'000'005. An int64_t count of nanoseconds covers about 292 years, enough for realtime
    // clocks that count from 1970.
    return int64_t{t.tv_sec} * 1'000'000'000 + t.tv_nsec;
}

int64_t ns(const GuestTimespec& t) {
    return t.seconds * 1'000'000'000 + t.nanoseconds;
}

int64_t host_now(clockid_t clock) {
    timespec t{};
    clock_gettime(clock, &t);
    return ns(t);
}

// The host clock each guest id reads; -1 for ids the console refuses.
struct ClockCase {
    int32_t id;
    clockid_t host;
    // This flag marks a refusal, not the host field: 0 is itself a valid clockid_t, so refused
    // rows carry it as a filler and the tests must branch on the flag before they use host.
    bool refused;
};

// The ids run without a gap from -1 to 20, so the holes at 1, 3 and 6 and the first id past each
// end are covered, with 1000 as one far outside. Several guest ids share a host clock, as 0, 9 and
// 10 do with CLOCK_REALTIME.
const ClockCase clock_cases[] = {
    {-1, 0, true},
    {0, CLOCK_REALTIME, false},
    {1, 0, true},
    {2, CLOCK_PROCESS_CPUTIME_ID, false},
    {3, 0, true},
    {4, CLOCK_MONOTONIC, false},
    {5, CLOCK_MONOTONIC, false},
    {6, 0, true},
    {7, CLOCK_MONOTONIC, false},
    {8, CLOCK_MONOTONIC, false},
    {9, CLOCK_REALTIME, false},
    {10, CLOCK_REALTIME, false},
    {11, CLOCK_MONOTONIC, false},
    {12, CLOCK_MONOTONIC, false},
    {13, CLOCK_REALTIME_COARSE, false},
    {14, CLOCK_THREAD_CPUTIME_ID, false},
    {15, CLOCK_PROCESS_CPUTIME_ID, false},
    {16, CLOCK_MONOTONIC, false},
    {17, CLOCK_MONOTONIC, false},
    {18, CLOCK_MONOTONIC, false},
    {19, CLOCK_MONOTONIC, false},
    {20, 0, true},
    {1000, 0, true},
};

// Reads the id with one flavour, between two readings of the host clock it should come from.
using ClockCall = int (*)(int32_t, GuestTimespec*);

// The ASSERT leaves this helper but not the calling test, so one failing id does not keep the
// later ones from being checked.
void ExpectReadsHostClock(const ClockCase& c, ClockCall call, const char* flavour) {
    const int64_t before = host_now(c.host);
    // Starting at -1 makes a call that returns 0 without writing the record fail the nanosecond
    // range check below.
    GuestTimespec record{-1, -1};
    ASSERT_EQ(call(c.id, &record), 0) << flavour << " id " << c.id;
    const int64_t after = host_now(c.host);
    EXPECT_GE(record.nanoseconds, 0) << flavour << " id " << c.id;
    EXPECT_LT(record.nanoseconds, 1'000'000'000) << flavour << " id " << c.id;
    if (c.host == CLOCK_REALTIME_COARSE) {
        // Whole seconds only.
        EXPECT_EQ(record.nanoseconds, 0) << flavour;
        // The bounds are cut to whole seconds as well. With readings of 41.9 s and 42.1 s, both 41
        // and 42 are accepted, which covers a second that turns between them.
        EXPECT_GE(record.seconds, before / 1'000'000'000) << flavour;
        EXPECT_LE(record.seconds, after / 1'000'000'000) << flavour;
        // The exact comparison below must be skipped: a record of 41 s is less than a first
        // reading of 41.9 s, although it is the right answer for this clock.
        return;
    }
    EXPECT_GE(ns(record), before) << flavour << " id " << c.id;
    EXPECT_LE(ns(record), after) << flavour << " id " << c.id;
}

// Gives the kernel flavour the ClockCall signature that the helper takes; posix_clock_gettime is
// passed there directly.
int kernel_call(int32_t id, GuestTimespec* record) {
    return kernel_clock_gettime(id, record);
}

TEST(ClockIds, EveryIdInTheKernelFlavour) {
    for (const ClockCase& c : clock_cases) {
        if (c.refused) {
            GuestTimespec record{-1, -1};
            EXPECT_EQ(kernel_clock_gettime(c.id, &record), kernel_einval) << "id " << c.id;
            // The seconds still being -1 shows that a refused id leaves the caller's record
            // unwritten.
            EXPECT_EQ(record.seconds, -1) << "id " << c.id;
        } else {
            ExpectReadsHostClock(c, kernel_call, "kernel");
            EXPECT_EQ(kernel_clock_gettime(c.id, nullptr), kernel_einval) << "null record, id " << c.id;
        }
    }
}

TEST(ClockIds, EveryIdInThePosixFlavour) {
    for (const ClockCase& c : clock_cases) {
        if (c.refused) {
            *runtime_errno() = 0;
            GuestTimespec record{};
            EXPECT_EQ(posix_clock_gettime(c.id, &record), -1) << "id " << c.id;
            EXPECT_EQ(*runtime_errno(), 22) << "id " << c.id;
        } else {
            ExpectReadsHostClock(c, posix_clock_gettime, "posix");
            *runtime_errno() = 0;
            EXPECT_EQ(posix_clock_gettime(c.id, nullptr), -1) << "null record, id " << c.id;
            EXPECT_EQ(*runtime_errno(), 22) << "id " << c.id;
        }
    }
}

TEST(ClockIds, ResolutionComesFromTheSameHostClocks) {
    for (const ClockCase& c : clock_cases) {
        *runtime_errno() = 0;
        GuestTimespec record{-1, -1};
        if (c.refused) {
            EXPECT_EQ(posix_clock_getres(c.id, &record), -1) << "id " << c.id;
            EXPECT_EQ(*runtime_errno(), 22) << "id " << c.id;
            continue;
        }
        timespec host{};
        // The expected resolution is asked of the host at run time, since it depends on the
        // machine and its kernel and cannot be a constant here.
        ASSERT_EQ(clock_getres(c.host, &host), 0);
        EXPECT_EQ(posix_clock_getres(c.id, &record), 0) << "id " << c.id;
        EXPECT_EQ(record.seconds, host.tv_sec) << "id " << c.id;
        EXPECT_EQ(record.nanoseconds, host.tv_nsec) << "id " << c.id;
        // A null record is accepted for an id that exists, unlike in posix_clock_gettime, where it
        // gives 22.
        EXPECT_EQ(posix_clock_getres(c.id, nullptr), 0) << "id " << c.id;
    }
}

TEST(Nanosleep, MalformedRequestsAreRefusedInBothFlavours) {
    // One more than the largest valid nanosecond field; the next test sleeps for 999'999'999 to
    // show that the limit itself is accepted.
    const GuestTimespec too_many_ns{0, 1'000'000'000};
    const GuestTimespec negative_seconds{-1, 0};
    const GuestTimespec negative_ns{0, -1};
    // The cast gives the null entry the same pointer type as the others, without which the type of
    // the braced list could not be deduced.
    for (const GuestTimespec* request : {&too_many_ns, &negative_seconds, &negative_ns,
                                         static_cast<const GuestTimespec*>(nullptr)}) {
        GuestTimespec remainder{5, 5};
        *runtime_errno() = 0;
        EXPECT_EQ(posix_nanosleep(request, &remainder), -1);
        EXPECT_EQ(*runtime_errno(), 22);
        *runtime_errno() = 0;
        EXPECT_EQ(kernel_nanosleep(request, &remainder), kernel_einval);
        // kernel_nanosleep reports a refusal twice, in its return value and in errno, so errno is
        // zeroed again between the two flavours to keep the posix call's 22 from counting here.
        EXPECT_EQ(*runtime_errno(), 22);
        EXPECT_EQ(remainder.seconds, 5) << "a refused sleep leaves the remainder alone";
    }
}

TEST(Nanosleep, SleepsTheWholeTimeAndClearsTheRemainder) {
    const GuestTimespec longest{0, 999'999'999};
    // Non-zero on entry, so the zeros expected afterwards must have been written by the sleep.
    GuestTimespec remainder{5, 5};
    const int64_t start = host_now(CLOCK_MONOTONIC);
    EXPECT_EQ(kernel_nanosleep(&longest, &remainder), 0);
    // There is no upper bound, because a loaded host may wake the thread late; waking early is the
    // error looked for.
    EXPECT_GE(host_now(CLOCK_MONOTONIC) - start, 999'999'999);
    EXPECT_EQ(remainder.seconds, 0);
    EXPECT_EQ(remainder.nanoseconds, 0);

    const GuestTimespec short_sleep{0, 20'000'000};
    const int64_t again = host_now(CLOCK_MONOTONIC);
    EXPECT_EQ(posix_nanosleep(&short_sleep, nullptr), 0);
    EXPECT_GE(host_now(CLOCK_MONOTONIC) - again, 20'000'000);
}

TEST(Sleeps, MicrosecondAndSecondSleepsLastAtLeastTheirTime) {
    const int64_t start = host_now(CLOCK_MONOTONIC);
    EXPECT_EQ(kernel_usleep(15'000), 0);
    // The argument is in microseconds and the clock in nanoseconds, so 15'000 becomes 15'000'000.
    EXPECT_GE(host_now(CLOCK_MONOTONIC) - start, 15'000'000);
    const int64_t again = host_now(CLOCK_MONOTONIC);
    EXPECT_EQ(posix_usleep(15'000), 0);
    EXPECT_GE(host_now(CLOCK_MONOTONIC) - again, 15'000'000);
    EXPECT_EQ(posix_sleep(0), 0u);
    EXPECT_EQ(kernel_usleep(0), 0);
}

TEST(ProcessTime, CountersRunInNanosecondsAlongTheMonotonicClock) {
    EXPECT_EQ(tsc_frequency(), 1'000'000'000u);
    EXPECT_EQ(process_time_frequency(), 1'000'000'000u);
    EXPECT_EQ(runtime_tsc_frequency(), 1'000'000'000u);

    // The readings are nested: the host clock is taken first and last, the time-stamp counter
    // inside it, and process_time innermost. The host interval therefore encloses the others and
    // can serve as their upper bound; moving a host reading inward would let a correct counter
    // exceed it.
    const int64_t host_before = host_now(CLOCK_MONOTONIC);
    const uint64_t tsc_before = read_tsc();
    const uint64_t counter_before = process_time_counter();
    const uint64_t us_before = process_time();
    kernel_usleep(50'000);
    const uint64_t us_after = process_time();
    const uint64_t counter_after = process_time_counter();
    const uint64_t tsc_after = read_tsc();
    const int64_t host_elapsed = host_now(CLOCK_MONOTONIC) - host_before;

    EXPECT_GE(tsc_after - tsc_before, 50'000'000u);
    EXPECT_LE(static_cast<int64_t>(tsc_after - tsc_before), host_elapsed);
    EXPECT_GE(counter_after - counter_before, 50'000'000u);
    // Rounding down cannot break this bound: two instants at least 50'000 whole microseconds apart
    // stay that far apart after both are truncated.
    EXPECT_GE(us_after - us_before, 50'000u);
    // The extra 1 covers truncation at both ends. From 10.9 us to 50'011.0 us the truncated values
    // differ by 50'001, while the real 50'000.1 us divide down to 50'000.
    EXPECT_LE(static_cast<int64_t>(us_after - us_before), host_elapsed / 1000 + 1);
}

using orvex::test::ScopedTimeZone;

TEST(TimeZone, MinutesWestOfUtc) {
    // The zones are POSIX TZ strings, whose offset is what must be added to local time to reach
    // UTC, so west is positive. EST5 gives 5 x 60 = 300 and -5:30 gives -(5 x 60 + 30) = -330; the
    // angle brackets allow a zone name with a sign and digits.
    struct Case {
        const char* zone;
        int32_t minutes_west;
    } cases[] = {
        {"UTC-2", -120},      // two hours east
        {"EST5", 300},
        {"<+0530>-5:30", -330},
        {"UTC0", 0},
    };
    for (const Case& c : cases) {
        ScopedTimeZone zone(c.zone);
        // 77 matches no expected value, so both fields must be written for a case to pass, even
        // for UTC0.
        GuestTimezone record{77, 77};
        EXPECT_EQ(kernel_gettimezone(&record), 0) << c.zone;
        EXPECT_EQ(record.minutes_west, c.minutes_west) << c.zone;
        EXPECT_EQ(record.dst_type, 0) << c.zone;
    }
    EXPECT_EQ(kernel_gettimezone(nullptr), kernel_einval);
}

TEST(TimeOfDay, KernelFlavourAndTime) {
    EXPECT_EQ(kernel_gettimeofday(nullptr), kernel_einval);
    // time() reads the coarse realtime clock, which may lag the precise one that gettimeofday reads
    // by a tick: each answer is bracketed by readings of its own clock.
    const auto precise_seconds = [] {
        timespec ts{};
        clock_gettime(CLOCK_REALTIME, &ts);
        return static_cast<int64_t>(ts.tv_sec);
    };
    const int64_t before = precise_seconds();
    GuestTimeval tv{-1, -1};
    EXPECT_EQ(kernel_gettimeofday(&tv), 0);
    const int64_t after = precise_seconds();
    EXPECT_GE(tv.seconds, before);
    EXPECT_LE(tv.seconds, after);
    EXPECT_GE(tv.microseconds, 0);
    EXPECT_LT(tv.microseconds, 1'000'000);

    const int64_t coarse_before = std::time(nullptr);
    int64_t stored = -1;
    const int64_t now = posix_time(&stored);
    const int64_t coarse_after = std::time(nullptr);
    EXPECT_EQ(stored, now);
    EXPECT_GE(now, coarse_before);
    EXPECT_LE(now, coarse_after);
    // Equality is allowed because both calls count whole seconds and usually fall within the same
    // one.
    EXPECT_GE(posix_time(nullptr), now);
}

} // namespace
