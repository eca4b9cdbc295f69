// The scheduler on the software driver: ticks and submission, waits, deferred and priority
// operations, record chunks and the recorder thread, direct mode. The same program runs with the
// recorder thread allowed and with ORVEX_VK_RECORD_THREAD=0.
#include <dirent.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <future>
#include <numeric>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "common/thread.h"
#include "runtime/memory.h"
#include "tests/video_core/renderer_vulkan/counting_profiler.h"
#include "tests/video_core/renderer_vulkan/scheduler/scheduler_fixture.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

using SchedulerTest::HostBuffer;
using SchedulerTest::RecorderExpected;
using SchedulerTest::SharedInstance;
using Vulkan::Scheduler;

// Most tests submit real work and follow it by ticks: CurrentTick is the one being recorded, a
// submission moves it on by one, and KnownGpuTick is the newest completion seen so far. The
// schedulers share one validated instance, but each test has its own, so numbering starts afresh.
// Dispatcher entries and the disabled-optimization mask belong to the whole process, so a test
// that changes them must put them back. Recorder tests branch on UsesRecorder, because commands
// run at once without that thread. This limit bounds waits for other threads, so a lost wakeup
// becomes a failure instead of a hang.
constexpr auto GENEROUS = std::chrono::seconds(30);

class SchedulerTicks : public ::testing::Test {
protected:
    // Built anew for each test, so every test starts at tick 1 with nothing submitted.
    Scheduler scheduler{SharedInstance()};
};

TEST_F(SchedulerTicks, FirstSubmissionSignalsTickOne) {
    // Ticks start at 1 while the known counter starts at 0, so tick 0 counts as completed from the
    // beginning.
    EXPECT_EQ(scheduler.CurrentTick(), 1u);
    EXPECT_EQ(scheduler.GetMasterSemaphore()->KnownGpuTick(), 0u);

    // Nothing submitted yet: neither waits submits.
    scheduler.WaitSubmitted();
    scheduler.Wait(0);
    // Tick 1 is current but not submitted, so this returns without submitting or blocking.
    scheduler.GetMasterSemaphore()->WaitIfSubmitted(1);
    EXPECT_EQ(scheduler.CurrentTick(), 1u);

    // An empty command buffer is still submitted and waited for.
    scheduler.Finish();
    EXPECT_EQ(scheduler.CurrentTick(), 2u);
    EXPECT_TRUE(scheduler.IsFree(1));
    u64 counter = 0;
    // Asks the driver itself instead of the cached counter: the timeline value is the number of
    // the finished tick.
    ASSERT_EQ(SharedInstance().GetDevice().getSemaphoreCounterValue(
                  scheduler.GetMasterSemaphore()->Handle(), &counter),
              vk::Result::eSuccess);
    EXPECT_EQ(counter, 1u);
}

TEST_F(SchedulerTicks, WaitSubmitsOnlyForTheCurrentTick) {
    scheduler.Finish();
    ASSERT_EQ(scheduler.CurrentTick(), 2u);

    scheduler.Wait(1);
    EXPECT_EQ(scheduler.CurrentTick(), 2u) << "a completed tick needs no submission";

    // Tick 2 could never complete while it is still being recorded, so this wait has to submit it
    // first.
    scheduler.Wait(2);
    EXPECT_EQ(scheduler.CurrentTick(), 3u) << "the current tick is submitted before the wait";
    EXPECT_TRUE(scheduler.IsFree(2));

    scheduler.Flush();
    scheduler.WaitSubmitted();
    // Flush moved the tick from 3 to 4; WaitSubmitted waits for tick 3 and adds no submission of
    // its own.
    EXPECT_EQ(scheduler.CurrentTick(), 4u);
    EXPECT_TRUE(scheduler.IsFree(3));
}

