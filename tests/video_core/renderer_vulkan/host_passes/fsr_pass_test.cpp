// The upscaling, sharpening and anti-aliasing stage on the software driver: which passes run, what
// they record, what they make of flat, stepped and ramped images, and the slots' images; and its
// constants on the CPU.
#include <algorithm>
#include <bit>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/video_core/renderer_vulkan/host_passes/host_pass_fixture.h"
#include "tests/video_core/renderer_vulkan/scheduler/scheduler_fixture.h"
#include "tests/video_core/renderer_vulkan/host_passes/filter_reference.h"
#include "video_core/renderer_vulkan/host_passes/fsr_pass.h"
#include "video_core/renderer_vulkan/host_passes/pp_pass.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace {

using HostPassTest::InputImage;
using HostPassTest::Recorded;
using HostPassTest::RecordWatch;
using HostPassTest::Texel;
using Vulkan::HostPasses::EasuConstants;
using Vulkan::HostPasses::EasuSpansShort;
using Vulkan::HostPasses::FsrConstants;
using Vulkan::HostPasses::ChooseFsrPrecision;
using Vulkan::HostPasses::FsrPass;
using Vulkan::HostPasses::FsrPrecision;
using Vulkan::HostPasses::FsrStage;
using Vulkan::HostPasses::HalfBits;
using Vulkan::HostPasses::RcasConstants;

constexpr float ONE_STEP = 1.0f / 255.0f;

u32 Bits(float value) {
    return std::bit_cast<u32>(value);
}

std::array<u32, 20> Words(const FsrConstants& c) {
    return std::bit_cast<std::array<u32, 20>>(c);
}

TEST(FsrConstantsTest, HalfBitsTruncateThroughTheTables) {
    struct Case {
        float value;
        u16 bits;
    };
    const float inf = std::numeric_limits<float>::infinity();
    for (const Case& c : {Case{1.0f, 0x3C00}, Case{std::exp2(-0.5f), 0x39A8}, Case{0.5f, 0x3800},
                          Case{-2.0f, 0xC000}, Case{0.0f, 0x0000}, Case{-0.0f, 0x8000},
                          Case{65504.0f, 0x7BFF}, Case{1.0e6f, 0x7C00}, Case{-1.0e6f, 0xFC00},
                          Case{inf, 0x7C00}, Case{std::exp2(-14.0f), 0x0400},
                          Case{std::exp2(-15.0f), 0x0200}, Case{1.5f * std::exp2(-15.0f), 0x0300},
                          Case{std::exp2(-24.0f), 0x0001},
                          Case{std::exp2(-26.0f), 0x0000},
                          // 1 + 2^-11 lies between two halves: the mantissa is cut, not rounded.
                          Case{1.0f + std::exp2(-11.0f), 0x3C00}}) {
        SCOPED_TRACE(c.value);
        EXPECT_EQ(HalfBits(c.value), c.bits);
    }
    const u16 nan = HalfBits(std::numeric_limits<float>::quiet_NaN());
    EXPECT_EQ(nan & 0x7C00, 0x7C00);
    EXPECT_NE(nan & 0x03FF, 0);
}

TEST(FsrConstantsTest, RcasSharpnessIsTwoToTheMinusAttenuation) {
    struct Case {
        float attenuation;
        float sharpness;
        u16 half;
    };
    for (const Case& c : {Case{0.0f, 1.0f, 0x3C00}, Case{0.5f, std::exp2(-0.5f), 0x39A8},
                          Case{1.0f, 0.5f, 0x3800}, Case{2.0f, 0.25f, 0x3400}}) {
        SCOPED_TRACE(c.attenuation);
        const std::array<u32, 20> w = Words(RcasConstants(c.attenuation, false));
        EXPECT_EQ(w[0], Bits(c.sharpness));
        EXPECT_EQ(w[1], u32{c.half} | (u32{c.half} << 16));
        for (u32 i = 2; i < 20; ++i) {
            EXPECT_EQ(w[i], 0u) << i;
        }
    }
    EXPECT_EQ(RcasConstants(0.0f, true).sample[0], 1u);
}

TEST(FsrConstantsTest, EasuMapsOutputPixelsOntoTheInput) {
    const FsrConstants c = EasuConstants({1280, 720}, {1920, 1080}, false);
    const float sx = 1280.0f * (1.0f / 1920.0f);
    const float sy = 720.0f * (1.0f / 1080.0f);
    EXPECT_EQ(c.const0, (std::array<u32, 4>{Bits(sx), Bits(sy), Bits(0.5f * sx - 0.5f),
                                            Bits(0.5f * sy - 0.5f)}));
    const float tx = 1.0f / 1280.0f;
    const float ty = 1.0f / 720.0f;
    EXPECT_EQ(c.const1, (std::array<u32, 4>{Bits(tx), Bits(ty), Bits(tx), Bits(-ty)}));
    EXPECT_EQ(c.const2, (std::array<u32, 4>{Bits(-tx), Bits(2 * ty), Bits(tx), Bits(2 * ty)}));
    EXPECT_EQ(c.const3, (std::array<u32, 4>{0, Bits(4 * ty), 0, 0}));
    EXPECT_EQ(c.sample, (std::array<u32, 4>{0, 0, 0, 0}));

    const FsrConstants same = EasuConstants({64, 64}, {64, 64}, true);
    EXPECT_EQ(same.const0, (std::array<u32, 4>{Bits(1.0f), Bits(1.0f), 0, 0}));
    EXPECT_EQ(same.sample[0], 1u);
}

