// The frame statistics on a clock of the test's own: stall reports, the 5-second window's lines,
// the counters it resets, and the pacing figures.
#include <cstdio>
#include <cstdlib>
#include <sstream>

#include "common/orvex_stats.h"
#include "core/libraries/videoout/frame_stats.h"
#include "tests/core/libraries/videoout/videoout_test_support.h"
#include "video_core/renderer_vulkan/vk_frame_counters.h"

using namespace Libraries::VideoOut;
using namespace VideoOutTest;

namespace {

// Drives a FrameStats at times the test chooses, with a stall threshold of 40 ms and a 60 Hz
// vblank, and collects what it prints in memory instead of on stdout.
class FrameStatsTest : public testing::Test {
protected:
    FrameStatsTest() : out{open_memstream(&buffer, &size)}, stats{{40.0, 60}, out} {
        // The renderer's counters belong to the whole program, so counts left by an earlier test
        // are taken out before the first flip.
        Vulkan::TakeFrameCounters();
    }
    ~FrameStatsTest() override {
        // The stream must be closed first: until then it may still write to the buffer or
        // reallocate it. After fclose the buffer is the caller's to free.
        std::fclose(out);
        std::free(buffer);
    }

    void FlipAt(double ms) {
        const auto offset = std::chrono::duration_cast<std::chrono::nanoseconds>(
            std::chrono::duration<double, std::milli>(ms));
        // The hour keeps a flip at 0 ms away from the clock's zero time point.
        stats.OnFlip(FrameStats::Clock::time_point{} + std::chrono::hours{1} + offset);
    }
    std::vector<std::string> Lines() {
        // open_memstream brings the buffer pointer and size up to date only on a flush or close,
        // and the buffer may move as it grows. The text is never cut, so each call returns
        // everything printed since the test began.
        std::fflush(out);
        std::vector<std::string> lines;
        std::istringstream in(std::string(buffer, size));
        for (std::string line; std::getline(in, line);) {
            lines.push_back(line);
        }
        return lines;
    }
    static size_t CountStarting(const std::vector<std::string>& lines, std::string_view prefix) {
        return std::count_if(lines.begin(), lines.end(),
                             [&](const std::string& l) { return l.starts_with(prefix); });
    }

    // These two must stay declared before the stream: members are initialized in this order, and
    // their initializers would otherwise overwrite what open_memstream stored.
    char* buffer = nullptr;
    size_t size = 0;
    std::FILE* out;
    FrameStats stats;
};

TEST_F(FrameStatsTest, SteadyFlipsShowNoStallAndA100MsGapShowsOneReport) {
    double t = 0;
    for (int i = 0; i < 10; ++i, t += 16.7) {
        FlipAt(t);
    }
    EXPECT_TRUE(Lines().empty());

    // Raised between two flips, so the report of the coming gap has to show these amounts, in ms
    // for the nanosecond counters: 7'000'000 becomes 7.0 ms.
    OrvexStats::tick_wait_ns += 7'000'000;
    OrvexStats::draws += 12;
    Vulkan::g_orvex_compiles += 3;
    Vulkan::g_orvex_compile_ns += 2'500'000;
    // The loop left t one step past its last flip, at 167.0 instead of 150.3. Adding 83.3 gives
    // 250.3, exactly 100 ms after that flip.
    t += 100 - 16.7;
    FlipAt(t);
    for (int i = 0; i < 3; ++i) {
        FlipAt(t += 16.7);
    }
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 6u);
    EXPECT_TRUE(lines[0].starts_with("Stall: 100.0 ms frame; waits: readback 0.0 ms, GPU ticks 7.0 "
                                     "ms, recorder 0.0 ms, host copies 0.0 ms; 3 compiles 2.5 ms;"))
        << lines[0];
    EXPECT_EQ(lines[1], "       fault handlers: 0 read faults 0.0 ms, write faults 0.0 ms");
    EXPECT_TRUE(lines[2].starts_with("       GPU thread on CPU ")) << lines[2];
    EXPECT_TRUE(lines[3].starts_with("       12 draws, 0 dispatches, ")) << lines[3];
    EXPECT_TRUE(lines[4].starts_with("       ms in: resident ")) << lines[4];
    EXPECT_TRUE(lines[5].starts_with("       GPU thread page faults 0 (process 0), ")) << lines[5];
}

// Guest copies get a seventh line, with their rate per thread.
TEST_F(FrameStatsTest, AStallDuringGuestCopiesShowsTheirRate) {
    FlipAt(0);
    OrvexStats::t_copy += 2'000'000;
    OrvexStats::copy_bytes += 8'000'000;
    // The 60 ms gap is over the threshold of 40. 8 MB in 2 ms of copying makes the 4.00 GB/s.
    FlipAt(60);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 7u);
    EXPECT_TRUE(lines[6].starts_with("       guest copies 8.0 MB in 2.0 thread-ms,")) << lines[6];
    EXPECT_TRUE(lines[6].ends_with("(4.00 GB/s per thread)")) << lines[6];
}

TEST_F(FrameStatsTest, TheFirstFlipIsNoStallAndAWindowShowsAtMostTen) {
    // Twelve flips make eleven gaps of 100 ms, of which ten are reported.
    for (int i = 0; i < 12; ++i) {
        FlipAt(1000.0 + 100.0 * i);
    }
    EXPECT_EQ(CountStarting(Lines(), "Stall: "), 10u);
    // A new window after 5 seconds shows stalls again.
    FlipAt(6500);
    // The flip at 6500 ends the window begun at 1000. Its own gap of 4400 ms still falls under the
    // old window's limit, so only this flip adds an eleventh report.
    FlipAt(6600);
    EXPECT_EQ(CountStarting(Lines(), "Frame stats: "), 1u);
    EXPECT_EQ(CountStarting(Lines(), "Stall: "), 11u);
}

