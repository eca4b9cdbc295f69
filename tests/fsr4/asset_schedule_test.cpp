// The model's vocabulary: presets, tiers, asset names, scratch sizes, the dispatch schedules, the
// jitter queries and the half-precision truncation.
#include <cmath>
#include <cstring>
#include <limits>
#include <string>

#include <gtest/gtest.h>

#include "fsr4/ffx_fsr4_assets.h"
#include "fsr4/ffx_fsr4_v07.h"

namespace {

// Width and height are bounded separately, not by pixel count: 1920x1088 already moves up to the
// 2160 tier because of its height, and 7681x1080 is refused although it has far fewer pixels than
// 7680x4320. The scratch size depends on the tier alone, so 1x1 needs as much as 1920x1080, and a
// refused size gives 0.
TEST(Fsr4AssetsTest, TiersFollowTheOutputSize) {
    struct Case {
        uint32_t width, height;
        const char* tier; // null: refused
        uint64_t scratch;
    };
    const Case cases[] = {
        {1920, 1080, "1080", 20880256}, {1, 1, "1080", 20880256},        {1921, 1080, "2160", 83232256},
        {1920, 1088, "2160", 83232256}, {3840, 2160, "2160", 83232256},  {3840, 2161, "4320", 332352256},
        {7680, 4320, "4320", 332352256}, {7681, 1080, nullptr, 0},       {1920, 4321, nullptr, 0},
        {0, 1080, nullptr, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        const char* tier = ffxFsr4V07SelectAssetTier(c.width, c.height);
        if (c.tier == nullptr) {
            EXPECT_EQ(tier, nullptr);
        } else {
            ASSERT_NE(tier, nullptr);
            EXPECT_STREQ(tier, c.tier);
        }
        EXPECT_EQ(ffxFsr4GetDot4ScratchSize(c.width, c.height), c.scratch);
    }
}

// The preset follows output divided by render. 14999 / 10000 stays just under 1.5 and is native,
// while 1920 / 1280 is exactly 1.5 and is quality. Balanced starts at 1.69, so 1689 / 1000 is
// still quality; 2.0 gives performance, and 2.99 is already ultra performance. A render size of 0
// falls back to native instead of dividing. The dynamic flag overrides the ratio: 640 to 1920 is
// ultra performance without it and DRS with it.
TEST(Fsr4AssetsTest, PresetsByNameAndRatio) {
    // Preset numbers run from 0 to 5; 6 and 7 check that a number past the end gets a printable
    // name and not null.
    const char* names[] = {"native", "quality", "balanced", "performance", "ultraperf", "drs", "unknown", "unknown"};
    for (uint32_t i = 0; i < 8; ++i) {
        EXPECT_STREQ(ffxFsr4ModelPresetName(i), names[i]);
    }
    struct Case {
        uint32_t render, output;
        bool dynamic;
        uint32_t preset;
    };
    const Case cases[] = {
        {1280, 1920, false, FFX_FSR4_PRESET_QUALITY},      {10000, 14999, false, FFX_FSR4_PRESET_NATIVE},
        {640, 1920, false, FFX_FSR4_PRESET_ULTRA_PERFORMANCE}, {960, 1920, false, FFX_FSR4_PRESET_PERFORMANCE},
        {1000, 1690, false, FFX_FSR4_PRESET_BALANCED},     {1000, 1689, false, FFX_FSR4_PRESET_QUALITY},
        {1000, 1989, false, FFX_FSR4_PRESET_BALANCED},     {1000, 2990, false, FFX_FSR4_PRESET_ULTRA_PERFORMANCE},
        {0, 1920, false, FFX_FSR4_PRESET_NATIVE},          {1920, 1920, false, FFX_FSR4_PRESET_NATIVE},
        {640, 1920, true, FFX_FSR4_PRESET_DRS},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.render) + " -> " + std::to_string(c.output));
        EXPECT_EQ(ffxFsr4SelectModelPreset(c.render, c.output, c.dynamic), c.preset);
    }
}