TEST_F(SchedulerTicks, CallerSignalsPrecedeTheMasterSignal) {
    const vk::Device device = SharedInstance().GetDevice();
    vk::SemaphoreTypeCreateInfo type_info{vk::SemaphoreType::eTimeline, 0};
    vk::SemaphoreCreateInfo create_info{};
    // The create info only points at type_info, which must stay alive until the semaphore has been
    // created.
    create_info.pNext = &type_info;
    const vk::Semaphore own = Vulkan::Check(device.createSemaphore(create_info));

    std::vector<u32> hook_signals;
    // The hook stores the signal count at the moment it is called, since the same SubmitInfo grows
    // afterwards.
    scheduler.SetSubmitHook([&](Vulkan::SubmitInfo& info) { hook_signals.push_back(info.num_signal_semas); });
    Vulkan::SubmitInfo info{};
    info.AddSignal(own, 9);
    // Read before the flush, which moves the current tick on.
    const u64 tick = scheduler.CurrentTick();
    scheduler.Flush(info);

    EXPECT_EQ(hook_signals, std::vector<u32>{1}) << "the hook sees the caller's signals only";
    // Flush works on the caller's object and appends the master signal, so the caller's own signal
    // stays at index 0.
    ASSERT_EQ(info.num_signal_semas, 2u);
    EXPECT_EQ(info.signal_semas[0], own);
    EXPECT_EQ(info.signal_ticks[0], 9u);
    EXPECT_EQ(info.signal_semas[1], scheduler.GetMasterSemaphore()->Handle());
    EXPECT_EQ(info.signal_ticks[1], tick);

    // The submission has to finish before the counter is read, and before the semaphore is
    // destroyed, which Vulkan forbids while pending work uses it.
    scheduler.WaitSubmitted();
    u64 counter = 0;
    ASSERT_EQ(device.getSemaphoreCounterValue(own, &counter), vk::Result::eSuccess);
    EXPECT_EQ(counter, 9u);
    device.destroySemaphore(own);
}

TEST_F(SchedulerTicks, EachSubmissionBeginsAFreshCommandBufferWithDirtyState) {
    Vulkan::DynamicState& state = scheduler.GetDynamicState();
    EXPECT_TRUE(state.AnyDirty());
    // All items are cleared first, so that only the flush can have made them dirty again. A fresh
    // command buffer inherits no dynamic state, and an item left clean would not be set in it.
    for (std::size_t i = 0; i < Vulkan::DynamicState::NUM_ITEMS; ++i) {
        state.ClearDirty(i);
    }
    scheduler.Flush();
    for (std::size_t i = 0; i < Vulkan::DynamicState::NUM_ITEMS; ++i) {
        EXPECT_TRUE(state.IsDirty(i)) << "item " << i;
    }
    // More submissions than the pool's first four command buffers, all in flight at once.
    for (int i = 0; i < 10; ++i) {
        scheduler.Flush();
    }
    scheduler.Finish();
    // Starting at tick 1, the first flush, ten more and the finish make twelve submissions, which
    // gives 13.
    EXPECT_EQ(scheduler.CurrentTick(), 13u);
}

// Every submission of the profiled scheduler writes the idle label, registered once; another
// scheduler's and any without a profiler write nothing.
TEST_F(SchedulerTicks, SubmissionsOfTheProfiledSchedulerWriteTheIdleTimestamp) {
    constexpr u64 IDLE_LABEL = 373527;
    scheduler.Flush();
    {
        // The inner block limits how long the profiler is attached to the scheduler.
        VulkanTest::CountingProfiler profiler{&scheduler};
        scheduler.Flush();
        scheduler.Finish();
        // Two submissions share one label registration but write a timestamp each.
        ASSERT_EQ(profiler.labels.size(), 1u);
        EXPECT_EQ(profiler.labels[0],
                  (std::pair<u64, std::string>{IDLE_LABEL, "(between submissions: GPU idle)"}));
        EXPECT_EQ(profiler.timestamps, (std::vector<u64>{IDLE_LABEL, IDLE_LABEL}));
    }
    Scheduler other{SharedInstance()};
    VulkanTest::CountingProfiler profiler{&other};
    // A submission of the scheduler without a profiler must not reach the one attached to the
    // other.
    scheduler.Flush();
    EXPECT_TRUE(profiler.timestamps.empty());
    other.Flush();
    EXPECT_EQ(profiler.timestamps, (std::vector<u64>{IDLE_LABEL}));
}

// ---- Master semaphore ---------------------------------------------------------------------------

