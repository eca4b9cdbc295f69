// The end of a statistics window prints the compiler pools' line of the live pipeline cache and the
// renderer's wait-site profile after its own lines; this program runs with ORVEX_PERF_DIAG=1.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "core/libraries/videoout/frame_stats.h"
#include "video_core/renderer_vulkan/vk_frame_counters.h"
#include "video_core/renderer_vulkan/vk_wait_diagnostics.h"

using Libraries::VideoOut::FrameStats;

namespace {

// What one statistics window prints when its one wait site is at `line`.
std::string OneWindow(u32 line) {
    FrameStats stats{{40.0, 60}, stdout};
    const FrameStats::Clock::time_point start{std::chrono::hours{1}};
    testing::internal::CaptureStdout();
    stats.OnFlip(start);
    Vulkan::WaitDiagnostics::Add("frame_site.cpp", line, 1'000'000, 2'000'000);
    stats.OnFlip(start + std::chrono::seconds{5});
    return testing::internal::GetCapturedStdout();
}

TEST(FrameStatsWindow, EndsWithTheWaitProfile) {
    ASSERT_TRUE(Vulkan::WaitDiagnostics::Enabled()) << "this program runs with ORVEX_PERF_DIAG=1";
    const std::string out = OneWindow(7);
    // The summary line ends with the scene's draws.
    EXPECT_THAT(out, testing::HasSubstr(" in the scene\nWait profile: frame_site.cpp:7; 1 calls, CPU "
                                        "submit 1.000 ms, semaphore wait 2.000 ms, max wait 2.000 "
                                        "ms\n"))
        << out;
}

TEST(FrameStatsWindow, TheCompilerLineOfTheLiveCacheFollowsTheSummary) {
    const int cache = 0;
    Vulkan::SetCompilerStatsReport(&cache, [] { std::printf("Compiler stats: pools\n"); });
    const std::string out = OneWindow(8);
    Vulkan::ClearCompilerStatsReport(&cache);
    EXPECT_THAT(out, testing::HasSubstr(" in the scene\nCompiler stats: pools\nWait profile: "
                                        "frame_site.cpp:8;"))
        << out;
}

} // namespace
