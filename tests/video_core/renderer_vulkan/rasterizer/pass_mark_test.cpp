// Pass marking on the real rasterizer: one profiler label per new pass named by its real targets,
// the squaring pass of a scaled MIN/MAX blend and its switch, and the pass-boundary image dumps
// of a running capture.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/fresh_process.h"
#include "tests/video_core/renderer_vulkan/counting_profiler.h"
#include "tests/video_core/renderer_vulkan/rasterizer/rasterizer_pass_fixture.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"

namespace RasterizerTest {
namespace {

using orvex::test::RunsInFreshProcess;

class PassMarkTest : public RasterizerPassTest {
protected:
    void TearDown() override {
        Vulkan::FrameCapture::state = Vulkan::FrameCapture::Idle;
        RasterizerPassTest::TearDown();
    }

    // One draw's pass steps as draw recording runs them: begin rendering, the pass mark, then the
    // scheduler's pass.
    bool MarkedDraw(const Vulkan::GraphicsPipeline& pipeline) {
        bool drawn = false;
        OnGpu([&] {
            rasterizer->ResetDrawBindings();
            if (!rasterizer->PrepareRenderState(pipeline)) {
                return;
            }
            const std::optional<Vulkan::RenderState> state = rasterizer->BeginRendering(pipeline);
            if (!state) {
                return;
            }
            runtime->FlushBarriers();
            rasterizer->MarkPass(&pipeline, *state);
            scheduler->BeginRendering(*state);
            drawn = true;
        });
        return drawn;
    }

    // A pipeline whose colour MIN blend of squared terms needs the squaring pass.
    const Vulkan::GraphicsPipeline& SquaringPipeline() {
        if (!squaring) {
            Vulkan::GraphicsPipelineKey key = TargetKey(0b1);
            key.blend[0] = 1u << 30 | 2u | 2u << 5 | 8u << 8; // SrcColor MIN DstColor
            key.write_mask[0] = 0x1;
            squaring = BuildPipeline(key);
        }
        return *squaring;
    }

    vk::Pipeline SquarePass(const Vulkan::GraphicsPipeline& pipeline) {
        vk::Pipeline chosen;
        OnGpu([&] { chosen = rasterizer->SquarePass(pipeline); });
        return chosen;
    }