// The 32-bit upscaling's blocks are 4 x 4 pixels: a short span leaves every block's pixels' input
// texels within 3 of each other, in each direction.
TEST(FsrConstantsTest, EasuSpansShortFromAScaleOfOneAndAHalf) {
    struct Case {
        vk::Extent2D in, out;
        bool short_span;
    };
    for (const Case c : {Case{{1280, 720}, {1920, 1080}, true}, Case{{960, 540}, {1920, 1080}, true},
                         Case{{96, 64}, {144, 96}, true}, Case{{96, 64}, {200, 139}, true},
                         Case{{1920, 1080}, {2560, 1440}, false}, Case{{96, 64}, {97, 65}, false},
                         // Short in x only.
                         Case{{1280, 1080}, {1920, 1440}, false},
                         // Beyond 8192 texels positions round too coarsely to tell.
                         Case{{8200, 100}, {16400, 200}, false}}) {
        EXPECT_EQ(EasuSpansShort(c.in, c.out), c.short_span) << c.in.width << "x" << c.in.height << " to "
                                                             << c.out.width << "x" << c.out.height;
    }
}

// Against exact arithmetic: pixel x's input position is ((2x + 1) in - out) / (2 out) texels.
TEST(FsrConstantsTest, EasuSpansShortOnlyWhereEveryBlockIsShort) {
    const auto texel = [](i64 x, i64 in, i64 out) {
        const i64 numerator = (2 * x + 1) * in - out;
        const i64 denominator = 2 * out;
        return numerator >= 0 ? numerator / denominator : -((-numerator + denominator - 1) / denominator);
    };
    u32 short_sizes = 0;
    for (u32 in = 8; in <= 160; ++in) {
        for (u32 out = in + 1; out <= 3 * in; ++out) {
            if (!EasuSpansShort({in, in}, {out, out})) {
                continue;
            }
            ++short_sizes;
            for (u32 first = 0; first < out; first += 4) {
                const u32 last = std::min(first + 4, out) - 1;
                ASSERT_LE(texel(last, in, out) - texel(first, in, out), 2) << in << " to " << out;
            }
        }
    }
    // Upscaling by 1.5 or more is short almost everywhere.
    EXPECT_GT(short_sizes, 10000u);
}

TEST(FsrPrecisionTest, HalfOnlyWhereTheDeviceRunsItNatively) {
    using Type = vk::PhysicalDeviceType;
    struct Case {
        Type type;
        bool float16, int16;
        FsrPrecision precision;
    };
    for (const Case& c : {Case{Type::eDiscreteGpu, true, true, FsrPrecision::Half},
                          Case{Type::eIntegratedGpu, true, true, FsrPrecision::Half},
                          Case{Type::eVirtualGpu, true, true, FsrPrecision::Half},
                          Case{Type::eOther, true, true, FsrPrecision::Half},
                          Case{Type::eCpu, true, true, FsrPrecision::Full},
                          Case{Type::eDiscreteGpu, false, true, FsrPrecision::Full},
                          Case{Type::eDiscreteGpu, true, false, FsrPrecision::Full},
                          Case{Type::eIntegratedGpu, false, false, FsrPrecision::Full}}) {
        SCOPED_TRACE(vk::to_string(c.type) + (c.float16 ? " f16" : "") + (c.int16 ? " i16" : ""));
        EXPECT_EQ(ChooseFsrPrecision(c.type, c.float16, c.int16), c.precision);
    }
    // The software device of the tests emulates 16-bit floats.
    EXPECT_EQ(ChooseFsrPrecision(SchedulerTest::SharedInstance()), FsrPrecision::Full);
}

// A picture with something for each filter: flat areas, hard straight and diagonal edges, ramps
// and fine noise, all within [0, 1].
Texel Busy(u32 x, u32 y) {
    const u32 hash = ((x * 0x8DA6B343u) ^ (y * 0xD8163841u)) * 0x2C1B3C6Du;
    const float noise = static_cast<float>(hash >> 8) / 16777216.0f;
    if (y >= 48) {
        return {noise, 0.5f * noise + 0.25f, 1.0f - noise, 1.0f};
    }
    if ((x / 16 + y / 16) % 3 == 0) {
        return {x / 95.0f, y / 63.0f, 0.5f, 1.0f};
    }
    const bool band = ((x + 2 * y) / 11) % 2 == 0;
    return band ? Texel{0.8f, 0.6f, 0.2f, 1.0f} : Texel{0.1f, 0.2f, 0.4f, 1.0f};
}

// Each case runs with the modules of both precisions.
class Fsr : public HostPassTest::HostPassFixture, public ::testing::WithParamInterface<FsrPrecision> {
protected:
    static constexpr u32 SLOTS = 3;