// The order of the names is a contract: 0 is the pre pass, 1 to 12 are the model passes, 13 is the
// post pass, 14 and 15 are the data blobs, 16 and 17 the shared shaders. Passes carry preset and
// tier, the blobs only the preset, and the shared shaders neither.
TEST(Fsr4AssetsTest, AssetSetNamesEveryFile) {
    FfxFsr4V07AssetSet set;
    // A nonzero fill makes any byte that the builder leaves alone visible to the loop over the
    // name's tail below.
    std::memset(&set, 0x7f, sizeof(set));
    ASSERT_TRUE(ffxFsr4V07BuildAssetSet(FFX_FSR4_PRESET_QUALITY, 2560, 1440, &set));
    EXPECT_EQ(set.preset, FFX_FSR4_PRESET_QUALITY);
    EXPECT_STREQ(set.tier, "2160");
    EXPECT_STREQ(set.names[0], "fsr4_model_v07_i8_quality_2160_pre.spv");
    EXPECT_STREQ(set.names[1], "fsr4_model_v07_i8_quality_2160_pass1.spv");
    EXPECT_STREQ(set.names[7], "fsr4_model_v07_i8_quality_2160_pass7.spv");
    EXPECT_STREQ(set.names[12], "fsr4_model_v07_i8_quality_2160_pass12.spv");
    EXPECT_STREQ(set.names[13], "fsr4_model_v07_i8_quality_2160_post.spv");
    EXPECT_STREQ(set.names[14], "fsr4_model_v07_i8_quality_initializers.bin");
    EXPECT_STREQ(set.names[15], "fsr4_model_v07_i8_quality_pre_weights.bin");
    EXPECT_STREQ(set.names[16], "rcas.spv");
    EXPECT_STREQ(set.names[17], "spd_auto_exposure.spv");
    // Every byte after a name is zero: the set is cleared before the names go in.
    const size_t length = std::strlen(set.names[16]);
    for (size_t i = length; i < FFX_FSR4_ASSET_NAME_SIZE; ++i) {
        EXPECT_EQ(set.names[16][i], 0) << i;
    }

    ASSERT_TRUE(ffxFsr4V07BuildAssetSet(FFX_FSR4_PRESET_DRS, 7680, 4320, &set));
    EXPECT_STREQ(set.names[3], "fsr4_model_v07_i8_drs_4320_pass3.spv");

    // Three separate refusals: a preset past the last one, an output wider than the largest tier,
    // and no set to write to.
    EXPECT_FALSE(ffxFsr4V07BuildAssetSet(6, 1920, 1080, &set));
    EXPECT_FALSE(ffxFsr4V07BuildAssetSet(FFX_FSR4_PRESET_NATIVE, 7681, 1080, &set));
    EXPECT_FALSE(ffxFsr4V07BuildAssetSet(FFX_FSR4_PRESET_NATIVE, 1920, 1080, nullptr));
}

// Group counts are the padded size divided by a pass's step, rounded up. The first pass steps 16
// by 16: 1920 / 16 = 120 and 1080 / 16 = 67.5, so 68. The second steps 128 by 2, giving 15 and
// 540. The smallest grid steps 512 by 8, giving 3.75, so 4, and 135. Rounding down would leave the
// right or bottom edge unprocessed.
TEST(Fsr4AssetsTest, Dot4ScheduleOf1080p) {
    FfxFsr4Dot4Schedule s{};
    ASSERT_TRUE(ffxFsr4BuildDot4Schedule(1920, 1080, &s));
    EXPECT_EQ(s.padded_width, 1920u);
    EXPECT_EQ(s.padded_height, 1080u);
    const uint32_t expected[15][2] = {
        {120, 68}, {15, 540}, {15, 540}, {8, 270}, {8, 270}, {8, 270}, {4, 135}, {4, 135},
        {4, 135},  {30, 17},  {8, 270},  {8, 270}, {15, 540}, {120, 68}, {120, 68},
    };
    for (uint32_t i = 0; i < 15; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(s.dispatch[i][0], expected[i][0]);
        EXPECT_EQ(s.dispatch[i][1], expected[i][1]);
        EXPECT_EQ(s.dispatch[i][2], 1u);
    }
    // Padding rounds each side up to a multiple of 8.
    ASSERT_TRUE(ffxFsr4BuildDot4Schedule(1281, 721, &s));
    EXPECT_EQ(s.padded_width, 1288u);
    EXPECT_EQ(s.padded_height, 728u);
    EXPECT_EQ(s.dispatch[0][0], 81u);
    EXPECT_EQ(s.dispatch[6][1], 91u);
    EXPECT_FALSE(ffxFsr4BuildDot4Schedule(0, 1080, &s));
    EXPECT_FALSE(ffxFsr4BuildDot4Schedule(1920, 4321, &s));
    EXPECT_FALSE(ffxFsr4BuildDot4Schedule(1920, 1080, nullptr));
}

