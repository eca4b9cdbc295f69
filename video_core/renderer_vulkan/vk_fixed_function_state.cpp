/*
 * Turns the guest's fixed-function registers into Vulkan dynamic state. FixedFunctionConfig::Of
 * gathers the device's limits and features, and the Translate functions take that config where a
 * value depends on the device, decode the registers and hand the results to the setters of
 * DynamicState. They write separate settings and none reads back what another wrote. Whether depth
 * and stencil tests are on is not decided here but taken from GetEffectiveDepthStencilState.
 * Several values Vulkan would refuse, such as NaN depths, oversized viewports or negative scissor
 * offsets, are replaced or clamped on the way.
 */
#include "video_core/renderer_vulkan/vk_fixed_function_state.h"

#include <algorithm>
#include <atomic>
#include <bit>
#include <cmath>
#include <limits>

#include "common/logging/log.h"
#include "video_core/amdgpu/regs_render_state.h"
#include "video_core/renderer_vulkan/liverpool_to_vk.h"
#include "video_core/renderer_vulkan/vk_effective_depth_stencil.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_lighting_test.h"
#include "video_core/renderer_vulkan/vk_pipeline_key.h"

namespace Vulkan {

namespace {

// Register indices.
constexpr u32 DB_RENDER_CONTROL = 0xA000;
constexpr u32 DB_DEPTH_BOUNDS_MIN = 0xA008;
constexpr u32 DB_DEPTH_BOUNDS_MAX = 0xA009;
constexpr u32 PA_SC_SCREEN_SCISSOR_TL = 0xA00C;
constexpr u32 PA_SC_SCREEN_SCISSOR_BR = 0xA00D;
constexpr u32 PA_SC_WINDOW_OFFSET = 0xA080;
constexpr u32 PA_SC_WINDOW_SCISSOR_TL = 0xA081;
constexpr u32 PA_SC_WINDOW_SCISSOR_BR = 0xA082;
constexpr u32 PA_SC_GENERIC_SCISSOR_TL = 0xA090;
constexpr u32 PA_SC_GENERIC_SCISSOR_BR = 0xA091;
constexpr u32 PA_SC_VPORT_SCISSOR_0_TL = 0xA094; // _BR follows; two registers per viewport
constexpr u32 VGT_MULTI_PRIM_IB_RESET_INDX = 0xA103;
constexpr u32 CB_BLEND_RED = 0xA105; // green, blue, alpha follow
constexpr u32 DB_STENCIL_CONTROL = 0xA10B;
constexpr u32 DB_STENCILREFMASK = 0xA10C;
constexpr u32 DB_STENCILREFMASK_BF = 0xA10D;
constexpr u32 PA_CL_VPORT_0 = 0xA10F; // XSCALE, XOFFSET, YSCALE, YOFFSET, ZSCALE, ZOFFSET
constexpr u32 DB_DEPTH_CONTROL = 0xA200;
constexpr u32 PA_CL_CLIP_CNTL = 0xA204;
constexpr u32 PA_SU_SC_MODE_CNTL = 0xA205;
constexpr u32 PA_CL_VTE_CNTL = 0xA206;
constexpr u32 PA_SU_LINE_CNTL = 0xA282;
constexpr u32 PA_SC_MODE_CNTL_0 = 0xA292;
constexpr u32 VGT_INDEX_TYPE = 0xA29F;
constexpr u32 VGT_MULTI_PRIM_IB_RESET_EN = 0xA2A5;
constexpr u32 PA_SU_POLY_OFFSET_CLAMP = 0xA2DF;
constexpr u32 PA_SU_POLY_OFFSET_FRONT_SCALE = 0xA2E0; // front offset, back scale, back offset follow

constexpr u32 Bit(u32 value, u32 bit) {
    return (value >> bit) & 1;
}
// The count must stay below 32, since shifting a 32-bit one by 32 is undefined. Field(0x700, 8, 3)
// gives 7.
constexpr u32 Field(u32 value, u32 first, u32 count) {
    return (value >> first) & ((1u << count) - 1);
}
// Reinterprets the register's bits rather than converting the integer, so the result can be NaN or
// infinite.
float Float(const AmdGpu::Regs& regs, u32 index) {
    return std::bit_cast<float>(regs.reg_array[index]);
}

// ---- Viewports and scissors ----

// A scissor corner: x in the low and y in the high half of a register, as signed 16-bit lanes.
struct Corner {
    s16 x;
    s16 y;
};

Corner Lanes(u32 raw) {
    return {static_cast<s16>(raw & 0xFFFF), static_cast<s16>(raw >> 16)};
}
// The scissor registers' coordinates are 15 bits wide.
Corner Masked(u32 raw) {
    // Clears the top bit of both halves. That matters for the window scissor's top-left register,
    // whose bit 31 is a flag and would otherwise make y negative.
    return Lanes(raw & 0x7FFF7FFF);
}
// Adds in unsigned lanes and casts back, so a sum wraps at 16 bits instead of saturating. An
// offset of -8 on 100 is 0xFFF8 + 0x0064 = 0x1005C, which is cut to 0x005C, or 92.
Corner Add(Corner a, Corner b) {
    return {static_cast<s16>(static_cast<u16>(a.x) + static_cast<u16>(b.x)),
            static_cast<s16>(static_cast<u16>(a.y) + static_cast<u16>(b.y))};
}
Corner Max(Corner a, Corner b) {
    return {std::max(a.x, b.x), std::max(a.y, b.y)};
}
Corner Min(Corner a, Corner b) {
    return {std::min(a.x, b.x), std::min(a.y, b.y)};
}

// Builds offset and extent from two corners, clamping both before they are subtracted: left -10
// and right 100 give offset 0 and extent 100, not 110. Corners that cross give an extent of 0,
// because a negative difference cast to u32 would become a huge size.
vk::Rect2D ScissorRect(Corner top_left, Corner bottom_right, const ViewportTransform& transform) {
    // Vulkan forbids negative scissor offsets: a rectangle that starts left of or above the target
    // starts at its edge.
    const s32 left = std::max<s32>(top_left.x, 0);
    const s32 top = std::max<s32>(top_left.y, 0);
    const s32 right = std::max<s32>(bottom_right.x, 0);
    const s32 bottom = std::max<s32>(bottom_right.y, 0);
    const auto [sx, sy] = transform.scale;
    if (sx == 1.0f && sy == 1.0f) {
        return {{left, top},
                {static_cast<u32>(std::max(right - left, 0)),
                 static_cast<u32>(std::max(bottom - top, 0))}};
    }
    // Corners are scaled and rounded, and the size is taken from the rounded corners, so
    // rectangles that share an edge still share it afterwards. At scale 1.5, edges 1 and 3 become
    // 2 and 5, a width of 3.
    const auto scaled = [](s32 value, float scale) {
        return static_cast<s32>(std::lround(static_cast<float>(value) * scale));
    };
    const s32 x0 = scaled(left, sx);
    const s32 y0 = scaled(top, sy);
    const s32 x1 = scaled(right, sx);
    const s32 y1 = scaled(bottom, sy);
    return {{x0, y0},
            {static_cast<u32>(std::max(x1 - x0, 0)), static_cast<u32>(std::max(y1 - y0, 0))}};
}

// A guest value Vulkan cannot take: a NaN stands for `fallback`.
float Defined(float value, float fallback) {
    return std::isnan(value) ? fallback : value;
}

// The start of a span of `extent` (0 or more) moved inside [low, high]; float rounding may leave
// start + extent a step above `high`, so the start steps down until it fits.
float StartWithin(float start, float extent, float low, float high) {
    // The inner max keeps the upper limit from falling below the lower one, which std::clamp
    // forbids; an extent larger than the range then starts at low. In [-100, 100] with extent 50,
    // a start of 80 moves to 50.
    start = std::clamp(start, low, std::max(low, high - extent));
    // The step is the smallest a float can make, and the loop stops at low at the latest, so it
    // ends even when the extent cannot fit.
    while (start > low && start + extent > high) {
        start = std::nextafter(start, low);
    }
    return start;
}

// What Vulkan allows of a viewport: a positive width up to the device's largest viewport, a height
// of at most that size either way, both ends of each axis inside the viewport bounds, no NaN. A
// negative width is mirrored into a positive one at the other end, since only heights may be
// negative; the picture is not mirrored.
vk::Viewport WithinDeviceLimits(vk::Viewport v, const FixedFunctionConfig& config) {
    // This must come before the clamp below, which would shrink a negative width to almost
    // nothing. An x of 100 with width -40 becomes x 60 with width 40. A NaN width fails the
    // comparison and is replaced below.
    if (v.width < 0.0f) {
        v.x += v.width;
        v.width = -v.width;
    }
    const auto [low, high] = config.viewport_bounds;
    const float max_width = static_cast<float>(config.max_viewport[0]);
    const float max_height = static_cast<float>(config.max_viewport[1]);
    // Sizes are settled before positions, since the positions are fitted around the final extent.
    // NaN is replaced before each clamp because std::clamp would pass it through. A width of zero
    // becomes the smallest positive normal float, as Vulkan demands more than zero.
    v.width = std::clamp(Defined(v.width, 1.0f), std::numeric_limits<float>::min(), max_width);
    v.height = std::clamp(Defined(v.height, 1.0f), -max_height, max_height);
    v.x = StartWithin(Defined(v.x, 0.0f), v.width, low, high);
    if (v.height >= 0.0f) {
        v.y = StartWithin(Defined(v.y, 0.0f), v.height, low, high);
    } else {
        // The span runs down from y to y + height.
        v.y = std::clamp(Defined(v.y, 0.0f), std::min(high, low - v.height), high);
        // Mirror image of the loop in StartWithin: here rounding can leave the far end below low,
        // so y steps up. With low -32768 and height -1080, the smallest y the clamp allows is
        // -31688.
        while (v.y < high && v.y + v.height < low) {
            v.y = std::nextafter(v.y, high);
        }
    }
    return v;
}

// Viewport i, or nothing when its X scale is zero.
bool TranslateViewport(const AmdGpu::Regs& regs, u32 i, const FixedFunctionConfig& config,
                       const ViewportTransform& transform, vk::Viewport& out) {
    // Each viewport owns six consecutive registers, so viewport 2 starts at 0xA10F + 12 = 0xA11B.
    const u32 base = PA_CL_VPORT_0 + 6 * i;
    const u32 vte = regs.reg_array[PA_CL_VTE_CNTL];
    float values[6];
    for (u32 n = 0; n < 6; ++n) {
        const bool is_scale = n % 2 == 0;
        const float identity = is_scale ? 1.0f : 0.0f;
        // Bits 0 to 5 of the control register follow the order of the six registers. A component
        // that is switched off takes its identity, 1 for a scale and 0 for an offset, and so does
        // a NaN.
        values[n] = Bit(vte, n) ? Defined(Float(regs, base + n), identity) : identity;
    }
    // Tests the raw register, not values[0], so a zero X scale drops the viewport even when its
    // enable bit is off and the identity would apply.
    if (Float(regs, base) == 0.0f) {
        return false;
    }
    const auto [xscale, xoffset, yscale, yoffset, zscale, zoffset] = values;
    const u32 clip = regs.reg_array[PA_CL_CLIP_CNTL];
    // Infinite registers may still meet as infinity minus infinity.
    float min_depth = Defined(Bit(clip, 19) ? zoffset : zoffset - zscale, 0.0f);
    // With scale and offset both 0.5 the range is 0 to 1 when bit 19 is clear, and 0.5 to 1 when
    // it is set. The near end may exceed the far one, which Vulkan accepts, so the two are not
    // sorted.
    float max_depth = Defined(zoffset + zscale, 1.0f);
    if (!config.depth_range_unrestricted) {
        // Both ends must lie in [0, 1] without the extension, whatever the guest asks.
        min_depth = std::clamp(min_depth, 0.0f, 1.0f);
        max_depth = std::clamp(max_depth, 0.0f, 1.0f);
    }
    const bool clip_disabled = Bit(clip, 16) != 0;
    const bool rect_list =
        AmdGpu::PrimitiveTypeField(regs.reg_array[AmdGpu::Regs::PrimitiveTypeIndex]) ==
        AmdGpu::PrimitiveType::RectList;
    if (clip_disabled || rect_list) {
        // The guest's X and Y registers and the transform play no part here; only the depth range
        // carries over. A device limit of 32768 still gives 16384, while a smaller limit wins.
        out = vk::Viewport{0.0f,
                           0.0f,
                           static_cast<float>(std::min(config.max_viewport[0], 16384u)),
                           static_cast<float>(std::min(config.max_viewport[1], 16384u)),
                           min_depth,
                           max_depth};
        return true;
    }
    const auto [sx, sy] = transform.scale;
    const auto [ox, oy] = transform.offset;
    // The registers hold a centre and half sizes. Scale 960 and offset 960 give x 0 and width
    // 1920, and a Y scale of -540 with offset 540 gives y 1080 and height -1080, a flipped
    // viewport. The transform's scale applies to position and size, its offset to position alone.
    out = WithinDeviceLimits(vk::Viewport{(xoffset - xscale) * sx + ox,
                                          (yoffset - yscale) * sy + oy,
                                          (xscale + xscale) * sx,
                                          (yscale + yscale) * sy,
                                          min_depth,
                                          max_depth},
                             config);
    return true;
}

// ---- Depth and stencil ----

struct StencilFace {
    StencilOps ops;
    // Vulkan has one reference per face, used both for the comparison and for the value a replace
    // writes, while the guest register holds two separate values.
    u32 reference;
    u32 write_mask;
    u32 compare_mask;
    bool replaces_with_op_value;
    bool test_conflicts; // the compare function needs the test value the reference cannot carry
};

StencilFace TranslateStencilFace(u32 control, u32 first_op, u32 compare, u32 refmask,
                                 bool replaces_with_op_value, bool clear_enabled) {
    using AmdGpu::StencilFunc;
    const auto op = [control](u32 shift) {
        return LiverpoolToVK::StencilOp(static_cast<StencilFunc>(Field(control, shift, 4)));
    };
    const u32 test_value = Field(refmask, 0, 8);
    const u32 op_value = Field(refmask, 24, 8);
    StencilFace face{};
    face.ops = {op(first_op), op(first_op + 4), op(first_op + 8),
                LiverpoolToVK::CompareOp(static_cast<AmdGpu::CompareFunc>(compare))};
    face.replaces_with_op_value = replaces_with_op_value;
    // The operation value wins when some operation of the face writes it, because a wrong
    // reference would store wrong stencil data.
    face.reference = replaces_with_op_value ? op_value : test_value;
    // With the clear bit set the mask becomes 0, so the draw can still test stencil but leaves the
    // buffer as it is.
    face.write_mask = clear_enabled ? 0 : Field(refmask, 16, 8);
    face.compare_mask = Field(refmask, 8, 8);
    // Functions 0 and 7, never and always, ignore the reference and cannot conflict. With test
    // value 1 and operation value 5, function 7 is fine with reference 5, but function 2 would
    // compare against 5 instead of 1.
    face.test_conflicts =
        replaces_with_op_value && compare >= 1 && compare <= 6 && test_value != op_value;
    return face;
}

// Looks at the fail, pass and depth-fail operations together, since one reference has to serve
// whichever of them runs.
bool ReplacesWithOpValue(u32 control, u32 first_op) {
    constexpr u32 REPLACE_OP = static_cast<u32>(AmdGpu::StencilFunc::ReplaceOp);
    return Field(control, first_op, 4) == REPLACE_OP ||
           Field(control, first_op + 4, 4) == REPLACE_OP ||
           Field(control, first_op + 8, 4) == REPLACE_OP;
}

void TranslateStencil(const AmdGpu::Regs& regs, DynamicState& state) {
    const u32 control = regs.reg_array[DB_STENCIL_CONTROL];
    const u32 depth_control = regs.reg_array[DB_DEPTH_CONTROL];
    const bool clear_enabled = Bit(regs.reg_array[DB_RENDER_CONTROL], 1) != 0;
    const bool backface = Bit(depth_control, 7) != 0;
    const bool front_replaces = ReplacesWithOpValue(control, 0);
    const StencilFace front =
        TranslateStencilFace(control, 0, Field(depth_control, 8, 3),
                             regs.reg_array[DB_STENCILREFMASK], front_replaces, clear_enabled);
    // Vulkan keeps state for both faces at all times, so without separate back-face state the back
    // repeats the front's operations, function and masks.
    const StencilFace back =
        backface ? TranslateStencilFace(control, 12, Field(depth_control, 20, 3),
                                        regs.reg_array[DB_STENCILREFMASK_BF],
                                        ReplacesWithOpValue(control, 12), clear_enabled)
                 : TranslateStencilFace(control, 0, Field(depth_control, 8, 3),
                                        regs.reg_array[DB_STENCILREFMASK], front_replaces,
                                        clear_enabled);
    if (front.test_conflicts || (backface && back.test_conflicts)) {
        LOG_WARNING("Render.Vulkan", "Stencil test requires test_val while ReplaceOp requires "
                                     "op_val; the stencil test will use op_val");
    }
    state.SetStencilFrontOps(front.ops);
    state.SetStencilFrontReference(front.reference);
    state.SetStencilFrontWriteMask(front.write_mask);
    state.SetStencilFrontCompareMask(front.compare_mask);
    state.SetStencilBackOps(back.ops);
    state.SetStencilBackReference(back.reference);
    state.SetStencilBackWriteMask(back.write_mask);
    state.SetStencilBackCompareMask(back.compare_mask);
}

// ---- Primitive state ----

bool IsListTopology(vk::PrimitiveTopology topology) {
    using T = vk::PrimitiveTopology;
    switch (topology) {
    case T::ePointList:
    case T::eLineList:
    case T::eTriangleList:
    case T::eLineListWithAdjacency:
    case T::eTriangleListWithAdjacency:
        return true;
    default:
        return false;
    }
}

// Patch lists are kept apart from IsListTopology because Vulkan puts restart for them behind a
// separate feature. The check uses the guest type, not the translated topology.
bool IsPatchLike(AmdGpu::PrimitiveType type) {
    using P = AmdGpu::PrimitiveType;
    return type == P::PatchPrimitive || type == P::RectList || type == P::QuadList;
}

// Decides restart from the cheapest conditions up: the guest's enable bit, then what the device
// allows for the topology, and last the index value. A list the device cannot restart therefore
// leaves before the warning about the index.
bool PrimitiveRestart(const AmdGpu::Regs& regs, const FixedFunctionConfig& config,
                      AmdGpu::PrimitiveType type, bool is_indexed) {
    if (!Bit(regs.reg_array[VGT_MULTI_PRIM_IB_RESET_EN], 0)) {
        return false;
    }
    if (!config.list_restart && IsListTopology(LiverpoolToVK::PrimitiveType(type))) {
        return false;
    }
    if (!config.patch_list_restart && IsPatchLike(type)) {
        return false;
    }
    // Without an index buffer there is no index to compare, so the restart register is not
    // consulted.
    if (!is_indexed) {
        return true;
    }
    // Vulkan restarts only at the all-ones index of the index size.
    const bool wide_indices = Field(regs.reg_array[VGT_INDEX_TYPE], 0, 2) != 0;
    const u32 all_ones = wide_indices ? 0xFFFFFFFFu : 0xFFFFu;
    const u32 restart_index = regs.reg_array[VGT_MULTI_PRIM_IB_RESET_INDX];
    // A register of 0xFFFF passes with 16-bit indices but is refused with 32-bit ones, where
    // 0xFFFF is an ordinary vertex index.
    if (restart_index == all_ones) {
        return true;
    }
    // One flag serves every caller, so only the first unsuitable index is logged. The exchange
    // lets a single thread win, and relaxed order is enough because the flag guards no other data.
    static std::atomic<bool> warned{false};
    if (!warned.exchange(true, std::memory_order_relaxed)) {
        LOG_WARNING("Render.Vulkan",
                    "Primitive restart index {:#x} is not all ones for {}-bit indices; drawing "
                    "without restart",
                    restart_index, wide_indices ? 32 : 16);
    }
    return false;
}

} // namespace

FixedFunctionConfig FixedFunctionConfig::Of(const Instance& instance) {
    const vk::PhysicalDeviceLimits& limits = instance.GetLimits();
    const auto& restart = instance.GetListRestartFeatures();
    FixedFunctionConfig config;
    config.depth_bounds = instance.GetFeatures().depthBounds;
    config.dynamic_write_masks = instance.IsDynamicState3Supported() &&
                                 instance.GetDynamicState3Features().extendedDynamicState3ColorWriteMask;
    // The extension alone is not enough: the command is called through a pointer, which has to be
    // loaded as well.
    config.dynamic_feedback_loop = instance.IsAttachmentFeedbackLoopSupported() &&
                                   cmd_set_attachment_feedback_loop_enable != nullptr;
    config.list_restart = instance.IsListRestartSupported() && restart.primitiveTopologyListRestart;
    config.patch_list_restart =
        instance.IsListRestartSupported() && restart.primitiveTopologyPatchListRestart;
    config.depth_range_unrestricted = instance.IsDepthRangeUnrestrictedSupported();
    config.max_viewport = {limits.maxViewportDimensions[0], limits.maxViewportDimensions[1]};
    config.viewport_bounds = {limits.viewportBoundsRange[0], limits.viewportBoundsRange[1]};
    // Without wide lines every line is one pixel wide, whatever the range says.
    if (instance.GetFeatures().wideLines) {
        config.line_width_range = {limits.lineWidthRange[0], limits.lineWidthRange[1]};
    }
    // The flag is sampled when the config is built; a later change to it does not reach a config
    // that already exists.
    config.depth_bias_slope_undivided = (LightingTest::Current() & LightingTest::Bias) != 0;
    return config;
}

void TranslateViewportsAndScissors(const AmdGpu::Regs& regs, const FixedFunctionConfig& config,
                                   const ViewportTransform& transform, DynamicState& state) {
    const u32* r = regs.reg_array;
    if (Bit(r[PA_SU_SC_MODE_CNTL], 16) && r[PA_SC_WINDOW_OFFSET] != 0) {
        LOG_ERROR("Render.Vulkan",
                  "PA_SU_SC_MODE_CNTL.VTX_WINDOW_OFFSET_ENABLE support is not yet implemented.");
    }
    // This one flag governs the offset for both the window and the generic scissor. When it is set
    // the offset is (0, 0) and the additions below change nothing. The screen scissor is not
    // shifted in either case.
    const bool window_offset_disabled = Bit(r[PA_SC_WINDOW_SCISSOR_TL], 31) != 0;
    const Corner off = Lanes(window_offset_disabled ? 0 : r[PA_SC_WINDOW_OFFSET]);
    // The scissors are intersected by taking the largest top-left and the smallest bottom-right
    // corner. A window of 1920x1080 on a screen of 1280x720, both from the origin, ends at (1280,
    // 720).
    const Corner tl = Max(Lanes(r[PA_SC_SCREEN_SCISSOR_TL]),
                          Max(Add(Masked(r[PA_SC_WINDOW_SCISSOR_TL]), off),
                              Add(Masked(r[PA_SC_GENERIC_SCISSOR_TL]), off)));
    const Corner br = Min(Lanes(r[PA_SC_SCREEN_SCISSOR_BR]),
                          Min(Add(Masked(r[PA_SC_WINDOW_SCISSOR_BR]), off),
                              Add(Masked(r[PA_SC_GENERIC_SCISSOR_BR]), off)));
    const bool vport_scissor = Bit(r[PA_SC_MODE_CNTL_0], 1) != 0;

    DynamicState::ViewportList viewports;
    DynamicState::ScissorList scissors;
    // The two lists grow in step, one scissor for each viewport kept, as Vulkan needs equal
    // counts. Skipped viewports leave no gap: if only 0 and 2 have an X scale, 2 becomes the
    // second entry.
    for (u32 i = 0; i < DynamicState::MAX_VIEWPORTS; ++i) {
        vk::Viewport viewport;
        if (!TranslateViewport(regs, i, config, transform, viewport)) {
            continue;
        }
        viewports.push_back(viewport);
        Corner stl = tl;
        Corner sbr = br;
        if (vport_scissor) {
            // The window offset does not apply to the viewport scissors.
            stl = Max(Masked(r[PA_SC_VPORT_SCISSOR_0_TL + 2 * i]), tl);
            sbr = Min(Masked(r[PA_SC_VPORT_SCISSOR_0_TL + 2 * i + 1]), Max(br, Corner{0, 0}));
        }
        scissors.push_back(ScissorRect(stl, sbr, transform));
    }
    if (viewports.empty()) {
        viewports.push_back(vk::Viewport{-1.0f, -1.0f, 1.0f, 1.0f, 0.0f, 1.0f});
        scissors.push_back(vk::Rect2D{{0, 0}, {1, 1}});
    }
    state.SetViewports(viewports);
    state.SetScissors(scissors);
}

void TranslateDepthStencil(const AmdGpu::Regs& regs, const FixedFunctionConfig& config,
                           DynamicState& state) {
    const u32* r = regs.reg_array;
    const EffectiveDepthStencil effective = GetEffectiveDepthStencilState(regs);
    const u32 render_control = r[DB_RENDER_CONTROL];
    const u32 depth_control = r[DB_DEPTH_CONTROL];

    state.SetDepthTestEnabled(effective.depth_test);
    // Bit 0 of the render control stops depth writes but leaves the test on, much as bit 1 does
    // for stencil through its write mask.
    state.SetDepthWriteEnabled(effective.depth_write && !Bit(render_control, 0));
    // The compare function matters only while the test is on, so it is left untouched otherwise.
    // Bounds, bias and stencil details below follow the same pattern.
    if (effective.depth_test) {
        state.SetDepthCompareOp(
            LiverpoolToVK::CompareOp(static_cast<AmdGpu::CompareFunc>(Field(depth_control, 4, 3))));
    }
    state.SetDepthBoundsTestEnabled(effective.depth_bounds);
    if (effective.depth_bounds) {
        // As for the viewport's depth: no NaN, and inside [0, 1] unless the device takes any range.
        float min = Defined(Float(regs, DB_DEPTH_BOUNDS_MIN), 0.0f);
        float max = Defined(Float(regs, DB_DEPTH_BOUNDS_MAX), 1.0f);
        if (!config.depth_range_unrestricted) {
            min = std::clamp(min, 0.0f, 1.0f);
            max = std::clamp(max, 0.0f, 1.0f);
        }
        state.SetDepthBounds(min, max);
    }

    const u32 mode = r[PA_SU_SC_MODE_CNTL];
    // Any of the three offset enables turns the bias on, since Vulkan has a single switch for all
    // polygons.
    const bool bias = Field(mode, 11, 3) != 0;
    state.SetDepthBiasEnabled(bias);
    if (bias) {
        // Front registers when front-face offsetting is on, else the back ones.
        const u32 scale_index = PA_SU_POLY_OFFSET_FRONT_SCALE + (Bit(mode, 11) ? 0 : 2);
        // Vulkan also has a single set of bias values, so the front registers win when both faces
        // are enabled. With bit 11 clear, scale and offset come from 0xA2E2 and 0xA2E3.
        const float scale = Float(regs, scale_index);
        // The slope factor goes last, after the constant offset and the clamp. A register value of
        // 32 becomes 2.0, or stays 32 when the config asks for it undivided.
        state.SetDepthBias(Float(regs, scale_index + 1), Float(regs, PA_SU_POLY_OFFSET_CLAMP),
                           config.depth_bias_slope_undivided ? scale : scale / 16.0f);
    }

    state.SetStencilTestEnabled(effective.stencil_test);
    if (effective.stencil_test) {
        TranslateStencil(regs, state);
    }
}

void TranslatePrimitive(const AmdGpu::Regs& regs, const FixedFunctionConfig& config,
                        bool is_indexed, DynamicState& state) {
    const u32* r = regs.reg_array;
    const AmdGpu::PrimitiveType type = AmdGpu::PrimitiveTypeField(r[AmdGpu::Regs::PrimitiveTypeIndex]);
    const u32 mode = r[PA_SU_SC_MODE_CNTL];
    state.SetPrimitiveRestartEnable(PrimitiveRestart(regs, config, type, is_indexed));
    // Types that IsPrimitiveCulled rejects are drawn with culling off, whatever the guest's cull
    // bits say.
    state.SetCullMode(LiverpoolToVK::IsPrimitiveCulled(type)
                          ? LiverpoolToVK::CullMode(static_cast<AmdGpu::CullMode>(Field(mode, 0, 2)))
                          : vk::CullModeFlagBits::eNone);
    state.SetFrontFace(LiverpoolToVK::FrontFace(static_cast<AmdGpu::FrontFace>(Bit(mode, 2))));
    state.SetRasterizerDiscardEnable(Bit(r[PA_CL_CLIP_CNTL], 22) != 0);
}

void TranslateLineWidth(const AmdGpu::Regs& regs, const FixedFunctionConfig& config,
                        DynamicState& state) {
    // The width field counts eighths of a pixel.
    const float width = static_cast<float>(Field(regs.reg_array[PA_SU_LINE_CNTL], 0, 16)) * 0.125f;
    // A field of 20 means 2.5 pixels, which a range of 1 to 2 cuts to 2. A field of 0 is raised to
    // the lower end of the range.
    state.SetLineWidth(std::clamp(width, config.line_width_range[0], config.line_width_range[1]));
}

void TranslateColorBlending(const AmdGpu::Regs& regs, const GraphicsPipelineKey& key,
                            bool feedback_loop, DynamicState& state) {
    state.SetBlendConstants({Float(regs, CB_BLEND_RED), Float(regs, CB_BLEND_RED + 1),
                             Float(regs, CB_BLEND_RED + 2), Float(regs, CB_BLEND_RED + 3)});
    DynamicState::WriteMasks masks{};
    for (std::size_t i = 0; i < masks.size(); ++i) {
        // The masks come from the pipeline key rather than the registers, so the dynamic state and
        // the key agree. The low four bits match Vulkan's red, green, blue and alpha flags; higher
        // bits are cut off.
        masks[i] = vk::ColorComponentFlags{key.write_mask[i] & 0xF};
    }
    state.SetColorWriteMasks(masks);
    // Only the colour aspect is ever reported here; zero turns the feedback loop off.
    state.SetFeedbackLoopAspects(feedback_loop ? static_cast<u8>(vk::ImageAspectFlagBits::eColor)
                                               : u8{0});
}

} // namespace Vulkan
