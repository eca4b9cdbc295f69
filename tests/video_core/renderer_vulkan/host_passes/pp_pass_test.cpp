// The post-processing pass on the software driver: the display curve with the game's gamma, HDR
// and sRGB input, alpha, and the stretch of an input of another size onto the frame.
#include <algorithm>
#include <cmath>
#include <utility>
#include <limits>
#include <vector>

#include <gtest/gtest.h>

#include "tests/video_core/renderer_vulkan/host_passes/host_pass_fixture.h"
#include "video_core/renderer_vulkan/host_passes/pp_pass.h"

namespace {

using HostPassTest::FrameImage;
using HostPassTest::InputImage;
using HostPassTest::Texel;
using Vulkan::HostPasses::PostProcessingPass;

constexpr float ONE_STEP = 1.0f / 255.0f;

float Encode(float v, float gamma) {
    return v < 0.0031308f ? v * 12.92f / gamma : 1.055f * std::pow(v, 1.0f / (3.4f - gamma)) - 0.055f;
}

class PostProcessing : public HostPassTest::HostPassFixture {
protected:
    void SetUp() override {
        HostPassFixture::SetUp();
        pass.Create(Device(), vk::Format::eB8G8R8A8Unorm);
    }

    // A 1:1 draw of a row of texels into a frame of the same size.
    std::vector<Texel> Draw(const std::vector<Texel>& row, PostProcessingPass::Settings settings) {
        const u32 width = static_cast<u32>(row.size());
        InputImage input = MakeInput(width, 1, [&](u32 x, u32) { return row[x]; });
        FrameImage frame = MakeFrame(width, 1);
        pass.Render(Cmd(), *input.view, input.size, frame.frame, settings);
        return ReadFrame(frame);
    }