    void SetUp() override {
        HostPassFixture::SetUp();
        pass.Create(Device(), instance->GetAllocator(), *scheduler, SLOTS, GetParam());
    }

    // The slots hand their images to the scheduler when they go, so they go before it does.
    void TearDown() override {
        held_pass.reset();
        HostPassFixture::TearDown();
    }

    struct Watched {
        vk::ImageView view;
        std::vector<Recorded::Dispatch> dispatches;
    };
    // Records the stage, watching its dispatches.
    Watched RenderWatched(const InputImage& input, vk::Extent2D out, FsrPass::Settings settings,
                          bool hdr = false) {
        const RecordWatch watch;
        const vk::ImageView view = pass.Render(Cmd(), *input.view, input.size, out, settings, hdr);
        return {view, watch.Get().dispatches};
    }

    // Records the stage, runs it and reads back the FSR output it returned.
    std::vector<Texel> RunAndRead(const InputImage& input, vk::Extent2D out, FsrPass::Settings settings) {
        const vk::ImageView view = pass.Render(Cmd(), *input.view, input.size, out, settings, false);
        EXPECT_NE(view, *input.view);
        return ReadView(view, out);
    }

    // The workgroups a pass of this precision dispatches for an output of `size`.
    std::array<u32, 3> Groups(FsrStage stage, vk::Extent2D size) const {
        const vk::Extent2D tile = Vulkan::HostPasses::FsrModuleOf(GetParam(), stage).tile;
        return {(size.width + tile.width - 1) / tile.width, (size.height + tile.height - 1) / tile.height, 1};
    }

    std::optional<FsrPass> held_pass{std::in_place};
    FsrPass& pass = *held_pass;
};

FsrPass::Settings Sharpen(float attenuation) {
    return {.enable = false, .use_rcas = true, .rcas_attenuation = attenuation};
}

FsrPass::Settings Upscale() {
    return {.enable = true, .use_rcas = false};
}

void ExpectFlat(const std::vector<Texel>& texels, Texel colour, float alpha) {
    u64 off = 0;
    for (const Texel& t : texels) {
        off += std::abs(t.r - colour.r) > ONE_STEP || std::abs(t.g - colour.g) > ONE_STEP ||
               std::abs(t.b - colour.b) > ONE_STEP || t.a != alpha;
    }
    EXPECT_EQ(off, 0u) << "texels off the flat colour, of " << texels.size() << "; first: ("
                       << texels[0].r << ", " << texels[0].g << ", " << texels[0].b << ", "
                       << texels[0].a << ")";
}

TEST_P(Fsr, CreateMakesEmptyDirtySlots) {
    EXPECT_EQ(pass.NextImage(), 0u);
    EXPECT_EQ(pass.CurrentSize(), (vk::Extent2D{0, 0}));
    for (u32 i = 0; i < SLOTS; ++i) {
        EXPECT_EQ(pass.Slot(i).id, i);
        EXPECT_TRUE(pass.Slot(i).dirty);
        EXPECT_FALSE(pass.Slot(i).output_image.image);
        EXPECT_FALSE(pass.Slot(i).aa_image.image);
    }
}

TEST_P(Fsr, WithoutAPassTheInputComesBackAndNothingIsRecorded) {
    const InputImage input = MakeFlatInput(64, 32, {0.5f, 0.5f, 0.5f, 1.0f});
    struct Case {
        const char* name;
        vk::Extent2D out;
        FsrPass::Settings settings;
        bool hdr;
    };
    const FsrPass::Settings aa{.spatial_aa = true};
    for (const Case& c : {Case{"same size, nothing on", {64, 32}, {}, false},
                          Case{"same size, upscaling only", {64, 32}, Upscale(), false},
                          Case{"larger input", {32, 16}, Upscale(), false},
                          Case{"smaller in width only", {128, 32}, Upscale(), false},
                          Case{"smaller in height only", {64, 64}, Upscale(), false},
                          Case{"sharpening at another size", {128, 64}, Sharpen(0.0f), false},
                          Case{"anti-aliasing with HDR output", {64, 32}, aa, true}}) {
        SCOPED_TRACE(c.name);
        const RecordWatch watch;
        EXPECT_EQ(pass.Render(Cmd(), *input.view, input.size, c.out, c.settings, c.hdr), *input.view);
        EXPECT_EQ(watch.Get().commands, 0u);
        EXPECT_EQ(pass.NextImage(), 0u);
    }
}

