// The FSR 4.1.1 runner on the software driver with the validation layer: replay sets built from
// asset trees the tests make, the frame's constant blocks, the passes' group counts and bindings
// (read back through the test passes' dump of the scratch buffer), and every failure text.
#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fsr4/fsr411_impl.h"
#include "fsr4/fsr411_upscaler.h"
#include "tests/fsr4/fsr4_device.h"
#include "tests/support/child_process.h"
#include "tests/support/scoped_env.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace {

using Fsr4Test::Fsr4Device;
using Fsr4Test::HalfToFloat;
using Fsr4Test::TestImage;

namespace fs = std::filesystem;

// Slots of the passes' records in the scratch buffer: 8 words per pass index.
constexpr uint32_t PASS_SPD = 0, PASS_PREPASS = 1, PASS_PASS1 = 3, PASS_PASS1_POST = 4, PASS_POSTPASS = 27,
                   PASS_RCAS = 28;

// Gives each test its own asset tree in a temporary directory and a device to run on. Runners are
// locals of the tests, so they are destroyed before the device they were made from.
class Fsr411Test : public ::testing::Test {
protected:
    void SetUp() override {
        for (const char* set : {"t1080_m0", "t1080_m1", "t2160_m0"}) {
            MakeSet(set);
        }
    }

    // Copies the test passes over whatever the set's directory holds but removes nothing, so a
    // test that has damaged a set must delete it before calling this again.
    void MakeSet(const std::string& set) {
        const fs::path dir = fs::path(root.path()) / set;
        fs::create_directories(dir);
        for (const auto& entry : fs::directory_iterator(FSR411_TEST_PASSES)) {
            // This module names a resource the runner does not know. It stays out of the normal
            // sets, and one test copies it over pass5.spv itself.
            if (entry.path().stem() != "pass5_unknown") {
                fs::copy_file(entry.path(), dir / entry.path().filename(), fs::copy_options::overwrite_existing);
            }
        }
        WriteInitializer(set, 131072);
    }

    // Word i holds 1000 + i, so a pass that reads the word at its own index proves that the
    // initializer reached it: pass index 3 must see 1003.
    void WriteInitializer(const std::string& set, size_t size) {
        // Rounding up keeps the write inside the vector for sizes that are not a multiple of 4:
        // 131071 bytes still get 32768 words.
        std::vector<uint32_t> words((size + 3) / 4);
        for (uint32_t i = 0; i < words.size(); ++i) {
            words[i] = 1000 + i;
        }
        std::ofstream file{root / (set + "/initializer.bin"), std::ios::binary | std::ios::trunc};
        file.write(reinterpret_cast<const char*>(words.data()), static_cast<std::streamsize>(size));
    }

    // Building a runner over a damaged tree does not fail by itself; the tests see the error from
    // the first Record.
    std::unique_ptr<Fsr411::Upscaler> Runner() {
        return std::make_unique<Fsr411::Upscaler>(device.PhysicalDevice(), device.Device(), root.path());
    }

    struct Images {
        TestImage color, depth, motion, output;
    };
    // The output takes w x h, and the three inputs take the render size rw x rh.
    Images MakeImages(uint32_t w, uint32_t h, uint32_t rw, uint32_t rh) {
        Images images;
        // Eight bytes per texel, four half floats. Only red is set, to 3.0, which the prepass
        // later reports in its record as the colour it sampled.
        std::vector<uint8_t> color(size_t{rw} * rh * 8, 0);
        const uint16_t half = Fsr4Test::FloatToHalf(3.0f);
        for (size_t i = 0; i < color.size(); i += 8) {
            std::memcpy(&color[i], &half, 2);
        }
        images.color = device.MakeImage(vk::Format::eR16G16B16A16Sfloat, rw, rh, color);
        images.depth = device.MakeImage(vk::Format::eR32Sfloat, rw, rh);
        images.motion = device.MakeImage(vk::Format::eR16G16Sfloat, rw, rh);
        images.output = device.MakeImage(vk::Format::eR16G16B16A16Sfloat, w, h);
        return images;
    }
    // The tests call this after Submit, because the recorded commands refer to these images.
    void Destroy(Images& images) {
        for (TestImage* image : {&images.color, &images.depth, &images.motion, &images.output}) {
            device.Destroy(*image);
        }
    }

