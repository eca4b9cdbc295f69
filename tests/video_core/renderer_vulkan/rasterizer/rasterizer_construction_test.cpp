// The rasterizer's construction and teardown: the switches read at start, what it binds itself to
// and unbinds from, thread identity, and the frame-start statistics.
#include <atomic>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "common/orvex_stats.h"
#include "host/fault.h"
#include "tests/support/fresh_process.h"
#include "tests/video_core/renderer_vulkan/rasterizer/rasterizer_fixture.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"

namespace RasterizerTest {
namespace {

using orvex::test::RunsInFreshProcess;

// Each test starts a real rasterizer over the fixture's caches and command processor, then checks
// what it is attached to, which threads it recognises and what it counts. The fixture does not
// start it in SetUp, so a test can map guest memory beforehand and must call Start before it
// touches the rasterizer. Calls that belong to the command processor's thread go through OnGpu,
// which waits, so their results can be read right after it. Tests that depend on an environment
// variable run their body in a fresh process, since the setting must be there before the start.
class RasterizerStartTest : public RasterizerFixture {};

TEST_F(RasterizerStartTest, BindsItselfAndReportsExistingMappings) {
    MapGuest(GUEST, 2 * PAGE);
    Start();
    EXPECT_EQ(liverpool->GetRasterizer(), rasterizer.get());
    EXPECT_EQ(Memory().Rasterizer(), rasterizer.get());
    EXPECT_EQ(runtime->scene_targets, &rasterizer->GetSceneTargets());
    EXPECT_TRUE(runtime->HasPreOpHook());
    EXPECT_TRUE(scheduler->HasSubmitHook());
    EXPECT_TRUE(rasterizer->IsMapped(GUEST, 2 * PAGE)) << "a mapping made before the start";
    MapGuest(GUEST + 8 * PAGE, PAGE);
    EXPECT_TRUE(rasterizer->IsMapped(GUEST + 8 * PAGE, PAGE)) << "a mapping made after it";
    EXPECT_FALSE(rasterizer->UseDrawPipe());
    EXPECT_NE(rasterizer->GetDrawPreparation(), nullptr) << "workers by default";
}

TEST_F(RasterizerStartTest, TeardownUnbindsEveryHookFirst) {
    MapGuest(GUEST, PAGE);
    Start();
    // Destroying it here, ahead of the fixture's TearDown, leaves the command processor, runtime
    // and scheduler alive to be inspected.
    rasterizer.reset();
    EXPECT_EQ(liverpool->GetRasterizer(), nullptr);
    EXPECT_EQ(Memory().Rasterizer(), nullptr);
    EXPECT_EQ(runtime->scene_targets, nullptr);
    EXPECT_FALSE(runtime->HasPreOpHook());
    EXPECT_FALSE(scheduler->HasSubmitHook());
    // The runtime core's hooks stay installed: a later mapping and a submission reach nothing.
    MapGuest(GUEST + 4 * PAGE, PAGE);
    scheduler->Finish();
}

TEST_F(RasterizerStartTest, NullGpuBindsNothingButTheMemoryHooks) {
    if (!RunsInFreshProcess({{"ORVEX_NULL_GPU", "1"}})) {
        return;
    }
    MapGuest(GUEST, PAGE);
    Start();
    EXPECT_EQ(liverpool->GetRasterizer(), nullptr);
    EXPECT_EQ(Memory().Rasterizer(), rasterizer.get());
    EXPECT_TRUE(rasterizer->IsMapped(GUEST, PAGE));
    // A mapping made after the start still has to arrive, so both the initial report and the later
    // hook work without a command processor binding.
    MapGuest(GUEST + 4 * PAGE, 2 * PAGE);
    EXPECT_TRUE(rasterizer->IsMapped(GUEST + 4 * PAGE, 2 * PAGE));
}

TEST_F(RasterizerStartTest, ThreadIdentityOfThreeThreads) {
    Start();
    // These begin as false, the failing answer, so work that never ran cannot pass.
    bool on_gpu = false, gpu_side_on_gpu = false, id_on_gpu = false;
    OnGpu([&] {
        on_gpu = rasterizer->OnStageA();
        gpu_side_on_gpu = rasterizer->IsGpuSideThread();
        id_on_gpu = rasterizer->IsGpuSideThreadId(static_cast<u32>(host_thread_id()));
    });
    EXPECT_TRUE(on_gpu);
    EXPECT_TRUE(gpu_side_on_gpu);
    EXPECT_TRUE(id_on_gpu);
    EXPECT_EQ(rasterizer->GetGpuCommandProcessorThreadId(), liverpool->GpuHostThreadId());

    EXPECT_FALSE(rasterizer->OnStageA()) << "the presenter's thread";
    EXPECT_FALSE(rasterizer->IsGpuSideThread());
    EXPECT_FALSE(rasterizer->IsGpuSideThreadId(static_cast<u32>(host_thread_id())));

    // Begins as true for the opposite reason: the expected answer is false, so the thread must
    // really have stored it.
    std::atomic<bool> gpu_side_on_guest{true};
    std::thread guest([&] { gpu_side_on_guest = rasterizer->IsGpuSideThread(); });
    guest.join();
    EXPECT_FALSE(gpu_side_on_guest.load()) << "a guest thread";
}

TEST_F(RasterizerStartTest, FlushReturnsTheTickOfTheWorkItSubmitted) {
    Start();
    u64 before = 0, flushed = 0, after = 0;
    // Both tick reads and the flush share one command, so no other work on that thread can advance
    // the tick between them. If the tick is 7 before, Flush returns 7 and the current tick becomes
    // 8.
    OnGpu([&] {
        before = scheduler->CurrentTick();
        flushed = rasterizer->Flush();
        after = scheduler->CurrentTick();
    });
    EXPECT_EQ(flushed, before);
    EXPECT_EQ(after, before + 1);
    // Returns only when the flushed tick is reached, which needs its work to have been submitted.
    scheduler->Wait(flushed);
}

TEST_F(RasterizerStartTest, SubmissionEndsRunTheCachesPerSubmissionWork) {
    Start();
    const u64 gc_tick = rasterizer->GetTextureCache().GcTick();
    OnGpu([&] { rasterizer->OnSubmit(); });
    EXPECT_EQ(rasterizer->GetTextureCache().GcTick(), gc_tick + 1);
}

TEST_F(RasterizerStartTest, DrawsAreCountedAndFilteredOnTheDirectRoad) {
    Start();
    // The counters are global to the process and may already hold counts from earlier tests, so
    // only the difference is checked.
    const u64 draws = OrvexStats::draws.load();
    const u64 dispatches = OrvexStats::dispatches.load();
    // No primitive type: filtered out before any pipeline lookup.
    OnGpu([&] {
        rasterizer->Draw(false, 0, nullptr);
        rasterizer->DispatchDirect();
    });
    EXPECT_EQ(OrvexStats::draws.load(), draws + 1);
    EXPECT_EQ(OrvexStats::dispatches.load(), dispatches + 1);
}

struct SwitchCase {
    const char* value;
    bool on;
};

// Needs no fixture: both switches are asked through static functions, without a rasterizer.
class SwitchTest : public testing::TestWithParam<SwitchCase> {};

TEST_P(SwitchTest, OnlyALeadingOneSwitchesThePipeAndTheHelperOn) {
    const SwitchCase& c = GetParam();
    if (!RunsInFreshProcess({{"ORVEX_DRAW_PIPE", c.value}, {"ORVEX_TEXTURE_HELPER", c.value}})) {
        return;
    }
    EXPECT_EQ(Vulkan::Rasterizer::DrawPipeWanted(), c.on);
    EXPECT_EQ(Vulkan::Rasterizer::TextureHelperWanted(), c.on);
}

// The first character decides: "10" is on because it begins with 1, while "true" and the empty
// value are off.
INSTANTIATE_TEST_SUITE_P(Values, SwitchTest,
                         testing::Values(SwitchCase{"0", false}, SwitchCase{"true", false},
                                         SwitchCase{"", false}, SwitchCase{"1", true},
                                         SwitchCase{"10", true}));

TEST_F(RasterizerStartTest, LagLineAtFrame600ListsFramesThatFinished) {
    if (!RunsInFreshProcess({{"ORVEX_BUFFER_STATS", "1"}})) {
        return;
    }
    Start();
    const u64 frames_before = OrvexStats::gpu_frames.load();
    testing::internal::CaptureStdout();
    for (int frame = 0; frame < 600; ++frame) {
        rasterizer->NoteFrameStart();
        // Waiting after each start means the next one finds no unfinished frame, so all 600 starts
        // fall under lag 0.
        scheduler->Finish();
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(OrvexStats::gpu_frames.load(), frames_before + 600);
    EXPECT_NE(out.find("GPU lag at frame start (frames not finished: count): 0:600\n"),
              std::string::npos)
        << out;
}

TEST_F(RasterizerStartTest, LagCountsTheOldestUnfinishedFrame) {
    if (!RunsInFreshProcess({{"ORVEX_BUFFER_STATS", "1"}})) {
        return;
    }
    Start();
    testing::internal::CaptureStdout();
    // Frames 1 to 595 finish before the next one starts; from 596 on nothing is submitted, so
    // each later start finds one more unfinished frame.
    for (int frame = 1; frame <= 600; ++frame) {
        rasterizer->NoteFrameStart();
        // The limit leaves exactly four late starts. Start 596 still finds frame 595 finished and
        // counts as lag 0, giving 596 of those; starts 597, 598, 599 and 600 find 1, 2, 3 and 4
        // unfinished frames, and 596 + 4 makes the 600 of the line.
        if (frame < 596) {
            scheduler->Finish();
        }
    }
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("GPU lag at frame start (frames not finished: count): 0:596 1:1 2:1 3:1 4:1\n"),
              std::string::npos)
        << out;
}

} // namespace
} // namespace RasterizerTest
