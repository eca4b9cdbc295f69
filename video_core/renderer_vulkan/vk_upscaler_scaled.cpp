// The scaled path: at the moment the game starts its HUD on the 8-bit frame target, the provider
// upscales the scene into the output-size UI colour image, and the rest of the HUD is drawn there
// (with an output-size UI depth beside it). Without a provider the frame target is stretched into
// the same images, so output-size composition works either way.
#include <algorithm>
#include <array>
#include <cstdio>
#include <functional>
#include <string>

#include "ui/orvex_settings.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/vk_instance.h"
#include "video_core/renderer_vulkan/vk_object_motion.h"
#include "video_core/renderer_vulkan/vk_platform.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "video_core/renderer_vulkan/vk_upscaler_dumps.h"
#include "video_core/renderer_vulkan/vk_upscaler_images.h"
#include "video_core/texture_cache/texture_cache.h"

namespace Vulkan {

namespace {

// The title's HUD starts at a blended draw with this pair of shaders.
constexpr u64 title_hud_vs = 0xbc13f33e;
constexpr u64 title_hud_ps = 0x505ccebb;
// Vertex shaders that start the HUD outside title mode, besides `ui_trigger`.
constexpr std::array<u64, 5> hud_vertex_shaders{0x34e8a281, 0x81d336ce, 0xa400228b, 0x09957251,
                                                0x24042a9b};

bool TitleMode() {
    return OrvexSettings::Get().is_brasmere;
}

// A timestamp of the GPU profiler under `label`, when it runs.
void ProfileLabel(const std::string& label) {
    GpuProfiler* const profiler = GpuProfiler::instance_ptr;
    if (profiler == nullptr) {
        return;
    }
    const u64 id = std::hash<std::string>{}(label) ^ 0xf5a00000;
    if (!profiler->HasLabel(id)) {
        profiler->AddLabel(id, label);
    }
    profiler->WriteTimestamp(id);
}

bool IsFrameFormat(vk::Format format) {
    return format == vk::Format::eR8G8B8A8Srgb || format == vk::Format::eR8G8B8A8Unorm;
}

vk::ImageBlit WholeBlit(vk::ImageAspectFlags aspect, u32 src_width, u32 src_height, u32 dst_width,
                        u32 dst_height) {
    const vk::ImageSubresourceLayers layers{aspect, 0, 0, 1};
    return vk::ImageBlit{layers,
                         {vk::Offset3D{0, 0, 0},
                          vk::Offset3D{static_cast<s32>(src_width), static_cast<s32>(src_height), 1}},
                         layers,
                         {vk::Offset3D{0, 0, 0},
                          vk::Offset3D{static_cast<s32>(dst_width), static_cast<s32>(dst_height), 1}}};
}

} // namespace

void TemporalUpscaler::OnColorTarget(Common::SlotId color_id) {
    if (ui_active || !camera_motion.gbuffer_depth) {
        return;
    }
    VideoCore::Image& color = texture_cache.GetImage(color_id);
    VideoCore::Image& depth = texture_cache.GetImage(camera_motion.gbuffer_depth);
    texture_cache.TouchImage(color);
    texture_cache.TouchImage(depth);
    if (color.info.pixel_format == vk::Format::eR8G8B8A8Unorm &&
        color.info.size.width == depth.info.size.width &&
        color.info.size.height == depth.info.size.height) {
        hud_target = color_id;
    }
}

bool TemporalUpscaler::StartsHud(u64 vs_hash, Common::SlotId color_id, bool full_viewport,
                                 bool blending, u64 fs_hash) const {
    bool trigger;
    if (TitleMode()) {
        trigger = blending && vs_hash == title_hud_vs && fs_hash == title_hud_ps;
    } else {
        trigger = vs_hash == ui_trigger ||
                  std::find(hud_vertex_shaders.begin(), hud_vertex_shaders.end(), vs_hash) !=
                      hud_vertex_shaders.end() ||
                  (fixed_render && full_viewport);
    }
    if (!trigger) {
        return false;
    }
    const VideoCore::Image& color = texture_cache.GetImage(color_id);
    const u32 width = color.info.size.width;
    const u32 height = color.info.size.height;
    // With a fixed render size the game's targets may be padded to its alignment.
    const bool size_fits =
        fixed_render ? width >= render_size[0] && width <= render_size[0] + 7 &&
                           height >= render_size[1] && height <= render_size[1] + 7
                     : width == 1920 && height == 1080;
    return IsFrameFormat(color.info.pixel_format) && size_fits &&
           !is_display_buffer(color.info.guest_address);
}

void TemporalUpscaler::OnDraw(u64 vs_hash, Common::SlotId color_id, Common::SlotId depth_id,
                              bool full_viewport, bool blending, u64 fs_hash) {
    const bool title = TitleMode();
    if (title && !(Active() && camera_motion.depth_preserved)) {
        return;
    }
    if (!title && !fixed_render && output_size == std::array<u32, 2>{1920, 1080} &&
        vs_hash == ui_trigger) {
        point_reached = true;
    }
    if (!Scaled() || !color_id) {
        return;
    }
    if (ui_active) {
        if (color_id == ui_color_slot && depth_id && depth_id != ui_depth_slot) {
            // The HUD moved on to another depth buffer.
            const vk::Format depth_format = texture_cache.GetImage(depth_id).info.pixel_format;
            EnsureUiResources(ui_size[0], ui_size[1], ui_color_format, depth_format);
            PrepareDepth(depth_id, ui_depth_image.image, ui_depth_format, ui_size[0], ui_size[1]);
            ui_depth_slot = depth_id;
        }
        return;
    }
    if (!StartsHud(vs_hash, color_id, full_viewport, blending, fs_hash)) {
        return;
    }
    if (Active() && CameraReady() && color_id == hud_target) {
        RunScaled();
        if (ui_active) {
            return;
        }
    }
    RunUiOnly(color_id, depth_id);
}

void TemporalUpscaler::BeforeDisplay() {
    if (TitleMode() && Active() && Scaled() && !point_reached && !ui_active && hud_target &&
        CameraReady() && camera_motion.depth_preserved) {
        // The frame had no HUD trigger: upscale right before the display pass.
        RunScaled();
    }
}

bool TemporalUpscaler::CameraReady() const {
    return camera_motion.current.valid && camera_motion.previous.valid &&
           static_cast<bool>(camera_motion.gbuffer_depth);
}

void TemporalUpscaler::EnsureUiResources(u32 width, u32 height, vk::Format color_format,
                                         vk::Format depth_format) {
    const bool size_same = ui_size == std::array<u32, 2>{width, height};
    const bool color_same = size_same && ui_color_image.image && ui_color_format == color_format;
    const bool depth_same = size_same && ui_depth_image.image && ui_depth_format == depth_format;
    if (color_same && depth_same) {
        return;
    }
    scheduler.Finish();
    ui_size = {width, height};
    if (!color_same) {
        ui_mirrors.clear();
        ui_color_image = VideoCore::UniqueImage{instance.GetDevice(), instance.GetAllocator(), scheduler};
        // Mirrors view it in the formats the game's passes ask for, and storage writes go through
        // an unsigned-normalised view the format itself may not allow storage for.
        ui_color_image.Create(UpscalerImages::Info(
            color_format, width, height,
            vk::ImageUsageFlagBits::eTransferSrc | vk::ImageUsageFlagBits::eTransferDst |
                vk::ImageUsageFlagBits::eSampled | vk::ImageUsageFlagBits::eStorage |
                vk::ImageUsageFlagBits::eColorAttachment,
            vk::ImageCreateFlagBits::eMutableFormat | vk::ImageCreateFlagBits::eExtendedUsage));
        ui_color_format = color_format;
    }
    if (!depth_same) {
        MakeDepthImage(depth_format, ui_depth_image, ui_depth_view);
        ui_depth_format = depth_format;
    }
    std::printf("UI: native composition %ux%u (scene %ux%u), independent of FSR history\n", width,
                height, render_size[0], render_size[1]);
}

void TemporalUpscaler::MakeDepthImage(vk::Format format, VideoCore::UniqueImage& image,
                                      vk::UniqueImageView& view) {
    view.reset();
    image = VideoCore::UniqueImage{instance.GetDevice(), instance.GetAllocator(), scheduler};
    image.Create(UpscalerImages::Info(format, ui_size[0], ui_size[1],
                                      vk::ImageUsageFlagBits::eTransferDst |
                                          vk::ImageUsageFlagBits::eDepthStencilAttachment));
    view = Check<"create upscaler depth view">(
        instance.GetDevice().createImageViewUnique(vk::ImageViewCreateInfo{
            {}, image.image, vk::ImageViewType::e2D, format, {},
            {UpscalerImages::DepthAspects(format), 0, 1, 0, 1}}));
}

void TemporalUpscaler::PrepareDepth(Common::SlotId depth_id, vk::Image target, vk::Format format,
                                    u32 width, u32 height) {
    scheduler.EndRendering();
    const vk::ImageAspectFlags aspects = UpscalerImages::DepthAspects(format);
    vk::Image source{};
    u32 source_width = 0;
    u32 source_height = 0;
    if (depth_id && depth_blit) {
        VideoCore::Image& guest = texture_cache.GetImage(depth_id);
        if (guest.info.pixel_format == format) {
            runtime.Transit(&guest, vk::ImageLayout::eTransferSrcOptimal,
                            vk::PipelineStageFlagBits2::eAllTransfer,
                            vk::AccessFlagBits2::eTransferRead);
            runtime.FlushBarriers();
            source = guest.GetImage();
            source_width = guest.info.size.width;
            source_height = guest.info.size.height;
        }
    }
    scheduler.Record([=](vk::CommandBuffer cmdbuf) {
        Motion::RecordImageBarrier(
            cmdbuf, Motion::ImageBarrier(target, aspects, vk::ImageLayout::eUndefined,
                                         vk::ImageLayout::eTransferDstOptimal,
                                         vk::PipelineStageFlagBits2::eAllTransfer,
                                         vk::AccessFlagBits2::eTransferWrite));
        const vk::ImageSubresourceRange range{aspects, 0, 1, 0, 1};
        cmdbuf.clearDepthStencilImage(target, vk::ImageLayout::eTransferDstOptimal,
                                      vk::ClearDepthStencilValue{1.0f, 0}, range);
        if (source) {
            const vk::MemoryBarrier2 cleared{
                vk::PipelineStageFlagBits2::eAllTransfer, vk::AccessFlagBits2::eTransferWrite,
                vk::PipelineStageFlagBits2::eAllTransfer, vk::AccessFlagBits2::eTransferWrite};
            cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, cleared, {}, {}});
            // Stencil is not copied: the HUD's own stencil work starts from 0.
            cmdbuf.blitImage(source, vk::ImageLayout::eTransferSrcOptimal, target,
                             vk::ImageLayout::eTransferDstOptimal,
                             WholeBlit(vk::ImageAspectFlagBits::eDepth, source_width,
                                       source_height, width, height),
                             vk::Filter::eNearest);
        }
        vk::ImageMemoryBarrier2 to_attachment = Motion::ImageBarrier(
            target, aspects, vk::ImageLayout::eTransferDstOptimal, vk::ImageLayout::eGeneral,
            vk::PipelineStageFlagBits2::eEarlyFragmentTests |
                vk::PipelineStageFlagBits2::eLateFragmentTests,
            vk::AccessFlagBits2::eDepthStencilAttachmentRead |
                vk::AccessFlagBits2::eDepthStencilAttachmentWrite);
        to_attachment.srcStageMask = vk::PipelineStageFlagBits2::eAllTransfer;
        to_attachment.srcAccessMask = vk::AccessFlagBits2::eTransferWrite;
        Motion::RecordImageBarrier(cmdbuf, to_attachment);
    });
}

