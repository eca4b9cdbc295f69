// The upscaler's five passes on the software driver, each against the CPU reference of its
// arithmetic on small images, with the cases where its rules decide: history reset, clamping and
// rejection, the variants, sky pixels, sharpening amounts, the reactive threshold and the merge
// modes.
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/number_utils.h"
#include "tests/video_core/renderer_vulkan/upscaler_passes/pass_fixture.h"
#include "tests/video_core/renderer_vulkan/upscaler_passes/reference.h"

namespace UpscalerPassTest {
namespace {

using Vulkan::UpscalerPasses;

constexpr vk::Format RGBA32F = vk::Format::eR32G32B32A32Sfloat;
constexpr vk::Format RGBA16F = vk::Format::eR16G16B16A16Sfloat;
constexpr vk::Format RG16F = vk::Format::eR16G16Sfloat;
constexpr vk::Format R32F = vk::Format::eR32Sfloat;
constexpr vk::Format R8 = vk::Format::eR8Unorm;
constexpr vk::Format RGBA8 = vk::Format::eR8G8B8A8Unorm;

// Fills row by row, so texel (x, y) sits at y * width + x; tests that patch `texels` directly rely
// on this order. Values stay full floats, without the rounding an image format would apply.
Plane MakePlane(int width, int height, const std::function<Texel(int x, int y)>& texel) {
    Plane plane{width, height, {}};
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            plane.texels.push_back(texel(x, y));
        }
    }
    return plane;
}

// A colour that varies smoothly but differently in each channel.
Texel Varied(int x, int y) {
    // Over the 16x12 TAA images red runs from 0.2 to 0.95, green from 0.9 down to 0.46 and blue
    // between 0.1 and 0.5, so every component stays positive and below 1.
    return {0.2f + 0.05f * x, 0.9f - 0.04f * y, 0.3f + 0.2f * std::sin(0.7f * x + 1.3f * y), 1.0f};
}

// Tolerance of a stored value: 16-bit floats keep 11 bits, 8-bit unorm a step of 1/255.
float Tolerance(vk::Format format, float expected) {
    switch (format) {
    case vk::Format::eR16G16B16A16Sfloat:
        return 2e-3f + 2e-3f * std::abs(expected);
    case vk::Format::eR8G8B8A8Unorm:
    case vk::Format::eR8Unorm:
        return 1.5f / 255.0f;
    default:
        return 1e-4f + 1e-4f * std::abs(expected);
    }
}

// Pass 3 as `channels` to leave alpha out, as when the alpha of a history texel holds a depth and
// the wanted colour does not.
void ExpectTexel(vk::Format format, const Texel& got, const Texel& want, int x, int y,
                 const char* what, u32 channels = 4) {
    for (u32 c = 0; c < channels; ++c) {
        EXPECT_NEAR(got[c], want[c], Tolerance(format, want[c]))
            << what << " at " << x << "," << y << " channel " << c;
    }
}

// ---- TAA.

// Depth = A + B / z in the current frame and A' + B' / z' with z' = -z in the previous one, so a
// still camera expects the depth a pixel has now.
constexpr std::array<float, 4> PROJ{1.0f, 1.0f, 1.0f, 0.1f};
// With PROJ, depth 0.5 gives z = 0.1 / (0.5 - 1) = -0.2. STILL_Z turns that into z' = 0.2, and 1 -
// 0.1 / 0.2 is 0.5 again. Changing one of the three constants alone breaks this match, and with it
// the tests that expect history to be accepted.
constexpr std::array<float, 4> PREV_PROJ{1.0f, 1.0f, 1.0f, -0.1f};
constexpr std::array<float, 4> STILL_Z{0.0f, 0.0f, -1.0f, 0.0f};

// Width and height differ, so swapped axes show up as mismatches. Several tests split the image at
// x = 8, the middle.
constexpr int W = 16;
constexpr int H = 12;

