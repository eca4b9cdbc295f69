// Per-thread statistics counters: totals stay exact while threads count at once, and when the
// threads that counted have ended and their blocks went on to new threads.
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include "runtime/counter.h"

namespace {

const runtime_counter counted = runtime_counter_new();
const runtime_counter beside = runtime_counter_new();

TEST(Counters, TotalsStayExactAcrossThreadsThatEndAndStart) {
    const uint64_t counted_before = runtime_counter_total(counted);
    const uint64_t beside_before = runtime_counter_total(beside);
    constexpr int rounds = 5, threads = 4, adds = 20000;
    for (int round = 0; round < rounds; ++round) {
        std::vector<std::thread> workers;
        for (int t = 0; t < threads; ++t) {
            workers.emplace_back([] {
                for (int i = 0; i < adds; ++i) {
                    runtime_counter_add(counted);
                }
                runtime_counter_add(beside, 2);
            });
        }
        for (std::thread& worker : workers) {
            worker.join();
        }
        EXPECT_EQ(runtime_counter_total(counted) - counted_before, static_cast<uint64_t>((round + 1) * threads * adds));
    }
    EXPECT_EQ(runtime_counter_total(beside) - beside_before, static_cast<uint64_t>(rounds * threads * 2));
}

} // namespace
