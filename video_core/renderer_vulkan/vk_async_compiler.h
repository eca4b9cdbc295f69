// The worker pools that build shaders and graphics pipelines while the GPU thread keeps drawing: a
// fixed set of threads over two bounded queues, a job that carries one task's result or error back
// to the GPU thread, and a store of IR object pools that translations reuse.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "common/thread.h"
#include "common/types.h"
#include "common/unique_function.h"
#include "video_core/renderer_vulkan/vk_frame_counters.h"

namespace Vulkan {

// IR object pools taken from the retained ones; the compiler statistics read and reset it.
extern std::atomic<u32> g_orvex_pool_reuses;

// A fixed pool of worker threads. Priority tasks run before normal ones; both queues together hold
// at most `capacity` tasks, so a busy pool refuses work instead of growing without bound.
class AsyncCompiler {
public:
    using Callable = Common::UniqueFunction<void>;

    // Starts `threads` workers; each runs `thread_init` with its index before taking tasks.
    AsyncCompiler(u32 threads, u64 capacity, std::function<void(u32)> thread_init);
    // Runs every task still queued, then joins the workers.
    ~AsyncCompiler();

    AsyncCompiler(const AsyncCompiler&) = delete;
    AsyncCompiler& operator=(const AsyncCompiler&) = delete;

    // False, dropping `task`, when stopping or full.
    bool Submit(Callable task, bool priority);
    bool HasCapacity() const;
    u64 Queued() const;
    // Time tasks spent queued since the last call, in nanoseconds.
    u64 TakeWaitNs() {
        return wait_ns.exchange(0, std::memory_order_relaxed);
    }
    u32 ThreadCount() const {
        return static_cast<u32>(threads.size());
    }
    // Refuses further tasks; the workers run what is queued and end. Later calls do nothing.
    void Stop();

    // The calling worker's index within its pool.
    static thread_local u32 worker_index;

private:
    struct Task {
        Callable callable;
        std::chrono::steady_clock::time_point enqueued;
    };

    void WorkerLoop(u32 index, const std::function<void(u32)>& thread_init);

    const u64 capacity;
    mutable std::mutex mutex;
    std::condition_variable wake;
    std::deque<Task> normal_queue;
    std::deque<Task> priority_queue;
    std::atomic<u64> wait_ns{0};
    bool stopping = false;
    std::vector<std::thread> threads;
};

// One submitted task and its result. Only the thread that started it polls it.
template <typename T>
class AsyncJob {
public:
    // False when already started or when the pool refused the task.
    template <typename F>
    bool Start(AsyncCompiler& pool, F&& produce, bool priority) {
        if (started) {
            return false;
        }
        // A failure becomes text on the worker, so no exception object crosses threads.
        std::packaged_task<Outcome()> task{[produce = std::forward<F>(produce)]() mutable {
            try {
                return Outcome{produce(), {}};
            } catch (const std::exception& e) {
                return Outcome{std::nullopt, e.what()};
            } catch (...) {
                return Outcome{std::nullopt, "Unknown compiler error"};
            }
        }};
        std::future<Outcome> result = task.get_future();
        if (!pool.Submit([task = std::move(task)]() mutable { task(); }, priority)) {
            return false;
        }
        future = std::move(result);
        started = true;
        return true;
    }

    // The result once the task has finished; empty while it runs, after it threw (then `Failed`
    // and `Error` say why) and after the result was taken.
    std::optional<T> Poll() {
        if (!future.valid() ||
            future.wait_for(std::chrono::seconds{0}) != std::future_status::ready) {
            return std::nullopt;
        }
        Outcome outcome = future.get();
        if (!outcome.value) {
            failed = true;
            error = std::move(outcome.error);
        }
        return std::move(outcome.value);
    }

    // Blocks until the task has finished; returns at once when there is nothing to wait for.
    void Wait() const {
        if (future.valid()) {
            future.wait();
        }
    }

    bool Started() const {
        return started;
    }
    bool Failed() const {
        return failed;
    }
    const std::string& Error() const {
        return error;
    }

private:
    struct Outcome {
        std::optional<T> value;
        std::string error;
    };

    std::future<Outcome> future;
    bool started = false;
    bool failed = false;
    std::string error;
};

// Object pools kept between uses so that each use does not allocate its chunks again. `T` has
// `ReleaseContents`.
template <typename T>
class CompilerPool {
public:
    struct Lease {
        std::unique_ptr<T> pools;
        bool reused;
    };

    explicit CompilerPool(u64 max_retained_) : max_retained{max_retained_} {}

    // The most recently recycled pools, else new ones.
    Lease Acquire() {
        {
            const std::scoped_lock lock{mutex};
            if (!retained.empty()) {
                Lease lease{std::move(retained.back()), true};
                retained.pop_back();
                return lease;
            }
        }
        return {std::make_unique<T>(), false};
    }

    // Empties `pools` and keeps them while fewer than `max_retained` are kept; a failure while
    // emptying only loses them.
    void Recycle(std::unique_ptr<T> pools) {
        if (!pools) {
            return;
        }
        try {
            pools->ReleaseContents();
            const std::scoped_lock lock{mutex};
            if (retained.size() < max_retained) {
                retained.push_back(std::move(pools));
            }
        } catch (...) {
        }
    }

    u64 Retained() const {
        const std::scoped_lock lock{mutex};
        return retained.size();
    }

private:
    const u64 max_retained;
    mutable std::mutex mutex;
    std::vector<std::unique_ptr<T>> retained;
};

// How many workers each pool gets for a number of usable CPUs.
struct CompilerPoolSizes {
    u32 capture;
    u32 compile;

    bool operator==(const CompilerPoolSizes&) const = default;
};

inline constexpr u64 CaptureQueueCapacity = 8;
inline constexpr u64 CompileQueueCapacity = 64;
inline constexpr u64 RetainedShaderPools = 8;

// The CPUs this process may run on: `affinity_count` when it is known (non-zero), else the
// hardware threads, at least 1.
u32 UsableCpus(u32 affinity_count, u32 hardware_threads);
// The CPUs of this process's affinity mask; 0 when it cannot be read.
u32 AffinityCpuCount();
CompilerPoolSizes CompilerPoolSizesFor(u32 cpus);

// What each worker runs first: its name, "<prefix><index>" (the host keeps the first 15
// characters), and its priority. Workers that may read guest memory also get the fault layer's
// signal stack, so that a fault on a tracked page is handled on them as on a guest thread.
std::function<void(u32)> CompilerWorkerInit(std::string prefix, Common::ThreadPriority priority,
                                            bool reads_guest_memory);

} // namespace Vulkan
