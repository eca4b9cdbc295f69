/*
 * Runs CPU memory copies on a process-wide set of worker threads. Copies collect in a per-thread
 * batch that becomes one task; a task counts towards the newest epoch, and an epoch's callbacks
 * run once it and the epochs before it have no task left. ParallelFor uses neither tasks nor
 * epochs: it publishes one job whose indices the workers and the caller draw from a shared
 * counter. One mutex guards the task queue, the epochs and the published job, and is released
 * while tasks, callbacks or indices run.
 */
#include "video_core/renderer_vulkan/orvex_copy.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "common/thread.h"
#include "runtime/core_services.h"

namespace OrvexThreads {

unsigned Available() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof(set), &set) == 0) {
        if (const int count = CPU_COUNT(&set); count > 0) {
            return static_cast<unsigned>(count);
        }
    }
    // hardware_concurrency may return 0 when the count is unknown, hence the lower bound of 1.
    return std::max(1u, std::thread::hardware_concurrency());
}

} // namespace OrvexThreads

namespace OrvexCopy {

namespace {

bool MaskDisabled() {
    return (runtime_disabled_optimizations.load(std::memory_order_relaxed) >> 17) & 1;
}

struct Task {
    std::function<void()> fn;
    u64 epoch = 0;
};

struct Epoch {
    u64 pending = 0;
    std::vector<std::function<void()>> after;
};

// Shared by the caller and the workers of one ParallelFor. `fn` points at the caller's function
// and is followed only for an index below `n`; until that call ends, `done` stays short of `n` and
// RunJob cannot return. A late worker touches only the counters, which its shared_ptr keeps alive.
struct Job {
    const std::function<void(u64)>* fn = nullptr;
    u64 n = 0;
    std::atomic<u64> next{0};
    std::atomic<u64> done{0};
};

thread_local bool in_copy_thread = false;

// Sets the in-copy-thread flag for a scope and restores the old value.
class CopyThreadScope {
public:
    CopyThreadScope() : saved{in_copy_thread} {
        in_copy_thread = true;
    }
    ~CopyThreadScope() {
        in_copy_thread = saved;
    }

private:
    bool saved;
};

// With n = 3 and two threads the counter hands out 0, 1 and 2, then 3 and 4, which end the two
// loops. The scope marks the ParallelFor caller too, so a nested ParallelFor runs inline.
void TakeIndices(Job& job) {
    CopyThreadScope scope;
    for (;;) {
        const u64 i = job.next.fetch_add(1, std::memory_order_relaxed);
        if (i >= job.n) {
            return;
        }
        (*job.fn)(i);
        // Pairs with the acquire load in RunJob, so the caller sees what the calls wrote once the
        // count reaches n.
        job.done.fetch_add(1, std::memory_order_release);
    }
}

class Pool {
public:
    Pool() {
        const unsigned count = WorkerCountFor(std::getenv("ORVEX_COPY_THREADS"),
                                              OrvexThreads::Available());
        // Async and DeferAfterCopies use the newest epoch unchecked, so one must exist from the
        // start; retirement leaves the last one in place.
        epochs.emplace_back();
        threads.reserve(count);
        for (unsigned i = 0; i < count; ++i) {
            threads.emplace_back([this, i] { WorkerLoop(i); });
        }
    }

    ~Pool() {
        {
            std::scoped_lock lock{mutex};
            stop = true;
        }
        cv.notify_all();
        for (std::thread& thread : threads) {
            thread.join();
        }
    }

    bool HasWorkers() const {
        return !threads.empty();
    }
    unsigned Workers() const {
        return static_cast<unsigned>(threads.size());
    }

    void Async(std::function<void()> fn) {
        {
            std::scoped_lock lock{mutex};
            // Ids stay valid while older epochs are popped: with first_epoch_id 5 and three
            // epochs, the newest is 7, at index 7 - 5 = 2.
            const u64 epoch_id = first_epoch_id + epochs.size() - 1;
            ++epochs.back().pending;
            ++outstanding;
            tasks.push_back({std::move(fn), epoch_id});
        }
        cv.notify_one();
    }

