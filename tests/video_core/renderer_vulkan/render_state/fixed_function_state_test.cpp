// The fixed-function translation over plain register files: viewports and scissors, depth and
// stencil, primitive state, line width and colour blending, as the dynamic-state cache receives
// them.
#include <bit>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "tests/support/fresh_process.h"
#include "video_core/renderer_vulkan/vk_fixed_function_state.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"

namespace {

using Vulkan::DynamicState;
using Vulkan::FixedFunctionConfig;
using Vulkan::ViewportTransform;

// Indexes into Regs::reg_array, counted in 32-bit words rather than bytes.
constexpr uint32_t DB_RENDER_CONTROL = 0xA000;
constexpr uint32_t DB_DEPTH_BOUNDS_MIN = 0xA008;
constexpr uint32_t DB_DEPTH_BOUNDS_MAX = 0xA009;
constexpr uint32_t PA_SC_SCREEN_SCISSOR_TL = 0xA00C;
constexpr uint32_t PA_SC_SCREEN_SCISSOR_BR = 0xA00D;
constexpr uint32_t DB_Z_INFO = 0xA010;
constexpr uint32_t DB_STENCIL_INFO = 0xA011;
constexpr uint32_t DB_Z_READ_BASE = 0xA012;
constexpr uint32_t DB_STENCIL_READ_BASE = 0xA013;
constexpr uint32_t PA_SC_WINDOW_OFFSET = 0xA080;
constexpr uint32_t PA_SC_WINDOW_SCISSOR_TL = 0xA081;
constexpr uint32_t PA_SC_WINDOW_SCISSOR_BR = 0xA082;
constexpr uint32_t PA_SC_GENERIC_SCISSOR_TL = 0xA090;
constexpr uint32_t PA_SC_GENERIC_SCISSOR_BR = 0xA091;
// Viewport n has its top left at this index + 2n and its bottom right one word later, so viewport
// 2 uses + 4 and + 5.
constexpr uint32_t PA_SC_VPORT_SCISSOR_0_TL = 0xA094;
constexpr uint32_t VGT_MULTI_PRIM_IB_RESET_INDX = 0xA103;
// Red, green, blue and alpha follow each other as four floats.
constexpr uint32_t CB_BLEND_RED = 0xA105;
constexpr uint32_t DB_STENCIL_CONTROL = 0xA10B;
constexpr uint32_t DB_STENCILREFMASK = 0xA10C;
constexpr uint32_t DB_STENCILREFMASK_BF = 0xA10D;
// Six floats per viewport: scale and offset for x, then y, then z. Viewport 2 therefore starts at
// + 12.
constexpr uint32_t PA_CL_VPORT_0 = 0xA10F;
constexpr uint32_t DB_DEPTH_CONTROL = 0xA200;
constexpr uint32_t PA_CL_CLIP_CNTL = 0xA204;
constexpr uint32_t PA_SU_SC_MODE_CNTL = 0xA205;
constexpr uint32_t PA_CL_VTE_CNTL = 0xA206;
constexpr uint32_t PA_SU_LINE_CNTL = 0xA282;
constexpr uint32_t PA_SC_MODE_CNTL_0 = 0xA292;
constexpr uint32_t VGT_INDEX_TYPE = 0xA29F;
constexpr uint32_t VGT_MULTI_PRIM_IB_RESET_EN = 0xA2A5;
constexpr uint32_t PA_SU_POLY_OFFSET_CLAMP = 0xA2DF;
// Four floats in a row: front scale, front offset, back scale, back offset.
constexpr uint32_t PA_SU_POLY_OFFSET_FRONT_SCALE = 0xA2E0;
constexpr uint32_t VGT_PRIMITIVE_TYPE = 0xC242;

constexpr uint32_t CLIP_DISABLE = 1u << 16;
constexpr uint32_t DX_CLIP_SPACE_DEF = 1u << 19;
constexpr uint32_t ALL_VTE_ENABLES = 0x3F;
constexpr uint32_t RECT_LIST = 17;
constexpr uint32_t TRIANGLE_LIST = 4;

// DB_DEPTH_CONTROL.
constexpr uint32_t STENCIL_ENABLE = 1u << 0;
// The tests write the compare functions of the same register as plain shifts: depth at bit 4,
// front stencil at bit 8, back stencil at bit 20.
constexpr uint32_t Z_ENABLE = 1u << 1;
constexpr uint32_t Z_WRITE_ENABLE = 1u << 2;
constexpr uint32_t DEPTH_BOUNDS_ENABLE = 1u << 3;
constexpr uint32_t BACKFACE_ENABLE = 1u << 7;

// Builds a corner or offset register with x in the low half and y in the high half. The mask stops
// the sign bits of a negative x from running into y: Pack(-32, -32) is 0xFFE0FFE0.
constexpr uint32_t Pack(int x, int y) {
    return (static_cast<uint32_t>(y) << 16) | (static_cast<uint32_t>(x) & 0xFFFF);
}

// Gives each test its own registers, device configuration and dynamic-state cache. Tests write raw
// registers, run one translation step and read the values the cache then holds; nothing is
// committed, so dirty flags stay set until a test clears them.
class FixedFunction : public testing::Test {
protected:
    // Returns a reference, so that a test can assign a whole register or set a single bit in it
    // with |=.
    uint32_t& Reg(uint32_t index) {
        return regs->reg_array[index];
    }
    // Stores the bit pattern instead of converting the number, so NaN, infinity and -0.0 reach the
    // translation unchanged.
    void SetFloat(uint32_t index, float value) {
        Reg(index) = std::bit_cast<uint32_t>(value);
    }
    // The default depth scale and offset of 0.5 map a clip space of -1 to 1 onto the depth range 0
    // to 1.
    void SetViewport(uint32_t i, float xscale, float xoffset, float yscale, float yoffset,
                     float zscale = 0.5f, float zoffset = 0.5f) {
        const float values[6] = {xscale, xoffset, yscale, yoffset, zscale, zoffset};
        for (uint32_t n = 0; n < 6; ++n) {
            SetFloat(PA_CL_VPORT_0 + 6 * i + n, values[n]);
        }
    }
    // A 1920 x 1080 target: screen, window and generic scissors cover it, viewport 0 fills it.
    void FullTarget() {
        Reg(PA_CL_VTE_CNTL) = ALL_VTE_ENABLES;
        Reg(PA_SC_SCREEN_SCISSOR_TL) = Pack(0, 0);
        Reg(PA_SC_SCREEN_SCISSOR_BR) = Pack(1920, 1080);
        Reg(PA_SC_WINDOW_SCISSOR_TL) = Pack(0, 0);
        Reg(PA_SC_WINDOW_SCISSOR_BR) = Pack(1920, 1080);
        Reg(PA_SC_GENERIC_SCISSOR_TL) = Pack(0, 0);
        Reg(PA_SC_GENERIC_SCISSOR_BR) = Pack(1920, 1080);
        // Scale is half the size and offset is the centre: x runs from 960 - 960 = 0 to 960 + 960
        // = 1920, y from 0 to 1080.
        SetViewport(0, 960, 960, 540, 540);
    }
    // The returned reference leads to the values held by the cache, so check one result before
    // translating again: a later call changes what an earlier reference shows.
    const DynamicState::Values& Translate(ViewportTransform transform = {}) {
        Vulkan::TranslateViewportsAndScissors(*regs, config, transform, state);
        return state.Current();
    }

