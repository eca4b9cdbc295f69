// Helpers of the kernel library tests.
#pragma once

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace Libraries::Kernel::Test {

// Waits until `condition` holds: for a thread to block or wake. Fails the test after 30 s.
template <typename Condition>
void WaitUntil(Condition condition) {
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > give_up) {
            ADD_FAILURE() << "condition not reached in 30 s";
            return;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
}

} // namespace Libraries::Kernel::Test