// Counter queries answered per thread, to race refreshes that read different values.
thread_local u64 fake_counter_value = 0;
std::atomic<u64> fake_counter_queries{0};
// Stands in for the driver's query and hands each thread its own value, so two threads can receive
// different readings at the same moment.
VKAPI_ATTR VkResult VKAPI_CALL FakeGetCounter(VkDevice, VkSemaphore, uint64_t* value) {
    fake_counter_queries.fetch_add(1);
    *value = fake_counter_value;
    return VK_SUCCESS;
}

// Works on bare semaphores without a scheduler. SetUp replaces the counter query for the whole
// process and TearDown restores it, so the fake cannot leak into later tests.
class MasterSemaphore : public ::testing::Test {
protected:
    void SetUp() override {
        auto& dispatcher = VULKAN_HPP_DEFAULT_DISPATCHER;
        real = dispatcher.vkGetSemaphoreCounterValue;
        dispatcher.vkGetSemaphoreCounterValue = &FakeGetCounter;
    }
    void TearDown() override {
        VULKAN_HPP_DEFAULT_DISPATCHER.vkGetSemaphoreCounterValue = real;
    }
    PFN_vkGetSemaphoreCounterValue real = nullptr;
    Vulkan::Semaphore semaphore{SharedInstance()};
};

TEST_F(MasterSemaphore, ConcurrentRefreshesKeepTheNewestValue) {
    for (int round = 0; round < 200; ++round) {
        // A new semaphore is needed in each round, because the cached counter never goes down and
        // a 7 from the round before would hide a failure.
        Vulkan::Semaphore fresh{SharedInstance()};
        std::atomic<int> ready{0};
        auto refresher = [&](u64 value) {
            fake_counter_value = value;
            ready.fetch_add(1);
            // Both threads spin until the other has arrived, so that the refreshes overlap;
            // otherwise the first could finish before the second starts.
            while (ready.load() < 2) {
            }
            fresh.Refresh();
        };
        std::thread five{refresher, 5}, seven{refresher, 7};
        five.join();
        seven.join();
        // Whichever thread stores last, the 5 must not replace the 7.
        ASSERT_EQ(fresh.KnownGpuTick(), 7u) << "round " << round;
    }
}

TEST_F(MasterSemaphore, WaitsForObservedTicksMakeNoVulkanCall) {
    EXPECT_EQ(semaphore.KnownGpuTick(), 0u);
    EXPECT_EQ(semaphore.CurrentTick(), 1u);
    // The count is shared by the tests of this program, so it is reset right before the waits that
    // are measured.
    fake_counter_queries = 0;
    semaphore.Wait(0);
    EXPECT_EQ(fake_counter_queries.load(), 0u);

    fake_counter_value = 3;
    semaphore.Refresh();
    fake_counter_value = 1; // an older reading never lowers the cached counter
    semaphore.Refresh();
    EXPECT_EQ(semaphore.KnownGpuTick(), 3u);
    fake_counter_queries = 0;
    // Ticks 3 and 2 are both covered by the cached 3, although the fake would now answer 1.
    semaphore.Wait(3);
    semaphore.Wait(2);
    EXPECT_EQ(fake_counter_queries.load(), 0u);
}

// ---- Deferred and priority operations ----------------------------------------------------------

class SchedulerDeferred : public SchedulerTicks {};

TEST_F(SchedulerDeferred, OperationsRunAfterTheirTickInOrder) {
    // Four submissions complete ticks 1 to 4, so there are finished ticks that must not release an
    // operation of tick 5.
    for (int i = 0; i < 4; ++i) {
        scheduler.Finish();
    }
    ASSERT_EQ(scheduler.CurrentTick(), 5u);
    std::vector<std::string> ran;
    u64 nested_tick = 0;
    scheduler.DeferOperation([&] {
        ran.push_back("a");
        nested_tick = scheduler.CurrentTick();
        // Deferred while the callbacks of tick 5 run. The current tick is 6 by then, so this one
        // waits for tick 6.
        scheduler.DeferOperation([&] { ran.push_back("nested"); });
    });
    scheduler.DeferOperation([&] { ran.push_back("b"); });

    scheduler.PopPendingOperations();
    EXPECT_TRUE(ran.empty()) << "tick 4 completed, tick 5 was not even submitted";

    scheduler.Finish();
    scheduler.PopPendingOperations();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(nested_tick, 6u);

    // The operation deferred from inside a callback belongs to the tick current then.
    scheduler.PopPendingOperations();
    // Tick 6 is still the current one and not submitted, so the nested operation stays pending.
    EXPECT_EQ(ran.size(), 2u);
    scheduler.Finish();
    scheduler.PopPendingOperations();
    EXPECT_EQ(ran, (std::vector<std::string>{"a", "b", "nested"}));
}