// The baseline that each TAA test modifies: no motion, a history with the current colours, and a
// stored depth in the history's alpha equal to the current 0.5. A test that changes `depth` alone
// therefore also makes the stored depth disagree with it.
TaaInputs StillInputs() {
    TaaInputs in;
    in.color = MakePlane(W, H, Varied);
    in.depth = MakePlane(W, H, [](int, int) { return Texel{0.5f, 0, 0, 0}; });
    in.motion = MakePlane(W, H, [](int, int) { return Texel{}; });
    in.history = MakePlane(W, H, [](int x, int y) {
        Texel t = Varied(x, y);
        t[3] = 0.5f;
        return t;
    });
    in.proj = PROJ;
    in.prev_proj = PREV_PROJ;
    in.previous_z = STILL_Z;
    return in;
}

class TaaPass : public PassFixture {
protected:
    // What the alphas mean matters to the tests: `next_history` carries a depth there, and
    // `result` carries the history weight when the low byte of the mode is 1, with 0 for rejected
    // history.
    struct Output {
        std::vector<Texel> result;
        std::vector<Texel> next_history;
        std::vector<Texel> diagnostic;
    };

    // The 32-bit formats keep the plane's values exactly; only RG16F motion is rounded on the way.
    TestImage Upload(vk::Format format, const Plane& plane) {
        return MakeImage(format, plane.width, plane.height, [&](u32 x, u32 y) {
            return plane.At(static_cast<int>(x), static_cast<int>(y));
        });
    }

    Output RunTaa(const TaaInputs& in) {
        const TestImage color = Upload(RGBA32F, in.color);
        const TestImage depth = Upload(R32F, in.depth);
        const TestImage motion = Upload(RG16F, in.motion);
        const TestImage history = Upload(RGBA32F, in.history);
        // No expected value is near -7, so a pixel the pass fails to write is caught by the
        // comparison instead of passing by chance.
        const auto blank = [](u32, u32) { return Texel{-7.0f, -7.0f, -7.0f, -7.0f}; };
        const TestImage result = MakeImage(RGBA16F, W, H, blank);
        const TestImage next = MakeImage(RGBA32F, W, H, blank);
        const TestImage diagnostic = MakeImage(RGBA16F, W, H, blank);
        UpscalerPasses::TaaConstants constants{in.jitter, in.reset,     in.mode,
                                               in.proj,   in.prev_proj, in.previous_z};
        Run([&](vk::CommandBuffer cmd) {
            passes->RecordTaa(cmd,
                              {*color.view, *depth.view, *motion.view, *history.view, *result.view,
                               *next.view, *diagnostic.view},
                              constants, W, H);
        });
        return {Read(result), Read(next), Read(diagnostic)};
    }

    // Runs the pass and compares every pixel with the reference; returns the output.
    Output RunAndCompare(const TaaInputs& in) {
        const Output out = RunTaa(in);
        // The motion is stored as 16-bit floats: the reference sees what the shader reads.
        TaaInputs stored = in;
        // Only the motion needs this, since colour, depth and history are uploaded as 32-bit
        // floats. A value such as 2.5 survives unchanged, while 0.1 would not.
        for (auto& t : stored.motion.texels) {
            t = {NumberUtils::Uf16ToF32(NumberUtils::F32ToF16(t[0])),
                 NumberUtils::Uf16ToF32(NumberUtils::F32ToF16(t[1])), 0, 0};
        }
        for (int y = 0; y < H; ++y) {
            for (int x = 0; x < W; ++x) {
                const TaaPixel want = TaaAt(stored, x, y);
                const size_t i = static_cast<size_t>(y) * W + x;
                ExpectTexel(RGBA16F, out.result[i], want.result, x, y, "result");
                ExpectTexel(RGBA32F, out.next_history[i], want.next_history, x, y, "next history");
                // The low byte of the mode selects a diagnostic and the variant bits sit above it.
                // With a zero low byte the diagnostic image is left out of the comparison,
                // whatever the variant.
                if ((in.mode & 255u) != 0) {
                    ExpectTexel(RGBA16F, out.diagnostic[i], want.diagnostic, x, y, "diagnostic");
                }
            }
        }
        return out;
    }

    static const Texel& At(const std::vector<Texel>& texels, int x, int y) {
        return texels[static_cast<size_t>(y) * W + x];
    }
};

