// The master timeline semaphore: GPU work is numbered by ticks, and anything used during tick t may be
// reused once the semaphore's counter has reached t.
#pragma once

#include <atomic>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

class Instance;

class Semaphore {
public:
    explicit Semaphore(const Instance& instance);
    ~Semaphore();

    Semaphore(const Semaphore&) = delete;
    Semaphore& operator=(const Semaphore&) = delete;

    vk::Semaphore Handle() const {
        return semaphore;
    }
    // The highest counter value observed; tick t is complete when this is at least t.
    u64 KnownGpuTick() const {
        return gpu_tick.load(std::memory_order_acquire);
    }
    // The tick the next submission signals: the tick of the work being recorded now.
    u64 CurrentTick() const {
        return next_tick.load(std::memory_order_acquire);
    }
    bool IsFree(u64 tick) const {
        return KnownGpuTick() >= tick;
    }

    // Called by the owner under its submit lock: returns the tick being submitted and moves the
    // current tick on.
    u64 NextTick() {
        return next_tick.fetch_add(1, std::memory_order_acq_rel);
    }

    // Raises the cached counter to the driver's value; never lowers it.
    void Refresh();

    // Returns once `tick` is complete. A tick that was never handed out for submission can never
    // complete, and a lost device never signals again: both stop the process with their reason.
    void Wait(u64 tick);

    // For teardown: waits for a tick that was submitted; a tick that never was carries no GPU work,
    // so what it stamped may go at once.
    void WaitIfSubmitted(u64 tick) {
        if (tick < CurrentTick()) {
            Wait(tick);
        }
    }

private:
    const Instance& instance;
    vk::Semaphore semaphore;
    std::atomic<u64> gpu_tick{0};
    std::atomic<u64> next_tick{1};
};

} // namespace Vulkan