    static Fsr411::Image Of(const TestImage& image) {
        return Fsr411::Image{image.image, image.view, image.width, image.height};
    }

    // Fills in only what the runner needs; sharpening, exposure and scales keep their defaults
    // unless the test sets them. jitter_x is a parameter because the passes write it to their
    // records, where it marks the frame that wrote them.
    Fsr411::Frame FrameFor(const Images& images, uint32_t rw, uint32_t rh, float jitter_x) {
        Fsr411::Frame frame;
        frame.command_buffer = device.Cmd();
        frame.color = Of(images.color);
        frame.depth = Of(images.depth);
        frame.motion = Of(images.motion);
        frame.output = Of(images.output);
        frame.render_width = rw;
        frame.render_height = rh;
        frame.jitter_x = jitter_x;
        frame.jitter_y = 0.5f;
        return frame;
    }

    // The scratch words the last pass wrote out, one per output texel, a byte per channel.
    std::vector<uint32_t> Dump(const Images& images, uint32_t count = 1024) {
        // Texels are read in row order, so in an output 64 wide word 256 is the first texel of row
        // 4. The output must have at least `count` texels.
        const std::vector<uint8_t> bytes = device.Read(images.output, 8);
        std::vector<uint32_t> words(count);
        for (uint32_t i = 0; i < count; ++i) {
            uint16_t h[4];
            std::memcpy(h, &bytes[i * 8], 8);
            for (uint32_t c = 0; c < 4; ++c) {
                // A half float holds 0 to 255 exactly, so no bits are lost. The word 1000 (0x3E8)
                // arrives as red 232 and green 3, with blue and alpha 0.
                words[i] |= static_cast<uint32_t>(HalfToFloat(h[c])) << (8 * c);
            }
        }
        return words;
    }

    Fsr4Device device;
    orvex::test::TempDir root;
};

// Floats are compared by their bits, since the dumps and constant blocks are read as words. This
// makes the comparisons exact.
uint32_t Bits(float value) {
    return std::bit_cast<uint32_t>(value);
}

TEST_F(Fsr411Test, SetsByTierAndVariant) {
    auto runner = Runner();
    struct Case {
        uint32_t w, h;
        bool ultra;
        const char* describe;
        uint64_t scratch;
    };
    // One column or a few rows beyond 1920x1080 move the output to the 2160 tier. The scratch size
    // follows the tier alone: the variant and the output size leave it unchanged.
    const Case cases[] = {
        {64, 32, false, "t1080_m0 output 64x32", 20880256},
        {64, 32, true, "t1080_m1 output 64x32", 20880256},
        {1920, 1088, false, "t2160_m0 output 1920x1088", 83232256},
        {1921, 1080, false, "t2160_m0 output 1921x1080", 83232256},
    };
    int calls = 0;
    runner->SetGpuWait([&calls] { ++calls; });
    for (const Case& c : cases) {
        SCOPED_TRACE(c.describe);
        Images images = MakeImages(c.w, c.h, c.w / 2, c.h / 2);
        Fsr411::Frame frame = FrameFor(images, c.w / 2, c.h / 2, 0.0f);
        frame.ultra_performance = c.ultra;
        ASSERT_TRUE(runner->Record(frame)) << runner->Error();
        EXPECT_EQ(runner->Error(), "");
        EXPECT_EQ(runner->Describe(), c.describe);
        EXPECT_EQ(runner->State().buffers[Fsr411::BUFFER_SCRATCH].size, c.scratch);
        device.Submit();
        Destroy(images);
    }
    // The first build has no set to destroy. The second case changes the variant, the third the
    // tier, and the fourth only the output size, which still forces a rebuild of the same set.
    EXPECT_EQ(calls, 3) << "each rebuild waits for the frames of the set it destroys";
    // Destroyed here and not at the end of the scope, so that the destructor's wait can be
    // counted.
    runner.reset();
    EXPECT_EQ(calls, 4) << "and so does the destructor";
}