std::atomic<u64> counter_queries{0};
PFN_vkGetSemaphoreCounterValue real_get_counter = nullptr;

// Counts and then passes the call on, so the scheduler still sees true counter values.
VKAPI_ATTR VkResult VKAPI_CALL CountingGetCounter(VkDevice device, VkSemaphore semaphore,
                                                  uint64_t* value) {
    counter_queries.fetch_add(1);
    return real_get_counter(device, semaphore, value);
}

TEST_F(SchedulerDeferred, PollsRefreshOnlyEvery32ndTimeUnlessBit3IsSet) {
    auto& dispatcher = VULKAN_HPP_DEFAULT_DISPATCHER;
    // Saved before the replacement, since the counting function calls through this pointer.
    real_get_counter = dispatcher.vkGetSemaphoreCounterValue;
    dispatcher.vkGetSemaphoreCounterValue = &CountingGetCounter;
    counter_queries = 0;

    bool ran = false;
    scheduler.DeferOperation([&] { ran = true; }); // the current tick: pending until submitted
    // Each poll finds the operation still pending, and the first 31 must not ask the driver.
    for (int poll = 1; poll <= 31; ++poll) {
        scheduler.PopPendingOperations();
    }
    EXPECT_EQ(counter_queries.load(), 0u) << "31 polls trust the cached counter";
    scheduler.PopPendingOperations();
    EXPECT_EQ(counter_queries.load(), 1u) << "the 32nd poll refreshes";

    runtime_disabled_optimizations.fetch_or(1ull << 3);
    for (int poll = 0; poll < 5; ++poll) {
        scheduler.PopPendingOperations();
    }
    runtime_disabled_optimizations.fetch_and(~(1ull << 3));
    // One query from the 32nd poll plus one for each of the five polls with the bit set.
    EXPECT_EQ(counter_queries.load(), 6u) << "bit 3 refreshes on every poll";

    // Put back before the first check that follows, so the rest of this test and later tests use
    // the real query.
    dispatcher.vkGetSemaphoreCounterValue = real_get_counter;
    EXPECT_FALSE(ran);
    scheduler.Finish();
    scheduler.PopPendingOperations();
    EXPECT_TRUE(ran);
}

TEST_F(SchedulerDeferred, PriorityOperationRunsOnItsThreadOnceItsTickCompletes) {
    const u64 tick = scheduler.CurrentTick();
    // The promise carries the thread name and the tick from the scheduler's thread to the test
    // without a shared variable.
    std::promise<std::pair<std::string, u64>> ran;
    auto result = ran.get_future();
    scheduler.DeferPriorityOperation([&] {
        ran.set_value({Common::GetCurrentThreadName(),
                       scheduler.GetMasterSemaphore()->KnownGpuTick()});
    });
    // A submission without any wait or further poll is enough.
    scheduler.Flush();
    // If the operation never runs, the assertion ends the test here, before get() could block
    // without limit.
    ASSERT_EQ(result.wait_for(GENEROUS), std::future_status::ready);
    const auto [thread_name, gpu_tick] = result.get();
    // The name fills the 15 characters that Linux keeps for a thread.
    EXPECT_EQ(thread_name, "Quillon:GpuSche");
    EXPECT_GE(gpu_tick, tick);
}