    std::unique_ptr<AmdGpu::Regs> regs = std::make_unique<AmdGpu::Regs>();
    FixedFunctionConfig config;
    DynamicState state;
};

// Compares the floats exactly. Zero and -0.0 count as equal, while a NaN fails even where a NaN is
// expected.
void ExpectViewport(const vk::Viewport& v, float x, float y, float w, float h, float min_depth,
                    float max_depth) {
    EXPECT_EQ(v.x, x);
    EXPECT_EQ(v.y, y);
    EXPECT_EQ(v.width, w);
    EXPECT_EQ(v.height, h);
    EXPECT_EQ(v.minDepth, min_depth);
    EXPECT_EQ(v.maxDepth, max_depth);
}

void ExpectScissor(const vk::Rect2D& r, int32_t x, int32_t y, uint32_t w, uint32_t h) {
    EXPECT_EQ(r.offset.x, x);
    EXPECT_EQ(r.offset.y, y);
    EXPECT_EQ(r.extent.width, w);
    EXPECT_EQ(r.extent.height, h);
}

// ---- Viewports and scissors ----

TEST_F(FixedFunction, NoViewportLeavesOnePlaceholderViewportAndScissor) {
    FullTarget();
    // An x scale of zero marks a viewport as unused, and -0.0 compares equal to zero, so viewport
    // 5 is skipped as well.
    SetViewport(0, 0.0f, 960, 540, 540);
    SetViewport(5, -0.0f, 960, 540, 540);
    const auto& v = Translate();
    ASSERT_EQ(v.viewports.size(), 1u);
    ASSERT_EQ(v.scissors.size(), 1u);
    // The placeholder viewport spans -1 to 0 on both axes and its scissor 0 to 1, so the two share
    // no area.
    ExpectViewport(v.viewports[0], -1.0f, -1.0f, 1.0f, 1.0f, 0.0f, 1.0f);
    ExpectScissor(v.scissors[0], 0, 0, 1, 1);
}

TEST_F(FixedFunction, SkippedViewportsCloseUpAndKeepTheirOwnScissors) {
    FullTarget();
    // x from 300 - 100 = 200, width 2 * 100 = 200; y from 150 - 50 = 100, height 100. Viewport 1
    // keeps a scale of zero, so this one moves up to slot 1 of the output.
    SetViewport(2, 100, 300, 50, 150);
    Reg(PA_SC_MODE_CNTL_0) = 1u << 1; // viewport scissors on
    // The skipped viewport gets a scissor of its own, from 5, 5 to 6, 6. If the scissors were
    // taken by output slot instead of by register number, that one would show up beside viewport
    // 2.
    Reg(PA_SC_VPORT_SCISSOR_0_TL) = Pack(0, 0);
    Reg(PA_SC_VPORT_SCISSOR_0_TL + 1) = Pack(1920, 1080);
    Reg(PA_SC_VPORT_SCISSOR_0_TL + 2) = Pack(5, 5); // viewport 1, skipped
    Reg(PA_SC_VPORT_SCISSOR_0_TL + 3) = Pack(6, 6);
    Reg(PA_SC_VPORT_SCISSOR_0_TL + 4) = Pack(200, 100);
    Reg(PA_SC_VPORT_SCISSOR_0_TL + 5) = Pack(400, 200);
    const auto& v = Translate();
    ASSERT_EQ(v.viewports.size(), 2u);
    ExpectViewport(v.viewports[0], 0, 0, 1920, 1080, 0.0f, 1.0f);
    ExpectViewport(v.viewports[1], 200, 100, 200, 100, 0.0f, 1.0f);
    ASSERT_EQ(v.scissors.size(), 2u);
    ExpectScissor(v.scissors[0], 0, 0, 1920, 1080);
    ExpectScissor(v.scissors[1], 200, 100, 200, 100);
}

TEST_F(FixedFunction, InvertedScissorHasNoAreaScaledOrNot) {
    FullTarget();
    // The right edge lies 200 left of the left edge. Vulkan extents are unsigned, so -200 stored
    // as it is would become 4294967096; the expected extent is 0 at each scale.
    Reg(PA_SC_GENERIC_SCISSOR_TL) = Pack(500, 400);
    Reg(PA_SC_GENERIC_SCISSOR_BR) = Pack(300, 200);
    for (const float scale : {1.0f, 0.5f, 2.0f}) {
        const auto& v = Translate({.scale = {scale, scale}});
        ASSERT_EQ(v.scissors.size(), 1u);
        EXPECT_EQ(v.scissors[0].extent.width, 0u) << scale;
        EXPECT_EQ(v.scissors[0].extent.height, 0u) << scale;
    }
}

TEST_F(FixedFunction, UnclippedViewportsCoverTheLargestAreaWhatever_the_scale) {
    // The device allows a width of 32768, yet 16384 is expected below, so the width has a cap of
    // its own. The height stops at the device's 8192.
    config.max_viewport = {32768, 8192};
    // Two separate ways to an unclipped viewport: clipping switched off for a triangle list, or a
    // rectangle list with clipping left on.
    for (const bool rect_list : {false, true}) {
        FullTarget();
        Reg(PA_CL_CLIP_CNTL) = rect_list ? 0 : CLIP_DISABLE;
        Reg(VGT_PRIMITIVE_TYPE) = rect_list ? RECT_LIST : TRIANGLE_LIST;
        // Neither the scale nor the offset shows in the viewport. The scissor does take the scale,
        // 1920 to 960 and 1080 to 540, and so still limits drawing to the scaled target.
        const auto& v = Translate({.scale = {0.5f, 0.5f}, .offset = {0.25f, 0.25f}});
        ASSERT_EQ(v.viewports.size(), 1u);
        ExpectViewport(v.viewports[0], 0, 0, 16384, 8192, 0.0f, 1.0f);
        ExpectScissor(v.scissors[0], 0, 0, 960, 540);
    }
}

TEST_F(FixedFunction, DepthRangeFollowsTheClipSpaceAndStaysInsideZeroToOne) {
    FullTarget();
    // With the DX clip space, depth runs from the offset to offset + scale, 0.5 to 1.5; otherwise
    // from offset - scale to offset + scale, -0.5 to 1.5. Both pass 1, so the clamp shows in each
    // restricted case.
    SetViewport(0, 960, 960, 540, 540, 1.0f, 0.5f);
    struct Case {
        bool dx_clip_space;
        bool unrestricted;
        float min_depth;
        float max_depth;
    };
    for (const Case& c : {Case{true, false, 0.5f, 1.0f}, Case{false, false, 0.0f, 1.0f},
                          Case{true, true, 0.5f, 1.5f}, Case{false, true, -0.5f, 1.5f}}) {
        Reg(PA_CL_CLIP_CNTL) = c.dx_clip_space ? DX_CLIP_SPACE_DEF : 0;
        config.depth_range_unrestricted = c.unrestricted;
        const auto& v = Translate();
        EXPECT_EQ(v.viewports[0].minDepth, c.min_depth) << c.dx_clip_space << c.unrestricted;
        EXPECT_EQ(v.viewports[0].maxDepth, c.max_depth) << c.dx_clip_space << c.unrestricted;
    }
    // A guest depth range entirely above 1 is pulled into the range too.
    SetViewport(0, 960, 960, 540, 540, 0.5f, 2.0f);
    Reg(PA_CL_CLIP_CNTL) = DX_CLIP_SPACE_DEF;
    config.depth_range_unrestricted = false;
    EXPECT_EQ(Translate().viewports[0].minDepth, 1.0f);
}

TEST_F(FixedFunction, DisabledTransformEnablesActAsIdentity) {
    FullTarget();
    SetViewport(0, 100, 200, 50, 60, 0.25f, 0.5f);
    // The six values written above must be ignored. Scale 1 and offset 0 give x and y from 0 - 1 =
    // -1 with a size of 2, and depth 0 to 1 in the DX clip space.
    Reg(PA_CL_VTE_CNTL) = 0; // scales 1, offsets 0
    Reg(PA_CL_CLIP_CNTL) = DX_CLIP_SPACE_DEF;
    ExpectViewport(Translate().viewports[0], -1, -1, 2, 2, 0.0f, 1.0f);
}

TEST_F(FixedFunction, ScaledPassHalvesViewportsAndRoundsScissors) {
    FullTarget();
    // Odd corners, so that halving them leaves fractions and the rounding can be seen. At full
    // scale the extent is the plain difference, 1001 - 3 = 998 by 601 - 1 = 600.
    Reg(PA_SC_GENERIC_SCISSOR_TL) = Pack(3, 1);
    Reg(PA_SC_GENERIC_SCISSOR_BR) = Pack(1001, 601);
    const auto& exact = Translate();
    ExpectViewport(exact.viewports[0], 0, 0, 1920, 1080, 0.0f, 1.0f);
    ExpectScissor(exact.scissors[0], 3, 1, 998, 600);
    // Halves round away from zero: 1.5 to 2, 0.5 to 1, 500.5 to 501, 300.5 to 301.
    const auto& half = Translate({.scale = {0.5f, 0.5f}});
    ExpectViewport(half.viewports[0], 0, 0, 960, 540, 0.0f, 1.0f);
    // The extent agrees with the rounded corners: 501 - 2 = 499 and 301 - 1 = 300.
    ExpectScissor(half.scissors[0], 2, 1, 499, 300);
}

TEST_F(FixedFunction, JitterMovesViewportsButNotScissors) {
    FullTarget();
    // The offset is added to the viewport origin as it stands and the size does not change. Moving
    // the scissor too would cut away part of the target's edge.
    const auto& v = Translate({.offset = {0.25f, -0.5f}});
    ExpectViewport(v.viewports[0], 0.25f, -0.5f, 1920, 1080, 0.0f, 1.0f);
    ExpectScissor(v.scissors[0], 0, 0, 1920, 1080);
}

TEST_F(FixedFunction, WindowOffsetMovesWindowAndGenericScissorsUnlessDisabled) {
    FullTarget();
    // The window scissor moves to 100..300 by 50..150 and the generic one to 100..400 by 50..350.
    // Their overlap starts at 100, 50 and measures 200 by 100.
    Reg(PA_SC_WINDOW_OFFSET) = Pack(100, 50);
    Reg(PA_SC_WINDOW_SCISSOR_BR) = Pack(200, 100);
    Reg(PA_SC_GENERIC_SCISSOR_BR) = Pack(300, 300);
    ExpectScissor(Translate().scissors[0], 100, 50, 200, 100);
    // The bit sits in the window scissor's register but holds the generic scissor in place too. If
    // that one still moved, the overlap would start at 100, 50 instead of 0, 0.
    Reg(PA_SC_WINDOW_SCISSOR_TL) |= 1u << 31; // WINDOW_OFFSET_DISABLE
    ExpectScissor(Translate().scissors[0], 0, 0, 200, 100);
}

TEST_F(FixedFunction, ScissorLeftOfOrAboveTheTargetStartsAtItsEdge) {
    FullTarget();
    // The offset puts the window's left edge at -8 and its right edge at 1928 - 8 = 1920;
    // vertically the edges are -4 and 1084 - 4 = 1080. The start is raised to 0 and the end stays,
    // so the width is 1920 and not 1928.
    Reg(PA_SC_SCREEN_SCISSOR_TL) = Pack(-32, -32);
    Reg(PA_SC_WINDOW_OFFSET) = Pack(-8, -4);
    Reg(PA_SC_WINDOW_SCISSOR_BR) = Pack(1928, 1084);
    Reg(PA_SC_GENERIC_SCISSOR_BR) = Pack(1928, 1084);
    ExpectScissor(Translate().scissors[0], 0, 0, 1920, 1080);
    ExpectScissor(Translate({.scale = {0.5f, 0.5f}}).scissors[0], 0, 0, 960, 540);
}

// A NaN X scale keeps its viewport, with the identity's scale of 1: a NaN never reaches Vulkan, so
// the list is recorded once, not on every draw.
TEST_F(FixedFunction, NaNScaleKeepsItsViewportAtTheIdentityScale) {
    FullTarget();
    // NaN is not equal to zero, so the test for an unused viewport does not drop this one. With a
    // scale of 1, x is 960 - 1 = 959 and the width is 2.
    SetFloat(PA_CL_VPORT_0, std::numeric_limits<float>::quiet_NaN());
    for (int draw = 0; draw < 3; ++draw) {
        const auto& v = Translate();
        ASSERT_EQ(v.viewports.size(), 1u);
        ExpectViewport(v.viewports[0], 959.0f, 0.0f, 2.0f, 1080.0f, 0.0f, 1.0f);
        // A fresh cache starts dirty, so the first pass is expected to be. Nothing commits here,
        // so the flags are cleared by hand; a NaN kept in the list would set the viewport flag
        // again on the following passes.
        EXPECT_EQ(state.IsDirty(DynamicState::Viewports), draw == 0) << draw;
        state.ClearDirty(DynamicState::Viewports);
        state.ClearDirty(DynamicState::Scissors);
    }
}

// Register values Vulkan forbids in a viewport: NaN takes the identity's value (0 for offsets, 1
// for scales), a negative width is mirrored to the other end, and every extent and end is brought
// inside the device's limits.
TEST_F(FixedFunction, ViewportsVulkanForbidsAreBroughtInsideTheDeviceLimits) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // The six register values in SetViewport's order, whether the device takes depths outside 0 to
    // 1, and the viewport that must come out.
    struct Case {
        const char* name;
        float xscale, xoffset, yscale, yoffset, zscale, zoffset;
        bool unrestricted;
        vk::Viewport expected;
    };
    // Scale -100 around 50 starts at 150 with width -200 and is mirrored to -50 with width 200. A
    // negative height is kept, as Vulkan allows it. Huge offset: x stops at 32767 - 1920, so the
    // right end meets the bound and the width survives. Far down: y is raised to -32768 + 1080, so
    // the far end of the negative height lies on the lower bound. Infinite depth: inf - inf is
    // NaN, and the minimum becomes 0.
    const Case cases[] = {
        {"negative x scale", -960, 960, 540, 540, 0.5f, 0.5f, false, {0, 0, 1920, 1080, 0, 1}},
        {"negative x scale off the left", -100, 50, 540, 540, 0.5f, 0.5f, false,
         {-50, 0, 200, 1080, 0, 1}},
        {"NaN x offset", 960, nan, 540, 540, 0.5f, 0.5f, false, {-960, 0, 1920, 1080, 0, 1}},
        {"NaN y scale and offset", 960, 960, nan, nan, 0.5f, 0.5f, false, {0, -1, 1920, 2, 0, 1}},
        {"NaN depth", 960, 960, 540, 540, nan, nan, false, {0, 0, 1920, 1080, 0, 1}},
        {"NaN depth unrestricted", 960, 960, 540, 540, nan, nan, true, {0, 0, 1920, 1080, -1, 1}},
        {"infinite depth unrestricted", 960, 960, 540, 540, inf, inf, true,
         {0, 0, 1920, 1080, 0, inf}},
        {"huge x scale", 1e30f, 960, 540, 540, 0.5f, 0.5f, false,
         {-32768, 0, 16384, 1080, 0, 1}},
        {"huge x offset", 960, 1e30f, 540, 540, 0.5f, 0.5f, false,
         {32767 - 1920, 0, 1920, 1080, 0, 1}},
        {"huge negative y scale", 960, 960, -1e30f, 540, 0.5f, 0.5f, false,
         {0, 32767, 1920, -16384, 0, 1}},
        {"negative y scale far down", 960, 960, -540, -40000, 0.5f, 0.5f, false,
         {0, -32768 + 1080, 1920, -1080, 0, 1}},
        {"infinite x scale", inf, 960, 540, 540, 0.5f, 0.5f, false,
         {-32768, 0, 16384, 1080, 0, 1}},
        {"negative infinite x scale", -inf, 960, 540, 540, 0.5f, 0.5f, false,
         {0, 0, 16384, 1080, 0, 1}},
        {"x scale too small for a width", 1e-45f, 960, 540, 540, 0.5f, 0.5f, false,
         {960, 0, std::numeric_limits<float>::min(), 1080, 0, 1}},
    };
    // The size limit is smaller than the bounds, so a huge scale meets the size limit and a huge
    // offset the position bounds.
    config.max_viewport = {16384, 16384}; // and the default bounds, -32768 to 32767
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Sets the scissors and the transform enables; the viewport it writes is replaced on the
        // next line.
        FullTarget();
        SetViewport(0, c.xscale, c.xoffset, c.yscale, c.yoffset, c.zscale, c.zoffset);
        config.depth_range_unrestricted = c.unrestricted;
        const auto& v = Translate();
        ASSERT_EQ(v.viewports.size(), 1u);
        const vk::Viewport& e = c.expected;
        ExpectViewport(v.viewports[0], e.x, e.y, e.width, e.height, e.minDepth, e.maxDepth);
    }
}