// One group covers 64x64 pixels, rounded up: 1280x720 gives 20 by 12, 240 in total. The mip count
// is the base-2 logarithm of the longer side, rounded down, so 1280 gives 10 and 3 gives 1. It
// stops at 12: 8192 would give 13.
TEST(Fsr4AssetsTest, SpdScheduleOfTheRenderSize) {
    struct Case {
        uint32_t width, height;
        FfxFsr4SpdSchedule expected;
    };
    const Case cases[] = {
        {1280, 720, {20, 12, 1, 240, 10}}, {1920, 1080, {30, 17, 1, 510, 10}}, {1, 1, {1, 1, 1, 1, 0}},
        {2, 1, {1, 1, 1, 1, 1}},           {3, 3, {1, 1, 1, 1, 1}},            {8192, 64, {128, 1, 1, 128, 12}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        FfxFsr4SpdSchedule s{};
        ASSERT_TRUE(ffxFsr4BuildSpdSchedule(c.width, c.height, &s));
        EXPECT_EQ(s.x, c.expected.x);
        EXPECT_EQ(s.y, c.expected.y);
        EXPECT_EQ(s.z, 1u);
        EXPECT_EQ(s.total, c.expected.total);
        EXPECT_EQ(s.mips, c.expected.mips);
    }
    FfxFsr4SpdSchedule s{};
    EXPECT_FALSE(ffxFsr4BuildSpdSchedule(0, 720, &s));
    EXPECT_FALSE(ffxFsr4BuildSpdSchedule(1280, 0, &s));
    EXPECT_FALSE(ffxFsr4BuildSpdSchedule(1280, 720, nullptr));
    // A group count beyond 32 bits is refused rather than wrapped.
    EXPECT_FALSE(ffxFsr4BuildSpdSchedule(UINT32_MAX, UINT32_MAX, &s));
}

// The phase is index % count + 1, and the offsets are the Halton values of that phase in bases 2
// and 3, less 0.5. Index 1 is phase 2: 1/4 - 0.5 = -0.25 and 2/3 - 0.5 = 0.1667. Index 8 of 8
// wraps to phase 1. In C++ the remainder keeps the sign of the index, so -1 and -9 both land on
// phase 0, whose Halton value is 0, which gives -0.5 twice.
TEST(Fsr4QueryTest, JitterOffsetsFollowTheHaltonSequence) {
    struct Case {
        int32_t index, count;
        float x, y;
    };
    const Case cases[] = {
        {0, 8, 0.0f, -0.16666667f},   {1, 8, -0.25f, 0.16666669f}, {2, 8, 0.25f, -0.38888890f},
        {8, 8, 0.0f, -0.16666667f},   {-1, 8, -0.5f, -0.5f},       {-9, 8, -0.5f, -0.5f},
        {-8, 8, 0.0f, -0.16666667f},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.index) + " of " + std::to_string(c.count));
        float x = 99.0f, y = 99.0f;
        const FfxFsr4V07JitterOffsetQuery query{{FFX_FSR4_V07_QUERY_JITTER_OFFSET, nullptr}, c.index, c.count, &x, &y};
        EXPECT_EQ(ffxFsr4V07Query(nullptr, &query.header), FFX_FSR4_V07_OK);
        EXPECT_FLOAT_EQ(x, c.x);
        EXPECT_FLOAT_EQ(y, c.y);
    }
    // Records with a null output or no phases are skipped; the chain is answered whole.
    float x = 99.0f, y = 99.0f, x2 = 99.0f, y2 = 99.0f;
    // The chain is built from its tail because each record points at the next: no_y, then
    // no_phases, then last. Only the tail is valid, so its result proves that the walk went past
    // both skipped records.
    const FfxFsr4V07JitterOffsetQuery last{{FFX_FSR4_V07_QUERY_JITTER_OFFSET, nullptr}, 0, 8, &x2, &y2};
    const FfxFsr4V07JitterOffsetQuery no_phases{{FFX_FSR4_V07_QUERY_JITTER_OFFSET, &last}, 0, 0, &x, &y};
    const FfxFsr4V07JitterOffsetQuery no_y{{FFX_FSR4_V07_QUERY_JITTER_OFFSET, &no_phases}, 0, 8, &x, nullptr};
    EXPECT_EQ(ffxFsr4V07Query(nullptr, &no_y.header), FFX_FSR4_V07_OK);
    // Both skipped records share x, so 99 here means that a record with one null output doesn't
    // write the other output either.
    EXPECT_EQ(x, 99.0f);
    EXPECT_FLOAT_EQ(y2, -0.16666667f);
    EXPECT_EQ(ffxFsr4V07Query(nullptr, nullptr), FFX_FSR4_V07_PARAMETER_ERROR);
}