TEST_P(Fsr, AFlatFullHdImageKeepsItsColourThroughEasuAndRcas) {
    const Texel colour{0.25f, 0.5f, 0.75f, 0.3f};
    const InputImage input = MakeFlatInput(1920, 1080, colour);
    const auto [view, dispatches] = RenderWatched(input, input.size, Sharpen(0.5f));
    EXPECT_EQ(view, *pass.Slot(0).output_image_view);
    EXPECT_EQ(pass.NextImage(), 1u);
    if (GetParam() == FsrPrecision::Half) {
        ASSERT_EQ(dispatches.size(), 2u);
        // EASU at 1:1 into the intermediary image, then RCAS into the output, 16 x 16 pixels a group.
        EXPECT_EQ(dispatches[0].groups, (std::array<u32, 3>{120, 68, 1}));
        EXPECT_EQ(dispatches[0].constants, Words(EasuConstants(input.size, input.size, false)));
        EXPECT_EQ(dispatches[1].groups, (std::array<u32, 3>{120, 68, 1}));
        EXPECT_EQ(dispatches[1].constants, Words(RcasConstants(0.5f, false)));
        EXPECT_NE(dispatches[0].pipeline, dispatches[1].pipeline);
    } else {
        // Both in one pass straight into the output, 64 x 64 pixels a group, with the sharpening's
        // constants (at 1:1 the upsampling needs none).
        ASSERT_EQ(dispatches.size(), 1u);
        EXPECT_EQ(dispatches[0].groups, (std::array<u32, 3>{30, 17, 1}));
        EXPECT_EQ(dispatches[0].constants, Words(RcasConstants(0.5f, false)));
    }
    // The passes write alpha 1.
    ExpectFlat(ReadView(view, input.size), colour, 1.0f);
}

TEST_P(Fsr, RcasOvershootsBothSidesOfAVerticalStep) {
    const InputImage input = MakeInput(64, 16, [](u32 x, u32) {
        const float v = x < 32 ? 0.25f : 0.75f;
        return Texel{v, v, v, 1.0f};
    });
    const auto row = [](const std::vector<Texel>& texels, u32 x) { return texels[8 * 64 + x].g; };
    const std::vector<Texel> strong = RunAndRead(input, input.size, Sharpen(0.0f));
    const std::vector<Texel> weak = RunAndRead(input, input.size, Sharpen(2.0f));
    // Away from the step nothing changes; next to it the dark side gets darker and the bright side
    // brighter, the more so the sharper.
    EXPECT_NEAR(row(strong, 20), 0.25f, ONE_STEP);
    EXPECT_NEAR(row(strong, 44), 0.75f, ONE_STEP);
    EXPECT_LT(row(strong, 31), 0.25f - 0.03f);
    EXPECT_GT(row(strong, 32), 0.75f + 0.03f);
    EXPECT_LT(row(weak, 31), 0.25f - ONE_STEP);
    EXPECT_GT(row(weak, 31), row(strong, 31));
    EXPECT_GT(row(weak, 32), 0.75f + ONE_STEP);
    EXPECT_LT(row(weak, 32), row(strong, 32));
    // Two pixels off the step the ring no longer reaches it.
    EXPECT_NEAR(row(strong, 29), 0.25f, ONE_STEP);
    EXPECT_NEAR(row(strong, 34), 0.75f, ONE_STEP);
}

TEST_P(Fsr, UpscalingAloneWritesTheWholeOutputImage) {
    const Texel colour{0.2f, 0.4f, 0.6f, 0.5f};
    const InputImage input = MakeFlatInput(1280, 720, colour);
    const vk::Extent2D out{1920, 1080};
    const auto [view, dispatches] = RenderWatched(input, out, Upscale());
    EXPECT_EQ(view, *pass.Slot(0).output_image_view);
    EXPECT_EQ(pass.CurrentSize(), out);
    ASSERT_EQ(dispatches.size(), 1u);
    // Tiles of 16 x 16 pixels (16-bit) or 32 x 32 (32-bit): the last row of tiles reaches row 1087,
    // so the last rows of the image are written too.
    const bool half = GetParam() == FsrPrecision::Half;
    EXPECT_EQ(dispatches[0].groups, half ? (std::array<u32, 3>{120, 68, 1}) : (std::array<u32, 3>{60, 34, 1}));
    EXPECT_EQ(dispatches[0].constants, Words(EasuConstants(input.size, out, false)));
    ExpectFlat(ReadView(view, out), colour, 1.0f);
}

TEST_P(Fsr, UpscalingFollowsARampInBothDirections) {
    const vk::Extent2D in{320, 180};
    const vk::Extent2D out{480, 270};
    const InputImage input = MakeInput(in.width, in.height, [&](u32 x, u32 y) {
        return Texel{x / float(in.width - 1), y / float(in.height - 1), 0.5f, 1.0f};
    });
    const std::vector<Texel> texels = RunAndRead(input, out, Upscale());
    // The output pixel's centre maps to input position (X + 0.5) * in / out - 0.5.
    const auto ramp = [](u32 pixel, u32 in_size, u32 out_size) {
        const float position = (pixel + 0.5f) * in_size / out_size - 0.5f;
        return position / float(in_size - 1);
    };
    u32 off = 0;
    for (u32 y = 4; y < out.height - 4; ++y) {
        for (u32 x = 4; x < out.width - 4; ++x) {
            const Texel& t = texels[y * out.width + x];
            off += std::abs(t.r - ramp(x, in.width, out.width)) > 2 * ONE_STEP ||
                   std::abs(t.g - ramp(y, in.height, out.height)) > 2 * ONE_STEP ||
                   std::abs(t.b - 0.5f) > ONE_STEP;
        }
    }
    EXPECT_EQ(off, 0u);
}