TEST_F(FixedFunction, VertexWindowOffsetIsLoggedAndIgnored) {
    FullTarget();
    // Bit 16 asks for the window offset to be applied to vertices. The offset of 4, 4 must not
    // show in the viewport, which keeps starting at 0, 0.
    Reg(PA_SU_SC_MODE_CNTL) = 1u << 16;
    Reg(PA_SC_WINDOW_OFFSET) = Pack(4, 4);
    Reg(PA_SC_WINDOW_SCISSOR_TL) |= 1u << 31;
    // Capturing starts just before the translation, so the text searched below was written during
    // that call.
    testing::internal::CaptureStderr();
    const auto& v = Translate();
    const std::string log = testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find("VTX_WINDOW_OFFSET_ENABLE support is not yet implemented."),
              std::string::npos)
        << log;
    ExpectViewport(v.viewports[0], 0, 0, 1920, 1080, 0.0f, 1.0f);
}

// ---- Depth and stencil ----

class DepthStencil : public FixedFunction {
protected:
    // Gives the depth and stencil surfaces a base address and a non-zero info register. The tests
    // that switch on the depth or stencil test call this first.
    void BindDepthStencil() {
        Reg(DB_Z_READ_BASE) = 0x100;
        Reg(DB_Z_INFO) = 3;
        Reg(DB_STENCIL_READ_BASE) = 0x200;
        Reg(DB_STENCIL_INFO) = 1;
    }
    // Hides the base fixture's Translate, so in these tests the name runs the depth and stencil
    // step and leaves viewports and scissors alone.
    const DynamicState::Values& Translate() {
        Vulkan::TranslateDepthStencil(*regs, config, state);
        return state.Current();
    }
    // Packs the three operations of one face at four bits each: Ops(1, 5, 7) is 0x751. The back
    // face uses the same layout 12 bits higher.
    static constexpr uint32_t Ops(uint32_t fail, uint32_t pass, uint32_t depth_fail) {
        return fail | (pass << 4) | (depth_fail << 8);
    }
    // One byte per field, with the test value lowest: RefMask(0x11, 0x22, 0x33, 0x44) is
    // 0x44332211.
    static constexpr uint32_t RefMask(uint32_t test, uint32_t compare, uint32_t write, uint32_t op) {
        return test | (compare << 8) | (write << 16) | (op << 24);
    }
};