    // False when nothing is in flight: the caller then runs `fn` itself.
    bool DeferAfterCopies(std::function<void()>& fn) {
        std::scoped_lock lock{mutex};
        // A retirement in progress counts as in flight even with no task pending: running `fn` at
        // once could overtake an earlier callback.
        if (epochs.size() == 1 && epochs.back().pending == 0 && !retiring) {
            return false;
        }
        epochs.back().after.push_back(std::move(fn));
        // Tasks queued from now on belong to the new epoch and do not delay `fn`.
        epochs.emplace_back();
        return true;
    }

    void WaitIdle() {
        for (;;) {
            std::unique_lock lock{mutex};
            // More than one epoch means callbacks still waiting, and `retiring` means some may be
            // running. A task or callback must not wait here: its own count or flag would keep the
            // pool busy.
            if (outstanding == 0 && epochs.size() == 1 && !retiring) {
                return;
            }
            if (!tasks.empty()) {
                Task task = std::move(tasks.front());
                tasks.pop_front();
                lock.unlock();
                RunAsync(task);
            } else {
                lock.unlock();
                std::this_thread::yield();
            }
        }
    }

    void RunJob(const std::function<void(u64)>& fn, u64 n) {
        auto job = std::make_shared<Job>();
        job->fn = &fn;
        job->n = n;
        {
            std::scoped_lock lock{mutex};
            current_job = job;
            ++job_generation;
        }
        cv.notify_all();
        TakeIndices(*job);
        while (job->done.load(std::memory_order_acquire) < n) {
            std::this_thread::yield();
        }
        std::scoped_lock lock{mutex};
        // A ParallelFor on another thread may have published its job over this one; that job must
        // stay.
        if (current_job == job) {
            current_job.reset();
        }
    }

private:
    void WorkerLoop(unsigned index) {
        Common::SetCurrentThreadName(("orvex:Copy" + std::to_string(index)).c_str());
        u64 joined_generation = 0;
        std::unique_lock lock{mutex};
        while (!stop) {
            if (!tasks.empty()) {
                Task task = std::move(tasks.front());
                tasks.pop_front();
                lock.unlock();
                RunAsync(task);
                lock.lock();
            } else if (current_job && job_generation != joined_generation) {
                // Joining each generation once keeps a worker from spinning on a job whose indices
                // are used up but which its caller has not cleared yet.
                joined_generation = job_generation;
                std::shared_ptr<Job> job = current_job;
                lock.unlock();
                TakeIndices(*job);
                lock.lock();
            } else {
                cv.wait(lock);
            }
        }
    }

    void RunAsync(Task& task) {
        {
            CopyThreadScope scope;
            task.fn();
        }
        std::unique_lock lock{mutex};
        --epochs[task.epoch - first_epoch_id].pending;
        --outstanding;
        if (retiring) {
            // The retiring thread looks again before it stops and will see this epoch.
            return;
        }
        // One thread retires at a time, which keeps callbacks in queue order. The flag is cleared
        // under the same lock as the last look at the epochs, so a task ending meanwhile is not
        // missed.
        retiring = true;
        std::vector<std::function<void()>> callbacks;
        for (;;) {
            // The newest epoch is never retired here: new tasks go into it.
            while (epochs.size() >= 2 && epochs.front().pending == 0) {
                for (auto& callback : epochs.front().after) {
                    callbacks.push_back(std::move(callback));
                }
                epochs.pop_front();
                ++first_epoch_id;
            }
            if (callbacks.empty()) {
                break;
            }
            // Callbacks run unlocked, so they may queue copies or further callbacks; the loop then
            // looks at the epochs again.
            lock.unlock();
            for (auto& callback : callbacks) {
                callback();
            }
            callbacks.clear();
            lock.lock();
        }
        retiring = false;
    }