TEST_F(TaaPass, AResetFrameShowsTheCurrentColourAndStoresItWithTheDilatedDepth) {
    TaaInputs in = StillInputs();
    in.reset = 1;
    in.jitter = {0.3f, -0.2f};
    // A depth step with a gentle slope on each side: the dilation takes the nearer side, and the
    // extrapolation follows the slope but not across the step.
    in.depth = MakePlane(W, H, [](int x, int y) {
        // Around the step in row 5, column 7 holds 0.4 + 0.007 + 0.0025 = 0.4095 and column 8
        // holds 0.7105. Storing below 0.45 at column 8 therefore proves that it took the near
        // side's depth.
        return Texel{(x < 8 ? 0.4f : 0.7f) + 0.001f * x + 0.0005f * y, 0, 0, 0};
    });
    const Output out = RunAndCompare(in);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            EXPECT_EQ(At(out.result, x, y)[3], 1.0f);
        }
    }
    // Next to the step on the far side the stored depth is the near side's.
    EXPECT_LT(At(out.next_history, 8, 5)[3], 0.45f);
    // Column 10 is three pixels from the near side, beyond the reach of the dilation, and must
    // keep a depth of about 0.71.
    EXPECT_GT(At(out.next_history, 10, 5)[3], 0.65f);

    // Without jitter the current colour is the colour itself.
    in.jitter = {0.0f, 0.0f};
    const Output plain = RunAndCompare(in);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            const Texel colour = in.color.At(x, y);
            // Only three channels are compared here, because the history's alpha is the dilated
            // depth and not the colour's 1.
            ExpectTexel(RGBA16F, At(plain.result, x, y), colour, x, y, "unjittered result", 3);
            ExpectTexel(RGBA32F, At(plain.next_history, x, y), colour, x, y, "unjittered history", 3);
        }
    }
}

// Separates two decisions: depth agreement sets the history weight, while the neighbourhood limits
// the history's colour. The first run reads the weight from alpha, the second checks the blended
// colour.
TEST_F(TaaPass, AStillCameraBlendsHistoryInsideTheNeighbourhoodAndClampsItOutside) {
    TaaInputs in = StillInputs();
    in.jitter = {0.25f, 0.125f};
    // The left half's history is a little off the current colours, the right half's far above them.
    in.history = MakePlane(W, H, [](int x, int y) {
        Texel t = Varied(x, y);
        const float offset = x < 8 ? 0.01f : 5.0f;
        return Texel{t[0] + offset, t[1] + offset, t[2] + offset, 0.5f};
    });
    in.mode = 1;
    const Output out = RunAndCompare(in);
    for (int y = 0; y < H; ++y) {
        for (int x = 0; x < W; ++x) {
            // The right half keeps the full weight too, although its history is 5 too bright: a
            // colour mismatch is handled by clamping, not by rejecting.
            EXPECT_NEAR(At(out.result, x, y)[3], 0.98f, 1e-3f) << x << "," << y;
        }
    }
    in.mode = 0;
    const Output blended = RunAndCompare(in);
    // Clamped: the right half stays within its neighbourhood's colours.
    for (int y = 1; y < H - 1; ++y) {
        // History red at column 12 is 0.8 + 5 = 5.8, so an unclamped blend would end far above the
        // limit of 0.9 + 0.01 = 0.91. The first and last rows are left out of this check.
        EXPECT_LT(At(blended.result, 12, y)[0], Varied(14, y)[0] + 0.01f);
    }
}

TEST_F(TaaPass, MovingHistoryIsRejectedAcrossADepthStep) {
    TaaInputs in = StillInputs();
    // Each pixel looks 2.5 to the right in the history. Column 3 reads at 5.5 and column 11 at
    // 13.5, both inside the image, while column 14 would read at 16.5, past the last column. The
    // stored depth is 0.5 everywhere.
    in.motion = MakePlane(W, H, [](int, int) { return Texel{2.5f, 0.0f, 0, 0}; });
    in.depth = MakePlane(W, H, [](int x, int) { return Texel{x < 8 ? 0.5f : 0.8f, 0, 0, 0}; });
    in.mode = 1;
    // The weight falls linearly from 0.98 towards 0.85 over 8 pixels of motion, so 2.5 pixels give
    // 0.98 - 0.13 * 0.3125, about 0.939.
    const Output out = RunAndCompare(in);
    // The left side's history matches its depth; the right side expects 0.8 where 0.5 is stored.
    EXPECT_NEAR(At(out.result, 3, 5)[3], 0.98f + (0.85f - 0.98f) * 2.5f / 8.0f, 2e-3f);
    EXPECT_EQ(At(out.result, 11, 5)[3], 0.0f);
    // Past the right edge the reprojected position leaves the image: no history.
    EXPECT_EQ(At(out.result, 14, 5)[3], 0.0f);
    in.mode = 0;
    RunAndCompare(in);
}