TEST_F(Fsr411Test, TensorSizesAndExposureImagesAfterUpload) {
    auto runner = Runner();
    Images images = MakeImages(1280, 720, 640, 360);
    ASSERT_TRUE(runner->Record(FrameFor(images, 640, 360, 0.0f))) << runner->Error();
    device.Submit();
    const auto* tensors = static_cast<const uint32_t*>(runner->State().buffers[Fsr411::BUFFER_TENSORS].mapped);
    // Each tensor takes four words, width, height and two zeros, with the output size halved once
    // per shift. Tensor 4 has shift 2 and is 320x180.
    const uint32_t shifts[17] = {1, 0, 1, 1, 2, 2, 2, 3, 3, 3, 2, 2, 1, 1, 0, 0, 0};
    for (uint32_t k = 0; k < 17; ++k) {
        SCOPED_TRACE(k);
        EXPECT_EQ(tensors[4 * k], 1280u >> shifts[k]);
        EXPECT_EQ(tensors[4 * k + 1], 720u >> shifts[k]);
        EXPECT_EQ(tensors[4 * k + 2] | tensors[4 * k + 3], 0u);
    }
    // Two plain numbers as a check on the loop's own arithmetic: the width of tensor 0 and the
    // height of tensor 1.
    EXPECT_EQ(tensors[0], 640u);
    EXPECT_EQ(tensors[5], 720u);
    // The 17 tensors fill 68 words, and the rest up to 128 must be zero.
    for (uint32_t i = 68; i < 128; ++i) {
        EXPECT_EQ(tensors[i], 0u);
    }
    // The first frame's pass records: the prepass read the tensor sizes, the fixed exposure of 1.0
    // (no automatic exposure) and the colour.
    const std::vector<uint32_t> dump = Dump(images);
    // The copy of the tensor sizes starts at scratch word 256, past the 29 pass records, which end
    // at word 232.
    for (uint32_t i = 0; i < 68; ++i) {
        EXPECT_EQ(dump[256 + i], tensors[i]) << i;
    }
    EXPECT_EQ(dump[8 * PASS_PREPASS + 7], Bits(1.0f));
    EXPECT_EQ(dump[8 * PASS_PREPASS + 5], Bits(3.0f));
    // The set's images as uploaded: the fixed exposure holds 1.0, the computed one 0.
    auto& state = runner->State();
    // Reads a 2x1 image of single floats. The TestImage only borrows the runner's handle, so it
    // must not be passed to Destroy.
    const auto read_r32 = [&](uint32_t index) {
        TestImage view{};
        view.image = state.images[index].image;
        view.width = 2;
        view.height = 1;
        const std::vector<uint8_t> bytes = device.Read(view, 4);
        float values[2];
        std::memcpy(values, bytes.data(), 8);
        return std::pair{values[0], values[1]};
    };
    EXPECT_EQ(read_r32(Fsr411::IMAGE_FIXED_EXPOSURE), std::pair(1.0f, 1.0f));
    EXPECT_EQ(read_r32(Fsr411::IMAGE_EXPOSURE), std::pair(0.0f, 0.0f));
    // Group counts of the 1280x720 frame: the "_post" step of pass 1 runs 3452 border texels in
    // groups of its 64-wide local size.
    EXPECT_EQ(dump[8 * PASS_PASS1_POST + 0], 54u);
    EXPECT_EQ(dump[8 * PASS_PASS1_POST + 3], 64u);
    // The prepass covers the output and not the render size, in groups of 16: 1280 / 16 and 720 /
    // 16.
    EXPECT_EQ(dump[8 * PASS_PREPASS + 0], 80u);
    EXPECT_EQ(dump[8 * PASS_PREPASS + 1], 45u);
    Destroy(images);
}

