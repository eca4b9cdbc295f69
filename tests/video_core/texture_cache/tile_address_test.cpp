// Tiled element addresses on the CPU: every tiled mode places each element of a surface at its
// own element-aligned offset inside the surface (all levels, slices and samples), a few addresses
// of the published layouts, and whole-surface detiling and tiling undoing each other.
#include <algorithm>
#include <array>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/video_core/texture_cache/test_surfaces.h"
#include "video_core/texture_cache/image_info.h"
#include "video_core/texture_cache/tile.h"

namespace {

using AmdGpu::TileMode;
using TilingSupport::BIT_WIDTHS;
using TilingSupport::IsThick;
using VideoCore::ImageInfo;

// Thin modes with three layers, thick modes with six slices.
ImageInfo Layered(TileMode mode, u32 bits, u32 samples, u32 width, u32 height, u32 levels) {
    return TilingSupport::Surface(mode, bits, samples, width, height, levels, 6, 3);
}

std::string Name(TileMode mode, u32 bits, u32 samples) {
    return std::string{AmdGpu::NameOf(mode)} + " " + std::to_string(bits) + "-bit " +
           std::to_string(samples) + " samples";
}

struct Case {
    TileMode mode;
    u32 bits;
    u32 samples;
};

// Every tiled mode and bit width, with 1, 2, 4 and 8 samples for the thin modes.
std::vector<Case> AllCases() {
    std::vector<Case> cases;
    for (u32 code = 0; code <= 26; ++code) {
        const TileMode mode = TileMode(code);
        if (mode == TileMode::DisplayLinearAligned) {
            continue;
        }
        for (const u32 bits : BIT_WIDTHS) {
            for (const u32 samples : {1u, 2u, 4u, 8u}) {
                if (samples == 1 || !IsThick(mode)) {
                    cases.push_back({mode, bits, samples});
                }
            }
        }
    }
    return cases;
}

// Where each unit (element, or word of a 96-bit element) of every pass lands, element by element;
// fails on the first unit that leaves the surface, is not unit-aligned or meets another. With
// `tiled_of_linear`, also notes the tiled offset of the unit at each linear offset.
::testing::AssertionResult CoversEachElementOnce(const ImageInfo& info,
                                                 std::vector<u64>* tiled_of_linear = nullptr) {
    const u32 element_bytes = VideoCore::ElementBytes(info.num_bits);
    const u32 unit_bytes = VideoCore::TiledUnitBytes(info.num_bits);
    std::vector<bool> seen(info.guest_size / unit_bytes);
    for (const VideoCore::TilingPass& pass : VideoCore::PlanTiling(info, info.resources.levels)) {
        const VideoCore::TilingParameters params =
            VideoCore::MakeTilingParameters(pass.tile_mode, info.num_bits, info.num_fragments, false);
        for (u32 level = 0; level < pass.info.num_mips; ++level) {
            const VideoCore::MipInfo& mip = pass.info.mips[level];
            const u64 plane = u64{mip.pitch} * mip.height * info.num_fragments;
            const u32 slices = static_cast<u32>(mip.size / element_bytes / plane);
            for (u32 sample = 0; sample < info.num_fragments; ++sample) {
                for (u32 slice = 0; slice < slices; ++slice) {
                    for (u32 y = 0; y < mip.height; ++y) {
                        for (u32 x = 0; x < mip.pitch; ++x) {
                            for (u32 part = 0; part < element_bytes; part += unit_bytes) {
                                const u64 offset =
                                    pass.offset + mip.offset +
                                    VideoCore::TiledElementOffset(
                                        params, info.num_bits, pass.info.bank_swizzle, mip.pitch,
                                        mip.height, x, y, slice, sample, part);
                                const u64 unit = offset / unit_bytes;
                                if (offset % unit_bytes != 0 || unit >= seen.size() || seen[unit]) {
                                    return ::testing::AssertionFailure()
                                           << "level " << pass.offset << "+" << mip.offset << " ("
                                           << x << ", " << y << ") slice " << slice << " sample "
                                           << sample << " byte " << part << " lands on byte "
                                           << offset << " of " << info.guest_size
                                           << (unit < seen.size() && seen[unit] ? " again" : "");
                                }
                                seen[unit] = true;
                                if (tiled_of_linear) {
                                    const u64 linear =
                                        pass.offset + mip.offset + part +
                                        ((u64{sample} * slices + slice) * mip.height * mip.pitch +
                                         u64{y} * mip.pitch + x) *
                                            element_bytes;
                                    (*tiled_of_linear)[linear / unit_bytes] = offset;
                                }
                            }
                        }
                    }
                }
            }
        }
    }
    for (u64 unit = 0; unit < seen.size(); ++unit) {
        if (!seen[unit]) {
            return ::testing::AssertionFailure() << "byte " << unit * unit_bytes << " is never reached";
        }
    }
    return ::testing::AssertionSuccess();
}

TEST(TiledAddress, EveryModeReachesEachElementOnce) {
    for (const Case& c : AllCases()) {
        const ImageInfo info = Layered(c.mode, c.bits, c.samples, 128, 96, 5);
        EXPECT_TRUE(CoversEachElementOnce(info)) << Name(c.mode, c.bits, c.samples);
    }
}

// Whether whole-surface detiling puts every unit where the element-by-element addresses say.
::testing::AssertionResult DetilesAsAddressed(const ImageInfo& info, std::mt19937& random) {
    const u32 unit_bytes = VideoCore::TiledUnitBytes(info.num_bits);
    std::vector<u64> tiled_of_linear(info.guest_size / unit_bytes);
    if (::testing::AssertionResult covered = CoversEachElementOnce(info, &tiled_of_linear); !covered) {
        return covered;
    }
    std::vector<u8> tiled(info.guest_size);
    for (u8& byte : tiled) {
        byte = static_cast<u8>(random());
    }
    std::vector<u8> expected(info.guest_size);
    for (u64 unit = 0; unit < tiled_of_linear.size(); ++unit) {
        std::memcpy(&expected[unit * unit_bytes], &tiled[tiled_of_linear[unit]], unit_bytes);
    }
    std::vector<u8> linear(info.guest_size);
    VideoCore::DetileImageCpu(info, tiled, linear);
    for (u64 byte = 0; byte < linear.size(); ++byte) {
        if (linear[byte] != expected[byte]) {
            return ::testing::AssertionFailure() << "linear byte " << byte << " differs";
        }
    }
    return ::testing::AssertionSuccess();
}

// Whole-surface detiling (which copies whole micro tiles where it can) puts every unit where the
// element-by-element addresses say.
TEST(TiledAddress, DetilingFollowsTheElementAddresses) {
    std::mt19937 random{141};
    for (const Case& c : AllCases()) {
        const ImageInfo info = Layered(c.mode, c.bits, c.samples, 64, 40, 4);
        EXPECT_TRUE(DetilesAsAddressed(info, random)) << Name(c.mode, c.bits, c.samples);
    }
}

// Surfaces of many macro tiles, where whole tiles take their addresses from per-row and
// per-column tables: pipe and bank bits of every tile, slice rotations and a bank swizzle.
TEST(TiledAddress, LargeSurfacesDetileAsAddressed) {
    std::mt19937 random{142};
    for (const TileMode mode : {TileMode::Display2DThin, TileMode::Depth2DThin64,
                                TileMode::Thin1DThin, TileMode::Thin3DThin,
                                TileMode::Display2DThinPrt, TileMode::Thick2DXThick}) {
        for (const u32 bits : {8u, 32u, 64u, 128u}) {
            ImageInfo info = Layered(mode, bits, 1, 512, 256, 2);
            info.bank_swizzle = 5;
            EXPECT_TRUE(DetilesAsAddressed(info, random)) << Name(mode, bits, 1);
        }
    }
}

TEST(TiledAddress, LargeMacroTiledSurfacesAndBankSwizzles) {
    for (const TileMode mode : {TileMode::Display2DThin, TileMode::Depth2DThin64,
                                TileMode::Thin3DThin, TileMode::Display2DThinPrt,
                                TileMode::Thick2DXThick}) {
        for (const u32 bits : {8u, 32u, 128u}) {
            ImageInfo info = Layered(mode, bits, 1, 512, 512, 3);
            info.bank_swizzle = 5;
            EXPECT_TRUE(CoversEachElementOnce(info)) << Name(mode, bits, 1);
        }
    }
}

// Golden addresses: the micro-tile orders and the first macro-tile steps.
TEST(TiledAddress, KnownOffsets) {
    const auto offset = [](TileMode mode, u32 bits, u32 x, u32 y, u32 slice = 0, u32 sample = 0,
                           u32 samples = 1) {
        const VideoCore::TilingParameters params =
            VideoCore::MakeTilingParameters(mode, bits, samples, false);
        return VideoCore::TiledElementOffset(params, bits, 0, 256, 256, x, y, slice, sample);
    };
    // Display order of 32-bit elements: x0 x1 y0 x2 y1 y2.
    EXPECT_EQ(offset(TileMode::Display1DThin, 32, 1, 0), 4u);
    EXPECT_EQ(offset(TileMode::Display1DThin, 32, 2, 0), 8u);
    EXPECT_EQ(offset(TileMode::Display1DThin, 32, 0, 1), 16u);
    EXPECT_EQ(offset(TileMode::Display1DThin, 32, 4, 0), 32u);
    EXPECT_EQ(offset(TileMode::Display1DThin, 32, 0, 4), 128u);
    // The next micro tile along the row, and the next row of micro tiles (pitch 256).
    EXPECT_EQ(offset(TileMode::Display1DThin, 32, 8, 0), 256u);
    EXPECT_EQ(offset(TileMode::Display1DThin, 32, 0, 8), 256u * 32);
    // Thin order: x0 y0 x1 y1 x2 y2.
    EXPECT_EQ(offset(TileMode::Thin1DThin, 8, 0, 1), 2u);
    EXPECT_EQ(offset(TileMode::Thin1DThin, 8, 2, 0), 4u);
    // Samples of a depth surface sit next to each other; other surfaces keep one plane each.
    EXPECT_EQ(offset(TileMode::Depth1DThin, 32, 0, 0, 0, 1, 4), 4u);
    EXPECT_EQ(offset(TileMode::Depth1DThin, 32, 1, 0, 0, 0, 4), 16u);
    EXPECT_EQ(offset(TileMode::Thin1DThin, 32, 0, 0, 0, 1, 4), 256u);
    // 2D thin, 32-bit, 8 pipes: the micro tile at x = 8 goes to another pipe, 256 bytes on.
    EXPECT_EQ(offset(TileMode::Display2DThin, 32, 0, 0), 0u);
    EXPECT_EQ(offset(TileMode::Display2DThin, 32, 8, 0), 256u);
    // One micro tile down: the same pipe, bank 8 (bits above the three pipe bits).
    EXPECT_EQ(offset(TileMode::Display2DThin, 32, 8, 8), 8u << 11);
}

TEST(TiledAddress, DetilingThenTilingRestoresTheSurface) {
    std::mt19937 random{47};
    for (const Case& c : AllCases()) {
        const ImageInfo info = Layered(c.mode, c.bits, c.samples, 64, 40, 4);
        std::vector<u8> tiled(info.guest_size);
        for (u8& byte : tiled) {
            byte = static_cast<u8>(random());
        }
        std::vector<u8> linear(info.guest_size);
        std::vector<u8> back(info.guest_size);
        VideoCore::DetileImageCpu(info, tiled, linear);
        VideoCore::TileImageCpu(info, linear, back);
        EXPECT_TRUE(back == tiled) << Name(c.mode, c.bits, c.samples);
    }
}

// Block-compressed surfaces are tiled as 4x4 blocks: a micro-tiled BC1 texture of 256 x 256 texels
// is 64 x 64 blocks of 64 bits.
TEST(TiledAddress, BlockCompressedLevelsCountBlocks) {
    ImageInfo info = Layered(TileMode::Thin1DThin, 64, 1, 256, 256, 2);
    info.props.is_block = true;
    info.UpdateSize();
    const VideoCore::TilingPlan plan = VideoCore::PlanTiling(info, info.resources.levels);
    ASSERT_EQ(plan.size(), 1u);
    EXPECT_EQ(plan[0].info.mips[0].pitch, 64u);
    EXPECT_EQ(plan[0].info.mips[0].height, 64u);
    EXPECT_EQ(plan[0].info.mips[1].pitch, 32u);
    EXPECT_EQ(plan[0].info.mips[1].height, 32u);
    EXPECT_EQ(plan[0].info.mips[0].size, 64u * 64 * 8 * 3);
    EXPECT_TRUE(CoversEachElementOnce(info));
}

// Spans shorter than the surface: elements past their end are left alone, never written, and those
// before it land as they do in the whole surface, in both directions, for the ways whole micro tiles
// are copied and for edge tiles that the end of the span cuts.
TEST(TiledAddress, ShortSpansAreNotOverrun) {
    std::mt19937 random{143};
    const Case cases[] = {{TileMode::Display2DThin, 32, 1},
                          {TileMode::Thin1DThin, 32, 1},
                          {TileMode::Display1DThin, 64, 1},
                          {TileMode::Thick1DThick, 32, 1},
                          {TileMode::Depth2DThin64, 32, 2}};
    for (const Case& c : cases) {
        for (const auto [width, height, levels] : {std::array{256u, 256u, 1u}, std::array{72u, 40u, 3u}}) {
            const ImageInfo info = Layered(c.mode, c.bits, c.samples, width, height, levels);
            SCOPED_TRACE(Name(c.mode, c.bits, c.samples) + " " + std::to_string(width) + "x" +
                         std::to_string(height));
            std::vector<u8> source(info.guest_size);
            for (u8& byte : source) {
                byte = static_cast<u8>(random());
            }
            const u64 cut = info.guest_size / 2 + 96; // inside a tile, between two elements
            for (const bool detile : {true, false}) {
                const auto convert = detile ? VideoCore::DetileImageCpu : VideoCore::TileImageCpu;
                std::vector<u8> whole(info.guest_size);
                convert(info, source, whole);
                std::vector<u8> part(cut + 16, 0x22);
                convert(info, source, std::span<u8>{part}.first(cut));
                EXPECT_TRUE(std::equal(part.begin(), part.begin() + cut, whole.begin()))
                    << (detile ? "detiled" : "tiled") << " bytes differ";
                EXPECT_TRUE(std::all_of(part.begin() + cut, part.end(), [](u8 b) { return b == 0x22; }))
                    << (detile ? "detiling" : "tiling") << " wrote past the span";
            }
        }
    }
}

} // namespace