TEST_F(DepthStencil, DepthTestWriteCompareAndBounds) {
    BindDepthStencil();
    // The compare function in the field at bit 4 is 1, which is less.
    Reg(DB_DEPTH_CONTROL) = Z_ENABLE | Z_WRITE_ENABLE | DEPTH_BOUNDS_ENABLE | (1u << 4);
    SetFloat(DB_DEPTH_BOUNDS_MIN, 0.25f);
    SetFloat(DB_DEPTH_BOUNDS_MAX, 0.75f);
    const auto& v = Translate();
    EXPECT_TRUE(v.depth_test_enabled);
    EXPECT_TRUE(v.depth_write_enabled);
    EXPECT_EQ(v.depth_compare_op, vk::CompareOp::eLess);
    EXPECT_TRUE(v.depth_bounds_test_enabled);
    EXPECT_EQ(v.depth_bounds_min, 0.25f);
    EXPECT_EQ(v.depth_bounds_max, 0.75f);

    // A depth clear through the render control takes the writes away from the draw.
    Reg(DB_RENDER_CONTROL) = 1;
    EXPECT_FALSE(Translate().depth_write_enabled);

    // With the test off the compare operation and the bounds keep what they held.
    Reg(DB_RENDER_CONTROL) = 0;
    // Compare function 4 and a new minimum are in the registers, but the test enables are clear.
    // Values that do not matter while a test is off are left alone, which saves marking them
    // dirty.
    Reg(DB_DEPTH_CONTROL) = 4u << 4;
    SetFloat(DB_DEPTH_BOUNDS_MIN, 0.0f);
    const auto& off = Translate();
    EXPECT_FALSE(off.depth_test_enabled);
    EXPECT_EQ(off.depth_compare_op, vk::CompareOp::eLess);
    EXPECT_EQ(off.depth_bounds_min, 0.25f);
}

