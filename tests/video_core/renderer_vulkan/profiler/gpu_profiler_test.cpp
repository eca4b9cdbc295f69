// The timestamp profiler on the software driver with the validation layer: its switch, the slots a
// frame's timestamps go to, collection once a frame completed, the skipped frames while the GPU is
// behind, the full slot, and the report with its period, order and columns.
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "tests/video_core/renderer_vulkan/scheduler/scheduler_fixture.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_timestamp_profiler.h"

namespace {

using Vulkan::GpuProfiler;
using Vulkan::TimestampProfiler;
using namespace std::chrono_literals;

// The two ids serve tests that need sections told apart but not named. They have no text until a
// test passes one through Mark(), since WriteTimestamp() takes the bare id.
constexpr u64 LABEL_A = 0xA;
constexpr u64 LABEL_B = 0xB;

// The profiler's clock, moved by the tests.
TimestampProfiler::Clock::time_point fake_now{};
// A plain function, so that its address can stand in for the clock function that
// TimestampProfiler::now points to. Tests move fake_now by hand, so report periods pass without
// real waiting.
TimestampProfiler::Clock::time_point FakeNow() {
    return fake_now;
}

class GpuProfilerTest : public testing::Test {
protected:
    void SetUp() override {
        instance = &SchedulerTest::SharedInstance();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance);
        // The hook is static and outlives the fixture. It is set before Make() builds a profiler
        // and put back in TearDown(), or later tests would run on a stopped clock.
        TimestampProfiler::now = &FakeNow;
    }

    void TearDown() override {
        // The profiler was built on this scheduler, so it goes first. Finish() then lets submitted
        // work end before the scheduler itself is destroyed.
        profiler.reset();
        scheduler->Finish();
        scheduler.reset();
        TimestampProfiler::now = &TimestampProfiler::Clock::now;
        // Environment variables belong to the whole process. Clearing them here also covers a test
        // that left early through an ASSERT.
        unsetenv("ORVEX_GPU_PROFILE");
        unsetenv("ORVEX_GPU_PROFILE_MS");
    }

    // The profiler of the test's scheduler; what it printed on creation is dropped.
    TimestampProfiler& Make() {
        testing::internal::CaptureStdout();
        profiler = std::make_unique<TimestampProfiler>(*instance, *scheduler);
        testing::internal::GetCapturedStdout();
        return *profiler;
    }

    // Frame starts until the profiler is back on `slot`, with the GPU done before each.
    void RotateTo(u32 slot) {
        // The body runs before the test, so asking for the current slot goes a full round:
        // RotateTo(0) from slot 0 passes 1, 2 and 3 and makes four frame starts. Without the
        // Finish() before each start the profiler could stall on a slot and the loop would not
        // end.
        do {
            scheduler->Finish();
            profiler->BeginFrame();
        } while (profiler->Slot() != slot);
    }

    Vulkan::Instance* instance = nullptr;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<TimestampProfiler> profiler;
};

TEST_F(GpuProfilerTest, ExistsOnlyWhenTheSwitchBeginsWithOne) {
    for (const char* off : {"0", "", "yes", "true"}) {
        setenv("ORVEX_GPU_PROFILE", off, 1);
        EXPECT_EQ(GpuProfiler::Init(*instance, *scheduler), nullptr) << "'" << off << "'";
    }
    unsetenv("ORVEX_GPU_PROFILE");
    EXPECT_EQ(GpuProfiler::Init(*instance, *scheduler), nullptr);
    EXPECT_EQ(GpuProfiler::instance_ptr, nullptr);

    // The first character decides, so "1x" switches the profiler on while "yes" and "true" above
    // do not.
    setenv("ORVEX_GPU_PROFILE", "1x", 1);
    testing::internal::CaptureStdout();
    std::unique_ptr<GpuProfiler> made = GpuProfiler::Init(*instance, *scheduler);
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "GPU profile: on (timestamp period 1.00 ns)\n");
    ASSERT_NE(made, nullptr);
    EXPECT_EQ(GpuProfiler::instance_ptr, made.get());
    EXPECT_EQ(made->ProfiledScheduler(), scheduler.get());
    EXPECT_EQ(GpuProfiler::Init(*instance, *scheduler), nullptr) << "one profiler at most";
    made.reset();
    EXPECT_EQ(GpuProfiler::instance_ptr, nullptr);
}