    std::vector<std::thread> threads;
    std::mutex mutex;
    std::condition_variable cv;
    std::shared_ptr<Job> current_job;
    u64 job_generation = 0;
    bool stop = false;
    std::deque<Task> tasks;
    std::deque<Epoch> epochs;
    u64 first_epoch_id = 0;
    u64 outstanding = 0;
    bool retiring = false;
};

Pool& GetPool() {
    static Pool pool;
    return pool;
}

bool PoolOff() {
    return !GetPool().HasWorkers() || MaskDisabled();
}

// The calling thread's queued copies. Copies still queued when the thread ends run on it then, so
// that none is lost.
struct Batch {
    std::vector<Item> items;
    u64 bytes = 0;

    ~Batch() {
        RunHere();
    }

    // Runs the queued copies on the calling thread, in order.
    void RunHere() {
        // Taking the list first lets a `run` that queues another copy append to the batch without
        // disturbing this loop.
        std::vector<Item> taken = std::move(items);
        items.clear();
        bytes = 0;
        for (Item& item : taken) {
            item.run(item);
        }
    }
};

Batch& ThreadBatch() {
    thread_local Batch batch;
    return batch;
}

} // namespace

unsigned WorkerCountFor(const char* copy_threads, unsigned cpus) {
    // "40" gives 16 workers; "-3" or text without a leading number gives 0, which turns the pool
    // off. When unset, 12 CPUs give 3 workers and 2 CPUs give 1.
    if (copy_threads != nullptr) {
        const int value = std::atoi(copy_threads);
        return std::min(static_cast<unsigned>(std::max(value, 0)), MAX_WORKERS);
    }
    return std::clamp(cpus / 4, 1u, 4u);
}

unsigned WorkerCount() {
    return GetPool().Workers();
}

bool Enabled() {
    return !PoolOff();
}

bool InCopyThread() {
    return in_copy_thread;
}

void QueueCopy(const Item& item) {
    if (PoolOff()) {
        Item copy = item;
        copy.run(copy);
        return;
    }
    Batch& batch = ThreadBatch();
    batch.items.push_back(item);
    batch.bytes += item.size;
    // A single copy of 512 KiB or more goes out at once, together with the smaller ones queued
    // before it.
    if (batch.bytes > BATCH_BYTE_LIMIT || batch.items.size() >= BATCH_ITEMS) {
        FlushBatch();
    }
}

void FlushBatch() {
    Batch& batch = ThreadBatch();
    if (batch.items.empty()) {
        return;
    }
    auto items = std::make_shared<std::vector<Item>>(std::move(batch.items));
    batch.items = {};
    batch.items.reserve(BATCH_ITEMS);
    batch.bytes = 0;
    Async([items] {
        for (Item& item : *items) {
            item.run(item);
        }
    });
}

void Async(std::function<void()> fn) {
    if (!fn) {
        // Thrown here rather than on a worker, where it would end the process.
        throw std::bad_function_call();
    }
    if (PoolOff()) {
        fn();
        return;
    }
    GetPool().Async(std::move(fn));
}

void AfterCopies(std::function<void()> fn) {
    if (!fn) {
        throw std::bad_function_call();
    }
    // Puts the caller's batch in the epoch `fn` waits for; unflushed batches of other threads are
    // not covered. PoolOff is not asked below, because tasks queued before the bit was set may
    // still be running.
    FlushBatch();
    if (!GetPool().DeferAfterCopies(fn)) {
        fn();
    }
}

void WaitAsync() {
    ThreadBatch().RunHere();
    GetPool().WaitIdle();
}

void ParallelFor(u64 n, const std::function<void(u64)>& fn) {
    if (n != 0 && !fn) {
        throw std::bad_function_call();
    }
    if (n <= 1 || in_copy_thread || PoolOff()) {
        for (u64 i = 0; i < n; ++i) {
            fn(i);
        }
        return;
    }
    GetPool().RunJob(fn, n);
}

} // namespace OrvexCopy
