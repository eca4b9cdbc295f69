// Whole draws through the draw recording on the real rasterizer and the software driver with the
// validation layer: the pass, the vertex input, the push data and the draw command recorded by
// DrawRecord, checked by pixel, and the indirect draws it refuses.
#include <array>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/video_core/renderer_vulkan/rasterizer/draw_quad_fixture.h"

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
        rasterizer->DrawIndirectRecord(&quad, false, {GUEST + 0x100, 0, 20, 1});
        rasterizer->DrawIndirectRecord(&quad, true, {GUEST + 0x100, 0, 16, 1});
    });
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_THAT(err, HasSubstr("Indirect draw skipped: argument stride 20 (an unindexed draw takes 16)"));
    EXPECT_THAT(err, HasSubstr("Indirect draw skipped: argument stride 16 (an indexed draw takes 20)"));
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

} // namespace
} // namespace RasterizerTest
