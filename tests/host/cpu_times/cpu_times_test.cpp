#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ctime>
#include <thread>

#include "host/cpu_times.h"
#include "host/fault.h"

namespace {

uint64_t total_us(int for_thread) {
    uint64_t user = 0, system = 0;
    EXPECT_EQ(compat_cpu_times(for_thread, &user, &system), 0);
    return user + system;
}

// Measured on the thread's own CPU clock: on a loaded machine a wall-clock span may hold little CPU.
void burn_cpu_ms(int ms) {
    auto cpu_ns = [] {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        return static_cast<int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec;
    };
    const int64_t end = cpu_ns() + int64_t{ms} * 1'000'000;
    volatile uint64_t sink = 0;
    while (cpu_ns() < end) {
        sink = sink + 1;
    }
}

TEST(HostCpuTimes, ThreadAndProcessTimesGrowWithWork) {
    const uint64_t thread_before = total_us(1);
    burn_cpu_ms(100);
    const uint64_t thread_after = total_us(1);
    EXPECT_GT(thread_after, thread_before);
    EXPECT_GE(total_us(0), thread_after);

    // A thread that only sleeps has used little of the time this thread burned.
    uint64_t idle_thread = 0;
    std::thread([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        idle_thread = total_us(1);
    }).join();
    EXPECT_LT(idle_thread, thread_after - thread_before);
}

// Another thread's time, read by its host thread id, grows while it works; an id that names no
// thread of this process is refused.
TEST(HostCpuTimes, AThreadsTimeIsReadByItsId) {
    uint64_t worker_id = 0;
    std::atomic<int> stage{0};
    std::thread worker([&] {
        worker_id = host_thread_id();
        stage = 1;
        while (stage.load() != 2) {
        }
        burn_cpu_ms(100);
        stage = 3;
        while (stage.load() != 4) {
        }
    });
    while (stage.load() != 1) {
    }
    uint64_t before = 0;
    ASSERT_EQ(compat_thread_cpu_ns(worker_id, &before), 0);
    stage = 2;
    while (stage.load() != 3) {
        std::this_thread::yield();
    }
    uint64_t after = 0;
    ASSERT_EQ(compat_thread_cpu_ns(worker_id, &after), 0);
    stage = 4;
    worker.join();
    EXPECT_GE(after - before, 20'000'000u);

    uint64_t unused = 0;
    EXPECT_EQ(compat_thread_cpu_ns(0, &unused), -1);
    // Process 1 runs outside this process.
    EXPECT_EQ(compat_thread_cpu_ns(1, &unused), -1);
}

} // namespace