TEST_F(GpuProfilerTest, TimestampsFillTheCurrentSlotOutsideRendering) {
    TimestampProfiler& p = Make();
    EXPECT_DOUBLE_EQ(p.PeriodNs(), instance->GetLimits().timestampPeriod);
    // Two marks and one bare timestamp take three queries. LABEL_B becomes the last label but has
    // no text, which is why HasLabel() tells the two ids apart.
    p.Mark(LABEL_A, [] { return "section a"; });
    p.Mark(LABEL_A, [] { return std::string("never made: the id has its text"); });
    p.WriteTimestamp(LABEL_B);
    EXPECT_EQ(p.Count(0), 3u);
    EXPECT_EQ(p.LastLabel(), LABEL_B);
    EXPECT_TRUE(p.HasLabel(LABEL_A));
    EXPECT_FALSE(p.HasLabel(LABEL_B));

    // The frame's end-of-frame timestamp takes the fourth query, and the next frame the next slot.
    p.BeginFrame();
    EXPECT_EQ(p.Slot(), 1u);
    EXPECT_EQ(p.Count(0), 4u);
    EXPECT_EQ(p.Count(1), 0u);
}

TEST_F(GpuProfilerTest, AFrameWithoutLabelsIsNeitherMeasuredNorCounted) {
    TimestampProfiler& p = Make();
    for (int frame = 0; frame < 9; ++frame) {
        p.BeginFrame();
        // (Slot() + 3) % 4 is the slot just left, for example 0 when the profiler is now on 1.
        // Nine frames go round the four slots more than twice, so reused slots are checked too.
        EXPECT_EQ(p.Count((p.Slot() + 3) % 4), 0u) << "no end-of-frame timestamp";
    }
    EXPECT_EQ(p.Frames(), 0u);
    EXPECT_TRUE(p.GetTotals().empty());
}

TEST_F(GpuProfilerTest, AFrameIsCollectedWhenItsSlotComesRoundAfterItCompleted) {
    TimestampProfiler& p = Make();
    p.WriteTimestamp(LABEL_A);
    p.WriteTimestamp(LABEL_B);
    p.WriteTimestamp(LABEL_A);
    // One frame start closes slot 0, and although the GPU is done nothing is read yet. Collection
    // waits until RotateTo(0) has passed slots 2 and 3 and needs slot 0 again.
    RotateTo(1);
    EXPECT_EQ(p.Frames(), 0u);
    RotateTo(0);
    EXPECT_EQ(p.Frames(), 1u);
    ASSERT_EQ(p.GetTotals().size(), 2u);
    EXPECT_EQ(p.GetTotals().at(LABEL_A).count, 2u) << "one count per occurrence";
    EXPECT_EQ(p.GetTotals().at(LABEL_B).count, 1u);
    EXPECT_GE(p.GetTotals().at(LABEL_A).ms, 0.0);
    EXPECT_EQ(p.Count(0), 0u) << "the collected slot starts over";
}

