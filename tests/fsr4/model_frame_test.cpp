// Whole model frames on the software driver: the Vulkan context, the v07 model and the test passes,
// with the output image and the scratch buffer read back and compared with what the frame's
// records make of the blocks, the group counts, the exposure and the ping-pong pair.
#include <bit>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "fsr4/ffx_fsr4_assets.h"
#include "fsr4/ffx_fsr4_v07.h"
#include "tests/fsr4/fsr4_device.h"
#include "tests/fsr4/test_shaders.h"
#include "tests/support/scoped_env.h"
#include "video_core/renderer_vulkan/vk_instance.h"

namespace {

using Fsr4Test::ContextBlock;
using Fsr4Test::FeatureBypass;
using Fsr4Test::Fsr4Device;
using Fsr4Test::HalfToFloat;
using Fsr4Test::TestImage;

// The output is exactly twice the render size on both axes, so output pixel (x, y) maps to render
// texel (x / 2, y / 2). The ratios and reciprocals checked below are all powers of two, which
// floats hold exactly.
constexpr uint32_t W = 16, H = 8, RW = 8, RH = 4;

// Packs texels row by row with no padding, each channel as a 16-bit half with the low byte first.
// The texel source is a plain function pointer, so only lambdas without captures can be passed.
std::vector<uint8_t> Halves(uint32_t width, uint32_t height, uint32_t channels, float (*texel)(uint32_t, uint32_t, uint32_t)) {
    std::vector<uint8_t> bytes;
    for (uint32_t y = 0; y < height; ++y) {
        for (uint32_t x = 0; x < width; ++x) {
            for (uint32_t c = 0; c < channels; ++c) {
                const uint16_t half = Fsr4Test::FloatToHalf(texel(x, y, c));
                bytes.push_back(static_cast<uint8_t>(half));
                bytes.push_back(static_cast<uint8_t>(half >> 8));
            }
        }
    }
    return bytes;
}

// Since x stays below 8, the factor of 10 gives each render texel its own value, from 0 to 37. A
// half holds these exactly, so the output can be compared with ==.
float ColorTexel(uint32_t x, uint32_t y) {
    return static_cast<float>(x + 10 * y);
}

// The result of the last execution, seen through a wrapper the model's copy of the table calls.
FfxFsr4ExecuteJobsFunc real_execute = nullptr;
// Keeps its value until the next execution, so a test that checks it clears it first.
int32_t last_execute = 0;
int32_t WatchedExecute(FfxFsr4VkBackendInterface* backend, VkCommandBuffer cmd, uint32_t id) {
    last_execute = real_execute(backend, cmd, id);
    return last_execute;
}

class Fsr4ModelFrameTest : public ::testing::Test {
protected:
    // The motion channels differ (0.25 and 0.75), so a test can tell which one a shader read.
    void SetUp() override {
        color = device.MakeImage(vk::Format::eR16G16B16A16Sfloat, RW, RH, Halves(RW, RH, 4, [](uint32_t x, uint32_t y, uint32_t c) {
            return c == 0 ? ColorTexel(x, y) : c == 3 ? 1.0f : 0.0f;
        }));
        std::vector<uint8_t> depth_bytes;
        for (uint32_t i = 0; i < RW * RH; ++i) {
            const uint32_t bits = std::bit_cast<uint32_t>(0.5f);
            depth_bytes.insert(depth_bytes.end(), {uint8_t(bits), uint8_t(bits >> 8), uint8_t(bits >> 16), uint8_t(bits >> 24)});
        }
        depth = device.MakeImage(vk::Format::eR32Sfloat, RW, RH, depth_bytes);
        motion = device.MakeImage(vk::Format::eR16G16Sfloat, RW, RH,
                                  Halves(RW, RH, 2, [](uint32_t, uint32_t, uint32_t c) { return c == 0 ? 0.25f : 0.75f; }));
        output = device.MakeImage(vk::Format::eR16G16B16A16Sfloat, W, H);
    }