// Variants are bits that combine, so 2 | 4 turns on two of them. The expected values come only
// from the reference, and each case runs once with the weight diagnostic and once without.
TEST_F(TaaPass, VariantsFollowTheReference) {
    struct Case {
        u32 variant;
        float motion;
    };
    for (const Case c : {Case{1, 0.0f}, Case{2, 0.0f}, Case{2 | 4, 0.0f}, Case{2 | 4, 8.0f},
                         Case{2 | 4, 3.0f}, Case{8, 0.0f}, Case{16, 0.0f}, Case{1 | 2 | 4 | 8, 0.5f}}) {
        SCOPED_TRACE("variant " + std::to_string(c.variant) + " motion " + std::to_string(c.motion));
        TaaInputs in = StillInputs();
        in.jitter = {-0.2f, 0.35f};
        // A noisy neighbourhood and a history well off it, so clamping and clipping both act.
        in.color = MakePlane(W, H, [](int x, int y) {
            // The noise takes five levels from 0 to 0.6, keeping red between 0.3 and 0.9. The
            // history's red of 1.5 is therefore outside every neighbourhood.
            const float noise = ((x * 7 + y * 13) % 5) * 0.15f;
            return Texel{0.3f + noise, 0.6f - 0.5f * noise, 0.2f + 0.1f * x, 1.0f};
        });
        // The NaN is planted only for cases with bit 8, because EXPECT_NEAR fails on any NaN that
        // reaches an output or the reference.
        if (c.variant & 8) {
            // A broken texel counts as black in the filtered neighbourhood.
            in.color.texels[5 * W + 5] = {std::numeric_limits<float>::quiet_NaN(), 0, 0, 1};
        }
        in.history = MakePlane(W, H, [](int x, int y) {
            return Texel{1.5f, 0.1f + 0.02f * y, 0.9f - 0.03f * x, 0.5f};
        });
        // The sign is flipped, so history is looked up to the left. At 8 pixels the whole left
        // half reads from outside the image.
        in.motion = MakePlane(W, H, [&](int, int) { return Texel{-c.motion, 0.0f, 0, 0}; });
        // The variant goes above the low byte: variant 6 with the weight diagnostic gives 6 * 256
        // + 1 = 1537.
        in.mode = (c.variant << 8) | 1u;
        RunAndCompare(in);
        in.mode = c.variant << 8;
        RunAndCompare(in);
    }
}

// Uses one history, stored at 0.3 where 0.5 is expected, in three runs: still, still with variant
// 16, and moving. Only the first may accept it.
TEST_F(TaaPass, NearerHistoryOfAStillPixelIsAcceptedOnlyWithoutVariant16) {
    TaaInputs in = StillInputs();
    in.history = MakePlane(W, H, [](int x, int y) {
        Texel t = Varied(x, y);
        t[3] = 0.3f; // nearer than the 0.5 the pixel expects
        return t;
    });
    in.mode = 1;
    const Output accepted = RunAndCompare(in);
    EXPECT_NEAR(At(accepted.result, 6, 6)[3], 0.98f, 1e-3f);
    in.mode = (16u << 8) | 1u;
    const Output rejected = RunAndCompare(in);
    EXPECT_EQ(At(rejected.result, 6, 6)[3], 0.0f);
    // A moving pixel takes no nearer history either way.
    in.mode = 1;
    // Pixel (6, 6) reads the history at y = 7.5, well inside the image, so its zero weight comes
    // from the depth and not from the border.
    in.motion = MakePlane(W, H, [](int, int) { return Texel{0.0f, 1.5f, 0, 0}; });
    const Output moving = RunAndCompare(in);
    EXPECT_EQ(At(moving.result, 6, 6)[3], 0.0f);
}

