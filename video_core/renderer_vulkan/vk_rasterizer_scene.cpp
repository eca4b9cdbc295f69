// Scene scaling in begin rendering: whether a pass renders into the reduced scene proxies, which of
// its attachments the temporal upscaler redirects into its own images, and the viewport scale that
// maps guest coordinates onto whatever the pass renders into.
#include <cmath>
#include <cstdio>

#include <boost/container/static_vector.hpp>
#include <fmt/format.h>

#include "common/logging/log.h"
#include "video_core/renderer_vulkan/vk_frame_capture.h"
#include "video_core/renderer_vulkan/vk_graphics_pipeline.h"
#include "video_core/renderer_vulkan/vk_rasterizer.h"
#include "video_core/renderer_vulkan/vk_pass_rules.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"

namespace Vulkan {

namespace {

// Mask bit 47: proxy eligibility looks at all eight colour slots.
constexpr u32 ALL_SLOTS_ELIGIBILITY = 47;
// At most this many refused redirections are reported.
constexpr u32 MAX_REDIRECT_WARNINGS = 8;

} // namespace

// Packs the scene size into one word, height in the upper half and width in the lower: 1280x720
// gives 0x02D00500. The mask keeps a wide value from spilling into the height.
u32 Rasterizer::SceneSizeWord() const {
    const SceneResolution::Size size = scene_targets->Size();
    return size.height << 16 | (size.width & 0xFFFF);
}

// Describes an image for the messages below by address, size and format. An empty slot gives a
// dash, so callers may pass a target that is not bound.
std::string Rasterizer::ImageText(Common::SlotId id) {
    if (!id) {
        return "-";
    }
    VideoCore::Image& image = texture_cache.GetImage(id);
    texture_cache.TouchImage(image);
    return fmt::format("{:#x} {}x{} {}", image.info.guest_address, image.info.size.width,
                       image.info.size.height, vk::to_string(image.info.pixel_format));
}

// Decides whether the pass renders into the reduced proxies. It first tracks whether the frame is
// inside its scene, then collects the colour and depth attachments as candidates and leaves the
// verdict to ReduceScenePass. It relies on targets already bound for this draw, and on their
// binding flags not yet being reset.
SceneReduction Rasterizer::DecideScenePass(const GraphicsPipeline& pipeline) {
    const GraphicsPipelineKey& key = pipeline.GetGraphicsKey();
    const Common::SlotId depth_id = depth_target.image_id;
    const auto scene_depth = [&] {
        VideoCore::Image& depth = texture_cache.GetImage(depth_id);
        texture_cache.TouchImage(depth);
        return scene_targets->EligibleScene(depth);
    };
    // The depth image is examined only if there is one, since the lambda runs after the id test.
    // Once set, scene_active holds for later passes too, even those without scene depth, until
    // DetectFrameStart clears it at a display pass with camera data.
    if (depth_id && IsScenePass(key.target_mask, scene_depth())) {
        scene_active = true;
    }
    const bool raster_scaling = upscaler->RasterScaling();
    const bool describe = scene_debug_frame && scene_active;
    // Asking with no candidates first settles the cases that fail whatever the attachments are,
    // and spares looking at any image. When the pass is to be described, the candidates are
    // gathered regardless so that the text is complete.
    if (!describe && !ReduceScenePass(scene_active, raster_scaling, key.samples, {}).reduced) {
        return {};
    }

    std::string text;
    if (describe) {
        const Shader::Info* vs = pipeline.GetStage(Shader::SwStage::Vertex);
        const Shader::Info* ps = pipeline.GetStage(Shader::SwStage::Fragment);
        text = fmt::format("pass vs {:08x} ps {:08x} mrt {:#x} samples {} raster_scaling {}:",
                           vs ? vs->pgm_hash : 0,
                           key.target_mask != 0 && ps ? ps->pgm_hash : 0, key.target_mask,
                           key.samples, raster_scaling);
    }
    // One place more than the colour slots, for the depth target.
    boost::container::static_vector<ProxyCandidate, RenderState::MAX_COLOR_ATTACHMENTS + 1>
        candidates;
    const u32 slots = OptimizationDisabled(ALL_SLOTS_ELIGIBILITY)
                          ? RenderState::MAX_COLOR_ATTACHMENTS
                          : ColorAttachmentCount(key.target_mask);
    for (u32 slot = 0; slot < slots; ++slot) {
        const RenderTarget& target = color_targets[slot];
        if (!target.image_id) {
            continue;
        }
        VideoCore::Image& image = texture_cache.GetImage(target.image_id);
        texture_cache.TouchImage(image);
        const VideoCore::SubresourceRange& range = target.desc.view_info.range;
        ProxyCandidate& candidate = candidates.emplace_back();
        // Eligibility alone does not decide: the candidate also says whether the image is bound as
        // a texture in this draw or must be rebound, and which layer is rendered.
        candidate.eligible = scene_targets->Eligible(image);
        candidate.sampled = (image.binding & VideoCore::IMAGE_IS_BOUND) != 0;
        candidate.rebind = (image.binding & VideoCore::IMAGE_NEEDS_REBIND) != 0;
        candidate.base_layer = range.base_layer;
        // Only an eligible image has its proxy extent filled in, taken at the mip level the target
        // renders to.
        if (candidate.eligible) {
            candidate.extent = scene_targets->ProxySize(image, range.base_mip);
        }
        if (describe) {
            text += fmt::format(" [{} {}x{} eligible {} bound {} rebind {} level {} layer {}]",
                                vk::to_string(image.info.pixel_format), image.info.size.width,
                                image.info.size.height, candidate.eligible,
                                candidate.sampled ? 1 : 0, candidate.rebind ? 1 : 0,
                                range.base_mip, range.base_layer);
        }
    }
    if (depth_id) {
        VideoCore::Image& depth = texture_cache.GetImage(depth_id);
        texture_cache.TouchImage(depth);
        ProxyCandidate& candidate = candidates.emplace_back();
        // Depth is measured at level 0, and its sampled, rebind and layer fields keep their
        // defaults.
        candidate.eligible = scene_targets->Eligible(depth);
        if (candidate.eligible) {
            candidate.extent = scene_targets->ProxySize(depth, 0);
        }
        if (describe) {
            text += fmt::format(" depth [{} {}x{} eligible {}]",
                                vk::to_string(depth.info.pixel_format), depth.info.size.width,
                                depth.info.size.height, candidate.eligible);
        }
    }
    const SceneReduction scene =
        ReduceScenePass(scene_active, raster_scaling, key.samples,
                        {candidates.data(), candidates.size()});
    if (describe) {
        std::printf("Scene pass: reduced %d %s\n", scene.reduced ? 1 : 0, text.c_str());
        std::fflush(stdout);
    }
    return scene;
}

// Swaps colour target 0 for an image of the upscaler. If the upscaler declines, neither state nor
// redirection changes. Otherwise the guest's view and layout are kept first, because
// AcceptRedirection may still have to put them back.
void Rasterizer::RedirectColor(RenderState& state, Redirection& redirection) {
    const RenderTarget& target = color_targets[0];
    if (!upscaler->RedirectColor(target.image_id, target.desc.view_info, redirection.target)) {
        return;
    }
    const VideoCore::Image& image = texture_cache.GetImage(target.image_id);
    redirection.color = true;
    redirection.kept_view = state.colors[0].image_view;
    redirection.kept_layout = state.colors[0].image_layout;
    redirection.guest_width = image.info.size.width;
    redirection.guest_height = image.info.size.height;
    state.colors[0].image_view = redirection.target.view;
    state.colors[0].image_layout = redirection.target.layout;
}

// Runs after RedirectColor, whose outcome decides whether the pass counts as drawing to the
// display. The target is received in a local, so a refusal leaves the colour target's data in
// redirection untouched. On success the depth target's data replaces it and supplies the size used
// for the pass.
void Rasterizer::RedirectDepth(RenderState& state, Redirection& redirection) {
    const Common::SlotId color_id = color_targets[0].image_id;
    const bool display = redirection.color && color_id &&
                         FrameCapture::IsDisplayBuffer(
                             texture_cache.GetImage(color_id).info.guest_address);
    TemporalUpscaler::Target target{};
    if (!upscaler->RedirectDepth(depth_target.image_id, target, display)) {
        return;
    }
    const VideoCore::Image& image = texture_cache.GetImage(depth_target.image_id);
    redirection.depth = true;
    redirection.target = target;
    redirection.guest_width = image.info.size.width;
    redirection.guest_height = image.info.size.height;
    state.depth_image_view = target.view;
    state.depth_image_layout = target.layout;
}

// Settles the redirections as a whole, so that no pass mixes the upscaler's images with guest
// images it should not be combined with. Accepted, the pass takes the target's size and a viewport
// scale from guest size to target size. Refused, each redirected attachment is returned to its
// guest image.
void Rasterizer::AcceptRedirection(RenderState& state, const Redirection& redirection) {
    u32 views = 0;
    for (u32 n = 0; n < state.num_color_attachments; ++n) {
        // Empty slots are not counted: views in slots 0 and 2 give 2, although
        // num_color_attachments is 3.
        views += state.colors[n].image_view ? 1 : 0;
    }
    const bool has_depth = depth_target.image_id.operator bool();
    if (RedirectionAccepted(views, redirection.color, has_depth, redirection.depth)) {
        const TemporalUpscaler::Target& target = redirection.target;
        state.width = static_cast<u16>(target.width);
        state.height = static_cast<u16>(target.height);
        viewport_scale = RedirectedViewportScale(
            Regs(), {target.width, target.height}, target.ui,
            {redirection.guest_width, redirection.guest_height});
        return;
    }
    static std::atomic<u32> warnings{0};
    // fetch_add returns the earlier value, so calls that see 0 to 7 print and later ones stay
    // silent. The counter is shared by all passes.
    if (warnings.fetch_add(1, std::memory_order_relaxed) < MAX_REDIRECT_WARNINGS) {
        std::printf("Upscaler: pass not redirected (color %s: %s, depth %s: %s, %u targets)\n",
                    redirection.color ? "yes" : "no", ImageText(color_targets[0].image_id).c_str(),
                    redirection.depth ? "yes" : "no", ImageText(depth_target.image_id).c_str(),
                    u32{state.num_color_attachments});
        std::fflush(stdout);
    }
    // Width and height need no restoring, as neither redirect step changed them.
    if (redirection.color) {
        upscaler->CancelDisplay(color_targets[0].image_id);
        state.colors[0].image_view = redirection.kept_view;
        state.colors[0].image_layout = redirection.kept_layout;
    }
    if (redirection.depth) {
        // RedirectDepth keeps no copy of the guest's view, so it is looked up again from the depth
        // target. The layout is the one tracked for the view's first level and layer.
        const VideoCore::ImageView& view =
            texture_cache.FindDepthTarget(depth_target.image_id, depth_target.desc);
        const VideoCore::Image& image = texture_cache.GetImage(depth_target.image_id);
        const VideoCore::SubresourceRange& range = view.info.range;
        state.depth_image_view = view.Handle();
        state.depth_image_layout =
            image.GetSubresourceState(range.base_mip, range.base_layer).layout;
    }
}

// The render area follows the reference extent of the reduction if it has one, and the scene size
// otherwise. The viewport scale always follows the scene size, measured against 1920x1080: at
// 1280x720 both factors are about 0.667.
void Rasterizer::ApplyReducedExtent(RenderState& state, const SceneReduction& scene) {
    const SceneResolution::Size size = scene_targets->Size();
    const vk::Extent2D extent = scene.reference.value_or(vk::Extent2D{size.width, size.height});
    state.width = static_cast<u16>(extent.width);
    state.height = static_cast<u16>(extent.height);
    viewport_scale = {static_cast<f32>(size.width) / 1920.0f,
                      static_cast<f32>(size.height) / 1080.0f};
}

} // namespace Vulkan