    void TearDown() override {
        // Still null when a test stopped before the model was created. The model goes before the
        // images; the block and the device outlive both, as members are destroyed only after
        // TearDown.
        if (model != nullptr) {
            EXPECT_EQ(ffxFsr4V07DestroyContext(&model, nullptr), FFX_FSR4_V07_OK);
        }
        for (TestImage* image : {&color, &depth, &motion, &output}) {
            device.Destroy(*image);
        }
    }

    // The context from the test passes and the model on it, for a 16x8 output.
    void CreateModel() {
        ASSERT_EQ(block.Create(), VK_SUCCESS);
        FfxFsr4VkBackendInterface watched = block.backend;
        // The real function must be saved before the entry is replaced, or WatchedExecute would
        // call itself. The block's own table stays unwrapped.
        real_execute = watched.cbExecuteJobs;
        watched.cbExecuteJobs = WatchedExecute;
        ffxFsr4V07SetBackendInterface(&watched);
        const FfxFsr4V07CreateDesc desc{{FFX_FSR4_V07_CREATE, nullptr}, 33, W, H, W, H, 0};
        const int32_t created = ffxFsr4V07CreateContext(&model, &desc.header, nullptr);
        // Cleared before the assertion, because a failing ASSERT returns at once and would leave
        // the global setting behind for a later test.
        ffxFsr4V07SetBackendInterface(nullptr);
        ASSERT_EQ(created, FFX_FSR4_V07_OK);
    }

    FfxFsr4V07DispatchDesc Desc(uint32_t frame, bool auto_exposure, bool sharpen) const {
        const auto resource = [](const TestImage& image, uint32_t format, uint32_t state) {
            FfxFsr4Resource r{};
            r.handle = reinterpret_cast<void*>(static_cast<VkImageView>(image.view));
            r.kind = FFX_FSR4_RESOURCE_IMAGE_2D;
            r.format = format;
            r.width = image.width;
            r.height = image.height;
            r.depth = r.mip_count = 1;
            r.state = state;
            return r;
        };
        FfxFsr4V07DispatchDesc d{};
        d.header = {FFX_FSR4_V07_DISPATCH, nullptr};
        d.color = resource(color, FFX_FSR4_FORMAT_R16G16B16A16_FLOAT, FFX_FSR4_STATE_COMPUTE_READ);
        d.depth = resource(depth, FFX_FSR4_FORMAT_R32_FLOAT, FFX_FSR4_STATE_COMPUTE_READ);
        d.motion = resource(motion, FFX_FSR4_FORMAT_R16G16_FLOAT, FFX_FSR4_STATE_COMPUTE_READ);
        d.output = resource(output, FFX_FSR4_FORMAT_R16G16B16A16_FLOAT, FFX_FSR4_STATE_UNORDERED_ACCESS);
        // Jitter changes with the frame number (0.125, 0.25, 0.375), so a block left over from an
        // earlier frame shows up as a mismatch.
        d.jitter_x = static_cast<float>(frame) / 8.0f;
        d.jitter_y = -0.25f;
        d.motion_scale_x = d.motion_scale_y = 1.0f;
        d.render_width = RW;
        d.render_height = RH;
        d.output_width = W;
        d.output_height = H;
        d.enable_sharpening = sharpen ? 1 : 0;
        d.auto_exposure = auto_exposure ? 1 : 0;
        d.sharpness = sharpen ? 0.5f : 0.0f;
        // Only frame 1 uses 2.0. Frame 2 then has a current value of 1.0 and a previous one of
        // 2.0, which tells the two words of the main block apart.
        d.pre_exposure = frame == 1 ? 2.0f : 1.0f;
        d.reset = frame == 1 ? 1 : 0;
        return d;
    }

