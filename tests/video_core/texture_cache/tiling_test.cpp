// Tiling and detiling on the software driver with synchronisation validation on: large dispatches,
// images round-tripping through uploads and downloads, copied levels, linear surfaces, pipelines
// per key and the embedded modules.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/shader_recompiler/backend/spirv/module/spirv_tools.h"
#include "tests/video_core/texture_cache/tiling_fixture.h"

namespace {

using namespace TilingSupport;
using AmdGpu::TileMode;
using VideoCore::Buffer;
using VideoCore::ImageInfo;

class TilingTest : public TilingFixture {};

// More groups than the device takes in one dimension (65535 on this driver) continue in y.
TEST_F(TilingTest, SurfacesBeyondOneDispatchRowAreDetiledWhole) {
    const ImageInfo info = Surface(TileMode::Display2DThin, 32, 1, 2048, 2048, 1);
    ASSERT_GT(VideoCore::TileManager::NumGroups(info.guest_size / 4),
              instance->GetLimits().maxComputeWorkGroupCount[0]);
    const std::vector<u8> tiled = RandomBytes(info.guest_size, 7);
    std::vector<u8> expected(info.guest_size);
    VideoCore::DetileImageCpu(info, tiled, expected);
    EXPECT_TRUE(SameBytes(DetileOnGpu(info, tiled), expected));
}

// Guest bytes detiled, uploaded into a host image, downloaded and tiled again come back whole.
// The surfaces have no padding, which an image does not hold.
TEST_F(TilingTest, ImagesRoundTripThroughUploadAndTileImage) {
    struct Case {
        TileMode mode;
        u32 bits;
        u32 levels;
    };
    const Case cases[] = {
        {TileMode::Display2DThin, 32, 3}, {TileMode::Thin2DThin, 8, 4},
        {TileMode::Thin1DThin, 64, 3},    {TileMode::Depth2DThin64, 16, 2},
        {TileMode::Thick2DThick, 32, 2},  {TileMode::Display2DThin, 128, 2},
    };
    u32 seed = 100;
    for (const Case& c : cases) {
        const ImageInfo info = Surface(c.mode, c.bits, 1, 256, 256, c.levels, 8);
        SCOPED_TRACE(Name(info));
        const std::vector<u8> tiled = RandomBytes(info.guest_size, seed++);
        Buffer* source = MakeBuffer(tiled);
        VideoCore::Image* image = MakeImage(info);
        const auto [linear, offset] = tile_manager->DetileImage(source, 0, info);
        std::vector<vk::BufferImageCopy> uploads = LevelCopies(info, c.levels);
        for (vk::BufferImageCopy& copy : uploads) {
            copy.bufferOffset += offset;
        }
        runtime->UploadImage(image, linear, uploads);

        Buffer* destination = MakeBuffer(info.guest_size);
        std::vector<vk::BufferImageCopy> downloads = LevelCopies(info, c.levels);
        tile_manager->TileImage(*image, downloads, destination, 0);
        Finish();
        const std::vector<u8> back = Read(destination, 0, info.guest_size);
        EXPECT_TRUE(SameBytes(back, tiled));
    }
}

// TileImage with copies for the first level only writes that level: the other levels' bytes are
// left as they were.
TEST_F(TilingTest, TileImageWritesOnlyTheCopiedLevels) {
    const ImageInfo info = Surface(TileMode::Display2DThin, 32, 1, 256, 256, 3);
    VideoCore::Image* image = MakeImage(info);
    runtime->ClearImage(image, {0, 0, 3, info.resources.layers},
                        vk::ClearValue{vk::ClearColorValue{std::array<u32, 4>{0x01020304, 0, 0, 0}}});
    const std::vector<u8> untouched(info.guest_size, 0xEE);
    Buffer* destination = MakeBuffer(untouched);
    std::vector<vk::BufferImageCopy> first = LevelCopies(info, 1);
    tile_manager->TileImage(*image, first, destination, 0);
    Finish();
    const std::vector<u8> back = Read(destination, 0, info.guest_size);
    const u32 level1 = info.mips_layout[1].offset;
    const std::vector<u8> rest(back.begin() + level1, back.end());
    EXPECT_TRUE(SameBytes(rest, std::vector<u8>(info.guest_size - level1, 0xEE)));
    u32 word = 0;
    std::memcpy(&word, back.data(), 4);
    EXPECT_EQ(word, 0x01020304u);
}

TEST_F(TilingTest, LinearSurfacesAreNotDetiled) {
    const ImageInfo info = Surface(TileMode::DisplayLinearAligned, 32, 1, 64, 64, 1);
    Buffer* source = MakeBuffer(info.guest_size + 256);
    runtime->FlushBarriers();
    const u64 recorded = scheduler->RecordedBytes();
    const auto [buffer, offset] = tile_manager->DetileImage(source, 256, info);
    EXPECT_EQ(buffer, source);
    EXPECT_EQ(offset, 256u);
    EXPECT_EQ(scheduler->RecordedBytes(), recorded);
    EXPECT_EQ(tile_manager->PipelineCount(), 0u);
}

TEST_F(TilingTest, OnePipelinePerKeyAndDirection) {
    const ImageInfo small = Surface(TileMode::Thin1DThin, 32, 1, 64, 64, 1);
    const ImageInfo large = Surface(TileMode::Thin1DThin, 32, 1, 256, 128, 1);
    const vk::Pipeline detiler = tile_manager->GetTilingPipeline(small, false);
    EXPECT_EQ(tile_manager->GetTilingPipeline(large, false), detiler);
    EXPECT_EQ(tile_manager->PipelineCount(), 1u);
    const vk::Pipeline tiler = tile_manager->GetTilingPipeline(small, true);
    EXPECT_NE(tiler, detiler);
    EXPECT_EQ(tile_manager->PipelineCount(), 2u);
    // The guest's fragments choose the pipeline, also when the host image has one sample.
    ImageInfo fragments = small;
    fragments.num_fragments = 4;
    fragments.num_samples = 1;
    EXPECT_NE(tile_manager->GetTilingPipeline(fragments, false), detiler);
}

// One invocation per element: a 96-bit surface dispatches guest_size / 12 / 64 groups, rounded up.
TEST(TilingGroups, OneInvocationPerElement) {
    for (const u32 bits : BIT_WIDTHS) {
        const ImageInfo info = Surface(TileMode::Thin1DThin, bits, 1, 40, 24, 1);
        const VideoCore::TilingPlan plan = VideoCore::PlanTiling(info, 1);
        ASSERT_EQ(plan.size(), 1u);
        const u64 elements = info.guest_size / (bits / 8);
        EXPECT_EQ(VideoCore::TileManager::PassGroups(plan[0], bits), (elements + 63) / 64) << bits;
    }
    const ImageInfo wide = Surface(TileMode::Thin1DThin, 96, 1, 40, 24, 1);
    EXPECT_EQ(VideoCore::TileManager::PassGroups(VideoCore::PlanTiling(wide, 1)[0], 96),
              (wide.guest_size / 12 + 63) / 64);
}

TEST(TilingModules, EveryEmbeddedModulePassesValidation) {
    for (const u32 bits : BIT_WIDTHS) {
        for (const bool macro_tiled : {false, true}) {
            const std::span<const u32> code = VideoCore::TileManager::ModuleCode(bits, macro_tiled);
            ASSERT_FALSE(code.empty()) << bits << (macro_tiled ? " macro" : " micro");
            const SpirvTest::ToolResult result = SpirvTest::Validate({code.begin(), code.end()});
            EXPECT_TRUE(result.ok) << bits << (macro_tiled ? " macro: " : " micro: ") << result.output;
        }
    }
    EXPECT_TRUE(VideoCore::TileManager::ModuleCode(24, false).empty());
}

} // namespace