TEST_P(Fsr, HdrOutputSquaresOnlyTheLastPass) {
    const InputImage input = MakeFlatInput(32, 32, {0.5f, 0.5f, 0.5f, 1.0f});
    struct Case {
        const char* name;
        vk::Extent2D out;
        FsrPass::Settings settings;
        std::vector<u32> squares; // per dispatch
    };
    const std::vector<u32> at_one_to_one =
        GetParam() == FsrPrecision::Half ? std::vector<u32>{0, 1} : std::vector<u32>{1};
    for (const Case& c : {Case{"upscaling alone", {64, 64}, Upscale(), {1}},
                          Case{"sharpening at 1:1", {32, 32}, Sharpen(0.0f), at_one_to_one},
                          Case{"upscaling and sharpening", {64, 64}, {.enable = true, .use_rcas = true},
                               {0, 1}}}) {
        SCOPED_TRACE(c.name);
        const auto [view, dispatches] = RenderWatched(input, c.out, c.settings, true);
        std::vector<u32> squares;
        for (const Recorded::Dispatch& d : dispatches) {
            squares.push_back(d.constants[16]);
        }
        EXPECT_EQ(squares, c.squares);
        ExpectFlat(ReadView(view, c.out), {0.25f, 0.25f, 0.25f, 1.0f}, 1.0f);
    }
}

TEST_P(Fsr, AntiAliasingKeepsFlatPixelsAndAlpha) {
    // Values a half holds exactly: the AA image is a 16-bit float image.
    const Texel colour{0.25f, 0.625f, 0.125f, 0.375f};
    const InputImage flat = MakeFlatInput(1920, 1080, colour);
    const auto [view, dispatches] = RenderWatched(flat, flat.size, {.spatial_aa = true});
    EXPECT_EQ(view, *pass.Slot(0).aa_image_view);
    EXPECT_EQ(pass.Slot(0).aa_extent, flat.size);
    EXPECT_FALSE(pass.Slot(0).output_image.image) << "no FSR images without an FSR pass";
    ASSERT_EQ(dispatches.size(), 1u);
    EXPECT_EQ(dispatches[0].groups, (std::array<u32, 3>{240, 135, 1}));
    EXPECT_EQ(dispatches[0].constants, (std::array<u32, 20>{}));
    // The filter leaves pixels without an edge exactly as they were, alpha included.
    const std::vector<Texel> texels = ReadView(view, flat.size);
    u64 changed = 0;
    for (const Texel& t : texels) {
        changed += t.r != colour.r || t.g != colour.g || t.b != colour.b || t.a != colour.a;
    }
    EXPECT_EQ(changed, 0u);
}

TEST_P(Fsr, AntiAliasingSoftensAnEdgeAndKeepsEveryAlpha) {
    // A hard diagonal edge with its own alpha per pixel, in values a half holds exactly.
    const auto texel = [](u32 x, u32 y) {
        const float v = x > y ? 0.875f : 0.0625f;
        return Texel{v, v, v, float((x + 3 * y) % 8) / 8.0f};
    };
    const InputImage input = MakeInput(32, 32, texel);
    for (const bool srgb : {false, true}) {
        SCOPED_TRACE(srgb);
        const auto [view, dispatches] =
            RenderWatched(input, input.size, {.spatial_aa = true, .srgb_input = srgb});
        ASSERT_EQ(dispatches.size(), 1u);
        EXPECT_EQ(dispatches[0].constants[17], srgb ? 1u : 0u);
        const std::vector<Texel> texels = ReadView(view, input.size);
        u32 softened = 0;
        for (u32 y = 0; y < 32; ++y) {
            for (u32 x = 0; x < 32; ++x) {
                const Texel& t = texels[y * 32 + x];
                EXPECT_FLOAT_EQ(t.a, texel(x, y).a);
                // Only pixels whose diagonal neighbours straddle the edge are filtered.
                const bool near_edge = x + 2 >= y && y + 2 >= x;
                if (!near_edge) {
                    EXPECT_FLOAT_EQ(t.r, texel(x, y).r) << x << "," << y;
                }
                softened += t.r > 0.07f && t.r < 0.86f;
            }
        }
        EXPECT_GT(softened, 20u);
    }
}

TEST_P(Fsr, AntiAliasingFeedsTheUpscaler) {
    const InputImage input = MakeFlatInput(32, 32, {0.5f, 0.5f, 0.5f, 1.0f});
    const auto [view, dispatches] =
        RenderWatched(input, {64, 64}, {.enable = true, .use_rcas = true, .spatial_aa = true});
    ASSERT_EQ(dispatches.size(), 3u);
    // Anti-aliasing in 8 x 8 groups at the input size, then EASU and RCAS in the tiles of their
    // modules at the output size.
    EXPECT_EQ(dispatches[0].groups, (std::array<u32, 3>{4, 4, 1}));
    EXPECT_EQ(dispatches[1].groups, Groups(FsrStage::Easu, {64, 64}));
    EXPECT_EQ(dispatches[2].groups, Groups(FsrStage::Rcas, {64, 64}));
    EXPECT_EQ(view, *pass.Slot(0).output_image_view);
    ExpectFlat(ReadView(view, {64, 64}), {0.5f, 0.5f, 0.5f, 1.0f}, 1.0f);
}