    // One frame as the provider front records it: begin, declare, dispatch, submit, retire.
    int32_t Run(uint64_t frame, FfxFsr4V07DispatchDesc desc) {
        // The checks in here are EXPECT, since ASSERT needs a function that returns void. The
        // frame is submitted and retired even when the dispatch fails, and the caller judges the
        // result.
        EXPECT_EQ(ffxFsr4VkBeginFrame(&block.backend, frame), VK_SUCCESS);
        for (const TestImage* image : {&color, &depth, &motion, &output}) {
            const FfxFsr4VkExternalImageState state = Fsr4Device::Declared(*image, image == &output);
            EXPECT_EQ(ffxFsr4VkSetExternalImageState(&block.backend, &state), VK_SUCCESS);
        }
        // The descriptor is taken by value, so the command buffer is set on this call's copy and
        // the caller's record stays as it was.
        desc.command_buffer = device.Cmd();
        const int32_t result = ffxFsr4V07Dispatch(&model, &desc.header);
        device.Submit();
        EXPECT_EQ(ffxFsr4VkRetireFrame(&block.backend, frame), VK_SUCCESS);
        return result;
    }

    // Call after Run, which has submitted the work, and before the next frame writes the buffer
    // again. The highest word the tests index is 127, that is 104 + 23.
    std::vector<uint32_t> Scratch() {
        FfxFsr4Resource scratch{};
        EXPECT_EQ(block.backend.cbGetRes(&scratch, &block.backend, model->resources[FFX_FSR4_V07_SCRATCH]), FFX_FSR4_OK);
        return device.ReadBuffer(reinterpret_cast<VkBuffer>(scratch.handle), 1024);
    }