TEST(SchedulerTeardown, DropsOperationsOfTicksNeverSubmitted) {
    // Sets its flag when the captured object dies, which shows that a dropped operation also
    // releases its captures.
    struct Witness {
        std::atomic<bool>* destroyed;
        explicit Witness(std::atomic<bool>* flag) : destroyed{flag} {}
        // The moved-from object loses its flag, so passing the lambda along does not report
        // destruction too early. Declaring a move constructor also removes copying, so the
        // scheduler has to accept callables that can only be moved.
        Witness(Witness&& other) noexcept : destroyed{std::exchange(other.destroyed, nullptr)} {}
        ~Witness() {
            if (destroyed) {
                *destroyed = true;
            }
        }
    };
    std::atomic<bool> called{false}, priority_destroyed{false}, deferred_destroyed{false};
    {
        // Lives in its own block, so the destructor has finished before the flags are checked.
        Scheduler scheduler{SharedInstance(), true};
        scheduler.Finish();
        // Submitted work that may still be in flight at teardown is waited for.
        scheduler.Record([](vk::CommandBuffer) {});
        scheduler.Flush();
        // The current tick is never submitted.
        scheduler.DeferPriorityOperation(
            [&called, w = Witness{&priority_destroyed}] { called = true; });
        scheduler.DeferOperation([&called, w = Witness{&deferred_destroyed}] { called = true; });
        scheduler.DeferPriorityOperation([&called] { called = true; });
    }
    // The operations were not called, yet both witnesses died: they were dropped, not run or
    // leaked.
    EXPECT_FALSE(called.load());
    EXPECT_TRUE(priority_destroyed.load());
    EXPECT_TRUE(deferred_destroyed.load());
}

// ---- Recording --------------------------------------------------------------------------------

std::set<std::string> ThreadNames() {
    std::set<std::string> names;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) {
            std::ifstream comm{std::string{"/proc/self/task/"} + entry->d_name + "/comm"};
            std::string name;
            // A thread may end between the directory read and this one; an entry without a
            // readable name is skipped.
            if (std::getline(comm, name)) {
                names.insert(name);
            }
        }
        closedir(dir);
    }
    return names;
}

// True once a thread of that name runs; threads name themselves when they start.
bool ThreadAppears(const std::string& name) {
    const auto deadline = std::chrono::steady_clock::now() + GENEROUS;
    // Polls every millisecond until the deadline, because a new thread carries its own name only
    // after it has started to run.
    while (!ThreadNames().contains(name)) {
        if (std::chrono::steady_clock::now() > deadline) {
            return false;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return true;
}

TEST(SchedulerRecording, RecorderThreadOnlyWhenAskedForAndAllowed) {
    {
        Scheduler plain{SharedInstance(), false};
        EXPECT_FALSE(plain.UsesRecorder());
        EXPECT_TRUE(ThreadAppears("Quillon:GpuSche"));
        // Checked after the other thread has shown up; checked at once, a recorder that had not
        // named itself yet would be missed.
        EXPECT_FALSE(ThreadNames().contains("orvex:VkRecorde"));
    }
    Scheduler draw{SharedInstance(), true};
    EXPECT_EQ(draw.UsesRecorder(), RecorderExpected());
    if (RecorderExpected()) {
        EXPECT_TRUE(ThreadAppears("orvex:VkRecorde"));
    } else {
        EXPECT_TRUE(ThreadAppears("Quillon:GpuSche"));
        EXPECT_FALSE(ThreadNames().contains("orvex:VkRecorde"));
    }
}

class SchedulerWithRecorder : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure in SetUp skips the test body, so no test runs in a mode other than the
        // one asked for.
        ASSERT_EQ(scheduler.UsesRecorder(), RecorderExpected());
    }
    Scheduler scheduler{SharedInstance(), true};
};

// A command large enough that a few fill a chunk.
struct BulkyCommand {
    // The recorder thread may write through this pointer, so a test reads the vector only after a
    // sync or while nothing has been handed over.
    std::vector<int>* order;
    int index;
    std::array<u8, 20000> payload{};
    void operator()(vk::CommandBuffer) const {
        order->push_back(index);
    }
};

TEST_F(SchedulerWithRecorder, ChunkBoundariesAndDirectRecordingKeepRecordingOrder) {
    std::vector<int> order;
    for (int i = 0; i < 7; ++i) {
        scheduler.Record(BulkyCommand{&order, i});
    }
    // Direct use of the command buffer follows every command recorded before it...
    scheduler.CommandBuffer();
    // CommandBuffer has drained the chunks, so the vector can be read here without a separate
    // sync.
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4, 5, 6}));
    order.push_back(-1);
    // ...and in direct mode a recorded command runs at once.
    scheduler.Record(BulkyCommand{&order, 7});
    EXPECT_EQ(order.back(), 7);

    // Even an unforced kick ends direct mode, and the following commands go into chunks again.
    scheduler.KickRecording(false);
    EXPECT_FALSE(scheduler.IsDirectMode());
    for (int i = 8; i < 30; ++i) {
        scheduler.Record(BulkyCommand{&order, i});
    }
    if (scheduler.UsesRecorder()) {
        // The nine entries are commands 0 to 6, the direct marker and command 7; the 22 recorded
        // since then have not run.
        EXPECT_EQ(order.size(), 9u) << "filled chunks wait for a kick";
    }
    scheduler.SyncRecording();
    std::vector<int> expected{0, 1, 2, 3, 4, 5, 6, -1};
    for (int i = 7; i < 30; ++i) {
        expected.push_back(i);
    }
    EXPECT_EQ(order, expected);
    scheduler.Finish();
}