// No provider resources exist yet, so no provider runs: the caller composes the frame through the
// UI-only path.
void TemporalUpscaler::RunScaled() {}

void TemporalUpscaler::RunUiOnly(Common::SlotId color_id, Common::SlotId depth_id) {
    ProfileLabel("upscaler RunUiOnly");
    VideoCore::Image& color = texture_cache.GetImage(color_id);
    const vk::Format depth_format = depth_id ? texture_cache.GetImage(depth_id).info.pixel_format
                                             : vk::Format::eD32SfloatS8Uint;
    EnsureUiResources(output_size[0], output_size[1], color.info.pixel_format, depth_format);
    PrepareDepth(depth_id, ui_depth_image.image, ui_depth_format, ui_size[0], ui_size[1]);

    vk::Image source;
    vk::ImageLayout source_layout;
    u32 source_width;
    u32 source_height;
    const SceneResolution::Size scene = scene_targets.Size();
    if (!fixed_render && camera_motion.gbuffer_depth && scene != SceneResolution::Size{} &&
        scene_targets.Eligible(color)) {
        VideoCore::ImageViewInfo view_info{};
        view_info.format = color.info.pixel_format;
        const SceneTargets::ProxyBinding proxy =
            scene_targets.Read(color_id, view_info, vk::PipelineStageFlagBits2::eAllTransfer,
                               vk::AccessFlagBits2::eTransferRead);
        const vk::Extent2D proxy_size = scene_targets.ProxySize(color, 0);
        source = proxy.image;
        source_layout = proxy.layout;
        source_width = proxy_size.width;
        source_height = proxy_size.height;
    } else {
        runtime.Transit(&color, vk::ImageLayout::eTransferSrcOptimal,
                        vk::PipelineStageFlagBits2::eAllTransfer,
                        vk::AccessFlagBits2::eTransferRead);
        runtime.FlushBarriers();
        source = color.GetImage();
        source_layout = vk::ImageLayout::eTransferSrcOptimal;
        source_width = color.info.size.width;
        source_height = color.info.size.height;
    }
    const vk::Image target = ui_color_image.image;
    const std::array<u32, 2> size = ui_size;
    scheduler.EndRendering();
    scheduler.Record([=](vk::CommandBuffer cmdbuf) {
        Motion::RecordImageBarrier(
            cmdbuf, Motion::ImageBarrier(target, vk::ImageAspectFlagBits::eColor,
                                         vk::ImageLayout::eUndefined,
                                         vk::ImageLayout::eTransferDstOptimal,
                                         vk::PipelineStageFlagBits2::eAllTransfer,
                                         vk::AccessFlagBits2::eTransferWrite));
        cmdbuf.blitImage(source, source_layout, target, vk::ImageLayout::eTransferDstOptimal,
                         WholeBlit(vk::ImageAspectFlagBits::eColor, source_width, source_height,
                                   size[0], size[1]),
                         vk::Filter::eLinear);
        vk::ImageMemoryBarrier2 to_attachment = Motion::ImageBarrier(
            target, vk::ImageAspectFlagBits::eColor, vk::ImageLayout::eTransferDstOptimal,
            vk::ImageLayout::eGeneral, vk::PipelineStageFlagBits2::eColorAttachmentOutput,
            vk::AccessFlagBits2::eColorAttachmentRead | vk::AccessFlagBits2::eColorAttachmentWrite);
        to_attachment.srcStageMask = vk::PipelineStageFlagBits2::eAllTransfer;
        to_attachment.srcAccessMask = vk::AccessFlagBits2::eTransferWrite;
        Motion::RecordImageBarrier(cmdbuf, to_attachment);
    });
    // The provider did not see this frame.
    reset_history = true;
    ui_active = true;
    point_reached = true;
    ui_color_slot = color_id;
    ui_depth_slot = depth_id;
}

} // namespace Vulkan
