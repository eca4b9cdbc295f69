// The texture-bind helper's hand-off on its own thread, also under ThreadSanitizer (the binding
// tests that fork to it map guest memory, which sanitizer builds refuse): a task sees what was
// written before it was posted, its own writes are seen after Join, and a helper that fell asleep
// while idle wakes for the next task.
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_bind_helper.h"

namespace {

struct Work {
    u64 input = 0;
    u64 output = 0;
    bool ran_on_helper = false;
};

void Triple(void* arg) {
    Work& work = *static_cast<Work*>(arg);
    work.output = work.input * 3;
    work.ran_on_helper = Vulkan::BindHelper::on_helper;
}

TEST(BindHelper, TasksSeeWhatWasPostedAndJoinSeesWhatTheyWrote) {
    Vulkan::BindHelper helper;
    EXPECT_FALSE(helper.Enabled());
    helper.Start();
    ASSERT_TRUE(helper.Enabled());
    Work work;
    for (u64 round = 1; round <= 4000; ++round) {
        work.input = round;
        helper.Post(&Triple, &work);
        EXPECT_TRUE(helper.InFlight());
        helper.Join();
        EXPECT_FALSE(helper.InFlight());
        ASSERT_EQ(work.output, round * 3) << "round " << round;
        if (round % 1000 == 0) {
            // Longer than the helper spins before it blocks.
            std::this_thread::sleep_for(std::chrono::milliseconds{2});
        }
    }
    EXPECT_TRUE(work.ran_on_helper);
    EXPECT_FALSE(Vulkan::BindHelper::on_helper);
    helper.Join(); // nothing in flight
    EXPECT_GT(helper.task_cycles.load(), 0u);
}

TEST(BindHelper, AnIdleHelperAsleepEndsWithItsOwner) {
    Work work{7};
    {
        Vulkan::BindHelper helper;
        helper.Start();
        helper.Post(&Triple, &work);
        helper.Join();
        std::this_thread::sleep_for(std::chrono::milliseconds{2});
    }
    EXPECT_EQ(work.output, 21u);
}

} // namespace
