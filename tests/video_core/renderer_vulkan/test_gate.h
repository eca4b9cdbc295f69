// A gate that tasks on other threads block on until the test opens it.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

namespace VulkanTest {

class Gate {
public:
    void Open() {
        open.store(true, std::memory_order_release);
    }
    void Pass() const {
        while (!open.load(std::memory_order_acquire)) {
            std::this_thread::sleep_for(std::chrono::microseconds(50));
        }
    }

private:
    std::atomic<bool> open{false};
};

} // namespace VulkanTest
