// Sleeps last at least as long as asked, also when signals keep interrupting them. Only lower bounds
// are checked: shared machines may oversleep by any amount.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>

#include <sys/time.h>

#include "host/sleep.h"

namespace {

using Clock = std::chrono::steady_clock;

double slept_ms(uint64_t nanoseconds) {
    const auto start = Clock::now();
    compat_sleep_ns(nanoseconds);
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void on_alarm(int) {}

TEST(HostSleep, SleepsAtLeastTheTimeAsked) {
    EXPECT_GT(slept_ms(1), 0.0);
    EXPECT_GE(slept_ms(2'000'000), 2.0);
    EXPECT_GE(slept_ms(1'200'000'000), 1200.0); // whole seconds and a fraction
}

TEST(HostSleep, ZeroOnlyYields) {
    // Far below any timer sleep, even on a loaded machine.
    EXPECT_LT(slept_ms(0), 1000.0);
}

TEST(HostSleep, SignalsDoNotCutItShort) {
    struct sigaction action{};
    action.sa_handler = on_alarm; // no SA_RESTART: every tick interrupts the wait
    struct sigaction old{};
    ASSERT_EQ(sigaction(SIGALRM, &action, &old), 0);
    itimerval every_ms{{0, 1000}, {0, 1000}};
    ASSERT_EQ(setitimer(ITIMER_REAL, &every_ms, nullptr), 0);
    const double ms = slept_ms(50'000'000);
    itimerval off{};
    setitimer(ITIMER_REAL, &off, nullptr);
    sigaction(SIGALRM, &old, nullptr);
    EXPECT_GE(ms, 50.0);
}

} // namespace