// Bounds Vulkan forbids: a NaN takes the widest bound, and without the unrestricted depth range
// both ends are brought inside [0, 1]. A NaN never reaches the state, so it is recorded once.
TEST_F(DepthStencil, DepthBoundsVulkanForbidsAreBroughtInsideItsRange) {
    constexpr float nan = std::numeric_limits<float>::quiet_NaN();
    constexpr float inf = std::numeric_limits<float>::infinity();
    // The widest bounds are 0 and 1, even where the device takes an unrestricted range; numbers
    // outside them pass unchanged there, as -2 and 3 do.
    struct Case {
        const char* name;
        float min, max;
        bool unrestricted;
        float expected_min, expected_max;
    } cases[] = {
        {"NaN both", nan, nan, false, 0.0f, 1.0f},
        {"NaN both unrestricted", nan, nan, true, 0.0f, 1.0f},
        {"below and above", -2.0f, 3.0f, false, 0.0f, 1.0f},
        {"below and above unrestricted", -2.0f, 3.0f, true, -2.0f, 3.0f},
        {"infinities", -inf, inf, false, 0.0f, 1.0f},
    };
    BindDepthStencil();
    Reg(DB_DEPTH_CONTROL) = Z_ENABLE | DEPTH_BOUNDS_ENABLE;
    for (const Case& c : cases) {
        config.depth_range_unrestricted = c.unrestricted;
        SetFloat(DB_DEPTH_BOUNDS_MIN, c.min);
        SetFloat(DB_DEPTH_BOUNDS_MAX, c.max);
        for (int draw = 0; draw < 2; ++draw) {
            // Cleared before each translation, so the second pass shows whether writing the same
            // bounds again marks them. That check would fail if a NaN were held, as it differs
            // from itself.
            state.ClearDirty(DynamicState::DepthBounds);
            const auto& v = Translate();
            EXPECT_EQ(v.depth_bounds_min, c.expected_min) << c.name;
            EXPECT_EQ(v.depth_bounds_max, c.expected_max) << c.name;
            if (draw == 1) {
                EXPECT_FALSE(state.IsDirty(DynamicState::DepthBounds)) << c.name << ": recorded again";
            }
        }
    }
}