    PostProcessingPass pass;
};

TEST_F(PostProcessing, GammaOneIsTheSrgbEncoding) {
    const std::vector<Texel> out =
        Draw({{0.5f, 0.003f, 0.0f, 1.0f}, {1.0f, 0.2f, 0.04f, 1.0f}}, {1.0f, 0, 0});
    EXPECT_NEAR(out[0].r, 0.7354f, ONE_STEP);
    EXPECT_NEAR(out[0].g, 0.03876f, ONE_STEP);
    EXPECT_NEAR(out[0].b, 0.0f, ONE_STEP);
    EXPECT_NEAR(out[1].r, 1.0f, ONE_STEP);
    EXPECT_NEAR(out[1].g, Encode(0.2f, 1.0f), ONE_STEP);
    EXPECT_NEAR(out[1].b, Encode(0.04f, 1.0f), ONE_STEP);
}

// At gamma 1 the curve is computed in a cheaper form than the power: over the whole range each
// 8-bit result is the power's value rounded, give or take a fiftieth of a step.
TEST_F(PostProcessing, TheSrgbCurveKeepsThePowersRoundingEverywhere) {
    std::vector<Texel> row;
    for (u32 i = 0; i < 4096; ++i) {
        const float v = static_cast<float>(i) / 4095.0f;
        // Red covers the range evenly, green its dark end, where the curve is steepest.
        row.push_back({v, v * v * v, 0.0031308f + (i % 64) * 1e-6f, 1.0f});
    }
    const std::vector<Texel> out = Draw(row, {1.0f, 0, 0});
    float worst = 0.0f;
    for (size_t i = 0; i < row.size(); ++i) {
        for (const auto& [got, value] : {std::pair{out[i].r, row[i].r}, std::pair{out[i].g, row[i].g},
                                         std::pair{out[i].b, row[i].b}}) {
            worst = std::max(worst, std::abs(got - Encode(value, 1.0f)) / ONE_STEP);
        }
    }
    // Rounding to 8 bits alone is up to half a step off.
    EXPECT_LE(worst, 0.52f);
}

TEST_F(PostProcessing, HdrCopiesTheColourAndEveryModeKeepsAlpha) {
    const std::vector<Texel> row{{0.5f, 0.003f, 0.9f, 0.25f}, {0.1f, 0.6f, 0.02f, 0.75f}};
    struct Case {
        const char* name;
        PostProcessingPass::Settings settings;
        bool copied;
    };
    for (const Case& c : {Case{"hdr, gamma and sRGB input ignored", {2.2f, 1, 1}, true},
                          Case{"sdr", {1.0f, 0, 0}, false}, Case{"sdr from sRGB", {1.0f, 0, 1}, false},
                          Case{"sdr, gamma 2.2", {2.2f, 0, 0}, false}}) {
        SCOPED_TRACE(c.name);
        const std::vector<Texel> out = Draw(row, c.settings);
        for (size_t i = 0; i < row.size(); ++i) {
            EXPECT_NEAR(out[i].a, row[i].a, ONE_STEP);
            if (c.copied) {
                EXPECT_NEAR(out[i].r, row[i].r, ONE_STEP);
                EXPECT_NEAR(out[i].g, row[i].g, ONE_STEP);
                EXPECT_NEAR(out[i].b, row[i].b, ONE_STEP);
            }
        }
    }
}

TEST_F(PostProcessing, SrgbInputRoundTripsThroughBothCurves) {
    // Below 0.040449936 both directions take their linear segments.
    const std::vector<float> values{0.0f, 0.01f, 0.0404f, 0.0405f, 0.2f, 0.5f, 0.9f, 1.0f};
    std::vector<Texel> row;
    for (float v : values) {
        row.push_back({v, v, v, 1.0f});
    }
    const std::vector<Texel> out = Draw(row, {1.0f, 0, 1});
    for (size_t i = 0; i < values.size(); ++i) {
        SCOPED_TRACE(values[i]);
        EXPECT_NEAR(out[i].r, values[i], ONE_STEP);
        EXPECT_NEAR(out[i].b, values[i], ONE_STEP);
    }
}

TEST_F(PostProcessing, GammaShapesTheCurveWithinTheFiniteRange) {
    const std::vector<Texel> row{{0.5f, 0.002f, 0.8f, 1.0f}};
    struct Case {
        float gamma;
        float applied; // what the curve must show
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const float inf = std::numeric_limits<float>::infinity();
    constexpr float MAX = PostProcessingPass::MAX_GAMMA;
    constexpr float MIN = PostProcessingPass::MIN_GAMMA;
    for (const Case& c : {Case{2.2f, 2.2f}, Case{0.5f, 0.5f}, Case{5.0f, MAX}, Case{3.4f, MAX},
                          Case{inf, MAX}, Case{0.0f, MIN}, Case{-1.0f, MIN}, Case{nan, 1.0f}}) {
        SCOPED_TRACE(c.gamma);
        const std::vector<Texel> out = Draw(row, {c.gamma, 0, 0});
        EXPECT_NEAR(out[0].r, Encode(0.5f, c.applied), ONE_STEP);
        EXPECT_NEAR(out[0].g, std::min(Encode(0.002f, c.applied), 1.0f), ONE_STEP);
        EXPECT_NEAR(out[0].b, Encode(0.8f, c.applied), ONE_STEP);
    }
    // Gamma 2.2: exponent 1 / 1.2 and a linear slope of 12.92 / 2.2.
    EXPECT_NEAR(Encode(0.5f, 2.2f), 1.055f * std::pow(0.5f, 1.0f / 1.2f) - 0.055f, 1e-6f);
    EXPECT_NEAR(Encode(0.002f, 2.2f), 0.002f * 12.92f / 2.2f, 1e-6f);
}

TEST_F(PostProcessing, ClampGammaKeepsTheExponentFinite) {
    const float nan = std::numeric_limits<float>::quiet_NaN();
    struct Case {
        float in, out;
    };
    for (const Case& c : {Case{1.0f, 1.0f}, Case{2.2f, 2.2f}, Case{0.1f, 0.1f}, Case{3.0f, 3.0f},
                          Case{3.39f, 3.0f}, Case{100.0f, 3.0f}, Case{0.0f, 0.1f}, Case{-0.0f, 0.1f},
                          Case{-5.0f, 0.1f}, Case{nan, 1.0f}}) {
        SCOPED_TRACE(c.in);
        const float clamped = PostProcessingPass::ClampGamma(c.in);
        EXPECT_EQ(clamped, c.out);
        EXPECT_TRUE(std::isfinite(1.0f / (3.4f - clamped)) && 1.0f / (3.4f - clamped) > 0.0f);
    }
}

TEST_F(PostProcessing, AnInputOfAnotherSizeIsStretchedBilinearlyWithClampedEdges) {
    // 2 x 2 texels onto 8 x 8 pixels: pixel centres at x = 0.5 .. 7.5 map to texel positions
    // 0.125 - 0.5 .. 1.875 - 0.5, so the outer two columns and rows clamp to the edge texels.
    const float v[2][2] = {{0.0f, 1.0f}, {0.25f, 0.75f}};
    InputImage input = MakeInput(2, 2, [&](u32 x, u32 y) { return Texel{v[y][x], 0.0f, 0.0f, 1.0f}; });
    FrameImage frame = MakeFrame(8, 8);
    pass.Render(Cmd(), *input.view, input.size, frame.frame, {1.0f, 1, 0});
    const std::vector<Texel> out = ReadFrame(frame);
    const auto expected = [&](u32 x, u32 y) {
        const float tx = std::clamp((x + 0.5f) / 4.0f - 0.5f, 0.0f, 1.0f);
        const float ty = std::clamp((y + 0.5f) / 4.0f - 0.5f, 0.0f, 1.0f);
        const float top = v[0][0] * (1 - tx) + v[0][1] * tx;
        const float bottom = v[1][0] * (1 - tx) + v[1][1] * tx;
        return top * (1 - ty) + bottom * ty;
    };
    for (u32 y = 0; y < 8; ++y) {
        for (u32 x = 0; x < 8; ++x) {
            SCOPED_TRACE(testing::Message() << x << "," << y);
            EXPECT_NEAR(out[y * 8 + x].r, expected(x, y), 2 * ONE_STEP);
            // Cleared to transparent black, then covered: every pixel carries the input's alpha.
            EXPECT_EQ(out[y * 8 + x].a, 1.0f);
        }
    }
    EXPECT_EQ(out[0].r, 0.0f);
    EXPECT_EQ(out[7].r, 1.0f);
}

TEST_F(PostProcessing, AnInputAsLargeAsTheFrameShowsTheSamePictureReadDirectlyOrFiltered) {
    // Filtering at pixel centres, which fall on texel centres, returns each texel: passing the
    // input's size lets the pass read them directly, and an unknown size filters.
    const u32 width = 64, height = 32;
    InputImage input = MakeInput(width, height, [](u32 x, u32 y) {
        const float v = ((x * 37 + y * 91) % 101) / 100.0f;
        return Texel{v, 1.0f - v, (x % 7) / 6.0f, ((x + y) % 4) / 3.0f};
    });
    for (const PostProcessingPass::Settings settings :
         {PostProcessingPass::Settings{1.0f, 0, 0}, PostProcessingPass::Settings{2.2f, 0, 1},
          PostProcessingPass::Settings{1.0f, 1, 0}}) {
        SCOPED_TRACE(testing::Message() << "hdr " << settings.hdr << ", srgb input " << settings.srgb_input);
        std::vector<std::vector<Texel>> pictures;
        for (const vk::Extent2D told : {input.size, vk::Extent2D{}}) {
            FrameImage frame = MakeFrame(width, height);
            pass.Render(Cmd(), *input.view, told, frame.frame, settings);
            pictures.push_back(ReadFrame(frame));
        }
        u32 apart = 0;
        for (size_t i = 0; i < pictures[0].size(); ++i) {
            const Texel& a = pictures[0][i];
            const Texel& b = pictures[1][i];
            apart += a.r != b.r || a.g != b.g || a.b != b.b || a.a != b.a;
        }
        EXPECT_EQ(apart, 0u) << "of " << pictures[0].size();
    }
}

} // namespace
