// The scaled path: at the moment the game starts its HUD on the 8-bit frame target, the provider
// upscales the scene into the output-size UI colour image, and the rest of the HUD is drawn there
// (with an output-size UI depth beside it). Without a provider the frame target is stretched into
// the same images, so output-size composition works either way.
#include <algorithm>
#include <array>
#include <cstdio>
#include <vector>

#include "ui/orvex_settings.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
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
// Both hashes must match, on a draw that blends; StartsHud does not accept either shader alone.
constexpr u64 title_hud_ps = 0x505ccebb;
// Vertex shaders that start the HUD outside title mode, besides `ui_trigger`.
constexpr std::array<u64, 5> hud_vertex_shaders{0x34e8a281, 0x81d336ce, 0xa400228b, 0x09957251,
                                                0x24042a9b};

bool TitleMode() {
    return OrvexSettings::Get().is_brasmere;
}

using UpscalerImages::ComputeReadable;
using UpscalerImages::ProfileLabel;
using UpscalerImages::shader_read_write;
using UpscalerImages::ToGeneral;

// The two 8-bit formats accepted as a HUD target. OnColorTarget is stricter and remembers only the
// Unorm one, so an sRGB target can start the HUD but gets the stretched frame instead of a
// provider run.
bool IsFrameFormat(vk::Format format) {
    return format == vk::Format::eR8G8B8A8Srgb || format == vk::Format::eR8G8B8A8Unorm;
}

// Maps the whole of mip 0 onto the whole of the target. The second offset is exclusive, so a
// 1280x720 source runs from (0, 0) to (1280, 720), and the scale follows from the two sizes.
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

// The UI colour image, written so far, as the HUD's colour attachment.
vk::ImageMemoryBarrier2 UiToAttachment(vk::Image image) {
    // The layout stays General on both sides, so this only orders memory accesses. Callers whose
    // last write was a blit replace the source stage and access before recording it.
    return Motion::ImageBarrier(image, vk::ImageAspectFlagBits::eColor, vk::ImageLayout::eGeneral,
                                vk::ImageLayout::eGeneral,
                                vk::PipelineStageFlagBits2::eColorAttachmentOutput,
                                vk::AccessFlagBits2::eColorAttachmentRead |
                                    vk::AccessFlagBits2::eColorAttachmentWrite);
}

} // namespace

// Remembers the target the scene was last drawn to as the candidate for the HUD start. Later
// matches overwrite earlier ones until the UI is active, after which the candidate stays fixed for
// OnDraw and BeforeDisplay.
void TemporalUpscaler::OnColorTarget(Common::SlotId color_id) {
    if (ui_active || !camera_motion.gbuffer_depth) {
        return;
    }
    VideoCore::Image& color = texture_cache.GetImage(color_id);
    VideoCore::Image& depth = texture_cache.GetImage(camera_motion.gbuffer_depth);
    texture_cache.TouchImage(color);
    texture_cache.TouchImage(depth);
    // The provider needs colour and depth that line up pixel for pixel, so a target of another
    // size than the scene depth, such as a half-size effect buffer, is passed over.
    if (color.info.pixel_format == vk::Format::eR8G8B8A8Unorm &&
        color.info.size.width == depth.info.size.width &&
        color.info.size.height == depth.info.size.height) {
        hud_target = color_id;
    }
}