TEST_F(DepthStencil, DepthBiasTakesFrontOrBackRegisters) {
    // Front and back registers hold different numbers, so each result shows which pair was read.
    // The clamp is shared by both faces.
    SetFloat(PA_SU_POLY_OFFSET_CLAMP, 0.5f);
    SetFloat(PA_SU_POLY_OFFSET_FRONT_SCALE, 32.0f);
    SetFloat(PA_SU_POLY_OFFSET_FRONT_SCALE + 1, 3.0f);
    SetFloat(PA_SU_POLY_OFFSET_FRONT_SCALE + 2, 64.0f);
    SetFloat(PA_SU_POLY_OFFSET_FRONT_SCALE + 3, 5.0f);
    struct Case {
        uint32_t mode;
        bool enabled;
        float constant;
        float slope;
    };
    // The constant is the offset register and the slope is the scale register divided by 16: 32
    // gives 2 and 64 gives 4. Bit 11 selects the front pair, also when bit 12 is set with it; bit
    // 12 or bit 13 alone selects the back pair.
    for (const Case& c : {Case{1u << 11, true, 3.0f, 2.0f}, Case{3u << 11, true, 3.0f, 2.0f},
                          Case{1u << 12, true, 5.0f, 4.0f}, Case{1u << 13, true, 5.0f, 4.0f}}) {
        Reg(PA_SU_SC_MODE_CNTL) = c.mode;
        const auto& v = Translate();
        EXPECT_EQ(v.depth_bias_enabled, c.enabled) << c.mode;
        EXPECT_EQ(v.depth_bias_constant, c.constant) << c.mode;
        EXPECT_EQ(v.depth_bias_clamp, 0.5f) << c.mode;
        EXPECT_EQ(v.depth_bias_slope, c.slope) << c.mode;
    }
    // With this setting the division by 16 is left out, so the front scale of 32 arrives as it is.
    config.depth_bias_slope_undivided = true;
    Reg(PA_SU_SC_MODE_CNTL) = 1u << 11;
    EXPECT_EQ(Translate().depth_bias_slope, 32.0f);
    Reg(PA_SU_SC_MODE_CNTL) = 0;
    EXPECT_FALSE(Translate().depth_bias_enabled);
}

TEST_F(DepthStencil, BackFaceFollowsTheFrontUnlessEnabled) {
    BindDepthStencil();
    // Front: fail zero, pass add clamp, depth fail invert, compare less; back: keep, sub clamp,
    // add wrap, compare greater.
    Reg(DB_STENCIL_CONTROL) = Ops(1, 5, 7) | (Ops(0, 6, 8) << 12);
    // Each byte of the two registers is different, so a value taken from the wrong field or the
    // wrong face cannot pass unnoticed.
    Reg(DB_STENCILREFMASK) = RefMask(0x11, 0x22, 0x33, 0x44);
    Reg(DB_STENCILREFMASK_BF) = RefMask(0x55, 0x66, 0x77, 0x88);
    // Front compare is 1, less, and back compare is 4, greater. The back-face enable is still
    // clear, so the back values are in the registers but must not be used yet.
    Reg(DB_DEPTH_CONTROL) = STENCIL_ENABLE | (1u << 8) | (4u << 20);

    const Vulkan::StencilOps front{vk::StencilOp::eZero, vk::StencilOp::eIncrementAndClamp,
                                   vk::StencilOp::eInvert, vk::CompareOp::eLess};
    const auto& same = Translate();
    ASSERT_TRUE(same.stencil_test_enabled);
    EXPECT_EQ(same.stencil_front_ops, front);
    EXPECT_EQ(same.stencil_back_ops, front);
    EXPECT_EQ(same.stencil_front_reference, 0x11u);
    EXPECT_EQ(same.stencil_back_reference, 0x11u);
    EXPECT_EQ(same.stencil_back_compare_mask, 0x22u);
    EXPECT_EQ(same.stencil_back_write_mask, 0x33u);

    // This single bit moves the back face over to its own operations, reference and masks; the
    // front must stay as it was.
    Reg(DB_DEPTH_CONTROL) |= BACKFACE_ENABLE;
    const auto& split = Translate();
    EXPECT_EQ(split.stencil_front_ops, front);
    EXPECT_EQ(split.stencil_back_ops,
              (Vulkan::StencilOps{vk::StencilOp::eKeep, vk::StencilOp::eDecrementAndClamp,
                                  vk::StencilOp::eIncrementAndWrap, vk::CompareOp::eGreater}));
    EXPECT_EQ(split.stencil_back_reference, 0x55u);
    EXPECT_EQ(split.stencil_back_compare_mask, 0x66u);
    EXPECT_EQ(split.stencil_back_write_mask, 0x77u);

    // A stencil clear takes the write masks of both faces away.
    Reg(DB_RENDER_CONTROL) = 2;
    // The registers still hold write masks 0x33 and 0x77, so the zeros come from the clear.
    const auto& cleared = Translate();
    EXPECT_EQ(cleared.stencil_front_write_mask, 0u);
    EXPECT_EQ(cleared.stencil_back_write_mask, 0u);
}

TEST_F(DepthStencil, ReplaceWithOperationValueUsesItAsReference) {
    BindDepthStencil();
    Reg(DB_STENCILREFMASK) = RefMask(0x11, 0xFF, 0xFF, 0x44);
    // Operation 3 replaces with the test value and 4 with the operation value, while Vulkan has
    // one reference for both comparing and replacing. With operation 4 the reference becomes 0x44,
    // and a warning is due when the comparison would also need 0x11. Always and never read no
    // reference, so they do not warn.
    struct Case {
        uint32_t control;
        uint32_t compare;
        uint32_t reference;
        bool warns;
    };
    const Case cases[] = {
        {Ops(0, 4, 0), 7, 0x44, false}, // compare always: the test value is not needed
        {Ops(0, 4, 0), 3, 0x44, true},  // compare less-equal needs the test value
        {Ops(4, 0, 0), 0, 0x44, false}, // compare never
        {Ops(3, 3, 3), 3, 0x11, false}, // replace with the test value
    };
    for (const Case& c : cases) {
        Reg(DB_STENCIL_CONTROL) = c.control;
        Reg(DB_DEPTH_CONTROL) = STENCIL_ENABLE | (c.compare << 8);
        // A new capture for each case, so a warning from one is not counted for the next.
        testing::internal::CaptureStderr();
        const auto& v = Translate();
        const std::string log = testing::internal::GetCapturedStderr();
        EXPECT_EQ(v.stencil_front_reference, c.reference) << c.control;
        EXPECT_EQ(log.find("Stencil test requires test_val") != std::string::npos, c.warns)
            << c.control << log;
    }
}