TEST_F(FrameStatsTest, AWindowOfTwoFlipsHasNoPacingLine) {
    FlipAt(0);
    FlipAt(5000);
    const auto lines = Lines();
    // Two flips in 5 seconds are 0.4 FPS.
    EXPECT_EQ(CountStarting(lines, "Frame stats: 0.4 FPS, worst frame 5000.0 ms (vblank 60 Hz); "),
              1u);
    EXPECT_EQ(CountStarting(lines, "Frame pacing: "), 0u);
}

// One window of flips 20 ms apart: the summary's figures, the counters it takes, and the pacing
// line (the first flip's interval is 0).
TEST_F(FrameStatsTest, AWindowPrintsItsSummaryAndPacingAndResetsItsCounters) {
    // The percentages below need exact totals, and the fixture does not zero these two itself.
    OrvexStats::tick_wait_ns = 0;
    OrvexStats::gpu_idle_ns = 0;
    const u64 draws = OrvexStats::draws.load();
    Vulkan::g_orvex_compiles += 4;
    Vulkan::g_orvex_compile_ns += 3'000'000;
    Vulkan::g_orvex_pending_draws += 9;
    Vulkan::g_orvex_async_ns += 1'500'000;
    // Flips at 0 to 4980 ms and the closing one at 5000 make 251 in 5 seconds, or 50.2 FPS.
    for (int i = 0; i < 250; ++i) {
        FlipAt(20.0 * i);
        OrvexStats::draws += 2;
    }
    // Added before the flip that closes the window: 500 ms of its 5000 are the 10.0% idle, 250 ms
    // the 5.0% of GPU ticks.
    OrvexStats::gpu_idle_ns += 500'000'000;
    OrvexStats::tick_wait_ns += 250'000'000;
    FlipAt(5000);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u) << (lines.empty() ? "" : lines[0]);
    EXPECT_TRUE(lines[0].starts_with("Frame stats: 50.2 FPS, worst frame 20.0 ms (vblank 60 Hz); 4 "
                                     "shader/pipeline compiles, 3.0 ms; "))
        << lines[0];
    EXPECT_NE(lines[0].find("async: capture 0.0 ms, workers 1.5 ms, "), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find(", 9 pending draws; 0 recorder syncs; "), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find(" draws/frame, idle 10.0%;"), std::string::npos) << lines[0];
    EXPECT_NE(lines[0].find("GPU ticks 5.0%;"), std::string::npos) << lines[0];
    // One interval of 0 and 250 of 20 ms have a mean of 19.92 and a deviation of 1.26.
    EXPECT_EQ(lines[1], "Frame pacing: median 20.00 ms, stddev 1.26 ms, p99 20.00 ms, 0 frames "
                        "over 1.5x median");
    EXPECT_EQ(OrvexStats::tick_wait_ns.load(), 0u);
    EXPECT_EQ(OrvexStats::gpu_idle_ns.load(), 0u);
    EXPECT_EQ(OrvexStats::draws.load(), draws + 500) << "read, not reset";
    const Vulkan::FrameCounters renderer = Vulkan::ReadFrameCounters();
    EXPECT_EQ(renderer.compiles, 0u);
    EXPECT_EQ(renderer.pending_draws, 0u);
    EXPECT_EQ(renderer.async_ns, 0u);
}

TEST(FrameStatsPacing, P99IsTheLastOfTwentyAndOfAHundred) {
    // The intervals run from n down to 1, so the figures come out right only if PacingOf orders
    // them itself.
    const auto series = [](int n) {
        std::vector<double> intervals;
        for (int i = n; i >= 1; --i) {
            intervals.push_back(i);
        }
        return intervals;
    };
    const FrameStats::Pacing twenty = FrameStats::PacingOf(series(20));
    EXPECT_EQ(twenty.p99_ms, 20.0);
    // With an even count the median is the upper of the two middle values, 11 rather than 10.5.
    EXPECT_EQ(twenty.median_ms, 11.0);
    EXPECT_EQ(twenty.over, 4u) << "17 to 20 are over 16.5";
    EXPECT_EQ(FrameStats::PacingOf(series(100)).p99_ms, 100.0);
    // The expected values fit a sorted index of n * 99 / 100 rounded down: 19 for 20 intervals, 99
    // for both 100 and 101.
    EXPECT_EQ(FrameStats::PacingOf(series(101)).p99_ms, 100.0);
    EXPECT_EQ(FrameStats::PacingOf({5, 5, 5}).stddev_ms, 0.0);
}

// An unset variable gives the default of 40 ms. Text after a leading number is ignored, and text
// without a number gives 0, not the default.
TEST(FrameStatsSettings, StallThresholdFromItsVariable) {
    EXPECT_EQ(FrameStats::StallMsFrom(nullptr), 40.0);
    EXPECT_EQ(FrameStats::StallMsFrom("12.5ms"), 12.5);
    EXPECT_EQ(FrameStats::StallMsFrom("abc"), 0.0);
    EXPECT_EQ(FrameStats::StallMsFrom(""), 0.0);
}

} // namespace