// Answers whether this draw begins the HUD: first the draw itself must look like one, then its
// target must look like the finished frame. It changes no state.
bool TemporalUpscaler::StartsHud(u64 vs_hash, Common::SlotId color_id, bool full_viewport,
                                 bool blending, u64 fs_hash) const {
    bool trigger;
    if (TitleMode()) {
        trigger = blending && vs_hash == title_hud_vs && fs_hash == title_hud_ps;
    } else {
        // Outside title mode a known vertex shader is enough. With a fixed render size, a draw
        // over the full viewport counts too, whatever its shader.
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
    // A draw straight into a display buffer is excluded, since there the frame is already past the
    // point where the scene can be replaced.
    return IsFrameFormat(color.info.pixel_format) && size_fits &&
           !is_display_buffer(color.info.guest_address);
}

// Sees the game's draws and switches the frame to UI composition at the first HUD draw. It prefers
// a provider run and otherwise stretches the frame target; afterwards it only follows changes of
// the depth buffer.
void TemporalUpscaler::OnDraw(u64 vs_hash, Common::SlotId color_id, Common::SlotId depth_id,
                              bool full_viewport, bool blending, u64 fs_hash) {
    const bool title = TitleMode();
    // Title mode has no HUD composition without a provider and a preserved depth, so the stretched
    // variant is not used there in that case.
    if (title && !(Active() && camera_motion.depth_preserved)) {
        return;
    }
    // At a 1920x1080 output the trigger shader marks the point by itself. This sits above the
    // Scaled() test, so it also works when nothing is scaled.
    if (!title && !fixed_render && output_size == std::array<u32, 2>{1920, 1080} &&
        vs_hash == ui_trigger) {
        point_reached = true;
    }
    if (!Scaled() || !color_id) {
        return;
    }
    if (ui_active) {
        // A draw to another colour target, without depth, or with the depth already in use needs
        // no change.
        if (color_id == ui_color_slot && depth_id && depth_id != ui_depth_slot) {
            // The HUD moved on to another depth buffer.
            const vk::Format depth_format = texture_cache.GetImage(depth_id).info.pixel_format;
            // Size and colour format are the present ones, so only the depth image can be rebuilt
            // and the HUD drawn so far survives. PrepareDepth then fills the image from the new
            // buffer even if its format was the same.
            EnsureUiResources(ui_size[0], ui_size[1], ui_color_format, depth_format);
            PrepareDepth(depth_id, ui_depth_image.image, ui_depth_format, ui_size[0], ui_size[1]);
            ui_depth_slot = depth_id;
        }
        return;
    }
    // Without a frame start no display pass would show the UI images.
    if (!frame_started || !StartsHud(vs_hash, color_id, full_viewport, blending, fs_hash)) {
        return;
    }
    // RunScaled reads `hud_target`, so a HUD that starts on any other target cannot take its
    // result and goes on to the stretch below.
    if (Active() && CameraReady() && color_id == hud_target) {
        RunScaled();
        // RunScaled reports success only through `ui_active`. If it gave up, the same draw
        // continues to RunUiOnly, so the HUD still gets an output-size image in this frame.
        if (ui_active) {
            return;
        }
    }
    RunUiOnly(color_id, depth_id);
}

void TemporalUpscaler::BeforeDisplay() {
    // `point_reached` is also set when a provider failed during this frame, which keeps the same
    // run from being tried a second time here.
    if (TitleMode() && Active() && Scaled() && !point_reached && !ui_active && hud_target &&
        CameraReady() && camera_motion.depth_preserved) {
        // The frame had no HUD trigger: upscale right before the display pass.
        RunScaled();
    }
}

// Motion comes from comparing two camera states applied to the scene depth, so the first frame
// after a gap, with no valid previous camera, does not qualify.
bool TemporalUpscaler::CameraReady() const {
    return camera_motion.current.valid && camera_motion.previous.valid &&
           static_cast<bool>(camera_motion.gbuffer_depth);
}

// Brings the UI images to the wanted size and formats, reusing colour and depth independently of
// each other. New images have undefined contents, so the caller has to fill both before the HUD
// draws.
void TemporalUpscaler::EnsureUiResources(u32 width, u32 height, vk::Format color_format,
                                         vk::Format depth_format) {
    const bool size_same = ui_size == std::array<u32, 2>{width, height};
    // A new size makes both tests fail and rebuilds both images; a new depth format alone leaves
    // the colour image untouched.
    const bool color_same = size_same && ui_color_image.image && ui_color_format == color_format;
    const bool depth_same = size_same && ui_depth_image.image && ui_depth_format == depth_format;
    if (color_same && depth_same) {
        return;
    }
    // The old images and their views may still be in use by recorded work, and some of them are
    // destroyed right below.
    scheduler.Finish();
    // Set before the images are made because MakeDepthImage takes its size from `ui_size`.
    ui_size = {width, height};
    if (!color_same) {
        // The mirrors are views of the colour image about to be replaced, so they are dropped
        // before it; left in place they would refer to a destroyed image.
        ui_mirrors.clear();
        ldr_target_view.reset();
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

// The old view is released before the image it belongs to. The usage has no sampling or storage:
// the image is cleared, receives a blit and serves as an attachment.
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

// Leaves `target` cleared, with the guest depth scaled over it when that is possible, in General
// layout and ready as an attachment. What it held before is lost.
void TemporalUpscaler::PrepareDepth(Common::SlotId depth_id, vk::Image target, vk::Format format,
                                    u32 width, u32 height) {
    // Clears and blits of this kind are not allowed inside a render pass, so an open one has to
    // end first.
    scheduler.EndRendering();
    const vk::ImageAspectFlags aspects = UpscalerImages::DepthAspects(format);
    vk::Image source{};
    u32 source_width = 0;
    u32 source_height = 0;
    // `source` stays null, and the target merely cleared, if there is no guest depth, blitting is
    // off or the formats differ. Vulkan allows a depth blit only between identical formats.
    if (depth_id && depth_blit) {
        VideoCore::Image& guest = texture_cache.GetImage(depth_id);
        if (guest.info.pixel_format == format) {
            runtime.Transit(&guest, vk::ImageLayout::eTransferSrcOptimal,
                            vk::PipelineStageFlagBits2::eAllTransfer,
                            vk::AccessFlagBits2::eTransferRead);
            // Barriers are recorded before the lambda below, which relies on the guest image
            // already being in the transfer source layout.
            runtime.FlushBarriers();
            source = guest.GetImage();
            source_width = guest.info.size.width;
            source_height = guest.info.size.height;
        }
    }
    // Captures by value, since the recording may run after this function has returned.
    scheduler.Record([=](vk::CommandBuffer cmdbuf) {
        Motion::RecordImageBarrier(
            cmdbuf, Motion::ImageBarrier(target, aspects, vk::ImageLayout::eUndefined,
                                         vk::ImageLayout::eTransferDstOptimal,
                                         vk::PipelineStageFlagBits2::eAllTransfer,
                                         vk::AccessFlagBits2::eTransferWrite));
        const vk::ImageSubresourceRange range{aspects, 0, 1, 0, 1};
        // The clear is needed even when a blit covers the whole depth, because the blit leaves the
        // stencil aspect alone.
        cmdbuf.clearDepthStencilImage(target, vk::ImageLayout::eTransferDstOptimal,
                                      vk::ClearDepthStencilValue{1.0f, 0}, range);
        if (source) {
            // Clear and blit write the same image, and without this barrier their order would not
            // be guaranteed.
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
        // The helper gets the attachment side of the barrier. The two lines after it set the
        // source to the transfer writes just recorded, so depth tests wait for the clear and the
        // blit.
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

// Upscales the scene into the UI colour image and hands the HUD over to it. Success shows only as
// `ui_active`; each early return leaves it false. Callers must have checked CameraReady() and that
// `hud_target` is set.
void TemporalUpscaler::RunScaled() {
    const int upscaler = OrvexSettings::Get().upscaler.load(std::memory_order_relaxed);
    const bool taa = upscaler == 4;
    ProfileLabel(taa ? "upscaler RunScaled (TAA)" : "upscaler RunScaled (FSR)");
    const bool title = TitleMode();
    VideoCore::Image& color = texture_cache.GetImage(hud_target);
    VideoCore::Image& depth = texture_cache.GetImage(camera_motion.gbuffer_depth);
    const std::array<u32, 2> color_size{color.info.size.width, color.info.size.height};
    // The rendered area can be smaller than the guest target. The provider only enlarges or keeps
    // the size, so an area beyond the output on either axis is refused, before any resource is
    // touched.
    const std::array<u32, 2> render = SceneSize(color_size[0], color_size[1]);
    if (depth.info.size.width != color_size[0] || depth.info.size.height != color_size[1] ||
        render[0] > output_size[0] || render[1] > output_size[1]) {
        return;
    }
    // The frame target is 8-bit, hence `hdr` false. DispatchFsr3 counts on this when it validates
    // the scaled path with flags 0.
    if (!EnsureResources(render[0], render[1], output_size[0], output_size[1], false)) {
        failed = true;
        return;
    }
    const vk::Format color_format = color.info.pixel_format;
    const vk::Format depth_format = depth.info.pixel_format;
    // Done before the command buffer is fetched below, because a rebuild finishes the scheduler's
    // work and PrepareDepth records through the scheduler itself.
    EnsureUiResources(output_size[0], output_size[1], color_format, depth_format);
    PrepareDepth(camera_motion.gbuffer_depth, ui_depth_image.image, ui_depth_format, ui_size[0],
                 ui_size[1]);

    // May record barriers and prepare proxies, so this too precedes fetching the command buffer.
    const ScaledInputs in = ScaledInputsOf(color, depth, render);
    scheduler.EndRendering();
    vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    // Starting from Undefined discards the old contents, which is fine as both images are
    // rewritten in full. This also covers images that were only just created.
    const std::array to_general{
        ToGeneral(ui_color_image.image, vk::ImageLayout::eUndefined, shader_read_write),
        ToGeneral(motion_image.image.image, vk::ImageLayout::eUndefined,
                  vk::AccessFlagBits2::eShaderWrite)};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_general});
    camera_motion.RecordMotion(cmdbuf, in.depth_view, *motion_image.view, render[0], render[1]);
    // The provider reads the vectors in the same command buffer, so the writes of the motion pass
    // have to be visible first.
    Motion::RecordImageBarrier(cmdbuf, ComputeReadable(motion_image.image.image));
    const f32 frame_time = FrameTime();

    if (taa || UseFsr4() || UseDlss()) {
        const bool upscaled = RunOutputProvider(cmdbuf, in, render, frame_time, taa);
        // A provider may have submitted (waiting for a frame slot, rebuilding itself): what
        // follows goes into the command buffer open now.
        cmdbuf = scheduler.CommandBuffer();
        // The UI image is not usable yet and `ui_active` stays false. When OnDraw made the call,
        // RunUiOnly fills it next; the flag keeps BeforeDisplay from trying again.
        if (!upscaled) {
            point_reached = true;
            return;
        }
        // Holds the setting last reported, starting at -1, which matches none. Switching from one
        // provider to another prints a new line, while a steady one prints just once.
        static int announced = -1;
        if (title && upscaler != announced) {
            std::printf("Brasmere: %s dispatched %ux%u -> %ux%u before HUD, preserved depth\n",
                        OrvexSettings::UpscalerName(upscaler), render[0], render[1],
                        output_size[0], output_size[1]);
            announced = upscaler;
        }
        if (!taa) {
            // Sharpening comes before the blit and the HUD, so only the scene is affected and text
            // drawn later keeps its edges.
            ExtraSharpen(cmdbuf, output_image.image.image, false, output_size[0], output_size[1]);
        }
        BlitOutputIntoUi(cmdbuf);
        // Cleared only after a successful run, so a reset asked for before a failed one still
        // reaches the next.
        reset_history = false;
        ran = true;
        DumpScaled(cmdbuf, in, render, false, taa);
    } else {
        const Fsr3Image fsr3_color{in.color, color_format, in.size[0], in.size[1],
                                   color.usage_flags};
        const Fsr3Image fsr3_depth{in.depth, depth_format, in.size[0], in.size[1],
                                   depth.usage_flags};
        // Writes into the UI image directly, so this branch has no blit, and its sharpening works
        // on that image.
        const bool upscaled = DispatchFsr3(Fsr3Path::Scaled, cmdbuf, fsr3_color, fsr3_depth,
                                           ui_color_image.image, frame_time);
        // Fetched again for the same reason as in the other branch: recording into a buffer that
        // has since been submitted would be invalid.
        cmdbuf = scheduler.CommandBuffer();
        if (!upscaled) {
            // The image is brought to the attachment state even though the dispatch failed, so its
            // access state matches that of a good run.
            Motion::RecordImageBarrier(cmdbuf, UiToAttachment(ui_color_image.image));
            point_reached = true;
            return;
        }
        reset_history = false;
        ran = true;
        ExtraSharpen(cmdbuf, ui_color_image.image, true, output_size[0], output_size[1]);
        if (title) {
            static bool announced = false;
            if (!announced) {
                announced = true;
                std::printf("Brasmere: FSR 3.1 dispatched %ux%u -> %ux%u before HUD, preserved "
                            "depth\n",
                            render[0], render[1], output_size[0], output_size[1]);
            }
            DumpScaled(cmdbuf, in, render, true, false);
        }
        // Comes after sharpening and dump, so the HUD's first draw waits for the last compute
        // write.
        Motion::RecordImageBarrier(cmdbuf, UiToAttachment(ui_color_image.image));
    }
    point_reached = true;
    // Set last, once the UI image really holds the scene. The two slots tie the guest's targets to
    // the UI images, and OnDraw compares later draws with them.
    ui_active = true;
    ui_color_slot = hud_target;
    ui_depth_slot = camera_motion.gbuffer_depth;
}

// Picks where the provider reads the scene from. There are three cases: render-size proxies, the
// guest colour with the depth snapshot in title mode, and both guest images with a fixed render
// size. `size` is the extent of the chosen images, not always the rendered area.
TemporalUpscaler::ScaledInputs TemporalUpscaler::ScaledInputsOf(VideoCore::Image& color,
                                                                VideoCore::Image& depth,
                                                                std::array<u32, 2> render) {
    ScaledInputs in{};
    in.color_format = color.info.pixel_format;
    in.depth_format = depth.backing->image.image_ci.format;
    if (!TitleMode() && !fixed_render) {
        VideoCore::ImageViewInfo color_info{};
        color_info.format = in.color_format;
        VideoCore::ImageViewInfo depth_info{};
        depth_info.format = in.depth_format;
        // The proxies hold the scene at render size while the guest images keep their nominal one.
        // Read is given the stage and access of the coming compute work, so no transition follows
        // and the function returns early.
        const SceneTargets::ProxyBinding color_proxy = scene_targets.Read(
            hud_target, color_info, vk::PipelineStageFlagBits2::eComputeShader,
            vk::AccessFlagBits2::eShaderRead);
        const SceneTargets::ProxyBinding depth_proxy = scene_targets.Read(
            camera_motion.gbuffer_depth, depth_info, vk::PipelineStageFlagBits2::eComputeShader,
            vk::AccessFlagBits2::eShaderRead);
        in.color = color_proxy.image;
        in.color_view = color_proxy.view;
        in.depth = depth_proxy.image;
        in.depth_view = depth_proxy.view;
        in.size = render;
        return in;
    }
    // Guest images may be padded: with an area of 1366x768 inside a 1368x768 target, `size` is
    // 1368x768 while `render` stays 1366x768.
    in.size = {color.info.size.width, color.info.size.height};
    in.color = color.GetImage();
    in.color_view = CachedView(color, in.color_format, vk::ImageAspectFlagBits::eColor);
    if (TitleMode()) {
        // The HUD has cleared the scene depth by now; the copy taken before it stands in.
        in.depth = camera_motion.DepthSnapshot();
        in.depth_view = camera_motion.DepthSnapshotView();
        // The format must follow the image: the snapshot need not share the format of the guest
        // depth, and the DLSS record passes this value on with the snapshot's view.
        in.depth_format = camera_motion.snapshot_format;
    } else {
        in.depth = depth.GetImage();
        in.depth_view = CachedView(depth, in.depth_format, vk::ImageAspectFlagBits::eDepth);
        runtime.Transit(&depth, vk::ImageLayout::eGeneral, vk::PipelineStageFlagBits2::eComputeShader,
                        vk::AccessFlagBits2::eShaderRead);
    }
    runtime.Transit(&color, vk::ImageLayout::eGeneral, vk::PipelineStageFlagBits2::eComputeShader,
                    vk::AccessFlagBits2::eShaderRead);
    runtime.FlushBarriers();
    return in;
}

// Runs TAA, FSR 4 or DLSS, whose result lands in `output_image`, unlike FSR 3.1, which writes the
// UI image. The caller must fetch the command buffer again afterwards and, on true, copy the
// result over.
bool TemporalUpscaler::RunOutputProvider(vk::CommandBuffer cmdbuf, const ScaledInputs& in,
                                         std::array<u32, 2> render, f32 frame_time, bool taa) {
    Motion::RecordImageBarrier(
        cmdbuf, ToGeneral(output_image.image.image, vk::ImageLayout::eUndefined, shader_read_write));
    if (taa) {
        // This call reports no failure, so the TAA branch returns true unconditionally.
        RecordTaa(cmdbuf, in.color_view, in.depth_view);
        return true;
    }
    if (UseFsr4()) {
        return RecordFsr4(cmdbuf, {in.color, in.color_view, in.size[0], in.size[1]},
                          {in.depth, in.depth_view, in.size[0], in.size[1]}, render[0], render[1],
                          output_size[0], output_size[1], frame_time);
    }
    const auto resource = [&](vk::Image image, vk::ImageView view, vk::Format format,
                              vk::ImageAspectFlags aspect) {
        // Colour and depth share the extent of the input images; the rendered area goes to
        // RecordDlss separately.
        return Dlss::Resource{image,
                              view,
                              static_cast<VkFormat>(format),
                              static_cast<VkImageAspectFlags>(aspect),
                              in.size[0],
                              in.size[1]};
    };
    return RecordDlss(cmdbuf,
                      resource(in.color, in.color_view, in.color_format,
                               vk::ImageAspectFlagBits::eColor),
                      resource(in.depth, in.depth_view, in.depth_format,
                               vk::ImageAspectFlagBits::eDepth),
                      render[0], render[1], output_size[0], output_size[1], frame_time, false);
}

// A blit rather than a copy, because it converts the half-float result to the 8-bit format of the
// UI image.
void TemporalUpscaler::BlitOutputIntoUi(vk::CommandBuffer cmdbuf) {
    vk::ImageMemoryBarrier2 output_readable = Motion::ImageBarrier(
        output_image.image.image, vk::ImageAspectFlagBits::eColor, vk::ImageLayout::eGeneral,
        vk::ImageLayout::eGeneral, vk::PipelineStageFlagBits2::eBlit,
        vk::AccessFlagBits2::eTransferRead);
    vk::ImageMemoryBarrier2 ui_writable = Motion::ImageBarrier(
        ui_color_image.image, vk::ImageAspectFlagBits::eColor, vk::ImageLayout::eGeneral,
        vk::ImageLayout::eGeneral, vk::PipelineStageFlagBits2::eBlit,
        vk::AccessFlagBits2::eTransferWrite);
    const std::array barriers{output_readable, ui_writable};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, barriers});
    // RunScaled sized the UI images to the output, so this is one pixel to one pixel and nearest
    // filtering loses nothing.
    cmdbuf.blitImage(output_image.image.image, vk::ImageLayout::eGeneral, ui_color_image.image,
                     vk::ImageLayout::eGeneral,
                     WholeBlit(vk::ImageAspectFlagBits::eColor, output_size[0], output_size[1],
                               ui_size[0], ui_size[1]),
                     vk::Filter::eNearest);
    vk::ImageMemoryBarrier2 to_attachment = UiToAttachment(ui_color_image.image);
    // The last write was this blit, not a shader, so the source side is replaced before the HUD
    // may draw.
    to_attachment.srcStageMask = vk::PipelineStageFlagBits2::eBlit;
    to_attachment.srcAccessMask = vk::AccessFlagBits2::eTransferWrite;
    Motion::RecordImageBarrier(cmdbuf, to_attachment);
}

// Adds copies of the provider's inputs and results to the command buffer on frames chosen for a
// dump. It must run before the HUD draws, or the UI image would no longer show the bare upscale.
void TemporalUpscaler::DumpScaled(vk::CommandBuffer cmdbuf, const ScaledInputs& in,
                                  std::array<u32, 2> render, bool fsr3, bool taa) {
    const int frame = UpscalerDumps::DumpFrame();
    // A negative number means that this frame is not dumped, which is the cheap way out for
    // ordinary frames.
    if (frame < 0) {
        return;
    }
    if (TitleMode()) {
        camera_motion.DumpState(frame);
    }
    using UpscalerDumps::DumpImage;
    constexpr auto color = vk::ImageAspectFlagBits::eColor;
    // The fourth value is the size of a pixel in bytes and has to fit the format name: 4 for rgba
    // and rg16f, 8 for rgba16f, 16 for rgba32f.
    const DumpImage input{in.color, in.size[0], in.size[1], 4, "input", "rgba", color};
    const DumpImage depth{in.depth, in.size[0], in.size[1], 4, "depth", "f32",
                          vk::ImageAspectFlagBits::eDepth};
    const DumpImage motion{motion_image.image.image, render[0], render[1], 4, "motion", "rg16f",
                           color};
    std::vector<DumpImage> images;
    // FSR 3.1 leaves its result in the UI image, the others in `output_image`, so the dump has to
    // look in different places.
    if (fsr3) {
        images = {input, depth, motion,
                  {ui_color_image.image, ui_size[0], ui_size[1], 4, "temporal", "rgba", color}};
    } else {
        images = {input, motion,
                  {output_image.image.image, output_size[0], output_size[1], 8, "output",
                   "rgba16f", color},
                  depth};
        if (taa && taa_diagnostics != 0) {
            images.push_back({history_images[history_index].image.image, output_size[0],
                              output_size[1], 16, "previous_history", "rgba32f", color});
            // The snapshot image is render size, yet the output size is right here because TAA
            // runs only when both are equal.
            images.push_back({snapshot_image.image.image, output_size[0], output_size[1], 8,
                              "history_sample", "rgba16f", color});
        }
    }
    // A null handle means there is no object motion at this size, and the entry is left out.
    if (const vk::Image objects = camera_motion.ObjectMotionImage(render[0], render[1])) {
        images.push_back({objects, render[0], render[1], 16, "objects", "rgba32f", color});
    }
    UpscalerDumps::DumpImages(instance, scheduler, cmdbuf, frame, images);
}

// The way in without a provider: stretches the frame target into the UI colour image, so the HUD
// is drawn at output size all the same.
void TemporalUpscaler::RunUiOnly(Common::SlotId color_id, Common::SlotId depth_id) {
    ProfileLabel("upscaler RunUiOnly");
    VideoCore::Image& color = texture_cache.GetImage(color_id);
    // A HUD draw without depth still gets a UI depth image, in this default format, and
    // PrepareDepth then only clears it.
    const vk::Format depth_format = depth_id ? texture_cache.GetImage(depth_id).info.pixel_format
                                             : vk::Format::eD32SfloatS8Uint;
    EnsureUiResources(output_size[0], output_size[1], color.info.pixel_format, depth_format);
    PrepareDepth(depth_id, ui_depth_image.image, ui_depth_format, ui_size[0], ui_size[1]);

    vk::Image source;
    vk::ImageLayout source_layout;
    u32 source_width;
    u32 source_height;
    const SceneResolution::Size scene = scene_targets.Size();
    // If the scene went to a smaller proxy, that proxy holds the picture and is read instead of
    // the guest image. A fixed render size, a missing scene depth, an empty scene size or an
    // ineligible target leads to the guest image.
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
    // Copied into locals so that the lambda captures values; naming the members inside it would
    // read them through `this` whenever the recording runs.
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
        // Linear filtering, as the sizes usually differ here: 1280x720 to 1920x1080 is a factor of
        // 1.5, where nearest would repeat pixels unevenly.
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
    // The same closing state as after RunScaled, so later draws and the display pass need not know
    // which way the image was filled. `depth_id` may be null here; a later draw with a depth
    // buffer then makes OnDraw prepare that one.
    ui_active = true;
    point_reached = true;
    ui_color_slot = color_id;
    ui_depth_slot = depth_id;
}

} // namespace Vulkan
