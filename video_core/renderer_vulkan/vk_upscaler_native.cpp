// The native-size path: at the game's own output size the upscaler runs inside the game's frame,
// right before one known compute shader, and writes the upscaled scene back into the game's
// full-size scene colour, so the passes after it see an ordinary full-size scene.
#include <functional>
#include <string>
#include <string_view>

#include "runtime/core_services.h"
#include "ui/orvex_settings.h"
#include "video_core/renderer_vulkan/vk_camera_motion.h"
#include "video_core/renderer_vulkan/vk_gpu_profiler.h"
#include "video_core/renderer_vulkan/vk_runtime.h"
#include "video_core/renderer_vulkan/vk_scene_resolution.h"
#include "video_core/renderer_vulkan/vk_scheduler.h"
#include "video_core/renderer_vulkan/vk_temporal_upscaler.h"
#include "video_core/renderer_vulkan/vk_upscaler_images.h"
#include "video_core/texture_cache/texture_cache.h"

namespace Vulkan {

namespace {

using Stage = vk::PipelineStageFlagBits2;
using AccessBit = vk::AccessFlagBits2;

// Bit 28, 0x10000000, of the mask passed to MergeMode; when set it asks for the reactive mask just
// as debug view 1 does.
constexpr u64 reactive_view_bit = 1ull << 28;
using UpscalerImages::shader_read_write;

using UpscalerImages::ComputeReadable;
using UpscalerImages::ProfileLabel;
using UpscalerImages::ToGeneral;

// Describes the storage view requested for the color proxy, in the one format Run accepts for the
// scene color.
VideoCore::ImageViewInfo ColorReadInfo() {
    VideoCore::ImageViewInfo info{};
    info.format = vk::Format::eR16G16B16A16Sfloat;
    info.is_storage = true;
    return info;
}

// The format is passed in because Run takes it from the depth's backing image.
VideoCore::ImageViewInfo DepthReadInfo(vk::Format format) {
    VideoCore::ImageViewInfo info{};
    info.format = format;
    return info;
}

} // namespace

// The reactive mask wins over the motion view, but only if a mask exists. With debug view 1 and no
// mask the result is MergeUpscaled; with debug view 2, a mask and bit 28 set, it is
// MergeReactiveMask.
u32 UpscalerRules::MergeMode(bool reactive_present, int debug_view, u64 mask) {
    if (reactive_present && (debug_view == 1 || (mask & reactive_view_bit) != 0)) {
        return UpscalerPasses::MergeReactiveMask;
    }
    return debug_view == 2 ? UpscalerPasses::MergeMotion : UpscalerPasses::MergeUpscaled;
}

// Remembers the latest scene color for the trigger dispatch; a later call replaces an earlier one,
// and Run uses whatever is stored by then.
void TemporalUpscaler::OnSceneColor(Common::SlotId color_id) {
    scene_color = color_id;
}

// Waits for the one compute shader that marks the point where the scene is complete enough to
// upscale, then runs at most once until point_reached is cleared. The path applies only to an
// output of exactly 1920x1080, and not once Run has set failed.
void TemporalUpscaler::OnDispatch(u64 cs_hash) {
    if (cs_hash != native_trigger || point_reached || failed || OrvexSettings::Get().is_brasmere ||
        fixed_render || output_size != std::array<u32, 2>{1920, 1080}) {
        return;
    }
    // Once per frame; the game's remaining passes render at full size.
    point_reached = true;
    // Motion needs both the current and the previous camera, as well as the depth it is computed
    // from.
    const bool camera_ready = camera_motion.current.valid && camera_motion.previous.valid &&
                              static_cast<bool>(camera_motion.gbuffer_depth);
    if (scene_color && camera_ready && Active()) {
        Run();
    } else {
        // A skipped frame leaves a gap in the temporal history, so the next upscale has to start
        // afresh.
        reset_history = true;
    }
}

// Checks the inputs, records motion and the reactive mask, runs one upscaler into output_image and
// merges the result into the game's scene color. Every early return comes before the merge, so the
// game then goes on with the scene it drew itself.
void TemporalUpscaler::Run() {
    const int upscaler = OrvexSettings::Get().upscaler.load(std::memory_order_relaxed);
    // The value 4 selects TAA; any other value leads to the choice between FSR 4, DLSS and FSR 3
    // below.
    const bool taa = upscaler == 4;
    ProfileLabel(taa ? "upscaler Run (TAA)" : "upscaler Run (FSR)");

    VideoCore::Image& color = texture_cache.GetImage(scene_color);
    VideoCore::Image& depth = texture_cache.GetImage(camera_motion.gbuffer_depth);
    texture_cache.TouchImage(color);
    texture_cache.TouchImage(depth);
    const SceneResolution::Size targets = scene_targets.Size();
    // Color and depth must both be eligible, since the upscaler is given a single render size for
    // the two. With targets of 1280x720 and a scene color of 1920x1080, it renders from 1280x720
    // to 1920x1080; without proxies both sizes are 1920x1080 and the upscaler only does
    // antialiasing.
    const bool proxies = !fixed_render && targets != SceneResolution::Size{} &&
                         scene_targets.EligibleScene(color) && scene_targets.EligibleScene(depth);
    const u32 color_width = color.info.size.width;
    const u32 color_height = color.info.size.height;
    const u32 render_width = proxies ? targets.width : color_width;
    const u32 render_height = proxies ? targets.height : color_height;
    // Storage usage is required because the merge writes into this image from a compute shader. A
    // mismatch here does not set failed, so a later frame can try again.
    if (color.info.pixel_format != vk::Format::eR16G16B16A16Sfloat ||
        depth.info.size.width != color_width || depth.info.size.height != color_height ||
        !(color.usage_flags & vk::ImageUsageFlagBits::eStorage)) {
        return;
    }
    // Failing to get resources sets failed, and OnDispatch then turns away further frames instead
    // of retrying each time.
    if (!EnsureResources(render_width, render_height, color_width, color_height, true)) {
        failed = true;
        return;
    }

    const vk::Format depth_format = depth.backing->image.image_ci.format;
    const vk::ImageView depth_view =
        CachedView(depth, depth_format, vk::ImageAspectFlagBits::eDepth);
    const vk::ImageView color_view =
        CachedView(color, vk::Format::eR16G16B16A16Sfloat, vk::ImageAspectFlagBits::eColor);
    // The barriers and compute dispatches that follow are not allowed inside a rendering pass.
    scheduler.EndRendering();
    runtime.Transit(&depth, vk::ImageLayout::eGeneral, Stage::eComputeShader, AccessBit::eShaderRead);
    runtime.Transit(&color, vk::ImageLayout::eGeneral, Stage::eComputeShader, AccessBit::eShaderRead);
    runtime.FlushBarriers();

    vk::Image input_color = color.GetImage();
    vk::ImageView input_color_view = color_view;
    vk::Image input_depth = depth.GetImage();
    vk::ImageView input_depth_view = depth_view;
    // Only the inputs switch to the proxies. color_view keeps naming the full-size guest image,
    // which the merge writes at the end.
    if (proxies) {
        const SceneTargets::ProxyBinding color_proxy =
            scene_targets.Read(scene_color, ColorReadInfo(), Stage::eComputeShader, AccessBit::eShaderRead);
        const SceneTargets::ProxyBinding depth_proxy =
            scene_targets.Read(camera_motion.gbuffer_depth, DepthReadInfo(depth_format),
                               Stage::eComputeShader, AccessBit::eShaderRead);
        input_color = color_proxy.image;
        input_color_view = color_proxy.view;
        input_depth = depth_proxy.image;
        input_depth_view = depth_proxy.view;
    }

    vk::CommandBuffer cmdbuf = scheduler.CommandBuffer();
    // Coming from the undefined layout drops the previous contents, which is fine as both images
    // are written anew. The output also gets read access, while motion is written first and made
    // readable by a barrier of its own.
    const std::array to_general{
        ToGeneral(motion_image.image.image, vk::ImageLayout::eUndefined, AccessBit::eShaderWrite),
        ToGeneral(output_image.image.image, vk::ImageLayout::eUndefined, shader_read_write)};
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, to_general});
    camera_motion.RecordMotion(cmdbuf, input_depth_view, *motion_image.view, render_width,
                               render_height);
    const vk::ImageMemoryBarrier2 motion_readable = ComputeReadable(motion_image.image.image);
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, motion_readable});

    // A mask that has already been built is kept; otherwise it is made from the same color input
    // the upscaler reads.
    if (!reactive_built) {
        reactive_built = RecordReactive(input_color_view);
    }
    const bool reactive_present = reactive_built;
    const f32 frame_time = FrameTime();

    // Exactly one upscaler is tried. If the chosen one fails, the next in the chain is not used
    // and the frame goes without upscaling.
    bool upscaled = false;
    if (taa) {
        RecordTaa(cmdbuf, input_color_view, input_depth_view);
        upscaled = true;
    } else if (UseFsr4()) {
        upscaled = RecordFsr4(cmdbuf, {input_color, input_color_view, render_width, render_height},
                              {input_depth, input_depth_view, render_width, render_height},
                              render_width, render_height, color_width, color_height, frame_time);
    } else if (UseDlss()) {
        // Both inputs have the render size, so the helper fills it in, and it casts to the C
        // Vulkan types that Dlss::Resource takes.
        const auto resource = [&](vk::Image image, vk::ImageView view, vk::Format format,
                                  vk::ImageAspectFlags aspect) {
            return Dlss::Resource{image,
                                  view,
                                  static_cast<VkFormat>(format),
                                  static_cast<VkImageAspectFlags>(aspect),
                                  render_width,
                                  render_height};
        };
        upscaled = RecordDlss(
            cmdbuf,
            resource(input_color, input_color_view, vk::Format::eR16G16B16A16Sfloat,
                     vk::ImageAspectFlagBits::eColor),
            resource(input_depth, input_depth_view, depth_format, vk::ImageAspectFlagBits::eDepth),
            render_width, render_height, color_width, color_height, frame_time, true);
    } else {
        // This path takes images with their format and usage instead of ready-made views.
        const Fsr3Image fsr3_color{input_color, vk::Format::eR16G16B16A16Sfloat, render_width,
                                   render_height, color.usage_flags};
        const Fsr3Image fsr3_depth{input_depth, depth_format, render_width, render_height,
                                   depth.usage_flags};
        upscaled = DispatchFsr3(Fsr3Path::Native, cmdbuf, fsr3_color, fsr3_depth, {}, frame_time);
    }
    if (!upscaled) {
        // The game's scene colour keeps what its own passes drew.
        return;
    }
    // A provider may have submitted (waiting for a frame slot, rebuilding itself): what follows
    // goes into the command buffer open now.
    cmdbuf = scheduler.CommandBuffer();
    // Cleared only after a successful upscale, so a requested reset survives a frame in which the
    // upscaler failed.
    reset_history = false;
    ran = true;
    if (!taa) {
        ExtraSharpen(cmdbuf, output_image.image.image, false, color_width, color_height);
    }

    // Recorded after the optional sharpening, so the merge also sees what that pass wrote to the
    // output.
    const vk::ImageMemoryBarrier2 output_readable = ComputeReadable(output_image.image.image);
    cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, output_readable});
    // With no mask, MergeMode cannot return the reactive mode, so dropping the image's contents
    // loses nothing; the barrier only gives it the layout it is bound in.
    if (!reactive_present) {
        // The merge binds the mask in every mode but reads it only when one was built.
        const vk::ImageMemoryBarrier2 unused_mask =
            ToGeneral(reactive_image.image.image, vk::ImageLayout::eUndefined, AccessBit::eShaderRead);
        cmdbuf.pipelineBarrier2(vk::DependencyInfo{{}, {}, {}, unused_mask});
    }
    // The first transition allowed reads only; the merge also writes the scene color, so it needs
    // both kinds of access.
    runtime.Transit(&color, vk::ImageLayout::eGeneral, Stage::eComputeShader, shader_read_write);
    runtime.FlushBarriers();

    // Without object motion the camera motion view fills the last slot, so the merge gets a view
    // for each of its five bindings.
    const vk::ImageView object_view = camera_motion.ObjectMotionView();
    const u32 mode = UpscalerRules::MergeMode(
        reactive_present, OrvexSettings::Get().debug_view.load(std::memory_order_relaxed),
        runtime_disabled_optimizations.load(std::memory_order_relaxed));
    // Runs at the full scene color size, whatever size the upscaler read from.
    passes.RecordMerge(cmdbuf,
                       {*output_image.view, color_view, *reactive_image.view, *motion_image.view,
                        object_view ? object_view : *motion_image.view},
                       mode, color_width, color_height);
}

} // namespace Vulkan