// The group counts the dispatch table gives a 64x32 output of the 1080 tier.
uint32_t ExpectedGroups(uint32_t pass, uint32_t axis) {
    constexpr uint32_t W = 64, H = 32, RW = 32, RH = 16, TW = 1920;
    // How many times the output size is halved for each numbered pass, with its "_post" step
    // listed apart. The two differ at passes 9 and 11, where the "_post" step works on a level
    // twice as large.
    const uint32_t run[13] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 3, 2, 2, 1};
    const uint32_t post[13] = {1, 1, 1, 2, 2, 2, 3, 3, 3, 2, 2, 1, 1};
    const auto ceil = [](uint32_t a, uint32_t b) { return (a + b - 1) / b; };
    if (pass == PASS_SPD) {
        return axis == 0 ? ceil(RW, 64) : ceil(RH, 64);
    }
    if (pass == PASS_PREPASS || pass == PASS_RCAS) {
        return axis == 0 ? ceil(W, 16) : ceil(H, 16);
    }
    // The passes with rules of their own must be handled before the numbered ones: index 27 or 28
    // would give n = 13 below, one past the end of both tables.
    if (pass == PASS_POSTPASS) {
        return axis == 0 ? ceil(W, 32) : ceil(H, 32);
    }
    // Index 2 is pass0_post; then passN at 2N + 1 and its "_post" at 2N + 2.
    const bool is_post = pass % 2 == 0;
    // Index 3 gives n = 1, index 4 gives n = 1 with "_post", and index 26 gives n = 12 with
    // "_post".
    const uint32_t n = is_post ? (pass - 2) / 2 : (pass - 1) / 2;
    if (!is_post) {
        // A group is 64 texels wide and one row high, so the height is not divided: pass 1 has a
        // 32x16 level and needs 1 x 16 groups.
        return axis == 0 ? ceil(W >> run[n], 64) : H >> run[n];
    }
    const uint32_t level = n == 0 ? 1 : post[n];
    const uint32_t wl = W >> level, hl = H >> level, twl = TW >> level;
    // The border is at most 5 texels wide on one side, less where the tier's own width leaves less
    // room. For pass 1, q is 5 and the border has 16 * 6 + 2 * 38 = 172 texels, which makes 3
    // groups.
    const uint32_t q = std::min(twl - wl + 1, 5u);
    return axis == 0 ? ceil(hl * (q + 1) + 2 * (wl + q + 1), 64) : 1;
}

TEST_F(Fsr411Test, FramesDispatchByTheTableAndSkipUnusedPasses) {
    auto runner = Runner();
    Images images = MakeImages(64, 32, 32, 16);
    struct Step {
        bool sharpen, auto_exposure;
    };
    // All four combinations run on one runner. The last turns automatic exposure off after two
    // frames with it on, so an exposure kept from an earlier frame would show.
    const Step steps[] = {{false, false}, {true, true}, {false, true}, {true, false}};
    for (uint32_t i = 0; i < std::size(steps); ++i) {
        SCOPED_TRACE(i);
        // Each frame has its own jitter, so a record left in the scratch buffer by an earlier
        // frame cannot pass for one of this frame. Multiples of 0.125 are exact in a float.
        const float jitter = 0.125f * static_cast<float>(i + 1);
        Fsr411::Frame frame = FrameFor(images, 32, 16, jitter);
        frame.sharpen = steps[i].sharpen;
        frame.sharpness = 0.5f;
        frame.auto_exposure = steps[i].auto_exposure;
        ASSERT_TRUE(runner->Record(frame)) << runner->Error();
        device.Submit();
        const std::vector<uint32_t> dump = Dump(images);
        for (uint32_t pass = 0; pass < 27; ++pass) {
            SCOPED_TRACE(pass);
            // "spd" is the one pass in this range that depends on the settings. "postpass" and
            // "rcas" have higher indices and are left out of the loop.
            const bool ran = pass != PASS_SPD || steps[i].auto_exposure;
            EXPECT_EQ(dump[8 * pass + 4] == Bits(jitter), ran) << "recorded in this frame";
            if (ran) {
                EXPECT_EQ(dump[8 * pass + 0], ExpectedGroups(pass, 0));
                EXPECT_EQ(dump[8 * pass + 1], ExpectedGroups(pass, 1));
                EXPECT_EQ(dump[8 * pass + 2], 1u);
            }
        }
        // The network passes read the initializer; the prepass sees the exposure of this frame.
        EXPECT_EQ(dump[8 * PASS_PASS1 + 5], 1000u + PASS_PASS1);
        // 7.5 is what the prepass sees when "spd" has run in the same frame; without it the fixed
        // exposure of 1.0 is bound.
        EXPECT_EQ(dump[8 * PASS_PREPASS + 7], Bits(steps[i].auto_exposure ? 7.5f : 1.0f));
        // With sharpening the output comes through "rcas", whose block fills the last row.
        const std::vector<uint8_t> bytes = device.Read(images.output, 8);
        uint16_t first[4];
        // The first texel of row 31, well past the 1024 words that Dump reads.
        std::memcpy(first, &bytes[(31 * 64) * 8], 8);
        const uint32_t k = static_cast<uint32_t>(HalfToFloat(first[0])) | static_cast<uint32_t>(HalfToFloat(first[1])) << 8 |
                           static_cast<uint32_t>(HalfToFloat(first[2])) << 16 | static_cast<uint32_t>(HalfToFloat(first[3])) << 24;
        // Sharpness 0.5 becomes 2^(-2 * (1 - 0.5)) = 0.5, the first word of the rcas block. Its
        // bits, 0x3F000000, arrive as alpha 63 with the other channels 0.
        EXPECT_EQ(k, steps[i].sharpen ? Bits(0.5f) : 0u);
    }
    Destroy(images);
}

