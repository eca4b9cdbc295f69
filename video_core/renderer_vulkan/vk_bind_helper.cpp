/*
 * Runs posted tasks one at a time on a helper thread. Post stores the task and then raises
 * `posted`; Run sees the new count, runs the task and copies the count to `done`, which Join waits
 * for. Post and Join belong to one thread, and Join must come between two Posts because the task
 * fields are not locked.
 */
#include "video_core/renderer_vulkan/vk_bind_helper.h"

#include <chrono>

#include <x86intrin.h>

#include "common/thread.h"

namespace Vulkan {

namespace {

// The helper spins this long after its last task before it blocks.
constexpr auto SpinBeforeSleep = std::chrono::microseconds{100};
constexpr u32 ClockEvery = 256;

} // namespace

BindHelper::~BindHelper() {
    if (!thread.joinable()) {
        return;
    }
    // Stop is requested before the count is raised, so the woken helper finds the request and does
    // not run the old task again.
    thread.request_stop();
    posted.fetch_add(1);
    posted.notify_one();
    thread.join();
}

void BindHelper::Start() {
    enabled = true;
    thread = std::jthread{[this](std::stop_token stop) { Run(stop); }};
}

void BindHelper::Post(Task task_, void* arg) {
    task = task_;
    task_arg = arg;
    in_flight.store(true, std::memory_order_release);
    posted.fetch_add(1);
    // Post raises `posted` before reading `sleeping`, while Run sets `sleeping` before wait
    // compares `posted`. With sequentially consistent order at least one side sees the other, so
    // no wake-up is lost.
    if (sleeping.load()) {
        posted.notify_one();
    }
}

void BindHelper::Join() {
    if (!in_flight.load(std::memory_order_acquire)) {
        return;
    }
    const u64 target = posted.load();
    if (done.load(std::memory_order_acquire) != target) {
        const u64 start = __rdtsc();
        while (done.load(std::memory_order_acquire) != target) {
            _mm_pause();
        }
        wait_cycles += __rdtsc() - start;
    }
    in_flight.store(false, std::memory_order_release);
}

void BindHelper::Run(std::stop_token stop) {
    Common::SetCurrentThreadName("orvex:TexBind");
    on_helper = true;
    u64 seen = 0;
    while (!stop.stop_requested()) {
        auto since = std::chrono::steady_clock::now();
        u32 spins = 0;
        u64 now_posted;
        while ((now_posted = posted.load()) == seen) {
            _mm_pause();
            // The clock is read on one spin in 256.
            if (++spins % ClockEvery != 0) {
                continue;
            }
            if (std::chrono::steady_clock::now() - since < SpinBeforeSleep) {
                continue;
            }
            sleeping.store(true);
            posted.wait(seen);
            sleeping.store(false);
            since = std::chrono::steady_clock::now();
        }
        if (stop.stop_requested()) {
            return;
        }
        const u64 start = __rdtsc();
        task(task_arg);
        task_cycles.fetch_add(__rdtsc() - start, std::memory_order_relaxed);
        seen = now_posted;
        done.store(now_posted, std::memory_order_release);
    }
}

} // namespace Vulkan