TEST_F(GpuProfilerTest, FramesAreSkippedWhileTheFrameThreeBackIsStillOnTheGpu) {
    TimestampProfiler& p = Make();
    p.WriteTimestamp(LABEL_A);
    // Nothing is submitted: slot 0's frame cannot complete.
    for (int frame = 0; frame < 3; ++frame) {
        p.BeginFrame();
    }
    EXPECT_EQ(p.Slot(), 3u);
    EXPECT_FALSE(p.Stalled());
    // The fourth start needs slot 0, whose frame is still pending, so the profiler stays on slot 3
    // and drops timestamps instead of waiting for the GPU.
    p.BeginFrame();
    EXPECT_TRUE(p.Stalled());
    EXPECT_EQ(p.Slot(), 3u);
    p.WriteTimestamp(LABEL_B);
    EXPECT_EQ(p.Count(3), 0u) << "no timestamps while stalled";
    p.BeginFrame();
    EXPECT_TRUE(p.Stalled()) << "tested again at each frame start";
    EXPECT_EQ(p.Slot(), 3u);

    scheduler->Finish();
    p.BeginFrame();
    EXPECT_FALSE(p.Stalled());
    EXPECT_EQ(p.Slot(), 0u);
    EXPECT_EQ(p.Frames(), 1u);
    EXPECT_EQ(p.GetTotals().count(LABEL_B), 0u);
}

TEST_F(GpuProfilerTest, AFrameOf4095LabelsFillsItsSlotExactly) {
    TimestampProfiler& p = Make();
    for (u32 i = 0; i < TimestampProfiler::MAX_LABELS; ++i) {
        p.WriteTimestamp(LABEL_A);
    }
    EXPECT_EQ(p.Count(0), 4095u);
    p.WriteTimestamp(LABEL_B);
    EXPECT_EQ(p.Count(0), 4095u) << "the 4096th label is ignored";
    EXPECT_EQ(p.LastLabel(), LABEL_A);
    // The last query of a slot is kept for the end-of-frame timestamp, so a full slot goes from
    // 4095 to 4096 here. Those 4096 timestamps bound the 4095 sections counted below.
    p.BeginFrame();
    EXPECT_EQ(p.Count(0), 4096u);
    RotateTo(0);
    EXPECT_EQ(p.GetTotals().at(LABEL_A).count, 4095u);
    EXPECT_EQ(p.GetTotals().count(LABEL_B), 0u);
}

TEST_F(GpuProfilerTest, ReportsAtMostEveryFiveSecondsOnTheFramesSinceTheLast) {
    fake_now = TimestampProfiler::Clock::time_point{} + 100s;
    TimestampProfiler& p = Make();
    p.Mark(LABEL_A, [] { return "section a"; });
    testing::internal::CaptureStdout();
    // Ten seconds are more than the period, but an empty collection prints nothing. The report
    // therefore stays due and comes out as soon as slot 0's frame is collected below.
    fake_now += 10s;
    p.Print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "nothing collected yet";

    // Slot 1's frame is collected only after slot 0's, and after the report.
    RotateTo(1);
    p.WriteTimestamp(LABEL_A);
    RotateTo(2);
    testing::internal::CaptureStdout();
    RotateTo(0);
    const std::string report = testing::internal::GetCapturedStdout();
    EXPECT_EQ(report.rfind("GPU profile: ", 0), 0u) << report;
    EXPECT_NE(report.find(" ms/frame over 1 frames, 1 labels\n"), std::string::npos) << report;
    EXPECT_NE(report.find("   1.0/frame  section a\n"), std::string::npos) << report;
    EXPECT_EQ(p.Frames(), 0u);
    EXPECT_TRUE(p.GetTotals().empty());

    // Collected frames wait for the next period.
    p.WriteTimestamp(LABEL_A);
    testing::internal::CaptureStdout();
    // This round collects slot 1's frame, left over from before the report, and the one just
    // marked in slot 0. Slots 2 and 3 had no labels, so the count is two.
    RotateTo(0);
    fake_now += 4s;
    p.Print();
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(p.Frames(), 2u);
    testing::internal::CaptureStdout();
    // Four seconds were too early. This makes exactly five since the report, so the end of the
    // period counts as due.
    fake_now += 1s;
    p.Print();
    EXPECT_NE(testing::internal::GetCapturedStdout().find("over 2 frames, 1 labels\n"),
              std::string::npos);
}

