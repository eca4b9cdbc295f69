/*
 * Runs submitted tasks on a fixed set of threads that share two queues under one mutex. Submit
 * queues a task or refuses it; a worker takes the front of the priority queue first and runs the
 * task with the mutex released. Stop, also called on destruction, refuses new tasks, lets the
 * workers drain both queues and joins them. The free functions size the pools from the CPU count
 * and build the function that a worker runs before its first task.
 */
#include "video_core/renderer_vulkan/vk_async_compiler.h"

#include <algorithm>

#include <sched.h>

#include "common/logging/log.h"
#include "host/fault.h"

namespace Vulkan {

std::atomic<u32> g_orvex_pool_reuses{0};

thread_local u32 AsyncCompiler::worker_index = 0;

AsyncCompiler::AsyncCompiler(u32 thread_count, u64 capacity_,
                             std::function<void(u32)> thread_init)
    : capacity{capacity_} {
    threads.reserve(thread_count);
    for (u32 i = 0; i < thread_count; ++i) {
        threads.emplace_back([this, i, thread_init] { WorkerLoop(i, thread_init); });
    }
}

AsyncCompiler::~AsyncCompiler() {
    Stop();
}

bool AsyncCompiler::Submit(Callable task, bool priority) {
    {
        const std::scoped_lock lock{mutex};
        // Only waiting tasks count, as a worker removes a task before running it: with capacity 8
        // and two workers, ten can be in flight.
        if (stopping || normal_queue.size() + priority_queue.size() >= capacity) {
            return false;
        }
        (priority ? priority_queue : normal_queue)
            .push_back({std::move(task), std::chrono::steady_clock::now()});
    }
    wake.notify_one();
    return true;
}

bool AsyncCompiler::HasCapacity() const {
    // A snapshot: another thread may fill the queue before the caller submits, so the result of
    // Submit still decides.
    const std::scoped_lock lock{mutex};
    return !stopping && normal_queue.size() + priority_queue.size() < capacity;
}

u64 AsyncCompiler::Queued() const {
    const std::scoped_lock lock{mutex};
    return normal_queue.size() + priority_queue.size();
}

void AsyncCompiler::Stop() {
    {
        const std::scoped_lock lock{mutex};
        stopping = true;
    }
    wake.notify_all();
    for (std::thread& thread : threads) {
        // False after an earlier Stop, which makes the call from the destructor harmless.
        if (thread.joinable()) {
            thread.join();
        }
    }
}

void AsyncCompiler::WorkerLoop(u32 index, const std::function<void(u32)>& thread_init) {
    worker_index = index;
    if (thread_init) {
        thread_init(index);
    }
    while (true) {
        Task task;
        {
            std::unique_lock lock{mutex};
            wake.wait(lock, [this] {
                return stopping || !priority_queue.empty() || !normal_queue.empty();
            });
            // The wait also passes while stopping, so tasks still queued are run before the loop
            // ends. Normal tasks wait for as long as priority tasks keep coming.
            std::deque<Task>& queue = priority_queue.empty() ? normal_queue : priority_queue;
            if (queue.empty()) {
                return; // stopping with nothing left
            }
            task = std::move(queue.front());
            queue.pop_front();
            const auto waited = std::chrono::steady_clock::now() - task.enqueued;
            wait_ns.fetch_add(std::chrono::duration_cast<std::chrono::nanoseconds>(waited).count(),
                              std::memory_order_relaxed);
        }
        task.callable();
    }
}

u32 UsableCpus(u32 affinity_count, u32 hardware_threads) {
    return affinity_count != 0 ? affinity_count : std::max(hardware_threads, 1u);
}

u32 AffinityCpuCount() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) != 0) {
        return 0;
    }
    return static_cast<u32>(CPU_COUNT(&set));
}

CompilerPoolSizes CompilerPoolSizesFor(u32 cpus) {
    // 1 CPU gives 1 capture and 1 compile worker, 8 give 2 and 4, and 16 give 2 and 6, the upper
    // limit.
    return {cpus >= 8 ? 2u : 1u, std::clamp(cpus / 2, 1u, 6u)};
}

std::function<void(u32)> CompilerWorkerInit(std::string prefix, Common::ThreadPriority priority,
                                            bool reads_guest_memory) {
    return [prefix = std::move(prefix), priority, reads_guest_memory](u32 index) {
        const std::string name = prefix + std::to_string(index);
        Common::SetCurrentThreadName(name.c_str());
        Common::SetCurrentThreadPriority(priority);
        if (reads_guest_memory) {
            // The signal stack goes when the worker ends.
            struct FaultStack {
                FaultStack() {
                    host_fault_attach_thread();
                }
                ~FaultStack() {
                    host_fault_detach_thread();
                }
            };
            // Constructed once on each thread that gets here, so workers that do not read guest
            // memory never attach.
            static thread_local FaultStack fault_stack;
        }
        LOG_DEBUG("Render.Vulkan", "{} started", name);
    };
}

} // namespace Vulkan
