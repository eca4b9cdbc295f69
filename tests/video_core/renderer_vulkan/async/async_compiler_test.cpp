/*
 * Tests the pool that runs Vulkan compile tasks on worker threads, the one-shot jobs started on it
 * and the store that reuses pools of objects. The queue tests park the only worker inside a
 * BlockedWorker task, queue work behind it and then let it go, so results do not hang on thread
 * timing. A job is started on a pool, waited for, and polled once for its value or error. Where a
 * blocker is used it is declared after its pool, so it lets the worker go before the pool is
 * destroyed.
 */
#include <algorithm>
#include <functional>
#include <future>
#include <optional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/thread.h"
#include "video_core/renderer_vulkan/vk_async_compiler.h"

namespace Vulkan {
namespace {

// Holds a pool's only worker inside a task until released, so that later tasks stay queued.
class BlockedWorker {
public:
    // Returns once the worker is inside the task, not merely when the task is queued. From then on
    // the queue is empty and whatever a test submits stays there to be counted.
    explicit BlockedWorker(AsyncCompiler& pool) {
        std::promise<void> started;
        std::future<void> running = started.get_future();
        // The task waits on its own future: the promise may be gone by the time it wakes.
        EXPECT_TRUE(pool.Submit(
            [released = release.get_future(), started = std::move(started)]() mutable {
                started.set_value();
                released.wait();
            },
            false));
        running.wait();
    }
    // Also covers a test left early by a failed ASSERT, where the held worker would otherwise keep
    // the pool from finishing.
    ~BlockedWorker() {
        Release();
    }
    // The flag allows repeated calls: a test may release early and the destructor calls this
    // again, and a second set_value would throw.
    void Release() {
        if (!released) {
            released = true;
            release.set_value();
        }
    }

private:
    std::promise<void> release;
    bool released = false;
};

TEST(AsyncCompilerPools, SizesFollowTheUsableCpus) {
    struct Case {
        u32 cpus;
        CompilerPoolSizes sizes;
    };
    // From 4 to 8 cpus the second size is half the count rounded down: 4 gives 2, 7 gives 3, 8
    // gives 4. Both sizes stop growing by 16, so 64 gives the same pair, and a single cpu still
    // gets 1 and 1.
    for (const Case& c : {Case{1, {1, 1}}, Case{4, {1, 2}}, Case{16, {2, 6}}, Case{8, {2, 4}},
                          Case{7, {1, 3}}, Case{64, {2, 6}}}) {
        EXPECT_EQ(CompilerPoolSizesFor(c.cpus), c.sizes) << c.cpus << " cpus";
    }
    // A nonzero first count wins even when the second is larger, zero falls back to the second,
    // and two zeros still give one.
    EXPECT_EQ(UsableCpus(4, 32), 4u);
    EXPECT_EQ(UsableCpus(0, 12), 12u);
    EXPECT_EQ(UsableCpus(0, 0), 1u);
    EXPECT_GE(AffinityCpuCount(), 1u);
}

TEST(AsyncCompilerQueues, TheTaskBeyondCapacityIsRefused) {
    AsyncCompiler pool{1, CompileQueueCapacity, {}};
    BlockedWorker blocked{pool};
    // Alternates priority and ordinary tasks to show that both kinds draw on one shared capacity.
    // The task the worker is holding does not count towards it.
    for (u64 i = 0; i < CompileQueueCapacity; ++i) {
        ASSERT_TRUE(pool.Submit([] {}, i % 2 == 0)) << "task " << i;
    }
    EXPECT_FALSE(pool.HasCapacity());
    EXPECT_FALSE(pool.Submit([] {}, true));
    EXPECT_FALSE(pool.Submit([] {}, false));
    EXPECT_EQ(pool.Queued(), CompileQueueCapacity);
}

TEST(AsyncCompilerQueues, PriorityTasksRunFirstAndStopRunsWhatIsQueued) {
    std::mutex order_mutex;
    std::vector<std::string> order;
    const auto record = [&](std::string name) {
        // The name is copied because the parameter is gone when the task runs. The mutex and the
        // list are held by reference, so both are declared before the pool.
        return [&, name] {
            const std::scoped_lock lock{order_mutex};
            order.push_back(name);
        };
    };
    AsyncCompiler pool{1, 8, {}};
    {
        BlockedWorker blocked{pool};
        ASSERT_TRUE(pool.Submit(record("build a"), false));
        ASSERT_TRUE(pool.Submit(record("build b"), false));
        ASSERT_TRUE(pool.Submit(record("shader"), true));
    }
    // Leaving the scope above freed the worker with three tasks waiting. Stop returns after they
    // have run, so the list can be read without the lock.
    pool.Stop();
    EXPECT_EQ(order, (std::vector<std::string>{"shader", "build a", "build b"}));
    EXPECT_FALSE(pool.HasCapacity());
    EXPECT_FALSE(pool.Submit(record("late"), false));
    pool.Stop();
    // Taking the wait time also resets it, so the second read finds zero.
    EXPECT_GT(pool.TakeWaitNs(), 0u);
    EXPECT_EQ(pool.TakeWaitNs(), 0u);
}

TEST(AsyncCompilerWorkers, NamedByPrefixAndIndex) {
    std::mutex mutex;
    std::vector<std::string> names;
    std::vector<u32> indices;
    std::promise<void> all_ran;
    {
        // No task is submitted: the hook runs as the workers start. Destroying the pool at the end
        // of this scope ends them, so both lists are complete and can be read without the lock.
        AsyncCompiler pool{2, 8,
                           [&, init = CompilerWorkerInit("orvex:ShaderCompile",
                                                         Common::ThreadPriority::Low, false)](
                               u32 index) {
                               // Has to come before the name is read, since this call sets it.
                               init(index);
                               const std::scoped_lock lock{mutex};
                               names.push_back(Common::GetCurrentThreadName());
                               indices.push_back(AsyncCompiler::worker_index);
                           }};
        EXPECT_EQ(pool.ThreadCount(), 2u);
    }
    // The workers may start in either order.
    std::sort(indices.begin(), indices.end());
    EXPECT_EQ(indices, (std::vector<u32>{0, 1}));
    // The prefix alone has 19 characters, so the cut takes its end and whatever follows, and both
    // workers show the same name.
    for (const std::string& name : names) {
        EXPECT_EQ(name, "orvex:ShaderCom"); // the host keeps 15 characters
    }
}

TEST(AsyncCompilerJobs, ResultsAndErrorsComeBackThroughPoll) {
    AsyncCompiler pool{1, 8, {}};
    struct Case {
        std::function<int()> task;
        std::optional<int> value;
        bool failed;
        std::string error;
    };
    const std::vector<Case> cases{
        {[] { return 7; }, 7, false, ""},
        {[]() -> int { throw std::runtime_error("bad opcode"); }, std::nullopt, true, "bad opcode"},
        {[]() -> int { throw 42; }, std::nullopt, true, "Unknown compiler error"},
    };
    for (const Case& c : cases) {
        AsyncJob<int> job;
        EXPECT_FALSE(job.Poll()); // nothing started
        ASSERT_TRUE(job.Start(pool, c.task, true));
        // A started job refuses another start until its result is taken, even if the task has
        // already finished.
        EXPECT_FALSE(job.Start(pool, c.task, true));
        job.Wait();
        EXPECT_EQ(job.Poll(), c.value);
        EXPECT_EQ(job.Failed(), c.failed);
        EXPECT_EQ(job.Error(), c.error);
        EXPECT_FALSE(job.Poll()); // taken once
    }
}

TEST(AsyncCompilerJobs, ARefusedStartLeavesTheJobUnstarted) {
    AsyncCompiler pool{1, 1, {}};
    BlockedWorker blocked{pool};
    // Takes the single queue slot while the worker is held, so the job's start finds no room.
    ASSERT_TRUE(pool.Submit([] {}, false));
    AsyncJob<bool> job;
    EXPECT_FALSE(job.Start(pool, [] { return true; }, false));
    EXPECT_FALSE(job.Started());
    // Must come before Stop, which would otherwise wait for a worker that nobody lets go.
    blocked.Release();
    pool.Stop();
    EXPECT_FALSE(job.Poll());
    EXPECT_FALSE(job.Failed());
}

// Counts the calls to ReleaseContents over all instances, and its cleared object count shows that
// the contents were released.
struct CountingPools {
    static inline int released = 0;
    int objects = 0;
    void ReleaseContents() {
        objects = 0;
        ++released;
    }
};

TEST(AsyncCompilerPoolStore, ReusesTheLastRecycledAndKeepsAtMostTheLimit) {
    CompilerPool<CountingPools> store{RetainedShaderPools};
    auto first = store.Acquire();
    EXPECT_FALSE(first.reused);
    first.pools->objects = 5;
    CountingPools* const address = first.pools.get();
    store.Recycle(std::move(first.pools));
    EXPECT_EQ(store.Retained(), 1u);
    auto again = store.Acquire();
    EXPECT_TRUE(again.reused);
    EXPECT_EQ(again.pools.get(), address);
    EXPECT_EQ(again.pools->objects, 0);
    EXPECT_EQ(store.Retained(), 0u);

    // Holds every acquired object until the loop ends, so none goes back early and the store later
    // gets three more than it may keep.
    std::vector<std::unique_ptr<CountingPools>> many;
    for (u64 i = 0; i < RetainedShaderPools + 3; ++i) {
        many.push_back(store.Acquire().pools);
    }
    CountingPools::released = 0;
    for (auto& pools : many) {
        store.Recycle(std::move(pools));
    }
    EXPECT_EQ(store.Retained(), RetainedShaderPools);
    // The three that were not kept had their contents released as well.
    EXPECT_EQ(CountingPools::released, static_cast<int>(RetainedShaderPools + 3));
}

} // namespace
} // namespace Vulkan