// A short run asks for a shorter period; a value that is no positive count of milliseconds up to
// an hour keeps five seconds.
TEST_F(GpuProfilerTest, ThePeriodComesFromTheEnvironmentWhenItIsUsable) {
    // The pairs sit on the edges: 3600000 is taken and 3600001 is not, trailing characters spoil a
    // number, and the last value does not fit in 64 bits.
    const std::pair<const char*, TimestampProfiler::Clock::duration> cases[] = {
        {"250", 250ms}, {"3600000", 3600s}, {"0", 5s},   {"-250", 5s},
        {"250x", 5s},   {"", 5s},           {"3600001", 5s}, {"99999999999999999999", 5s},
    };
    for (const auto& [value, period] : cases) {
        setenv("ORVEX_GPU_PROFILE_MS", value, 1);
        fake_now = TimestampProfiler::Clock::time_point{} + 100s;
        TimestampProfiler& p = Make();
        p.WriteTimestamp(LABEL_A);
        RotateTo(0);
        ASSERT_EQ(p.Frames(), 1u) << value;
        testing::internal::CaptureStdout();
        // One millisecond short of the period must stay silent and the next millisecond must
        // print, which pins the period exactly and not just roughly.
        fake_now += period - 1ms;
        p.Print();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "") << "'" << value << "'";
        testing::internal::CaptureStdout();
        fake_now += 1ms;
        p.Print();
        EXPECT_NE(testing::internal::GetCapturedStdout().find(" ms/frame over 1 frames"), std::string::npos)
            << "'" << value << "'";
        // Make() builds the new profiler before its assignment drops the old one. Letting go of
        // the old one here keeps two from living at once.
        profiler.reset();
        scheduler->Finish();
    }
}

TEST(GpuProfilerReport, ListsTheThirtyLargestLabelsPerFrame) {
    TimestampProfiler::Totals totals;
    TimestampProfiler::Names names;
    for (u64 id = 1; id <= 40; ++id) {
        // Label id gets id milliseconds and one to three occurrences. For id 40 that is 40 ms and
        // 2 occurrences, which over four frames prints as 10.000 ms and 0.5 per frame.
        totals[id] = {static_cast<f64>(id), id % 3 + 1};
        if (id != 38) {
            names[id] = fmt::format("label {}", id);
        }
    }
    const std::string report = TimestampProfiler::Report(totals, names, 4);
    // 820 ms over four frames.
    std::string expected = "GPU profile: 205.00 ms/frame over 4 frames, 40 labels\n";
    // The list stops after id 11, thirty lines from the largest down, while the heading's total
    // and label count still cover all forty.
    for (u64 id = 40; id > 10; --id) {
        expected += fmt::format("  {:6.3f} ms/frame {:5.1f}/frame  {}\n", id / 4.0,
                                (id % 3 + 1) / 4.0, id == 38 ? "" : fmt::format("label {}", id));
    }
    EXPECT_EQ(report, expected);
    EXPECT_EQ(names.at(38), "") << "an id without a text gets an empty one";
    EXPECT_EQ(report.substr(report.find('\n') + 1, 33), "  10.000 ms/frame   0.5/frame  la");
}

TEST(GpuProfilerReport, SectionsRunFromEachTimestampToTheNext) {
    TimestampProfiler::Totals totals;
    const u64 labels[] = {LABEL_A, LABEL_B, LABEL_A};
    const u64 ticks[] = {1000, 1500, 4000, 10000};
    // Three labels need four ticks, the last one closing the final section. LABEL_A gets 500 +
    // 6000 ticks and LABEL_B 2500, which at 2 ns a tick are 0.013 ms and 0.005 ms.
    TimestampProfiler::AddSections(labels, ticks, 2.0, totals);
    EXPECT_DOUBLE_EQ(totals.at(LABEL_A).ms, (500 + 6000) * 2.0 / 1e6);
    EXPECT_EQ(totals.at(LABEL_A).count, 2u);
    EXPECT_DOUBLE_EQ(totals.at(LABEL_B).ms, 2500 * 2.0 / 1e6);
    EXPECT_EQ(totals.at(LABEL_B).count, 1u);
}

} // namespace
