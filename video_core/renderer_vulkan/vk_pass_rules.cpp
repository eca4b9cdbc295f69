/*
 * Answers questions about a pass purely from the arguments: no function here keeps state or calls
 * the driver, so equal inputs give equal answers and the call order does not matter. Those that
 * take the guest registers read raw words by index and pick out bits by hand, which ties them to
 * the register indices and bit positions written here.
 */
#include "video_core/renderer_vulkan/vk_pass_rules.h"

#include <algorithm>
#include <bit>
#include <cmath>

#include "video_core/amdgpu/regs_render_state.h"

namespace Vulkan {

namespace {

constexpr u32 DB_Z_INFO = 0xA010;
constexpr u32 DB_Z_READ_BASE = 0xA012;
constexpr u32 DB_DEPTH_CONTROL = 0xA200;
// Indices into reg_array, counted in 32-bit registers; colour slot i starts 15 * i further on, so
// slot 1 begins at 0xA327.
constexpr u32 CB_COLOR0_BASE = 0xA318;
constexpr u32 CB_COLOR_STRIDE = 15;
constexpr u32 PA_CL_VPORT_XSCALE = 0xA10F;
constexpr u32 PA_CL_VPORT_YSCALE = 0xA111;
constexpr u32 PA_CL_CLIP_CNTL = 0xA204;
constexpr u32 PA_CL_VTE_CNTL = 0xA206;

constexpr f32 FRAME_WIDTH = 1920.0f;
constexpr f32 FRAME_HEIGHT = 1080.0f;

} // namespace

vk::ImageLayout DepthAttachmentLayout(bool has_stencil, bool stencil_test, bool depth_written) {
    using L = vk::ImageLayout;
    if (!has_stencil) {
        return depth_written ? L::eDepthAttachmentOptimal : L::eDepthReadOnlyOptimal;
    }
    // One flag decides for both aspects here: a depth write makes stencil writable too, even with
    // the stencil test off.
    if (depth_written) {
        return L::eDepthStencilAttachmentOptimal;
    }
    return stencil_test ? L::eDepthReadOnlyStencilAttachmentOptimal
                        : L::eDepthStencilReadOnlyOptimal;
}

u8 CensusSampleMode(std::span<const u8> color_samples, bool has_depth, u8 depth_samples,
                    bool amd_mixed_samples, bool nv_mixed_samples) {
    if (color_samples.empty()) {
        return 0;
    }
    const u8 first = color_samples.front();
    const bool all_equal = std::all_of(color_samples.begin(), color_samples.end(),
                                       [first](u8 samples) { return samples == first; });
    const bool differs = has_depth && depth_samples != first;
    // Unequal colour counts need the AMD path; the NV one only lets depth differ from colours that
    // agree. With colours {4, 4} and depth 8 the result is 3 with neither extension, 2 with NV
    // alone and 1 with AMD.
    if (!all_equal && !amd_mixed_samples) {
        return 3;
    }
    if (!amd_mixed_samples && !nv_mixed_samples && differs && all_equal) {
        return 3;
    }
    if (differs || !all_equal) {
        return amd_mixed_samples ? 1 : 2;
    }
    return 0;
}

SceneReduction ReduceScenePass(bool scene_active, bool raster_scaling, u32 samples,
                               std::span<const ProxyCandidate> candidates) {
    SceneReduction scene{scene_active && raster_scaling && samples == 1, std::nullopt};
    for (const ProxyCandidate& candidate : candidates) {
        if (!candidate.eligible || candidate.sampled || candidate.rebind ||
            candidate.base_layer != 0) {
            scene.reduced = false;
            // The loop goes on after a refusal so that a later usable candidate can still set the
            // reference size; a refused one never does.
            continue;
        }
        if (!scene.reference) {
            scene.reference = candidate.extent;
        } else if (*scene.reference != candidate.extent) {
            scene.reduced = false;
        }
    }
    return scene;
}

bool RedirectionAccepted(u32 color_views, bool color_redirected, bool has_depth,
                         bool depth_redirected) {
    return (color_views == 0 || color_redirected) && (!has_depth || depth_redirected) &&
           color_views <= 1;
}

std::array<f32, 2> RedirectedViewportScale(const AmdGpu::Regs& regs, std::array<u32, 2> target,
                                           bool mirror, std::array<u32, 2> guest) {
    const f32 width = static_cast<f32>(target[0]);
    const f32 height = static_cast<f32>(target[1]);
    const std::array<f32, 2> from_guest{width / static_cast<f32>(guest[0]),
                                        height / static_cast<f32>(guest[1])};
    if (!mirror) {
        return from_guest;
    }
    const f32 xscale = std::bit_cast<f32>(regs.reg_array[PA_CL_VPORT_XSCALE]);
    const f32 yscale = std::bit_cast<f32>(regs.reg_array[PA_CL_VPORT_YSCALE]);
    // The scale registers hold half the viewport size, negative when flipped: 960 and -540 give
    // 1920 x 1080. Half a pixel of slack absorbs rounding.
    const bool full_frame_viewport = std::abs(2.0f * std::abs(xscale) - FRAME_WIDTH) < 0.5f &&
                                     std::abs(2.0f * std::abs(yscale) - FRAME_HEIGHT) < 0.5f;
    const u32 vte = regs.reg_array[PA_CL_VTE_CNTL];
    const bool unclipped =
        ((regs.reg_array[PA_CL_CLIP_CNTL] >> 16) & 1) != 0 ||
        AmdGpu::PrimitiveTypeField(regs.reg_array[AmdGpu::Regs::PrimitiveTypeIndex]) ==
            AmdGpu::PrimitiveType::RectList;
    const bool unscaled = (vte & 1) == 0 && ((vte >> 2) & 1) == 0;
    if (full_frame_viewport || (unclipped && unscaled)) {
        // For a 960 x 540 mirror and a 1920 x 1088 guest target this gives {0.5, 0.5}, where
        // from_guest would be about {0.5, 0.496}.
        return {width / FRAME_WIDTH, height / FRAME_HEIGHT};
    }
    return from_guest;
}

bool WritesDepthOrStencil(const AmdGpu::Regs& regs) {
    const u32 control = regs.reg_array[DB_DEPTH_CONTROL];
    const bool stencil = (control & 1) != 0;
    // Bits 1 and 2 must both be set; a depth test without writes (0x2) does not count.
    const bool depth_write = (control & 0x6) == 0x6;
    const bool depth_bound = regs.reg_array[DB_Z_READ_BASE] != 0 && (regs.reg_array[DB_Z_INFO] & 3) != 0;
    return stencil || (depth_write && depth_bound);
}

std::array<u64, 8> ColorTargetAddresses(const AmdGpu::Regs& regs) {
    std::array<u64, 8> addresses{};
    for (u32 i = 0; i < addresses.size(); ++i) {
        const u32 base = regs.reg_array[CB_COLOR0_BASE + CB_COLOR_STRIDE * i];
        const u32 view = regs.reg_array[CB_COLOR0_BASE + CB_COLOR_STRIDE * i + 3];
        const u32 info = regs.reg_array[CB_COLOR0_BASE + CB_COLOR_STRIDE * i + 4];
        if (base == 0 || ((info >> 2) & 0x1F) == 0) {
            continue;
        }
        // The base counts 256-byte units. With info bit 7 set, the low byte of the view word
        // supplies the rest: base 0x12345 and view 0x10 give 0x1234510.
        addresses[i] = u64{base} << 8 | (((info >> 7) & 1) != 0 ? view & 0xFF : 0);
    }
    return addresses;
}

} // namespace Vulkan