// Depth 1 has no finite z under PROJ, since 0.1 / (1 - 1) divides by zero, so the expected-depth
// formula gives nothing to compare for sky. Rows above 6 are sky now and columns left of 8 are
// stored sky, which gives all four combinations.
TEST_F(TaaPass, SkyTakesHistoryOnlyWhereTheStoredDepthIsAlsoOne) {
    TaaInputs in = StillInputs();
    in.depth = MakePlane(W, H, [](int, int y) { return Texel{y < 6 ? 1.0f : 0.5f, 0, 0, 0}; });
    in.history = MakePlane(W, H, [](int x, int y) {
        Texel t = Varied(x, y);
        t[3] = x < 8 ? 1.0f : 0.5f;
        return t;
    });
    in.mode = 1;
    const Output out = RunAndCompare(in);
    // The four sampled pixels lie at least four pixels from both boundaries, so a dilated depth
    // cannot mix one quarter with another.
    EXPECT_NEAR(At(out.result, 3, 2)[3], 0.98f, 1e-3f); // sky over stored sky
    EXPECT_EQ(At(out.result, 12, 2)[3], 0.0f);          // sky over stored ground
    EXPECT_EQ(At(out.result, 3, 9)[3], 0.0f);           // ground over stored sky
    EXPECT_NEAR(At(out.result, 12, 9)[3], 0.98f, 1e-3f); // ground over stored ground
}

TEST_F(TaaPass, DiagnosticPicturesShowCurrentColourAndClippedHistory) {
    TaaInputs in = StillInputs();
    in.jitter = {0.1f, 0.4f};
    // Fractional motions in opposite directions make the history fall between texels. The bottom
    // row reads at y = 11.75, below its last texel centre, so pixels without history are covered
    // as well.
    in.motion = MakePlane(W, H, [](int x, int) { return Texel{x < 8 ? 0.5f : -1.25f, 0.75f, 0, 0}; });
    for (const u32 diag : {2u, 3u}) {
        SCOPED_TRACE(diag);
        // Both values are nonzero in the low byte, so RunAndCompare checks the diagnostic image
        // along with the result and the next history.
        in.mode = diag;
        RunAndCompare(in);
    }
}

// ---- Sharpening.

class SharpenPass : public PassFixture {
protected:
    static constexpr u32 SW = 16;
    static constexpr u32 SH = 6;

    // `ldr` chooses both the target format and the flag given to the pass, so the two cannot
    // disagree. The source is RGBA32F, which lets SharpenPixel work from the same unrounded values
    // as the shader.
    std::vector<Texel> Sharpen(const Plane& input, f32 strength, bool ldr) {
        const TestImage source = MakeImage(RGBA32F, SW, SH, [&](u32 x, u32 y) {
            return input.At(static_cast<int>(x), static_cast<int>(y));
        });
        const TestImage target =
            MakeImage(ldr ? RGBA8 : RGBA16F, SW, SH, [](u32, u32) { return Texel{}; });
        Run([&](vk::CommandBuffer cmd) {
            passes->RecordSharpen(cmd, *source.view, *target.view, ldr, strength, SW, SH);
        });
        return Read(target);
    }

    std::vector<Texel> SharpenAndCompare(const Plane& input, f32 strength, bool ldr) {
        const std::vector<Texel> out = Sharpen(input, strength, ldr);
        for (u32 y = 0; y < SH; ++y) {
            for (u32 x = 0; x < SW; ++x) {
                const V3 want = SharpenPixel(input, x, y, strength);
                // Alpha is expected to be 1 whatever the input held; the inputs use 0.25 or 0.3 so
                // that a copied alpha would fail.
                ExpectTexel(ldr ? RGBA8 : RGBA16F, out[y * SW + x], {want.x, want.y, want.z, 1.0f}, x,
                            y, "sharpened");
            }
        }
        return out;
    }

