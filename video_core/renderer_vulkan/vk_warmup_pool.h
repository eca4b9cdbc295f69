// The small thread pool of the warm-ups: jobs that build pipelines and tell whether they did, run
// in queue order by a fixed set of workers.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "common/types.h"
#include "video_core/renderer_vulkan/vk_pipeline_cache.h"

namespace Vulkan {

// Workers of a blocking warm-up's pool for `hardware_threads` hardware threads: 2 are left to the
// rest of the program, at least 1 and at most 6 work.
u32 WarmupPoolThreads(u32 hardware_threads);

class PipelineCache::WarmupPool {
public:
    using Job = std::function<bool()>;

    // Background workers are named "Orvex:ShaderWarmup" and run below normal priority.
    WarmupPool(u32 thread_count, bool background);
    ~WarmupPool();

    WarmupPool(const WarmupPool&) = delete;
    WarmupPool& operator=(const WarmupPool&) = delete;

    void Queue(Job job);
    // Returns once no job is queued or running; meanwhile wakes at least every 50 ms and calls
    // `on_wake` after each wake-up, outside the lock.
    void Wait(const std::function<void()>& on_wake);
    // Drops the queued jobs and waits for the running ones.
    void Drain();
    // No job queued and none running.
    bool Idle() const;

    u32 ThreadCount() const {
        return static_cast<u32>(threads.size());
    }

    std::atomic<u32> completed{0}; // jobs that returned true
    std::atomic<u32> failed{0};    // jobs that returned false or threw

private:
    void Run();

    mutable std::mutex mutex;
    std::condition_variable work_cv;
    std::condition_variable idle_cv;
    std::deque<Job> jobs;
    std::vector<std::thread> threads;
    u32 active = 0;
    bool stop = false;
};

} // namespace Vulkan