// The count is 8 times the squared ratio of output to render, rounded up: 3840 / 1920 gives 8 * 4
// = 32, and 1000 / 700 gives 16.33, so 17. It is capped at 256, which 7680 / 100 would far exceed,
// and a render size of 0 gives the unscaled 8.
TEST(Fsr4QueryTest, PhaseCountsGrowWithTheScaleSquared) {
    struct Case {
        uint32_t output, render;
        int32_t count;
    };
    const Case cases[] = {
        {3840, 1920, 32}, {1920, 1920, 8}, {1920, 0, 8}, {1920, 1280, 18},
        {1, 10, 1},       {7680, 100, 256}, {1000, 700, 17},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.output) + " / " + std::to_string(c.render));
        int32_t count = -1;
        const FfxFsr4V07JitterPhaseCountQuery query{{FFX_FSR4_V07_QUERY_JITTER_PHASE_COUNT, nullptr},
                                                    c.output, c.render, &count};
        EXPECT_EQ(ffxFsr4V07Query(nullptr, &query.header), FFX_FSR4_V07_OK);
        EXPECT_EQ(count, c.count);
    }
}

// 0.43527528 is 0.25 * (1 + 758.89 / 1024); cutting the fraction gives 758 and 0x36f6, where
// rounding to nearest would give 0x36f7. Values too small for a normal half become multiples of
// 2^-24, so 2^-15 is 512 units, or 0x0200, and 2^-25 drops to zero. 65519 already becomes
// infinity, although rounding to nearest would keep it at 65504.
TEST(Fsr4HalfTest, TruncatesTowardZero) {
    struct Case {
        float value;
        uint32_t half;
    };
    const Case cases[] = {
        {0.5f, 0x3800},        {1.0f, 0x3c00},          {-2.0f, 0xc000},
        {0.43527528f, 0x36f6}, {65504.0f, 0x7bff},      {65519.0f, 0x7c00},
        {1e9f, 0x7c00},        {-1e9f, 0xfc00},         {std::ldexp(1.0f, -14), 0x0400},
        {std::ldexp(1.0f, -15), 0x0200}, {std::ldexp(1.0f, -24), 0x0001}, {std::ldexp(1.0f, -25), 0x0000},
        {std::ldexp(-3.0f, -16), 0x8300}, {0.0f, 0x0000},     {-0.0f, 0x8000},
        {std::numeric_limits<float>::infinity(), 0x7c00},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(ffxFsr4HalfTruncated(c.value), c.half);
    }
    const uint32_t nan = ffxFsr4HalfTruncated(std::numeric_limits<float>::quiet_NaN());
    // A NaN needs all exponent bits set and a nonzero fraction; with a zero fraction it would have
    // turned into infinity.
    EXPECT_EQ(nan & 0x7c00u, 0x7c00u);
    EXPECT_NE(nan & 0x03ffu, 0u);
}

} // namespace
