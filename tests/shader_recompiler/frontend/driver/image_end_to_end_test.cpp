// GCN image instructions through the recompiler on the software Vulkan driver, with T#s and S#s in
// the user data as a game passes them, against texels worked out on the CPU: loads and stores of
// integer images, a load from a chosen level, and samples through point and bilinear samplers.
#include <algorithm>
#include <bit>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/gcn_encoder.h"
#include "tests/shader_recompiler/frontend/driver/lavapipe_runner.h"
#include "tests/support/spirv/gcn_runner.h"

namespace {

using namespace orvex::test::gcn;
using ShaderTest::Runner;
using ShaderTest::GcnComputeJob;
using ShaderTest::GcnComputeResult;
using ShaderTest::RunImage;
using ShaderTest::TexelType;

// The job after the dispatch; fails the test when it does not run.
GcnComputeResult Dispatch(GcnComputeJob job, const Encoder &code) {
    if (!Runner().Problem().empty()) {
        ADD_FAILURE() << "no Vulkan device: " << Runner().Problem();
        return {};
    }
    job.code = code.Words();
    GcnComputeResult result = ShaderTest::RunGcnCompute(Runner(), job);
    EXPECT_TRUE(result.ok) << result.error;
    return result;
}

u32 Bits(float value) {
    return std::bit_cast<u32>(value);
}

float FloatOf(u32 bits) {
    return std::bit_cast<float>(bits);
}

// Texel i of a level holds i * 7 + base.
std::vector<u32> Ramp(size_t count, u32 base) {
    std::vector<u32> texels(count);
    for (size_t i = 0; i < count; ++i) {
        texels[i] = static_cast<u32>(i) * 7 + base;
    }
    return texels;
}

Encoder &Start(Encoder &e) {
    return e.Sop1(Opcode::S_MOV_B32, VccHi, Lit(7));
}

// v7 = the byte offset of texel (v0, v1) in rows of `width` words.
Encoder &TexelByteOffset(Encoder &e, u32 width_log2) {
    return e.Vop2(Opcode::V_LSHLREV_B32, V(7), Int(static_cast<s32>(width_log2)), V(1))
        .Vop2(Opcode::V_ADD_I32, V(7), V(0), V(7))
        .Vop2(Opcode::V_LSHLREV_B32, V(7), Int(2), V(7));
}

// dst(x, y) = 3 * src(x, y) + 1 on an 8x8 grid; src's T# in s[0:7], dst's in s[8:15].
TEST(RecompilerImageEndToEnd, LoadAndStoreIntegerTexels) {
    for (const TexelType type : {TexelType::Uint, TexelType::Sint}) {
        SCOPED_TRACE(static_cast<int>(type));
        Encoder e;
        Start(e)
            .Mimg(Opcode::IMAGE_LOAD,
                  {.vaddr = 0, .vdata = 3, .srsrc = 0, .dmask = 0x1, .unorm = true})
            .Sopp(Opcode::S_WAITCNT)
            .Vop3(Opcode::V_MUL_LO_U32, V(3), V(3), Int(3))
            .Vop2(Opcode::V_ADD_I32, V(3), Int(1), V(3))
            .Mimg(Opcode::IMAGE_STORE,
                  {.vaddr = 0, .vdata = 3, .srsrc = 8, .dmask = 0x1, .unorm = true})
            .Sopp(Opcode::S_ENDPGM);
        const RunImage src{.width = 8, .height = 8, .type = type, .texels = Ramp(64, 5)};
        const RunImage dst{.width = 8, .height = 8, .type = type, .texels = std::vector<u32>(64)};
        const auto result = Dispatch(
            {.local = {8, 8, 1}, .images = {{.reg = 0, .image = src}, {.reg = 8, .image = dst}}},
            e);
        ASSERT_EQ(result.images.size(), 2u);
        ASSERT_EQ(result.images[1].size(), 64u);
        for (u32 i = 0; i < 64; ++i) {
            EXPECT_EQ(result.images[1][i], src.texels[i] * 3 + 1) << i;
        }
        EXPECT_EQ(result.images[0], src.texels);
    }
}

// buffer 0 [y * 4 + x] = level LOD's texel (x, y) of a 4x4 image of three levels, a coordinate past
// the level's size taken as 0; the V# in s[0:3], the T# in s[4:11].
TEST(RecompilerImageEndToEnd, LoadFromAChosenLevel) {
    const std::vector<u32> texels = Ramp(16 + 4 + 1, 100);
    const RunImage image{.width = 4, .height = 4, .texels = texels, .levels = 3};
    for (const u32 level : {0u, 1u, 2u}) {
        SCOPED_TRACE(level);
        Encoder e;
        Start(e)
            .Vop1(Opcode::V_MOV_B32, V(4), V(0))
            .Vop1(Opcode::V_MOV_B32, V(5), V(1))
            .Vop1(Opcode::V_MOV_B32, V(6), Int(static_cast<s32>(level)));
        const u32 size = 4 >> level;
        // A coordinate outside the level reads column or row 0 of it.
        if (size < 4) {
            e.Vop1(Opcode::V_MOV_B32, V(8), Int(static_cast<s32>(size)))
                .Vopc(Opcode::V_CMP_GT_U32, V(8), V(4))
                .Vop2(Opcode::V_CNDMASK_B32, V(4), Int(0), V(4))
                .Vopc(Opcode::V_CMP_GT_U32, V(8), V(5))
                .Vop2(Opcode::V_CNDMASK_B32, V(5), Int(0), V(5));
        }
        e.Mimg(Opcode::IMAGE_LOAD_MIP,
               {.vaddr = 4, .vdata = 9, .srsrc = 4, .dmask = 0x1, .unorm = true})
            .Sopp(Opcode::S_WAITCNT);
        TexelByteOffset(e, 2)
            .Mubuf(Opcode::BUFFER_STORE_DWORD, {.vaddr = 7, .vdata = 9, .srsrc = 0, .offen = true})
            .Sopp(Opcode::S_ENDPGM);
        const auto result = Dispatch({.local = {4, 4, 1},
                                      .buffers = {std::vector<u32>(16)},
                                      .images = {{.reg = 4, .image = image}}},
                                     e);
        ASSERT_EQ(result.buffers.size(), 1u);
        const u32 level_start = level == 0 ? 0 : level == 1 ? 16 : 20;
        for (u32 y = 0; y < 4; ++y) {
            for (u32 x = 0; x < 4; ++x) {
                const u32 at = (y < size ? y : 0) * size + (x < size ? x : 0);
                EXPECT_EQ(result.buffers[0][y * 4 + x], texels[level_start + at]) << x << "," << y;
            }
        }
    }
}

// Level LEVEL's texel (x, y) of a 4x4 uint image of two levels = 0x100 * (LEVEL + 1) + 16 * y + x,
// one lane a texel of that level; the other level keeps its texels. The T# in s[0:7], the level in
// s8, so the shader picks the level at run time.
// With `in_code` the level is a constant of the code instead.
TEST(RecompilerImageEndToEnd, StoreToAChosenLevel) {
    const std::vector<u32> before = Ramp(16 + 4, 1);
    for (const auto& [level, in_code] : {std::pair{0u, false}, {1u, false}, {0u, true}, {1u, true}}) {
        SCOPED_TRACE(testing::Message() << level << (in_code ? " in the code" : " in s8"));
        const u32 size = 4 >> level;
        Encoder e;
        Start(e)
            .Vop1(Opcode::V_MOV_B32, V(4), V(0))
            .Vop1(Opcode::V_MOV_B32, V(5), V(1))
            .Vop1(Opcode::V_MOV_B32, V(6), in_code ? Int(static_cast<s32>(level)) : S(8))
            .Vop2(Opcode::V_LSHLREV_B32, V(3), Int(4), V(1))
            .Vop2(Opcode::V_ADD_I32, V(3), V(0), V(3))
            .Vop2(Opcode::V_ADD_I32, V(3), Lit(0x100 * (level + 1)), V(3))
            .Mimg(Opcode::IMAGE_STORE_MIP,
                  {.vaddr = 4, .vdata = 3, .srsrc = 0, .dmask = 0x1, .unorm = true})
            .Sopp(Opcode::S_ENDPGM);
        const RunImage image{.width = 4, .height = 4, .texels = before, .levels = 2};
        GcnComputeJob job{.local = {size, size, 1}, .images = {{.reg = 0, .image = image}}};
        job.user_data[8] = level;
        const auto result = Dispatch(job, e);
        ASSERT_EQ(result.images.size(), 1u);
        ASSERT_EQ(result.images[0].size(), before.size());
        std::vector<u32> expected = before;
        const u32 level_start = level == 0 ? 0 : 16;
        for (u32 y = 0; y < size; ++y) {
            for (u32 x = 0; x < size; ++x) {
                expected[level_start + y * size + x] = 0x100 * (level + 1) + 16 * y + x;
            }
        }
        EXPECT_EQ(result.images[0], expected);
    }
}

// buffer 0 [y * 4 + x] = a level-zero sample of a 4x4 float image at ((x + dx) / 4, (y + 0.5) / 4):
// at texel centres through a point sampler, and halfway to the next texel (clamped at the edge)
// through a bilinear one. The V# in s[0:3], the T# in s[4:11], the S# in s[12:15].
TEST(RecompilerImageEndToEnd, SampleThroughPointAndBilinearSamplers) {
    std::vector<u32> texels(16);
    for (u32 i = 0; i < 16; ++i) {
        texels[i] = Bits(static_cast<float>(i * i) * 0.25f);
    }
    const RunImage image{.width = 4,
                         .height = 4,
                         .type = TexelType::Float,
                         .texels = texels,
                         .use = ShaderTest::ImageUse::Sampled};
    for (const bool linear : {false, true}) {
        SCOPED_TRACE(linear);
        Encoder e;
        Start(e)
            .Vop1(Opcode::V_CVT_F32_U32, V(4), V(0))
            .Vop2(Opcode::V_ADD_F32, V(4), linear ? Float(1.0f) : Float(0.5f), V(4))
            .Vop2(Opcode::V_MUL_F32, V(4), Lit(Bits(0.25f)), V(4))
            .Vop1(Opcode::V_CVT_F32_U32, V(5), V(1))
            .Vop2(Opcode::V_ADD_F32, V(5), Float(0.5f), V(5))
            .Vop2(Opcode::V_MUL_F32, V(5), Lit(Bits(0.25f)), V(5))
            .Mimg(Opcode::IMAGE_SAMPLE_LZ,
                  {.vaddr = 4, .vdata = 6, .srsrc = 4, .ssamp = 12, .dmask = 0x1})
            .Sopp(Opcode::S_WAITCNT);
        TexelByteOffset(e, 2)
            .Mubuf(Opcode::BUFFER_STORE_DWORD, {.vaddr = 7, .vdata = 6, .srsrc = 0, .offen = true})
            .Sopp(Opcode::S_ENDPGM);
        const auto result = Dispatch({.local = {4, 4, 1},
                                      .buffers = {std::vector<u32>(16)},
                                      .images = {{.reg = 4, .image = image}},
                                      .samplers = {{.reg = 12, .linear = linear}}},
                                     e);
        ASSERT_EQ(result.buffers.size(), 1u);
        for (u32 y = 0; y < 4; ++y) {
            for (u32 x = 0; x < 4; ++x) {
                const float here = FloatOf(texels[y * 4 + x]);
                const float next = FloatOf(texels[y * 4 + std::min(x + 1, 3u)]);
                const float expected = linear ? (here + next) * 0.5f : here;
                EXPECT_NEAR(FloatOf(result.buffers[0][y * 4 + x]), expected, 1e-3f * (1 + expected))
                    << x << "," << y;
            }
        }
    }
}

// IMAGE_ATOMIC_INC and IMAGE_ATOMIC_DEC wrap at the data value: 64 lanes step the four texels of
// a row 16 times each, from starting values inside and past the wrap, with the data 10.
TEST(RecompilerImageEndToEnd, WrappingIncrementsAndDecrements) {
    constexpr u32 Limit = 10;
    const std::vector<u32> start{0, 5, 10, 20};
    for (const bool increment : {true, false}) {
        SCOPED_TRACE(increment ? "increment" : "decrement");
        Encoder e;
        Start(e)
            .Vop2(Opcode::V_AND_B32, V(2), Int(3), V(0))
            .Vop1(Opcode::V_MOV_B32, V(3), Int(0))
            .Vop1(Opcode::V_MOV_B32, V(4), Int(Limit))
            .Mimg(increment ? Opcode::IMAGE_ATOMIC_INC : Opcode::IMAGE_ATOMIC_DEC,
                  {.vaddr = 2, .vdata = 4, .srsrc = 0, .dmask = 0x1, .unorm = true})
            .Sopp(Opcode::S_ENDPGM);
        const RunImage image{.width = 4, .height = 1, .type = TexelType::Uint, .texels = start};
        const auto result = Dispatch({.images = {{.reg = 0, .image = image}}}, e);
        ASSERT_EQ(result.images.size(), 1u);
        std::vector<u32> want = start;
        for (u32& texel : want) {
            for (int step = 0; step < 16; ++step) {
                if (increment) {
                    texel = texel >= Limit ? 0 : texel + 1;
                } else {
                    texel = texel == 0 || texel > Limit ? Limit : texel - 1;
                }
            }
        }
        EXPECT_EQ(result.images[0], want);
    }
}

// Compare samples of a two-level 4x4 float image through a less-than sampler, reference 0.5, at
// the centre of texel (x, y): buffer 0 [y * 4 + x] holds four results, at level 0, at level 1
// chosen by a LOD, at level 0 one texel to the right through an offset, and at the level that
// derivatives of one image width choose (the last). Level 0 holds (y * 4 + x) / 16, level 1 0.75.
TEST(RecompilerImageEndToEnd, CompareSamplesWithLevelsOffsetsAndDerivatives) {
    std::vector<u32> texels(20, Bits(0.75f));
    for (u32 i = 0; i < 16; ++i) {
        texels[i] = Bits(static_cast<float>(i) / 16.0f);
    }
    const RunImage image{.width = 4,
                         .height = 4,
                         .type = TexelType::Float,
                         .texels = texels,
                         .levels = 2,
                         .use = ShaderTest::ImageUse::Sampled,
                         .depth = true};
    const auto sample = [](Encoder &e, Opcode op, u32 vaddr, u32 vdata) -> Encoder & {
        return e.Mimg(op, {.vaddr = vaddr, .vdata = vdata, .srsrc = 4, .ssamp = 12, .dmask = 0x1});
    };
    const auto coords = [](Encoder &e, u32 at) -> Encoder & {
        return e.Vop1(Opcode::V_MOV_B32, V(at), V(10)).Vop1(Opcode::V_MOV_B32, V(at + 1), V(11));
    };
    Encoder e;
    Start(e)
        .Vop1(Opcode::V_CVT_F32_U32, V(10), V(0))
        .Vop2(Opcode::V_ADD_F32, V(10), Float(0.5f), V(10))
        .Vop2(Opcode::V_MUL_F32, V(10), Lit(Bits(0.25f)), V(10))
        .Vop1(Opcode::V_CVT_F32_U32, V(11), V(1))
        .Vop2(Opcode::V_ADD_F32, V(11), Float(0.5f), V(11))
        .Vop2(Opcode::V_MUL_F32, V(11), Lit(Bits(0.25f)), V(11))
        // C_LZ: reference, x, y.
        .Vop1(Opcode::V_MOV_B32, V(20), Float(0.5f));
    coords(e, 21);
    sample(e, Opcode::IMAGE_SAMPLE_C_LZ, 20, 40)
        // C_L: reference, x, y, LOD 1.
        .Vop1(Opcode::V_MOV_B32, V(24), Float(0.5f));
    coords(e, 25).Vop1(Opcode::V_MOV_B32, V(27), Float(1.0f));
    sample(e, Opcode::IMAGE_SAMPLE_C_L, 24, 41)
        // C_L_O: offset (+1, 0), reference, x, y, LOD 0.
        .Vop1(Opcode::V_MOV_B32, V(28), Int(1))
        .Vop1(Opcode::V_MOV_B32, V(29), Float(0.5f));
    coords(e, 30).Vop1(Opcode::V_MOV_B32, V(32), Int(0));
    sample(e, Opcode::IMAGE_SAMPLE_C_L_O, 28, 42)
        // C_D: reference, ds/dx, dt/dx, ds/dy, dt/dy, x, y.
        .Vop1(Opcode::V_MOV_B32, V(33), Float(0.5f))
        .Vop1(Opcode::V_MOV_B32, V(34), Float(1.0f))
        .Vop1(Opcode::V_MOV_B32, V(35), Int(0))
        .Vop1(Opcode::V_MOV_B32, V(36), Int(0))
        .Vop1(Opcode::V_MOV_B32, V(37), Float(1.0f));
    coords(e, 38);
    sample(e, Opcode::IMAGE_SAMPLE_C_D, 33, 43).Sopp(Opcode::S_WAITCNT);
    TexelByteOffset(e, 2)
        .Vop2(Opcode::V_LSHLREV_B32, V(7), Int(2), V(7))
        .Mubuf(Opcode::BUFFER_STORE_DWORDX4, {.vaddr = 7, .vdata = 40, .srsrc = 0, .offen = true})
        .Sopp(Opcode::S_ENDPGM);
    const auto result = Dispatch({.local = {4, 4, 1},
                                  .buffers = {std::vector<u32>(64)},
                                  .images = {{.reg = 4, .image = image}},
                                  .samplers = {{.reg = 12, .compare = 1}}},
                                 e);
    ASSERT_EQ(result.buffers.size(), 1u);
    const auto passes = [&](u32 texel) { return FloatOf(texels[texel]) > 0.5f ? 1.0f : 0.0f; };
    for (u32 y = 0; y < 4; ++y) {
        for (u32 x = 0; x < 4; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            const u32 at = (y * 4 + x) * 4;
            EXPECT_EQ(FloatOf(result.buffers[0][at]), passes(y * 4 + x));
            EXPECT_EQ(FloatOf(result.buffers[0][at + 1]), 1.0f);
            EXPECT_EQ(FloatOf(result.buffers[0][at + 2]), passes(y * 4 + std::min(x + 1, 3u)));
            EXPECT_EQ(FloatOf(result.buffers[0][at + 3]), 1.0f);
        }
    }
}

// Gathers with a bias, and compare gathers with an explicit level, of a one-level image: the four
// texels of the footprint at the corner each invocation (x, y) names, below-left first, against the
// CPU's texels and compares.
TEST(RecompilerImageEndToEnd, GathersWithBiasAndCompareGathersWithALevel) {
    std::vector<u32> texels(16);
    for (u32 i = 0; i < 16; ++i) {
        texels[i] = Bits(static_cast<float>(i) / 16.0f + 1.0f / 64.0f);
    }
    const RunImage color{.width = 4,
                         .height = 4,
                         .type = TexelType::Float,
                         .texels = texels,
                         .use = ShaderTest::ImageUse::Sampled};
    RunImage depth = color;
    depth.depth = true;
    for (const bool compare : {false, true}) {
        SCOPED_TRACE(compare ? "IMAGE_GATHER4_C_L" : "IMAGE_GATHER4_B");
        Encoder e;
        // The corner below and right of texel (x, y): ((x + 1) / 4, (y + 1) / 4).
        Start(e)
            .Vop1(Opcode::V_CVT_F32_U32, V(10), V(0))
            .Vop2(Opcode::V_ADD_F32, V(10), Float(1.0f), V(10))
            .Vop2(Opcode::V_MUL_F32, V(10), Lit(Bits(0.25f)), V(10))
            .Vop1(Opcode::V_CVT_F32_U32, V(11), V(1))
            .Vop2(Opcode::V_ADD_F32, V(11), Float(1.0f), V(11))
            .Vop2(Opcode::V_MUL_F32, V(11), Lit(Bits(0.25f)), V(11))
            // B: bias, x, y. C_L: reference, x, y, level.
            .Vop1(Opcode::V_MOV_B32, V(20), compare ? Float(0.5f) : Float(-1.0f))
            .Vop1(Opcode::V_MOV_B32, V(21), V(10))
            .Vop1(Opcode::V_MOV_B32, V(22), V(11))
            .Vop1(Opcode::V_MOV_B32, V(23), Int(0))
            .Mimg(compare ? Opcode::IMAGE_GATHER4_C_L : Opcode::IMAGE_GATHER4_B,
                  {.vaddr = 20, .vdata = 40, .srsrc = 4, .ssamp = 12, .dmask = 0x1})
            .Sopp(Opcode::S_WAITCNT);
        TexelByteOffset(e, 2)
            .Vop2(Opcode::V_LSHLREV_B32, V(7), Int(2), V(7))
            .Mubuf(Opcode::BUFFER_STORE_DWORDX4, {.vaddr = 7, .vdata = 40, .srsrc = 0, .offen = true})
            .Sopp(Opcode::S_ENDPGM);
        const auto result = Dispatch({.local = {4, 4, 1},
                                      .buffers = {std::vector<u32>(64)},
                                      .images = {{.reg = 4, .image = compare ? depth : color}},
                                      .samplers = {{.reg = 12, .compare = compare ? 1u : 0u}}},
                                     e);
        ASSERT_EQ(result.buffers.size(), 1u);
        // A compare passes where the reference 0.5 is below the texel (the sampler's less).
        const auto value = [&](u32 x, u32 y) {
            const float texel = FloatOf(texels[y * 4 + x]);
            return compare ? (0.5f < texel ? 1.0f : 0.0f) : texel;
        };
        for (u32 y = 0; y < 3; ++y) {
            for (u32 x = 0; x < 3; ++x) {
                SCOPED_TRACE(testing::Message() << x << "," << y);
                const u32 at = (y * 4 + x) * 4;
                EXPECT_EQ(FloatOf(result.buffers[0][at]), value(x, y + 1));
                EXPECT_EQ(FloatOf(result.buffers[0][at + 1]), value(x + 1, y + 1));
                EXPECT_EQ(FloatOf(result.buffers[0][at + 2]), value(x + 1, y));
                EXPECT_EQ(FloatOf(result.buffers[0][at + 3]), value(x, y));
            }
        }
    }
}

} // namespace