TEST_F(Fsr411Test, ConstantBlocksOfTheFrameSlot) {
    auto runner = Runner();
    Images images = MakeImages(1920, 1080, 1920, 1080);
    auto& state = runner->State();
    // Each frame slot has four blocks, `stride` bytes apart; `which` is 0 for the main block, 1
    // for spd and 2 for rcas, so the rcas block of slot 1 is at 6 strides. The mapped pointer is
    // fetched on every call because the buffers are first built by Record.
    const auto block = [&](uint32_t slot, uint32_t which) {
        const auto* base = static_cast<const uint8_t*>(state.buffers[Fsr411::BUFFER_CONSTANTS].mapped);
        std::vector<uint32_t> words(which == 0 ? 26 : 8);
        std::memcpy(words.data(), base + (4 * slot + which) * state.stride, words.size() * 4);
        return words;
    };
    Fsr411::Frame frame = FrameFor(images, 1920, 1080, 0.25f);
    frame.motion_scale_x = 2.0f;
    frame.motion_scale_y = 3.0f;
    frame.pre_exposure = 0.0f;
    frame.sharpness = 0.3f;
    frame.sharpen = true;
    frame.reset = true;
    // The blocks are written by the CPU during Record, so they can be checked before anything is
    // submitted.
    ASSERT_TRUE(runner->Record(frame)) << runner->Error();
    const std::vector<uint32_t> m = block(0, 0);
    // Render and output size are equal, so the scales between them are 1.0. The motion scales are
    // divided by the size, 2 / 1920 and 3 / 1080. Word 21 is the pre-exposure and word 22 the
    // previous one.
    const std::vector<uint32_t> expected_main = {
        Bits(1.0f / 1920), Bits(1.0f / 1080), Bits(1.0f), Bits(1.0f), Bits(1.0f), Bits(1.0f), Bits(0.25f),
        Bits(0.5f), Bits(2.0f / 1920), Bits(3.0f / 1080), Bits(1920.0f), Bits(1080.0f), Bits(1920.0f),
        Bits(1080.0f), 0, 0, 1920, 1080, 1, 1920, 1080, Bits(1.0f), Bits(0.0f), 1, Bits(0.3f), 0};
    EXPECT_EQ(m, expected_main) << "pre-exposure 0 counts as 1.0; the previous one is 0 after a build";
    const std::vector<uint32_t> spd = block(0, 1);
    // 510 is 30 * 17, the number of 64x64 groups that cover 1920x1080.
    EXPECT_EQ(spd, (std::vector<uint32_t>{10, 510, 0, 0, Bits(1.0f / 1920), Bits(1.0f / 1080), Bits(1.0f), 0}));
    const std::vector<uint32_t> rcas = block(0, 2);
    // The sharpness s becomes 2^(-2 * (1 - s)), so 0.3 gives 2^-1.4, about 0.3789.
    const float c = std::exp2(-1.4f);
    EXPECT_NEAR(std::bit_cast<float>(rcas[0]), 0.3789f, 1e-4f);
    EXPECT_EQ(rcas[0], Bits(c));
    // The same value again as a half float, stored in both halves of the second word.
    const uint32_t half = std::bit_cast<uint16_t>(static_cast<_Float16>(c));
    EXPECT_EQ(rcas[1], half | half << 16);
    EXPECT_EQ(rcas[4], Bits(1.0f));
    EXPECT_EQ(rcas[2] | rcas[3] | rcas[5] | rcas[6] | rcas[7], 0u);

    // The next frame takes slot 1 and carries 1.0 as the previous pre-exposure; sharpness 0.4
    // rounds to the nearest half, 1.0 gives 1 and a negative one a quarter.
    struct Sharp {
        float sharpness, c;
        uint32_t half;
    };
    // 2^-1.2 is about 0.43528, or 1.7411 / 4; the fraction 0.7411 * 1024 = 758.9 rounds to 759
    // (0x2F7), giving 0x36f7 where cutting off would give 0x36f6. The values -1.0 and 2.0 show
    // that sharpness is clamped to 0 to 1.
    const Sharp sharps[] = {{0.4f, std::exp2(-1.2f), 0x36f7}, {1.0f, 1.0f, 0x3c00}, {-1.0f, 0.25f, 0x3400},
                            {2.0f, 1.0f, 0x3c00}};
    for (uint32_t i = 0; i < std::size(sharps); ++i) {
        SCOPED_TRACE(sharps[i].sharpness);
        frame.sharpness = sharps[i].sharpness;
        frame.pre_exposure = 2.0f;
        ASSERT_TRUE(runner->Record(frame));
        // The frame recorded above took slot 0, so these four take slots 1 to 4.
        const std::vector<uint32_t> r = block(i + 1, 2);
        EXPECT_EQ(r[0], Bits(sharps[i].c));
        EXPECT_EQ(r[1], sharps[i].half | sharps[i].half << 16);
        // The first of these frames follows the one given 0, which was counted and remembered as
        // 1.0; the later ones follow a frame with 2.0.
        EXPECT_EQ(block(i + 1, 0)[22], Bits(i == 0 ? 1.0f : 2.0f)) << "previous pre-exposure";
    }
    device.Submit();
    Destroy(images);
}

