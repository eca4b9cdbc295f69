// Object motion on the software driver: its buffers, parameter entries, ring waits, statistics and
// motion image, with the settings record switched per case.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <string>

#include "common/orvex_stats.h"
#include "runtime/core_services.h"
#include "shader_recompiler/motion_vectors.h"
#include "tests/video_core/renderer_vulkan/scheduler/scheduler_fixture.h"
#include "ui/orvex_settings.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"
#include "video_core/renderer_vulkan/vk_render_state.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"

namespace {

using Vulkan::ObjectMotion;
using Vulkan::Motion::Draw;
using Vulkan::Motion::IndexRangeCache;

// The defaults give a working object: motion counts as enabled only with an upscaler other than 0,
// so a test that passes {} gets it switched on. With title set, the buffers are made even while
// motion is off.
struct Settings {
    bool title = false;
    bool motion = true;
    int upscaler = 1;
};

// Each test gets its own scheduler on the shared instance, while the motion object is built by
// Make, because its constructor reads the settings.
class ObjectMotionTest : public ::testing::Test {
protected:
    void SetUp() override {
        instance = &SchedulerTest::SharedInstance();
        scheduler = std::make_unique<Vulkan::Scheduler>(*instance, true);
    }
    void TearDown() override {
        // The motion object was built on the scheduler and has to go first. The settings and the
        // disabled bits are global, so they are put back for the tests that follow.
        motion.reset();
        scheduler.reset();
        Apply({});
        runtime_disabled_optimizations.store(0);
    }

    static void Apply(const Settings& s) {
        OrvexSettings::Values& values = OrvexSettings::Get();
        values.is_brasmere = s.title;
        values.object_motion.store(s.motion);
        values.upscaler.store(s.upscaler);
    }