TEST_F(SchedulerWithRecorder, KickHandsOverFromThe32KiBThresholdOrWhenForced) {
    if (!scheduler.UsesRecorder()) {
        // Without the recorder every command runs at once and kicks have nothing to hand over.
        bool ran = false;
        scheduler.Record([&](vk::CommandBuffer) { ran = true; });
        EXPECT_TRUE(ran);
        scheduler.KickRecording(true);
        EXPECT_EQ(scheduler.RecordedBytes(), 0u);
        return;
    }
    struct Case {
        u64 bytes;
        bool with_command;
        bool force;
        bool handed_over;
    };
    // The threshold is inclusive: 32767 bytes stay and 32768 are handed over. Without a command
    // neither force nor 40000 bytes of data cause a handover.
    const Case cases[] = {
        {32767, true, false, false},
        {32768, true, false, true},
        {64, true, true, true},
        {64, false, true, false}, // only inline data: nothing to replay
        {40000, false, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.bytes << " bytes, command " << c.with_command
                                          << ", force " << c.force);
        // A new scheduler for each case starts with an empty chunk, so the byte counts are exact.
        Scheduler fresh{SharedInstance(), true};
        std::atomic<bool> ran{false};
        if (c.with_command) {
            fresh.Record([&ran](vk::CommandBuffer) { ran = true; });
        }
        // The recorded command already takes up some bytes, so only the rest is reserved and
        // allocated, to land exactly on the wanted total.
        fresh.ReserveRecordData(c.bytes - fresh.RecordedBytes());
        ASSERT_NE(fresh.AllocateRecordData(c.bytes - fresh.RecordedBytes()), nullptr);
        ASSERT_EQ(fresh.RecordedBytes(), c.bytes);

        fresh.KickRecording(c.force);
        // A handed-over chunk is replaced by an empty one, which brings the count back to 0.
        EXPECT_EQ(fresh.RecordedBytes(), c.handed_over ? 0u : c.bytes);
        if (c.handed_over) {
            const auto deadline = std::chrono::steady_clock::now() + GENEROUS;
            // Waits without calling SyncRecording, which would run the command in any case and
            // prove nothing about the kick.
            while (!ran && std::chrono::steady_clock::now() < deadline) {
                std::this_thread::yield();
            }
            EXPECT_TRUE(ran) << "the recorder replays a handed-over chunk without a sync";
        } else {
            EXPECT_FALSE(ran);
        }
        // Runs what is still held back. It also makes sure that the recorder is done with ran,
        // which is destroyed before the scheduler at the end of the iteration.
        fresh.SyncRecording();
        EXPECT_EQ(ran.load(), c.with_command);
    }
}

TEST_F(SchedulerWithRecorder, DirectModeIsCountedOncePerSwitch) {
    // The counter is shared by all schedulers, so only the difference is compared.
    const u64 before = Scheduler::direct_recordings.load();
    const vk::CommandBuffer first = scheduler.CommandBuffer();
    const vk::CommandBuffer second = scheduler.CommandBuffer();
    EXPECT_EQ(first, second);
    // The second CommandBuffer call finds direct mode already on and adds nothing; without the
    // recorder there is no switch at all.
    const u64 switches = scheduler.UsesRecorder() ? 1 : 0;
    EXPECT_EQ(Scheduler::direct_recordings.load() - before, switches);
    EXPECT_EQ(scheduler.IsDirectMode(), scheduler.UsesRecorder());
    scheduler.KickRecording(false);
    EXPECT_FALSE(scheduler.IsDirectMode());
    scheduler.SyncRecording(); // nothing to wait for
}