TEST_F(Fsr411Test, SizesTheRunnerRefuses) {
    auto runner = Runner();
    struct Case {
        uint32_t w, h, rw, rh;
        const char* error; // null: accepted
    };
    // An output is refused just beyond 3840x2160, and so is a render size that is zero or larger
    // than the output on either axis. The accepted case has to stay last, because the others
    // expect a frame counter that is still 0.
    const Case cases[] = {
        {3840, 2168, 1920, 1080, "unsupported size 1920x1080 -> 3840x2168"},
        {3848, 2160, 1920, 1080, "unsupported size 1920x1080 -> 3848x2160"},
        {64, 32, 65, 32, "unsupported size 65x32 -> 64x32"},
        {64, 32, 32, 33, "unsupported size 32x33 -> 64x32"},
        {64, 32, 0, 16, "unsupported size 0x16 -> 64x32"},
        {3840, 2160, 1920, 1080, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h));
        Fsr411::Frame frame{};
        frame.command_buffer = device.Cmd();
        // The refused frames carry null images, so the size check has to come before any use of
        // them.
        frame.output = Fsr411::Image{VK_NULL_HANDLE, VK_NULL_HANDLE, c.w, c.h};
        frame.render_width = c.rw;
        frame.render_height = c.rh;
        if (c.error != nullptr) {
            EXPECT_FALSE(runner->Record(frame));
            EXPECT_EQ(runner->Error(), c.error);
            EXPECT_EQ(runner->State().frame_counter, 0u);
        } else {
            Images images = MakeImages(c.w, c.h, c.rw, c.rh);
            frame = FrameFor(images, c.rw, c.rh, 0.0f);
            EXPECT_TRUE(runner->Record(frame)) << runner->Error();
            device.Submit();
            Destroy(images);
        }
    }
}