    // Builds the object under `s` and returns what it printed.
    std::string Make(const Settings& s) {
        Apply(s);
        testing::internal::CaptureStdout();
        motion = std::make_unique<ObjectMotion>(*instance, *scheduler);
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    std::string NextFrame() {
        testing::internal::CaptureStdout();
        motion->OnFrameStart();
        std::fflush(stdout);
        return testing::internal::GetCapturedStdout();
    }

    // An entry is eight 32-bit words: base, previous base, vertex count and instance count come
    // first, and word 6 holds the flag, 1 for a base alone and 2 for a previous base alone. The
    // pointer leads into the object's own memory and is valid only while that object lives.
    const u32* Entry(u32 index) const {
        return motion->Parameters() + index * 8;
    }

    Vulkan::Instance* instance = nullptr;
    std::unique_ptr<Vulkan::Scheduler> scheduler;
    std::unique_ptr<ObjectMotion> motion;
};

Draw MakeDraw(u64 shader, u32 vertex_count, u32 instance_count = 1) {
    return Draw{.vertex_shader_hash = shader,
                .vertex_binding_hash = 0x77,
                .index_count = vertex_count,
                .instance_count = instance_count,
                .vertex_count = vertex_count};
}

TEST_F(ObjectMotionTest, ConstructionLineFollowsTheSettings) {
    struct Case {
        Settings settings;
        const char* line;
        bool available;
    };
    const Case cases[] = {
        {{.motion = false}, "Object motion: off (enable in menu or ORVEX_OBJECT_MOTION=1)\n", false},
        {{.motion = true, .upscaler = 0}, "Object motion: off (enable in menu or ORVEX_OBJECT_MOTION=1)\n", false},
        {{.title = true, .motion = false}, "Object motion: reserved for live enable (4194304 vertices per frame)\n",
         true},
        {{.motion = true}, "Object motion: on (4194304 vertices per frame)\n", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Make(c.settings), c.line);
        EXPECT_EQ(motion->Available(), c.available) << c.line;
        EXPECT_EQ(motion->Enabled(), c.settings.motion && c.settings.upscaler != 0 && c.available) << c.line;
        // Make builds the new object before its assignment drops the old one. Resetting here keeps
        // two from being alive at once, which matters because destroying one sets the published
        // addresses to zero.
        motion.reset();
    }
}

// The addresses are globals outside the object, so they must return to zero with it, or later
// readers would be left with addresses of freed buffers.
TEST_F(ObjectMotionTest, AddressesArePublishedWhileTheBuffersLive) {
    Make({});
    EXPECT_NE(Shader::MotionVectors::params_address.load(), 0u);
    EXPECT_NE(Shader::MotionVectors::positions_address.load(), 0u);
    for (u32 word = 0; word < 8; ++word) {
        EXPECT_EQ(Entry(0)[word], 0u) << "entry 0 means no motion";
    }
    motion.reset();
    EXPECT_EQ(Shader::MotionVectors::params_address.load(), 0u);
    EXPECT_EQ(Shader::MotionVectors::positions_address.load(), 0u);
}

// The setting is read on every call, not just at construction. Eight frame starts would go round
// the four quarters twice if motion were on; switched off, the frame number stays at 0 and the
// refused draw does not even reach the history's draw counter.
TEST_F(ObjectMotionTest, SwitchedOffLiveNothingAdvancesOrWaits) {
    Make({.title = true, .motion = true});
    EXPECT_NE(motion->PrepareDraw(MakeDraw(1, 3)), 0u);
    OrvexSettings::Get().object_motion.store(false);
    const u64 tick = scheduler->CurrentTick();
    for (int i = 0; i < 8; ++i) {
        motion->OnFrameStart();
    }
    EXPECT_EQ(motion->Frame(), 0u);
    EXPECT_EQ(motion->GetHistory().frame, 0u);
    EXPECT_EQ(scheduler->CurrentTick(), tick) << "no submission for a ring wait";
    EXPECT_EQ(motion->PrepareDraw(MakeDraw(1, 3)), 0u);
    EXPECT_EQ(motion->GetHistory().draws, 1u);
}

// Bit 29 is tested for each draw and leaves the buffers in place, while bit 28 has no effect here.
// The refused draw takes no entry, so the next one still gets index 1.
TEST_F(ObjectMotionTest, DisabledOptimizationBitGivesNoEntries) {
    Make({});
    runtime_disabled_optimizations.store(1ull << 29);
    EXPECT_EQ(motion->PrepareDraw(MakeDraw(1, 3)), 0u);
    EXPECT_TRUE(motion->Available());
    runtime_disabled_optimizations.store(1ull << 28);
    EXPECT_EQ(motion->PrepareDraw(MakeDraw(1, 3)), 1u);
}

// Entry numbers are quarter * 8192 + position + 1, the 1 keeping entry 0 free. Frame 1 therefore
// hands out 8193 to 16384. The draws use 8192 position slots of 4194304, so the draw that is
// refused next runs out of entries, not of slots.
TEST_F(ObjectMotionTest, EntriesFillTheFramesQuarterUpTo8192Draws) {
    Make({});
    motion->OnFrameStart(); // quarter 1
    for (u32 i = 0; i < 8192; ++i) {
        ASSERT_EQ(motion->PrepareDraw(MakeDraw(i, 1)), 8192 + i + 1) << i;
    }
    EXPECT_EQ(motion->PrepareDraw(MakeDraw(9000, 1)), 0u);
    const u32* first = Entry(8193);
    EXPECT_EQ(first[0], 4'194'304u + 1) << "odd frames use the second half";
    EXPECT_EQ(first[2], 1u);
    EXPECT_EQ(first[3], 1u) << "base only";
    EXPECT_EQ(first[6], 1u);
}

// The moving draw has base 1 in frame 0. In frame 1 another draw takes all position slots, so it
// gets no base of its own, yet it still earns an entry because its previous base is known.
TEST_F(ObjectMotionTest, PreviousOnlyPlacementWritesFlagTwo) {
    Make({});
    const Draw moving = MakeDraw(1, 10, 2);
    const u32 placed = motion->PrepareDraw(moving);
    const u32 base = Entry(placed)[0];
    motion->OnFrameStart();
    ASSERT_NE(motion->PrepareDraw(MakeDraw(2, 4'194'304)), 0u); // fills the frame
    const u32 index = motion->PrepareDraw(moving);
    ASSERT_NE(index, 0u);
    const u32* entry = Entry(index);
    EXPECT_EQ(entry[0], 0u);
    EXPECT_EQ(entry[1], base);
    EXPECT_EQ(entry[2], 10u);
    EXPECT_EQ(entry[3], 2u);
    EXPECT_EQ(entry[6], 2u);
    EXPECT_EQ(entry[7], 0u);
}

// Entries of a quarter may still be read by work recorded four frames earlier, so reusing it must
// wait for that work. The tick is still open at that point, and a growing CurrentTick reveals that
// it was submitted.
TEST_F(ObjectMotionTest, QuarterReuseWaitsForTheTickOfFourFramesBefore) {
    Make({});
    ASSERT_NE(motion->PrepareDraw(MakeDraw(1, 3)), 0u);
    const u64 tick = scheduler->CurrentTick();
    for (int i = 0; i < 3; ++i) {
        motion->OnFrameStart();
    }
    EXPECT_EQ(scheduler->CurrentTick(), tick) << "quarters 1 to 3 were free";
    motion->OnFrameStart(); // frame 4: quarter 0 again
    EXPECT_GT(scheduler->CurrentTick(), tick) << "the open tick was submitted to be waited for";
    EXPECT_TRUE(scheduler->IsFree(tick));
    const u64 after = scheduler->CurrentTick();
    // Frames 5 to 8 visit every quarter once more. No draws were made since the wait, so nothing
    // new needs to be submitted.
    for (int i = 0; i < 4; ++i) {
        motion->OnFrameStart();
    }
    EXPECT_EQ(scheduler->CurrentTick(), after) << "a quarter is waited for once";
}

// Frame 0 prints a line of its own, then the windows cover frames 1 to 600 and 601 to 1200. Frame
// 600 draws 40 vertices instead of 7, so it does not match frame 599, and frame 601 does not match
// frame 600. That puts one unmatched draw in each window and makes 40 and then 7 the last frame's
// vertex count.
TEST_F(ObjectMotionTest, StatisticsEvery600FramesReportTheFrameJustEnded) {
    Make({});
    std::string printed;
    for (u64 frame = 0; frame <= 1200; ++frame) {
        motion->PrepareDraw(MakeDraw(1, frame == 600 ? 40 : 7));
        const std::string line = NextFrame();
        if (OrvexStats::enabled && frame % 600 == 0) {
            EXPECT_NE(line, "") << "frame " << frame;
            printed += line;
        } else {
            EXPECT_EQ(line, "") << "frame " << frame;
        }
    }
    if (!OrvexStats::enabled) {
        return;
    }
    EXPECT_NE(printed.find("Object motion: 600 draws, 600 stored, 599 with history, 1 unmatched, 0 capacity "
                           "skips, 0 invalid, 0 still (600 frames); last frame 40/4194304 vertices; index "
                           "ranges 0 reused, 0 scanned (0 found changed), 0 cached\n"),
              std::string::npos)
        << printed;
    EXPECT_NE(printed.find("Object motion: 600 draws, 600 stored, 599 with history, 1 unmatched, 0 capacity "
                           "skips, 0 invalid, 0 still (600 frames); last frame 7/4194304 vertices"),
              std::string::npos)
        << printed;
}

TEST_F(ObjectMotionTest, IndexRangesAreCheckedMappedAndDroppedWhenUnused) {
    Make({});
    bool mapped = true;
    u64 checked_size = 0;
    // The check gets the size in bytes, 3 indices * 4 = 12. It captures locals by reference, so
    // they must outlive the IndexRange calls.
    motion->SetMappedCheck([&](u64, u64 size) {
        checked_size = size;
        return mapped;
    });
    std::vector<u32> indices = {4, 9, 6};
    int reads = 0;
    const auto fetch = [&] {
        ++reads;
        return IndexRangeCache::IndexData{.data = indices.data(), .index_size = 4, .count = 3, .bytes = 12};
    };
    const IndexRangeCache::Key key{.address = 0x10000, .count = 3, .index_size = 4};

    mapped = false;
    EXPECT_EQ(motion->IndexRange(key, fetch).vertex_count, 0u);
    EXPECT_EQ(reads, 0);
    EXPECT_EQ(checked_size, 12u);

    mapped = true;
    for (int i = 0; i < 5; ++i) {
        motion->OnFrameStart();
    }
    // Indices 4, 9 and 6 span vertices 4 to 9, hence a count of 6. This is the single fetch that
    // the final check on reads expects.
    const auto range = motion->IndexRange(key, fetch); // last used at frame 5
    EXPECT_EQ(range.first_vertex, 4u);
    EXPECT_EQ(range.vertex_count, 6u);
    while (motion->Frame() < 600) {
        motion->OnFrameStart();
    }
    EXPECT_EQ(motion->GetIndexRanges().entries.size(), 1u) << "595 frames unused";
    // At 1199 the range has been unused for 1194 frames and is still there, so old ranges are not
    // looked for at every frame start.
    while (motion->Frame() < 1199) {
        motion->OnFrameStart();
    }
    EXPECT_EQ(motion->GetIndexRanges().entries.size(), 1u);
    motion->OnFrameStart();
    EXPECT_EQ(motion->GetIndexRanges().entries.size(), 0u) << "dropped at 1200";
    EXPECT_EQ(reads, 1);
}

// Attach puts the motion image in the last of the eight colour slots and raises the count to 8,
// whether the pass had 3 attachments or already 8. Only the first pass of a frame clears; a clear
// in a later one would wipe the motion written before it.
TEST_F(ObjectMotionTest, FirstMotionPassClearsAndLaterOnesLoad) {
    Make({});
    Vulkan::RenderState first{};
    first.num_color_attachments = 3;
    motion->Attach(first, 64, 32);
    EXPECT_EQ(first.num_color_attachments, 8u);
    EXPECT_NE(first.colors[7].image_view, vk::ImageView{});
    EXPECT_EQ(first.colors[7].image_layout, vk::ImageLayout::eColorAttachmentOptimal);
    EXPECT_EQ(first.colors[7].clear, 1u);
    EXPECT_EQ(motion->MotionImageLayout(), vk::ImageLayout::eColorAttachmentOptimal);

    Vulkan::RenderState second{};
    second.num_color_attachments = 8;
    motion->Attach(second, 64, 32);
    EXPECT_EQ(second.colors[7].clear, 0u);
    EXPECT_EQ(second.colors[7].image_view, first.colors[7].image_view);

    // A new frame clears again.
    motion->OnFrameStart();
    Vulkan::RenderState next{};
    motion->Attach(next, 64, 32);
    EXPECT_EQ(next.colors[7].clear, 1u);
    // Finishes the recorded work before TearDown destroys the motion object whose image was
    // attached.
    scheduler->Finish();
}

TEST_F(ObjectMotionTest, ReadAtAnotherSizeKeepsTheImageAndIsNotValid) {
    Make({});
    Vulkan::RenderState state{};
    motion->Attach(state, 64, 32);
    const vk::Image image = motion->MotionImage();
    // Starts as true so that the false checked below must have been written by PrepareRead.
    bool valid = true;
    // A size other than the attached 64 x 32 still returns the existing view and moves the image
    // to the general layout. The mismatch is reported through valid alone, so a caller has to
    // check it before using the contents.
    const vk::ImageView other = motion->PrepareRead(scheduler->CommandBuffer(), 128, 32, valid);
    EXPECT_FALSE(valid);
    EXPECT_EQ(other, state.colors[7].image_view);
    EXPECT_EQ(motion->MotionImage(), image);
    EXPECT_EQ(motion->MotionImageLayout(), vk::ImageLayout::eGeneral);
    const vk::ImageView same = motion->PrepareRead(scheduler->CommandBuffer(), 64, 32, valid);
    EXPECT_TRUE(valid);
    EXPECT_EQ(same, other);

    // Even at the right size, the image holds an earlier frame's motion until something is
    // attached in this one.
    motion->OnFrameStart();
    motion->PrepareRead(scheduler->CommandBuffer(), 64, 32, valid);
    EXPECT_FALSE(valid) << "nothing attached this frame";
    scheduler->Finish();
}

} // namespace