TEST_P(Fsr, SlotsTakeTurnsAndANewOutputSizeRemakesEachOnItsNextUse) {
    const InputImage small = MakeFlatInput(16, 16, {0.5f, 0.5f, 0.5f, 1.0f});
    const InputImage large = MakeFlatInput(32, 32, {0.5f, 0.5f, 0.5f, 1.0f});
    const auto render = [&](const InputImage& input) {
        pass.Render(Cmd(), *input.view, input.size, input.size, Sharpen(0.0f), false);
    };
    std::array<vk::Image, SLOTS> first{};
    for (u32 i = 0; i < SLOTS; ++i) {
        render(small);
        EXPECT_EQ(pass.NextImage(), (i + 1) % SLOTS);
        EXPECT_FALSE(pass.Slot(i).dirty);
        first[i] = pass.Slot(i).output_image.image;
        EXPECT_TRUE(first[i]);
    }
    render(small); // slot 0 again, same size: its images stay
    EXPECT_EQ(pass.Slot(0).output_image.image, first[0]);
    Submit();

    render(large); // slot 1 at the new size
    EXPECT_EQ(pass.CurrentSize(), large.size);
    EXPECT_TRUE(pass.Slot(0).dirty);
    EXPECT_FALSE(pass.Slot(1).dirty);
    EXPECT_TRUE(pass.Slot(2).dirty);
    EXPECT_EQ(pass.Slot(2).output_image.image, first[2]) << "remade only when used";
    EXPECT_EQ(pass.Slot(1).output_image.image_ci.extent, (vk::Extent3D{32, 32, 1}));
    render(large);
    EXPECT_FALSE(pass.Slot(2).dirty);
    EXPECT_EQ(pass.Slot(2).output_image.image_ci.extent, (vk::Extent3D{32, 32, 1}));
    ExpectFlat(ReadView(*pass.Slot(2).output_image_view, large.size), {0.5f, 0.5f, 0.5f, 1.0f}, 1.0f);
}

// Frame after frame in one submission, as the presenter records them: a slot's output is read by
// the display draw and then written again by the slot's next use, which must wait for that read.
TEST_P(Fsr, ASlotIsWrittenAgainOnlyAfterTheDisplayDrawReadIt) {
    FsrPass one_slot;
    one_slot.Create(Device(), instance->GetAllocator(), *scheduler, 1, GetParam());
    Vulkan::HostPasses::PostProcessingPass display;
    display.Create(Device(), vk::Format::eB8G8R8A8Unorm);
    const InputImage input = MakeFlatInput(16, 16, {0.5f, 0.5f, 0.5f, 1.0f});
    struct Case {
        const char* name;
        vk::Extent2D out;
        FsrPass::Settings settings;
    };
    for (const Case& c : {Case{"upscaling writes the output first", {32, 32}, Upscale()},
                          Case{"sharpening writes the output second", {16, 16}, Sharpen(0.0f)}}) {
        SCOPED_TRACE(c.name);
        HostPassTest::FrameImage frame = MakeFrame(c.out.width, c.out.height);
        for (int i = 0; i < 2; ++i) {
            if (i > 0) {
                ReuseFrame(frame);
            }
            const vk::ImageView view =
                one_slot.Render(Cmd(), *input.view, input.size, c.out, c.settings, false);
            display.Render(Cmd(), view, c.out, frame.frame, {1.0f, 1, 0});
        }
        ExpectFlat(ReadFrame(frame), {0.5f, 0.5f, 0.5f, 1.0f}, 1.0f);
    }
}

