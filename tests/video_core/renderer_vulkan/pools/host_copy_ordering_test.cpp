// Host copies in stream order: submissions wait for recorded host copies, and signals deferred with
// SignalAfterHostCopies run only after the copies before them, including what those copies queued
// on the copy pool.
#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "common/orvex_stats.h"
#include "runtime/memory.h"
#include "tests/video_core/renderer_vulkan/scheduler/scheduler_fixture.h"
#include "tests/video_core/renderer_vulkan/test_gate.h"
#include "video_core/renderer_vulkan/orvex_copy.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

using namespace std::chrono_literals;
using SchedulerTest::SharedInstance;
using Vulkan::Scheduler;

using VulkanTest::Gate;

// A slow copy on the copy pool that counts itself.
OrvexCopy::Item SlowCopy(std::atomic<int>& done) {
    OrvexCopy::Item item{};
    item.owner = &done;
    item.size = 64;
    // The callback captures nothing and finds its counter through `owner`, so the counter must
    // outlive the copy. The sleep makes a signal that does not wait see too low a count.
    item.run = [](OrvexCopy::Item& self) {
        std::this_thread::sleep_for(2ms);
        static_cast<std::atomic<int>*>(self.owner)->fetch_add(1);
    };
    return item;
}

TEST(HostCopyOrdering, WithoutRecorderTheSignalRunsAfterAllCopies) {
    Scheduler scheduler{SharedInstance(), false};
    std::atomic<int> pool_copies{0};
    // A plain int is enough, because without the recorder these callbacks run on the calling
    // thread; the pool's counter has to be atomic.
    int recorded_copies = 0;
    for (int i = 0; i < 3; ++i) {
        OrvexCopy::QueueCopy(SlowCopy(pool_copies));
        scheduler.RecordHostCopy([&] { ++recorded_copies; });
    }
    EXPECT_EQ(recorded_copies, 3) << "without chunk recording host copies run at once";
    bool signalled = false;
    scheduler.SignalAfterHostCopies([&] {
        EXPECT_EQ(pool_copies.load(), 3);
        signalled = true;
    });
    EXPECT_TRUE(signalled) << "the callback ran before SignalAfterHostCopies returned";
    scheduler.WaitDeferredSignals();
    // The empty function is called on the spot, so the exception reaches the caller instead of
    // surfacing later on another thread.
    EXPECT_THROW(scheduler.SignalAfterHostCopies({}), std::bad_function_call);
}

// The scheduler is a fixture member and outlives the locals of a test body, so each test ends with
// Finish before the locals its callbacks refer to go away.
class HostCopyOrderingRecorded : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(scheduler.UsesRecorder())
            << "these tests need the recorder thread (ORVEX_VK_RECORD_THREAD must not be 0)";
    }

    Scheduler scheduler{SharedInstance(), true};
};

TEST_F(HostCopyOrderingRecorded, SignalsWaitForHostCopiesAndWhatTheyQueued) {
    Gate gate;
    std::atomic<int> pool_copies{0};
    std::atomic<bool> recorded_copy{false};
    // The host copy runs on the recorder thread and queues more copies on the pool from there.
    scheduler.RecordHostCopy([&] {
        // Holds the recorder thread here, so the signal cannot have run when the test checks that
        // it was deferred.
        gate.Pass();
        recorded_copy.store(true);
        for (int i = 0; i < 4; ++i) {
            OrvexCopy::QueueCopy(SlowCopy(pool_copies));
        }
    });
    std::atomic<bool> signalled{false};
    std::atomic<bool> saw_everything{false};
    scheduler.SignalAfterHostCopies([&] {
        // Evaluated inside the signal itself: it is true only if the host copy and all four pool
        // copies it queued were finished by then, not merely by the end of the wait.
        saw_everything.store(recorded_copy.load() && pool_copies.load() == 4);
        signalled.store(true);
    });
    EXPECT_FALSE(signalled.load()) << "with chunk recording the signal is deferred";

    // The main thread is about to block in WaitDeferredSignals, so another one has to open the
    // gate. The delay makes it likely that the wait has begun by then.
    std::thread opener([&] {
        std::this_thread::sleep_for(20ms);
        gate.Open();
    });
    scheduler.WaitDeferredSignals();
    opener.join();
    EXPECT_TRUE(signalled.load());
    EXPECT_TRUE(saw_everything.load());
    scheduler.Finish();
}