TEST_F(SchedulerWithRecorder, Bit4DrainsTheChunksAndRecordsDirectly) {
    std::vector<int> order;
    for (int i = 0; i < 3; ++i) {
        scheduler.Record([&order, i](vk::CommandBuffer) { order.push_back(i); });
    }
    runtime_disabled_optimizations.fetch_or(1ull << 4);
    // With the bit set, Record first drains commands 0 to 2 and then runs this one at once, so the
    // order can be checked without a sync.
    scheduler.Record([&order](vk::CommandBuffer) { order.push_back(3); });
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3}));
    EXPECT_EQ(scheduler.IsDirectMode(), scheduler.UsesRecorder());
    scheduler.ReserveRecordData(0x10000); // does nothing while chunks are off
    runtime_disabled_optimizations.fetch_and(~(1ull << 4));
    // The kick ends direct mode once the bit is clear, so command 4 takes the usual path again.
    scheduler.KickRecording(true);
    EXPECT_FALSE(scheduler.IsDirectMode());
    scheduler.Record([&order](vk::CommandBuffer) { order.push_back(4); });
    scheduler.SyncRecording();
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(SchedulerWithRecorder, FinishWaitsForEverythingSubmitted) {
    constexpr u32 WORDS = 1024;
    HostBuffer buffer{SharedInstance(), WORDS * 4};
    // Starts from zero, so a write that never reached the GPU shows up as a wrong word.
    std::fill_n(buffer.Words(), WORDS, 0u);
    const vk::Buffer handle = buffer.Handle();

    // Word 0 is overwritten in recording order, with barriers between the writes, across chunk
    // boundaries; the other words are filled once each, some through inline record data.
    constexpr u32 WRITES = 40;
    for (u32 i = 1; i <= WRITES; ++i) {
        // The padding makes the 40 commands carry 480000 bytes, enough to spread them over several
        // chunks.
        scheduler.Record([handle, i, pad = std::array<u8, 12000>{}](vk::CommandBuffer cmdbuf) {
            cmdbuf.fillBuffer(handle, 0, 4, i);
            // Without a barrier the GPU could carry out the fills of word 0 in another order, and
            // the final value would not be certain.
            Scheduler::RecordFullBarrier(cmdbuf);
            cmdbuf.fillBuffer(handle, 4 * i, 4, 1000 + i);
        });
        if (i % 8 == 0) {
            std::array<u32, 16> values;
            std::iota(values.begin(), values.end(), i * 100);
            scheduler.ReserveRecordData(sizeof(values));
            // Gives null when commands are recorded directly, as there is no chunk to hold the
            // data.
            void* data = scheduler.AllocateRecordData(sizeof(values));
            const u32* inline_values = values.data();
            if (data) {
                std::memcpy(data, values.data(), sizeof(values));
                // Points into the record data, because the local array is gone after this
                // iteration while the command may run later.
                inline_values = static_cast<const u32*>(data);
            } else {
                EXPECT_FALSE(scheduler.UsesRecorder() && !scheduler.IsDirectMode());
            }
            std::array<u32, 16> copy = values; // used only when recorded directly
            scheduler.Record([handle, i, inline_values, copy, direct = data == nullptr](
                                 vk::CommandBuffer cmdbuf) {
                // The byte offset equals word 256 + 16 * i: i = 8 starts at word 384 and i = 40
                // ends at word 911, clear of the filled words 1 to 40 and inside the 1024.
                // updateBuffer copies its source while recording, so the pointer has to be valid
                // only until then.
                cmdbuf.updateBuffer(handle, 256 * 4 + i * 64, sizeof(copy),
                                    direct ? copy.data() : inline_values);
            });
            scheduler.KickRecording(false);
        }
    }
    scheduler.Finish();
    // The last of the 40 ordered writes has to win.
    EXPECT_EQ(buffer.Words()[0], WRITES);
    for (u32 i = 1; i <= WRITES; ++i) {
        EXPECT_EQ(buffer.Words()[i], 1000 + i) << "word " << i;
    }
    for (u32 i = 8; i <= WRITES; i += 8) {
        for (u32 j = 0; j < 16; ++j) {
            // For i = 8 and j = 3, word 387 must hold 803.
            EXPECT_EQ(buffer.Words()[256 + i * 16 + j], i * 100 + j);
        }
    }
}

} // namespace
