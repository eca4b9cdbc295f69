#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <mutex>
#include <pthread.h>
#include <string>
#include <thread>

#include "common/thread.h"
#include "common/timer.h"
#include "tests/support/child_process.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

TEST(ThreadName, SetAndReadBackCutTo15Bytes) {
    struct Case {
        std::string name;
        std::string host;
    } cases[] = {
        {"orvex:window", "orvex:window"},
        {"Quillon:GpuCommandProcessor", "Quillon:GpuComm"},
        {"exactly15chars!", "exactly15chars!"},
        {"abcdefghijklmn\xC3\xA9z", "abcdefghijklmn"}, // a cut inside "é" backs up before it
        {"", ""},
    };
    for (const auto& c : cases) {
        std::string read;
        std::thread([&] {
            Common::SetCurrentThreadName(c.name.c_str());
            read = Common::GetCurrentThreadName();
        }).join();
        EXPECT_EQ(read, c.host) << c.name;
    }
}

TEST(ThreadName, NamesAnotherThread) {
    std::string read;
    bool named = false;
    std::mutex m;
    std::condition_variable cv;
    std::thread worker([&] {
        std::unique_lock lock{m};
        cv.wait(lock, [&] { return named; });
        read = Common::GetCurrentThreadName();
    });
    Common::SetThreadName(worker.native_handle(), "orvex:Copy");
    {
        std::lock_guard lock{m};
        named = true;
    }
    cv.notify_one();
    worker.join();
    EXPECT_EQ(read, "orvex:Copy");
}

// The nice value the host thread really gets, each value in a process of its own: a value at or
// above the process's own is always taken, one below it only with the privilege to raise (without
// it the thread keeps the process's value), and the other threads keep theirs.
TEST(ThreadPriority, EachValueGivesTheCallingThreadItsNiceValue) {
    const auto can_raise = orvex::test::RunChild(ORVEX_THREAD_PROBE_PATH, {"can-raise"});
    ASSERT_EQ(can_raise.exit_code, 0) << can_raise.err;
    const bool privileged = can_raise.out == "yes\n";
    const struct {
        const char* value;
        int nice;
    } cases[] = {
        {"0", 5},   // Low
        {"1", 0},   // Normal
        {"2", -5},  // High
        {"3", -10}, // VeryHigh
        {"4", -15}, // Critical
        {"5", 0},   // no such value: normal
    };
    for (const auto& c : cases) {
        const auto r = orvex::test::RunChild(ORVEX_THREAD_PROBE_PATH, {c.value});
        ASSERT_EQ(r.exit_code, 0) << c.value << "\n" << r.err;
        int thread_nice = 0;
        int main_nice = 0;
        ASSERT_EQ(std::sscanf(r.out.c_str(), "thread=%d main=%d", &thread_nice, &main_nice), 2)
            << r.out;
        const int expected = c.nice >= main_nice || privileged ? c.nice : main_nice;
        EXPECT_EQ(thread_nice, expected) << c.value;
    }
    std::thread([] { Common::SetCurrentThreadRealtime(1'000'000); }).join();
}

TEST(AccurateSleep, ZeroAndShortSleeps) {
    std::chrono::nanoseconds remaining{123};
    auto t0 = Clock::now();
    EXPECT_TRUE(Common::AccurateSleep(0ns, &remaining));
    EXPECT_EQ(remaining, 0ns);
    EXPECT_LT(Clock::now() - t0, 1s);

    t0 = Clock::now();
    EXPECT_TRUE(Common::AccurateSleep(20ms, &remaining));
    const auto slept = Clock::now() - t0;
    EXPECT_GE(slept, 20ms);
    EXPECT_LT(slept, 2s);
    EXPECT_EQ(remaining, 0ns);
    EXPECT_TRUE(Common::AccurateSleep(-5ms));
}

void IgnoreSignal(int) {}

TEST(AccurateSleep, AlertableSleepEndsOnASignal) {
    struct sigaction action {};
    action.sa_handler = IgnoreSignal; // no SA_RESTART: the sleep sees the interruption
    struct sigaction previous {};
    sigaction(SIGUSR1, &action, &previous);
    for (bool alertable : {true, false}) {
        bool fired = false;
        std::chrono::nanoseconds remaining{};
        Clock::duration slept{};
        std::thread sleeper([&] {
            const auto t0 = Clock::now();
            fired = Common::AccurateSleep(alertable ? 10s : 300ms, &remaining, alertable);
            slept = Clock::now() - t0;
        });
        std::this_thread::sleep_for(50ms);
        pthread_kill(sleeper.native_handle(), SIGUSR1);
        sleeper.join();
        if (alertable) {
            EXPECT_FALSE(fired);
            EXPECT_GT(remaining, 1s);
            EXPECT_LT(slept, 9s);
        } else {
            // A sleep that is not alertable carries on to its full length.
            EXPECT_TRUE(fired);
            EXPECT_GE(slept, 300ms);
            EXPECT_EQ(remaining, 0ns);
        }
    }
    sigaction(SIGUSR1, &previous, nullptr);
}

TEST(AccurateTimer, PacesToTheIntervalOnAverage) {
    constexpr auto kInterval = std::chrono::nanoseconds(16'666'667);
    Common::AccurateTimer timer{kInterval};
    const auto t0 = Clock::now();
    timer.Start(); // nothing owed yet: no sleep
    EXPECT_LE(timer.Owed(), 0ns);
    std::this_thread::sleep_for(5ms);
    timer.End();
    const auto first_body = Clock::now() - t0;
    // About 11.67 ms left of the interval are owed, unless a loaded machine overslept the body.
    if (first_body < kInterval - 1ms) {
        EXPECT_GT(timer.Owed(), 0ns);
    }
    EXPECT_LE(timer.Owed(), kInterval - 5ms);
    for (int i = 1; i < 10; ++i) {
        timer.Start();
        std::this_thread::sleep_for(5ms);
        timer.End();
    }
    const auto elapsed = Clock::now() - t0;
    // Nine intervals of sleep plus the last body, at the very least; generous above.
    EXPECT_GE(elapsed, 9 * kInterval + 5ms - 1ms);
    EXPECT_LT(elapsed, 10 * kInterval + 1s);
}

TEST(AccurateTimer, OverrunIsRepaidBeforeSleeping) {
    constexpr auto kInterval = std::chrono::nanoseconds(16'666'667);
    Common::AccurateTimer timer{kInterval};
    timer.Start();
    std::this_thread::sleep_for(30ms);
    timer.End();
    // The 30 ms body overran by more than 13 ms: the next Start does not sleep.
    EXPECT_LE(timer.Owed(), kInterval - 30ms);
    timer.Start();
    EXPECT_LE(timer.Owed(), kInterval - 30ms);
    timer.End(); // an empty body repays about 16.67 ms, leaving a little owed
    EXPECT_LE(timer.Owed(), 2 * kInterval - 30ms);
    const auto owed = timer.Owed();
    const auto t0 = Clock::now();
    timer.Start();
    if (owed > 0ns) {
        EXPECT_GE(Clock::now() - t0, owed);
    }
}

} // namespace
