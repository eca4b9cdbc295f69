// The GPU detiler against the CPU addresses, and the tiler undoing it, for every tiled mode and
// element size, with 1, 2, 4 and 8 samples for the thin modes. Four levels, so that macro-tiled
// surfaces also have levels smaller than a macro tile.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/video_core/texture_cache/tiling_fixture.h"

namespace {

using namespace TilingSupport;
using AmdGpu::TileMode;
using VideoCore::ImageInfo;

class TilingModeTest : public TilingFixture, public ::testing::WithParamInterface<u32> {};

TEST_P(TilingModeTest, GpuDetilingMatchesTheCpuAndTilingUndoesIt) {
    const TileMode mode = TileMode(GetParam());
    u32 seed = GetParam() * 100;
    for (const u32 bits : BIT_WIDTHS) {
        for (const u32 samples : {1u, 2u, 4u, 8u}) {
            if (samples > 1 && IsThick(mode)) {
                continue;
            }
            const ImageInfo info = Surface(mode, bits, samples, 72, 40, 4);
            const std::vector<u8> tiled = RandomBytes(info.guest_size, seed++);
            std::vector<u8> expected(info.guest_size);
            VideoCore::DetileImageCpu(info, tiled, expected);
            const std::vector<u8> linear = DetileOnGpu(info, tiled);
            ASSERT_TRUE(SameBytes(linear, expected)) << "detiling " << Name(info);
            ASSERT_TRUE(SameBytes(TileOnGpu(info, linear), tiled)) << "tiling " << Name(info);
        }
    }
}

// One large level per element size, so that every pipe and bank bit of the macro-tiled modes
// takes both values.
TEST_P(TilingModeTest, LargeSurfacesMatchTheCpu) {
    const TileMode mode = TileMode(GetParam());
    u32 seed = GetParam() * 100 + 50;
    for (const u32 bits : BIT_WIDTHS) {
        const ImageInfo info = Surface(mode, bits, 1, 1024, 512, 1, 8);
        const std::vector<u8> tiled = RandomBytes(info.guest_size, seed++);
        std::vector<u8> expected(info.guest_size);
        VideoCore::DetileImageCpu(info, tiled, expected);
        const std::vector<u8> linear = DetileOnGpu(info, tiled);
        ASSERT_TRUE(SameBytes(linear, expected)) << "detiling " << Name(info);
        ASSERT_TRUE(SameBytes(TileOnGpu(info, linear), tiled)) << "tiling " << Name(info);
    }
}

// Tile modes 0 to 26 except the linear one.
INSTANTIATE_TEST_SUITE_P(TiledModes, TilingModeTest,
                         ::testing::Values(0u, 1u, 2u, 3u, 4u, 5u, 6u, 7u, 9u, 10u, 11u, 12u, 13u,
                                           14u, 15u, 16u, 17u, 18u, 19u, 20u, 21u, 22u, 23u, 24u,
                                           25u, 26u),
                         [](const auto& info) {
                             return std::string{AmdGpu::NameOf(AmdGpu::TileMode(info.param))};
                         });

} // namespace