TEST_F(DepthStencil, StencilOffLeavesTheStencilItemsAlone) {
    BindDepthStencil();
    Reg(DB_STENCIL_CONTROL) = Ops(1, 1, 1);
    Reg(DB_STENCILREFMASK) = RefMask(9, 9, 9, 9);
    Reg(DB_DEPTH_CONTROL) = STENCIL_ENABLE | (2u << 8);
    Translate();
    // Walks the stencil items by number, front operations to back compare mask, so it depends on
    // these items being consecutive in the enum.
    for (uint32_t item = DynamicState::StencilFrontOps; item <= DynamicState::StencilBackCompareMask;
         ++item) {
        state.ClearDirty(item);
    }
    // The reference in the registers changes from 9 to 1 along with the disable. The cache must
    // keep 9 and set no stencil flag, since the items are not read while the test is off.
    Reg(DB_DEPTH_CONTROL) = 0;
    Reg(DB_STENCILREFMASK) = RefMask(1, 2, 3, 4);
    const auto& v = Translate();
    EXPECT_FALSE(v.stencil_test_enabled);
    EXPECT_EQ(v.stencil_front_reference, 9u);
    for (uint32_t item = DynamicState::StencilFrontOps; item <= DynamicState::StencilBackCompareMask;
         ++item) {
        EXPECT_FALSE(state.IsDirty(item)) << item;
    }
}

// ---- Primitive state ----

class Primitive : public FixedFunction {
protected:
    // Runs the primitive step alone. The flag tells it whether the draw uses an index buffer,
    // which decides whether the restart index is checked.
    const DynamicState::Values& Translate(bool indexed) {
        Vulkan::TranslatePrimitive(*regs, config, indexed, state);
        return state.Current();
    }
};

TEST_F(Primitive, RestartNeedsTheTopologyTheDeviceCanRestart) {
    // The raw primitive type, the two device abilities and the outcome. Strips need neither
    // ability, plain lists need list restart, and rectangle lists, quad lists and patches need
    // patch list restart, where list restart alone does not help.
    struct Case {
        uint32_t type;
        bool list_restart;
        bool patch_restart;
        bool restart;
    };
    const Case cases[] = {
        {6, false, false, true},   // triangle strip restarts everywhere
        {4, false, false, false},  // triangle list needs list restart
        {4, true, false, true},
        {10, false, false, false}, // lists with adjacency too
        {10, true, false, true},
        {17, true, false, false},  // rectangle list, quad list and patches need patch restart
        {17, true, true, true},
        {19, true, false, false},
        {9, false, true, true},
    };
    // All ones for 16-bit indices, the size given by the index type register's 0, so the restart
    // index cannot be what turns a case down.
    Reg(VGT_MULTI_PRIM_IB_RESET_INDX) = 0xFFFF;
    for (const Case& c : cases) {
        Reg(VGT_PRIMITIVE_TYPE) = c.type;
        config.list_restart = c.list_restart;
        config.patch_list_restart = c.patch_restart;
        Reg(VGT_MULTI_PRIM_IB_RESET_EN) = 1;
        EXPECT_EQ(Translate(true).primitive_restart_enable, c.restart) << c.type;
        // The same topology with the guest's enable off: whatever the device can do, restart must
        // be off.
        Reg(VGT_MULTI_PRIM_IB_RESET_EN) = 0;
        EXPECT_FALSE(Translate(true).primitive_restart_enable) << c.type;
    }
}

TEST_F(Primitive, RestartIndexMustBeAllOnesOfTheIndexSize) {
    Reg(VGT_PRIMITIVE_TYPE) = 6;
    Reg(VGT_MULTI_PRIM_IB_RESET_EN) = 1;
    struct Case {
        uint32_t index_type;
        uint32_t restart_index;
        bool restart;
    };
    // The value has to match the index size exactly. 0xFFFF restarts 16-bit indices, but with
    // 32-bit ones it is an ordinary vertex number, and 0xFFFFFFFF is refused for 16-bit indices.
    for (const Case& c : {Case{0, 0xFFFF, true}, Case{1, 0xFFFFFFFF, true}, Case{3, 0xFFFFFFFF, true},
                          Case{0, 0xFFFFFFFF, false}, Case{1, 0xFFFF, false}, Case{0, 0, false}}) {
        Reg(VGT_INDEX_TYPE) = c.index_type;
        Reg(VGT_MULTI_PRIM_IB_RESET_INDX) = c.restart_index;
        EXPECT_EQ(Translate(true).primitive_restart_enable, c.restart)
            << c.index_type << " " << c.restart_index;
        // Draws without indices have nothing to restart at; the enable does no harm.
        EXPECT_TRUE(Translate(false).primitive_restart_enable);
    }
}

TEST_F(Primitive, UnsupportedRestartIndexIsLoggedOnce) {
    // Logging once means that something remembers the message between calls. In a fresh process
    // that memory is empty, whichever tests ran earlier; the process that gets false here leaves
    // the checks to the other one.
    if (!orvex::test::RunsInFreshProcess({})) {
        return;
    }
    Reg(VGT_PRIMITIVE_TYPE) = 6;
    Reg(VGT_MULTI_PRIM_IB_RESET_EN) = 1;
    Reg(VGT_MULTI_PRIM_IB_RESET_INDX) = 0x1234;
    testing::internal::CaptureStderr();
    // Three draws with the same bad index: restart must be refused each time, though the message
    // is due once.
    for (int draw = 0; draw < 3; ++draw) {
        EXPECT_FALSE(Translate(true).primitive_restart_enable);
    }
    const std::string log = testing::internal::GetCapturedStderr();
    const std::string message = "Primitive restart index 0x1234 is not all ones";
    const auto first = log.find(message);
    EXPECT_NE(first, std::string::npos) << log;
    // Searches again from just past the first hit. If there was no hit, first + 1 wraps to 0 and
    // this search finds nothing either, so the failure is reported by the check above.
    EXPECT_EQ(log.find(message, first + 1), std::string::npos) << log;
}

