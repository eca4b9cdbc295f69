#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "host/cpu_times.h"

namespace {

uint64_t total_us(int for_thread) {
    uint64_t user = 0, system = 0;
    EXPECT_EQ(compat_cpu_times(for_thread, &user, &system), 0);
    return user + system;
}

void burn_cpu_ms(int ms) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    volatile uint64_t sink = 0;
    while (std::chrono::steady_clock::now() < end) {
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

} // namespace