    std::unique_ptr<Vulkan::GraphicsPipeline> squaring;
};

TEST_F(PassMarkTest, EachNewPassGetsOneLabelNamedByItsTargets) {
    SetColorBuffer(0, LinearTarget(GUEST + MiB, 64, 64));
    const auto& pipeline = Pipeline(0b11); // slot 1 has no buffer: an empty slot
    ASSERT_TRUE(MarkedDraw(pipeline)) << "without a profiler nothing is marked";
    OnGpu([this] { scheduler->EndRendering(); });

    VulkanTest::CountingProfiler profiler{scheduler.get()};
    ASSERT_TRUE(MarkedDraw(pipeline));
    ASSERT_TRUE(MarkedDraw(pipeline));
    ASSERT_EQ(profiler.timestamps.size(), 1u) << "the second draw continues the open pass";
    ASSERT_EQ(profiler.labels.size(), 1u);
    EXPECT_EQ(profiler.labels[0].first, profiler.timestamps[0]);
    EXPECT_EQ(profiler.labels[0].second,
              "pass 64x64 [R8G8B8A8Unorm - ] depth - vs 0000000000000010 ps 0000000000000020");

    // The same pass once its scope was closed: a timestamp under the known label.
    OnGpu([this] { scheduler->EndRendering(); });
    ASSERT_TRUE(MarkedDraw(pipeline));
    ASSERT_EQ(profiler.timestamps.size(), 2u);
    EXPECT_EQ(profiler.timestamps[1], profiler.timestamps[0]);
    EXPECT_EQ(profiler.labels.size(), 1u);

    // A new depth target makes a new pass; its upload is labelled by the transfer it is.
    SetDepthTarget(GUEST + 4 * MiB);
    ASSERT_TRUE(MarkedDraw(Pipeline(0b11, true)));
    const auto& [id, text] = profiler.labels.back();
    EXPECT_EQ(text, "pass 64x64 [R8G8B8A8Unorm - ] depth D32Sfloat vs 0000000000000010 ps "
                    "0000000000000020");
    EXPECT_EQ(profiler.timestamps.back(), id);
    EXPECT_NE(id, profiler.timestamps[0]);
}

TEST_F(PassMarkTest, SquaringPassOnlyForDrawsThatWriteNeitherDepthNorStencil) {
    // The warning comes once per process.
    if (!RunsInFreshProcess({})) {
        return;
    }
    SetColorBuffer(0, LinearTarget(GUEST + MiB, 64, 64));
    const auto& plain = Pipeline(0b1);
    EXPECT_FALSE(plain.SquaringHandle());
    EXPECT_FALSE(SquarePass(plain));
    const auto& pipeline = SquaringPipeline();
    ASSERT_TRUE(pipeline.SquaringHandle());
    Reg(DB_DEPTH_CONTROL) = 0;
    EXPECT_EQ(SquarePass(pipeline), pipeline.SquaringHandle());

    // Depth test and write without a depth buffer write nothing.
    Reg(DB_DEPTH_CONTROL) = Z_ENABLE | Z_WRITE_ENABLE;
    EXPECT_EQ(SquarePass(pipeline), pipeline.SquaringHandle());

    testing::internal::CaptureStderr();
    Reg(DB_DEPTH_CONTROL) = STENCIL_ENABLE;
    EXPECT_FALSE(SquarePass(pipeline));
    SetDepthTarget(GUEST + 4 * MiB);
    EXPECT_FALSE(SquarePass(pipeline));
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string warning = "Scaled MIN/MAX blend not squared: the draw writes depth or stencil";
    const size_t first = log.find(warning);
    EXPECT_NE(first, std::string::npos) << log;
    EXPECT_EQ(log.find(warning, first + 1), std::string::npos) << "warned once: " << log;
}

TEST_F(PassMarkTest, SquaringSwitchIsOffOnlyForAValueBeginningWithZero) {
    if (!RunsInFreshProcess({{"ORVEX_SQUARE_PASS", "0n"}})) {
        return;
    }
    SetColorBuffer(0, LinearTarget(GUEST + MiB, 64, 64));
    const auto& pipeline = SquaringPipeline();
    ASSERT_TRUE(pipeline.SquaringHandle());
    EXPECT_FALSE(SquarePass(pipeline));
}

TEST_F(PassMarkTest, SquaringSwitchStaysOnForOtherValues) {
    if (!RunsInFreshProcess({{"ORVEX_SQUARE_PASS", "no"}})) {
        return;
    }
    SetColorBuffer(0, LinearTarget(GUEST + MiB, 64, 64));
    const auto& pipeline = SquaringPipeline();
    EXPECT_EQ(SquarePass(pipeline), pipeline.SquaringHandle());
}

// The dump files in `dir`, as "pass address_size" of each.
std::vector<std::string> Dumps(const std::filesystem::path& dir) {
    std::vector<std::string> found;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(dir, ignored)) {
        // "NNN_pass_address_WxH_p..."
        const std::string file = entry.path().filename().string().substr(4);
        const size_t pass_end = file.find('_');
        found.push_back(file.substr(0, pass_end) + " " +
                        file.substr(pass_end + 1, file.find("_p", pass_end) - pass_end - 1));
    }
    std::sort(found.begin(), found.end());
    return found;
}

TEST_F(PassMarkTest, PassBoundariesDumpTheEndedPassOnlyWhileCapturing) {
    const char* dir_value = std::getenv("ORVEX_DIAG_DIR");
    const std::filesystem::path dir =
        dir_value != nullptr ? std::filesystem::path{dir_value}
                             : std::filesystem::temp_directory_path() /
                                   ("orvex_pass_dumps_" + std::to_string(getpid()));
    if (!RunsInFreshProcess({{"ORVEX_DIAG_IMAGES", "1"}, {"ORVEX_DIAG_DIR", dir.string()}})) {
        std::filesystem::remove_all(dir);
        return;
    }
    const auto& pipeline = Pipeline(0b1);
    const auto boundary = [this](bool force) {
        OnGpu([&] { rasterizer->DiagPassBoundary(force); });
    };
    const auto pass_into = [&](u64 surface) {
        SetColorBuffer(0, LinearTarget(surface, 64, 64));
        boundary(false);
        ASSERT_TRUE(MarkedDraw(pipeline));
    };
    const auto dump = [](const char* pass, u64 surface) {
        return fmt::format("{} {:x}_64x64", pass, surface);
    };

    // Armed: begin rendering lists the pass's images, and its boundary drops them undumped.
    Vulkan::FrameCapture::state = Vulkan::FrameCapture::Armed;
    pass_into(GUEST + MiB);
    pass_into(GUEST + 2 * MiB);
    EXPECT_EQ(Dumps(dir), std::vector<std::string>{});

    // Capturing: the next draw into other targets ends the pass, and the first dump is p000.
    Vulkan::FrameCapture::state = Vulkan::FrameCapture::Capturing;
    pass_into(GUEST + 3 * MiB);
    EXPECT_EQ(Dumps(dir), std::vector{dump("p000", GUEST + 2 * MiB)});
    // A draw into the same targets is no boundary; a dispatch always is.
    boundary(false);
    EXPECT_EQ(Dumps(dir).size(), 1u);
    boundary(true);
    EXPECT_EQ(Dumps(dir), (std::vector{dump("p000", GUEST + 2 * MiB), dump("p001", GUEST + 3 * MiB)}));
    // After a forced boundary the list is empty: the next change dumps nothing.
    boundary(false);
    EXPECT_EQ(Dumps(dir).size(), 2u);
}

} // namespace
} // namespace RasterizerTest