    // A vertical step from `dark` to `bright` at x = 8, with a little vertical variation.
    static Plane Step(float dark, float bright) {
        // Red is the brightest channel throughout, with green at 0.9 and blue at 0.8 of it. Row y
        // adds 0.01 * y to red, which is why checks on row 2 allow for 0.02.
        return MakePlane(SW, SH, [=](int x, int y) {
            const float v = (x < 8 ? dark : bright) + 0.01f * y;
            return Texel{v, v * 0.9f, v * 0.8f, 0.25f};
        });
    }
};

TEST_F(SharpenPass, AmountZeroPassesTheColourThrough) {
    // Red reaches 1.5 and blue starts at 2, so colours above 1 are covered along with the negative
    // green.
    const Plane input = MakePlane(SW, SH, [](int x, int y) {
        return Texel{0.1f * x, -0.5f, 0.05f * y + 2.0f, 0.3f};
    });
    const std::vector<Texel> out = SharpenAndCompare(input, 0.0f, false);
    // Negative components are cut to 0 and alpha becomes 1.
    EXPECT_EQ(out[3][1], 0.0f);
    EXPECT_EQ(out[3][3], 1.0f);
    SharpenAndCompare(input, -1.0f, false);
}

TEST_F(SharpenPass, AStepEdgeOvershootsMoreWithTheAmount) {
    const Plane input = Step(0.2f, 0.8f);
    // Start values are the step itself. Each round must go strictly beyond the previous one on
    // both sides, so the amounts in the loop have to stay in rising order.
    float previous_dark = 0.2f;
    float previous_bright = 0.8f;
    for (const f32 amount : {0.5f, 1.0f, 1.6f}) {
        SCOPED_TRACE(amount);
        const std::vector<Texel> out = SharpenAndCompare(input, amount, false);
        // Columns 7 and 8 are the last dark and first bright pixel. Subtracting row 2's offset of
        // 0.02 makes them comparable with 0.2 and 0.8.
        const float dark = out[2 * SW + 7][0] - 0.02f;
        const float bright = out[2 * SW + 8][0] - 0.02f;
        EXPECT_LT(dark, previous_dark);
        EXPECT_GT(bright, previous_bright);
        previous_dark = dark;
        previous_bright = bright;
        // Away from the edge nothing changes.
        EXPECT_NEAR(out[2 * SW + 2][0], 0.22f, 2e-3f);
    }
}

TEST_F(SharpenPass, ColoursAboveOneAreFilteredThroughTheirScale) {
    // On the bright side of row 2 the colour is (3.02, 2.718, 2.416), so red sets the scale and
    // has no room to rise above it.
    const std::vector<Texel> out = SharpenAndCompare(Step(0.5f, 3.0f), 1.0f, false);
    // Row 2 sits 0.02 above the step's values. The dark side overshoots; the bright one stops at
    // the scale, its brightest component.
    EXPECT_LT(out[2 * SW + 7][0], 0.52f);
    EXPECT_NEAR(out[2 * SW + 8][0], 3.02f, 0.01f);
    SharpenAndCompare(Step(0.5f, 3.0f), 1.6f, false);
}

TEST_F(SharpenPass, TheLdrVariantWritesEightBitColour) {
    for (const f32 amount : {0.5f, 1.0f}) {
        SCOPED_TRACE(amount);
        // The brightest input is 0.8 + 0.05 = 0.85, within the range of an 8-bit target, and the
        // comparison loosens to 1.5 steps of 1/255.
        const std::vector<Texel> out = SharpenAndCompare(Step(0.2f, 0.8f), amount, true);
        EXPECT_LT(out[2 * SW + 7][0], 0.22f);
    }
}

// ---- Reactive mask.

class ReactivePass : public PassFixture {};

