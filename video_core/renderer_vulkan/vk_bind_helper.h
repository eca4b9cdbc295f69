// The texture-bind helper: one optional thread that binds a draw's textures while the thread that
// binds the draw binds its buffers and resolves its vertex and index buffers. The hand-off is a
// single-slot channel both sides spin on; the helper falls back to an atomic wait when idle.
#pragma once

#include <atomic>
#include <stop_token>
#include <thread>

#include "common/types.h"

namespace Vulkan {

class BindHelper {
public:
    using Task = void (*)(void* arg);

    BindHelper() = default;
    ~BindHelper();
    BindHelper(const BindHelper&) = delete;
    BindHelper& operator=(const BindHelper&) = delete;

    // Starts the thread; from then on `enabled`.
    void Start();
    bool Enabled() const {
        return enabled;
    }
    // Hands `task` to the helper. One task at a time: Join before the next Post.
    void Post(Task task, void* arg);
    // Waits, spinning, until the posted task has finished; nothing when none is in flight.
    void Join();
    bool InFlight() const {
        return in_flight.load(std::memory_order_acquire);
    }

    // Time-stamp-counter cycles the binding thread waited, and the helper spent in tasks.
    u64 wait_cycles = 0;
    std::atomic<u64> task_cycles{0};

    // True on the helper thread only.
    static inline thread_local bool on_helper = false;

private:
    void Run(std::stop_token stop);

    bool enabled = false;
    Task task = nullptr;
    void* task_arg = nullptr;
    std::atomic<bool> in_flight{false};
    alignas(64) std::atomic<u64> posted{0};
    alignas(64) std::atomic<u64> done{0};
    alignas(64) std::atomic<bool> sleeping{false};
    alignas(64) std::jthread thread;
};

} // namespace Vulkan