// With the frame as its target, the last upscaling or sharpening pass writes the frame converted for
// display, and nothing comes back to draw from: the picture the post-processing draw makes of the
// pass's own output, within a step, on every path and in every display mode. Anti-aliasing alone
// still leaves the frame to the draw.
TEST_P(Fsr, TheLastPassWritesTheFrameAsTheDisplayDrawWould) {
    using Vulkan::HostPasses::PostProcessingPass;
    const InputImage input = MakeInput(97, 61, Busy);
    PostProcessingPass display;
    display.Create(Device(), vk::Format::eB8G8R8A8Unorm);
    struct Path {
        const char* name;
        vk::Extent2D out;
        FsrPass::Settings settings;
    };
    struct Mode {
        const char* name;
        PostProcessingPass::Settings conversion;
        bool hdr_frame; // the last pass squares
    };
    const FsrPass::Settings both{.enable = true, .use_rcas = true};
    for (const Path& path : {Path{"sharpening at 1:1", input.size, Sharpen(0.5f)},
                             Path{"upscaling", {150, 100}, Upscale()},
                             Path{"upscaling and sharpening", {150, 100}, both}}) {
        for (const Mode& mode :
             {Mode{"sdr", {1.0f, 0, 0}, false}, Mode{"sdr, gamma 2.2", {2.2f, 0, 0}, false},
              Mode{"sdr from sRGB", {1.0f, 0, 1}, false}, Mode{"hdr", {1.0f, 1, 0}, true}}) {
            SCOPED_TRACE(std::string{path.name} + ", " + mode.name);
            HostPassTest::FrameImage drawn = MakeFrame(path.out.width, path.out.height);
            HostPassTest::FrameImage written = MakeFrame(path.out.width, path.out.height);
            const auto [view, drawn_dispatches] =
                RenderWatched(input, path.out, path.settings, mode.hdr_frame);
            display.Render(Cmd(), view, path.out, drawn.frame, mode.conversion);

            const Vulkan::HostPasses::DisplayTarget target{written.frame.image, written.frame.image_view,
                                                           mode.conversion};
            const RecordWatch watch;
            EXPECT_EQ(pass.Render(Cmd(), *input.view, input.size, path.out, path.settings, mode.hdr_frame,
                                  &target),
                      vk::ImageView{});
            EXPECT_EQ(watch.Get().dispatches.size(), drawn_dispatches.size());
            const std::vector<Texel> expected = ReadFrame(drawn);
            const std::vector<Texel> got = ReadFrame(written);
            u64 apart = 0;
            for (size_t i = 0; i < got.size(); ++i) {
                apart += std::abs(got[i].r - expected[i].r) > 1.01f * ONE_STEP ||
                         std::abs(got[i].g - expected[i].g) > 1.01f * ONE_STEP ||
                         std::abs(got[i].b - expected[i].b) > 1.01f * ONE_STEP || got[i].a != expected[i].a;
            }
            EXPECT_EQ(apart, 0u) << "of " << got.size();
        }
    }
    HostPassTest::FrameImage frame = MakeFrame(input.size.width, input.size.height);
    const Vulkan::HostPasses::DisplayTarget target{frame.frame.image, frame.frame.image_view, {1.0f, 0, 0}};
    const vk::ImageView aa = pass.Render(Cmd(), *input.view, input.size, input.size, {.spatial_aa = true},
                                         false, &target);
    EXPECT_NE(aa, vk::ImageView{});
    EXPECT_NE(aa, *input.view);
    Submit();
}

INSTANTIATE_TEST_SUITE_P(BothPrecisions, Fsr,
                         ::testing::Values(FsrPrecision::Half, FsrPrecision::Full),
                         [](const ::testing::TestParamInfo<FsrPrecision>& info) {
                             return info.param == FsrPrecision::Half ? "Half" : "Full";
                         });

// The upscaling and sharpening passes of both precisions against their arithmetic on the CPU.
class FsrPrecisions : public HostPassTest::HostPassFixture {
protected:
    struct Run {
        std::vector<Texel> easu; // the sharpening's input when it runs as a pass of its own
        std::vector<Texel> output;
    };

    // At 1:1 the 32-bit modules upsample and sharpen in one pass, with no image between.
    static bool SharpensInOnePass(FsrPrecision precision, vk::Extent2D in, vk::Extent2D out) {
        return precision == FsrPrecision::Full && in == out;
    }

    Run RunOnce(FsrPrecision precision, const InputImage& input, vk::Extent2D out,
                FsrPass::Settings settings) {
        FsrPass pass;
        pass.Create(Device(), instance->GetAllocator(), *scheduler, 1, precision);
        const vk::ImageView view = pass.Render(Cmd(), *input.view, input.size, out, settings, false);
        Run run;
        run.output = ReadView(view, out);
        if (settings.use_rcas && !SharpensInOnePass(precision, input.size, out)) {
            run.easu = ReadView(*pass.Slot(0).intermediary_image_view, out);
        }
        Submit();
        return run;
    }
};

HostPassTest::Plane ToPlane(const std::vector<Texel>& texels, vk::Extent2D size) {
    HostPassTest::Plane plane{static_cast<int>(size.width), static_cast<int>(size.height), {}};
    for (const Texel& t : texels) {
        plane.texels.push_back({t.r, t.g, t.b, t.a});
    }
    return plane;
}

u64 TexelsApart(const std::vector<Texel>& a, const std::vector<Texel>& b, float tolerance) {
    u64 apart = 0;
    for (size_t i = 0; i < a.size(); ++i) {
        apart += std::abs(a[i].r - b[i].r) > tolerance || std::abs(a[i].g - b[i].g) > tolerance ||
                 std::abs(a[i].b - b[i].b) > tolerance || a[i].a != b[i].a;
    }
    return apart;
}

