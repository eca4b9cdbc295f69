/*
 * Decodes hand-packed register words for colour targets, geometry output primitives, shader stage
 * enables and depth buffers, and compares the accessors' answers with literal expectations. Bit
 * positions are spelled out here independently of the headers, so a moved or resized field makes a
 * row fail. The larger tests walk a case table and stream the failing row's inputs into the
 * message. No state is shared between the tests, so they can run in any order.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstring>

#include <fmt/format.h>

#include "video_core/amdgpu/regs_color.h"
#include "video_core/amdgpu/regs_depth.h"
#include "video_core/amdgpu/regs_vertex.h"

namespace {

using namespace AmdGpu;
using S = CompSwizzle;
using DF = DataFormat;

// The format goes into bits 2 to 6 and the swap into bits 11 and 12. The arguments are not masked:
// a format must stay below 32 and a swap below 4, or they spill into neighbouring bits.
ColorBuffer ColorTarget(DF format, u32 comp_swap) {
    ColorBuffer cb{};
    // Neighbouring info bits set, to show that only the two fields are read.
    cb.info = 0xFFFFFFFFu & ~(0x1Fu << 2) & ~(0x3u << 11);
    cb.info |= static_cast<u32>(format) << 2 | comp_swap << 11;
    return cb;
}

TEST(ColorBuffer, LayoutMatchesTheRegisterBlock) {
    EXPECT_EQ(offsetof(ColorBuffer, info), 4 * 4u);
    EXPECT_EQ(ColorBuffer::RegIndex(0), 0xA318u);
    EXPECT_EQ(ColorBuffer::RegIndex(7), 0xA318u + 7 * 15);
    std::array<u32, 15> regs{};
    regs[4] = static_cast<u32>(DF::Format8_8_8_8) << 2 | 1u << 11;
    ColorBuffer cb;
    // Copies sizeof(cb) bytes from a 60-byte array, so the struct must not grow beyond 15 words or
    // this reads past the end.
    std::memcpy(&cb, regs.data(), sizeof(cb));
    EXPECT_EQ(cb.GetDataFmt(), DF::Format8_8_8_8);
    EXPECT_EQ(cb.GetCompSwap(), 1u);
}

TEST(ColorBuffer, SwizzleTableByComponentSwapAndCount) {
    // One format per component count; only the one-channel rule (Alpha reads Red) touches a row.
    const DF formats[4] = {DF::Format8, DF::Format8_8, DF::Format10_11_11, DF::Format8_8_8_8};
    // Rows are the swap value, columns the component count minus one. Components the format lacks
    // are expected as Zero.
    const CompMapping table[4][4] = {
        {{S::Red, S::Zero, S::Zero, S::Zero}, {S::Red, S::Green, S::Zero, S::Zero},
         {S::Red, S::Green, S::Blue, S::Zero}, {S::Red, S::Green, S::Blue, S::Alpha}},
        {{S::Green, S::Zero, S::Zero, S::Zero}, {S::Red, S::Alpha, S::Zero, S::Zero},
         {S::Red, S::Green, S::Alpha, S::Zero}, {S::Blue, S::Green, S::Red, S::Alpha}},
        {{S::Blue, S::Zero, S::Zero, S::Zero}, {S::Green, S::Red, S::Zero, S::Zero},
         {S::Blue, S::Green, S::Red, S::Zero}, {S::Alpha, S::Blue, S::Green, S::Red}},
        {{S::Red, S::Zero, S::Zero, S::Zero}, {S::Alpha, S::Red, S::Zero, S::Zero},
         {S::Alpha, S::Green, S::Red, S::Zero}, {S::Alpha, S::Red, S::Green, S::Blue}},
    };
    for (u32 swap = 0; swap < 4; ++swap) {
        for (u32 n = 0; n < 4; ++n) {
            EXPECT_EQ(ColorTarget(formats[n], swap).Swizzle(), table[swap][n])
                << "swap " << swap << " components " << n + 1;
        }
    }
}

// Some formats reorder the table's result further. At swap 0 the three-component Format10_11_11
// gives Red, Green, Blue, while Format5_6_5 is expected to give Blue, Green, Red.
TEST(ColorBuffer, SwizzleAppliesTheEffectiveRule) {
    struct Case {
        DF format;
        u32 swap;
        CompMapping expected;
    } cases[] = {
        {DF::Format8_8_8_8, 1, {S::Blue, S::Green, S::Red, S::Alpha}},
        {DF::Format8_8_8_8, 3, {S::Alpha, S::Red, S::Green, S::Blue}},
        {DF::Format8, 3, {S::Red, S::Zero, S::Zero, S::Zero}},
        {DF::Format5_6_5, 0, {S::Blue, S::Green, S::Red, S::Zero}},
        {DF::Format10_10_10_2, 0, {S::Alpha, S::Blue, S::Green, S::Red}},
        {DF::Format4_4_4_4, 0, {S::Green, S::Blue, S::Alpha, S::Red}},
        // No components: no table row, the identity.
        {DF::FormatInvalid, 2, CompMapping::Identity()},
        {DF(15), 3, CompMapping::Identity()},
        {DF(27), 0, CompMapping::Identity()},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ColorTarget(c.format, c.swap).Swizzle(), c.expected)
            << fmt::format("{} swap {}", c.format, c.swap);
    }
}

// Each stream has a 6-bit type, starting at bits 0, 6, 12 and 18, and bit 27 chooses between them
// and the shared stream 0 type. The 0x3F row fills stream 3's field to show its full width.
TEST(GsOutPrimitiveType, SharedOrPerStreamTypes) {
    const u32 per_stream = 2u | 1u << 6 | 0u << 12 | 2u << 18;
    struct Case {
        u32 raw, stream;
        u32 expected;
    } cases[] = {
        {per_stream, 0, 2},           {per_stream, 3, 2}, // bit 27 clear: stream 0 for all
        {per_stream | 1u << 27, 0, 2}, {per_stream | 1u << 27, 1, 1},
        {per_stream | 1u << 27, 2, 0}, {per_stream | 1u << 27, 3, 2},
        {0x3Fu << 18 | 1u << 27, 3, 0x3F},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(static_cast<u32>(GsOutPrimitiveType{c.raw}.GetPrimitiveType(c.stream)), c.expected)
            << std::hex << c.raw << " stream " << c.stream;
    }
}

enum class TestStage : u32 { Fs = 0, Vs = 1, Gs = 2, Es = 3, Hs = 4, Ls = 5 };

// Fs and Vs are on even for a zero register. Es and Ls each have two enable bits, and either one
// is enough. 0xAD sets bits 0, 2, 3, 5 and 7, which turns on all six stages; bits 6 and up have no
// effect.
TEST(ShaderStageEnable, StagesByEnableBits) {
    struct Case {
        u32 raw;
        bool fs, vs, gs, es, hs, ls;
    } cases[] = {
        {0, true, true, false, false, false, false},
        {1u << 5, true, true, true, false, false, false},
        {1u << 4, true, true, false, true, false, false},
        {1u << 3, true, true, false, true, false, false},
        {1u << 2, true, true, false, false, true, false},
        {1u << 1, true, true, false, false, false, true},
        {1u << 0, true, true, false, false, false, true},
        {0xAD, true, true, true, true, true, true},
        {0xFFFFFFC0u, true, true, false, false, false, false},
    };
    for (const Case& c : cases) {
        const ShaderStageEnable reg{c.raw};
        EXPECT_EQ(reg.IsStageEnabled(TestStage::Fs), c.fs) << std::hex << c.raw;
        EXPECT_EQ(reg.IsStageEnabled(TestStage::Vs), c.vs) << std::hex << c.raw;
        EXPECT_EQ(reg.IsStageEnabled(TestStage::Gs), c.gs) << std::hex << c.raw;
        EXPECT_EQ(reg.IsStageEnabled(TestStage::Es), c.es) << std::hex << c.raw;
        EXPECT_EQ(reg.IsStageEnabled(TestStage::Hs), c.hs) << std::hex << c.raw;
        EXPECT_EQ(reg.IsStageEnabled(5u), c.ls) << std::hex << c.raw;
    }
}

// The size is (tile count field + 1) x 64 x bytes per element x samples, with the sample count
// held as a power of two in bits 2 and 3 of z_info. A field of 9 in the 16-bit format gives 10 x
// 64 x 2 = 1280. The largest case is 2^33 bytes, so the product needs 64 bits.
TEST(DepthBuffer, SliceSize) {
    EXPECT_EQ(offsetof(DepthBuffer, depth_slice), 7 * 4u);
    struct Case {
        u32 z_info, depth_slice;
        u64 expected;
    } cases[] = {
        {3 | 2u << 2, 0, 64 * 4 * 4},       // float, 4 samples
        {3, 0, 256},                        // float, 1 sample
        {1, 9, 10 * 64 * 2},                // 16-bit format
        {2 | 1u << 2, 0, 64 * 2 * 2},       // other formats count 2 bytes
        {3 | 3u << 2, 0x3FFFFF, u64{0x400000} * 64 * 4 * 8}, // past 4 GiB
        {3, 0xFFC00000u, 256},              // bits above the tile count are not read
    };
    for (const Case& c : cases) {
        DepthBuffer depth{};
        depth.z_info = c.z_info;
        depth.depth_slice = c.depth_slice;
        EXPECT_EQ(depth.GetDepthSliceSize(), c.expected) << std::hex << c.z_info << " " << c.depth_slice;
    }
}

} // namespace