TEST_F(Fsr411Test, AssetFailures) {
    Images images = MakeImages(64, 32, 32, 16);
    const std::string set = root / "t1080_m0";
    struct Case {
        const char* name;
        void (*change)(const std::string& set);
        std::string error;
    };
    // Writes a zero-filled file of `size` bytes that starts with the word `first`, which is enough
    // to imitate a SPIR-V header.
    const auto write = [](const std::string& path, size_t size, uint32_t first) {
        std::vector<uint8_t> bytes(size, 0);
        std::memcpy(bytes.data(), &first, std::min<size_t>(4, size));
        std::ofstream{path, std::ios::binary | std::ios::trunc}.write(reinterpret_cast<const char*>(bytes.data()),
                                                                       static_cast<std::streamsize>(size));
    };
    struct Failure {
        std::function<void()> change;
        std::string error;
    };
    const std::string tail = " (tools/quorvane: capture and extract the FSR 4.1.1 assets)";
    // A file whose size is not a multiple of 4 (18 bytes) counts as missing. One shorter than the
    // five-word header (16 bytes) or with another first word is not SPIR-V. Damage to "spd" and
    // "rcas" counts too, although a default frame runs neither, because the whole set is loaded at
    // once.
    const std::vector<Failure> failures = {
        {[&] { fs::remove(set + "/pass7.spv"); }, "missing " + set + "/pass7.spv" + tail},
        {[&] { fs::remove(set + "/spd.spv"); fs::create_directory(set + "/spd.spv"); },
         "missing " + set + "/spd.spv" + tail},
        {[&] { write(set + "/pass2.spv", 18, 0x07230203); }, "missing " + set + "/pass2.spv" + tail},
        {[&] { write(set + "/pass2.spv", 16, 0x07230203); }, set + "/pass2.spv: not SPIR-V"},
        {[&] { write(set + "/pass2.spv", 64, 0x12345678); }, set + "/pass2.spv: not SPIR-V"},
        {[&] {
             // A valid header followed by an instruction of word count 0, which the reflection
             // rejects.
             std::vector<uint32_t> words = {0x07230203, 0x00010500, 0, 10, 0, 0x00000011};
             std::ofstream{set + "/rcas.spv", std::ios::binary | std::ios::trunc}.write(
                 reinterpret_cast<const char*>(words.data()), 24);
         },
         set + "/rcas.spv: malformed SPIR-V"},
        {[&] {
             // Here the header is followed by a pointer type that lacks its pointee, so the file
             // is well formed in size and fails only in the reflection.
             std::vector<uint32_t> words = {0x07230203, 0x00010500, 0, 10, 0, 0x00030020, 4, 0};
             std::ofstream{set + "/rcas.spv", std::ios::binary | std::ios::trunc}.write(
                 reinterpret_cast<const char*>(words.data()), 32);
         },
         set + "/rcas.spv: malformed SPIR-V"},
        {[&] { WriteInitializer("t1080_m0", 131071); }, "missing or wrong " + set + "/initializer.bin"},
        {[&] { fs::remove(set + "/initializer.bin"); }, "missing or wrong " + set + "/initializer.bin"},
    };
    for (const Failure& failure : failures) {
        SCOPED_TRACE(failure.error);
        // The set is rebuilt from nothing, since copying over it would not get past the directory
        // that one case leaves in place of spd.spv.
        fs::remove_all(set);
        MakeSet("t1080_m0");
        failure.change();
        auto runner = Runner();
        EXPECT_FALSE(runner->Record(FrameFor(images, 32, 16, 0.0f)));
        EXPECT_EQ(runner->Error(), failure.error);
        EXPECT_FALSE(runner->State().created) << "a failed build leaves the runner empty";
        EXPECT_EQ(runner->State().frame_counter, 0u);
        EXPECT_EQ(runner->Describe(), " output 0x0") << "neither the set nor its size is kept";
    }
    device.Submit();
    Destroy(images);
}