TEST_F(FsrPrecisions, UpscalingMatchesItsArithmeticOnTheCpu) {
    const InputImage input = MakeInput(96, 64, Busy);
    const HostPassTest::Plane plane = ToPlane(ReadView(*input.view, input.size), input.size);
    for (const FsrPrecision precision : {FsrPrecision::Half, FsrPrecision::Full}) {
        SCOPED_TRACE(precision == FsrPrecision::Half ? "half" : "full");
        // Scales where a pixel's input texel moves on at every pixel but a few, at two of three,
        // at fewer than half, and not at all (1:1).
        for (const vk::Extent2D out : {vk::Extent2D{97, 65}, vk::Extent2D{144, 96}, vk::Extent2D{200, 139},
                                       vk::Extent2D{96, 64}}) {
            SCOPED_TRACE(out.width);
            // At 1:1 the upscaling pass runs before the sharpening, whose input it is, unless both
            // are one pass, which SharpeningMatchesItsArithmeticOnTheCpu checks.
            const bool one_to_one = out == input.size;
            if (SharpensInOnePass(precision, input.size, out)) {
                continue;
            }
            const Run run = RunOnce(precision, input, out, one_to_one ? Sharpen(0.0f) : Upscale());
            const std::vector<Texel>& got = one_to_one ? run.easu : run.output;
            std::vector<Texel> expected;
            for (u32 y = 0; y < out.height; ++y) {
                for (u32 x = 0; x < out.width; ++x) {
                    const UpscalerPassTest::V3 c = HostPassTest::EasuPixel(plane, out.width, out.height, x, y);
                    expected.push_back({c.x, c.y, c.z, 1.0f});
                }
            }
            // 16-bit arithmetic drifts from the filter's value at a few pixels of hard edges; 32-bit
            // arithmetic stays within a step of it everywhere.
            const u64 allowed = precision == FsrPrecision::Half ? got.size() / 200 : 0;
            EXPECT_LE(TexelsApart(got, expected, ONE_STEP), allowed) << "of " << got.size();
        }
    }
}

// The sharpening of what the upsampling made: the pass's own input where it has one, else (one pass
// for both) the upsampling on the CPU.
TEST_F(FsrPrecisions, SharpeningMatchesItsArithmeticOnTheCpu) {
    const InputImage input = MakeInput(96, 64, Busy);
    const HostPassTest::Plane plane = ToPlane(ReadView(*input.view, input.size), input.size);
    std::vector<Texel> upsampled;
    for (u32 y = 0; y < input.size.height; ++y) {
        for (u32 x = 0; x < input.size.width; ++x) {
            const UpscalerPassTest::V3 c = HostPassTest::EasuPixel(plane, 96, 64, x, y);
            upsampled.push_back({c.x, c.y, c.z, 1.0f});
        }
    }
    for (const FsrPrecision precision : {FsrPrecision::Half, FsrPrecision::Full}) {
        SCOPED_TRACE(precision == FsrPrecision::Half ? "half" : "full");
        for (const float attenuation : {0.0f, 0.5f, 2.0f}) {
            SCOPED_TRACE(attenuation);
            const Run run = RunOnce(precision, input, input.size, Sharpen(attenuation));
            const bool one_pass = SharpensInOnePass(precision, input.size, input.size);
            const HostPassTest::Plane easu = ToPlane(one_pass ? upsampled : run.easu, input.size);
            const float sharpness = std::exp2(-attenuation);
            std::vector<Texel> expected;
            for (int y = 0; y < 64; ++y) {
                for (int x = 0; x < 96; ++x) {
                    const UpscalerPassTest::V3 c = UpscalerPassTest::Rcas(
                        easu.Rgb(x, y - 1), easu.Rgb(x - 1, y), easu.Rgb(x, y), easu.Rgb(x + 1, y),
                        easu.Rgb(x, y + 1), sharpness);
                    expected.push_back({c.x, c.y, c.z, 1.0f});
                }
            }
            EXPECT_EQ(TexelsApart(run.output, expected, ONE_STEP), 0u);
        }
    }
}

TEST_F(FsrPrecisions, AntiAliasingMatchesItsArithmeticOnTheCpu) {
    const InputImage input = MakeInput(96, 64, [](u32 x, u32 y) {
        Texel t = Busy(x, y);
        t.a = ((x + y) % 5) / 4.0f;
        return t;
    });
    const HostPassTest::Plane plane = ToPlane(ReadView(*input.view, input.size), input.size);
    FsrPass pass;
    pass.Create(Device(), instance->GetAllocator(), *scheduler, 1, FsrPrecision::Full);
    for (const bool srgb : {false, true}) {
        SCOPED_TRACE(srgb ? "sRGB input" : "linear input");
        const vk::ImageView view = pass.Render(Cmd(), *input.view, input.size, input.size,
                                               {.spatial_aa = true, .srgb_input = srgb}, false);
        const std::vector<Texel> got = ReadView(view, input.size);
        std::vector<Texel> expected;
        u32 filtered = 0;
        for (int y = 0; y < 64; ++y) {
            for (int x = 0; x < 96; ++x) {
                const std::array<float, 4> c = HostPassTest::AaPixel(plane, x, y, srgb);
                expected.push_back({c[0], c[1], c[2], c[3]});
                const std::array<float, 4> t = plane.At(x, y);
                filtered += c[0] != t[0] || c[1] != t[1] || c[2] != t[2];
            }
        }
        EXPECT_GT(filtered, 500u) << "the picture has edges to filter";
        EXPECT_EQ(TexelsApart(got, expected, ONE_STEP), 0u) << "of " << got.size();
    }
    Submit();
}

} // namespace