    // Declared before the block, which holds on to it: members are built in this order and
    // destroyed in reverse.
    Fsr4Device device;
    FeatureBypass bypass;
    ContextBlock block{device};
    FfxFsr4V07Context* model = nullptr;
    TestImage color, depth, motion, output;
};

// The main block as the test works it out from the record.
std::vector<uint32_t> MainBlock(const FfxFsr4V07DispatchDesc& d, float previous_pre_exposure) {
    // Floats are stored as their bit patterns, so the comparison with the scratch words is exact.
    const auto f = [](float v) { return std::bit_cast<uint32_t>(v); };
    return {f(1.0f / W), f(1.0f / H), f(float(W) / RW), f(float(H) / RH), f(float(RW) / W), f(float(RH) / H),
            f(d.jitter_x), f(d.jitter_y), f(d.motion_scale_x / RW), f(d.motion_scale_y / RH), f(W), f(H), f(W), f(H),
            0, 0, W, H, d.reset, RW, RH, f(d.pre_exposure), f(previous_pre_exposure), d.enable_sharpening,
            f(d.sharpness), 0};
}

// One output texel after its four halves are widened to float.
struct Pixel {
    float r, g, b, a;
};

// The frames depend on each other: each reads the marker its predecessor left and the pre-exposure
// it used, so they must run in order on one model.
TEST_F(Fsr4ModelFrameTest, ThreeFramesThroughTheTestPasses) {
    CreateModel();
    FfxFsr4Dot4Schedule dot4{};
    ASSERT_TRUE(ffxFsr4BuildDot4Schedule(W, H, &dot4));
    FfxFsr4SpdSchedule spd{};
    ASSERT_TRUE(ffxFsr4BuildSpdSchedule(RW, RH, &spd));
    const float auto_exposure_value = static_cast<float>(spd.mips) + 0.5f;

    struct Step {
        bool auto_exposure, sharpen;
        float marker; // the previous frame's, read through the ping-pong pair
        float exposure;
        float alpha_add; // four times the sharpening K
    };
    const Step steps[] = {
        {true, true, 0.0f, auto_exposure_value, 2.0f},
        {false, false, 1.0f, 1.0f, 0.0f},
        {false, false, 2.0f, 1.0f, 0.0f},
    };
    // The first frame has no predecessor and is expected to report 1.0; frame 2 then expects 2.0
    // and frame 3 expects 1.0.
    float previous_pre_exposure = 1.0f;
    for (uint32_t frame = 1; frame <= 3; ++frame) {
        SCOPED_TRACE(frame);
        const Step& step = steps[frame - 1];
        const FfxFsr4V07DispatchDesc desc = Desc(frame, step.auto_exposure, step.sharpen);
        ASSERT_EQ(Run(frame, desc), FFX_FSR4_V07_OK);

        const std::vector<uint32_t> scratch = Scratch();
        const std::vector<uint32_t> main = MainBlock(desc, previous_pre_exposure);
        previous_pre_exposure = desc.pre_exposure;
        for (uint32_t i = 0; i < 26; ++i) {
            EXPECT_EQ(scratch[i], main[i]) << "main block word " << i << " in the pre pass";
        }
        // The post pass's copy is compared up to word 23 only, leaving out the sharpness and the
        // closing zero.
        for (uint32_t i = 0; i < 24; ++i) {
            EXPECT_EQ(scratch[104 + i], main[i]) << "main block word " << i << " in the post pass";
        }
        EXPECT_EQ(scratch[26], Fsr4Test::WEIGHTS_WORD) << "pre-pass weights";
        // Schedule entry 0 is the pre pass, 1 to 12 are the network passes and 13 is the post
        // pass. Pass k has three words from 60 + 3k, so pass 1 uses 63 to 65 and pass 12 uses 96
        // to 98, just short of the post pass's at 100.
        for (uint32_t axis = 0; axis < 3; ++axis) {
            EXPECT_EQ(scratch[27 + axis], dot4.dispatch[0][axis]) << "pre groups";
            EXPECT_EQ(scratch[100 + axis], dot4.dispatch[13][axis]) << "post groups";
            for (uint32_t k = 1; k <= 12; ++k) {
                EXPECT_EQ(scratch[60 + 3 * k + axis], dot4.dispatch[k][axis]) << "pass " << k;
            }
        }
        // Each network pass adds model initializer word k (k + 1) to the previous pass's sum.
        uint32_t sum = 0;
        // The expected sums run 2, 5, 9 and so on up to 90 for pass 12. As each builds on the one
        // before, a skipped or misordered pass also spoils the later words.
        for (uint32_t k = 1; k <= 12; ++k) {
            sum += k + 1;
            EXPECT_EQ(scratch[40 + k], sum) << "pass " << k;
        }
        // 0.75 is the second channel of the motion image.
        EXPECT_EQ(scratch[33], std::bit_cast<uint32_t>(0.75f)) << "motion";
        EXPECT_EQ(scratch[34], std::bit_cast<uint32_t>(0.5f)) << "depth";

        const std::vector<uint8_t> bytes = device.Read(output, 8);
        int wrong = 0;
        for (uint32_t y = 0; y < H; ++y) {
            for (uint32_t x = 0; x < W; ++x) {
                uint16_t h[4];
                std::memcpy(h, &bytes[(y * W + x) * 8], 8);
                const Pixel p{HalfToFloat(h[0]), HalfToFloat(h[1]), HalfToFloat(h[2]), HalfToFloat(h[3])};
                // In frame 1, pixel (5, 3) expects marker 0, the automatic exposure, colour 12
                // from render texel (2, 1), and alpha 5 + 48 + 2 = 55.
                const Pixel expected{step.marker, step.exposure, ColorTexel(x / 2, y / 2),
                                     static_cast<float>(x + 16 * y) + step.alpha_add};
                // Only the marker gets a tolerance; the other channels hold values a half
                // represents exactly.
                const bool same = std::abs(p.r - expected.r) < 1e-3f && p.g == expected.g && p.b == expected.b &&
                                  p.a == expected.a;
                // The counter advances only for a wrong pixel, thanks to the short circuit. The
                // first four are printed and the rest are just counted for the check after the
                // loops.
                if (!same && wrong++ < 4) {
                    ADD_FAILURE() << "pixel " << x << "," << y << ": " << p.r << " " << p.g << " " << p.b << " "
                                  << p.a << ", expected " << expected.r << " " << expected.g << " " << expected.b
                                  << " " << expected.a;
                }
            }
        }
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(Fsr4ModelFrameTest, AUsedBindingLeftUnwrittenFailsTheFrame) {
    // The shader has to be swapped before CreateModel, which builds the block from this info.
    block.info.shaders[0] = Fsr4Test::PreWithBinding5();
    CreateModel();
    last_execute = 0;
    EXPECT_EQ(Run(1, Desc(1, false, false)), FFX_FSR4_V07_ERROR);
    // The model reports just a general error, so the wrapper's record is what shows that the
    // backend refused the arguments.
    EXPECT_EQ(last_execute, FFX_FSR4_ERROR_INVALID_ARGUMENT);
}

TEST_F(Fsr4ModelFrameTest, ProfileAfterThreeHundredFrames) {
    orvex::test::ScopedEnv profile{"ORVEX_FSR4_PROFILE", "1"};
    CreateModel();
    testing::internal::CaptureStdout();
    for (uint32_t frame = 1; frame <= 299; ++frame) {
        if (Run(frame, Desc(frame, false, false)) != FFX_FSR4_V07_OK) {
            ADD_FAILURE() << "frame " << frame;
            // Leaves the loop rather than the test, so the capture is still closed below.
            break;
        }
    }
    const std::string before = testing::internal::GetCapturedStdout();
    EXPECT_EQ(before, "");
    testing::internal::CaptureStdout();
    const int32_t last = Run(300, Desc(300, false, false));
    const std::string report = testing::internal::GetCapturedStdout();
    ASSERT_EQ(last, FFX_FSR4_V07_OK);
    // Searching backwards from position 0 can match only at the start, which makes this a prefix
    // test.
    EXPECT_EQ(report.rfind("FSR 4 profile: ", 0), 0u) << report;
    EXPECT_NE(report.find(" ms/frame over 300 frames\n"), std::string::npos) << report;
    size_t lines = 0;
    for (const char c : report) {
        lines += c == '\n';
    }
    EXPECT_EQ(lines, 15u) << "the total, the pre pass, twelve network passes and the post pass:\n" << report;
    // The line break in each name keeps "model 1" from being satisfied by "model 12".
    for (const char* pass : {"  pre\n", "  model 1\n", "  model 12\n", "  post\n"}) {
        EXPECT_NE(report.find(pass), std::string::npos) << pass;
    }
    // No frame here asks for sharpening or automatic exposure, so neither pass may appear in the
    // report.
    EXPECT_EQ(report.find("rcas"), std::string::npos);
    EXPECT_EQ(report.find("spd"), std::string::npos);
}

TEST_F(Fsr4ModelFrameTest, PipelineStatisticsWhenTheDeviceOffersThem) {
    orvex::test::ScopedEnv stats{"ORVEX_FSR4_STATS", "1"};
    // Capture starts before CreateModel because the statistics are printed while the context and
    // model are created.
    testing::internal::CaptureStdout();
    CreateModel();
    const std::string printed = testing::internal::GetCapturedStdout();
    // Without device support the setting must have no visible effect, so silence is the expected
    // result.
    if (!device.Instance().IsPipelineExecutablePropertiesSupported()) {
        EXPECT_EQ(printed, "");
        return;
    }
    for (uint32_t pass = 0; pass < FFX_FSR4_SHADER_COUNT; ++pass) {
        // The colon ends the number, so pass 1 cannot be matched by the line for pass 10.
        EXPECT_NE(printed.find("FSR 4 pass " + std::to_string(pass) + ":"), std::string::npos) << printed;
    }
}

} // namespace