TEST_F(ReactivePass, ChangesUnderTheThresholdCountAsNoneAndLargeOnesStopAtTheMaximum) {
    // Against an opaque white: drops by 0.075, 0.25 and 0.75, scaled by 2.
    const std::array<float, 3> drops{0.075f, 0.25f, 0.75f};
    const std::array<float, 3> masks{0.0f, 0.5f, 0.9f};
    const TestImage opaque = MakeImage(RGBA16F, 3, 1, [](u32, u32) { return Texel{1, 1, 1, 1}; });
    const TestImage scene = MakeImage(RGBA16F, 3, 1, [&](u32 x, u32) {
        return Texel{1.0f - drops[x], 1.0f, 1.0f, 1.0f};
    });
    const TestImage mask = MakeImage(R8, 3, 1, [](u32, u32) { return Texel{0.5f}; });
    Run([&](vk::CommandBuffer cmd) {
        passes->RecordReactive(cmd, *opaque.view, *scene.view, *mask.view, {2.0f, 0.9f, 0.2f}, 3, 1);
    });
    const std::vector<Texel> out = Read(mask);
    for (u32 x = 0; x < 3; ++x) {
        // One 8-bit step of tolerance is needed because 0.5 and 0.9 fall halfway between steps, at
        // 127.5 and 229.5, and may round either way.
        EXPECT_NEAR(out[x][0], masks[x], 1.0f / 255.0f) << x;
    }
}

TEST_F(ReactivePass, EveryPixelFollowsTheReference) {
    constexpr u32 RW = 12, RH = 10;
    // Between the two images red changes by 0.03 * y, green by 0.1 * y and blue by 0.1 * x. Pixel
    // (0, 0) does not change at all, while the far corner changes by about 1, so the masks cover
    // both ends.
    const auto before = [](u32 x, u32 y) {
        return Texel{0.1f * x, 0.5f - 0.1f * y, 2.0f * std::sin(0.5f * (x + y)), 1.0f};
    };
    const auto after = [](u32 x, u32 y) {
        return Texel{0.1f * x + 0.03f * y, 0.5f, 2.0f * std::sin(0.5f * (x + y)) + 0.1f * x, 1.0f};
    };
    const TestImage opaque = MakeImage(RGBA16F, RW, RH, before);
    const TestImage scene = MakeImage(RGBA16F, RW, RH, after);
    const TestImage mask = MakeImage(R8, RW, RH, [](u32, u32) { return Texel{}; });
    Run([&](vk::CommandBuffer cmd) {
        passes->RecordReactive(cmd, *opaque.view, *scene.view, *mask.view, {1.3f, 0.8f, 0.1f}, RW, RH);
    });
    const std::vector<Texel> out = Read(mask);
    // Both images are RGBA16F, so the reference gets the rounded values the shader reads instead
    // of the exact ones.
    const auto half = [](float v) { return NumberUtils::Uf16ToF32(NumberUtils::F32ToF16(v)); };
    for (u32 y = 0; y < RH; ++y) {
        for (u32 x = 0; x < RW; ++x) {
            const Texel b = before(x, y), a = after(x, y);
            const float want = ReactivePixel({half(b[0]), half(b[1]), half(b[2])},
                                             {half(a[0]), half(a[1]), half(a[2])}, 1.3f, 0.8f, 0.1f);
            EXPECT_NEAR(out[y * RW + x][0], want, 1.0f / 255.0f) << x << "," << y;
        }
    }
}

// ---- Merge.

class MergePass : public PassFixture {
protected:
    static constexpr u32 MW = 8;
    static constexpr u32 MH = 6;

    // Alpha is 0 here and varies in SceneBefore, so a merge that took the upscaled alpha would
    // fail on most pixels.
    static Texel Upscaled(u32 x, u32 y) {
        return {0.1f * x, 0.2f + 0.1f * y, 1.5f, 0.0f};
    }
    // No mode is expected to give a colour near 9, so an unwritten pixel is noticed. The alphas
    // are multiples of 0.125, which 16-bit floats hold exactly.
    static Texel SceneBefore(u32 x, u32 y) {
        return {9.0f, 9.0f, 9.0f, 0.125f * ((x + y) % 8)};
    }

    // Merges with the given small images; returns the scene colour afterwards.
    std::vector<Texel> Merge(u32 mode, const TestImage& reactive, const TestImage& motion,
                             const TestImage& objects) {
        const TestImage upscaled = MakeImage(RGBA16F, MW, MH, Upscaled);
        // The scene is made anew for each merge because the pass writes into it and takes its
        // alpha from it. The small images are not recreated and serve all the cases.
        const TestImage scene = MakeImage(RGBA16F, MW, MH, SceneBefore);
        Run([&](vk::CommandBuffer cmd) {
            passes->RecordMerge(cmd, {*upscaled.view, *scene.view, *reactive.view, *motion.view, *objects.view},
                                mode, MW, MH);
        });
        return Read(scene);
    }
};