TEST_F(HostCopyOrderingRecorded, Bit49LetsTheWaitReturnAtOnce) {
    Gate gate;
    scheduler.RecordHostCopy([&] { gate.Pass(); });
    std::atomic<bool> signalled{false};
    scheduler.SignalAfterHostCopies([&] { signalled.store(true); });
    // With the bit set the wait must return although the gate is still closed. If it did not, the
    // test would hang, since this same thread opens the gate afterwards.
    runtime_disabled_optimizations.fetch_or(u64{1} << 49);
    scheduler.WaitDeferredSignals();
    EXPECT_FALSE(signalled.load());
    // Cleared before the second wait, which would otherwise return early as well, and so that the
    // global setting does not carry over into later tests.
    runtime_disabled_optimizations.fetch_and(~(u64{1} << 49));
    gate.Open();
    scheduler.WaitDeferredSignals();
    EXPECT_TRUE(signalled.load());
    scheduler.Finish();
}

TEST_F(HostCopyOrderingRecorded, SubmissionWaitsForRecordedCopies) {
    Gate gate;
    std::atomic<int> copies{0};
    for (int i = 0; i < 3; ++i) {
        scheduler.RecordHostCopy([&] {
            gate.Pass();
            std::this_thread::sleep_for(1ms);
            copies.fetch_add(1);
        });
    }
    scheduler.KickRecording(true);
    // The first copy is held at the gate and the others come after it in stream order, so the
    // count must stay 0 however long this pause lasts.
    std::this_thread::sleep_for(5ms);
    EXPECT_EQ(copies.load(), 0) << "recorded copies run on the recorder thread, in stream order";
    std::thread opener([&] {
        std::this_thread::sleep_for(20ms);
        gate.Open();
    });
    scheduler.Flush();
    EXPECT_EQ(copies.load(), 3) << "the command buffer ended only after the three copies ran";
    opener.join();

    // Copies still recorded when waited for outside a submission count as a wait.
    const u64 waits = OrvexStats::host_copy_waits.load();
    std::atomic<bool> slow_done{false};
    scheduler.RecordHostCopy([&] {
        std::this_thread::sleep_for(20ms);
        slow_done.store(true);
    });
    scheduler.WaitHostCopies();
    EXPECT_TRUE(slow_done.load());
    EXPECT_EQ(OrvexStats::host_copy_waits.load(), waits + 1);
    scheduler.Finish();
}

TEST_F(HostCopyOrderingRecorded, SubmissionWaitsForCopiesQueuedByHostCopies) {
    std::atomic<int> pool_copies{0};
    scheduler.RecordHostCopy([&] {
        for (int i = 0; i < 3; ++i) {
            OrvexCopy::QueueCopy(SlowCopy(pool_copies));
        }
    });
    // Flush has to wait in two steps, first for the host copy and then for the pool. Checking the
    // pool first could find it empty, before the three copies were queued.
    scheduler.Flush();
    EXPECT_EQ(pool_copies.load(), 3)
        << "copies queued on the recorder thread finished before the command buffer ended";
    scheduler.Finish();
}

// Here the work goes straight to the copy pool and no host copy is recorded, so the wait must
// cover the pool by itself, even without a recorder thread.
TEST(HostCopyOrdering, WaitHostCopiesWaitsForTheCopyPool) {
    Scheduler scheduler{SharedInstance(), false};
    std::atomic<bool> done{false};
    OrvexCopy::Async([&] {
        std::this_thread::sleep_for(20ms);
        done.store(true);
    });
    scheduler.WaitHostCopies();
    EXPECT_TRUE(done.load());
}

} // namespace