TEST_F(Primitive, CullingOnlyForCulledTopologies) {
    // The cull bits stay set through the whole test, so a cull mode of none below comes from the
    // topology.
    Reg(PA_SU_SC_MODE_CNTL) = 2 | (1u << 2); // cull back, clockwise
    Reg(VGT_PRIMITIVE_TYPE) = TRIANGLE_LIST;
    const auto& tri = Translate(false);
    EXPECT_EQ(tri.cull_mode, vk::CullModeFlagBits::eBack);
    EXPECT_EQ(tri.front_face, vk::FrontFace::eClockwise);
    Reg(VGT_PRIMITIVE_TYPE) = 2; // line list
    EXPECT_EQ(Translate(false).cull_mode, vk::CullModeFlagBits::eNone);
    Reg(VGT_PRIMITIVE_TYPE) = RECT_LIST;
    EXPECT_EQ(Translate(false).cull_mode, vk::CullModeFlagBits::eNone);
    EXPECT_FALSE(Translate(false).rasterizer_discard_enable);
    // Bit 22 of the clip control turns rasterisation off, here with the rectangle list still
    // selected.
    Reg(PA_CL_CLIP_CNTL) = 1u << 22;
    EXPECT_TRUE(Translate(false).rasterizer_discard_enable);
}

// The type is the register's bits 0-4, as the pipeline key has it: the bits above change nothing.
TEST_F(Primitive, TheTypeIsTheFieldThePipelineKeyReads) {
    Reg(PA_SU_SC_MODE_CNTL) = 2; // cull back
    // 0x24 and 0xFFFFFFE4 both leave 4, the triangle list, in the low five bits. Comparing the
    // whole register would match no topology.
    for (const uint32_t raw : {TRIANGLE_LIST | 0x20u, TRIANGLE_LIST | 0xFFFFFFE0u}) {
        Reg(VGT_PRIMITIVE_TYPE) = raw;
        EXPECT_EQ(Translate(false).cull_mode, vk::CullModeFlagBits::eBack) << std::hex << raw;
    }
    // 0x51 leaves 17 in the low five bits, the rectangle list, so the back culling set above is
    // dropped.
    Reg(VGT_PRIMITIVE_TYPE) = RECT_LIST | 0x40u;
    EXPECT_EQ(Translate(false).cull_mode, vk::CullModeFlagBits::eNone);

    // The unclipped viewport of a rectangle list, whatever the bits above the type.
    FullTarget();
    Reg(VGT_PRIMITIVE_TYPE) = RECT_LIST | 0x20u;
    // The qualified name is needed because this fixture's own Translate hides the base one. A
    // width of 1920 would mean that the viewport step had not recognised the rectangle list.
    const auto& v = FixedFunction::Translate();
    ASSERT_EQ(v.viewports.size(), 1u);
    EXPECT_EQ(v.viewports[0].width, 16384.0f);
}

// ---- Line width and colour blending ----

TEST_F(FixedFunction, LineWidthIsTheWidthFieldInEighthsClampedToTheDevice) {
    // The raw register, the device's smallest and largest line width, and the width that must come
    // out.
    struct Case {
        uint32_t line_cntl;
        std::array<float, 2> range;
        float width;
    };
    // Eighths first, then the clamp: 8 is 1, 0x100 is 256 / 8 = 32 and drops to 8, 0 rises to 0.5,
    // and 20 is 2.5 unless the device has the single width 1.
    const Case cases[] = {
        {8, {0.5f, 8.0f}, 1.0f},
        {0x00050008, {0.5f, 8.0f}, 1.0f}, // bits above the width field are not the width
        {0x100, {0.5f, 8.0f}, 8.0f},
        {0, {0.5f, 8.0f}, 0.5f},
        {20, {1.0f, 1.0f}, 1.0f}, // no wide lines
        {20, {0.5f, 8.0f}, 2.5f},
    };
    for (const Case& c : cases) {
        Reg(PA_SU_LINE_CNTL) = c.line_cntl;
        config.line_width_range = c.range;
        Vulkan::TranslateLineWidth(*regs, config, state);
        EXPECT_EQ(state.Current().line_width, c.width) << c.line_cntl;
    }
}

TEST_F(FixedFunction, BlendingTakesConstantsFromRegistersAndMasksFromThePipeline) {
    // Four different values, so that swapped channels would show.
    SetFloat(CB_BLEND_RED, 0.1f);
    SetFloat(CB_BLEND_RED + 1, 0.2f);
    SetFloat(CB_BLEND_RED + 2, 0.3f);
    SetFloat(CB_BLEND_RED + 3, 0.4f);
    // The write masks come from the pipeline key and not from registers. 0x5 is red 1 plus blue 4,
    // and an attachment the key leaves at 0 writes no channel.
    Vulkan::GraphicsPipelineKey key{};
    key.write_mask[0] = 0xF;
    key.write_mask[3] = 0x5;
    Vulkan::TranslateColorBlending(*regs, key, true, state);
    const auto& v = state.Current();
    EXPECT_EQ(v.blend_constants, (std::array<float, 4>{0.1f, 0.2f, 0.3f, 0.4f}));
    EXPECT_EQ(v.color_write_masks[0], vk::ColorComponentFlags{0xF});
    EXPECT_EQ(v.color_write_masks[1], vk::ColorComponentFlags{});
    EXPECT_EQ(v.color_write_masks[3],
              vk::ColorComponentFlagBits::eR | vk::ColorComponentFlagBits::eB);
    EXPECT_EQ(v.feedback_loop_aspects, 1u);
    // The flag is the one argument that changes, and the aspects must go back to 0; otherwise a
    // later draw without a feedback loop would keep the earlier setting.
    Vulkan::TranslateColorBlending(*regs, key, false, state);
    EXPECT_EQ(state.Current().feedback_loop_aspects, 0u);
}

} // namespace