TEST_F(MergePass, ModesShowTheImageTheMaskOrTheMotionAndKeepTheSceneAlpha) {
    const auto mask_at = [](u32 x, u32 y) { return 0.25f * ((x + 2 * y) % 5); };
    const TestImage reactive = MakeImage(R8, 4, 3, [&](u32 x, u32 y) { return Texel{mask_at(x, y)}; });
    // Motion x takes -3, -1, 1 and 3, and y takes 0, -4 and -8. All are exact in 16-bit floats, so
    // the expected values need no rounding.
    const auto motion_at = [](u32 x, u32 y) { return Texel{2.0f * x - 3.0f, -4.0f * y, 0, 0}; };
    const TestImage motion = MakeImage(RG16F, 4, 3, motion_at);
    // A single texel is marked as an object, by blue 1; the others hold 0.5, which must not count.
    const auto object_at = [](u32 x, u32 y) { return x == 1 && y == 2; };
    const TestImage objects =
        MakeImage(RGBA8, 4, 3, [&](u32 x, u32 y) { return Texel{0, 0, object_at(x, y) ? 1.0f : 0.5f, 1}; });
    // Marks every texel as an object but has the scene's size instead of the 4x3 of the motion
    // image. The expected result is that none of its marks show.
    const TestImage other_size_objects = MakeImage(RGBA8, MW, MH, [](u32, u32) { return Texel{0, 0, 1, 1}; });

    const auto half = [](float v) { return NumberUtils::Uf16ToF32(NumberUtils::F32ToF16(v)); };
    const auto upscaled_at = [&](u32 x, u32 y) {
        const Texel t = Upscaled(x, y);
        return V3{half(t[0]), half(t[1]), half(t[2])};
    };
    struct Case {
        u32 mode;
        const TestImage* objects;
    };
    for (const Case c : {Case{0, &objects}, Case{1, &objects}, Case{2, &objects}, Case{2, &other_size_objects}}) {
        SCOPED_TRACE("mode " + std::to_string(c.mode));
        const std::vector<Texel> out = Merge(c.mode, reactive, motion, *c.objects);
        for (u32 y = 0; y < MH; ++y) {
            for (u32 x = 0; x < MW; ++x) {
                V3 want = upscaled_at(x, y);
                // Scene pixel (x, y) lies over texel (x * 4 / 8, y * 3 / 6) of the small images.
                const u32 sx = x * 4 / MW, sy = y * 3 / MH;
                if (c.mode == 1) {
                    // Mode 1 dims the image to a quarter and mixes it towards red 4 by the mask as
                    // R8 stores it. Pixel (2, 0) lies over mask 0.25, stored as 64 / 255, so its
                    // red is 0.05 * 0.749 + 4 * 0.251, about 1.04.
                    want = Mix(want * 0.25f, V3{4, 0, 0}, std::round(mask_at(sx, sy) * 255.0f) / 255.0f);
                } else if (c.mode == 2) {
                    const Texel mv = motion_at(sx, sy);
                    const bool object = c.objects == &objects && object_at(sx, sy);
                    // Mode 2 shows motion over a dim grey image, with each component capped at 1
                    // first. Pixel (0, 0) has luma 0.2 * 0.6 + 1 * 0.1 = 0.22, which gives a grey
                    // of 0.066; its motion of -3 adds 3 / 8 to red, for 0.441.
                    const float luma = Dot(Min(want, V3{1, 1, 1}), {0.3f, 0.6f, 0.1f});
                    want = V3{luma * 0.3f, luma * 0.3f, luma * 0.3f} +
                           V3{std::clamp(std::abs(mv[0]) / 8.0f, 0.0f, 1.0f),
                              std::clamp(std::abs(mv[1]) / 8.0f, 0.0f, 1.0f), object ? 0.6f : 0.0f};
                }
                ExpectTexel(RGBA16F, out[y * MW + x], {want.x, want.y, want.z, SceneBefore(x, y)[3]}, x,
                            y, "merged");
            }
        }
    }
}

} // namespace
} // namespace UpscalerPassTest
