// The renderer's counters as the frame statistics read them: read as they are, or taken and reset.
#include <gtest/gtest.h>

#include "video_core/renderer_vulkan/vk_frame_counters.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

TEST(FrameCounters, ReadLeavesAndTakeResetsEachCounter) {
    Vulkan::TakeFrameCounters();
    Vulkan::Scheduler::direct_recordings += 3;
    Vulkan::g_orvex_compiles += 2;
    Vulkan::g_orvex_guest_wait_ns += 40;

    const Vulkan::FrameCounters read = Vulkan::ReadFrameCounters();
    EXPECT_EQ(read.direct_recordings, 3u);
    EXPECT_EQ(read.compiles, 2u);
    EXPECT_EQ(read.guest_wait_ns, 40u);
    EXPECT_EQ(read.compile_ns, 0u);

    const Vulkan::FrameCounters taken = Vulkan::TakeFrameCounters();
    EXPECT_EQ(taken.direct_recordings, 3u);
    EXPECT_EQ(taken.compiles, 2u);
    EXPECT_EQ(taken.guest_wait_ns, 40u);
    EXPECT_EQ(Vulkan::Scheduler::direct_recordings.load(), 0u);
    EXPECT_EQ(Vulkan::ReadFrameCounters().compiles, 0u);
}

} // namespace
