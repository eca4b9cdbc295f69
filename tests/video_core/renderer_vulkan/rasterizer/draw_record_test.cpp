// Whole draws through the draw recording on the real rasterizer and the software driver with the
// validation layer: the pass, the vertex input, the push data and the draw command recorded by
// DrawRecord, checked by pixel, and the indirect draws it refuses.
#include <array>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <unistd.h>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/support/fresh_process.h"
#include "tests/video_core/renderer_vulkan/rasterizer/draw_quad_fixture.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_draw_commands.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "ui/orvex_settings.h"

namespace RasterizerTest {
namespace {

using ::testing::HasSubstr;

TEST_F(DrawRecordTest, RecordedDrawFillsItsScissorOnAFreshCommandBuffer) {
    const Vulkan::GraphicsPipeline& quad = Pipeline();
    OnGpu([this] { rasterizer->Flush(); });
    Reg(VGT_NUM_INSTANCES) = 0; // drawn once all the same
    OnGpu([&] { rasterizer->DrawRecord(&quad, nullptr, false, 0); });
    EXPECT_EQ(Texel(3, 3), MAGENTA);
    EXPECT_EQ(Texel(31, 31), MAGENTA);
    EXPECT_EQ(Texel(32, 3), GUEST_BYTES) << "right of the scissor";
    EXPECT_TRUE(rasterizer->BoundImages().empty()) << "the draw's bindings are released";
}

TEST_F(DrawRecordTest, DrawUnderANegativeWindowOffsetRecordsNoValidationMessage) {
    const Vulkan::GraphicsPipeline& quad = Pipeline();
    constexpr u32 PA_SC_WINDOW_OFFSET = 0xA080;
    Reg(PA_SC_WINDOW_OFFSET) = 0xFFF0u | 0xFFF0u << 16; // -16, -16
    OnGpu([&] { rasterizer->DrawRecord(&quad, nullptr, false, 0); });
    Finish();
    // The validation layer's messages fail the test through the shared device's callback.
    EXPECT_TRUE(rasterizer->BoundImages().empty());
}

TEST_F(DrawRecordTest, IndirectDrawsOfOtherStridesAreSkippedWithAWarning) {
    const Vulkan::GraphicsPipeline& quad = Pipeline();
    testing::internal::CaptureStderr();
    OnGpu([&] {
        rasterizer->DrawIndirectRecord(&quad, false, {GUEST + 0x100, 0, 18, 1});
        rasterizer->DrawIndirectRecord(&quad, true, {GUEST + 0x100, 0, 16, 1});
    });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Indirect draw skipped: argument stride 18 (an unindexed draw takes "
                               "a multiple of 4 from 16)"));
    EXPECT_THAT(err, HasSubstr("Indirect draw skipped: argument stride 16 (an indexed draw takes "
                               "a multiple of 4 from 20)"));
    EXPECT_FALSE(rasterizer->GetTextureCache().FindImageIdFromRange(SURFACE, 64 * 64 * 4, false))
        << "skipped before its target was looked up";
}

TEST_F(DrawRecordTest, IndirectDrawTakesItsArgumentsFromGuestMemory) {
    const Vulkan::GraphicsPipeline& quad = Pipeline();
    const u32 arguments[4] = {4, 1, 0, 0}; // vertices, instances, first vertex, first instance
    std::memcpy(reinterpret_cast<void*>(GUEST + 0x100), arguments, sizeof(arguments));
    OnGpu([&] { rasterizer->DrawIndirectRecord(&quad, false, {GUEST + 0x100, 0, 16, 1}); });
    EXPECT_EQ(Texel(3, 3), MAGENTA);
    EXPECT_EQ(Texel(3, 32), GUEST_BYTES) << "below the scissor";
}

// Arguments 32 bytes apart: a stride Vulkan takes for the same layout is drawn.
TEST_F(DrawRecordTest, IndirectDrawsOfAWiderStrideAreDrawn) {
    const Vulkan::GraphicsPipeline& quad = Pipeline();
    const u32 arguments[8] = {0, 1, 0, 0, 0, 0, 0, 0};
    const u32 second[4] = {4, 1, 0, 0};
    std::memcpy(reinterpret_cast<void*>(GUEST + 0x100), arguments, sizeof(arguments));
    std::memcpy(reinterpret_cast<void*>(GUEST + 0x120), second, sizeof(second));
    OnGpu([&] { rasterizer->DrawIndirectRecord(&quad, false, {GUEST + 0x100, 0, 32, 2}); });
    EXPECT_EQ(Texel(3, 3), MAGENTA) << "the second draw, 32 bytes on";
}

// The guest's draw count is bounded by the argument bytes the buffer cache holds: arguments over a
// joined arena's end (and so larger than the stream path takes) give the draws before that end,
// with or without a count in guest memory asking for more.
TEST_F(DrawRecordTest, IndirectDrawCountsStopAtTheArgumentsTheCacheHolds) {
    const Vulkan::GraphicsPipeline& quad = Pipeline();
    const u64 end = JoinFirstTwoArenas();
    const u64 arguments = end - 64; // four draws of 16 bytes before the arena's end
    const u32 first[4] = {4, 1, 0, 0};
    std::memcpy(reinterpret_cast<void*>(arguments), first, sizeof(first));
    const u32 count = 0xFFFFFFFF;
    std::memcpy(reinterpret_cast<void*>(end + 0x100), &count, sizeof(count));
    for (const u64 count_address : {u64{0}, end + 0x100}) {
        OnGpu([&] {
            rasterizer->DrawIndirectRecord(&quad, false, {arguments, count_address, 16, 16'778'240});
        });
        Finish();
        EXPECT_EQ(Texel(3, 3), MAGENTA) << count_address;
    }
}

// The scene's LOD bias line comes when the bias of scene draws (five targets or more) changes, not
// for every draw between scene draws and others, which bind without a bias.
TEST_F(DrawRecordTest, TheSceneLodBiasLineComesOnceForAllTheDrawsOfAFrame) {
    if (!orvex::test::RunsInFreshProcess({})) {
        return;
    }
    OrvexSettings::Get().scene_width = 1280; // a third smaller than the 1920 output: -0.58
    const Vulkan::GraphicsPipeline& scene = PipelineWithTargets(5);
    const Vulkan::GraphicsPipeline& other = PipelineWithTargets(1);
    testing::internal::CaptureStdout();
    OnGpu([&] {
        for (int frame = 0; frame < 2; ++frame) {
            for (const Vulkan::GraphicsPipeline* drawn : {&scene, &other, &scene, &other}) {
                ASSERT_TRUE(rasterizer->BindResources(drawn));
                rasterizer->ResetBindings(false);
            }
        }
    });
    const std::string out = testing::internal::GetCapturedStdout();
    EXPECT_EQ(out, "Upscaler: scene texture LOD bias -0.58\n");
}

// ORVEX_SCENE_DEBUG names a trigger file: the frame that starts while it exists (which deletes it)
// is a scene-debug frame for the draw path and for the scene proxies alike; the next is not.
TEST_F(DrawRecordTest, ASceneDebugTriggerArmsTheSceneProxiesForItsFrame) {
    const std::string trigger =
        testing::TempDir() + "orvex-scene-debug-" + std::to_string(::getpid());
    if (!orvex::test::RunsInFreshProcess({{"ORVEX_SCENE_DEBUG", trigger}})) {
        std::remove(trigger.c_str());
        return;
    }
    const std::string armed = std::getenv("ORVEX_SCENE_DEBUG");
    std::fclose(std::fopen(armed.c_str(), "w"));
    const Vulkan::GraphicsPipeline& quad = Pipeline();
    Vulkan::FrameCapture::AddDisplayBuffer(SURFACE);
    for (const bool expected : {true, false}) {
        OnGpu([&] {
            rasterizer->GetCameraMotion().taken = true; // the frame's scene had a camera
            rasterizer->DrawRecord(&quad, nullptr, false, 0);
            EXPECT_EQ(rasterizer->GetSceneTargets().debug, expected);
        });
    }
    EXPECT_FALSE(std::filesystem::exists(armed)) << "the trigger is used up";
}

// A frame capture of a G-buffer draw notes its vertex buffers, and in title mode first its
// viewport transform and clip-space convention.
TEST_F(DrawRecordTest, CapturedGBufferDrawsNoteTheViewportInTitleMode) {
    const Vulkan::GraphicsPipeline& pipeline = PipelineWithInlineAttribute(
        AmdGpu::DataFormat::Format32_32_32_32, AmdGpu::NumberFormat::Float);
    Reg(Vulkan::DrawRegs::PA_CL_CLIP_CNTL) = 1u << 19;
    const auto captured = [&] {
        return CapturedFrame([&] {
            OnGpu([&] {
                rasterizer->SetGBufferPass(true);
                rasterizer->ResolveVertexBuffers(&pipeline, nullptr);
                rasterizer->SetGBufferPass(false);
            });
        });
    };
    const std::string vertex_note = fmt::format("gb vb at {:#x} size 64 stride 16", GUEST + 0x5000);
    const std::string viewport_note = "gb viewport scale 32 32 0.5 offset 32 32 0.5 clip 1";
    const std::string other_game = captured();
    EXPECT_THAT(other_game, HasSubstr(vertex_note)) << other_game;
    EXPECT_THAT(other_game, testing::Not(HasSubstr("gb viewport"))) << other_game;
    OrvexSettings::Get().is_brasmere = true;
    const std::string title = captured();
    OrvexSettings::Get().is_brasmere = false;
    EXPECT_THAT(title, HasSubstr("\n  " + viewport_note + "\n  " + vertex_note)) << title;
    vs_info.user_data = {};
}

// An attribute whose V# has a format no host vertex format holds is the guest's data: the draw is
// skipped, direct or indirect, with one warning naming the vertex shader, however often it comes.
TEST_F(DrawRecordTest, AnAttributeWithoutAHostFormatSkipsItsDrawsWithOneWarning) {
    vs_info.code_base = GUEST + 0x7100;
    const Vulkan::GraphicsPipeline& pipeline = PipelineWithInlineAttribute(
        AmdGpu::DataFormat::Format10_11_11, AmdGpu::NumberFormat::Unorm);
    ExpectDrawsSkippedWithOneWarning(
        pipeline, fmt::format("Skipping draws of the vertex shader at {:#x}: attribute 0 has data "
                              "format 6 and number format 0, which no host vertex format holds",
                              GUEST + 0x7100));
    vs_info.user_data = {};
    vs_info.code_base = 0;
}

// A V# table the guest took away after the pipeline was built: the draw's vertex input cannot be
// read, and the draw is skipped, direct or indirect, with one warning naming the vertex shader and
// the V#; with the table back the pipeline draws again.
TEST_F(DrawRecordTest, AnAttributeWhoseTableCannotBeReadSkipsItsDrawsWithOneWarning) {
    vs_info.code_base = GUEST + 0x7200;
    const u64 table = GUEST + 0x6000;
    const Vulkan::GraphicsPipeline& pipeline = PipelineWithTableAttribute(table);
    for (const u64 gone : {u64{0}, GUEST + 32 * MiB}) {
        SCOPED_TRACE(gone);
        SetAttributeTable(gone);
        ExpectDrawsSkippedWithOneWarning(
            pipeline, fmt::format("Skipping draws of the vertex shader at {:#x}: the V# at {:#x} "
                                  "(dword 0 of the table in s[4:5]) is not readable",
                                  GUEST + 0x7200, gone));
    }
    SetAttributeTable(table);
    OnGpu([&] { rasterizer->DrawRecord(&pipeline, nullptr, false, 0); });
    Finish();
    EXPECT_EQ(Texel(3, 3), MAGENTA) << "the pipeline draws with its table back";
    vs_info.user_data = {};
    vs_info.code_base = 0;
}

// The index count of the last indexed draw the recorder replayed, on its way to the driver.
std::atomic<u32> replayed_index_count{0};
PFN_vkCmdDrawIndexed driver_draw_indexed = nullptr;
VKAPI_ATTR void VKAPI_CALL NoteDrawIndexed(VkCommandBuffer cmdbuf, u32 count, u32 instances,
                                           u32 first, s32 offset, u32 base) {
    replayed_index_count = count;
    driver_draw_indexed(cmdbuf, count, instances, first, offset, base);
}

// Indices over a joined arena's end (more than the stream path takes): the draw reads only the
// indices the index buffer holds.
TEST_F(DrawRecordTest, AnIndexedDrawReadsNoMoreIndicesThanTheCacheHolds) {
    const Vulkan::GraphicsPipeline& quad = Pipeline();
    const u64 end = JoinFirstTwoArenas();
    const u64 indices = end - 8;
    const u16 strip[4] = {0, 1, 2, 3};
    std::memcpy(reinterpret_cast<void*>(indices), strip, sizeof(strip));
    Reg(AmdGpu::Regs::IndexTypeIndex) = 0; // 16-bit
    Reg(AmdGpu::Regs::IndexBaseLoIndex) = static_cast<u32>(indices);
    Reg(AmdGpu::Regs::IndexBaseHiIndex) = static_cast<u32>(indices >> 32);
    Reg(VGT_NUM_INDICES) = 16384;
    auto& dispatcher = VULKAN_HPP_DEFAULT_DISPATCHER;
    driver_draw_indexed = dispatcher.vkCmdDrawIndexed;
    dispatcher.vkCmdDrawIndexed = &NoteDrawIndexed;
    OnGpu([&] { rasterizer->DrawRecord(&quad, nullptr, true, 0); });
    Finish();
    dispatcher.vkCmdDrawIndexed = driver_draw_indexed;
    EXPECT_EQ(replayed_index_count.load(), 4u);
    EXPECT_EQ(Texel(3, 3), MAGENTA);
}

} // namespace
} // namespace RasterizerTest
