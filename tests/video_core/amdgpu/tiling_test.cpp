/*
 * Pins down the tiling lookup tables and the two calculations built on them. The table tests
 * compare each accessor with literal rows indexed by the raw enum code. The calculation tests then
 * follow the chain from tile mode and element size to a tile split, and from there to a macrotile
 * mode index. That index selects the bank geometry checked in the macrotile table, so a wrong
 * entry early in the chain can also surface in the later results.
 */
#include <gtest/gtest.h>

#include "video_core/amdgpu/tiling.h"

namespace {

using namespace AmdGpu;
using AM = ArrayMode;
using MT = MicroTileMode;
using PC = PipeConfig;
using TM = TileMode;

// Codes 27 to 30 are gaps in the enum. The two pipe columns are the regular and alternate
// configurations; they differ in all rows but 31, which uses P2 for both. sample_split is a
// multiplier, whereas tile_split is a size in bytes.
TEST(TileModeTable, EveryEntry) {
    struct Row {
        u32 code;
        const char* name;
        AM array_mode;
        MT micro_mode;
        PC pipe, alt_pipe;
        u32 sample_split, tile_split;
    };
    const PC P12 = PC::P8_32x32_16x16, P10 = PC::P8_32x32_8x16, P16 = PC::P16_32x32_8x16;
    const Row rows[] = {
        {0, "Depth2DThin64", AM::Array2DTiledThin1, MT::Depth, P12, P16, 1, 64},
        {1, "Depth2DThin128", AM::Array2DTiledThin1, MT::Depth, P12, P16, 1, 128},
        {2, "Depth2DThin256", AM::Array2DTiledThin1, MT::Depth, P12, P16, 1, 256},
        {3, "Depth2DThin512", AM::Array2DTiledThin1, MT::Depth, P12, P16, 1, 512},
        {4, "Depth2DThin1K", AM::Array2DTiledThin1, MT::Depth, P12, P16, 1, 1024},
        {5, "Depth1DThin", AM::Array1DTiledThin1, MT::Depth, P12, P16, 1, 64},
        {6, "Depth2DThinPrt256", AM::ArrayPrt2DTiledThin1, MT::Depth, P12, P16, 1, 256},
        {7, "Depth2DThinPrt1K", AM::ArrayPrt2DTiledThin1, MT::Depth, P12, P16, 1, 1024},
        {8, "DisplayLinearAligned", AM::ArrayLinearAligned, MT::Display, P12, P16, 1, 64},
        {9, "Display1DThin", AM::Array1DTiledThin1, MT::Display, P12, P16, 1, 64},
        {10, "Display2DThin", AM::Array2DTiledThin1, MT::Display, P12, P16, 2, 64},
        {11, "DisplayThinPrt", AM::ArrayPrtTiledThin1, MT::Display, P10, P16, 2, 64},
        {12, "Display2DThinPrt", AM::ArrayPrt2DTiledThin1, MT::Display, P12, P16, 2, 64},
        {13, "Thin1DThin", AM::Array1DTiledThin1, MT::Thin, P12, P16, 1, 64},
        {14, "Thin2DThin", AM::Array2DTiledThin1, MT::Thin, P12, P16, 2, 64},
        {15, "Thin3DThin", AM::Array3DTiledThin1, MT::Thin, P10, P16, 2, 64},
        {16, "ThinThinPrt", AM::ArrayPrtTiledThin1, MT::Thin, P10, P16, 2, 64},
        {17, "Thin2DThinPrt", AM::ArrayPrt2DTiledThin1, MT::Thin, P12, P16, 2, 64},
        {18, "Thin3DThinPrt", AM::Array3DTiledThin1, MT::Thin, P12, P16, 2, 64},
        {19, "Thick1DThick", AM::Array1DTiledThick, MT::Thick, P12, P16, 1, 64},
        {20, "Thick2DThick", AM::Array2DTiledThick, MT::Thick, P12, P16, 1, 64},
        {21, "Thick3DThick", AM::Array3DTiledThick, MT::Thick, P10, P16, 1, 64},
        {22, "ThickThickPrt", AM::ArrayPrtTiledThick, MT::Thick, P10, P16, 1, 64},
        {23, "Thick2DThickPrt", AM::ArrayPrt2DTiledThick, MT::Thick, P12, P16, 1, 64},
        {24, "Thick3DThickPrt", AM::ArrayPrt3DTiledThick, MT::Thick, P10, P16, 1, 64},
        {25, "Thick2DXThick", AM::Array2DTiledXThick, MT::Thick, P12, P16, 1, 64},
        {26, "Thick3DXThick", AM::Array3DTiledXThick, MT::Thick, P10, P16, 1, 64},
        {31, "DisplayLinearGeneral", AM::ArrayLinearGeneral, MT::Display, PC::P2, PC::P2, 1, 64},
    };
    for (const Row& r : rows) {
        const TM tm = TM(r.code);
        // NameOf's result is compared with the literal by content, not by pointer.
        EXPECT_EQ(NameOf(tm), r.name);
        EXPECT_EQ(GetArrayMode(tm), r.array_mode) << r.name;
        EXPECT_EQ(GetMicroTileMode(tm), r.micro_mode) << r.name;
        EXPECT_EQ(GetPipeConfig(tm), r.pipe) << r.name;
        EXPECT_EQ(GetAltPipeConfig(tm), r.alt_pipe) << r.name;
        EXPECT_EQ(GetSampleSplit(tm), r.sample_split) << r.name;
        EXPECT_EQ(GetTileSplitHw(tm), r.tile_split) << r.name;
    }
    // An unknown code must yield an empty name, whether it falls in a gap or past the end. The
    // other accessors are not called for such codes.
    for (u32 code : {27u, 28u, 29u, 30u, 32u, 1000u}) {
        EXPECT_TRUE(NameOf(TM(code)).empty()) << code;
    }
}

// The row number is the array mode code. Thickness is the number of slices per micro tile: 1, 4 or
// 8. Partially resident modes are all macro tiled as well, but the reverse does not hold, as code
// 4 shows.
TEST(ArrayModeTable, ThicknessMacroTilingAndPrt) {
    struct Row {
        u32 thickness;
        bool macro, prt;
    } rows[16] = {
        {1, false, false}, {1, false, false}, {1, false, false}, {4, false, false},
        {1, true, false},  {1, true, true},   {1, true, true},   {4, true, false},
        {8, true, false},  {4, true, true},   {4, true, true},   {1, true, true},
        {1, true, false},  {4, true, false},  {8, true, false},  {4, true, true},
    };
    for (u32 code = 0; code < 16; ++code) {
        EXPECT_EQ(GetMicroTileThickness(AM(code)), rows[code].thickness) << code;
        EXPECT_EQ(IsMacroTiled(AM(code)), rows[code].macro) << code;
        EXPECT_EQ(IsPrt(AM(code)), rows[code].prt) << code;
    }
}

// The count follows the P number alone: the two P8 layouts differ in their tile arrangement but
// both have 8 pipes.
TEST(PipeConfig, PipeCounts) {
    EXPECT_EQ(GetPipeCount(PC::P2), 2u);
    EXPECT_EQ(GetPipeCount(PC::P8_32x32_8x16), 8u);
    EXPECT_EQ(GetPipeCount(PC::P8_32x32_16x16), 8u);
    EXPECT_EQ(GetPipeCount(PC::P16_32x32_8x16), 16u);
}

// Indices 8 to 15 are the ones used for partially resident tiling. The regular and alternate sets
// must be kept apart because they disagree in places: index 2 has 16 banks in the first and 8 in
// the second. Bank width is 1 throughout.
TEST(MacroTileModeTable, EveryIndex) {
    const u32 bank_height[16] = {4, 2, 1, 1, 1, 1, 1, 1, 8, 4, 2, 1, 1, 1, 1, 1};
    const u32 num_banks[16] = {16, 16, 16, 16, 8, 4, 2, 2, 16, 16, 16, 16, 8, 4, 2, 2};
    const u32 aspect[16] = {4, 2, 2, 2, 1, 1, 1, 1, 4, 4, 2, 2, 1, 1, 1, 1};
    const u32 alt_bank_height[16] = {4, 4, 2, 2, 1, 1, 1, 1, 4, 4, 2, 1, 1, 1, 1, 1};
    const u32 alt_num_banks[16] = {8, 8, 8, 8, 8, 8, 4, 2, 16, 8, 8, 8, 4, 4, 2, 2};
    const u32 alt_aspect[16] = {2, 2, 1, 1, 1, 1, 1, 1, 2, 2, 1, 1, 1, 1, 1, 1};
    for (u32 i = 0; i < 16; ++i) {
        const MacroTileMode m = MacroTileMode(i);
        EXPECT_EQ(GetBankWidth(m), 1u) << i;
        EXPECT_EQ(GetBankHeight(m), bank_height[i]) << i;
        EXPECT_EQ(GetNumBanks(m), num_banks[i]) << i;
        EXPECT_EQ(GetMacrotileAspect(m), aspect[i]) << i;
        EXPECT_EQ(GetAltBankHeight(m), alt_bank_height[i]) << i;
        EXPECT_EQ(GetAltNumBanks(m), alt_num_banks[i]) << i;
        EXPECT_EQ(GetAltMacrotileAspect(m), alt_aspect[i]) << i;
    }
}

// A micro tile is 8 x 8 elements, so its size is 64 x bpp / 8 x thickness bytes. Non-depth modes
// multiply that by the sample split and clamp the product to 256 to 1024. For 4-bit elements, 32 x
// 2 = 64 is therefore raised to 256. Depth modes skip this and return the table's value, which can
// be as low as 64.
TEST(TileSplit, DepthUsesHardwareSplitOthersClampSampleSplit) {
    struct Case {
        TM tm;
        u32 bpp, expected;
    } cases[] = {
        {TM::Depth2DThin1K, 32, 1024},  // hardware split whatever the element size
        {TM::Depth2DThin64, 128, 64},
        {TM::Thin2DThin, 32, 512},      // 256 bytes x sample split 2
        {TM::Thin2DThin, 8, 256},       // 64 x 2 raised to 256
        {TM::Thin2DThin, 128, 1024},    // 1024 x 2 lowered to 1024
        {TM::Thick2DThick, 32, 1024},   // 4 x 256 x 1
        {TM::Thin2DThin, 4, 256},
    };
    for (const Case& c : cases) {
        // The array and micro modes are looked up from the same tile mode, which keeps the three
        // arguments consistent.
        EXPECT_EQ(CalculateTileSplit(c.tm, GetArrayMode(c.tm), GetMicroTileMode(c.tm), c.bpp), c.expected)
            << NameOf(c.tm) << " " << c.bpp;
    }
}

// The index is the base-2 logarithm of min(tile bytes x samples, tile split) / 64, plus 8 for
// partially resident modes. Thin2DThin at 32 bits has 256-byte tiles and a split of 512, so 256 /
// 64 = 4 gives index 2. With 4-bit elements and 4 samples, 32 x 4 = 128 bytes gives 128 / 64 = 2
// and index 1. One such sample is 32 bytes, where the integer division would yield 0 and leave no
// logarithm to take, hence the fixed result.
TEST(MacrotileMode, ElementSizeSamplesAndPrt) {
    struct Case {
        TM tm;
        u32 bpp, samples, expected;
    } cases[] = {
        {TM::Thin2DThin, 32, 1, 2},         // 256 / 64 = 4
        {TM::Depth2DThin1K, 32, 4, 4},      // min(1024, 1024) / 64 = 16
        {TM::Display2DThin, 32, 1, 2},
        {TM::Thin2DThinPrt, 32, 1, 10},     // 2 + 8
        {TM::Thin2DThin, 8, 1, 0},          // 64 bytes
        {TM::Thin2DThin, 128, 1, 4},        // min(1024, 1024) / 64 = 16
        {TM::Thin2DThin, 128, 16, 4},       // clamped by the 1024-byte split
        {TM::Depth2DThin64, 32, 1, 0},      // min(256, 64) / 64 = 1
        {TM::Thick2DXThick, 16, 1, 4},      // 8 x 128 = 1024
        {TM::Depth2DThinPrt256, 32, 2, 10}, // min(512, 256) / 64 = 4, PRT
        // Tiles under 64 bytes (4-bit elements) take mode 0, or 8 when partially resident.
        {TM::Thin2DThin, 4, 1, 0},
        {TM::Display2DThinPrt, 4, 1, 8},
        {TM::Thin2DThin, 4, 2, 0},          // 64 bytes
        {TM::Thin2DThin, 4, 4, 1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<u32>(CalculateMacrotileMode(c.tm, c.bpp, c.samples)), c.expected)
            << NameOf(c.tm) << " bpp " << c.bpp << " samples " << c.samples;
    }
}

} // namespace
