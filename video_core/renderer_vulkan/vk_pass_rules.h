// The rules begin rendering decides a pass by, as functions of plain values and register files: how
// many colour attachments a pipeline's target mask opens, the layout a depth target is attached
// in, how the census names the pass's sample counts, whether a pass renders into the reduced scene
// proxies, and when and how a pass the temporal upscaler redirects is taken over.
#pragma once

#include <array>
#include <bit>
#include <optional>
#include <span>

#include "common/types.h"
#include "video_core/amdgpu/regs.h"
#include "video_core/renderer_vulkan/vk_common.h"

namespace Vulkan {

// The colour slots a pipeline writes run from 0 to the highest bit of its target mask.
constexpr u32 ColorAttachmentCount(u32 target_mask) {
    return 32 - static_cast<u32>(std::countl_zero(target_mask & 0xFF));
}

// The layout of a depth target: read-only in the aspects the draw does not write.
vk::ImageLayout DepthAttachmentLayout(bool has_stencil, bool stencil_test, bool depth_written);

// How a pass's attachments agree in their sample counts: 0 equal, 1 mixed through the AMD
// extension, 2 mixed through the NV one, 3 forced equal.
u8 CensusSampleMode(std::span<const u8> color_samples, bool has_depth, u8 depth_samples,
                    bool amd_mixed_samples, bool nv_mixed_samples);

// Whether a draw belongs to the frame's scene: a G-buffer-like pass of at least five colour targets
// besides slot 7, whose depth target the scene proxies accept as the full-size scene depth.
constexpr bool IsScenePass(u32 target_mask, bool scene_depth) {
    return std::popcount(target_mask & 0x7F) >= 5 && scene_depth;
}

// One attachment of a pass, as the scene proxies see it. `extent` is its proxy's size and matters
// only when the proxies accept it; a depth target is never sampled, awaiting a rebind or layered.
struct ProxyCandidate {
    bool eligible = false;  // the proxies accept the image
    bool sampled = false;   // the draw also binds it as a texture
    bool rebind = false;    // the texture cache replaced or grew it since the lookup
    u32 base_layer = 0;     // the first layer of its view
    vk::Extent2D extent{};
};

// Whether a pass renders into the scene proxies: a scene pass while the scene renders reduced, of
// one sample, whose attachments all render through proxies of one size. The reference extent is
// the first proxy's size, kept even when a later one differs.
struct SceneReduction {
    bool reduced = false;
    std::optional<vk::Extent2D> reference;
};
SceneReduction ReduceScenePass(bool scene_active, bool raster_scaling, u32 samples,
                               std::span<const ProxyCandidate> candidates);

// Whether the upscaler's images can take the pass over: at most one colour attachment, and every
// attachment the pass has redirected. `color_views` counts the colour attachments with a view.
bool RedirectionAccepted(u32 color_views, bool color_redirected, bool has_depth,
                         bool depth_redirected);

// The viewport scale of an accepted redirection into a target of `target` size standing for a
// guest target of `guest` size. A mirror image stands for the 1920 x 1080 frame, and full-frame
// passes into it scale from that size.
std::array<f32, 2> RedirectedViewportScale(const AmdGpu::Regs& regs, std::array<u32, 2> target,
                                           bool mirror, std::array<u32, 2> guest);

// Whether a draw writes depth or stencil, which a squaring pass drawn over it would repeat: the
// stencil test is on, or depth test and write are on with a depth buffer bound.
bool WritesDepthOrStencil(const AmdGpu::Regs& regs);

// The guest addresses of the eight colour targets the registers name, 0 for a slot without a valid
// buffer: a pass ends where one of them changes.
std::array<u64, 8> ColorTargetAddresses(const AmdGpu::Regs& regs);

} // namespace Vulkan