TEST_F(Fsr411Test, AnUnknownResourceRecordsNothing) {
    fs::copy_file(std::string(FSR411_TEST_PASSES) + "/pass5_unknown.spv", root / "t1080_m0/pass5.spv",
                  fs::copy_options::overwrite_existing);
    Images images = MakeImages(64, 32, 32, 16);
    auto runner = Runner();
    // The second attempt must fail in the same way, so the first one may not leave behind state
    // that lets a later frame through.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(runner->Record(FrameFor(images, 32, 16, 0.0f)));
        EXPECT_EQ(runner->Error(), "pass5: unknown resource r_something_else");
        EXPECT_EQ(runner->State().frame_counter, 0u) << "no frame slot taken";
        // The resource names of the passes are therefore checked before the first command is
        // recorded.
        EXPECT_FALSE(runner->State().uploaded) << "not even the set's upload is recorded";
    }
    device.Submit();
    Destroy(images);
}

// The device without the push-descriptor entry point: the runner finds none at construction.
PFN_vkGetDeviceProcAddr real_get_device_proc_addr = nullptr;
// Hides one entry point and forwards every other name. It has to be a plain function to fit the
// dispatcher's pointer, so the real one is kept in a global.
VKAPI_ATTR PFN_vkVoidFunction VKAPI_CALL NoPushDescriptors(VkDevice device, const char* name) {
    if (std::strcmp(name, "vkCmdPushDescriptorSetKHR") == 0) {
        return nullptr;
    }
    return real_get_device_proc_addr(device, name);
}

TEST_F(Fsr411Test, PushDescriptorsAreRequired) {
    auto& api = VULKAN_HPP_DEFAULT_DISPATCHER;
    real_get_device_proc_addr = api.vkGetDeviceProcAddr;
    // The dispatcher is shared by the whole process, so the replacement stays only while the
    // runner is constructed. The real function is back before the images are made.
    api.vkGetDeviceProcAddr = NoPushDescriptors;
    auto runner = Runner();
    api.vkGetDeviceProcAddr = real_get_device_proc_addr;
    Images images = MakeImages(64, 32, 32, 16);
    // The real lookup is in place again by now, and Record still fails: the result found at
    // construction is kept.
    for (int attempt = 0; attempt < 2; ++attempt) {
        EXPECT_FALSE(runner->Record(FrameFor(images, 32, 16, 0.0f)));
        EXPECT_EQ(runner->Error(), "VK_KHR_push_descriptor is required");
    }
    device.Submit();
    Destroy(images);
}

TEST_F(Fsr411Test, ProfileAfterThreeHundredProfiledFrames) {
    orvex::test::ScopedEnv profile{"ORVEX_FSR4_PROFILE", "1"};
    auto runner = Runner();
    Images images = MakeImages(64, 32, 32, 16);
    testing::internal::CaptureStdout();
    // A slot's timestamps are read when the slot comes round again, eight frames later.
    bool recorded = true;
    // A frame's times are read eight frames later, so 307 frames yield 299 profiles. The 308th,
    // recorded below, reads the 300th and triggers the report.
    for (int frame = 0; frame < 307 && recorded; ++frame) {
        recorded = runner->Record(FrameFor(images, 32, 16, 0.0f));
        device.Submit();
    }
    // The capture is ended before the assertion, which would leave the test at once and keep
    // stdout captured.
    const std::string before = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(recorded) << runner->Error();
    EXPECT_EQ(before, "");
    testing::internal::CaptureStdout();
    recorded = runner->Record(FrameFor(images, 32, 16, 0.0f));
    device.Submit();
    const std::string report = testing::internal::GetCapturedStdout();
    ASSERT_TRUE(recorded);
    EXPECT_EQ(report.rfind("FSR 4.1.1 profile: ", 0), 0u) << report;
    EXPECT_NE(report.find("  prepass\n"), std::string::npos) << report;
    EXPECT_NE(report.find("  pass12_post\n"), std::string::npos) << report;
    // These frames use neither automatic exposure nor sharpening, and a pass that did not run gets
    // no entry.
    EXPECT_EQ(report.find(" spd\n"), std::string::npos) << report;
    EXPECT_EQ(report.find(" rcas\n"), std::string::npos) << report;
    Destroy(images);
}

} // namespace
